// Module tidewell.tw_core.vuetify: the widget handle `vuetify`, its data
// dict `AutoUpdateDict`, `loadvue` and `myprops`.
//
// Like a Python module it imports its platform neighbours relative to its own
// package at load (`from .main import getcm, update_cm`, `from .component
// import props`, `from .utils import convertPath2Url`, `import random,
// base64`) and keeps them as module attributes; every use looks them up in
// the module dict again, so they can be replaced at run time.
#include "tw/module.hpp"

#include "common.hpp"

#include <initializer_list>

namespace {

using twv::Ref;

[[noreturn]] void fail() { throw pybind11::error_already_set(); }

void check(int rc) {
    if (rc < 0)
        fail();
}

PyObject *check(PyObject *o) {
    if (!o)
        fail();
    return o;
}

// from <package>.<sub> import <names...>
void import_from(PyObject *mod, PyObject *package, const char *sub,
                 std::initializer_list<const char *> names) {
    if (PyUnicode_GET_LENGTH(package) == 0) {
        PyErr_SetString(PyExc_ImportError, "attempted relative import with no known parent package");
        fail();
    }
    Ref full(check(PyUnicode_FromFormat("%U.%s", package, sub)));
    Ref src(check(PyImport_Import(full.get())));
    for (const char *name : names) {
        PyObject *v = PyObject_GetAttrString(src.get(), name);
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                fail();
            PyErr_Clear();
            PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%U'", name, full.get());
            fail();
        }
        Ref value(v);
        check(PyModule_AddObjectRef(mod, name, value.get()));
    }
}

void import_module(PyObject *mod, const char *name) {
    Ref m(check(PyImport_ImportModule(name)));
    check(PyModule_AddObjectRef(mod, name, m.get()));
}

void add_type(PyObject *mod, const char *name, PyObject *type, PyObject *modname) {
    Ref t(check(type));
    check(PyObject_SetAttrString(t.get(), "__module__", modname));
    check(PyModule_AddObjectRef(mod, name, t.get()));
}

}  // namespace

TW_MODULE(vuetify, m) {
    twv::g_module_def = &tw_module_def_vuetify;
    check(twv::init_names());
    PyObject *mod = m.ptr();

    Ref modname(check(PyModule_GetNameObject(mod)));
    // The package is everything before the last dot of our own name.
    Py_ssize_t cut = PyUnicode_FindChar(modname.get(), '.', 0, PyUnicode_GET_LENGTH(modname.get()), -1);
    if (cut == -2)
        fail();
    Ref package(check(cut < 0 ? PyUnicode_FromString("")
                              : PyUnicode_Substring(modname.get(), 0, cut)));

    import_from(mod, package.get(), "main", {"getcm", "update_cm"});
    import_from(mod, package.get(), "component", {"props"});
    import_from(mod, package.get(), "utils", {"convertPath2Url"});
    import_module(mod, "random");
    import_module(mod, "base64");

    add_type(mod, "AutoUpdateDict", twv::aud_make_type(mod), modname.get());
    add_type(mod, "vuetify", twv::handle_make_type(mod), modname.get());
    check(twv::sfc_init(mod));
}
