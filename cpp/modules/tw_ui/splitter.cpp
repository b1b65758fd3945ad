// Module tidewell.tw_ui.splitter: `splitter(panels=2, layout="horizontal",
// panel_sizes=None, panel_mins=None, panel_maxs=None, height="200px",
// **kwargs)`, panels side by side or one above the other with dividers the
// user can drag (an Element Plus el-splitter with one el-splitter-panel per
// panel), returning one section context per panel (`with panels[i]:`).
//
// Panel i's slot id is "<8 hex digits>-panel-<i>", the digits drawn once per
// call; its section context carries the slot id as its index.  Every option
// is written into the template when the widget is built.  Sizes, minimums
// and maximums must be numbers or CSS lengths and the layout "horizontal" or
// "vertical" (ValueError before anything is registered); the minimums and
// maximums are bound as numbers or string literals and the height is
// HTML-escaped, so no value can become template code.  Keywords other than
// `resizable` (True) and `collapsible` (False) are ignored.
//
// Loading imports `uuid` and takes `vuetify` and `inner_context` from the
// `tw_core` namespace (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constexpr std::string_view kUnits[] = {"px", "%",  "em", "rem", "vh", "vw", "vmin", "vmax",
                                       "pt", "pc", "cm", "mm",  "in", "ex", "ch"};

// A number, or a text that reads as one with an optional CSS unit ("30",
// "30%", "120px", "2.5em").
bool is_length(PyObject *v) {
    if (PyBool_Check(v)) return false;
    if (PyLong_Check(v)) return true;
    if (PyFloat_Check(v)) return std::isfinite(PyFloat_AS_DOUBLE(v));
    if (!PyUnicode_Check(v)) return false;
    std::string_view s = tw::strip(tw::utf8(v));
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
    }
    if (!digits) return false;
    if (i == s.size()) return true;
    const std::string unit = tw::ascii_lower(s.substr(i));
    for (std::string_view u : kUnits) {
        if (unit == u) return true;
    }
    return false;
}

// Entry i of a size, minimum or maximum argument, checked; null when the
// argument is false or too short.
Ref entry(PyObject *seq, Py_ssize_t i, const char *what) {
    if (!tw::truthy(seq) || i >= tw::size(seq)) return {};
    Ref index = tw::integer(i);
    Ref v = tw::getitem(seq, index);
    if (!is_length(v)) {
        Ref shown = tw::repr_of(v);
        PyErr_Format(PyExc_ValueError, "splitter %s[%zd] must be a number or a CSS length, not %.80U", what, i,
                     shown.get());
        tw::throw_error();
    }
    return v;
}

struct SplitterArgs : tw::Params {
    tw::Arg panels{"panels", 2};
    tw::Arg layout{"layout", "horizontal"};
    tw::Arg panel_sizes{"panel_sizes", nullptr};
    tw::Arg panel_mins{"panel_mins", nullptr};
    tw::Arg panel_maxs{"panel_maxs", nullptr};
    tw::Arg height{"height", "200px"};
    tw::VarKw kwargs{"kwargs"};
};

Ref splitter(PyObject *fn, SplitterArgs &a) {
    const Py_ssize_t count = PyNumber_AsSsize_t(tw::steal(PyNumber_Index(a.panels)).get(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) tw::throw_error();
    PyObject *layout = a.layout;
    if (!PyUnicode_Check(layout) || (!tw::equal(layout, "horizontal"_n) && !tw::equal(layout, "vertical"_n))) {
        Ref shown = tw::repr_of(layout);
        PyErr_Format(PyExc_ValueError, "splitter layout must be 'horizontal' or 'vertical', not %.80U", shown.get());
        tw::throw_error();
    }
    PyObject *kw = a.kwargs;
    const char *resizable = tw::truthy(tw::kwarg(kw, "resizable"_n, Py_True)) ? "" : ":resizable=false";
    const char *collapsible = tw::truthy(tw::kwarg(kw, "collapsible"_n, Py_False)) ? ":collapsible=true" : "";

    const std::string prefix = ui::section_id(fn) + "-panel-";
    std::vector<std::string> slots;
    std::string pieces;
    for (Py_ssize_t i = 0; i < count; ++i) {
        pieces += "\n        <el-splitter-panel";
        if (Ref size = entry(a.panel_sizes, i, "panel_sizes")) pieces += " size='" + ui::escaped(size) + "'";
        if (Ref min = entry(a.panel_mins, i, "panel_mins")) pieces += " :min='" + ui::bound_value(min) + "'";
        if (Ref max = entry(a.panel_maxs, i, "panel_maxs")) pieces += " :max='" + ui::bound_value(max) + "'";
        std::string slot = prefix + std::to_string(i);
        pieces += std::string(" ") + resizable + " " + collapsible + "><div id='" + slot + "' index='" +
                  std::to_string(i) + "' style='margin:10px'></div></el-splitter-panel>";
        slots.push_back(std::move(slot));
    }
    const std::string tpl = "\n<div style=\"height: " + ui::escaped(a.height) +
                            "; margin:10px; box-shadow: 0 0 10px #e4e7ed;\">\n    <el-splitter :layout=\"'" +
                            std::string(tw::utf8(layout)) + "'\">" + pieces + "\n    </el-splitter>\n</div>\n";
    Ref text = tw::str(tpl);
    Ref res = ui::make_widget(fn, text, {}, tw::names<>(), {});
    return ui::sections(tw::fn_global(fn, "inner_context"_n), tw::getattr(res, "id"_n), slots);
}

}  // namespace

TW_MODULE(splitter, m) {
    tw::set_global(m, "__doc__", tw::str("`splitter`: resizable panels, one section context per panel."));
    ui::import_container_names(m);
    const tw::FnDef functions[] = {
        tw::fn<splitter>("splitter",
                         "Panels side by side (layout \"horizontal\") or stacked (\"vertical\") with\n"
                         "dividers the user can drag; returns one section context per panel.\n"
                         "panel_sizes, panel_mins, panel_maxs: per panel, numbers (pixels) or CSS\n"
                         "lengths (\"30%\"); height: of the box (\"200px\").  Keywords: resizable\n"
                         "(True), collapsible (False)."),
    };
    tw::define(m, functions);
}
