// Module tidewell.tw_ui.columns: `columns(cols=2, **kwargs)`, a row of
// columns inside one framed box, with a thin divider line between
// neighbouring columns (an Element Plus el-row with one el-col per column).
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
)TW";

constexpr std::string_view kDivider =
    "<div class='column-divider' style='width: 1px; background-color: #dcdfe6;'></div>";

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

// ---------------------------------------------------------------- columns

struct ColumnsArgs : tw::Params {
    tw::Arg cols{"cols", 2};
    tw::VarKw kwargs{"kwargs"};
};

Ref columns(PyObject *fn, ColumnsArgs &a) {
    const std::vector<long long> spans = grid_spans(a.cols);
    PyObject *kw = a.kwargs;
    const bool border = tw::truthy(kwarg(kw, "border"_n, Py_True));
    PyObject *show_divider = kwarg(kw, "show_divider"_n, Py_True);
    const bool dividers = tw::truthy(show_divider);
    PyObject *align = kwarg(kw, "align"_n, "top"_n);
    PyObject *justify = kwarg(kw, "justify"_n, "start"_n);
    Ref gutter_default = tw::integer(0);
    PyObject *gutter = kwarg(kw, "gutter"_n, gutter_default);
    PyObject *background = kwarg(kw, "background_color"_n, ""_n);
    PyObject *style = kwarg(kw, "style"_n, ""_n);

    const std::string prefix = id8(fn);
    const std::string align_attr = escaped(align);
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
    Ref data = tw::dict(
        {{"align"_n, align}, {"justify"_n, justify}, {"show_divider"_n, show_divider}, {"_css"_n, tw::name(kCss)}});
    std::string outer = border ? "border: 1px solid #dcdfe6; " : "border: none; ";
    if (tw::truthy(background)) outer += "background-color: " + std::string(tw::utf8(tw::str_of(background))) + ";";
    outer += " ";
    outer += tw::utf8(tw::str_of(style));
    std::string tpl = "\n<div class=\"column-container\" data-show-divider=\"" +
                      std::string(dividers ? "true" : "false") + "\" style=\"" + tw::html_escape(tw::strip(outer)) +
                      "\">\n    <el-row type=\"flex\" justify=\"" + escaped(justify) + "\" :gutter=\"" +
                      bound_value(gutter) + "\">" + pieces + "\n    </el-row>\n</div>\n";
    Ref res = tw::call_kw(tw::fn_global(fn, "vuetify"_n), {tw::str(tpl)}, {{"data"_n, data}});
    Ref owner = tw::getattr(res, "id"_n);
    PyObject *context = tw::fn_global(fn, "inner_context"_n);
    Ref out = tw::steal(PyList_New(0));
    for (const std::string &slot : slots) {
        Ref sid = tw::str(slot);
        tw::append(out, tw::call(context, owner, sid, sid));
    }
    return out;
}

}  // namespace

TW_MODULE(columns, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`columns`: a row of columns in one framed box, with dividers, one section\n"
                           "context per column."));
    tw::set_global(m, "uuid", tw::import("uuid"));
    tw::from_import(m, "..tw_core", {"vuetify", "inner_context"});
    const tw::FnDef functions[] = {
        tw::fn<columns>("columns",
                        "Lay out a row of columns in one framed box and return one section context\n"
                        "per column.  `cols`: a number of columns, or a sequence of weights.\n"
                        "Keywords: border (True), show_divider (True), align (\"top\"), justify\n"
                        "(\"start\"), gutter (0), background_color, style."),
    };
    tw::define(m, functions);
}
