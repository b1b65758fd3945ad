"""tw_ui.itempane (a selectable list that mirrors the selection), and the two
single-file components tw_ui.autocomplete and tw_ui.timer (registered through
`loadvue`; the timer's commands travel in its data)."""
import base64
import inspect
import re

import pytest

import tidewell
from tidewell import tw_ui
from tidewell.tw_core import utils as twutils
from tidewell.tw_core.base import Event

from input_support import V, Recorder, assert_template_holds, env, recording_event_data, widget_module  # noqa: F401

IP = widget_module("itempane")
AC = widget_module("autocomplete")
TM = widget_module("timer")
itempane, autocomplete, timer = IP.itempane, AC.autocomplete, TM.timer

AB = [{"text": "A", "icon": "mdi-alpha-a"}, {"text": "B", "icon": "mdi-alpha-b"}]


def test_module_names():
    assert tw_ui.itempane is itempane and tw_ui.autocomplete is autocomplete and tw_ui.timer is timer
    assert IP.vuetify is V.vuetify and IP.handle_event_data is twutils.handle_event_data
    assert AC.loadvue is V.loadvue
    assert str(inspect.signature(itempane)) == "(items, label='', **kwargs)"
    assert str(inspect.signature(autocomplete)) == "(autocomplete_data, onselect=None)"
    assert str(inspect.signature(timer)) == "(**kwargs)"
    for module in (IP, AC, TM):
        assert module.__doc__


def component_text(record):
    url = record["content"]["vuefile"]
    assert url.startswith("data:text/plain;base64,")
    return base64.b64decode(url.split(",", 1)[1]).decode()


# ================================================================ itempane

def test_itempane_data_record_and_template(env):
    items = list(AB)
    h = itempane(items, selected=1, style="x")
    assert dict(h._data) == {"items": items, "label": "", "selected": 0, "border": True, "width": 200,
                             "moreActions": False, "eventData": None}
    assert h._data["items"] is items
    rec = env.record(h)
    assert list(rec["handlers"]) == ["mychange", "myaction"] and rec["handlers"]["myaction"] is None
    assert rec["content"]["options"]["eventData"] is None
    assert_template_holds(rec["content"]["template"], [
        "<v-sheet :width=data.width :border=data.border>", '<v-list density="compact"',
        "@click:select=\"(e) => {data.selected = e.id; onserver('mychange', e)}\"",
        "<v-list-subheader v-if=data.label>{{data.label}}</v-list-subheader>",
        'v-for="(item, i) in data.items"', ':value="i"', ':active = "data.selected == i"',
        'v-if="data.moreActions && item.isHovered"', '<v-list-item-title v-text="item.text">',
        "onserver('myaction', {id: i, text: item.text})"])


@pytest.mark.parametrize("kwargs, data", [
    ({"border": False, "width": "50%", "more": True}, {"border": False, "width": "50%", "moreActions": True}),
    ({"width": 320}, {"width": 320}),
])
def test_itempane_keywords(env, kwargs, data):
    h = itempane(AB, "Label", **kwargs)
    assert {k: h._data[k] for k in data} == data and h._data["label"] == "Label"


def test_itempane_refuses_a_third_positional_argument(env):
    with pytest.raises(TypeError):
        itempane(AB, "x", 3)


def test_itempane_selection_mirrors_position_and_text_then_calls_back(env, monkeypatch, capsys):
    log = []
    recording_event_data(monkeypatch, IP, log)
    onchange = Recorder()
    h = itempane(list(AB), onchange=onchange, eventData={"k": 1})
    env.pushed.clear()
    env.fire(h, "mychange", {"id": 1, "value": True})
    assert capsys.readouterr().out == "{'id': 1, 'value': True}\n"
    assert (h._data["selected"], h._data["value"], h._data["index"]) == (1, "B", 1)
    assert env.pushed == [h.id, h.id]                       # "value", then "index", each pushed
    (_, event, event_data), = log
    assert (event.value, event.index, event_data) == ("B", 1, {"k": 1})
    (args, _), = onchange.calls
    assert args[0].value == "B" and args[0].data == {"handled": True, "eventData": {"k": 1}}


def test_itempane_texts_come_from_the_current_items(env):
    got = []
    h = itempane(list(AB), onchange=lambda e: got.append((e.value, e.index)))
    h.items = [{"text": "X", "icon": "mdi-x"}, {"text": "Y", "icon": "mdi-y"}, {"text": "Z", "icon": "mdi-z"}]
    env.fire(h, "mychange", {"id": 2})
    assert got == [("Z", 2)] and h.value == "Z"


@pytest.mark.parametrize("selection", [{"id": 2}, {"id": -1}, {"id": True}, {"id": "1"}, {"value": 1}, 1, None,
                                       {"id": 10 ** 30}])
def test_itempane_refuses_a_selection_that_names_no_item(env, capsys, selection):
    onchange = Recorder()
    h = itempane(list(AB), onchange=onchange)
    env.fire(h, "mychange", selection)
    assert onchange.calls == [] and "value" not in h._data and h._data["selected"] == 0
    out = capsys.readouterr().out
    assert "[itempane]" in out and "refused" in out


def test_itempane_console_line_is_the_repr_of_the_selection(env, capsys):
    h = itempane(list(AB))
    env.fire(h, "mychange", {"id": 0, "note": "\x1b[31mred\r\n" + "x" * 500})
    line = capsys.readouterr().out.splitlines()[0]
    assert "\x1b" not in line and "\\x1b[31mred\\r\\n" in line and len(line) <= 210


def test_itempane_without_onchange_still_mirrors(env):
    h = itempane(list(AB))
    env.fire(h, "mychange", {"id": 1})
    assert h.value == "B" and h.index == 1


def test_itempane_action_goes_straight_to_onaction(env):
    def onaction(event):
        pass

    h = itempane(list(AB), more=True, onaction=onaction)
    assert env.handler(h, "myaction") is onaction


# ================================================================ autocomplete

def test_autocomplete_record(env):
    data = {"items": [{"value": "apple"}, {"value": "Apricot", "id": 7}]}
    onselect = Recorder()
    p = autocomplete(data, onselect)
    rec = env.record(p)
    assert rec["type"] == "vue_file" and rec["handlers"] == {"onSelect": onselect}
    assert rec["content"]["data"] is data and p.data is data
    text = component_text(rec)
    assert text == AC.vue_template_basic
    assert_template_holds(text, [
        'v-model="state1"', ':fetch-suggestions="querySearch"', 'placeholder="Please enter search content"',
        '@select="handleSelect"', 'name: "AutoCompleteComponent"', "module.exports = {",
        "item.value.toLowerCase().indexOf(queryString.toLowerCase()) === 0",
        "this.stagebridge.forwardData(this, 'onSelect', item)"])


@pytest.mark.parametrize("onselect", [None, 0, ""])
def test_autocomplete_without_a_callable_registers_no_handler(env, onselect):
    assert env.record(autocomplete({"items": []}, onselect))["handlers"] == {}


def test_autocomplete_shares_a_data_dict(env):
    data = {"items": []}
    a, b = autocomplete(data), autocomplete(data)
    assert env.record(a)["content"]["data"] is env.record(b)["content"]["data"] is data


# ================================================================ timer

def test_timer_record_and_handle_functions(env):
    p = timer(style="color: red", other=1)
    rec = env.record(p)
    assert rec["type"] == "vue_file" and rec["handlers"] == {}
    assert rec["content"]["data"] == {"minutes": 1, "mode": "forward"} and p.data is rec["content"]["data"]
    text = component_text(rec)
    assert_template_holds(text, ["module.exports = {", "data_updated()", "consume_command(this.componentId)",
                                 "'ontimerend', 'countdown_end'", "'ontimerend', 'forward_end'",
                                 "(Total: {{ formatTime(setMinutes * 60) }})", "\u23f1\ufe0f {{ timeText }}"])
    for name in ("start", "stop", "reset"):
        f = getattr(p, name)
        assert f.__name__ == name and f.__qualname__ == f"timer.<locals>.{name}"
        assert str(inspect.signature(f)) == "()" and not inspect.ismethod(f)


@pytest.mark.parametrize("ontimerend, handlers", [(None, {}), (0, {}), ("", {})])
def test_timer_falsy_end_callable_registers_nothing(env, ontimerend, handlers):
    assert env.record(timer(ontimerend=ontimerend))["handlers"] == handlers


def test_timer_end_callable_is_registered_itself(env):
    def ended(state, value):
        pass

    p = timer(minutes=2, mode="countdown", ontimerend=ended)
    assert env.record(p)["handlers"] == {"ontimerend": ended}
    assert p.data == {"minutes": 2, "mode": "countdown"}


def test_timer_commands_are_written_each_with_a_new_id(env):
    p = timer()
    ids = []
    for name in ("start", "start", "stop", "reset"):
        assert getattr(p, name)() is None
        command = p.data["command"]
        assert command["method"] == name and re.fullmatch(r"[0-9a-f]{8}", command["id"])
        ids.append(command["id"])
    assert len(set(ids)) == 4                                   # the same command twice is two commands


def test_timer_commands_push_the_record(env, monkeypatch):
    from tidewell.tw_core import main as twmain
    pushed = []
    monkeypatch.setattr(twmain, "update_cm", pushed.append)
    p = timer()
    p.reset()
    assert pushed == [p.id]


def test_timer_finds_loadvue_on_the_package_at_call_time(env, monkeypatch):
    calls = []

    def loadvue(**kwargs):
        calls.append(kwargs)
        return type("P", (), {})()

    monkeypatch.setattr(tidewell, "loadvue", loadvue)
    p = timer(minutes=3)
    (kwargs,) = calls
    assert list(kwargs) == ["template", "data", "handlers"] and kwargs["data"] == {"minutes": 3, "mode": "forward"}
    assert kwargs["template"] == TM.timer_template and callable(p.start)
    monkeypatch.delattr(tidewell, "loadvue")
    with pytest.raises(AttributeError):
        timer()
