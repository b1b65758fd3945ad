// Test-only access to the JSON encoder of the glue library (tw/json.hpp).
#include "tw/json.hpp"
#include "tw/module.hpp"

#include <string>

namespace py = pybind11;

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
    {"dumps", reinterpret_cast<PyCFunction>(dumps), METH_O,
     "json.dumps(obj, default=lambda o: True), from C++."},
    {"frame_command", frame_command, METH_VARARGS, "The server_command frame of (func, data)."},
    {"frame_mutation", frame_mutation, METH_VARARGS,
     "The server_mutation frame of (mutations, components)."},
    {nullptr, nullptr, 0, nullptr}};

py::str take_str(PyObject *s) {
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Runs `fn(buf)` on a buffer holding `prefix`; on failure checks that the
// buffer was left as it was before re-raising.
template <typename Fn>
py::str append_checked(const std::string &prefix, Fn &&fn) {
    std::string buf = prefix;
    if (fn(buf)) return take_str(tw::json::ascii_to_str(buf));
    if (buf != prefix) {
        PyErr_Clear();
        throw py::value_error("buffer changed by a failed append: " + buf);
    }
    throw py::error_already_set();
}

}  // namespace

TW_MODULE(_jsonprobe, m) {
    if (PyModule_AddFunctions(m.ptr(), methods) < 0) throw py::error_already_set();

    // The appending API, after some text already in the buffer.
    m.def("append", [](const std::string &prefix, py::handle obj) {
        return append_checked(prefix, [&](std::string &b) { return tw::json::append(b, obj.ptr()); });
    });
    m.def("append_frame_command", [](const std::string &prefix, py::handle func, py::handle data) {
        return append_checked(prefix, [&](std::string &b) {
            return tw::json::append_frame_command(b, func.ptr(), data.ptr());
        });
    });
    m.def("append_frame_mutation", [](const std::string &prefix, py::handle mutations, py::handle components) {
        return append_checked(prefix, [&](std::string &b) {
            return tw::json::append_frame_mutation(b, mutations.ptr(), components.ptr());
        });
    });
    // The frame with a C++ function name.
    m.def("frame_command_utf8", [](py::bytes func, py::handle data) {
        std::string name = func;
        return take_str(tw::json::encode_frame_command(std::string_view(name), data.ptr()));
    });
    // A string literal of raw UTF-8 bytes.
    m.def("utf8_literal", [](py::bytes text) {
        std::string buf;
        tw::json::append_string(buf, std::string_view(text));
        return take_str(tw::json::ascii_to_str(buf));
    });
    m.def("double_text", [](double v) {
        std::string buf;
        tw::json::append_double(buf, v);
        return buf;
    });
    // Writer: members given as (key, value) pairs of Python objects, inside
    // an array that also holds C++ scalars.
    m.def("writer_members", [](py::list pairs) {
        std::string buf;
        tw::json::Writer w(buf);
        w.begin_array().value(int64_t{-7}).value(uint64_t{18446744073709551615ULL}).value(2.5);
        w.value(true).value(false).null().value("caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\"\n").raw("[1, 2]");
        w.begin_object();
        for (py::handle pair : pairs) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(pair);
            w.key(t[0].ptr()).value(t[1].ptr());
        }
        w.end_object();
        w.begin_object().key("empty").begin_array().end_array().key("n").value(3).end_object();
        w.end_array();
        if (!w.ok()) throw py::error_already_set();
        return take_str(tw::json::ascii_to_str(buf));
    });
}
