// Module tidewell.tw_core.reactive: reactive state for user scripts.
//
//   ReactiveValue     one value and the callables to run when it changes
//   StatePropBinding  "state.name": a reference to one named value of a state,
//                     the object that widget keywords accept; bind_to() ties
//                     the value to a data key of a widget in both directions
//   State             the container of named values, with watch()
//
// All three are heap types whose state lives in the instance __dict__ (plain
// instance attributes, visible to the GC, to vars() and to copy/pickle).  The
// paths that run on every change (a state write walking its callbacks, a
// widget data write running the binding dispatcher) talk to the C API
// directly with interned names.
//
// The module imports nothing.  The classes it instantiates itself
// (ReactiveValue for a new name, StatePropBinding for `state.name`) are looked
// up among the module globals at call time, as a Python module would.
#include "tw/capi.hpp"
#include "tw/function.hpp"
#include "tw/module.hpp"

#include <string>
#include <vector>

namespace py = pybind11;
using namespace tw::literals;

namespace {

// Instance layout shared by the three classes: everything is in __dict__.
using Layout = tw::DictLayout<>;

// ---------------------------------------------------------------------------
// ReactiveValue
// ---------------------------------------------------------------------------

int rv_set_value(PyObject *self, PyObject *value, void *);

// Calls every entry of `callbacks` with `value`, walking by position and
// reading the length again before every step (entries added during the walk
// are called too; a replaced list does not stop the walk over this one).
void run_callbacks(py::handle callbacks, py::handle value) {
    PyObject *cbs = callbacks.ptr();
    if (PyList_CheckExact(cbs)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cbs); ++i) {
            py::object cb = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(cbs, i));
            py::object r = tw::steal(PyObject_CallOneArg(cb.ptr(), value.ptr()));
        }
        return;
    }
    for (Py_ssize_t i = 0; i < tw::size(callbacks); ++i) {
        py::object cb = tw::steal(PySequence_GetItem(cbs, i));
        py::object r = tw::steal(PyObject_CallOneArg(cb.ptr(), value.ptr()));
    }
}

// The change step: store and notify unless `stored != new` is false.
void rv_change(PyObject *self, PyObject *new_value) {
    py::object old = tw::getattr(self, "_value"_n);
    if (!tw::differ(old, new_value)) return;
    tw::setattr(self, "_value"_n, new_value);
    py::object callbacks = tw::getattr(self, "_callbacks"_n);
    run_callbacks(callbacks, new_value);
}

// `rv.value = v` for an object whose `value` is our own property and whose
// attribute assignment is the ordinary one: the change step directly.
void assign_value(py::handle rv, py::handle v) {
    PyTypeObject *tp = Py_TYPE(rv.ptr());
    if (tp->tp_setattro == PyObject_GenericSetAttr) {
        PyObject *descr = _PyType_Lookup(tp, "value"_n);
        if (descr != nullptr && Py_IS_TYPE(descr, &PyGetSetDescr_Type) &&
            reinterpret_cast<PyGetSetDescrObject *>(descr)->d_getset->set == rv_set_value) {
            rv_change(rv.ptr(), v.ptr());
            return;
        }
    }
    tw::setattr(rv, "value"_n, v);
}

PyObject *rv_get_value(PyObject *self, void *) { return PyObject_GetAttr(self, "_value"_n); }

int rv_set_value(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "property 'value' of '%.100s' object has no deleter",
                     _PyType_Name(Py_TYPE(self)));
        return -1;
    }
    return tw::guard([&] {
        rv_change(self, value);
        return 0;
    });
}

PyObject *rv_repr(PyObject *self) {
    return tw::guard([&]() -> PyObject * {
        py::object v = tw::getattr(self, "_value"_n);
        return PyUnicode_FromFormat("Reactive(%S)", v.ptr());
    });
}

// __init__(self, value=None, callback=None)
py::object rv_init(PyObject *, tw::Args &a) {
    tw::setattr(a[0], "_value"_n, a[1]);
    py::object callbacks = tw::steal(PyList_New(0));
    tw::setattr(a[0], "_callbacks"_n, callbacks);
    if (tw::truthy(a[2]) && PyList_Append(callbacks.ptr(), a[2]) < 0) tw::throw_error();
    return py::none();
}

// add_callback(self, callback): append unless an equal entry is present.
py::object rv_add_callback(PyObject *, tw::Args &a) {
    py::object callbacks = tw::getattr(a[0], "_callbacks"_n);
    if (!tw::contains(callbacks, a[1])) tw::call_method(callbacks, "append"_n, a[1]);
    return py::none();
}

// remove_callback(self, callback): remove the first equal entry, if any.
py::object rv_remove_callback(PyObject *, tw::Args &a) {
    py::object callbacks = tw::getattr(a[0], "_callbacks"_n);
    if (tw::contains(callbacks, a[1])) tw::call_method(callbacks, "remove"_n, a[1]);
    return py::none();
}

// clear_callbacks(self): a new empty list (the old one is left as it is).
py::object rv_clear_callbacks(PyObject *, tw::Args &a) {
    tw::setattr(a[0], "_callbacks"_n, tw::steal(PyList_New(0)));
    return py::none();
}

PyGetSetDef rv_getset[] = {
    {"value", rv_get_value, rv_set_value, "当前值；赋予不相等的新值时依次调用回调", nullptr},
    Layout::dict_getset,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

auto rv_slots = Layout::slots({
    {Py_tp_doc, const_cast<char *>("响应式值包装器")},
    {Py_tp_repr, reinterpret_cast<void *>(rv_repr)},
    {Py_tp_getset, rv_getset},
});

PyType_Spec rv_spec = Layout::spec("tidewell.tw_core.reactive.ReactiveValue", rv_slots.data());

// ---------------------------------------------------------------------------
// StatePropBinding
// ---------------------------------------------------------------------------

PyObject *spb_get_value(PyObject *self, void *) {
    return tw::guard([&]() -> PyObject * {
        py::object state = tw::getattr(self, "_state"_n);
        py::object name = tw::getattr(self, "_attr_name"_n);
        return tw::call_method(state, "get_value"_n, name).release().ptr();
    });
}

int spb_set_value(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "property 'value' of '%.100s' object has no deleter",
                     _PyType_Name(Py_TYPE(self)));
        return -1;
    }
    return tw::guard([&] {
        py::object state = tw::getattr(self, "_state"_n);
        py::object name = tw::getattr(self, "_attr_name"_n);
        tw::setattr(state, name.ptr(), value);
        return 0;
    });
}

PyObject *spb_repr(PyObject *self) {
    return tw::guard([&]() -> PyObject * {
        py::object state = tw::getattr(self, "_state"_n);
        py::object name = tw::getattr(self, "_attr_name"_n);
        return PyUnicode_FromFormat("StatePropBinding(%S, '%S')", state.ptr(), name.ptr());
    });
}

// __init__(self, state, attr_name)
py::object spb_init(PyObject *, tw::Args &a) {
    tw::setattr(a[0], "_state"_n, a[1]);
    tw::setattr(a[0], "_attr_name"_n, a[2]);
    return py::none();
}

// ---- the closures that bind_to makes

// state_to_component(v), captures (component, prop_name): writes `v` into the
// widget's data key and pushes the widget through its own flush.
PyObject *state_to_component(PyObject *fn, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    tw::RawArgs a(fn, args, nargs, kwnames, 1);
    PyObject *v = a[0];
    PyObject *component = tw::capture(fn, 0);
    PyObject *key = tw::capture(fn, 1);

    // The flag silences this widget's own dispatcher while we write.
    py::object data = tw::getattr(component, "_data"_n);
    tw::setattr(data, "_updating_from_state"_n, Py_True);
    tw::try_finally(
        [&] {
            py::object current = tw::getattr_opt(component, "_data"_n);
            if (current && PyDict_Check(current.ptr())) tw::setitem(current, key, v);
            // Reading `prop` flushes a widget handle: the write above
            // makes it push its record.
            if (tw::getattr_opt(component, "prop"_n)) {
                PyObject *prop = PyObject_GetAttr(component, "prop"_n);
                int rc = prop == nullptr ? -1 : PyObject_SetAttr(prop, key, v);
                Py_XDECREF(prop);
                if (rc < 0) {
                    if (!PyErr_ExceptionMatches(PyExc_Exception)) tw::throw_error();
                    PyErr_Clear();
                }
            }
        },
        [&] { tw::setattr(data, "_updating_from_state"_n, Py_False); });
    Py_RETURN_NONE;
}

// int(s) / float(s) for a widget string compared with a numeric state value;
// a string that does not convert stays as it is.
py::object numeric_from_text(py::handle text) {
    PyObject *r = tw::contains(text, "."_n) ? PyNumber_Float(text.ptr()) : PyNumber_Long(text.ptr());
    if (r != nullptr) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError))
        tw::throw_error();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(text);
}

// The body of new_update_callback after the two flag checks.
void widget_to_state(PyObject *binding, PyObject *component, PyObject *key) {
    py::object wv;
    py::object data = tw::getattr_opt(component, "_data"_n);
    if (data && PyDict_Check(data.ptr())) {
        PyObject *v = PyDict_GetItemWithError(data.ptr(), key);
        if (v == nullptr && PyErr_Occurred()) tw::throw_error();
        wv = py::reinterpret_borrow<py::object>(v != nullptr ? v : Py_None);
    } else {
        py::object prop = tw::getattr(component, "prop"_n);
        wv = tw::getattr(prop, key);
    }
    if (tw::check(tw::is_binding(wv.ptr()))) wv = tw::getattr(wv, "value"_n);

    py::object state = tw::getattr(binding, "_state"_n);
    py::object name = tw::getattr(binding, "_attr_name"_n);
    py::object sv = tw::call_method(state, "get_value"_n, name);

    if ((PyLong_Check(sv.ptr()) || PyFloat_Check(sv.ptr())) && PyUnicode_Check(wv.ptr()))
        wv = numeric_from_text(wv);

    if (tw::differ(wv, sv)) tw::setattr(state, name.ptr(), wv);
}

// new_update_callback(), captures (binding, component, prop_name): compares
// the widget's key with the state value and assigns the state when they
// differ.  KeyError and AttributeError end it silently.
PyObject *new_update_callback(PyObject *fn, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    tw::RawArgs(fn, args, nargs, kwnames, 0);  // no parameters: only checks the call
    PyObject *binding = tw::capture(fn, 0);
    PyObject *component = tw::capture(fn, 1);
    PyObject *key = tw::capture(fn, 2);

    py::object data = tw::getattr(component, "_data"_n);
    // Both flags only ever stop the step; the echo flag is the one that
    // is usually present, so it is read first.
    py::object flag = tw::getattr_opt(data, "_updating_from_state"_n);
    if (flag && tw::truthy(flag)) Py_RETURN_NONE;
    flag = tw::getattr_opt(data, "_triggering_callbacks"_n);
    if (flag && tw::truthy(flag)) Py_RETURN_NONE;
    flag = py::object();
    data = py::object();

    try {
        widget_to_state(binding, component, key);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_AttributeError)) throw;
    }
    Py_RETURN_NONE;
}

// trigger_all_callbacks(), captures (prop_callbacks,): the dispatcher that the
// data dict runs after every write; runs each distinct data-side step once.
PyObject *trigger_all_callbacks(PyObject *fn, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    tw::RawArgs(fn, args, nargs, kwnames, 0);  // no parameters: only checks the call
    PyObject *callbacks = tw::capture(fn, 0);

    // Steps already run: our own functions compare by identity, so a
    // small array does; anything else goes through a set.
    PyObject *seen_fast[8];
    std::vector<PyObject *> seen_more;
    int nseen = 0;
    py::object seen_set;
    auto first_time = [&](PyObject *cb) -> bool {
        if (tw::is_function(cb)) {
            for (int i = 0; i < nseen; ++i)
                if (seen_fast[i] == cb) return false;
            for (PyObject *s : seen_more)
                if (s == cb) return false;
            if (nseen < 8) seen_fast[nseen++] = cb;
            else seen_more.push_back(cb);
            return true;
        }
        if (!seen_set) seen_set = tw::steal(PySet_New(nullptr));
        int has = PySet_Contains(seen_set.ptr(), cb);
        if (has < 0) tw::throw_error();
        if (has) return false;
        if (PySet_Add(seen_set.ptr(), cb) < 0) tw::throw_error();
        return true;
    };
    // Every step seen here stays referenced by the dict or by `keep`
    // until the walk ends, so the identities above stay valid.
    std::vector<py::object> keep;

    if (PyDict_CheckExact(callbacks)) {
        const Py_ssize_t used = PyDict_GET_SIZE(callbacks);
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (true) {
            if (PyDict_GET_SIZE(callbacks) != used) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                tw::throw_error();
            }
            if (!PyDict_Next(callbacks, &pos, &k, &v)) break;
            py::object cb = py::reinterpret_borrow<py::object>(v);
            if (!first_time(cb.ptr())) continue;
            keep.push_back(cb);
            tw::call(cb);
        }
    } else {
        py::object values = tw::call_method(callbacks, "values"_n);
        py::object it = tw::steal(PyObject_GetIter(values.ptr()));
        while (PyObject *item = PyIter_Next(it.ptr())) {
            py::object cb = py::reinterpret_steal<py::object>(item);
            if (!first_time(cb.ptr())) continue;
            keep.push_back(cb);
            tw::call(cb);
        }
        if (PyErr_Occurred()) tw::throw_error();
    }
    Py_RETURN_NONE;
}

// _component_bindings[id(component)][key] = callback, creating the inner dict.
void record_binding(py::handle bindings, py::handle cid, py::handle key, py::handle callback) {
    py::object inner = tw::mapping_get(bindings, cid);
    if (!inner) {
        inner = tw::steal(PyDict_New());
        tw::setitem(bindings, cid, inner);
    }
    tw::setitem(inner, key, callback);
}

// bind_to(self, component, prop_name); captures the prototypes of the three
// closures (state_to_component, new_update_callback, trigger_all_callbacks).
py::object spb_bind_to(PyObject *fn, tw::Args &a) {
    PyObject *self = a[0];
    PyObject *component = a[1];
    PyObject *key = a[2];

    py::object state = tw::getattr(self, "_state"_n);
    py::object name = tw::getattr(self, "_attr_name"_n);
    py::object rv = tw::call_method(state, "get_reactive"_n, name);

    // A widget whose data cannot carry the binding is refused before
    // anything is registered.
    py::object data = tw::getattr(component, "_data"_n);
    if (!PyDict_Check(data.ptr()))
        tw::raise(PyExc_TypeError, "bind_to() needs a widget whose _data is a dict, not '%.100s'",
                  _PyType_Name(Py_TYPE(data.ptr())));
    if (!tw::getattr_opt(data, "_prop_callbacks"_n))
        tw::setattr(data, "_prop_callbacks"_n, tw::steal(PyDict_New()));

    // The callback an earlier binding recorded for this widget.
    py::object bindings = tw::getattr(state, "_component_bindings"_n);
    py::object cid = tw::steal(PyLong_FromVoidPtr(component));
    py::object old;
    if (py::object inner = tw::mapping_get(bindings, cid)) old = tw::mapping_get(inner, name);

    py::object s2c = tw::make_closure(tw::capture(fn, 0), {component, key});

    if (old && tw::truthy(old)) {
        py::object callbacks = tw::getattr(rv, "_callbacks"_n);
        if (tw::contains(callbacks, old)) tw::call_method(callbacks, "remove"_n, old);
    }
    tw::call_method(rv, "add_callback"_n, s2c);

    py::object prop_callbacks = tw::getattr(data, "_prop_callbacks"_n);
    if (tw::contains(prop_callbacks, key)) {
        // This key of this widget is bound already: its data-side step and
        // dispatcher stay as they are.
        record_binding(bindings, cid, name, s2c);
    } else {
        py::object nuc = tw::make_closure(tw::capture(fn, 1), {self, component, key});
        tw::setitem(prop_callbacks, key, nuc);
        py::object tac = tw::make_closure(tw::capture(fn, 2), {prop_callbacks});
        tw::setattr(data, "_update_callback"_n, tac);
        record_binding(bindings, cid, key, s2c);
    }

    // Initial synchronisation (pushes the widget through its flush).
    tw::call(s2c, tw::getattr(rv, "value"_n));
    return py::none();
}

PyGetSetDef spb_getset[] = {
    {"value", spb_get_value, spb_set_value, "绑定的状态值：读取时向状态查询，赋值时写入状态",
     nullptr},
    Layout::dict_getset,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

auto spb_slots = Layout::slots({
    {Py_tp_doc, const_cast<char *>("\n    State 属性绑定包装器，用于实现 mystate.prop.attr 语法\n    ")},
    {Py_tp_repr, reinterpret_cast<void *>(spb_repr)},
    {Py_tp_getset, spb_getset},
});

PyType_Spec spb_spec = Layout::spec("tidewell.tw_core.reactive.StatePropBinding", spb_slots.data());

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

inline bool is_own_entry(PyObject *name) {
    return tw::name_is(name, "_reactive_data"_n) || tw::name_is(name, "_component_bindings"_n);
}

// The ReactiveValue of `name`, or an empty object when the state lacks it.
py::object find_reactive(PyObject *self, PyObject *name) {
    py::object data = tw::getattr(self, "_reactive_data"_n);
    return tw::mapping_get(data, name);
}

// ... or the standard AttributeError.
py::object get_reactive(PyObject *self, PyObject *name) {
    py::object rv = find_reactive(self, name);
    if (!rv) tw::raise_no_attribute(self, name);
    return rv;
}

// Module global `name` of the module that made the type of `self`.
PyObject *module_global(PyObject *self, PyObject *name) {
    return tw::global(tw::globals_of(Py_TYPE(self)), name);
}

// What `state.name` gives when ordinary lookup found nothing.
py::object state_getattr(PyObject *self, PyObject *name) {
    if (is_own_entry(name)) {
        PyObject **dp = _PyObject_GetDictPtr(self);
        PyObject *v = (dp != nullptr && *dp != nullptr) ? PyDict_GetItemWithError(*dp, name) : nullptr;
        if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred()) tw::throw_error();
        tw::raise_no_attribute(self, name);
    }
    py::object data = tw::getattr_opt(self, "_reactive_data"_n);
    if (!data || !tw::mapping_get(data, name)) tw::raise_no_attribute(self, name);
    return tw::call(module_global(self, "StatePropBinding"_n), self, name);
}

PyObject *state_getattro(PyObject *self, PyObject *name) {
    PyObject *r = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (r != nullptr || PyErr_Occurred()) return r;
    return tw::guard([&] { return state_getattr(self, name).release().ptr(); });
}

int state_setattro(PyObject *self, PyObject *name, PyObject *value) {
    // Deleting an attribute is the ordinary object behaviour.
    if (value == nullptr || !PyUnicode_Check(name)) return PyObject_GenericSetAttr(self, name, value);
    return tw::guard([&] {
        if (is_own_entry(name)) {
            py::object d = tw::steal(PyObject_GenericGetDict(self, nullptr));
            tw::check(PyDict_SetItem(d.ptr(), name, value));
            return 0;
        }
        py::object data = tw::getattr(self, "_reactive_data"_n);
        if (py::object rv = tw::mapping_get(data, name)) {
            assign_value(rv, value);
        } else {
            py::object fresh = tw::call(module_global(self, "ReactiveValue"_n), value);
            tw::setitem(data, name, fresh);
        }
        return 0;
    });
}

PyObject *state_repr(PyObject *self) {
    return tw::guard([&]() -> PyObject * {
        py::object data = tw::getattr(self, "_reactive_data"_n);
        py::object items = tw::call_method(data, "items"_n);
        py::object it = tw::steal(PyObject_GetIter(items.ptr()));
        py::object values = tw::steal(PyDict_New());
        while (PyObject *item = PyIter_Next(it.ptr())) {
            py::object pair = py::reinterpret_steal<py::object>(item);
            py::object k = tw::steal(PySequence_GetItem(pair.ptr(), 0));
            py::object rv = tw::steal(PySequence_GetItem(pair.ptr(), 1));
            tw::setitem(values, k, tw::getattr(rv, "value"_n));
        }
        if (PyErr_Occurred()) tw::throw_error();
        return PyUnicode_FromFormat("State(%S)", values.ptr());
    });
}

// __init__(self, **initial_data)
py::object state_init(PyObject *fn, tw::Args &a) {
    PyObject *self = a[0];
    PyObject *initial = a[1];
    py::object d = tw::steal(PyObject_GenericGetDict(self, nullptr));
    py::object data = tw::steal(PyDict_New());
    tw::check(PyDict_SetItem(d.ptr(), "_reactive_data"_n, data.ptr()));
    py::object bindings = tw::steal(PyDict_New());
    tw::check(PyDict_SetItem(d.ptr(), "_component_bindings"_n, bindings.ptr()));
    PyObject *rv_type = tw::fn_global(fn, "ReactiveValue"_n);
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(initial, &pos, &k, &v)) {
        py::object rv = tw::call(rv_type, v);
        tw::check(PyDict_SetItem(data.ptr(), k, rv.ptr()));
    }
    return py::none();
}

// __getattr__(self, name): the fallback of attribute reads.
py::object state_getattr_method(PyObject *, tw::Args &a) { return state_getattr(a[0], a[1]); }

py::object state_get_reactive(PyObject *, tw::Args &a) { return get_reactive(a[0], a[1]); }

py::object state_get_value(PyObject *, tw::Args &a) {
    return tw::getattr(get_reactive(a[0], a[1]), "value"_n);
}

// watch(self, prop_name) -> decorator; captures (decorator prototype,
// "*" callback prototype).
py::object state_watch(PyObject *fn, tw::Args &a) {
    return tw::make_closure(tw::capture(fn, 0), {a[0], a[1], tw::capture(fn, 1)});
}

// decorator(func), captures (state, prop_name, "*" callback prototype).
py::object watch_decorator(PyObject *fn, tw::Args &a) {
    PyObject *state = tw::capture(fn, 0);
    PyObject *prop_name = tw::capture(fn, 1);
    PyObject *func = a[0];
    py::object is_all = tw::steal(PyObject_RichCompare(prop_name, "*"_n, Py_EQ));
    if (tw::truthy(is_all)) {
        // Every name present now gets a callback of its own.
        py::object data = tw::getattr(state, "_reactive_data"_n);
        py::object items = tw::steal(PySequence_List(tw::call_method(data, "items"_n).ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            PyObject *pair = PyList_GET_ITEM(items.ptr(), i);
            py::object name = tw::steal(PySequence_GetItem(pair, 0));
            py::object rv = tw::steal(PySequence_GetItem(pair, 1));
            py::object cb = tw::make_closure(tw::capture(fn, 2), {func, name});
            tw::call_method(rv, "add_callback"_n, cb);
        }
    } else {
        py::object rv = get_reactive(state, prop_name);
        tw::call_method(rv, "add_callback"_n, func);
    }
    return py::reinterpret_borrow<py::object>(func);
}

// callback(value), captures (func, name): func(name, value), result dropped.
PyObject *watch_all_callback(PyObject *fn, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    tw::RawArgs a(fn, args, nargs, kwnames, 1);
    tw::call(tw::capture(fn, 0), tw::capture(fn, 1), a[0]);
    Py_RETURN_NONE;
}

constexpr const char *kStateDoc =
    "\n"
    "    响应式状态容器，用于管理组件的响应式数据\n"
    "\n"
    "    用法示例:\n"
    "        # 1. 创建状态，包含三个值\n"
    "        state = tw.State(count=0, name=\"访客\", show=True)\n"
    "\n"
    "        # 2. 创建组件时把状态属性作为关键字参数传入（推荐方式）\n"
    "        tw.text_input(label=\"姓名\", value=state.name)\n"
    "        tw.numfield(value=state.count)\n"
    "\n"
    "        # 3. 给状态属性赋新值，所有绑定的组件随之更新\n"
    "        state.count = 5\n"
    "        state.name = \"张三\"\n"
    "\n"
    "        # 4. 通过 .value 读取当前值\n"
    "        print(state.count.value)\n"
    "    ";

auto state_slots = Layout::slots({
    {Py_tp_doc, const_cast<char *>(kStateDoc)},
    {Py_tp_getattro, reinterpret_cast<void *>(state_getattro)},
    {Py_tp_setattro, reinterpret_cast<void *>(state_setattro)},
    {Py_tp_repr, reinterpret_cast<void *>(state_repr)},
});

PyType_Spec state_spec = Layout::spec("tidewell.tw_core.reactive.State", state_slots.data());

}  // namespace

TW_MODULE(reactive, m) {
    // ---- ReactiveValue
    py::object rv_type = tw::make_type(m, &rv_spec);
    rv_type.attr("__init__") =
        tw::FunctionBuilder(m, "__init__")
            .method("ReactiveValue")
            .doc("创建响应式值\n\n"
                 "Args:\n"
                 "    value: 初始值，默认为 None\n"
                 "    callback: 可选的变化回调，为真值时加入回调列表\n\n"
                 "Returns:\n"
                 "    None")
            .arg("value", py::none())
            .arg("callback", py::none())
            .impl(rv_init)
            .build();
    rv_type.attr("add_callback") =
        tw::FunctionBuilder(m, "add_callback")
            .method("ReactiveValue")
            .doc("添加变化回调（已存在相等的回调时不重复添加）\n\n"
                 "Args:\n"
                 "    callback: 值变化时调用的函数，参数为新值\n\n"
                 "Returns:\n"
                 "    None")
            .arg("callback")
            .impl(rv_add_callback)
            .build();
    rv_type.attr("remove_callback") =
        tw::FunctionBuilder(m, "remove_callback")
            .method("ReactiveValue")
            .doc("移除变化回调（不存在时什么也不做）\n\n"
                 "Args:\n"
                 "    callback: 要移除的回调函数\n\n"
                 "Returns:\n"
                 "    None")
            .arg("callback")
            .impl(rv_remove_callback)
            .build();
    rv_type.attr("clear_callbacks") =
        tw::FunctionBuilder(m, "clear_callbacks")
            .method("ReactiveValue")
            .doc("清空所有变化回调\n\n"
                 "Returns:\n"
                 "    None")
            .impl(rv_clear_callbacks)
            .build();
    m.attr("ReactiveValue") = rv_type;

    // ---- StatePropBinding
    py::object spb_type = tw::make_type(m, &spb_spec);
    spb_type.attr("__init__") =
        tw::FunctionBuilder(m, "__init__")
            .method("StatePropBinding")
            .doc("创建状态属性绑定\n\n"
                 "Args:\n"
                 "    state: 所属的 State 对象\n"
                 "    attr_name: 状态中的属性名\n\n"
                 "Returns:\n"
                 "    None")
            .arg("state")
            .arg("attr_name")
            .impl(spb_init)
            .build();
    {
        const char *locals = "StatePropBinding.bind_to.<locals>.";
        std::string q = locals;
        py::object s2c = tw::FunctionBuilder(m, "state_to_component")
                             .qualname((q + "state_to_component").c_str())
                             .arg("v")
                             .impl(state_to_component)
                             .build();
        py::object nuc = tw::FunctionBuilder(m, "new_update_callback")
                             .qualname((q + "new_update_callback").c_str())
                             .impl(new_update_callback)
                             .build();
        py::object tac = tw::FunctionBuilder(m, "trigger_all_callbacks")
                             .qualname((q + "trigger_all_callbacks").c_str())
                             .impl(trigger_all_callbacks)
                             .build();
        py::object proto = tw::FunctionBuilder(m, "bind_to")
                               .method("StatePropBinding")
                               .doc("将状态值与组件的数据键双向绑定\n\n"
                                    "状态变化时写入组件数据并推送组件；组件数据变化时回写状态。\n\n"
                                    "Args:\n"
                                    "    component: 组件句柄（其 _data 为数据字典）\n"
                                    "    prop_name: 组件数据中的键名\n\n"
                                    "Returns:\n"
                                    "    None")
                               .arg("component")
                               .arg("prop_name")
                               .impl(spb_bind_to)
                               .build();
        spb_type.attr("bind_to") = tw::make_closure(proto, {s2c, nuc, tac});
    }
    m.attr("StatePropBinding") = spb_type;

    // ---- State
    py::object state_type = tw::make_type(m, &state_spec);
    state_type.attr("__init__") =
        tw::FunctionBuilder(m, "__init__")
            .method("State")
            .doc("创建响应式状态\n\n"
                 "Args:\n"
                 "    **initial_data: 初始状态值，每个关键字参数对应一个状态属性\n\n"
                 "Returns:\n"
                 "    None")
            .varkw("initial_data")
            .impl(state_init)
            .build();
    {
        // Entered into the class dict directly: assigning it on the class
        // would replace the C attribute hook by the generic Python one.
        py::object fn = tw::FunctionBuilder(m, "__getattr__")
                            .method("State")
                            .doc("获取状态属性的绑定对象\n\n"
                                 "Args:\n"
                                 "    name: 状态属性名\n\n"
                                 "Returns:\n"
                                 "    StatePropBinding: 该属性的绑定对象\n\n"
                                 "Raises:\n"
                                 "    AttributeError: 状态中没有该属性")
                            .arg("name")
                            .impl(state_getattr_method)
                            .build();
        auto *tp = reinterpret_cast<PyTypeObject *>(state_type.ptr());
        tw::check(PyDict_SetItem(tp->tp_dict, "__getattr__"_n, fn.ptr()));
        PyType_Modified(tp);
    }
    state_type.attr("get_reactive") =
        tw::FunctionBuilder(m, "get_reactive")
            .method("State")
            .doc("获取属性对应的响应式值对象\n\n"
                 "Args:\n"
                 "    name: 状态属性名\n\n"
                 "Returns:\n"
                 "    ReactiveValue: 该属性的响应式值对象\n\n"
                 "Raises:\n"
                 "    AttributeError: 状态中没有该属性")
            .arg("name")
            .impl(state_get_reactive)
            .build();
    state_type.attr("get_value") =
        tw::FunctionBuilder(m, "get_value")
            .method("State")
            .doc("获取属性的当前值\n\n"
                 "Args:\n"
                 "    name: 状态属性名\n\n"
                 "Returns:\n"
                 "    该属性的当前值\n\n"
                 "Raises:\n"
                 "    AttributeError: 状态中没有该属性")
            .arg("name")
            .impl(state_get_value)
            .build();
    {
        py::object star_cb = tw::FunctionBuilder(m, "callback")
                                 .qualname("State.watch.<locals>.decorator.<locals>.callback")
                                 .arg("value")
                                 .impl(watch_all_callback)
                                 .build();
        py::object decorator = tw::FunctionBuilder(m, "decorator")
                                   .qualname("State.watch.<locals>.decorator")
                                   .arg("func")
                                   .impl(watch_decorator)
                                   .build();
        py::object proto = tw::FunctionBuilder(m, "watch")
                               .method("State")
                               .doc("监听状态属性的变化（装饰器）\n\n"
                                    "被装饰的函数只在之后的变化时调用，参数中只有新值，没有旧值。\n\n"
                                    "用法:\n"
                                    "    @state.watch(\"count\")\n"
                                    "    def on_count(value):\n"
                                    "        print(\"count 变为\", value)\n\n"
                                    "    @state.watch(\"*\")\n"
                                    "    def on_any(name, value):\n"
                                    "        print(name, \"变为\", value)\n\n"
                                    "Args:\n"
                                    "    prop_name: 要监听的属性名；\"*\" 表示监听当前所有属性\n\n"
                                    "Returns:\n"
                                    "    装饰器：注册被装饰的函数并原样返回它")
                               .arg("prop_name")
                               .impl(state_watch)
                               .build();
        state_type.attr("watch") = tw::make_closure(proto, {decorator, star_cb});
    }
    m.attr("State") = state_type;
}
