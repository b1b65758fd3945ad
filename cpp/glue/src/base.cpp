// Foundation helpers (tw/base.hpp).
#include "tw/base.hpp"

#include <cstdarg>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tw {

// ---------------------------------------------------------------- Error

Error::Error() noexcept {
    // PyErr_Fetch would otherwise leave type_ null, and a later restore() would then clear the
    // error indicator instead of raising something.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    // Fetching clears the interpreter's error indicator and passes ownership of the three
    // references to this object, so Python code can run during unwinding without a pending
    // exception.
    PyErr_Fetch(&t, &v, &tb);
    type_.reset(t);
    value_.reset(v);
    trace_.reset(tb);
}

// Out of line: the key function, so the class's type information lives in
// the glue library once.
Error::~Error() = default;

const char *Error::what() const noexcept { return "Python exception (tw::Error)"; }

// Normalizes on first use and remembers it in normalized_. The pointer is borrowed from this
// Error, and is null once restore() has moved the exception out.
PyObject *Error::value() const noexcept {
    if (!normalized_ && type_) {
        // PyErr_NormalizeException may replace all three objects and takes over the old
        // references, so they are released first and the results stored back afterwards.
        PyObject *t = type_.release(), *v = value_.release(), *tb = trace_.release();
        PyErr_NormalizeException(&t, &v, &tb);
        // Normalizing does not set the value's __traceback__, so it is attached here for code that
        // sees only the value.
        if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
        type_.reset(t);
        value_.reset(v);
        trace_.reset(tb);
        normalized_ = true;
    }
    return value_.get();
}

// False after restore(), because type_ is then null.
bool Error::matches(PyObject *exc) const noexcept { return type_ && PyErr_GivenExceptionMatches(type_.get(), exc); }

// Hands the three references back to the interpreter and leaves this object empty. Call it once:
// with a null type, PyErr_Restore clears the pending error.
void Error::restore() noexcept {
    PyErr_Restore(type_.release(), value_.release(), trace_.release());
    normalized_ = false;
}

void throw_error() { throw Error(); }

// The format follows PyErr_Format's rules (%S, %U, %zd), not printf's. The Error constructor then
// picks up the exception just set.
void raise(PyObject *exc_type, const char *format, ...) {
    va_list va;
    va_start(va, format);
    PyErr_FormatV(exc_type, format, va);
    va_end(va);
    throw Error();
}

// Call this from inside a catch block: the bare rethrow recovers the exception being handled, and
// with none active it would end the process. Specific handlers must stay ahead of std::exception,
// which would otherwise take them all as RuntimeError.
void set_error_from_exception() noexcept {
    try {
        throw;
    } catch (Error &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::domain_error &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::length_error &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::out_of_range &e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::overflow_error &e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// ---------------------------------------------------------------- errors

PyObject *set_no_attribute(PyObject *obj, PyObject *name, const char *type_name) {
    // The caller may supply the type name shown in the message; null means the object's own type.
    if (type_name == nullptr) type_name = compat::type_name(Py_TYPE(obj));
    // %U reads its argument as a str without looking: only for a str.
    PyObject *text = PyUnicode_FromFormat(
        PyUnicode_Check(name) ? "'%.100s' object has no attribute '%U'" : "'%.100s' object has no attribute '%S'",
        type_name, name);
    if (text == nullptr) return nullptr;
    // The exception is built as an object, not just set as text, so that attributes can be put on
    // it before it is raised.
    PyObject *exc = PyObject_CallOneArg(PyExc_AttributeError, text);
    Py_DECREF(text);
    if (exc == nullptr) return nullptr;
    // The interpreter's own attribute errors carry these (used for the
    // "Did you mean" hint).
    if (PyObject_SetAttrString(exc, "name", name) < 0 || PyObject_SetAttrString(exc, "obj", obj) < 0) {
        // The two attributes are extras: failing to set them must not replace the AttributeError
        // itself.
        PyErr_Clear();
    }
    PyErr_SetObject(PyExc_AttributeError, exc);
    Py_DECREF(exc);
    return nullptr;
}

// ---------------------------------------------------------------- names

namespace {
// is_transparent, together with std::equal_to<>, lets find() take a string_view without building a
// std::string for each lookup.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
}  // namespace

// Returns a borrowed pointer, kept alive by the cache's own reference. Text that cannot be decoded
// throws and is not cached.
PyObject *name(std::string_view s) {
    // Leaked on purpose: the strings live as long as the process.
    static auto *cache = new std::unordered_map<std::string, PyObject *, NameHash, std::equal_to<>>();
    auto it = cache->find(s);
    if (it != cache->end()) return it->second;
    PyObject *str = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (str == nullptr) throw_error();
    // Interning may swap str for an equal string that already exists, so the cache entry has to be
    // made after this call.
    PyUnicode_InternInPlace(&str);
    cache->emplace(std::string(s), str);
    return str;
}

PyObject *detail::name_tuple(std::initializer_list<std::string_view> names) {
    // Kept for the life of the process, as the names themselves.
    Ref t = steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM steals a reference, while name() lends one, hence the Py_NewRef. If name()
    // throws partway, t frees the partly filled tuple.
    for (std::string_view s : names) PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(name(s)));
    return t.release();
}

// ---------------------------------------------------------------- globals

PyObject *global_get(PyObject *globals, PyObject *name) {
    // Globals are searched before builtins, so a module's own `print` wins over the builtin. The
    // result is borrowed; null comes with an exception set.
    PyObject *v = PyDict_GetItemWithError(globals, name);
    if (v != nullptr || PyErr_Occurred()) return v;
    PyObject *builtins = PyEval_GetBuiltins();  // borrowed
    if (builtins != nullptr) {
        v = PyDict_GetItemWithError(builtins, name);
        if (v != nullptr || PyErr_Occurred()) return v;
    }
    PyErr_Format(PyExc_NameError, "name '%S' is not defined", name);
    return nullptr;
}

// ---------------------------------------------------------------- mappings

PyObject *mapping_lookup(PyObject *m, PyObject *key) {
    PyTypeObject *tp = Py_TYPE(m);
    // The direct lookup also serves dict subclasses, but not those overriding __getitem__ or
    // __contains__, whose own methods must run.
    if (PyDict_Check(m) && tp->tp_as_mapping->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript &&
        tp->tp_as_sequence->sq_contains == PyDict_Type.tp_as_sequence->sq_contains) {
        // Gives a new reference. Null without an exception means the key is absent; null with one
        // means the lookup failed, so callers must check PyErr_Occurred().
        return Py_XNewRef(PyDict_GetItemWithError(m, key));
    }
    int has = PySequence_Contains(m, key);
    // Covers both absent (0) and failed (-1); a missing key therefore does not reach __getitem__
    // and raises no KeyError.
    if (has <= 0) return nullptr;
    return PyObject_GetItem(m, key);
}

// ---------------------------------------------------------------- state bindings

int is_binding(PyObject *v) {
    // Returns 1 when both attributes exist, 0 when either is absent, -1 with an exception set.
    if (plainly_not_binding(v)) return 0;
    static PyObject *const state = PyUnicode_InternFromString("_state");
    static PyObject *const attr_name = PyUnicode_InternFromString("_attr_name");
    // The strings are created on the first call only. If that failed, later calls find no
    // exception pending, so one is set here.
    if (state == nullptr || attr_name == nullptr) {
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return -1;
    }
    for (PyObject *name : {state, attr_name}) {
        PyObject *found = nullptr;
        int r = compat::lookup_attr(v, name, &found);
        Py_XDECREF(found);
        if (r <= 0) return r;
    }
    return 1;
}

// ---------------------------------------------------------------- arguments

namespace {

// 'a'  |  'a' and 'b'  |  'a', 'b', and 'c'
std::string quoted_list(const char *const *names, const int *idx, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += (n == 2) ? " and " : (i == n - 1 ? ", and " : ", ");
        s += '\'';
        s += names[idx[i]];
        s += '\'';
    }
    return s;
}

// The counts shown include the bound self. With selfarg 1, nparams 2, nreq 1 and nargs 3 the text
// reads "takes from 2 to 3 positional arguments but 4 were given".
int too_many_positional(const char *qual, int selfarg, int nparams, int nreq, Py_ssize_t nargs) {
    const Py_ssize_t given = nargs + selfarg;
    const char *was = given == 1 ? "was" : "were";
    if (nreq == nparams) {
        const int takes = nparams + selfarg;
        PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd %s given", qual, takes,
                     takes == 1 ? "" : "s", given, was);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments but %zd %s given", qual,
                     nreq + selfarg, nparams + selfarg, given, was);
    }
    return -1;
}

}  // namespace

// The first nreq of nparams names are required. On success `out` holds borrowed pointers, null for
// an optional parameter not passed, which the caller must handle. Returns -1 with a TypeError set
// on failure.
int bind_args(const char *qual, int selfarg, const char *const *names, int nparams, int nreq, PyObject *const *args,
              Py_ssize_t nargs, PyObject *kwnames, PyObject **out) {
    for (int i = 0; i < nparams; ++i) out[i] = nullptr;
    if (nargs > nparams) return too_many_positional(qual, selfarg, nparams, nreq, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        int found = -1;
        for (int i = 0; i < nparams && found < 0; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) found = i;
        }
        if (found < 0) {
            // `names` does not hold self for a bound method, so self passed by keyword gets the
            // message for a value given twice.
            if (selfarg && PyUnicode_CompareWithASCIIString(key, "self") == 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument 'self'", qual);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", qual, key);
            }
            return -1;
        }
        // Catches a parameter filled both ways: in f(1, a=2) the positional 1 already occupies
        // out[0].
        if (out[found] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qual, names[found]);
            return -1;
        }
        // Keyword values follow the positional ones in `args`: with nargs 2, the first keyword's
        // value is args[2].
        out[found] = args[nargs + k];
    }

    int missing[32];
    int nmissing = 0;
    // Missing parameters are gathered before reporting, so one message names them together; the
    // bound of 32 keeps the writes inside the array.
    for (int i = 0; i < nreq && nmissing < 32; ++i) {
        if (out[i] == nullptr) missing[nmissing++] = i;
    }
    if (nmissing > 0) {
        std::string list = quoted_list(names, missing, nmissing);
        PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", qual, nmissing,
                     nmissing == 1 ? "" : "s", list.c_str());
        return -1;
    }
    return 0;
}

}  // namespace tw
