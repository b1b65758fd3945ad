// AutoUpdateDict: the data dict of a widget handle.
//
// A dict subclass whose item writes and `update` calls set the dirty flag
// `_needs_update` and then run `_update_callback` when it is truthy.  Both
// flags are ordinary instance attributes (they live in the instance
// `__dict__`, so `vars(d)`, deep copies and pickling see them), never keys.
//
// Write stamps: every key written through an item write or `update` (and
// every key of a data dict assigned to a handle) gets a fresh stamp in the
// instance attribute `_written` ({key: stamp}, made at the first write).  The
// send path compares a record's stamps with those it saw when it last sent
// the record to a connection (docs/architecture.md, "Wire protocol"): a key
// whose stamp is new was written since, so the record goes out and the
// browser takes that key even when its value is the one sent last (the
// browser may have changed its own copy meanwhile, through v-model).  Every
// stamping write also changes the dict's version tag, even when it stores the
// very object the key held: the send path knows a record unchanged by the
// version tags of its dicts.
#include "common.hpp"

namespace twv {

namespace {

int aud_setattro(PyObject *self, PyObject *name, PyObject *value);
int aud_init(PyObject *self, PyObject *args, PyObject *kwds);
int aud_ass_sub(PyObject *self, PyObject *key, PyObject *value);
PyObject *aud_getattro(PyObject *self, PyObject *name);

inline PyObject *&aud_dict_slot(PyObject *self) { return AudLayout::dict_of(self); }

// The `_written` dict of `o` (borrowed; kept by the instance dict), made
// when missing; nullptr without an error when `o` has no instance dict.
PyObject *written_of(PyObject *o) {
    PyObject **slot = tw::compat::dict_ptr(o);
    if (slot == nullptr) return nullptr;
    if (*slot == nullptr && (*slot = PyDict_New()) == nullptr) return nullptr;
    PyObject *w = PyDict_GetItemWithError(*slot, N._written);
    if (w != nullptr && PyDict_CheckExact(w)) return w;
    if (w == nullptr && PyErr_Occurred()) return nullptr;
    Ref fresh(PyDict_New());
    if (!fresh || PyDict_SetItem(*slot, N._written, fresh) < 0) return nullptr;
    return fresh.get();
}

// A stamp no other write has: a new int object (beyond the small ints the
// interpreter shares), told apart from the others by its identity.
PyObject *new_stamp() {
    static unsigned long long last = 1u << 20;
    return PyLong_FromUnsignedLongLong(++last);
}

// Changes the version tag of the dict `o` through its key `key`, leaving its
// items as they are: the key's value is replaced and put back (its place in
// the order stays).  Only for keys whose hash and comparison run no Python
// code, so nothing can see the stand-in; other keys are left alone.
int touch(PyObject *o, PyObject *key) {
    if (!PyUnicode_CheckExact(key) && !PyLong_CheckExact(key) && !PyFloat_CheckExact(key)) return 0;
    PyObject *value = PyDict_GetItemWithError(o, key);
    if (value == nullptr) return PyErr_Occurred() ? -1 : 0;
    Ref keep = Ref::borrow(value);
    if (PyDict_SetItem(o, key, Py_Ellipsis) < 0) return -1;
    return PyDict_SetItem(o, key, keep);
}

// Stamps `key` as written into `o` (its version tag is not touched).
int stamp(PyObject *o, PyObject *key) {
    PyObject *written = written_of(o);
    if (written == nullptr) return PyErr_Occurred() ? -1 : 0;
    Ref fresh(new_stamp());
    return fresh ? PyDict_SetItem(written, key, fresh) : -1;
}

// Stamps every key of the dict `keys` as written into `o` (one write: one
// stamp for all its keys).
int stamp_keys(PyObject *o, PyObject *keys) {
    if (PyDict_GET_SIZE(keys) == 0) return 0;
    PyObject *written = written_of(o);
    if (written == nullptr) return PyErr_Occurred() ? -1 : 0;
    Ref stamp(new_stamp());
    if (!stamp) return -1;
    Py_ssize_t pos = 0;
    PyObject *k, *v, *first = nullptr;
    while (PyDict_Next(keys, &pos, &k, &v)) {
        if (PyDict_SetItem(written, k, stamp) < 0) return -1;
        if (first == nullptr) first = k;
    }
    return touch(o, first);
}

// Dirty flag, then the callback: the tail of every item write and update.
int aud_mark_and_notify(PyObject *self) {
    if (aud_set_attr(self, N._needs_update, Py_True) < 0) return -1;
    PyObject *found;
    int r = aud_lookup_attr(self, N._update_callback, &found);
    if (r <= 0) return r;  // no callback attribute at all: nothing to run
    Ref cb(found);
    if (cb.is_none()) return 0;
    int t = PyObject_IsTrue(cb);
    if (t <= 0) return t;
    Ref out(PyObject_CallNoArgs(cb));
    return out ? 0 : -1;
}

int aud_ass_sub(PyObject *self, PyObject *key, PyObject *value) {
    if (value == nullptr)  // deletion: the plain dict behaviour, flag untouched
        return PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, nullptr);
    // The very object the key holds leaves the version tag as it is: touched below.
    PyObject *old = PyDict_GetItemWithError(self, key);
    if (old == nullptr && PyErr_Occurred()) return -1;
    const bool same = old == value;
    if (PyDict_SetItem(self, key, value) < 0 || stamp(self, key) < 0 || (same && touch(self, key) < 0)) return -1;
    return aud_mark_and_notify(self);
}

// dict(arg) / dict.update(arg) source handling.
int merge_source(PyObject *self, PyObject *arg) {
    if (PyDict_CheckExact(arg)) return PyDict_Merge(self, arg, 1);
    PyObject *found;
    if (tw::compat::lookup_attr(arg, N.keys, &found) < 0) return -1;
    if (found != nullptr) {
        Py_DECREF(found);
        return PyDict_Merge(self, arg, 1);
    }
    return PyDict_MergeFromSeq2(self, arg, 1);
}

// AutoUpdateDict(update_callback=None, *args, **kwargs): the first argument
// is accepted and ignored; the rest initialise the dict like dict() does.
int aud_init(PyObject *self, PyObject *args, PyObject *kwds) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Ref rest_args;
    Ref rest_kw;
    PyObject *kw = kwds;
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        int has_self = PyDict_Contains(kwds, N.self);
        if (has_self < 0) return -1;
        if (has_self) {
            PyErr_SetString(PyExc_TypeError, "AutoUpdateDict.__init__() got multiple values for argument 'self'");
            return -1;
        }
        int has_cb = PyDict_Contains(kwds, N.update_callback);
        if (has_cb < 0) return -1;
        if (has_cb) {
            if (nargs > 0) {
                PyErr_SetString(PyExc_TypeError,
                                "AutoUpdateDict.__init__() got multiple values for argument "
                                "'update_callback'");
                return -1;
            }
            rest_kw = Ref(PyDict_Copy(kwds));
            if (!rest_kw || PyDict_DelItem(rest_kw, N.update_callback) < 0) return -1;
            kw = rest_kw;
        }
    }
    if (nargs > 0) {
        rest_args = Ref(PyTuple_GetSlice(args, 1, nargs));
        if (!rest_args) return -1;
    } else {
        rest_args = Ref::borrow(args);
    }
    if (PyDict_Type.tp_init(self, rest_args, kw) < 0) return -1;
    if (aud_set_attr(self, N._needs_update, Py_True) < 0) return -1;
    return aud_set_attr(self, N._update_callback, Py_None);
}

// Attribute read after the ordinary lookup failed: the item of that name,
// else the entry of that name in a nested "options" dict.
PyObject *aud_getattro(PyObject *self, PyObject *name) {
    PyObject *r = tw::compat::generic_getattr_suppress(self, name);
    if (r != nullptr || PyErr_Occurred()) return r;
    r = tw::mapping_lookup(self, name);
    if (r != nullptr || PyErr_Occurred()) return r;
    Ref opts(tw::mapping_lookup(self, N.options));
    if (!opts && PyErr_Occurred()) return nullptr;
    if (opts && PyDict_Check(opts)) {
        r = tw::mapping_lookup(opts, name);
        if (r != nullptr || PyErr_Occurred()) return r;
    }
    return tw::set_no_attribute(self, name, "AutoUpdateDict");
}

// Attribute write: internal names and existing instance attributes are plain
// attributes; any other name is an item (written into a nested "options"
// dict first, under the name or its hyphenated form).
int aud_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (value == nullptr || !PyUnicode_Check(name) || tw::starts_with_underscore(name))
        return PyObject_GenericSetAttr(self, name, value);
    PyObject *d = aud_dict_slot(self);
    if (d != nullptr) {
        int has = PyDict_Contains(d, name);
        if (has < 0) return -1;
        if (has) return PyObject_GenericSetAttr(self, name, value);
    }
    Ref opts(tw::mapping_lookup(self, N.options));
    if (!opts && PyErr_Occurred()) return -1;
    if (opts && PyDict_Check(opts)) {
        int has = PySequence_Contains(opts, name);
        if (has < 0) return -1;
        PyObject *target = name;
        Ref hyphen;
        if (!has) {
            int found = tw::guard([&] {
                hyphen = tw::kebab(name);
                return tw::check(PySequence_Contains(opts, hyphen));
            });
            if (found < 0) return -1;
            if (found) target = hyphen;
        }
        if (PyObject_SetItem(opts, target, value) < 0) return -1;
    }
    return PyObject_SetItem(self, name, value);
}

auto aud_slots = AudLayout::slots({
    {Py_tp_doc, const_cast<char *>("AutoUpdateDict(update_callback=None, *args, **kwargs)\n--\n\n"
                                   "Data dict of a widget: item writes and update() set the dirty flag "
                                   "_needs_update and run _update_callback when it is set.")},
    {Py_tp_init, reinterpret_cast<void *>(aud_init)},
    {Py_tp_getattro, reinterpret_cast<void *>(aud_getattro)},
    {Py_tp_setattro, reinterpret_cast<void *>(aud_setattro)},
    {Py_mp_ass_subscript, reinterpret_cast<void *>(aud_ass_sub)},
});

PyType_Spec aud_type_spec = AudLayout::spec("tidewell.tw_core.vuetify.AutoUpdateDict", aud_slots.data());

}  // namespace

PyType_Spec *aud_spec() { return &aud_type_spec; }

int aud_stamp_all(PyObject *o) { return PyDict_Check(o) ? stamp_keys(o, o) : 0; }

// The exact type made from aud_spec (of any load of this module), with its
// construction slots untouched.
bool aud_is_own_type(PyObject *t) {
    if (!PyType_Check(t)) return false;
    auto *tp = reinterpret_cast<PyTypeObject *>(t);
    return tp->tp_base == &PyDict_Type && tp->tp_init == aud_init && tp->tp_new == PyDict_Type.tp_new &&
           tp->tp_setattro == aud_setattro && tp->tp_as_mapping->mp_ass_subscript == aud_ass_sub;
}

int aud_lookup_attr(PyObject *o, PyObject *name, PyObject **res) {
    PyTypeObject *tp = Py_TYPE(o);
    if (tp->tp_getattro == aud_getattro && tw::compat::type_lookup(tp, name) == nullptr) {
        PyObject *d = aud_dict_slot(o);
        if (d != nullptr) {
            PyObject *v = PyDict_GetItemWithError(d, name);
            if (v != nullptr) {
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
    return tw::compat::lookup_attr(o, name, res);
}

int aud_set_attr(PyObject *o, PyObject *name, PyObject *v) {
    PyTypeObject *tp = Py_TYPE(o);
    if (tp->tp_setattro == aud_setattro && tw::compat::type_lookup(tp, name) == nullptr) {
        PyObject *&d = aud_dict_slot(o);
        if (d == nullptr && (d = PyDict_New()) == nullptr) return -1;
        return PyDict_SetItem(d, name, v);
    }
    return PyObject_SetAttr(o, name, v);
}

PyObject *aud_new_copy(PyTypeObject *tp, PyObject *src) {
    Ref self(tp->tp_new(tp, N.empty_tuple, nullptr));
    if (!self) return nullptr;
    if (src != nullptr && merge_source(self, src) < 0) return nullptr;
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    aud_dict_slot(self) = d;
    if (PyDict_SetItem(d, N._needs_update, Py_True) < 0 || PyDict_SetItem(d, N._update_callback, Py_None) < 0)
        return nullptr;
    return self.release();
}

// D.update([E, ]**F): dict's update, then the dirty flag and the callback.
Ref aud_update(PyObject *, AudUpdateArgs &a) {
    if (!PyDict_Check(a.self))
        tw::raise(PyExc_TypeError,
                  "descriptor 'update' for 'AutoUpdateDict' objects doesn't apply to a '%.100s' object",
                  tw::compat::type_name(Py_TYPE(a.self)));
    const Py_ssize_t nargs = PyTuple_GET_SIZE(a.args.get());
    if (nargs > 1) tw::raise(PyExc_TypeError, "update expected at most 1 argument, got %zd", nargs);
    // The items are gathered first, so that each written key gets its stamp
    // (a source that is an iterator can be read only once).
    Ref items = tw::dict();
    if (nargs == 1) tw::check(merge_source(items, PyTuple_GET_ITEM(a.args.get(), 0)));
    if (PyDict_GET_SIZE(a.kwargs.get()) != 0) tw::check(PyDict_Merge(items, a.kwargs, 1));
    tw::check(PyDict_Merge(a.self, items, 1));
    tw::check(stamp_keys(a.self, items));
    tw::check(aud_mark_and_notify(a.self));
    return tw::none();
}

}  // namespace twv
