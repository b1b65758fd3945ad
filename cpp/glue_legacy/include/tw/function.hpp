// Introspectable callables.
//
// tw::FunctionBuilder makes a small C-API function object that the standard
// library treats like a Python function: it has a __dict__ (functools.wraps
// and users may set attributes), __code__ (a real code object with the
// declared parameters, so inspect.signature, getfullargspec,
// iscoroutinefunction and isgeneratorfunction work), __defaults__,
// __kwdefaults__, __annotations__, __name__, __qualname__, __module__,
// __doc__; __wrapped__ and __signature__ can be set.  It binds as a method
// when stored on a class, copy/deepcopy return it unchanged, and its str/repr
// is "<function QUALNAME>" (never an address).
//
// Calls go through vectorcall straight to the C++ implementation; there is
// no pybind11 argument conversion.  Three kinds of implementation:
//
//   RawImpl   PyObject*(PyObject* fn, PyObject* const* args, Py_ssize_t nargs,
//                       PyObject* kwnames)
//             the vectorcall arguments as given (bound `self` is args[0]);
//             returns a new reference, or nullptr with a Python error set.
//             tw::parse_args() parses them on demand.
//   Impl      py::object(PyObject* fn, tw::Args& a)
//             arguments parsed against the declared parameters first.
//   CoroImpl  tw::Coro(py::object fn, tw::Args a)
//             a coroutine function: calling it returns a coroutine object
//             running the C++20 coroutine (see tw/coro.hpp).  Parameters are
//             owned and by value on purpose: the body outlives the call.
//
// `fn` is the function object being called: closures reach their captured
// objects and C++ state through it, and fn_globals(fn) is the dict of the
// module that made it.  Any implementation may throw C++ exceptions
// (error_already_set included); they become Python exceptions.
//
//   using namespace tw::literals;
//   TW_MODULE(demo, m) {
//       tw::from_import(m, ".main", {"getcm"});      // module global, patchable
//       tw::FunctionBuilder(m, "greet")               // def greet(name, greeting="hello", *, loud=False)
//           .arg("name").arg("greeting", py::str("hello"))
//           .kwonly("loud", py::bool_(false))
//           .impl([](PyObject* fn, tw::Args& a) -> py::object {
//               // a[0] name, a[1] greeting, a[2] loud (borrowed, owned by a)
//               py::object cm = tw::call(tw::fn_global(fn, "getcm"_n));
//               return tw::call_method(cm, "add"_n, a[0], a[1]);
//           })
//           .def();                                   // m.greet = <function greet>
//
//       // async def wait_for_item(queue): return await queue.get()
//       tw::FunctionBuilder(m, "wait_for_item").arg("queue")
//           .impl([](py::object, tw::Args a) -> tw::Coro {
//               py::object q = a.get(0);
//               co_return co_await tw::call_method(q, "get"_n);
//           })
//           .def();
//   }
//
// A method is a function whose first parameter is "self", stored on the
// type (setattr or the type dict) with qualname "Type.method"
// (FunctionBuilder(m, "describe").method("Type") declares both); bound calls
// arrive with self as the first argument, through LOAD_METHOD without a
// bound-method object.
//
// Argument errors have CPython's texts ("greet() missing 1 required
// positional argument: 'name'", "... takes from 1 to 2 positional arguments
// but 3 were given", "... got an unexpected keyword argument 'x'", "... got
// multiple values for argument 'name'"), using the function's __qualname__.
//
// Closures: build a prototype once, then tw::make_closure(proto, {objs...},
// state) makes a new function with the same code and signature carrying
// captured Python objects (strong references the GC sees) and an optional
// C++ state object (must hold no Python references).  Keep the prototype
// where the GC sees it too: as a capture of the function that makes the
// closures, or as a module attribute; not in a C++ static.
//
// Each extension module has its own copy of the function type (the library
// is linked statically), so capture()/state()/is_function() only accept
// functions made by the same module.
#pragma once

#include "tw/capi.hpp"
#include "tw/coro.hpp"

#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <utility>

namespace tw {

class Args;

using RawImpl = PyObject *(*)(PyObject *fn, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames);
using Impl = py::object (*)(PyObject *fn, Args &args);
using CoroImpl = Coro (*)(py::object fn, Args args);

// Parsed arguments, one slot per declared parameter in declaration order:
// positional parameters, then the *args tuple (if declared), then keyword-only
// parameters, then the **kwargs dict (if declared).  Every slot is filled
// (given value or default) and owned by this object.
class Args {
public:
    Args() noexcept = default;
    explicit Args(Py_ssize_t n);
    Args(Args &&other) noexcept;
    Args &operator=(Args &&other) noexcept;
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    ~Args();

    Py_ssize_t size() const noexcept { return n_; }
    // Borrowed; valid while this Args lives.
    PyObject *operator[](Py_ssize_t i) const noexcept { return slots_[i]; }
    // New reference.
    py::object get(Py_ssize_t i) const { return py::reinterpret_borrow<py::object>(slots_[i]); }
    // Stores `value` (a new reference, stolen) in slot i.
    void set(Py_ssize_t i, PyObject *value) noexcept;

private:
    static constexpr Py_ssize_t kInline = 8;
    PyObject *inline_[kInline] = {};
    PyObject **slots_ = inline_;
    Py_ssize_t n_ = 0;
};

// Parses vectorcall arguments against the parameters of function object
// `fn` (its current __defaults__ / __kwdefaults__ apply).  Throws TypeError
// with CPython's texts.
Args parse_args(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The arguments of a RawImpl call of a function whose parameters are `n`
// plain positional parameters: the vectorcall arguments themselves when the
// call passes exactly those `n` positionally (the usual case: nothing is
// copied), else what parse_args() makes of them (defaults, keywords, or its
// TypeError).  Element i is borrowed and valid during the call.
//
//   PyObject *impl(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
//       tw::RawArgs a(fn, args, nargs, kwnames, 1);
//       ... a[0] ...
class RawArgs {
public:
    RawArgs(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Py_ssize_t n)
        : args_(args), direct_(nargs == n && kwnames == nullptr) {
        if (!direct_) parsed_ = parse_args(fn, args, nargs, kwnames);
    }
    PyObject *operator[](Py_ssize_t i) const noexcept { return direct_ ? args_[i] : parsed_[i]; }

private:
    PyObject *const *args_;
    bool direct_;
    Args parsed_;
};

class FunctionBuilder {
public:
    // __module__ is m.__name__; the function's globals are m's dict.
    FunctionBuilder(py::handle m, const char *name);
    ~FunctionBuilder();
    FunctionBuilder(const FunctionBuilder &) = delete;
    FunctionBuilder &operator=(const FunctionBuilder &) = delete;

    FunctionBuilder &qualname(const char *qualname);  // default: name
    // A method of class `cls`: qualname "cls.name" and the first parameter
    // "self" (so call it before the other parameters).
    FunctionBuilder &method(const char *cls);
    FunctionBuilder &doc(const char *doc);            // default: None

    // Parameters, in the order of a Python def (out-of-order use throws
    // std::logic_error, as a def would be a SyntaxError).
    FunctionBuilder &arg(const char *name);                     // x
    FunctionBuilder &arg(const char *name, py::object dflt);    // x=dflt
    FunctionBuilder &varargs(const char *name = "args");        // *args
    FunctionBuilder &kwonly(const char *name);                  // *, k
    FunctionBuilder &kwonly(const char *name, py::object dflt); // *, k=dflt
    FunctionBuilder &varkw(const char *name = "kwargs");        // **kwargs
    // __annotations__[name] = annotation ("return" for the return annotation).
    FunctionBuilder &annotate(const char *name, py::object annotation);

    FunctionBuilder &impl(RawImpl f);
    FunctionBuilder &impl(Impl f);
    FunctionBuilder &impl(CoroImpl f);      // coroutine function
    FunctionBuilder &generator(CoroImpl f); // generator function (body uses co_yield)
    // Marks a RawImpl/Impl function as a coroutine function (it must return an
    // awaitable); CoroImpl sets this itself.
    FunctionBuilder &coroutine(bool yes = true);

    // A new function object.  May be called again for another one.
    py::object build();
    // build() and store it as attribute `name` of the module; returns it.
    py::object def();

    struct State;

private:
    std::unique_ptr<State> s_;
};

// ---------------------------------------------------------------- closures

// A new function like `proto` (same code, signature, names, defaults, impl,
// globals; fresh __dict__) carrying `captures`.
py::object make_closure(py::handle proto, std::initializer_list<py::handle> captures);

namespace detail {
py::object make_closure(py::handle proto, std::initializer_list<py::handle> captures,
                        void *state, void (*state_free)(void *), const std::type_info *type);
void *closure_state(PyObject *fn, const std::type_info &type);
}  // namespace detail

// ... and owning a C++ state object of type T (moved in; no Python references
// in it: the GC cannot see them).
template <class T>
py::object make_closure(py::handle proto, std::initializer_list<py::handle> captures, T state) {
    auto *p = new T(std::move(state));
    try {
        return detail::make_closure(proto, captures, p,
                                    [](void *q) { delete static_cast<T *>(q); }, &typeid(T));
    } catch (...) {
        delete p;
        throw;
    }
}

// Captured object i of closure `fn` (borrowed).
PyObject *capture(PyObject *fn, Py_ssize_t i);
// Number of captured objects.
Py_ssize_t capture_count(PyObject *fn);

// The C++ state of closure `fn`; throws std::logic_error if it has none of
// type T.
template <class T>
T &state(PyObject *fn) {
    return *static_cast<T *>(detail::closure_state(fn, typeid(T)));
}

// ---------------------------------------------------------------- misc

// True if `o` is a function object made by this module's copy of the library.
bool is_function(PyObject *o) noexcept;

// The globals dict of the module that made function `fn` (borrowed).
PyObject *fn_globals(PyObject *fn);

// Module global `name` as seen by function `fn`, looked up now (borrowed;
// NameError if missing).  Use this for imported names so that tests can
// monkeypatch them on the module.
inline PyObject *fn_global(PyObject *fn, PyObject *name) { return global(fn_globals(fn), name); }

}  // namespace tw
