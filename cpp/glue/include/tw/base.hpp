// Foundation of the glue library: the owning reference, the C++ form of a
// Python exception, interned names, plain values, and the C-API-convention
// helpers that type slots use.
//
//   tw::Ref      THE owning reference (steals on construction; copy = incref)
//   tw::Handle   a borrowed view, for parameters: accepts PyObject*, a Ref,
//                a parameter of a declared function (tw::Arg)
//   tw::Error    a Python exception travelling as a C++ exception; every
//                throwing helper of the glue throws it
//   "data"_n     a borrowed interned str, made once per call site
//
// Conventions: functions taking or returning PyObject* follow the C API
// (new reference or borrowed as said, nullptr / -1 with a Python error set,
// never throw); functions taking Handle / returning Ref throw tw::Error.
// At a C boundary (a type slot, a vectorcall entry) wrap a throwing body in
// tw::guard().
#pragma once

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <structmember.h>

#include "tw/compat.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw {

// Defined by TW_MODULE in each extension module (hidden: every module has
// its own): the module's PyModuleDef.
__attribute__((visibility("hidden"))) PyModuleDef &this_module_def();

// ---------------------------------------------------------------- references

// Owning reference.  Ref(p) steals p (null allowed: an empty Ref); copying
// adds a reference; moving transfers it.
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject *p) noexcept : p_(p) {}
    Ref(const Ref &o) noexcept : p_(Py_XNewRef(o.p_)) {}
    Ref(Ref &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref &operator=(const Ref &o) noexcept {
        reset(Py_XNewRef(o.p_));
        return *this;
    }
    Ref &operator=(Ref &&o) noexcept {
        if (this != &o) reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // A new owner of a borrowed reference (null stays null; never throws).
    static Ref borrow(PyObject *p) noexcept { return Ref(Py_XNewRef(p)); }

    PyObject *get() const noexcept { return p_; }
    // Gives up ownership: the caller owns the returned reference.
    PyObject *release() noexcept { return std::exchange(p_, nullptr); }
    void reset(PyObject *p = nullptr) noexcept {
        PyObject *old = std::exchange(p_, p);
        Py_XDECREF(old);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is_none() const noexcept { return p_ == Py_None; }

    // Passes straight to C-API calls.  Only from a named Ref: a temporary
    // would leave a dangling pointer (`PyObject *p = tw::str("x");`); write
    // `.get()` where a temporary is meant and safe.
    operator PyObject *() const &noexcept { return p_; }
    operator PyObject *() const && = delete;

private:
    PyObject *p_ = nullptr;
};

// Borrowed view for parameters.  Never store one beyond the call.
class Handle {
public:
    Handle() noexcept = default;
    Handle(PyObject *p) noexcept : p_(p) {}
    Handle(const Ref &r) noexcept : p_(r.get()) {}
    template <class T, class = decltype(std::declval<const T &>().handle_ptr())>
    Handle(const T &v) noexcept : p_(v.handle_ptr()) {}

    PyObject *get() const noexcept { return p_; }
    operator PyObject *() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject *p_ = nullptr;
};

// ---------------------------------------------------------------- errors

// A Python exception in flight as a C++ exception.  Constructing it takes the
// error that is set (PyErr_Fetch); restore() puts it back.  The GIL must be
// held wherever one is created, copied or destroyed.
class Error : public std::exception {
public:
    // Takes the current Python error (SystemError when none is set).
    Error() noexcept;
    Error(const Error &) noexcept = default;
    Error(Error &&) noexcept = default;
    Error &operator=(const Error &) noexcept = default;
    Error &operator=(Error &&) noexcept = default;
    ~Error() override;
    const char *what() const noexcept override;

    // The exception type, value (normalised on first use) and traceback;
    // borrowed, valid while this object holds them (null after restore()).
    PyObject *type() const noexcept { return type_.get(); }
    PyObject *value() const noexcept;
    PyObject *trace() const noexcept { return trace_.get(); }
    // The exception is an instance of `exc` (a class or tuple of classes).
    bool matches(PyObject *exc) const noexcept;
    // Sets it as the current Python error again (this object is empty after).
    void restore() noexcept;

private:
    mutable Ref type_, value_, trace_;
    mutable bool normalized_ = false;
};

// Throws the Python error that is set as tw::Error.
[[noreturn]] void throw_error();

// Sets a Python exception (printf-style as PyErr_Format) and throws it.
[[noreturn]] void raise(PyObject *exc_type, const char *format, ...);

// `r` unless it is negative (a C-API error return): then throws the error.
inline int check(int r) {
    if (r < 0) throw_error();
    return r;
}

// Owns a new reference; throws tw::Error if `p` is null (the failed C-API
// call left a Python error set).
inline Ref steal(PyObject *p) {
    if (p == nullptr) throw_error();
    return Ref(p);
}

// New owner of a borrowed reference; throws tw::Error if `p` is null.
inline Ref borrow(PyObject *p) {
    if (p == nullptr) throw_error();
    return Ref(Py_NewRef(p));
}

// Translates the C++ exception being handled into the matching Python
// exception (tw::Error is restored as is; std::bad_alloc -> MemoryError,
// std::invalid_argument / domain_error / length_error -> ValueError,
// std::out_of_range -> IndexError, std::overflow_error -> OverflowError,
// any other std::exception -> RuntimeError).  Call only inside a catch block.
void set_error_from_exception() noexcept;

namespace detail {
template <class R>
R error_result() noexcept {
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, Ref>)
        return Ref();
    else
        return static_cast<R>(-1);
}
}  // namespace detail

// Runs `f` and returns its result; if it throws, sets the Python error and
// returns the C-API error value of the result type (nullptr for pointers, an
// empty Ref, -1 for integers).
template <class F>
auto guard(F &&f) noexcept -> decltype(f()) {
    using R = decltype(f());
    try {
        return f();
    } catch (...) {
        set_error_from_exception();
        return detail::error_result<R>();
    }
}

// Sets the standard attribute error, "'vuetify' object has no attribute
// 'foo'", with the short class name as Python classes give it (or
// `type_name` when given) and the `name` and `obj` attributes the
// interpreter sets; returns nullptr, for getattro slots.  A name that is not
// a str is shown by its str().
PyObject *set_no_attribute(PyObject *obj, PyObject *name, const char *type_name = nullptr);

// ---------------------------------------------------------------- names

// Borrowed interned str for `s`, created once per process and never freed.
PyObject *name(std::string_view s);

// `name` equals the interned str `interned`.  Names reaching attribute slots
// are usually interned already (one pointer compare); a name built at run
// time is compared by value; anything that is not a str is never equal.
inline bool name_is(PyObject *name, PyObject *interned) {
    if (name == interned) return true;
    if (!PyUnicode_Check(name) || PyUnicode_CHECK_INTERNED(name)) return false;
    return PyUnicode_Compare(name, interned) == 0;
}

// `name` is a str starting with "_".
inline bool starts_with_underscore(PyObject *name) {
    return PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_';
}

namespace detail {
template <std::size_t N>
struct fixed_string {
    char data[N]{};
    constexpr fixed_string(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) data[i] = s[i];
    }
};
}  // namespace detail

namespace literals {
// "data"_n: borrowed interned str, cached at the call site.  Always inlined:
// a use is one load of the cached pointer and a test that it is made, never
// a call, so hot paths may use it freely.  Made on first use; uses hold the
// GIL, which orders them, so the cache needs no guard of its own.
template <detail::fixed_string S>
[[gnu::always_inline]] inline PyObject *operator""_n() {
    static PyObject *s = nullptr;
    if (__builtin_expect(s == nullptr, 0)) s = ::tw::name(std::string_view(S.data, sizeof(S.data) - 1));
    return s;
}
}  // namespace literals

namespace detail {
PyObject *name_tuple(std::initializer_list<std::string_view> names);
}  // namespace detail

// tw::names<"data", "handlers">(): a borrowed tuple of those interned names,
// made once per process: the keyword names of a vectorcall
// (tw::call_kw(f, {tpl}, tw::names<"data", "handlers">(), {data, handlers})).
template <detail::fixed_string... S>
[[gnu::always_inline]] inline PyObject *names() {
    static PyObject *const t = detail::name_tuple({std::string_view(S.data, sizeof(S.data) - 1)...});
    return t;
}

// ---------------------------------------------------------------- values

inline Ref none() noexcept { return Ref(Py_NewRef(Py_None)); }
inline Ref boolean(bool b) noexcept { return Ref(Py_NewRef(b ? Py_True : Py_False)); }
inline Ref integer(long long v) { return steal(PyLong_FromLongLong(v)); }
inline Ref number(double v) { return steal(PyFloat_FromDouble(v)); }
// A str from UTF-8 text (UnicodeDecodeError for invalid UTF-8).  Lone
// surrogates written as "surrogatepass" writes them (tw::Text) come back as
// themselves; valid text takes the fast path.
inline Ref str(std::string_view utf8) {
    return steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"));
}

// ---------------------------------------------------------------- globals

// The globals dict of the module that created heap type `tp` with
// tw::make_type (or the nearest base type it created); borrowed, nullptr
// with an error set.
inline PyObject *module_dict_for(PyTypeObject *tp) {
    PyObject *m = PyType_GetModuleByDef(tp, &this_module_def());  // borrowed
    return m != nullptr ? PyModule_GetDict(m) : nullptr;
}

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
// only; no *args / **kwargs), for type slots written against the C API:
//
//   qual     name in the messages: "loadvue", "myprops.__init__"
//   selfarg  1 for a method: the counts in the messages include self, and a
//            keyword "self" is "got multiple values for argument 'self'"
//   names    the parameter names (without self), nparams of them
//   nreq     how many leading parameters are required
//   out      receives borrowed references, nullptr for parameters not given
//
// Returns 0, or -1 with TypeError in the interpreter's words.
int bind_args(const char *qual, int selfarg, const char *const *names, int nparams, int nreq, PyObject *const *args,
              Py_ssize_t nargs, PyObject *kwnames, PyObject **out);

// ---------------------------------------------------------------- instance layout

// Instances whose state lives in their instance __dict__ (so the garbage
// collector, vars(), copy and pickle see all of it), with weak-reference
// support, after the storage `Head` of the base type: PyObject for a type on
// `object`, PyDictObject for one on `dict` (then `Base` is &PyDict_Type and
// traverse / clear take in the base's own references).
//
//   using Layout = tw::DictLayout<>;
//   static auto slots = Layout::slots({
//       {Py_tp_doc, const_cast<char *>("...")},
//       {Py_tp_repr, reinterpret_cast<void *>(my_repr)},
//   });
//   static PyType_Spec spec = Layout::spec("pkg.Name", slots.data());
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
    static constexpr PyGetSetDef dict_getset = {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr,
                                                nullptr};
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
// install with tw::compat::set_type_vectorcall: it skips the argument tuple
// and keyword dict of the generic type call and runs `Entry` (which
// allocates and initialises) while the type still has `New` and `Init` as
// its construction slots.  A type whose __new__ or __init__ is replaced, by
// a subclass or by assignment, goes through the ordinary type call.
using TypeCallEntry = PyObject *(*)(PyTypeObject *type, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

template <newfunc New, initproc Init, TypeCallEntry Entry>
PyObject *guarded_type_call(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    auto *tp = reinterpret_cast<PyTypeObject *>(type);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (tp->tp_new != New || tp->tp_init != Init) return compat::tp_call(type, args, nargs, kwnames);
    return Entry(tp, args, nargs, kwnames);
}

}  // namespace tw
