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
    return on_type_error([&] { return call(f); }, [&] { return call(f, event); });
}

}  // namespace tw
