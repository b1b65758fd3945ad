// Interned names and small helpers shared by the parts of the module.
#include "common.hpp"

#include <string>

namespace twv {

Names N;

int init_names() {
    static bool done = false;
    if (done)
        return 0;
#define TWV_NAME(field, text)                                                  \
    if (!(N.field = PyUnicode_InternFromString(text)))                          \
        return -1;
    TWV_NAME(_needs_update, "_needs_update")
    TWV_NAME(_update_callback, "_update_callback")
    TWV_NAME(_data, "_data")
    TWV_NAME(_with_context, "_with_context")
    TWV_NAME(resource, "resource")
    TWV_NAME(props, "props")
    TWV_NAME(id, "id")
    TWV_NAME(data, "data")
    TWV_NAME(prop, "prop")
    TWV_NAME(value, "value")
    TWV_NAME(visible, "visible")
    TWV_NAME(_check_data_update, "_check_data_update")
    TWV_NAME(_on_data_changed, "_on_data_changed")
    TWV_NAME(__enter__, "__enter__")
    TWV_NAME(__exit__, "__exit__")
    TWV_NAME(_state, "_state")
    TWV_NAME(_attr_name, "_attr_name")
    TWV_NAME(bind_to, "bind_to")
    TWV_NAME(bind, "bind")
    TWV_NAME(keys, "keys")
    TWV_NAME(get, "get")
    TWV_NAME(add_component, "add_component")
    TWV_NAME(container_stack, "container_stack")
    TWV_NAME(append, "append")
    TWV_NAME(pop, "pop")
    TWV_NAME(components, "components")
    TWV_NAME(update_cm, "update_cm")
    TWV_NAME(encode, "encode")
    TWV_NAME(decode, "decode")
    TWV_NAME(b64encode, "b64encode")
    TWV_NAME(options, "options")
    TWV_NAME(content, "content")
    TWV_NAME(handlers, "handlers")
    TWV_NAME(with_context, "with_context")
    TWV_NAME(class_, "class_")
    TWV_NAME(class_key, "class")
    TWV_NAME(css_class, "css_class")
    TWV_NAME(className, "className")
    TWV_NAME(_css_class, "_css_class")
    TWV_NAME(template_, "template")
    TWV_NAME(vuefile, "vuefile")
    TWV_NAME(component_str, "component_str")
    TWV_NAME(update_callback, "update_callback")
    TWV_NAME(self, "self")
    TWV_NAME(res, "res")
    TWV_NAME(getcm, "getcm")
    TWV_NAME(convertPath2Url, "convertPath2Url")
    TWV_NAME(base64, "base64")
    TWV_NAME(AutoUpdateDict, "AutoUpdateDict")
    TWV_NAME(myprops, "myprops")
    TWV_NAME(vuetify_kind, "vuetify")
    TWV_NAME(vue_file_kind, "vue_file")
    TWV_NAME(empty_str, "")
    TWV_NAME(utf8, "utf-8")
    TWV_NAME(data_url_prefix, "data:text/plain;base64,")
    TWV_NAME(underscore, "_")
    TWV_NAME(hyphen, "-")
#undef TWV_NAME
    if (!(N.empty_tuple = PyTuple_New(0)))
        return -1;
    if (!(N.kw_content_handlers = PyTuple_Pack(2, N.content, N.handlers)))
        return -1;
    done = true;
    return 0;
}

PyObject *raise_no_attribute(const char *cls, PyObject *name) {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", cls, name);
    return nullptr;
}

namespace {

std::string quoted_list(const char *const *names, const int *idx, int n) {
    // 'a'  |  'a' and 'b'  |  'a', 'b', and 'c'
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            s += (n == 2) ? " and " : (i == n - 1 ? ", and " : ", ");
        s += '\'';
        s += names[idx[i]];
        s += '\'';
    }
    return s;
}

int bind_core(const char *qual, int selfarg, const char *const *names, int nparams, int nreq,
              PyObject *const *args, Py_ssize_t nargs, PyObject *const *kwkeys,
              PyObject *const *kwvals, Py_ssize_t nkw, PyObject **out) {
    for (int i = 0; i < nparams; ++i)
        out[i] = nullptr;
    if (nargs > nparams) {
        Py_ssize_t given = nargs + selfarg;
        const char *was = given == 1 ? "was" : "were";
        if (nreq == nparams) {
            int takes = nparams + selfarg;
            PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd %s given",
                         qual, takes, takes == 1 ? "" : "s", given, was);
        } else {
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %d to %d positional arguments but %zd %s given", qual,
                         nreq + selfarg, nparams + selfarg, given, was);
        }
        return -1;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i)
        out[i] = args[i];
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = kwkeys[k];
        int found = -1;
        for (int i = 0; i < nparams; ++i) {
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            if (selfarg && PyUnicode_Check(key) &&
                PyUnicode_CompareWithASCIIString(key, "self") == 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument 'self'",
                             qual);
                return -1;
            }
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", qual,
                         key);
            return -1;
        }
        if (out[found]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qual,
                         names[found]);
            return -1;
        }
        out[found] = kwvals[k];
    }
    int missing[16];
    int nmissing = 0;
    for (int i = 0; i < nreq && i < 16; ++i)
        if (!out[i])
            missing[nmissing++] = i;
    if (nmissing) {
        std::string list = quoted_list(names, missing, nmissing);
        PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", qual,
                     nmissing, nmissing == 1 ? "" : "s", list.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int bind_args(const char *qual, int selfarg, const char *const *names, int nparams, int nreq,
              PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out) {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    return bind_core(qual, selfarg, names, nparams, nreq, args, nargs,
                     nkw ? &PyTuple_GET_ITEM(kwnames, 0) : nullptr, args + nargs, nkw, out);
}

PyObject *module_dict_for(PyTypeObject *tp) {
    PyObject *m = PyType_GetModuleByDef(tp, &tw::this_module_def());
    if (!m)
        return nullptr;
    return PyModule_GetDict(m);
}

PyObject *global_get(PyObject *mdict, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(mdict, name);
    if (v)
        return v;
    if (PyErr_Occurred())
        return nullptr;
    PyObject *builtins = PyEval_GetBuiltins();
    if (builtins) {
        v = PyDict_GetItemWithError(builtins, name);
        if (v || PyErr_Occurred())
            return v;
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

int is_binding(PyObject *v) {
    if (plainly_not_binding(v))
        return 0;
    PyObject *tmp;
    int r = _PyObject_LookupAttr(v, N._state, &tmp);
    if (r <= 0)
        return r;
    Py_DECREF(tmp);
    r = _PyObject_LookupAttr(v, N._attr_name, &tmp);
    if (r <= 0)
        return r;
    Py_DECREF(tmp);
    return 1;
}

PyObject *mapping_lookup(PyObject *d, PyObject *key) {
    PyTypeObject *tp = Py_TYPE(d);
    if (PyDict_Check(d) && tp->tp_as_mapping->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript &&
        tp->tp_as_sequence->sq_contains == PyDict_Type.tp_as_sequence->sq_contains) {
        PyObject *v = PyDict_GetItemWithError(d, key);
        Py_XINCREF(v);
        return v;
    }
    int r = PySequence_Contains(d, key);
    if (r <= 0)
        return nullptr;
    return PyObject_GetItem(d, key);
}

}  // namespace twv
