"""Worker threads shared fairly between sessions.

The web server makes a `FairExecutor` the default executor of its event loop,
so every `loop.run_in_executor(None, ...)` of the process lands here: the
worker runs of `tidestream.thread` (synchronous event handlers, event
chains), `asyncio.to_thread` in user code, the server's own small jobs.

A job belongs to the session whose client id the submitting context carries
(`ctx_clientid`, read when the job is submitted: `run_in_executor` submits
in the caller's context); a job without a client id belongs to the server.

- A session runs at most `per_session` jobs at once; its further jobs wait
  in its own queue and start in the order they arrived.
- A session's queue holds at most `queue_limit` jobs.  A job beyond that is
  dropped (its future cancelled), with one console line for the whole burst.
- Sessions take turns: a free worker takes the next job of the next session
  in round-robin order, so a session with a thousand waiting jobs delays
  another session's job by at most one job per running worker.
- `end_session` discards the session's waiting jobs (their futures are
  cancelled); jobs submitted for a client id that has no open session are
  dropped the same way.  Jobs already running finish.
- Script runs (`submit_script`: the template run and each session's first
  run) have threads of their own, so a new tab never waits behind other
  sessions' handlers.
- `submit_detached(fn, dropped)` queues a job under the same rules without a
  Future: for a caller that reports the job's outcome itself (the worker runs
  of `tidestream.thread` settle their asyncio future from the job).  When the
  job is discarded before it starts, `dropped()` is called instead.

The class derives from ThreadPoolExecutor only because the event loop takes
nothing else as its default executor; none of the base class's machinery is
used.
"""
import collections
import concurrent.futures
import os
import queue
import threading
import time
import traceback

from .tw_core.clients import ctx_clientid
from .tw_core.print import myprint

DEFAULT_PER_SESSION = 4
DEFAULT_QUEUE_LIMIT = 1000
SHUTDOWN_GRACE = 5.0      # s that shutdown(wait=True) waits for running jobs


def default_max_workers():
    """The thread count of the standard thread pool: min(32, CPUs + 4)."""
    return min(32, (os.cpu_count() or 1) + 4)


class _Lane:
    """The waiting jobs of one session (or of the server, key None)."""

    __slots__ = ("limit", "jobs", "running", "ready", "open", "overflowing")

    def __init__(self, limit):
        self.limit = limit
        self.jobs = ()              # a deque once a job waits (an idle session holds none)
        self.running = 0
        self.ready = False          # in the executor's round-robin list
        self.open = True
        self.overflowing = False    # a drop was reported; reset once the queue is empty


class _Detached:
    """Stands for the Future of a job queued with `submit_detached`: the
    worker loop and the discarding steps treat it as one."""

    __slots__ = ("dropped",)

    def __init__(self, dropped):
        self.dropped = dropped

    def cancel(self):
        dropped, self.dropped = self.dropped, None
        if dropped is not None:
            dropped()
        return True

    def set_running_or_notify_cancel(self):
        self.dropped = None
        return True

    def set_result(self, result):
        pass

    def set_exception(self, exc):
        # The job reports its own outcome; an error of the job itself is shown.
        myprint(f"workers: a job failed: {type(exc).__name__}: {exc}")
        traceback.print_exception(type(exc), exc, exc.__traceback__)


class FairExecutor(concurrent.futures.ThreadPoolExecutor):
    def __init__(self, max_workers=None, per_session=DEFAULT_PER_SESSION, queue_limit=DEFAULT_QUEUE_LIMIT,
                 script_workers=None, thread_name_prefix="tw-worker"):
        max_workers = max_workers or default_max_workers()
        if max_workers < 1 or per_session < 1 or queue_limit < 1:
            raise ValueError("max_workers, per_session and queue_limit must be positive")
        super().__init__(max_workers=max_workers, thread_name_prefix=thread_name_prefix)
        self.per_session = per_session
        self.queue_limit = queue_limit
        # One plain lock, held only for a few steps of bookkeeping; idle
        # workers sleep on `_wakeups` (one token wakes one of them), not on the lock.
        self._lock = threading.Lock()
        self._wakeups = queue.SimpleQueue()
        self._lanes = {None: _Lane(max_workers)}
        self._round = collections.deque()      # lanes with a waiting job and a free slot
        self._workers = set()
        self._idle = 0                         # waiting workers not yet woken
        self._closed = False
        self._prefix = thread_name_prefix
        self._scripts = concurrent.futures.ThreadPoolExecutor(
            max_workers=script_workers or max_workers, thread_name_prefix=f"{thread_name_prefix}-script")

    # -- sessions

    def open_session(self, key):
        """Give the session `key` its own queue; its jobs are accepted from now on."""
        with self._lock:
            if key not in self._lanes:
                self._lanes[key] = _Lane(self.per_session)

    def end_session(self, key):
        """Discard the waiting jobs of session `key` and accept no more of its
        jobs; returns how many were discarded."""
        if key is None:
            return 0
        with self._lock:
            lane = self._lanes.pop(key, None)
            if lane is None:
                return 0
            lane.open = False
            jobs = list(lane.jobs)
            lane.jobs = ()
        for future, *_ in jobs:
            future.cancel()
        return len(jobs)

    def waiting(self, key):
        """How many jobs of session `key` wait (not yet started)."""
        with self._lock:
            lane = self._lanes.get(key)
            return len(lane.jobs) if lane is not None else 0

    # -- submitting

    def submit(self, fn, /, *args, **kwargs):
        future = concurrent.futures.Future()
        self._queue(future, fn, args, kwargs)
        return future

    def submit_detached(self, fn, dropped):
        """Queue fn() like `submit`, without a Future: `dropped()` is called
        (in the discarding thread, at once when the job is refused) when the
        job is discarded before it starts."""
        self._queue(_Detached(dropped), fn, (), {})

    def _queue(self, future, fn, args, kwargs):
        key = ctx_clientid.get()
        report = None
        with self._lock:
            if self._closed:
                raise RuntimeError("cannot schedule new futures after shutdown")
            lane = self._lanes.get(key)
            if lane is None:
                refused = True                  # the session has ended
            elif len(lane.jobs) >= self.queue_limit:
                refused = True
                if not lane.overflowing:
                    lane.overflowing = True
                    report = len(lane.jobs)
            else:
                refused = False
                if not lane.jobs:
                    lane.jobs = collections.deque()
                lane.jobs.append((future, fn, args, kwargs))
                if not lane.ready and lane.running < lane.limit:
                    lane.ready = True
                    self._round.append(lane)
                    self._wake_one()
        if refused:
            future.cancel()
        if report is not None:
            myprint(f"workers: session {key} has {report} jobs waiting; further jobs are dropped "
                    "until its queue has drained")

    def submit_script(self, fn, /, *args, **kwargs):
        """Run a script (a session's first run, the template run) on the
        script threads."""
        return self._scripts.submit(fn, *args, **kwargs)

    def _wake_one(self):
        # Called with the lock held, after a lane became ready.
        if self._idle:
            self._idle -= 1
            self._wakeups.put(None)
        elif len(self._workers) < self._max_workers:
            t = threading.Thread(target=self._work, name=f"{self._prefix}_{len(self._workers)}", daemon=True)
            self._workers.add(t)
            t.start()

    # -- the workers

    def _next(self):
        """The next job (lane, future, fn, args, kwargs), or None when no lane
        has one that may start.  Called with the lock held."""
        while self._round:
            lane = self._round.popleft()
            lane.ready = False
            if not lane.jobs or lane.running >= lane.limit:
                continue
            future, fn, args, kwargs = lane.jobs.popleft()
            lane.running += 1
            if not lane.jobs:
                lane.jobs = ()
                lane.overflowing = False
            elif lane.running < lane.limit:
                lane.ready = True
                self._round.append(lane)         # its next job waits for its next turn
                self._wake_one()
            return lane, future, fn, args, kwargs
        return None

    def _work(self):
        done = None                              # the lane of the job just finished
        try:
            while True:
                with self._lock:
                    if done is not None:
                        done.running -= 1
                        if done.jobs and done.open and not done.ready and done.running < done.limit:
                            done.ready = True
                            self._round.append(done)
                        done = None
                    job = self._next()
                    if job is None:
                        if self._closed:
                            return
                        self._idle += 1
                if job is None:
                    self._wakeups.get()
                    continue
                done, future, fn, args, kwargs = job
                job = None
                if future.set_running_or_notify_cancel():
                    try:
                        result = fn(*args, **kwargs)
                    except BaseException as exc:
                        future.set_exception(exc)
                    else:
                        future.set_result(result)
                    result = None
                future = fn = args = kwargs = None      # hold nothing of the job while waiting
        finally:
            with self._lock:
                self._workers.discard(threading.current_thread())

    # -- stopping

    def shutdown(self, wait=True, *, cancel_futures=False):
        """Stop: waiting jobs of every session are discarded (their futures
        cancelled), running jobs finish; with `wait`, wait for them up to
        SHUTDOWN_GRACE seconds (the threads are daemon threads: one that
        does not end does not hold the process)."""
        with self._lock:
            self._closed = True
            jobs = [job for lane in self._lanes.values() for job in lane.jobs]
            for lane in self._lanes.values():
                lane.jobs = ()
            self._round.clear()
            workers = list(self._workers)
            for _ in workers:
                self._wakeups.put(None)
        for future, *_ in jobs:
            future.cancel()
        self._scripts.shutdown(wait=False, cancel_futures=True)
        if wait:
            deadline = time.monotonic() + SHUTDOWN_GRACE
            for t in workers:
                if t is not threading.current_thread():
                    t.join(max(0.0, deadline - time.monotonic()))
