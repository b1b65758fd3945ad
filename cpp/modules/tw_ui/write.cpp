// Module tidewell.tw_ui.write: `write(*args, **kwargs)`, the quick way to put
// text on a page.
//
// Each positional argument becomes text (a str as it is, a dict as its str()
// and a zero-width space, anything else as its str()), is dedented, and is
// appended after one space; the whole text goes to `markdown` with the
// keyword arguments, and `write` returns what `markdown` returns.
//
// Loading imports `markdown` from the sibling module and `dedent` from
// `textwrap` (module globals, looked up at call time); it prints nothing and
// sends nothing.
#include "tw/glue.hpp"

namespace py = pybind11;
using namespace tw::literals;

namespace {

// write(*args, **kwargs)
py::object write_impl(PyObject *fn, tw::Args &a) {
    PyObject *args = a[0];
    PyObject *dedent = tw::fn_global(fn, "dedent"_n);
    static PyObject *const zwsp = tw::name("\u200b");
    py::object pieces = tw::steal(PyList_New(0));
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(args); i < n; ++i) {
        PyObject *arg = PyTuple_GET_ITEM(args, i);
        py::object text;
        if (PyUnicode_Check(arg)) {
            text = py::reinterpret_borrow<py::object>(arg);
        } else {
            text = tw::steal(PyObject_Str(arg));
            if (PyDict_Check(arg)) text = tw::steal(PyUnicode_Concat(text.ptr(), zwsp));
        }
        py::object dedented = tw::call(dedent, text);
        tw::check(PyList_Append(pieces.ptr(), " "_n));
        tw::check(PyList_Append(pieces.ptr(), dedented.ptr()));
    }
    py::object joined = tw::steal(PyUnicode_Join(""_n, pieces.ptr()));
    py::object call_args = tw::steal(PyTuple_Pack(1, joined.ptr()));
    return tw::steal(PyObject_Call(tw::fn_global(fn, "markdown"_n), call_args.ptr(), a[1]));
}

}  // namespace

TW_MODULE(write, m) {
    m.attr("__doc__") = py::str("`write`: show values as Markdown text.");
    tw::from_import(m, ".markdown", {"markdown"});
    tw::from_import(m, "textwrap", {"dedent"});
    tw::FunctionBuilder(m, "write")
        .varargs("args")
        .varkw("kwargs")
        .doc("Show the arguments as one Markdown text, each preceded by a space (text\n"
             "dedented; other values as their str()).  Keyword arguments go to\n"
             "`markdown`; returns its handle.")
        .impl(write_impl)
        .def();
}
