// Module tidewell.tw_ui.divider: `divider(**kwargs)`, an Element Plus divider
// line (el-divider), horizontal or vertical, whose line style is set through
// the CSS variable "--el-border-style".  With `span_across` the line gets a
// fixed style with negative side margins, so that it spans the horizontal
// padding of the container around it.
//
// Every keyword but `data` also reaches `vuetify` (the widget keywords act,
// the others become data keys).  A caller's `style` keyword is handed on as
// the computed line style, so the border style is kept when a style is given.
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kDividerTemplate{R"TW(
    <el-divider :style="data.style" :direction="data.direction"></el-divider>
)TW"};

struct DividerArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref divider(PyObject *fn, DividerArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw, true);
    const bool span_across = tw::truthy(tw::kwarg(kw, "span_across"_n, Py_False));
    Ref line;
    if (span_across) {
        line = Ref::borrow("margin:10px -20px !important; width:auto"_n);
        tw::setitem(kw, "style"_n, line);
    } else {
        PyObject *style = tw::kwarg(kw, "style"_n, "height:1px"_n);
        PyObject *border_style = tw::kwarg(kw, "border_style"_n, "solid"_n);
        Ref head = tw::steal(PyNumber_Add(style, "; --el-border-style: "_n));
        Ref border_text = tw::str_of(border_style);
        line = tw::steal(PyNumber_Add(head, border_text));
        // The data key "style" is what the line shows: a caller's `style`
        // keyword (which vuetify writes over the data key) carries it too.
        if (tw::dict_get(kw, "style"_n) != nullptr) tw::setitem(kw, "style"_n, line);
    }
    tw::setitem(data, "style"_n, line);
    tw::setitem(data, "direction"_n, tw::kwarg(kw, "direction"_n, "horizontal"_n));
    return ui::make_widget(fn, kDividerTemplate, {}, tw::names<"data">(), {data}, kw);
}

}  // namespace

TW_MODULE(divider, m) {
    tw::set_global(m, "__doc__", tw::str("`divider`: a horizontal or vertical divider line."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef functions[] = {
        tw::fn<divider>("divider",
                        "A divider line.  Keywords: direction (\"horizontal\" or \"vertical\"),\n"
                        "border_style (\"solid\", \"dashed\", ...), style (\"height:1px\"), span_across\n"
                        "(False: True spans the padding of the container around it), data; the\n"
                        "widget keywords of vuetify act."),
    };
    tw::define(m, functions);
}
