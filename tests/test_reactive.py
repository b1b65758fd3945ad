"""Reactive state: `ReactiveValue`, `StatePropBinding`, `State` and the two-way binding
between a state value and a widget's data key.

Widgets are real `vuetify` handles; the component manager behind them is a small fake
(`getcm`, `update_cm` and `props` are module attributes of the widget module, looked up
at call time), so every push is visible as a call of `update_cm`.
"""
import copy
import gc
import importlib
import inspect
import json
import math
import re
import weakref

import pytest

from fakes import FakeManager, FakeProps

R = importlib.import_module("tidewell.tw_core.reactive")
V = importlib.import_module("tidewell.tw_core.vuetify")
ReactiveValue, StatePropBinding, State = R.ReactiveValue, R.StatePropBinding, R.State


# ---------------------------------------------------------------- fixtures

class Env:
    """The fake manager, and one log of pushes and watcher calls in the order they happen."""

    def __init__(self):
        self.cm = FakeManager()
        self.log = []
        self.fail_push = None

    def update_cm(self, cid):
        if self.fail_push:
            raise self.fail_push
        data = self.cm.components[cid]["content"]["options"]["data"]
        self.log.append(("push", cid, dict(data)))

    def pushes(self, cid=None):
        return [e for e in self.log if e[0] == "push" and (cid is None or e[1] == cid)]

    def widget(self, **kw):
        return V.vuetify("<div>{{ data.value }}</div>", **kw)


@pytest.fixture
def env(monkeypatch):
    e = Env()
    monkeypatch.setattr(V, "getcm", lambda: e.cm)
    monkeypatch.setattr(V, "update_cm", e.update_cm)
    monkeypatch.setattr(V, "props", FakeProps)
    return e


def watcher(log, tag):
    def record(*args):
        log.append((tag,) + args)
    return record


# ---------------------------------------------------------------- module and classes

def test_module_classes_and_package_name():
    import tidewell
    assert tidewell.State is State
    public = sorted(n for n in vars(R) if not n.startswith("__"))
    assert public == ["ReactiveValue", "State", "StatePropBinding"]   # imports nothing
    for cls in (ReactiveValue, StatePropBinding, State):
        assert cls.__mro__ == (cls, object)
        assert cls.__module__ == R.__name__


def test_docstrings():
    assert ReactiveValue.__doc__ == "响应式值包装器"
    assert StatePropBinding.__doc__ == "\n    State 属性绑定包装器，用于实现 mystate.prop.attr 语法\n    "
    doc = State.__doc__
    assert doc.startswith("\n    响应式状态容器，用于管理组件的响应式数据\n")
    assert [int(n) for n in re.findall(r"# (\d)\.", doc)] == [1, 2, 3, 4]
    for name in ("get_reactive", "get_value", "watch"):
        text = getattr(State, name).__doc__
        summary = text.splitlines()[0]
        assert re.search(r"[\u4e00-\u9fff]", summary), name
        assert "Args:" in text and "Returns:" in text, name
    watch_doc = State.watch.__doc__
    assert "def on_count(value)" in watch_doc and "def on_any(name, value)" in watch_doc
    assert '"*"' in watch_doc


def test_signatures():
    assert str(inspect.signature(State)) == "(**initial_data)"
    assert str(inspect.signature(ReactiveValue)) == "(value=None, callback=None)"
    assert str(inspect.signature(StatePropBinding)) == "(state, attr_name)"
    assert str(inspect.signature(StatePropBinding.bind_to)) == "(self, component, prop_name)"
    assert str(inspect.signature(State.watch)) == "(self, prop_name)"
    assert "bind" not in dir(StatePropBinding)


# ---------------------------------------------------------------- ReactiveValue

@pytest.mark.parametrize("callback, expected", [
    (None, []), (0, []), ("", []), (False, []), (print, [print]),
])
def test_reactive_value_construction(callback, expected):
    rv = ReactiveValue(5, callback)
    assert vars(rv) == {"_value": 5, "_callbacks": expected}
    assert list(vars(rv)) == ["_value", "_callbacks"]
    assert ReactiveValue().value is None


def test_callback_list_operations():
    class Owner:
        def cb(self, v):
            pass
    o = Owner()
    rv = ReactiveValue(1)
    rv.add_callback(o.cb)
    rv.add_callback(o.cb)          # a new bound-method object, equal to the first
    assert rv._callbacks == [o.cb] and len(rv._callbacks) == 1
    rv.add_callback(print)
    rv.remove_callback(len)        # absent: nothing happens
    rv.remove_callback(o.cb)
    assert rv._callbacks == [print]
    old = rv._callbacks
    assert rv.clear_callbacks() is None
    assert rv._callbacks == [] and rv._callbacks is not old and old == [print]
    assert repr(ReactiveValue("x")) == "Reactive(x)"
    assert repr(ReactiveValue([1, "a"])) == "Reactive([1, 'a'])"


NAN = float("nan")
SAME_LIST = [1, 2]

CHANGES = [
    # stored, assigned, notified
    (1, 1.0, False),
    (1, "1", True),
    (True, 1, False),
    (None, None, False),
    (NAN, NAN, True),              # the very same NaN object still differs from itself
    (NAN, float("nan"), True),
    (SAME_LIST, SAME_LIST, False),
    ([1, 2], [1, 2], False),
    ([1, 2], [1, 2, 3], True),
    ("a", "b", True),
]


@pytest.mark.parametrize("stored, assigned, notified", CHANGES)
def test_change_test_is_python_inequality(stored, assigned, notified):
    seen = []
    rv = ReactiveValue(stored, seen.append)
    rv.value = assigned
    assert (seen != []) is notified
    if notified:
        assert rv.value is assigned and seen[0] is assigned
    else:
        assert rv.value is stored          # nothing stored: 1 stays the int 1


def test_list_mutated_in_place_notifies_nobody():
    seen = []
    items = [1]
    rv = ReactiveValue(items, seen.append)
    items.append(2)
    rv.value = items
    assert seen == []


def test_comparison_errors_pass_on_and_nothing_is_stored():
    class Loud:
        def __ne__(self, other):
            raise ValueError("no comparing")

    class Ambiguous:
        def __ne__(self, other):
            return self

        def __bool__(self):
            raise TypeError("ambiguous truth")

    for stored, exc in ((Loud(), ValueError), (Ambiguous(), TypeError)):
        seen = []
        rv = ReactiveValue(stored, seen.append)
        with pytest.raises(exc):
            rv.value = 2
        assert rv.value is stored and seen == []


def test_callback_walk_by_position():
    log = []
    rv = ReactiveValue(0)

    def late(v):
        log.append(("late", v))

    def first(v):
        log.append(("first", v))
        if v == 1:
            rv.add_callback(late)          # appended during the walk: called in this walk

    rv.add_callback(first)
    rv.value = 1
    assert log == [("first", 1), ("late", 1)]

    # removing an entry during the walk shifts the later ones: the next entry is skipped
    log.clear()
    rv.clear_callbacks()

    def remover(v):
        log.append(("remover", v))
        rv.remove_callback(remover)

    rv.add_callback(remover)
    rv.add_callback(late)
    rv.add_callback(first)
    rv.value = 2
    assert log == [("remover", 2), ("first", 2)]

    # clear_callbacks during the walk does not stop it
    log.clear()
    rv.clear_callbacks()

    def clearer(v):
        log.append(("clearer", v))
        rv.clear_callbacks()

    rv.add_callback(clearer)
    rv.add_callback(late)
    rv.value = 3
    assert log == [("clearer", 3), ("late", 3)] and rv._callbacks == []


def test_failing_callback_ends_the_walk_after_the_store():
    log = []
    rv = ReactiveValue(0)
    rv.add_callback(log.append)
    rv.add_callback(lambda v: 1 / 0)
    rv.add_callback(lambda v: log.append("never"))
    with pytest.raises(ZeroDivisionError):
        rv.value = 7
    assert rv.value == 7 and log == [7]


def test_value_property_cannot_be_deleted():
    rv = ReactiveValue(1)
    with pytest.raises(AttributeError):
        del rv.value


# ---------------------------------------------------------------- State

def test_state_construction_and_names():
    s = State(b=2, a=1)
    assert list(vars(s)) == ["_reactive_data", "_component_bindings"]
    assert list(s._reactive_data) == ["b", "a"] and s._component_bindings == {}
    assert all(type(rv) is ReactiveValue for rv in s._reactive_data.values())
    rv_a = s.get_reactive("a")
    s.a = 10
    s.c = 3                                  # a new name: created silently
    assert list(s._reactive_data) == ["b", "a", "c"]
    assert s.get_reactive("a") is rv_a and s.get_value("a") == 10
    assert list(vars(s)) == ["_reactive_data", "_component_bindings"]
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        State(1)


def test_attribute_read_gives_a_new_binding_each_time():
    s = State(x=1)
    b1, b2 = s.x, s.x
    assert type(b1) is StatePropBinding and b1 is not b2 and b1 != b2
    assert vars(b1) == {"_state": s, "_attr_name": "x"}
    assert b1.value == 1
    b1.value = 5
    assert s.get_value("x") == 5 and b2.value == 5


@pytest.mark.parametrize("action", [
    lambda s: s.colour,
    lambda s: s.get_reactive("colour"),
    lambda s: s.get_value("colour"),
    lambda s: s.watch("colour")(print),
])
def test_missing_name_errors(action):
    class MyState(State):
        pass

    for cls in (State, MyState):
        s = cls(a=1)
        with pytest.raises(AttributeError) as e:
            action(s)
        assert str(e.value) == f"'{cls.__name__}' object has no attribute 'colour'"
        assert vars(s)["_reactive_data"].keys() == {"a"}


def test_watch_of_missing_name_fails_only_when_applied():
    s = State()
    deco = s.watch("colour")
    with pytest.raises(AttributeError, match="'State' object has no attribute 'colour'"):
        deco(print)


def test_state_names_never_shadow_methods():
    s = State(get_value=3, watch="w")
    assert inspect.ismethod(s.get_value) and s.get_value("get_value") == 3
    s.get_value = 4
    assert s.get_value("get_value") == 4 and "get_value" not in vars(s)
    s.watch = "v"
    assert s.get_value("watch") == "v" and callable(s.watch)


def test_own_entries_are_replaced_directly():
    s = State(a=1)
    s._reactive_data = {"z": ReactiveValue(9)}
    assert s.get_value("z") == 9 and list(vars(s)) == ["_reactive_data", "_component_bindings"]
    s._component_bindings = {"k": 1}
    assert vars(s)["_component_bindings"] == {"k": 1}


def test_state_made_without_init_reports_missing_attributes():
    s = State.__new__(State)
    assert not hasattr(s, "anything") and not hasattr(s, "_reactive_data")
    with pytest.raises(AttributeError, match="'State' object has no attribute 'x'"):
        s.x


def test_representations():
    s = State(a=1, b="x")
    assert repr(s) == "State({'a': 1, 'b': 'x'})"
    assert repr(s.a) == "StatePropBinding(State({'a': 1, 'b': 'x'}), 'a')"
    assert repr(s.get_reactive("b")) == "Reactive(x)"


def test_watch_forms():
    log = []
    s = State(a=1, b=2)

    def on_a(v):
        log.append(("a", v))

    assert s.watch("a")(on_a) is on_a
    s.watch("a")(on_a)                              # the same function is registered once
    both = watcher(log, "*")
    assert s.watch("*")(both) is both
    s.watch("*")(both)                              # each "*" application adds callbacks
    assert log == []                                # nothing runs at registration
    s.a = 5
    assert log == [("a", 5), ("*", "a", 5), ("*", "a", 5)]
    log.clear()
    s.c = 1                                         # a name made later is not covered
    s.c = 2
    s.b = 3
    assert log == [("*", "b", 3), ("*", "b", 3)]
    assert State().watch("*")(on_a) is on_a         # nothing to watch: nothing registered


def test_duck_typed_state_behind_a_binding():
    class Duck:
        def __init__(self):
            self.n = 1

        def get_value(self, name):
            return getattr(self, name)

    d = Duck()
    b = StatePropBinding(d, "n")
    assert b.value == 1
    b.value = 2
    assert d.n == 2


# ---------------------------------------------------------------- copies and JSON

def test_state_and_bindings_survive_deepcopy_and_json(env):
    s = State(n=1, items=[1, 2])
    log = []
    s.watch("n")(log.append)
    # a binding nested in a keyword value stays a binding, in the options and the data
    w = env.widget(value=s.n, extra={"ref": s.items})
    record = env.cm.components[w.id]
    assert record["content"]["options"]["extra"]["ref"]._state is s

    c = copy.deepcopy(record)
    data = c["content"]["options"]["data"]
    assert type(data) is type(w._data) and list(data) == ["value", "extra"]
    assert vars(data)["_prop_callbacks"].keys() == {"value"}
    copied_state = data["extra"]["ref"]._state
    assert copied_state is not s and repr(copied_state) == repr(s)
    text = json.loads(json.dumps(record, default=lambda o: True))
    assert text["content"]["options"]["data"] == {"value": 1, "extra": {"ref": True}}
    assert text["content"]["options"]["extra"] == {"ref": True}
    s.n = 2                                    # the original keeps working after the copy
    assert w._data["value"] == 2 and log == [2]

    s2 = copy.deepcopy(s)
    s2.n = 7
    assert s.get_value("n") == 2 and s2.get_value("n") == 7
    assert json.dumps({"s": s, "rv": s.get_reactive("n")}, default=lambda o: True) == \
        '{"s": true, "rv": true}'


# ---------------------------------------------------------------- bindings: state to widget

def test_binding_at_construction(env):
    s = State(n=3)
    w = env.widget(value=s.n)
    data = w._data
    assert dict(data) == {"value": 3}
    # the initial synchronisation pushed the record while the widget was being built
    assert env.pushes() == [("push", w.id, {"value": 3})]
    assert list(vars(data)) == ["_needs_update", "_update_callback", "_prop_callbacks",
                                "_updating_from_state", "_written"]
    assert data._update_callback.__name__ == "trigger_all_callbacks"
    assert data._prop_callbacks["value"].__name__ == "new_update_callback"
    assert data._updating_from_state is False and data._needs_update is True
    cb = s._component_bindings[id(w)]["value"]
    assert cb.__name__ == "state_to_component" and s.get_reactive("n")._callbacks == [cb]


def test_state_change_writes_and_pushes_every_bound_widget_in_order(env):
    s = State(n=0)
    w1 = env.widget(value=s.n)
    s.watch("n")(watcher(env.log, "watch"))
    w2 = env.widget(value=s.n)
    w3 = env.widget(data={"label": s.n})
    env.log.clear()
    s.n = 5
    assert env.log == [("push", w1.id, {"value": 5}), ("watch", 5),
                       ("push", w2.id, {"value": 5}), ("push", w3.id, {"label": 5})]
    # each widget was left dirty by the attribute write after the push
    assert all(w._data._needs_update for w in (w1, w2, w3))
    env.log.clear()
    s.n = 5
    assert env.log == []


def test_script_side_bind_to(env):
    s = State(title="a")
    w = env.widget()
    env.log.clear()
    assert s.title.bind_to(w, "label") is None
    assert w._data["label"] == "a" and env.pushes() == [("push", w.id, {"label": "a"})]


# ---------------------------------------------------------------- bindings: widget to state

UNCHANGED = object()

# state value, what the browser writes, resulting state value
WIDGET_WRITES = [
    (3, "5", 5),
    (3, "5.5", 5.5),
    (3, "abc", "abc"),
    (2.5, "3", 3),
    (3, "1e3", "1e3"),            # no ".": int("1e3") fails, the text stays
    (True, "1", UNCHANGED),       # 1 == True
    (False, "0", UNCHANGED),
    ("x", 7, 7),                  # no conversion for a text state value
    ("7", 7, 7),
    (3, [1], [1]),
    (3, None, None),
]


@pytest.mark.parametrize("state_value, written, expected", WIDGET_WRITES)
def test_widget_write_reaches_the_state(env, state_value, written, expected):
    s = State(n=state_value)
    seen = []
    s.watch("n")(seen.append)
    w = env.widget(value=s.n)
    env.log.clear()
    w._data["value"] = written
    if expected is UNCHANGED:
        assert s.get_value("n") is state_value and seen == [] and env.log == []
        assert w._data["value"] is written
    else:
        assert s.get_value("n") == expected and type(s.get_value("n")) is type(expected)
        assert seen == [expected]
        # the state wrote the converted value back into the widget and pushed it
        assert w._data["value"] == expected and type(w._data["value"]) is type(expected)
        assert env.pushes() == [("push", w.id, {"value": expected})]


def test_widget_sending_the_current_value_changes_nothing(env):
    s = State(n=5)
    w = env.widget(value=s.n)
    env.log.clear()
    w._data["value"] = "5"
    assert s.get_value("n") == 5 and env.log == []
    assert w._data["value"] == "5"            # nothing wrote it back


def test_widget_change_updates_the_other_bound_widgets(env):
    s = State(n=0)
    s.watch("n")(watcher(env.log, "watch"))
    w1, w2 = env.widget(value=s.n), env.widget(value=s.n)
    env.log.clear()
    w2._data.update(value=9)
    assert env.log == [("watch", 9), ("push", w1.id, {"value": 9}), ("push", w2.id, {"value": 9})]


@pytest.mark.parametrize("write", [
    lambda w: w._data.__setitem__("value", 4),
    lambda w: w._data.update({"value": 4}),
    lambda w: setattr(w._data, "value", 4),         # data-name assignment on the dict
    lambda w: setattr(w, "value", 4),               # data-name assignment on the handle
])
def test_every_kind_of_data_write_runs_the_dispatcher(env, write):
    s = State(n=1)
    w = env.widget(value=s.n)
    write(w)
    assert s.get_value("n") == 4


def test_unbound_key_write_on_a_bound_widget(env):
    s = State(n=1)
    seen = []
    s.watch("n")(seen.append)
    w = env.widget(value=s.n)
    env.log.clear()
    w._data["other"] = "x"
    assert seen == [] and env.log == [] and s.get_value("n") == 1


def test_two_keys_of_one_widget(env):
    s = State(a=1, b="x")
    w = env.widget(value=s.a, label=s.b)
    assert list(w._data._prop_callbacks) == ["value", "label"]
    w._data.update(value="2", label="y")
    assert (s.get_value("a"), s.get_value("b")) == (2, "y")
    assert dict(w._data) == {"value": 2, "label": "y"}


def test_triggering_flag_stops_the_widget_side_only(env):
    s = State(n=1)
    w = env.widget(value=s.n)
    w._data._triggering_callbacks = True
    w._data["value"] = 8
    assert s.get_value("n") == 1
    s.n = 2
    assert w._data["value"] == 2


def test_data_item_holding_a_binding_is_compared_through_it(env):
    s, other = State(n=1), State(m=6)
    w = env.widget(value=s.n)
    w._data["value"] = other.m
    assert s.get_value("n") == 6


def test_replaced_data_dict_leaves_the_binding_one_way(env):
    s = State(n=1)
    w = env.widget(value=s.n)
    w.data = {"value": 1}
    s.n = 2
    assert w._data["value"] == 2 and w.resource["content"]["options"]["data"] is w._data
    w._data["value"] = 3
    assert s.get_value("n") == 2
    s.n.bind_to(w, "value")                         # a new binding sets the data side up again
    w._data["value"] = 3
    assert s.get_value("n") == 3


def test_rebinding_a_key(env):
    # bound again under the same state name as the key: the earlier callback is replaced
    s = State(value=1)
    w = env.widget(value=s.value)
    s.value.bind_to(w, "value")
    assert len(s.get_reactive("value")._callbacks) == 1

    # under another name the first callback is not found and stays beside the new one
    t = State(n=1)
    w2 = env.widget(value=t.n)
    t.n.bind_to(w2, "value")
    assert len(t.get_reactive("n")._callbacks) == 2

    # bound to a second value: the key follows both from the state side, while the widget's
    # changes still go to the first value only
    a = State(x=1, y=10)
    w3 = env.widget(value=a.x)
    a.y.bind_to(w3, "value")
    assert w3._data["value"] == 10
    a.x = 2
    assert w3._data["value"] == 2
    a.y = 11
    assert w3._data["value"] == 11
    w3._data["value"] = 50
    assert (a.get_value("x"), a.get_value("y")) == (50, 11)


# ---------------------------------------------------------------- bindings: failures

def test_bind_to_a_missing_name_registers_nothing(env):
    s = State(a=1)
    w = env.widget()
    b = StatePropBinding(s, "nope")
    with pytest.raises(AttributeError, match="'State' object has no attribute 'nope'"):
        b.bind_to(w, "value")
    assert "_prop_callbacks" not in vars(w._data) and s._component_bindings == {}


def test_bind_to_refuses_a_widget_without_a_data_dict():
    s = State(a=1)

    class NoDict:
        _data = ["not", "a", "dict"]

    with pytest.raises(TypeError, match="_data is a dict"):
        s.a.bind_to(NoDict(), "value")
    with pytest.raises(AttributeError):
        s.a.bind_to(object(), "value")
    assert s.get_reactive("a")._callbacks == [] and s._component_bindings == {}


@pytest.mark.parametrize("exc, silent", [
    (KeyError("k"), True), (AttributeError("a"), True), (ValueError("v"), False),
])
def test_errors_inside_the_widget_side_step(env, exc, silent):
    s = State(n=1)
    w = env.widget(value=s.n)

    def failing(v):
        raise exc

    s.watch("n")(failing)
    if silent:
        w._data["value"] = 2
    else:
        with pytest.raises(type(exc)):
            w._data["value"] = 2
    assert s.get_value("n") == 2             # the state took the value before its watcher failed


def test_binding_a_new_key_during_a_dispatch_is_a_runtime_error(env):
    s = State(n=1, m=1)
    w = env.widget(value=s.n)

    def bind_more(v):
        s.m.bind_to(w, "other")

    s.watch("n")(bind_more)
    with pytest.raises(RuntimeError, match="changed size during iteration"):
        w._data["value"] = 2


def test_push_failure_passes_on_and_the_echo_flag_is_reset(env):
    s = State(n=1)
    w = env.widget(value=s.n)
    later = []
    s.watch("n")(later.append)
    env.fail_push = ConnectionError("gone")
    with pytest.raises(ConnectionError):
        s.n = 2
    assert w._data._updating_from_state is False and later == [] and s.get_value("n") == 2
    env.fail_push = None
    w._data["value"] = 3                       # the widget side works again
    assert s.get_value("n") == 3


def test_errors_of_the_prop_write_are_discarded():
    s = State(n=1)

    class Prop:
        def __setattr__(self, name, value):
            raise RuntimeError("read-only")

    class Widget:
        def __init__(self):
            self._data = V.AutoUpdateDict(None, {})

        @property
        def prop(self):
            return Prop()

    w = Widget()
    s.n.bind_to(w, "value")
    s.n = 2
    assert w._data["value"] == 2 and w._data._updating_from_state is False


def test_dispatcher_runs_each_distinct_step_once(env):
    s = State(n=1)
    w = env.widget(value=s.n)
    calls = []
    step = w._data._prop_callbacks["value"]

    def counting():
        calls.append(1)
        step()

    w._data._prop_callbacks["value"] = counting
    w._data._prop_callbacks["alias"] = counting
    w._data["x"] = 1
    assert calls == [1]


# ---------------------------------------------------------------- lifetime

def test_bound_widget_lives_as_long_as_the_state(env):
    s = State(n=1)
    w = env.widget(value=s.n)
    ref = weakref.ref(w)
    env.cm.components.clear()
    del w
    gc.collect()
    assert ref() is not None                   # the state's callback list holds it
    del s
    gc.collect()
    assert ref() is None


def test_dropped_page_frees_its_widgets_and_state():
    """A real session: the page's widgets and state are freed with the session."""
    from tidewell.tw_core import clients, main
    from tidewell.tw_core.clients import ctx_clientid, set_context_var

    vuetify = V.vuetify
    sess = main.open_session("reactive-gc", None)
    token = ctx_clientid.set(None)
    try:
        set_context_var(ctx_clientid, "reactive-gc")

        def page():
            s = State(n=1, name="a")
            s.watch("*")(lambda name, value: None)
            a = vuetify("<div>{{ data.value }}</div>", value=s.n)
            with a:
                b = vuetify("<span>{{ data.label }}</span>", label=s.name, bind=s.name)
            s.n = 2
            b._data["label"] = "b"
            assert s.get_value("name") == "b"
            return [weakref.ref(o) for o in (s, a, b, a._data, b._data)]

        refs = page()
        assert len(main.getcm().components) == 2
    finally:
        main.close_session("reactive-gc")
        ctx_clientid.reset(token)
    del sess
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)
    assert "reactive-gc" not in clients.sessions
