// AutoUpdateDict: the data dict of a widget handle.
//
// A dict subclass whose item writes and `update` calls set the dirty flag
// `_needs_update` and then run `_update_callback` when it is truthy.  Both
// flags are ordinary instance attributes (they live in the instance
// `__dict__`, so `vars(d)`, deep copies and pickling see them), never keys.
#include "common.hpp"

namespace twv {

static int aud_setattro(PyObject *self, PyObject *name, PyObject *value);
static int aud_init(PyObject *self, PyObject *args, PyObject *kwds);
static int aud_ass_sub(PyObject *self, PyObject *key, PyObject *value);

static inline PyObject *&aud_dict_slot(PyObject *self) { return AudLayout::dict_of(self); }

bool aud_has_own_getattro(PyObject *o) { return Py_TYPE(o)->tp_getattro == aud_getattro; }

// The exact type made by aud_make_type (of any load of this module), with
// its construction slots untouched.
static bool is_own_type(PyObject *t) {
    if (!PyType_Check(t))
        return false;
    auto *tp = reinterpret_cast<PyTypeObject *>(t);
    return tp->tp_base == &PyDict_Type && tp->tp_init == aud_init &&
           tp->tp_new == PyDict_Type.tp_new && tp->tp_setattro == aud_setattro &&
           tp->tp_as_mapping->mp_ass_subscript == aud_ass_sub;
}

int aud_lookup_attr(PyObject *o, PyObject *name, PyObject **res) {
    PyTypeObject *tp = Py_TYPE(o);
    if (tp->tp_getattro == aud_getattro && _PyType_Lookup(tp, name) == nullptr) {
        PyObject *d = aud_dict_slot(o);
        if (d) {
            PyObject *v = PyDict_GetItemWithError(d, name);
            if (v) {
                *res = Py_NewRef(v);
                return 1;
            }
            if (PyErr_Occurred()) {
                *res = nullptr;
                return -1;
            }
        }
    }
    // Not in the instance dict: the ordinary lookup decides (a class
    // attribute, or the key / options fallback of __getattr__).
    return _PyObject_LookupAttr(o, name, res);
}

int aud_set_attr(PyObject *o, PyObject *name, PyObject *v) {
    PyTypeObject *tp = Py_TYPE(o);
    if (tp->tp_setattro == aud_setattro && _PyType_Lookup(tp, name) == nullptr) {
        PyObject *&d = aud_dict_slot(o);
        if (!d && !(d = PyDict_New()))
            return -1;
        return PyDict_SetItem(d, name, v);
    }
    return PyObject_SetAttr(o, name, v);
}

// Dirty flag, then the callback: the tail of every item write and update.
static int aud_mark_and_notify(PyObject *self) {
    if (aud_set_attr(self, N._needs_update, Py_True) < 0)
        return -1;
    PyObject *cb;
    int r = aud_lookup_attr(self, N._update_callback, &cb);
    if (r <= 0)
        return r;  // no callback attribute at all: nothing to run
    Ref cbref(cb);
    if (cb == Py_None)
        return 0;
    int t = PyObject_IsTrue(cb);
    if (t <= 0)
        return t;
    PyObject *out = PyObject_CallNoArgs(cb);
    if (!out)
        return -1;
    Py_DECREF(out);
    return 0;
}

static int aud_ass_sub(PyObject *self, PyObject *key, PyObject *value) {
    if (!value)  // deletion: the plain dict behaviour, flag untouched
        return PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, nullptr);
    if (PyDict_SetItem(self, key, value) < 0)
        return -1;
    return aud_mark_and_notify(self);
}

// dict(arg) / dict.update(arg) source handling.
static int merge_source(PyObject *self, PyObject *arg) {
    if (PyDict_CheckExact(arg))
        return PyDict_Merge(self, arg, 1);
    PyObject *keys;
    if (_PyObject_LookupAttr(arg, N.keys, &keys) < 0)
        return -1;
    if (keys) {
        Py_DECREF(keys);
        return PyDict_Merge(self, arg, 1);
    }
    return PyDict_MergeFromSeq2(self, arg, 1);
}

static PyObject *aud_update(PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *arg = nullptr;
    if (!PyArg_UnpackTuple(args, "update", 0, 1, &arg))
        return nullptr;
    if (arg && merge_source(self, arg) < 0)
        return nullptr;
    if (kwds) {
        if (!PyArg_ValidateKeywordArguments(kwds) || PyDict_Merge(self, kwds, 1) < 0)
            return nullptr;
    }
    if (aud_mark_and_notify(self) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// AutoUpdateDict(update_callback=None, *args, **kwargs): the first argument
// is accepted and ignored; the rest initialise the dict like dict() does.
static int aud_init(PyObject *self, PyObject *args, PyObject *kwds) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Ref rest_args;
    Ref rest_kw;
    PyObject *kw = kwds;
    if (kwds && PyDict_GET_SIZE(kwds)) {
        int has_self = PyDict_Contains(kwds, N.self);
        if (has_self < 0)
            return -1;
        if (has_self) {
            PyErr_SetString(PyExc_TypeError,
                            "AutoUpdateDict.__init__() got multiple values for argument 'self'");
            return -1;
        }
        int has_cb = PyDict_Contains(kwds, N.update_callback);
        if (has_cb < 0)
            return -1;
        if (has_cb) {
            if (nargs > 0) {
                PyErr_SetString(PyExc_TypeError,
                                "AutoUpdateDict.__init__() got multiple values for argument "
                                "'update_callback'");
                return -1;
            }
            rest_kw = Ref(PyDict_Copy(kwds));
            if (!rest_kw || PyDict_DelItem(rest_kw.get(), N.update_callback) < 0)
                return -1;
            kw = rest_kw.get();
        }
    }
    if (nargs > 0) {
        rest_args = Ref(PyTuple_GetSlice(args, 1, nargs));
        if (!rest_args)
            return -1;
    } else {
        rest_args = Ref::borrow(args);
    }
    if (PyDict_Type.tp_init(self, rest_args.get(), kw) < 0)
        return -1;
    if (aud_set_attr(self, N._needs_update, Py_True) < 0)
        return -1;
    return aud_set_attr(self, N._update_callback, Py_None);
}

PyObject *aud_new_copy(PyTypeObject *tp, PyObject *src) {
    Ref self(tp->tp_new(tp, N.empty_tuple, nullptr));
    if (!self)
        return nullptr;
    if (src && merge_source(self.get(), src) < 0)
        return nullptr;
    PyObject *d = PyDict_New();
    if (!d)
        return nullptr;
    aud_dict_slot(self.get()) = d;
    if (PyDict_SetItem(d, N._needs_update, Py_True) < 0 ||
        PyDict_SetItem(d, N._update_callback, Py_None) < 0)
        return nullptr;
    return self.release();
}

bool aud_is_own_type(PyObject *t) { return is_own_type(t); }

// Attribute read after the ordinary lookup failed: the item of that name,
// else the entry of that name in a nested "options" dict.
PyObject *aud_getattro(PyObject *self, PyObject *name) {
    PyObject *r = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (r || PyErr_Occurred())
        return r;
    r = mapping_lookup(self, name);
    if (r || PyErr_Occurred())
        return r;
    Ref opts(mapping_lookup(self, N.options));
    if (!opts && PyErr_Occurred())
        return nullptr;
    if (opts && PyDict_Check(opts.get())) {
        r = mapping_lookup(opts.get(), name);
        if (r || PyErr_Occurred())
            return r;
    }
    return tw::set_no_attribute(self, name, "AutoUpdateDict");
}

static int aud_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (!value || !PyUnicode_Check(name) || starts_with_underscore(name))
        return PyObject_GenericSetAttr(self, name, value);
    PyObject *d = aud_dict_slot(self);
    if (d) {
        int has = PyDict_Contains(d, name);
        if (has < 0)
            return -1;
        if (has)
            return PyObject_GenericSetAttr(self, name, value);
    }
    Ref opts(mapping_lookup(self, N.options));
    if (!opts && PyErr_Occurred())
        return -1;
    if (opts && PyDict_Check(opts.get())) {
        PyObject *o = opts.get();
        int has = PySequence_Contains(o, name);
        if (has < 0)
            return -1;
        PyObject *target = name;
        Ref hyphen;
        if (!has) {
            hyphen = Ref(PyUnicode_Replace(name, N.underscore, N.hyphen, -1));
            if (!hyphen)
                return -1;
            int hh = PySequence_Contains(o, hyphen.get());
            if (hh < 0)
                return -1;
            if (hh)
                target = hyphen.get();
        }
        if (PyObject_SetItem(o, target, value) < 0)
            return -1;
    }
    return PyObject_SetItem(self, name, value);
}

static PyMethodDef aud_methods[] = {
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(aud_update)),
     METH_VARARGS | METH_KEYWORDS,
     "D.update([E, ]**F) -> None.  Update D from mapping/iterable E and F, then mark D dirty "
     "and run its update callback."},
    {nullptr, nullptr, 0, nullptr},
};

static auto aud_slots = AudLayout::slots({
    {Py_tp_doc, const_cast<char *>(
                    "AutoUpdateDict(update_callback=None, *args, **kwargs)\n--\n\n"
                    "Data dict of a widget: item writes and update() set the dirty flag "
                    "_needs_update and run _update_callback when it is set.")},
    {Py_tp_init, reinterpret_cast<void *>(aud_init)},
    {Py_tp_getattro, reinterpret_cast<void *>(aud_getattro)},
    {Py_tp_setattro, reinterpret_cast<void *>(aud_setattro)},
    {Py_mp_ass_subscript, reinterpret_cast<void *>(aud_ass_sub)},
    {Py_tp_methods, aud_methods},
});

static PyType_Spec aud_type_spec = AudLayout::spec("tidewell.tw_core.vuetify.AutoUpdateDict", aud_slots.data());

PyType_Spec *aud_spec() { return &aud_type_spec; }

}  // namespace twv
