"""Helpers shared by the widgets: served local files, event data and the
coroutines of `async def` widget callbacks."""
import asyncio
import copy
import os
import secrets
import threading
from urllib.parse import quote

from .base import Event

# Local files the browser may load: opaque key <-> absolute path.  The file
# route serves only keys found here and never opens a path from a request.
_files_by_key = {}
_keys_by_path = {}
_files_lock = threading.Lock()


# Values that already are URLs the browser loads as they are.
_URL_PREFIXES = ("http://", "https://", "data:", "blob:", "/tw-file/")


def convertPath2Url(path):
    """Register a local file for the browser and return its URL,
    "/tw-file/<key>/<basename>"; the same path always gives the same URL.
    A web URL (http, https, data, blob) or a URL this function made is
    returned unchanged."""
    if isinstance(path, str) and path[:10].lower().startswith(_URL_PREFIXES):
        return path
    abspath = os.path.abspath(os.fspath(path))
    with _files_lock:
        key = _keys_by_path.get(abspath)
        if key is None:
            key = secrets.token_urlsafe(16)
            _keys_by_path[abspath] = key
            _files_by_key[key] = abspath
    return f"/tw-file/{key}/{quote(os.path.basename(abspath))}"


def registered_file(key):
    """The absolute path registered under `key`, or None."""
    return _files_by_key.get(key)


def handle_event_data(event, eventData):
    """The event a widget callback receives: `event` with the widget's event
    data merged into its `data` (the event data wins on equal keys; data that
    is not a dict on either side is kept side by side).  `event` itself is
    left unchanged; without event data it is returned as it is."""
    if eventData is None:
        return event
    if isinstance(event, Event) or hasattr(event, "__dict__"):
        result = copy.copy(event)
    else:
        result = Event(value=event)
    data = getattr(result, "data", None)
    if isinstance(data, dict) and isinstance(eventData, dict):
        merged = {**data, **eventData}
    elif data is None and isinstance(eventData, dict):
        merged = dict(eventData)
    else:
        merged = {"frontend_data": data, "component_data": eventData}
    result.data = merged
    return result


async def _awaited(awaitable):
    return await awaitable


def run_to_completion(awaitable):
    """Run what an `async def` widget callback returned to its end on the
    server's event loop.  From a worker thread (where a widget's wrapper runs)
    the worker waits for it and raises what it raises, so its errors are
    reported as those of a plain callback; on the loop itself (a wrapper
    called there) it runs as a task whose error is reported as a handler's.
    Outside a server (no loop anywhere) it runs on a loop of its own."""
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        pass
    else:
        from .clients import _schedule
        _schedule(awaitable)
        return None
    coro = awaitable if asyncio.iscoroutine(awaitable) else _awaited(awaitable)
    try:
        loop = asyncio.get_event_loop_policy().get_event_loop()
    except RuntimeError:
        loop = None
    if loop is not None and loop.is_running() and not loop.is_closed():
        return asyncio.run_coroutine_threadsafe(coro, loop).result()
    return asyncio.run(coro)
