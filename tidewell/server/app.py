"""The served app: `TidewellServer` (one app's script, options, worker pool,
send task, open connections and memory release), `create_app` (its ASGI
app, wrapped in the host guard) and `serve` (`tw run`: uvicorn on a socket
of our own, with a websocket protocol whose connections can be aborted, and
a close frame "going away" for every open websocket when the server stops).
"""
import asyncio
import contextlib
import contextvars
import functools
import gc
import os
import sys
import traceback

from starlette.applications import Starlette
from starlette.responses import FileResponse, PlainTextResponse
from starlette.routing import Route, WebSocketRoute

from tidewell import tidestream, upload_route
from tidewell.assets import StaticAssets
from tidewell.tw_core.main import close_session
from tidewell.tw_core.utils import registered_file
from tidewell.workers import DEFAULT_PER_SESSION, DEFAULT_QUEUE_LIMIT, FairExecutor

from .connection import DEFAULT_SEND_BUFFER, DEFAULT_SEND_TIMEOUT, abortable, command_frame
from .loading import (ScriptRunner, _SessionModule, optional_module, register_page_modules,
                      unregister_modules)
from .reload import Reloader, notice_frame, stop_task
from .security import DEFAULT_FRAME_ANCESTORS, Guard, allowed_hosts_for, normalize_host, origin_allowed
from .websocket import serve_websocket

STATIC_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "static")
TRIM_DELAY = 0.2                           # s: memory release after the last of a burst of disconnects


def _libc_malloc_trim():
    try:
        import ctypes
        return ctypes.CDLL("libc.so.6").malloc_trim
    except (OSError, AttributeError):
        return None


_malloc_trim = _libc_malloc_trim()


class MemoryRelease:
    """After sessions close, give their memory back to the system.

    A closed session's objects sit in reference cycles until the collector's
    next full pass, and the C allocator then keeps the freed memory (above all
    the compression state of the connections) for reuse, so the resident size
    of a long-running server would only ever grow.  A moment after the last of
    a burst of disconnects, one full collection and one `malloc_trim` (on a
    worker thread) hand it back.  `stop` cancels a pending release, so a
    server that stops leaves nothing behind.
    """

    def __init__(self, delay=TRIM_DELAY):
        self.delay = delay
        self._handle = None
        self._stopped = False

    def soon(self):
        if _malloc_trim is None or self._handle is not None or self._stopped:
            return
        loop = asyncio.get_running_loop()
        # A context of its own: the trim job belongs to no session.
        self._handle = loop.call_later(self.delay, self._release, loop, context=contextvars.Context())

    def _release(self, loop):
        self._handle = None
        if self._stopped or loop.is_closed():
            return
        gc.collect()
        try:
            loop.run_in_executor(None, _malloc_trim, 0)
        except RuntimeError:        # the loop's executor is shutting down
            pass

    def stop(self):
        self._stopped = True
        if self._handle is not None:
            self._handle.cancel()
            self._handle = None


class TidewellServer:
    """The state of one served app: its script, options, worker pool, send
    task and memory release.  Sessions live in the session registry."""

    def __init__(self, script, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
                 static_dir=STATIC_DIR, on_ready=None, *, allowed_hosts=None,
                 send_buffer=DEFAULT_SEND_BUFFER, session_workers=DEFAULT_PER_SESSION,
                 session_queue=DEFAULT_QUEUE_LIMIT, workers=None, theme="auto", reload=False):
        self.runner = ScriptRunner(script)
        self.theme = theme          # "auto" (the system's colour scheme), "light" or "dark"
        self.reloader = Reloader(self) if reload else None
        self.allowed_origins = list(allowed_origins)
        self.allowed_hosts = None if allowed_hosts is None else frozenset(
            normalize_host(h) for h in allowed_hosts)
        self.send_timeout = send_timeout
        self.send_buffer = send_buffer
        self.assets = StaticAssets(static_dir)
        self.on_ready = on_ready
        self.executor = FairExecutor(max_workers=workers, per_session=session_workers,
                                     queue_limit=session_queue)
        self.memory = MemoryRelease()
        self.connections = set()    # the SessionSocket of every open websocket
        self.registered = []        # its names in the page-module registry ("main", "pages....")
        self._sender = None
        self.handlers = optional_module("tw_modules.handlers")
        self.pages = optional_module("tw_modules.pages")

    # -- lifecycle

    async def startup(self):
        loop = asyncio.get_running_loop()
        # Every run_in_executor(None, ...) of the loop (the workers of
        # `tidestream.thread` above all) now shares the threads fairly.
        loop.set_default_executor(self.executor)
        self._sender = start_sender()
        tidestream.modules.add("main", _SessionModule(self.runner))
        # The script's run without a browser fills the template manager.
        await asyncio.wrap_future(self.executor.submit_script(contextvars.Context().run,
                                                              self.runner.run_template))
        self.registered = ["main", *await asyncio.wrap_future(self.executor.submit_script(
            register_page_modules, tidestream.modules, self.runner.path))]
        if self.reloader is not None:
            self.reloader.start()
        if self.on_ready is not None:
            self.on_ready()

    async def shutdown(self):
        self.memory.stop()
        if self.reloader is not None:
            await self.reloader.stop()
        # The app's pages are known only while it is served (`openpage` refuses others then).
        unregister_modules(tidestream.modules, self.registered)
        self.registered = []
        await stop_task(self._sender)
        self._sender = None
        # Waiting jobs are discarded; running ones finish (the loop's own
        # Waiting jobs are discarded; running ones finish (the loop's own
        # executor shutdown waits for them a moment).
        self.executor.shutdown(wait=False)

    async def going_away(self):
        """The server stops: every open websocket gets the close frame "going
        away" (each within CLOSE_TIMEOUT, else its connection is aborted)."""
        connections = list(self.connections)
        if connections:
            await asyncio.gather(*(conn.going_away() for conn in connections), return_exceptions=True)

    def greeting(self):
        """The frames a new connection gets before its state: the colour
        scheme when one is forced, the script's error while `--reload`
        serves the last good version."""
        if self.theme in ("light", "dark"):
            yield command_frame("system_api", {"apiname": "theme", "mode": self.theme})
        if self.reloader is not None and self.reloader.error is not None:
            yield notice_frame("Script error", self.reloader.error)

    # -- HTTP

    def origin_ok(self, connection):
        """The websocket's origin rule, for a websocket or an HTTP request."""
        own_scheme = "https" if connection.url.scheme in ("wss", "https") else "http"
        return origin_allowed(connection.headers.get("origin"), own_scheme, connection.headers.get("host"),
                              self.allowed_origins, self.allowed_hosts)

    async def index(self, request):
        return await self.assets.index(request)

    async def file(self, request):
        path = registered_file(request.path_params["key"])
        if path is None or not os.path.isfile(path):
            return PlainTextResponse("Not Found", status_code=404)
        return FileResponse(path)

    # -- websocket

    async def websocket(self, websocket):
        await serve_websocket(self, websocket)

    def end_session(self, clientid):
        """End a session, as a disconnect does: its records, socket, tasks and
        state go, and its waiting worker jobs are discarded.  Ending it twice
        is harmless."""
        close_session(clientid)
        upload_route.session_closed(clientid)
        self.executor.end_session(clientid)


def start_sender():
    """Start `tidestream`'s send task on the running loop (it takes the send
    queue over to this loop when the queue belonged to another one)."""
    return asyncio.get_running_loop().create_task(tidestream.background_send_task())


def create_app(script, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
               static_dir=STATIC_DIR, on_ready=None, *, allowed_hosts=None,
               send_buffer=DEFAULT_SEND_BUFFER, session_workers=DEFAULT_PER_SESSION,
               session_queue=DEFAULT_QUEUE_LIMIT, workers=None, frame_ancestors=DEFAULT_FRAME_ANCESTORS,
               forwarded_allow_ips=(), route_id=None, theme="auto", reload=False):
    """The ASGI app serving `script`.  `allowed_hosts`: the host names it
    answers for (None: any; `serve` computes them from the listening
    address); `forwarded_allow_ips`: the proxies whose forwarded scheme, host
    and client address are taken (none by default); `route_id`: the value of
    the routing cookie this process sets (None: no cookie); the other options
    are described in docs/architecture.md."""
    server = TidewellServer(script, allowed_origins, send_timeout, static_dir, on_ready,
                            allowed_hosts=allowed_hosts, send_buffer=send_buffer,
                            session_workers=session_workers, session_queue=session_queue,
                            workers=workers, theme=theme, reload=reload)
    routes = [
        Route("/", server.index),
        Route("/tw-file/{key}/{name:path}", server.file),
        WebSocketRoute("/ws", server.websocket),
        Route("/upload", functools.partial(upload_route.upload, origin_ok=server.origin_ok), methods=["POST"]),
        Route("/static/{name:path}", server.assets.file, methods=["GET", "HEAD"]),
    ]

    @contextlib.asynccontextmanager
    async def lifespan(app):
        await server.startup()
        try:
            yield
        finally:
            await server.shutdown()

    app = Starlette(routes=routes, lifespan=lifespan)
    app.state.tidewell = server
    return Guard(app, server.allowed_hosts, frame_ancestors, forwarded_allow_ips, route_id)


def serve(script, host="127.0.0.1", port=8501, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
          *, allowed_hosts=(), send_buffer=DEFAULT_SEND_BUFFER, session_workers=DEFAULT_PER_SESSION,
          session_queue=DEFAULT_QUEUE_LIMIT, frame_ancestors=DEFAULT_FRAME_ANCESTORS,
          forwarded_allow_ips=(), route_id=None, theme="auto", reload=False):
    """Serve `script` until interrupted (SIGINT or SIGTERM end it cleanly).
    `allowed_hosts` are added to the host names of the listening address
    (see `allowed_hosts_for`)."""
    import socket
    import uvicorn

    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    # IPPROTO_TCP explicitly: asyncio only turns Nagle off (TCP_NODELAY) on the
    # accepted connections of a socket whose protocol number says TCP; without
    # it the second of two frames sent back to back waits ~40 ms for an ACK.
    sock = socket.socket(family, socket.SOCK_STREAM, socket.IPPROTO_TCP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((host, port))
    except OSError as e:
        sock.close()
        sys.exit(f"tw: cannot listen on {host}:{port}: {e.strerror or e}")
    shown = f"[{host}]" if family == socket.AF_INET6 else host
    url = f"http://{shown}:{port}"

    def ready():
        print(f"tidewell: serving {script} at {url}", flush=True)

    app = create_app(script, allowed_origins, send_timeout, on_ready=ready,
                     allowed_hosts=allowed_hosts_for(host, allowed_hosts), send_buffer=send_buffer,
                     session_workers=session_workers, session_queue=session_queue,
                     frame_ancestors=frame_ancestors, forwarded_allow_ips=forwarded_allow_ips,
                     route_id=route_id, theme=theme, reload=reload)
    # uvicorn's own proxy-header handling is off: it would trust 127.0.0.1 by default; the
    # Guard takes forwarded headers only from --forwarded-allow-ips.
    config_ = uvicorn.Config(app, log_level="warning", ws=websocket_protocol(), proxy_headers=False)
    stopping_server(app.state.tidewell, config_).run(sockets=[sock])


def websocket_protocol():
    """The websocket protocol class `tw run` gives uvicorn: the one uvicorn
    would pick by itself, made `abortable`; "auto" when it has none."""
    from uvicorn.protocols.websockets.auto import AutoWebSocketsProtocol
    return "auto" if AutoWebSocketsProtocol is None else abortable(AutoWebSocketsProtocol)


def stopping_server(app_server, config):
    """uvicorn's server for `config` that, when it stops, first stops
    accepting and sends every open websocket of `app_server` the close frame
    "going away", so the tabs reconnect at once instead of waiting for their
    connection to time out."""
    import uvicorn

    class StoppingServer(uvicorn.Server):
        async def shutdown(self, sockets=None):
            for listener in self.servers:
                listener.close()
            try:
                await app_server.going_away()
            except Exception:
                traceback.print_exc()
            await super().shutdown(sockets=sockets)

    return StoppingServer(config)
