"""The connection of one browser tab: its own send buffer and writer task
(`SessionSocket`), and the means to drop its TCP connection at once.

One tab never holds up another (docs/architecture.md, "Server rules"): a
connection whose waiting frames pass `buffer_limit` bytes, or whose send
passes `timeout` seconds, is closed at once and its session ended.  When
its close frame cannot be written either, the TCP connection is aborted.
The abort needs the connection's transport, which ASGI does not show the
app; `abortable` makes a websocket protocol class of the server (uvicorn's,
as `tw run` serves) that puts an abort callable into every websocket scope
it makes, under the scope extension ABORT_EXTENSION, whatever middleware
wraps the ASGI callables afterwards.
"""
import asyncio
import collections
import json
import socket
import struct

from tidewell import tidestream
from tidewell.tw_core.print import myprint

DEFAULT_SEND_TIMEOUT = 5.0                 # s: one websocket send
DEFAULT_SEND_BUFFER = 16 * 1024 * 1024     # bytes waiting to be sent on one connection
CLOSE_TIMEOUT = 1.0                        # s: writing the close frame of a cut connection
ABORT_EXTENSION = "tidewell.abort"         # scope["extensions"][ABORT_EXTENSION]["abort"]
GOING_AWAY = 1001                          # close code of a server that stops

_OPENPAGE_FRAME = '{"type":"server_command","func":"openpage",'
_LINGER_RESET = struct.pack("ii", 1, 0)    # SO_LINGER on, 0 s: close() resets, nothing lingers


def command_frame(func, data):
    """The text of a server command frame, compact as every frame the server
    sends (docs/architecture.md, "Wire protocol")."""
    return json.dumps({"type": "server_command", "func": func, "data": data}, separators=(",", ":"))


def _page_name(name):
    """The page name of the browser's page notifications for a page name as
    `openpage` gives it ("about.py" -> "about", "reports/daily" ->
    "reports___daily", "" -> "main")."""
    if name.endswith(".py"):
        name = name[:-3]
    return name.replace("/", "___") or "main"


def abort_transport(transport):
    """Drop a TCP connection at once: the kernel's unsent data is discarded
    and the peer gets a reset, so no socket is left behind (a plain close
    would keep the socket, and the data the peer does not read, until the
    system gives up on it)."""
    sock = transport.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, _LINGER_RESET)
        except (OSError, ValueError):
            pass
    transport.abort()


def abortable(protocol_class):
    """A subclass of the websocket protocol class `protocol_class` (an
    asyncio protocol holding `transport`, calling the ASGI app `self.app`)
    whose websocket scopes carry the abort of their own connection."""

    class AbortableWebSocketProtocol(protocol_class):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            app = self.app
            extension = {"abort": self._abort_connection}

            async def app_with_abort(scope, receive, send):
                if scope.get("type") == "websocket":
                    scope = dict(scope, extensions={**(scope.get("extensions") or {}), ABORT_EXTENSION: extension})
                return await app(scope, receive, send)

            self.app = app_with_abort

        def _abort_connection(self):
            # Also when the transport is closing already: its close waits
            # for data that a peer which does not read never takes.
            transport = getattr(self, "transport", None)
            if transport is not None:
                abort_transport(transport)

    AbortableWebSocketProtocol.__qualname__ = AbortableWebSocketProtocol.__name__ = \
        f"Abortable{protocol_class.__name__}"
    return AbortableWebSocketProtocol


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
        self.frames_put = 0         # frames queued so far (the event loop's "did it answer?")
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
        self.frames_put += 1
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

    async def going_away(self):
        """The server stops: drop what waits and send the close frame "going
        away" (1001), so the tab reconnects at once; the session ends when
        the connection does."""
        if self.closed:
            return
        self.closed = True
        self._frames = None
        self._waiting = 0
        await self._shut(GOING_AWAY, "going away")

    async def _shut(self, code, reason=None):
        writer = self._writer
        if writer is not None and writer is not asyncio.current_task():
            writer.cancel()
            await asyncio.sleep(0)          # let it unwind before the close frame goes out
        try:
            async with asyncio.timeout(CLOSE_TIMEOUT):
                await self.websocket.close(code=code, reason=reason)
        except Exception:
            self.abort()

    def abort(self):
        """Drop the TCP connection without a close handshake, through the
        abort the websocket protocol put into the scope (`abortable`); a
        server without it is left to its own time-outs."""
        scope = getattr(self.websocket, "scope", None) or {}
        abort = ((scope.get("extensions") or {}).get(ABORT_EXTENSION) or {}).get("abort")
        if abort is not None:
            abort()
