"""Event dispatch on the server: what one component event costs the event loop.

In one process, against the real `tidestream` and a live session whose socket drops the
frames it is sent, measures per event (microseconds):

- dispatch_<kind>_<n>x_us: one `await handle_component_event(...)` with `n` extra records on
  the session's page (0 and 2,000), for a coroutine handler taking the `Event` ("async") and
  a synchronous one ("sync", handed to a worker thread: the time until the dispatcher
  returns; the bench then waits for the worker's closing refresh, outside the timing).
- dispatch_sync_own_<n>x_us: the same with `tidestream.thread` replaced by a stand-in that runs
  nothing: the dispatcher's own part of a synchronous event (the rest is the hand-over to the
  worker and the worker's refresh).
- sync_loop_cpu_<n>x_us: event-loop CPU time per synchronous event in all (the dispatch, the
  worker's completion on the loop, the closing refresh frame going out), measured with
  `time.thread_time` on the loop thread.

Beside the extension module run two pure-Python dispatchers against the same session layer:
"py_plain" follows the dispatch rules with `inspect` on every event, "py_cached" follows them
with the same shortcuts as the extension module (the parameter count from the code object,
the source test reused while the file is unchanged).  Figures are the median of the
per-batch means over several batches.

    .venv/bin/python bench/bench_dispatch.py         # table and figures
"""
import asyncio
import inspect
import io
import os
import statistics
import sys
import time
import traceback
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import tidewell  # noqa: E402,F401  (module aliases)
from tidewell import server  # noqa: E402
from tidewell.tw_core import clients, main  # noqa: E402
from tidewell.tw_modules import handlers  # noqa: E402
from benchkit import mutation_mode  # noqa: E402

ts = sys.modules["tidewell.tidestream"]

EXTRA = (0, 2000)
# "sync_own": the synchronous handler with `tidestream.thread` replaced by a stand-in that runs
# nothing, so that the figure is the dispatcher's own part of a synchronous event.
KINDS = ("async", "sync", "sync_own")
WARMUP = 300
BATCH = 200
BATCHES = 10
SYNC_BATCHES = 5


# ---------------------------------------------------------------- pure-Python dispatchers

SYSTEM_PAGES = ("second_system_custom_footer", "second_system_custom_header")
NAME_KEYWORDS = ("db", "database", "sql", "sqlite")
SOURCE_MARKERS = ("db[", "db.", "sqlite", "execute", "commit", "rollback")


def _report(e):
    print("\n\nAn error occurred in event handler: " + str(e) + "\n\n")
    traceback.print_exc()
    ts.notify(title="App Error", msg=str(e), type="error")


def _make_event(record, value, front_data, binary_data):
    event = ts.Event()
    event.value = value
    event.data = front_data
    event.bytes_io = io.BytesIO(binary_data) if binary_data else io.BytesIO()
    event.bytes_len = len(binary_data) if binary_data else 0
    options = record["content"].get("options") if "options" in record["content"] else None
    if options is not None and "eventData" in options and options["eventData"] is not None:
        event_data = options["eventData"]
        if isinstance(event.data, dict) and isinstance(event_data, dict):
            event.data = {**event.data, **event_data}
        else:
            event.data = {"frontend_data": event.data, "component_data": event_data}
    return event


def _plain_args(handler):
    return inspect.getfullargspec(handler).args


def _plain_source(handler):
    return inspect.getsource(handler)


def _database_like(handler, args_of, source_of):
    name = getattr(handler, "__name__", None)
    if name is None:
        name = str(handler)
    try:
        by_name = any(k in name.lower() for k in NAME_KEYWORDS)
    except Exception:
        by_name = False
    try:
        by_param = any("db" in a.lower() for a in args_of(handler))
    except Exception:
        by_param = False
    try:
        source = source_of(handler).lower()
        by_source = any(m in source for m in SOURCE_MARKERS)
    except Exception:
        by_source = False
    return by_name or by_param or by_source


def make_python_dispatcher(args_of, source_of, is_coroutine):
    async def handle_component_event(session_state, target_id, type, value, front_data, binary_data):
        components = ts.get_active_components(session_state)
        if target_id not in components:
            return None
        record = components[target_id]
        entries = record["handlers"]
        if not entries:
            return None
        page = record["page"]
        if page not in SYSTEM_PAGES:
            ts.set_context_var(ts.context_page, page)
            ts.config.cp = page
        if type not in entries:
            return None
        try:
            handler = entries[type]
            if handler is None:
                return None
            session_state["cid"] = target_id

            def run_safe(func):
                if _database_like(handler, args_of, source_of):
                    try:
                        func()
                    except Exception as e:
                        _report(e)
                    return
                wrapped = ts.thread(func)
                try:
                    wrapped()
                except Exception as e:
                    _report(e)

            count = len(args_of(handler))
            if count == 0:
                if is_coroutine(handler):
                    await handler()
                else:
                    run_safe(handler)
            elif count == 1:
                event = _make_event(record, value, front_data, binary_data)
                if is_coroutine(handler):
                    await handler(event)
                else:
                    run_safe(lambda: handler(event))
            else:
                if is_coroutine(handler):
                    await handler(session_state, value)
                else:
                    run_safe(lambda: handler(session_state, value))
        except Exception as e:
            _report(e)
        return None

    return handle_component_event


# The same rules with the shortcuts of the extension module.
_FunctionType = type(_report)
_MethodType = type(ts.Event().get)
_CO_COROUTINE = inspect.CO_COROUTINE
_source_cache = {}


def _plain_function_of(handler):
    f = handler.__func__ if type(handler) is _MethodType else handler
    if type(f) is not _FunctionType:
        return None
    d = f.__dict__
    if d and ("__signature__" in d or "__text_signature__" in d or "_partialmethod" in d):
        return None
    return f


def _cached_args(handler):
    f = _plain_function_of(handler)
    if f is None:
        return inspect.getfullargspec(handler).args
    code = f.__code__
    return code.co_varnames[:code.co_argcount]


def _cached_coroutine(handler):
    f = _plain_function_of(handler)
    if f is None:
        return inspect.iscoroutinefunction(handler)
    return bool(f.__code__.co_flags & _CO_COROUTINE)


def _cached_source(handler):
    f = _plain_function_of(handler)
    if f is None or "__wrapped__" in f.__dict__:
        return inspect.getsource(handler)
    code = f.__code__
    try:
        st = os.stat(code.co_filename)
    except (OSError, ValueError):
        return inspect.getsource(handler)
    key = (st.st_size, st.st_mtime_ns)
    hit = _source_cache.get(code)
    if hit is not None and hit[0] == key:
        return hit[1]
    source = inspect.getsource(handler)
    _source_cache[code] = (key, source)
    return source


DISPATCHERS = {
    "module": lambda: handlers.handle_component_event,
    "py_plain": lambda: make_python_dispatcher(_plain_args, _plain_source, inspect.iscoroutinefunction),
    "py_cached": lambda: make_python_dispatcher(_cached_args, _cached_source, _cached_coroutine),
}


# ---------------------------------------------------------------- the session

class DropSocket:
    """Takes frames and drops them; `replaced` is set by a full refresh."""

    def __init__(self):
        self.frames = 0
        self.replaced = asyncio.Event()

    async def send_text(self, text):
        self.frames += 1
        if mutation_mode(text) == "replace":
            self.replaced.set()

    async def send_bytes(self, data):
        self.frames += 1


async def on_async(event):
    pass


def on_sync(event):
    pass


def add(handler_map):
    return main.getcm().add_component("vuetify", {"template": "<div/>", "options": {"data": {}}},
                                      handler_map)["id"]


async def measure(dispatch, state, cid, kind, sock):
    """Per-event microseconds (median of batch means) and, for "sync", loop CPU per event."""
    async def one():
        if kind == "sync":
            sock.replaced.clear()
        t0 = time.perf_counter_ns()
        await dispatch(state, cid, "click", 1, {}, None)
        t1 = time.perf_counter_ns()
        if kind == "sync":
            await sock.replaced.wait()
        return t1 - t0

    async def batch(n):
        total = 0
        for _ in range(n):
            total += await one()
        return total

    await asyncio.wait_for(batch(WARMUP), 60)
    means, cpu = [], []
    for _ in range(BATCHES if kind == "async" else SYNC_BATCHES):
        c0 = time.thread_time_ns()
        total = await asyncio.wait_for(batch(BATCH), 60)
        cpu.append((time.thread_time_ns() - c0) / BATCH / 1000)
        means.append(total / BATCH / 1000)
    return statistics.median(means), statistics.median(cpu)


def _no_worker(func):
    """Stand-in for `tidestream.thread` that runs nothing: what remains is the dispatcher's own part."""
    return _nothing


def _nothing():
    return None


async def scenario():
    clientid = uuid.uuid4().hex
    sock = DropSocket()
    state = main.open_session(clientid, sock).state
    clients.set_context_var(clients.ctx_clientid, clientid)
    clients.config.cp = "main"
    sender = server.start_sender()
    results = {}
    try:
        cids = {"async": add({"click": on_async}), "sync": add({"click": on_sync})}
        added = 0
        for extra in EXTRA:
            while added < extra:
                add(None)
                added += 1
            for name, make in DISPATCHERS.items():
                dispatch = make()
                for kind in KINDS:
                    thread = ts.thread
                    if kind == "sync_own":
                        ts.thread = _no_worker
                    try:
                        cid = cids["async" if kind == "async" else "sync"]
                        results[(name, kind, extra)] = await measure(dispatch, state, cid, kind, sock)
                    finally:
                        ts.thread = thread
    finally:
        sender.cancel()
        main.close_session(clientid)
        clients.set_context_var(clients.ctx_clientid, None)
    return results


def run():
    saved = sys.stdout
    sys.stdout = io.StringIO()          # the worker's refresh path prints nothing, but be sure
    try:
        results = asyncio.run(scenario())
    finally:
        sys.stdout = saved

    figures = {}
    print("server cost of one component event (microseconds per event)")
    print(f"{'dispatcher':<10} {'handler':<9} {'extra':>6} {'dispatch':>9} {'loop cpu':>9}")
    for (name, kind, extra), (per_event, loop_cpu) in results.items():
        suffix = "" if name == "module" else f"_{name}"
        figures[f"dispatch{suffix}_{kind}_{extra}x_us"] = per_event
        if kind == "sync":
            figures[f"sync_loop_cpu{suffix}_{extra}x_us"] = loop_cpu
        shown = f"{loop_cpu:>9.1f}" if kind == "sync" else f"{'':>9}"
        print(f"{name:<10} {kind:<9} {extra:>6} {per_event:>9.1f} {shown}")
    return figures


if __name__ == "__main__":
    import json
    print(json.dumps(run(), indent=2))
