"""The refresh after a handler: bytes on the wire per click, and events per second with many tabs.

A `tw run` server (its own process) serves an app of N display widgets (each a label and a
count) plus two buttons whose "click" handlers write the event value into widget 0: one a
plain function (run in a worker thread; the push of the widget is a "merge" frame, then the
worker's closing refresh follows), one a coroutine function (awaited on the loop; its push is
the "merge" frame).  Clients run in other processes and offer per-message compression like a
browser does.

Figures:
- refresh_sync_click_bytes_<n>w: text bytes the server sends for one click on the synchronous
  button (every frame until the closing refresh, uncompressed payload), median over CLICKS
  clicks; also for the coroutine button ("async": the push alone).  Goal for the 1,000-widget
  page and the synchronous handler: under 5 KB.
- refresh_<kind>_events_per_s_<n>w: SESSIONS tabs (in CLIENTS client processes) click in a
  closed loop (the next click when the previous one is answered: the closing refresh of a
  synchronous click, the push of a coroutine click) for SECONDS; completed events per second of
  all tabs together, best of ROUNDS.
- refresh_sync_page_size_ratio: synchronous events per second on the 1,000-widget page divided
  by those on the 3-widget page, same server, same run: the refresh's cost follows what was
  written, not the size of the page.  Goal: at least 0.5.

Every figure is taken twice in the same run: "after" is the server as it is; "before" is the
same server with the previous refresh and hand-off put back (`_previous_behaviour`: no record
memory on the connections, so every refresh re-sends every record, and `tidestream.thread`
as it was: `functools.wraps` and `inspect.signature` on every call, the job handed over with
`loop.run_in_executor`).  Goal: synchronous events per second "after" at least twice "before" (the 20-widget page).

With TW_BENCH_BASELINE set to another checkout of the project (built, with its own .venv), its
server is measured in the same rounds as a third one, "baseline" (figures `..._baseline`,
speedups `refresh_sync_speedup_vs_baseline_<n>w`): the figure of an older commit in this run.

    .venv/bin/python bench/bench_refresh.py            # table and figures
    TW_BENCH_BASELINE=../old .venv/bin/python bench/bench_refresh.py
"""
import asyncio
import json
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from benchkit import click_frame, component_ids, holds, member_texts, mutation_mode
from servers import PYTHON, ROOT, client_or_run, free_port, start_server, stop

SESSIONS = 20
CLIENTS = 2              # client processes the sessions are spread over
WARMUP = 1.0             # s of clicking before the counted window
SECONDS = 2.5            # s: the counted window
ROUNDS = 3               # counted windows per figure and server, alternating; the best one counts
BASELINE = Path(os.environ["TW_BENCH_BASELINE"]).resolve() if os.environ.get("TW_BENCH_BASELINE") else None
MODES = ("before", "after") + (("baseline",) if BASELINE else ())
CLICKS = 20              # clicks whose bytes are measured
WIDGETS = (3, 20, 1000)
SPEEDUP_PAGE = 20        # widgets of the page the after / before goal is taken on
FRAME_TIMEOUT = 20.0
GOAL_BYTES = 5000
GOAL_SYNC_SPEEDUP = 2.0
GOAL_PAGE_SIZE_RATIO = 0.5

APP = r'''
import tidewell as tw

N = %d
widgets = [
    tw.vuetify('<div class="w"><span>{{ data.label }}</span> <b>{{ data.count }}</b></div>',
               label="widget %%d" %% i, count=0)
    for i in range(N)
]


def on_sync(event):
    widgets[0].count = event.value


async def on_async(event):
    widgets[0].count = event.value


tw.vuetify('<div><button class="sync" \\@click="onserver(\'click\', 1)">sync</button></div>',
           handlers={"click": on_sync})
tw.vuetify('<div><button class="async" \\@click="onserver(\'click\', 1)">async</button></div>',
           handlers={"click": on_async})
'''


# ---------------------------------------------------------------- the previous behaviour

def _previous_behaviour():
    """Put back, in the server process, the refresh and hand-off as they were, written in Python
    (a few microseconds slower per event than the C++ they stood for):
    - the connections keep no record memory: every "replace" refresh goes out in full;
    - a send from a worker thread hands each item to the loop on its own
      (`loop.call_soon_threadsafe(message_queue.put_nowait, item)`), so a worker's push and its
      closing refresh are two frames;
    - `thread(func)` runs `functools.wraps` and `inspect.signature` on every call and hands the
      job over with `loop.run_in_executor` (the runner is the module's own)."""
    import functools
    import inspect
    import threading

    from tidewell import server, tidestream as ts
    from tidewell.tw_core import transport

    init = server.SessionSocket.__init__

    def without_memory(self, *args, **kwargs):
        init(self, *args, **kwargs)
        self.sent_records = None

    server.SessionSocket.__init__ = without_memory

    def send_item(func, data, warning):
        socket = ts.get_socket()
        if socket is None:
            ts.myprint(warning)
            return
        item = (socket, func, data)
        loop = ts._send_loop
        if loop is None or ts._send_thread == threading.get_ident() or loop.is_closed():
            ts.message_queue.put_nowait(item)
        else:
            loop.call_soon_threadsafe(ts.message_queue.put_nowait, item)

    def send_message(func, data):
        send_item(func, data, "[tidestream] WebSocket连接无效，无法发送")

    def send_binary_message(data):
        send_item("binary", data, "[tidestream] WebSocket连接无效，无法发送二进制消息")

    ts.send_message, ts.send_binary_message = send_message, send_binary_message
    transport.install_send_path(send_message, send_binary_message, ts.notify)

    def thread(func):
        def default_end():
            ts.refresh_page()

        def wrapper(*args, **kwargs):
            client_id = ts.get_context_var(ts.ctx_clientid)
            loop = asyncio.get_running_loop()
            task_id = id(asyncio.current_task())
            page, page_key = ts.get_context_var(ts.context_page), ts.config.cp

            def default_start(client_id, task_id, loop):
                ts.set_context_var(ts.ctx_clientid, client_id)
                ts.set_context_var(ts.context_page, page)
                ts.config.cp = page_key
                asyncio.set_event_loop(loop)

            return loop.run_in_executor(None, ts.execute_func_with_error_handling, func, args, kwargs,
                                        client_id, task_id, loop, default_start, default_end)

        wrapped = functools.wraps(func)(wrapper)
        wrapped.__signature__ = inspect.signature(func)
        return wrapped

    ts.thread = thread


def server_main(argv):
    """`tw run ...` in this process, with the previous behaviour put back for "before"."""
    mode, argv = argv[0], argv[1:]
    if mode == "before":
        _previous_behaviour()
    from tidewell.launch import start
    start(argv)


# ---------------------------------------------------------------- clients (their own processes)

def _closing(frame, kind, marker):
    if kind == "async":
        return holds(frame, marker)
    return mutation_mode(frame) in ("replace", "delta")


async def _connect(port):
    import websockets

    ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None, ping_interval=None)
    first = json.loads(await asyncio.wait_for(ws.recv(), 60))
    return ws, component_ids(first, ("sync", "async"))


async def _click(ws, cid, kind, value):
    """One click; returns the text bytes of the frames up to the one that answers it."""
    marker = member_texts("count", value, "}")
    await ws.send(click_frame(cid, value))
    size = 0
    while True:
        frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
        size += len(frame.encode())
        if _closing(frame, kind, marker):
            return size


async def _bytes_client(port):
    import websockets  # noqa: F401

    ws, ids = await _connect(port)
    result = {}
    try:
        value = 0
        for kind in ("sync", "async"):
            sizes = []
            for _ in range(CLICKS):
                value += 1
                sizes.append(await _click(ws, ids[kind], kind, value))
            result[kind] = sizes
    finally:
        await ws.close()
    return result


async def _rate_client(port, sessions, kind, start_at):
    conns = [await _connect(port) for _ in range(sessions)]
    end_at = start_at + SECONDS
    counts = []

    async def one(i, ws, ids):
        n = 0
        value = i * 10**7
        while True:
            value += 1
            await _click(ws, ids[kind], kind, value)
            now = time.time()
            if now >= end_at:
                break
            if now >= start_at:
                n += 1
        counts.append(n)

    # clicking starts WARMUP seconds before the counted window
    await asyncio.sleep(max(0.0, start_at - WARMUP - time.time()))
    await asyncio.gather(*(one(i, ws, ids) for i, (ws, ids) in enumerate(conns)))
    await asyncio.gather(*(ws.close() for ws, _ in conns))
    return {"events": sum(counts)}


def client_main(argv):
    what, port = argv[0], int(argv[1])
    if what == "bytes":
        out = asyncio.run(_bytes_client(port))
    else:
        out = asyncio.run(_rate_client(port, int(argv[2]), argv[3], float(argv[4])))
    print(json.dumps(out))


# ---------------------------------------------------------------- measuring side

def _client(args):
    return subprocess.Popen([str(PYTHON), __file__, "--client", *map(str, args)], cwd=ROOT,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def _result(proc, log, timeout=180):
    out, err = proc.communicate(timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError(f"a client failed:\n{err[-4000:]}\nserver log:\n{log.read_text()[-4000:]}")
    return json.loads(out.strip().splitlines()[-1])


def _rate(port, log, kind, widgets):
    """Completed events per second of SESSIONS tabs clicking for SECONDS."""
    start_at = time.time() + WARMUP + 2.0 + SESSIONS * widgets / 20000
    per = [SESSIONS // CLIENTS + (1 if i < SESSIONS % CLIENTS else 0) for i in range(CLIENTS)]
    procs = [_client(["rate", port, n, kind, start_at]) for n in per]
    return sum(_result(p, log)["events"] for p in procs) / SECONDS


def _measure(tmp, widgets):
    """The figures of both servers for a page of `widgets` widgets: the rates are taken in
    alternating order, round by round, so that both see the same machine; best of ROUNDS."""
    app = Path(tmp) / f"refresh_app_{widgets}.py"
    app.write_text(APP % widgets)
    servers = {}
    try:
        for mode in MODES:
            log = Path(tmp) / f"server_{mode}_{widgets}.log"
            port = free_port()
            serve = ["run", str(app), "--host", "127.0.0.1", "--port", str(port)]
            if mode == "baseline":
                proc = start_server([str(BASELINE / ".venv" / "bin" / "python"), "-m", "tidewell.launch", *serve],
                                    log, cwd=BASELINE)
            else:
                proc = start_server([str(PYTHON), __file__, "--server", mode, *serve], log)
            servers[mode] = (proc, port, log)
        figures = {mode: {} for mode in MODES}
        for mode, (_, port, log) in servers.items():
            sizes = _result(_client(["bytes", port]), log)
            for kind in ("sync", "async"):
                figures[mode][f"bytes_{kind}"] = statistics.median(sizes[kind])
        for kind in ("sync", "async"):
            for r in range(ROUNDS):
                for mode in (MODES if r % 2 == 0 else MODES[::-1]):
                    _, port, log = servers[mode]
                    rate = _rate(port, log, kind, widgets)
                    figures[mode][f"rate_{kind}"] = max(figures[mode].get(f"rate_{kind}", 0.0), rate)
    finally:
        for proc, _, _ in servers.values():
            stop(proc)
    return figures


def run():
    results = {}
    with tempfile.TemporaryDirectory(prefix="tw-bench-refresh-") as tmp:
        for widgets in WIDGETS:
            for mode, f in _measure(tmp, widgets).items():
                results[(mode, widgets)] = f

    figures = {}
    print(f"refresh after a handler: bytes per click, and events/s with {SESSIONS} tabs clicking "
          f"({CLIENTS} client processes, best of {ROUNDS} x {SECONDS:g} s, before/after alternating)")
    print(f"{'widgets':>7} {'server':<7} {'sync bytes':>11} {'async bytes':>11} {'sync ev/s':>10} "
          f"{'async ev/s':>10}")
    for widgets in WIDGETS:
        for mode in MODES:
            f = results[(mode, widgets)]
            suffix = "" if mode == "after" else "_" + mode
            figures[f"refresh_sync_click_bytes_{widgets}w{suffix}"] = f["bytes_sync"]
            figures[f"refresh_async_click_bytes_{widgets}w{suffix}"] = f["bytes_async"]
            figures[f"refresh_sync_events_per_s_{widgets}w{suffix}"] = f["rate_sync"]
            figures[f"refresh_async_events_per_s_{widgets}w{suffix}"] = f["rate_async"]
            print(f"{widgets:>7} {mode:<7} {f['bytes_sync']:>11,.0f} {f['bytes_async']:>11,.0f} "
                  f"{f['rate_sync']:>10,.0f} {f['rate_async']:>10,.0f}")
    for widgets in WIDGETS:
        before, after = results[("before", widgets)], results[("after", widgets)]
        figures[f"refresh_sync_speedup_{widgets}w"] = after["rate_sync"] / before["rate_sync"]
        figures[f"refresh_async_speedup_{widgets}w"] = after["rate_async"] / before["rate_async"]
        print(f"{widgets:>7} widgets: synchronous events/s x{figures[f'refresh_sync_speedup_{widgets}w']:.2f}, "
              f"coroutine x{figures[f'refresh_async_speedup_{widgets}w']:.2f} (after / before)")
        if BASELINE:
            base = results[("baseline", widgets)]
            for kind in ("sync", "async"):
                figures[f"refresh_{kind}_speedup_vs_baseline_{widgets}w"] = after[f"rate_{kind}"] / base[f"rate_{kind}"]
            print(f"{widgets:>7} widgets: synchronous events/s x"
                  f"{figures[f'refresh_sync_speedup_vs_baseline_{widgets}w']:.2f}, coroutine x"
                  f"{figures[f'refresh_async_speedup_vs_baseline_{widgets}w']:.2f} (after / baseline)")
    big = max(WIDGETS)
    sync_bytes = figures[f"refresh_sync_click_bytes_{big}w"]
    print(f"goal: one synchronous click on the {big:,}-widget page sends < {GOAL_BYTES:,} bytes: "
          + ("met" if sync_bytes < GOAL_BYTES else "NOT met") + f" ({sync_bytes:,.0f})")
    ratio = figures[f"refresh_sync_events_per_s_{big}w"] / figures[f"refresh_sync_events_per_s_{min(WIDGETS)}w"]
    figures["refresh_sync_page_size_ratio"] = ratio
    print(f"goal: synchronous events/s on the {big:,}-widget page at least {GOAL_PAGE_SIZE_RATIO:g} of those on the "
          f"{min(WIDGETS)}-widget page: " + ("met" if ratio >= GOAL_PAGE_SIZE_RATIO else "NOT met") + f" ({ratio:.2f})")
    speedup = figures[f"refresh_sync_speedup_{SPEEDUP_PAGE}w"]
    print(f"goal: synchronous events/s at least x{GOAL_SYNC_SPEEDUP:g} (the {SPEEDUP_PAGE}-widget page): "
          + ("met" if speedup >= GOAL_SYNC_SPEEDUP else "NOT met") + f" (x{speedup:.2f})")
    return figures


if __name__ == "__main__":
    client_or_run(client_main, run, server_main)
