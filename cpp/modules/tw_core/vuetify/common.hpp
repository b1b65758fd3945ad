// Shared declarations of the tw_core.vuetify extension module: the widget
// handle `vuetify`, its data dict `AutoUpdateDict`, `loadvue` and `myprops`.
//
// Everything on the hot paths (item writes on the data dict, attribute writes
// on a handle, handle construction) talks to the C API directly: interned
// names, dict lookups, vectorcall.  pybind11 only appears in module.cpp,
// where the module definition lives.
#pragma once

#include "tw/base.hpp"

#include <cstddef>

namespace twv {

// From the glue library (tw/base.hpp).
using tw::global_get;
using tw::is_binding;
using tw::mapping_lookup;
using tw::module_dict_for;
using tw::name_is;
using tw::plainly_not_binding;
using tw::Ref;
using tw::starts_with_underscore;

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

// Method descriptor found on a type is our own C function `fn`.
inline bool is_own_method(PyObject *descr, PyCFunction fn) {
    return descr && Py_IS_TYPE(descr, &PyMethodDescr_Type) &&
           reinterpret_cast<PyMethodDescrObject *>(descr)->d_method->ml_meth == fn;
}

// getcm() through the module global `getcm` of `mdict`: the calling
// session's component manager (new reference).
PyObject *current_manager(PyObject *mdict);

// ---------------------------------------------------------------------------
// AutoUpdateDict
// ---------------------------------------------------------------------------
// A dict with an instance __dict__ (the flags live there).
using AudLayout = tw::DictLayout<PyDictObject, &PyDict_Type>;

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
using HandleLayout = tw::DictLayout<>;

PyType_Spec *handle_spec();
// Finishes the type made from handle_spec() (its own call entry).
void handle_type_ready(PyObject *type);

// ---------------------------------------------------------------------------
// loadvue / myprops
// ---------------------------------------------------------------------------
int sfc_init(PyObject *module);

}  // namespace twv
