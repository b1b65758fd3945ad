"""Platform layer: module identity, component manager, sessions, send path,
web server."""
import asyncio
import contextvars
import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import tidewell
from tidewell import server as tw_server
from tidewell.tw_core import main as twmain, clients as twclients, transport, utils as twutils
from tidewell.tw_core.base import Event
from tidewell.tw_core.clients import config, ctx_clientid, set_context_var, util

from fakes import FakeSocket, app_clients, close_sessions, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY = sys.executable


def run_python(code):
    """Run `code` in a fresh interpreter (clean import state); its stdout."""
    proc = subprocess.run([PY, "-c", textwrap.dedent(code)], cwd=ROOT, capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


@pytest.fixture(autouse=True)
def clean_sessions():
    yield
    close_sessions()


@pytest.fixture
def in_session():
    """Open sessions with fake sockets and enter their client context."""
    def enter(cid, socket=None):
        sess = twmain.open_session(cid, socket)
        set_context_var(ctx_clientid, cid)      # takes on the session's page too
        return sess
    yield enter
    ctx_clientid.set(None)


# ------------------------------------------------------------ module identity

def test_short_and_long_names_are_one_module():
    out = run_python("""
        import sys
        import tidewell
        import tw_core, tw_core.main, tw_core.clients, tw_ui, tw_api, tw_modules
        import tw_core.registry                  # first imported by its short name
        import tidewell.tw_core.main, tidewell.tw_core.registry
        pairs = [(tw_core, tidewell.tw_core), (tw_core.main, tidewell.tw_core.main),
                 (tw_core.registry, tidewell.tw_core.registry), (tw_ui, tidewell.tw_ui)]
        print(all(a is b for a, b in pairs))
        # one load: the session registry exists once
        print(tw_core.clients.sessions is tidewell.tw_core.registry.registry.sessions)
        print(tw_core.main.__spec__.name, sys.modules["tw_core.main"] is sys.modules["tidewell.tw_core.main"])
        print(sum(1 for m in sys.modules.values() if getattr(m, "__file__", "") == tw_core.registry.__file__))
        try:
            import tw_core.no_such_module
        except ModuleNotFoundError as e:
            print("missing", e.name)
        # the package API is there and the package started nothing
        import threading
        print(callable(tidewell.getcm), tidewell.session is tw_core.clients.session,
              threading.active_count())
    """)
    # modules print their import banners ("this is module handlers", ...)
    lines = [line for line in out.split("\n") if not line.startswith("this is module ")]
    assert lines[:6] == ["True", "True", "tidewell.tw_core.main True", "2",
                         "missing tw_core.no_such_module", "True True 1"]


def test_extension_modules_keep_one_identity():
    pytest.importorskip("tidewell.tw_core.vuetify")
    out = run_python("""
        import sys
        import tidewell
        import tw_core.vuetify
        import tw_core
        print(sys.modules["tw_core.vuetify"] is sys.modules["tidewell.tw_core.vuetify"])
        vuetify_class = sys.modules["tidewell.tw_core.vuetify"].vuetify
        print(tw_core.vuetify is vuetify_class and tidewell.vuetify is vuetify_class)  # not rebound
        import tw_core.template as t1              # first imported by its short name
        import tidewell.tw_core.template as t2
        print(t1 is t2, issubclass(t1.AutoUpdateDict, sys.modules["tw_core.vuetify"].AutoUpdateDict))
    """)
    # modules print their import banners ("this is module button", ...)
    lines = [line for line in out.split("\n") if not line.startswith("this is module ")]
    assert " ".join(lines).split() == ["True", "True", "True", "True"]


# ------------------------------------------------------------ component manager

def build_page(manager):
    """A small page: a container with two children, a section, a second page."""
    a = manager.add_component("vuetify", {"template": "<div/>"}, None)
    manager.container_stack.append(a["id"])
    b = manager.add_component("vuetify", {}, None)
    section = {"id": a["id"], "owner": "columns", "index": 0, "sec_id": "ab12cd34-column-0"}
    manager.container_stack.append(section)
    c = manager.add_component("html", {}, {"click": print})
    manager.container_stack.pop()
    manager.container_stack.pop()
    config.cp = "second_reports/daily"
    d = manager.add_component("vuetify", {}, None)
    e = manager.add_component("when", {"when_condition": False}, None, lambda: True)
    config.cp = "main"
    f = manager.add_component("vuetify", {}, None)
    return a, b, c, d, e, f


def test_records_ids_pages_and_placement():
    def run():
        return build_page(twmain.ComponentManager())
    a, b, c, d, e, f = contextvars.Context().run(run)
    assert [r["id"] for r in (a, b, c, d, e, f)] == [
        "main_1", "main_2", "main_3", "second_reports___daily_1", "second_reports___daily_2", "main_4"]
    assert [r["page"] for r in (a, d)] == ["main", "second_reports___daily"]
    assert (a["parent"], a["slot"]) == (None, None)
    assert (b["parent"], b["slot"]) == ("main_1", None)
    assert (c["parent"], c["slot"]) == ("main_1", "ab12cd34-column-0")
    assert (f["parent"], f["slot"]) == (None, None)
    assert c["handlers"] == {"click": print}
    assert "when" in e and "when" not in f
    assert list(a) == ["id", "type", "page", "content", "handlers", "parent", "slot"]
    # a second run gives the same ids
    g = contextvars.Context().run(run)
    assert [r["id"] for r in g] == [r["id"] for r in (a, b, c, d, e, f)]


def test_content_is_the_given_dict_and_when_is_evaluated(in_session):
    sess = in_session("c1")
    content = {"when_condition": False, "options": {}}
    flag = {"on": False}
    rec = twmain.getcm().add_component("when", content, None, lambda: flag["on"])
    assert rec["content"] is content
    assert twmain.get_active_components(sess.state)[rec["id"]]["content"]["when_condition"] is False
    flag["on"] = True
    twmain.get_active_components(sess.state)
    assert content["when_condition"] is True


def test_getcm_follows_the_client_context(in_session):
    assert twmain.getcm() is twmain.cm          # no client: the template manager
    a = in_session("a")
    rec_a = twmain.getcm().add_component("vuetify", {}, None)
    b = in_session("b")
    rec_b = twmain.getcm().add_component("vuetify", {}, None)
    assert twmain.getcm() is b.manager and twmain.cm_pools["a"] is a.manager
    assert list(a.manager.components) == [rec_a["id"]] and list(b.manager.components) == [rec_b["id"]]
    assert a.manager.components[rec_a["id"]] is not b.manager.components[rec_b["id"]]
    assert twmain.get_active_components(a.state) is a.manager.components
    assert twmain.get_active_components(None, clientid="b") is b.manager.components
    assert twmain.cm.components == {}
    # a context whose client is gone never writes into the template or another session
    twmain.close_session("b")
    orphan = twmain.getcm()
    orphan.add_component("vuetify", {}, None)
    assert orphan is twmain.getcm() and orphan not in (twmain.cm, a.manager)
    assert twmain.cm.components == {} and len(a.manager.components) == 1


def test_page_key_is_context_local_and_follows_the_session(in_session):
    sess = in_session("s1")
    config.cp = "second_about"
    seen = {}

    def other_thread():
        seen["plain"] = config.cp                  # another context: its own page
        set_context_var(ctx_clientid, "s1")        # a worker handed this client
        seen["worker"] = config.cp
    t = threading.Thread(target=other_thread)
    t.start()
    t.join()
    assert seen == {"plain": "main", "worker": "second_about"}
    assert sess.page == "second_about"
    other = in_session("s2")
    assert config.cp == other.page == "main"


# ------------------------------------------------------------ session objects

def test_session_state_event_and_storage(in_session):
    assert twclients.session.getclientid() is None
    sess = in_session("s1", FakeSocket())
    state = twclients.session.get_session_state()
    assert state is sess.state and state["socket"] is sess.socket and "cid" in state
    assert state.mutations() == {"mode": "replace"}
    json.dumps(state.mutations())
    copy = twclients.get_state_copy("s1")
    assert copy is not state and copy["socket"] is state["socket"] and copy.clientid == "s1"
    twclients.tw.store["k"] = 1
    storage = twclients.get_storage()
    assert storage.k == 1 and storage["k"] == 1 and storage.missing is None and storage.get("x", 2) == 2
    in_session("s2")
    assert twclients.tw.store == {} and storage.k is None   # per session

    ev = Event()
    ev.value, ev.data = {"type": "localStorage_sync", "data": {"a": 1}}, {}
    assert ev.get("type") == "localStorage_sync" and ev.get("data") == {"a": 1}
    assert ev.get("nothing", 5) == 5 and Event().bytes_len == 0


def test_handle_event_data_merges_without_touching_the_event():
    ev = Event()
    ev.value, ev.data = 3, {"a": 1, "k": 1}
    out = twutils.handle_event_data(ev, {"k": 2})
    assert out.value == 3 and out.data == {"a": 1, "k": 2} and ev.data == {"a": 1, "k": 1}
    ev.data = "x"
    assert twutils.handle_event_data(ev, {"k": 2}).data == {"frontend_data": "x", "component_data": {"k": 2}}
    assert twutils.handle_event_data(ev, None) is ev


def test_call_python_runs_only_registered_functions(in_session, capsys, tmp_path):
    calls = []
    util.register("global_fn", lambda *a, **k: calls.append(("global", a, k)))
    in_session("s1")

    @util.register("greet")
    def greet(name, punct="!"):
        calls.append(("greet", name, punct))

    util.event_handle({"name": "greet", "args": ["ann"], "kwargs": {"punct": "?"}})
    util.event_handle({"name": "global_fn", "args": [1]})
    marker = tmp_path / "pwned"
    for bad in [{"name": "os.system", "args": [f"touch {marker}"]},
                {"name": "eval", "args": ["1"]},
                {"name": "__import__", "args": ["os"]},
                {"name": "greet", "args": "ann"},
                "greet", None]:
        util.event_handle(bad)
    assert calls == [("greet", "ann", "?"), ("global", (1,), {})]
    assert not marker.exists()
    out = capsys.readouterr().out
    assert "no function registered under 'os.system'" in out and "'eval'" in out
    # a name registered in one session is not callable from another
    in_session("s2")
    util.event_handle({"name": "greet", "args": ["bob"]})
    assert len(calls) == 2
    util.unregister("global_fn")


# ------------------------------------------------------------ send path

def test_update_cm_sends_one_merge_frame(in_session, capsys):
    async def scenario():
        sender = tw_server.start_sender()
        sock = FakeSocket()
        sess = in_session("c1", sock)
        rec = twmain.getcm().add_component("vuetify", {"options": {"data": {"label": "x"}}},
                                           {"click": print})
        sess.initial_run = True
        twmain.update_cm(rec["id"])                          # silent during the first run
        sess.initial_run = False
        loop = asyncio.get_running_loop()
        # from a worker thread, as a widget in an event handler would
        await loop.run_in_executor(None, contextvars.copy_context().run, twmain.update_cm, rec["id"])
        await wait_for(lambda: sock.frames)
        await asyncio.sleep(0.05)
        sender.cancel()
        return sock.frames, rec

    frames, rec = asyncio.run(scenario())
    assert frames == [{"type": "server_mutation", "mutations": {"mode": "merge"},
                       "components": {rec["id"]: {**rec, "handlers": {"click": True}}}}]
    assert list(frames[0]) == ["type", "mutations", "components"]
    # no socket: nothing sent, and no warning either
    twmain.update_cm("main_1")
    assert "WebSocket" not in capsys.readouterr().out


def test_send_path_frames_and_failures(in_session, capsys):
    async def scenario():
        sender = tw_server.start_sender()
        bad, good = FakeSocket(fail=True), FakeSocket()
        in_session("bad", bad)
        transport.send_message("notify", {"msg": "lost"})
        in_session("good", good)
        transport.send_message("notify", {"title": "t", "fn": print, "s": {1}})
        transport.send_message("server_mutation", {"mutations": {"mode": "replace"}, "components": {}, "x": 1})
        transport.send_message("server_mutation", {"mutations": {}})        # malformed: dropped
        transport.send_binary_message(b"\x00\x01pcm")
        await wait_for(lambda: len(good.frames) == 3)
        await asyncio.sleep(0.05)
        sender.cancel()
        return good.frames

    frames = asyncio.run(scenario())
    assert frames == [
        {"type": "server_command", "func": "notify", "data": {"title": "t", "fn": True, "s": True}},
        {"type": "server_mutation", "mutations": {"mode": "replace"}, "components": {}},
        b"\x00\x01pcm",
    ]
    out = capsys.readouterr().out
    assert out.count("WebSocket发送失败（连接可能已关闭）: ") == 2 and "'components'" in out
    # without a client socket the command is dropped with the warning
    ctx = contextvars.Context()
    ctx.run(transport.send_message, "notify", {})
    ctx.run(transport.send_binary_message, b"x")
    out = capsys.readouterr().out
    assert "[tidestream] WebSocket连接无效，无法发送\n" in out
    assert "[tidestream] WebSocket连接无效，无法发送二进制消息" in out


def test_the_send_path_is_installed_by_tidestream(capsys):
    ts = sys.modules["tidewell.tidestream"]
    # tidestream installs its own functions when it loads; tw_core imports nothing above it
    assert transport.installed_send_path() == (ts.send_message, ts.send_binary_message, ts.notify)
    assert tidewell.tw_core.send_message is transport.send_message
    saved = transport.installed_send_path()
    sent = []
    try:
        transport.install_send_path(lambda func, data: sent.append((func, data)),
                                    lambda data: sent.append(("binary", data)),
                                    lambda **kw: sent.append(("notify", kw)))
        assert tidewell.tw_core.send_message("notify", {"msg": "m"}) is None
        assert tidewell.tw_core.send_binary_message(b"x") is None
        try:
            raise KeyError("user bug")
        except KeyError as e:
            transport.report_app_error(e)
        with pytest.raises(TypeError):
            transport.install_send_path("not callable", print)
    finally:
        transport.install_send_path(*saved)
    assert sent == [("notify", {"msg": "m"}), ("binary", b"x"),
                    ("notify", {"title": "App Error", "msg": "KeyError: 'user bug'", "type": "error", "duration": 0})]
    assert "KeyError: 'user bug'" in capsys.readouterr().err
    # no module of tw_core imports tidestream
    tw_core_dir = os.path.join(ROOT, "tidewell", "tw_core")
    for name in os.listdir(tw_core_dir):
        if name.endswith(".py"):
            with open(os.path.join(tw_core_dir, name), encoding="utf-8") as f:
                code = [line for line in f if line.lstrip().startswith(("import ", "from "))]
            assert not [line for line in code if "tidestream" in line], name


# ------------------------------------------------------------ web server

APP = """
import tidewell as tw
from tidewell.tw_core import getcm, util

m = getcm()
card = m.add_component("vuetify", {"template": "<div>{{ data.label }}</div>",
                                   "options": {"data": {"label": "hello"}}}, None)
m.container_stack.append(card["id"])
m.add_component("vuetify", {"template": "<span/>", "options": {"data": {}}}, None)
m.container_stack.pop()
util.register("whoami", lambda: None)
"""


def make_app(tmp_path, body=APP, **kw):
    script = tmp_path / "app.py"
    script.write_text(body)
    return tw_server.create_app(str(script), **kw)


@pytest.fixture
def client_for(tmp_path):
    with app_clients() as open_client:
        yield lambda body=APP, **kw: open_client(make_app(tmp_path, body, **kw))


def recv(ws):
    return json.loads(ws.receive_text())


def test_session_gets_its_page_and_is_freed_on_disconnect(client_for):
    client = client_for()
    assert [r["id"] for r in twmain.cm.components.values()] == ["main_1", "main_2"]   # template run
    with client.websocket_connect("/ws") as ws1, client.websocket_connect("/ws") as ws2:
        f1, f2 = recv(ws1), recv(ws2)
        assert len(twclients.sessions) == len(twmain.cm_pools) == len(twclients.socket_pools) == 2
        assert len(twclients.tasks) == 2
    for f in (f1, f2):
        assert f["type"] == "server_mutation" and f["mutations"] == {"mode": "replace"}
        assert list(f["components"]) == ["main_1", "main_2"]
        assert f["components"]["main_2"]["parent"] == "main_1"
        assert f["components"]["main_1"]["content"]["options"]["data"] == {"label": "hello"}

    async def freed():
        await wait_for(lambda: not (twclients.sessions or twmain.cm_pools or twclients.socket_pools
                                    or twclients.tasks))
    asyncio.run(freed())


@pytest.mark.parametrize("origin, accepted", [
    (None, True),
    ("http://testserver", True),
    ("HTTP://TestServer:80", True),
    ("https://allowed.example", True),
    ("http://evil.example", False),
    ("http://testserver:8080", False),
    ("https://testserver", False),
    ("null", False),
])
def test_websocket_origin_check(client_for, origin, accepted):
    from starlette.websockets import WebSocketDisconnect
    client = client_for(allowed_origins=["https://allowed.example"])
    headers = {"origin": origin} if origin else {}
    if accepted:
        with client.websocket_connect("/ws", headers=headers) as ws:
            assert recv(ws)["type"] == "server_mutation"
    else:
        with pytest.raises(WebSocketDisconnect) as info:
            with client.websocket_connect("/ws", headers=headers) as ws:
                ws.receive_text()
        assert info.value.code == 1008
        assert not twclients.sessions


def test_file_route_serves_only_registered_keys(client_for, tmp_path):
    client = client_for()
    secret = tmp_path / "secret.txt"
    secret.write_text("secret")
    shared = tmp_path / "clip one.txt"
    shared.write_text("shared")
    url = twutils.convertPath2Url(str(shared))
    assert url == twutils.convertPath2Url(str(tmp_path / "." / "clip one.txt"))
    assert url.startswith("/tw-file/") and url.endswith("/clip%20one.txt")
    assert client.get(url).text == "shared"
    key = url.split("/")[2]
    for path in [f"/tw-file/{key}/secret.txt", f"/tw-file/nokey/{secret}",
                 f"/tw-file/{key}/..%2Fsecret.txt", "/tw-file/" + "x" * 22 + "/secret.txt"]:
        r = client.get(path)
        assert r.text in ("shared", "Not Found")        # the name part never selects a file
        assert "secret" not in r.text
    assert client.get("/tw-file/nokey/a.txt").status_code == 404


def test_script_error_is_reported_and_serving_goes_on(client_for, capsys):
    client = client_for(body=APP + "\nraise ValueError('boom')\n")
    with client.websocket_connect("/ws") as ws:
        first, second = recv(ws), recv(ws)
        assert first["type"] == "server_mutation" and list(first["components"]) == ["main_1", "main_2"]
        assert second == {"type": "server_command", "func": "notify",
                          "data": {"title": "App Error", "msg": "ValueError: boom", "type": "error", "duration": 0,
                                   "position": "top-right", "dangerouslyUseHTMLString": False}}
    assert "ValueError: boom" in capsys.readouterr().err
    with client.websocket_connect("/ws") as ws:                 # still serving
        assert recv(ws)["type"] == "server_mutation"


class FakeDispatch:
    def __init__(self, fail_on=None):
        self.calls = []
        self.fail_on = fail_on

    async def handle_component_event(self, state, cid, event, value, data, binary):
        self.calls.append(("event", state.clientid, cid, event, value, data, binary,
                           twclients.ctx_clientid.get()))
        if event == self.fail_on:
            raise RuntimeError("handler bug")

    async def front_notify(self, state, clientid, message):
        self.calls.append(("page", clientid, message))
        return 0


def test_browser_messages_reach_the_dispatch(client_for, capsys):
    client = client_for()
    fake = FakeDispatch(fail_on="explode")
    app_server = client.app.state.tidewell
    app_server.handlers = app_server.pages = fake
    with client.websocket_connect("/ws") as ws:
        recv(ws)
        ws.send_text("not json")
        ws.send_text("[1, 2]")
        ws.send_text(json.dumps({"type": "component_event", "id": 5, "event": "click"}))
        ws.send_text(json.dumps({"type": "nonsense"}))
        ws.send_text(json.dumps({"type": "component_event", "id": "main_1", "event": "explode"}))
        ws.send_text(json.dumps({"type": "component_event", "id": "main_1", "event": "click",
                                 "value": 1, "data": {"k": "v"}}))
        ws.send_text(json.dumps({"type": "component_event", "id": "main_2", "event": "upload",
                                 "value": {"size": 3}, "data": {}, "binary": True}))
        ws.send_bytes(b"abc")
        ws.send_text(json.dumps({"type": "page_notify", "pagename": "main", "msg": "pageLoaded",
                                 "options": {}}))

        async def all_arrived():
            await wait_for(lambda: len(fake.calls) == 4)
        asyncio.run(all_arrived())
        cid = next(iter(twclients.sessions))
    assert fake.calls == [
        ("event", cid, "main_1", "explode", None, None, None, cid),
        ("event", cid, "main_1", "click", 1, {"k": "v"}, None, cid),
        ("event", cid, "main_2", "upload", {"size": 3}, {}, b"abc", cid),
        ("page", cid, {"pagename": "main", "msg": "pageLoaded", "options": {}}),
    ]
    out = capsys.readouterr()
    assert "not JSON" in out.out and "handler bug" in out.err


def test_index_without_front_end(tmp_path):
    from starlette.testclient import TestClient
    with TestClient(make_app(tmp_path, static_dir=str(tmp_path / "none"))) as client:
        r = client.get("/")
        assert r.status_code == 503 and "make frontend" in r.text


# ------------------------------------------------------------ console command

@pytest.mark.parametrize("args, message", [
    (["run", "no_such_app.py"], "no such app file: no_such_app.py"),
    (["run", "examples/hello.py", "--allow-origin", "evil"], "not an origin"),
])
def test_launcher_rejects_bad_input(args, message):
    proc = subprocess.run([PY, "-m", "tidewell.launch", *args], cwd=ROOT, capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode != 0 and message in proc.stderr


# ------------------------------------------------------------ with the widget module

def test_widget_push_and_template_hook(in_session):
    vuetify_mod = pytest.importorskip("tidewell.tw_core.vuetify")
    from tidewell.tw_core.template import AutoUpdateDict

    async def scenario():
        sender = tw_server.start_sender()
        sock = FakeSocket()
        in_session("c1", sock)
        w = tidewell.vuetify("<div>{{ data.label }}</div>", label="a")
        with w:
            inner = tidewell.text("inside")
        w.label = "b"
        await wait_for(lambda: sock.frames)
        await asyncio.sleep(0.05)
        sender.cancel()
        return w, inner, sock.frames

    w, inner, frames = asyncio.run(scenario())
    assert inner.resource["parent"] == w.id
    assert [f["mutations"] for f in frames] == [{"mode": "merge"}]
    assert frames[0]["components"][w.id]["content"]["options"]["data"]["label"] == "b"

    seen = []

    class Rows(AutoUpdateDict):
        def _on_item_set(self, key, value):
            seen.append(key)
            if key == "rows":
                self["count"] = len(value)       # stored without calling the hook again

    d = Rows(None, {"x": 1})
    assert isinstance(d, vuetify_mod.AutoUpdateDict) and d == {"x": 1}
    d["rows"] = [1, 2, 3]
    assert d["count"] == 3 and seen == ["rows"] and d.get("missing") is None


def test_package_names_and_placeholders():
    for name in ("getcm", "update_cm", "session", "Event", "send_message", "text", "space", "image"):
        assert hasattr(tidewell, name), name
    with pytest.raises(NotImplementedError, match="tw.image is not available"):
        tidewell.image("a.png")


def test_example_app_runs(tmp_path):
    pytest.importorskip("tidewell.tw_core.vuetify")
    runner = tw_server.ScriptRunner(os.path.join(ROOT, "examples", "hello.py"))
    contextvars.Context().run(runner.run_template)
    records = list(twmain.cm.components.values())
    assert records and records[0]["type"] == "vuetify"
    assert "el-button" in records[0]["content"]["template"]
