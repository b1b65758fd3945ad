"""Stand-ins shared by the tests of the modules that talk to `tidestream`
(the event dispatch, the page notifications, the event chains) and of the
send path: a recording `tidestream`, a socket that records the frames it is
sent, and a live session of the real `tidestream`."""
import asyncio
import contextlib
import copy
import json
import os
import subprocess
import sys
import textwrap
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ------------------------------------------------------------ recorders and a component manager

class Recorder:
    """A callable that remembers every call's arguments (and returns `result`):
    the stand-in of a callback or of a module global such as `myprint`."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


class FakeManager:
    """The component manager as the widget classes use it: records numbered
    main_1, main_2, ... in `components`, each naming the top of the container
    stack as its "parent"; `calls` logs ("add", id)."""

    def __init__(self):
        self.components = {}
        self.container_stack = []
        self.calls = []

    def add_component(self, type, content=None, handlers=None, *when):
        cid = f"main_{len(self.components) + 1}"
        parent = self.container_stack[-1] if self.container_stack else None
        rec = {"id": cid, "type": type, "page": "main", "content": content,
               "handlers": handlers, "parent": parent}
        self.components[cid] = rec
        self.calls.append(("add", cid))
        return rec


class FakeProps:
    """`props` over a record: its id and the record."""

    def __init__(self, res):
        self.resource = res
        self.id = res["id"]


def record_sends(monkeypatch, module):
    """Replace the module's `send_message` (and `send_binary_message`, when it has one) by
    recorders; returns their log: (func, data) per command, ("binary", bytes) per frame."""
    log = []
    monkeypatch.setattr(module, "send_message", lambda func, data: log.append((func, data)))
    if hasattr(module, "send_binary_message"):
        monkeypatch.setattr(module, "send_binary_message", lambda data: log.append(("binary", bytes(data))))
    return log


@contextlib.contextmanager
def http_files(files):
    """A local HTTP server on 127.0.0.1 (a thread) answering GET /<name> with files[name] and 404
    for any other path; yields its base URL ("http://127.0.0.1:PORT")."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = files.get(self.path.lstrip("/"))
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


# ------------------------------------------------------------ test clients of an app

@contextlib.contextmanager
def app_clients():
    """open(app) -> a started test client of the ASGI app `app`; every client opened is
    closed when the block ends."""
    from starlette.testclient import TestClient

    clients = []

    def open_client(app):
        client = TestClient(app)
        client.__enter__()
        clients.append(client)
        return client

    try:
        yield open_client
    finally:
        for client in clients:
            client.__exit__(None, None, None)


# ------------------------------------------------------------ clean-up between tests

def close_sessions():
    """Close every open session, empty the template manager and go back to the main page."""
    from tidewell.tw_core import clients, main

    for cid in clients.registry.clientids():
        main.close_session(cid)
    main.cm.reset()
    clients.config.cp = "main"


def forget_pages():
    """Drop the imported page modules (`pages` and below): the next import reads the files."""
    for name in [n for n in sys.modules if n == "pages" or n.startswith("pages.")]:
        del sys.modules[name]


@contextlib.contextmanager
def served_apps_undone():
    """Around tests that serve apps in this process: the page modules are imported anew and the
    page-module registry is restored afterwards, and every session is closed."""
    modules = sys.modules["tidewell.tidestream"].modules
    forget_pages()
    saved = dict(modules._data)
    try:
        yield
    finally:
        forget_pages()
        modules.add("_data", saved)
        close_sessions()


# ------------------------------------------------------------ a recording `tidestream`

class FakeConfig:
    """`config` whose assignments are logged."""

    def __init__(self, log):
        object.__setattr__(self, "_log", log)
        object.__setattr__(self, "cp", "before")

    def __setattr__(self, name, value):
        self._log.append(("config", name, value))
        object.__setattr__(self, name, value)


class FakeTidestream:
    """The names a module looks up on `tidestream` (its module attribute
    `tw`), recording the calls in one log.  Test modules add what their
    module needs."""

    context_page = "<context_page>"
    ctx_clientid = "<ctx_clientid>"

    def __init__(self):
        self.log = []
        self.config = FakeConfig(self.log)

    def set_context_var(self, var, value):
        self.log.append(("set_context_var", var, value))

    def notify(self, **kw):
        self.log.append(("notify", kw))

    def kinds(self):
        return [e[0] for e in self.log]

    def entries(self, kind):
        return [e for e in self.log if e[0] == kind]


def import_with_recorded_banner(module):
    """Import `module` in a fresh interpreter while `myprint` records its
    calls; the finished process, whose last output line reads
    "<the banner 'this is module NAME' was printed> <module.tw is tidestream>"."""
    name = module.rpartition(".")[2]
    code = textwrap.dedent(f"""
        import sys
        import tidewell
        import tidewell.tw_core.print as p
        seen = []
        p.myprint = lambda *a, **k: seen.append((a, k))
        import {module} as m
        print(((("this is module {name}",), {{}}) in seen), m.tw is sys.modules["tidewell.tidestream"])
    """)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT, timeout=60)


# ------------------------------------------------------------ the real send path

class FakeSocket:
    """Records the frames sent to it: text frames decoded from JSON (kept as
    the str sent when `raw` is true), binary frames as bytes.  With `fail`
    every text frame raises ConnectionError."""

    raw = False

    def __init__(self, fail=False):
        self.frames = []
        self.fail = fail

    async def send_text(self, text):
        if self.fail:
            raise ConnectionError("peer gone")
        assert isinstance(text, str)
        self.frames.append(text if self.raw else json.loads(text))

    async def send_bytes(self, data):
        self.frames.append(bytes(data))


def _data_of(record):
    """The data dict the browser keeps live for a record (content.options.data, else
    content.data), or None."""
    content = record.get("content") if isinstance(record, dict) else None
    if not isinstance(content, dict):
        return None
    options = content.get("options")
    if isinstance(options, dict) and "data" in options:
        return options["data"]
    return content.get("data")


def wire_bits(frame):
    """{id: bits} of every record of a decoded server mutation frame whose wire form is not its
    JSON text (frontend/src/texts.js): "keyedRest" for the records that "keyed" does not name.
    Bits: 1 the template is a key, 2 the style text is a key, 4 the "id" is left out, 8 "parent"
    and "slot" (both null) are left out."""
    keyed, rest = frame.get("keyed") or {}, frame.get("keyedRest", 0)
    bits = {cid: keyed.get(cid, rest) for cid in frame.get("components", {})} if rest else dict(keyed)
    return {cid: b for cid, b in bits.items() if b}


class BrowserRecords:
    """What a browser holds of its session's records after the server mutation
    frames of one connection, by the rules of docs/architecture.md ("Wire
    protocol"): the records as last sent (decoded JSON) in the browser's order.
    `apply` takes a frame (text or decoded) and returns whether it was a server
    mutation; `state()` is [(id, record), ...] in order.

    The live data as the front end keeps it (frontend/src/store.js): `live[id]`
    is a record's data as the page shows it, which the user changes with
    `edit(id, key, value)` (typing, picking, dragging) without the server knowing;
    a frame writes into it only the keys whose value differs from the previous
    server copy, and the keys the frame names under "written".

    The wire form of records (frontend/src/texts.js): the connection's texts,
    started afresh by a "replace"; a frame's "texts" are added, and each record
    is made whole as its bits ("keyedRest", "keyed") say: its texts back in
    place of the keys (a key the browser does not hold fails), its id, null
    parent and slot put back."""

    def __init__(self):
        self.records = {}
        self.order = []
        self.live = {}
        self.texts = {}

    def _text(self, key):
        assert isinstance(key, str) and key in self.texts, f"a key the browser does not hold: {key!r}"
        return self.texts[key]

    def _resolve(self, frame):
        if frame["mutations"].get("mode") == "replace":
            self.texts = {}
        self.texts.update(frame.get("texts") or {})
        for cid, bits in wire_bits(frame).items():
            record = frame["components"][cid]
            if bits & 4:
                assert "id" not in record, f"{cid}: an id left out and sent"
                record["id"] = cid
            if bits & 8:
                assert "parent" not in record and "slot" not in record, f"{cid}: a place left out and sent"
                record["parent"] = record["slot"] = None
            if bits & 1:
                record["content"]["template"] = self._text(record["content"]["template"])
            if bits & 2:
                _data_of(record)["_css"] = self._text(_data_of(record)["_css"])

    def _take(self, cid, record, written):
        old = self.records.get(cid)
        incoming = copy.deepcopy(_data_of(record))
        if old is None or not isinstance(old, dict) or old.get("type") != record.get("type"):
            self.live[cid] = incoming
            return
        prev, current = _data_of(old), self.live.get(cid)
        if isinstance(incoming, dict) and isinstance(prev, dict) and isinstance(current, dict):
            forced = {str(k) for k in written or ()}
            for k, v in incoming.items():
                if k in forced or k not in prev or v != prev[k]:
                    current[k] = copy.deepcopy(v)
            for k in prev:
                if k not in incoming:
                    current.pop(k, None)
        elif incoming != prev:
            self.live[cid] = incoming

    def apply(self, frame):
        if isinstance(frame, (str, bytes)):
            if isinstance(frame, bytes):
                return False
            frame = json.loads(frame)
        if frame.get("type") != "server_mutation":
            return False
        if frame.get("keyed") or frame.get("keyedRest"):
            frame = copy.deepcopy(frame)  # (the caller's frame stays as sent)
        self._resolve(frame)
        mutations, components = frame["mutations"], frame["components"]
        mode = mutations.get("mode")
        written = mutations.get("written") or {}
        if mode == "replace":
            for i in set(self.records) - set(components):
                self.live.pop(i, None)
            for i, r in components.items():
                self._take(i, r, written.get(i))
            self.records = dict(components)
            self.order = list(components)
        elif mode == "delta":
            removed = mutations["removed"]
            assert all(i in self.records for i in removed), f"removes what the browser does not hold: {removed}"
            gone = set(removed)
            kept = [i for i in self.order if i not in gone]
            for i in gone:
                del self.records[i]
                self.live.pop(i, None)
            new = [i for i in components if i not in self.records]
            for i, r in components.items():
                self._take(i, r, written.get(i))
            self.records.update(components)
            self.order = list(mutations["order"]) if "order" in mutations else kept + new
        else:
            new = [i for i in components if i not in self.records]
            for i, r in components.items():
                self._take(i, r, written.get(i))
            self.records.update(components)
            self.order += new
        assert len(self.order) == len(set(self.order)) and set(self.order) == set(self.records), \
            "the order does not name exactly the records held"
        assert set(self.live) == set(self.records)
        return True

    def state(self):
        return [(i, self.records[i]) for i in self.order]

    def edit(self, cid, key, value):
        """The user changes the page's copy of a data key (v-model)."""
        self.live[cid][key] = value

    def live_state(self):
        return [(i, self.live[i]) for i in self.order]


async def wait_for(predicate, timeout=5.0):
    loop = asyncio.get_running_loop()
    end = loop.time() + timeout
    while not predicate():
        if loop.time() > end:
            raise AssertionError("condition not reached in time")
        await asyncio.sleep(0.01)


class LiveSession:
    """A session of the real `tidestream`, registered under a fresh client id
    with a recording socket (`sock`)."""

    def __init__(self, main):
        self._main = main
        self.clientid = uuid.uuid4().hex
        self.sock = FakeSocket()
        self.state = main.open_session(self.clientid, self.sock).state

    def add(self, handlers):
        """Register a component with these handlers; its id."""
        record = self._main.getcm().add_component(
            "vuetify", {"template": "<div/>", "options": {"data": {}}}, handlers)
        return record["id"]


def run_session(scenario):
    """Run `await scenario(session)` (a LiveSession) on a new event loop, in
    the session's client context, with the send task running; the session is
    closed afterwards."""
    from tidewell import server
    from tidewell.tw_core import clients, main

    async def outer():
        session = LiveSession(main)
        clients.set_context_var(clients.ctx_clientid, session.clientid)
        sender = server.start_sender()
        try:
            return await scenario(session)
        finally:
            sender.cancel()
            main.close_session(session.clientid)
            clients.set_context_var(clients.ctx_clientid, None)

    return asyncio.run(outer())
