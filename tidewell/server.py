"""Web server: the page, the files, and one websocket per browser tab.

    app = create_app("app.py", allowed_origins=["https://example.org"])

Routes: "/" (the front end's index.html), "/static" (the built front end,
precompressed and cached: tidewell.assets),
"/tw-file/{key}/{name}" (local files registered with `convertPath2Url`),
"/ws" (the websocket of one session).

Page modules: the script is registered in `tidestream.modules` under "main",
and every page file of the `pages` folder beside it (and of its sub-folders)
under "pages." + its page name, imported once per process; their hooks run
per session through the page notifications.

Each websocket is one session: the server makes its client id, registers
its component manager, state and socket, runs the user script for it in a
worker thread with its client context, sends the full page state, and then
hands the browser's messages to the event dispatcher and the page
notifications.  A disconnect frees the session.
"""
import asyncio
import contextlib
import contextvars
import gc
import importlib
import importlib.util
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
from tidewell import tidestream
from tidewell.assets import StaticAssets
from tidewell.tw_core import main as _main, transport
from tidewell.tw_core.print import myprint
from tidewell.tw_core.clients import config, context_page, ctx_clientid, set_context_var, tasks
from tidewell.tw_core.utils import registered_file

STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
DEFAULT_SEND_TIMEOUT = 5.0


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


# ---------------------------------------------------------------- origins

_DEFAULT_PORTS = {"http": 80, "https": 443}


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


def origin_allowed(origin, own_scheme, own_host, allowed=()):
    """Whether a websocket from `origin` is accepted: no Origin header (not a
    browser), the page's own origin, or one of `allowed`."""
    if origin is None:
        return True
    key = normalize_origin(origin)
    if key is None:
        return False
    if own_host and key == normalize_origin(f"{own_scheme}://{own_host}"):
        return True
    return any(key == normalize_origin(a) for a in allowed)


# ---------------------------------------------------------------- memory

def _libc_malloc_trim():
    try:
        import ctypes
        return ctypes.CDLL("libc.so.6").malloc_trim
    except (OSError, AttributeError):
        return None


_malloc_trim = _libc_malloc_trim()
_trim_pending = False
TRIM_DELAY = 0.2


def _release_memory_soon():
    """After sessions close, give their memory back to the system.

    A closed session's objects sit in reference cycles until the collector's
    next full pass, and the C allocator then keeps the freed memory (above all
    the compression state of the connections) for reuse, so the resident size
    of a long-running server would only ever grow. A moment after the last of
    a burst of disconnects, one full collection and one `malloc_trim` hand it
    back.
    """
    global _trim_pending
    if _malloc_trim is None or _trim_pending:
        return
    _trim_pending = True
    loop = asyncio.get_running_loop()

    def release():
        global _trim_pending
        _trim_pending = False
        gc.collect()
        loop.run_in_executor(None, _malloc_trim, 0)

    loop.call_later(TRIM_DELAY, release)


# ---------------------------------------------------------------- sockets

class SessionSocket:
    """The socket object of a session: every send has a time limit and
    raises when it passes; after a timeout the connection is closed."""

    def __init__(self, websocket, timeout=DEFAULT_SEND_TIMEOUT):
        self.websocket = websocket
        self.timeout = timeout
        self.closed = False

    async def _send(self, coro):
        if self.closed:
            coro.close()
            raise ConnectionError("websocket closed")
        try:
            # asyncio.timeout rather than wait_for: no extra task per frame.
            async with asyncio.timeout(self.timeout):
                return await coro
        except TimeoutError:
            self.closed = True
            asyncio.get_running_loop().create_task(self._close())
            raise TimeoutError(f"websocket send timed out after {self.timeout} s") from None

    async def _close(self):
        try:
            await asyncio.wait_for(self.websocket.close(code=1011), self.timeout)
        except Exception:
            pass

    async def send_text(self, text):
        await self._send(self.websocket.send_text(text))

    async def send_bytes(self, data):
        await self._send(self.websocket.send_bytes(data))


# ---------------------------------------------------------------- the script

class _SessionModule:
    """Stands for the script's module in the page-module registry: attribute
    lookups go to the namespace of the calling session's own script run."""

    def __init__(self, runner):
        self._runner = runner

    def _module(self):
        sess = _main.sessions.get(ctx_clientid.get())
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
        sess = _main.sessions.get(ctx_clientid.get())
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
        _main.cm.reset()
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


# Page modules loaded in this process, by absolute path of their file.
_page_modules = {}


def load_page_module(page, path):
    """The module of a page file, imported once per process.

    Its module name is the one `import pages.<folder>.<stem>` would give; a
    module of that file that is already imported (the script imported it) is
    taken as it is.  The module's top-level code runs without a client, on
    the page's own key; widgets belong in its `onPageLoad` hook.
    """
    path = os.path.abspath(path)
    module = _page_modules.get(path)
    if module is not None:
        return module
    name = f"{PAGES_FOLDER}.{page.replace('/', '.')}"
    known = sys.modules.get(name)
    if known is not None and os.path.abspath(getattr(known, "__file__", "") or "") == path:
        _page_modules[path] = known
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
    _page_modules[path] = module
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
    def __init__(self, script, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
                 static_dir=STATIC_DIR, on_ready=None):
        self.runner = ScriptRunner(script)
        self.allowed_origins = list(allowed_origins)
        self.send_timeout = send_timeout
        self.static_dir = static_dir
        self.assets = StaticAssets(static_dir)
        self.on_ready = on_ready
        self._sender = None
        self.handlers = optional_module("tw_modules.handlers")
        self.pages = optional_module("tw_modules.pages")

    # -- lifecycle

    async def startup(self):
        loop = asyncio.get_running_loop()
        self._sender = start_sender()
        tidestream.modules.add("main", _SessionModule(self.runner))
        # The script's run without a browser fills the template manager.
        await loop.run_in_executor(None, contextvars.Context().run, self.runner.run_template)
        await loop.run_in_executor(None, register_page_modules, tidestream.modules, self.runner.path)
        if self.on_ready is not None:
            self.on_ready()

    async def shutdown(self):
        if self._sender is not None:
            self._sender.cancel()
            try:
                await self._sender
            except (asyncio.CancelledError, Exception):
                pass
            self._sender = None

    # -- HTTP

    async def index(self, request):
        return await self.assets.index(request)

    async def file(self, request):
        path = registered_file(request.path_params["key"])
        if path is None or not os.path.isfile(path):
            return PlainTextResponse("Not Found", status_code=404)
        return FileResponse(path)

    # -- websocket

    async def websocket(self, websocket):
        own_scheme = "https" if websocket.url.scheme == "wss" else "http"
        origin = websocket.headers.get("origin")
        if not origin_allowed(origin, own_scheme, websocket.headers.get("host"), self.allowed_origins):
            myprint(f"websocket refused: origin {origin!r} is not allowed")
            await websocket.close(code=1008)
            return
        await websocket.accept()
        clientid = uuid.uuid4().hex
        sess = _main.open_session(clientid, SessionSocket(websocket, self.send_timeout))
        task = asyncio.current_task()
        tasks[id(task)] = clientid
        set_context_var(ctx_clientid, clientid)
        set_context_var(context_page, "main")
        try:
            await self._first_run(sess)
            await self._serve(websocket, sess)
        except WebSocketDisconnect:
            pass
        finally:
            _main.close_session(clientid)
            tasks.pop(id(task), None)
            _release_memory_soon()

    async def _first_run(self, sess):
        loop = asyncio.get_running_loop()
        sess.initial_run = True
        error = None
        try:
            _, error = await loop.run_in_executor(None, contextvars.copy_context().run, self.runner.run)
        finally:
            # Queue the full state before clearing the flag: a push made from
            # then on reaches the browser after it.
            tidestream.send_message("server_mutation", {
                "mutations": sess.state.mutations(),
                "components": _main.get_active_components(sess.state),
            })
            sess.initial_run = False
        if error is not None:
            transport.report_app_error(error)

    async def _serve(self, websocket, sess):
        while True:
            message = await websocket.receive()
            if message["type"] == "websocket.disconnect":
                return
            text = message.get("text")
            if text is None:
                myprint("websocket: ignored a binary frame that no event announced")
                continue
            try:
                request = json.loads(text)
            except ValueError:
                myprint(f"websocket: ignored a frame that is not JSON: {text[:200]!r}")
                continue
            if not isinstance(request, dict):
                myprint("websocket: ignored a frame that is not a JSON object")
                continue
            binary = None
            if request.get("type") == "component_event" and request.get("binary"):
                follow = await websocket.receive()
                if follow["type"] == "websocket.disconnect":
                    return
                binary = follow.get("bytes")
                if binary is None:
                    myprint("websocket: a binary event was not followed by a binary frame; event ignored")
                    continue
            try:
                await self._dispatch(sess, request, binary)
            except WebSocketDisconnect:
                raise
            except Exception:
                myprint("websocket: error while handling a browser message:")
                traceback.print_exc()

    async def _dispatch(self, sess, request, binary):
        kind = request.get("type")
        if kind == "component_event":
            cid, event = request.get("id"), request.get("event")
            if not isinstance(cid, str) or not isinstance(event, str):
                myprint("websocket: ignored a component event without a component id or event name")
                return
            if self.handlers is None:
                myprint(f"component event {event!r} on {cid} ignored: event dispatch is not available")
                return
            await self.handlers.handle_component_event(
                sess.state, cid, event, request.get("value"), request.get("data"), binary)
        elif kind == "page_notify":
            if self.pages is None:
                myprint(f"page notification {request.get('msg')!r} ignored: page hooks are not available")
                return
            await self.pages.front_notify(sess.state, sess.clientid, {
                "pagename": request.get("pagename", "main"),
                "msg": request.get("msg"),
                "options": request.get("options", {}),
            })
        else:
            myprint(f"websocket: ignored a message of unknown type {kind!r}")


def start_sender():
    """Start `tidestream`'s send task on the running loop (it takes the send
    queue over to this loop when the queue belonged to another one)."""
    return asyncio.get_running_loop().create_task(tidestream.background_send_task())


def create_app(script, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT,
               static_dir=STATIC_DIR, on_ready=None):
    server = TidewellServer(script, allowed_origins, send_timeout, static_dir, on_ready)
    routes = [
        Route("/", server.index),
        Route("/tw-file/{key}/{name:path}", server.file),
        WebSocketRoute("/ws", server.websocket),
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
    return app


def serve(script, host="127.0.0.1", port=8501, allowed_origins=(), send_timeout=DEFAULT_SEND_TIMEOUT):
    """Serve `script` until interrupted."""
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

    app = create_app(script, allowed_origins, send_timeout, on_ready=ready)
    config = uvicorn.Config(app, log_level="warning")
    uvicorn.Server(config).run(sockets=[sock])
