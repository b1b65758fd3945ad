// vuetify: the handle of every template widget.
//
// All state of a handle lives in its instance __dict__ (`_data`,
// `_with_context`, `resource`, `props`, `id`, plus whatever widget functions
// attach), so the garbage collector sees every reference.  Attribute reads
// that find nothing fall back to the data dict; attribute writes follow the
// handle's write rules (internal names and callables are plain attributes,
// `data`/`prop` replace the data dict, everything else becomes a data key
// and flushes the handle).
#include "common.hpp"

namespace twv {

static PyObject *h_getattro(PyObject *self, PyObject *name);
static int h_setattro(PyObject *self, PyObject *name, PyObject *value);
static PyObject *h_check_data_update(PyObject *self, PyObject *);

static inline PyObject *&h_dict_slot(PyObject *self) { return HandleLayout::dict_of(self); }

// Names that never fall through to the data dict.
static inline bool is_reserved(PyObject *name) {
    return starts_with_underscore(name) || name_is(name, N.props) ||
           name_is(name, N.resource) || name_is(name, N.id);
}

static inline const char *cls_name(PyObject *self) { return _PyType_Name(Py_TYPE(self)); }

// The error texts of the initialiser (vuetify.__init__(self, component_str, **kwargs)).
static int too_many_positional(Py_ssize_t nargs) {
    PyErr_Format(PyExc_TypeError, "vuetify.__init__() takes 2 positional arguments but %zd were given",
                 nargs + 1);
    return -1;
}

static int given_twice(const char *param) {
    PyErr_Format(PyExc_TypeError, "vuetify.__init__() got multiple values for argument '%s'", param);
    return -1;
}

static int component_str_missing() {
    PyErr_SetString(PyExc_TypeError,
                    "vuetify.__init__() missing 1 required positional argument: 'component_str'");
    return -1;
}

// getattr(self, name) for a reserved name; 1 found, 0 absent, -1 error.
// Reserved names never reach the data dict, so when the type keeps our
// attribute hooks and has no class attribute of that name, the instance
// dict alone decides.
static int h_lookup_internal(PyObject *self, PyObject *name, PyObject **res) {
    PyTypeObject *tp = Py_TYPE(self);
    if (tp->tp_getattro == h_getattro && _PyType_Lookup(tp, name) == nullptr) {
        *res = nullptr;
        PyObject *d = h_dict_slot(self);
        if (d) {
            PyObject *v = PyDict_GetItemWithError(d, name);
            if (v) {
                *res = Py_NewRef(v);
                return 1;
            }
            if (PyErr_Occurred())
                return -1;
        }
        return 0;
    }
    return _PyObject_LookupAttr(self, name, res);
}

// self.<reserved name>: new reference, AttributeError when absent.
static PyObject *h_get_internal(PyObject *self, PyObject *name) {
    PyTypeObject *tp = Py_TYPE(self);
    if (tp->tp_getattro == h_getattro && _PyType_Lookup(tp, name) == nullptr) {
        PyObject *d = h_dict_slot(self);
        if (d) {
            PyObject *v = PyDict_GetItemWithError(d, name);
            if (v)
                return Py_NewRef(v);
            if (PyErr_Occurred())
                return nullptr;
        }
        return tw::set_no_attribute(self, name);
    }
    return PyObject_GetAttr(self, name);
}

// self.<reserved name> = v (write rule 1: a plain instance attribute).
static int h_store_internal(PyObject *self, PyObject *name, PyObject *v) {
    if (Py_TYPE(self)->tp_setattro == h_setattro)
        return PyObject_GenericSetAttr(self, name, v);
    return PyObject_SetAttr(self, name, v);
}

static PyObject *h_globals(PyObject *self) { return module_dict_for(Py_TYPE(self)); }

static int call_global1(PyObject *mdict, PyObject *name, PyObject *arg) {
    PyObject *f = global_get(mdict, name);
    if (!f)
        return -1;
    PyObject *r = PyObject_CallOneArg(f, arg);
    if (!r)
        return -1;
    Py_DECREF(r);
    return 0;
}

// The flush: push the record when the data dict is dirty.
static int h_flush_impl(PyObject *self) {
    PyObject *tmp;
    int r = h_lookup_internal(self, N._data, &tmp);
    if (r <= 0)
        return r;
    Ref data(tmp);
    r = aud_lookup_attr(data.get(), N._needs_update, &tmp);
    if (r <= 0)
        return r;
    int dirty = tmp == Py_True ? 1 : tmp == Py_False ? 0 : PyObject_IsTrue(tmp);
    Py_DECREF(tmp);
    if (dirty <= 0)
        return dirty;
    if (aud_set_attr(data.get(), N._needs_update, Py_False) < 0)
        return -1;
    r = h_lookup_internal(self, N.resource, &tmp);
    if (r <= 0)
        return r;
    Ref resource(tmp);
    r = h_lookup_internal(self, N.id, &tmp);
    if (r <= 0)
        return r;
    Ref id(tmp);
    Ref content(PyObject_GetItem(resource.get(), N.content));
    if (!content)
        return -1;
    Ref options(PyObject_GetItem(content.get(), N.options));
    if (!options || PyObject_SetItem(options.get(), N.data, data.get()) < 0)
        return -1;
    PyObject *g = h_globals(self);
    return g ? call_global1(g, N.update_cm, id.get()) : -1;
}

// self._check_data_update(), calling the C flush directly unless a subclass
// or the instance replaced the method.
static int h_flush(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    if (tp->tp_getattro == h_getattro &&
        is_own_method(_PyType_Lookup(tp, N._check_data_update),
                      reinterpret_cast<PyCFunction>(h_check_data_update))) {
        PyObject *d = h_dict_slot(self);
        int shadowed = d ? PyDict_Contains(d, N._check_data_update) : 0;
        if (shadowed < 0)
            return -1;
        if (!shadowed)
            return h_flush_impl(self);
    }
    PyObject *r = PyObject_CallMethodNoArgs(self, N._check_data_update);
    if (!r)
        return -1;
    Py_DECREF(r);
    return 0;
}

// AutoUpdateDict(callback, source) through the module global, with a direct
// path for this module's own type (which ignores the callback anyway).
// `src` may be null for an empty source.
static PyObject *make_data_dict(PyObject *aud_type, PyObject *callback_owner, PyObject *src) {
    if (aud_is_own_type(aud_type))
        return aud_new_copy(reinterpret_cast<PyTypeObject *>(aud_type), src);
    Ref empty;
    if (!src) {
        empty = Ref(PyDict_New());
        if (!(src = empty.get()))
            return nullptr;
    }
    Ref cb;
    if (callback_owner) {
        cb = Ref(PyObject_GetAttr(callback_owner, N._on_data_changed));
        if (!cb)
            return nullptr;
    } else {
        cb = Ref::borrow(Py_None);
    }
    PyObject *args[] = {cb.get(), src};
    return PyObject_Vectorcall(aud_type, args, 2, nullptr);
}

// Assigning `data` / `prop`: replace the data dict and push the record.
static int h_replace_data(PyObject *self, PyObject *value) {
    PyObject *g = h_globals(self);
    if (!g)
        return -1;
    PyObject *aud_type = global_get(g, N.AutoUpdateDict);
    if (!aud_type)
        return -1;
    int inst = PyObject_IsInstance(value, aud_type);
    if (inst < 0)
        return -1;
    Ref nd(inst ? Py_NewRef(value) : make_data_dict(aud_type, nullptr, value));
    if (!nd || h_store_internal(self, N._data, nd.get()) < 0)
        return -1;
    Ref resource(h_get_internal(self, N.resource));
    if (!resource)
        return -1;
    Ref content(PyObject_GetItem(resource.get(), N.content));
    if (!content)
        return -1;
    Ref options(PyObject_GetItem(content.get(), N.options));
    if (!options)
        return -1;
    Ref data(h_get_internal(self, N._data));
    if (!data || PyObject_SetItem(options.get(), N.data, data.get()) < 0)
        return -1;
    Ref id(h_get_internal(self, N.id));
    if (!id)
        return -1;
    return call_global1(g, N.update_cm, id.get());
}

// Does some class of the MRO hold a callable attribute `name`?
static int mro_has_callable(PyTypeObject *tp, PyObject *name) {
    PyObject *mro = tp->tp_mro;
    if (!mro)
        return 0;
    Py_ssize_t n = PyTuple_GET_SIZE(mro);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *dict = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i))->tp_dict;
        if (!dict)
            continue;
        PyObject *v = PyDict_GetItemWithError(dict, name);
        if (v) {
            if (PyCallable_Check(v) || PyObject_TypeCheck(v, &PyClassMethod_Type))
                return 1;
        } else if (PyErr_Occurred()) {
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Attribute hooks
// ---------------------------------------------------------------------------

static PyObject *h_getattro(PyObject *self, PyObject *name) {
    PyObject *r = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (r || PyErr_Occurred())
        return r;
    if (is_reserved(name))
        return tw::set_no_attribute(self, name);
    Ref data(h_get_internal(self, N._data));
    if (!data)
        return nullptr;
    r = mapping_lookup(data.get(), name);
    if (r || PyErr_Occurred())
        return r;
    return tw::set_no_attribute(self, name);
}

static int h_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (!value || !PyUnicode_Check(name) || is_reserved(name) || PyCallable_Check(value))
        return PyObject_GenericSetAttr(self, name, value);
    if (name_is(name, N.data) || name_is(name, N.prop))
        return h_replace_data(self, value);
    PyObject *d = h_dict_slot(self);
    if (d) {
        int has = PyDict_Contains(d, name);
        if (has < 0)
            return -1;
        if (has)
            return PyObject_GenericSetAttr(self, name, value);
    }
    int meth = mro_has_callable(Py_TYPE(self), name);
    if (meth < 0)
        return -1;
    if (meth)
        return PyObject_GenericSetAttr(self, name, value);
    Ref data(h_get_internal(self, N._data));
    if (!data || PyObject_SetItem(data.get(), name, value) < 0)
        return -1;
    return h_flush(self);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

// Replace binding values of `d` (a dict) by their current `value`, recording
// (key, binding) in `*bindings`.  `setitem` writes through the mapping
// protocol (the data keyword may be any dict subclass).
static int collect_bindings(PyObject *d, Ref *bindings, bool setitem) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    bool candidates = false;
    while (PyDict_Next(d, &pos, &k, &v)) {
        if (!plainly_not_binding(v)) {
            candidates = true;
            break;
        }
    }
    if (!candidates)
        return 0;
    Ref snapshot(PyDict_Items(d));
    if (!snapshot)
        return -1;
    Py_ssize_t n = PyList_GET_SIZE(snapshot.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(snapshot.get(), i);
        PyObject *key = PyTuple_GET_ITEM(item, 0);
        PyObject *val = PyTuple_GET_ITEM(item, 1);
        int b = is_binding(val);
        if (b < 0)
            return -1;
        if (!b)
            continue;
        if (!*bindings) {
            *bindings = Ref(PyList_New(0));
            if (!*bindings)
                return -1;
        }
        if (PyList_Append(bindings->get(), item) < 0)
            return -1;
        Ref current(PyObject_GetAttr(val, N.value));
        if (!current)
            return -1;
        int rc = setitem ? PyObject_SetItem(d, key, current.get())
                         : PyDict_SetItem(d, key, current.get());
        if (rc < 0)
            return -1;
    }
    return 0;
}

static inline bool is_option_only(PyObject *k) {
    return PyUnicode_Check(k) &&
           (name_is(k, N.data) || name_is(k, N.bind) || name_is(k, N.handlers) ||
            name_is(k, N.with_context) || name_is(k, N.visible) || name_is(k, N.class_));
}

// Body of __init__; `kwargs` is this call's own keyword dict (it becomes the
// record's options).
static int h_construct(PyObject *self, PyObject *component_str, PyObject *kwargs) {
    PyObject *g = h_globals(self);
    if (!g)
        return -1;

    // Bindings among the keywords, replaced by their current values.
    Ref bindings;
    if (collect_bindings(kwargs, &bindings, false) < 0)
        return -1;

    // The data keyword and its binding items.  Without the keyword the data
    // is a new empty dict, made only when something is written into it.
    Ref data(Py_XNewRef(PyDict_GetItemWithError(kwargs, N.data)));
    if (!data && PyErr_Occurred())
        return -1;
    if (data && PyDict_Check(data.get()) && collect_bindings(data.get(), &bindings, true) < 0)
        return -1;

    // css_class, else className, as data key "_css_class".
    Ref css(_PyDict_Pop(kwargs, N.css_class, N.empty_str));
    if (!css)
        return -1;
    int truthy = PyObject_IsTrue(css.get());
    if (truthy < 0)
        return -1;
    if (!truthy) {
        css = Ref(_PyDict_Pop(kwargs, N.className, N.empty_str));
        if (!css || (truthy = PyObject_IsTrue(css.get())) < 0)
            return -1;
    }
    if (truthy) {
        if (!data && !(data = Ref(PyDict_New())))
            return -1;
        if (PyObject_SetItem(data.get(), N._css_class, css.get()) < 0)
            return -1;
    }

    // The handle's own data dict: a dirty copy of `data`.
    PyObject *aud_type = global_get(g, N.AutoUpdateDict);
    if (!aud_type)
        return -1;
    const bool own = aud_is_own_type(aud_type);
    Ref nd(make_data_dict(aud_type, self, data.get()));
    if (!nd || h_store_internal(self, N._data, nd.get()) < 0)
        return -1;

    // Every other keyword is also a data key.
    {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwargs, &pos, &k, &v)) {
            if (is_option_only(k))
                continue;
            // A fresh dict of our own type is dirty and has no callback, so
            // a plain store is exactly an item write.
            int rc = own ? PyDict_SetItem(nd.get(), k, v) : PyObject_SetItem(nd.get(), k, v);
            if (rc < 0)
                return -1;
        }
    }

    // The keyword dict becomes the record's options.
    if (PyDict_SetItem(kwargs, N.data, nd.get()) < 0)
        return -1;
    PyObject *cls = PyDict_GetItemWithError(kwargs, N.class_);
    if (cls) {
        Ref clsval(Py_NewRef(cls));
        if (PyDict_DelItem(kwargs, N.class_) < 0 ||
            PyDict_SetItem(kwargs, N.class_key, clsval.get()) < 0)
            return -1;
    } else if (PyErr_Occurred()) {
        return -1;
    }
    PyObject *vis = PyDict_GetItemWithError(kwargs, N.visible);
    if (!vis && PyErr_Occurred())
        return -1;
    if (PyDict_SetItem(kwargs, N.visible, vis ? vis : Py_True) < 0)
        return -1;
    Ref handlers(Py_XNewRef(PyDict_GetItemWithError(kwargs, N.handlers)));
    if (!handlers) {
        if (PyErr_Occurred())
            return -1;
        handlers = Ref::borrow(Py_None);
    }
    PyObject *wc = PyDict_GetItemWithError(kwargs, N.with_context);
    if (!wc && PyErr_Occurred())
        return -1;
    if (h_store_internal(self, N._with_context, wc ? wc : Py_True) < 0)
        return -1;

    // Register the record.
    Ref cm(current_manager(g));
    if (!cm)
        return -1;
    Ref content(PyDict_New());
    if (!content || PyDict_SetItem(content.get(), N.template_, component_str) < 0 ||
        PyDict_SetItem(content.get(), N.options, kwargs) < 0)
        return -1;
    PyObject *args[] = {cm.get(), N.vuetify_kind, content.get(), handlers.get()};
    Ref record(PyObject_VectorcallMethod(N.add_component, args, 2, N.kw_content_handlers));
    if (!record || h_store_internal(self, N.resource, record.get()) < 0)
        return -1;

    PyObject *props_cls = global_get(g, N.props);
    if (!props_cls)
        return -1;
    Ref props(PyObject_CallOneArg(props_cls, record.get()));
    if (!props || h_store_internal(self, N.props, props.get()) < 0)
        return -1;
    Ref id(PyObject_GetItem(record.get(), N.id));
    if (!id || h_store_internal(self, N.id, id.get()) < 0)
        return -1;

    // Bind state bindings: keyword bindings first, then data items.
    if (bindings) {
        Py_ssize_t n = PyList_GET_SIZE(bindings.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *item = PyList_GET_ITEM(bindings.get(), i);
            Ref keep(Py_NewRef(item));
            PyObject *bind_to;
            int r = _PyObject_LookupAttr(PyTuple_GET_ITEM(item, 1), N.bind_to, &bind_to);
            if (r < 0)
                return -1;
            if (!r)
                continue;
            Ref bt(bind_to);
            PyObject *cargs[] = {self, PyTuple_GET_ITEM(item, 0)};
            Ref out(PyObject_Vectorcall(bind_to, cargs, 2, nullptr));
            if (!out)
                return -1;
        }
    }

    // The `bind` option.
    PyObject *bind = PyDict_GetItemWithError(kwargs, N.bind);
    if (!bind) {
        if (PyErr_Occurred())
            return -1;
    } else if (bind != Py_None) {
        Ref keep(Py_NewRef(bind));
        PyObject *m;
        int r = _PyObject_LookupAttr(bind, N.bind, &m);
        if (r < 0)
            return -1;
        if (r) {
            Ref mref(m);
            Ref out(PyObject_CallOneArg(m, self));
            if (!out)
                return -1;
        }
    }
    return 0;
}

// __init__(self, component_str, **kwargs)
static int h_init(PyObject *self, PyObject *args, PyObject *kwds) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > 1)
        return too_many_positional(nargs);
    // The keyword dict is this call's own, as a Python **kwargs is.
    Ref kwargs(kwds ? PyDict_Copy(kwds) : PyDict_New());
    if (!kwargs)
        return -1;
    Ref component_str;
    if (kwds && PyDict_GET_SIZE(kwds)) {
        int has = PyDict_Contains(kwargs.get(), N.self);
        if (has < 0)
            return -1;
        if (has)
            return given_twice("self");
        PyObject *cs = PyDict_GetItemWithError(kwargs.get(), N.component_str);
        if (cs) {
            if (nargs == 1)
                return given_twice("component_str");
            component_str = Ref(Py_NewRef(cs));
            if (PyDict_DelItem(kwargs.get(), N.component_str) < 0)
                return -1;
        } else if (PyErr_Occurred()) {
            return -1;
        }
    }
    if (nargs == 1)
        component_str = Ref(Py_NewRef(PyTuple_GET_ITEM(args, 0)));
    if (!component_str)
        return component_str_missing();
    return h_construct(self, component_str.get(), kwargs.get());
}

// Calling the class itself: `vuetify(component_str, **kwargs)` without the
// argument tuple and the double keyword dict of the generic type call.  Only
// used while the class keeps its own __new__ and __init__ (see
// tw::guarded_type_call); subclasses go through the ordinary type call.
static PyObject *h_call(PyTypeObject *tp, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    if (nargs > 1) {
        too_many_positional(nargs);
        return nullptr;
    }
    PyObject *component_str = nargs == 1 ? args[0] : nullptr;
    Ref kwargs(PyDict_New());
    if (!kwargs)
        return nullptr;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject *k = PyTuple_GET_ITEM(kwnames, i);
        if (name_is(k, N.component_str)) {
            if (component_str) {
                given_twice("component_str");
                return nullptr;
            }
            component_str = args[nargs + i];
            continue;
        }
        if (name_is(k, N.self)) {
            given_twice("self");
            return nullptr;
        }
        if (PyDict_SetItem(kwargs.get(), k, args[nargs + i]) < 0)
            return nullptr;
    }
    if (!component_str) {
        component_str_missing();
        return nullptr;
    }
    Ref self(tp->tp_alloc(tp, 0));
    if (!self || h_construct(self.get(), component_str, kwargs.get()) < 0)
        return nullptr;
    return self.release();
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

static PyObject *container_stack(PyObject *self) {
    PyObject *g = h_globals(self);
    if (!g)
        return nullptr;
    Ref cm(current_manager(g));
    if (!cm)
        return nullptr;
    return PyObject_GetAttr(cm.get(), N.container_stack);
}

// bool(self._with_context): 1 / 0, or -1 with an error.
static int with_context_on(PyObject *self) {
    Ref wc(h_get_internal(self, N._with_context));
    return wc ? PyObject_IsTrue(wc.get()) : -1;
}

static PyObject *h_enter(PyObject *self, PyObject *) {
    int t = with_context_on(self);
    if (t < 0)
        return nullptr;
    if (!t) {
        PyErr_Format(PyExc_TypeError, "'%s' object does not support the 'with' statement",
                     cls_name(self));
        return nullptr;
    }
    Ref stack(container_stack(self));
    if (!stack)
        return nullptr;
    Ref id(h_get_internal(self, N.id));
    if (!id)
        return nullptr;
    Ref r(PyObject_CallMethodOneArg(stack.get(), N.append, id.get()));
    if (!r)
        return nullptr;
    Py_RETURN_NONE;
}

static PyObject *h_exit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    static const char *const names[] = {"exc_type", "exc_val", "exc_tb"};
    PyObject *a[3];
    if (tw::bind_args("vuetify.__exit__", 1, names, 3, 3, args, nargs, kwnames, a) < 0)
        return nullptr;
    int t = with_context_on(self);
    if (t < 0)
        return nullptr;
    if (t) {
        Ref stack(container_stack(self));
        if (!stack)
            return nullptr;
        Ref r(PyObject_CallMethodNoArgs(stack.get(), N.pop));
        if (!r)
            return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *h_start(PyObject *self, PyObject *) {
    Ref r(PyObject_CallMethodNoArgs(self, N.__enter__));
    if (!r)
        return nullptr;
    return Py_NewRef(self);
}

static PyObject *h_end(PyObject *self, PyObject *) {
    PyObject *args[] = {self, Py_None, Py_None, Py_None};
    Ref r(PyObject_VectorcallMethod(N.__exit__, args, 4, nullptr));
    if (!r)
        return nullptr;
    return Py_NewRef(self);
}

static PyObject *h_on_data_changed(PyObject *self, PyObject *) {
    Ref data(h_get_internal(self, N._data));
    if (!data || aud_set_attr(data.get(), N._needs_update, Py_True) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

static PyObject *h_check_data_update(PyObject *self, PyObject *) {
    if (h_flush_impl(self) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

static PyObject *h_get_visible(PyObject *self, void *) {
    if (h_flush(self) < 0)
        return nullptr;
    Ref data(h_get_internal(self, N._data));
    return data ? PyObject_GetItem(data.get(), N.visible) : nullptr;
}

static PyObject *h_get_data(PyObject *self, void *) {
    if (h_flush(self) < 0)
        return nullptr;
    return h_get_internal(self, N._data);
}

static int h_set_data(PyObject *self, PyObject *value, void *closure) {
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "can't delete attribute '%s'",
                     static_cast<const char *>(closure));
        return -1;
    }
    return h_replace_data(self, value);
}

static PyObject *h_get_value(PyObject *self, void *) {
    if (h_flush(self) < 0)
        return nullptr;
    Ref data(h_get_internal(self, N._data));
    if (!data)
        return nullptr;
    if (PyDict_Check(data.get())) {
        PyObject *v = PyDict_GetItemWithError(data.get(), N.value);
        if (v)
            return Py_NewRef(v);
        if (PyErr_Occurred())
            return nullptr;
        Py_RETURN_NONE;
    }
    return PyObject_CallMethodOneArg(data.get(), N.get, N.value);
}

// ---------------------------------------------------------------------------
// Type
// ---------------------------------------------------------------------------

#define TWV_METH(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

static PyMethodDef h_methods[] = {
    {"__enter__", TWV_METH(h_enter), METH_NOARGS,
     "__enter__($self, /)\n--\n\nOpen the widget as a container: widgets created until "
     "__exit__ become its children."},
    {"__exit__", TWV_METH(h_exit), METH_FASTCALL | METH_KEYWORDS,
     "__exit__($self, exc_type, exc_val, exc_tb)\n--\n\nClose the container opened by "
     "__enter__."},
    {"start", TWV_METH(h_start), METH_NOARGS,
     "start($self, /)\n--\n\nOpen the widget as a container; returns the handle."},
    {"end", TWV_METH(h_end), METH_NOARGS,
     "end($self, /)\n--\n\nClose the container; returns the handle."},
    {"_on_data_changed", TWV_METH(h_on_data_changed), METH_NOARGS,
     "_on_data_changed($self, /)\n--\n\nMark the data dict dirty."},
    {"_check_data_update", TWV_METH(h_check_data_update), METH_NOARGS,
     "_check_data_update($self, /)\n--\n\nPush the record when the data dict is dirty."},
    {nullptr, nullptr, 0, nullptr},
};

static PyGetSetDef h_getset[] = {
    {"visible", h_get_visible, nullptr, "Flush, then the data item \"visible\".", nullptr},
    {"data", h_get_data, h_set_data, "The live data dict (flushes on read; assigning replaces it).",
     const_cast<char *>("data")},
    {"prop", h_get_data, h_set_data, "Same as data.", const_cast<char *>("prop")},
    {"value", h_get_value, nullptr, "Flush, then the data item \"value\" or None.", nullptr},
    HandleLayout::dict_getset,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static auto h_slots = HandleLayout::slots({
    {Py_tp_doc, const_cast<char *>(
                    "vuetify(component_str, **kwargs)\n--\n\n"
                    "Handle of a template widget: registers a \"vuetify\" component record "
                    "and exposes its live data dict.")},
    {Py_tp_new, reinterpret_cast<void *>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void *>(h_init)},
    {Py_tp_getattro, reinterpret_cast<void *>(h_getattro)},
    {Py_tp_setattro, reinterpret_cast<void *>(h_setattro)},
    {Py_tp_methods, h_methods},
    {Py_tp_getset, h_getset},
});

static PyType_Spec h_spec = HandleLayout::spec("tidewell.tw_core.vuetify.vuetify", h_slots.data());

PyType_Spec *handle_spec() { return &h_spec; }

void handle_type_ready(PyObject *type) {
    reinterpret_cast<PyTypeObject *>(type)->tp_vectorcall =
        tw::guarded_type_call<PyType_GenericNew, h_init, h_call>;
}

}  // namespace twv
