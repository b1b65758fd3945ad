"""Many sessions in one server process: memory per session, and memory after sessions end.

The server (its own process; the entry point of `tw run`) serves an app of 20 widgets.  A
websocket client in another process opens sessions (each waits for its first "replace" frame,
so the session is fully set up: script run, records, socket) and closes them again.  After
each phase the resident set size of the server process is read from /proc/<pid>/status
(VmRSS) once it has stopped moving, and the server reports, after a full collection, what its
allocators hold: Python object blocks and the Python allocator's arenas, and the C
allocator's bytes in use and bytes freed but kept.

Phases:
1. the fresh server (template run done);
2. 1,000 sessions open at once;
3. those 1,000 closed;
4. 5,000 more sessions opened and closed in batches of 500.

RSS does not come back down when sessions end: freed memory stays with the allocators (the C
allocator keeps freed heap memory, the Python allocator keeps every arena that still holds one
live object).  A per-session leak shows in what they hold for live data instead: the growth of
Python blocks and of C allocator bytes in use from phase 3 to phase 4, per closed session.
The client offers per-message compression like a browser does.

    .venv/bin/python bench/bench_sessions.py                 # table and figures
    .venv/bin/python bench/bench_sessions.py --debug         # also: GC-tracked objects by type
                                                             # that outlive the sessions, and
                                                             # RSS after malloc_trim
    .venv/bin/python bench/bench_sessions.py --debug=trace   # and where it was allocated
                                                             # (tracemalloc; slow)
    .venv/bin/python bench/bench_sessions.py --no-deflate    # client without compression
"""
import asyncio
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchkit import member_texts, mutation_mode
from servers import PYTHON, ROOT, client_or_run, free_port, start_server, stop


OPEN_AT_ONCE = 1000
CYCLE_TOTAL = 5000
CYCLE_BATCH = 500
CONCURRENCY = 64        # connections being set up at the same time
FIRST_FRAME_TIMEOUT = 30.0
PHASE_TIMEOUT = 60.0    # s: one open or close phase
TOTAL_BUDGET = 110.0    # s: the cycling phase stops early when the whole run reaches this

APP = r'''
import tidewell as tw

clicks = 0


def bump(event):
    global clicks
    clicks += 1
    widgets[event.value].count = clicks


widgets = [
    tw.vuetify('<div class="w"><span>{{ data.label }}</span> <b>{{ data.count }}</b>'
               ' <button \\@click="onserver(\'click\', data.n)">+</button></div>',
               label="widget %d" % i, n=i, count=0, handlers={"click": bump})
    for i in range(20)
]
'''


# ---------------------------------------------------------------- client (its own process)

async def _client(port, deflate):
    """Reads commands from stdin, one a line: "open N", "close", "quit"; answers one JSON line
    per command."""
    import websockets

    url = f"ws://127.0.0.1:{port}/ws"
    conns = []
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    sem = asyncio.Semaphore(CONCURRENCY)

    async def one():
        async with sem:
            ws = await websockets.connect(url, max_size=None, ping_interval=None, close_timeout=5,
                                          open_timeout=FIRST_FRAME_TIMEOUT,
                                          compression="deflate" if deflate else None)
            try:
                first = await asyncio.wait_for(ws.recv(), FIRST_FRAME_TIMEOUT)
            except BaseException:
                await ws.close()
                raise
            if mutation_mode(first) != "replace" or sum(map(first.count, member_texts("type", "vuetify"))) != 20:
                await ws.close()
                raise RuntimeError(f"unexpected first frame: {first[:200]}")
            return ws

    async def close(ws):
        async with sem:
            await ws.close()

    def answer(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    while True:
        line = (await reader.readline()).decode().split()
        if not line or line[0] == "quit":
            break
        t0 = time.monotonic()
        try:
            if line[0] == "open":
                new = await asyncio.wait_for(asyncio.gather(*(one() for _ in range(int(line[1])))),
                                             PHASE_TIMEOUT)
                conns.extend(new)
            elif line[0] == "close":
                await asyncio.wait_for(asyncio.gather(*(close(ws) for ws in conns)), PHASE_TIMEOUT)
                conns.clear()
            answer({"ok": True, "open": len(conns), "seconds": time.monotonic() - t0})
        except Exception as e:
            answer({"ok": False, "error": f"{type(e).__name__}: {e}"})
            break
    await asyncio.gather(*(ws.close() for ws in conns), return_exceptions=True)


def client_main(argv):
    asyncio.run(_client(int(argv[0]), argv[1] == "deflate"))


# ---------------------------------------------------------------- server (its own process)

class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def malloc_state(libc):
    """KB in use and KB freed but kept by the C allocator (all arenas), or None."""
    try:
        libc.mallinfo2.restype = _MallInfo2
        m = libc.mallinfo2()
    except (AttributeError, OSError):
        return None
    return {"in_use_kb": (m.uordblks + m.hblkhd) // 1024, "free_kept_kb": m.fordblks // 1024}


def pymalloc_arenas():
    """Arenas (1 MiB each) that the Python object allocator has mapped now, from
    sys._debugmallocstats; -1 when it does not say (while tracemalloc runs)."""
    import re

    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as f:
        os.dup2(f.fileno(), 2)
        try:
            sys._debugmallocstats()
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        f.seek(0)
        text = f.read().decode(errors="replace")
    found = re.search(r"# arenas allocated current\s*=\s*([\d,]+)", text)
    return int(found.group(1).replace(",", "")) if found else -1


def server_main(argv):
    """The server: `tw run ...` (the same entry point as the console command) that writes a
    report on SIGUSR1 after a full collection: the allocators' figures (Python object blocks
    and arenas; C allocator KB in use and KB freed but kept).  Modes: "stats" only that;
    "gc" also the counts of GC-tracked objects by type and the RSS after handing the free
    memory back with malloc_trim; "trace" also a tracemalloc snapshot."""
    report_dir, mode, argv = Path(argv[0]), argv[1], argv[2:]
    import gc
    import tracemalloc

    libc = ctypes.CDLL("libc.so.6")
    if mode == "trace":
        tracemalloc.start(10)
    seq = [0]

    def type_name(t):
        module = t.__dict__.get("__module__", None)
        if not isinstance(module, str):
            module = "builtins"
        return f"{module}.{t.__qualname__}"

    def report(signum, frame):
        seq[0] += 1
        n = seq[0]
        try:
            gc.collect()
            memory = {"rss_kb": rss_kb(os.getpid()), "python_blocks": sys.getallocatedblocks(),
                      "pymalloc_arenas": pymalloc_arenas(), "malloc": malloc_state(libc)}
            if mode in ("gc", "trace"):
                counts = {}
                for obj in gc.get_objects():
                    name = type_name(type(obj))
                    counts[name] = counts.get(name, 0) + 1
                (report_dir / f"types.{n}.json").write_text(json.dumps(counts))
                libc.malloc_trim(0)
                memory["rss_after_trim_kb"] = rss_kb(os.getpid())
            if mode == "trace":
                tracemalloc.take_snapshot().dump(str(report_dir / f"snap.{n}"))
            (report_dir / f"memory.{n}.json").write_text(json.dumps(memory))
        except Exception as e:  # never take the server down
            (report_dir / f"memory.{n}.json").write_text(json.dumps({"failed": repr(e)}))
        (report_dir / f"done.{n}").write_text("")

    signal.signal(signal.SIGUSR1, report)
    from tidewell.launch import start
    start(argv)


# ---------------------------------------------------------------- measuring side

def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def open_sockets(pid):
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                n += 1
        except OSError:
            pass
    return n


def settle(pid, sockets_at_most=None, timeout=15.0):
    """Wait until the server holds no more than `sockets_at_most` sockets (the closed sessions'
    connections are gone) and its RSS has stopped moving; return the RSS in KB."""
    end = time.monotonic() + timeout
    while sockets_at_most is not None and open_sockets(pid) > sockets_at_most:
        if time.monotonic() > end:
            raise RuntimeError(f"the server still holds {open_sockets(pid)} sockets")
        time.sleep(0.05)
    last = rss_kb(pid)
    stable = 0
    # the server gives freed memory back a moment after the last close: wait
    # for a full second without movement
    while stable < 5 and time.monotonic() < end:
        time.sleep(0.2)
        now = rss_kb(pid)
        stable = stable + 1 if abs(now - last) < 64 else 0
        last = now
    return last


class Client:
    def __init__(self, port, deflate=True):
        self.proc = subprocess.Popen([str(PYTHON), __file__, "--client", str(port),
                                      "deflate" if deflate else "plain"], cwd=ROOT,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __call__(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the client ended during {command!r}")
        reply = json.loads(line)
        if not reply["ok"]:
            raise RuntimeError(f"{command!r} failed: {reply['error']}")
        return reply

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def server_report(proc, report_dir, n, timeout=60):
    """Ask the server for report number `n` and return its memory figures."""
    os.kill(proc.pid, signal.SIGUSR1)
    end = time.monotonic() + timeout
    while not (report_dir / f"done.{n}").exists():
        if time.monotonic() > end or proc.poll() is not None:
            raise RuntimeError("the server wrote no report")
        time.sleep(0.05)
    memory = json.loads((report_dir / f"memory.{n}.json").read_text())
    if "failed" in memory:
        raise RuntimeError(f"the server's report failed: {memory['failed']}")
    return memory


def debug_report(report_dir, before, after, sessions, trace):
    """Print what grew between two reports of the server (modes "gc" and "trace")."""
    import tracemalloc

    t0 = json.loads((report_dir / f"types.{before}.json").read_text())
    t1 = json.loads((report_dir / f"types.{after}.json").read_text())
    grown = sorted(((t1.get(k, 0) - t0.get(k, 0), k) for k in t1), reverse=True)
    print(f"\nGC-tracked objects that grew over {sessions} closed sessions (after a full collection):")
    for delta, name in grown[:12]:
        if delta > 0:
            print(f"  {delta:>8}  {delta / sessions:6.2f}/session  {name}")
    if not trace:
        return
    s0 = tracemalloc.Snapshot.load(str(report_dir / f"snap.{before}"))
    s1 = tracemalloc.Snapshot.load(str(report_dir / f"snap.{after}"))
    print(f"\ntracemalloc: allocations alive after {sessions} closed sessions that were not before:")
    for stat in s1.compare_to(s0, "traceback")[:6]:
        if stat.size_diff <= 0:
            continue
        print(f"  {stat.size_diff / 1024:9.1f} KiB in {stat.count_diff:+} blocks, allocated at:")
        for line in stat.traceback.format(limit=8, most_recent_first=True):
            print("     " + line)


def run(debug=None, deflate=True):
    """Run the phases and return the figures.  `debug`: None, "gc" or "trace" (see
    server_main; with either, the reports trim the C allocator, so the RSS figures after the
    first report are diagnostic only); `deflate` False: the client offers no compression."""
    t_start = time.monotonic()
    mode = debug or "stats"
    with tempfile.TemporaryDirectory(prefix="tw-bench-sessions-") as tmp:
        tmp = Path(tmp)
        app = tmp / "sessions_app.py"
        app.write_text(APP)
        port = free_port()
        cmd = [str(PYTHON), __file__, "--server", str(tmp), mode,
               "run", str(app), "--host", "127.0.0.1", "--port", str(port)]
        proc = start_server(cmd, tmp / "server.log")
        client = None
        phases = []  # (name, RSS KB, server report)

        def phase(name, sockets_at_most=None):
            rss = settle(proc.pid, sockets_at_most)
            phases.append((name, rss, server_report(proc, tmp, len(phases) + 1)))

        try:
            base_sockets = open_sockets(proc.pid)
            phase("fresh server")
            client = Client(port, deflate)
            open_seconds = client(f"open {OPEN_AT_ONCE}")["seconds"]
            phase(f"{OPEN_AT_ONCE} sessions open")
            client("close")
            phase(f"{OPEN_AT_ONCE} closed", base_sockets)
            cycled = 0
            t_cycle = time.monotonic()
            while cycled < CYCLE_TOTAL and time.monotonic() - t_start < TOTAL_BUDGET:
                client(f"open {CYCLE_BATCH}")
                client("close")
                cycled += CYCLE_BATCH
            cycle_seconds = time.monotonic() - t_cycle
            phase(f"{cycled} more opened+closed", base_sockets)
        except Exception:
            print((tmp / "server.log").read_text()[-4000:], file=sys.stderr)
            raise
        finally:
            if client is not None:
                client.stop()
            stop(proc)
        if debug:
            debug_report(tmp, 1, 3, OPEN_AT_ONCE, debug == "trace")
            debug_report(tmp, 3, 4, cycled, debug == "trace")

    (_, rss_start, m_start), (_, rss_open, m_open), (_, rss_closed, m_closed), \
        (_, rss_cycled, m_cycled) = phases
    mb = lambda kb: kb / 1024  # noqa: E731
    malloc = lambda m, key: (m["malloc"] or {}).get(key, float("nan"))  # noqa: E731
    per_cycled = max(cycled, 1)
    figures = {
        "sessions_rss_start_mb": mb(rss_start),
        "sessions_rss_1000_open_mb": mb(rss_open),
        "sessions_rss_per_session_kb": (rss_open - rss_start) / OPEN_AT_ONCE,
        "sessions_open_1000_s": open_seconds,
        "sessions_rss_after_1000_closed_mb": mb(rss_closed),
        "sessions_cycled": cycled,
        "sessions_cycle_per_s": cycled / cycle_seconds if cycle_seconds else 0.0,
        "sessions_rss_after_5000_closed_mb": mb(rss_cycled),
        "sessions_rss_growth_per_closed_session_kb": (rss_cycled - rss_closed) / per_cycled,
        # what the allocators hold for live data: these find a per-session leak
        "sessions_py_blocks_growth_per_closed_session":
            (m_cycled["python_blocks"] - m_closed["python_blocks"]) / per_cycled,
        "sessions_malloc_in_use_growth_per_closed_session_kb":
            (malloc(m_cycled, "in_use_kb") - malloc(m_closed, "in_use_kb")) / per_cycled,
        "sessions_malloc_in_use_start_mb": mb(malloc(m_start, "in_use_kb")),
        "sessions_malloc_in_use_after_5000_closed_mb": mb(malloc(m_cycled, "in_use_kb")),
        "sessions_malloc_free_kept_after_5000_closed_mb": mb(malloc(m_cycled, "free_kept_kb")),
        "sessions_pymalloc_arenas_start": m_start["pymalloc_arenas"],
        "sessions_pymalloc_arenas_after_5000_closed": m_cycled["pymalloc_arenas"],
    }

    print("server memory with many sessions (20-widget app, 127.0.0.1, "
          f"{'with' if deflate else 'without'} per-message compression)")
    trimmed = debug is not None
    print(f"{'phase':<26} {'RSS MB':>7} {'malloc use':>10} {'malloc free':>11} {'py arenas':>9} "
          f"{'py blocks':>10}" + (f" {'trimmed RSS':>11}" if trimmed else ""))
    for name, rss, m in phases:
        print(f"{name:<26} {mb(rss):>7.1f} {mb(malloc(m, 'in_use_kb')):>10.1f} "
              f"{mb(malloc(m, 'free_kept_kb')):>11.1f} {m['pymalloc_arenas']:>9} "
              f"{m['python_blocks']:>10}" + (f" {mb(m['rss_after_trim_kb']):>11.1f}" if trimmed else ""))
    print(f"per open session: {figures['sessions_rss_per_session_kb']:.1f} KB RSS "
          f"({OPEN_AT_ONCE} opened in {open_seconds:.1f} s); per closed session after the first "
          f"{OPEN_AT_ONCE}: RSS {figures['sessions_rss_growth_per_closed_session_kb']:+.2f} KB, "
          f"malloc in use {figures['sessions_malloc_in_use_growth_per_closed_session_kb']:+.3f} KB, "
          f"Python blocks {figures['sessions_py_blocks_growth_per_closed_session']:+.3f} "
          f"({figures['sessions_cycle_per_s']:.0f} sessions/s)")
    return figures


if __name__ == "__main__":
    modes = {"--debug": "gc", "--debug=trace": "trace"}
    client_or_run(client_main, lambda: run(next((modes[a] for a in sys.argv[1:] if a in modes), None),
                                           deflate="--no-deflate" not in sys.argv[1:]), server_main)
