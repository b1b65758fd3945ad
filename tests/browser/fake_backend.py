"""A stand-in for the tidewell server that speaks only the wire protocol (docs/architecture.md):
serves the built front end, greets each new tab connection with the frames given to `reset()`,
`push()`es more and records what the tab sends (`wait_for()`). Only the newest connection counts.
`slow()` holds back the files of the front end whose path matches, to load code late.
"""
import asyncio
import json
import os
import queue
import re
import socket
import threading
import time

import uvicorn
from starlette.applications import Starlette
from starlette.responses import FileResponse
from starlette.routing import Mount, Route, WebSocketRoute
from starlette.staticfiles import StaticFiles


def encode(frame):
    return json.dumps(frame, default=lambda o: True)  # as the real server encodes frames


class FakeBackend:
    def __init__(self, static_dir):
        self.log = []  # what the tab sent since reset(): dicts, and bytes for binary frames
        self._inbox, self._greeting, self._ws, self._loop = queue.Queue(), [], None, None
        self._connected = threading.Event()
        self._slow, self.held = [], []  # (pattern, seconds); paths that were held back
        index = os.path.join(static_dir, "index.html")
        app = Starlette(routes=[Route("/", lambda request: FileResponse(index)),
                                Mount("/static", self._held(StaticFiles(directory=static_dir))),
                                WebSocketRoute("/ws", self._serve)])
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self._sock.getsockname()[1]
        self._server = uvicorn.Server(uvicorn.Config(app, lifespan="off", log_level="warning"))
        self._thread = threading.Thread(target=self._server.run, args=([self._sock],), daemon=True)
        self._thread.start()
        while not self._server.started:
            assert self._thread.is_alive(), "the fake backend did not start"
            time.sleep(0.02)

    def slow(self, *patterns, seconds=0.0):
        """Hold back the static files whose path matches one of the patterns (regular
        expressions) for `seconds` before serving them; no patterns: serve everything at once."""
        self._slow = [(re.compile(p), seconds) for p in patterns]
        self.held = []

    def _held(self, app):
        async def serve(scope, receive, send):
            for pattern, seconds in self._slow:
                if pattern.search(scope.get("path", "")):
                    self.held.append(scope["path"])
                    await asyncio.sleep(seconds)
                    break
            await app(scope, receive, send)
        return serve

    def stop(self):
        self._server.should_exit = True
        self._thread.join(10)
        self._sock.close()

    async def _serve(self, ws):
        await ws.accept()
        self._loop = asyncio.get_running_loop()
        for frame in self._greeting:
            await ws.send_text(frame)
        self._ws = ws
        self._connected.set()
        try:
            while (msg := await ws.receive())["type"] != "websocket.disconnect":
                if ws is self._ws:
                    text = msg.get("text")
                    self._inbox.put(json.loads(text) if text is not None else msg.get("bytes"))
        finally:
            if ws is self._ws:
                self._ws = None
                self._connected.clear()

    def reset(self, *greeting):
        """Forget the connection and what it sent; greet the next one with these frames."""
        self._connected.clear()
        self._ws = None
        self._greeting = [encode(f) for f in greeting]
        self._inbox, self.log = queue.Queue(), []

    def _on_socket(self, action, timeout=5):
        assert self._connected.wait(timeout), "no browser is connected"
        asyncio.run_coroutine_threadsafe(action(self._ws), self._loop).result(timeout)

    def push(self, *frames):
        for frame in frames:
            self._on_socket(lambda ws: ws.send_text(encode(frame)))

    def drop(self):
        """Close the connection from the server side; the tab reconnects by itself."""
        self._on_socket(lambda ws: ws.close())

    def wait_for(self, match, count=1, timeout=5):
        """Wait until `count` messages since reset() satisfy match(m); returns all that do."""
        deadline = time.monotonic() + timeout
        while len(found := [m for m in self.log if match(m)]) < count:
            try:
                self.log.append(self._inbox.get(timeout=max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                raise AssertionError(f"{len(found)} of {count} expected messages; "
                                     f"the tab sent {self.log}") from None
        return found
