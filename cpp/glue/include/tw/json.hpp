// JSON text of Python objects, as sent to the browser.
//
// Every text frame the server sends is encoded exactly as
//
//     json.dumps(obj, default=lambda o: True, separators=(",", ":"))
//
// would encode it (compact: no space after "," and ":"), byte for byte, with
// one exception: a float value that is not finite (NaN, Infinity, -Infinity)
// is written null, as a browser's
// JSON.stringify writes it, since the browser's JSON.parse refuses those tokens
// (and with them the whole frame); as a dict key it stays the quoted name
// json.dumps gives it ("NaN"), which is valid JSON.  Otherwise: ensure_ascii
// (non-ASCII as lowercase \uXXXX, astral characters as surrogate pairs),
// separators "," and ":", floats as float.__repr__, ints of any size as
// int.__repr__ (so bool -> true/false, IntEnum -> its number), None -> null,
// dicts in iteration order with str / int / float / bool / None keys, lists and
// tuples as arrays, and anything else (callables, sets, bytes, objects) as
// `true`.  Subclasses are treated as the json module's C encoder treats them:
// a dict subclass is read through its `items()`, a list or tuple subclass
// through its `__iter__`, str / int / float subclasses by value.  Errors are
// the json module's errors, same type and text: a key of another type
// (TypeError "keys must be str, int, float, bool or None, not tuple"), a cycle
// (ValueError "Circular reference detected"), too deep a nesting
// (RecursionError, counted against the interpreter's recursion limit exactly
// as the json module counts it), an int too long for str().
//
// Everything here must be called with the GIL held.  Functions returning
// `bool` return false with a Python exception set on failure; functions
// returning `PyObject *` return a new reference or nullptr with an exception
// set.  On failure the appending functions leave `out` as it was.  Functions
// taking Python objects report memory exhaustion as MemoryError; the purely
// C++ ones may throw std::bad_alloc.
//
// Nesting deeper than 10,000 levels raises RecursionError whatever the
// recursion limit, so a raised limit cannot overflow the C stack.
#pragma once

#include <Python.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::json {

// ---- whole values ---------------------------------------------------------

// Appends the JSON text of `obj` to `out`.
[[nodiscard]] bool append(std::string &out, PyObject *obj);

// The JSON text of `obj` as a new str (ASCII only).
PyObject *dumps(PyObject *obj);

// Is the member (key, value) of a dict left out?  Called with borrowed
// references; must not run Python code or raise.
using LeaveOut = bool (*)(void *context, PyObject *key, PyObject *value);

// Appends the JSON text of `obj`, leaving out the members of `obj` itself (when
// it is encoded as a dict) for which `leave_out(context, key, value)` is true.
[[nodiscard]] bool append_without(std::string &out, PyObject *obj, LeaveOut leave_out, void *context);

// ---- frames ---------------------------------------------------------------
//
// {"type":"server_command","func":<func>,"data":<data>}
// {"type":"server_mutation","mutations":<mutations>,"components":<components>}
//
// byte-identical to the compact json.dumps of that dict, without building the dict.

[[nodiscard]] bool append_frame_command(std::string &out, PyObject *func, PyObject *data);
[[nodiscard]] bool append_frame_command(std::string &out, std::string_view func, PyObject *data);
[[nodiscard]] bool append_frame_mutation(std::string &out, PyObject *mutations, PyObject *components);

PyObject *encode_frame_command(PyObject *func, PyObject *data);
PyObject *encode_frame_command(std::string_view func, PyObject *data);
PyObject *encode_frame_mutation(PyObject *mutations, PyObject *components);

// ---- scalars --------------------------------------------------------------

// A JSON string literal of UTF-8 text (as json.dumps gives for the equal str).
// Ill-formed UTF-8 is written as \ufffd, as bytes.decode("utf-8", "replace")
// would read it.
void append_string(std::string &out, std::string_view utf8);
// A JSON string literal of a str (or str subclass).
[[nodiscard]] bool append_string(std::string &out, PyObject *str);
// float.__repr__ of a double, or null for NaN / Infinity / -Infinity.
void append_double(std::string &out, double v);
void append_int(std::string &out, long long v);
void append_uint(std::string &out, unsigned long long v);

// A str made from ASCII bytes (no check that they are ASCII).
PyObject *ascii_to_str(std::string_view ascii);

// ---- structured writing ---------------------------------------------------
//
// Builds a JSON text piece by piece with the same (compact) separators:
//
//     tw::json::Writer w(buf);
//     w.begin_object().key("type").value("server_command")
//      .key("data").value(py_obj).end_object();
//     if (!w.ok()) return nullptr;   // Python exception set
//
// Errors are sticky: after the first failure every call is a no-op and ok()
// stays false; the buffer then holds the text written before the failure.  Each begin_object / begin_array counts one
// level against the interpreter's recursion limit, like a nested dict / list in json.dumps. The writer does not check
// that keys and values alternate.
class Writer {
public:
    explicit Writer(std::string &out) : out_(out) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer();

    Writer &begin_object();
    Writer &end_object();
    Writer &begin_array();
    Writer &end_array();

    Writer &key(std::string_view utf8);
    Writer &key(const char *utf8) { return key(std::string_view(utf8)); }
    // A Python key under the dict rules: str as is; float, int, bool, None
    // as their JSON text; any other type raises TypeError.
    Writer &key(PyObject *k);

    Writer &value(PyObject *v);
    Writer &value(std::string_view utf8);
    Writer &value(const char *utf8) { return value(std::string_view(utf8)); }
    Writer &value(double v);
    Writer &value(bool v);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Writer &value(T v) {
        if (std::signed_integral<T>) {
            before_value();
            if (ok_) append_int(out_, static_cast<long long>(v));
        } else {
            before_value();
            if (ok_) append_uint(out_, static_cast<unsigned long long>(v));
        }
        return *this;
    }
    Writer &null();
    // A value that is already JSON text.
    Writer &raw(std::string_view json);

    bool ok() const { return ok_; }
    std::string &buffer() { return out_; }

private:
    void before_value();
    Writer &open(char c);
    Writer &close(char c);

    std::string &out_;
    // One byte per open container: 1 while no member has been written yet.
    std::string first_;
    bool after_key_ = false;
    bool ok_ = true;
};

}  // namespace tw::json
