"""Send path to the browsers.

One queue for the process holds items (socket, func, data); one sender
coroutine, started once by the web server on its event loop, writes them in
order: raw bytes for "binary", a server mutation message for
"server_mutation", a server command message for everything else.

When the `tidestream` module is loaded, its send path takes over: the
functions here forward to it, and the server starts its sender instead.
"""
import asyncio
import json
import sys
import threading
import traceback

from .print import myprint
from .clients import ctx_clientid, socket_pools

_TIDESTREAM = "tidewell.tidestream"

message_queue = asyncio.Queue()
_loop = None          # the loop that runs the sender
_loop_thread = None   # and its thread


def active_send_module():
    """`tidestream` when it is loaded (its send path is the one in use),
    else None."""
    ts = sys.modules.get(_TIDESTREAM)
    if ts is not None and callable(getattr(ts, "send_message", None)) \
            and getattr(ts, "send_message") is not send_message:
        return ts
    return None


def encode(obj):
    return json.dumps(obj, default=lambda o: True)


def get_socket():
    return socket_pools.get(ctx_clientid.get())


def _put(item):
    loop = _loop
    if loop is None or loop.is_closed() or threading.get_ident() == _loop_thread:
        message_queue.put_nowait(item)
    else:
        loop.call_soon_threadsafe(message_queue.put_nowait, item)


def send_message(func, data):
    ts = active_send_module()
    if ts is not None:
        return ts.send_message(func, data)
    socket = get_socket()
    if socket is None:
        myprint("[tidestream] WebSocket连接无效，无法发送")
        return None
    _put((socket, func, data))
    return None


def send_binary_message(data):
    ts = active_send_module()
    if ts is not None:
        return ts.send_binary_message(data)
    socket = get_socket()
    if socket is None:
        myprint("[tidestream] WebSocket连接无效，无法发送二进制消息")
        return None
    _put((socket, "binary", data))
    return None


async def background_send_task():
    """Write queued items forever; a failed item is reported and dropped."""
    global message_queue, _loop, _loop_thread
    loop = asyncio.get_running_loop()
    if _loop is not loop:
        # A queue is tied to the loop that first waits on it; a new loop (a
        # restarted server, a test client) gets a fresh queue with the items
        # that are still waiting.
        fresh = asyncio.Queue()
        while not message_queue.empty():
            fresh.put_nowait(message_queue.get_nowait())
        message_queue = fresh
        _loop, _loop_thread = loop, threading.get_ident()
    queue = message_queue
    while True:
        try:
            item = await queue.get()
            try:
                socket, func, data = item
                if func == "binary":
                    await socket.send_bytes(data)
                else:
                    if func == "server_mutation":
                        message = {"type": "server_mutation", "mutations": data["mutations"],
                                   "components": data["components"]}
                    else:
                        message = {"type": "server_command", "func": func, "data": data}
                    await socket.send_text(encode(message))
            finally:
                queue.task_done()
        except Exception as e:
            myprint(f"WebSocket发送失败（连接可能已关闭）: {e}")


def report_app_error(exc):
    """Report an exception of user code: traceback on the console, an
    "App Error" notification to the calling context's browser."""
    traceback.print_exception(type(exc), exc, exc.__traceback__)
    ts = active_send_module()
    if ts is not None and callable(getattr(ts, "notify", None)):
        ts.notify(title="App Error", msg=str(exc), type="error")
        return
    send_message("notify", {"title": "App Error", "msg": str(exc), "type": "error", "duration": 4500,
                            "position": "top-right", "dangerouslyUseHTMLString": False})
