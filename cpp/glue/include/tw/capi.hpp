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
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>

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
// classes give it: "'vuetify' object has no attribute 'foo'".
py::str no_attribute_text(PyObject *obj, PyObject *name);

// Sets that AttributeError (with its `name` and `obj` attributes, as the
// interpreter does) and returns nullptr, for use in getattro slots.
PyObject *set_no_attribute(PyObject *obj, PyObject *name);

// Throws that AttributeError as error_already_set.
[[noreturn]] void raise_no_attribute(PyObject *obj, PyObject *name);

// ---------------------------------------------------------------- calls

// Calls `callable` with positional arguments (Python objects: py::handle,
// py::object or PyObject*) through vectorcall.
template <class... A>
py::object call(py::handle callable, const A &...args) {
    PyObject *stack[sizeof...(A) + 1] = {nullptr, py::handle(args).ptr()...};
    return steal(PyObject_Vectorcall(callable.ptr(), stack + 1,
                                     sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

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
// attribute (global) of m.  Missing names raise ImportError
// "cannot import name 'x' from 'pkg.main'".
void from_import(py::handle m, const char *relname, std::initializer_list<const char *> names);

// ---------------------------------------------------------------- globals

// Module global `name` (then builtins), looked up now.  Borrowed reference;
// raises NameError "name 'x' is not defined" when missing.
PyObject *global(PyObject *globals, PyObject *name);

// The globals dict of the module that created heap type `type` (or the
// nearest base type created by this module with tw::make_type).  Borrowed.
PyObject *globals_of(PyTypeObject *type);

// ---------------------------------------------------------------- types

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
