// Module tidewell.tw_ui.columns: `columns(cols=2, **kwargs)`, a row of
// columns inside one framed box, with a thin divider line between
// neighbouring columns (an Element Plus el-row with one el-col per column).
//
// The model of a container (docs/architecture.md, "Writing a module"): its
// fixed texts are ui::Template constants, the template that depends on the
// arguments is built as text with every value escaped, the handle comes from
// ui::make_widget (no cell: a container has no handlers), and the sections
// are contexts of the owner's slots (ui::sections).
//
// The sibling of `panes`: the same 24-unit widths for a count or for
// weights, the same slot ids ("<8 hex digits>-column-<i>") and section
// contexts (`with columns[i]:`), one "vuetify" component per call whose
// handle is not returned.  It differs in the frame (one around the row),
// the dividers (keyword `show_divider`), no captions, a gutter of 0 that the
// style sheet neutralises, and columns that stay side by side on narrow
// screens.
//
// Text placed into the template (alignment, justification, the outer style)
// is HTML-escaped and the gutter is bound as a number or a string literal,
// so no keyword value can become markup or template code.
//
// Loading imports `uuid` and takes `vuetify` and `inner_context` from the
// `tw_core` namespace (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>
#include <vector>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kCss{R"TW(
/* 列布局容器 */
.column-container {
    width: 100%;
    box-sizing: border-box;
    border: 1px solid #dcdfe6;
    border-radius: 4px;
    overflow: hidden;
}
/* Element Plus栅格系统 */
.column-container > .el-row {
    display: flex;
    align-items: stretch;
    width: 100% !important;
    margin: 0 !important;
}
.column-container .el-col {
    box-sizing: border-box;
    position: relative;
    padding: 0 !important;
    display: flex;
    flex-direction: column;
}
.column-container .mycol {
    position: relative;
    min-height: 1px;
    flex: 1;
    display: flex;
    flex-direction: column;
}
.column-container .mycol > .col-container {
    flex: 1;
}
/* 列之间的分割线 - 使用独立的div元素 */
.column-container .column-divider {
    width: 1px;
}
.column-container .col-container {
    box-sizing: border-box;
    width: 100%;
    flex: 1;
    position: relative;
    padding: 16px;
    min-height: 30px;
}
.column-container .col-container[data-align="middle"] {
    display: flex;
    flex-direction: column;
    justify-content: center;
}
.column-container .col-container[data-align="bottom"] {
    display: flex;
    flex-direction: column;
    justify-content: flex-end;
}
)TW"};

constexpr std::string_view kDivider =
    "<div class='column-divider' style='width: 1px; background-color: #dcdfe6;'></div>";

// ---------------------------------------------------------------- columns

struct ColumnsArgs : tw::Params {
    tw::Arg cols{"cols", 2};
    tw::VarKw kwargs{"kwargs"};
};

Ref columns(PyObject *fn, ColumnsArgs &a) {
    const std::vector<long long> spans = ui::grid_spans(a.cols);
    PyObject *kw = a.kwargs;
    const bool border = tw::truthy(tw::kwarg(kw, "border"_n, Py_True));
    PyObject *show_divider = tw::kwarg(kw, "show_divider"_n, Py_True);
    const bool dividers = tw::truthy(show_divider);
    PyObject *align = tw::kwarg(kw, "align"_n, "top"_n);
    PyObject *justify = tw::kwarg(kw, "justify"_n, "start"_n);
    Ref gutter_default = tw::integer(0);
    PyObject *gutter = tw::kwarg(kw, "gutter"_n, gutter_default);
    PyObject *background = tw::kwarg(kw, "background_color"_n, ""_n);
    PyObject *style = tw::kwarg(kw, "style"_n, ""_n);

    const std::string prefix = ui::section_id(fn);
    const std::string align_attr = ui::escaped(align);
    std::vector<std::string> slots;
    std::string pieces;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::string slot = prefix + "-column-" + std::to_string(i);
        if (i > 0 && dividers) {
            pieces += "\n        ";
            pieces += kDivider;
        }
        pieces += "\n        <el-col class='mycol' :span='" + std::to_string(spans[i]) +
                  "' style='min-width:0;'>\n            <div id='" + slot + "' class='col-container' data-align='" +
                  align_attr + "'></div>\n        </el-col>";
        slots.push_back(std::move(slot));
    }
    Ref data =
        tw::dict({{"align"_n, align}, {"justify"_n, justify}, {"show_divider"_n, show_divider}, {"_css"_n, kCss}});
    std::string outer = border ? "border: 1px solid #dcdfe6; " : "border: none; ";
    if (tw::truthy(background)) outer += "background-color: " + ui::text(background) + ";";
    outer += " ";
    outer += ui::text(style);
    std::string tpl = "\n<div class=\"column-container\" data-show-divider=\"" +
                      std::string(dividers ? "true" : "false") + "\" style=\"" + tw::html_escape(tw::strip(outer)) +
                      "\">\n    <el-row type=\"flex\" justify=\"" + ui::escaped(justify) + "\" :gutter=\"" +
                      ui::bound_value(gutter) + "\">" + pieces + "\n    </el-row>\n</div>\n";
    Ref text = tw::str(tpl);
    Ref res = ui::make_widget(fn, text, {}, tw::names<"data">(), {data});
    Ref owner = tw::getattr(res, "id"_n);
    return ui::sections(tw::fn_global(fn, "inner_context"_n), owner, slots);
}

}  // namespace

TW_MODULE(columns, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`columns`: a row of columns in one framed box, with dividers, one section\n"
                           "context per column."));
    ui::import_container_names(m);
    const tw::FnDef functions[] = {
        tw::fn<columns>("columns",
                        "Lay out a row of columns in one framed box and return one section context\n"
                        "per column.  `cols`: a number of columns, or a sequence of weights.\n"
                        "Keywords: border (True), show_divider (True), align (\"top\"), justify\n"
                        "(\"start\"), gutter (0), background_color, style."),
    };
    tw::define(m, functions);
}
