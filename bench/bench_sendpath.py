"""Send path: server command frames per second delivered to 100 connected
clients through `send_message` + `background_send_task`.

Each client is a live session (component manager, state, socket in
`socket_pools`) whose fake socket counts the frames it is given (async
`send_text` / `send_bytes`, never suspending, so the figure is the cost of
the send path itself).  Commands are sent in bursts of 10 from each client's
own context (as an event handler would send a few commands), round-robin over
the clients, with the event loop turning between rounds so that the send task
writes while the producers go on; the clock stops when `message_queue.join()`
returns.

Two send paths run in the same process on the same sessions:
- tidestream: the C++ module (`tidewell.tidestream`);
- python: the same send path written in Python below (same lookups, same
  hand-off, same frame building with json.dumps(..., default=lambda o: True), compact).

Two producers: on the loop thread, and from 4 worker threads of the loop's
thread pool (each serving a quarter of the clients; their sends go through the
thread-safe hand-off).  Figures are the best of several runs; the frames of a
sample are checked to be byte-identical between the two paths first.

    .venv/bin/python bench/bench_sendpath.py
"""
import asyncio
import contextvars
import json
import os
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

import tidewell  # noqa: E402  (module aliases)
from tidewell.tw_core import main as twmain  # noqa: E402
from tidewell.tw_core.clients import ctx_clientid, get_context_var, set_context_var, socket_pools  # noqa: E402
from tidewell.tw_core.print import myprint  # noqa: E402

CLIENTS = 100
BURST = 10


# ---------------------------------------------------------------- the Python send path

class PythonSendPath:
    """The send path in plain Python, statement for statement what the C++
    module does, for comparison."""

    def __init__(self):
        self.message_queue = asyncio.Queue()
        self._send_loop = None
        self._send_thread = None

    def get_socket(self):
        cid = get_context_var(ctx_clientid)
        if cid in socket_pools:
            return socket_pools[cid]
        return None

    def _enqueue(self, item):
        loop = self._send_loop
        if loop is None or self._send_thread == threading.get_ident() or loop.is_closed():
            self.message_queue.put_nowait(item)
        else:
            loop.call_soon_threadsafe(self.message_queue.put_nowait, item)

    def send_message(self, func, data):
        socket = self.get_socket()
        if socket is None:
            myprint("[tidestream] WebSocket连接无效，无法发送")
            return
        self._enqueue((socket, func, data))

    def send_binary_message(self, data):
        socket = self.get_socket()
        if socket is None:
            myprint("[tidestream] WebSocket连接无效，无法发送二进制消息")
            return
        self._enqueue((socket, "binary", data))

    async def background_send_task(self):
        self._send_loop = asyncio.get_running_loop()
        self._send_thread = threading.get_ident()
        queue = self.message_queue
        try:
            while True:
                try:
                    socket, func, data = await queue.get()
                    if func == "binary":
                        await socket.send_bytes(data)
                    else:
                        if func == "server_mutation":
                            message = {"type": "server_mutation", "mutations": data["mutations"],
                                       "components": data["components"]}
                        else:
                            message = {"type": "server_command", "func": func, "data": data}
                        await socket.send_text(json.dumps(message, default=lambda o: True,
                                                          separators=(",", ":")))
                    queue.task_done()
                except Exception as e:
                    myprint(f"WebSocket发送失败（连接可能已关闭）: {e}")
                    queue.task_done()
        finally:
            self._send_loop = self._send_thread = None


class CppSendPath:
    """The module's send path, used through the module as callers use it."""

    def __init__(self):
        import tidestream
        self.ts = tidestream
        tidestream.message_queue = asyncio.Queue()
        self.send_message = tidestream.send_message
        self.background_send_task = tidestream.background_send_task

    @property
    def message_queue(self):
        return self.ts.message_queue


# ---------------------------------------------------------------- clients

class CountingSocket:
    def __init__(self, keep=0):
        self.frames = 0
        self.bytes = 0
        self.keep = keep
        self.sample = []

    async def send_text(self, text):
        self.frames += 1
        self.bytes += len(text)
        if len(self.sample) < self.keep:
            self.sample.append(text)

    async def send_bytes(self, data):
        self.frames += 1
        self.bytes += len(data)


def open_clients(keep=0):
    sockets, contexts = [], []
    for i in range(CLIENTS):
        cid = f"bench-{i:03d}"
        sock = CountingSocket(keep)
        twmain.open_session(cid, sock)
        ctx = contextvars.Context()
        ctx.run(set_context_var, ctx_clientid, cid)
        sockets.append(sock)
        contexts.append(ctx)
    return sockets, contexts


def close_clients():
    for i in range(CLIENTS):
        twmain.close_session(f"bench-{i:03d}")


def _on_click():
    pass


def make_burst(send_message):
    def burst(round_no):
        # the kinds of payloads the widgets send: a notification, a component
        # method call, a script
        for k in range(BURST):
            if k % 3 == 0:
                send_message("notify", {"title": "Saved", "msg": f"row {round_no}.{k} stored", "type": "success",
                                        "duration": 4500, "position": "top-right",
                                        "dangerouslyUseHTMLString": False})
            elif k % 3 == 1:
                send_message("call_method", {"cid": "main_12", "method": "setOption",
                                             "option": {"series": [{"data": [1, 2, 3, round_no]}]},
                                             "callback": _on_click})
            else:
                send_message("experimental_js", {"jscode": "document.title = 'Step %d'" % k})
    return burst


# ---------------------------------------------------------------- one measurement

async def _deliver(path, contexts, rounds, producer):
    loop = asyncio.get_running_loop()
    sender = loop.create_task(path.background_send_task())
    await asyncio.sleep(0)
    burst = make_burst(path.send_message)
    try:
        t0 = time.perf_counter()
        if producer == "loop":
            for r in range(rounds):
                for ctx in contexts:
                    ctx.run(burst, r)
                await asyncio.sleep(0)
        else:
            quarters = [contexts[i::4] for i in range(4)]

            def work(share):
                for r in range(rounds):
                    for ctx in share:
                        ctx.run(burst, r)

            await asyncio.gather(*(loop.run_in_executor(None, work, q) for q in quarters))
        await path.message_queue.join()
        return time.perf_counter() - t0
    finally:
        sender.cancel()
        try:
            await sender
        except asyncio.CancelledError:
            pass


def measure(make_path, producer, rounds, runs=3):
    best = float("inf")
    total = 0
    for _ in range(runs):
        sockets, contexts = open_clients()
        try:
            path = make_path()
            elapsed = asyncio.run(_deliver(path, contexts, rounds, producer))
            total = sum(s.frames for s in sockets)
            if total != rounds * CLIENTS * BURST:
                raise AssertionError(f"{total} frames delivered, {rounds * CLIENTS * BURST} sent")
            best = min(best, elapsed)
        finally:
            close_clients()
    return total / best


def check_identical():
    """Both paths write the same bytes for the same commands."""
    samples = []
    for make_path in (CppSendPath, PythonSendPath):
        sockets, contexts = open_clients(keep=BURST)
        try:
            asyncio.run(_deliver(make_path(), contexts[:3], 1, "loop"))
            samples.append([s.sample for s in sockets[:3]])
        finally:
            close_clients()
    return samples[0] == samples[1] and all(len(s) == BURST for s in samples[0])


def run(rounds=100):
    identical = check_identical()
    if not identical:
        raise AssertionError("the two send paths wrote different frames")
    figures = {"sendpath_clients": CLIENTS, "sendpath_frames_per_run": rounds * CLIENTS * BURST,
               "sendpath_byte_identical": identical}
    for producer in ("loop", "threads"):
        cpp = measure(CppSendPath, producer, rounds)
        py = measure(PythonSendPath, producer, rounds)
        figures[f"sendpath_frames_per_s_cpp_{producer}"] = cpp
        figures[f"sendpath_frames_per_s_python_{producer}"] = py
        figures[f"sendpath_us_per_frame_cpp_{producer}"] = 1e6 / cpp
        figures[f"sendpath_us_per_frame_python_{producer}"] = 1e6 / py
        figures[f"sendpath_speedup_{producer}_x"] = cpp / py
    return figures


def main():
    r = run()
    print(f"{r['sendpath_clients']} clients, {r['sendpath_frames_per_run']:,} command frames per run, "
          f"byte-identical: {r['sendpath_byte_identical']}")
    print(f"{'producer':<10}{'C++ frames/s':>15}{'Python frames/s':>18}{'speedup':>10}")
    for producer in ("loop", "threads"):
        print(f"{producer:<10}{r[f'sendpath_frames_per_s_cpp_{producer}']:>15,.0f}"
              f"{r[f'sendpath_frames_per_s_python_{producer}']:>18,.0f}"
              f"{r[f'sendpath_speedup_{producer}_x']:>9.2f}x")


if __name__ == "__main__":
    main()
