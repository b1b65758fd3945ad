"""The refresh after a handler, per connection: what each connection remembers of the records it
was sent (`tidestream.SentRecords`), and the "delta" frames that follow from it
(docs/architecture.md, "Wire protocol").

Every frame goes through the real send path (`refresh_page` through the queue, `refresh_page_as`
directly, `update_cm` pushes); `fakes.BrowserRecords` applies the frames as the browser does."""
import asyncio
import copy
import json
import os
import random
import textwrap

import pytest
from starlette.testclient import TestClient

import tidestream as ts
from tidewell import server as tw_server
from tidewell.tw_core import main as twmain
from tidewell.tw_core.clients import config, ctx_clientid, set_context_var

from fakes import BrowserRecords
from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    FakeSocket, Recorder, clean_sessions, dumps, fresh_queue, mutation_frame, myprint, run_with_sender,
)

SEND_FAILED = "WebSocket发送失败（连接可能已关闭）: "


class MemorySocket(FakeSocket):
    """A recording socket that remembers what it was sent, as the server's connections do."""

    def __init__(self):
        super().__init__()
        self.sent_records = ts.SentRecords()


def rec(cid, n=0, page="main", parent=None, type="vuetify", **data):
    return {"id": cid, "type": type, "page": page,
            "content": {"template": "<p>{{ data.n }}</p>", "options": {"data": {"n": n, **data}}},
            "handlers": None, "parent": parent, "slot": None}


def session(cid, sock, records=()):
    sess = twmain.open_session(cid, sock)
    for r in records:
        sess.manager.components[r["id"]] = copy.deepcopy(r)
    return sess


def in_client(cid, fn, *args, **kwargs):
    set_context_var(ctx_clientid, cid)
    try:
        return fn(*args, **kwargs)
    finally:
        set_context_var(ctx_clientid, None)


def decoded(sock):
    return [json.loads(f) for f in sock.frames]


def refreshed(sock, sess, how="queue"):
    """Send the session's refresh (through the queue or directly); its frame, decoded."""
    async def scenario():
        if how == "queue":
            in_client(sess.clientid, ts.refresh_page)
        else:
            await ts.refresh_page_as(sess.state)

    before = len(sock.frames)
    run_with_sender(scenario)
    assert len(sock.frames) == before + 1
    return json.loads(sock.frames[-1])


# ------------------------------------------------------------ the frames, case by case

BASE = [rec("main_1"), rec("main_2", parent="main_1"), rec("main_3"), rec("second_a_1", page="second_a")]


def _change(c):
    c["main_2"]["content"]["options"]["data"]["n"] = 5


def _add_at_end(c):
    c["main_4"] = rec("main_4")
    c["second_a_2"] = rec("second_a_2", page="second_a")


def _remove(c):
    del c["main_3"]
    del c["main_1"]


def _move(c):
    c["main_1"] = c.pop("main_1")


def _insert_in_the_middle(c):
    items = list(c.items())
    c.clear()
    c.update(items[:1] + [("main_9", rec("main_9"))] + items[1:])


def _remove_and_add(c):
    del c["main_2"]
    c["main_5"] = rec("main_5")


def _retype(c):
    c["main_3"] = {**c["main_3"], "type": "markdown", "content": {"markdown": "*x*"}}


@pytest.mark.parametrize("change, components, removed, order", [
    (lambda c: None, [], [], None),
    (_change, ["main_2"], [], None),
    (_add_at_end, ["main_4", "second_a_2"], [], None),
    (_remove, [], ["main_1", "main_3"], None),
    (_move, [], [], ["main_2", "main_3", "second_a_1", "main_1"]),
    (_insert_in_the_middle, ["main_9"], [], ["main_1", "main_9", "main_2", "main_3", "second_a_1"]),
    (_remove_and_add, ["main_5"], ["main_2"], None),
    (_retype, ["main_3"], [], None),
], ids=["nothing", "changed", "added", "removed", "moved", "inserted", "removed-and-added", "retyped"])
def test_a_refresh_sends_only_what_differs(change, components, removed, order):
    sock = MemorySocket()
    sess = session("A", sock, BASE)
    first = refreshed(sock, sess)
    assert sock.frames[0] == mutation_frame({"mode": "replace"}, sess.manager.components)  # byte for byte
    assert first["mutations"] == {"mode": "replace"}
    page = BrowserRecords()
    page.apply(first)

    change(sess.manager.components)
    frame = refreshed(sock, sess)
    expected = {"mode": "delta", "removed": removed}
    if order is not None:
        expected["order"] = order
    assert frame["mutations"] == expected
    assert list(frame["components"]) == components
    assert all(frame["components"][i] == json.loads(dumps(sess.manager.components[i])) for i in components)
    page.apply(frame)
    assert page.state() == list(json.loads(dumps(sess.manager.components)).items())
    assert sock.sent_records.ids() == list(sess.manager.components)
    assert len(sock.sent_records) == len(sess.manager.components)


def test_the_first_replace_is_full_and_a_socket_without_memory_always_gets_full_frames():
    memory, plain = MemorySocket(), FakeSocket()
    a, b = session("A", memory, BASE), session("B", plain, BASE)
    for how in ("queue", "direct", "queue"):
        refreshed(memory, a, how)
        refreshed(plain, b, how)
    assert [f["mutations"]["mode"] for f in decoded(memory)] == ["replace", "delta", "delta"]
    assert plain.frames == [mutation_frame({"mode": "replace"}, b.manager.components)] * 3


def test_merge_pushes_update_what_the_connection_holds():
    sock = MemorySocket()
    sess = session("A", sock, BASE)
    refreshed(sock, sess)

    def push(cid, n):
        sess.manager.components[cid]["content"]["options"]["data"]["n"] = n

        async def scenario():
            in_client("A", twmain.update_cm, cid)
        run_with_sender(scenario)

    push("main_2", 7)                                  # pushed: the refresh leaves it out
    sess.manager.components["main_7"] = rec("main_7")
    push("main_7", 1)                                  # a new record pushed: appended, not sent again
    frame = refreshed(sock, sess)
    assert frame["mutations"] == {"mode": "delta", "removed": []} and frame["components"] == {}

    push("main_2", 8)
    sess.manager.components["main_2"]["content"]["options"]["data"]["n"] = 9    # changed after its push
    frame = refreshed(sock, sess)
    assert list(frame["components"]) == ["main_2"] and frame["components"]["main_2"]["content"]["options"] \
        == {"data": {"n": 9}}

    # a pushed record that the session no longer has is removed by the next refresh
    sess.manager.components["main_8"] = rec("main_8")
    push("main_8", 1)
    del sess.manager.components["main_8"]
    frame = refreshed(sock, sess)
    assert frame["mutations"]["removed"] == ["main_8"]
    page = BrowserRecords()
    for f in decoded(sock):
        page.apply(f)
    assert page.state() == list(json.loads(dumps(sess.manager.components)).items())


class ItemsOfItsOwn(dict):
    def items(self):
        return [("main_1", {"other": True})]


@pytest.mark.parametrize("mutations, components", [
    ({"mode": "replace", "reason": "x"}, {"main_1": rec("main_1")}),
    ({"mode": "other"}, {"main_1": rec("main_1")}),
    ({"mode": "replace"}, ItemsOfItsOwn(main_1=rec("main_1"))),
    ({"mode": "replace"}, [rec("main_1")]),
    ({"mode": "merge"}, None),
], ids=["replace-with-more", "unknown-mode", "own-items", "not-a-dict", "merge-of-nothing"])
def test_a_frame_the_memory_cannot_follow_goes_out_as_given_and_the_next_refresh_is_full(mutations, components):
    sock = MemorySocket()
    sess = session("A", sock, BASE)
    refreshed(sock, sess)

    async def scenario():
        in_client("A", ts.send_message, "server_mutation", {"mutations": mutations, "components": components})
    run_with_sender(scenario)
    assert sock.frames[-1] == mutation_frame(mutations, components)
    assert len(sock.sent_records) == 0
    assert refreshed(sock, sess)["mutations"] == {"mode": "replace"}
    assert refreshed(sock, sess)["mutations"]["mode"] == "delta"


def test_a_frame_that_fails_to_encode_changes_nothing(myprint):
    sock = MemorySocket()
    sess = session("A", sock, BASE)
    refreshed(sock, sess)
    comps = sess.manager.components
    comps["main_3"]["content"]["options"]["data"]["n"] = 3
    loop = comps["main_2"]["content"]["options"]["data"]
    loop["self"] = loop                                       # cannot be encoded

    async def scenario():
        in_client("A", ts.refresh_page)
    run_with_sender(scenario)
    assert len(sock.frames) == 1
    assert myprint.calls == [((SEND_FAILED + "Circular reference detected",), {})]
    with pytest.raises(ValueError, match="Circular reference detected"):
        asyncio.run(ts.refresh_page_as(sess.state))
    assert len(sock.frames) == 1

    del loop["self"]
    frame = refreshed(sock, sess)                              # still measured against the first frame
    assert frame["mutations"] == {"mode": "delta", "removed": []} and list(frame["components"]) == ["main_3"]


def test_python_code_run_by_the_encoding_cannot_pull_the_memory_away(myprint):
    """A value whose encoding runs Python code (a list subclass is read through its iterator)
    that forgets the memory meanwhile: that frame fails, nothing is lost or half-remembered."""
    sock = MemorySocket()
    sess = session("A", sock, BASE)
    refreshed(sock, sess)

    class Sneaky(list):
        def __iter__(self):
            sock.sent_records.forget()
            return super().__iter__()

    sess.manager.components["main_1"]["content"]["options"]["data"]["n"] = Sneaky([1])

    async def scenario():
        in_client("A", ts.refresh_page)
    run_with_sender(scenario)
    assert len(sock.frames) == 1 and len(sock.sent_records) == len(BASE)
    assert "while a frame is being encoded" in myprint.calls[0][0][0]
    sess.manager.components["main_1"]["content"]["options"]["data"]["n"] = [1]
    frame = refreshed(sock, sess)
    assert frame["mutations"]["mode"] == "delta" and list(frame["components"]) == ["main_1"]


def test_keys_that_are_not_str_and_ids_named_twice():
    sock = MemorySocket()
    sess = session("A", sock)
    comps = sess.manager.components
    comps[1] = rec("1")
    comps[2.5] = rec("2.5")
    refreshed(sock, sess)
    assert sock.sent_records.ids() == ["1", "2.5"]
    comps[1]["content"]["options"]["data"]["n"] = 1
    frame = refreshed(sock, sess)
    assert list(frame["components"]) == ["1"]
    # two keys with one JSON text ("1"): only a full frame says that as json.dumps does
    comps["1"] = rec("1", n=2)
    assert sock.frames[-1] != (frame := refreshed(sock, sess)) and frame["mutations"] == {"mode": "replace"}
    assert sock.frames[-1] == mutation_frame({"mode": "replace"}, comps)
    assert sock.sent_records.ids() == ["1", "2.5"]
    del comps[1]
    frame = refreshed(sock, sess)
    assert frame["mutations"]["mode"] == "delta" and frame["components"] == {}   # "1" holds the last text


def test_random_histories_end_where_full_refreshes_end():
    """Two sessions with the same records, one connection with memory and one without: after
    every step of a random history (records added, changed, removed, moved, retyped, pushed;
    refreshes through the queue and directly) both browsers hold exactly the session's records."""
    rng = random.Random(20240611)
    memory, plain = MemorySocket(), FakeSocket()
    a, b = session("D", memory, BASE), session("F", plain, BASE)
    pages, serial = ["main", "second_a", "second_b"], [10]

    def act(comps):
        ids = list(comps)
        what = rng.choice(["add", "add", "insert", "change", "change", "remove", "move", "retype", "nothing"])
        if what in ("add", "insert") or not ids:
            serial[0] += 1
            page = rng.choice(pages)
            parent = rng.choice([None, *(i for i in ids if comps[i]["page"] == page)])
            new = rec(f"{page}_{serial[0]}", page=page, parent=parent)
            if what == "insert":                     # between the others, as a rebuilt page puts it
                items = list(comps.items())
                at = rng.randrange(len(items) + 1)
                comps.clear()
                comps.update(items[:at] + [(new["id"], new)] + items[at:])
            else:
                comps[new["id"]] = new
        elif what == "change":
            comps[rng.choice(ids)]["content"]["options"]["data"]["n"] = rng.randrange(5)
        elif what == "remove":
            del comps[rng.choice(ids)]
        elif what == "move":
            cid = rng.choice(ids)
            comps[cid] = comps.pop(cid)
        elif what == "retype":
            cid = rng.choice(ids)
            comps[cid]["type"] = rng.choice(["vuetify", "markdown", "html"])
        return rng.choice(ids) if ids and rng.random() < 0.3 else None

    browsers = {"D": BrowserRecords(), "F": BrowserRecords()}
    seen = {"D": 0, "F": 0}
    sizes = {"D": 0, "F": 0}

    async def scenario(steps):
        for _ in range(steps):
            ops, start = rng.getstate(), serial[0]
            for sess in (a, b):
                rng.setstate(ops)
                serial[0] = start
                pushed = act(sess.manager.components)
                if pushed is not None and pushed in sess.manager.components:
                    in_client(sess.clientid, twmain.update_cm, pushed)
            if rng.random() < 0.5:
                for sess in (a, b):
                    in_client(sess.clientid, ts.refresh_page)
            else:
                await asyncio.wait_for(ts.message_queue.join(), 5)
                for sess in (a, b):
                    await ts.refresh_page_as(sess.state)
            await asyncio.wait_for(ts.message_queue.join(), 5)
            for sess, sock in ((a, memory), (b, plain)):
                name = sess.clientid
                for text in sock.frames[seen[name]:]:
                    sizes[name] += len(text)
                    browsers[name].apply(text)
                seen[name] = len(sock.frames)
            truth = list(json.loads(dumps(a.manager.components)).items())
            assert browsers["D"].state() == truth == browsers["F"].state()

    run_with_sender(lambda: scenario(300))
    modes = [f["mutations"]["mode"] for f in decoded(memory)]
    assert modes[0] == "replace" and modes.count("replace") == 1 and modes.count("delta") == 299
    assert sizes["D"] < sizes["F"] / 4


# ------------------------------------------------------------ the memory object

def test_sent_records_object():
    m = ts.SentRecords()
    assert len(m) == 0 and m.ids() == [] and m.forget() is None
    with pytest.raises(TypeError, match="takes no arguments"):
        ts.SentRecords(1)
    with pytest.raises(TypeError, match="requires a 'SentRecords' object"):
        ts.SentRecords.ids(object())
    with pytest.raises(TypeError):
        type("Sub", (ts.SentRecords,), {})


# ------------------------------------------------------------ the server's connections

APP = """
    import tidewell as tw

    def on_bump(event):
        box.n += 1

    def on_reload(event):
        tw.openpage("about", reload=True)

    box = tw.vuetify("<p class=box>{{ data.n }}</p>", n=0)
    tw.vuetify("<button class=bump></button>", handlers={"click": on_bump})
    tw.vuetify("<button class=reload></button>", handlers={"click": on_reload})
"""


@pytest.fixture
def client(tmp_path):
    (tmp_path / "app.py").write_text(textwrap.dedent(APP))
    (tmp_path / "pages").mkdir()
    (tmp_path / "pages" / "about.py").write_text("")      # the page the reload opens
    with TestClient(tw_server.create_app(str(tmp_path / "app.py"))) as c:
        yield c


def ids_by_class(frame):
    return {r["content"]["template"].split("class=", 1)[1].split(">", 1)[0]: cid
            for cid, r in frame["components"].items()}


def click_until_refresh(ws, cid):
    ws.send_text(json.dumps({"type": "component_event", "id": cid, "event": "click", "value": 1, "data": {}}))
    frames = []
    while not frames or frames[-1].get("mutations", {}).get("mode") not in ("replace", "delta"):
        frames.append(json.loads(ws.receive_text()))
    return frames


@pytest.mark.skipif(tw_server.optional_module("tw_modules.handlers") is None, reason="no event dispatch")
def test_each_connection_has_its_own_memory_and_a_new_one_starts_full(client):
    with client.websocket_connect("/ws") as one, client.websocket_connect("/ws") as two:
        pages = {"one": BrowserRecords(), "two": BrowserRecords()}
        firsts = {"one": json.loads(one.receive_text()), "two": json.loads(two.receive_text())}
        for name, frame in firsts.items():
            assert frame["mutations"] == {"mode": "replace"}
            pages[name].apply(frame)
        ids = ids_by_class(firsts["one"])
        assert ids == ids_by_class(firsts["two"])
        for _ in range(2):
            frames = click_until_refresh(one, ids["bump"])
            # the changed record goes out once: in the push, or in the refresh when the push and
            # the refresh reached the loop together (then the refresh alone carries it)
            assert [f["mutations"]["mode"] for f in frames] in (["merge", "delta"], ["delta"])
            assert [cid for f in frames for cid in f["components"]] == [ids["box"]]
            assert frames[-1]["mutations"]["removed"] == []
            for f in frames:
                pages["one"].apply(f)
        frames = click_until_refresh(two, ids["bump"])
        for f in frames:
            pages["two"].apply(f)
        n = lambda name: pages[name].records[ids["box"]]["content"]["options"]["data"]["n"]  # noqa: E731
        assert (n("one"), n("two")) == (2, 1)

        # "openpage" with reload: the browser drops that page's records, the next refresh is full
        frames = click_until_refresh(one, ids["reload"])
        assert frames[0]["func"] == "openpage" and frames[-1]["mutations"] == {"mode": "replace"}
        assert click_until_refresh(one, ids["bump"])[-1]["mutations"]["mode"] == "delta"

    # a new connection is a new session that starts from nothing: its first refresh is full
    with client.websocket_connect("/ws") as again:
        first = json.loads(again.receive_text())
        assert first["mutations"] == {"mode": "replace"} and len(first["components"]) == 3
        assert click_until_refresh(again, ids["bump"])[-1]["mutations"]["mode"] == "delta"


def test_session_sockets_carry_a_memory_of_their_own():
    a = tw_server.SessionSocket(None)
    b = tw_server.SessionSocket(None)
    assert isinstance(a.sent_records, ts.SentRecords) and a.sent_records is not b.sent_records


# ------------------------------------------------------------ what a worker hands to the loop

class LoggingSocket:
    def __init__(self, name, log):
        self.name, self.log = name, log

    async def send_text(self, text):
        frame = json.loads(text)
        self.log.append(f"{frame.get('func') or frame['mutations']['mode']} {self.name}")

    async def send_bytes(self, data):
        self.log.append(f"binary {self.name}")


@pytest.mark.parametrize("batch, written", [
    ("merge A, replace A", "replace A"),
    ("merge A, merge A, replace A", "replace A"),
    ("merge A, merge B, replace A", "merge B, replace A"),
    ("merge A, notify A, replace A", "merge A, notify A, replace A"),
    ("merge A, binary A, replace A", "merge A, binary A, replace A"),
    ("merge A, replace B", "merge A, replace B"),
    ("replace A, merge A", "replace A, merge A"),
    ("merge A, other A, replace A", "merge A, other A, replace A"),
], ids=["push-then-refresh", "two-pushes", "other-socket-between", "command-between", "binary-between",
        "other-socket", "refresh-first", "other-mode-between"])
def test_a_workers_push_rides_in_its_closing_refresh(batch, written):
    """A batch handed over from a worker thread: a "merge" push followed by a "replace" refresh
    for the same socket, with nothing else for that socket between them, goes out as the refresh
    alone (which carries the record); anything else keeps every frame, in order."""
    log = []
    sockets = {"A": LoggingSocket("A", log), "B": LoggingSocket("B", log)}
    comps = {"main_1": rec("main_1")}
    payloads = {
        "merge": ("server_mutation", {"mutations": {"mode": "merge"}, "components": comps}),
        "replace": ("server_mutation", {"mutations": {"mode": "replace"}, "components": comps}),
        "other": ("server_mutation", {"mutations": {"mode": "merge", "x": 1}, "components": comps}),
        "notify": ("notify", {"msg": "x"}),
        "binary": ("binary", b"x"),
    }

    async def scenario():
        for step in batch.split(", "):
            kind, name = step.split()
            func, data = payloads[kind]
            ts._send_inbox.append((0, (sockets[name], func, data)))
        ts._drain_send_inbox()

    run_with_sender(scenario)
    assert log == [w.replace("other", "merge") for w in written.split(", ")]
