// Everyday Python operations in throwing form, for module code.
//
//   tw::Ref v = tw::getattr(o, "data"_n);          // getattr(o, "data")
//   tw::setitem(d, "k"_n, v);                      // d["k"] = v
//   tw::Ref r = tw::call(f, a, b);                 // f(a, b) through vectorcall
//   tw::call_kw(f, {a}, {{"title"_n, t}});         // f(a, title=t)
//   tw::call_method(o, "append"_n, x);             // o.append(x)
//   tw::Ref d = tw::dict({{"title"_n, a.title}, {"type"_n, tw::str("error")}});
//
// Every function here throws tw::Error on failure (the Python error travels
// inside it).  Arguments are tw::Handle: pass PyObject*, a tw::Ref (a
// temporary is fine) or a declared parameter.
//
// Module globals: modules store imported names as module attributes (as
// `from .main import getcm` would) and look them up when called, so tests
// can monkeypatch them:  tw::from_import(m, ".main", {"getcm"}) at import,
// tw::fn_global(fn, "getcm"_n) at call time.
#pragma once

#include "tw/base.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace tw {

// A (name, value) pair for payloads and keyword calls; name is an interned
// str ("title"_n).
using Item = std::pair<PyObject *, Handle>;

// ---------------------------------------------------------------- attributes, items, truth

inline Ref getattr(Handle o, PyObject *name) { return steal(PyObject_GetAttr(o, name)); }

// getattr(o, name, <absent>): an empty Ref when there is no such attribute
// (only AttributeError counts as absent, as for hasattr).
inline Ref getattr_opt(Handle o, PyObject *name) {
    PyObject *res = nullptr;
    check(compat::lookup_attr(o, name, &res));
    return Ref(res);
}

inline void setattr(Handle o, PyObject *name, Handle value) { check(PyObject_SetAttr(o, name, value)); }

inline Ref getitem(Handle o, Handle key) { return steal(PyObject_GetItem(o, key)); }

inline void setitem(Handle o, Handle key, Handle value) { check(PyObject_SetItem(o, key, value)); }

// `key in m` then `m[key]` (see tw::mapping_lookup): the value, or an empty
// Ref when the key is absent.
inline Ref mapping_get(Handle m, Handle key) {
    PyObject *v = mapping_lookup(m, key);
    if (v == nullptr && PyErr_Occurred()) throw_error();
    return Ref(v);
}

// Keyword reads, recorded for the tests only (off in service: one load of a
// flag and a branch not taken).  While recording is on, the **kwargs dicts
// made for calls of one function of the glue are followed, and the names
// looked up in one of them through dict_get, kwarg, dict_pop (and the widget
// helpers built on them) are kept: what that function's body reads of its
// keywords (a widget it hands its keywords to reads its own dict, which is
// not followed).  Switched by a test probe (tests/probes/_kwprobe.cpp).
namespace keyword_reads {
extern bool on;
void follow(PyObject *function, PyObject *kwargs);  // the **kwargs dict of a call made while on
void note(PyObject *d, PyObject *name);             // a lookup of `name` in `d`
void start(PyObject *function);
Ref stop();                                   // the names read, a set; recording ends
}  // namespace keyword_reads

// d.get(key) for an exact dict: borrowed, or null when absent.
inline PyObject *dict_get(Handle d, Handle key) {
    if (__builtin_expect(keyword_reads::on, 0)) keyword_reads::note(d, key);
    PyObject *v = PyDict_GetItemWithError(d, key);
    if (v == nullptr && PyErr_Occurred()) throw_error();
    return v;
}

// kwargs.get(name, dflt) for a keyword dict (**kwargs): borrowed, `dflt`
// itself when the keyword is absent.
inline PyObject *kwarg(Handle kwargs, PyObject *name, PyObject *dflt) {
    PyObject *v = dict_get(kwargs, name);
    return v != nullptr ? v : dflt;
}

// d.pop(key, dflt) for a dict (dflt empty: KeyError when absent).
inline Ref dict_pop(Handle d, Handle key, Handle dflt = {}) {
    if (__builtin_expect(keyword_reads::on, 0)) keyword_reads::note(d, key);
    return steal(compat::dict_pop(d, key, dflt.get()));
}

// `item in container`
inline bool contains(Handle container, Handle item) { return check(PySequence_Contains(container, item)) != 0; }

// len(o)
inline Py_ssize_t size(Handle o) {
    Py_ssize_t n = PyObject_Size(o);
    if (n < 0) throw_error();
    return n;
}

// bool(o)
inline bool truthy(Handle o) {
    if (o.get() == Py_True) return true;
    if (o.get() == Py_False || o.get() == Py_None) return false;
    return check(PyObject_IsTrue(o)) != 0;
}

// `a == b` as `in` and list.index compare: identical objects are equal.
inline bool equal(Handle a, Handle b) { return check(PyObject_RichCompareBool(a, b, Py_EQ)) != 0; }

// `a != b` as the operator computes it: no identity shortcut (a NaN differs
// from itself), the truth of whatever __ne__ returns, its errors passed on.
inline bool differ(Handle a, Handle b) { return truthy(steal(PyObject_RichCompare(a, b, Py_NE))); }

// str(o), repr(o)
inline Ref str_of(Handle o) { return steal(PyObject_Str(o)); }
inline Ref repr_of(Handle o) { return steal(PyObject_Repr(o)); }

// ---------------------------------------------------------------- payloads

// A new dict holding `items` in order:
//   tw::dict({{"title"_n, a.title}, {"msg"_n, a.msg}})
Ref dict(std::initializer_list<Item> items = {});
// d[name] = value for each item, in order.
void update(Handle d, std::initializer_list<Item> items);
// A new list / tuple of the values.
Ref list(std::initializer_list<Handle> values = {});
Ref tuple(std::initializer_list<Handle> values = {});
// list.append
inline void append(Handle list, Handle value) { check(PyList_Append(list, value)); }

// ---------------------------------------------------------------- iteration

// for (tw::Ref item : tw::iterate(obj)) ...: iter(obj) as a range of new
// references.  An error of the iteration (iter() itself, or a next() that
// fails) is thrown as tw::Error where it happens, never left set behind an
// ended loop.
class Iterate {
public:
    class iterator {
    public:
        explicit iterator(PyObject *it) : it_(it) { advance(); }
        iterator() noexcept = default;
        const Ref &operator*() const noexcept { return item_; }
        iterator &operator++() {
            advance();
            return *this;
        }
        bool operator!=(const iterator &) const noexcept { return static_cast<bool>(item_); }

    private:
        void advance() {
            item_ = Ref(PyIter_Next(it_));
            if (!item_ && PyErr_Occurred()) throw_error();
        }
        PyObject *it_ = nullptr;
        Ref item_;
    };

    explicit Iterate(Handle iterable) : it_(steal(PyObject_GetIter(iterable))) {}
    iterator begin() { return iterator(it_.get()); }
    iterator end() noexcept { return iterator(); }

private:
    Ref it_;
};

inline Iterate iterate(Handle iterable) { return Iterate(iterable); }

// ---------------------------------------------------------------- calls

namespace detail {
inline PyObject *ptr_of(PyObject *p) noexcept { return p; }
inline PyObject *ptr_of(const Ref &r) noexcept { return r.get(); }
inline PyObject *ptr_of(Handle h) noexcept { return h.get(); }
template <class T, class = decltype(std::declval<const T &>().handle_ptr())>
inline PyObject *ptr_of(const T &v) noexcept {
    return v.handle_ptr();
}
}  // namespace detail

// callable(args...) through vectorcall; arguments are PyObject*, Ref,
// Handle or declared parameters.
template <class... A>
Ref call(Handle callable, const A &...args) {
    PyObject *stack[sizeof...(A) + 1] = {nullptr, detail::ptr_of(args)...};
    return steal(PyObject_Vectorcall(callable, stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*args, name=value, ...) through vectorcall, with the
// interpreter's errors:
//   tw::call_kw(add, {"sidebar"_n}, {{"content"_n, content}, {"handlers"_n, handlers}});
Ref call_kw(Handle callable, std::initializer_list<Handle> args, std::initializer_list<Item> kwargs);

// callable(*args, **fixed, **extra) through vectorcall: `names` is a tuple
// of keyword names (ready-made: tw::names<"data", "handlers">()) and
// `values` their values in that order; `extra` is a keyword dict (or empty)
// whose items follow.  A key of `extra` that `names` holds fails as the
// interpreter's call would: TypeError "mod.f() got multiple values for
// keyword argument 'data'".
//   tw::call_kw(vuetify, {tpl}, tw::names<"data", "handlers">(), {data, handlers}, a.kwargs);
Ref call_kw(Handle callable, std::initializer_list<Handle> args, PyObject *names, std::initializer_list<Handle> values,
            Handle extra = {});

// callable(*args, **kwargs) with a tuple (or any sequence) and a dict (or
// null).
Ref call_star(Handle callable, Handle args, Handle kwargs = {});

// super(cls, obj): what `super()` gives in a method of class `cls` called
// on `obj` (tw::call_method(tw::super(cls, self), "__init__"_n, res)).
inline Ref super(Handle cls, Handle obj) {
    PyObject *args[] = {cls.get(), obj.get()};
    return steal(PyObject_Vectorcall(reinterpret_cast<PyObject *>(&PySuper_Type), args, 2, nullptr));
}

// obj.<name>(args...) without creating a bound method.
template <class... A>
Ref call_method(Handle obj, PyObject *name, const A &...args) {
    PyObject *stack[] = {obj.get(), detail::ptr_of(args)...};
    return steal(PyObject_VectorcallMethod(name, stack, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// ---------------------------------------------------------------- cells

// A cell for a value that is known only later: a closure made now captures
// the cell, and reads the value once it is filled (the handlers of a widget
// reach the widget's handle, made after them, this way).
inline Ref new_cell() { return steal(PyCell_New(nullptr)); }
inline void cell_set(Handle cell, Handle value) { check(PyCell_Set(cell, value)); }
// The value of the cell (borrowed), or null while it is empty.
inline PyObject *cell_get(Handle cell) noexcept { return PyCell_GET(cell.get()); }

// ---------------------------------------------------------------- errors

// The standard attribute error text: "'vuetify' object has no attribute 'foo'".
Ref no_attribute_text(PyObject *obj, PyObject *name);

// Throws that AttributeError (see set_no_attribute).
[[noreturn]] void raise_no_attribute(PyObject *obj, PyObject *name);

// The exception object that `e` carries, with its traceback attached as
// __traceback__, as an `except ... as exc` clause would see it.  Takes the
// error out of `e`.
Ref exception_of(Error &e);

// What an error notification shows of an exception: "TypeError: its message"
// (the type's name alone when str(exc) is empty).
Ref error_notice(Handle exc);

// Prints the exception `e` carries with its traceback on standard error, as
// the interpreter prints an uncaught one (traceback.print_exception).
void print_exception(const Error &e);

namespace detail {
[[noreturn]] void finally_after_error(void (*cleanup)(void *), void *ctx);
Ref with_enter(Handle cm);
void with_exit_after_error(Handle exit);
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
        detail::finally_after_error([](void *c) { (*static_cast<std::remove_reference_t<Cleanup> *>(c))(); }, &cleanup);
    }
    cleanup();
}

// Runs body() while `exc` is the exception being handled, as inside an
// `except` block: sys.exc_info(), traceback.print_exc() and the context of
// an error raised by body() see it.  The previous one is restored after.
template <class Body>
decltype(auto) while_handling(Handle exc, Body &&body) {
    struct Restore {
        PyObject *previous;
        ~Restore() {
            PyErr_SetHandledException(previous);
            Py_XDECREF(previous);
        }
    } restore{PyErr_GetHandledException()};
    PyErr_SetHandledException(exc);
    return body();
}

// try: return first()
// except TypeError: return second()
template <class First, class Second>
Ref on_type_error(First &&first, Second &&second) {
    Ref handled;
    try {
        return first();
    } catch (Error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        handled = exception_of(e);
    }
    return while_handling(handled, second);
}

// What `with cm: return body()` does: type(cm).__enter__ and __exit__ are
// looked up (AttributeError when missing) and __enter__ is called (its value
// is not used); then body() runs; __exit__ gets (None, None, None) after it,
// or the body's exception (type, value, traceback), which goes on unless
// __exit__ returns a true value; then the result is None.  An exception of
// __exit__ itself replaces the body's, with the body's as its __context__.
template <class Body>
Ref run_within(Handle cm, Body &&body) {
    Ref exit = detail::with_enter(cm);
    Ref result;
    try {
        result = body();
    } catch (...) {
        detail::with_exit_after_error(exit);  // throws unless __exit__ suppressed
        return none();
    }
    PyObject *stack[] = {nullptr, Py_None, Py_None, Py_None};
    steal(PyObject_Vectorcall(exit, stack + 1, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return result;
}

// ---------------------------------------------------------------- imports

// import <module>
Ref import(const char *module);

// getattr(import <module>, attr):  import_attr("tidewell.tw_core.main", "getcm")
Ref import_attr(const char *module, const char *attr);

// Imports `relname` relative to module `m` (".main", "..tw_core"; an absolute
// name when it has no leading dot), as an import statement in m would.
Ref import_from(Handle m, const char *relname);

// `from <relname> import a, b` executed for module `m`: each name becomes an
// attribute (global) of m.  Missing names raise the ImportError of the
// import statement (see import_name_from).
void from_import(Handle m, const char *relname, std::initializer_list<const char *> names);

// `from <relname> import *` executed for module `m`: the names of the
// module's __all__, or else every name without a leading underscore, become
// attributes of m.
void star_import(Handle m, const char *relname);

// importlib.util.find_spec(name) finds a module (False when it or a parent
// package is missing).
bool module_exists(const char *name);

// What `from <relname> import <name>` gives when run now in the module whose
// globals are `globals` (nullptr: absolute names only), for imports made at
// call time: a module that imports this one while it loads (`tidestream`),
// a name looked up afresh on every call.
//   tw::import_name(tw::fn_globals(fn), "tidestream", "send_message"_n)
Ref import_name(PyObject *globals, const char *relname, PyObject *name);

// getattr(module, name) as the second step of `from module import name`
// does it: a submodule that is loaded but not yet bound on its package is
// found in sys.modules; a missing name raises ImportError with the
// interpreter's texts ("cannot import name 'x' from 'pkg' (/path)", "...
// from partially initialized module 'pkg' (most likely due to a circular
// import) ...", "... (unknown location)") and its `name` and `path`.
Ref import_name_from(Handle module, PyObject *name);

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

// m.<name> = value (a module attribute, as an assignment at module level).
inline void set_global(Handle m, const char *name, Handle value) { setattr(m, tw::name(name), value); }

// ---------------------------------------------------------------- types

// A plain Python class, as a class statement in module `m` would make it:
// type(name, bases, namespace) whose namespace starts with __module__
// (m.__name__), __qualname__ (`name`) and __doc__ (`doc`, or None), then
// the entries of `ns` (methods, attributes).  `bases` is a type, a tuple of
// types, or empty for object.
Ref make_class(Handle m, const char *name, const char *doc, Handle ns, Handle bases = {});

// Creates a heap type from `spec` for module `m` (PyType_FromModuleAndSpec,
// so globals_of() finds the module).  spec->name must be dotted
// ("tw_core.vuetify"; the interpreter warns otherwise); its last part becomes
// __name__ and tp_name, as for a class statement, so the interpreter's own
// error texts say "'vuetify' object ...".  __module__ becomes m.__name__
// (the name the module was imported under) and __qualname__ `qualname`
// (default: __name__).  `bases` is a type, a tuple of types, or empty for
// object.  The spec must outlive the type (make it static).
Ref make_type(Handle m, PyType_Spec *spec, Handle bases = {}, const char *qualname = nullptr);

}  // namespace tw
