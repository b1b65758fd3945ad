"""tw_ui.button's button_group (a container laid out as one button group) and
button_toggle (a bar of toggle buttons drawn from its data, whose change is
mirrored and checked against its buttons)."""
import inspect

import pytest

import tidestream
from tidewell import tw_ui

from input_support import Recorder, assert_template_holds, env, widget_module  # noqa: F401

B = widget_module("button")
button_group, button_toggle = B.button_group, B.button_toggle

DEFAULT_ITEMS = [("Default", "default"), ("Primary", "primary")]


def test_module_names():
    for name in ("button_group", "button_toggle"):
        assert getattr(tw_ui, name) is getattr(B, name) is getattr(tidestream, name)
    assert str(inspect.signature(button_group)) == "(**kwargs)"
    assert str(inspect.signature(button_toggle)) == "(items=None, value=0, onchange=None, **kwargs)"


# ================================================================ button_group

@pytest.mark.parametrize("kwargs, data", [
    ({}, {"visible": True, "direction": "horizontal"}),
    ({"direction": "vertical", "css_class": "x", "style": "y"}, {"visible": True, "direction": "vertical"}),
    ({"visible": False}, {"visible": False, "direction": "horizontal"}),
    ({"data": {"visible": False, "direction": "vertical", "own": 1}},
     {"visible": True, "direction": "vertical", "own": 1}),
    ({"data": {"direction": "vertical"}, "direction": "horizontal"}, {"visible": True, "direction": "horizontal"}),
])
def test_group_data(env, kwargs, data):
    given = kwargs.get("data")
    h = button_group(**kwargs)
    assert dict(h._data) == data
    if given is not None:
        assert given == data                                   # the caller's dict is written into
    rec = env.record(h)
    assert rec["handlers"] is None and "_css_class" not in h._data
    tpl = rec["content"]["template"]
    assert tpl.startswith("<el-button-group") and tpl.count("<el-button-group") == 1
    assert_template_holds(tpl, [':direction="data.direction"', 'v-show="data.visible"'])


def test_group_is_a_container(env):
    group = button_group()
    with group:
        a = B.button("A")
        b = B.button("B")
    after = B.button("C")
    assert env.record(a)["parent"] == env.record(b)["parent"] == group.id
    assert env.record(after)["parent"] is None


# ================================================================ button_toggle

def test_toggle_defaults(env):
    h = button_toggle()
    assert dict(h._data) == {"text": 0, "items": DEFAULT_ITEMS}
    rec = env.record(h)
    assert rec["handlers"] is None
    tpl = rec["content"]["template"]
    assert_template_holds(tpl, [
        '<v-btn-toggle v-model="data.text"', 'color="lightgray"', 'rounded="0"', 'density="compact"', "group",
        ':multiple="false"', "\\@update:modelValue=\"console.log($event);onserver('change', $event)\"",
        'v-for="(item, i) in data.items"', 'class="text-grey-darken-1"', ':value="item[1]"', "{{ item[0] }}",
        "</v-btn-toggle>"])
    with pytest.raises(TypeError, match="'vuetify' object does not support the 'with' statement"):
        with h:
            pass


@pytest.mark.parametrize("items, stored", [
    (["A", "B"], [("A", "A"), ("B", "B")]),
    ([("One", 1), ["Two", 2]], [("One", 1), ["Two", 2]]),
    ([], []),
    (None, DEFAULT_ITEMS),
    ((x for x in ["A", ("B", "b")]), [("A", "A"), ("B", "b")]),
    ([{"label": 1, "value": 2}], [("label", "value")]),      # unpacks into its two keys, as `l, v = d` does
], ids=["texts", "pairs", "empty", "none", "iterable", "two-key-dict"])
def test_toggle_items(env, items, stored):
    assert button_toggle(items)._data["items"] == stored


@pytest.mark.parametrize("entry, error, message", [
    (("a", "b", "c"), ValueError, "too many values to unpack"),
    (("a",), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
    (5, TypeError, "cannot unpack non-iterable int object"),
])
def test_toggle_bad_item_fails_before_registering(env, entry, error, message):
    data = {}
    with pytest.raises(error, match=message):
        button_toggle(["ok", entry], value="ok", data=data)
    assert env.records() == [] and data["text"] == "ok" and data["items"][0] == ("ok", "ok")


@pytest.mark.parametrize("kwargs, pieces", [
    ({"multiple": True}, [':multiple="true"']),
    ({"multiple": 1, "rounded": 2, "density": "comfortable"}, [':multiple="true"', 'rounded="2"',
                                                                'density="comfortable"']),
    ({"rounded": '0" onclick="x', "density": "<b>"}, ['rounded="0&quot; onclick=&quot;x"', 'density="&lt;b&gt;"']),
    ({"color": "red", "data": {"text": "old"}}, ['color="lightgray"']),
])
def test_toggle_settings(env, kwargs, pieces):
    h = button_toggle(["A"], **kwargs)
    assert_template_holds(env.record(h)["content"]["template"], pieces)
    assert h._data["text"] == 0


def test_toggle_item_texts_never_reach_the_template(env):
    h = button_toggle([("{{ 7 * 6 }}", '"><script>'), "<b>x</b>"])
    tpl = env.record(h)["content"]["template"]
    assert "7 * 6" not in tpl and "script" not in tpl and "<b>" not in tpl
    assert tpl == env.record(button_toggle())["content"]["template"]     # one template for every item list


@pytest.mark.parametrize("items, kwargs, value", [
    ([("Day", "d"), ("Week", "w")], {}, "w"),
    ([("One", 1), ("Two", 2)], {}, 2),
    ([("Day", "d")], {}, None),                                 # the selected button clicked again
    (["a", "b", "c"], {"multiple": True}, ["a", "c"]),
    (["a", "b"], {"multiple": True}, []),
])
def test_toggle_change_is_mirrored_then_handed_on(env, items, kwargs, value):
    seen = []
    h = button_toggle(items, onchange=lambda e: seen.append((e.value, h._data["text"])), **kwargs)
    env.pushed.clear()
    env.fire(h, "change", value)
    assert seen == [(value, value)] and env.pushed == []          # an item write: the refresh carries it


@pytest.mark.parametrize("items, kwargs, value", [
    (["a", "b"], {}, "c"),
    ([("One", 1)], {}, "1"),
    (["a", "b"], {}, ["a"]),
    (["a", "b"], {"multiple": True}, "a"),
    (["a", "b"], {"multiple": True}, ["a", "x"]),
    (["a", "b"], {"multiple": True}, None),
])
def test_toggle_refuses_a_selection_of_other_values(env, capsys, items, kwargs, value):
    onchange = Recorder()
    h = button_toggle(items, value="a", onchange=onchange, **kwargs)
    env.fire(h, "change", value)
    assert onchange.calls == [] and h._data["text"] == "a"
    out = capsys.readouterr().out
    assert "[button_toggle]" in out and "refused" in out and h.id in out


def test_toggle_follows_items_the_script_replaces(env):
    got = []
    h = button_toggle(["a"], onchange=lambda e: got.append(e.value))
    h.items = [("New", "n")]
    env.fire(h, "change", "n")
    assert got == ["n"]


def test_toggle_wrapper_is_a_one_parameter_function(env):
    def onchange():
        pass

    h = button_toggle(["a"], onchange=onchange)
    wrapper = env.handler(h, "change")
    assert wrapper.__name__ == "wrapped_change" and inspect.getfullargspec(wrapper).args == ["event"]
    with pytest.raises(TypeError):
        env.fire(h, "change", "a")                          # a callback without a parameter fails, as documented
    assert h._data["text"] == "a"
