// The registry of page modules: the class `mymodules` and its one instance
// `modules`.  The web server registers the script under "main" and every page
// module under "pages." and its page name; the page hooks look them up with
// `modules.get`.
//
// `mymodules` is an ordinary class (made with `type`, so instances have a
// __dict__ and take part in garbage collection like any Python object) whose
// methods are function objects of this module.
#include "common.hpp"

namespace ts {

using namespace tw::literals;

namespace {

// __init__(self)
py::object init_impl(PyObject *, tw::Args &a) {
    py::object data = tw::steal(PyDict_New());
    if (PyObject_SetAttr(a[0], "_data"_n, data.ptr()) < 0) tw::throw_error();
    return py::none();
}

// get(self, pagename): the module stored under `pagename`, else None.
py::object get_impl(PyObject *, tw::Args &a) {
    py::object data = tw::steal(PyObject_GetAttr(a[0], "_data"_n));
    if (!tw::contains(data, a[1])) return py::none();
    return tw::steal(PyObject_GetItem(data.ptr(), a[1]));
}

// add(self, pagename, value): stores `value` under `pagename`; the name
// "_data" replaces the whole mapping instead.
py::object add_impl(PyObject *, tw::Args &a) {
    if (tw::equal(a[1], "_data"_n)) {
        tw::setattr(a[0], "_data"_n, a[2]);
        return py::none();
    }
    py::object data = tw::steal(PyObject_GetAttr(a[0], "_data"_n));
    if (PyObject_SetItem(data.ptr(), a[1], a[2]) < 0) tw::throw_error();
    return py::none();
}

}  // namespace

void define_registry(py::module_ &m) {
    py::dict ns;
    ns["__init__"] = tw::FunctionBuilder(m, "__init__").method("mymodules").impl(init_impl).build();
    ns["get"] = tw::FunctionBuilder(m, "get")
                    .method("mymodules")
                    .arg("pagename")
                    .doc("The module registered under `pagename`, or None.")
                    .impl(get_impl)
                    .build();
    ns["add"] = tw::FunctionBuilder(m, "add")
                    .method("mymodules")
                    .arg("pagename")
                    .arg("value")
                    .doc("Register `value` under `pagename`.")
                    .impl(add_impl)
                    .build();
    m.attr("mymodules") =
        tw::make_class(m, "mymodules", "Page modules by name (\"main\", \"pages.<page>\").", ns);
}

}  // namespace ts
