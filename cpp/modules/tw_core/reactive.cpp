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
#include "tw/glue.hpp"

#include <initializer_list>
#include <string>
#include <vector>

using namespace tw::literals;
using tw::Ref;

namespace {

// Instance layout shared by the three classes: everything is in __dict__.
using Layout = tw::DictLayout<>;

using tw::SelfArgs;

struct NameArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
};

// ---------------------------------------------------------------------------
// ReactiveValue
// ---------------------------------------------------------------------------

int rv_set_value(PyObject *self, PyObject *value, void *);

// Calls every entry of `callbacks` with `value`, walking by position and
// reading the length again before every step (entries added during the walk
// are called too; a replaced list does not stop the walk over this one).
void run_callbacks(PyObject *callbacks, PyObject *value) {
    if (PyList_CheckExact(callbacks)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(callbacks); ++i) {
            Ref cb = Ref::borrow(PyList_GET_ITEM(callbacks, i));
            tw::steal(PyObject_CallOneArg(cb, value));
        }
        return;
    }
    for (Py_ssize_t i = 0; i < tw::size(callbacks); ++i) {
        Ref cb = tw::steal(PySequence_GetItem(callbacks, i));
        tw::steal(PyObject_CallOneArg(cb, value));
    }
}

// The change step: store and notify unless `stored != new` is false.
void rv_change(PyObject *self, PyObject *new_value) {
    Ref old = tw::getattr(self, "_value"_n);
    if (!tw::differ(old, new_value)) return;
    tw::setattr(self, "_value"_n, new_value);
    Ref callbacks = tw::getattr(self, "_callbacks"_n);
    run_callbacks(callbacks, new_value);
}

// `rv.value = v` for an object whose `value` is our own property and whose
// attribute assignment is the ordinary one: the change step directly.
void assign_value(PyObject *rv, PyObject *v) {
    PyTypeObject *tp = Py_TYPE(rv);
    if (tp->tp_setattro == PyObject_GenericSetAttr) {
        PyObject *descr = tw::compat::type_lookup(tp, "value"_n);
        if (descr != nullptr && Py_IS_TYPE(descr, &PyGetSetDescr_Type) &&
            reinterpret_cast<PyGetSetDescrObject *>(descr)->d_getset->set == rv_set_value) {
            rv_change(rv, v);
            return;
        }
    }
    tw::setattr(rv, "value"_n, v);
}

PyObject *rv_get_value(PyObject *self, void *) { return PyObject_GetAttr(self, "_value"_n); }

int rv_set_value(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "property 'value' of '%.100s' object has no deleter",
                     tw::compat::type_name(Py_TYPE(self)));
        return -1;
    }
    return tw::guard([&] {
        rv_change(self, value);
        return 0;
    });
}

PyObject *rv_repr(PyObject *self) {
    return tw::guard([&]() -> PyObject * {
        Ref v = tw::getattr(self, "_value"_n);
        return PyUnicode_FromFormat("Reactive(%S)", v.get());
    });
}

// __init__(self, value=None, callback=None)
struct RvInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value", nullptr};
    tw::Arg callback{"callback", nullptr};
};

Ref rv_init(PyObject *, RvInitArgs &a) {
    tw::setattr(a.self, "_value"_n, a.value);
    Ref callbacks = tw::list();
    tw::setattr(a.self, "_callbacks"_n, callbacks);
    if (tw::truthy(a.callback)) tw::append(callbacks, a.callback);
    return tw::none();
}

struct CallbackArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg callback{"callback"};
};

// add_callback(self, callback): append unless an equal entry is present.
Ref rv_add_callback(PyObject *, CallbackArgs &a) {
    Ref callbacks = tw::getattr(a.self, "_callbacks"_n);
    if (!tw::contains(callbacks, a.callback)) tw::call_method(callbacks, "append"_n, a.callback);
    return tw::none();
}

// remove_callback(self, callback): remove the first equal entry, if any.
Ref rv_remove_callback(PyObject *, CallbackArgs &a) {
    Ref callbacks = tw::getattr(a.self, "_callbacks"_n);
    if (tw::contains(callbacks, a.callback)) tw::call_method(callbacks, "remove"_n, a.callback);
    return tw::none();
}

// clear_callbacks(self): a new empty list (the old one is left as it is).
Ref rv_clear_callbacks(PyObject *, SelfArgs &a) {
    tw::setattr(a.self, "_callbacks"_n, tw::list());
    return tw::none();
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
        Ref state = tw::getattr(self, "_state"_n);
        Ref name = tw::getattr(self, "_attr_name"_n);
        return tw::call_method(state, "get_value"_n, name).release();
    });
}

int spb_set_value(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "property 'value' of '%.100s' object has no deleter",
                     tw::compat::type_name(Py_TYPE(self)));
        return -1;
    }
    return tw::guard([&] {
        Ref state = tw::getattr(self, "_state"_n);
        Ref name = tw::getattr(self, "_attr_name"_n);
        tw::setattr(state, name, value);
        return 0;
    });
}

PyObject *spb_repr(PyObject *self) {
    return tw::guard([&]() -> PyObject * {
        Ref state = tw::getattr(self, "_state"_n);
        Ref name = tw::getattr(self, "_attr_name"_n);
        return PyUnicode_FromFormat("StatePropBinding(%S, '%S')", state.get(), name.get());
    });
}

// __init__(self, state, attr_name)
struct SpbInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg state{"state"};
    tw::Arg attr_name{"attr_name"};
};

Ref spb_init(PyObject *, SpbInitArgs &a) {
    tw::setattr(a.self, "_state"_n, a.state);
    tw::setattr(a.self, "_attr_name"_n, a.attr_name);
    return tw::none();
}

// ---- the closures that bind_to makes

// What state_to_component captures: the widget and its data key.
struct StateToComponentCaptures : tw::Captures {
    tw::Capture component{"component"};
    tw::Capture prop_name{"prop_name"};
};

// state_to_component(v): writes `v` into the widget's data key and pushes
// the widget through its own flush.
struct StateToComponentArgs : tw::Params {
    tw::Arg v{"v"};
};

Ref state_to_component(PyObject *fn, StateToComponentArgs &a) {
    const auto [component, key] = tw::captures<StateToComponentCaptures>(fn);

    // The flag silences this widget's own dispatcher while we write.
    Ref data = tw::getattr(component, "_data"_n);
    tw::setattr(data, "_updating_from_state"_n, Py_True);
    tw::try_finally(
        [&] {
            Ref current = tw::getattr_opt(component, "_data"_n);
            if (current && PyDict_Check(current)) tw::setitem(current, key, a.v);
            // Reading `prop` flushes a widget handle: the write above
            // makes it push its record.
            if (Ref prop = tw::getattr_opt(component, "prop"_n)) {
                if (PyObject_SetAttr(prop, key, a.v) < 0) {
                    if (!PyErr_ExceptionMatches(PyExc_Exception)) tw::throw_error();
                    PyErr_Clear();
                }
            }
        },
        [&] { tw::setattr(data, "_updating_from_state"_n, Py_False); });
    return tw::none();
}

// int(s) / float(s) for a widget string compared with a numeric state value;
// a string that does not convert stays as it is.
Ref numeric_from_text(PyObject *text) {
    PyObject *r = tw::contains(text, "."_n) ? PyNumber_Float(text) : PyNumber_Long(text);
    if (r != nullptr) return Ref(r);
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError)) tw::throw_error();
    PyErr_Clear();
    return Ref::borrow(text);
}

// The body of new_update_callback after the two flag checks.
void widget_to_state(PyObject *binding, PyObject *component, PyObject *key) {
    Ref wv;
    Ref data = tw::getattr_opt(component, "_data"_n);
    if (data && PyDict_Check(data)) {
        PyObject *v = tw::dict_get(data, key);
        wv = Ref::borrow(v != nullptr ? v : Py_None);
    } else {
        Ref prop = tw::getattr(component, "prop"_n);
        wv = tw::getattr(prop, key);
    }
    if (tw::check(tw::is_binding(wv))) wv = tw::getattr(wv, "value"_n);

    Ref state = tw::getattr(binding, "_state"_n);
    Ref name = tw::getattr(binding, "_attr_name"_n);
    Ref sv = tw::call_method(state, "get_value"_n, name);

    if ((PyLong_Check(sv) || PyFloat_Check(sv)) && PyUnicode_Check(wv)) wv = numeric_from_text(wv);

    if (tw::differ(wv, sv)) tw::setattr(state, name, wv);
}

// What new_update_callback captures: the binding, the widget and its data key.
struct UpdateCaptures : tw::Captures {
    tw::Capture binding{"binding"};
    tw::Capture component{"component"};
    tw::Capture prop_name{"prop_name"};
};

// new_update_callback(): compares the widget's key with the state value and
// assigns the state when they differ.  KeyError and AttributeError end it
// silently.
using tw::NoArgs;

Ref new_update_callback(PyObject *fn, NoArgs &) {
    const auto [binding, component, key] = tw::captures<UpdateCaptures>(fn);

    {
        Ref data = tw::getattr(component, "_data"_n);
        // Both flags only ever stop the step; the echo flag is the one that
        // is usually present, so it is read first.
        Ref flag = tw::getattr_opt(data, "_updating_from_state"_n);
        if (flag && tw::truthy(flag)) return tw::none();
        flag = tw::getattr_opt(data, "_triggering_callbacks"_n);
        if (flag && tw::truthy(flag)) return tw::none();
    }

    try {
        widget_to_state(binding, component, key);
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_AttributeError)) throw;
    }
    return tw::none();
}

// What trigger_all_callbacks captures: the widget's data-side steps by key.
struct TriggerCaptures : tw::Captures {
    tw::Capture prop_callbacks{"prop_callbacks"};
};

// trigger_all_callbacks(): the dispatcher that the data dict runs after every
// write; runs each distinct data-side step once.
Ref trigger_all_callbacks(PyObject *fn, NoArgs &) {
    PyObject *callbacks = tw::captures<TriggerCaptures>(fn).prop_callbacks;

    // Steps already run, held here until the walk ends (so that their
    // identities stay valid): functions of the glue library (this dispatcher
    // is one) compare by identity, so a small array does; anything else goes
    // through a set.
    PyTypeObject *const glue_function = Py_TYPE(fn);
    Ref seen_fast[8];
    std::vector<Ref> seen_more;
    int nseen = 0;
    Ref seen_set;
    auto first_time = [&](PyObject *cb) -> bool {
        if (Py_TYPE(cb) == glue_function) {
            for (int i = 0; i < nseen; ++i)
                if (seen_fast[i].get() == cb) return false;
            for (const Ref &s : seen_more)
                if (s.get() == cb) return false;
            if (nseen < 8)
                seen_fast[nseen++] = Ref::borrow(cb);
            else
                seen_more.push_back(Ref::borrow(cb));
            return true;
        }
        if (!seen_set) seen_set = tw::steal(PySet_New(nullptr));
        if (tw::check(PySet_Contains(seen_set, cb))) return false;
        tw::check(PySet_Add(seen_set, cb));
        return true;
    };

    if (PyDict_CheckExact(callbacks)) {
        const Py_ssize_t used = PyDict_GET_SIZE(callbacks);
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (true) {
            if (PyDict_GET_SIZE(callbacks) != used)
                tw::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            if (!PyDict_Next(callbacks, &pos, &k, &v)) break;
            Ref cb = Ref::borrow(v);
            if (!first_time(cb)) continue;
            tw::call(cb);
        }
    } else {
        for (tw::Ref cb : tw::iterate(tw::call_method(callbacks, "values"_n))) {
            if (!first_time(cb)) continue;
            tw::call(cb);
        }
    }
    return tw::none();
}

// _component_bindings[id(component)][key] = callback, creating the inner dict.
void record_binding(PyObject *bindings, PyObject *cid, PyObject *key, PyObject *callback) {
    Ref inner = tw::mapping_get(bindings, cid);
    if (!inner) {
        inner = tw::dict();
        tw::setitem(bindings, cid, inner);
    }
    tw::setitem(inner, key, callback);
}

// bind_to(self, component, prop_name); makes three closures of its local
// functions (state_to_component, new_update_callback, trigger_all_callbacks).
struct BindToArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg component{"component"};
    tw::Arg prop_name{"prop_name"};
};

Ref spb_bind_to(PyObject *fn, BindToArgs &a) {
    PyObject *self = a.self;
    PyObject *component = a.component;
    PyObject *key = a.prop_name;

    Ref state = tw::getattr(self, "_state"_n);
    Ref name = tw::getattr(self, "_attr_name"_n);
    Ref rv = tw::call_method(state, "get_reactive"_n, name);

    // A widget whose data cannot carry the binding is refused before
    // anything is registered.
    Ref data = tw::getattr(component, "_data"_n);
    if (!PyDict_Check(data))
        tw::raise(PyExc_TypeError, "bind_to() needs a widget whose _data is a dict, not '%.100s'",
                  tw::compat::type_name(Py_TYPE(data.get())));
    if (!tw::getattr_opt(data, "_prop_callbacks"_n)) tw::setattr(data, "_prop_callbacks"_n, tw::dict());

    // The callback an earlier binding recorded for this widget.
    Ref bindings = tw::getattr(state, "_component_bindings"_n);
    Ref cid = tw::steal(PyLong_FromVoidPtr(component));
    Ref old;
    if (Ref inner = tw::mapping_get(bindings, cid)) old = tw::mapping_get(inner, name);

    Ref s2c = tw::closure<StateToComponentCaptures>(tw::local<state_to_component>(fn), component, key);

    if (old && tw::truthy(old)) {
        Ref callbacks = tw::getattr(rv, "_callbacks"_n);
        if (tw::contains(callbacks, old)) tw::call_method(callbacks, "remove"_n, old);
    }
    tw::call_method(rv, "add_callback"_n, s2c);

    Ref prop_callbacks = tw::getattr(data, "_prop_callbacks"_n);
    if (tw::contains(prop_callbacks, key)) {
        // This key of this widget is bound already: its data-side step and
        // dispatcher stay as they are.
        record_binding(bindings, cid, name, s2c);
    } else {
        Ref nuc = tw::closure<UpdateCaptures>(tw::local<new_update_callback>(fn), self, component, key);
        tw::setitem(prop_callbacks, key, nuc);
        Ref tac = tw::closure<TriggerCaptures>(tw::local<trigger_all_callbacks>(fn), prop_callbacks);
        tw::setattr(data, "_update_callback"_n, tac);
        record_binding(bindings, cid, key, s2c);
    }

    // Initial synchronisation (pushes the widget through its flush).
    tw::call(s2c, tw::getattr(rv, "value"_n));
    return tw::none();
}

PyGetSetDef spb_getset[] = {
    {"value", spb_get_value, spb_set_value, "绑定的状态值：读取时向状态查询，赋值时写入状态", nullptr},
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

// The ReactiveValue of `name`, or an empty Ref when the state lacks it.
Ref find_reactive(PyObject *self, PyObject *name) {
    Ref data = tw::getattr(self, "_reactive_data"_n);
    return tw::mapping_get(data, name);
}

// ... or the standard AttributeError.
Ref get_reactive(PyObject *self, PyObject *name) {
    Ref rv = find_reactive(self, name);
    if (!rv) tw::raise_no_attribute(self, name);
    return rv;
}

// Module global `name` of the module that made the type of `self`.
PyObject *module_global(PyObject *self, PyObject *name) { return tw::global(tw::globals_of(Py_TYPE(self)), name); }

// What `state.name` gives when ordinary lookup found nothing.
Ref state_getattr(PyObject *self, PyObject *name) {
    if (is_own_entry(name)) {
        PyObject **dp = tw::compat::dict_ptr(self);
        PyObject *v = (dp != nullptr && *dp != nullptr) ? tw::dict_get(*dp, name) : nullptr;
        if (v != nullptr) return Ref::borrow(v);
        tw::raise_no_attribute(self, name);
    }
    Ref data = tw::getattr_opt(self, "_reactive_data"_n);
    if (!data || !tw::mapping_get(data, name)) tw::raise_no_attribute(self, name);
    return tw::call(module_global(self, "StatePropBinding"_n), self, name);
}

PyObject *state_getattro(PyObject *self, PyObject *name) {
    PyObject *r = tw::compat::generic_getattr_suppress(self, name);
    if (r != nullptr || PyErr_Occurred()) return r;
    return tw::guard([&] { return state_getattr(self, name).release(); });
}

int state_setattro(PyObject *self, PyObject *name, PyObject *value) {
    // Deleting an attribute is the ordinary object behaviour.
    if (value == nullptr || !PyUnicode_Check(name)) return PyObject_GenericSetAttr(self, name, value);
    return tw::guard([&] {
        if (is_own_entry(name)) {
            Ref d = tw::steal(PyObject_GenericGetDict(self, nullptr));
            tw::check(PyDict_SetItem(d, name, value));
            return 0;
        }
        Ref data = tw::getattr(self, "_reactive_data"_n);
        if (Ref rv = tw::mapping_get(data, name)) {
            assign_value(rv, value);
        } else {
            Ref fresh = tw::call(module_global(self, "ReactiveValue"_n), value);
            tw::setitem(data, name, fresh);
        }
        return 0;
    });
}

PyObject *state_repr(PyObject *self) {
    return tw::guard([&]() -> PyObject * {
        Ref data = tw::getattr(self, "_reactive_data"_n);
        Ref values = tw::dict();
        for (tw::Ref pair : tw::iterate(tw::call_method(data, "items"_n))) {
            Ref k = tw::steal(PySequence_GetItem(pair, 0));
            Ref rv = tw::steal(PySequence_GetItem(pair, 1));
            tw::setitem(values, k, tw::getattr(rv, "value"_n));
        }
        return PyUnicode_FromFormat("State(%S)", values.get());
    });
}

// __init__(self, **initial_data)
struct StateInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::VarKw initial_data{"initial_data"};
};

Ref state_init(PyObject *fn, StateInitArgs &a) {
    Ref d = tw::steal(PyObject_GenericGetDict(a.self, nullptr));
    Ref data = tw::dict();
    tw::check(PyDict_SetItem(d, "_reactive_data"_n, data));
    tw::check(PyDict_SetItem(d, "_component_bindings"_n, tw::dict().get()));
    PyObject *rv_type = tw::fn_global(fn, "ReactiveValue"_n);
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(a.initial_data, &pos, &k, &v)) {
        Ref rv = tw::call(rv_type, v);
        tw::check(PyDict_SetItem(data, k, rv));
    }
    return tw::none();
}

// __getattr__(self, name): the fallback of attribute reads.
Ref state_getattr_method(PyObject *, NameArgs &a) { return state_getattr(a.self, a.name); }

Ref state_get_reactive(PyObject *, NameArgs &a) { return get_reactive(a.self, a.name); }

Ref state_get_value(PyObject *, NameArgs &a) { return tw::getattr(get_reactive(a.self, a.name), "value"_n); }

// What a "*" watch's callback captures: the decorated function and the name.
struct WatchCallbackCaptures : tw::Captures {
    tw::Capture func{"func"};
    tw::Capture name{"name"};
};

// callback(value): func(name, value), result dropped.
struct WatchCallbackArgs : tw::Params {
    tw::Arg value{"value"};
};

Ref watch_all_callback(PyObject *fn, WatchCallbackArgs &a) {
    const auto c = tw::captures<WatchCallbackCaptures>(fn);
    tw::call(c.func, c.name, a.value);
    return tw::none();
}

// What the decorator captures: the state, the watched name and the prototype
// of the callback of a "*" watch.
struct DecoratorCaptures : tw::Captures {
    tw::Capture state{"state"};
    tw::Capture prop_name{"prop_name"};
    tw::Capture callback_proto{"callback_proto"};
};

// decorator(func)
struct DecoratorArgs : tw::Params {
    tw::Arg func{"func"};
};

Ref watch_decorator(PyObject *fn, DecoratorArgs &a) {
    const auto [state, prop_name, callback_proto] = tw::captures<DecoratorCaptures>(fn);
    if (tw::truthy(tw::steal(PyObject_RichCompare(prop_name, "*"_n, Py_EQ)))) {
        // Every name present now gets a callback of its own.
        Ref data = tw::getattr(state, "_reactive_data"_n);
        Ref items = tw::steal(PySequence_List(tw::call_method(data, "items"_n).get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject *pair = PyList_GET_ITEM(items.get(), i);
            Ref name = tw::steal(PySequence_GetItem(pair, 0));
            Ref rv = tw::steal(PySequence_GetItem(pair, 1));
            Ref cb = tw::closure<WatchCallbackCaptures>(callback_proto, a.func, name);
            tw::call_method(rv, "add_callback"_n, cb);
        }
    } else {
        Ref rv = get_reactive(state, prop_name);
        tw::call_method(rv, "add_callback"_n, a.func);
    }
    return a.func.ref();
}

// watch(self, prop_name) -> decorator
struct WatchArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg prop_name{"prop_name"};
};

Ref state_watch(PyObject *fn, WatchArgs &a) {
    return tw::closure<DecoratorCaptures>(tw::local<watch_decorator>(fn), a.self, a.prop_name,
                                          tw::local<watch_all_callback>(fn));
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
    tw::set_global(m, "__doc__",
                   tw::str("Reactive state for scripts: `State`, its named `ReactiveValue`s and the\n"
                           "`StatePropBinding` that ties one of them to a widget's data key."));
    // ---- ReactiveValue
    Ref rv_type = tw::make_type(m, &rv_spec);
    const tw::FnDef rv_methods[] = {
        tw::fn<rv_init>("__init__",
                        "创建响应式值\n\n"
                        "Args:\n"
                        "    value: 初始值，默认为 None\n"
                        "    callback: 可选的变化回调，为真值时加入回调列表\n\n"
                        "Returns:\n"
                        "    None"),
        tw::fn<rv_add_callback>("add_callback",
                                "添加变化回调（已存在相等的回调时不重复添加）\n\n"
                                "Args:\n"
                                "    callback: 值变化时调用的函数，参数为新值\n\n"
                                "Returns:\n"
                                "    None"),
        tw::fn<rv_remove_callback>("remove_callback",
                                   "移除变化回调（不存在时什么也不做）\n\n"
                                   "Args:\n"
                                   "    callback: 要移除的回调函数\n\n"
                                   "Returns:\n"
                                   "    None"),
        tw::fn<rv_clear_callbacks>("clear_callbacks",
                                   "清空所有变化回调\n\n"
                                   "Returns:\n"
                                   "    None"),
    };
    tw::define_methods(m, rv_type, "ReactiveValue", rv_methods);
    tw::set_global(m, "ReactiveValue", rv_type);

    // ---- StatePropBinding
    Ref spb_type = tw::make_type(m, &spb_spec);
    const tw::FnDef spb_methods[] = {
        tw::fn<spb_init>("__init__",
                         "创建状态属性绑定\n\n"
                         "Args:\n"
                         "    state: 所属的 State 对象\n"
                         "    attr_name: 状态中的属性名\n\n"
                         "Returns:\n"
                         "    None"),
    };
    tw::define_methods(m, spb_type, "StatePropBinding", spb_methods);
    {
        // The functions bind_to makes for each binding.
        const tw::FnDef made[] = {
            tw::fn<state_to_component>("state_to_component"),
            tw::fn<new_update_callback>("new_update_callback"),
            tw::fn<trigger_all_callbacks>("trigger_all_callbacks"),
        };
        tw::define_method_with_locals(
            m, spb_type, "StatePropBinding",
            tw::fn<spb_bind_to>("bind_to",
                                "将状态值与组件的数据键双向绑定\n\n"
                                "状态变化时写入组件数据并推送组件；组件数据变化时回写状态。\n\n"
                                "Args:\n"
                                "    component: 组件句柄（其 _data 为数据字典）\n"
                                "    prop_name: 组件数据中的键名\n\n"
                                "Returns:\n"
                                "    None"),
            made);
    }
    tw::set_global(m, "StatePropBinding", spb_type);

    // ---- State
    Ref state_type = tw::make_type(m, &state_spec);
    const tw::FnDef state_init_method[] = {
        tw::fn<state_init>("__init__",
                           "创建响应式状态\n\n"
                           "Args:\n"
                           "    **initial_data: 初始状态值，每个关键字参数对应一个状态属性\n\n"
                           "Returns:\n"
                           "    None"),
    };
    tw::define_methods(m, state_type, "State", state_init_method);
    {
        // Entered into the class dict directly: assigning it on the class
        // would replace the C attribute hook by the generic Python one.
        const tw::FnDef getattr_def = tw::fn<state_getattr_method>("__getattr__",
                                                                   "获取状态属性的绑定对象\n\n"
                                                                   "Args:\n"
                                                                   "    name: 状态属性名\n\n"
                                                                   "Returns:\n"
                                                                   "    StatePropBinding: 该属性的绑定对象\n\n"
                                                                   "Raises:\n"
                                                                   "    AttributeError: 状态中没有该属性");
        Ref fn = tw::make_function(m, getattr_def, "State.__getattr__");
        tw::check(tw::compat::type_dict_set(reinterpret_cast<PyTypeObject *>(state_type.get()), "__getattr__"_n, fn));
    }
    const tw::FnDef state_methods[] = {
        tw::fn<state_get_reactive>("get_reactive",
                                   "获取属性对应的响应式值对象\n\n"
                                   "Args:\n"
                                   "    name: 状态属性名\n\n"
                                   "Returns:\n"
                                   "    ReactiveValue: 该属性的响应式值对象\n\n"
                                   "Raises:\n"
                                   "    AttributeError: 状态中没有该属性"),
        tw::fn<state_get_value>("get_value",
                                "获取属性的当前值\n\n"
                                "Args:\n"
                                "    name: 状态属性名\n\n"
                                "Returns:\n"
                                "    该属性的当前值\n\n"
                                "Raises:\n"
                                "    AttributeError: 状态中没有该属性"),
    };
    tw::define_methods(m, state_type, "State", state_methods);
    {
        const tw::FnDef locals[] = {
            tw::fn<watch_decorator>("decorator"),
            tw::fn<watch_all_callback>("decorator.<locals>.callback"),
        };
        tw::define_method_with_locals(
            m, state_type, "State",
            tw::fn<state_watch>("watch",
                                "监听状态属性的变化（装饰器）\n\n"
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
                                "    装饰器：注册被装饰的函数并原样返回它"),
            locals);
    }
    tw::set_global(m, "State", state_type);
}
