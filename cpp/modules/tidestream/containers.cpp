// Page containers: the class `sidebar` (a side panel) and the context manager
// `when` (a block that the browser shows while its condition holds).
//
// Both register one component record with the calling session's manager and
// keep the record's id on the manager's container stack while the user's
// `with` block runs, so the widgets made inside become the container's
// children.  Neither sends anything: the records travel with the next page
// refresh.  `getcm` is called anew at every step; no container keeps the
// manager.
#include "common.hpp"

#include <string>

namespace ts {

using namespace tw::literals;

namespace {

py::object manager_of(PyObject *fn) { return tw::call(tw::fn_global(fn, "getcm"_n)); }

py::object stack_of(PyObject *fn) {
    py::object manager = manager_of(fn);
    return tw::steal(PyObject_GetAttr(manager.ptr(), "container_stack"_n));
}

// kwargs.get(key, dflt)
py::object kw_get(PyObject *kwargs, PyObject *key, PyObject *dflt) {
    PyObject *v = PyDict_GetItemWithError(kwargs, key);
    if (v == nullptr) {
        if (PyErr_Occurred()) tw::throw_error();
        v = dflt;
    }
    return py::reinterpret_borrow<py::object>(v);
}

// ------------------------------------------------------------------ sidebar

// sidebar.__init__(self, **kwargs)
py::object sidebar_init_impl(PyObject *fn, tw::Args &a) {
    PyObject *self = a[0], *kwargs = a[1];
    py::object handlers = kw_get(kwargs, "handlers"_n, Py_None);
    py::object content = tw::steal(PyDict_New());
    if (PyDict_SetItem(content.ptr(), "options"_n, kwargs) < 0) tw::throw_error();
    py::object add = tw::steal(PyObject_GetAttr(manager_of(fn).ptr(), "add_component"_n));
    py::object record = tw::call_kw(add, {"sidebar"_n}, {{"content"_n, content}, {"handlers"_n, handlers}});
    if (PyObject_SetAttr(self, "resource"_n, record.ptr()) < 0) tw::throw_error();
    py::object system_files = kw_get(kwargs, "system_files"_n, Py_False);
    if (PyObject_SetAttr(self, "system_files"_n, system_files.ptr()) < 0) tw::throw_error();
    return py::none();
}

// sidebar.__enter__(self), sidebar.enter(self): pushes the record's id and
// returns it.
py::object sidebar_enter_impl(PyObject *fn, tw::Args &a) {
    py::object resource = tw::steal(PyObject_GetAttr(a[0], "resource"_n));
    py::object rid = tw::steal(PyObject_GetItem(resource.ptr(), "id"_n));
    tw::call_method(stack_of(fn), "append"_n, rid);
    return rid;
}

// sidebar.__exit__(self, exc_type, exc_val, exc_tb), sidebar.exit(self):
// pops the top entry; exceptions of the block pass on.
py::object sidebar_exit_impl(PyObject *fn, tw::Args &) {
    tw::call_method(stack_of(fn), "pop"_n);
    return py::none();
}

// sidebar.testme(self, **kwargs)
py::object sidebar_testme_impl(PyObject *, tw::Args &) { return py::none(); }

// ------------------------------------------------------------------ when

// The generator behind `when(conditioner, **kwargs)`.
tw::Coro when_body(py::object fn, tw::Args a) {
    py::object resource;  // also held by the manager
    {
        py::object content = tw::steal(PyDict_New());
        if (PyDict_SetItem(content.ptr(), "when_condition"_n, Py_False) < 0 ||
            PyDict_SetItem(content.ptr(), "options"_n, a[1]) < 0)
            tw::throw_error();
        py::object add = tw::steal(PyObject_GetAttr(manager_of(fn.ptr()).ptr(), "add_component"_n));
        resource = tw::call(add, "when"_n, content, Py_None, a[0]);
        py::object rid = tw::steal(PyObject_GetItem(resource.ptr(), "id"_n));
        tw::call_method(stack_of(fn.ptr()), "append"_n, rid);
    }
    try {
        co_yield resource;
    } catch (...) {
        // Leaving by an exception (also GeneratorExit): pop, then let it pass.
        tw::call_method(stack_of(fn.ptr()), "pop"_n);
        throw;
    }
    tw::call_method(stack_of(fn.ptr()), "pop"_n);
    co_return py::none();
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_sidebar(py::module_ &m) {
    py::dict ns;
    ns["__init__"] = tw::FunctionBuilder(m, "__init__").method("sidebar").varkw("kwargs").impl(sidebar_init_impl).build();
    for (const char *name : {"__enter__", "enter"}) {
        ns[name] = tw::FunctionBuilder(m, name).method("sidebar").impl(sidebar_enter_impl).build();
    }
    ns["__exit__"] = tw::FunctionBuilder(m, "__exit__")
                         .method("sidebar")
                         .arg("exc_type")
                         .arg("exc_val")
                         .arg("exc_tb")
                         .impl(sidebar_exit_impl)
                         .build();
    ns["exit"] = tw::FunctionBuilder(m, "exit").method("sidebar").impl(sidebar_exit_impl).build();
    ns["testme"] = tw::FunctionBuilder(m, "testme").method("sidebar").varkw("kwargs").impl(sidebar_testme_impl).build();
    m.attr("sidebar") = tw::make_class(
        m, "sidebar",
        "Side panel of the page.  sidebar(**options) registers it at once; a `with`\n"
        "block on it (or enter()/exit()) makes it the container of the widgets\n"
        "created inside.  The keyword `handlers` gives the record its handlers.",
        ns);
}

void define_when(py::module_ &m) {
    py::object gen = tw::FunctionBuilder(m, "when")
                         .arg("conditioner")
                         .varkw("kwargs")
                         .doc("Context manager: a block that the browser shows while `conditioner()`\n"
                              "is true.  The widgets created in the block are its children; the\n"
                              "`with` target is the block's component record.")
                         .generator(when_body)
                         .build();
    m.attr("when") = tw::call(tw::global(PyModule_GetDict(m.ptr()), "contextmanager"_n), gen);
}

}  // namespace ts
