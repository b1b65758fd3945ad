"""tidestream: worker threads (`thread` and `execute_func_with_error_handling`).

A decorated callable runs in the loop's default thread pool with the
caller's client id and page, reports its errors ("App Error"), and the page
state follows it; everything it sends reaches the caller's client in order.
"""
import asyncio
import concurrent.futures
import contextvars
import functools
import inspect
import json
import threading

import pytest

import tidestream as ts
from tidewell.tw_core import clients, main as twmain
from tidewell.tw_core.clients import config, context_page, ctx_clientid, get_context_var, set_context_var

from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    APP_ERROR, FakeSocket, Recorder, clean_sessions, command_frame, fresh_queue, mutation_frame,
    myprint, open_client, run_with_sender,
)

REFRESH = mutation_frame({"mode": "replace"}, {})


def run_decorated(func, *args, client="A", sock=None, before=None, **kwargs):
    """Call thread(func)(*args, **kwargs) on the loop in client `client`'s
    context; returns (result of the future, frames of the client)."""
    sock = sock if sock is not None else FakeSocket()

    async def scenario():
        open_client(client, sock)
        if before is not None:
            before()
        return await ts.thread(func)(*args, **kwargs)

    return run_with_sender(scenario), sock.frames


def test_result_then_one_page_refresh():
    def work(x, *, y):
        ts.send_message("notify", {"x": x, "y": y})
        return x + y

    result, frames = run_decorated(work, 2, y=3)
    assert result == 5
    assert frames == [command_frame("notify", {"x": 2, "y": 3}), REFRESH]


def test_exception_is_reported_then_refreshed(myprint, capsys):
    def bad():
        ts.send_message("notify", {"before": 1})
        raise ValueError("bad")

    sock = FakeSocket()
    result, frames = run_decorated(bad, sock=sock)
    assert result is None
    assert myprint.calls == [(("线程执行出错: bad",), {})]
    err = capsys.readouterr().err
    assert err.startswith("Traceback (most recent call last):\n")
    assert 'in bad\n    raise ValueError("bad")\n' in err and err.endswith("ValueError: bad\n")
    assert frames == [command_frame("notify", {"before": 1}), command_frame("notify", {**APP_ERROR, "msg": "ValueError: bad", "duration": 0}), REFRESH]


def test_client_and_page_are_carried_into_the_worker():
    """One worker thread serves two clients one after the other; each call
    sees the client and page of its caller, not what the thread saw last."""
    seen = []

    def look():
        ts.send_message("notify", {"client": ts.session.getclientid()})
        seen.append((get_context_var(ctx_clientid), get_context_var(context_page), config.cp,
                     threading.get_ident()))

    a, b = FakeSocket(), FakeSocket()

    async def call_in(cid, page):
        set_context_var(ctx_clientid, cid)
        set_context_var(context_page, page)
        config.cp = page
        clients.sessions[cid].page = "elsewhere"      # another event of the session moved on
        await ts.thread(look)()

    async def scenario():
        loop = asyncio.get_running_loop()
        loop.set_default_executor(concurrent.futures.ThreadPoolExecutor(1))
        twmain.open_session("A", a)
        twmain.open_session("B", b)
        await asyncio.create_task(call_in("A", "second_demo"))
        await asyncio.create_task(call_in("B", "main"))
        await asyncio.create_task(call_in("A", "second_folder___page"))

    run_with_sender(scenario)
    assert [s[:3] for s in seen] == [("A", "second_demo", "second_demo"), ("B", "main", "main"),
                                     ("A", "second_folder___page", "second_folder___page")]
    assert len({s[3] for s in seen}) == 1 and seen[0][3] != threading.get_ident()
    assert a.frames == [command_frame("notify", {"client": "A"}), REFRESH] * 2
    assert b.frames == [command_frame("notify", {"client": "B"}), REFRESH]


def test_page_scoped_code_lands_on_the_event_page():
    """Widgets made in the worker are registered on the caller's page."""
    def build():
        twmain.getcm().add_component("html", {"html": "x"}, None)

    sock = FakeSocket()

    def set_page():
        config.cp = "second_about"
        clients.sessions["A"].page = "main"           # the session's last page differs

    run_decorated(build, sock=sock, before=set_page)
    assert [r["page"] for r in clients.sessions["A"].manager.components.values()] == ["second_about"]


def test_wrapper_looks_like_the_callable():
    def work(a, b=2, *rest, key: int = 0, **more) -> int:
        """Docs."""
    work.marker = "m"

    w1, w2 = ts.thread(work), ts.thread(work)
    assert w1 is not w2
    assert inspect.signature(w1) == inspect.signature(work)
    assert str(inspect.signature(w1)) == "(a, b=2, *rest, key: int = 0, **more) -> int"
    assert (w1.__name__, w1.__qualname__, w1.__doc__, w1.__module__) == \
        (work.__name__, work.__qualname__, "Docs.", work.__module__)
    assert w1.__wrapped__ is work and w1.marker == "m" and w1.__annotations__ == work.__annotations__
    # works on any callable whose signature can be read
    p = ts.thread(functools.partial(work, 1))
    assert str(inspect.signature(p)) == str(inspect.signature(functools.partial(work, 1)))
    with pytest.raises(TypeError):
        ts.thread(1)
    with pytest.raises(ValueError):
        ts.thread(max)                           # a builtin without a signature
    with pytest.raises(TypeError):
        ts.thread()


def test_two_wrappers_of_one_callable_each_run_it_once():
    calls = []

    def work(tag):
        calls.append(tag)

    async def scenario():
        open_client("A")
        w1, w2 = ts.thread(work), ts.thread(work)
        await asyncio.gather(w1("one"), w2("two"))

    run_with_sender(scenario)
    assert sorted(calls) == ["one", "two"]


def test_wrapper_returns_a_future_of_the_loop_and_may_be_dropped():
    done = threading.Event()

    async def scenario():
        open_client("A")
        fut = ts.thread(done.set)()
        assert isinstance(fut, asyncio.Future) and fut.get_loop() is asyncio.get_running_loop()
        del fut                                   # dropped, as the event dispatcher does
        for _ in range(500):
            if done.is_set():
                break
            await asyncio.sleep(0.01)

    run_with_sender(scenario)
    assert done.is_set()


def test_without_running_loop_nothing_runs(myprint):
    calls = []
    w = ts.thread(lambda: calls.append(1))
    with pytest.raises(RuntimeError, match="no running event loop"):
        w()
    assert calls == [] and myprint.calls == [] and ts.message_queue.qsize() == 0


# ------------------------------------------------------------ the runner itself

def test_runner_steps_in_order(myprint):
    log = []

    def start(client_id, task_id, loop):
        log.append(("start", client_id, task_id, loop))

    def end():
        log.append(("end",))

    def func(*args, **kwargs):
        log.append(("func", args, kwargs))
        return "r"

    loop = object()
    assert ts.execute_func_with_error_handling(func, (1, 2), {"k": 3}, "c", 9, loop, start, end) == "r"
    assert log == [("start", "c", 9, loop), ("func", (1, 2), {"k": 3}), ("end",)]
    # any iterable and mapping are accepted, as func(*args, **kwargs) would
    log.clear()
    assert ts.execute_func_with_error_handling(func, [1], clients.SessionState(), "c", 9, loop, start, end) == "r"
    assert log[1] == ("func", (1,), {"socket": None, "cid": None})


def test_runner_error_paths(monkeypatch, myprint, capsys):
    notified = Recorder()
    monkeypatch.setattr(ts, "notify", notified)
    ends = []

    def end():
        ends.append(1)

    def failing_start(*a):
        raise KeyError("nope")

    # the start step's exception is reported like the callable's
    assert ts.execute_func_with_error_handling(print, (), {}, "c", 1, None, failing_start, end) is None
    assert myprint.calls == [(("线程执行出错: 'nope'",), {})]
    assert notified.calls == [((), {"title": "App Error", "msg": "KeyError: 'nope'", "type": "error", "duration": 0})]
    assert "KeyError: 'nope'" in capsys.readouterr().err and ends == [1]

    # an exception that is not an ordinary one propagates after the end step
    def interrupt():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        ts.execute_func_with_error_handling(interrupt, (), {}, "c", 1, None, lambda *a: None, end)
    assert ends == [1, 1] and len(myprint.calls) == 1

    # an error of the reporting propagates too, after the end step
    def broken_notify(**kw):
        raise RuntimeError("notify failed")

    monkeypatch.setattr(ts, "notify", broken_notify)
    with pytest.raises(RuntimeError, match="notify failed"):
        ts.execute_func_with_error_handling(lambda: 1 / 0, (), {}, "c", 1, None, lambda *a: None, end)
    assert ends == [1, 1, 1]

    # an error of the end step replaces the pending one, chained to it
    def bad_end():
        raise OSError("end failed")

    with pytest.raises(OSError) as info:
        ts.execute_func_with_error_handling(interrupt, (), {}, "c", 1, None, lambda *a: None, bad_end)
    assert isinstance(info.value.__context__, KeyboardInterrupt)
    with pytest.raises(OSError):
        ts.execute_func_with_error_handling(lambda: 1, (), {}, "c", 1, None, lambda *a: None, bad_end)


def test_steps_built_by_thread(monkeypatch):
    """The job gets the callable, its arguments, the caller's client, task and
    loop, a start step that sets the client and page, and the end step."""
    jobs = []

    def fake_runner(*job):
        jobs.append(job)
        return "ran"

    monkeypatch.setattr(ts, "execute_func_with_error_handling", fake_runner)
    refreshed = []
    monkeypatch.setattr(ts, "refresh_page", lambda *a, **k: refreshed.append((a, k)))

    def work():
        pass

    async def scenario():
        set_context_var(ctx_clientid, "C1")
        set_context_var(context_page, "second_p")
        config.cp = "second_p"
        w = ts.thread(work)
        result = await w(1, k=2)
        return result, asyncio.current_task(), asyncio.get_running_loop()

    result, task, loop = asyncio.run(scenario())
    assert result == "ran"
    (func, args, kwargs, client_id, task_id, job_loop, start, end), = jobs
    assert (func, args, kwargs, client_id, task_id, job_loop) == (work, (1,), {"k": 2}, "C1", id(task), loop)
    assert str(inspect.signature(start)) == "(client_id, task_id, loop)" and str(inspect.signature(end)) == "()"

    def in_fresh_thread():
        assert start("C2", 0, None) is None
        return get_context_var(ctx_clientid), get_context_var(context_page), config.cp

    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        assert pool.submit(in_fresh_thread).result() == ("C2", "second_p", "second_p")
    assert end() is None and refreshed == [((), {})]


def test_worker_knows_the_callers_loop_but_runs_no_task():
    seen = {}

    def work():
        seen["loop"] = asyncio.get_event_loop()
        seen["clientid"] = ts.get_true_clientid()

    async def scenario():
        open_client("A", FakeSocket())
        await ts.thread(work)()
        return asyncio.get_running_loop()

    loop = run_with_sender(scenario)
    assert seen == {"loop": loop, "clientid": None}


# ------------------------------------------------------------ what one call costs, and stays right

def test_the_signature_follows_the_callable_through_its_changes(monkeypatch):
    """`thread` keeps the signature of a plain function between calls; every change of what
    inspect reads (defaults, keyword defaults and annotations, also changed in place, the code, an
    explicit __signature__, __wrapped__) shows in the next wrapper, exactly as inspect gives it."""
    def work(a, b=2, *rest, k=3, **more):
        pass

    def other(x, y=0):
        pass

    def check():
        wrapped = ts.thread(work)
        assert wrapped.__signature__ == inspect.signature(work)
        assert str(wrapped.__signature__) == str(inspect.signature(work))
        return str(wrapped.__signature__)

    seen = [check(), check()]
    work.__defaults__ = (5,)
    seen.append(check())
    work.__kwdefaults__["k"] = 9
    seen.append(check())
    work.__annotations__["a"] = int
    seen.append(check())
    work.__annotations__ = {"return": str}
    seen.append(check())
    work.__defaults__ = None
    work.__code__ = (lambda p, q=1: None).__code__
    seen.append(check())
    assert seen == ["(a, b=2, *rest, k=3, **more)", "(a, b=2, *rest, k=3, **more)", "(a, b=5, *rest, k=3, **more)",
                    "(a, b=5, *rest, k=9, **more)", "(a: int, b=5, *rest, k=9, **more)",
                    "(a, b=5, *rest, k=9, **more) -> str", "(p, q) -> str"]

    explicit = inspect.Signature([inspect.Parameter("z", inspect.Parameter.POSITIONAL_ONLY)])
    work.__signature__ = explicit
    assert ts.thread(work).__signature__ is explicit            # carried: taken as it is
    del work.__signature__
    work.__wrapped__ = other
    assert check() == "(x, y=0)"
    work.__signature__ = "(nonsense)"
    with pytest.raises(TypeError, match="unexpected object"):
        ts.thread(work)

    # a `wraps` put in the module's place is the one that runs
    calls = []

    def wraps(func):
        calls.append(func)
        return functools.wraps(func)

    monkeypatch.setattr(ts, "wraps", wraps)
    assert ts.thread(other).__wrapped__ is other and calls == [other]


def test_the_future_settles_after_the_jobs_frames_are_queued(monkeypatch):
    """With the server's pool as the default executor the job runs without a Future of the
    pool; its result (or exception, a BaseException too) reaches the caller's future after the
    frames it queued."""
    from tidewell.workers import FairExecutor

    class Stop(BaseException):
        pass

    def work(n):
        ts.send_message("notify", {"n": n})
        return n * 2

    def stop():
        raise Stop("here")

    sock = FakeSocket()

    async def scenario():
        loop = asyncio.get_running_loop()
        pool = FairExecutor(max_workers=2)
        loop.set_default_executor(pool)
        pool.open_session("A")
        open_client("A", sock)
        results = []
        for n in range(20):
            results.append(await ts.thread(work)(n))
            pending = [json.loads(text) for text in sock.frames] + [item[2] for item in ts.message_queue._queue]
            assert {"n": n} in [f.get("data") for f in pending if isinstance(f, dict)], n
        with pytest.raises(Stop, match="here"):
            await ts.thread(stop)()
        return results

    assert run_with_sender(scenario) == [n * 2 for n in range(20)]


def test_a_job_that_does_not_run_cancels_its_future():
    """Cancelled while it waited: the callable never runs.  Dropped by the pool (its session
    ended, its queue was full): the future is cancelled."""
    from tidewell.workers import FairExecutor

    gate, ran = threading.Event(), []

    async def scenario():
        loop = asyncio.get_running_loop()
        pool = FairExecutor(max_workers=4, per_session=1, queue_limit=2)
        loop.set_default_executor(pool)
        pool.open_session("A")
        open_client("A")
        holder = ts.thread(gate.wait)(5)
        given_up = ts.thread(ran.append)("given up")
        waiting = ts.thread(ran.append)("waiting")
        overflow = ts.thread(ran.append)("overflow")             # the third in the queue
        # The pool's refusal reaches the future through the send loop: on a busy machine that
        # takes longer than a fixed pause.
        for _ in range(500):
            await asyncio.sleep(0.01)
            if overflow.done():
                break
        given_up.cancel()
        assert overflow.cancelled()
        pool.end_session("A")                                   # the waiting job goes with it
        gate.set()
        assert await holder is True
        with pytest.raises(asyncio.CancelledError):
            await waiting
        pool.shutdown(wait=True)
        return given_up.cancelled()

    assert run_with_sender(scenario) is True and ran == []
