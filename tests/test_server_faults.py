"""The server under misbehaving tabs and hostile requests.

Every test keeps a second, well-behaved session (the watcher) working while
one tab misbehaves.  The in-process tests run the app with Starlette's test
client; the stalled-reader, slow-handler and stop tests run a real `tw run`
server with small limits."""
import asyncio
import base64
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import textwrap
import time

import pytest
from starlette.websockets import WebSocketDisconnect

import tidewell  # noqa: F401
from fakes import app_clients
from tidewell import server as tw_server
from tidewell.tw_core import clients as twclients

from fakes import BrowserRecords, close_sessions, forget_pages

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ts = sys.modules["tidewell.tidestream"]
needs_dispatch = pytest.mark.skipif(
    tw_server.optional_module("tw_modules.handlers") is None or tw_server.optional_module("tw_modules.pages") is None
    or tw_server.optional_module("tw_core.vuetify") is None,
    reason="the event dispatch, the page hooks or the widget base are not built")


@pytest.fixture(autouse=True)
def clean():
    forget_pages()
    saved = dict(ts.modules._data)
    yield
    forget_pages()
    ts.modules.add("_data", saved)
    close_sessions()


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


def recv(ws):
    return json.loads(ws.receive_text())


def recv_until(ws, predicate, limit=200):
    """Frames up to and including the first one for which predicate holds."""
    frames = []
    for _ in range(limit):
        frames.append(recv(ws))
        if predicate(frames[-1]):
            return frames
    raise AssertionError("the expected frame did not come")


def is_command(func, **data):
    return lambda f: f.get("func") == func and all(f["data"].get(k) == v for k, v in data.items())


def ids_by_class(frame):
    """CSS class of a widget's button -> its component id."""
    found = {}
    for cid, rec in frame["components"].items():
        template = rec["content"].get("template", "")
        if "class=" in template:
            found[template.split("class=", 1)[1].split(">", 1)[0].strip("'\" ")] = cid
    return found


@pytest.fixture
def app_client(tmp_path):
    def make(files, **options):
        write(tmp_path, files)
        return open_client(tw_server.create_app(str(tmp_path / "app.py"), **options))

    with app_clients() as open_client:
        yield make


def click(ws, cid, value=1, event="click"):
    ws.send_text(json.dumps({"type": "component_event", "id": cid, "event": event, "value": value, "data": {}}))


# ------------------------------------------------------------ hosts, origins, headers

def test_a_rebinding_handshake_is_refused(app_client):
    client = app_client({"app.py": "import tidewell as tw\ntw.vuetify('<p>secret state</p>')\n"},
                        allowed_hosts=tw_server.allowed_hosts_for("127.0.0.1", ["testserver"]))
    evil = {"host": "evil.example:8501", "origin": "http://evil.example:8501"}
    # the watcher: a page of another allowed name of this server
    with client.websocket_connect("/ws", headers={"host": "127.0.0.1:8501",
                                                  "origin": "http://localhost:8501"}) as watcher:
        assert "secret state" in watcher.receive_text()
        with pytest.raises(WebSocketDisconnect) as refused:
            with client.websocket_connect("/ws", headers=evil) as ws:
                ws.receive_text()
        assert refused.value.code == 1008 and len(twclients.sessions) == 1
        r = client.get("/", headers={"host": "evil.example:8501"})
        assert r.status_code == 400 and "secret" not in r.text
        watcher.send_text("{}")                       # still served: an unknown message, ignored
        assert len(twclients.sessions) == 1


@pytest.mark.parametrize("path, status", [
    ("/", None), ("/static/no-such-file.js", 404), ("/tw-file/nokey/a.txt", 404), ("/nowhere", 404),
])
@pytest.mark.parametrize("ancestors, framing", [
    ("'self'", {"content-security-policy": "frame-ancestors 'self'", "x-frame-options": "SAMEORIGIN"}),
    ("'self' https://portal.example", {"content-security-policy": "frame-ancestors 'self' https://portal.example",
                                       "x-frame-options": None}),
])
def test_every_http_answer_carries_the_security_headers(app_client, path, status, ancestors, framing):
    client = app_client({"app.py": ""}, frame_ancestors=ancestors)
    r = client.get(path)
    if status is not None:
        assert r.status_code == status
    assert r.headers["x-content-type-options"] == "nosniff"
    assert r.headers["referrer-policy"] == "same-origin"
    for name, value in framing.items():
        assert r.headers.get(name) == value


def test_a_refused_host_gets_the_headers_and_one_console_line(app_client, capsys):
    client = app_client({"app.py": ""}, allowed_hosts=tw_server.allowed_hosts_for("127.0.0.1"))
    for _ in range(3):
        r = client.get("/", headers={"host": "evil.example"})
        assert r.status_code == 400 and r.headers["x-frame-options"] == "SAMEORIGIN"
    assert capsys.readouterr().out.count("refused requests for the host 'evil.example'") == 1


# ------------------------------------------------------------ bounded browser input

PAGE_APP = {
    "app.py": """
        import tidewell as tw

        async def reload_about(event):
            tw.openpage("about", reload=True)

        async def done(event):
            tw.notify("done", str(event.value))

        async def lost(event):
            tw.openpage("no_such_page")
            tw.notify("after", "still here")

        tw.vuetify("<button class=reload></button>", handlers={"click": reload_about})
        tw.vuetify("<button class=lost></button>", handlers={"click": lost})
        tw.vuetify("<button class=done></button>", handlers={"click": done})
    """,
    "pages/about.py": """
        import tidewell as tw
        from tidewell.tw_core.clients import ctx_clientid
        LOADS = []

        def onPageLoad():
            LOADS.append(ctx_clientid.get())
            tw.vuetify("<p>about {{ data.n }}</p>", n=len(LOADS))
    """,
}


def page_loaded(ws, name="about"):
    ws.send_text(json.dumps({"type": "page_notify", "pagename": name, "msg": "pageLoaded", "options": {}}))


@needs_dispatch
def test_a_page_loads_once_per_connection_unless_the_server_reloads_it(app_client, capsys):
    client = app_client(PAGE_APP)
    about = ts.modules.get("pages.about")
    with client.websocket_connect("/ws") as flood, client.websocket_connect("/ws") as watcher:
        ids = ids_by_class(recv(flood))
        recv(watcher)
        for _ in range(50):
            page_loaded(flood)
        click(flood, ids["done"], 1)
        frames = recv_until(flood, is_command("notify", msg="1"))
        refreshes = [f for f in frames if f["type"] == "server_mutation"]
        assert len(about.LOADS) == 1 and len(refreshes) == 1
        # the watcher loads the page on its own connection: its refresh carries the page's record
        page_loaded(watcher)
        refresh = recv(watcher)
        assert refresh["mutations"]["mode"] == "delta" and len(about.LOADS) == 2
        assert [r["page"] for r in refresh["components"].values()] == ["second_about"]
        # a reload from the server makes the page loadable again, once
        click(flood, ids["reload"])
        recv_until(flood, is_command("openpage", pagename="about", reload=True))
        page_loaded(flood)
        page_loaded(flood)
        click(flood, ids["done"], 2)
        recv_until(flood, is_command("notify", msg="2"))
        assert len(about.LOADS) == 3
    out = capsys.readouterr().out
    assert out.count("ignored 'pageLoaded' for page 'about'") == 1      # one line per connection


@needs_dispatch
def test_opening_an_unknown_page_keeps_the_app_and_names_the_pages(app_client, capsys):
    client = app_client(PAGE_APP)
    with client.websocket_connect("/ws") as ws:
        ids = ids_by_class(recv(ws))
        click(ws, ids["lost"])
        frames = recv_until(ws, is_command("notify", msg="still here"))
    assert not [f for f in frames if f.get("func") == "openpage"]
    (error,) = [f["data"] for f in frames if f.get("func") == "notify" and f["data"]["type"] == "error"]
    assert "no page 'no_such_page'" in error["msg"] and "are: 'main'," in error["msg"] and "'about'" in error["msg"]
    assert error["msg"] in capsys.readouterr().out


@needs_dispatch
def test_undecodable_and_oversized_input_is_ignored_and_quoted_briefly(app_client, capsys):
    client = app_client(PAGE_APP)
    with client.websocket_connect("/ws") as bad, client.websocket_connect("/ws") as watcher:
        ids = ids_by_class(recv(bad))
        recv(watcher)
        bad.send_text("[" * 100_000 + "]" * 100_000)                    # deeper than any decoder goes
        bad.send_text(json.dumps({"type": "component_event", "id": ids["done"], "event": "click",
                                  "value": {"deep": json.loads("[" * 500 + "]" * 500)}, "data": {}}))
        bad.send_text(json.dumps({"type": "x" * 5_000_000}))              # 5 MB unknown type
        bad.send_text(json.dumps({"type": "page_notify", "pagename": "main", "msg": "call_python",
                                  "options": {"name": "n" * 5_000_000}}))
        bad.send_text("{" + "x" * 5_000_000)                              # 5 MB of not JSON
        bad.send_text(json.dumps({"type": "page_notify", "pagename": ["main"], "msg": "pageLoaded"}))
        click(bad, ids["done"], 7)                                        # still served
        recv_until(bad, is_command("notify", msg="7"))
        click(watcher, ids["done"], 8)
        recv_until(watcher, is_command("notify", msg="8"))
    out = capsys.readouterr().out
    assert "ignored a frame that is not JSON" in out and "unknown type 'xxx" in out
    assert "no function registered under 'nnn" in out and "without a page name or message" in out
    assert max(len(line) for line in out.splitlines()) < 400


def record_events(client):
    """The app's event dispatch replaced by a recorder: the list of (id, event, value, data,
    binary) it receives."""
    calls = []

    class Dispatch:
        async def handle_component_event(self, state, cid, event, value, data, binary):
            calls.append((cid, event, value, data, binary))

    client.app.state.tidewell.handlers = Dispatch()
    return calls


def test_nan_and_infinity_in_a_frame_are_refused(app_client, capsys):
    """JSON has no NaN or Infinity: a frame holding one anywhere is ignored like any frame that
    cannot be decoded, and the handler never sees the value."""
    client = app_client({"app.py": ""})
    calls = record_events(client)
    crafted = ['{"type": "component_event", "id": "a", "event": "change", "value": NaN, "data": {}}',
               '{"type": "component_event", "id": "b", "event": "change", "value": [1, Infinity], "data": {}}',
               '{"type": "component_event", "id": "c", "event": "change", "value": 1, "data": {"x": -Infinity}}']
    with client.websocket_connect("/ws") as ws:
        recv(ws)
        for frame in crafted:
            ws.send_text(frame)
        ws.send_text('{"type": "component_event", "id": "ok", "event": "change", "value": "NaN", "data": {}}')
        end = time.monotonic() + 5
        while not calls and time.monotonic() < end:
            time.sleep(0.01)
    assert calls == [("ok", "change", "NaN", {}, None)]
    out = capsys.readouterr().out
    for token in ("NaN", "Infinity", "-Infinity"):
        assert f"ignored a frame holding {token}, which is not JSON" in out


def test_an_event_announced_binary_then_text_lets_the_text_through(app_client, capsys):
    client = app_client({"app.py": ""})
    calls = record_events(client)
    with client.websocket_connect("/ws") as ws, client.websocket_connect("/ws") as watcher:
        recv(ws)
        recv(watcher)
        ws.send_text(json.dumps({"type": "component_event", "id": "a", "event": "upload", "binary": True}))
        ws.send_text(json.dumps({"type": "component_event", "id": "b", "event": "click"}))
        ws.send_text(json.dumps({"type": "component_event", "id": "c", "event": "upload", "binary": True}))
        ws.send_bytes(b"pcm")
        ws.send_text(json.dumps({"type": "component_event", "id": "d", "event": "click"}))
        watcher.send_text(json.dumps({"type": "component_event", "id": "w", "event": "click"}))
        end = time.monotonic() + 5
        while len(calls) < 4 and time.monotonic() < end:
            time.sleep(0.01)
    calls = [(cid, event, binary) for cid, event, _, _, binary in calls]
    assert sorted(calls, key=str) == sorted([("b", "click", None), ("c", "upload", b"pcm"), ("d", "click", None),
                                            ("w", "click", None)], key=str)
    assert [c[0] for c in calls if c[0] != "w"] == ["b", "c", "d"]
    assert capsys.readouterr().out.count("announced binary data but a text frame came next") == 1


@needs_dispatch
def test_a_function_given_as_a_data_keyword_is_reported_once(app_client, capsys):
    client = app_client({"app.py": """
        import tidewell as tw

        def fn(event):
            pass

        tw.vuetify("<button class=wrong></button>", on_click=fn, label="x")
        tw.vuetify("<button class=right></button>", handlers={"click": fn})
    """})
    for _ in range(2):
        with client.websocket_connect("/ws") as ws:
            ids = ids_by_class(recv(ws))
            for _ in range(3):
                click(ws, ids["wrong"])
    out = capsys.readouterr().out
    assert out.count("the data key 'on_click' holds a function") == 1
    assert "handlers={'click': fn}" in out


# ------------------------------------------------------------ a real server

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def real_server(tmp_path):
    """real_server(source, *options) -> (port, process, log path) of `tw run`."""
    procs = []

    def start(source, *options):
        app = tmp_path / f"app{len(procs)}.py"
        app.write_text(textwrap.dedent(source))
        log = tmp_path / f"server{len(procs)}.log"
        port = free_port()
        with open(log, "w") as out:
            proc = subprocess.Popen([sys.executable, "-m", "tidewell.launch", "run", str(app), "--port",
                                     str(port), *options], cwd=ROOT, stdout=out, stderr=subprocess.STDOUT)
        procs.append(proc)
        end = time.monotonic() + 60
        while "serving" not in log.read_text():
            if proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError(f"tw run did not start:\n{log.read_text()}")
            time.sleep(0.05)
        return port, proc, log

    yield start
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def masked_text_frame(text):
    payload = text.encode()
    mask = os.urandom(4)
    n = len(payload)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack("!H", n))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def stalled_tab(port):
    """A raw websocket with a tiny receive buffer that reads nothing after the handshake."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(1)
    assert b" 101 " in head.split(b"\r\n", 1)[0], head
    return sock


COUNTER_APP = """
    import time
    import tidewell as tw

    count = tw.vuetify("<p>{{ data.n }}</p>", n=0)
    big = tw.vuetify("<p>{{ data.text }}</p>", text="")

    async def on_click(event):
        count.n = event.value

    def on_sync(event):
        count.n = event.value

    async def on_grow(event):
        big.text = "%d:" % event.value + "x" * 65536

    def on_slow(event):
        time.sleep(0.3)
        with open(RUNS, "a") as f:
            f.write("run\\n")

    tw.vuetify("<button class=click></button>", handlers={"click": on_click})
    tw.vuetify("<button class=sync></button>", handlers={"click": on_sync})
    tw.vuetify("<button class=grow></button>", handlers={"grow": on_grow})
    tw.vuetify("<button class=slow></button>", handlers={"click": on_slow})
"""


def counter_app(runs):
    return COUNTER_APP.replace("RUNS", repr(str(runs)))


async def connect(port):
    import websockets
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None)
    first = json.loads(await asyncio.wait_for(ws.recv(), 10))
    return ws, ids_by_class(first)


async def round_trip(ws, cid, value, timeout=10):
    """Seconds from a click to the frame that carries its value."""
    t0 = time.monotonic()
    await ws.send(json.dumps({"type": "component_event", "id": cid, "event": "click", "value": value, "data": {}}))
    marker = f'"n":{value}}}'
    while marker not in await asyncio.wait_for(ws.recv(), timeout):
        pass
    return time.monotonic() - t0


@needs_dispatch
def test_a_stalled_reader_delays_only_itself_and_is_cut(real_server, tmp_path):
    port, proc, log = real_server(counter_app(tmp_path / "runs"),
                                  "--send-timeout", "2", "--send-buffer", "256K")

    async def scenario():
        watcher, ids = await connect(port)
        tabs = [stalled_tab(port) for _ in range(3)]
        flood = b"".join(masked_text_frame(json.dumps({"type": "component_event", "id": ids["grow"],
                                                       "event": "grow", "value": i, "data": {}}))
                         for i in range(60))
        for tab in tabs:
            tab.setblocking(False)
            try:
                tab.send(flood)
            except BlockingIOError:
                pass
        times = [await round_trip(watcher, ids["click"], 1000 + i) for i in range(60)]
        await watcher.close()
        return tabs, times

    tabs, times = asyncio.run(scenario())
    # a shared send queue would have held the watcher for the 2 s send limit
    assert max(times) < 0.5, times
    end = time.monotonic() + 10
    while log.read_text().count("closed a connection and ended its session") < 3 and time.monotonic() < end:
        time.sleep(0.05)
    text = log.read_text()
    assert text.count("closed a connection and ended its session: more than 262144 bytes") == 3, text[-2000:]
    assert "WebSocket发送失败" not in text
    for tab in tabs:                      # the server dropped the connection
        tab.settimeout(5)
        try:
            while tab.recv(65536):
                pass
        except ConnectionResetError:
            pass
        tab.close()


TCP_STATES = {"01": "ESTAB", "02": "SYN-SENT", "03": "SYN-RECV", "04": "FIN-WAIT-1", "05": "FIN-WAIT-2",
              "06": "TIME-WAIT", "07": "CLOSE", "08": "CLOSE-WAIT", "09": "LAST-ACK", "0A": "LISTEN", "0B": "CLOSING"}


def server_ends(port, peers):
    """(peer port, state, bytes queued to send) of every socket of the server's port whose peer
    port is among `peers`, as the kernel lists them (/proc/net/tcp: orphaned sockets included)."""
    found = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote, state, queues = fields[1], fields[2], fields[3], fields[4]
            peer = int(remote.split(":")[1], 16)
            if int(local.split(":")[1], 16) == port and peer in peers:
                found.append((peer, TCP_STATES.get(state, state), int(queues.split(":")[0], 16)))
    return found


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def flood_grows(tab, cid, count):
    """`count` "grow" events (64 KB pushes each) sent by a tab that then reads nothing."""
    tab.sendall(b"".join(masked_text_frame(json.dumps({"type": "component_event", "id": cid, "event": "grow",
                                                       "value": i, "data": {}}))
                         for i in range(count)))


@needs_dispatch
def test_stalled_tabs_leave_no_socket_behind(real_server, tmp_path):
    """The send time-out path under the whole stack of `tw run`: the server's end of a tab that
    stops reading is gone (reset, not left closing with its data queued) within the time-out
    + 2 s, and 50 such tabs leave no socket and no buffer behind while another tab works."""
    timeout = 1.0
    port, proc, log = real_server(counter_app(tmp_path / "runs"), "--send-timeout", str(timeout))

    def wait_gone(peers, limit):
        end = time.monotonic() + limit
        while server_ends(port, peers) and time.monotonic() < end:
            time.sleep(0.02)
        return server_ends(port, peers)

    async def scenario():
        watcher, ids = await connect(port)
        # one tab: its socket is gone within the time-out + 2 s of its flood
        tab = stalled_tab(port)
        peer = {tab.getsockname()[1]}
        flood_grows(tab, ids["grow"], 60)
        t0 = time.monotonic()
        assert server_ends(port, peer)[0][1] == "ESTAB"
        left = await asyncio.to_thread(wait_gone, peer, timeout + 2)
        one = time.monotonic() - t0
        tab.close()
        # fifty tabs, while the watcher clicks on
        before = resident_mb(proc.pid)
        tabs = [stalled_tab(port) for _ in range(50)]
        peers = {t.getsockname()[1] for t in tabs}
        for t in tabs:
            flood_grows(t, ids["grow"], 60)
        stalled, times = set(), []
        end = time.monotonic() + 15
        while (ends := server_ends(port, peers)) and time.monotonic() < end:
            stalled.update(peer for peer, state, queued in ends if state == "ESTAB" and queued > 0)
            times.append(await round_trip(watcher, ids["click"], 3000 + len(times)))
        left_many = server_ends(port, peers)
        times.append(await round_trip(watcher, ids["click"], 3000 + len(times)))
        await asyncio.sleep(1.0)          # the memory release after the burst of disconnects
        after = resident_mb(proc.pid)
        await watcher.close()
        for t in tabs:
            t.close()
        return left, one, stalled, left_many, times, before, after

    left, one, stalled, left_many, times, before, after = asyncio.run(scenario())
    text = log.read_text()
    assert left == [] and one < timeout + 2, (left, one, text[-2000:])
    assert len(stalled) >= 40, stalled                  # the tabs did stall with data queued
    assert left_many == [], left_many
    assert text.count(f"closed a connection and ended its session: a send took longer than {timeout:g} s") == 51
    assert max(times) < 1.0, times                      # the watcher kept working throughout
    assert after < before + 40, (before, after)         # the frames that waited went with their connections
    assert "Traceback" not in text, text[-3000:]


@needs_dispatch
def test_a_burst_on_a_slow_handler_delays_neither_the_watcher_nor_a_new_tab(real_server, tmp_path):
    runs = tmp_path / "runs"
    port, proc, log = real_server(counter_app(runs),
                                  "--session-workers", "2", "--session-queue", "6")

    async def scenario():
        watcher, ids = await connect(port)
        burst, _ = await connect(port)
        for i in range(200):           # 200 clicks in a few ms on a 0.3 s handler
            await burst.send(json.dumps({"type": "component_event", "id": ids["slow"], "event": "click",
                                         "value": i, "data": {}}))
        await asyncio.sleep(0.2)
        sync = [await round_trip(watcher, ids["sync"], 2000 + i) for i in range(5)]
        t0 = time.monotonic()
        newcomer, _ = await connect(port)
        first_frame = time.monotonic() - t0
        await burst.close()            # its waiting runs go with it
        await asyncio.sleep(1.0)
        after_close = runs.read_text().count("run") if runs.exists() else 0
        await asyncio.sleep(1.0)
        later = runs.read_text().count("run")
        await watcher.close()
        await newcomer.close()
        return sync, first_frame, after_close, later

    sync, first_frame, after_close, later = asyncio.run(scenario())
    # a shared pool would make both wait for 200 x 0.3 s / its threads
    assert max(sync) < 1.0 and first_frame < 1.0, (sync, first_frame)
    assert later == after_close <= 2 + 6 + 2      # running + waiting; the rest dropped or discarded
    assert log.read_text().count("further jobs are dropped") == 1


@needs_dispatch
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_the_server_stops_cleanly_while_handlers_run(real_server, tmp_path, sig):
    port, proc, log = real_server(counter_app(tmp_path / "runs"))

    async def scenario():
        ws, ids = await connect(port)
        for i in range(30):
            await ws.send(json.dumps({"type": "component_event", "id": ids["slow"], "event": "click",
                                      "value": i, "data": {}}))
        await asyncio.sleep(0.2)
        t0 = time.monotonic()
        proc.send_signal(sig)
        await asyncio.get_running_loop().run_in_executor(None, proc.wait, 20)
        return time.monotonic() - t0

    took = asyncio.run(scenario())
    text = log.read_text()
    assert proc.returncode == 0 and took < 6, (took, text[-2000:])
    assert "Traceback" not in text and "Error" not in text, text[-2000:]


@needs_dispatch
def test_on_sigterm_every_websocket_is_told_going_away(real_server, tmp_path):
    port, proc, log = real_server(counter_app(tmp_path / "runs"))

    async def scenario():
        import websockets
        opened = [await connect(port) for _ in range(3)]
        tabs = [ws for ws, _ in opened]
        busy, ids = opened[0]             # one tab has a handler running when the signal comes
        await busy.send(json.dumps({"type": "component_event", "id": ids["slow"], "event": "click",
                                    "value": 1, "data": {}}))
        await asyncio.sleep(0.1)
        proc.send_signal(signal.SIGTERM)
        codes = []
        for ws in tabs:
            with pytest.raises(websockets.ConnectionClosed) as closed:
                while True:
                    await asyncio.wait_for(ws.recv(), 10)
            codes.append((closed.value.rcvd.code, closed.value.rcvd.reason) if closed.value.rcvd else None)
        await asyncio.get_running_loop().run_in_executor(None, proc.wait, 20)
        return codes

    codes = asyncio.run(scenario())
    assert codes == [(1001, "going away")] * 3
    assert proc.returncode == 0 and "Traceback" not in log.read_text()


@needs_dispatch
def test_the_readme_example_counts_clicks(app_client):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    source = readme.split("```python\n", 1)[1].split("```", 1)[0]
    client = app_client({"app.py": source})
    with client.websocket_connect("/ws") as ws:
        page = BrowserRecords()
        first = recv(ws)
        page.apply(first)
        (cid, record), = first["components"].items()
        for n in (1, 2):
            click(ws, cid)
            for frame in recv_until(ws, lambda f: f.get("mutations", {}).get("mode") == "delta"):
                page.apply(frame)
            assert page.records[cid]["content"]["options"]["data"]["n"] == n


# ------------------------------------------------------------ what a tab gets first

def test_a_long_first_run_sends_its_state_in_parts_then_whole(app_client, monkeypatch):
    """A first run still going after a moment: the widgets made so far, announced by
    "first_run" {"done": false}; then the whole state and "first_run" {"done": true}."""
    client = app_client({"app.py": """
        import time, os
        import tidewell as tw
        tw.vuetify('<p>early</p>')
        if os.environ.get("TW_TEST_SESSION_RUN"):
            time.sleep(0.6)
        tw.vuetify('<p>late</p>')
    """}, theme="dark")
    monkeypatch.setenv("TW_TEST_SESSION_RUN", "1")
    with client.websocket_connect("/ws") as ws:
        frames = recv_until(ws, is_command("first_run", done=True))
    # a forced colour scheme comes before anything else
    assert frames[0] == {"type": "server_command", "func": "system_api",
                         "data": {"apiname": "theme", "mode": "dark"}}
    assert frames[1] == {"type": "server_command", "func": "first_run", "data": {"done": False}}
    parts = [f for f in frames if f["type"] == "server_mutation"]
    first = [r["content"]["template"] for r in parts[0]["components"].values()]
    assert first == ["<p>early</p>"]
    whole = json.dumps(parts[-1])
    assert "late" in whole


def test_a_quick_first_run_is_one_state_frame(app_client):
    client = app_client({"app.py": "import tidewell as tw\ntw.vuetify('<p>quick</p>')\n"})
    with client.websocket_connect("/ws") as ws:
        frame = recv(ws)
    assert frame["type"] == "server_mutation" and "quick" in json.dumps(frame)
