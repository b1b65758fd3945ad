// Test-only access to the JSON encoder of the glue library (tw/json.hpp).
#include "tw/glue.hpp"
#include "tw/json.hpp"

#include <string>

using tw::Ref;

namespace {

PyObject *dumps(PyObject *, PyObject *obj) { return tw::json::dumps(obj); }

// Plain positional-argument functions: every call of these counts one level
// against the recursion limit, as the json module's encoder call does (the
// interpreter's fast paths for METH_FASTCALL builtins count none).
PyObject *frame_command(PyObject *, PyObject *args) {
    PyObject *func, *data;
    if (!PyArg_UnpackTuple(args, "frame_command", 2, 2, &func, &data)) return nullptr;
    return tw::json::encode_frame_command(func, data);
}

PyObject *frame_mutation(PyObject *, PyObject *args) {
    PyObject *mutations, *components;
    if (!PyArg_UnpackTuple(args, "frame_mutation", 2, 2, &mutations, &components)) return nullptr;
    return tw::json::encode_frame_mutation(mutations, components);
}

PyMethodDef methods[] = {
    {"dumps", reinterpret_cast<PyCFunction>(dumps), METH_O, "json.dumps(obj, default=lambda o: True), from C++."},
    {"frame_command", frame_command, METH_VARARGS, "The server_command frame of (func, data)."},
    {"frame_mutation", frame_mutation, METH_VARARGS, "The server_mutation frame of (mutations, components)."},
    {nullptr, nullptr, 0, nullptr}};

// Runs `fn(buf)` on a buffer holding `prefix`; on failure checks that the
// buffer was left as it was before re-raising.
template <typename Fn>
Ref append_checked(std::string_view prefix, Fn &&fn) {
    std::string buf(prefix);
    if (fn(buf)) return tw::steal(tw::json::ascii_to_str(buf));
    if (buf != prefix) {
        PyErr_Clear();
        throw std::invalid_argument("buffer changed by a failed append: " + buf);
    }
    tw::throw_error();
}

struct AppendArgs : tw::Params {
    tw::Arg prefix{"prefix"};
    tw::Arg obj{"obj"};
};
struct AppendCommandArgs : tw::Params {
    tw::Arg prefix{"prefix"};
    tw::Arg func{"func"};
    tw::Arg data{"data"};
};
struct AppendMutationArgs : tw::Params {
    tw::Arg prefix{"prefix"};
    tw::Arg mutations{"mutations"};
    tw::Arg components{"components"};
};
struct BytesDataArgs : tw::Params {
    tw::Arg func{"func"};
    tw::Arg data{"data"};
};
struct BytesArgs : tw::Params {
    tw::Arg text{"text"};
};
struct DoubleArgs : tw::Params {
    tw::Arg v{"v"};
};
struct PairsArgs : tw::Params {
    tw::Arg pairs{"pairs"};
};

std::string_view bytes_view(PyObject *b) {
    char *p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(b, &p, &n) < 0) tw::throw_error();
    return {p, static_cast<std::size_t>(n)};
}

// The appending API, after some text already in the buffer.
Ref append(PyObject *, AppendArgs &a) {
    return append_checked(tw::utf8(a.prefix), [&](std::string &b) { return tw::json::append(b, a.obj); });
}

Ref append_frame_command(PyObject *, AppendCommandArgs &a) {
    return append_checked(tw::utf8(a.prefix),
                          [&](std::string &b) { return tw::json::append_frame_command(b, a.func, a.data); });
}

Ref append_frame_mutation(PyObject *, AppendMutationArgs &a) {
    return append_checked(tw::utf8(a.prefix), [&](std::string &b) {
        return tw::json::append_frame_mutation(b, a.mutations, a.components);
    });
}

// The frame with a C++ function name.
Ref frame_command_utf8(PyObject *, BytesDataArgs &a) {
    return tw::steal(tw::json::encode_frame_command(bytes_view(a.func), a.data));
}

// A string literal of raw UTF-8 bytes.
Ref utf8_literal(PyObject *, BytesArgs &a) {
    std::string buf;
    tw::json::append_string(buf, bytes_view(a.text));
    return tw::steal(tw::json::ascii_to_str(buf));
}

Ref double_text(PyObject *, DoubleArgs &a) {
    double v = PyFloat_AsDouble(a.v);
    if (v == -1.0 && PyErr_Occurred()) tw::throw_error();
    std::string buf;
    tw::json::append_double(buf, v);
    return tw::str(buf);
}

// append_without: the outer dict's members whose value is None left out.
Ref without_none(PyObject *, AppendArgs &a) {
    return append_checked(tw::utf8(a.prefix), [&](std::string &buf) {
        return tw::json::append_without(
            buf, a.obj, [](void *, PyObject *, PyObject *v) { return v == Py_None; }, nullptr);
    });
}

// Writer: members given as (key, value) pairs of Python objects, inside
// an array that also holds C++ scalars.
Ref writer_members(PyObject *, PairsArgs &a) {
    std::string buf;
    tw::json::Writer w(buf);
    w.begin_array().value(int64_t{-7}).value(uint64_t{18446744073709551615ULL}).value(2.5);
    w.value(true).value(false).null().value("caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\"\n").raw("[1,2]");
    w.begin_object();
    Ref pairs = tw::steal(PySequence_Fast(a.pairs, "pairs"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(pairs.get()); ++i) {
        PyObject *t = PySequence_Fast_GET_ITEM(pairs.get(), i);
        w.key(PyTuple_GET_ITEM(t, 0)).value(PyTuple_GET_ITEM(t, 1));
    }
    w.end_object();
    w.begin_object().key("empty").begin_array().end_array().key("n").value(3).end_object();
    w.end_array();
    if (!w.ok()) tw::throw_error();
    return tw::steal(tw::json::ascii_to_str(buf));
}

}  // namespace

TW_MODULE(_jsonprobe, m) {
    tw::check(PyModule_AddFunctions(m, methods));
    tw::define(m, {
                      tw::fn<append>("append"),
                      tw::fn<append_frame_command>("append_frame_command"),
                      tw::fn<append_frame_mutation>("append_frame_mutation"),
                      tw::fn<frame_command_utf8>("frame_command_utf8"),
                      tw::fn<utf8_literal>("utf8_literal"),
                      tw::fn<double_text>("double_text"),
                      tw::fn<writer_members>("writer_members"),
                      tw::fn<without_none>("without_none"),
                  });
}
