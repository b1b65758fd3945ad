"""One server, many tabs: what a misbehaving tab costs the others.

A `tw run` server (its own process, default options) serves a small app: a counter with a
coroutine "click" handler, a counter with a synchronous "click" handler, and a "grow" button
whose coroutine handler pushes a widget holding about 64 KB of text.  Clients run in another
process.

1. Stalled tabs.  A watching session clicks the coroutine counter and measures each round
   trip (send to the frame that carries the new count), first alone, then while 10 stalled
   tabs are connected: raw websocket connections with a small receive buffer that send 200
   "grow" clicks each and never read a frame.  Figures: the watcher's p50 / p99 in both
   phases (goal for the p99 with stalled tabs: under 50 ms).  The measured loop stops after
   CLICKS clicks or STALL_BUDGET seconds ("..._clicks" says how many were measured).
2. Synchronous handler throughput.  100 sessions each send 30 "click" events on the
   synchronous counter at once; the clock stops when every session has received the 30
   closing refreshes ("delta" frames) of its handler runs.  Figure: events per second, the best of
   ROUNDS such bursts on the same sessions.

    .venv/bin/python bench/bench_fairness.py            # table and figures
"""
import asyncio
import base64
import json
import os
import socket
import struct
import time

from benchkit import click_frame, component_ids, holds, member_texts, mutation_mode, percentile
from servers import client_or_run, client_result, served

STALLED_TABS = 10
GROW_CLICKS = 200        # "grow" clicks each stalled tab sends
CLICKS = 300             # measured watcher clicks per phase
STALL_BUDGET = 30.0      # s: time limit of the measured loop with stalled tabs
FRAME_TIMEOUT = 20.0     # s: a click whose frame does not come in this time ends the loop
SESSIONS = 100
EVENTS = 30
ROUNDS = 3               # bursts of the throughput test; the figure is the best one
GOAL_STALLED_P99_MS = 50.0

APP = r'''
import tidewell as tw

count = tw.vuetify('<div class="count">{{ data.n }}</div>', n=0)
big = tw.vuetify('<div class="big">{{ data.text }}</div>', text="")


async def on_click(event):
    count.n = event.value


def on_sync(event):
    count.n = event.value


async def on_grow(event):
    big.text = "%d:" % event.value + "x" * 65536


tw.vuetify('<div><button class="click" \\@click="onserver(\'click\', 1)">+</button></div>',
           handlers={"click": on_click})
tw.vuetify('<div><button class="sync" \\@click="onserver(\'click\', 1)">+</button></div>',
           handlers={"click": on_sync})
tw.vuetify('<div><button class="grow" \\@click="onserver(\'grow\', 1)">grow</button></div>',
           handlers={"grow": on_grow})
'''


# ---------------------------------------------------------------- client (its own process)

def _ids(first):
    return component_ids(first, ("click", "sync", "grow"))


def _masked_frame(text):
    """One masked text frame from client to server."""
    payload = text.encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def _stalled_tab(port, grow_id):
    """A raw websocket that completes the handshake, sends its clicks and never reads."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise RuntimeError("the server closed the stalled tab's handshake")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise RuntimeError(f"handshake refused: {head[:80]!r}")
    sock.setblocking(False)
    frames = b"".join(_masked_frame(click_frame(grow_id, i, event="grow")) for i in range(GROW_CLICKS))
    return sock, frames


async def _clicks(ws, cid, n, budget, start_value):
    times = []
    deadline = time.monotonic() + budget
    for i in range(n):
        if time.monotonic() > deadline:
            break
        value = start_value + i
        marker = member_texts("n", value, "}")
        t0 = time.perf_counter_ns()
        await ws.send(click_frame(cid, value))
        try:
            while True:
                frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
                if holds(frame, marker):
                    break
        except asyncio.TimeoutError:
            # counted as it is (at least FRAME_TIMEOUT) and the loop ends
            times.append((time.perf_counter_ns() - t0) / 1e6)
            break
        times.append((time.perf_counter_ns() - t0) / 1e6)
    return times


async def _stalled_client(port):
    import websockets

    result = {}
    loop = asyncio.get_running_loop()
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None) as ws:
        ids = _ids(json.loads(await asyncio.wait_for(ws.recv(), 30)))
        await _clicks(ws, ids["click"], 50, STALL_BUDGET, 1)                     # warm-up
        result["alone"] = await _clicks(ws, ids["click"], CLICKS, STALL_BUDGET, 1000)
        stalled = [_stalled_tab(port, ids["grow"]) for _ in range(STALLED_TABS)]

        async def flood(sock, data):
            # sock_sendall waits while the server does not read; the server reads
            try:
                await asyncio.wait_for(loop.sock_sendall(sock, data), STALL_BUDGET)
            except (OSError, asyncio.TimeoutError):
                pass                     # the server closed it: it stays "connected" here
        floods = [loop.create_task(flood(s, d)) for s, d in stalled]
        await asyncio.sleep(0.5)
        result["stalled"] = await _clicks(ws, ids["click"], CLICKS, STALL_BUDGET, 100000)
        for t in floods:
            t.cancel()
        for s, _ in stalled:
            s.close()
    return result


async def _throughput_client(port):
    import websockets

    conns = []
    for _ in range(SESSIONS):
        ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None)
        first = json.loads(await asyncio.wait_for(ws.recv(), 30))
        conns.append((ws, _ids(first)["sync"]))

    async def one(ws, cid, base):
        for i in range(EVENTS):
            await ws.send(click_frame(cid, base + i))
        replaced = 0
        while replaced < EVENTS:
            frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT * 3)
            if mutation_mode(frame) == "delta":
                replaced += 1

    rounds = []
    for r in range(ROUNDS):
        t0 = time.perf_counter()
        await asyncio.gather(*(one(ws, cid, (r + 1) * 1000) for ws, cid in conns))
        rounds.append(time.perf_counter() - t0)
    await asyncio.gather(*(ws.close() for ws, _ in conns))
    return {"seconds": rounds, "events": SESSIONS * EVENTS}


def client_main(argv):
    mode, port = argv[0], int(argv[1])
    fn = _stalled_client if mode == "stalled" else _throughput_client
    print(json.dumps(asyncio.run(fn(port))))


# ---------------------------------------------------------------- server and figures

def _with_server(mode):
    with served(APP, f"fair-{mode}") as server:
        return client_result(__file__, ["--client", mode, server.port], 4 * STALL_BUDGET + 120, server.log,
                             f"the {mode} client")


def run():
    stalled = _with_server("stalled")
    throughput = _with_server("throughput")
    figures = {}
    for phase in ("alone", "stalled"):
        times = stalled[phase]
        figures[f"fairness_watch_{phase}_p50_ms"] = percentile(times, 50)
        figures[f"fairness_watch_{phase}_p99_ms"] = percentile(times, 99)
        figures[f"fairness_watch_{phase}_clicks"] = len(times)
    figures["fairness_sync_events_per_s"] = throughput["events"] / min(throughput["seconds"])

    p99 = figures["fairness_watch_stalled_p99_ms"]
    print(f"watching session's click round trip (coroutine handler), {STALLED_TABS} stalled tabs "
          f"sending {GROW_CLICKS} 64 KB pushes each")
    print(f"{'phase':<14} {'clicks':>7} {'p50 ms':>9} {'p99 ms':>9}")
    for phase in ("alone", "stalled"):
        print(f"{phase:<14} {figures[f'fairness_watch_{phase}_clicks']:>7} "
              f"{figures[f'fairness_watch_{phase}_p50_ms']:>9.3f} {figures[f'fairness_watch_{phase}_p99_ms']:>9.3f}")
    print(f"goal p99 with stalled tabs < {GOAL_STALLED_P99_MS:g} ms: "
          + ("met" if p99 < GOAL_STALLED_P99_MS else "NOT met"))
    print(f"synchronous handler: {SESSIONS} sessions x {EVENTS} events: "
          f"{figures['fairness_sync_events_per_s']:,.0f} events/s")
    return figures


if __name__ == "__main__":
    client_or_run(client_main, run)
