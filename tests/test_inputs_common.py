"""What the input widget modules share: the names the package binds, quiet
loading, handlers the event dispatcher can introspect, and a few events
through the real dispatcher and session layer."""
import asyncio
import importlib.util
import inspect
import threading

import pytest

import tidewell
import tidestream
from tidewell import tw_ui
from tidewell.tw_modules import handlers as dispatcher

import fakes
from input_support import env, widget_module  # noqa: F401

WIDGETS = {
    "button": "button", "pickbox": "pickbox", "input": "input", "text_input": "input", "textarea": "input",
    "checkbox": "checkbox", "checkboxes": "checkbox", "slider": "slider", "radio": "radio", "switch": "switch",
    "numfield": "numfield", "rate": "rate", "huepicker": "huepicker", "tag": "tag", "itempane": "itempane",
    "autocomplete": "autocomplete", "timer": "timer", "button_group": "button", "button_toggle": "button",
}


@pytest.mark.parametrize("name", sorted(WIDGETS))
def test_the_package_tidestream_and_tw_ui_bind_the_widget(name):
    module = widget_module(WIDGETS[name])
    func = getattr(module, name)
    assert getattr(tw_ui, name) is func and getattr(tidestream, name) is func and getattr(tidewell, name) is func
    assert func.__module__ == module.__name__


def test_placeholders_stand_only_for_modules_still_being_written():
    for name, (module, attr) in tw_ui._WIDGETS.items():
        bound = getattr(tw_ui, name)
        if module in tw_ui._modules:
            assert bound is getattr(tw_ui._modules[module], attr), name
        else:
            assert module in tw_ui._PENDING, name
            with pytest.raises(NotImplementedError, match=name):
                bound()


@pytest.mark.parametrize("name", ["pickbox", "input", "checkbox", "slider", "radio", "switch", "numfield", "rate",
                                  "huepicker", "tag", "itempane", "autocomplete", "timer"])
def test_loading_prints_nothing(capsys, name):
    real = widget_module(name)
    spec = importlib.util.spec_from_file_location(real.__name__, real.__file__)
    again = importlib.util.module_from_spec(spec)         # a second module object, not registered
    spec.loader.exec_module(again)
    assert again is not real
    assert capsys.readouterr() == ("", "")


def built(env):
    """One widget of each kind, with every handler it registers."""
    m = {n: widget_module(n) for n in ("button", "pickbox", "input", "checkbox", "slider", "radio", "switch",
                                      "numfield")}
    return [
        (m["button"].button("b", onclick=lambda: None), {"click": "wrapped_click"}),
        (m["pickbox"].pickbox(["a"]), {"onchange": "myonchange", "handle_all_select": "handle_all_select"}),
        (m["input"].input(), {"onchange": "myonchange", "onsubmit": "myonsubmit"}),
        (m["checkbox"].checkbox(), {"onchange": "handle_change"}),
        (m["checkbox"].checkboxes(["a"]), {"onchange": "handle_change"}),
        (m["slider"].slider(), {"onchange": "myonchange"}),
        (m["radio"].radio(["a"]), {"onchange": "myonchange"}),
        (m["switch"].switch(), {"onchange": "myonchange"}),
        (m["numfield"].numfield(), {"onchange": "myonchange"}),
        (widget_module("rate").rate(), {"onchange": "myonchange"}),
        (widget_module("huepicker").huepicker(), {"onchange": "myonchange"}),
        (widget_module("tag").tag("t", onclick=print, onclose=print), {"onclick": "myonclick", "onclose": "myonclose"}),
    ]


def test_every_handler_is_an_introspectable_one_parameter_function(env):
    for handle, names in built(env):
        registered = env.record(handle)["handlers"]
        assert list(registered) == list(names)
        for event, name in names.items():
            h = registered[event]
            assert h.__name__ == name and h.__module__.startswith("tidewell.tw_ui.")
            assert inspect.getfullargspec(h).args == ["event"]
            assert not inspect.iscoroutinefunction(h) and not inspect.isfunction(h)
            with pytest.raises((OSError, TypeError)):
                inspect.getsource(h)
            assert not any(word in name.lower() for word in ("db", "sql"))


# ---------------------------------------------------------------- the real dispatcher

def refreshes(sock):
    return [f for f in sock.frames if f.get("type") == "server_mutation" and f["mutations"].get("mode") == "replace"]


def run_events(build, events, done):
    """Build widgets in a live session, dispatch `events` (cid-key, event,
    value) one after another, wait for `done(sock)` and return
    (handles, frames)."""

    async def scenario(session):
        handles = build()
        for key, event, value in events:
            before = len(refreshes(session.sock))
            await dispatcher.handle_component_event(session.state, handles[key].id, event, value, {}, None)
            await fakes.wait_for(lambda: len(refreshes(session.sock)) > before)
        await fakes.wait_for(lambda: done(session.sock))
        await asyncio.sleep(0.02)
        return handles, session.sock.frames

    return fakes.run_session(scenario)


def last_data(frames, cid):
    return refreshes_of(frames)[-1]["components"][cid]["content"]["options"]["data"]


def refreshes_of(frames):
    return [f for f in frames if f.get("type") == "server_mutation" and f["mutations"].get("mode") == "replace"]


def test_a_click_runs_onclick_in_a_worker_with_the_event():
    seen = []

    def build():
        return {"b": tidewell.button("Go", onclick=lambda e: seen.append((e.value, threading.get_ident())))}

    run_events(build, [("b", "click", {"type": "click"})], lambda sock: seen)
    assert seen[0][0] == {"type": "click"} and seen[0][1] != threading.get_ident()


def test_a_crafted_click_on_a_disabled_button_runs_nothing(capsys):
    seen = []

    def build():
        return {"b": tidewell.button("Go", disabled=True, onclick=lambda: seen.append(1))}

    handles, frames = run_events(build, [("b", "click", {})], lambda sock: True)
    assert seen == [] and "dropped" in capsys.readouterr().out


def test_typed_number_text_is_stored_as_a_number_and_sent_with_the_refresh():
    got = []

    def build():
        return {"t": tidewell.text_input(label="Age", onsubmit=lambda e: got.append(e.value))}

    handles, frames = run_events(build, [("t", "onchange", "12"), ("t", "onsubmit", "13")], lambda sock: got)
    assert got == ["13"] and last_data(frames, handles["t"].id)["value"] == 13


def test_a_refused_pick_changes_nothing_on_the_page(capsys):
    def build():
        return {"p": tidewell.pickbox(["a", "b"], value="a")}

    handles, frames = run_events(build, [("p", "onchange", "b"), ("p", "onchange", "evil")], lambda sock: True)
    data = last_data(frames, handles["p"].id)
    assert data["value"] == "b" and data["value_label"] == {"value": "b", "label": "b"}
    assert "refused" in capsys.readouterr().out


# ---------------------------------------------------------------- section shortcuts

def test_section_shortcuts_hand_label_and_selection_to_the_widgets(env):
    from tidewell.tw_core.container import inner_context
    owner = tidewell.vuetify('<div><div id="s1"></div></div>')
    section = inner_context(owner.id, 0, "s1")
    field = section.text_input("Name")
    pick = section.pickbox(["a", "b"], "b")
    assert field._data["label"] == "Name" and pick._data["value"] == "b"
    assert pick._data["value_label"] == {"value": "b", "label": "b"}
    for h in (field, pick):
        assert env.record(h)["parent"] == owner.id and env.record(h)["slot"] == "s1"


# ---------------------------------------------------------------- misspelt keywords

@pytest.mark.parametrize("call, line", [
    (lambda: tidewell.button("Save", tpye="primary"), "[button] unknown keyword 'tpye' is ignored; did you mean 'type'?"),
    (lambda: tidewell.slider(vlaue=30), "[slider] unknown keyword 'vlaue' is ignored; did you mean 'value'?"),
    (lambda: tidewell.text_input(lable="Name"), "[input] unknown keyword 'lable' is ignored; did you mean 'label'?"),
    (lambda: tidewell.numfield(label="Age"), "[numfield] unknown keyword 'label' is ignored"),
])
def test_an_unknown_keyword_is_named_once_with_the_closest_known_one(env, capsys, call, line):
    call()
    call()
    assert capsys.readouterr().out.splitlines() == [line]


def test_known_keywords_say_nothing(env, capsys):
    tidewell.button("OK", type="primary", plain=True, css_class="c", onclick=lambda: None, icon="Search")
    tidewell.slider(value=3, min=0, max=10, label="level", onchange=lambda e: None)
    tidewell.text_input(label="Name", placeholder="you", clearable=False, onsubmit=lambda e: None)
    tidewell.numfield(value=1.5, step=0.5, controls_position="right", onchange=lambda e: None)
    assert "unknown keyword" not in capsys.readouterr().out
