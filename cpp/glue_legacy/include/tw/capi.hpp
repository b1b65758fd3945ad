// C-API helpers used by every module.
//
// Ownership: pybind11::object is our owning PyObject* pointer.  C-API calls
// that return a new reference go through tw::steal(), which throws
// pybind11::error_already_set when the call failed:
//
//   py::object v = tw::steal(PyObject_GetAttr(o, tw::name("data")));
//
// C++ code may throw freely; at a C boundary (a type slot, a vectorcall
// entry) wrap the body in tw::guard() so that C++ exceptions become Python
// exceptions:
//
//   static PyObject* my_getattro(PyObject* self, PyObject* n) {
//       return tw::guard([&] { ...; return result.release().ptr(); });
//   }
//
// Names: tw::name("data") returns a borrowed, interned str made once per
// process; "data"_n (using namespace tw::literals) does the same with a
// per-call-site cache and costs a single load.
//
// Module globals: modules store imported names as module attributes (as
// `from .main import getcm` would) and look them up when called, so tests
// can monkeypatch them:  tw::from_import(m, ".main", {"getcm"}) at import,
// tw::global(globals, "getcm"_n) at call time.
//
// Calls go through vectorcall: tw::call(f, a, b), tw::call_kw(f, {a},
// {{"k"_n, v}}) for keyword arguments, tw::call_method(o, "name"_n, a).
//
// Everyday operations in throwing form (tw::getattr, tw::setitem,
// tw::truthy, tw::contains, ...) replace the `if (... < 0) throw` lines
// around single C-API calls; tw::check(r) does the same for any call that
// returns -1 on error.  The non-throwing forms for C-API-only code are in
// tw/base.hpp (included here).
#pragma once

#include <pybind11/pybind11.h>

#include "tw/base.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw {

namespace py = pybind11;

// ---------------------------------------------------------------- references

// Owns a new reference; throws error_already_set if `p` is null (the failed
// C-API call left a Python error set).
inline py::object steal(PyObject *p) {
    if (p == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// New owner of a borrowed reference; throws error_already_set if `p` is null.
inline py::object borrow(PyObject *p) {
    if (p == nullptr) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(p);
}

// Throws error_already_set for the Python error that is currently set.
[[noreturn]] void throw_error();

// Sets a Python exception (printf-style as PyErr_Format) and throws it as
// error_already_set.
[[noreturn]] void raise(PyObject *exc_type, const char *format, ...);

// `r` unless it is negative (a C-API error return): then throws the Python
// error that is set.   if (tw::check(PySequence_Contains(c, x))) ...
inline int check(int r) {
    if (r < 0) throw_error();
    return r;
}

// ---------------------------------------------------------------- C boundary

// Translates the C++ exception being handled into the matching Python
// exception (error_already_set is restored as is; other exceptions go through
// pybind11's registered translators).  Call only inside a catch block.
void set_error_from_exception() noexcept;

namespace detail {
template <class R>
R error_result() noexcept {
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else return static_cast<R>(-1);
}
}  // namespace detail

// Runs `f` and returns its result; if it throws, sets the Python error and
// returns the C-API error value of the result type (nullptr for pointers, -1
// for integers).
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

// ---------------------------------------------------------------- names

// Borrowed interned str for `s`, created once per process and never freed.
PyObject *name(std::string_view s);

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
// "data"_n: borrowed interned str, cached at the call site.
template <detail::fixed_string S>
PyObject *operator""_n() {
    static PyObject *const s = ::tw::name(std::string_view(S.data, sizeof(S.data) - 1));
    return s;
}
}  // namespace literals

// ---------------------------------------------------------------- errors

// The standard attribute error text, with the short class name as Python
// classes give it: "'vuetify' object has no attribute 'foo'".  A name that
// is not a str (state.get_value(5)) is shown by its str().
// (tw::set_no_attribute, in tw/base.hpp, sets that AttributeError.)
py::str no_attribute_text(PyObject *obj, PyObject *name);

// Throws that AttributeError (see set_no_attribute) as error_already_set.
[[noreturn]] void raise_no_attribute(PyObject *obj, PyObject *name);

// The exception object that `e` carries, with its traceback attached as
// __traceback__, as an `except ... as exc` clause would see it.  Takes the
// error out of `e`.
py::object exception_of(py::error_already_set &e);

namespace detail {
[[noreturn]] void finally_after_error(void (*cleanup)(void *), void *ctx);
py::object with_enter(py::handle cm);
void with_exit_after_error(py::handle exit);
}  // namespace detail

// `try: body() finally: cleanup()` (both return nothing).  While the cleanup
// runs after an error of the body, that error is kept aside (the cleanup
// runs with no error set, may call into Python freely, and may catch its own
// errors); it then goes on as it was, unless the cleanup raises: then the
// cleanup's exception goes on, with the body's as its __context__, as in
// Python.
template <class Body, class Cleanup>
void try_finally(Body &&body, Cleanup &&cleanup) {
    try {
        body();
    } catch (...) {
        detail::finally_after_error(
            [](void *c) { (*static_cast<std::remove_reference_t<Cleanup> *>(c))(); }, &cleanup);
    }
    cleanup();
}

// What `with cm: return body()` does: type(cm).__enter__ and __exit__ are
// looked up (AttributeError when missing) and __enter__ is called (its value
// is not used); then body() runs; __exit__ gets (None, None, None) after it,
// or the body's exception (type, value, traceback), which goes on unless
// __exit__ returns a true value; then the result is None.  An exception of
// __exit__ itself replaces the body's, with the body's as its __context__.
template <class Body>
py::object run_within(py::handle cm, Body &&body) {
    py::object exit = detail::with_enter(cm);
    py::object result;
    try {
        result = body();
    } catch (...) {
        detail::with_exit_after_error(exit);  // throws unless __exit__ suppressed
        return py::none();
    }
    PyObject *stack[] = {nullptr, Py_None, Py_None, Py_None};
    steal(PyObject_Vectorcall(exit.ptr(), stack + 1, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return result;
}

// ---------------------------------------------------------------- attributes, items, truth

inline py::object getattr(py::handle o, PyObject *name) { return steal(PyObject_GetAttr(o.ptr(), name)); }

// getattr(o, name, <absent>): an empty object when there is no such
// attribute (only AttributeError counts as absent, as for hasattr).
inline py::object getattr_opt(py::handle o, PyObject *name) {
    PyObject *res = nullptr;
    check(_PyObject_LookupAttr(o.ptr(), name, &res));
    return py::reinterpret_steal<py::object>(res);
}

inline void setattr(py::handle o, PyObject *name, py::handle value) {
    check(PyObject_SetAttr(o.ptr(), name, value.ptr()));
}

inline py::object getitem(py::handle o, py::handle key) { return steal(PyObject_GetItem(o.ptr(), key.ptr())); }

inline void setitem(py::handle o, py::handle key, py::handle value) {
    check(PyObject_SetItem(o.ptr(), key.ptr(), value.ptr()));
}

// `key in m` then `m[key]` (see tw::mapping_lookup): the value, or an empty
// object when the key is absent.
inline py::object mapping_get(py::handle m, py::handle key) {
    PyObject *v = mapping_lookup(m.ptr(), key.ptr());
    if (v == nullptr && PyErr_Occurred()) throw_error();
    return py::reinterpret_steal<py::object>(v);
}

// `item in container`
inline bool contains(py::handle container, py::handle item) {
    return check(PySequence_Contains(container.ptr(), item.ptr())) != 0;
}

// len(o)
inline Py_ssize_t size(py::handle o) {
    Py_ssize_t n = PyObject_Size(o.ptr());
    if (n < 0) throw_error();
    return n;
}

// bool(o)
inline bool truthy(py::handle o) {
    if (o.ptr() == Py_True) return true;
    if (o.ptr() == Py_False || o.ptr() == Py_None) return false;
    return check(PyObject_IsTrue(o.ptr())) != 0;
}

// `a == b` as `in` and list.index compare: identical objects are equal.
inline bool equal(py::handle a, py::handle b) {
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) != 0;
}

// `a != b` as the operator computes it: no identity shortcut (a NaN differs
// from itself), the truth of whatever __ne__ returns, its errors passed on.
inline bool differ(py::handle a, py::handle b) {
    return truthy(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE)));
}

// ---------------------------------------------------------------- calls

// Calls `callable` with positional arguments (Python objects: py::handle,
// py::object or PyObject*) through vectorcall.
template <class... A>
py::object call(py::handle callable, const A &...args) {
    PyObject *stack[sizeof...(A) + 1] = {nullptr, py::handle(args).ptr()...};
    return steal(PyObject_Vectorcall(callable.ptr(), stack + 1,
                                     sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Calls `callable` with positional arguments `args` and keyword arguments
// given as (name, value) pairs, names as str (interned: "title"_n), through
// vectorcall: what `callable(*args, title=..., msg=...)` does, with the
// interpreter's errors (a keyword naming a positional parameter already
// given: "got multiple values for argument").
//   tw::call_kw(add, {"sidebar"_n}, {{"content"_n, content}, {"handlers"_n, handlers}});
py::object call_kw(py::handle callable, std::initializer_list<py::handle> args,
                   std::initializer_list<std::pair<PyObject *, py::handle>> kwargs);

// Calls obj.<name>(args...) without creating a bound method.
template <class... A>
py::object call_method(py::handle obj, PyObject *name, const A &...args) {
    PyObject *stack[] = {obj.ptr(), py::handle(args).ptr()...};
    return steal(PyObject_VectorcallMethod(name, stack,
                                           (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

// ---------------------------------------------------------------- imports

// import <module>
py::object import(const char *module);

// getattr(import <module>, attr):  import_attr("tidewell.tw_core.main", "getcm")
py::object import_attr(const char *module, const char *attr);

// Imports `relname` relative to module `m` (".main", "..tw_core"; an absolute
// name when it has no leading dot), as an import statement in m would.
py::object import_from(py::handle m, const char *relname);

// `from <relname> import a, b` executed for module `m`: each name becomes an
// attribute (global) of m.  Missing names raise the ImportError of the
// import statement (see import_name_from).
void from_import(py::handle m, const char *relname, std::initializer_list<const char *> names);

// What `from <relname> import <name>` gives when run now in the module whose
// globals are `globals` (nullptr: absolute names only), for imports made at
// call time: a module that imports this one while it loads (`tidestream`),
// a name looked up afresh on every call.
//   tw::import_name(tw::fn_globals(fn), "tidestream", "send_message"_n)
py::object import_name(PyObject *globals, const char *relname, PyObject *name);

// getattr(module, name) as the second step of `from module import name`
// does it: a submodule that is loaded but not yet bound on its package is
// found in sys.modules; a missing name raises ImportError with the
// interpreter's texts ("cannot import name 'x' from 'pkg' (/path)", "...
// from partially initialized module 'pkg' (most likely due to a circular
// import) ...", "... (unknown location)") and its `name` and `path`.
py::object import_name_from(py::handle module, PyObject *name);

// ---------------------------------------------------------------- globals

// Module global `name` (then builtins), looked up now.  Borrowed reference;
// raises NameError "name 'x' is not defined" when missing.
inline PyObject *global(PyObject *globals, PyObject *name) {
    PyObject *v = global_get(globals, name);
    if (v == nullptr) throw_error();
    return v;
}

// The globals dict of the module that created heap type `type` (or the
// nearest base type created by this module with tw::make_type).  Borrowed.
inline PyObject *globals_of(PyTypeObject *type) {
    PyObject *d = module_dict_for(type);
    if (d == nullptr) throw_error();
    return d;
}

// ---------------------------------------------------------------- types

// A plain Python class, as a class statement in module `m` would make it:
// type(name, bases, namespace) whose namespace starts with __module__
// (m.__name__), __qualname__ (`name`) and __doc__ (`doc`, or None), then
// the entries of `ns` (methods, attributes).  `bases` is a type, a tuple of
// types, or empty for object.
py::object make_class(py::handle m, const char *name, const char *doc, py::handle ns, py::handle bases = {});

// Creates a heap type from `spec` for module `m` (PyType_FromModuleAndSpec,
// so globals_of() finds the module).  spec->name must be dotted
// ("tw_core.vuetify"; the interpreter warns otherwise); its last part becomes
// __name__ and tp_name, as for a class statement, so the interpreter's own
// error texts say "'vuetify' object ...".  __module__ becomes m.__name__
// (the name the module was imported under) and __qualname__ `qualname`
// (default: __name__).  `bases` is a type, a tuple of types, or empty for
// object.  The spec must outlive the type (make it static).
py::object make_type(py::handle m, PyType_Spec *spec, py::handle bases = {},
                     const char *qualname = nullptr);

}  // namespace tw
