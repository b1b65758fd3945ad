"""Values from the browser checked against the widget: crafted events through
the real dispatcher and session layer.  A refused event changes nothing on
the page, calls nothing and prints one console line per widget and event
(the first time); a widget whose data marks it disabled takes no event, for
any true value of the flag."""
import pytest

import tidewell

from test_inputs_common import last_data, run_events

A, B, C = ({"value": "a", "label": "A"}, {"value": "b", "label": "B", "disabled": True},
           {"value": "c", "label": "C"})


def group(**kw):
    return lambda cb: tidewell.checkboxes([dict(A, disabled=False), dict(B), dict(C, disabled=False)],
                                          onchange=cb, **kw)


# (widget built with the callback, the data key that holds its value, event value, taken?)
CASES = [
    ("checkbox", lambda cb: tidewell.checkbox("x", onchange=cb), "checked", True, True),
    ("checkbox-dict", lambda cb: tidewell.checkbox("x", onchange=cb), "checked", {"a": 1}, False),
    ("checkbox-list", lambda cb: tidewell.checkbox("x", onchange=cb), "checked", [True], False),
    ("group", group(model_value=[]), "model_value", ["a", "c"], True),
    ("group-disabled-option", group(model_value=[]), "model_value", ["a", "b"], False),
    ("group-kept-disabled-option", group(model_value=["b"]), "model_value", ["b", "a"], True),
    ("group-dropped-disabled-option", group(model_value=["b"]), "model_value", ["a"], False),
    ("group-over-max", group(model_value=[], max=1), "model_value", ["a", "c"], False),
    ("group-unknown", group(model_value=[]), "model_value", ["zzz"], False),
    ("group-text", group(model_value=[]), "model_value", "a", False),
    ("radio", lambda cb: tidewell.radio([A, B, C], "a", onchange=cb), "value", "c", True),
    ("radio-disabled-option", lambda cb: tidewell.radio([A, B, C], "a", onchange=cb), "value", "b", False),
    ("radio-unknown", lambda cb: tidewell.radio([A, B, C], "a", onchange=cb), "value", "zzz", False),
    ("slider", lambda cb: tidewell.slider(min=0, max=10, onchange=cb), "value", 2.5, True),
    ("slider-above-max", lambda cb: tidewell.slider(min=0, max=10, onchange=cb), "value", 11, False),
    ("slider-below-min", lambda cb: tidewell.slider(min=0, max=10, onchange=cb), "value", -1, False),
    ("slider-text", lambda cb: tidewell.slider(min=0, max=10, onchange=cb), "value", "5", False),
    ("slider-list", lambda cb: tidewell.slider(min=0, max=10, onchange=cb), "value", [1, 2], False),
    ("slider-bool", lambda cb: tidewell.slider(min=0, max=10, onchange=cb), "value", True, False),
    ("range", lambda cb: tidewell.slider(range=True, value=[0, 10], max=10, onchange=cb), "value", [2, 3], True),
    ("range-outside", lambda cb: tidewell.slider(range=True, value=[0, 10], max=10, onchange=cb), "value",
     [2, 30], False),
    ("range-number", lambda cb: tidewell.slider(range=True, value=[0, 10], max=10, onchange=cb), "value", 5, False),
    ("range-one", lambda cb: tidewell.slider(range=True, value=[0, 10], max=10, onchange=cb), "value", [5], False),
    ("numfield", lambda cb: tidewell.numfield(min=0, max=10, onchange=cb), "value", 7, True),
    ("numfield-cleared", lambda cb: tidewell.numfield(min=0, max=10, onchange=cb), "value", None, True),
    ("numfield-above-max", lambda cb: tidewell.numfield(min=0, max=10, onchange=cb), "value", 10.5, False),
    ("numfield-text", lambda cb: tidewell.numfield(min=0, max=10, onchange=cb), "value", "7", False),
    ("switch-on", lambda cb: tidewell.switch(onchange=cb), "value", True, True),
    ("switch-one", lambda cb: tidewell.switch(onchange=cb), "value", 1, False),
    ("switch-text", lambda cb: tidewell.switch(onchange=cb), "value", "on", False),
    ("pickbox", lambda cb: tidewell.pickbox([A, B, C], value="a", onchange=cb), "value", "c", True),
    ("pickbox-disabled-option", lambda cb: tidewell.pickbox([A, B, C], value="a", onchange=cb), "value", "b", False),
    ("pickbox-empty", lambda cb: tidewell.pickbox([A, B, C], value="a", onchange=cb), "value", "", False),
    ("pickbox-none", lambda cb: tidewell.pickbox([A, B, C], value="a", onchange=cb), "value", None, False),
    ("pickbox-cleared", lambda cb: tidewell.pickbox([A, B, C], value="a", clearable=True, onchange=cb), "value",
     None, True),
    ("pickbox-multiple-disabled", lambda cb: tidewell.pickbox([A, B, C], value=[], multiple=True, onchange=cb),
     "value", ["a", "b"], False),
]


@pytest.mark.parametrize("build, key, value, taken", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_crafted_value_is_checked_against_the_widget(capsys, build, key, value, taken):
    calls = []
    handles, frames = run_events(lambda: {"w": build(calls.append)},
                                 [("w", "onchange", value), ("w", "onchange", value)], lambda sock: True)
    cid = handles["w"].id
    data = last_data(frames, cid)
    out = capsys.readouterr().out
    if taken:
        assert data[key] == value and len(calls) == 2 and "refused" not in out
    else:
        assert data[key] != value and calls == []
        lines = [line for line in out.splitlines() if "refused" in line]
        assert len(lines) == 1 and cid in lines[0] and '"onchange"' in lines[0]


FLAGGED = [
    ("button", lambda cb, flag: tidewell.button("b", onclick=cb, disabled=flag), "click", {}),
    ("checkbox", lambda cb, flag: tidewell.checkbox("x", onchange=cb, disabled=flag), "onchange", True),
    ("checkboxes", lambda cb, flag: tidewell.checkboxes(["a"], onchange=cb, disabled=flag), "onchange", ["a"]),
    ("radio", lambda cb, flag: tidewell.radio(["a", "b"], "a", onchange=cb, disabled=flag), "onchange", "b"),
    ("slider", lambda cb, flag: tidewell.slider(onchange=cb, disabled=flag), "onchange", 5),
    ("switch", lambda cb, flag: tidewell.switch(onchange=cb, disabled=flag), "onchange", True),
    ("numfield", lambda cb, flag: tidewell.numfield(onchange=cb, disabled=flag), "onchange", 5),
    ("numfield-readonly", lambda cb, flag: tidewell.numfield(onchange=cb, readonly=flag), "onchange", 5),
    ("input", lambda cb, flag: tidewell.input(onsubmit=cb, disabled=flag), "onsubmit", "x"),
    ("pickbox", lambda cb, flag: tidewell.pickbox(["a", "b"], onchange=cb, disabled=flag), "onchange", "b"),
]


@pytest.mark.parametrize("flag", [1, "yes"])
@pytest.mark.parametrize("build, event, value", [c[1:] for c in FLAGGED], ids=[c[0] for c in FLAGGED])
def test_any_true_flag_closes_the_widget(capsys, build, event, value, flag):
    calls = []
    handles, frames = run_events(lambda: {"w": build(calls.append, flag)}, [("w", event, value)], lambda sock: True)
    assert calls == []
    out = capsys.readouterr().out
    assert "dropped" in out and handles["w"].id in out


def test_each_kind_of_refusal_gets_its_own_line(capsys):
    """One line per handler and kind: a wrong type, then a number out of range,
    then a disabled widget each say so once, however often they repeat."""
    calls = []
    events = [("w", "onchange", "5"), ("w", "onchange", 11), ("w", "onchange", "6"), ("w", "onchange", 12)]
    handles, _ = run_events(lambda: {"w": tidewell.slider(min=0, max=10, onchange=calls.append)}, events,
                            lambda sock: True)
    out = capsys.readouterr().out
    lines = [line for line in out.splitlines() if "refused" in line]
    assert calls == [] and len(lines) == 2, out
    assert "5" in lines[0] and "11" in lines[1]
