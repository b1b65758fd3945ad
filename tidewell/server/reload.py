"""`tw run --reload`: the app follows edits of its files.

`Reloader` watches the script, the Python files beside it and the `pages`
folder (its `.py` files and `folder.yaml`s, one sub-folder level deep, as
the pages are found).  A change compiles the script anew; when it compiles,
the modules of the app's folder are imported again, the template run and
the page registration are made again, and every open tab is closed with
"going away", so it reconnects at once and shows the new version.  A script
that does not compile is reported on the console and in every open tab (and
in every tab that connects until it is mended); the last good version stays
served, and the next good save recovers.
"""
import asyncio
import contextvars
import os
import sys
import traceback

from tidewell.tw_core.print import myprint

from .connection import command_frame
from .loading import PAGES_FOLDER, compile_script, register_page_modules, unregister_modules

POLL = 0.25        # s between two looks at the files


def watched_files(script):
    """{path: (mtime_ns, size)} of the files an app is made of."""
    script = os.path.abspath(script)
    folder = os.path.dirname(script)
    paths = [script]
    paths += [os.path.join(folder, n) for n in _names(folder) if n.endswith(".py")]
    pages = os.path.join(folder, PAGES_FOLDER)
    for name in _names(pages):
        path = os.path.join(pages, name)
        if name.endswith(".py"):
            paths.append(path)
        elif not name.startswith(".") and os.path.isdir(path):
            paths += [os.path.join(path, n) for n in _names(path) if n.endswith(".py") or n == "folder.yaml"]
    found = {}
    for path in paths:
        try:
            st = os.stat(path)
        except OSError:
            continue
        found[path] = (st.st_mtime_ns, st.st_size)
    return found


def _names(folder):
    try:
        return sorted(os.listdir(folder))
    except OSError:
        return []


def app_modules(folder):
    """Names of the imported modules that are files of the app's folder
    (the page modules and the script's own helpers; never the framework's
    nor an installed package's)."""
    folder = os.path.abspath(folder) + os.sep
    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + os.sep
    names = []
    for name, module in list(sys.modules.items()):
        path = getattr(module, "__file__", None)
        if not isinstance(path, str):
            if name == PAGES_FOLDER and any(str(p).startswith(folder) for p in getattr(module, "__path__", ())):
                names.append(name)
            continue
        path = os.path.abspath(path)
        if path.startswith(folder) and not path.startswith(package) and "site-packages" not in path:
            names.append(name)
    return names


async def stop_task(task):
    """Cancel a task of the server (None: none) and wait until it has ended,
    whatever it ends with."""
    if task is None:
        return
    task.cancel()
    try:
        await task
    except (asyncio.CancelledError, Exception):
        pass


def notice_frame(title, text):
    """A server command frame: an error notification that stays until closed."""
    return command_frame("notify", {"title": title, "msg": text, "type": "error", "duration": 0,
                                    "position": "top-right", "dangerouslyUseHTMLString": False})


class Reloader:
    """Watches the files of `server`'s app and reloads it when they change."""

    def __init__(self, server, poll=POLL):
        self.server = server
        self.poll = poll
        self.error = None           # the text of the script's error while it does not compile
        self._files = watched_files(server.runner.path)
        self._task = None

    def start(self):
        self._task = asyncio.get_running_loop().create_task(self._watch())

    async def stop(self):
        await stop_task(self._task)
        self._task = None

    async def _watch(self):
        while True:
            await asyncio.sleep(self.poll)
            files = watched_files(self.server.runner.path)
            if files == self._files:
                continue
            self._files = files
            try:
                await self.reload()
            except Exception:
                myprint("tw run --reload: the reload failed:")
                traceback.print_exc()

    async def reload(self):
        server = self.server
        runner = server.runner
        try:
            code = compile_script(runner.path)
        except (SyntaxError, ValueError, OSError) as e:
            self.error = "".join(traceback.format_exception_only(type(e), e)).rstrip()
            myprint(f"tw run --reload: {runner.path} does not compile; the last good version is still "
                    f"served:\n{self.error}")
            frame = notice_frame("Script error", self.error)
            await asyncio.gather(*(conn.send_text(frame) for conn in list(server.connections)),
                                 return_exceptions=True)
            return
        self.error = None
        folder = os.path.dirname(runner.path)
        for name in app_modules(folder):
            sys.modules.pop(name, None)
        pages = [n for n in server.registered if n != "main"]
        from tidewell import tidestream
        unregister_modules(tidestream.modules, pages)
        runner.code = code
        executor = server.executor
        await asyncio.wrap_future(executor.submit_script(contextvars.Context().run, runner.run_template))
        added = await asyncio.wrap_future(executor.submit_script(register_page_modules, tidestream.modules,
                                                                 runner.path))
        server.registered = ["main", *added]
        myprint(f"tw run --reload: reloaded {runner.path}")
        # Every tab reconnects at once and runs the new version.
        await server.going_away()
