// The pybind11-free helpers (tw/base.hpp).
#include "tw/base.hpp"

#include <initializer_list>
#include <string>

namespace tw {

// ---------------------------------------------------------------- errors

PyObject *set_no_attribute(PyObject *obj, PyObject *name, const char *type_name) {
    // A null type_name means the class name of obj is shown; a caller passes its own to report
    // another one. The function returns null on every path, with an exception set, so a C caller
    // can return its result directly.
    if (type_name == nullptr) type_name = _PyType_Name(Py_TYPE(obj));
    // %U reads its argument as a str without looking: only for a str.
    PyObject *text = PyUnicode_FromFormat(PyUnicode_Check(name) ? "'%.100s' object has no attribute '%U'"
                                                                : "'%.100s' object has no attribute '%S'",
                                          type_name, name);
    if (text == nullptr) return nullptr;
    // The instance is made by hand, not with PyErr_Format, because name and obj must be attached
    // to it before it is raised.
    PyObject *exc = PyObject_CallOneArg(PyExc_AttributeError, text);
    Py_DECREF(text);
    if (exc == nullptr) return nullptr;
    // The interpreter's own attribute errors carry these (used for the
    // "Did you mean" hint).
    if (PyObject_SetAttrString(exc, "name", name) < 0 || PyObject_SetAttrString(exc, "obj", obj) < 0) {
        // Failing to attach them costs only the hint; the AttributeError itself is still raised.
        PyErr_Clear();
    }
    PyErr_SetObject(PyExc_AttributeError, exc);
    Py_DECREF(exc);
    return nullptr;
}

// ---------------------------------------------------------------- globals

PyObject *module_dict_for(PyTypeObject *tp) {
    // The search follows the MRO, so a Python subclass of one of our heap types still leads to the
    // module object that the type was made for.
    PyObject *m = PyType_GetModuleByDef(tp, &this_module_def());  // borrowed
    return m != nullptr ? PyModule_GetDict(m) : nullptr;
}

PyObject *global_get(PyObject *globals, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(globals, name);
    // Null without an exception means the name is absent. A lookup that really failed stops here
    // instead of going on to the builtins. The result is borrowed.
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
    // Dict subclasses that override neither lookup nor containment take this path too. It bypasses
    // `__missing__`, so an absent key stays absent; the slow path gets the same effect by testing
    // containment first.
    if (PyDict_Check(m) && tp->tp_as_mapping->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript &&
        tp->tp_as_sequence->sq_contains == PyDict_Type.tp_as_sequence->sq_contains) {
        // Null carries two meanings: with an exception set the lookup failed, without one the key
        // is absent.
        return Py_XNewRef(PyDict_GetItemWithError(m, key));
    }
    int has = PySequence_Contains(m, key);
    if (has <= 0) return nullptr;
    return PyObject_GetItem(m, key);
}

// ---------------------------------------------------------------- state bindings

int is_binding(PyObject *v) {
    if (plainly_not_binding(v)) return 0;
    static PyObject *const state = PyUnicode_InternFromString("_state");
    static PyObject *const attr_name = PyUnicode_InternFromString("_attr_name");
    if (state == nullptr || attr_name == nullptr) {
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return -1;
    }
    for (PyObject *name : {state, attr_name}) {
        PyObject *found = nullptr;
        // Gives 1 when found, 0 when absent (the AttributeError is swallowed) and -1 on another
        // error, so any r <= 0 is already the answer. Both attributes must exist for a 1.
        int r = _PyObject_LookupAttr(v, name, &found);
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

// selfarg is 1 for a method, whose self is not in nargs but is counted in the message. With
// selfarg 1, nparams 3, nreq 1 and nargs 4 the text is "takes from 2 to 4 positional arguments but
// 5 were given".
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

int bind_args(const char *qual, int selfarg, const char *const *names, int nparams, int nreq,
              PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out) {
    // Null marks a parameter as not given. The duplicate and missing checks below depend on it,
    // and an optional parameter left null is the caller's to default. Filled entries are borrowed
    // from args.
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
            // self is not listed in names, so without this test it would be reported as an
            // unexpected keyword.
            if (selfarg && PyUnicode_CompareWithASCIIString(key, "self") == 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument 'self'", qual);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", qual, key);
            }
            return -1;
        }
        if (out[found] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qual, names[found]);
            return -1;
        }
        // Keyword values follow the positional ones: with nargs 1, the second keyword (k = 1) has
        // its value in args[2].
        out[found] = args[nargs + k];
    }

    int missing[32];
    int nmissing = 0;
    // Required parameters must come first in names, since just the first nreq are checked. The
    // loop also ends when the buffer is full, so at most 32 names are reported.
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
