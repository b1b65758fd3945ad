// Module tidewell.tw_ui.panes: `panes(cols=2, **kwargs)`, a row of
// side-by-side panes on the 24-unit grid (an Element Plus el-row with one
// el-col per pane), each pane a framed box by default, with an optional
// caption tab in its top-left corner.  On narrow screens the panes stack.
//
// One "vuetify" component is registered for the whole row; the result is one
// section context per pane (`with panes[i]:` places widgets into pane i).
// The slot id of pane i is "<8 hex digits>-column-<i>", the digits drawn
// once per call.  Each section context reads `label` as "" and ignores
// assignments to it: the captions are fixed when the panes are built.
//
// Text placed into the template (captions, alignment, justification, the
// outer style) is HTML-escaped, captions are never compiled (v-pre), and the
// gutter is bound as a number or a string literal, so no keyword value can
// become markup or template code.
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
.panes-container .el-col {
    display: flex;
    flex-direction: column;
}
.panes-container .col-container {
    flex: 1;
}
.panes-container .col-container[data-align="middle"] {
    display: flex;
    flex-direction: column;
    justify-content: center;
}
.panes-container .col-container[data-align="bottom"] {
    display: flex;
    flex-direction: column;
    justify-content: flex-end;
}
/* 当 panes 是父容器的最后一个子元素时，移除 margin-bottom */
* > .panes-container:last-child {
    margin-bottom: 0 !important;
}
/* 响应式布局 - 小屏幕下的垂直间距 */
@media only screen and (max-width: 767px) {
    .panes-container .el-col-xs-24.is-guttered {
        margin-bottom: 16px !important;
        display: block !important;
        height:100px !important;
    }
    .panes-container .el-col-xs-24.is-guttered:last-child {
        margin-bottom: 0 !important;
    }
}
)TW"};

constexpr std::string_view kLabelStyle =
    "position: absolute; top: 0; left: 10px; background: transparent; border: 1px solid #dcdfe6; "
    "border-left: none; border-top: none; border-radius: 0 0 4px 0; padding: 2px 8px; font-weight: normal; "
    "font-size: smaller; color: #606266; z-index: 1;";
constexpr std::string_view kFrame = "border:1px solid #dcdfe6; border-radius:4px;";

// ---------------------------------------------------------------- the caption attribute

using tw::SelfArgs;
struct SetArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value"};
};

Ref label_get(PyObject *, SelfArgs &) { return Ref::borrow(""_n); }
Ref label_set(PyObject *, SetArgs &) { return tw::none(); }

// ---------------------------------------------------------------- panes

// What `panes` captures: the class of its section contexts, made at load,
// and the `inner_context` it derives from.
struct PanesCaptures : tw::Captures {
    tw::Capture context_class{"context_class"};
    tw::Capture base{"base"};
};

struct PanesArgs : tw::Params {
    tw::Arg cols{"cols", 2};
    tw::VarKw kwargs{"kwargs"};
};

// Captures of `panes`: 0 the section-context class made at load, 1 the
// inner_context it derives from.
Ref panes(PyObject *fn, PanesArgs &a) {
    const std::vector<long long> spans = ui::grid_spans(a.cols);
    PyObject *kw = a.kwargs;
    const bool border = tw::truthy(tw::kwarg(kw, "border"_n, Py_True));
    PyObject *align = tw::kwarg(kw, "align"_n, "top"_n);
    PyObject *justify = tw::kwarg(kw, "justify"_n, "start"_n);
    Ref gutter_default = tw::integer(20);
    PyObject *gutter = tw::kwarg(kw, "gutter"_n, gutter_default);
    PyObject *background = tw::kwarg(kw, "background_color"_n, ""_n);
    PyObject *style = tw::kwarg(kw, "style"_n, ""_n);
    Ref no_labels = tw::list();
    PyObject *labels = tw::kwarg(kw, "labels"_n, no_labels);
    PyObject *css_class = tw::kwarg(kw, "css_class"_n, ""_n);

    const std::string prefix = ui::section_id(fn);
    const std::string align_attr = ui::escaped(align);
    const Py_ssize_t nlabels = tw::size(labels);
    std::vector<std::string> slots;
    std::string pieces;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::string slot = prefix + "-column-" + std::to_string(i);
        Ref caption;
        if (static_cast<Py_ssize_t>(i) < nlabels) caption = tw::getitem(labels, tw::integer(i));
        const bool tab = caption && tw::truthy(caption);
        pieces += "\n        <el-col :span='" + std::to_string(spans[i]) +
                  "' :xs='24' class='is-guttered' style='min-width:0; position: relative;'>";
        if (tab) {
            pieces += "\n            <div class='pane-label' style='";
            pieces += kLabelStyle;
            pieces += "' v-pre>" + ui::escaped(caption) + "</div>";
        }
        pieces += "\n            <div id='" + slot + "' class='col-container' data-align='" + align_attr +
                  "' style='padding:" + (tab ? "32px" : "16px") + " 16px 16px 16px; " +
                  std::string(border ? kFrame : "") + " height:100%; position: relative;'></div>\n        </el-col>";
        slots.push_back(std::move(slot));
    }
    std::string outer = "margin-bottom: 16px; ";
    if (tw::truthy(background)) outer += "background-color: " + ui::text(background) + ";";
    outer += " ";
    outer += ui::text(style);
    std::string tpl = "\n<div :class=\"['panes-container', data.css_class]\" style=\"" +
                      tw::html_escape(tw::strip(outer)) + "\">\n    <el-row type=\"flex\" justify=\"" +
                      ui::escaped(justify) + "\" :gutter=\"" + ui::bound_value(gutter) + "\">" + pieces +
                      "\n    </el-row>\n</div>\n";

    Ref data = tw::dict({{"align"_n, align}, {"css_class"_n, css_class}, {"_css"_n, kCss}});
    Ref text = tw::str(tpl);
    Ref res = ui::make_widget(fn, text, {}, tw::names<"data">(), {data});
    Ref owner = tw::getattr(res, "id"_n);

    // The contexts of the class made at load; a replaced `inner_context`
    // (a test's stand-in) gets a class of its own.
    auto c = tw::captures<PanesCaptures>(fn);
    PyObject *base = tw::fn_global(fn, "inner_context"_n);
    Ref cls = Ref::borrow(c.context_class);
    if (base != c.base.get()) {
        Ref ns =
            tw::dict({{"label"_n, tw::getattr(cls, "label"_n)}, {"__module__"_n, tw::getattr(cls, "__module__"_n)}});
        cls = tw::call(reinterpret_cast<PyObject *>(&PyType_Type), "pane_context"_n, tw::tuple({base}), ns);
    }
    return ui::sections(cls, owner, slots);
}

}  // namespace

TW_MODULE(panes, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`panes`: a row of side-by-side panes on the 24-unit grid, one section\n"
                           "context per pane."));
    ui::import_container_names(m);

    // The section contexts: inner_context with a `label` that reads "" and
    // ignores assignments.
    Ref getter = tw::make_function(m, tw::fn<label_get>("label", "Always \"\"."), "pane_context.label");
    Ref setter = tw::make_function(m, tw::fn<label_set>("label", "Ignored."), "pane_context.label");
    Ref prop = tw::call(reinterpret_cast<PyObject *>(&PyProperty_Type), getter, setter);
    Ref base = tw::getattr(m, "inner_context"_n);
    Ref cls = tw::make_class(m, "pane_context",
                             "Section context of one pane; `label` reads \"\" (captions are fixed when\n"
                             "the panes are built).",
                             tw::dict({{"label"_n, prop}}), base);

    const tw::Handle leading[] = {cls, base};
    tw::define_with_locals<PanesCaptures>(
        m,
        tw::fn<panes>("panes",
                      "Lay out a row of panes on the 24-unit grid and return one section context\n"
                      "per pane.  `cols`: a number of panes, or a sequence of weights.  Keywords:\n"
                      "border (True), align (\"top\"), justify (\"start\"), gutter (20),\n"
                      "background_color, style, labels (captions by position), css_class."),
        {}, leading);
}
