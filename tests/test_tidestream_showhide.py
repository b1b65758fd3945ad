"""tidestream: show and hide (`show`, `hide`, `batch_process`, `batch_data`).

`show`/`hide` rewrite the "display" of a record's style and note the id in
the calling session's batch; `batch_process` sends that batch to that
session's browser and starts a new one.  Batches never mix sessions.
"""
import asyncio
import contextvars
import gc
import inspect

import pytest

import tidestream as ts
import tidewell as tw
from tidewell.tw_core import main as twmain

from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    FakeSocket, Recorder, clean_sessions, command_frame, fresh_queue, mutation_frame, myprint,
    open_client, run_with_sender,
)

NO_SOCKET = "[tidestream] WebSocket连接无效，无法发送"
ABSENT = object()


def widget(style=ABSENT):
    """A widget on the calling session's page, with `style` unless ABSENT."""
    kwargs = {} if style is ABSENT else {"style": style}
    return tw.vuetify("<div/>", **kwargs)


def style_of(w):
    return twmain.getcm().components[w.id]["content"]["options"]["style"]


@pytest.fixture
def sent(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ts, "send_message", rec)
    return rec


def test_signatures_and_the_batch_name():
    assert str(inspect.signature(ts.show)) == "(tw_component)"
    assert str(inspect.signature(ts.hide)) == "(tw_component)"
    assert str(inspect.signature(ts.batch_process)) == "()"
    assert tw.batch_data is ts.batch_data and tw.show is ts.show
    open_client("A")
    assert ts.batch_data == {"show": [], "hide": []} and list(ts.batch_data) == ["show", "hide"]


# ================================================================ styles

@pytest.mark.parametrize("style, func, expected", [
    (ABSENT, "show", "display:block"),
    (ABSENT, "hide", "display:none"),
    ("", "show", "display:block"),
    ("", "hide", "display:none"),
    ("color:red;display:none", "show", "color:red;display:block"),
    ("color:red", "hide", "color:red;display:none"),
    (";;width:10px;;height:5px;", "hide", "width:10px;height:5px;display:none"),
    ("color: red", "show", "color: red;display:block"),
    ("{color:red}", "hide", "color:red;display:none"),
    ("a:1;b:2;a:3", "show", "a:3;b:2;display:block"),
    (" display:none", "show", " display:none;display:block"),
    # ordinary styles: a value holding ":" and empty or blank pieces
    ("background:url(http://x/y.png)", "hide", "background:url(http://x/y.png);display:none"),
    ("color:red;", "show", "color:red;display:block"),
    ("color:red; ;width:1px;;;height:2px", "hide", "color:red;width:1px;height:2px;display:none"),
    ("font: 12px/1.5 a:b; display:none ;", "show", "font: 12px/1.5 a:b; display:none ;display:block"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_display_is_written_into_the_style(style, func, expected):
    open_client("A")
    w = widget(style)
    assert getattr(ts, func)(w) is None
    assert style_of(w) == expected
    assert ts.batch_data[func] == [w.id]


def test_show_then_hide_before_the_batch():
    open_client("A")
    w = widget("color:red")
    ts.show(w)
    ts.hide(w)
    ts.show(w)
    assert ts.batch_data == {"show": [w.id, w.id], "hide": [w.id]}
    assert style_of(w) == "color:red;display:block"


def test_props_objects_are_accepted():
    sess = open_client("A")
    record = sess.manager.add_component("markdown", {"text": "x", "options": {}}, None)
    ts.hide(ts.props(record))
    assert record["content"]["options"]["style"] == "display:none"
    assert ts.batch_data["hide"] == [record["id"]]


@pytest.mark.parametrize("make, error", [
    (lambda m: "main_1", AttributeError),                                      # a bare id
    (lambda m: type("H", (), {"id": "nope"})(), KeyError),                    # unknown id
    (lambda m: ts.props(m.add_component("html", {"html": "x"}, None)), KeyError),  # no options
    (lambda m: ts.props(m.add_component("x", {"options": {"style": "color"}}, None)), ValueError),
    (lambda m: ts.props(m.add_component("x", {"options": {"style": "a:1;b"}}, None)), ValueError),
], ids=["bare-id", "unknown-id", "no-options", "no-colon", "no-colon-later"])
def test_failures_change_nothing(make, error):
    sess = open_client("A")
    target = make(sess.manager)
    records = {k: repr(v) for k, v in sess.manager.components.items()}
    for func in (ts.show, ts.hide):
        with pytest.raises(error):
            func(target)
    assert {k: repr(v) for k, v in sess.manager.components.items()} == records
    assert ts.batch_data == {"show": [], "hide": []}


# ================================================================ batch_process

def test_batch_process_sends_the_batch_and_starts_a_new_one(sent):
    open_client("A")
    a, b = widget(), widget()
    ts.show(a)
    ts.hide(b)
    batch = ts.batch_data
    live = {"show": batch["show"], "hide": batch["hide"]}
    assert ts.batch_process() is None
    assert ts.batch_process() is None
    assert [c[0][0] for c in sent.calls] == ["batch_process", "batch_process"]
    first, second = sent.calls[0][0][1], sent.calls[1][0][1]
    assert first == {"show": [a.id], "hide": [b.id]} and list(first) == ["show", "hide"]
    assert first["show"] is live["show"] and first["hide"] is live["hide"]   # the batch itself
    assert second == {"show": [], "hide": []} and second is not first
    ts.show(a)
    assert first == {"show": [a.id], "hide": [b.id]}                          # never changed again


def test_batch_process_reaches_the_browser():
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        w = widget("color:red")
        ts.hide(w)
        ts.batch_process()
        return w.id

    wid = run_with_sender(scenario)
    assert sock.frames == [command_frame("batch_process", {"show": [], "hide": [wid]})]


def test_batch_process_without_a_socket_drops_the_batch(myprint):
    def body():
        twmain.open_session("nosock", None)
        ts.set_context_var(ts.ctx_clientid, "nosock")
        ts.hide(widget())
        ts.batch_process()
        return dict(ts.batch_data)

    assert contextvars.Context().run(body) == {"show": [], "hide": []}
    assert myprint.calls == [((NO_SOCKET,), {})]


# ================================================================ one batch per session

def test_sessions_keep_their_own_batches():
    socks = {"A": FakeSocket(), "B": FakeSocket()}

    async def scenario():
        ctx = {name: contextvars.Context() for name in socks}
        for name, sock in socks.items():
            ctx[name].run(open_client, name, sock)
        wa = ctx["A"].run(widget)
        wb = ctx["B"].run(widget)
        ctx["A"].run(ts.show, wa)
        ctx["B"].run(ts.hide, wb)
        ctx["B"].run(ts.show, wb)
        assert ctx["A"].run(lambda: dict(ts.batch_data)) == {"show": [wa.id], "hide": []}
        ctx["A"].run(ts.batch_process)                     # A's batch only, to A only
        assert ctx["B"].run(lambda: dict(ts.batch_data)) == {"show": [wb.id], "hide": [wb.id]}
        ctx["B"].run(ts.batch_process)
        return wa.id, wb.id

    a_id, b_id = run_with_sender(scenario)
    assert a_id == b_id == "main_1"            # ids repeat across sessions: mixing would be wrong
    assert socks["A"].frames == [command_frame("batch_process", {"show": [a_id], "hide": []})]
    assert socks["B"].frames == [command_frame("batch_process", {"show": [b_id], "hide": [b_id]})]


def test_a_worker_thread_adds_to_its_session_and_sends_before_the_refresh():
    sock, other = FakeSocket(), FakeSocket()

    async def scenario():
        ctx_other = contextvars.Context()
        ctx_other.run(open_client, "B", other)
        ctx_other.run(lambda: ts.show(widget()))          # B's pending batch
        sess = open_client("A", sock)
        w = widget("color:red")

        def handler():
            ts.hide(w)
            ts.batch_process()

        await ts.thread(handler)()
        return sess, w, ctx_other

    sess, w, ctx_other = run_with_sender(scenario)
    assert sock.frames[0] == command_frame("batch_process", {"show": [], "hide": [w.id]})
    assert sock.frames[1] == mutation_frame({"mode": "replace"}, sess.manager.components)
    assert '"style":"color:red;display:none"' in sock.frames[1]
    assert other.frames == []
    assert ctx_other.run(lambda: ts.batch_data["show"]) == ["main_1"]


def test_a_batch_goes_away_with_its_session():
    open_client("A")
    ts.show(widget())
    store = ts.batch_data._batches
    before = len(store)
    twmain.close_session("A")
    gc.collect()
    assert len(store) == before - 1


def test_a_plain_dict_bound_as_batch_data_is_one_shared_batch(monkeypatch, sent):
    shared = {"show": [], "hide": []}
    monkeypatch.setattr(ts, "batch_data", shared)
    open_client("A")
    w = widget()
    ts.hide(w)
    assert shared == {"show": [], "hide": [w.id]}
    ts.batch_process()
    assert sent.calls[0][0] == ("batch_process", shared)
    assert ts.batch_data == {"show": [], "hide": []} and ts.batch_data is not shared
