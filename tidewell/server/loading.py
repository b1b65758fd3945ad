"""Script and page-module loading: the user script compiled once and run
per session (`ScriptRunner`), its stand-in in the page-module registry, and
the page files of the `pages` folder beside it, imported once per process
and registered in `tidestream.modules` as "pages." + their page name.

A page's hooks run per session through the page notifications; its
top-level code runs once, without a client, on the page's own key.
"""
import contextvars
import importlib
import importlib.util
import os
import sys
import traceback
import types

from tidewell.tw_core.clients import config, ctx_clientid
from tidewell.tw_core.main import cm
from tidewell.tw_core.print import myprint
from tidewell.tw_core.registry import registry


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
        self.code = compile_script(self.path)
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
            e = e.with_traceback(script_frames(e.__traceback__, self.path))
            traceback.print_exception(type(e), e, e.__traceback__)
            return module, e
        return module, None

    def run_template(self):
        cm.reset()
        module, _ = self.run()
        self.template_module = module


def script_frames(tb, path):
    """The traceback `tb` from the first frame of the script `path` on: an
    error of the script is shown from its own frames, not from the server's
    that ran it.  `tb` itself when no frame is the script's (the error came
    before it ran a line)."""
    start = tb
    while start is not None and start.tb_frame.f_code.co_filename != path:
        start = start.tb_next
    return tb if start is None else start


def compile_script(path):
    """The code of the script at `path` (SyntaxError, OSError and
    UnicodeDecodeError as raised)."""
    with open(path, encoding="utf-8") as f:
        return compile(f.read(), path, "exec")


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


def unregister_modules(registry, names):
    """Drop `names` from the page-module registry `registry` (its whole
    mapping replaced by one without them)."""
    names = set(names)
    if names:
        registry.add("_data", {k: v for k, v in registry._data.items() if k not in names})
