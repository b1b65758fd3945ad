"""The callbacks a script gives the widgets: `async def` callbacks run to
their end on the server's event loop with a plain callback's error
reporting, and a callback given as a widget keyword that the widget wires to
a handler is not reported as a wiring mistake."""
import asyncio
import threading
import warnings

import pytest

import tidewell
from tidewell.tw_core import main as twmain

from test_inputs_common import run_events


def frames_text(frames):
    return repr(frames)


def without_parameters(cb):
    async def go():
        await cb(None)
    return go


# (widget built with the coroutine function, event, value)
WIDGETS = {
    "button-no-parameter": (lambda cb: tidewell.button("b", onclick=without_parameters(cb)), "click", {}),
    "button-event": (lambda cb: tidewell.button("b", onclick=cb), "click", {}),
    "switch": (lambda cb: tidewell.switch(onchange=cb), "onchange", True),
    "input-onsubmit": (lambda cb: tidewell.input(onsubmit=cb), "onsubmit", "typed"),
    "checkbox": (lambda cb: tidewell.checkbox("x", onchange=cb), "onchange", True),
    "pickbox": (lambda cb: tidewell.pickbox(["a", "b"], onchange=cb), "onchange", "b"),
    "slider": (lambda cb: tidewell.slider(onchange=cb), "onchange", 3),
}


@pytest.mark.parametrize("build, event, value", WIDGETS.values(), ids=WIDGETS.keys())
def test_an_async_def_callback_runs_to_its_end_on_the_event_loop(build, event, value):
    seen = []
    loops = []

    async def callback(e):
        loops.append((asyncio.get_running_loop(), threading.get_ident()))
        await asyncio.sleep(0.01)
        seen.append("end")

    def made():
        made.loop = asyncio.get_running_loop()
        return {"w": build(callback)}

    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)          # "coroutine ... was never awaited"
        run_events(made, [("w", event, value)], lambda sock: seen)
    assert seen == ["end"] and loops[0][0] is made.loop


@pytest.mark.parametrize("asynchronous", [False, True], ids=["plain", "async"])
def test_an_async_callbacks_error_is_reported_as_a_plain_ones(capsys, asynchronous):
    async def failing_async(e):
        await asyncio.sleep(0)
        raise ValueError("went wrong")

    def failing(e):
        raise ValueError("went wrong")

    handles, frames = run_events(
        lambda: {"w": tidewell.switch(onchange=failing_async if asynchronous else failing)},
        [("w", "onchange", True)], lambda sock: "App Error" in frames_text(sock.frames))
    notes = [f for f in frames if "App Error" in repr(f)]
    assert len(notes) == 1 and "went wrong" in repr(notes[0])
    assert "went wrong" in capsys.readouterr().out


def test_a_widget_keyword_wired_to_a_handler_is_no_wiring_mistake(monkeypatch, capsys):
    monkeypatch.setattr(twmain, "_reported_data_keys", set())

    def fn(event):
        pass

    def build():
        return {"box": tidewell.checkbox("x", onchange=fn),
                "wrong": tidewell.vuetify("<b></b>", on_click=fn)}

    handles, frames = run_events(build, [], lambda sock: True)
    lines = [line for line in capsys.readouterr().out.splitlines() if "holds a function" in line]
    assert len(lines) == 1 and handles["wrong"].id in lines[0] and "'on_click'" in lines[0]
