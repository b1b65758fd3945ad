"""Beyond one process: events per second through nginx with 3 `tw run` processes
(deploy/run-cluster.sh) against 1 process reached directly.

SESSIONS sessions each send EVENTS "click" events to a synchronous handler at once; the clock
stops when every session has received the closing refreshes ("delta" frames) of its handler
runs.  Clients run in CLIENTS processes of their own (so the client is not what is measured),
open their sessions as a browser does (a first GET of the page, whose answer sets the routing
cookie, then the websocket with that cookie), and start each burst together.  Figure: events
per second, the best of ROUNDS bursts on the same sessions, for both set-ups, and their ratio
(goal: at least 2.5).  Loopback only; skipped when nginx is not installed.

    .venv/bin/python bench/bench_cluster.py            # table and figures
"""
import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchkit import click_frame, component_ids, mutation_mode
from servers import PYTHON, ROOT, client_or_run, free_port, served

SESSIONS = 300
EVENTS = 20
CLIENTS = 3              # client processes, SESSIONS / CLIENTS sessions each
ROUNDS = 3
PROCESSES = 3
FRAME_TIMEOUT = 60.0
GOAL_RATIO = 2.5

APP = r'''
import tidewell as tw

count = tw.vuetify('<div class="count">{{ data.n }}</div>', n=0)


def on_sync(event):
    count.n = event.value


tw.vuetify('<div><button class="sync" \\@click="onserver(\'click\', 1)">+</button></div>',
           handlers={"click": on_sync})
'''


# ---------------------------------------------------------------- client (its own process)

def _route_cookie(port):
    """The routing cookie the page's answer sets (a first visit), as a Cookie header, or None."""
    import http.client

    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("GET", "/")
    response = conn.getresponse()
    response.read()
    conn.close()
    cookie = response.getheader("set-cookie")
    return cookie.split(";", 1)[0] if cookie else None


async def _client(port, sessions):
    import websockets

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    conns, routes = [], {}
    for _ in range(sessions):
        cookie = await loop.run_in_executor(None, _route_cookie, port)
        routes[cookie] = routes.get(cookie, 0) + 1
        ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None,
                                      extra_headers={"Cookie": cookie} if cookie else {})
        first = json.loads(await asyncio.wait_for(ws.recv(), 30))
        conns.append((ws, component_ids(first, ("sync",))["sync"]))

    async def one(ws, cid, base):
        for i in range(EVENTS):
            await ws.send(click_frame(cid, base + i))
        replaced = 0
        while replaced < EVENTS:
            frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
            if mutation_mode(frame) == "delta":
                replaced += 1

    print(json.dumps({"ready": True, "routes": routes}), flush=True)
    for r in range(ROUNDS):
        await reader.readline()                      # "go": every client starts together
        t0 = time.perf_counter()
        await asyncio.gather(*(one(ws, cid, (r + 1) * 1000) for ws, cid in conns))
        print(json.dumps({"seconds": time.perf_counter() - t0}), flush=True)
    await asyncio.gather(*(ws.close() for ws, _ in conns))


def client_main(argv):
    asyncio.run(_client(int(argv[0]), int(argv[1])))


# ---------------------------------------------------------------- figures

def _burst(port, log):
    """Events per second (best round) of SESSIONS x EVENTS through `port`, and how the sessions
    were spread (cookie -> sessions)."""
    per = SESSIONS // CLIENTS
    clients = [subprocess.Popen([str(PYTHON), __file__, "--client", str(port), str(per)], cwd=ROOT,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for _ in range(CLIENTS)]
    try:
        def line(c):
            text = c.stdout.readline()
            if not text:
                raise RuntimeError(f"a client failed:\n{c.stderr.read()}\nserver log:\n{Path(log).read_text()[-3000:]}")
            return json.loads(text)

        routes = {}
        for c in clients:
            for k, v in line(c)["routes"].items():
                routes[k] = routes.get(k, 0) + v
        rounds = []
        for _ in range(ROUNDS):
            for c in clients:
                c.stdin.write("go\n")
                c.stdin.flush()
            rounds.append(max(line(c)["seconds"] for c in clients))
        for c in clients:
            c.wait(timeout=60)
    finally:
        for c in clients:
            if c.poll() is None:
                c.kill()
                c.wait()
    return per * CLIENTS * EVENTS / min(rounds), routes


def _cluster(folder):
    """deploy/run-cluster.sh serving the app with PROCESSES processes: (process, port)."""
    port = free_port()
    log = folder / "cluster.log"
    with open(log, "w") as out:
        proc = subprocess.Popen([str(ROOT / "deploy" / "run-cluster.sh"), str(folder / "cluster_app.py"),
                                 str(PROCESSES), str(port)], cwd=ROOT, stdout=out, stderr=subprocess.STDOUT,
                                env={**os.environ, "TW_FIRST_PORT": str(_free_run(PROCESSES))})
    end = time.monotonic() + 120
    while "behind nginx at" not in log.read_text():
        if proc.poll() is not None or time.monotonic() > end:
            _stop(proc)
            raise RuntimeError(f"run-cluster.sh did not start:\n{log.read_text()}")
        time.sleep(0.1)
    return proc, port, log


def _free_run(count):
    import socket
    for _ in range(50):
        base = free_port()
        try:
            for p in range(base, base + count):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
    raise RuntimeError("no free run of ports")


def _stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run():
    if not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")):
        print("skipped: nginx is not installed (scripts/install-deps.sh installs Debian's nginx)")
        return {}
    with served(APP, "cluster-direct") as server:
        direct, _ = _burst(server.port, server.log)
    with tempfile.TemporaryDirectory(prefix="tw-bench-cluster-") as tmp:
        folder = Path(tmp)
        (folder / "cluster_app.py").write_text(APP)
        proc, port, log = _cluster(folder)
        try:
            through, routes = _burst(port, log)
        finally:
            _stop(proc)
    ratio = through / direct
    print(f"synchronous handler, {SESSIONS} sessions x {EVENTS} events, best of {ROUNDS}")
    print(f"{'set-up':<34} {'events/s':>10}")
    print(f"{'1 process, direct':<34} {direct:>10,.0f}")
    print(f"{f'{PROCESSES} processes behind nginx':<34} {through:>10,.0f}")
    print(f"sessions per process (routing cookie): {dict(sorted(routes.items(), key=str))}")
    print(f"ratio {ratio:.2f} (goal at least {GOAL_RATIO:g}): " + ("met" if ratio >= GOAL_RATIO else "NOT met"))
    return {"cluster_direct_1_events_per_s": direct, "cluster_nginx_3_events_per_s": through,
            "cluster_speedup_ratio": ratio}


if __name__ == "__main__":
    client_or_run(client_main, run)
