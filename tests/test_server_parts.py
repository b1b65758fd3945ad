"""The server's parts on their own: the connection's send buffer, the fair
worker pool, the host and origin rules, the `when` index of the component
manager, the console's quoting of browser input, the short module names."""
import asyncio
import contextvars
import copy
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import tidewell
from tidewell import server as tw_server, workers as tw_workers
from tidewell.tw_core import main as twmain, clients as twclients
from tidewell.tw_core.clients import config, ctx_clientid, set_context_var
from tidewell.tw_core.print import quoted

from fakes import close_sessions

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ts = sys.modules["tidewell.tidestream"]


@pytest.fixture(autouse=True)
def clean_sessions():
    yield
    close_sessions()
    ctx_clientid.set(None)


# ------------------------------------------------------------ the connection's send buffer

class FakeWebsocket:
    """A websocket whose sends can stall; its scope carries the abort of its
    connection, as the websocket protocol of `tw run` puts it there."""

    def __init__(self, stall=False, close_stalls=False):
        self.sent = []
        self.stall = stall
        self.close_stalls = close_stalls
        self.closed_with = None
        self.aborted = False
        self.scope = {"type": "websocket", "extensions": {
            tw_server.ABORT_EXTENSION: {"abort": lambda: setattr(self, "aborted", True)}}}

    async def send_text(self, text):
        if self.stall:
            await asyncio.sleep(3600)
        self.sent.append(text)

    async def send_bytes(self, data):
        if self.stall:
            await asyncio.sleep(3600)
        self.sent.append(bytes(data))

    async def close(self, code=1000, reason=None):
        if self.close_stalls:
            await asyncio.sleep(3600)
        self.closed_with = code


async def settle(predicate, timeout=3.0):
    end = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < end, "condition not reached in time"
        await asyncio.sleep(0.005)


def test_frames_go_out_in_order_and_sends_never_wait():
    async def scenario():
        ws = FakeWebsocket()
        sock = tw_server.SessionSocket(ws, timeout=1, buffer_limit=100)
        for i in range(5):
            await sock.send_text(f"t{i}")
            await sock.send_bytes(bytearray(b"b%d" % i))
        big = "x" * 500                      # larger than the limit, but nothing waits before it
        await settle(lambda: len(ws.sent) == 10)
        await sock.send_text(big)
        await settle(lambda: len(ws.sent) == 11)
        return ws.sent, sock.closed

    sent, closed = asyncio.run(scenario())
    assert sent[:4] == ["t0", b"b0", "t1", b"b1"] and sent[-1] == "x" * 500 and not closed


@pytest.mark.parametrize("fault, code, line", [
    ("timeout", 1011, "a send took longer than 0.1 s"),
    ("buffer", 1008, "more than 100 bytes waited to be sent"),
    ("close_stalls", None, "a send took longer than 0.1 s"),
])
def test_a_stalled_connection_is_cut_once_and_its_frames_dropped(fault, code, line, capsys, monkeypatch):
    monkeypatch.setattr(tw_server.connection, "CLOSE_TIMEOUT", 0.05)
    faults = []

    async def scenario():
        ws = FakeWebsocket(stall=True, close_stalls=fault == "close_stalls")
        sock = tw_server.SessionSocket(ws, timeout=10 if fault == "buffer" else 0.1,
                                       buffer_limit=100 if fault == "buffer" else 10_000,
                                       on_fault=lambda: faults.append(time.monotonic()))
        t0 = time.monotonic()
        for i in range(3):
            await sock.send_text("y" * 60)   # the first one stalls in the websocket
        returned = time.monotonic() - t0
        await settle(lambda: faults)
        await settle(lambda: ws.closed_with is not None or ws.aborted)
        for i in range(50):                  # frames for a cut connection: dropped, no word
            await sock.send_text("z")
        await asyncio.sleep(0.05)
        return ws, sock, returned

    ws, sock, returned = asyncio.run(scenario())
    assert returned < 0.05 and sock.closed and len(faults) == 1
    if code is None:
        assert ws.aborted and ws.closed_with is None   # no close frame: transport dropped
    else:
        assert ws.closed_with == code and not ws.aborted
    out = capsys.readouterr().out
    assert out.count("websocket: closed a connection and ended its session") == 1 and line in out


def test_a_fault_ends_the_session_as_a_disconnect_does():
    async def scenario():
        server = tw_server.TidewellServer(os.path.join(ROOT, "examples", "hello.py"), session_workers=1)
        ws = FakeWebsocket(stall=True)
        sock = tw_server.SessionSocket(ws, timeout=0.05, on_fault=lambda: server.end_session("gone"))
        sess = twmain.open_session("gone", sock)
        twclients.registry.attach_task("gone", asyncio.current_task())
        server.executor.open_session("gone")
        gate = threading.Event()
        ctx = contextvars.Context()
        ctx.run(ctx_clientid.set, "gone")
        running = ctx.run(server.executor.submit, gate.wait)
        waiting = [ctx.run(server.executor.submit, print) for _ in range(8)]
        await sock.send_text("frame")
        await settle(lambda: sess.closed)
        gate.set()
        running.result(2)
        server.executor.shutdown()
        return sess, waiting

    sess, waiting = asyncio.run(scenario())
    assert "gone" not in twclients.sessions and "gone" not in twmain.cm_pools
    assert "gone" not in twclients.socket_pools and "gone" not in twclients.tasks.values()
    assert all(f.cancelled() for f in waiting)        # its queued work went with it


@pytest.mark.parametrize("reload, loadable", [(True, True), (1, True), (False, False), ("yes", False)])
def test_an_openpage_reload_makes_the_page_loadable_again(reload, loadable):
    async def scenario():
        sock = tw_server.SessionSocket(FakeWebsocket())
        sock.loaded_pages.update({"main", "reports___daily"})
        set_context_var(ctx_clientid, None)
        import json
        await sock.send_text(json.dumps({"type": "server_command", "func": "openpage",
                                         "data": {"pagename": "reports/daily.py", "pagetitle": "",
                                                  "reload": reload}}, separators=(",", ":")))
        return sock.loaded_pages

    assert ("reports___daily" not in asyncio.run(scenario())) is loadable


# ------------------------------------------------------------ the fair worker pool

def in_session(executor, key, fn, *args):
    """Submit fn(*args) as session `key` would (its client id in the context)."""
    ctx = contextvars.Context()
    ctx.run(ctx_clientid.set, key)
    return ctx.run(executor.submit, fn, *args)


@pytest.fixture
def pool():
    made = []

    def make(**kw):
        ex = tw_workers.FairExecutor(**kw)
        made.append(ex)
        return ex
    yield make
    for ex in made:
        ex.shutdown(wait=True)


def test_a_session_runs_a_few_jobs_at_once_in_arrival_order(pool):
    ex = pool(max_workers=8, per_session=2)
    ex.open_session("a")
    lock = threading.Lock()
    running, peak, started = [0], [0], []

    def job(i):
        with lock:
            running[0] += 1
            peak[0] = max(peak[0], running[0])
            started.append(i)
        time.sleep(0.02)
        with lock:
            running[0] -= 1
        return i

    futures = [in_session(ex, "a", job, i) for i in range(10)]
    assert [f.result(5) for f in futures] == list(range(10))
    assert peak[0] == 2 and started == list(range(10))


def test_sessions_take_turns_and_scripts_never_wait(pool):
    ex = pool(max_workers=2, per_session=2)
    for key in ("busy", "other"):
        ex.open_session(key)
    order = []
    gate = threading.Event()

    def slow(i):
        gate.wait(5)
        order.append(("busy", i))

    busy = [in_session(ex, "busy", slow, i) for i in range(40)]
    other = in_session(ex, "other", lambda: order.append(("other", 0)))
    # both workers are held by the busy session: a script run still starts now
    assert ex.submit_script(lambda: "ran").result(2) == "ran"
    gate.set()
    other.result(5)
    for f in busy:
        f.result(5)
    # the other session's job came right after the two that held the workers
    assert order.index(("other", 0)) <= 2


def test_a_full_queue_drops_with_one_line_and_an_ended_session_loses_its_jobs(pool, capsys):
    ex = pool(max_workers=4, per_session=1, queue_limit=5)
    ex.open_session("a")
    gate = threading.Event()
    first = in_session(ex, "a", gate.wait, 5)
    while not first.running():
        time.sleep(0.001)
    queued = [in_session(ex, "a", time.sleep, 0) for _ in range(5)]
    dropped = [in_session(ex, "a", time.sleep, 0) for _ in range(20)]
    assert all(f.cancelled() for f in dropped) and not any(f.cancelled() for f in queued)
    assert capsys.readouterr().out.count("further jobs are dropped") == 1
    assert ex.waiting("a") == 5
    assert ex.end_session("a") == 5
    assert all(f.cancelled() for f in queued)
    assert in_session(ex, "a", print).cancelled()          # no session: not run
    gate.set()
    assert first.result(5) is True                         # the running job finished
    assert in_session(ex, None, lambda: "server").result(5) == "server"   # no client id: the server's


def test_detached_jobs_follow_the_same_rules_and_say_when_they_are_dropped(pool, capsys):
    """submit_detached: no Future; the job runs under the session's limits, and `dropped` is
    called instead when the job is refused or discarded before it starts."""
    ex = pool(max_workers=4, per_session=1, queue_limit=2)
    ex.open_session("a")
    gate, ran, dropped = threading.Event(), [], []

    def detached(tag, fn):
        ctx = contextvars.Context()
        ctx.run(ctx_clientid.set, "a")
        assert ctx.run(ex.submit_detached, fn, lambda: dropped.append(tag)) is None

    detached("first", lambda: (ran.append("first"), gate.wait(5)))
    while ran != ["first"]:
        time.sleep(0.001)
    detached("second", lambda: ran.append("second"))
    detached("third", lambda: ran.append("third"))
    detached("over", lambda: ran.append("over"))                # the queue holds two: refused at once
    assert dropped == ["over"] and capsys.readouterr().out.count("further jobs are dropped") == 1
    assert ex.end_session("a") == 2
    assert dropped == ["over", "second", "third"]
    detached("late", lambda: ran.append("late"))                # no session any more
    assert dropped[-1] == "late"
    gate.set()

    ex.open_session("b")
    done = threading.Event()

    def failing():
        done.set()
        raise ValueError("inside the job")

    ctx = contextvars.Context()
    ctx.run(ctx_clientid.set, "b")
    ctx.run(ex.submit_detached, failing, lambda: dropped.append("b"))
    assert done.wait(5)
    ex.shutdown(wait=True)
    assert ran == ["first"] and dropped[-1] == "late"
    assert "workers: a job failed: ValueError: inside the job" in capsys.readouterr().out


def test_the_pool_is_the_loops_default_executor_and_stops_cleanly(pool):
    ex = pool(max_workers=2, per_session=1)
    ex.open_session("s")

    async def scenario():
        loop = asyncio.get_running_loop()
        loop.set_default_executor(ex)
        set_context_var(ctx_clientid, "s")
        result = await loop.run_in_executor(None, lambda: ctx_clientid.get())
        gate = threading.Event()
        running = loop.run_in_executor(None, gate.wait, 5)
        waiting = [loop.run_in_executor(None, time.sleep, 0) for _ in range(5)]
        await asyncio.sleep(0.05)
        ex.shutdown(wait=False)
        await asyncio.sleep(0.05)
        with pytest.raises(RuntimeError):
            ex.submit(print)
        gate.set()
        return result, await running, waiting

    # the job ran without the caller's context; the waiting ones were cancelled
    result, ran, waiting = asyncio.run(scenario())
    assert result is None and ran is True and all(f.cancelled() for f in waiting)


# ------------------------------------------------------------ hosts and origins

@pytest.mark.parametrize("listen, extra, allowed", [
    ("127.0.0.1", (), {"127.0.0.1", "localhost", "::1"}),
    ("::1", ("app.example",), {"::1", "localhost", "127.0.0.1", "app.example"}),
    ("192.168.1.5", (), {"192.168.1.5"}),
    ("0.0.0.0", (), None),
    ("0.0.0.0", ("App.Example.",), {"app.example"}),
])
def test_allowed_host_names(listen, extra, allowed):
    got = tw_server.allowed_hosts_for(listen, extra)
    assert (got if got is None else set(got)) == allowed


@pytest.mark.parametrize("header, ok", [
    ("127.0.0.1:8501", True), ("localhost", True), ("LOCALHOST:80", True), ("[::1]:8501", True),
    ("evil.example:8501", False), ("127.0.0.1.evil.example", False), ("", False), (None, False),
    ("[::1", False), ("127.0.0.1:80:80", False), ("localhost:x", False),
])
def test_host_header_check(header, ok):
    allowed = tw_server.allowed_hosts_for("127.0.0.1")
    assert tw_server.host_allowed(header, allowed) is ok
    assert tw_server.host_allowed(header, None) is True


@pytest.mark.parametrize("origin, host, ok", [
    (None, "127.0.0.1:8501", True),
    ("http://127.0.0.1:8501", "127.0.0.1:8501", True),
    ("http://localhost:8501", "127.0.0.1:8501", True),      # another allowed name of this server
    ("http://localhost:9999", "127.0.0.1:8501", False),     # another port
    ("https://localhost:8501", "127.0.0.1:8501", False),    # another scheme
    ("http://evil.example:8501", "127.0.0.1:8501", False),
    ("https://partner.example", "127.0.0.1:8501", True),    # --allow-origin
])
def test_origin_check_against_the_allowed_hosts(origin, host, ok):
    allowed = tw_server.allowed_hosts_for("127.0.0.1")
    assert tw_server.origin_allowed(origin, "http", host, ["https://partner.example"], allowed) is ok


def test_security_headers_and_the_framing_rule():
    default = dict(tw_server.security_headers())
    assert default == {b"x-content-type-options": b"nosniff", b"referrer-policy": b"same-origin",
                       b"content-security-policy": b"frame-ancestors 'self'",
                       b"x-frame-options": b"SAMEORIGIN"}
    embedded = dict(tw_server.security_headers("'self'   https://portal.example"))
    assert embedded[b"content-security-policy"] == b"frame-ancestors 'self' https://portal.example"
    assert b"x-frame-options" not in embedded
    assert dict(tw_server.security_headers("'none'"))[b"x-frame-options"] == b"DENY"


# ------------------------------------------------------------ the `when` index

def scan(components):
    return [r for r in components.values() if "when" in r]


def test_the_when_index_follows_every_change_of_the_records():
    calls = []

    def condition(name):
        def cond():
            calls.append(name)
            return True
        cond.label = name
        return cond

    # the template: main page with a when block (main_2)
    twmain.cm.add_component("vuetify", {}, None)
    twmain.cm.add_component("when", {"when_condition": False}, None, condition("template"))
    sess = twmain.open_session("w", None)
    set_context_var(ctx_clientid, "w")
    m = sess.manager
    comps = m.components
    m.add_component("vuetify", {}, None)                                    # main_1
    m.add_component("vuetify", {}, None)                                    # main_2: plain here
    m.add_component("when", {"when_condition": False}, None, condition("main"))       # main_3
    config.cp = "second_about"
    for i in range(3):
        m.add_component("when", {"when_condition": False}, None, condition(f"about{i}"))
    m.add_component("vuetify", {}, None)
    config.cp = "main"
    m.add_component("vuetify", {}, None)
    for i in range(500):                                                    # many plain records
        m.add_component("vuetify", {}, None)

    def check():
        assert comps.when_records() == scan(comps)
        calls.clear()
        assert twmain.get_active_components(sess.state) is comps
        assert sorted(calls) == sorted(r["when"].label for r in scan(comps))   # each once, no other

    check()
    ts.clear_page_cm("about")
    assert len(scan(comps)) == 1
    check()
    ts.restore_page_cm("main")          # main_2 becomes the template's when block, main_3 goes
    assert [r["id"] for r in scan(comps)] == ["main_2"] and comps["main_2"] is not twmain.cm.components["main_2"]
    check()
    config.cp = "second_about"
    m.add_component("when", {"when_condition": False}, None, condition("again"))
    config.cp = "main"
    ts.openpage("about", reload=True)   # drops the page's records
    check()
    # every dict write keeps the index
    comps["x1"] = {"id": "x1", "page": "main", "when": condition("x1"), "content": {}}
    comps.update({"x2": {"id": "x2", "page": "main", "when": condition("x2"), "content": {}}})
    comps.setdefault("x3", {"id": "x3", "page": "main", "when": condition("x3"), "content": {}})
    comps |= {"x4": {"id": "x4", "page": "main", "when": condition("x4"), "content": {}}}
    check()
    comps["x1"] = {"id": "x1", "page": "main", "content": {}}              # replaced by a plain record
    del comps["x2"]
    comps.pop("x3")
    comps.popitem()                                                          # x4
    check()
    dict.__delitem__(comps, "main_2")   # a write that bypasses the dict's methods
    check()
    copied = copy.copy(twmain.cm.components)                   # copies keep indexes of their own
    deep = copy.deepcopy(twmain.cm.components)
    copied.clear()
    assert [r["id"] for r in twmain.cm.components.when_records()] == ["main_2"]
    assert deep.when_records() == [deep["main_2"]] and deep["main_2"] is not twmain.cm.components["main_2"]
    comps.clear()
    check()
    twmain.close_session("w")
    assert twmain.get_active_components(None, clientid="w") == {}


# ------------------------------------------------------------ console quoting

@pytest.mark.parametrize("value, expected", [
    ("abc", "'abc'"),
    (None, "None"),
    (12, "12"),
    ({"a": 1}, "<dict>"),
    ([1] * 10, "<list>"),
    (10 ** 5000, "<int>"),
], ids=["str", "None", "int", "dict", "list", "huge-int"])
def test_quoted_short_values(value, expected):
    assert quoted(value) == expected


@pytest.mark.parametrize("value", ["x" * 5_000_000, b"y" * 1000, "é" * 300], ids=["5MB", "bytes", "unicode"])
def test_quoted_long_values_are_cut(value):
    text = quoted(value)
    assert len(text) <= 200 + len(f"... ({len(value)} characters)") and text.endswith(f"({len(value)} characters)")


# ------------------------------------------------------------ the user's own modules

USER_MODULES = {"server.py": "MARK = 'user server'\n", "launch.py": "MARK = 'user launch'\n"}


def test_a_users_server_and_launch_modules_import_after_tidewell(tmp_path):
    for name, text in USER_MODULES.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "app.py").write_text(textwrap.dedent("""
        import tidewell
        import tw_core, tidestream            # the short names the modules use
        import server, launch
        print(server.MARK, "|", launch.MARK, "|", tidestream is tidewell.tidestream)
    """))
    proc = subprocess.run([sys.executable, str(tmp_path / "app.py")], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines()[-1] == "user server | user launch | True"


def test_a_users_server_module_imports_inside_a_served_app(tmp_path):
    from starlette.testclient import TestClient
    import json
    for name, text in USER_MODULES.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "app.py").write_text(textwrap.dedent("""
        import tidewell as tw
        import server, launch
        tw.vuetify("<p>{{ data.text }}</p>", text=server.MARK + " / " + launch.MARK)
    """))
    saved = {n: sys.modules.pop(n) for n in ("server", "launch") if n in sys.modules}
    try:
        with TestClient(tw_server.create_app(str(tmp_path / "app.py"))) as client:
            with client.websocket_connect("/ws") as ws:
                first = json.loads(ws.receive_text())
        texts = [r["content"]["options"]["data"]["text"] for r in first["components"].values()]
        assert texts == ["user server / user launch"]
        assert sys.modules["server"] is not tw_server
    finally:
        for n in ("server", "launch"):
            sys.modules.pop(n, None)
        sys.modules.update(saved)
        sys.path.remove(str(tmp_path))


# ------------------------------------------------------------ the script's own errors and --reload

@pytest.mark.parametrize("body, kind", [
    ("import no_such_module_anywhere\n", "ModuleNotFoundError"),
    ("def f():\n    return 1 / 0\nf()\n", "ZeroDivisionError"),
])
def test_a_script_error_is_shown_from_the_scripts_own_frames(tmp_path, capsys, body, kind):
    app = tmp_path / "app.py"
    app.write_text(body)
    runner = tw_server.ScriptRunner(str(app))
    _, error = runner.run()
    assert type(error).__name__ == kind
    err = capsys.readouterr().err
    frames = [line for line in err.splitlines() if line.startswith('  File "')]
    assert frames and frames[0].startswith(f'  File "{app}"') and "loading.py" not in err


def test_watched_files_and_the_modules_of_the_apps_folder(tmp_path):
    from tidewell.server import reload as tw_reload
    (tmp_path / "app.py").write_text("")
    (tmp_path / "helper.py").write_text("")
    (tmp_path / "notes.txt").write_text("")
    (tmp_path / "pages" / "reports").mkdir(parents=True)
    for name in ("pages/a.py", "pages/reports/daily.py", "pages/reports/folder.yaml", "pages/reports/x.txt"):
        (tmp_path / name).write_text("")
    found = tw_reload.watched_files(str(tmp_path / "app.py"))
    assert sorted(os.path.relpath(p, tmp_path) for p in found) == [
        "app.py", "helper.py", "pages/a.py", "pages/reports/daily.py", "pages/reports/folder.yaml"]
    sys.modules["_shell_helper_probe"] = type(sys)("_shell_helper_probe")
    sys.modules["_shell_helper_probe"].__file__ = str(tmp_path / "helper.py")
    try:
        names = tw_reload.app_modules(str(tmp_path))
        assert names == ["_shell_helper_probe"]     # never the framework's nor an installed package's
    finally:
        del sys.modules["_shell_helper_probe"]
