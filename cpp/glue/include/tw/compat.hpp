// The one place that touches the interpreter's private names and the
// internals of its structs.
//
// Everything else in the project (glue and modules) uses the public C API
// only, plus the functions here.  The interpreter is pinned to 3.11; when it
// moves, this file is what to check.  A test fails the build if a private
// name (`_Py...`) or one of the internals below appears anywhere else.
#pragma once

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <cstdint>

#include <cstring>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "tw/compat.hpp is written for CPython 3.11"
#endif

namespace tw::compat {

// ---------------------------------------------------------------- attributes

// getattr(o, name) without raising AttributeError: 1 and *result (new
// reference) when found, 0 and null when absent, -1 on another error.
inline int lookup_attr(PyObject *o, PyObject *name, PyObject **result) { return _PyObject_LookupAttr(o, name, result); }

// object.__getattribute__(o, name), but a missing attribute returns null
// WITHOUT an error set (the fast "absent" path of a getattro slot).
inline PyObject *generic_getattr_suppress(PyObject *o, PyObject *name) {
    return _PyObject_GenericGetAttrWithDict(o, name, nullptr, 1);
}

// Address of the instance __dict__ slot of `o` (null when it has none).
inline PyObject **dict_ptr(PyObject *o) { return _PyObject_GetDictPtr(o); }

// The attribute `name` found on the type's MRO without calling descriptors
// (borrowed, null when absent; never sets an error).
inline PyObject *type_lookup(PyTypeObject *tp, PyObject *name) { return _PyType_Lookup(tp, name); }

// The short name of a type as class statements give it ("vuetify").
inline const char *type_name(PyTypeObject *tp) { return _PyType_Name(tp); }

// ---------------------------------------------------------------- dicts

// d.pop(key, dflt) for an exact or sub- dict (new reference; null on error).
inline PyObject *dict_pop(PyObject *d, PyObject *key, PyObject *dflt) { return _PyDict_Pop(d, key, dflt); }

// The version tag of a dict (exact or sub-): it changes with every change of
// the dict's items (a key added or deleted, a value replaced by another
// object) and never repeats in the process.
inline std::uint64_t dict_version(PyObject *d) { return reinterpret_cast<PyDictObject *>(d)->ma_version_tag; }

// ---------------------------------------------------------------- errors

// Chains the (type, value, traceback) exception (stolen) as the __context__
// of the error being set now, or restores it when none is set.
inline void chain_exceptions(PyObject *type, PyObject *value, PyObject *tb) { _PyErr_ChainExceptions(type, value, tb); }

// "module.qualname()" as the interpreter names a callable in its messages.
inline PyObject *function_str(PyObject *f) { return _PyObject_FunctionStr(f); }

// ---------------------------------------------------------------- calls

// The ordinary type call (tuple and dict arguments through tp_call): what a
// type's own vectorcall entry falls back to.
inline PyObject *tp_call(PyObject *callable, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return _PyObject_MakeTpCall(PyThreadState_Get(), callable, args, nargs, kwnames);
}

// Installs `entry` as the vectorcall of a type object (calls of the class).
inline void set_type_vectorcall(PyTypeObject *tp, vectorcallfunc entry) { tp->tp_vectorcall = entry; }

// ---------------------------------------------------------------- types

// The type of method-wrapper objects (`obj.__init__` of a C type).
inline bool is_method_wrapper(PyObject *o) { return Py_IS_TYPE(o, &_PyMethodWrapper_Type); }

// Writes `value` into the type's own dict (works for immutable types too).
inline int type_dict_set(PyTypeObject *tp, PyObject *key, PyObject *value) {
    int r = PyDict_SetItem(tp->tp_dict, key, value);
    if (r == 0) PyType_Modified(tp);
    return r;
}

// The type's own dict (borrowed).
inline PyObject *type_dict(PyTypeObject *tp) { return tp->tp_dict; }

// The type's MRO tuple (borrowed; null before the type is ready).
inline PyObject *type_mro(PyTypeObject *tp) { return tp->tp_mro; }

// Sets __qualname__ of a heap type (`q` stolen).
inline void set_heap_qualname(PyTypeObject *tp, PyObject *q) {
    auto *ht = reinterpret_cast<PyHeapTypeObject *>(tp);
    Py_SETREF(ht->ht_qualname, q);
}

// Makes tp_name the part after the last dot, as a class statement names a
// type, so the interpreter's messages say "'vuetify' object ...".  tp_name
// of a type made from a spec points into the type's own copy of the name.
inline void shorten_type_name(PyTypeObject *tp) {
    const char *dot = std::strrchr(tp->tp_name, '.');
    if (dot != nullptr) tp->tp_name = dot + 1;
}

// ---------------------------------------------------------------- imports

// True while the module of `spec` is being initialised (circular import).
inline bool spec_is_initializing(PyObject *spec) {
    int r = _PyModuleSpec_IsInitializing(spec);
    if (r < 0) PyErr_Clear();
    return r > 0;
}

// ---------------------------------------------------------------- coroutines

// A generator-based coroutine (types.coroutine): a generator whose code has
// CO_ITERABLE_COROUTINE.
inline bool is_iterable_coroutine(PyObject *o) {
    return PyGen_CheckExact(o) && (reinterpret_cast<PyGenObject *>(o)->gi_code->co_flags & CO_ITERABLE_COROUTINE) != 0;
}

// ---------------------------------------------------------------- ints

// The digits of an int (the magnitude in base 2**PyLong_SHIFT, least
// significant first; Py_SIZE(v) of them, negative for a negative int): what
// the frame encoder reads to write a small int without a call.
inline const digit *long_digits(PyObject *v) { return reinterpret_cast<PyLongObject *>(v)->ob_digit; }

}  // namespace tw::compat
