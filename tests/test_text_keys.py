"""Text keys on the wire (docs/architecture.md, "Wire protocol"): a long template text or style
text goes over a connection once; records refer to it by a key; a full "replace" and a new
connection start afresh. Every frame goes through the real send path; `fakes.BrowserRecords`
(the front end's rules, frontend/src/texts.js among them) must end with exactly the records of a
connection that got every text in full."""
import asyncio
import copy
import json
import os
import random
import shutil
import subprocess

import pytest

import tidestream as ts
from tidewell.tw_core import main as twmain
from tidewell.tw_core.vuetify import AutoUpdateDict

from fakes import BrowserRecords, wire_bits
from test_refresh_delta import MemorySocket, in_client, refreshed, session, wire_frame
from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    FakeSocket, clean_sessions, dumps, fresh_queue, mutation_frame, myprint, run_with_sender,
)

FRONTEND = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "frontend")

# Long enough to be keyed (64 characters or more), and a short one that never is.
TEMPLATES = [f'<el-button class="t{i}" :type="data.type" \\@click="onserver(\'click\', $event)">'
             f'{{{{ data.n }}}}</el-button>' for i in range(6)]
SHORT = "<p>{{ data.n }}</p>"
STYLES = [f".t{i} {{ color: red; }}\n.t{i}.is-link:hover {{ text-decoration: underline; }}\n" for i in range(3)]


def rec(cid, template=TEMPLATES[0], css=None, page="main", parent=None, in_options=True, n=0):
    data = {"n": n}
    if css is not None:
        data["_css"] = css
    content = {"template": template, "options": {"data": data}} if in_options else {"template": template,
                                                                                     "data": data}
    return {"id": cid, "type": "vuetify", "page": page, "content": content, "handlers": None, "parent": parent,
            "slot": None}


def truth(sess):
    return list(json.loads(dumps(sess.manager.components)).items())


# The bits of a record (fakes.wire_bits) whose "id" is its key and whose "parent" and "slot" are
# null: both left out.
PLAIN = 4 | 8


def texts_sent(frames):
    """Per frame, the keys of the texts it carries."""
    return [list(json.loads(f).get("texts", {})) for f in frames]


def test_each_text_goes_once_and_records_hold_keys():
    sock = MemorySocket()
    comps = [rec(f"main_{i}", TEMPLATES[i % 2], STYLES[0]) for i in range(1, 7)]
    comps.append(rec("main_7", SHORT, STYLES[1], in_options=False))
    sess = session("A", sock, comps)
    frame = refreshed(sock, sess)
    assert frame["mutations"] == {"mode": "replace"}
    assert sorted(frame["texts"].values()) == sorted([TEMPLATES[0], TEMPLATES[1], STYLES[0], STYLES[1]])
    assert wire_bits(frame) == {**{f"main_{i}": PLAIN | 3 for i in range(1, 7)}, "main_7": PLAIN | 2}
    assert frame["keyedRest"] == PLAIN | 3 and frame["keyed"] == {"main_7": PLAIN | 2}
    one = frame["components"]["main_1"]
    assert one["content"]["template"] in frame["texts"] and len(one["content"]["template"]) == 16
    assert frame["components"]["main_7"]["content"]["template"] == SHORT          # short: as it is
    page = BrowserRecords()
    page.apply(frame)
    assert page.state() == truth(sess)
    assert len(sock.frames[0]) < len(mutation_frame({"mode": "replace"}, sess.manager.components))

    # a new record with a known template and a new one: only the new text goes
    sess.manager.components["main_8"] = rec("main_8", TEMPLATES[1])
    sess.manager.components["main_9"] = rec("main_9", TEMPLATES[2])
    frame = refreshed(sock, sess)
    assert frame["mutations"]["mode"] == "delta" and list(frame["texts"].values()) == [TEMPLATES[2]]
    assert wire_bits(frame) == {"main_8": PLAIN | 1, "main_9": PLAIN | 1} and "keyed" not in frame
    page.apply(frame)
    assert page.state() == truth(sess)
    # a change of data only: the record goes with its key, no text
    sess.manager.components["main_8"]["content"]["options"]["data"]["n"] = 5
    frame = refreshed(sock, sess)
    assert "texts" not in frame and wire_bits(frame) == {"main_8": PLAIN | 1}
    page.apply(frame)
    assert page.state() == truth(sess)


class OwnItems(dict):
    def items(self):
        return [(k, "changed") for k in self]


@pytest.mark.parametrize("make, keyed", [
    (lambda: {**rec("main_1"), "content": {"template": ["not", "a", "str"], "options": {"data": {}}}}, None),
    # encoded as \ud800, keyed as any other text
    (lambda: {**rec("main_1"), "content": {"template": TEMPLATES[0] + "\ud800", "options": {"data": {}}}}, 1),
    (lambda: {**rec("main_1"), "content": {"template": type("S", (str,), {})(TEMPLATES[0]), "options": {}}}, None),
    (lambda: {**rec("main_1"), "content": OwnItems(template=TEMPLATES[0])}, None),
    (lambda: {**rec("main_1"), "content": {"template": SHORT, "options": {"data": {"x": {"_css": STYLES[0]}}}}},
     None),
    (lambda: {**rec("main_1"), "content": {"template": SHORT, "options": {"data": None},
                                           "data": {"_css": STYLES[0]}}}, None),
    # a widget's data dict (a dict subclass that leaves items() alone) and one that does not
    (lambda: {**rec("main_1"), "content": {"template": TEMPLATES[0],
                                           "options": {"data": AutoUpdateDict(None, {"_css": STYLES[0]})}}}, 3),
    (lambda: {**rec("main_1"), "content": {"template": TEMPLATES[0],
                                           "options": {"data": OwnItems(_css=STYLES[0])}}}, 1),
], ids=["not-str", "lone-surrogate", "str-subclass", "own-items", "nested-css", "options-hold-data",
        "widget-data", "data-own-items"])
def test_what_is_keyed_and_what_goes_as_it_is(make, keyed):
    """Only the content's own "template" and the "_css" of the data dict the front end reads
    (options.data when the options hold "data") are keyed, only strs that are no subclass, in
    dicts that json.dumps reads as they are; whatever is keyed, the browser ends with the records
    as json.dumps writes them."""
    sock = MemorySocket()
    sess = session("A", sock, [make()])
    frame = refreshed(sock, sess)
    page = BrowserRecords()
    page.apply(frame)
    assert page.state() == truth(sess)
    if keyed:
        assert wire_bits(frame) == {"main_1": PLAIN | keyed}
    else:
        assert sock.frames[0] == wire_frame({"mode": "replace"}, sess.manager.components)


def test_a_merge_push_and_a_socket_without_memory():
    sock, plain = MemorySocket(), FakeSocket()
    a, b = session("A", sock, [rec("main_1", TEMPLATES[0], STYLES[0])]), session("B", plain, [rec("main_1")])
    refreshed(sock, a)
    refreshed(plain, b)
    assert plain.frames[0] == mutation_frame({"mode": "replace"}, b.manager.components)   # no memory: in full
    a.manager.components["main_2"] = rec("main_2", TEMPLATES[0], STYLES[1])

    async def scenario():
        in_client("A", twmain.update_cm, "main_2")
    run_with_sender(scenario)
    push = json.loads(sock.frames[-1])
    assert push["mutations"] == {"mode": "merge"} and list(push["texts"].values()) == [STYLES[1]]
    page = BrowserRecords()
    for f in sock.frames:
        page.apply(f)
    assert page.state() == truth(a)


def test_an_id_named_twice_takes_the_bits_of_its_last_record():
    """Two components keys with one id text (1 and "1"): the browser keeps the last record under
    it, and the frame's bits for that id must be the last record's, even when those are the bits
    most records share."""
    sock = MemorySocket()
    sess = session("A", sock)
    comps = sess.manager.components
    comps[1] = rec("1", SHORT)                       # its "id" is no key of it: sent
    comps["a"], comps["b"], comps["1"] = rec("a", SHORT), rec("b", SHORT), rec("1", SHORT, n=2)
    frame = refreshed(sock, sess)
    assert frame["keyedRest"] == PLAIN and wire_bits(frame) == {"a": PLAIN, "b": PLAIN, "1": PLAIN}
    page = BrowserRecords()
    page.apply(frame)
    assert page.state() == truth(sess)


def test_forget_and_reconnect_start_afresh():
    sock = MemorySocket()
    sess = session("A", sock, [rec("main_1", TEMPLATES[0])])
    refreshed(sock, sess)
    sess.manager.components["main_2"] = rec("main_2", TEMPLATES[0])
    assert "texts" not in refreshed(sock, sess)
    sock.sent_records.forget()                      # an "openpage" with reload passed
    frame = refreshed(sock, sess)
    assert frame["mutations"] == {"mode": "replace"} and list(frame["texts"].values()) == [TEMPLATES[0]]
    # a new connection of the same records: its first frame carries the texts again
    again = MemorySocket()
    other = session("B", again, list(sess.manager.components.values()))
    assert list(refreshed(again, other)["texts"].values()) == [TEMPLATES[0]]


def test_a_frame_that_fails_to_encode_leaves_no_text_behind(myprint):
    sock = MemorySocket()
    sess = session("A", sock, [rec("main_1", TEMPLATES[0])])
    refreshed(sock, sess)
    comps = sess.manager.components
    comps["main_2"] = rec("main_2", TEMPLATES[1])
    loop = comps["main_2"]["content"]["options"]["data"]
    loop["self"] = loop
    with pytest.raises((ValueError, RecursionError)):
        asyncio.run(ts.refresh_page_as(sess.state))
    del loop["self"]
    frame = refreshed(sock, sess)
    assert list(frame["texts"].values()) == [TEMPLATES[1]]   # not taken as sent by the failed frame


# The front end's own modules (frontend/src/texts.js, store.js) in Node: each item of the list
# given on standard input is a frame (applied as connection.js applies it), "reconnect" (a new
# connection: texts and records start afresh) or "check" (the records held are written out).
REPLAY = """
import { readFileSync } from 'node:fs'
import { toRaw } from 'vue'
import { resetTexts, resolveKeys, takeTexts } from './src/texts.js'
import { applyMutation, resetStore, state } from './src/store.js'

const problems = []
console.error = (...args) => problems.push(args.map(String).join(' '))
const out = []
for (const item of JSON.parse(readFileSync(0, 'utf8'))) {
  if (item === 'reconnect') {
    resetTexts()
    resetStore()
  } else if (item === 'check') {
    const records = toRaw(state.records)
    out.push(state.order.map((id) => [id, JSON.parse(JSON.stringify(records[id]))]))
  } else {
    const msg = JSON.parse(item)
    takeTexts(msg)
    const copies = JSON.parse(item).components
    resolveKeys(copies, msg)
    applyMutation(msg.mutations, msg.components, copies)
  }
}
console.log(JSON.stringify({ states: out, problems }))
"""


def front_end_states(items):
    """The records the front end holds at each "check" of `items` (see REPLAY)."""
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(FRONTEND, "node_modules", "vue")):
        pytest.skip("Node.js or frontend/node_modules is missing (make setup)")
    res = subprocess.run([node, "--input-type=module", "-e", REPLAY], input=json.dumps(items), cwd=FRONTEND,
                         capture_output=True, text=True, timeout=120, env=dict(os.environ, NODE_ENV="production"))
    assert res.returncode == 0, res.stderr[-3000:]
    out = json.loads(res.stdout)
    assert out["problems"] == []
    return [[tuple(pair) for pair in state] for state in out["states"]]


def as_shown(state):
    """Records as the front end holds them: each under its id, as its "id" (store.js)."""
    return [(cid, {**r, "id": cid}) for cid, r in state]


def test_random_histories_end_where_full_texts_end():
    """A connection with memory (text keys, records in their wire form) and one without, for
    the same records: after every step of a random history (records added with repeated and new
    templates and styles, changed, retemplated, moved under another parent, stripped of their
    "parent" and "slot" or given another "id", removed, pushed; refreshes through the queue and
    directly; forgotten memories and reconnects) both browsers hold exactly the session's
    records, by the front end's rules (fakes.BrowserRecords) and in the front end's own modules,
    and the connection with memory never got a text twice between two full frames."""
    rng = random.Random(20261218)
    memory, plain = MemorySocket(), FakeSocket()
    base = [rec("main_1"), rec("main_2", TEMPLATES[1], STYLES[0], parent="main_1")]
    sessions = {"D": session("D", memory, base), "F": session("F", plain, base)}
    browsers = {"D": BrowserRecords(), "F": BrowserRecords()}
    sockets = {"D": memory, "F": plain}
    seen = {"D": 0, "F": 0}
    replay = {"D": [], "F": []}    # what the front end's modules are given (REPLAY)
    truths = []
    held = set()         # the texts the connection with memory was sent since its last full frame
    serial = [10]
    reconnects = [0]

    def pick_template():
        return rng.choice(TEMPLATES[: rng.randrange(1, len(TEMPLATES) + 1)] + [SHORT])

    def act(comps):
        ids = list(comps)
        what = rng.choice(["add", "add", "change", "retemplate", "restyle", "replace", "reid", "remove",
                           "nothing"])
        if what == "add" or not ids:
            serial[0] += 1
            css = rng.choice([None, *STYLES])
            comps[f"main_{serial[0]}"] = rec(f"main_{serial[0]}", pick_template(), css,
                                             parent=rng.choice([None, *ids]), in_options=rng.random() < 0.8)
        elif what == "change":
            r = comps[rng.choice(ids)]["content"]
            (r["options"]["data"] if "options" in r else r["data"])["n"] = rng.randrange(5)
        elif what == "retemplate":
            comps[rng.choice(ids)]["content"]["template"] = pick_template()
        elif what == "restyle":
            r = comps[rng.choice(ids)]["content"]
            (r["options"]["data"] if "options" in r else r["data"])["_css"] = rng.choice(STYLES)
        elif what == "replace":     # another place, or none at all (the same wire text as null ones)
            r = comps[rng.choice(ids)]
            if rng.random() < 0.4:
                r.pop("parent", None)
                r.pop("slot", None)
            else:
                r["parent"], r["slot"] = rng.choice([None, None, *ids]), rng.choice([None, None, "s-1"])
        elif what == "reid":        # an "id" that is not the key, none, or the key again
            cid = rng.choice(ids)
            r = comps[cid]
            r.pop("id", None)
            r.update(rng.choice([{}, {"id": "other"}, {"id": cid}]))
        elif what == "remove":
            del comps[rng.choice(ids)]
        return rng.choice(ids) if ids and rng.random() < 0.3 else None

    def reconnect():
        """The tab with memory reconnects: a new connection and session with the same records."""
        reconnects[0] += 1
        cid = f"D{reconnects[0]}"
        records = copy.deepcopy(dict(sessions["D"].manager.components))
        sockets["D"] = sock = MemorySocket()
        sessions["D"] = session(cid, sock)
        sessions["D"].manager.components.update(records)
        browsers["D"], seen["D"] = BrowserRecords(), 0
        replay["D"].append("reconnect")
        held.clear()

    async def scenario(steps):
        for _ in range(steps):
            ops, start = rng.getstate(), serial[0]
            for name in ("D", "F"):
                rng.setstate(ops)
                serial[0] = start
                sess = sessions[name]
                pushed = act(sess.manager.components)
                if pushed is not None and pushed in sess.manager.components:
                    in_client(sess.clientid, twmain.update_cm, pushed)
            roll = rng.random()
            if roll < 0.05:
                reconnect()
            elif roll < 0.1:
                sockets["D"].sent_records.forget()
            if rng.random() < 0.5:
                for sess in sessions.values():
                    in_client(sess.clientid, ts.refresh_page)
            else:
                await asyncio.wait_for(ts.message_queue.join(), 5)
                for sess in sessions.values():
                    await ts.refresh_page_as(sess.state)
            await asyncio.wait_for(ts.message_queue.join(), 5)
            for name in ("D", "F"):
                frames = sockets[name].frames[seen[name]:]
                for text in frames:
                    browsers[name].apply(text)
                    if name == "D":
                        frame = json.loads(text)
                        if frame["mutations"].get("mode") == "replace":
                            held.clear()
                        new = set(frame.get("texts", {}).values())
                        assert not new & held, "a text sent twice to one connection"
                        held.update(new)
                replay[name] += [t for t in frames if isinstance(t, str)] + ["check"]
                seen[name] = len(sockets[name].frames)
            assert browsers["D"].state() == truth(sessions["D"]) == browsers["F"].state() == truth(sessions["F"])
            assert "keyed" not in "".join(plain.frames)
            truths.append(as_shown(truth(sessions["D"])))

    run_with_sender(lambda: scenario(300))
    assert reconnects[0] > 3
    assert all("keyedRest" in f for f in memory.frames if '"components":{"' in f)   # records in their wire form
    shown = {name: front_end_states(items) for name, items in replay.items()}
    for step, (d, f, expected) in enumerate(zip(shown["D"], shown["F"], truths)):
        assert d == f == expected, f"step {step}"
    assert len(shown["D"]) == len(truths) == 300
