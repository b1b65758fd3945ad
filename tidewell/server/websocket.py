"""The websocket loop: one websocket is one session.

`serve_websocket` checks the page's origin, accepts the connection, makes
the client id, registers the session (its component manager, state and
`SessionSocket`), runs the user script for it on the script threads with
its client context, sends the full page state, and then hands the
browser's messages, one at a time, to the event dispatcher and the page
notifications.  A disconnect ends the session.

Browser input is bounded: a frame that cannot be decoded (not JSON, nested
too deeply, or holding NaN / Infinity, which JSON does not have) is ignored
with a console line, console lines quote at most 200 characters of it, and
a page is loaded once per connection unless the server reloads it.
"""
import asyncio
import contextvars
import functools
import json
import traceback
import uuid

from starlette.websockets import WebSocketDisconnect

from tidewell import tidestream
from tidewell.tw_core import transport
from tidewell.tw_core.clients import context_page, ctx_clientid, set_context_var
from tidewell.tw_core.main import get_active_components, open_session
from tidewell.tw_core.print import myprint, quoted
from tidewell.tw_core.registry import registry

from .connection import SessionSocket, command_frame


class NotJSON(ValueError):
    """A frame that holds a token JSON does not have (NaN, Infinity)."""


def _refuse_constant(name):
    raise NotJSON(name)


# The json module's decoder (its C scanner), made once, refusing NaN and Infinity.
_decode = json.JSONDecoder(parse_constant=_refuse_constant).decode


def decode_frame(message):
    """The JSON object of a text frame, or None (with a console line) for a
    frame that is not one: binary, not JSON, NaN or Infinity in it, nested
    too deeply, ..."""
    text = message.get("text")
    if text is None:
        myprint("websocket: ignored a binary frame that no event announced")
        return None
    try:
        request = _decode(text)
    except NotJSON as e:
        myprint(f"websocket: ignored a frame holding {e}, which is not JSON: {quoted(text)}")
        return None
    except (ValueError, RecursionError, MemoryError):
        myprint(f"websocket: ignored a frame that is not JSON (or cannot be decoded): {quoted(text)}")
        return None
    if not isinstance(request, dict):
        myprint("websocket: ignored a frame that is not a JSON object")
        return None
    return request


async def serve_websocket(server, websocket):
    """Serve one browser tab on `websocket` for the app `server` (a
    `TidewellServer`) until it disconnects or its session ends."""
    origin = websocket.headers.get("origin")
    if not server.origin_ok(websocket):
        myprint(f"websocket refused: origin {quoted(origin)} is not allowed")
        await websocket.close(code=1008)
        return
    await websocket.accept()
    clientid = uuid.uuid4().hex
    conn = SessionSocket(websocket, server.send_timeout, server.send_buffer,
                         on_fault=functools.partial(server.end_session, clientid))
    sess = open_session(clientid, conn)
    registry.attach_task(clientid, asyncio.current_task())
    server.executor.open_session(clientid)
    server.connections.add(conn)
    set_context_var(ctx_clientid, clientid)
    set_context_var(context_page, "main")
    try:
        for frame in server.greeting():
            await conn.send_text(frame)
        await _first_run(server, sess)
        await BrowserMessages(server, websocket, sess, conn).serve()
    except WebSocketDisconnect:
        pass
    finally:
        server.connections.discard(conn)
        server.end_session(clientid)
        conn.discard()
        server.memory.soon()


PARTIAL_AFTER = 0.25     # s: a first run still going then shows what it has made so far,
PARTIAL_EVERY = 0.1      # s: and again at most this often while it goes on


async def _first_run(server, sess):
    sess.initial_run = True
    error = None
    partial = False
    try:
        # The script threads: a new tab never waits behind other sessions' handlers.
        run = asyncio.wrap_future(
            server.executor.submit_script(contextvars.copy_context().run, server.runner.run))
        wait = PARTIAL_AFTER
        shown = -1
        while True:
            done, _ = await asyncio.wait((run,), timeout=wait)
            if done:
                break
            wait = PARTIAL_EVERY
            # A long first run: the page shows the widgets made so far.  A copy
            # of the records (taken at once) while the script goes on adding.
            components = dict(get_active_components(sess.state))
            if len(components) == shown:
                continue
            shown = len(components)
            if not partial:
                partial = True
                tidestream.send_message("first_run", {"done": False})
            tidestream.send_message("server_mutation", {
                "mutations": sess.state.mutations(), "components": components})
        _, error = run.result()
    finally:
        # Queue the full state before clearing the flag: a push made from
        # then on reaches the browser after it.
        tidestream.send_message("server_mutation", {
            "mutations": sess.state.mutations(),
            "components": get_active_components(sess.state),
        })
        if partial:
            tidestream.send_message("first_run", {"done": True})
        sess.initial_run = False
    if error is not None:
        transport.report_app_error(error)


# The answer to an event that sent nothing else (see BrowserMessages.dispatch).
EVENT_DONE = command_frame("event_done", {})


class BrowserMessages:
    """The browser's messages on one connection, handled one at a time, in
    order, until the connection or the session ends."""

    def __init__(self, server, websocket, sess, conn):
        self.server = server
        self.websocket = websocket
        self.sess = sess
        self.conn = conn
        self.refused_reload = False     # a refused repeat of "pageLoaded" was reported

    async def serve(self):
        websocket, sess = self.websocket, self.sess
        task = asyncio.current_task()
        follow = None
        while not sess.closed:
            if follow is not None:
                message, follow = follow, None
            else:
                message = await websocket.receive()
            if message["type"] == "websocket.disconnect" or sess.closed:
                return
            request = decode_frame(message)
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
                await self.dispatch(request, binary)
            except WebSocketDisconnect:
                raise
            except asyncio.CancelledError:
                if task.cancelling():
                    raise
                # A job of this session was discarded under a handler that awaited it.
            except Exception:
                myprint("websocket: error while handling a browser message:")
                traceback.print_exc()

    async def dispatch(self, request, binary):
        server, sess = self.server, self.sess
        kind = request.get("type")
        if kind == "component_event":
            cid, event = request.get("id"), request.get("event")
            if not isinstance(cid, str) or not isinstance(event, str):
                myprint("websocket: ignored a component event without a component id or event name")
                return
            if server.handlers is None:
                myprint(f"component event {quoted(event)} on {quoted(cid)} ignored: event dispatch is not available")
                return
            before = self.conn.frames_put
            await server.handlers.handle_component_event(
                sess.state, cid, event, request.get("value"), request.get("data"), binary)
            # An event that left nothing to say (no frame, no worker job whose closing
            # refresh will follow) is answered all the same: the page's busy feedback ends.
            if self.conn.frames_put == before and not server.executor.busy(sess.clientid):
                await self.conn.send_text(EVENT_DONE)
        elif kind == "page_notify":
            pagename, msg = request.get("pagename", "main"), request.get("msg")
            if not isinstance(pagename, str) or not isinstance(msg, str):
                myprint("websocket: ignored a page notification without a page name or message")
                return
            if server.pages is None:
                myprint(f"page notification {quoted(msg)} ignored: page hooks are not available")
                return
            if msg == "pageLoaded" and not self.first_load(pagename or "main"):
                return
            await server.pages.front_notify(sess.state, sess.clientid, {
                "pagename": pagename,
                "msg": msg,
                "options": request.get("options", {}),
            })
        else:
            myprint(f"websocket: ignored a message of unknown type {quoted(kind)}")

    def first_load(self, page):
        """Whether a "pageLoaded" for `page` is to run: the page was not loaded
        on this connection, or reloaded since.  A refused one is reported
        once per connection."""
        loaded = self.conn.loaded_pages
        if page not in loaded:
            loaded.add(page)
            return True
        if not self.refused_reload:
            self.refused_reload = True
            myprint(f"page notification: ignored 'pageLoaded' for page {quoted(page)}: loaded on this "
                    "connection and not reloaded since (further repeats on this connection are ignored "
                    "without a word)")
        return False
