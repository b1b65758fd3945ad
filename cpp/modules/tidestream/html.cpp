// HTML and CSS helpers: `html` (a raw HTML block), `css` (a style sheet,
// optionally namespaced to the current page), `get_namespace`, `title` (a
// level-one heading through the text widget `write`), `anchor_point` (an
// empty target for in-page links) and `group` (a plain box usable as a
// container block).
//
// Each call but `get_namespace` registers one component record with the
// calling session's manager; none sends anything.  Nothing is caught: errors
// reach the calling script.
//
// Page namespace: the front end gives the element holding the main page the
// class "page-main", the header bar "page-header-bar", and a sub-page the id
// equal to the page key of its records ("second_" + the page name with each
// "/" written "___").  `css(..., use_namespace=True)` prefixes every rule
// selector with that class or id, so the rules apply inside the current page
// only.  The id goes into the selector as a CSS identifier: "/" written
// "___" as in the records' page key, then escaped by the CSS identifier rules,
// so any page key gives a selector the browser accepts.
#include "common.hpp"

#include <string>

namespace ts {

using namespace tw::literals;

namespace {

bool is_ascii_alnum(Py_UCS4 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_alpha(Py_UCS4 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

py::object from_ucs4(const std::u32string &s) {
    return tw::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, s.data(), static_cast<Py_ssize_t>(s.size())));
}

void append_ascii(std::u32string &out, const char *s) {
    while (*s) out.push_back(static_cast<unsigned char>(*s++));
}

// A code point as "\" + lowercase hex + " ".
void append_hex_escape(std::u32string &out, Py_UCS4 c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(c));
    append_ascii(out, buf);
}

// `text` as a CSS identifier (the rules of the browser's CSS.escape).
py::object css_identifier(PyObject *text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const Py_UCS4 first = n > 0 ? PyUnicode_READ(kind, data, 0) : 0;
    std::u32string out;
    out.reserve(static_cast<std::size_t>(n) + 8);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c == 0) {
            out.push_back(0xFFFD);
        } else if ((c >= 0x1 && c <= 0x1F) || c == 0x7F) {
            append_hex_escape(out, c);
        } else if ((i == 0 && c >= '0' && c <= '9') || (i == 1 && c >= '0' && c <= '9' && first == '-')) {
            append_hex_escape(out, c);
        } else if (i == 0 && n == 1 && c == '-') {
            append_ascii(out, "\\-");
        } else if (c >= 0x80 || c == '-' || c == '_' || is_ascii_alnum(c)) {
            out.push_back(c);
        } else {
            out.push_back('\\');
            out.push_back(c);
        }
    }
    return from_ucs4(out);
}

// `text` with & < > " ' written as character references.
py::object html_escape(PyObject *text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    std::u32string out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        switch (c) {
        case '&': append_ascii(out, "&amp;"); break;
        case '<': append_ascii(out, "&lt;"); break;
        case '>': append_ascii(out, "&gt;"); break;
        case '"': append_ascii(out, "&quot;"); break;
        case '\'': append_ascii(out, "&#x27;"); break;
        default: out.push_back(c);
        }
    }
    return from_ucs4(out);
}

bool starts_with(PyObject *text, PyObject *prefix) {
    return tw::truthy(tw::call_method(text, "startswith"_n, prefix));
}

// ------------------------------------------------------------------ html

// html(html, visible=True, handlers=None, is_root_style=False)
py::object html_impl(PyObject *fn, tw::Args &a) {
    py::object content = tw::steal(PyDict_New());
    if (PyDict_SetItem(content.ptr(), "html"_n, a[0]) < 0 || PyDict_SetItem(content.ptr(), "visible"_n, a[1]) < 0 ||
        PyDict_SetItem(content.ptr(), "is_root_style"_n, a[3]) < 0)
        tw::throw_error();
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    py::object record = tw::call_method(manager, "add_component"_n, "html"_n, content, a[2]);
    return tw::call(tw::fn_global(fn, "props"_n), record);
}

// ------------------------------------------------------------------ namespace

// get_namespace(): the page key itself for sub-pages; otherwise "page-" and
// the key with every character but ASCII letters and digits written "-"
// ("page-" twice when that does not begin with a letter).
py::object get_namespace_impl(PyObject *fn, tw::Args &) {
    py::object key = tw::steal(PyObject_GetAttr(tw::fn_global(fn, "config"_n), "cp"_n));
    if (starts_with(key.ptr(), "second_"_n)) return key;
    py::object sanitized;
    if (PyUnicode_Check(key.ptr())) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(key.ptr());
        const int kind = PyUnicode_KIND(key.ptr());
        const void *data = PyUnicode_DATA(key.ptr());
        std::string out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, i);
            out.push_back(is_ascii_alnum(c) ? static_cast<char>(c) : '-');
        }
        sanitized = utf8(out);
    } else {
        // Not a str: the regular-expression module reports it as it would.
        sanitized = tw::call_method(tw::fn_global(fn, "re"_n), "sub"_n, "[^a-zA-Z0-9]"_n, "-"_n, key);
    }
    PyObject *s = sanitized.ptr();
    if (PyUnicode_GET_LENGTH(s) == 0 || !is_ascii_alpha(PyUnicode_READ_CHAR(s, 0))) {
        sanitized = tw::steal(PyUnicode_Concat("page-"_n, s));
    }
    return tw::steal(PyUnicode_Concat("page-"_n, sanitized.ptr()));
}

// ------------------------------------------------------------------ css

// add_namespace_to_selector(match); captures: (prefix), the namespace
// selector followed by one space.  Rewrites the selector list before one
// "{": each non-empty part gets the prefix; an empty selector, an at-rule
// and a selector text that begins with a comment stay as they are.
py::object add_namespace_impl(PyObject *fn, tw::Args &a) {
    PyObject *match = a[0];
    py::object one = tw::steal(PyLong_FromLong(1));
    py::object group = tw::call_method(match, "group"_n, one);
    py::object selector = tw::call_method(group, "strip"_n);
    if (!tw::truthy(selector) || starts_with(selector.ptr(), "@"_n) || starts_with(selector.ptr(), "/*"_n)) {
        py::object zero = tw::steal(PyLong_FromLong(0));
        return tw::call_method(match, "group"_n, zero);
    }
    PyObject *prefix = tw::capture(fn, 0);
    py::object parts = tw::call_method(selector, "split"_n, ","_n);
    py::object prefixed = tw::steal(PyList_New(0));
    py::object iter = tw::steal(PyObject_GetIter(parts.ptr()));
    while (PyObject *raw = PyIter_Next(iter.ptr())) {
        py::object part = py::reinterpret_steal<py::object>(raw);
        py::object s = tw::call_method(part, "strip"_n);
        if (!tw::truthy(s)) continue;
        const bool brace = tw::equal(s, "{"_n) || tw::equal(s, "}"_n);
        py::object item = brace ? s : tw::steal(PyUnicode_Concat(prefix, s.ptr()));
        if (PyList_Append(prefixed.ptr(), item.ptr()) < 0) tw::throw_error();
    }
    if (PyErr_Occurred()) tw::throw_error();
    py::object joined = tw::steal(PyUnicode_Join(","_n, prefixed.ptr()));
    return tw::steal(PyUnicode_Concat(joined.ptr(), " {"_n));
}

// css(css_string, use_namespace=False, scoped=False); captures: (the
// add_namespace_to_selector prototype).
py::object css_impl(PyObject *fn, tw::Args &a) {
    PyObject *css_string = a[0];
    py::object sheet;
    if (tw::truthy(a[1])) {
        py::object ns = tw::call(tw::fn_global(fn, "get_namespace"_n));
        const bool is_id = starts_with(ns.ptr(), "second_"_n);
        // An id names the page by the page key of its records ("/" -> "___").
        py::object name = is_id ? tw::call_method(ns, "replace"_n, "/"_n, "___"_n) : ns;
        if (!PyUnicode_Check(name.ptr())) name = tw::steal(PyObject_Str(name.ptr()));
        py::object ident = css_identifier(name.ptr());
        py::object prefix = tw::steal(PyUnicode_FromFormat("%s%U ", is_id ? "#" : ".", ident.ptr()));
        py::object callback = tw::make_closure(tw::capture(fn, 0), {prefix});
        sheet = tw::call_method(tw::fn_global(fn, "re"_n), "sub"_n, "(.*?)\\s*\\{"_n, callback, css_string);
    } else {
        sheet = tw::steal(PyObject_Str(css_string));
    }
    py::object text = tw::steal(PyUnicode_FromFormat("<style>%U</style>", sheet.ptr()));
    int scoped = PyObject_Not(a[2]);
    if (scoped < 0) tw::throw_error();
    return tw::call_kw(tw::fn_global(fn, "html"_n), {text},
                   {{"visible"_n, py::handle(Py_False)}, {"is_root_style"_n, py::handle(scoped ? Py_True : Py_False)}});
}

// ------------------------------------------------------------------ title, anchor_point, group

// title(text_str): write("# " + text_str); returns None.
py::object title_impl(PyObject *fn, tw::Args &a) {
    py::object text = tw::steal(PyNumber_Add("# "_n, a[0]));
    tw::call(tw::fn_global(fn, "write"_n), text);
    return py::none();
}

// anchor_point(anchor_id): <span id="..."></span>, the id escaped so that
// no text can add markup or attributes.
py::object anchor_point_impl(PyObject *fn, tw::Args &a) {
    py::object id = tw::steal(PyObject_Str(a[0]));
    py::object escaped = html_escape(id.ptr());
    py::object tmpl = tw::steal(PyUnicode_FromFormat("<span id=\"%U\"></span>", escaped.ptr()));
    return tw::call(tw::fn_global(fn, "vuetify"_n), tmpl);
}

constexpr const char *kGroupTemplate =
    "\n"
    "    <div v-show=\"data.visible\">\n"
    "    </div>\n"
    "    ";

// group(**kwargs): a box whose data are the keywords ("visible" True unless
// given), usable as a container block.
py::object group_impl(PyObject *fn, tw::Args &a) {
    PyObject *data = a[0];
    if (PyDict_SetDefault(data, "visible"_n, Py_True) == nullptr) tw::throw_error();
    static PyObject *const tmpl = utf8(kGroupTemplate).release().ptr();
    return tw::call_kw(tw::fn_global(fn, "vuetify"_n), {tmpl}, {{"data"_n, data}, {"with_context"_n, py::handle(Py_True)}});
}

}  // namespace

void define_html_css(py::module_ &m) {
    tw::FunctionBuilder(m, "html")
        .arg("html")
        .arg("visible", py::bool_(true))
        .arg("handlers", py::none())
        .arg("is_root_style", py::bool_(false))
        .doc("Put the raw HTML text `html` on the current page (an \"html\" component);\n"
             "`handlers` maps event names to callables.  Returns its props handle.")
        .impl(html_impl)
        .def();

    py::object callback = tw::FunctionBuilder(m, "add_namespace_to_selector")
                              .qualname("css.<locals>.add_namespace_to_selector")
                              .arg("match")
                              .impl(add_namespace_impl)
                              .build();
    py::object css = tw::FunctionBuilder(m, "css")
                         .arg("css_string")
                         .arg("use_namespace", py::bool_(false))
                         .arg("scoped", py::bool_(false))
                         .doc("Add the style sheet `css_string` to the page (an invisible \"html\"\n"
                              "component).  With `use_namespace` every rule selector is prefixed with\n"
                              "the current page's namespace, so the rules apply on this page only;\n"
                              "`scoped` marks the sheet as not document-wide.  Returns its props handle.")
                         .impl(css_impl)
                         .build();
    m.attr("css") = tw::make_closure(css, {callback});

    tw::FunctionBuilder(m, "get_namespace")
        .doc("The CSS namespace of the current page: the page key for a sub-page (an\n"
             "element id), else \"page-\" and the sanitised key (a class name).")
        .impl(get_namespace_impl)
        .def();
}

void define_title_anchor(py::module_ &m) {
    tw::FunctionBuilder(m, "title")
        .arg("text_str")
        .doc("Show `text_str` as a level-one heading (through `write`).  Returns None.")
        .impl(title_impl)
        .def();
    tw::FunctionBuilder(m, "anchor_point")
        .arg("anchor_id")
        .doc("An empty inline element with the id `anchor_id`, a target for in-page\n"
             "links.  Returns its widget handle.")
        .impl(anchor_point_impl)
        .def();
}

void define_group(py::module_ &m) {
    tw::FunctionBuilder(m, "group")
        .varkw("kwargs")
        .doc("A plain box; use it as a `with` block to put widgets into it.  Every\n"
             "keyword is a data key; \"visible\" (default True) shows or hides it.")
        .impl(group_impl)
        .def();
}

}  // namespace ts
