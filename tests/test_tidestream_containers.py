"""tidestream: page containers (`sidebar`, `when`) and the local-storage
bridge (`testit`, `localStorage`).

Containers register one record with the calling session's manager and keep
its id on the container stack while their block runs; the widgets made in
the block become its children ("parent" of their records).  The bridge keeps
what the browser reports about its local storage, copies it into the
session's `tw.store` and logs keys, never values.
"""
import asyncio
import contextvars
import inspect

import pytest

import tidestream as ts
import tidewell as tw
from tidewell.tw_core import clients, main as twmain
from tidewell.tw_core.base import Event

from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    FakeSocket, Recorder, clean_sessions, fresh_queue, mutation_frame, myprint, open_client,
    run_with_sender,
)


def child():
    """A widget record made in whatever container is open."""
    return tw.vuetify("<div/>").id


# ================================================================ sidebar

def test_sidebar_block_places_its_widgets():
    sess = open_client("A")
    m = sess.manager
    outer = child()
    m.container_stack.append(outer)
    bar = ts.sidebar(position="left", shared=True, system_files=True, style="width: 90%")
    assert m.container_stack == [outer]                        # construction pushes nothing
    with bar as target:
        inner = child()
        assert m.container_stack == [outer, bar.resource["id"]]
    assert target == bar.resource["id"] and isinstance(target, str)
    assert m.container_stack == [outer]
    record = m.components[target]
    assert record is bar.resource and record["type"] == "sidebar" and record["parent"] == outer
    assert record["content"] == {"options": {"position": "left", "shared": True, "system_files": True,
                                             "style": "width: 90%"}}
    assert list(record["content"]["options"]) == ["position", "shared", "system_files", "style"]
    assert record["handlers"] is None and bar.system_files is True
    assert m.components[inner]["parent"] == target


def test_sidebar_defaults_and_handlers():
    sess = open_client("A")
    plain = ts.sidebar()
    assert plain.resource["content"] == {"options": {}} and plain.resource["handlers"] is None
    assert plain.system_files is False
    handlers = {"click": print}
    with_handlers = ts.sidebar(handlers=handlers, width=300)
    assert with_handlers.resource["handlers"] is handlers
    assert with_handlers.resource["content"]["options"]["handlers"] is handlers
    assert ts.sidebar.testme is not None and plain.testme(a=1) is None
    assert type(plain).__mro__ == (ts.sidebar, object)
    assert len(sess.manager.components) == 2 and sess.manager.container_stack == []


def test_sidebar_enter_exit_and_reentry():
    sess = open_client("A")
    bar = ts.sidebar()
    sid = bar.resource["id"]
    assert bar.enter() == sid
    first = child()
    assert bar.exit() is None
    with bar:
        with bar:                                              # entered again: the same id twice
            assert sess.manager.container_stack == [sid, sid]
        second = child()
    assert sess.manager.container_stack == []
    assert [sess.manager.components[i]["parent"] for i in (first, second)] == [sid, sid]


def test_sidebar_errors():
    sess = open_client("A")
    with pytest.raises(TypeError):
        ts.sidebar("left")
    assert sess.manager.components == {}
    bar = ts.sidebar()
    with pytest.raises(ZeroDivisionError):
        with bar:
            1 / 0
    assert sess.manager.container_stack == []


# ================================================================ when

def test_when_is_a_context_manager_function():
    assert str(inspect.signature(ts.when)) == "(conditioner, **kwargs)"
    for args, kwargs in (((), {}), ((len, len), {}), ((), {"style": "x"})):
        with pytest.raises(TypeError):
            ts.when(*args, **kwargs)
    assert ts.when.__wrapped__.__name__ == "when"


def test_when_registers_on_entry_with_an_unevaluated_condition():
    sess = open_client("A")
    calls = []

    def cond():
        calls.append(1)
        return True

    cm = ts.when(cond, style="color: red")
    assert sess.manager.components == {}                      # nothing before entering
    with cm as record:
        inner = child()
        assert sess.manager.container_stack == [record["id"]]
    assert sess.manager.container_stack == []
    assert record is sess.manager.components[record["id"]]
    assert record["type"] == "when" and record["handlers"] is None and record["when"] is cond
    assert record["content"] == {"when_condition": False, "options": {"style": "color: red"}}
    assert list(record["content"]) == ["when_condition", "options"]
    assert sess.manager.components[inner]["parent"] == record["id"]
    assert calls == []
    ts.when(cond)                                             # never entered: nothing at all
    assert len(sess.manager.components) == 2 and calls == []


def test_when_inside_a_sidebar_and_errors_inside_when():
    sess = open_client("A")
    with ts.sidebar() as sid:
        with ts.when(lambda: True, conditioner_note="n") as rec:
            inner = child()
        with pytest.raises(KeyError):
            with ts.when(lambda: False):
                child()
                raise KeyError("in block")
        assert sess.manager.container_stack == [sid]
    comps = sess.manager.components
    assert rec["parent"] == sid and comps[inner]["parent"] == rec["id"]
    assert rec["content"]["options"] == {"conditioner_note": "n"}
    assert sess.manager.container_stack == []


def test_when_as_a_decorator_opens_a_fresh_block_per_call():
    sess = open_client("A")

    @ts.when(lambda: True)
    def build():
        return child()

    first, second = build(), build()
    parents = [sess.manager.components[i]["parent"] for i in (first, second)]
    assert parents[0] != parents[1]
    assert [sess.manager.components[p]["type"] for p in parents] == ["when", "when"]


def test_the_browser_sees_the_condition_at_each_refresh():
    sock = FakeSocket()
    flag = {"on": False}

    async def scenario():
        open_client("A", sock)
        with ts.when(lambda: flag["on"]) as rec:
            child()
        ts.refresh_page()
        await asyncio.wait_for(ts.message_queue.join(), 5)
        flag["on"] = True
        ts.refresh_page()
        return rec["id"]

    wid = run_with_sender(scenario)
    conditions = [f'"{wid}":{{"id":"{wid}","type":"when","page":"main",'
                  f'"content":{{"when_condition":{v}' for v in ("false", "true")]
    assert [c in frame for c, frame in zip(conditions, sock.frames)] == [True, True]


# ================================================================ local-storage bridge

SYNCED = "LocalStorage 同步到后端:"
SET = "LocalStorage 设置:"
CLEARED = "LocalStorage 已清除"


def event(type_=None, data=None, **extra):
    """The event object the dispatcher hands to the bridge's handler: the
    browser reports {"type", "data"} as the event value."""
    value = {}
    if type_ is not None:
        value["type"] = type_
    if data is not None:
        value["data"] = data
    value.update(extra)
    e = Event()
    e.value, e.data = value, {}
    return e


def bridge():
    """testit() in the calling session: (reader, handler, record)."""
    reader = ts.testit()
    record = list(twmain.getcm().components.values())[-1]
    return reader, record["handlers"]["localStorage_sync"], record


def test_testit_registers_the_component_and_a_reader():
    sess = open_client("A")
    reader, handler, record = bridge()
    assert record["type"] == "testit" and record["content"] == {}
    assert set(record["handlers"]) == {"localStorage_sync", "localStorage_set", "localStorage_clear"}
    assert {id(h) for h in record["handlers"].values()} == {id(handler)}
    assert str(inspect.signature(handler)) == "(event)"
    assert handler.__name__ == "handle_localStorage_events"
    assert reader.anything is None and reader["x"] is None and reader.get("x") is None
    assert reader.get("x", 5) == 5 and list(reader.keys()) == []
    other = ts.testit(ignored=True, more=[1])
    assert type(other).__name__ == "LocalStorageProps" and type(other) is not type(reader)
    assert len(sess.manager.components) == 2


# (event, reader after it, tw.store after it, console line)
STEPS = [
    (("localStorage_sync", {"theme": "dark", "token": "s3cret"}),
     {"theme": "dark", "token": "s3cret"}, {"theme": "dark", "token": "s3cret"}, (SYNCED, ["theme", "token"])),
    (("localStorage_sync", {"lang": "en"}),
     {"lang": "en"}, {"theme": "dark", "token": "s3cret", "lang": "en"}, (SYNCED, ["lang"])),
    (("localStorage_set", {"lang": "de", "size": "2"}),
     {"lang": "de", "size": "2"}, {"theme": "dark", "token": "s3cret", "lang": "de", "size": "2"},
     (SET, ["lang", "size"])),
    (("localStorage_clear", None),
     {}, {"theme": "dark", "token": "s3cret", "lang": "de", "size": "2"}, (CLEARED,)),
    (("localStorage_set", {"a": "1"}),
     {"a": "1"}, {"theme": "dark", "token": "s3cret", "lang": "de", "size": "2", "a": "1"}, (SET, ["a"])),
    (("localStorage_sync", None),
     {}, {"theme": "dark", "token": "s3cret", "lang": "de", "size": "2", "a": "1"}, (SYNCED, [])),
    (("other", {"b": "2"}), {}, {"theme": "dark", "token": "s3cret", "lang": "de", "size": "2", "a": "1"}, None),
    ((None, {"b": "2"}), {}, {"theme": "dark", "token": "s3cret", "lang": "de", "size": "2", "a": "1"}, None),
]


def test_events_fill_the_reader_and_the_session_store(myprint):
    sess = open_client("A")
    reader, handler, _ = bridge()
    for (type_, data), after, store, line in STEPS:
        myprint.calls.clear()
        assert handler(event(type_, data)) is None
        assert dict(reader.items()) == after, (type_, data)
        assert sess.store == store, (type_, data)
        assert myprint.calls == ([] if line is None else [(line, {})]), (type_, data)
    reader_after_set = ts.testit()
    assert reader_after_set.get("a") is None                    # a new bridge starts empty


def test_reader_reads_by_attribute_subscription_and_views():
    open_client("A")
    reader, handler, _ = bridge()
    handler(event("localStorage_sync", {"theme": "dark", "n": "1"}))
    assert (reader.theme, reader["n"], reader.get("theme"), reader.missing) == ("dark", "1", "dark", None)
    assert list(reader.keys()) == ["theme", "n"] and list(reader.values()) == ["dark", "1"]
    handler(event("localStorage_set", {"x": "y"}))
    assert reader.x == "y"


def test_values_never_reach_the_console(capsys):
    open_client("A")
    _, handler, _ = bridge()
    handler(event("localStorage_sync", {"session_token": "tok-9f8e7d"}))
    handler(event("localStorage_set", {"card": "4111-1111"}))
    out = capsys.readouterr().out
    assert "session_token" in out and "card" in out
    assert "tok-9f8e7d" not in out and "4111-1111" not in out


def test_each_session_writes_its_own_store():
    a = open_client("A")
    ctx_b = contextvars.Context()
    b = ctx_b.run(open_client, "B")
    _, handler_a, _ = bridge()
    _, handler_b, _ = ctx_b.run(bridge)
    handler_a(event("localStorage_sync", {"who": "a"}))
    ctx_b.run(handler_b, event("localStorage_sync", {"who": "b"}))
    assert a.store == {"who": "a"} and b.store == {"who": "b"}
    assert ts.localStorage().who == "a" and ctx_b.run(lambda: ts.localStorage().who) == "b"
    assert ts.storage.who == "a"                                # the module's view resolves per call


@pytest.mark.parametrize("data", [None, ["k", "v"], "text"])
def test_bad_data_raises_before_anything_changes(data):
    sess = open_client("A")
    reader, handler, _ = bridge()
    handler(event("localStorage_sync", {"keep": "1"}))
    bad = event("localStorage_sync")
    bad.value["data"] = data
    for type_ in ("localStorage_sync", "localStorage_set"):
        bad.value["type"] = type_
        with pytest.raises((AttributeError, TypeError)):
            handler(bad)
    assert dict(reader.items()) == {"keep": "1"} and sess.store == {"keep": "1"}


def test_local_storage_calls_the_session_layer_each_time(monkeypatch):
    made = []
    monkeypatch.setattr(ts, "LocalStorage", lambda: made.append(1) or len(made))
    assert (ts.localStorage(), ts.localStorage()) == (1, 2)
    with pytest.raises(TypeError):
        ts.localStorage(1)


def test_browser_events_reach_the_bridge_through_the_dispatcher():
    """The front end reports {"type", "data"} as the event value; the
    dispatcher runs the handler in a worker thread with the client's context."""
    from tidewell.tw_modules import handlers

    sock = FakeSocket()

    async def scenario():
        sess = open_client("A", sock)
        reader, _, record = bridge()
        await handlers.handle_component_event(
            sess.state, record["id"], "localStorage_sync",
            {"type": "localStorage_sync", "data": {"theme": "dark"}}, {}, None)
        for _ in range(500):
            if sock.frames:
                break
            await asyncio.sleep(0.01)
        return sess, reader

    sess, reader = run_with_sender(scenario)
    assert sess.store == {"theme": "dark"} and reader.theme == "dark"
    assert sock.frames == [mutation_frame({"mode": "replace"}, sess.manager.components)]
    assert clients._template_store == {}
