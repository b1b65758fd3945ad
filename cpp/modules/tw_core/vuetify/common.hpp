// Shared declarations of the tw_core.vuetify extension module: the widget
// handle `vuetify`, its data dict `AutoUpdateDict`, `loadvue` and `myprops`.
//
// Everything on the hot paths (item writes on the data dict, attribute writes
// on a handle, handle construction) talks to the C API directly: interned
// names, dict lookups, vectorcall.  pybind11 only appears in module.cpp,
// where the module definition lives.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <utility>

namespace tw {
// The module definition of this extension (defined by TW_MODULE, declared in
// tw/module.hpp; repeated here so that these sources need no pybind11).
PyModuleDef &this_module_def();
}  // namespace tw

namespace twv {

// ---------------------------------------------------------------------------
// Owning reference (tiny RAII holder; steals on construction).
// ---------------------------------------------------------------------------
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject *p) noexcept : p_(p) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref &operator=(Ref &&o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    static Ref borrow(PyObject *p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    PyObject *get() const noexcept { return p_; }
    PyObject *release() noexcept { return std::exchange(p_, nullptr); }
    void reset(PyObject *p = nullptr) noexcept {
        PyObject *old = p_;
        p_ = p;
        Py_XDECREF(old);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject *p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Interned names, created once per process.
// ---------------------------------------------------------------------------
struct Names {
    // attribute names
    PyObject *_needs_update, *_update_callback, *_data, *_with_context;
    PyObject *resource, *props, *id, *data, *prop, *value, *visible;
    PyObject *_check_data_update, *_on_data_changed, *__enter__, *__exit__;
    PyObject *_state, *_attr_name, *bind_to, *bind, *keys, *get;
    PyObject *add_component, *container_stack, *append, *pop, *components;
    PyObject *update_cm, *encode, *decode, *b64encode;
    // keyword / key names
    PyObject *options, *content, *handlers, *with_context, *class_, *class_key;
    PyObject *css_class, *className, *_css_class, *template_, *vuefile;
    PyObject *component_str, *update_callback, *self, *res;
    // module globals
    PyObject *getcm, *convertPath2Url, *base64, *AutoUpdateDict, *myprops;
    // constant values
    PyObject *vuetify_kind, *vue_file_kind, *empty_str, *utf8, *data_url_prefix;
    PyObject *underscore, *hyphen;
    PyObject *empty_tuple, *kw_content_handlers;
};
extern Names N;
int init_names();


// ---------------------------------------------------------------------------
// Small helpers.
// ---------------------------------------------------------------------------

// `name` equals the interned string `interned` (works for non-interned names
// too, e.g. from a direct `__setattr__` wrapper call).
inline bool name_is(PyObject *name, PyObject *interned) {
    if (name == interned)
        return true;
    if (PyUnicode_CHECK_INTERNED(name))
        return false;
    return PyUnicode_Compare(name, interned) == 0;
}

inline bool starts_with_underscore(PyObject *name) {
    return PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_';
}

// "'<cls>' object has no attribute '<name>'"
PyObject *raise_no_attribute(const char *cls, PyObject *name);

// Python-style argument binding for functions written in C.
//
//   names:   parameter names (no `self`)
//   nreq:    how many leading parameters are required
//   out:     receives borrowed references (nullptr for unset parameters)
//   qual:    name used in messages, e.g. "loadvue" or "myprops.__init__"
//   selfarg: 1 when the function is a method (message counts include self)
//
// Error texts follow the interpreter's own for Python functions.
int bind_args(const char *qual, int selfarg, const char *const *names, int nparams, int nreq,
              PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out);

// Global of the module that owns `tp` (walks the MRO to find this
// extension's type); borrowed reference or nullptr with NameError set.
PyObject *module_dict_for(PyTypeObject *tp);
PyObject *global_get(PyObject *mdict, PyObject *name);

// True for instances of built-in types that can never carry the binding
// attributes `_state` / `_attr_name` (no instance dict, immutable type).
inline bool plainly_not_binding(PyObject *v) {
    return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v) ||
           PyFloat_CheckExact(v) || PyDict_CheckExact(v) || PyList_CheckExact(v) ||
           PyTuple_CheckExact(v);
}

// hasattr(v, "_state") and hasattr(v, "_attr_name"); -1 on error.
int is_binding(PyObject *v);

// Method descriptor found on a type is our own C function `fn`.
inline bool is_own_method(PyObject *descr, PyCFunction fn) {
    return descr && Py_IS_TYPE(descr, &PyMethodDescr_Type) &&
           reinterpret_cast<PyMethodDescrObject *>(descr)->d_method->ml_meth == fn;
}

// `key in d` and `d[key]` in one step: new reference, nullptr without error
// when the key is absent, nullptr with error on failure.  Uses the dict fast
// path when `d` is a dict whose lookup slots are dict's own.
PyObject *mapping_lookup(PyObject *d, PyObject *key);

// ---------------------------------------------------------------------------
// AutoUpdateDict
// ---------------------------------------------------------------------------
struct AudObject {
    PyDictObject base;
    PyObject *dict;       // instance __dict__ (the flags live here)
    PyObject *weaklist;
};

PyType_Spec *aud_spec();
bool aud_has_own_getattro(PyObject *o);

// getattr(o, name) with a fast path for our dicts; *res receives a new
// reference or nullptr when the attribute does not exist. 1/0/-1.
int aud_lookup_attr(PyObject *o, PyObject *name, PyObject **res);
// setattr(o, name, v) with a fast path for our dicts.
int aud_set_attr(PyObject *o, PyObject *name, PyObject *v);
// A new, dirty dict of type `tp` (which must be our AutoUpdateDict type
// itself) holding a copy of `src`'s items, as `AutoUpdateDict(None, src)`;
// `src` null gives an empty dict.
PyObject *aud_new_copy(PyTypeObject *tp, PyObject *src);
// `t` is this module's own AutoUpdateDict type, construction slots untouched.
bool aud_is_own_type(PyObject *t);
extern PyObject *aud_getattro(PyObject *self, PyObject *name);

// ---------------------------------------------------------------------------
// vuetify
// ---------------------------------------------------------------------------
struct HandleObject {
    PyObject_HEAD
    PyObject *dict;
    PyObject *weaklist;
};

PyType_Spec *handle_spec();
// Finishes the type made from handle_spec() (its own call entry).
void handle_type_ready(PyObject *type);

// ---------------------------------------------------------------------------
// loadvue / myprops
// ---------------------------------------------------------------------------
int sfc_init(PyObject *module);

}  // namespace twv
