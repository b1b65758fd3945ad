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

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace tw::literals;
using tw::Ref;

namespace {

constexpr std::string_view kCss = R"TW(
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
)TW";

constexpr std::string_view kLabelStyle =
    "position: absolute; top: 0; left: 10px; background: transparent; border: 1px solid #dcdfe6; "
    "border-left: none; border-top: none; border-radius: 0 0 4px 0; padding: 2px 8px; font-weight: normal; "
    "font-size: smaller; color: #606266; z-index: 1;";
constexpr std::string_view kFrame = "border:1px solid #dcdfe6; border-radius:4px;";

// ---------------------------------------------------------------- local helpers (glue requests)

// The spans of the 24-unit grid: an int n gives n panes as equal as the
// grid allows (the first 24 % n one unit wider); a sequence of weights gives
// each pane but the last its truncated share of 24, the last the rest.
std::vector<long long> grid_spans(PyObject *cols) {
    std::vector<long long> out;
    if (PyLong_Check(cols)) {
        long long n = PyLong_AsLongLong(cols);
        if (n == -1 && PyErr_Occurred()) tw::throw_error();
        if (n == 0) tw::raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
        for (long long i = 0; i < n; ++i) out.push_back(24 / n + (i < 24 % n ? 1 : 0));
        return out;
    }
    const Py_ssize_t n = tw::size(cols);
    Ref total = tw::integer(0);
    {
        Ref it = tw::steal(PyObject_GetIter(cols));
        while (PyObject *w = PyIter_Next(it)) {
            Ref weight(w);
            total = tw::steal(PyNumber_Add(total, weight));
        }
        if (PyErr_Occurred()) tw::throw_error();
    }
    static PyObject *const units = PyLong_FromLong(24);
    long long used = 0;
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
        Ref index = tw::integer(i);
        Ref weight = tw::getitem(cols, index);
        Ref share = tw::steal(PyNumber_TrueDivide(weight, total));
        Ref scaled = tw::steal(PyNumber_Multiply(share, units));
        Ref span = tw::steal(PyNumber_Long(scaled));
        long long v = PyLong_AsLongLong(span);
        if (v == -1 && PyErr_Occurred()) tw::throw_error();
        out.push_back(v);
        used += v;
    }
    if (n > 0) out.push_back(24 - used);
    return out;
}

// The value of a bound attribute: a number stays a number; any other value
// becomes a JavaScript string literal (text that reads as a number is the
// number), HTML-escaped for the attribute.
std::string bound_value(PyObject *v) {
    if ((PyLong_Check(v) && !PyBool_Check(v)) || PyFloat_Check(v)) {
        if (PyFloat_Check(v) && !std::isfinite(PyFloat_AS_DOUBLE(v))) return "null";
        return std::string(tw::utf8(tw::repr_of(v)));
    }
    Ref text = tw::str_of(v);
    std::string_view s = tw::strip(tw::utf8(text));
    // -?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    bool number = false;
    if (digits()) {
        number = true;
        if (i < s.size() && s[i] == '.') {
            ++i;
            digits();
        }
    } else if (i < s.size() && s[i] == '.') {
        ++i;
        number = digits();
    }
    if (number && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        number = digits();
    }
    if (number && i == s.size()) return std::string(s);
    Ref literal = tw::call(tw::import_attr("json", "dumps"), text);
    return tw::html_escape(tw::utf8(literal));
}

std::string escaped(PyObject *v) { return tw::html_escape(tw::utf8(tw::str_of(v))); }

// The first 8 characters of str(uuid.uuid4()): 8 lowercase hex digits of
// random bits.  Drawn here directly; when the module's `uuid` global or its
// uuid4 was replaced (a test's stand-in), through that.
std::string id8(PyObject *fn) {
    static PyObject *const original = tw::import_attr("uuid", "uuid4").release();
    Ref uuid4 = tw::getattr(tw::fn_global(fn, "uuid"_n), "uuid4"_n);
    if (uuid4.get() != original) return std::string(tw::utf8(tw::str_of(tw::call(uuid4))).substr(0, 8));
    thread_local std::mt19937 engine{std::random_device{}()};
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(engine()));
    return std::string(buf, 8);
}

PyObject *kwarg(PyObject *kwargs, PyObject *name, PyObject *dflt) {
    PyObject *v = tw::dict_get(kwargs, name);
    return v != nullptr ? v : dflt;
}

// ---------------------------------------------------------------- the caption attribute

struct SelfArgs : tw::Params {
    tw::Arg self{"self"};
};
struct SetArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value"};
};

Ref label_get(PyObject *, SelfArgs &) { return Ref::borrow(""_n); }
Ref label_set(PyObject *, SetArgs &) { return tw::none(); }

// ---------------------------------------------------------------- panes

struct PanesArgs : tw::Params {
    tw::Arg cols{"cols", 2};
    tw::VarKw kwargs{"kwargs"};
};

// Captures of `panes`: 0 the section-context class made at load, 1 the
// inner_context it derives from.
Ref panes(PyObject *fn, PanesArgs &a) {
    const std::vector<long long> spans = grid_spans(a.cols);
    PyObject *kw = a.kwargs;
    const bool border = tw::truthy(kwarg(kw, "border"_n, Py_True));
    PyObject *align = kwarg(kw, "align"_n, "top"_n);
    PyObject *justify = kwarg(kw, "justify"_n, "start"_n);
    Ref gutter_default = tw::integer(20);
    PyObject *gutter = kwarg(kw, "gutter"_n, gutter_default);
    PyObject *background = kwarg(kw, "background_color"_n, ""_n);
    PyObject *style = kwarg(kw, "style"_n, ""_n);
    Ref no_labels = tw::list();
    PyObject *labels = kwarg(kw, "labels"_n, no_labels);
    PyObject *css_class = kwarg(kw, "css_class"_n, ""_n);

    const std::string prefix = id8(fn);
    const std::string align_attr = escaped(align);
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
            pieces += "' v-pre>" + escaped(caption) + "</div>";
        }
        pieces += "\n            <div id='" + slot + "' class='col-container' data-align='" + align_attr +
                  "' style='padding:" + (tab ? "32px" : "16px") + " 16px 16px 16px; " +
                  std::string(border ? kFrame : "") + " height:100%; position: relative;'></div>\n        </el-col>";
        slots.push_back(std::move(slot));
    }
    std::string outer = "margin-bottom: 16px; ";
    if (tw::truthy(background)) outer += "background-color: " + std::string(tw::utf8(tw::str_of(background))) + ";";
    outer += " ";
    outer += tw::utf8(tw::str_of(style));
    std::string tpl = "\n<div :class=\"['panes-container', data.css_class]\" style=\"" +
                      tw::html_escape(tw::strip(outer)) + "\">\n    <el-row type=\"flex\" justify=\"" +
                      escaped(justify) + "\" :gutter=\"" + bound_value(gutter) + "\">" + pieces +
                      "\n    </el-row>\n</div>\n";

    Ref data = tw::dict({{"align"_n, align}, {"css_class"_n, css_class}, {"_css"_n, tw::name(kCss)}});
    Ref res = tw::call_kw(tw::fn_global(fn, "vuetify"_n), {tw::str(tpl)}, {{"data"_n, data}});
    Ref owner = tw::getattr(res, "id"_n);

    // The contexts of the class made at load; a replaced `inner_context`
    // (a test's stand-in) gets a class of its own.
    PyObject *base = tw::fn_global(fn, "inner_context"_n);
    Ref cls = Ref::borrow(tw::capture(fn, 0));
    if (base != tw::capture(fn, 1)) {
        Ref ns =
            tw::dict({{"label"_n, tw::getattr(cls, "label"_n)}, {"__module__"_n, tw::getattr(cls, "__module__"_n)}});
        cls = tw::call(reinterpret_cast<PyObject *>(&PyType_Type), "pane_context"_n, tw::tuple({base}), ns);
    }
    Ref out = tw::steal(PyList_New(0));
    for (const std::string &slot : slots) {
        Ref sid = tw::str(slot);
        tw::append(out, tw::call(cls, owner, sid, sid));
    }
    return out;
}

}  // namespace

TW_MODULE(panes, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`panes`: a row of side-by-side panes on the 24-unit grid, one section\n"
                           "context per pane."));
    tw::set_global(m, "uuid", tw::import("uuid"));
    tw::from_import(m, "..tw_core", {"vuetify", "inner_context"});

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

    Ref proto = tw::make_function(
        m, tw::fn<panes>("panes",
                         "Lay out a row of panes on the 24-unit grid and return one section context\n"
                         "per pane.  `cols`: a number of panes, or a sequence of weights.  Keywords:\n"
                         "border (True), align (\"top\"), justify (\"start\"), gutter (20),\n"
                         "background_color, style, labels (captions by position), css_class."));
    tw::set_global(m, "panes", tw::make_closure(proto, {cls, base}));
}
