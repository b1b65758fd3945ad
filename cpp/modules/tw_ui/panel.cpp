// Module tidewell.tw_ui.panel: `panel(**kwargs)`, a plain framed box with an
// optional title line whose body receives the widgets of `with` on the
// returned handle.  Its look (rounded corners, background, a drop shadow
// graded by `elevation`, size, frame and inner spacing) is computed here:
// the inline style goes into the data (key "style"), and the class names
// (the caller's, plus a spacing class and a border class unless the caller
// gave one) go into the template's class attribute, HTML-escaped.
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constexpr std::string_view kTemplateTail = R"TW( :style="data.style" style="min-height:30px;" :align="data.align">
            <h2 v-if="data.title" style="margin-left:4px;margin-top:0;margin-bottom:4px;">{{data.title}}</h2>
            <div data-content="true" class="panel-content" style="width: 100%; height: 100%;"></div>
        </div>
)TW";

constexpr std::string_view kSpacingPrefixes[] = {"p-",  "m-",  "pa-", "ma-", "pt-", "pb-", "pl-", "pr-",
                                                 "px-", "py-", "mt-", "mb-", "ml-", "mr-", "mx-", "my-"};
constexpr std::string_view kBorderPrefixes[] = {"border",   "border-t", "border-b",    "border-l", "border-r",
                                                "border-x", "border-y", "border-none", "border-0"};

template <std::size_t N>
bool holds_any(std::string_view text, const std::string_view (&parts)[N]) {
    for (std::string_view p : parts) {
        if (text.find(p) != std::string_view::npos) return true;
    }
    return false;
}

bool is_number(PyObject *v) { return PyLong_Check(v) || PyFloat_Check(v); }

// "<name>: <v>px;" for a number, "<name>: <v>;" for anything else.
std::string length_rule(const char *name, PyObject *v) {
    return std::string(name) + ": " + ui::text(v) + (is_number(v) ? "px;" : ";");
}

struct PanelArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref panel(PyObject *fn, PanelArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw);
    PyObject *border = tw::kwarg(kw, "border"_n, Py_True);
    Ref zero = tw::integer(0);
    PyObject *elevation = tw::kwarg(kw, "elevation"_n, zero);
    Ref radius_default = tw::integer(5);
    PyObject *radius_value = tw::kwarg(kw, "radius"_n, radius_default);
    PyObject *color = tw::kwarg(kw, "color"_n, ""_n);

    std::string radius = ui::text(radius_value);
    if (is_number(radius_value)) radius += "px";
    PyObject *css_class = tw::kwarg(kw, "css_class"_n, ""_n);
    PyObject *class_value = tw::truthy(css_class) ? css_class : tw::kwarg(kw, "className"_n, ""_n);
    if (!PyUnicode_Check(class_value)) {
        tw::raise(PyExc_TypeError, "argument of type '%.100s' is not iterable", Py_TYPE(class_value)->tp_name);
    }
    std::string classes(tw::utf8(class_value));
    if (classes.find("rounded-0") != std::string::npos) radius = "0px";

    std::string style;
    if (radius != "0px") style += "border-radius: " + radius + ";";
    if (tw::truthy(color)) style += "background-color: " + ui::text(color) + ";";
    if (tw::truthy(tw::steal(PyObject_RichCompare(elevation, zero, Py_GT)))) {
        Ref one = tw::integer(1);
        Ref less = tw::steal(PyNumber_Subtract(elevation, one));
        Ref spread = tw::truthy(tw::steal(PyObject_RichCompare(less, zero, Py_GT))) ? less : zero;
        style += "box-shadow: 0px " + ui::text(elevation) + "px 8px " + ui::text(spread) + "px rgba(0, 0, 0, 0.2);";
    }
    PyObject *width = tw::kwarg(kw, "width"_n, ""_n);
    PyObject *height = tw::kwarg(kw, "height"_n, ""_n);
    style += "margin-bottom: 15px;";

    if (!holds_any(classes, kSpacingPrefixes)) classes += classes.empty() ? "pa-2" : " pa-2";
    if (tw::truthy(border) && !holds_any(classes, kBorderPrefixes)) classes += classes.empty() ? "border" : " border";
    if (tw::truthy(width)) style += length_rule("width", width);
    if (tw::truthy(height)) style += length_rule("height", height);

    tw::setitem(data, "align"_n, tw::kwarg(kw, "align"_n, ""_n));
    tw::setitem(data, "style"_n, tw::str(style));
    tw::setitem(data, "title"_n, tw::kwarg(kw, "title"_n, ""_n));

    std::string tpl = "\n        <div class=\"" + tw::html_escape("inline-flex " + classes) + "\"";
    tpl += kTemplateTail;
    Ref text = tw::str(tpl);
    return ui::make_widget(fn, text, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(panel, m) {
    tw::set_global(m, "__doc__", tw::str("`panel`: a framed box with an optional title; `with p:` fills it."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef functions[] = {
        tw::fn<panel>("panel",
                      "A framed box; `with p:` fills its body.  Keywords: title, border (True),\n"
                      "elevation (0: a shadow graded by it), radius (5: pixels, or a CSS length),\n"
                      "color (background), width and height (pixels, or CSS lengths), align,\n"
                      "css_class / className (class names; a spacing class pa-2 and a border\n"
                      "class are added unless given), data."),
    };
    tw::define(m, functions);
}
