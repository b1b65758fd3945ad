"""Connected clients: sessions and the client context.

One browser tab is one session, known by its client id.  The web server
opens a session when a websocket connects and closes it on disconnect; every
thread or task that works for a session carries the client id in the context
variable `ctx_clientid`.  With no client id set (a plain script, a unit test,
the server's template run) the code works on the template session.
"""
import asyncio
import contextvars
import inspect

from .print import myprint, quoted
# The session tables, owned and written by the registry alone.
from .registry import Session, SessionState, cm_pools, registry, sessions, socket_pools, tasks

ctx_clientid = contextvars.ContextVar("tw_clientid", default=None)
context_page = contextvars.ContextVar("tw_context_page", default="main")

# The current page key.  Context-local, like the client id: one session's
# page switch never moves where another session's widgets land.
_current_page = contextvars.ContextVar("tw_current_page", default="main")


class _DictContextVar:
    """A context variable whose `get` gives a dict of the calling context,
    created empty on first use, so that callers may update it in place."""

    def __init__(self, name):
        self._var = contextvars.ContextVar(name)

    def get(self):
        try:
            return self._var.get()
        except LookupError:
            value = {}
            self._var.set(value)
            return value

    def set(self, value):
        return self._var.set(value)


context_kwargs = _DictContextVar("tw_context_kwargs")


def get_context_var(key):
    """The calling thread's or task's value of the context variable `key`."""
    if isinstance(key, (contextvars.ContextVar, _DictContextVar)):
        return key.get()
    raise TypeError(f"not a context variable: {key!r}")


def set_context_var(key, value):
    """Set the context variable `key` for the calling thread or task.

    Taking on a client id also takes on that session's current page, so a
    worker thread that is handed a client works on the page the session is on.
    """
    if not isinstance(key, (contextvars.ContextVar, _DictContextVar)):
        raise TypeError(f"not a context variable: {key!r}")
    key.set(value)
    if key is ctx_clientid:
        sess = sessions.get(value)
        if sess is not None:
            _current_page.set(sess.page)


class _Config:
    """Settings object; `cp` is the current page key of the calling context."""

    @property
    def cp(self):
        return _current_page.get()

    @cp.setter
    def cp(self, value):
        _current_page.set(value)
        sess = sessions.get(ctx_clientid.get())
        if sess is not None:
            sess.page = value


config = _Config()


# The session of a context without a client id.
_template_state = SessionState(None)
_template_store = {}
_orphan_store = contextvars.ContextVar("tw_orphan_store", default=None)
_template_functions = {}


def current_session():
    """The Session of the calling context, or None."""
    return registry.get(ctx_clientid.get())


class _SessionAccess:
    """`session.get_session_state()` and `session.getclientid()` answer for
    the calling context; the object also takes free attributes."""

    def get_session_state(self):
        sess = current_session()
        return sess.state if sess is not None else _template_state

    def getclientid(self):
        return ctx_clientid.get()


session = _SessionAccess()


def get_state_copy(clientid):
    """A copy of the state of session `clientid` (an empty state when the
    session is gone)."""
    sess = sessions.get(clientid)
    if sess is None:
        return SessionState(clientid)
    return SessionState(clientid, sess.state)


class _Tw:
    """`tw.store`: the calling session's key/value store."""

    @property
    def store(self):
        sess = current_session()
        if sess is not None:
            return sess.store
        cid = ctx_clientid.get()
        if cid is None:
            return _template_store
        # A client that is gone (a worker still running after its tab closed)
        # gets a private throw-away store, never one another context sees.
        orphan = _orphan_store.get()
        if orphan is None or orphan[0] != cid:
            orphan = (cid, {})
            _orphan_store.set(orphan)
        return orphan[1]


tw = _Tw()


class LocalStorage:
    """Read-only view of the calling session's `tw.store`, resolved at every
    access; missing keys and names read as None."""

    def _store(self):
        return tw.store

    def get(self, key, default=None):
        return self._store().get(key, default)

    def __getitem__(self, key):
        return self._store().get(key)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return self._store().get(name)

    def __contains__(self, key):
        return key in self._store()

    def __len__(self):
        return len(self._store())

    def __iter__(self):
        return iter(self._store())

    def items(self):
        return self._store().items()

    def keys(self):
        return self._store().keys()

    def values(self):
        return self._store().values()

    def __repr__(self):
        return f"LocalStorage({self._store()!r})"


def get_storage():
    return LocalStorage()


batch_data = {"show": [], "hide": []}


class _Util:
    """Python functions that the browser may call by name ("call_python").

    Only callables registered here can be reached; the browser never names
    code to import or evaluate.  A name registered while a session's script
    runs belongs to that session; one registered without a session is
    visible to all sessions.
    """

    def register(self, name=None, func=None):
        """`register("name", f)`, or as a decorator: `@register("name")` or
        `@register` (the function's own name)."""
        if callable(name) and func is None:
            return self._add(name.__name__, name)
        if func is not None:
            return self._add(name, func)

        def decorator(f):
            return self._add(name if name is not None else f.__name__, f)
        return decorator

    def _add(self, name, func):
        if not isinstance(name, str) or not name:
            raise TypeError("call_python names are non-empty strings")
        if not callable(func):
            raise TypeError(f"not callable: {func!r}")
        sess = current_session()
        (sess.functions if sess is not None else _template_functions)[name] = func
        return func

    def unregister(self, name):
        sess = current_session()
        (sess.functions if sess is not None else _template_functions).pop(name, None)

    def lookup(self, name):
        sess = current_session()
        if sess is not None and name in sess.functions:
            return sess.functions[name]
        return _template_functions.get(name)

    def event_handle(self, options):
        """Run a "call_python" request {"name", "args", "kwargs"} against the
        registered callables.  Bad or unknown requests are logged and ignored."""
        if not isinstance(options, dict):
            myprint(f"call_python: ignored a request that is not an object: {quoted(options)}")
            return None
        name = options.get("name")
        args = options.get("args") or []
        kwargs = options.get("kwargs") or {}
        if not isinstance(name, str) or not isinstance(args, list) or not isinstance(kwargs, dict) \
                or not all(isinstance(k, str) for k in kwargs):
            myprint(f"call_python: ignored a malformed request for {quoted(name)}")
            return None
        func = self.lookup(name)
        if func is None:
            myprint(f"call_python: no function registered under {quoted(name)}; request ignored")
            return None
        try:
            result = func(*args, **kwargs)
            if inspect.isawaitable(result):
                _schedule(result)
        except Exception as e:  # user code: report, never propagate
            from .transport import report_app_error
            report_app_error(e)
        return None


_pending = set()


def _schedule(awaitable):
    try:
        loop = asyncio.get_running_loop()
    except RuntimeError:
        myprint("call_python: a coroutine function was called outside the event loop; not run")
        if inspect.iscoroutine(awaitable):
            awaitable.close()
        return

    async def guarded():
        try:
            await awaitable
        except Exception as e:
            from .transport import report_app_error
            report_app_error(e)

    task = loop.create_task(guarded())
    _pending.add(task)
    task.add_done_callback(_pending.discard)


util = _Util()
