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

namespace {

PyObject *h_getattro(PyObject *self, PyObject *name);
int h_setattro(PyObject *self, PyObject *name, PyObject *value);
int h_init(PyObject *self, PyObject *args, PyObject *kwds);

inline PyObject *&h_dict_slot(PyObject *self) { return HandleLayout::dict_of(self); }

// Names that never fall through to the data dict.
inline bool is_reserved(PyObject *name) {
    return tw::starts_with_underscore(name) || tw::name_is(name, N.props) || tw::name_is(name, N.resource) ||
           tw::name_is(name, N.id);
}

// The error texts of the initialiser (vuetify.__init__(self, component_str, **kwargs)).
int too_many_positional(Py_ssize_t nargs) {
    PyErr_Format(PyExc_TypeError, "vuetify.__init__() takes 2 positional arguments but %zd were given", nargs + 1);
    return -1;
}

int given_twice(const char *param) {
    PyErr_Format(PyExc_TypeError, "vuetify.__init__() got multiple values for argument '%s'", param);
    return -1;
}

int component_str_missing() {
    PyErr_SetString(PyExc_TypeError, "vuetify.__init__() missing 1 required positional argument: 'component_str'");
    return -1;
}

// getattr(self, name) for a reserved name; 1 found, 0 absent, -1 error.
// Reserved names never reach the data dict, so when the type keeps our
// attribute hooks and has no class attribute of that name, the instance
// dict alone decides.
int h_lookup_internal(PyObject *self, PyObject *name, PyObject **res) {
    PyTypeObject *tp = Py_TYPE(self);
    if (tp->tp_getattro == h_getattro && tw::compat::type_lookup(tp, name) == nullptr) {
        *res = nullptr;
        PyObject *d = h_dict_slot(self);
        if (d != nullptr) {
            PyObject *v = PyDict_GetItemWithError(d, name);
            if (v != nullptr) {
                *res = Py_NewRef(v);
                return 1;
            }
            if (PyErr_Occurred()) return -1;
        }
        return 0;
    }
    return tw::compat::lookup_attr(self, name, res);
}

// self.<reserved name>: new reference, AttributeError when absent.
PyObject *h_get_internal(PyObject *self, PyObject *name) {
    PyTypeObject *tp = Py_TYPE(self);
    if (tp->tp_getattro == h_getattro && tw::compat::type_lookup(tp, name) == nullptr) {
        PyObject *d = h_dict_slot(self);
        if (d != nullptr) {
            PyObject *v = PyDict_GetItemWithError(d, name);
            if (v != nullptr) return Py_NewRef(v);
            if (PyErr_Occurred()) return nullptr;
        }
        return tw::set_no_attribute(self, name);
    }
    return PyObject_GetAttr(self, name);
}

// self.<reserved name> = v (write rule 1: a plain instance attribute).
int h_store_internal(PyObject *self, PyObject *name, PyObject *v) {
    if (Py_TYPE(self)->tp_setattro == h_setattro) return PyObject_GenericSetAttr(self, name, v);
    return PyObject_SetAttr(self, name, v);
}

PyObject *h_globals(PyObject *self) { return tw::module_dict_for(Py_TYPE(self)); }

int call_global1(PyObject *mdict, PyObject *name, PyObject *arg) {
    PyObject *f = tw::global_get(mdict, name);
    if (f == nullptr) return -1;
    Ref r(PyObject_CallOneArg(f, arg));
    return r ? 0 : -1;
}

// The flush: push the record when the data dict is dirty.
int h_flush_impl(PyObject *self) {
    PyObject *found;
    int r = h_lookup_internal(self, N._data, &found);
    if (r <= 0) return r;
    Ref data(found);
    r = aud_lookup_attr(data, N._needs_update, &found);
    if (r <= 0) return r;
    Ref flag(found);
    int dirty = found == Py_True ? 1 : found == Py_False ? 0 : PyObject_IsTrue(flag);
    if (dirty <= 0) return dirty;
    if (aud_set_attr(data, N._needs_update, Py_False) < 0) return -1;
    r = h_lookup_internal(self, N.resource, &found);
    if (r <= 0) return r;
    Ref resource(found);
    r = h_lookup_internal(self, N.id, &found);
    if (r <= 0) return r;
    Ref id(found);
    Ref content(PyObject_GetItem(resource, N.content));
    if (!content) return -1;
    Ref options(PyObject_GetItem(content, N.options));
    if (!options || PyObject_SetItem(options, N.data, data) < 0) return -1;
    PyObject *g = h_globals(self);
    return g != nullptr ? call_global1(g, N.update_cm, id) : -1;
}

// `descr` is the handle's own `_check_data_update`: the glue function that
// carries the OwnFlush marker.  The one recognised last is remembered (a
// strong reference, so that its identity stays valid), which makes the
// usual case one pointer compare.
bool is_own_flush(PyObject *descr) {
    if (descr == nullptr) return false;
    if (descr == N.own_flush) return true;
    if (!tw::has_state<OwnFlush>(descr)) return false;
    Py_XSETREF(N.own_flush, Py_NewRef(descr));
    return true;
}

// self._check_data_update(), calling the C++ flush directly unless a
// subclass or the instance replaced the method.
int h_flush(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    if (tp->tp_getattro == h_getattro && is_own_flush(tw::compat::type_lookup(tp, N._check_data_update))) {
        PyObject *d = h_dict_slot(self);
        int shadowed = d != nullptr ? PyDict_Contains(d, N._check_data_update) : 0;
        if (shadowed < 0) return -1;
        if (!shadowed) return h_flush_impl(self);
    }
    Ref r(PyObject_CallMethodNoArgs(self, N._check_data_update));
    return r ? 0 : -1;
}

// AutoUpdateDict(callback, source) through the module global, with a direct
// path for this module's own type (which ignores the callback anyway).
// `src` may be null for an empty source.
PyObject *make_data_dict(PyObject *aud_type, PyObject *callback_owner, PyObject *src) {
    if (aud_is_own_type(aud_type)) return aud_new_copy(reinterpret_cast<PyTypeObject *>(aud_type), src);
    Ref empty;
    if (src == nullptr) {
        empty = Ref(PyDict_New());
        if (!empty) return nullptr;
        src = empty;
    }
    Ref cb;
    if (callback_owner != nullptr) {
        cb = Ref(PyObject_GetAttr(callback_owner, N._on_data_changed));
        if (!cb) return nullptr;
    } else {
        cb = tw::none();
    }
    PyObject *args[] = {cb, src};
    return PyObject_Vectorcall(aud_type, args, 2, nullptr);
}

// Assigning `data` / `prop`: replace the data dict (each of its keys counts
// as written) and push the record.
int h_replace_data(PyObject *self, PyObject *value) {
    PyObject *g = h_globals(self);
    if (g == nullptr) return -1;
    PyObject *aud_type = tw::global_get(g, N.AutoUpdateDict);
    if (aud_type == nullptr) return -1;
    int inst = PyObject_IsInstance(value, aud_type);
    if (inst < 0) return -1;
    Ref nd(inst ? Py_NewRef(value) : make_data_dict(aud_type, nullptr, value));
    // The script wrote every key of the new data (write stamps: see autoupdatedict.cpp).
    if (!nd || aud_stamp_all(nd) < 0 || h_store_internal(self, N._data, nd) < 0) return -1;
    Ref resource(h_get_internal(self, N.resource));
    if (!resource) return -1;
    Ref content(PyObject_GetItem(resource, N.content));
    if (!content) return -1;
    Ref options(PyObject_GetItem(content, N.options));
    if (!options) return -1;
    Ref data(h_get_internal(self, N._data));
    if (!data || PyObject_SetItem(options, N.data, data) < 0) return -1;
    Ref id(h_get_internal(self, N.id));
    if (!id) return -1;
    return call_global1(g, N.update_cm, id);
}

// Does some class of the MRO hold a callable attribute `name`?
int mro_has_callable(PyTypeObject *tp, PyObject *name) {
    PyObject *mro = tw::compat::type_mro(tp);
    if (mro == nullptr) return 0;
    const Py_ssize_t n = PyTuple_GET_SIZE(mro);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *dict = tw::compat::type_dict(reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i)));
        if (dict == nullptr) continue;
        PyObject *v = PyDict_GetItemWithError(dict, name);
        if (v != nullptr) {
            if (PyCallable_Check(v) || PyObject_TypeCheck(v, &PyClassMethod_Type)) return 1;
        } else if (PyErr_Occurred()) {
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Attribute hooks
// ---------------------------------------------------------------------------

PyObject *h_getattro(PyObject *self, PyObject *name) {
    PyObject *r = tw::compat::generic_getattr_suppress(self, name);
    if (r != nullptr || PyErr_Occurred()) return r;
    if (is_reserved(name)) return tw::set_no_attribute(self, name);
    Ref data(h_get_internal(self, N._data));
    if (!data) return nullptr;
    r = tw::mapping_lookup(data, name);
    if (r != nullptr || PyErr_Occurred()) return r;
    return tw::set_no_attribute(self, name);
}

int h_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (value == nullptr || !PyUnicode_Check(name) || is_reserved(name) || PyCallable_Check(value))
        return PyObject_GenericSetAttr(self, name, value);
    if (tw::name_is(name, N.data) || tw::name_is(name, N.prop)) return h_replace_data(self, value);
    PyObject *d = h_dict_slot(self);
    if (d != nullptr) {
        int has = PyDict_Contains(d, name);
        if (has < 0) return -1;
        if (has) return PyObject_GenericSetAttr(self, name, value);
    }
    int meth = mro_has_callable(Py_TYPE(self), name);
    if (meth < 0) return -1;
    if (meth) return PyObject_GenericSetAttr(self, name, value);
    Ref data(h_get_internal(self, N._data));
    if (!data || PyObject_SetItem(data, name, value) < 0) return -1;
    return h_flush(self);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

// Replace binding values of `d` (a dict) by their current `value`, recording
// (key, binding) in `bindings`.  `setitem` writes through the mapping
// protocol (the data keyword may be any dict subclass).
int collect_bindings(PyObject *d, Ref &bindings, bool setitem) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    bool candidates = false;
    while (PyDict_Next(d, &pos, &k, &v)) {
        if (!tw::plainly_not_binding(v)) {
            candidates = true;
            break;
        }
    }
    if (!candidates) return 0;
    Ref snapshot(PyDict_Items(d));
    if (!snapshot) return -1;
    const Py_ssize_t n = PyList_GET_SIZE(snapshot.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(snapshot.get(), i);
        PyObject *key = PyTuple_GET_ITEM(item, 0);
        PyObject *val = PyTuple_GET_ITEM(item, 1);
        int b = tw::is_binding(val);
        if (b < 0) return -1;
        if (!b) continue;
        if (!bindings) {
            bindings = Ref(PyList_New(0));
            if (!bindings) return -1;
        }
        if (PyList_Append(bindings, item) < 0) return -1;
        Ref current(PyObject_GetAttr(val, N.value));
        if (!current) return -1;
        int rc = setitem ? PyObject_SetItem(d, key, current) : PyDict_SetItem(d, key, current);
        if (rc < 0) return -1;
    }
    return 0;
}

inline bool is_option_only(PyObject *k) {
    return PyUnicode_Check(k) &&
           (tw::name_is(k, N.data) || tw::name_is(k, N.bind) || tw::name_is(k, N.handlers) ||
            tw::name_is(k, N.with_context) || tw::name_is(k, N.visible) || tw::name_is(k, N.class_));
}

// Body of __init__; `kwargs` is this call's own keyword dict (it becomes the
// record's options).
int h_construct(PyObject *self, PyObject *component_str, PyObject *kwargs) {
    PyObject *g = h_globals(self);
    if (g == nullptr) return -1;

    // Bindings among the keywords, replaced by their current values.
    Ref bindings;
    if (collect_bindings(kwargs, bindings, false) < 0) return -1;

    // The data keyword and its binding items.  Without the keyword the data
    // is a new empty dict, made only when something is written into it.
    Ref data = Ref::borrow(PyDict_GetItemWithError(kwargs, N.data));
    if (!data && PyErr_Occurred()) return -1;
    if (data && PyDict_Check(data) && collect_bindings(data, bindings, true) < 0) return -1;

    // css_class, else className, as data key "_css_class".
    Ref css(tw::compat::dict_pop(kwargs, N.css_class, N.empty_str));
    if (!css) return -1;
    int truthy = PyObject_IsTrue(css);
    if (truthy < 0) return -1;
    if (!truthy) {
        css = Ref(tw::compat::dict_pop(kwargs, N.className, N.empty_str));
        if (!css || (truthy = PyObject_IsTrue(css)) < 0) return -1;
    }
    if (truthy) {
        if (!data && !(data = Ref(PyDict_New()))) return -1;
        if (PyObject_SetItem(data, N._css_class, css) < 0) return -1;
    }

    // The handle's own data dict: a dirty copy of `data`.
    PyObject *aud_type = tw::global_get(g, N.AutoUpdateDict);
    if (aud_type == nullptr) return -1;
    const bool own = aud_is_own_type(aud_type);
    Ref nd(make_data_dict(aud_type, self, data.get()));
    if (!nd || h_store_internal(self, N._data, nd) < 0) return -1;

    // Every other keyword is also a data key.
    {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwargs, &pos, &k, &v)) {
            if (is_option_only(k)) continue;
            // A fresh dict of our own type is dirty and has no callback, so
            // a plain store is exactly an item write.
            int rc = own ? PyDict_SetItem(nd, k, v) : PyObject_SetItem(nd, k, v);
            if (rc < 0) return -1;
        }
    }

    // The keyword dict becomes the record's options.
    if (PyDict_SetItem(kwargs, N.data, nd) < 0) return -1;
    if (PyObject *cls = PyDict_GetItemWithError(kwargs, N.class_)) {
        Ref clsval = Ref::borrow(cls);
        if (PyDict_DelItem(kwargs, N.class_) < 0 || PyDict_SetItem(kwargs, N.class_key, clsval) < 0) return -1;
    } else if (PyErr_Occurred()) {
        return -1;
    }
    PyObject *vis = PyDict_GetItemWithError(kwargs, N.visible);
    if (vis == nullptr && PyErr_Occurred()) return -1;
    if (PyDict_SetItem(kwargs, N.visible, vis != nullptr ? vis : Py_True) < 0) return -1;
    Ref handlers = Ref::borrow(PyDict_GetItemWithError(kwargs, N.handlers));
    if (!handlers) {
        if (PyErr_Occurred()) return -1;
        handlers = tw::none();
    }
    PyObject *wc = PyDict_GetItemWithError(kwargs, N.with_context);
    if (wc == nullptr && PyErr_Occurred()) return -1;
    if (h_store_internal(self, N._with_context, wc != nullptr ? wc : Py_True) < 0) return -1;

    // Register the record.
    Ref cm(current_manager(g));
    if (!cm) return -1;
    Ref content(PyDict_New());
    if (!content || PyDict_SetItem(content, N.template_, component_str) < 0 ||
        PyDict_SetItem(content, N.options, kwargs) < 0)
        return -1;
    PyObject *args[] = {cm, N.vuetify_kind, content, handlers};
    Ref record(PyObject_VectorcallMethod(N.add_component, args, 2, N.content_handlers));
    if (!record || h_store_internal(self, N.resource, record) < 0) return -1;

    PyObject *props_cls = tw::global_get(g, N.props);
    if (props_cls == nullptr) return -1;
    Ref props(PyObject_CallOneArg(props_cls, record));
    if (!props || h_store_internal(self, N.props, props) < 0) return -1;
    Ref id(PyObject_GetItem(record, N.id));
    if (!id || h_store_internal(self, N.id, id) < 0) return -1;

    // Bind state bindings: keyword bindings first, then data items.
    if (bindings) {
        const Py_ssize_t n = PyList_GET_SIZE(bindings.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(bindings.get(), i));
            PyObject *found;
            int r = tw::compat::lookup_attr(PyTuple_GET_ITEM(item.get(), 1), N.bind_to, &found);
            if (r < 0) return -1;
            if (!r) continue;
            Ref bind_to(found);
            PyObject *cargs[] = {self, PyTuple_GET_ITEM(item.get(), 0)};
            Ref out(PyObject_Vectorcall(bind_to, cargs, 2, nullptr));
            if (!out) return -1;
        }
    }

    // The `bind` option.
    PyObject *bind = PyDict_GetItemWithError(kwargs, N.bind);
    if (bind == nullptr) {
        if (PyErr_Occurred()) return -1;
    } else if (bind != Py_None) {
        Ref keep = Ref::borrow(bind);
        PyObject *found;
        int r = tw::compat::lookup_attr(keep, N.bind, &found);
        if (r < 0) return -1;
        if (r) {
            Ref method(found);
            Ref out(PyObject_CallOneArg(method, self));
            if (!out) return -1;
        }
    }
    return 0;
}

// __init__(self, component_str, **kwargs)
int h_init(PyObject *self, PyObject *args, PyObject *kwds) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > 1) return too_many_positional(nargs);
    // The keyword dict is this call's own, as a Python **kwargs is.
    Ref kwargs(kwds != nullptr ? PyDict_Copy(kwds) : PyDict_New());
    if (!kwargs) return -1;
    Ref component_str;
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        int has = PyDict_Contains(kwargs, N.self);
        if (has < 0) return -1;
        if (has) return given_twice("self");
        if (PyObject *cs = PyDict_GetItemWithError(kwargs, N.component_str)) {
            if (nargs == 1) return given_twice("component_str");
            component_str = Ref::borrow(cs);
            if (PyDict_DelItem(kwargs, N.component_str) < 0) return -1;
        } else if (PyErr_Occurred()) {
            return -1;
        }
    }
    if (nargs == 1) component_str = Ref::borrow(PyTuple_GET_ITEM(args, 0));
    if (!component_str) return component_str_missing();
    return h_construct(self, component_str, kwargs);
}

// Calling the class itself: `vuetify(component_str, **kwargs)` without the
// argument tuple and the double keyword dict of the generic type call.  Only
// used while the class keeps its own __new__ and __init__ (see
// tw::guarded_type_call); subclasses go through the ordinary type call.
PyObject *h_call(PyTypeObject *tp, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    if (nargs > 1) {
        too_many_positional(nargs);
        return nullptr;
    }
    PyObject *component_str = nargs == 1 ? args[0] : nullptr;
    Ref kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject *k = PyTuple_GET_ITEM(kwnames, i);
        if (tw::name_is(k, N.component_str)) {
            if (component_str != nullptr) {
                given_twice("component_str");
                return nullptr;
            }
            component_str = args[nargs + i];
            continue;
        }
        if (tw::name_is(k, N.self)) {
            given_twice("self");
            return nullptr;
        }
        if (PyDict_SetItem(kwargs, k, args[nargs + i]) < 0) return nullptr;
    }
    if (component_str == nullptr) {
        component_str_missing();
        return nullptr;
    }
    Ref self(tp->tp_alloc(tp, 0));
    if (!self || h_construct(self, component_str, kwargs) < 0) return nullptr;
    return self.release();
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

PyObject *h_get_visible(PyObject *self, void *) {
    if (h_flush(self) < 0) return nullptr;
    Ref data(h_get_internal(self, N._data));
    return data ? PyObject_GetItem(data, N.visible) : nullptr;
}

PyObject *h_get_data(PyObject *self, void *) {
    if (h_flush(self) < 0) return nullptr;
    return h_get_internal(self, N._data);
}

int h_set_data(PyObject *self, PyObject *value, void *closure) {
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "can't delete attribute '%s'", static_cast<const char *>(closure));
        return -1;
    }
    return h_replace_data(self, value);
}

PyObject *h_get_value(PyObject *self, void *) {
    if (h_flush(self) < 0) return nullptr;
    Ref data(h_get_internal(self, N._data));
    if (!data) return nullptr;
    if (PyDict_Check(data)) {
        PyObject *v = PyDict_GetItemWithError(data, N.value);
        if (v != nullptr) return Py_NewRef(v);
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    return PyObject_CallMethodOneArg(data, N.get, N.value);
}

// ---------------------------------------------------------------------------
// Type
// ---------------------------------------------------------------------------

PyGetSetDef h_getset[] = {
    {"visible", h_get_visible, nullptr, "Flush, then the data item \"visible\".", nullptr},
    {"data", h_get_data, h_set_data, "The live data dict (flushes on read; assigning replaces it).",
     const_cast<char *>("data")},
    {"prop", h_get_data, h_set_data, "Same as data.", const_cast<char *>("prop")},
    {"value", h_get_value, nullptr, "Flush, then the data item \"value\" or None.", nullptr},
    HandleLayout::dict_getset,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

auto h_slots = HandleLayout::slots({
    {Py_tp_doc, const_cast<char *>("vuetify(component_str, **kwargs)\n--\n\n"
                                   "Handle of a template widget: registers a \"vuetify\" component record "
                                   "and exposes its live data dict.")},
    {Py_tp_new, reinterpret_cast<void *>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void *>(h_init)},
    {Py_tp_getattro, reinterpret_cast<void *>(h_getattro)},
    {Py_tp_setattro, reinterpret_cast<void *>(h_setattro)},
    {Py_tp_getset, h_getset},
});

PyType_Spec h_spec = HandleLayout::spec("tidewell.tw_core.vuetify.vuetify", h_slots.data());

// getcm().container_stack
Ref container_stack(PyObject *self) {
    Ref cm = tw::steal(current_manager(tw::globals_of(Py_TYPE(self))));
    return tw::getattr(cm, "container_stack"_n);
}

// bool(self._with_context)
bool with_context_on(PyObject *self) { return tw::truthy(tw::steal(h_get_internal(self, N._with_context))); }

}  // namespace

PyType_Spec *handle_spec() { return &h_spec; }

void handle_type_ready(PyObject *type) {
    tw::compat::set_type_vectorcall(reinterpret_cast<PyTypeObject *>(type),
                                    tw::guarded_type_call<PyType_GenericNew, h_init, h_call>);
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

// __enter__(self): open the handle as a container.
Ref h_enter(PyObject *, SelfArgs &a) {
    if (!with_context_on(a.self))
        tw::raise(PyExc_TypeError, "'%s' object does not support the 'with' statement",
                  tw::compat::type_name(Py_TYPE(a.self)));
    Ref stack = container_stack(a.self);
    tw::call_method(stack, "append"_n, tw::steal(h_get_internal(a.self, "id"_n)));
    return tw::none();
}

// __exit__(self, exc_type, exc_val, exc_tb): close it; never suppresses.
Ref h_exit(PyObject *, ExitArgs &a) {
    if (with_context_on(a.self)) tw::call_method(container_stack(a.self), "pop"_n);
    return tw::none();
}

// start(self): self.__enter__(); returns self.
Ref h_start(PyObject *, SelfArgs &a) {
    tw::call_method(a.self, "__enter__"_n);
    return a.self.ref();
}

// end(self): self.__exit__(None, None, None); returns self.
Ref h_end(PyObject *, SelfArgs &a) {
    tw::call_method(a.self, "__exit__"_n, Py_None, Py_None, Py_None);
    return a.self.ref();
}

// _on_data_changed(self): mark the data dict dirty.
Ref h_on_data_changed(PyObject *, SelfArgs &a) {
    Ref data = tw::steal(h_get_internal(a.self, "_data"_n));
    tw::check(aud_set_attr(data, "_needs_update"_n, Py_True));
    return tw::none();
}

// _check_data_update(self): push the record when the data dict is dirty.
Ref h_check_data_update(PyObject *, SelfArgs &a) {
    tw::check(h_flush_impl(a.self));
    return tw::none();
}

}  // namespace twv
