"""tw_ui.button: the button widget, its click wrapper, its methods and its
click chains."""
import importlib.util
import inspect
import sys

import pytest

from tidewell import tw_ui
from tidewell.tw_core.base import Event
from tidewell.tw_core import utils as twutils

from input_support import E, V, Recorder, assert_template_holds, env, steps_refresh, widget_module  # noqa: F401

B = widget_module("button")
button = B.button

BASE_STYLE = {"cursor": "pointer", "user-select": "none", "width": "auto"}


# ---------------------------------------------------------------- module

def test_module_names():
    assert tw_ui.button is button and tidewell_attr("button") is button
    assert B.vuetify is V.vuetify and B.handle_event_data is twutils.handle_event_data
    assert B.EventChain is E.EventChain and B.inspect is inspect
    assert B.myprint is sys.modules["tidewell.tw_core.print"].myprint
    assert str(inspect.signature(button)) == "(label, block=False, **kwargs)"


def tidewell_attr(name):
    import tidewell
    return getattr(tidewell, name)


def test_loading_prints_the_banner_through_myprint(monkeypatch, capsys):
    seen = []
    monkeypatch.setattr(sys.modules["tidewell.tw_core.print"], "myprint", lambda *a, **k: seen.append((a, k)))
    spec = importlib.util.spec_from_file_location(B.__name__, B.__file__)
    again = importlib.util.module_from_spec(spec)          # a second module object, not registered
    spec.loader.exec_module(again)
    assert seen == [(("this is module button",), {})]
    assert capsys.readouterr() == ("", "")


# ---------------------------------------------------------------- data dict and record

@pytest.mark.parametrize("args, kwargs, keys, changes", [
    (("OK",), {}, ["label", "rightIcon", "icon", "iconSize", "iconColor", "styleObject", "_css"], {}),
    (("OK", True), {}, ["label", "rightIcon", "icon", "iconSize", "iconColor", "block", "styleObject", "_css"],
     {"block": True, "styleObject": dict(BASE_STYLE, width="100%")}),
    (("OK",), {"style": "color: red; width: 50%; bad"}, None,
     {"styleObject": {"cursor": "pointer", "user-select": "none", "width": "50%", "color": "red"}}),
    (("OK",), {"style": "background: url(a:b);;", "block": True}, None,
     {"block": True, "styleObject": dict(BASE_STYLE, width="100%", background="url(a:b)")}),
    (("OK",), {"icon": "bi-house", "rightIcon": "Search", "iconSize": 20, "iconColor": "red"}, None,
     {"icon": "bi-house", "rightIcon": "Search", "iconSize": 20, "iconColor": "red"}),
    (("OK",), {"type": "primary", "native_type": "submit"},
     ["label", "rightIcon", "icon", "iconSize", "iconColor", "styleObject", "type", "native-type", "_css",
      "native_type"],
     {"type": "primary", "native-type": "submit", "native_type": "submit"}),
    (("OK",), {"css_class": "big", "round": True},
     ["label", "rightIcon", "icon", "iconSize", "iconColor", "styleObject", "round", "_css", "_css_class"],
     {"round": True, "_css_class": "big"}),
    (("OK",), {"className": "big"},
     ["label", "rightIcon", "icon", "iconSize", "iconColor", "styleObject", "_css", "_css_class"],
     {"_css_class": "big"}),
    (("OK",), {"eventData": {"k": 1}, "onclick": None}, None, {}),
], ids=["plain", "block", "style-merge", "style-first-colon", "icons", "underscore-keyword", "css_class",
        "className", "eventData-not-data"])
def test_data_dict(env, args, kwargs, keys, changes):
    h = button(*args, **kwargs)
    data = env.record(h)["content"]["options"]["data"]
    expected = {"label": "OK", "rightIcon": "", "icon": "", "iconSize": 14, "iconColor": "currentColor",
                "styleObject": dict(BASE_STYLE), "_css": data["_css"]}
    expected.update(changes)
    assert data is h._data and dict(data) == expected
    if keys is not None:
        assert list(data) == keys
    assert list(data["styleObject"]) == list(expected["styleObject"])


def test_style_sheet_underlines_link_buttons_on_hover(env):
    css = button("x")._data["_css"]
    assert ".mybutton.is-link:hover" in css and "text-decoration: underline;" in css
    assert "margin-right: 12px" in css and css.index("/*") < css.index("margin-right")


def test_record_options(env):
    h = button("OK", type="primary", visible=False, class_="c", eventData={"k": 1}, style="color: red")
    rec = env.record(h)
    assert rec["type"] == "vuetify" and rec["handlers"] is None and h.id == rec["id"]
    opts = rec["content"]["options"]
    assert list(opts) == ["data", "handlers", "with_context", "type", "visible", "class"]
    assert opts["with_context"] is False and opts["visible"] is False and opts["class"] == "c"
    assert "eventData" not in opts and "style" not in opts and "eventData" not in h._data


def test_template_binds_data_and_sends_click(env):
    tpl = env.record(button("OK"))["content"]["template"]
    assert_template_holds(tpl, [
        "\\@click=\"onserver('click', $event)\"", ':disabled="data.disabled"',
        ':loading="data.loading"', ':type="data.type"', ':style="data.styleObject"',
        "'mybutton'", "data._unique_class", "{'is-active': data.active}",
        "{{ data.label }}", "data.icon.startsWith('bi-')", 'component :is="data.icon"',
        "el-icon--right", "pointer-events: none;"])
    assert tpl.lstrip().startswith("<el-button") or tpl.lstrip().startswith("<!--")
    # the front end puts data "_css_class" on the root: naming it again would double the class
    assert "_css_class" not in tpl


def test_with_block_fails_because_the_button_is_no_container(env):
    h = button("OK")
    with pytest.raises(TypeError, match="does not support the 'with' statement"):
        with h:
            pass


@pytest.mark.parametrize("kwargs", [{"data": {}}, {"handlers": {}}, {"with_context": True}])
def test_keywords_the_button_passes_itself_fail(env, kwargs):
    [name] = kwargs
    with pytest.raises(TypeError, match=name):
        button("OK", **kwargs)
    assert env.records() == []


def test_style_that_is_not_text_fails_before_registering(env):
    with pytest.raises(AttributeError):
        button("OK", style=5)
    assert env.records() == []
    button("OK", style=0)                    # a false style is not read
    assert len(env.records()) == 1


def test_state_bindings_are_resolved_and_bound(env):
    from tidewell.tw_core.reactive import State
    s = State(caption="Go", kind="primary")
    h = button(s.caption, type=s.kind)
    assert h._data["label"] == "Go" and h._data["type"] == "primary"
    s.caption = "Stop"
    assert h._data["label"] == "Stop"


# ---------------------------------------------------------------- the click wrapper

class Target:
    def alone(self):
        CALLS.append(("alone",))

    def one(self, e):
        CALLS.append(("one", e))


class Opaque:
    """A callable whose signature cannot be read."""

    @property
    def __signature__(self):
        raise ValueError("no signature")

    def __call__(self, *args):
        CALLS.append(("opaque",) + args)
        if not args:
            raise TypeError("wants the event")


CALLS = []


def none_():
    CALLS.append(("none",))


def one_(e):
    CALLS.append(("one", e))


def kwonly_(e, *, k=1):
    CALLS.append(("kwonly", e))


def defaults_(e=None, f=None):
    CALLS.append(("defaults", e, f))


def star_(*args):
    CALLS.append(("star",) + args)


@pytest.mark.parametrize("onclick, expected", [
    (none_, [("none",)]),
    (one_, [("one", "HANDLED")]),
    (kwonly_, [("kwonly", "HANDLED")]),
    (star_, [("star",)]),                         # *args counts nothing
    (defaults_, [("defaults", None, None)]),      # two parameters: the call without arguments works
    (Target().one, [("one", "HANDLED")]),
    # a bound method is called without the receiver it already has: a method
    # whose only parameter is `self` is called without arguments
    (Target().alone, [("alone",)]),
    (Opaque(), [("opaque",), ("opaque", "HANDLED")]),   # unreadable: no arguments first, then the event
], ids=["none", "one", "kwonly", "varargs", "defaults", "bound-one", "bound-alone", "unreadable"])
def test_onclick_is_called_by_its_parameter_count(env, monkeypatch, onclick, expected):
    CALLS.clear()
    log = []
    monkeypatch.setattr(B, "handle_event_data", lambda e, d: log.append((e, d)) or "HANDLED")
    h = button("OK", onclick=onclick, eventData={"k": 1})
    ev = Event(value={"type": "click"}, data={})
    assert env.handler(h, "click")(ev) is None
    assert CALLS == expected
    assert log == [(ev, {"k": 1})]


def test_two_parameter_onclick_fails_on_both_calls(env):
    calls = []

    def two(a, b):
        calls.append((a, b))           # pragma: no cover - never called with two arguments

    h = button("OK", onclick=two)
    with pytest.raises(TypeError, match="two"):
        env.fire(h, "click", {})
    assert calls == []


def test_onclick_error_propagates_unchanged(env):
    def boom(e):
        raise KeyError("inner")

    h = button("OK", onclick=boom)
    with pytest.raises(KeyError, match="inner"):
        env.fire(h, "click", {})


class Counted:
    """A callable whose signature counts how often it is read."""

    reads = 0

    @property
    def __signature__(self):
        Counted.reads += 1
        return inspect.Signature([inspect.Parameter("e", inspect.Parameter.POSITIONAL_OR_KEYWORD)])

    def __call__(self, *args):
        CALLS.append(("counted",) + args)


def test_argument_count_is_read_once_when_the_button_is_built(env):
    CALLS.clear()
    h = button("OK", onclick=Counted())
    reads = Counted.reads
    assert reads >= 1
    env.fire(h, "click", {})
    env.fire(h, "click", {})
    assert Counted.reads == reads and [c[0] for c in CALLS] == ["counted", "counted"]
    assert all(len(c) == 2 for c in CALLS)          # one parameter: called with the event


def test_wrapper_is_an_introspectable_one_parameter_function(env):
    h = button("OK", onclick=none_)
    wrapper = env.handler(h, "click")
    assert list(env.record(h)["handlers"]) == ["click"]
    assert wrapper.__name__ == "wrapped_click"
    assert inspect.getfullargspec(wrapper).args == ["event"]
    assert not inspect.iscoroutinefunction(wrapper)
    with pytest.raises((OSError, TypeError)):
        inspect.getsource(wrapper)
    assert not inspect.isfunction(wrapper) or wrapper.__module__ == B.__name__


# ---------------------------------------------------------------- methods

def test_methods_are_bound_to_the_handle(env):
    h = button("OK")
    for name, sig in (("loading", "(value=True, loading_text=None)"), ("caption", "(new_caption)"),
                      ("disabled", "(value=True)"), ("enabled", "()"), ("click", "(handler=None, **kwargs)")):
        method = getattr(h, name)
        assert method.__self__ is h and method.__name__ == name
        assert str(inspect.signature(method)) == sig
        assert name in vars(h)
    other = button("Other")
    assert other.loading is not h.loading and other.loading.__self__ is other


@pytest.mark.parametrize("calls, loading, label, saved", [
    ([((), {})], True, "OK", "OK"),
    ([(("Wait",), {})], True, "Wait", "OK"),
    ([((True,), {"loading_text": "Busy"})], True, "Busy", "OK"),
    ([((0,), {})], True, "OK", "OK"),                     # only the boolean false switches it off
    ([((None,), {})], True, "OK", "OK"),
    ([(("",), {})], True, "", "OK"),
    ([(("A",), {}), (("B",), {}), ((False,), {})], False, "OK", None),
    ([((False,), {})], False, "OK", None),
], ids=["default", "text", "loading_text", "zero", "none", "empty-text", "restore", "off-when-idle"])
def test_loading(env, calls, loading, label, saved):
    h = button("OK")
    for args, kwargs in calls:
        assert h.loading(*args, **kwargs) is h
    assert h._data["loading"] is loading and h._data["label"] == label
    if saved is None:
        assert not hasattr(h, "_original_label")
    else:
        assert h._original_label == saved


def test_loading_off_restores_the_caption_saved_when_loading_started(env):
    h = button("OK")
    h.loading("Wait").caption("Changed meanwhile")
    assert h._data["label"] == "Changed meanwhile"
    h.loading(False)
    assert h._data["label"] == "OK" and h._data["loading"] is False


def test_loading_pushes_the_flag_before_the_caption(env, monkeypatch):
    h = button("OK")
    h.data                                   # first push of the new record
    shots = []
    monkeypatch.setattr(V, "update_cm", lambda cid: shots.append((cid, dict(env.record(h)["content"]["options"]["data"]))))
    h.loading("Wait")
    assert [(cid, d["loading"], d["label"]) for cid, d in shots] == [(h.id, True, "OK")]
    assert h._data._needs_update            # the caption waits for the next flush or refresh
    h.data
    assert shots[-1][1]["label"] == "Wait"


@pytest.mark.parametrize("method, args, key, value", [
    ("caption", ("New",), "label", "New"),
    ("disabled", (), "disabled", True),
    ("disabled", (False,), "disabled", False),
    ("enabled", (), "disabled", False),
])
def test_caption_disabled_enabled(env, method, args, key, value):
    h = button("OK")
    assert getattr(h, method)(*args) is h
    assert h._data[key] == value


def test_assigning_a_method_name_replaces_the_method(env):
    h = button("OK")
    h.data
    env.pushed.clear()
    h.disabled = True
    h.loading = 1
    assert h.disabled is True and h.loading == 1 and "disabled" not in h._data and "loading" not in h._data
    assert env.pushed == []
    h.label = "New"
    assert h._data["label"] == "New" and env.pushed == [h.id]


# ---------------------------------------------------------------- click chains

def test_click_without_handler_installs_nothing_until_then(env, steps_refresh):
    h = button("OK", eventData={"k": 1})
    chain = h.click()
    assert isinstance(chain, E.EventChain) and chain.queue == []
    assert chain.component is h and chain.event_type == "click" and chain.event_data == {"k": 1}
    assert env.record(h)["handlers"] is None
    seen = []
    assert chain.then(lambda e: seen.append(e.data)) is chain
    assert list(env.record(h)["handlers"]) == ["click"] and env.pushed[-1] == h.id
    env.fire(h, "click", {}, data={"front": 1})
    assert seen == [{"front": 1, "k": 1}]


@pytest.mark.parametrize("args, kwargs, func, inputs, outputs", [
    (("H",), {}, "H", None, None),
    (("H",), {"fn": "G"}, "G", None, None),
    ((), {"fn": "G", "inputs": [1, 2], "outputs": "o", "other": 1}, "G", [1, 2], "o"),
], ids=["handler", "fn-wins", "fn-inputs-outputs"])
def test_click_appends_one_step(env, args, kwargs, func, inputs, outputs):
    named = {"H": lambda: None, "G": lambda: None}
    args = tuple(named[a] for a in args)
    if "fn" in kwargs:
        kwargs = dict(kwargs, fn=named[kwargs["fn"]])
    h = button("OK")
    chain = h.click(*args, **kwargs)
    assert chain.queue == [{"func": named[func], "inputs": inputs, "outputs": outputs}]
    assert list(env.record(h)["handlers"]) == ["click"]


def test_onclick_runs_first_then_the_chains_in_order(env, steps_refresh):
    order = []
    h = button("OK", onclick=lambda: order.append("onclick"))
    h.click(lambda e: order.append(("first", e.value)) or 10).then(lambda v: order.append(("second", v)))
    h.click(lambda: order.append("other chain"))
    env.fire(h, "click", {"button": 0})
    assert order == ["onclick", ("first", {"button": 0}), ("second", 10), "other chain"]
    assert steps_refresh == ["refresh"]


def test_click_on_a_dropped_record_installs_nothing(env, capsys):
    h = button("OK")
    del sys.modules["tidewell.tw_core.main"].cm.components[h.id]
    chain = h.click(lambda: None)
    assert isinstance(chain, E.EventChain) and len(chain.queue) == 1
    assert f"[EventChain.build] ERROR: component {h.id} not found in cm" in capsys.readouterr().out


# ---------------------------------------------------------------- events of a disabled or loading button

def test_clicks_on_a_disabled_or_loading_button_are_dropped(env, capsys, steps_refresh):
    calls = Recorder()
    h = button("OK", onclick=calls, disabled=True)
    env.fire(h, "click", {})
    assert calls.calls == []
    out = capsys.readouterr().out
    assert h.id in out and "click" in out and "disabled" in out
    h.enabled()
    env.fire(h, "click", {})
    assert len(calls.calls) == 1
    h.loading()
    env.fire(h, "click", {})
    assert len(calls.calls) == 1 and "loading" in capsys.readouterr().out
    h.loading(False)
    env.fire(h, "click", {})
    assert len(calls.calls) == 2


@pytest.mark.parametrize("attach", [
    lambda h, f: h.click(f),
    lambda h, f: h.click().then(f),
    lambda h, f: h.click(fn=lambda: None).then(f),
], ids=["click", "then-on-empty-chain", "then"])
def test_chains_of_a_disabled_button_do_not_run(env, steps_refresh, capsys, attach):
    steps = []
    onclick = Recorder()
    h = button("OK", onclick=onclick)
    attach(h, lambda: steps.append("step"))
    h.disabled()
    env.fire(h, "click", {})
    assert steps == [] and onclick.calls == []
    assert "dropped" in capsys.readouterr().out
    h.enabled()
    env.fire(h, "click", {})
    assert steps == ["step"] and len(onclick.calls) == 1


def test_guarded_chain_handler_stays_a_one_parameter_function(env, steps_refresh):
    h = button("OK")
    h.click(lambda: None)
    handler = env.handler(h, "click")
    assert inspect.getfullargspec(handler).args == ["event"]
    assert not inspect.iscoroutinefunction(handler)
    with pytest.raises((OSError, TypeError)):
        inspect.getsource(handler)
