"""tw_ui.radio, tw_ui.switch and tw_ui.numfield: three single-value input
widgets with one change wrapper each."""
import inspect

import pytest

from tidewell import tw_ui
from tidewell.tw_core import utils as twutils

from input_support import V, Recorder, assert_template_holds, env, handled_seeing, widget_module  # noqa: F401

R = widget_module("radio")
SW = widget_module("switch")
N = widget_module("numfield")
radio, switch, numfield = R.radio, SW.switch, N.numfield


def test_module_names():
    assert tw_ui.radio is radio and tw_ui.switch is switch and tw_ui.numfield is numfield
    assert R.vuetify is V.vuetify and SW.vuetify is V.vuetify and N.vuetify is V.vuetify
    assert R.handle_event_data is twutils.handle_event_data and R.props is V.props
    assert str(inspect.signature(radio)) == "(*args, **kwargs)"
    assert str(inspect.signature(switch)) == "(**kwargs)"
    assert str(inspect.signature(numfield)) == "(**kwargs)"


# ================================================================ radio

AB = [{"value": "A", "label": "A"}, {"value": "B", "label": "B"}]


@pytest.mark.parametrize("args, kwargs, options, value", [
    ((["A", "B"],), {}, AB, ""),
    ((["A", "B"], "B"), {}, AB, "B"),
    ((["A", "B"], "B"), {"value": "A"}, AB, "A"),
    ((["A", "B"],), {"value": None}, AB, None),
    ((["A", 2],), {}, [{"value": "A", "label": "A"}, {"value": 2, "label": 2}], ""),
    ((("A", "B"),), {}, [], ""),
    (({"A": 1},), {}, [], ""),
    (("AB",), {}, [], ""),
    ((), {"options": ["A"]}, [], ""),
], ids=["texts", "second-positional", "value-keyword-wins", "value-none", "first-text-decides", "tuple", "dict",
        "text", "options-keyword-ignored"])
def test_radio_data(env, args, kwargs, options, value):
    h = radio(*args, **kwargs)
    assert dict(h._data) == {"options": options, "value": value, "border": False, "disabled": False, "size": ""}
    assert list(h._data) == ["options", "value", "border", "disabled", "size"]
    assert all(list(o) == ["value", "label"] for o in h._data["options"] if isinstance(o, dict))
    rec = env.record(h)
    assert list(rec["handlers"]) == ["onchange"] and list(rec["content"]["options"]) == ["data", "handlers", "visible"]


@pytest.mark.parametrize("given", [[{"value": 1, "label": "One"}], [1, 2], []], ids=["dicts", "numbers", "empty"])
def test_radio_takes_other_lists_unchanged(env, given):
    assert radio(given)._data["options"] is given


def test_radio_template(env):
    tpl = env.record(radio(["A"]))["content"]["template"].strip()
    assert tpl.startswith("<el-radio-group") and tpl.endswith("</el-radio-group>")
    # border is an option of each radio, which the group does not pass on
    assert ':border="data.border"' in tpl and 'v-for="(o, i) in data.options"' in tpl
    assert_template_holds(tpl, [
        'v-model="data.value"', ':disabled = "data.disabled"', ':size = "data.size"',
        "\\@change=\"(value) => onserver('onchange', value)\""])


def test_radio_change_stores_then_handles_and_calls_back(env, monkeypatch):
    seen = handled_seeing(monkeypatch, R, lambda: h._data["value"])
    onchange = Recorder()
    h = radio(["A", "B"], onchange=onchange, eventData={"k": 1})
    env.fire(h, "onchange", "B")
    assert seen == ["B"] and h._data["value"] == "B"
    assert onchange.calls == [((("handled", "B", {"k": 1}),), {})]


def test_radio_options_given_as_items_or_replaced_by_the_script(env):
    h = radio([{"value": 1, "label": "One"}, {"value": 2, "label": "Two"}])
    env.fire(h, "onchange", 2)
    assert h._data["value"] == 2
    h.options = [{"value": "x", "label": "X"}]
    env.fire(h, "onchange", "x")
    assert h._data["value"] == "x"


@pytest.mark.parametrize("options, value", [
    (["A", "B"], "C"), (["A", "B"], ["A"]), (["A", "B"], None), ([], "A"),
    ([{"value": 1, "label": "One"}], "1"),
], ids=["unknown", "list", "none", "no-options", "text-for-number"])
def test_radio_values_outside_the_options_are_refused(env, capsys, options, value):
    onchange = Recorder()
    h = radio(options, "A" if options and options[0] == "A" else "", onchange=onchange)
    before = h._data["value"]
    env.fire(h, "onchange", value)
    assert h._data["value"] == before and onchange.calls == []
    out = capsys.readouterr().out
    assert "refused" in out and h.id in out


def test_radio_events_of_a_disabled_group_are_dropped(env, capsys):
    onchange = Recorder()
    h = radio(["A", "B"], "A", disabled=True, onchange=onchange)
    env.fire(h, "onchange", "B")
    assert h._data["value"] == "A" and onchange.calls == [] and "dropped" in capsys.readouterr().out


# ================================================================ switch

SWITCH_DEFAULTS = {"style": "--el-switch-on-color: ; --el-switch-off-color: ", "width": "", "active_text": "",
                   "disabled": False, "inactive_text": "", "inline_prompt": False, "size": "", "value": False}


@pytest.mark.parametrize("kwargs, changes", [
    ({}, {}),
    ({"active_color": "#13ce66", "inactive_color": 255},
     {"style": "--el-switch-on-color: #13ce66; --el-switch-off-color: 255"}),
    ({"width": 50}, {"width": "50px"}),
    ({"width": 0}, {"width": "0px"}),
    ({"width": "4em"}, {"width": "4em"}),
    ({"width": 12.5}, {"width": 12.5}),
    ({"style": "color: red", "visible": False, "class_": "c"}, {}),
    ({"active_text": "On", "inactive_text": "Off", "disabled": True, "inline_prompt": True, "size": "large",
      "value": True},
     {"active_text": "On", "inactive_text": "Off", "disabled": True, "inline_prompt": True, "size": "large",
      "value": True}),
], ids=["defaults", "colours", "int-width", "zero-width", "text-width", "float-width", "ignored-keywords",
        "settings"])
def test_switch_data(env, kwargs, changes):
    h = switch(**kwargs)
    expected = dict(SWITCH_DEFAULTS, **changes)
    assert dict(h._data) == expected and list(h._data) == list(SWITCH_DEFAULTS)
    opts = env.options(h)
    assert list(opts) == ["data", "style", "handlers", "visible"] and opts["style"] == expected["style"]
    assert opts["visible"] is True and list(env.record(h)["handlers"]) == ["onchange"]


def test_switch_callers_data_dict(env):
    given = {"mine": 1, "value": True}
    h = switch(data=given)
    assert list(h._data)[0] == "mine" and h._data["value"] is False and given["value"] is False


def test_switch_refuses_positional_arguments(env):
    with pytest.raises(TypeError, match="positional"):
        switch(True)
    with pytest.raises(TypeError):
        switch(data=None)
    assert env.records() == []


def test_switch_template(env):
    tpl = env.record(switch())["content"]["template"].strip()
    assert tpl.startswith("<el-switch") and tpl.endswith("/>") and tpl.count("<") == 1
    assert_template_holds(tpl, [
        'v-model="data.value"', ':active-text = "data.active_text"', ':style="data.style"',
        ':width = "data.width"', ':inline-prompt = "data.inline_prompt"',
        "\\@change=\"(value) => onserver('onchange', value)\""])


def test_switch_change(env):
    onchange = Recorder()
    h = switch(onchange=onchange)
    h.data
    env.pushed.clear()
    ev = env.fire(h, "onchange", True)
    assert ev is None and h._data["value"] is True and env.pushed == []
    assert onchange.calls[0][0][0].value is True
    quiet = switch()
    env.fire(quiet, "onchange", True)
    assert quiet._data["value"] is True


def test_switch_callback_of_no_parameters_fails_after_the_write(env):
    h = switch(onchange=lambda: None)
    with pytest.raises(TypeError):
        env.fire(h, "onchange", True)
    assert h._data["value"] is True


def test_switch_event_of_a_disabled_switch_is_dropped(env, capsys):
    onchange = Recorder()
    h = switch(disabled=True, onchange=onchange)
    env.fire(h, "onchange", True)
    assert h._data["value"] is False and onchange.calls == [] and "dropped" in capsys.readouterr().out


# ================================================================ numfield

NUM_DEFAULTS = {"disabled": False, "min": 0, "max": 100, "step": 1, "step_strictly": False, "precision": 0,
                "size": "", "readonly": False, "controls": True, "controls_position": "", "name": "",
                "placeholder": "", "value": 0, "disabled_scientific": False, "align": "center"}


def test_numfield_defaults_and_record(env):
    h = numfield(style="x", visible=False, bind=object())
    assert dict(h._data) == NUM_DEFAULTS and list(h._data) == list(NUM_DEFAULTS)
    rec = env.record(h)
    assert list(rec["handlers"]) == ["onchange"] and list(rec["content"]["options"]) == ["data", "handlers", "visible"]
    assert rec["content"]["options"]["visible"] is True


@pytest.mark.parametrize("step, precision, derived", [
    (0.1, 0, 1), (0.25, 0, 2), (1.0, 0, 1), (2, 0, 0), (0.5, 3, 3), (0.5, 0.0, 1), (0.5, False, 1),
    (1e-05, 0, 5), (2.5e-05, 0, 6), (1.5e-07, 0, 8), (1e16, 0, 0), (1.5e16, 0, 0), (-0.05, 0, 2),
], ids=["0.1", "0.25", "1.0", "int", "precision-given", "precision-0.0", "precision-false", "1e-05",
        "2.5e-05", "1.5e-07", "1e16", "1.5e16", "negative"])
def test_numfield_precision_from_the_step(env, step, precision, derived):
    h = numfield(step=step, precision=precision)
    assert h._data["precision"] == derived
    assert list(h._data) == list(NUM_DEFAULTS)


def test_numfield_callers_data_dict(env):
    h = numfield(data={"mine": 1, "max": 5}, max=10)
    assert list(h._data)[0] == "mine" and h._data["max"] == 10


def test_numfield_refuses_positional_arguments(env):
    with pytest.raises(TypeError, match="positional"):
        numfield(1)
    assert env.records() == []


def test_numfield_template(env):
    tpl = env.record(numfield())["content"]["template"].strip()
    assert tpl.startswith("<el-input-number") and tpl.endswith("/>") and tpl.count("<") == 1
    assert_template_holds(tpl, [
        'v-model="data.value"', ':step-strictly = "data.step_strictly"', ':precision = "data.precision"',
        ':controls-position = "data.controls_position"', ':disabled-scientific = "data.disabled_scientific"',
        ':align = "data.align"', "\\@change=\"(value) => onserver('onchange', value)\""])


@pytest.mark.parametrize("value", [7, None, 2.5])
def test_numfield_change_mirrors_and_calls_back(env, value):
    onchange = Recorder()
    h = numfield(value="12", onchange=onchange)      # digits without "@": not session-controlled
    env.fire(h, "onchange", value)
    assert h._data["value"] == value and onchange.calls[0][0][0].value == value


def test_numfield_change_reads_data_first(env):
    h = numfield()
    env.pushed.clear()
    env.fire(h, "onchange", 3)
    assert env.pushed == [h.id] and h._data._needs_update


def test_numfield_session_controlled_value_is_never_mirrored(env):
    onchange = Recorder()
    h = numfield(value="@count", onchange=onchange)
    env.fire(h, "onchange", 5)
    env.fire(h, "onchange", 6)
    assert h._data["value"] == "@count" and [c[0][0].value for c in onchange.calls] == [5, 6]


@pytest.mark.parametrize("kwargs, reason", [({"disabled": True}, "disabled"), ({"readonly": True}, "read-only")])
def test_numfield_events_of_a_disabled_or_read_only_field_are_dropped(env, capsys, kwargs, reason):
    onchange = Recorder()
    h = numfield(value=1, onchange=onchange, **kwargs)
    env.fire(h, "onchange", 50)
    assert h._data["value"] == 1 and onchange.calls == []
    out = capsys.readouterr().out
    assert "dropped" in out and reason in out
