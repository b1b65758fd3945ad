"""tidestream: namespace and start-up, send path, page refresh, browser
commands.

The module is tested directly: a session with a fake socket (async
`send_text` / `send_bytes` recording every frame) is registered in
`socket_pools`, the client id is set in the context, and
`background_send_task` runs as a task on the test's event loop.  Frames are
compared byte for byte with `json.dumps(obj, default=lambda o: True)`.

Helpers here are also used by test_tidestream_thread.py.
"""
import asyncio
import contextlib
import contextvars
import inspect
import json
import math
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import fakes
import tidewell
import tidestream as ts
from fakes import Recorder  # noqa: F401  (the tidestream tests import it from here)
from tidewell import tw_core, tw_ui
from tidewell.tw_core import clients, main as twmain
from tidewell.tw_core.clients import ctx_clientid, set_context_var

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NO_SOCKET = "[tidestream] WebSocket连接无效，无法发送"
NO_SOCKET_BINARY = "[tidestream] WebSocket连接无效，无法发送二进制消息"
SEND_FAILED = "WebSocket发送失败（连接可能已关闭）: "


def dumps(obj):
    """The text of `obj` as the server writes it into a frame (compact)."""
    return json.dumps(obj, default=lambda o: True, separators=(",", ":"))


def command_frame(func, data):
    return dumps({"type": "server_command", "func": func, "data": data})


def mutation_frame(mutations, components):
    return dumps({"type": "server_mutation", "mutations": mutations, "components": components})


class FakeSocket(fakes.FakeSocket):
    """Records raw frames: text frames as str, binary frames as bytes."""

    raw = True


@pytest.fixture(autouse=True)
def clean_sessions():
    yield
    fakes.close_sessions()
    ctx_clientid.set(None)


@pytest.fixture(autouse=True)
def fresh_queue(monkeypatch):
    """Each test starts with an empty send queue of its own."""
    monkeypatch.setattr(ts, "message_queue", asyncio.Queue())


@pytest.fixture
def myprint(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ts, "myprint", rec)
    return rec


def open_client(cid, socket=None):
    """A session with `socket`, entered in the calling context."""
    sess = twmain.open_session(cid, socket if socket is not None else FakeSocket())
    set_context_var(ctx_clientid, cid)
    return sess


def run_with_sender(scenario):
    """asyncio.run(scenario()) with background_send_task running as a task;
    all queued items are handled before the result is returned."""
    async def outer():
        sender = asyncio.get_running_loop().create_task(ts.background_send_task())
        await asyncio.sleep(0)                       # let it take over the loop
        try:
            result = await scenario()
            await asyncio.wait_for(ts.message_queue.join(), 5)
            return result
        finally:
            sender.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await sender

    return asyncio.run(outer())


# ================================================================ namespace

def test_star_import_gives_exactly_the_five_names():
    ns = {}
    exec("from tidestream import *", ns)
    ns.pop("__builtins__")
    assert sorted(ns) == sorted(["send_message", "experimental_js", "exec_js", "eval_js", "loadvue"])
    assert ts.__all__ == ["send_message", "experimental_js", "exec_js", "eval_js", "loadvue"]
    assert ns["send_message"] is ts.send_message and ns["loadvue"] is sys.modules["tidewell.tw_core.vuetify"].loadvue


def test_one_module_under_both_names():
    import tidewell.tidestream as long_name
    assert long_name is ts and sys.modules["tidestream"] is sys.modules["tidewell.tidestream"]


def test_names_of_the_namespace():
    assert ts.template is tw_core.vuetify
    assert ts.modules.get("pages.never-registered") is None
    # the module's own functions replace the same names of the star import
    assert tw_core.send_message is not ts.send_message
    assert ts.send_binary_message is not tw_core.send_binary_message
    assert ts.send_message.__module__ == "tidewell.tidestream"
    # the rest of tw_core's namespace is passed on unchanged
    for name in tw_core.__all__:
        if name not in ("send_message", "send_binary_message", "batch_data"):  # batch_data: per session
            assert getattr(ts, name) is getattr(tw_core, name), name
    assert ts.myprint is tidewell.tw_core.print.myprint
    assert ts.Event is tidewell.tw_core.base.Event and ts.base is tidewell.tw_core.base.base
    assert ts.clear_components_by_clientid is twmain.clear_components_by_clientid
    assert ts.LocalStorage is twmain.LocalStorage
    assert isinstance(ts.storage, twmain.LocalStorage)
    assert isinstance(ts.message_queue, asyncio.Queue)
    # standard modules and packages under their names
    import pandas, yaml, easydict, functools, io, urllib.parse, textwrap as tw_textwrap
    from PIL import Image
    assert ts.pd is pandas and ts.yaml is yaml and ts.EasyDict is easydict.EasyDict
    assert ts.Image is Image and ts.BytesIO is io.BytesIO and ts.urlparse is urllib.parse.urlparse
    assert ts.wraps is functools.wraps and ts.dedent is tw_textwrap.dedent and ts.asyncio is asyncio


WIDGETS = ("affix anchor audio wave_audio wavedeck autocomplete avatar badge breadcrumb button "
           "button_group button_toggle card section container carousel checkbox checkboxes huepicker "
           "collapse columns panes descriptions dialog divider empty grid htmlview icon icon_with_bg "
           "image input text_input textarea numfield link itempane markdown md menu notebox overlay "
           "panel askpop radio rate row col center pickbox slider space splitter switch table "
           "tableprior tabs text timer video upload alert write plot tag").split()


def test_widget_names_are_the_objects_of_tw_ui():
    assert len(WIDGETS) == 65
    for name in WIDGETS:
        assert getattr(ts, name) is getattr(tw_ui, name), name


def test_mymodules_registry():
    reg = ts.mymodules()
    assert type(reg).__mro__ == (ts.mymodules, object)
    assert reg.get("main") is None
    reg.add("main", sys)
    reg.add("pages.demo", os)
    assert reg.get("main") is sys and reg.get("pages.demo") is os and reg._data == {"main": sys, "pages.demo": os}
    new = {"x": 1}
    reg.add("_data", new)                     # replaces the whole mapping
    assert reg._data is new and reg.get("main") is None and reg.get("x") == 1
    assert isinstance(ts.modules, ts.mymodules)


FUNCTIONS = {
    "send_message": "(func, data)",
    "send_binary_message": "(data)",
    "get_socket": "()",
    "get_true_clientid": "()",
    "background_send_task": "()",
    "refresh_page": "(pagename='', **kwargs)",
    "refresh": "(pagename='', **kwargs)",
    "refresh_page_as": "(state, pagename='')",
    "thread": "(func)",
    "execute_func_with_error_handling":
        "(func, args, kwargs, client_id, task_id, loop, default_start, default_end)",
    "notify": "(title, msg, type='', duration=4500, position='top-right', dangerouslyUseHTMLString=False)",
    "experimental_js": "(jscode)",
    "exec_js": "(jscode)",
    "eval_js": "(jscode)",
    "system_api": "(command, **kwargs)",
    "debug": "(*args)",
    "print": "(*args, color='green', force_verbose=True, **kwargs)",
}


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_functions_are_introspectable(name):
    fn = getattr(ts, name)
    assert str(inspect.signature(fn)) == FUNCTIONS[name]
    assert fn.__name__ == name and fn.__module__ == "tidewell.tidestream"
    assert inspect.iscoroutinefunction(fn) == (name in ("background_send_task", "refresh_page_as"))


def test_import_starts_nothing():
    code = """
        import asyncio, threading
        import tidewell.tidestream as ts
        print(threading.active_count(), ts.message_queue.qsize(), ts._send_loop)
        print(ts.modules.get("main"), ts.modules.get("pages.demo"), ts.modules._data)
        try:
            asyncio.get_running_loop()
        except RuntimeError:
            print("no loop")
    """
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=ROOT, capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[-3:] == ["1 0 None", "None None {}", "no loop"]
    assert "tidestream" not in proc.stdout and "WebSocket" not in proc.stdout


# ================================================================ send path

@pytest.mark.parametrize("func, data, expected", [
    ("notify", {"title": "t", "msg": "m"},
     command_frame("notify", {"title": "t", "msg": "m"})),
    ("notify", {"fn": print, "s": {1, 2}, "b": b"x", "t": (1, [2, None])},
     '{"type":"server_command","func":"notify","data":{"fn":true,"s":true,"b":true,"t":[1,[2,null]]}}'),
    ("message", {"msg": "Grüße ✓ 𝄞", "n": math.nan, "i": -math.inf, math.inf: [math.inf], 1: True, None: 2.5},
     command_frame("message", {"msg": "Grüße ✓ 𝄞", "n": None, "i": None, "Infinity": [None], 1: True,
                               None: 2.5})),        # no NaN / Infinity token: a browser refuses them
    ("server_mutation", {"mutations": {"mode": "replace"}, "components": {"main_1": {"handlers": {"c": len}}},
                         "extra": 1},
     '{"type":"server_mutation","mutations":{"mode":"replace"},"components":{"main_1":{"handlers":{"c":true}}}}'),
    ("call_method", [], command_frame("call_method", [])),
], ids=["command", "no-json-form-values", "unicode-nan-keys", "mutation", "list-payload"])
def test_text_frames_byte_for_byte(func, data, expected):
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        assert ts.send_message(func, data) is None

    run_with_sender(scenario)
    assert sock.frames == [expected]
    assert list(json.loads(sock.frames[0]))[0] == "type"


def test_binary_frame_and_keyword_arguments():
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        assert ts.send_binary_message(b"\x00\x01pcm\xff") is None
        ts.send_binary_message(data=bytearray(b"ab"))
        ts.send_message(data={"k": 1}, func="notify")

    run_with_sender(scenario)
    assert sock.frames == [b"\x00\x01pcm\xff", b"ab", command_frame("notify", {"k": 1})]


def test_payload_is_encoded_when_written():
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        payload = {"n": 1}
        ts.send_message("notify", payload)
        payload["n"] = 2                    # changed after queueing, before the write
        assert ts.message_queue.qsize() == 1
        item = ts.message_queue._queue[0]
        assert item == (sock, "notify", payload) and item[2] is payload

    run_with_sender(scenario)
    assert sock.frames == [command_frame("notify", {"n": 2})]


def test_queue_order_across_clients():
    a, b = FakeSocket(), FakeSocket()
    written = []
    a.send_text = lambda text, _f=a.send_text: (written.append("A"), _f(text))[1]
    b.send_text = lambda text, _f=b.send_text: (written.append("B"), _f(text))[1]

    async def scenario():
        ctx_a, ctx_b = contextvars.Context(), contextvars.Context()
        ctx_a.run(open_client, "A", a)
        ctx_b.run(open_client, "B", b)
        ctx_a.run(ts.send_message, "notify", {"n": "A1"})
        ctx_b.run(ts.send_message, "notify", {"n": "B1"})
        ctx_a.run(ts.send_message, "notify", {"n": "A2"})

    run_with_sender(scenario)
    assert written == ["A", "B", "A"]
    assert a.frames == [command_frame("notify", {"n": "A1"}), command_frame("notify", {"n": "A2"})]
    assert b.frames == [command_frame("notify", {"n": "B1"})]


def test_failures_are_reported_and_the_task_goes_on(myprint):
    good, bad = FakeSocket(), FakeSocket(fail=True)

    async def scenario():
        ctx_bad = contextvars.Context()
        ctx_bad.run(open_client, "bad", bad)
        open_client("good", good)
        ts.send_message("notify", {(1, 2): "tuple key"})
        ts.send_message("server_mutation", {"mutations": {}})
        ctx_bad.run(ts.send_message, "notify", {"lost": True})
        loop_dict = {}
        loop_dict["self"] = loop_dict
        ts.send_message("notify", loop_dict)
        ts.message_queue.put_nowait((good, "notify"))           # malformed items
        ts.message_queue.put_nowait(42)
        ts.send_message("notify", {"ok": 1})
        await asyncio.wait_for(ts.message_queue.join(), 5)      # every item counted done
        assert ts.message_queue._unfinished_tasks == 0

    run_with_sender(scenario)
    assert good.frames == [command_frame("notify", {"ok": 1})]
    assert [c[1] for c in myprint.calls] == [{}] * 6
    assert [c[0] for c in myprint.calls] == [
        (SEND_FAILED + "keys must be str, int, float, bool or None, not tuple",),
        (SEND_FAILED + "'components'",),
        (SEND_FAILED + "peer gone",),
        (SEND_FAILED + "Circular reference detected",),
        (SEND_FAILED + "not enough values to unpack (expected 3, got 2)",),
        (SEND_FAILED + "cannot unpack non-iterable int object",),
    ]


def test_stalled_socket_timeout_is_a_failure_line(myprint):
    """A socket whose send raises after its time limit (as the server's do)
    is a failed send like any other; the next client's frame follows."""
    class Stalled(FakeSocket):
        async def send_text(self, text):
            raise TimeoutError("websocket send timed out after 0.01 s")

    ok = FakeSocket()

    async def scenario():
        ctx = contextvars.Context()
        ctx.run(open_client, "slow", Stalled())
        ctx.run(ts.send_message, "notify", {})
        open_client("ok", ok)
        ts.send_message("notify", {"after": 1})

    run_with_sender(scenario)
    assert myprint.calls == [((SEND_FAILED + "websocket send timed out after 0.01 s",), {})]
    assert ok.frames == [command_frame("notify", {"after": 1})]


@pytest.mark.parametrize("setup", ["unset", "unknown client", "socket None"])
@pytest.mark.parametrize("send, args, warning", [
    (lambda: ts.send_message, ("notify", {}), NO_SOCKET),
    (lambda: ts.send_binary_message, (b"x",), NO_SOCKET_BINARY),
], ids=["send_message", "send_binary_message"])
def test_no_socket_drops_with_warning(myprint, setup, send, args, warning):
    def body():
        if setup == "unknown client":
            set_context_var(ctx_clientid, "nobody")
        elif setup == "socket None":
            twmain.open_session("nosock", None)
            set_context_var(ctx_clientid, "nosock")
        assert ts.get_socket() is None
        return send()(*args)

    before = ts.message_queue.qsize()
    assert contextvars.Context().run(body) is None
    assert myprint.calls == [((warning,), {})]
    assert ts.message_queue.qsize() == before


def test_get_socket_follows_the_context():
    sock = FakeSocket()
    ctx = contextvars.Context()
    ctx.run(open_client, "A", sock)
    assert ctx.run(ts.get_socket) is sock
    assert contextvars.Context().run(ts.get_socket) is None
    with pytest.raises(TypeError):
        ts.get_socket(1)


def test_argument_errors_of_the_send_functions():
    with pytest.raises(TypeError, match=r"send_message\(\) missing 1 required positional argument: 'data'"):
        ts.send_message("notify")
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        ts.send_message("a", {}, 1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        ts.send_binary_message(b"", x=1)


def test_items_queued_before_the_task_starts_wait_for_it():
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        ts.send_message("notify", {"n": 1})              # no send task yet: queued directly
        assert ts.message_queue.qsize() == 1
        sender = asyncio.get_running_loop().create_task(ts.background_send_task())
        try:
            await asyncio.wait_for(ts.message_queue.join(), 5)
        finally:
            sender.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await sender
        assert ts._send_loop is None                       # forgotten when the task ends

    asyncio.run(scenario())
    assert sock.frames == [command_frame("notify", {"n": 1})]


def test_sends_from_worker_threads_are_handed_to_the_loop_in_order(monkeypatch):
    sock = FakeSocket()
    put_threads = []

    class RecordingQueue(asyncio.Queue):
        def put_nowait(self, item):
            put_threads.append(threading.get_ident())
            super().put_nowait(item)

    def worker(n):
        set_context_var(ctx_clientid, "A")
        for i in range(n):
            ts.send_message("notify", {"i": i})
        ts.send_binary_message(b"end")

    monkeypatch.setattr(ts, "message_queue", RecordingQueue())

    async def scenario():
        open_client("A", sock)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, worker, 200)
        t = threading.Thread(target=contextvars.Context().run, args=(worker, 3))
        t.start()
        t.join()
        await asyncio.sleep(0)
        return threading.get_ident()

    loop_thread = run_with_sender(scenario)
    texts = [command_frame("notify", {"i": i}) for i in range(200)] + [b"end"]
    texts += [command_frame("notify", {"i": i}) for i in range(3)] + [b"end"]
    assert sock.frames == texts
    assert set(put_threads) == {loop_thread}


def test_a_new_event_loop_takes_over_the_waiting_items():
    sock = FakeSocket()

    async def first():
        open_client("A", sock)
        ts.send_message("notify", {"n": 1})

    run_with_sender(first)
    first_queue = ts.message_queue           # now tied to the first, closed loop

    def between():                           # no send task runs: the item waits
        set_context_var(ctx_clientid, "A")
        ts.send_message("notify", {"n": 2})

    contextvars.Context().run(between)
    assert first_queue.qsize() == 1

    async def second():
        pass

    run_with_sender(second)
    assert ts.message_queue is not first_queue
    assert sock.frames == [command_frame("notify", {"n": 1}), command_frame("notify", {"n": 2})]


def test_get_true_clientid():
    async def in_task():
        return ts.get_true_clientid()

    async def scenario():
        loop = asyncio.get_running_loop()
        task = loop.create_task(in_task())
        clients.tasks[id(task)] = "client-7"
        try:
            assert await task == "client-7"
        finally:
            clients.tasks.pop(id(task), None)
        with pytest.raises(KeyError):
            await loop.create_task(in_task())

    asyncio.run(scenario())

    results = []

    def loop_not_running():
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        try:
            results.append(ts.get_true_clientid())
        finally:
            asyncio.set_event_loop(None)
            loop.close()

    def no_loop():
        try:
            ts.get_true_clientid()
        except RuntimeError as e:
            results.append(type(e))

    for target in (loop_not_running, no_loop):
        t = threading.Thread(target=target)
        t.start()
        t.join()
    assert results == [None, RuntimeError]


# ================================================================ page refresh

def make_page(sess):
    """Two records on the session's manager; the first has a handler."""
    m = sess.manager
    m.add_component("vuetify", {"template": "<b/>", "options": {"data": {"v": 1}}}, {"click": print})
    m.add_component("html", {"html": "<i/>"}, None)
    return dict(m.components)


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (("second_demo",), {}),
    ((), {"pagename": "main"}),
    ((), {"color": "red"}),
], ids=["none", "page key", "main by keyword", "other keyword"])
def test_refresh_page_sends_the_session_state(args, kwargs):
    sock = FakeSocket()

    async def scenario():
        sess = open_client("A", sock)
        comps = make_page(sess)
        assert ts.refresh_page(*args, **kwargs) is None
        return comps

    comps = run_with_sender(scenario)
    assert sock.frames == [mutation_frame({"mode": "replace"}, comps)]
    assert '"handlers":{"click":true}' in sock.frames[0]


def test_refresh_page_keywords_and_errors(monkeypatch):
    sock, other_sock = FakeSocket(), FakeSocket()
    seen = []
    real = ts.get_active_components

    def spy(state, *rest, **kw):
        seen.append((state, rest, kw))
        return real(state, *rest, **kw)

    class OtherState(clients.SessionState):
        def mutations(self):
            return {"mode": "merge"}

    async def scenario():
        ctx = contextvars.Context()
        other = ctx.run(open_client, "B", other_sock)
        other_comps = make_page(other)
        sess = open_client("A", sock)
        monkeypatch.setattr(ts, "get_active_components", spy)
        s = OtherState("B", socket=other_sock)
        ts.refresh_page(session_state=s)               # state of B, socket of the caller (A)
        ts.refresh_page("x", taskid=7)
        with pytest.raises(TypeError):
            ts.refresh_page("a", "b")
        assert ts.refresh() is None
        return sess, s, other_comps

    sess, s, other_comps = run_with_sender(scenario)
    assert seen == [(s, (None,), {}), (sess.state, (7,), {}), (sess.state, (None,), {})]
    assert sock.frames == [mutation_frame({"mode": "merge"}, other_comps),
                           mutation_frame({"mode": "replace"}, {}),
                           mutation_frame({"mode": "replace"}, {})]
    assert other_sock.frames == []


def test_refresh_forwards_to_refresh_page(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ts, "refresh_page", rec)
    assert ts.refresh() is None
    assert ts.refresh("p", taskid=3, x=1) is None
    assert rec.calls == [(("",), {}), (("p",), {"taskid": 3, "x": 1})]


def test_refresh_page_as_writes_at_once():
    sock = FakeSocket()

    async def scenario():
        sess = open_client("A", sock)
        comps = make_page(sess)
        ts.send_message("notify", {"queued": True})       # waits: no send task runs
        assert await ts.refresh_page_as(sess.state) is None
        assert await ts.refresh_page_as(sess.state, "second_x") is None
        assert ts.message_queue.qsize() == 1
        with pytest.raises(KeyError):
            await ts.refresh_page_as({})
        return comps

    comps = asyncio.run(scenario())
    assert sock.frames == [mutation_frame({"mode": "replace"}, comps)] * 2


# ================================================================ browser commands

APP_ERROR = {"title": "App Error", "msg": "bad", "type": "error", "duration": 4500,
             "position": "top-right", "dangerouslyUseHTMLString": False}


@pytest.mark.parametrize("call, func, payload", [
    (lambda: ts.notify("T", "M"), "notify",
     {"title": "T", "msg": "M", "type": "", "duration": 4500, "position": "top-right",
      "dangerouslyUseHTMLString": False}),
    (lambda: ts.notify(title="App Error", msg="bad", type="error"), "notify", APP_ERROR),
    (lambda: ts.notify("T", "<b>M</b>", "success", 0, "bottom-left", True), "notify",
     {"title": "T", "msg": "<b>M</b>", "type": "success", "duration": 0, "position": "bottom-left",
      "dangerouslyUseHTMLString": True}),
    (lambda: ts.experimental_js("alert(1)"), "experimental_js", {"jscode": "alert(1)"}),
    (lambda: ts.exec_js("alert(1)"), "experimental_js", {"jscode": "alert(1)"}),
    (lambda: ts.eval_js(jscode="1 + 1"), "experimental_js", {"jscode": "1 + 1"}),
    (lambda: ts.system_api("reload"), "system_api", {"apiname": "reload"}),
    (lambda: ts.system_api("copy", text="x", n=2), "system_api", {"text": "x", "n": 2, "apiname": "copy"}),
    (lambda: ts.system_api(command="c", a=1, apiname="zz", b=2), "system_api", {"a": 1, "apiname": "c", "b": 2}),
], ids=["notify-defaults", "app-error", "notify-all", "experimental_js", "exec_js", "eval_js",
        "system_api-bare", "system_api-kwargs", "system_api-apiname"])
def test_command_payloads(monkeypatch, call, func, payload):
    rec = Recorder()
    monkeypatch.setattr(ts, "send_message", rec)       # looked up at call time
    assert call() is None
    assert rec.calls == [((func, payload), {})]
    assert list(rec.calls[0][0][1]) == list(payload)


def test_debug_payload(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ts, "send_message", rec)
    open_client("B")  # another session: its client id and records stay out of A's dump
    sess = open_client("A")
    make_page(sess)
    twmain.cm.add_component("html", {}, None)
    ts.debug()
    ts.debug(1, 2, 3)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        ts.debug(x=1)
    assert len(rec.calls) == 2 and rec.calls[0] == rec.calls[1]
    (func, payload), _ = rec.calls[0]
    assert func == "debug"
    assert list(payload) == ["cm_pools", "cm_pools_len", "cm comp", "cm com_len", "cm", "cm len", "clientid"]
    assert payload["cm_pools"] == {"A": twmain.cm_pools["A"]} and payload["cm_pools_len"] == 2
    assert payload["cm comp"] is sess.manager.components and payload["cm com_len"] == 2
    assert payload["cm"] is twmain.cm.components and payload["cm len"] == 1
    assert payload["clientid"] == "A"


def test_command_argument_errors_send_nothing(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ts, "send_message", rec)
    for call in (lambda: ts.notify("only title"), lambda: ts.system_api("a", "b"),
                 lambda: ts.exec_js(), lambda: ts.notify("t", "m", "", 1, "p", False, 7)):
        with pytest.raises(TypeError):
            call()
    assert rec.calls == []


def test_commands_without_socket_only_warn(myprint):
    calls = [lambda: ts.notify("t", "m"), lambda: ts.experimental_js("x"), lambda: ts.exec_js("x"),
             lambda: ts.eval_js("x"), lambda: ts.system_api("x"), lambda: ts.debug(),
             lambda: ts.refresh_page(), lambda: ts.refresh()]
    for call in calls:
        assert contextvars.Context().run(call) is None
    assert myprint.calls == [((NO_SOCKET,), {})] * len(calls)


def test_commands_reach_the_browser():
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        ts.notify("T", "M")
        ts.eval_js("1")
        ts.system_api("c", k=None)

    run_with_sender(scenario)
    assert sock.frames == [
        command_frame("notify", {"title": "T", "msg": "M", "type": "", "duration": 4500,
                                 "position": "top-right", "dangerouslyUseHTMLString": False}),
        command_frame("experimental_js", {"jscode": "1"}),
        command_frame("system_api", {"k": None, "apiname": "c"}),
    ]


@pytest.mark.parametrize("args, kwargs, expected_kwargs", [
    (("a", "b"), {}, {"color": "green", "force_verbose": True}),
    (("a",), {"color": "red"}, {"color": "red", "force_verbose": True}),
    ((), {"force_verbose": False, "sep": "-", "end": ""},
     {"color": "green", "force_verbose": False, "sep": "-", "end": ""}),
])
def test_print_forwards_to_myprint(myprint, args, kwargs, expected_kwargs):
    assert ts.print(*args, **kwargs) is None
    assert myprint.calls == [(args, expected_kwargs)]
    assert list(myprint.calls[0][1]) == list(expected_kwargs)


def test_print_writes_to_the_console(capsys):
    ts.print("hello", 3)
    assert capsys.readouterr().out == "hello 3\n"


def test_the_send_task_watches_its_wake_up_channel_while_it_runs():
    """Sends from other threads wake the loop through a socket pair the send task watches from
    its start to its end; nothing of it stays open afterwards."""
    sock = FakeSocket()

    def worker():
        set_context_var(ctx_clientid, "A")
        for i in range(50):
            ts.send_message("notify", {"i": i})

    async def scenario():
        open_client("A", sock)
        wake = ts._send_wake
        assert isinstance(wake, tuple) and len(wake) == 4
        for k in range(1, 4):
            t = threading.Thread(target=contextvars.Context().run, args=(worker,))
            t.start()
            t.join()
            await asyncio.wait_for(_until(lambda: len(sock.frames) == 50 * k), 5)
        return wake

    wake = run_with_sender(scenario)
    assert ts._send_wake is None and wake[0].fileno() == -1 and wake[1].fileno() == -1
    assert sock.frames == [command_frame("notify", {"i": i}) for i in range(50)] * 3


async def _until(condition):
    while not condition():
        await asyncio.sleep(0.01)
