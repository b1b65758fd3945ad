// The part of the glue library that needs no pybind11: for translation units
// written against the C API alone (a type's slots on a hot path, where the
// ~7 s that <pybind11/pybind11.h> adds to every compile buys nothing).
//
// Everything here follows the C API's conventions: functions return a new
// reference (or a borrowed one where said), nullptr / -1 with a Python error
// set on failure, and never throw.  tw/capi.hpp builds the throwing forms on
// top of these.
//
//   tw::Ref            owning PyObject* (steals on construction)
//   tw::name_is        a name equals an interned str
//   tw::global_get     module global, then builtin (NameError when missing)
//   tw::mapping_lookup `key in m` and `m[key]` in one step
//   tw::is_binding     the `_state` / `_attr_name` duck type of state bindings
//   tw::bind_args      METH_FASTCALL argument binding with the interpreter's texts
//   tw::DictLayout     instances whose state lives in their __dict__
//   tw::guarded_type_call   a fast call entry for calling a class
#pragma once

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <structmember.h>

#include <array>
#include <cstddef>
#include <utility>

namespace tw {

// Defined by TW_MODULE: the PyModuleDef of the extension module this
// library is linked into.
PyModuleDef &this_module_def();

// ---------------------------------------------------------------- references

// Owning reference: steals on construction, releases on destruction.
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject *p) noexcept : p_(p) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref &operator=(Ref &&o) noexcept {
        if (this != &o) reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // A new owner of a borrowed reference (null stays null).
    static Ref borrow(PyObject *p) noexcept { return Ref(Py_XNewRef(p)); }

    PyObject *get() const noexcept { return p_; }
    PyObject *release() noexcept { return std::exchange(p_, nullptr); }
    void reset(PyObject *p = nullptr) noexcept {
        PyObject *old = std::exchange(p_, p);
        Py_XDECREF(old);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject *p_ = nullptr;
};

// ---------------------------------------------------------------- names

// `name` equals the interned str `interned`.  Names reaching attribute slots
// are usually interned already (one pointer compare); a name built at run
// time (a direct __setattr__ call) is compared by value; anything that is not
// a str is never equal.
inline bool name_is(PyObject *name, PyObject *interned) {
    if (name == interned) return true;
    if (!PyUnicode_Check(name) || PyUnicode_CHECK_INTERNED(name)) return false;
    return PyUnicode_Compare(name, interned) == 0;
}

// `name` is a str starting with "_".
inline bool starts_with_underscore(PyObject *name) {
    return PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_';
}

// ---------------------------------------------------------------- errors

// Sets the standard attribute error, "'vuetify' object has no attribute
// 'foo'", with the short class name as Python classes give it (or
// `type_name` when given) and the `name` and `obj` attributes the
// interpreter sets; returns nullptr, for getattro slots.  A name that is not
// a str is shown by its str().
PyObject *set_no_attribute(PyObject *obj, PyObject *name, const char *type_name = nullptr);

// ---------------------------------------------------------------- globals

// The globals dict of the module that created heap type `tp` (or the nearest
// base type created by this module); borrowed, nullptr with an error set.
PyObject *module_dict_for(PyTypeObject *tp);

// Module global `name` (then builtin), looked up now: borrowed, or nullptr
// with NameError "name 'x' is not defined" (or the lookup's own error).
PyObject *global_get(PyObject *globals, PyObject *name);

// ---------------------------------------------------------------- mappings

// `key in m` and then `m[key]`: a new reference; nullptr WITHOUT an error
// when the key is absent; nullptr with an error when a step failed.  A dict
// whose lookup slots (`__contains__`, `__getitem__`) are dict's own is read
// directly; any other mapping goes through those two operations.
PyObject *mapping_lookup(PyObject *m, PyObject *key);

// ---------------------------------------------------------------- state bindings

// Values of these exact types never carry `_state` / `_attr_name` (no
// instance dict, immutable type): no attribute lookup needed.
inline bool plainly_not_binding(PyObject *v) {
    return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v) ||
           PyFloat_CheckExact(v) || PyDict_CheckExact(v) || PyList_CheckExact(v) || PyTuple_CheckExact(v);
}

// hasattr(v, "_state") and hasattr(v, "_attr_name"), the duck type of a
// state binding that widget keywords accept: 1 / 0, -1 with an error (only
// AttributeError counts as absent, as for hasattr).
int is_binding(PyObject *v);

// ---------------------------------------------------------------- arguments

// Binds METH_FASTCALL | METH_KEYWORDS arguments to parameters as the
// interpreter binds a Python function's (positional-or-keyword parameters
// only; no *args / **kwargs):
//
//   qual     name in the messages: "loadvue", "myprops.__init__"
//   selfarg  1 for a method: the counts in the messages include self, and a
//            keyword "self" is "got multiple values for argument 'self'"
//   names    the parameter names (without self), nparams of them
//   nreq     how many leading parameters are required
//   out      receives borrowed references, nullptr for parameters not given
//
// Returns 0, or -1 with TypeError in the interpreter's words ("f() missing 1
// required positional argument: 'a'", "f() takes from 1 to 2 positional
// arguments but 3 were given", "f() got an unexpected keyword argument 'x'",
// "f() got multiple values for argument 'a'").
int bind_args(const char *qual, int selfarg, const char *const *names, int nparams, int nreq,
              PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out);

// ---------------------------------------------------------------- instance layout

// Instances whose state lives in their instance __dict__ (so the garbage
// collector, vars(), copy and pickle see all of it), with weak-reference
// support, after the storage `Head` of the base type: PyObject for a type on
// `object`, PyDictObject for one on `dict` (then `Base` is &PyDict_Type and
// traverse / clear take in the base's own references).
//
//   using Layout = tw::DictLayout<>;
//   auto slots = Layout::slots({
//       {Py_tp_doc, const_cast<char *>("...")},
//       {Py_tp_repr, reinterpret_cast<void *>(my_repr)},
//   });
//   PyType_Spec spec = Layout::spec("pkg.Name", slots.data());
//
// (or the pieces by hand: traverse, clear, members, getset).
template <class Head = PyObject, PyTypeObject *Base = nullptr>
struct DictLayout {
    struct Object {
        Head head;
        PyObject *dict;
        PyObject *weaklist;
    };

    static PyObject *&dict_of(PyObject *self) noexcept { return reinterpret_cast<Object *>(self)->dict; }

    static int traverse(PyObject *self, visitproc visit, void *arg) {
        Py_VISIT(Py_TYPE(self));
        Py_VISIT(dict_of(self));
        if constexpr (Base != nullptr) return Base->tp_traverse(self, visit, arg);
        return 0;
    }

    static int clear(PyObject *self) {
        Py_CLEAR(dict_of(self));
        if constexpr (Base != nullptr) return Base->tp_clear(self);
        return 0;
    }

    // __dictoffset__ and __weaklistoffset__.
    static inline PyMemberDef members[] = {
        {"__dictoffset__", T_PYSSIZET, offsetof(Object, dict), READONLY, nullptr},
        {"__weaklistoffset__", T_PYSSIZET, offsetof(Object, weaklist), READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };

    // The `__dict__` entry of a getset table (a type made from a spec gets
    // none by itself).
    static constexpr PyGetSetDef dict_getset = {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict,
                                                nullptr, nullptr};
    // A getset table holding only `__dict__`.
    static inline PyGetSetDef getset[] = {dict_getset, {nullptr, nullptr, nullptr, nullptr, nullptr}};

    // The slot table of a type with this layout: the type's own slots
    // (`own`, without the closing {0, nullptr}), then traverse, clear,
    // members and getset, then the closing entry.  When `own` has a getset
    // table of its own, that one is used: it must hold dict_getset.  Keep
    // the result in a static, as the PyType_Spec that points to it.
    template <std::size_t N>
    static std::array<PyType_Slot, N + 5> slots(const PyType_Slot (&own)[N]) {
        std::array<PyType_Slot, N + 5> out{};
        std::size_t i = 0;
        bool own_getset = false;
        for (const PyType_Slot &slot : own) {
            out[i++] = slot;
            own_getset = own_getset || slot.slot == Py_tp_getset;
        }
        out[i++] = {Py_tp_traverse, reinterpret_cast<void *>(traverse)};
        out[i++] = {Py_tp_clear, reinterpret_cast<void *>(clear)};
        out[i++] = {Py_tp_members, members};
        if (!own_getset) out[i++] = {Py_tp_getset, getset};
        return out;  // the rest is {0, nullptr}
    }

    // The spec of a type with this layout and `slots` (from slots()):
    // subclassable, tracked by the garbage collector.  `name` is dotted
    // ("pkg.mod.Name"), as tw::make_type wants it.
    static PyType_Spec spec(const char *name, PyType_Slot *slots) {
        return {name, static_cast<int>(sizeof(Object)), 0,
                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
    }
};

// ---------------------------------------------------------------- calling a class

// A vectorcall entry for calling a class itself (`Handle(x, k=1)`), to
// install as the type's tp_vectorcall: it skips the argument tuple and
// keyword dict of the generic type call and runs `Entry` (which allocates
// and initialises) while the type still has `New` and `Init` as its
// construction slots.  A type whose __new__ or __init__ is replaced, by a
// subclass or by assignment, goes through the ordinary type call.
using TypeCallEntry = PyObject *(*)(PyTypeObject *type, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames);

template <newfunc New, initproc Init, TypeCallEntry Entry>
PyObject *guarded_type_call(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    auto *tp = reinterpret_cast<PyTypeObject *>(type);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (tp->tp_new != New || tp->tp_init != Init)
        return _PyObject_MakeTpCall(PyThreadState_Get(), type, args, nargs, kwnames);
    return Entry(tp, args, nargs, kwnames);
}

}  // namespace tw
