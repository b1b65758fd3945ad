// Module tidewell.tw_ui.markdown: the text widget `markdown` and its alias
// `md`.
//
// `markdown(markdown_text, **options)` registers one "markdown" component in
// the container open at the moment: its content holds the text and, under
// "options", the call's keyword arguments (`className` only when true, as
// the last entry).  The browser renders the text as Markdown.  The component
// has no event handlers.  Returns the component's props handle.
//
// Loading binds `getcm` and `props` from the `tw_core` namespace (looked up
// in the module dict at call time); it prints nothing and sends nothing.
#include "tw/glue.hpp"

namespace py = pybind11;
using namespace tw::literals;

namespace {

// The text of a value that is not a str: its str() and a zero-width space.
py::object text_of(PyObject *value) {
    if (PyUnicode_Check(value)) return py::reinterpret_borrow<py::object>(value);
    py::object text = tw::steal(PyObject_Str(value));
    static PyObject *const zwsp = tw::name("\u200b");
    return tw::steal(PyUnicode_Concat(text.ptr(), zwsp));
}

// markdown(markdown_text, **kwargs)
py::object markdown_impl(PyObject *fn, tw::Args &a) {
    PyObject *options = a[1];  // a new dict per call: the options themselves
    py::object class_name = tw::steal(_PyDict_Pop(options, "className"_n, Py_None));
    if (tw::truthy(class_name)) tw::check(PyDict_SetItem(options, "className"_n, class_name.ptr()));

    py::object content = tw::steal(PyDict_New());
    py::object text = text_of(a[0]);
    tw::check(PyDict_SetItem(content.ptr(), "markdown"_n, text.ptr()));
    tw::check(PyDict_SetItem(content.ptr(), "options"_n, options));
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    py::object record = tw::call_method(manager, "add_component"_n, "markdown"_n, content, Py_None);
    return tw::call(tw::fn_global(fn, "props"_n), record);
}

// md(markdown_text, **kwargs): the module's `markdown`, looked up now.
py::object md_impl(PyObject *fn, tw::Args &a) {
    py::object args = tw::steal(PyTuple_Pack(1, a[0]));
    return tw::steal(PyObject_Call(tw::fn_global(fn, "markdown"_n), args.ptr(), a[1]));
}

}  // namespace

TW_MODULE(markdown, m) {
    m.attr("__doc__") = py::str("Text widgets: `markdown` (alias `md`) shows a block of Markdown text.");
    tw::from_import(m, "..tw_core", {"getcm", "props"});
    tw::FunctionBuilder(m, "markdown")
        .arg("markdown_text")
        .varkw("kwargs")
        .doc("Show `markdown_text` as Markdown (a \"markdown\" component) in the open\n"
             "container.  Keyword arguments are kept as the component's options;\n"
             "`className` only when true.  Returns the props handle.")
        .impl(markdown_impl)
        .def();
    tw::FunctionBuilder(m, "md")
        .arg("markdown_text")
        .varkw("kwargs")
        .doc("Same as markdown.")
        .impl(md_impl)
        .def();
}
