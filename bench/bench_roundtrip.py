"""Event round trip on loopback: a component event in, the widget's new state out.

A `tw run` server (its own process) serves a small app: an output widget and two button
widgets whose "click" handlers write the event value into the output widget, one a coroutine
function (awaited on the event loop; its push is a "merge" server mutation) and one a plain
function (run in a worker thread; its closing refresh, a "delta" frame, carries the new value,
or follows the push of it).  A websocket client in another process sends component events one
at a time and measures, for each, the time from the send to the first frame that carries the
new value.  For the synchronous handler the client also waits for the closing refresh before
the next event, so the events do not overlap.

Figures (milliseconds): p50 and p99 for each handler kind; for the synchronous handler also
"sync_settled", the time until the worker's closing refresh has arrived (the page's final
state); and the websocket ping round trip of the same connection as the floor of what the
transport and the client alone cost.  The client offers per-message compression like a browser
does.  The measured loop of each kind stops after EVENTS events or KIND_BUDGET seconds,
whichever comes first ("..._events" says how many were measured).

The same measures follow with the connection idle for IDLE_GAP (20 ms) before each event, as a
person clicks ("..._idle20"): the server's loop and the client sleep between events, so the
figure includes waking them, which back-to-back events hide; "ping_idle20", the websocket ping
after the same pause, is the floor of those figures.

    .venv/bin/python bench/bench_roundtrip.py            # table and figures
"""
import asyncio
import json
import time

from benchkit import click_frame, component_ids, mutation_mode, percentile
from servers import client_or_run, client_result, served

WARMUP = 300          # events per kind before measuring
EVENTS = 3000         # measured events per kind
IDLE_GAP = 0.020      # s: the pause before each event of the idle runs
IDLE_WARMUP = 20
IDLE_EVENTS = 400     # measured events per kind with the idle gap
PINGS = 1000
FRAME_TIMEOUT = 5.0   # s: one frame that does not come ends the run
KIND_BUDGET = 40.0    # s: time limit of the measured loop of one kind
GOAL_P50_MS = {"coroutine": 0.5, "sync": 1.5}

APP = r'''
import tidewell as tw

out = tw.vuetify('<div class="out">{{ data.text }}</div>', text="idle")


async def on_coroutine(event):
    out.text = "co:%d" % event.value


def on_sync(event):
    out.text = "sy:%d" % event.value


tw.vuetify('<div><button class="bench-co" \\@click="onserver(\'click\', 1)">co</button></div>',
           handlers={"click": on_coroutine})
tw.vuetify('<div><button class="bench-sy" \\@click="onserver(\'click\', 1)">sy</button></div>',
           handlers={"click": on_sync})
'''

KINDS = (("coroutine", "bench-co", "co"), ("sync", "bench-sy", "sy"))


# ---------------------------------------------------------------- client (its own process)

async def _client(port, warmup, events, idle_events):
    import websockets

    result = {}
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None) as ws:
        first = json.loads(await asyncio.wait_for(ws.recv(), 30))
        assert first["type"] == "server_mutation" and first["mutations"]["mode"] == "replace", first
        by_class = component_ids(first, [css for _, css, _ in KINDS])
        ids = {kind: by_class[css] for kind, css, _ in KINDS}
        result["extensions"] = [e.name for e in ws.extensions]

        counter = iter(range(10**9))
        settled = {"sync": [], "sync_idle20": []}

        async def one(kind, cid, prefix, measured, name):
            """One event; its round trip in ms (and, for "sync", the settled time)."""
            i = next(counter)
            marker = f'"{prefix}:{i}"'
            msg = click_frame(cid, i)
            t0 = time.perf_counter_ns()
            await ws.send(msg)
            while True:
                frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
                if marker in frame:
                    break
            t1 = time.perf_counter_ns()
            if kind == "coroutine":
                assert mutation_mode(frame) == "merge", frame[:200]
            else:
                # the worker's closing refresh ends this event (a "delta" frame: the connection
                # already holds the rest; it may carry the new value itself)
                while mutation_mode(frame) not in ("delta", "replace"):
                    frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
                if measured:
                    settled[name].append((time.perf_counter_ns() - t0) / 1e6)
            return (t1 - t0) / 1e6

        # Back to back: the next event as soon as the previous one is answered.
        for kind, _, prefix in KINDS:
            cid = ids[kind]
            times = []
            deadline = None
            for i in range(warmup + events):
                if i == warmup:
                    deadline = time.monotonic() + KIND_BUDGET
                elif deadline is not None and time.monotonic() > deadline:
                    break
                t = await one(kind, cid, prefix, i >= warmup, "sync")
                if i >= warmup:
                    times.append(t)
            result[kind] = times
        result["sync_settled"] = settled["sync"]

        # As a person clicks: the connection idles IDLE_GAP between events.
        for kind, _, prefix in KINDS:
            cid = ids[kind]
            times = []
            for i in range(IDLE_WARMUP + idle_events):
                await asyncio.sleep(IDLE_GAP)
                t = await one(kind, cid, prefix, i >= IDLE_WARMUP, "sync_idle20")
                if i >= IDLE_WARMUP:
                    times.append(t)
            result[f"{kind}_idle20"] = times
        result["sync_idle20_settled"] = settled["sync_idle20"]

        for kind, gap in (("ping", 0.0), ("ping_idle20", IDLE_GAP)):
            pings = []
            for _ in range(PINGS if not gap else idle_events):
                if gap:
                    await asyncio.sleep(gap)
                t0 = time.perf_counter_ns()
                await asyncio.wait_for(await ws.ping(), FRAME_TIMEOUT)
                pings.append((time.perf_counter_ns() - t0) / 1e6)
            result[kind] = pings
    return result


def client_main(argv):
    port, warmup, events, idle_events = map(int, argv)
    print(json.dumps(asyncio.run(_client(port, warmup, events, idle_events))))


# ---------------------------------------------------------------- server and figures

def run(warmup=WARMUP, events=EVENTS, idle_events=IDLE_EVENTS):
    with served(APP, "roundtrip") as server:
        data = client_result(__file__, ["--client", server.port, warmup, events, idle_events],
                             2 * KIND_BUDGET + 5 * IDLE_EVENTS * IDLE_GAP + 90, server.log)

    figures = {}
    rows = []
    for kind in ("coroutine", "sync", "sync_settled", "coroutine_idle20", "sync_idle20", "sync_idle20_settled",
                 "ping", "ping_idle20"):
        times = data[kind]
        p50, p99 = percentile(times, 50), percentile(times, 99)
        name = f"roundtrip_ws_{kind}" if kind.startswith("ping") else f"roundtrip_{kind}"
        figures[f"{name}_p50_ms"] = p50
        figures[f"{name}_p99_ms"] = p99
        figures[f"{name}_events"] = len(times)
        goal = GOAL_P50_MS.get(kind)
        verdict = "" if goal is None else (f"p50 < {goal} ms: " + ("met" if p50 < goal else "NOT met"))
        rows.append((kind, len(times), p50, p99, min(times), max(times), verdict))

    print(f"event round trip on 127.0.0.1 (websocket extensions: {', '.join(data['extensions']) or 'none'})")
    print(f"{'handler':<20} {'events':>7} {'p50 ms':>8} {'p99 ms':>8} {'min ms':>8} {'max ms':>8}  goal")
    for kind, n, p50, p99, lo, hi, verdict in rows:
        print(f"{kind:<20} {n:>7} {p50:>8.3f} {p99:>8.3f} {lo:>8.3f} {hi:>8.3f}  {verdict}")
    return figures


if __name__ == "__main__":
    client_or_run(client_main, run)
