"""Web server: the page, the files, and one websocket per browser tab.

    app = create_app("app.py", allowed_origins=["https://example.org"])

Routes: "/" (the front end's index.html), "/static" (the built front end,
precompressed and cached: tidewell.assets),
"/tw-file/{key}/{name}" (local files registered with `convertPath2Url`),
"/upload" (files of the upload widget: tidewell.upload_route),
"/ws" (the websocket of one session).

Page modules: the script is registered in `tidestream.modules` under "main",
and every page file of the `pages` folder beside it (and of its sub-folders)
under "pages." + its page name, imported once per process; their hooks run
per session through the page notifications.

Each websocket is one session: the server makes its client id, registers
its component manager, state and socket, runs the user script for it on the
script threads with its client context, sends the full page state, and then
hands the browser's messages, one at a time, to the event dispatcher and the
page notifications.  A disconnect ends the session.

One tab never holds up another (docs/architecture.md, "Server rules"):
- every connection has its own send buffer and writer; a connection whose
  buffer passes `send_buffer` bytes or whose send passes `send_timeout`
  seconds is closed at once and its session ended;
- synchronous handlers run on a `FairExecutor` (tidewell.workers), the
  loop's default executor: a few at a time per session, sessions in turn;
- requests are answered only for allowed host names, websockets only from
  allowed origins; every HTTP answer carries the security headers;
- browser input is bounded: undecodable frames are ignored, console lines
  quote at most 200 characters of it, a page is loaded once per connection
  unless the server reloads it.
"""
import asyncio
import collections
import contextlib
import contextvars
import functools
import gc
import importlib
import importlib.util
import ipaddress
import json
import os
import sys
import traceback
import types
import uuid
from urllib.parse import urlsplit

from starlette.applications import Starlette
from starlette.responses import FileResponse, PlainTextResponse
from starlette.routing import Route, WebSocketRoute
from starlette.websockets import WebSocketDisconnect

import tidewell  # noqa: F401  (module aliases and the package API)
from tidewell import tidestream, upload_route
from tidewell.assets import StaticAssets
from tidewell.tw_core import transport
from tidewell.tw_core.clients import config, context_page, ctx_clientid, set_context_var
from tidewell.tw_core.main import cm, close_session, get_active_components, open_session
from tidewell.tw_core.print import myprint, quoted
from tidewell.tw_core.registry import registry
from tidewell.tw_core.utils import registered_file
from tidewell.workers import DEFAULT_PER_SESSION, DEFAULT_QUEUE_LIMIT, FairExecutor

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
DEFAULT_SEND_TIMEOUT = 5.0                 # s: one websocket send
DEFAULT_SEND_BUFFER = 16 * 1024 * 1024     # bytes waiting to be sent on one connection
DEFAULT_FRAME_ANCESTORS = "'self'"         # who may frame the app (CSP frame-ancestors)
CLOSE_TIMEOUT = 1.0                        # s: writing the close frame of a cut connection
TRIM_DELAY = 0.2                           # s: memory release after the last of a burst of disconnects


def optional_module(name):
    """`tidewell.<name>` when it exists, else None (a module that exists but
    fails to import raises)."""
    full = f"tidewell.{name}"
    if full in sys.modules:
        return sys.modules[full]
    try:
        if importlib.util.find_spec(full) is None:
            return None
    except ModuleNotFoundError:
        return None
    return importlib.import_module(full)


# ---------------------------------------------------------------- hosts and origins

_DEFAULT_PORTS = {"http": 80, "https": 443}
_LOOPBACK_NAMES = ("localhost", "127.0.0.1", "::1")
_WILDCARD_HOSTS = ("", "0.0.0.0", "::")


def normalize_origin(origin):
    """(scheme, host, port) of an origin text, or None when it is not one."""
    try:
        parts = urlsplit(origin.strip())
        scheme = parts.scheme.lower()
        host = parts.hostname
        port = parts.port
    except (AttributeError, ValueError):
        return None
    if scheme not in _DEFAULT_PORTS or not host or parts.path not in ("", "/") \
            or parts.query or parts.fragment or parts.username or parts.password:
        return None
    return scheme, host.lower(), port if port is not None else _DEFAULT_PORTS[scheme]


def normalize_host(name):
    """A host name as the host check compares it: lower case, without the
    brackets of an IPv6 address and without a trailing dot."""
    name = str(name).strip().lower()
    if name.startswith("[") and name.endswith("]"):
        name = name[1:-1]
    return name.rstrip(".")


def split_host_header(value):
    """(host name, port or None) of a Host header; (None, None) when it is
    not one."""
    if not value:
        return None, None
    value = value.strip()
    port = None
    if value.startswith("["):
        end = value.find("]")
        if end < 0:
            return None, None
        name, rest = value[1:end], value[end + 1:]
        if rest:
            if not rest.startswith(":") or not rest[1:].isdigit():
                return None, None
            port = int(rest[1:])
    else:
        name, sep, rest = value.rpartition(":")
        if not sep:
            name = value
        elif rest.isdigit() and ":" not in name:
            port = int(rest)
        else:
            return None, None
    name = normalize_host(name)
    return (name, port) if name else (None, None)


def is_loopback(host):
    host = normalize_host(host)
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def allowed_hosts_for(listen_host, extra=()):
    """The host names the server answers for, listening on `listen_host`
    with the names `extra` added (`tw run --allow-host`): the listening host,
    plus localhost, 127.0.0.1 and ::1 when it is a loopback address.  None
    (any name) when listening on every address (0.0.0.0, ::) and no names
    are given; with names given, only those."""
    extra = [normalize_host(n) for n in extra if normalize_host(n)]
    if normalize_host(listen_host) in _WILDCARD_HOSTS:
        return frozenset(extra) if extra else None
    names = {normalize_host(listen_host), *extra}
    if is_loopback(listen_host):
        names.update(_LOOPBACK_NAMES)
    return frozenset(names)


def host_allowed(host_header, allowed_hosts):
    """Whether a request with this Host header is answered: any when
    `allowed_hosts` is None, else only a host name among them."""
    if allowed_hosts is None:
        return True
    name, _ = split_host_header(host_header)
    return name is not None and name in allowed_hosts


def origin_allowed(origin, own_scheme, own_host, allowed=(), allowed_hosts=None):
    """Whether a websocket from `origin` is accepted: no Origin header (not a
    browser), the page's own origin (`own_scheme` and the request's Host
    header `own_host`), an origin of an allowed host on the same scheme and
    port, or one of `allowed`."""
    if origin is None:
        return True
    key = normalize_origin(origin)
    if key is None:
        return False
    if own_host:
        own = normalize_origin(f"{own_scheme}://{own_host}")
        if key == own:
            return True
        if own is not None and allowed_hosts is not None and key[2] == own[2] \
                and key[0] == own[0] and normalize_host(key[1]) in allowed_hosts:
            return True
    return any(key == normalize_origin(a) for a in allowed)


# ---------------------------------------------------------------- HTTP guard

def security_headers(frame_ancestors=DEFAULT_FRAME_ANCESTORS):
    """The headers every HTTP answer carries, as ASGI (name, value) byte pairs.

    `frame_ancestors` is the CSP source list of who may frame the app:
    "'self'" (default; also X-Frame-Options SAMEORIGIN), "'none'" (also
    X-Frame-Options DENY), or origins for an app meant to be embedded
    ("'self' https://portal.example"; "*" for anyone)."""
    sources = " ".join(str(frame_ancestors).split()) or DEFAULT_FRAME_ANCESTORS
    headers = [(b"x-content-type-options", b"nosniff"),
               (b"referrer-policy", b"same-origin"),
               (b"content-security-policy", f"frame-ancestors {sources}".encode("latin-1"))]
    legacy = {"'self'": b"SAMEORIGIN", "'none'": b"DENY"}.get(sources)
    if legacy is not None:
        headers.append((b"x-frame-options", legacy))
    return headers


class Guard:
    """ASGI wrapper around the whole app: refuses requests for host names
    that are not allowed (HTTP 400; a websocket is closed before it is
    accepted) and adds the security headers to every HTTP answer, error
    answers included."""

    def __init__(self, app, allowed_hosts=None, frame_ancestors=DEFAULT_FRAME_ANCESTORS):
        self.app = app
        self.state = app.state
        self.allowed_hosts = allowed_hosts
        self.headers = security_headers(frame_ancestors)
        self._reported = set()

    async def __call__(self, scope, receive, send):
        kind = scope["type"]
        if kind not in ("http", "websocket"):
            return await self.app(scope, receive, send)
        host = None
        for name, value in scope.get("headers") or ():
            if name == b"host":
                host = value.decode("latin-1")
                break
        if not host_allowed(host, self.allowed_hosts):
            self._report(host)
            if kind == "websocket":
                await receive()                                  # websocket.connect
                await send({"type": "websocket.close", "code": 1008})
            else:
                body = b"Invalid host header; a server name is allowed with: tw run --allow-host NAME\n"
                await send({"type": "http.response.start", "status": 400, "headers": [
                    (b"content-type", b"text/plain; charset=utf-8"),
                    (b"content-length", str(len(body)).encode()), *self.headers]})
                await send({"type": "http.response.body", "body": body})
            return None
        if kind == "websocket":
            return await self.app(scope, receive, send)

        async def send_with_headers(message):
            if message["type"] == "http.response.start":
                present = {name.lower() for name, _ in message.get("headers") or ()}
                message = dict(message)
                message["headers"] = [*(message.get("headers") or ()),
                                      *(h for h in self.headers if h[0] not in present)]
            await send(message)

        return await self.app(scope, receive, send_with_headers)

    def _report(self, host):
        # One console line per refused host name (the first hundred of them).
        if host in self._reported or len(self._reported) >= 100:
            return
        self._reported.add(host)
        myprint(f"refused requests for the host {quoted(host)}: not an allowed host name "
                "(tw run --allow-host NAME allows one)")


# ---------------------------------------------------------------- memory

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


# ---------------------------------------------------------------- connections

_OPENPAGE_FRAME = '{"type": "server_command", "func": "openpage", '


def _page_name(name):
    """The page name of the browser's page notifications for a page name as
    `openpage` gives it ("about.py" -> "about", "reports/daily" ->
    "reports___daily", "" -> "main")."""
    if name.endswith(".py"):
        name = name[:-3]
    return name.replace("/", "___") or "main"


class SessionSocket:
    """The socket object of one connection: what `socket_pools` holds for its
    session, and what `background_send_task` writes to.

    `send_text` and `send_bytes` put the frame into this connection's own
    buffer and return at once; one writer task per connection writes the
    buffer out in order, every send under the time limit `timeout`.  So a
    tab that stops reading delays nobody else.  A connection is closed at
    once (close frame, or the transport aborted when the close frame cannot
    be written within CLOSE_TIMEOUT) when frames of more than `buffer_limit`
    bytes wait behind the one being written, or when a send passes the time
    limit; `on_fault` is called then (the server ends the session, exactly
    as on a disconnect), with one console line for the connection.  Frames
    for a closed connection are dropped without a word.

    The connection also keeps which pages the browser loaded on it
    (`loaded_pages`): an "openpage" command with reload that passes through
    it makes that page loadable again, as the browser then loads it anew.

    And what the browser holds of the records (`sent_records`, a
    `tidestream.SentRecords`): the send path keeps it with every server
    mutation frame it encodes for this connection and sends a "replace"
    refresh as a "delta" frame (docs/architecture.md, "Wire protocol").  A
    new connection starts with nothing, so its first "replace" goes out in
    full; an "openpage" with reload makes the browser drop that page's
    records by itself, so the memory is forgotten and the next "replace"
    goes out in full again.
    """

    def __init__(self, websocket, timeout=DEFAULT_SEND_TIMEOUT, buffer_limit=DEFAULT_SEND_BUFFER,
                 on_fault=None):
        self.websocket = websocket
        self.timeout = timeout
        self.buffer_limit = buffer_limit
        self.on_fault = on_fault
        self.closed = False
        self.loaded_pages = set()
        self.sent_records = tidestream.SentRecords()
        self._frames = None         # a deque while frames wait (most of the time none do)
        self._waiting = 0           # bytes of the frames in _frames
        self._writer = None
        self._closer = None

    async def send_text(self, text):
        if text.startswith(_OPENPAGE_FRAME):
            self._note_openpage(text)
        self._put(text)

    async def send_bytes(self, data):
        self._put(data)

    def _put(self, frame):
        if self.closed:
            return
        size = len(frame)
        if self._waiting and self._waiting + size > self.buffer_limit:
            self.fault(f"more than {self.buffer_limit} bytes waited to be sent (the browser does not read)",
                       code=1008)
            return
        if self._frames is None:
            self._frames = collections.deque()
        self._frames.append(frame)
        self._waiting += size
        if self._writer is None:
            self._writer = asyncio.get_running_loop().create_task(self._write())

    async def _write(self):
        websocket = self.websocket
        try:
            while (frames := self._frames) and not self.closed:
                frame = frames.popleft()
                self._waiting -= len(frame)
                try:
                    # asyncio.timeout rather than wait_for: no extra task per frame.
                    async with asyncio.timeout(self.timeout):
                        if isinstance(frame, str):
                            await websocket.send_text(frame)
                        else:
                            await websocket.send_bytes(frame)
                except TimeoutError:
                    self.fault(f"a send took longer than {self.timeout:g} s (the browser does not read)")
                    return
                except Exception:
                    self.fault(None)        # the peer is gone: the receive side says so too
                    return
                frame = None
        finally:
            if self._writer is asyncio.current_task():
                self._writer = None
                if not self._frames:
                    self._frames = None

    def _note_openpage(self, text):
        try:
            data = json.loads(text)["data"]
            reload, name = data.get("reload"), data.get("pagename")
        except (ValueError, KeyError, TypeError, AttributeError, RecursionError):
            return
        # Only true and 1 ask for a reload (as `openpage` and the browser count).
        if (reload is True or type(reload) is int and reload == 1) and isinstance(name, str):
            self.loaded_pages.discard(_page_name(name))
            if self.sent_records is not None:
                self.sent_records.forget()

    def fault(self, reason, code=1011):
        """Cut the connection: drop its frames, end its session (`on_fault`),
        close it.  `reason` (None: say nothing) goes to the console once."""
        if self.closed:
            return
        self.closed = True
        self._frames = None
        self._waiting = 0
        if reason:
            myprint(f"websocket: closed a connection and ended its session: {reason}")
        on_fault, self.on_fault = self.on_fault, None
        if on_fault is not None:
            on_fault()
        self._closer = asyncio.get_running_loop().create_task(self._shut(code))

    def discard(self):
        """The session has ended (a disconnect): drop what still waits."""
        self.closed = True
        self.on_fault = None
        self._frames = None
        self._waiting = 0
        writer = self._writer
        if writer is not None and writer is not asyncio.current_task():
            writer.cancel()

    async def _shut(self, code):
        writer = self._writer
        if writer is not None and writer is not asyncio.current_task():
            writer.cancel()
            await asyncio.sleep(0)          # let it unwind before the close frame goes out
        try:
            async with asyncio.timeout(CLOSE_TIMEOUT):
                await self.websocket.close(code=code)
        except Exception:
            self.abort()

    def abort(self):
        """Drop the TCP connection without a close handshake.  Under uvicorn
        the ASGI send of a websocket is a method of its protocol object,
        which holds the transport; other servers are left to their own
        time-outs."""
        send = getattr(self.websocket, "_send", None)
        transport_ = getattr(getattr(send, "__self__", None), "transport", None)
        if transport_ is not None:
            transport_.abort()


# ---------------------------------------------------------------- the script

class _SessionModule:
    """Stands for the script's module in the page-module registry: attribute
    lookups go to the namespace of the calling session's own script run."""

    def __init__(self, runner):
        self._runner = runner

    def _module(self):
        sess = registry.get(ctx_clientid.get())
        if sess is not None and sess.module is not None:
            return sess.module
        return self._runner.template_module or types.ModuleType("__main__")

    def __getattr__(self, name):
        return getattr(self._module(), name)

    def __dir__(self):
        return dir(self._module())


class ScriptRunner:
    """Compiles the user script once; runs it in a fresh module namespace per
    session."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        with open(self.path, encoding="utf-8") as f:
            self.code = compile(f.read(), self.path, "exec")
        self.template_module = None
        directory = os.path.dirname(self.path)
        if directory not in sys.path:
            sys.path.insert(0, directory)
        os.environ.setdefault("userscript_dir", directory)

    def run(self):
        """Run the script in the calling context; returns the module and the
        exception it raised (None when it ran through)."""
        module = types.ModuleType("__main__")
        module.__file__ = self.path
        sess = registry.get(ctx_clientid.get())
        if sess is not None:
            sess.module = module
        try:
            exec(self.code, module.__dict__)
        except SystemExit:
            pass
        except Exception as e:
            traceback.print_exc()
            return module, e
        return module, None

    def run_template(self):
        cm.reset()
        module, _ = self.run()
        self.template_module = module


# ---------------------------------------------------------------- page modules

PAGES_FOLDER = "pages"
_SKIPPED_FOLDERS = ("tw_system",)


def page_files(pages_dir):
    """(page name, path) of every page file of a pages folder, in name order.

    Pages are the ".py" files directly in the folder ("__init__.py" excepted)
    and the ".py" files of its sub-folders, one level down (sub-folders whose
    name starts with "." or is "tw_system" are skipped).  The page name is
    the file's stem, "<folder>/<stem>" in a sub-folder.  Header blocks and
    folder.yaml only shape the menu: a page hidden from the menu is still a
    page that `openpage` can open, so it is listed here too.
    """
    if not os.path.isdir(pages_dir):
        return []
    found = []
    for name in sorted(os.listdir(pages_dir)):
        path = os.path.join(pages_dir, name)
        if name.endswith(".py") and name != "__init__.py" and os.path.isfile(path):
            found.append((os.path.splitext(name)[0], path))
    for folder in sorted(os.listdir(pages_dir)):
        sub = os.path.join(pages_dir, folder)
        if folder.startswith(".") or folder in _SKIPPED_FOLDERS or not os.path.isdir(sub):
            continue
        for name in sorted(os.listdir(sub)):
            path = os.path.join(sub, name)
            if name.endswith(".py") and os.path.isfile(path):
                found.append((f"{folder}/{os.path.splitext(name)[0]}", path))
    return found


def page_module_name(page):
    """The registry name of a page: "pages." + the page name as the browser
    sends it ("/" written "___"), with every "___" written "."."""
    return "pages." + page.replace("/", "___").replace("___", ".")


def page_key(page):
    """The page key of a page's records ("second_" + name, "/" as "___")."""
    return "second_" + page.replace("/", "___")


def load_page_module(page, path):
    """The module of a page file, imported once per process.

    Its module name is the one `import pages.<folder>.<stem>` would give; a
    module of that file that is already imported (by the script, or by an
    earlier server of this process) is taken as it is from `sys.modules`.
    The module's top-level code runs without a client, on the page's own
    key; widgets belong in its `onPageLoad` hook.
    """
    path = os.path.abspath(path)
    name = f"{PAGES_FOLDER}.{page.replace('/', '.')}"
    known = sys.modules.get(name)
    if known is not None and os.path.abspath(getattr(known, "__file__", "") or "") == path:
        return known
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        contextvars.Context().run(_exec_page, spec, module, page_key(page))
    except BaseException:
        if sys.modules.get(name) is module:
            del sys.modules[name]
        raise
    return module


def _exec_page(spec, module, key):
    config.cp = key
    spec.loader.exec_module(module)


def register_page_modules(registry, script_path):
    """Import the page files beside the script and add each to `registry`
    under its page module name.  A page that fails to import is reported
    and left out; the others are registered.  Returns the names added."""
    pages_dir = os.path.join(os.path.dirname(os.path.abspath(script_path)), PAGES_FOLDER)
    added = []
    for page, path in page_files(pages_dir):
        try:
            module = load_page_module(page, path)
        except Exception:
            myprint(f"page {page!r} ({path}) failed to import; it is not registered:")
            traceback.print_exc()
            continue
        name = page_module_name(page)
        registry.add(name, module)
        added.append(name)
    return added


# ---------------------------------------------------------------- the app

class TidewellServer:
    """The state of one served app: its script, options, worker pool, send
    task and memory release.  Sessions live in the session registry."""

    def __init__(self, script, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
                 static_dir=STATIC_DIR, on_ready=None, *, allowed_hosts=None,
                 send_buffer=DEFAULT_SEND_BUFFER, session_workers=DEFAULT_PER_SESSION,
                 session_queue=DEFAULT_QUEUE_LIMIT, workers=None):
        self.runner = ScriptRunner(script)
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
        await asyncio.wrap_future(self.executor.submit_script(
            register_page_modules, tidestream.modules, self.runner.path))
        if self.on_ready is not None:
            self.on_ready()

    async def shutdown(self):
        self.memory.stop()
        if self._sender is not None:
            self._sender.cancel()
            try:
                await self._sender
            except (asyncio.CancelledError, Exception):
                pass
            self._sender = None
        # Waiting jobs are discarded; running ones finish (the loop's own
        # executor shutdown waits for them a moment).
        self.executor.shutdown(wait=False)

    # -- HTTP

    async def index(self, request):
        return await self.assets.index(request)

    async def file(self, request):
        path = registered_file(request.path_params["key"])
        if path is None or not os.path.isfile(path):
            return PlainTextResponse("Not Found", status_code=404)
        return FileResponse(path)

    def origin_ok(self, connection):
        """The websocket's origin rule, for a websocket or an HTTP request."""
        own_scheme = "https" if connection.url.scheme in ("wss", "https") else "http"
        return origin_allowed(connection.headers.get("origin"), own_scheme, connection.headers.get("host"),
                              self.allowed_origins, self.allowed_hosts)

    # -- websocket

    async def websocket(self, websocket):
        origin = websocket.headers.get("origin")
        if not self.origin_ok(websocket):
            myprint(f"websocket refused: origin {quoted(origin)} is not allowed")
            await websocket.close(code=1008)
            return
        await websocket.accept()
        clientid = uuid.uuid4().hex
        conn = SessionSocket(websocket, self.send_timeout, self.send_buffer,
                             on_fault=functools.partial(self.end_session, clientid))
        sess = open_session(clientid, conn)
        registry.attach_task(clientid, asyncio.current_task())
        self.executor.open_session(clientid)
        set_context_var(ctx_clientid, clientid)
        set_context_var(context_page, "main")
        try:
            await self._first_run(sess)
            await self._serve(websocket, sess, conn)
        except WebSocketDisconnect:
            pass
        finally:
            self.end_session(clientid)
            conn.discard()
            self.memory.soon()

    def end_session(self, clientid):
        """End a session, as a disconnect does: its records, socket, tasks and
        state go, and its waiting worker jobs are discarded.  Ending it twice
        is harmless."""
        close_session(clientid)
        upload_route.session_closed(clientid)
        self.executor.end_session(clientid)

    async def _first_run(self, sess):
        sess.initial_run = True
        error = None
        try:
            # The script threads: a new tab never waits behind other sessions' handlers.
            _, error = await asyncio.wrap_future(
                self.executor.submit_script(contextvars.copy_context().run, self.runner.run))
        finally:
            # Queue the full state before clearing the flag: a push made from
            # then on reaches the browser after it.
            tidestream.send_message("server_mutation", {
                "mutations": sess.state.mutations(),
                "components": get_active_components(sess.state),
            })
            sess.initial_run = False
        if error is not None:
            transport.report_app_error(error)

    async def _serve(self, websocket, sess, conn):
        """Hand the browser's messages to the dispatch, one at a time, until
        the connection or the session ends."""
        task = asyncio.current_task()
        follow = None
        while not sess.closed:
            if follow is not None:
                message, follow = follow, None
            else:
                message = await websocket.receive()
            if message["type"] == "websocket.disconnect" or sess.closed:
                return
            request = self._decode(message)
            if request is None:
                continue
            binary = None
            if request.get("type") == "component_event" and request.get("binary"):
                follow = await websocket.receive()
                if follow["type"] == "websocket.disconnect":
                    return
                binary = follow.get("bytes")
                if binary is None:
                    myprint("websocket: an event announced binary data but a text frame came next; "
                            "the event is dropped and the text frame handled as the message it is")
                    continue
                follow = None
            try:
                await self._dispatch(sess, conn, request, binary)
            except WebSocketDisconnect:
                raise
            except asyncio.CancelledError:
                if task.cancelling():
                    raise
                # A job of this session was discarded under a handler that awaited it.
            except Exception:
                myprint("websocket: error while handling a browser message:")
                traceback.print_exc()

    @staticmethod
    def _decode(message):
        """The JSON object of a text frame, or None (with a console line) for a
        frame that is not one: binary, not JSON, nested too deeply, ..."""
        text = message.get("text")
        if text is None:
            myprint("websocket: ignored a binary frame that no event announced")
            return None
        try:
            request = json.loads(text)
        except (ValueError, RecursionError, MemoryError):
            myprint(f"websocket: ignored a frame that is not JSON (or cannot be decoded): {quoted(text)}")
            return None
        if not isinstance(request, dict):
            myprint("websocket: ignored a frame that is not a JSON object")
            return None
        return request

    async def _dispatch(self, sess, conn, request, binary):
        kind = request.get("type")
        if kind == "component_event":
            cid, event = request.get("id"), request.get("event")
            if not isinstance(cid, str) or not isinstance(event, str):
                myprint("websocket: ignored a component event without a component id or event name")
                return
            if self.handlers is None:
                myprint(f"component event {quoted(event)} on {quoted(cid)} ignored: event dispatch is not available")
                return
            await self.handlers.handle_component_event(
                sess.state, cid, event, request.get("value"), request.get("data"), binary)
        elif kind == "page_notify":
            pagename, msg = request.get("pagename", "main"), request.get("msg")
            if not isinstance(pagename, str) or not isinstance(msg, str):
                myprint("websocket: ignored a page notification without a page name or message")
                return
            if self.pages is None:
                myprint(f"page notification {quoted(msg)} ignored: page hooks are not available")
                return
            if msg == "pageLoaded":
                page = pagename or "main"
                if page in conn.loaded_pages:
                    myprint(f"page notification: ignored 'pageLoaded' for page {quoted(pagename)}: loaded "
                            "on this connection and not reloaded since")
                    return
                conn.loaded_pages.add(page)
            await self.pages.front_notify(sess.state, sess.clientid, {
                "pagename": pagename,
                "msg": msg,
                "options": request.get("options", {}),
            })
        else:
            myprint(f"websocket: ignored a message of unknown type {quoted(kind)}")


def start_sender():
    """Start `tidestream`'s send task on the running loop (it takes the send
    queue over to this loop when the queue belonged to another one)."""
    return asyncio.get_running_loop().create_task(tidestream.background_send_task())


def create_app(script, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
               static_dir=STATIC_DIR, on_ready=None, *, allowed_hosts=None,
               send_buffer=DEFAULT_SEND_BUFFER, session_workers=DEFAULT_PER_SESSION,
               session_queue=DEFAULT_QUEUE_LIMIT, workers=None, frame_ancestors=DEFAULT_FRAME_ANCESTORS):
    """The ASGI app serving `script`.  `allowed_hosts`: the host names it
    answers for (None: any; `serve` computes them from the listening
    address); the other options are described in docs/architecture.md."""
    server = TidewellServer(script, allowed_origins, send_timeout, static_dir, on_ready,
                            allowed_hosts=allowed_hosts, send_buffer=send_buffer,
                            session_workers=session_workers, session_queue=session_queue,
                            workers=workers)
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
    return Guard(app, server.allowed_hosts, frame_ancestors)


def serve(script, host="127.0.0.1", port=8501, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
          *, allowed_hosts=(), send_buffer=DEFAULT_SEND_BUFFER, session_workers=DEFAULT_PER_SESSION,
          session_queue=DEFAULT_QUEUE_LIMIT, frame_ancestors=DEFAULT_FRAME_ANCESTORS):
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
                     frame_ancestors=frame_ancestors)
    config_ = uvicorn.Config(app, log_level="warning")
    uvicorn.Server(config_).run(sockets=[sock])
