"""tw_ui.slider: the slider widget, its change wrapper and its `change`
chains."""
import inspect

import pytest

from tidewell import tw_ui
from tidewell.tw_core import utils as twutils

from input_support import (E, V, Recorder, assert_template_holds, env, recording_event_data,  # noqa: F401
                           steps_refresh, widget_module)

S = widget_module("slider")
slider = S.slider

DEFAULTS = {"label": "", "disabled": False, "marks": {}, "max": 100, "min": 0, "placement": "top", "range": False,
            "show_input": False, "show_tooltip": True, "show_stops": False, "size": "", "step": 1, "value": 0,
            "vertical": False, "height": "", "width": ""}


def test_module_names():
    assert tw_ui.slider is slider
    assert S.vuetify is V.vuetify and S.handle_event_data is twutils.handle_event_data
    assert S.EventChain is E.EventChain
    assert str(inspect.signature(slider)) == "(*args, **kwargs)"


def test_defaults_and_record(env):
    a, b = slider(), slider()
    assert dict(a._data) == DEFAULTS and list(a._data) == list(DEFAULTS)
    assert a._data["marks"] is not b._data["marks"]
    rec = env.record(a)
    assert list(rec["handlers"]) == ["onchange"] and list(rec["content"]["options"]) == ["data", "handlers", "visible"]


@pytest.mark.parametrize("args, kwargs, changes", [
    (("Volume",), {"label": "A"}, {"label": "Volume"}),
    ((), {"label": "A", "title": "B"}, {"label": "A"}),
    ((), {"title": "B"}, {"label": "B"}),
    ((), {"width": 300, "height": 200}, {"width": "300px", "height": "200px"}),
    ((), {"width": "50%", "height": "20rem"}, {"width": "50%", "height": "20rem"}),
    ((), {"width": 12.5}, {"width": 12.5}),
    ((), {"width": "300"}, {"width": "300"}),
    ((), {"width": 0, "height": None}, {}),
    ((), {"range": True, "value": [10, 20], "step": 5, "marks": {0: "0"}, "show_input": True, "vertical": True},
     {"range": True, "value": [10, 20], "step": 5, "marks": {0: "0"}, "show_input": True, "vertical": True}),
    ((), {"visible": False, "class_": "c", "bind": object()}, {}),
], ids=["positional-label", "label", "title", "int-sizes", "text-sizes", "float-width", "digit-text",
        "false-sizes", "settings", "widget-keywords-ignored"])
def test_data(env, args, kwargs, changes):
    h = slider(*args, **kwargs)
    assert dict(h._data) == dict(DEFAULTS, **changes)
    assert list(env.options(h)) == ["data", "handlers", "visible"]


def test_callers_data_dict_keeps_its_keys_first(env):
    h = slider(data={"mine": 1, "value": 5})
    assert list(h._data) == ["mine", "value"] + [k for k in DEFAULTS if k != "value"]
    assert h._data["value"] == 0


def test_template(env):
    tpl = env.record(slider())["content"]["template"]
    assert_template_holds(tpl, [
        'v-if="data.label"', "{ width: data.width, margin: 0, padding: 0 }", 'v-model="data.value"',
        ':show-input = "data.show_input"', ':vertical = "data.vertical"', ':marks = "data.marks"',
        "\\@change=\"(value) => onserver('onchange', value)\""])


@pytest.mark.parametrize("value", [42, [10, 30], 2.5])
def test_change_mirrors_then_calls_back(env, monkeypatch, value):
    log = []
    recording_event_data(monkeypatch, S, log)
    seen = []
    h = slider(onchange=lambda e: seen.append((e.value, h._data["value"], e.data)), eventData={"k": 1},
               range=isinstance(value, list))
    env.fire(h, "onchange", value)
    assert seen == [(value, value, {"handled": True, "eventData": {"k": 1}})]
    assert h._data["value"] == value


def test_change_reads_data_which_pushes_pending_changes_first(env):
    h = slider()
    env.pushed.clear()
    env.fire(h, "onchange", 5)                    # the fresh record is pushed by the read of `data`
    assert env.pushed == [h.id] and h._data._needs_update
    env.fire(h, "onchange", 6)
    assert env.pushed == [h.id, h.id]


def test_change_without_callback_mirrors(env):
    h = slider()
    env.fire(h, "onchange", 7)
    assert h._data["value"] == 7


def test_change_method(env, steps_refresh):
    order = []
    h = slider(onchange=lambda e: order.append(("onchange", e.value)), eventData={"k": 1})
    assert h.change.__self__ is h and str(inspect.signature(h.change)) == "(handler=None, **kwargs)"
    chain = h.change(lambda e: order.append(("f", e.value)))
    assert isinstance(chain, E.EventChain) and chain.event_type == "onchange" and chain.event_data == {"k": 1}
    chain.then(lambda: order.append("g"))
    env.fire(h, "onchange", 3)
    assert order == [("onchange", 3), ("f", 3), "g"] and h._data["value"] == 3
    second = []
    h.change(lambda: second.append("second chain"))
    order.clear()
    env.fire(h, "onchange", 4)
    assert order == [("onchange", 4), ("f", 4), "g"] and second == ["second chain"]


@pytest.mark.parametrize("args, kwargs, func, inputs", [
    (("F",), {}, "F", None),
    (("F",), {"fn": "G"}, "G", None),
    (("F",), {"inputs": [1, 2], "other": 0}, "F", [1, 2]),
], ids=["handler", "fn-wins", "inputs"])
def test_change_queues_one_step(env, args, kwargs, func, inputs):
    named = {"F": lambda: None, "G": lambda: None}
    args = tuple(named[a] for a in args)
    if "fn" in kwargs:
        kwargs = dict(kwargs, fn=named[kwargs["fn"]])
    chain = slider().change(*args, **kwargs)
    assert chain.queue == [{"func": named[func], "inputs": inputs, "outputs": None}]


def test_change_without_callable_leaves_the_wrapper(env):
    h = slider()
    wrapper = env.handler(h, "onchange")
    chain = h.change()
    assert chain.queue == [] and env.handler(h, "onchange") is wrapper
    chain = h.change(fn=None)
    assert chain.queue == [] and env.handler(h, "onchange") is wrapper


def test_events_of_a_disabled_slider_are_dropped_chains_included(env, capsys, steps_refresh):
    steps, onchange = [], Recorder()
    h = slider(disabled=True, onchange=onchange, value=1)
    env.fire(h, "onchange", 50)
    h.change(lambda: steps.append("f"))
    env.fire(h, "onchange", 60)
    assert h._data["value"] == 1 and onchange.calls == [] and steps == []
    assert capsys.readouterr().out.count("dropped") == 2
    h.disabled = False
    env.fire(h, "onchange", 70)
    assert h._data["value"] == 70 and len(onchange.calls) == 1 and steps == ["f"]
