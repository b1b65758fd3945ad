"""tw_ui.dialog: a modal dialog with a body section, opened and closed by the script, whose
"onclose" event reaches the script's callable.

Building and the handle's functions run against the template manager; the "onclose" road
runs through the real event dispatcher in a live session (tests/fakes.py).
"""
import asyncio
import importlib
import importlib.util
import inspect
import sys
import threading

import pytest

import fakes
import tidestream as ts
import tidewell
from tidewell import tw_ui
from tidewell.tw_modules import handlers as dispatch

from layout_support import data_of, manager, pushes, record, records, template_of  # noqa: F401

D = importlib.import_module("tidewell.tw_ui.dialog")


def test_module_names_and_signature():
    assert tw_ui.dialog is D.dialog and tidewell.dialog is D.dialog and ts.dialog is D.dialog
    assert str(inspect.signature(D.dialog)) == "(title='对话框', **kwargs)"
    assert D.vuetify is tidewell.tw_core.vuetify
    assert sorted(n for n in vars(D) if not n.startswith("_")) == ["dialog", "vuetify"]


def test_loading_prints_and_registers_nothing(capsys, manager):
    spec = importlib.util.spec_from_file_location(D.__name__, D.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert capsys.readouterr() == ("", "") and records() == []


# ---------------------------------------------------------------- building

def test_defaults(manager, pushes):
    res = D.dialog()
    [rec] = records()
    data = data_of(rec)
    assert list(data) == ["dialogVisible", "dialogInited", "confirm", "options"]
    assert (data["dialogVisible"], data["dialogInited"], data["confirm"]) == (True, False, False)
    assert data["options"] == {"width": "50%", "destroy-on-close": False, "title": "对话框"}
    assert list(data["options"]) == ["width", "destroy-on-close", "title"]
    assert list(rec["handlers"]) == ["onclose"]          # the dialog's own close handler
    assert rec["content"]["options"]["visible"] is True
    # open and close are plain attributes: no data key, no push
    assert callable(res.open) and callable(res.close) and "open" not in data and "close" not in data
    assert pushes == []
    with res:
        child = tidewell.vuetify("<p>inside</p>")
    assert record(child.id)["parent"] == res.id and record(child.id)["slot"] is None


def test_template(manager):
    D.dialog()
    t = template_of(records()[0])
    outer = t.children[0]
    assert outer.tag == "div" and outer.attrs[":style"] == "{ display: data.dialogInited ? 'contents' : 'none' }"
    dlg = outer.find("el-dialog")
    # the dialog opens once the script opened it (never before: an open dialog locks the page)
    assert dlg.attrs[":model-value"] == "data.dialogInited && data.dialogVisible"
    assert dlg.attrs["@update:model-value"] == "data.dialogVisible = $event"
    assert dlg.attrs["v-bind"] == "data.options"
    assert dlg.attrs["\\@closed"] == "onserver('onclose', data.confirm);"
    body = dlg.find("div", **{"data-content": "true"})
    assert body.attrs["ref"] == "dialogContent" and body.attrs["style"] == "padding: 20px;" and body.children == []
    cancel, confirm = dlg.find("div", **{"class": "dialog-footer"}).find_all("el-button")
    assert cancel.text == "Cancel" and cancel.attrs["\\@click"] == "data.dialogVisible = false; data.confirm = false"
    assert confirm.text == "Confirm" and confirm.attrs["type"] == "primary"
    assert confirm.attrs["\\@click"] == "data.dialogVisible = false; data.confirm = true"


@pytest.mark.parametrize("args, kwargs, options", [
    (("T",), {"width": "30%", "close_on_click_modal": False},
     {"width": "30%", "close-on-click-modal": False, "destroy-on-close": False, "title": "T"}),
    ((), {"destroy_on_close": True, "title": "X"}, {"destroy-on-close": True, "width": "50%", "title": "X"}),
    ((), {"append_to_body": True, "data": {}, "handlers": {}},
     {"append-to-body": True, "width": "50%", "destroy-on-close": False, "title": "对话框"}),
], ids=["width-and-more", "destroy-kept", "data-handlers-not-options"])
def test_options(manager, args, kwargs, options):
    res = D.dialog(*args, **kwargs)
    got = data_of(record(res.id))["options"]
    assert got == options and list(got) == list(options)


def test_given_data_and_handlers_dicts(manager):
    def mine(event):
        pass

    def other(event):
        pass

    given = {"mine": 1}
    handlers = {"x": print, "onclose": other}
    res = D.dialog(onclose=mine, data=given, handlers=handlers)
    rec = record(res.id)
    assert list(given) == ["mine", "dialogVisible", "dialogInited", "confirm", "options"]
    assert data_of(rec) is not given and data_of(rec)["mine"] == 1
    assert rec["handlers"] is handlers and list(handlers) == ["x", "onclose"]
    # the onclose keyword wins; the entry forwards to it
    assert getattr(handlers["onclose"], "__wrapped__", handlers["onclose"]) is mine


@pytest.mark.parametrize("call, error", [
    (lambda: D.dialog("a", "b"), TypeError),
    (lambda: D.dialog(data=None), TypeError),
    (lambda: D.dialog(onclose=print, handlers=()), TypeError),
    (lambda: D.dialog(handlers=()), TypeError),
], ids=["two-positional", "data-none", "handlers-tuple", "handlers-tuple-without-onclose"])
def test_errors_register_nothing(manager, call, error):
    with pytest.raises(error):
        call()
    assert records() == []


# ---------------------------------------------------------------- open and close

def test_open_and_close_push_their_last_write(manager, pushes):
    res = D.dialog()
    data = data_of(record(res.id))
    res.open()
    assert (data["dialogVisible"], data["dialogInited"]) == (True, True)
    assert pushes and pushes[-1] == res.id
    n = len(pushes)
    res.close()
    assert data["dialogVisible"] is False and data["dialogInited"] is True
    assert len(pushes) > n and pushes[-1] == res.id
    assert res.open() is None and res.close() is None
    assert str(inspect.signature(res.open)) == "()" and str(inspect.signature(res.close)) == "()"


def test_nothing_waits_after_open(manager, pushes):
    """After open() every change has been pushed: a further flush pushes nothing."""
    res = D.dialog()
    res.open()
    n = len(pushes)
    res.data
    assert len(pushes) == n
    res.close()
    n = len(pushes)
    res.data
    assert len(pushes) == n


# ---------------------------------------------------------------- the "onclose" road

CALLS = []


def remember(*args):
    CALLS.append((args, threading.current_thread() is threading.main_thread()))


@pytest.fixture(autouse=True)
def _calls():
    CALLS.clear()
    yield
    CALLS.clear()


def frames_of(sock, kind):
    return [f for f in sock.frames if isinstance(f, dict) and f.get("type") == kind]


def last_data(sock, cid):
    for f in reversed(frames_of(sock, "server_mutation")):
        if cid in f["components"]:
            return f["components"][cid]["content"]["options"]["data"]
    return None


def close_in_browser(make_onclose, value=True, wait=True):
    """Build a dialog with `make_onclose(res)` as onclose in a live session, open it from a
    coroutine, then dispatch the browser's "onclose" as the real server would."""
    async def scenario(session):
        box = {}
        onclose = make_onclose(box)
        res = D.dialog("T", onclose=onclose) if onclose is not None else D.dialog("T")
        box["res"] = res
        res.open()
        await fakes.wait_for(lambda: (last_data(session.sock, res.id) or {}).get("dialogInited"))
        opened = dict(last_data(session.sock, res.id))
        await dispatch.handle_component_event(session.state, res.id, "onclose", value, {}, None)
        if wait:
            await fakes.wait_for(lambda: CALLS)
        await asyncio.sleep(0.05)
        return session, res, opened
    return fakes.run_session(scenario)


def seen_visible(box):
    return box["res"].data["dialogVisible"]


def test_open_from_a_coroutine_pushes_the_open_dialog():
    session, res, opened = close_in_browser(lambda box: None, wait=False)
    assert opened["dialogVisible"] is True and opened["dialogInited"] is True


@pytest.mark.parametrize("kind", ["none", "sync-0", "sync-event", "sync-2", "coroutine-event", "database-like",
                                  "method"])
def test_onclose_closes_the_dialog_on_the_server_first(kind):
    class Holder:
        def __init__(self, box):
            self.box = box

        def on_close(self, state, value):
            remember("method", value, seen_visible(self.box))

    def make(box):
        if kind == "none":
            return None
        if kind == "sync-0":
            def f():
                remember("0", seen_visible(box))
            return f
        if kind == "sync-event":
            def f(event):
                remember("event", event.value, seen_visible(box))
            return f
        if kind == "sync-2":
            def f(state, value, extra=None):
                remember("2", value, seen_visible(box), isinstance(state, dict))
            return f
        if kind == "coroutine-event":
            async def f(event):
                await asyncio.sleep(0)
                remember("co", event.value, seen_visible(box))
            return f
        if kind == "database-like":
            def save_db(event):
                remember("db", event.value, seen_visible(box))
            return save_db
        return Holder(box).on_close

    session, res, _ = close_in_browser(make, value=True, wait=kind != "none")
    assert res.data["dialogVisible"] is False and res.data["dialogInited"] is True
    expected = {
        "none": None,
        "sync-0": (("0", False), False),
        "sync-event": (("event", True, False), False),
        "sync-2": (("2", True, False, True), False),
        "coroutine-event": (("co", True, False), True),      # awaited on the loop
        "database-like": (("db", True, False), True),        # run inline on the loop
        "method": (("method", True, False), False),
    }[kind]
    assert CALLS == ([] if expected is None else [expected])


def test_onclose_keeps_how_the_callable_is_dispatched():
    def on_feedback(state, value):
        pass

    async def later(event):
        pass

    res = None
    for fn in (on_feedback, later):
        tidewell.tw_core.main.cm.reset()
        res = D.dialog(onclose=fn)
        entry = record(res.id)["handlers"]["onclose"]
        assert inspect.getfullargspec(entry).args == inspect.getfullargspec(fn).args
        assert inspect.iscoroutinefunction(entry) == inspect.iscoroutinefunction(fn)
        assert entry.__name__ == fn.__name__ and inspect.getsource(entry) == inspect.getsource(fn)
    tidewell.tw_core.main.cm.reset()


def test_a_dialog_closed_in_the_browser_opens_again():
    """After the browser closed the dialog, open() changes the pushed visibility again."""
    async def scenario(session):
        res = D.dialog("T")
        res.open()
        await fakes.wait_for(lambda: (last_data(session.sock, res.id) or {}).get("dialogInited"))
        await dispatch.handle_component_event(session.state, res.id, "onclose", False, {}, None)
        # the closing is pushed at once, so the browser's copy of the record is closed too
        await fakes.wait_for(lambda: (last_data(session.sock, res.id) or {}).get("dialogVisible") is False)
        sent = len(frames_of(session.sock, "server_mutation"))
        res.open()
        await fakes.wait_for(lambda: len(frames_of(session.sock, "server_mutation")) > sent)
        await asyncio.sleep(0.05)
        return session, res

    session, res = fakes.run_session(scenario)
    seen = [f["components"][res.id]["content"]["options"]["data"]["dialogVisible"]
            for f in frames_of(session.sock, "server_mutation") if res.id in f["components"]]
    # opened, then the closing reached the browser's copy, then opened again
    assert seen[-1] is True and seen.count(False) >= 1 and seen.index(True) < seen.index(False)
