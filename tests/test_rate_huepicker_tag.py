"""tw_ui.rate, tw_ui.huepicker and tw_ui.tag: a star rating and a colour picker
that mirror each pick, and a tag that passes its clicks on."""
import inspect

import pytest

from tidewell import tw_ui
from tidewell.tw_core import component as twcomponent
from tidewell.tw_core.base import Event

from input_support import V, Recorder, assert_template_holds, env, widget_module  # noqa: F401

RT = widget_module("rate")
HP = widget_module("huepicker")
TG = widget_module("tag")
rate, huepicker, tag = RT.rate, HP.huepicker, TG.tag


def test_module_names():
    assert tw_ui.rate is rate and tw_ui.huepicker is huepicker and tw_ui.tag is tag
    assert RT.vuetify is V.vuetify and HP.vuetify is V.vuetify and TG.vuetify is V.vuetify
    assert HP.props is twcomponent.props
    assert str(inspect.signature(rate)) == "(**kwargs)" and str(inspect.signature(huepicker)) == "(**kwargs)"
    assert str(inspect.signature(tag)) == "(label, **kwargs)"
    for module in (RT, HP, TG):
        assert module.__doc__


@pytest.mark.parametrize("widget", [rate, huepicker])
def test_positional_arguments_are_refused_before_anything_is_built(env, widget):
    with pytest.raises(TypeError, match="positional argument"):
        widget("x")
    assert env.records() == []


# ================================================================ rate

RATE_DEFAULTS = {
    "allow_half": False, "clearable": False, "disabled": False, "disabled_void_icon": "StarFilled",
    "colors": ["#f7ba2a"] * 3, "icons": ["StarFilled"] * 3, "size": "", "show_text": False, "show_score": False,
    "score_template": "{value} points", "text_color": "", "texts": [], "void_icon": "Star", "value": 0,
}


def test_rate_defaults_record_and_template(env):
    h = rate(style="x", visible=False, className="c")      # keywords outside the table are ignored
    assert dict(h._data) == RATE_DEFAULTS and list(h._data) == list(RATE_DEFAULTS)
    rec = env.record(h)
    assert list(rec["handlers"]) == ["onchange"] and rec["content"]["options"]["visible"] is True
    assert list(rec["content"]["options"]) == ["data", "handlers", "visible"]
    tpl = rec["content"]["template"]
    assert tpl.startswith("<el-rate") and tpl.endswith("/>") and tpl.count("<") == 1
    assert_template_holds(tpl, [
        'v-model="data.value"', ':allow-half = "data.allow_half"', ':disabled-void-icon = "data.disabled_void_icon"',
        ':texts = "Array.isArray(data.texts) ? data.texts : []"', ':text-color = "data.text_color"',
        ':void-icon = "data.void_icon"', "\\@change=\"(value) => onserver('onchange', value)\""])


def test_rate_options_and_a_given_data_dict(env):
    given = {"own": 1, "value": 9}
    h = rate(data=given, allow_half=True, texts="oops", text_color="#123", value=2)
    assert h._data["own"] == 1 and list(h._data)[0] == "own"
    assert h._data["allow_half"] is True and h._data["texts"] == "oops" and h._data["text_color"] == "#123"
    assert h._data["value"] == 2 and given["value"] == 2          # the caller's dict is written into
    a, b = rate(), rate()
    a._data["colors"].append("#000")
    assert b._data["colors"] == ["#f7ba2a"] * 3 and a._data["texts"] is not b._data["texts"]


@pytest.mark.parametrize("value", [3, 3.5, 0, 5])
def test_rate_change_stores_the_score_then_calls_back(env, value):
    seen = []
    h = rate(onchange=lambda e: seen.append((e.value, h._data["value"])))
    env.fire(h, "onchange", value)
    assert seen == [(value, value)] and env.pushed == []       # an item write: not pushed


@pytest.mark.parametrize("value", [6, -1, True, "3", None, float("nan"), [3], 10 ** 400])
def test_rate_refuses_a_score_the_stars_cannot_show(env, capsys, value):
    onchange = Recorder()
    h = rate(value=2, onchange=onchange)
    env.fire(h, "onchange", value)
    assert h._data["value"] == 2 and onchange.calls == []
    out = capsys.readouterr().out
    assert "[rate]" in out and "refused" in out and h.id in out


def test_rate_disabled_takes_no_event(env, capsys):
    onchange = Recorder()
    h = rate(disabled=True, onchange=onchange)
    env.fire(h, "onchange", 4)
    assert h._data["value"] == 0 and onchange.calls == [] and "dropped" in capsys.readouterr().out


def test_rate_without_onchange_still_stores(env):
    h = rate()
    env.fire(h, "onchange", 1)
    assert h.value == 1


# ================================================================ huepicker

def test_huepicker_defaults_record_and_template(env):
    h = huepicker(value="#fff", style="x")
    assert dict(h._data) == {"color": "", "size": "", "show_alpha": False, "predefine": []}
    assert list(h._data) == ["color", "size", "show_alpha", "predefine"] and h.value is None
    rec = env.record(h)
    assert list(rec["handlers"]) == ["onchange"]
    tpl = rec["content"]["template"]
    assert tpl.startswith("<div display:contents>") and tpl.count("<el-color-picker") == 1
    assert_template_holds(tpl, ['v-model="data.color"', ':show-alpha="data.show_alpha"', ':predefine="data.predefine"',
                                "\\@change=\"(value) => onserver('onchange', value)\""])
    assert huepicker()._data["predefine"] is not huepicker()._data["predefine"]


@pytest.mark.parametrize("value", ["#409EFF", "rgba(1, 2, 3, 0.5)", None])
def test_huepicker_change_stores_the_colour_then_calls_back(env, value):
    seen = []
    h = huepicker(color="#000", onchange=lambda e: seen.append((e.value, h._data["color"])))
    env.fire(h, "onchange", value)
    assert seen == [(value, value)] and h.color == value


@pytest.mark.parametrize("value", [12, {"r": 1}, ["#fff"]])
def test_huepicker_refuses_what_is_no_colour_text(env, capsys, value):
    onchange = Recorder()
    h = huepicker(color="#000", onchange=onchange)
    env.fire(h, "onchange", value)
    assert h._data["color"] == "#000" and onchange.calls == [] and "refused" in capsys.readouterr().out


# ================================================================ tag

TAG_OPTIONS = {"type": "", "closable": False, "disable-transitions": False, "hit": False, "color": "",
               "size": "", "effect": "light", "round": False, "checked": False}


def test_tag_defaults(env):
    h = tag("Hello", data={"x": 1}, visible=False, class_="k", css_class="c")
    assert dict(h._data) == {"options": TAG_OPTIONS, "label": "Hello", "css_name": "", "style": ""}
    assert list(h._data["options"]) == list(TAG_OPTIONS)
    rec = env.record(h)
    assert rec["handlers"] == {} and list(rec["content"]["options"]) == ["data", "handlers", "visible"]
    assert rec["content"]["options"]["visible"] is True


@pytest.mark.parametrize("kwargs, options, css_name", [
    ({"checked": True}, {"checked": True}, ""),
    ({"checked": 1, "closable": "yes", "type": "success", "color": "#f00"},
     {"checked": True, "closable": True, "type": "success", "color": "#f00"}, ""),
    ({"disable_transitions": 1, "hit": [1], "round": 0, "effect": "dark", "size": "small"},
     {"disable-transitions": True, "hit": True, "effect": "dark", "size": "small"}, ""),
    ({"className": "A"}, {}, "A"),
    ({"className": "A", "css_name": "B"}, {}, "B"),
])
def test_tag_options(env, kwargs, options, css_name):
    h = tag("t", **kwargs)
    assert h._data["options"] == {**TAG_OPTIONS, **options} and h._data["css_name"] == css_name
    tpl = env.record(h)["content"]["template"]
    element = "el-check-tag" if options.get("checked") else "el-tag"
    assert tpl.startswith(f"<{element} ") and tpl.endswith(f"</{element}>") and tpl.count("<") == 2
    assert_template_holds(tpl, [
        'v-bind="data.options"', ":class=\"['mytag', data.css_name]\"", ':style="data.style ? data.style : {}"',
        "\\@click=\"onserver('onclick', $event)\"", "\\@close=\"onserver('onclose', $event)\"", "{{ data.label }}"])


def test_tag_label_is_text_not_template_code(env):
    h = tag("{{ 1 + 1 }} <b>x</b>")
    assert "1 + 1" not in env.record(h)["content"]["template"] and h._data["label"] == "{{ 1 + 1 }} <b>x</b>"


@pytest.mark.parametrize("given", [("onclick",), ("onclose",), ("onclick", "onclose")])
def test_tag_registers_a_handler_per_callback_and_passes_the_event_on(env, given):
    calls = {name: Recorder() for name in given}
    h = tag("t", **calls, onclick_unused=1)
    rec = env.record(h)
    assert list(rec["handlers"]) == list(given)
    for name in given:
        handler = rec["handlers"][name]
        assert handler.__name__ == "my" + name and inspect.getfullargspec(handler).args == ["event"]
        event = Event(value={"type": "click"}, data={"front": 1})
        assert handler(event) is None
        assert calls[name].calls == [((event,), {})]
    assert dict(h._data)["options"] == TAG_OPTIONS                  # nothing written on a click


def test_tag_falsy_callbacks_register_nothing(env):
    assert env.record(tag("t", onclick=None, onclose=0))["handlers"] == {}
