"""tw_ui.checkbox: the single `checkbox` and the group `checkboxes`, their
option lists and change wrappers."""
import inspect

import pytest

from tidewell import tw_ui
from tidewell.tw_core import utils as twutils
from tidewell.tw_core.reactive import State

from input_support import (V, Recorder, assert_template_holds, env, handled_seeing,  # noqa: F401
                           recording_event_data, widget_module)

C = widget_module("checkbox")
checkbox, checkboxes = C.checkbox, C.checkboxes


def opt(value, label=None, disabled=False):
    return {"value": value, "label": str(value) if label is None else label, "disabled": disabled}


def test_module_names():
    assert tw_ui.checkbox is checkbox and tw_ui.checkboxes is checkboxes
    assert C.vuetify is V.vuetify and C.handle_event_data is twutils.handle_event_data
    assert str(inspect.signature(checkbox)) == "(label='', checked=False, **kwargs)"
    assert str(inspect.signature(checkboxes)) == "(*args, **kwargs)"


# ---------------------------------------------------------------- checkbox

@pytest.mark.parametrize("args, kwargs, data", [
    ((), {}, {"label": "", "checked": False, "disabled": False, "border": False, "indeterminate": False}),
    (("Agree", True), {}, {"label": "Agree", "checked": True, "disabled": False, "border": False,
                           "indeterminate": False}),
    ((), {"label": "L", "checked": True, "disabled": True, "border": True, "indeterminate": True},
     {"label": "L", "checked": True, "disabled": True, "border": True, "indeterminate": True}),
    ((), {"data": {"color": "red"}, "tag": 1},
     {"color": "red", "label": "", "checked": False, "disabled": False, "border": False, "indeterminate": False,
      "tag": 1}),
], ids=["defaults", "positional", "keywords", "data-and-extra-keyword"])
def test_checkbox_data(env, args, kwargs, data):
    h = checkbox(*args, **kwargs)
    assert dict(h._data) == data and list(h._data) == list(data)
    assert list(env.record(h)["handlers"]) == ["onchange"]


def test_checkbox_passes_further_keywords_to_the_widget(env):
    f = Recorder()
    h = checkbox("x", onchange=f, eventData={"k": 1}, visible=False, css_class="c")
    opts = env.options(h)
    assert opts["onchange"] is f and opts["eventData"] == {"k": 1} and opts["visible"] is False
    assert h._data["onchange"] is f and h._data["eventData"] == {"k": 1} and h._data["_css_class"] == "c"
    assert "data" in opts and "visible" not in h._data


@pytest.mark.parametrize("args, kwargs", [(("a", True, 3), {}), (("a",), {"handlers": {}})])
def test_checkbox_argument_errors_register_nothing(env, args, kwargs):
    with pytest.raises(TypeError):
        checkbox(*args, **kwargs)
    assert env.records() == []


def test_checkbox_template(env):
    tpl = env.record(checkbox())["content"]["template"]
    assert_template_holds(tpl, [
        ':label="data.label"', 'v-model="data.checked"', ':disabled="data.disabled"',
        ':border="data.border"', ':indeterminate="data.indeterminate"',
        "\\@change=\"(value) => onserver('onchange', value)\""])


def test_checkbox_change_stores_then_handles_the_event(env, monkeypatch):
    seen_checked = handled_seeing(monkeypatch, C, lambda: h._data["checked"])
    onchange = Recorder()
    h = checkbox("x", onchange=onchange, eventData={"k": 1})
    h.data
    env.pushed.clear()
    env.fire(h, "onchange", True)
    assert seen_checked == [True] and h._data["checked"] is True
    assert onchange.calls == [((("handled", True, {"k": 1}),), {})]
    assert env.pushed == []


def test_checkbox_event_of_a_disabled_box_is_dropped(env, capsys):
    onchange = Recorder()
    h = checkbox("x", disabled=True, onchange=onchange)
    env.fire(h, "onchange", True)
    assert h._data["checked"] is False and onchange.calls == []
    assert "dropped" in capsys.readouterr().out


# ---------------------------------------------------------------- checkboxes

class Thing:
    def __str__(self):
        return "thing"


@pytest.mark.parametrize("options, expected", [
    (["a", "b"], [opt("a"), opt("b")]),
    ([("Apple", 1)], [opt(1, "Apple")]),
    ([3, 2.5, True], [opt(3), opt(2.5), opt(True)]),
    ([{"value": 7}], [opt(7, "7")]),
    ([{"label": 5, "value": 1, "disabled": True}], [opt(1, 5, True)]),
    ([{}], [opt("", "")]),
    ([(1, 2, 3), [1, 2], None, Thing()],
     [opt("(1, 2, 3)"), opt("[1, 2]"), opt("None"), opt("thing")]),
    ("abc", [opt("a"), opt("b"), opt("c")]),
    ([], []),
    (None, []),
    (0, []),
], ids=["texts", "pair", "numbers", "dict-value", "dict-label", "dict-empty", "other", "text", "empty", "none",
        "zero"])
def test_option_normalisation(env, options, expected):
    h = checkboxes(options)
    assert h._data["options_list"] == expected
    assert all(list(o) == ["value", "label", "disabled"] for o in h._data["options_list"])
    assert h._data["max"] == len(expected)


def test_group_data_and_record(env):
    h = checkboxes(["a", "b", "c"], model_value=["a"], disabled=True, min=1, max=2, visible=False, data={"x": 1})
    assert list(h._data) == ["options_list", "model_value", "disabled", "min", "max"]
    assert (h._data["model_value"], h._data["disabled"], h._data["min"], h._data["max"]) == (["a"], True, 1, 2)
    rec = env.record(h)
    assert list(rec["handlers"]) == ["onchange"]
    assert list(rec["content"]["options"]) == ["data", "handlers", "bind", "visible"]
    assert rec["content"]["options"]["visible"] is True


@pytest.mark.parametrize("kwargs, model", [({}, []), ({"model_value": None}, [])])
def test_group_model_defaults_to_a_new_list(env, kwargs, model):
    a, b = checkboxes(["x"], **kwargs), checkboxes(["x"], **kwargs)
    assert a._data["model_value"] == model and a._data["model_value"] is not b._data["model_value"]


def test_positional_option_list_wins(env):
    h = checkboxes(["p"], options_list=["k"])
    assert h._data["options_list"] == [opt("p")]
    assert checkboxes(options_list=["k"])._data["options_list"] == [opt("k")]


def test_option_list_that_is_not_iterable_fails_before_registering(env):
    with pytest.raises(TypeError):
        checkboxes(5)
    assert env.records() == []


def test_group_template(env):
    tpl = env.record(checkboxes(["a"]))["content"]["template"]
    assert_template_holds(tpl, [
        "<el-checkbox-group", 'v-model="data.model_value"', ':disabled="data.disabled"',
        ':min="data.min"', ':max="data.max"', "\\@change=\"(value) => onserver('onchange', value)\"",
        'v-for="(option, index) in data.options_list"', ':label="option.label"',
        ':value="option.value"', ':disabled="option.disabled || data.disabled"'])


def test_group_change_handles_then_stores_binds_and_calls_back(env, monkeypatch):
    log = []
    recording_event_data(monkeypatch, C, log)
    s = State(picked=[])
    onchange = Recorder()
    h = checkboxes([1, 2, 3], onchange=onchange, eventData={"k": 1}, bind=s.picked)
    env.fire(h, "onchange", [1, 3])
    assert h._data["model_value"] == [1, 3] and s.picked.value == [1, 3]
    assert log[0][2] == {"k": 1}
    [((event,), _)] = onchange.calls
    assert event.data == {"handled": True, "eventData": {"k": 1}}


def test_bind_object_without_value_is_only_handed_to_the_widget(env):
    class Binder:
        def __init__(self):
            self.bound = []

        def bind(self, handle):
            self.bound.append(handle)

    b = Binder()
    h = checkboxes(["a"], bind=b)
    assert b.bound == [h]
    env.fire(h, "onchange", ["a"])
    assert h._data["model_value"] == ["a"] and not hasattr(b, "value")


@pytest.mark.parametrize("value", [["a", "zzz"], "a", None, [["a"]], {"a": 1}],
                         ids=["unknown", "not-a-list", "none", "nested", "dict"])
def test_group_values_outside_the_options_are_refused(env, capsys, value):
    s = State(picked=["a"])
    onchange = Recorder()
    h = checkboxes(["a", "b"], model_value=["a"], onchange=onchange, bind=s.picked)
    env.fire(h, "onchange", value)
    assert h._data["model_value"] == ["a"] and s.picked.value == ["a"] and onchange.calls == []
    out = capsys.readouterr().out
    assert "refused" in out and h.id in out


def test_group_options_replaced_by_the_script_decide(env):
    h = checkboxes(["a"])
    h.options_list = [{"value": "n", "label": "N"}]
    assert h._data["options_list"] == [{"value": "n", "label": "N"}]      # stored unchanged
    env.fire(h, "onchange", ["n"])
    assert h._data["model_value"] == ["n"]
    env.fire(h, "onchange", ["a"])
    assert h._data["model_value"] == ["n"]


def test_group_events_of_a_disabled_group_are_dropped(env, capsys):
    onchange = Recorder()
    h = checkboxes(["a"], disabled=True, onchange=onchange)
    env.fire(h, "onchange", ["a"])
    assert h._data["model_value"] == [] and onchange.calls == []
    assert "dropped" in capsys.readouterr().out


def test_group_callback_error_leaves_the_stored_value(env):
    def boom(e):
        raise ValueError("cb")

    h = checkboxes(["a"], onchange=boom)
    with pytest.raises(ValueError):
        env.fire(h, "onchange", ["a"])
    assert h._data["model_value"] == ["a"]


@pytest.mark.parametrize("make", [lambda **kw: checkbox("Milk", **kw), lambda **kw: checkboxes(["a", "b"], **kw)])
def test_block_stacks_the_boxes(env, make):
    # a line of its own: the record's data says so and the template gives the class the page styles
    plain, stacked = make(), make(block=True)
    assert "block" not in plain._data and stacked._data["block"] is True
    assert ":class=\"data.block ? 'tw-block' : undefined\"" in env.record(stacked)["content"]["template"]
