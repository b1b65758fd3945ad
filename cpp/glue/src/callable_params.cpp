// Parameters of callables as inspect gives them (tw/callable_params.hpp).
#include "tw/callable_params.hpp"

using namespace tw::literals;

namespace tw {

namespace {

// `f` is a plain Python function that inspect reads from its code object:
// none of the attributes that make inspect read it otherwise.  A function's
// attributes of these names can only live in its own __dict__.
bool reads_code(PyObject *f) {
    if (!PyFunction_Check(f)) return false;
    PyObject **dict = compat::dict_ptr(f);
    if (dict == nullptr || *dict == nullptr || PyDict_GET_SIZE(*dict) == 0) return true;
    for (PyObject *hint : {"__signature__"_n, "__text_signature__"_n, "_partialmethod"_n}) {
        if (check(PyDict_Contains(*dict, hint))) return false;
    }
    return true;
}

// Whether calling `f` supplies its first declared parameter itself.
bool receiver_is_bound(PyObject *f) {
    if (PyMethod_Check(f)) return true;
    if (PyCFunction_Check(f)) {
        PyObject *self = PyCFunction_GET_SELF(f);
        return self != nullptr && self != Py_None && !PyModule_Check(self);
    }
    return compat::is_method_wrapper(f);
}

Py_ssize_t code_argcount(PyObject *function) {
    Ref n = getattr(PyFunction_GetCode(function), "co_argcount"_n);
    const Py_ssize_t v = PyLong_AsSsize_t(n);
    if (v == -1 && PyErr_Occurred()) throw_error();
    return v;
}

}  // namespace

PositionalParams positional_params(Handle f, Handle inspect) {
    PositionalParams out;
    PyObject *plain = PyMethod_Check(f.get()) ? PyMethod_GET_FUNCTION(f.get()) : f.get();
    if (reads_code(plain)) {
        out.function = plain;
        out.count = code_argcount(plain);
        out.bound = plain != f.get();
        return out;
    }
    Ref spec = call_method(inspect, "getfullargspec"_n, f);
    out.names = getattr(spec, "args"_n);
    out.count = size(out.names);
    out.bound = receiver_is_bound(f);
    return out;
}

Py_ssize_t parameter_count(Handle f, Handle inspect) {
    PositionalParams p;
    try {
        p = positional_params(f, inspect);
    } catch (Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return -1;
    }
    return p.count > 0 && p.bound ? p.count - 1 : p.count;
}

Ref call_by_count(Handle f, Py_ssize_t count, Handle event) {
    if (count == 0) return call(f);
    if (count == 1) return call(f, event);
    if (!binds(f, {}) && !binds(f, {event})) {
        // One TypeError that says the rule, in place of the two of the tries.
        Ref text = parameter_count_text(f, count, "none or the event");
        PyErr_SetObject(PyExc_TypeError, text.get());
        throw_error();
    }
    return on_type_error([&] { return call(f); }, [&] { return call(f, event); });
}

Ref callable_place(Handle f) {
    Ref g = Ref::borrow(f);
    for (int depth = 0; depth < 100; ++depth) {
        Ref inner = getattr_opt(g, "__func__"_n);
        if (!inner) inner = getattr_opt(g, "__wrapped__"_n);
        if (!inner) break;
        g = inner;
    }
    Ref code = getattr_opt(g, "__code__"_n);
    if (!code || !PyCode_Check(code.get())) return repr_of(f);
    Ref name = getattr_opt(g, "__qualname__"_n);
    if (!name) name = getattr(code, "co_name"_n);
    return steal(PyUnicode_FromFormat("%S (%S:%S)", name.get(), getattr(code, "co_filename"_n).get(),
                                      getattr(code, "co_firstlineno"_n).get()));
}

bool binds(Handle f, std::initializer_list<Handle> args) {
    // The callable itself, behind any wrapper (whose __signature__ may show
    // a wrapped bound method's receiver, or leave out defaults).
    Ref inspect = import("inspect");
    Ref sig;
    try {
        sig = call_method(inspect, "signature"_n, call_method(inspect, "unwrap"_n, f));
    } catch (Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return true;
    }
    Ref bind = getattr(sig, "bind"_n);
    Ref tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    Py_ssize_t i = 0;
    for (Handle a : args) PyTuple_SET_ITEM(tuple.get(), i++, Ref::borrow(a).release());
    try {
        steal(PyObject_Call(bind, tuple, nullptr));
    } catch (Error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
    return true;
}

Ref parameter_count_text(Handle f, Py_ssize_t count, const char *rule) {
    return steal(PyUnicode_FromFormat("event handler %S takes %zd parameters and is not called: an event handler "
                                      "takes %s",
                                      callable_place(f).get(), count, rule));
}

void report_parameter_count(Handle f, Py_ssize_t count, const char *rule) {
    call(getattr(import("builtins"), "print"_n), parameter_count_text(f, count, rule));
}

}  // namespace tw
