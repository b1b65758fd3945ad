// Functions and methods of extension modules.
//
// A function is a body that reads its parameters by name, declared in a
// table with its name and doc, and registered by one loop:
//
//   struct NotifyArgs : tw::Params {                 // see tw/params.hpp
//       tw::Arg title{"title"};
//       tw::Arg msg{"msg"};
//       tw::Arg type{"type", ""};
//   };
//   tw::Ref notify(PyObject *fn, NotifyArgs &a) {
//       tw::Ref payload = tw::dict({{"title"_n, a.title}, {"msg"_n, a.msg}, {"type"_n, a.type}});
//       tw::call(tw::fn_global(fn, "send_message"_n), "notify"_n, payload);
//       return tw::none();                            // (an empty Ref also means None)
//   }
//   tw::Coro wait_for(tw::Ref fn, WaitArgs a) {       // async def: parameters by value
//       co_return co_await tw::call_method(a.queue, "get"_n);
//   }
//
//   TW_MODULE(commands, m) {
//       const tw::FnDef functions[] = {
//           tw::fn<notify>("notify", "Show a notification in the browser."),
//           tw::fn<wait_for>("wait_for", "Wait for the next item of `queue`."),
//       };
//       tw::define(m, functions);
//   }
//
// The functions made this way are real function objects as far as the
// standard library can tell: a __dict__ (functools.wraps works both ways),
// __code__ with the declared parameters (inspect.signature, getfullargspec,
// iscoroutinefunction), __defaults__, __kwdefaults__, __annotations__,
// __name__, __qualname__, __module__, __doc__; __wrapped__ and __signature__
// can be set.  They bind as methods when stored on a class; copy/deepcopy
// return them unchanged; their repr is "<function QUALNAME>".  Argument
// errors have CPython's texts.  Calls go through vectorcall straight to the
// body; a call that passes exactly the positional parameters binds them
// without any copy.
//
// `fn` is the function object being called: closures reach their captured
// objects and C++ state through it, and tw::fn_global(fn, name) looks up a
// global of the module that made it (patchable by tests).  A body may throw
// (tw::Error or a std exception); the caller gets the Python exception.
//
// Methods: tw::define_methods(m, type, "Cls", {...}) with a parameter struct
// whose first member is `tw::Arg self{"self"}`; qualname "Cls.name".
//
// Closures: make a prototype once with tw::make_function(m, tw::fn<F>(...))
// (kept where the GC sees it: a module attribute, or a capture of the
// function that makes the closures, never a C++ static), then
// tw::make_closure(proto, {objs...}, state) makes a new function with the
// same code and signature carrying captured Python objects (strong
// references the GC sees) and an optional C++ state object (which must hold
// no Python references).
//
// The lower level, for the rare entry point that needs it: FunctionBuilder
// declares parameters one by one and takes a RawImpl (the vectorcall
// arguments as given; tw::RawArgs or tw::parse_args bind them).
//
// The function type exists once per process (the glue is one shared
// library): is_function(), capture() and state() accept functions made by
// any module.
#pragma once

#include "tw/capi.hpp"
#include "tw/coro.hpp"
#include "tw/params.hpp"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace tw {

using RawImpl = PyObject *(*)(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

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
    // Stores `value` (a new reference, stolen) in slot i.
    void set(Py_ssize_t i, PyObject *value) noexcept;
    // Drops the values and makes n empty slots.
    void reset(Py_ssize_t n);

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
// call passes exactly those `n` positionally (nothing is copied), else what
// parse_args() makes of them.  Element i is borrowed and valid during the call.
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
    FunctionBuilder(Handle m, const char *name);
    ~FunctionBuilder();
    FunctionBuilder(const FunctionBuilder &) = delete;
    FunctionBuilder &operator=(const FunctionBuilder &) = delete;

    FunctionBuilder &qualname(const char *qualname);  // default: name
    // A method of class `cls`: qualname "cls.name" and the first parameter
    // "self" (so call it before the other parameters).
    FunctionBuilder &method(const char *cls);
    FunctionBuilder &doc(const char *doc);  // default: None

    // Parameters, in the order of a Python def (out-of-order use throws
    // std::logic_error, as a def would be a SyntaxError).
    FunctionBuilder &arg(const char *name);               // x
    FunctionBuilder &arg(const char *name, Ref dflt);     // x=dflt
    FunctionBuilder &varargs(const char *name = "args");  // *args
    FunctionBuilder &kwonly(const char *name);            // *, k
    FunctionBuilder &kwonly(const char *name, Ref dflt);  // *, k=dflt
    FunctionBuilder &varkw(const char *name = "kwargs");  // **kwargs
    // __annotations__[name] = annotation ("return" for the return annotation).
    FunctionBuilder &annotate(const char *name, Ref annotation);

    FunctionBuilder &impl(RawImpl f);
    // Marks the function as a coroutine function (its impl returns an
    // awaitable) / a generator function (its impl returns a generator).
    FunctionBuilder &coroutine(bool yes = true);
    FunctionBuilder &generator(bool yes = true);

    // A new function object.  May be called again for another one.
    Ref build();
    // build() and store it as attribute `name` of the module; returns it.
    Ref def();

    struct State;

private:
    std::unique_ptr<State> s_;
};

// ---------------------------------------------------------------- tables

// One row of a function table: what tw::fn<F>(name, doc) makes.
struct FnDef {
    const char *name;
    const char *doc;
    void (*declare)(FunctionBuilder &);
    RawImpl impl;
    enum class Kind : unsigned char { plain, coroutine, generator } kind;
};

namespace detail {

// Fills the parameter slots of a call (borrowed values; `storage` keeps
// what parsing made).
void bind_params(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const ParamSlots &slots,
                 Args &storage);

PyObject *wrap_coroutine(PyObject *fn, Coro body, bool generator) noexcept;

template <class F>
struct fn_traits;
template <class P>
struct fn_traits<Ref (*)(PyObject *, P &)> {
    using params = P;
    static constexpr FnDef::Kind kind = FnDef::Kind::plain;
};
template <class P>
struct fn_traits<Coro (*)(Ref, P)> {
    using params = P;
    static constexpr FnDef::Kind kind = FnDef::Kind::coroutine;
};

template <class P>
void declare(FunctionBuilder &b) {
    P proto;
    declare_params(b, param_slots(proto));
}

template <auto F>
PyObject *entry(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    using T = fn_traits<decltype(F)>;
    using P = typename T::params;
    try {
        P p;
        Args storage;
        bind_params(fn, args, nargs, kwnames, param_slots(p), storage);
        if constexpr (T::kind == FnDef::Kind::plain) {
            Ref r = F(fn, p);
            return r ? r.release() : Py_NewRef(Py_None);
        } else {
            return wrap_coroutine(fn, F(Ref::borrow(fn), p), false);
        }
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
}

template <auto F>
PyObject *gen_entry(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    using P = typename fn_traits<decltype(F)>::params;
    try {
        P p;
        Args storage;
        bind_params(fn, args, nargs, kwnames, param_slots(p), storage);
        return wrap_coroutine(fn, F(Ref::borrow(fn), p), true);
    } catch (...) {
        set_error_from_exception();
        return nullptr;
    }
}

}  // namespace detail

// A table row for body F:
//   Ref F(PyObject *fn, P &a)    a function
//   Coro F(Ref fn, P a)          a coroutine function (async def)
template <auto F>
FnDef fn(const char *name, const char *doc = nullptr) {
    using T = detail::fn_traits<decltype(F)>;
    return FnDef{name, doc, &detail::declare<typename T::params>, &detail::entry<F>, T::kind};
}

// A generator function (the body co_yields): Coro F(Ref fn, P a).
template <auto F>
FnDef gen(const char *name, const char *doc = nullptr) {
    using P = typename detail::fn_traits<decltype(F)>::params;
    return FnDef{name, doc, &detail::declare<P>, &detail::gen_entry<F>, FnDef::Kind::generator};
}

// Makes each function of the table and stores it as a module attribute.
void define(Handle m, const FnDef *table, std::size_t n);
template <std::size_t N>
void define(Handle m, const FnDef (&table)[N]) {
    define(m, table, N);
}
inline void define(Handle m, std::initializer_list<FnDef> table) { define(m, table.begin(), table.size()); }

// Makes each function of the table as a method of `type` (qualname
// "cls.name"; the first parameter must be `self`) and assigns it to the
// type (special methods update the type's slots, as in a class body).
void define_methods(Handle m, Handle type, const char *cls, const FnDef *table, std::size_t n);
template <std::size_t N>
void define_methods(Handle m, Handle type, const char *cls, const FnDef (&table)[N]) {
    define_methods(m, type, cls, table, N);
}
inline void define_methods(Handle m, Handle type, const char *cls, std::initializer_list<FnDef> table) {
    define_methods(m, type, cls, table.begin(), table.size());
}

// Makes one function (not stored anywhere): prototypes of closures.
Ref make_function(Handle m, const FnDef &def, const char *qualname = nullptr);

// A dict of the table's functions as methods of a class `cls` (qualname
// "cls.name"), for a class namespace: tw::make_class(m, "Cls", doc, ns).
Ref method_namespace(Handle m, const char *cls, const FnDef *table, std::size_t n);
template <std::size_t N>
Ref method_namespace(Handle m, const char *cls, const FnDef (&table)[N]) {
    return method_namespace(m, cls, table, N);
}

// property(getter, setter) of a class `cls`: both made from their table rows
// as methods (qualname "cls.name"); the property's doc is the getter's.  A
// read-only property without `set`.
Ref make_property(Handle m, const char *cls, const FnDef &get, const FnDef *set = nullptr);
inline Ref make_property(Handle m, const char *cls, const FnDef &get, const FnDef &set) {
    return make_property(m, cls, get, &set);
}

// ---------------------------------------------------------------- closures

// A new function like `proto` (same code, signature, names, defaults, impl,
// globals; fresh __dict__) carrying `captures`.
Ref make_closure(Handle proto, std::initializer_list<Handle> captures);

namespace detail {
Ref make_closure(Handle proto, std::initializer_list<Handle> captures, void *state, void (*state_free)(void *),
                 const std::type_info *type);
void *closure_state(PyObject *fn, const std::type_info &type);
// make_function(m, def, "cls.<def.name>")
Ref method_prototype(Handle m, const char *cls, const FnDef &def);
}  // namespace detail

// ... and owning a C++ state object of type T (moved in; no Python references
// in it: the GC cannot see them).
template <class T>
Ref make_closure(Handle proto, std::initializer_list<Handle> captures, T state) {
    auto *p = new T(std::move(state));
    try {
        return detail::make_closure(
            proto, captures, p, [](void *q) { delete static_cast<T *>(q); }, &typeid(T));
    } catch (...) {
        delete p;
        throw;
    }
}

// Captured object i of closure `fn` (borrowed).
PyObject *capture(PyObject *fn, Py_ssize_t i);

// The C++ state of closure `fn`; throws std::logic_error if it has none of
// type T.
template <class T>
T &state(PyObject *fn) {
    return *static_cast<T *>(detail::closure_state(fn, typeid(T)));
}

// A method `cls.<name>` of `type` that is a closure over `captures` (and
// the C++ `state`, when given): made from `def` with qualname "cls.name"
// and assigned to the type as a class body's def would be.  Returns it.
//   tw::define_method_closure(m, type, "EventChain", tw::fn<build>("build", "..."), {handler_proto});
Ref define_method_closure(Handle m, Handle type, const char *cls, const FnDef &def,
                          std::initializer_list<Handle> captures);
template <class T>
Ref define_method_closure(Handle m, Handle type, const char *cls, const FnDef &def,
                          std::initializer_list<Handle> captures, T state) {
    Ref proto = detail::method_prototype(m, cls, def);
    Ref f = make_closure(proto, captures, std::move(state));
    setattr(type, name(def.name), f);
    return f;
}

// ---------------------------------------------------------------- named captures

// A closure's captured objects read by name, as parameters are: a struct
// deriving from tw::Captures whose members are tw::Capture, in capture
// order.
//
//   struct ChangeCaptures : tw::Captures {         // what myonchange captures
//       tw::Capture cell{"cell"};
//       tw::Capture onchange{"onchange"};
//   };
//   tw::closure<ChangeCaptures>(proto, cell, onchange);   // the count is checked when compiled
//   auto c = tw::captures<ChangeCaptures>(fn);             // ... and when read
//   tw::call(c.onchange, event);
//
// A member is borrowed (the closure keeps it) and passes wherever a
// PyObject* or a tw::Handle goes.
class Capture {
public:
    constexpr explicit Capture(const char *name) noexcept : name_(name) {}
    PyObject *get() const noexcept { return v_; }
    operator PyObject *() const noexcept { return v_; }
    PyObject *handle_ptr() const noexcept { return v_; }
    bool is_none() const noexcept { return v_ == Py_None; }
    const char *name() const noexcept { return name_; }
    void bind(PyObject *v) noexcept { v_ = v; }

private:
    const char *name_;
    PyObject *v_ = nullptr;
};

// Base of capture structs (empty).
struct Captures {};

// A closure that captures nothing by name.
struct NoCaptures : Captures {};

namespace detail {
template <class C>
constexpr Py_ssize_t capture_count() {
    static_assert(std::is_base_of_v<Captures, C>, "a capture struct derives from tw::Captures");
    static_assert(!std::is_polymorphic_v<C>, "a capture struct holds only tw::Capture members");
    if constexpr (std::is_empty_v<C>) {
        return 0;
    } else {
        static_assert(sizeof(C) % sizeof(Capture) == 0 && alignof(C) == alignof(Capture),
                      "a capture struct holds only tw::Capture members");
        return static_cast<Py_ssize_t>(sizeof(C) / sizeof(Capture));
    }
}
// Fills the `n` members starting at `base` (byte arithmetic within the
// struct, as for parameter structs) from the first captures of `fn`.
void bind_captures(PyObject *fn, unsigned char *base, Py_ssize_t n);
}  // namespace detail

// The number of objects closure `fn` captures (0 for a prototype).
Py_ssize_t capture_count(PyObject *fn);

// A new closure of `proto` capturing `values` in the order of C's members
// (a compile error when the count differs).
template <class C, class... V>
Ref closure(Handle proto, const V &...values) {
    static_assert(sizeof...(V) == detail::capture_count<C>(), "one value per member of the capture struct");
    return make_closure(proto, {Handle(detail::ptr_of(values))...});
}
// ... owning the C++ state `state` (see make_closure).
template <class C, class T, class... V>
Ref closure_with_state(Handle proto, T state, const V &...values) {
    static_assert(sizeof...(V) == detail::capture_count<C>(), "one value per member of the capture struct");
    return make_closure(proto, {Handle(detail::ptr_of(values))...}, std::move(state));
}

// The captures of closure `fn` by name: the first members of C's count
// (std::logic_error when `fn` captures fewer; a function made by
// define_with_locals captures the prototypes of its local functions after
// them).
template <class C>
C captures(PyObject *fn) {
    C c;
    if constexpr (detail::capture_count<C>() > 0) {
        detail::bind_captures(fn, reinterpret_cast<unsigned char *>(&c), detail::capture_count<C>());
    }
    return c;
}

// The prototype of the local function with body F among the captures of
// `fn` (borrowed; std::logic_error when there is none): what a function made
// by define_with_locals makes its closures from.
// `hint` remembers where the prototype was found last (one test when it is
// there again).
PyObject *local_proto(PyObject *fn, RawImpl impl, const char *name, Py_ssize_t *hint = nullptr);
template <auto F>
PyObject *local(PyObject *fn) {
    static Py_ssize_t hint = -1;
    return local_proto(fn, &detail::entry<F>, nullptr, &hint);
}
// ... found by its name, for local functions that share one body.
inline PyObject *local(PyObject *fn, const char *name) { return local_proto(fn, nullptr, name); }

// A module function with local functions (the closures and methods it makes
// per call), in one call: each of `locals` becomes a prototype whose
// qualname is "<def.name>.<locals>.<its name>"; the function `def` is made
// as a closure capturing `leading` (read with tw::captures<C>) and then
// those prototypes (read with tw::local<F>), and stored as the module's
// attribute `def.name`.  A local named "Cls.name" is a method of a class
// made inside the function: named "name", with the qualname
// "<def.name>.<locals>.Cls.name".  Returns it.
//   const tw::FnDef locals[] = {tw::fn<myonchange>("myonchange", "...")};
//   tw::define_with_locals(m, tw::fn<switch_>("switch", "..."), locals);
Ref define_with_locals(Handle m, const FnDef &def, std::span<const FnDef> locals, std::span<const Handle> leading = {});
template <class C>
Ref define_with_locals(Handle m, const FnDef &def, std::span<const FnDef> locals, std::span<const Handle> leading) {
    if (static_cast<Py_ssize_t>(leading.size()) != detail::capture_count<C>()) {
        throw std::logic_error("define_with_locals: one leading capture per member of the capture struct");
    }
    return define_with_locals(m, def, locals, leading);
}

// True the first time it is asked for `bit` (0..31) of function `fn`, false
// ever after: one console line per closure and kind of event.
bool first_time(PyObject *fn, unsigned bit);

// ---------------------------------------------------------------- local classes

// What a class statement inside function `fn` makes:
// type(name, bases, {"__module__": <fn's module __name__>, "__qualname__":
// qualname, **ns}).  `bases` is a tuple of bases, one base, or empty for
// object.
//   tw::make_local_class(fn, "Item"_n, "collapse.<locals>.Item"_n, ns)
Ref make_local_class(PyObject *fn, Handle name, Handle qualname, Handle ns, Handle bases = {});

// ---------------------------------------------------------------- misc

namespace detail {
// The start of every function object of the glue library (the rest is
// private to function.cpp): what the inline tests below read.
struct FunctionHead {
    PyObject ob_base;  // the object header (PyObject_HEAD)
    vectorcallfunc vectorcall;
    RawImpl impl;
    void *state;
    const std::type_info *state_type;
};
// The function type, null until the first function is made.
extern PyTypeObject *function_type_;
PyTypeObject *make_function_type();
}  // namespace detail

// The type of the glue library's functions (one per process; made on first
// use).
inline PyTypeObject *function_type() {
    return detail::function_type_ != nullptr ? detail::function_type_ : detail::make_function_type();
}

// True if `o` is a function object made by the glue library.
bool is_function(PyObject *o) noexcept;

// `fn` is a glue function carrying a C++ state of type T (made by
// make_closure with one).  Inline, never throws: for hot paths that
// recognise their own functions.
template <class T>
inline bool has_state(PyObject *fn) noexcept {
    if (fn == nullptr || detail::function_type_ == nullptr || Py_TYPE(fn) != detail::function_type_) return false;
    const auto *f = reinterpret_cast<const detail::FunctionHead *>(fn);
    return f->state != nullptr && f->state_type != nullptr && *f->state_type == typeid(T);
}

// `fn` is a glue function made from body F (tw::fn<F> / tw::gen<F> in this
// module: a prototype or any closure of it).  Inline, never throws.
template <auto F>
inline bool made_from(PyObject *fn) noexcept {
    if (fn == nullptr || detail::function_type_ == nullptr || Py_TYPE(fn) != detail::function_type_) return false;
    const RawImpl impl = reinterpret_cast<const detail::FunctionHead *>(fn)->impl;
    if constexpr (detail::fn_traits<decltype(F)>::kind == FnDef::Kind::plain) {
        return impl == &detail::entry<F>;
    } else {
        return impl == &detail::entry<F> || impl == &detail::gen_entry<F>;
    }
}

// The globals dict of the module that made function `fn` (borrowed).
PyObject *fn_globals(PyObject *fn);

// Module global `name` as seen by function `fn`, looked up now (borrowed;
// NameError if missing).  Use this for imported names so that tests can
// monkeypatch them on the module.
inline PyObject *fn_global(PyObject *fn, PyObject *name) { return global(fn_globals(fn), name); }

}  // namespace tw
