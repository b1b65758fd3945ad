"""The refresh after a handler, per connection: what each connection remembers of the records it
was sent (`tidestream.SentRecords`), and the "delta" frames that follow from it
(docs/architecture.md, "Wire protocol").

Every frame goes through the real send path (`refresh_page` through the queue, `refresh_page_as`
directly, `update_cm` pushes); `fakes.BrowserRecords` applies the frames as the browser does."""
import asyncio
import collections
import copy
import importlib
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
AutoUpdateDict = importlib.import_module("tidewell.tw_core.vuetify").AutoUpdateDict


class MemorySocket(FakeSocket):
    """A recording socket that remembers what it was sent, as the server's connections do."""

    def __init__(self):
        super().__init__()
        self.sent_records = ts.SentRecords()


def rec(cid, n=0, page="main", parent=None, type="vuetify", **data):
    return {"id": cid, "type": type, "page": page,
            "content": {"template": "<p>{{ data.n }}</p>", "options": {"data": {"n": n, **data}}},
            "handlers": None, "parent": parent, "slot": None}


def wire_frame(mutations, components):
    """The full frame a connection that remembers what it was sent gets for these records, none
    with a text long enough to be keyed (docs/architecture.md, "Wire protocol"): each record
    without the "id" that is its key (bit 4) and without "parent" and "slot" when both are null
    (bit 8); the bits most records have under "keyedRest", the others under "keyed"."""
    records, bits = {}, {}
    for cid, r in components.items():
        r, b = dict(r), 0
        if type(r.get("id")) is str and r["id"] == cid:
            del r["id"]
            b |= 4
        if "parent" in r and "slot" in r and r["parent"] is None and r["slot"] is None:
            del r["parent"], r["slot"]
            b |= 8
        records[cid], bits[cid] = r, b
    counts = collections.Counter(bits.values())
    rest = max(range(16), key=lambda b: (counts[b], -b))
    frame = {"type": "server_mutation", "mutations": mutations, "components": records}
    if rest:
        frame["keyedRest"] = rest
    if keyed := {cid: b for cid, b in bits.items() if b != rest}:
        frame["keyed"] = keyed
    return dumps(frame)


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
    assert sock.frames[0] == wire_frame({"mode": "replace"}, sess.manager.components)  # byte for byte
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
    assert frame["components"] == json.loads(wire_frame({}, {i: sess.manager.components[i] for i in components}))[
        "components"]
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
    assert sock.frames[-1] == wire_frame({"mode": "replace"}, comps)
    assert sock.sent_records.ids() == ["1", "2.5"]
    del comps[1]
    frame = refreshed(sock, sess)
    assert frame["mutations"]["mode"] == "delta" and frame["components"] == {}   # "1" holds the last text


def add_record(rng, comps, make, cid, insert):
    """A new record `make(cid, ...)` under a random parent of its page: at the end, or (`insert`)
    between the others, as a rebuilt page puts it."""
    page = cid.rsplit("_", 1)[0]
    parent = rng.choice([None, *(i for i in comps if comps[i]["page"] == page)])
    new = make(cid, page=page, parent=parent)
    if insert:
        items = list(comps.items())
        at = rng.randrange(len(items) + 1)
        comps.clear()
        comps.update(items[:at] + [(new["id"], new)] + items[at:])
    else:
        comps[new["id"]] = new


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
            add_record(rng, comps, rec, f"{rng.choice(pages)}_{serial[0]}", what == "insert")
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


# ------------------------------------------------------------ writes the browser must take

def widget_rec(cid, page="main", parent=None):
    """A record whose data is a widget's data dict, which stamps the keys the script writes."""
    r = rec(cid, page=page, parent=parent)
    r["content"]["options"]["data"] = AutoUpdateDict(None, {"n": 0, "text": "", "choice": "a", "items": [1, 2, 3]})
    return r


def data(sess, cid):
    return sess.manager.components[cid]["content"]["options"]["data"]


def truth(sess):
    return list(json.loads(dumps(sess.manager.components)).items())


def deliver(sock, page, seen=0):
    for text in sock.frames[seen:]:
        page.apply(text)
    return len(sock.frames)


def push(sess, cid):
    async def scenario():
        in_client(sess.clientid, twmain.update_cm, cid)
    run_with_sender(scenario)


def absorbed_push_and_refresh(sess, cid):
    """A worker's push and its closing refresh, handed to the loop together."""
    sock = sess.state["socket"]

    async def scenario():
        record = sess.manager.components[cid]
        ts._send_inbox.append((0, (sock, "server_mutation", {"mutations": {"mode": "merge"},
                                                              "components": {cid: record}})))
        ts._send_inbox.append((0, (sock, "server_mutation", {"mutations": {"mode": "replace"},
                                                              "components": sess.manager.components})))
        ts._drain_send_inbox()
    run_with_sender(scenario)


@pytest.mark.parametrize("write", [
    lambda d: d.__setitem__("text", ""),
    lambda d: d.update(text=""),
    lambda d: d.update([("text", "")], n=0),
], ids=["item", "update", "update-pairs"])
@pytest.mark.parametrize("send", ["queue", "direct", "push", "push-in-refresh"])
def test_a_write_of_the_value_sent_last_reaches_a_browser_that_changed_it(write, send):
    """The user types into a bound field (the server does not know); the script writes the value
    it sent last: the frame names the key under "written" and the browser takes it."""
    sock = MemorySocket()
    sess = session("A", sock, [widget_rec("main_1"), widget_rec("main_2")])
    page = BrowserRecords()
    refreshed(sock, sess)
    seen = deliver(sock, page)
    for round_ in range(3):                     # again and again: a fresh tab and after several rounds
        page.edit("main_1", "text", f"abc{round_}")
        page.edit("main_2", "text", "kept")     # nobody writes this one
        write(data(sess, "main_1"))
        if send in ("queue", "direct"):
            refreshed(sock, sess, send)
        elif send == "push":
            push(sess, "main_1")
        else:
            absorbed_push_and_refresh(sess, "main_1")
        frames = decoded(sock)[seen:]
        seen = deliver(sock, page, seen)
        assert len(frames) == 1 and list(frames[0]["components"]) == ["main_1"]
        assert "text" in frames[0]["mutations"]["written"]["main_1"]
        assert page.live["main_1"]["text"] == "" and page.live["main_2"]["text"] == "kept"
        # nothing written since: the next refresh sends nothing and the user's text stays
        page.edit("main_1", "text", "typed after")
        frame = refreshed(sock, sess)
        seen = deliver(sock, page, seen)
        assert frame["components"] == {} and "written" not in frame["mutations"]
        assert page.live["main_1"]["text"] == "typed after"


def test_every_connection_gets_the_write_whatever_another_one_was_sent():
    """Two connections that get one session's records (its socket, and a state copy with another
    socket): a write goes to each of them, each once."""
    a, b = MemorySocket(), MemorySocket()
    sess = session("A", a, [widget_rec("main_1")])
    other = twmain.SessionState("A", sess.state)
    other["socket"] = b
    pages = {a: BrowserRecords(), b: BrowserRecords()}

    def direct(state):
        run_with_sender(lambda: ts.refresh_page_as(state))
        sock = state["socket"]
        pages[sock].apply(sock.frames[-1])
        return json.loads(sock.frames[-1])

    direct(sess.state), direct(other)
    for sock in (a, b):
        pages[sock].edit("main_1", "choice", "c")
    data(sess, "main_1")["choice"] = "a"
    for state in (sess.state, other):
        assert direct(state)["mutations"]["written"] == {"main_1": ["choice"]}
        assert direct(state)["components"] == {}
    assert pages[a].live["main_1"]["choice"] == pages[b].live["main_1"]["choice"] == "a"


def test_a_frame_names_the_written_keys_in_every_mode_and_a_new_connection_none():
    sock = MemorySocket()
    sess = session("A", sock, [widget_rec("main_1")])
    d = data(sess, "main_1")
    d["n"] = 1                                   # written before the connection got anything
    first = refreshed(sock, sess)
    assert first["mutations"] == {"mode": "replace"}
    d["n"], d["text"] = 1, ""
    push(sess, "main_1")
    assert decoded(sock)[-1]["mutations"] == {"mode": "merge", "written": {"main_1": ["n", "text"]}}
    d["items"] = [1, 2, 3]
    sock.sent_records.forget()                   # the browser dropped records by itself: a full frame
    frame = refreshed(sock, sess)
    assert frame["mutations"] == {"mode": "replace", "written": {"main_1": ["items"]}}
    # a key that JSON cannot name is not listed; a key written and then deleted is harmless
    d[("x", 1)] = 1
    del d[("x", 1)]
    d["gone"] = 1
    del d["gone"]
    assert refreshed(sock, sess)["mutations"] == {"mode": "delta", "removed": [], "written": {"main_1": ["gone"]}}


class OwnItems(dict):
    def items(self):
        return [("k", len(self))]


@pytest.mark.parametrize("change, sent", [
    (lambda d: d["items"].__setitem__(0, 9), True),             # a list item replaced in place
    (lambda d: d["items"].append(4), True),
    (lambda d: d["nested"]["a"].append(1), True),              # a list inside a dict inside the data
    (lambda d: d["nested"].__setitem__("b", (1, [2])), True),
    (lambda d: d["nested"].__setitem__("a", [0]), False),      # another object, the same text
    (lambda d: dict.__setitem__(d, "text", "x"), True),        # not through the data dict's methods
    (lambda d: dict.__setitem__(d, "text", "".join([])), False),
    (lambda d: d["nested"].__setitem__("f", {1, 2}), True),    # a set: written as true
    (lambda d: d["nested"].__setitem__("own", OwnItems(a=1, b=2)), True),
    (lambda d: d["nested"]["own"].__setitem__("b", 2), True),  # its own items(): encoded every time
], ids=["list-item", "list-append", "nested-list", "tuple", "same-text", "plain-write", "plain-same-text",
        "set", "own-items", "own-items-changed"])
def test_a_change_anywhere_in_a_record_goes_out(change, sent):
    """The refresh meets a record only when its containers changed; the digest then decides (a
    write of the script aside): nothing that changes the text is missed."""
    sock = MemorySocket()
    record = widget_rec("main_1")
    record["content"]["options"]["data"]["nested"] = {"a": [0], "own": OwnItems(a=1)}
    sess = session("A", sock, [record, widget_rec("main_2")])
    page = BrowserRecords()
    page.apply(refreshed(sock, sess))
    change(data(sess, "main_1"))
    frame = refreshed(sock, sess)
    assert list(frame["components"]) == (["main_1"] if sent else [])
    page.apply(frame)
    assert page.state() == truth(sess)
    assert refreshed(sock, sess)["components"] == {}            # and once only


def test_the_writes_of_a_widget_handle_reach_the_browser():
    """Through the handle: an attribute write of the value it holds, and the data dict assigned
    again (each of its keys counts as written)."""
    from tidewell import vuetify

    sock = MemorySocket()
    sess = session("A", sock)
    w = in_client("A", vuetify, '<div><input v-model="data.text"></div>', text="", n=1)
    page = BrowserRecords()
    page.apply(refreshed(sock, sess))
    seen = len(sock.frames)
    for write, keys in [(lambda: setattr(w, "text", ""), ["text"]),
                        (lambda: setattr(w, "data", {"text": "", "n": 1}), ["text", "n"]),
                        (lambda: setattr(w, "data", w.data), ["text", "n"])]:
        page.edit(w.id, "text", "typed")

        async def scenario():
            in_client("A", write)                              # pushed ("merge")
            in_client("A", ts.refresh_page)
        run_with_sender(scenario)
        frames = decoded(sock)[seen:]
        seen = deliver(sock, page, seen)
        assert {f["mutations"]["mode"] for f in frames[:-1]} == {"merge"} and frames[-1]["components"] == {}
        written = [k for f in frames for k in f["mutations"].get("written", {}).get(w.id, ())]
        assert sorted(written) == sorted(keys) and page.live[w.id]["text"] == ""


BROWSER_EDITS = {   # what a user does to the page's copy of bound data, unknown to the server
    "type": ("text", lambda rng, v: f"{v}{rng.choice('xyz')}"),
    "pick": ("choice", lambda rng, v: rng.choice("abc")),
    "drag": ("items", lambda rng, v: v[1:] + v[:1] if isinstance(v, list) else [v]),
}


def test_random_histories_with_browser_edits_end_where_full_replaces_end():
    """Two sessions with the same records and the same random history; one connection gets its
    refreshes as "delta" frames, the other as full "replace" frames (its memory forgotten before
    each one, the plain path). The history mixes script writes through the widget data dict (new
    values and the value sent last), changes that bypass it (a nested list changed in place, a
    plain dict write), records added, removed, moved, retyped, pushes, and the user's edits of
    bound data (typing, picking, dragging). After every step both browsers hold the session's
    records and the same live data; every key the script wrote holds the script's value; every
    edit that no write or change of that key overtook is kept."""
    rng = random.Random(20261218)
    delta, full = MemorySocket(), MemorySocket()
    base = [widget_rec("main_1"), widget_rec("main_2", parent="main_1"), widget_rec("main_3"),
            widget_rec("second_a_1", page="second_a")]
    a, b = session("D", delta, base), session("R", full, base)
    pages, serial = ["main", "second_a", "second_b"], [10]
    browsers = {"D": BrowserRecords(), "R": BrowserRecords()}
    seen = {"D": 0, "R": 0}
    sizes = {"D": 0, "R": 0}
    edits = {}          # (id, key) -> (the user's value, the server's value when the user edited)
    stats = {"sent same value": 0, "kept edits": 0}

    def act(comps):
        """One script step; returns (pushed id or None, {(id, key) written through the data dict})."""
        ids = list(comps)
        written = set()
        what = rng.choice(["add", "insert", "remove", "move", "retype", "write", "write", "same", "same",
                           "update", "bypass", "nested", "nothing"])
        if what in ("add", "insert") or not ids:
            serial[0] += 1
            add_record(rng, comps, widget_rec, f"{rng.choice(pages)}_{serial[0]}", what == "insert")
        else:
            cid = rng.choice(ids)
            d = comps[cid]["content"]["options"]["data"]
            if what == "remove":
                del comps[cid]
            elif what == "move":
                comps[cid] = comps.pop(cid)
            elif what == "retype":
                comps[cid]["type"] = rng.choice(["vuetify", "markdown", "html"])
            elif what == "write":                  # a new value, or by chance the same
                key = rng.choice(["n", "text", "choice"])
                d[key] = rng.choice([0, 1, "", "a"])
                written.add((cid, key))
            elif what == "same":                   # the value the server holds, written again
                key = rng.choice(["text", "choice", "items", "n"])
                d[key] = d[key]
                written.add((cid, key))
            elif what == "update":
                keys = rng.sample(["text", "choice", "n"], 2)
                d.update({k: d[k] for k in keys})
                written.update((cid, k) for k in keys)
            elif what == "bypass":                 # not through the data dict's methods
                dict.__setitem__(d, "n", rng.randrange(3))
            elif what == "nested":                 # a nested list changed in place
                d["items"].reverse() if rng.random() < 0.5 else d["items"].__setitem__(0, rng.randrange(4))
        pushed = rng.choice(ids) if ids and rng.random() < 0.3 else None
        return pushed, written

    def server_value(cid, key):
        return json.loads(dumps(data(a, cid).get(key)))

    async def scenario(steps):
        for _ in range(steps):
            # the user edits what both pages show (they show the same)
            held = [i for i in browsers["D"].order if isinstance(browsers["D"].live.get(i), dict)
                    and "text" in browsers["D"].live[i]]
            for _ in range(rng.randrange(3)):
                if not held:
                    break
                cid = rng.choice(held)
                key, change = BROWSER_EDITS[rng.choice(list(BROWSER_EDITS))]
                value = change(rng, browsers["D"].live[cid][key])
                for page in browsers.values():
                    page.edit(cid, key, copy.deepcopy(value))
                edits[(cid, key)] = (value, server_value(cid, key))
            ops, start = rng.getstate(), serial[0]
            for sess in (a, b):
                rng.setstate(ops)
                serial[0] = start
                pushed, written = act(sess.manager.components)
                if pushed is not None and pushed in sess.manager.components:
                    in_client(sess.clientid, twmain.update_cm, pushed)
            await asyncio.wait_for(ts.message_queue.join(), 5)
            full.sent_records.forget()
            if rng.random() < 0.5:
                for sess in (a, b):
                    in_client(sess.clientid, ts.refresh_page)
            else:
                for sess in (a, b):
                    await ts.refresh_page_as(sess.state)
            await asyncio.wait_for(ts.message_queue.join(), 5)
            for name, sock in (("D", delta), ("R", full)):
                for text in sock.frames[seen[name]:]:
                    sizes[name] += len(text)
                    browsers[name].apply(text)
                seen[name] = len(sock.frames)
            assert browsers["D"].state() == truth(a) == browsers["R"].state()
            assert browsers["D"].live_state() == browsers["R"].live_state()
            comps = a.manager.components
            for cid, key in written:
                if cid in comps and comps[cid]["type"] == "vuetify":
                    assert browsers["D"].live[cid][key] == server_value(cid, key), (cid, key)
                    stats["sent same value"] += (cid, key) in edits
                edits.pop((cid, key), None)
            for (cid, key), (value, server) in list(edits.items()):
                if cid not in comps or server_value(cid, key) != server or \
                        browsers["D"].records[cid]["type"] != "vuetify":
                    del edits[(cid, key)]          # the server changed that key (or the record) since
                else:
                    assert browsers["D"].live[cid][key] == value, (cid, key)
                    stats["kept edits"] += 1

    run_with_sender(lambda: scenario(300))
    refreshes = [f["mutations"]["mode"] for f in decoded(delta) if f["mutations"]["mode"] != "merge"]
    assert refreshes[0] == "replace" and refreshes.count("delta") == 299
    assert set(f["mutations"]["mode"] for f in decoded(full)) == {"replace", "merge"}
    assert stats["sent same value"] > 10 and stats["kept edits"] > 50, stats
    assert sizes["D"] < sizes["R"] / 4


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
