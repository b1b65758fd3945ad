"""tw_ui.pickbox: the drop-down select, its option lists (normalised,
assigned, or following a state attribute), its change and select-all
handlers."""
import inspect

import pytest

from tidewell import tw_ui
from tidewell.tw_core import main as twmain, utils as twutils
from tidewell.tw_core.reactive import State

from input_support import (V, Recorder, assert_template_holds, env, recording_event_data,  # noqa: F401
                           widget_module)

P = widget_module("pickbox")
pickbox = P.pickbox

DEFAULT_EL = {"clearable": False, "collapse-tags": False, "collapse-tags-tooltip": True, "disabled": False,
              "filterable": False, "max-collapse-tags": 1, "multiple": False, "size": "", "all-selectable": False,
              "all-text": "All"}
KEYS = ["options", "el_select_options", "label", "select_options", "value", "is_all_selected", "width",
        "container_style", "_css", "value_label"]


def items(*values):
    return [{"value": v, "label": str(v)} for v in values]


def test_module_names():
    assert tw_ui.pickbox is pickbox
    assert P.vuetify is V.vuetify and P.handle_event_data is twutils.handle_event_data
    assert str(inspect.signature(pickbox)) == "(*args, **kwargs)"


# ---------------------------------------------------------------- construction

def test_defaults(env):
    h = pickbox()
    rec = env.record(h)
    data = rec["content"]["options"]["data"]
    assert data is h._data and list(data) == KEYS
    assert data["options"] == {} and data["el_select_options"] == DEFAULT_EL
    assert list(data["el_select_options"]) == list(DEFAULT_EL)
    assert (data["label"], data["select_options"], data["value"], data["is_all_selected"]) == ("", [], "", False)
    assert data["width"] == "240px"
    assert data["container_style"] == "margin-right:16px; display: block; margin-bottom: 16px;"
    assert data["value_label"] == {"value": "", "label": ""}
    assert "* > .pickbox-container:last-child {" in data["_css"] and "margin-bottom: 0 !important;" in data["_css"]
    assert "/* 当 pickbox 是父容器的最后一个子元素时，移除 margin-bottom */" in data["_css"]
    assert list(rec["handlers"]) == ["onchange", "handle_all_select"]
    assert list(rec["content"]["options"]) == ["data", "handlers", "bind", "visible"]
    assert rec["content"]["options"]["bind"] is None and rec["content"]["options"]["visible"] is True


PAIRS = [("One", 1), ("Two", 2)]
THREES = [(1, 2, 3)]
DICTS = [{"value": "a", "label": "A", "disabled": True}, {"value": "b"}]


@pytest.mark.parametrize("args, kwargs, select_options", [
    ((["a", "b"],), {}, items("a", "b")),
    (([1, 2.5],), {}, [{"value": 1, "label": "1"}, {"value": 2.5, "label": "2.5"}]),
    (([True],), {}, [{"value": True, "label": "True"}]),
    ((PAIRS,), {}, [{"value": 1, "label": "One"}, {"value": 2, "label": "Two"}]),
    ((("a", "b"),), {}, []),
    (({"a": 1},), {}, []),
    (("abc",), {}, []),
    ((["a", ("x", 1)],), {}, [{"value": "a", "label": "a"}, {"value": ("x", 1), "label": "('x', 1)"}]),
    ((DICTS,), {}, DICTS),
    ((), {"options": ["o"]}, items("o")),
    ((), {"select_options": ["s"], "options": ["o"]}, items("s")),
    ((["p"], "ignored"), {}, items("p")),
], ids=["texts", "numbers", "bool", "pairs", "tuple", "dict", "text", "first-item-decides", "dicts", "options-keyword", "select_options-wins", "further-positionals"])
def test_option_normalisation(env, args, kwargs, select_options):
    h = pickbox(*args, **kwargs)
    assert h._data["select_options"] == select_options
    if args and args[0] is DICTS:
        assert h._data["select_options"] is args[0]          # passed through, not copied


def test_items_that_are_not_dicts_fail_the_label_lookup(env):
    # three-element tuples pass the normalisation unchanged; the label of the
    # initial selection is then looked up in them as in dicts
    with pytest.raises(AttributeError):
        pickbox(THREES)


def test_positional_source_leaves_the_keywords_in_the_options_entry(env):
    h = pickbox([1, 2], options=[3], select_options=[4])
    assert h._data["select_options"] == items(1, 2)
    assert h._data["options"] == {"options": [3], "select-options": [4]}


@pytest.mark.parametrize("kwargs, value, value_label", [
    ({"value": 2}, 2, {"value": 2, "label": "Two"}),
    ({"index": 2}, 2, {"value": 2, "label": "Two"}),
    ({"value": 1, "index": 2}, 1, {"value": 1, "label": "One"}),
    ({"value": 9}, 9, {"value": 9, "label": 9}),
    ({"value": 0}, 0, {"value": "", "label": ""}),
    ({"value": None}, None, {"value": "", "label": ""}),
    ({"value": [1, 9], "multiple": True}, [1, 9], {"value": [1, 9], "label": ["One", 9]}),
    ({"multiple": True}, "", {"value": "", "label": []}),
], ids=["value", "index", "value-wins", "no-match", "zero", "none", "multiple", "multiple-default"])
def test_initial_selection_and_value_label(env, kwargs, value, value_label):
    h = pickbox(PAIRS, **kwargs)
    assert h._data["value"] == value and h._data["value_label"] == value_label


def test_value_label_of_an_item_without_label_is_none(env):
    assert pickbox([{"value": "x"}], value="x")._data["value_label"] == {"value": "x", "label": None}


@pytest.mark.parametrize("kwargs, width, container", [
    ({"width": 300}, "300px", "margin-right:16px; display: block; margin-bottom: 16px;"),
    ({"width": "300"}, "300px", None),
    ({"width": 12.5}, "12.5px", None),
    ({"width": "50%"}, "50%", None),
    ({"width": "20rem"}, "20rem", None),
    ({"block": True, "width": 300}, "100%", "display: block; margin-bottom: 16px;"),
])
def test_width_and_container_style(env, kwargs, width, container):
    h = pickbox(**kwargs)
    assert h._data["width"] == width
    if container:
        assert h._data["container_style"] == container


def test_keywords_are_sorted_into_el_select_options_and_options(env):
    h = pickbox(["a"], multiple=True, size="small", placeholder="Pick", label="Fruit", all_text="Tous",
                all_selectable=True, visible=False, class_="c", foo_bar=1, value=["a"], width="10px")
    el = h._data["el_select_options"]
    assert list(el) == ["multiple", "size", "placeholder", "all-selectable", "clearable", "collapse-tags",
                        "collapse-tags-tooltip", "disabled", "filterable", "max-collapse-tags", "all-text"]
    assert (el["multiple"], el["size"], el["placeholder"], el["all-selectable"], el["all-text"]) == (
        True, "small", "Pick", True, "Tous")
    assert h._data["options"] == {"label": "Fruit", "all-text": "Tous", "visible": False, "class-": "c",
                                  "foo-bar": 1, "value": ["a"], "width": "10px"}
    assert h._data["label"] == "Fruit"
    opts = env.options(h)
    assert opts["visible"] is True and "class" not in opts and "foo_bar" not in h._data


def test_template(env):
    tpl = env.record(pickbox())["content"]["template"]
    assert_template_holds(tpl, [
        'class="pickbox-container"', ':style="data.container_style"', 'v-if="data.label"',
        'v-model="data.value"', "{width: data.width}", 'v-bind="data.el_select_options"',
        "onserver('onchange', value)", "#header", 'v-model="data.is_all_selected"',
        "onserver('handle_all_select', {checked: checked})",
        "data.el_select_options['all-text'] || 'All'", 'v-for="(option, index) in data.select_options"',
        "option.selectable !== false", "\\@change"])
    assert tpl.index('placeholder="Select"') < tpl.index('v-bind="data.el_select_options"')


# ---------------------------------------------------------------- the change wrapper

def test_change_mirrors_the_value_and_calls_back(env, monkeypatch):
    log = []
    recording_event_data(monkeypatch, P, log)
    onchange = Recorder()
    h = pickbox(PAIRS, onchange=onchange, eventData={"k": 1})
    h.data
    env.pushed.clear()
    env.fire(h, "onchange", 2)
    assert h._data["value"] == 2 and h._data["value_label"] == {"value": 2, "label": "Two"}
    [(event,), _] = onchange.calls[0]
    assert event.data == {"handled": True, "eventData": {"k": 1}} and event.value == 2
    assert log[0][2] == {"k": 1}
    assert env.pushed == [] and h._data._needs_update          # the refresh after the handler carries it


@pytest.mark.parametrize("value, stored", [({"value": "a"}, "a"), ("b", "b")])
def test_change_value_from_a_dict(env, value, stored):
    h = pickbox(["a", "b"])
    env.fire(h, "onchange", value)
    assert h._data["value"] == stored


def test_change_of_a_list_that_allows_new_entries_keeps_a_dict_whole(env):
    h = pickbox(["a"])
    h._data["el_select_options"]["allow-create"] = True
    env.fire(h, "onchange", {"other": 1})
    assert h._data["value"] == {"other": 1}
    env.fire(h, "onchange", "new entry")
    assert h._data["value"] == "new entry" and h._data["value_label"] == {"value": "new entry", "label": "new entry"}


def test_multiple_change(env):
    h = pickbox(PAIRS, multiple=True, value=[])
    env.fire(h, "onchange", [2, 1])
    assert h._data["value"] == [2, 1] and h._data["value_label"] == {"value": [2, 1], "label": ["Two", "One"]}


def test_change_writes_the_bound_state(env):
    s = State(choice="a")
    h = pickbox(["a", "b"], bind=s.choice)
    assert env.options(h)["bind"] is not None
    env.fire(h, "onchange", "b")
    assert s.choice.value == "b"


@pytest.mark.parametrize("kwargs, value", [
    ({}, "zzz"),
    ({}, ["a"]),
    ({}, {"value": "zzz"}),
    ({"multiple": True, "value": []}, ["a", "zzz"]),
    ({"multiple": True, "value": []}, "a"),
    ({"multiple": True, "value": []}, None),
], ids=["unknown", "list-for-single", "dict-unknown", "one-unknown", "single-for-multiple", "none-for-multiple"])
def test_values_outside_the_option_list_are_refused(env, capsys, kwargs, value):
    onchange = Recorder()
    s = State(choice="keep")
    h = pickbox(["a", "b"], onchange=onchange, bind=s.choice, **kwargs)
    before = dict(h._data)
    env.fire(h, "onchange", value)
    assert dict(h._data) == before and onchange.calls == [] and s.choice.value == "keep"
    out = capsys.readouterr().out
    assert "refused" in out and h.id in out


@pytest.mark.parametrize("kwargs, value", [
    ({"clearable": True}, None), ({"clearable": True}, ""), ({}, "a"), ({"multiple": True}, []),
    ({"multiple": True}, ["b", "a"]),
], ids=["cleared-none", "cleared-empty", "option", "multiple-cleared", "multiple-options"])
def test_values_from_the_option_list_and_a_cleared_select_are_taken(env, kwargs, value):
    h = pickbox(["a", "b"], **kwargs)
    env.fire(h, "onchange", value)
    assert h._data["value"] == value


def test_events_of_a_disabled_pickbox_are_dropped(env, capsys):
    onchange = Recorder()
    h = pickbox(["a", "b"], disabled=True, multiple=True, all_selectable=True, onchange=onchange, value=[])
    env.fire(h, "onchange", ["a"])
    env.fire(h, "handle_all_select", {"checked": True})
    assert h._data["value"] == [] and h._data["is_all_selected"] is False and onchange.calls == []
    assert capsys.readouterr().out.count("dropped") == 2
    h._data["el_select_options"]["disabled"] = False
    env.fire(h, "onchange", ["a"])
    assert h._data["value"] == ["a"] and len(onchange.calls) == 1


def test_change_error_leaves_the_writes_made_before(env):
    def boom(e):
        raise RuntimeError("cb")

    h = pickbox(["a", "b"], onchange=boom)
    with pytest.raises(RuntimeError):
        env.fire(h, "onchange", "b")
    assert h._data["value"] == "b"


# ---------------------------------------------------------------- select-all

def test_select_all_and_none(env, monkeypatch):
    log = []
    recording_event_data(monkeypatch, P, log)
    onchange = Recorder()
    opts = [{"value": 1, "label": "One"}, {"value": 2, "label": "Two", "disabled": True}, {"value": 3, "label": "Three"}]
    h = pickbox(opts, multiple=True, all_selectable=True, value=[], onchange=onchange)
    h.data
    env.pushed.clear()
    env.fire(h, "handle_all_select", {"checked": True})
    assert h._data["value"] == [1, 3] and h._data["is_all_selected"] is True
    assert h._data["value_label"] == {"value": [1, 3], "label": ["One", "Three"]}
    assert env.pushed == [h.id]                        # the assignment to `value` pushes
    env.fire(h, "handle_all_select", {"checked": False})
    assert h._data["value"] == [] and h._data["is_all_selected"] is False
    assert h._data["value_label"] == {"value": [], "label": []}
    # select-all is a change like any other: the script's onchange gets the new selection
    assert [args[0].value for args, _ in onchange.calls] == [[1, 3], []]
    assert len(log) == 2                               # with the widget's event data, as onchange
    env.fire(h, "onchange", [1])
    assert h._data["is_all_selected"] is False


# ---------------------------------------------------------------- option lists that change

def test_option_list_follows_a_state_attribute(env):
    s = State(fruits=["apple"])
    h = pickbox(s.fruits, multiple=True, all_selectable=True)
    assert h._data["select_options"] == items("apple")
    h.data
    env.pushed.clear()
    s.fruits = ["pear", "plum"]
    assert h._data["select_options"] == items("pear", "plum") and env.pushed == [h.id]
    s.fruits = ["pear", "plum"]                        # equal: no change callback
    assert env.pushed == [h.id]
    env.fire(h, "handle_all_select", {"checked": True})
    assert h._data["value"] == ["pear", "plum"]


def test_state_watch_does_nothing_once_the_record_is_gone(env, capsys):
    s = State(fruits=["apple"])
    h = pickbox(s.fruits)
    twmain.cm.components.clear()                       # the page was cleared
    env.pushed.clear()
    s.fruits = ["pear"]
    assert s.fruits.value == ["pear"]
    assert h._data["select_options"] == items("apple") and env.pushed == []


def test_state_watch_never_makes_the_state_write_fail(env, capsys):
    s = State(fruits=["apple"])
    h = pickbox(s.fruits)
    s.fruits = [("a", 1), 5]                           # the normalisation fails on the second item
    assert s.fruits.value == [("a", 1), 5]
    assert h._data["select_options"] == items("apple")
    assert h.id in capsys.readouterr().out


def test_state_watch_of_a_finished_session_does_nothing(env, monkeypatch):
    import gc
    s = State(fruits=["apple"])
    held = [twmain.ComponentManager("gone")]
    with monkeypatch.context() as m:
        m.setattr(V, "getcm", lambda: held[0])
        m.setattr(P, "getcm", lambda: held[0])
        h = pickbox(s.fruits)
    assert held[0].components[h.id] is h.resource
    held.clear()                                   # the session ended: its manager is freed
    gc.collect()
    s.fruits = ["pear"]
    assert h._data["select_options"] == items("apple") and env.pushed == []


@pytest.mark.parametrize("name", ["options", "select_options"])
def test_assigning_the_option_list_on_the_handle(env, name):
    h = pickbox(["a"], multiple=True)
    other = pickbox(["z"])
    plain = V.vuetify("<div/>", options=[1])
    h.data
    env.pushed.clear()
    setattr(h, name, ["x", "y"])
    assert h._data["select_options"] == items("x", "y") and env.pushed == [h.id]
    assert other._data["select_options"] == items("z")
    plain.options = ["raw"]
    assert plain._data["options"] == ["raw"]
    assert h.options == {}                                  # reading gives the data entry "options"
    env.fire(h, "handle_all_select", {"checked": True})
    assert h._data["value"] == ["x", "y"]


def test_assigning_a_state_binding_reads_it_once(env):
    s = State(fruits=["kiwi"])
    h = pickbox(["a"])
    h.options = s.fruits
    assert h._data["select_options"] == items("kiwi")
    s.fruits = ["lime"]
    assert h._data["select_options"] == items("kiwi")


def test_other_attributes_of_a_pickbox_follow_the_ordinary_rule(env):
    h = pickbox(["a"])
    h.data
    env.pushed.clear()
    h.label = "New"
    h.value = "a"
    assert h._data["label"] == "New" and h._data["value"] == "a" and env.pushed == [h.id, h.id]
    assert isinstance(h, V.vuetify)
