"""tw_ui.input: `input`, `text_input` and `textarea`, and their change and
submit wrappers."""
import inspect

import pytest

from tidewell import tw_ui
from tidewell.tw_core.reactive import State

from input_support import V, Recorder, assert_template_holds, env, widget_module  # noqa: F401

I = widget_module("input")

DEFAULTS = {"label": "", "block": False, "autosize": False, "disabled": False, "value": "", "maxlength": "",
            "placeholder": "Please input", "prefix_icon": "", "rows": 2, "show_password": False,
            "show_word_limit": False, "clearable": True, "size": "", "suffix_icon": "", "type": "text",
            "word_limit_position": "inside", "custom_width": "", "custom_style": ""}


def test_module_names():
    assert tw_ui.input is I.input and tw_ui.text_input is I.text_input and tw_ui.textarea is I.textarea
    assert I.vuetify is V.vuetify
    for f in (I.input, I.text_input, I.textarea):
        assert str(inspect.signature(f)) == "(*args, **kwargs)"


def test_defaults_and_record(env):
    h = I.input()
    rec = env.record(h)
    data = rec["content"]["options"]["data"]
    assert data is h._data and dict(data) == DEFAULTS and list(data) == list(DEFAULTS)
    assert list(rec["handlers"]) == ["onchange", "onsubmit"]
    assert list(rec["content"]["options"]) == ["data", "handlers", "visible"]


@pytest.mark.parametrize("args, kwargs, changes", [
    ((), {"label": "A", "title": "B"}, {"label": "A"}),
    ((), {"title": "B"}, {"label": "B"}),
    (("positional",), {}, {}),
    ((), {"autosize": True}, {"autosize": {"minRows": 2, "maxRows": 7}}),
    ((), {"autosize": True, "rows": 4}, {"autosize": {"minRows": 4, "maxRows": 9}, "rows": 4}),
    ((), {"autosize": [2, 6]}, {"autosize": {"minRows": 2, "maxRows": 6}}),
    ((), {"autosize": [2, 6, 8]}, {"autosize": [2, 6, 8]}),
    ((), {"autosize": (2, 6)}, {"autosize": (2, 6)}),
    ((), {"autosize": 1}, {"autosize": 1}),
    ((), {"width": 300}, {"custom_width": "300px"}),
    ((), {"width": "50%"}, {"custom_width": "50%"}),
    ((), {"width": "300"}, {"custom_width": "300"}),
    ((), {"width": 12.5}, {"custom_width": 12.5}),
    ((), {"width": 0}, {"custom_width": 0}),
    ((), {"style": "color: red;"}, {"custom_style": "color: red;"}),
    ((), {"icon": "Search", "prefix_icon": "Edit"}, {"prefix_icon": "Search"}),
    ((), {"prefix_icon": "Edit"}, {"prefix_icon": "Edit"}),
    ((), {"prefix_icon": None, "suffix_icon": "Calendar"}, {"prefix_icon": "", "suffix_icon": "Calendar"}),
    ((), {"icon": None}, {"prefix_icon": None}),
    ((), {"size": "default"}, {"size": "default"}),
    ((), {"visible": False, "class_": "c", "bind": object(), "other": 1}, {}),
    ((), {"disabled": True, "value": "v", "maxlength": 5, "placeholder": "p", "rows": 3, "show_password": True,
          "show_word_limit": True, "clearable": False, "size": "small", "type": "password",
          "word_limit_position": "outside", "block": True},
     {"disabled": True, "value": "v", "maxlength": 5, "placeholder": "p", "rows": 3, "show_password": True,
      "show_word_limit": True, "clearable": False, "size": "small", "type": "password",
      "word_limit_position": "outside", "block": True}),
], ids=["label-wins", "title", "positional-dropped", "autosize-true", "autosize-rows", "autosize-pair",
        "autosize-three", "autosize-tuple", "autosize-number", "width-int", "width-percent", "width-text",
        "width-float", "width-zero", "style", "icon-wins", "prefix_icon", "prefix-none-with-suffix",
        "icon-none", "size-text-default", "widget-keywords-ignored", "all-keywords"])
def test_data(env, args, kwargs, changes):
    h = I.input(*args, **kwargs)
    assert dict(h._data) == dict(DEFAULTS, **changes) and list(h._data) == list(DEFAULTS)
    assert list(env.options(h)) == ["data", "handlers", "visible"]


def test_textarea_and_text_input(env):
    assert dict(I.textarea()._data) == dict(DEFAULTS, type="textarea", block=True, rows=3)
    assert dict(I.textarea(block=False, rows=5)._data) == dict(DEFAULTS, type="textarea", rows=5)
    assert I.textarea(autosize=True)._data["autosize"] == {"minRows": 3, "maxRows": 8}
    assert dict(I.text_input("x", label="L")._data) == dict(DEFAULTS, label="L")


def test_text_input_and_textarea_call_the_modules_input(env, monkeypatch):
    calls = []
    monkeypatch.setattr(I, "input", lambda *a, **k: calls.append((a, k)) or "handle")
    assert I.text_input("a", label="L") == "handle"
    assert I.textarea("b", rows=9) == "handle"
    assert calls == [(("a",), {"label": "L"}), (("b",), {"rows": 9, "type": "textarea", "block": True})]


def test_callers_data_dict(env):
    given = {"color": "red", "value": "old", "label": "old"}
    h = I.input(data=given, value="new")
    assert list(h._data)[0] == "color" and h._data["value"] == "new" and h._data["label"] == ""
    assert h._data is not given
    given["color"] = "blue"
    assert h._data["color"] == "red"


def test_state_bindings(env):
    s = State(size="default", block="default", text="hi", width=300)
    h = I.input(size=s.size, block=s.block, value=s.text, width=s.width)
    assert s.size.value == "" and s.block.value == ""        # "default" is cleared in the state
    assert h._data["size"] == "" and h._data["value"] == "hi" and h._data["custom_width"] == "300px"
    s.text = "there"
    assert h._data["value"] == "there"


def test_autosize_true_with_rows_that_is_no_number_fails(env):
    with pytest.raises(TypeError):
        I.input(autosize=True, rows="3")
    assert env.records() == []


def test_template(env):
    tpl = env.record(I.input())["content"]["template"]
    assert_template_holds(tpl, [
        'class="input-container"', 'v-if="data.label"', 'v-model="data.value"',
        ":placeholder=\"data.placeholder\"", ':prefix-icon="data.prefix_icon"',
        ':suffix-icon="data.suffix_icon"', ':autosize = "data.autosize"', ':show-password = "data.show_password"',
        ':word-limit-position = "data.word_limit_position"', "data.custom_width",
        "\\@change=\"(value) => onserver('onchange', value)\"",
        "\\@keyup.enter=\"(e) => onserver('onsubmit', data.value)\""])


# ---------------------------------------------------------------- the wrappers

@pytest.mark.parametrize("text, stored", [
    ("12", 12), ("3.50", 3.5), ("007", 7), (" 42 ", 42), ("-7", -7), ("+7", 7), (".5", 0.5), ("5.", 5.0),
    ("1.5e3", 1500.0), ("1_000", 1000), ("1_000.5", 1000.5),
    ("1e3", "1e3"), ("1,5", "1,5"), ("1.2.3", "1.2.3"), ("abc", "abc"), ("", ""), ("1__0", "1__0"),
    ("nan", "nan"), ("0x10", "0x10"),
    (12, 12), (None, None), (2.5, 2.5),
])
def test_change_stores_numbers_when_the_text_reads_as_one(env, text, stored):
    onchange = Recorder()
    h = I.input(onchange=onchange)
    h.data
    env.pushed.clear()
    env.fire(h, "onchange", text)
    assert h._data["value"] == stored and type(h._data["value"]) is type(stored)
    [((event,), _)] = onchange.calls
    assert event.value == text                      # the callback sees the browser's text
    assert env.pushed == [] and h._data._needs_update


@pytest.mark.parametrize("kwargs", [{"show_password": True}, {"type": "password"}])
def test_password_text_stays_text(env, kwargs):
    h = I.input(**kwargs)
    env.fire(h, "onchange", "0123")
    assert h._data["value"] == "0123"
    env.fire(h, "onsubmit", "42")
    assert h._data["value"] == "42"


def test_submit_mirrors_and_calls_onsubmit_only(env):
    onchange, onsubmit = Recorder(), Recorder()
    h = I.input(onchange=onchange, onsubmit=onsubmit)
    env.fire(h, "onsubmit", "9")
    assert h._data["value"] == 9 and len(onsubmit.calls) == 1 and onchange.calls == []
    assert onsubmit.calls[0][0][0].value == "9"


def test_wrappers_without_callbacks_still_mirror(env):
    h = I.input()
    env.fire(h, "onchange", "a")
    assert h._data["value"] == "a"
    env.fire(h, "onsubmit", "b")
    assert h._data["value"] == "b"


def test_callback_gets_one_argument_whatever_its_parameters(env):
    h = I.input(onchange=lambda: None)
    with pytest.raises(TypeError):
        env.fire(h, "onchange", "x")
    assert h._data["value"] == "x"                  # written before the callback failed


def test_events_of_a_disabled_input_are_dropped(env, capsys):
    onchange, onsubmit = Recorder(), Recorder()
    h = I.input(disabled=True, value="keep", onchange=onchange, onsubmit=onsubmit)
    env.fire(h, "onchange", "x")
    env.fire(h, "onsubmit", "y")
    assert h._data["value"] == "keep" and onchange.calls == onsubmit.calls == []
    out = capsys.readouterr().out
    assert out.count("dropped") == 2 and h.id in out
    h.disabled = False
    env.fire(h, "onchange", "x")
    assert h._data["value"] == "x"
