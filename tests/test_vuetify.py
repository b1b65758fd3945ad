"""Widget handle `vuetify`, its data dict `AutoUpdateDict`, `loadvue` and `myprops`.

The component manager is replaced by a small fake: `getcm`, `update_cm`,
`props` and `convertPath2Url` are module attributes of the extension module
and are looked up at call time, so monkeypatching them works as on a Python
module.
"""
import base64
import copy
import gc
import importlib
import pickle
import weakref

import pytest

from fakes import FakeManager, FakeProps

V = importlib.import_module("tidewell.tw_core.vuetify")
AutoUpdateDict = V.AutoUpdateDict
vuetify = V.vuetify


# ---------------------------------------------------------------- fixtures

class Env:
    def __init__(self, cm):
        self.cm = cm
        self.pushed = []   # component ids given to update_cm, in order
        self.push_state = []  # (id, options data is the handle's dict, its dirty flag)

    def update_cm(self, cid):
        self.pushed.append(cid)
        self.cm.calls.append(("push", cid))
        rec = self.cm.components.get(cid)
        if rec is not None and rec["type"] == "vuetify":
            data = rec["content"]["options"]["data"]
            self.push_state.append((cid, data, data.__dict__.get("_needs_update")))


@pytest.fixture
def env(monkeypatch):
    e = Env(FakeManager())
    monkeypatch.setattr(V, "getcm", lambda: e.cm)
    monkeypatch.setattr(V, "update_cm", e.update_cm)
    monkeypatch.setattr(V, "props", FakeProps)
    monkeypatch.setattr(V, "convertPath2Url", lambda p: "/tw-file/key/" + p)
    monkeypatch.setattr(V.myprops, "update_cm", lambda self: e.update_cm(self.id))
    return e


class Binding:
    """Duck-typed state binding: has `_state` and `_attr_name`."""

    def __init__(self, value, log, name="b"):
        self._state = object()
        self._attr_name = name
        self.value = value
        self.log = log

    def bind_to(self, component, prop_name):
        # The record exists when bindings are bound.
        self.log.append(("bind_to", self._attr_name, component.id, prop_name))

    def bind(self, component):
        self.log.append(("bind", self._attr_name, component.id))


class BindingNoBindTo:
    def __init__(self, value):
        self._state = None
        self._attr_name = "x"
        self.value = value


# ---------------------------------------------------------------- module

def test_module_attributes_and_identity():
    for name in ("getcm", "update_cm", "props", "convertPath2Url", "random", "base64",
                 "AutoUpdateDict", "vuetify", "loadvue", "myprops"):
        assert hasattr(V, name), name
    assert V.random is importlib.import_module("random")
    assert V.base64 is base64
    assert vuetify.__module__ == AutoUpdateDict.__module__ == V.__name__ == V.myprops.__module__
    assert issubclass(V.myprops, importlib.import_module("tidewell.tw_core.component").props)
    assert AutoUpdateDict.__mro__[1] is dict
    assert vuetify.__mro__ == (vuetify, object)


# ---------------------------------------------------------------- construction

def test_construction_record_options_and_attributes(env):
    handlers = {"click": print}
    src = {"a": 1}
    w = vuetify("<div>{{ data.a }}</div>", data=src, label="L", handlers=handlers,
                class_="k", extra=None)
    rec = env.cm.components[w.id]
    assert w.resource is rec and w.id == "main_1" and rec["type"] == "vuetify"
    assert isinstance(w.props, FakeProps) and w.props.resource is rec
    assert rec["handlers"] is handlers
    assert list(rec["content"]) == ["template", "options"]
    assert rec["content"]["template"] == "<div>{{ data.a }}</div>"
    opts = rec["content"]["options"]
    # Keyword order kept, "class" replaces class_, "visible" added at the end.
    assert list(opts) == ["data", "label", "handlers", "extra", "class", "visible"]
    assert opts["class"] == "k" and opts["visible"] is True and opts["handlers"] is handlers
    assert opts["data"] is w._data and type(w._data) is AutoUpdateDict
    # Handle data: a copy of `data` plus every non-option keyword.
    assert dict(w._data) == {"a": 1, "label": "L", "extra": None}
    assert src == {"a": 1} and w._data is not src
    assert list(w.__dict__) == ["_data", "_with_context", "resource", "props", "id"]
    assert w._with_context is True
    assert env.pushed == []  # construction registers but does not push
    assert w._data._needs_update is True and w._data._update_callback is None


def test_component_str_by_keyword_and_argument_errors(env):
    w = vuetify(component_str="<p/>", x=1)
    assert w.resource["content"]["template"] == "<p/>"
    assert "component_str" not in w.resource["content"]["options"]
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'component_str'"):
        vuetify()
    with pytest.raises(TypeError, match="got multiple values for argument 'component_str'"):
        vuetify("a", component_str="b")
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        vuetify("a", "b")


def test_subclass_with_its_own_initialiser(env):
    class Button(vuetify):
        def __init__(self, label, **kwargs):
            super().__init__("<b>{{ data.label }}</b>", label=label, **kwargs)

    b = Button("ok", value=1)
    assert type(b) is Button and b.label == "ok"
    assert b.resource["content"]["options"] == {"label": "ok", "value": 1, "data": b._data,
                                                "visible": True}
    with pytest.raises(TypeError, match="got multiple values for argument 'component_str'"):
        vuetify.__init__(b, "a", component_str="b")
    with pytest.raises(TypeError, match="got multiple values for argument 'self'"):
        vuetify("a", **{"self": 1})


def test_keyword_dict_is_the_calls_own(env):
    kw = {"x": 1}
    w = vuetify("t", **kw)
    assert w.resource["content"]["options"] is not kw and kw == {"x": 1}


@pytest.mark.parametrize("kwargs, data_extra, opts_extra, opts_missing", [
    ({"css_class": "c"}, {"_css_class": "c"}, {}, ["css_class"]),
    ({"className": "n"}, {"_css_class": "n"}, {}, ["className"]),
    # Both truthy: css_class wins and className stays a data key and option.
    ({"css_class": "c", "className": "n"}, {"_css_class": "c", "className": "n"},
     {"className": "n"}, ["css_class"]),
    # A falsy css_class falls back to className.
    ({"css_class": "", "className": "n"}, {"_css_class": "n"}, {}, ["css_class", "className"]),
    ({"css_class": "", "className": ""}, {}, {}, ["css_class", "className"]),
    ({"visible": False}, {}, {"visible": False}, []),
    ({"class_": "k"}, {}, {"class": "k"}, ["class_"]),
    ({"with_context": False}, {}, {"with_context": False}, []),
    ({"bind": None}, {}, {"bind": None}, []),
    ({"value": 3, "label": "L"}, {"value": 3, "label": "L"}, {"value": 3, "label": "L"}, []),
])
def test_widget_keywords(env, kwargs, data_extra, opts_extra, opts_missing):
    w = vuetify("t", data={"d": 0}, **kwargs)
    assert dict(w._data) == {"d": 0, **data_extra}
    opts = w.resource["content"]["options"]
    for k, v in opts_extra.items():
        assert opts[k] == v
    for k in opts_missing:
        assert k not in opts
    assert "visible" in opts


def test_css_class_goes_into_the_data_keyword_itself(env):
    src = {"a": 1}
    vuetify("t", data=src, css_class="c")
    assert src == {"a": 1, "_css_class": "c"}


def test_visible_false_without_data_key(env):
    w = vuetify("t", visible=False)
    assert w.resource["content"]["options"]["visible"] is False
    assert "visible" not in w._data
    with pytest.raises(KeyError):
        w.visible
    assert env.pushed == [w.id]  # the flush ran before the failing read


@pytest.mark.parametrize("kwargs, exc", [
    ({"data": None}, TypeError),
    ({"data": None, "css_class": "c"}, TypeError),
    ({"data": 5}, TypeError),
])
def test_bad_data_keyword(env, kwargs, exc):
    with pytest.raises(exc):
        vuetify("t", **kwargs)
    assert env.cm.components == {}


def test_errors_after_registration_leave_the_record(env, monkeypatch):
    def bad_props(res):
        raise RuntimeError("props failed")
    monkeypatch.setattr(V, "props", bad_props)
    with pytest.raises(RuntimeError, match="props failed"):
        vuetify("t")
    assert list(env.cm.components) == ["main_1"]

    def no_session():
        raise LookupError("no session")
    monkeypatch.setattr(V, "getcm", no_session)
    with pytest.raises(LookupError, match="no session"):
        vuetify("t")


def test_css_class_without_data_keyword(env):
    w = vuetify("t", css_class="c", label="x")
    assert dict(w._data) == {"_css_class": "c", "label": "x"}
    assert list(w.resource["content"]["options"]) == ["label", "data", "visible"]


@pytest.mark.parametrize("kwargs, items", [
    ({}, {}),
    ({"data": {"a": 1}, "css_class": "c", "x": 2}, {"a": 1, "_css_class": "c", "x": 2}),
])
def test_module_level_data_dict_class_is_used(env, monkeypatch, kwargs, items):
    """The data dict class is the module attribute at call time, like a global."""
    made = []

    class Recording(AutoUpdateDict):
        def __init__(self, update_callback=None, *args, **kw):
            made.append(update_callback)
            super().__init__(update_callback, *args, **kw)

    monkeypatch.setattr(V, "AutoUpdateDict", Recording)
    w = vuetify("t", **kwargs)
    assert type(w._data) is Recording and dict(w._data) == items
    # The handle passes its own _on_data_changed, which the dict ignores.
    assert made[0].__self__ is w and made[0].__name__ == "_on_data_changed"
    w.data = AutoUpdateDict(None, {"plain": 1})   # not a Recording: copied into one
    assert type(w._data) is Recording and made[-1] is None


def test_data_keyword_that_is_an_auto_update_dict_is_copied(env):
    src = AutoUpdateDict(None, {"a": 1})
    w = vuetify("t", data=src)
    assert w._data is not src and dict(w._data) == {"a": 1}


# ---------------------------------------------------------------- bindings

def test_bindings_replaced_by_values_and_bound_in_order(env):
    log = []

    class Binder:  # has `bind`, but is no state binding
        def bind(self, component):
            log.append(("bind", component.id))

    kb = Binding(10, log, "kw")
    db = Binding("hello", log, "item")
    bb = Binder()
    nb = BindingNoBindTo(7)
    data = {"text": db, "n": nb}
    w = vuetify("t", value=kb, data=data, bind=bb)
    # Keyword binding replaced in the options; data item replaced in `data` itself.
    opts = w.resource["content"]["options"]
    assert opts["value"] == 10 and data == {"text": "hello", "n": 7}
    assert dict(w._data) == {"text": "hello", "n": 7, "value": 10}
    # `bind` stays in the options as passed and is not a data key.
    assert opts["bind"] is bb and "bind" not in w._data
    assert log == [("bind_to", "kw", w.id, "value"),
                   ("bind_to", "item", w.id, "text"),
                   ("bind", w.id)]
    assert w._data._needs_update is True  # still dirty after construction


def test_binding_in_the_bind_keyword_is_a_keyword_binding(env):
    log = []
    b = Binding(None, log, "sel")
    w = vuetify("t", bind=b)
    # Replaced by its value like every keyword binding, so `bind` itself is None.
    assert w.resource["content"]["options"]["bind"] is None
    assert log == [("bind_to", "sel", w.id, "bind")]


def test_binding_as_the_data_keyword(env):
    log = []
    b = Binding({"a": 1}, log, "whole")
    w = vuetify("t", data=b)
    assert dict(w._data) == {"a": 1}
    assert log == [("bind_to", "whole", w.id, "data")]


def test_binding_callback_runs_on_data_writes(env):
    """A binding installs `_update_callback` on the handle's dict; writes through
    the handle and the dict run it, internal names never."""
    calls = []

    class Installing(Binding):
        def bind_to(self, component, prop_name):
            component._data._prop_callbacks = {prop_name: None}
            component._data._update_callback = lambda: calls.append(dict(component._data))
            component.prop  # presence test: flushes the new record

    w = vuetify("t", value=Installing(1, []))
    assert env.pushed == [w.id]
    assert w._data._prop_callbacks == {"value": None} and "_prop_callbacks" not in w._data
    w.value = 2
    w._data["other"] = 3
    w._data.update(x=1)
    w.prop.disabled = True
    assert [c.get("value") for c in calls] == [2, 2, 2, 2]
    assert calls[-1]["disabled"] is True and len(calls) == 4


def test_bind_without_bind_method_is_ignored(env):
    w = vuetify("t", bind=42)
    assert w.resource["content"]["options"]["bind"] == 42


# ---------------------------------------------------------------- flush

@pytest.mark.parametrize("read", ["value", "visible", "data", "prop"])
def test_first_flush_point_pushes_once(env, read):
    w = vuetify("t", data={"visible": True, "value": 1})
    getattr(w, read)
    getattr(w, read)
    assert env.pushed == [w.id]
    assert env.push_state == [(w.id, w._data, False)]


def test_reading_a_data_key_does_not_flush(env):
    w = vuetify("t", label="x")
    assert w.label == "x"
    assert env.pushed == []


def test_item_writes_only_mark_dirty(env):
    w = vuetify("t")
    w.data  # clean
    d = w.data
    d["a"] = 1
    d["b"] = 2
    assert env.pushed == [w.id]
    assert w.a == 1  # attribute read: no flush
    assert env.pushed == [w.id]
    w.value  # one push for many writes
    assert env.pushed == [w.id, w.id]


@pytest.mark.parametrize("op", [
    lambda d: d.pop("a"),
    lambda d: d.setdefault("z", 1),
    lambda d: d.__delitem__("a"),
    lambda d: d.clear(),
    lambda d: d["nested"].append(1),
])
def test_writes_that_do_not_mark_dirty(env, op):
    w = vuetify("t", data={"a": 1, "nested": []})
    w.value
    op(w.data)
    w.value
    assert env.pushed == [w.id]


def test_flush_restores_options_entry(env):
    w = vuetify("t")
    w.resource["content"]["options"]["data"] = {}
    w._on_data_changed()
    assert w._data._needs_update is True
    w._check_data_update()
    assert w.resource["content"]["options"]["data"] is w._data
    assert w._data._needs_update is False
    assert w._check_data_update() is None
    assert env.pushed == [w.id]


def test_replaced_flush_method_is_the_one_called(env):
    """Writes and flushing reads call `_check_data_update` as the handle finds it;
    only the handle's own method may be skipped for the direct flush."""
    calls = []

    class Logged(vuetify):
        def _check_data_update(self):
            calls.append(self.id)
            return super()._check_data_update()

    class Borrowed(vuetify):  # another method of the library in its place
        _check_data_update = vuetify._on_data_changed

    a, b, c = Logged("a"), vuetify("b"), Borrowed("c")
    for w in (a, b, c, a, b, c):
        w.label = "x"
    assert calls == [a.id, a.id]
    assert env.pushed == [a.id, b.id, a.id, b.id]   # c only marks itself dirty
    pushed = len(env.pushed)
    b._check_data_update = lambda: calls.append("instance")
    b.label = "y"
    b.value
    assert calls[-2:] == ["instance", "instance"] and len(env.pushed) == pushed


def test_flush_without_data_or_record_does_nothing(env):
    bare = vuetify.__new__(vuetify)
    bare._check_data_update()
    bare._data = AutoUpdateDict(None, {"a": 1})
    bare._check_data_update()  # no resource / id: only the flag is cleared
    assert bare._data._needs_update is False
    assert env.pushed == []


# ---------------------------------------------------------------- attribute writes

def _method():
    return 1


@pytest.mark.parametrize("name, value, plain", [
    ("_x", 1, True),
    ("props", "p", True),
    ("resource", {}, True),
    ("id", "other", True),
    ("handler", _method, True),          # callables are plain attributes
    ("start", 5, True),                  # shadows a method on this handle only
    ("_check_data_update", 5, True),
    ("value", 7, False),
    ("visible", False, False),
    ("label", "text", False),
    ("options", [1], False),
])
def test_attribute_write_rules(env, name, value, plain):
    w = vuetify("t")
    w.value  # clean, one push
    cid, before = w.id, dict(w._data)
    setattr(w, name, value)
    if plain:
        assert w.__dict__[name] is value
        assert dict(w._data) == before
        assert env.pushed == [cid]
    else:
        assert name not in w.__dict__
        assert w._data[name] is value
        assert env.pushed == [cid, cid]
        assert env.push_state[-1] == (cid, w._data, False)


def test_method_shadowing_is_per_handle(env):
    a, b = vuetify("a"), vuetify("b")
    a.start = "not a method"
    assert a.start == "not a method"
    assert b.start() is b
    b.end()


def test_existing_instance_attribute_stays_plain(env):
    w = vuetify("t")
    w.__dict__["label"] = 1
    w.label = 2
    assert w.__dict__["label"] == 2 and "label" not in w._data


def test_write_order_item_then_flush(env):
    w = vuetify("t")
    w.label = "x"
    # The push sees the written item and a clean flag.
    assert env.push_state == [(w.id, w._data, False)]
    assert w._data["label"] == "x"


# ---------------------------------------------------------------- attribute reads

@pytest.mark.parametrize("name", ["_x", "props_", "missing", "__missing__"])
def test_attribute_read_errors(env, name):
    w = vuetify("t", data={"_x": 1, "props_": 2}) if name != "props_" else vuetify("t")
    with pytest.raises(AttributeError) as ei:
        getattr(w, name)
    assert str(ei.value) == f"'vuetify' object has no attribute '{name}'"


@pytest.mark.parametrize("name", ["props", "resource", "id", "_data"])
def test_reserved_names_never_read_from_data(env, name):
    bare = vuetify.__new__(vuetify)
    bare.__dict__["_data"] = AutoUpdateDict(None, {name: "from data"})
    if name == "_data":
        del bare.__dict__["_data"]
    with pytest.raises(AttributeError) as ei:
        getattr(bare, name)
    assert str(ei.value) == f"'vuetify' object has no attribute '{name}'"


def test_subclass_reports_its_own_class_name(env):
    class Panel(vuetify):
        def extra(self):
            return "m"

    p = Panel("t", with_context=False)
    with pytest.raises(AttributeError, match=r"^'Panel' object has no attribute 'nope'$"):
        p.nope
    with pytest.raises(TypeError, match=r"^'Panel' object does not support the 'with' statement$"):
        with p:
            pass
    p.extra = 3      # subclass method: plain attribute
    p.label = "x"    # data key
    assert p.__dict__["extra"] == 3 and p._data["label"] == "x"


def test_value_property_defaults_to_none(env):
    w = vuetify("t")
    assert w.value is None
    w.value = 0
    assert w.value == 0


# ---------------------------------------------------------------- data replacement

@pytest.mark.parametrize("attr", ["data", "prop"])
def test_replacing_data_with_plain_dict(env, attr):
    w = vuetify("t", label="x")
    w.value  # clean
    src = {"a": 1}
    setattr(w, attr, src)
    new = w._data
    assert type(new) is AutoUpdateDict and new is not src and dict(new) == src
    assert w.resource["content"]["options"]["data"] is new
    # Pushed at once, and the new dict stays dirty: the next flush pushes again.
    assert env.pushed == [w.id, w.id]
    assert env.push_state[-1] == (w.id, new, True)
    w.value
    assert env.pushed == [w.id, w.id, w.id]


def test_replacing_data_with_auto_update_dict_subclass_installs_it(env):
    class Tracked(AutoUpdateDict):
        def __init__(self, cb, *a, **kw):
            super().__init__(cb, *a, **kw)
            self._writes = []

        def __setitem__(self, k, v):
            self._writes.append(k)
            super().__setitem__(k, v)

    w = vuetify("t")
    t = Tracked(None, {"a": 1})
    t._needs_update = False
    w.data = t
    assert w._data is t and w.resource["content"]["options"]["data"] is t
    assert env.pushed == [w.id]
    w.value  # flag untouched by the replacement: no second push
    assert env.pushed == [w.id]
    w.label = "x"
    assert t._writes == ["label"] and env.pushed == [w.id, w.id]


def test_replacing_data_with_non_mapping_fails(env):
    w = vuetify("t")
    with pytest.raises(TypeError):
        w.data = 5


# ---------------------------------------------------------------- containers

def test_nested_with_blocks(env):
    a = vuetify("a")
    b = vuetify("b")
    with a as target:
        assert target is None
        with b:
            inner = vuetify("inner")
            assert env.cm.container_stack == [a.id, b.id]
        assert env.cm.container_stack == [a.id]
        outer = vuetify("outer")
    assert env.cm.container_stack == []
    assert inner.resource["parent"] == b.id and outer.resource["parent"] == a.id


def test_start_end_and_exceptions(env):
    a = vuetify("a")
    assert a.start() is a and env.cm.container_stack == [a.id]
    assert a.end() is a and env.cm.container_stack == []
    with pytest.raises(ValueError):
        with a:
            raise ValueError("passes on")
    assert env.cm.container_stack == []
    with pytest.raises(IndexError):
        a.end()
    with pytest.raises(TypeError):
        a.__exit__(None, None)


def test_with_context_false(env):
    w = vuetify("t", with_context=False)
    with pytest.raises(TypeError) as ei:
        with w:
            pass
    assert str(ei.value) == "'vuetify' object does not support the 'with' statement"
    with pytest.raises(TypeError):
        w.start()
    env.cm.container_stack.append("sentinel")
    assert w.end() is w
    assert env.cm.container_stack == ["sentinel"]


# ---------------------------------------------------------------- AutoUpdateDict

def _cb():
    pass


@pytest.mark.parametrize("args, kwargs, items", [
    ((), {}, {}),
    (({"a": 1},), {}, {}),                          # a lone source is the callback
    ((None, {"a": 1}), {}, {"a": 1}),
    ((_cb, {"a": 1}), {"b": 2}, {"a": 1, "b": 2}),
    ((None, [("a", 1)]), {}, {"a": 1}),
    ((), {"update_callback": _cb, "a": 1}, {"a": 1}),
    ((None,), {"x": None}, {"x": None}),
])
def test_auto_update_dict_constructor(args, kwargs, items):
    d = AutoUpdateDict(*args, **kwargs)
    assert dict(d) == items
    assert vars(d) == {"_needs_update": True, "_update_callback": None}
    assert d.__dict__ is vars(d)


@pytest.mark.parametrize("args, kwargs, message", [
    ((None,), {"update_callback": None}, "multiple values for argument 'update_callback'"),
    ((None, {}, {}), {}, "expected at most 1 argument"),
])
def test_auto_update_dict_constructor_errors(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        AutoUpdateDict(*args, **kwargs)


def test_item_write_sets_flag_then_runs_callback():
    d = AutoUpdateDict()
    seen = []
    d._needs_update = False
    d._update_callback = lambda: seen.append((dict(d), d._needs_update))
    d["a"] = 1
    d.update({"b": 2}, c=3)
    d.update()
    assert seen == [({"a": 1}, True), ({"a": 1, "b": 2, "c": 3}, True),
                    ({"a": 1, "b": 2, "c": 3}, True)]
    assert "_update_callback" not in d and "_needs_update" not in d


@pytest.mark.parametrize("callback", [None, 0, "", False])
def test_falsy_callback_is_not_called(callback):
    d = AutoUpdateDict()
    d._update_callback = callback
    d._needs_update = False
    d["a"] = 1
    assert d._needs_update is True


def test_callback_errors_pass_on_after_store():
    d = AutoUpdateDict()

    def boom():
        raise RuntimeError("cb")
    d._update_callback = boom
    with pytest.raises(RuntimeError):
        d["a"] = 1
    assert d["a"] == 1


def test_update_argument_errors():
    d = AutoUpdateDict()
    with pytest.raises(TypeError, match="update expected at most 1 argument, got 2"):
        d.update({}, {})
    with pytest.raises(ValueError):
        d.update([(1, 2, 3)])


@pytest.mark.parametrize("initial, name, value, items, options", [
    # Internal names: instance attributes, not dirty.
    ({}, "_private", 1, {}, None),
    # Plain name: item written.
    ({}, "disabled", True, {"disabled": True}, None),
    # Options hold the name: that entry, then the item.
    ({"options": {"size": 1}}, "size", 2, {"size": 2}, {"size": 2}),
    # Options hold the hyphenated name only: that entry, then the underscored item.
    ({"options": {"show-input": 0}}, "show_input", 1, {"show_input": 1}, {"show-input": 1}),
    # Options lack both: added under the name.
    ({"options": {}}, "max_len", 5, {"max_len": 5}, {"max_len": 5}),
    # "options" that is no dict (an option list) is left alone.
    ({"options": [1, 2]}, "value", 3, {"value": 3}, [1, 2]),
])
def test_data_dict_attribute_writes(initial, name, value, items, options):
    d = AutoUpdateDict(None, initial)
    d._needs_update = False
    setattr(d, name, value)
    expected = dict(initial)
    expected.update(items)
    if options is not None:
        expected["options"] = options
    assert dict(d) == expected
    if name.startswith("_"):
        assert vars(d)[name] == value and d._needs_update is False
    else:
        assert d._needs_update is True
        assert name not in vars(d)


def test_data_dict_existing_instance_attribute_and_options_write_flag():
    d = AutoUpdateDict(None, {"options": {"a": 0}})
    d.__dict__["mode"] = 1
    d.mode = 2
    assert vars(d)["mode"] == 2 and "mode" not in d
    d._needs_update = False
    d["options"]["a"] = 5  # nested write alone: not dirty
    assert d._needs_update is False


@pytest.mark.parametrize("data, name, expected", [
    ({"a": 1}, "a", 1),
    ({"options": {"o": 2}}, "o", 2),
    ({"o": 1, "options": {"o": 2}}, "o", 1),  # keys before options
])
def test_data_dict_attribute_reads(data, name, expected):
    assert getattr(AutoUpdateDict(None, data), name) == expected


def test_data_dict_methods_come_first_and_error_text():
    d = AutoUpdateDict(None, {"items": 1, "options": {"x": 1}})
    assert callable(d.items) and list(d.items()) == [("items", 1), ("options", {"x": 1})]
    for name in ("nope", "_nope"):
        with pytest.raises(AttributeError) as ei:
            getattr(d, name)
        assert str(ei.value) == f"'AutoUpdateDict' object has no attribute '{name}'"


def test_data_dict_of_handle_prop_assignment(env):
    w = vuetify("t")
    w.value
    w.prop.disabled = True
    assert w._data["disabled"] is True and w._data._needs_update is True
    w.value
    assert env.pushed == [w.id, w.id]


def test_python_subclass_of_data_dict():
    class TableData(AutoUpdateDict):
        def __init__(self, cb, *args, **kwargs):
            super().__init__(cb, *args, **kwargs)
            self._hooked = []

        def __setitem__(self, key, value):
            self._hooked.append(key)
            super().__setitem__(key, value)

    t = TableData(None, {"options": {"stripe": False}}, rows=[])
    assert isinstance(t, AutoUpdateDict)
    t._needs_update = False
    t.stripe = True           # attribute rule writes through the overridden item hook
    assert t._hooked == ["stripe"] and t["options"]["stripe"] is True
    assert t._needs_update is True
    assert t.rows == []
    c = copy.deepcopy(t)
    assert type(c) is TableData and dict(c) == dict(t) and c["options"] is not t["options"]


def test_deepcopy_of_record_holding_handle_data(env):
    w = vuetify("t", data={"rows": [[1, 2]]}, label="x")
    w.value  # clean
    w._data._extra = "kept"
    rec = w.resource
    clone = copy.deepcopy(rec)
    d2 = clone["content"]["options"]["data"]
    assert type(d2) is AutoUpdateDict and d2 is not w._data
    assert dict(d2) == dict(w._data) and d2["rows"] is not w._data["rows"]
    # Attributes copied; the copy comes out dirty (its items are written anew, each with a stamp).
    written = vars(d2).pop("_written")
    assert vars(d2) == {"_needs_update": True, "_update_callback": None, "_extra": "kept"}
    assert set(written) == {"rows", "label"}
    assert w._data._needs_update is False
    # The copy is a live dict of its own.
    d2["y"] = 1
    assert "y" not in w._data


def test_deepcopy_of_empty_dict_keeps_flag_and_pickle_round_trip():
    d = AutoUpdateDict()
    d._needs_update = False
    assert vars(copy.deepcopy(d)) == {"_needs_update": False, "_update_callback": None}
    d["a"] = 1
    d._needs_update = False
    p = pickle.loads(pickle.dumps(d))
    assert type(p) is AutoUpdateDict and dict(p) == {"a": 1}
    assert set(vars(p).pop("_written")) == {"a"}           # the write stamps come along
    assert vars(p) == {"_needs_update": False, "_update_callback": None}


# ---------------------------------------------------------------- garbage collection

def test_handle_and_dict_cycle_through_callback_is_collected(env):
    w = vuetify("t", label="x")
    d = w._data
    d._update_callback = w._on_data_changed   # dict -> bound method -> handle -> dict
    w.extra_ref = lambda: d                   # handle -> closure -> dict
    refs = [weakref.ref(w), weakref.ref(d)]
    env.cm.components.clear()
    del w, d
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_no_leak_of_types_or_handles(env):
    import sys
    gc.collect()
    before = sys.getrefcount(vuetify), sys.getrefcount(AutoUpdateDict)
    for i in range(200):
        w = vuetify("t", label=i)
        w.value = i
    env.cm.components.clear()
    env.push_state.clear()
    del w
    gc.collect()
    assert (sys.getrefcount(vuetify), sys.getrefcount(AutoUpdateDict)) == before


# ---------------------------------------------------------------- loadvue

def test_loadvue_data_url_round_trip(env):
    src = "<template><div>héllo wörld ✓ 日本</div></template>\n<script>module.exports = {}</script>"
    p = V.loadvue(src)
    rec = env.cm.components[p.id]
    assert rec["type"] == "vue_file" and list(rec["content"]) == ["vuefile", "data"]
    url = rec["content"]["vuefile"]
    prefix = "data:text/plain;base64,"
    assert url.startswith(prefix) and "\n" not in url
    assert base64.b64decode(url[len(prefix):], validate=True).decode("utf-8") == src
    assert rec["content"]["data"] is None and p.data is None
    assert rec["handlers"] is None
    assert isinstance(p, V.myprops)
    assert env.pushed == []


@pytest.mark.parametrize("kwargs, vuefile", [
    ({"template": "<t/>", "path": "comp.vue"}, "/tw-file/key/comp.vue"),
    ({"path": ""}, "/tw-file/key/"),   # an empty path is still a path
    ({"template": None, "path": "x.vue"}, "/tw-file/key/x.vue"),
])
def test_loadvue_path_wins(env, kwargs, vuefile):
    p = V.loadvue(**kwargs)
    assert env.cm.components[p.id]["content"]["vuefile"] == vuefile


def test_loadvue_passes_data_and_handlers_and_parent(env):
    data = {"items": [1]}
    handlers = {"pick": print}
    with vuetify("box") as _:
        p = V.loadvue("<t/>", None, data, handlers)
    rec = env.cm.components[p.id]
    assert rec["content"]["data"] is data and rec["handlers"] is handlers
    assert rec["parent"] == "main_1"


@pytest.mark.parametrize("template", [None, b"<t/>", 5])
def test_loadvue_without_text_raises_and_registers_nothing(env, template):
    with pytest.raises(AttributeError):
        V.loadvue(template)
    assert env.cm.components == {}


def test_loadvue_argument_errors(env):
    with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
        V.loadvue(nope=1)
    with pytest.raises(TypeError, match="takes from 0 to 4 positional arguments but 5 were given"):
        V.loadvue(1, 2, 3, 4, 5)


# ---------------------------------------------------------------- myprops

def test_myprops_data_read_write(env):
    data = {"n": 1}
    p = V.loadvue("<t/>", data=data)
    got = p.data
    assert got is data                      # the live object
    got["n"] = 2                            # changes the record, sends nothing
    assert env.cm.components[p.id]["content"]["data"]["n"] == 2 and env.pushed == []
    p.data = {"n": 3}
    assert env.cm.components[p.id]["content"]["data"] == {"n": 3}
    assert env.pushed == [p.id]
    assert p.data is not data


def test_myprops_looks_record_up_at_every_read(env):
    p = V.loadvue("<t/>", data=1)
    env.cm.components[p.id]["content"] = {"vuefile": "", "data": 2}
    assert p.data == 2


def test_myprops_without_record_raises_key_error(env):
    p = V.myprops({"id": "gone"})
    assert p.id == "gone"
    with pytest.raises(KeyError):
        p.data
    with pytest.raises(KeyError):
        p.data = 1
    assert env.pushed == []


def test_myprops_init_signature():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'res'"):
        V.myprops()
