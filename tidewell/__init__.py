"""tidewell: turn a plain Python script into an interactive web application.

    import tidewell as tw
    w = tw.vuetify("<div>{{ data.label }}</div>", label="hello")

The modules import each other by the short top-level names `tw_core`,
`tw_ui`, `tw_api`, `tw_modules` and `tidestream` (and their submodules):
`import tw_core.vuetify` and `import tidewell.tw_core.vuetify` give the very
same module object, loaded once.  No other short name is taken: a user's own
`server.py` or `launch.py` beside the script imports as the user's module.

Importing the package starts nothing and sends nothing.
"""
import importlib as _importlib
import importlib.abc as _abc
import importlib.util as _util
import os as _os
import sys as _sys
import types as _types

_PACKAGE_DIR = _os.path.dirname(_os.path.abspath(__file__))
for _p in (_PACKAGE_DIR, _os.path.dirname(_PACKAGE_DIR)):
    if _p not in _sys.path:
        _sys.path.append(_p)

# The short names the modules use; nothing else (the web server and the
# launcher are `tidewell.server` and `tidewell.launch` only).
_ALIASES = ("tw_core", "tw_ui", "tw_api", "tw_modules", "tidestream")


class _AliasLoader(_abc.Loader):
    """Loads a short name by importing `tidewell.<name>` and handing back that
    very module object."""

    def __init__(self, real_name):
        self.real_name = real_name
        self.real_spec = None

    def create_module(self, spec):
        module = _importlib.import_module(self.real_name)
        self.real_spec = module.__spec__
        return module

    def exec_module(self, module):
        # The import system stamped the alias spec on the module; give it back
        # its own, so the module keeps one identity under both names.
        if self.real_spec is not None:
            module.__spec__ = self.real_spec


class _AliasFinder(_abc.MetaPathFinder):
    def find_spec(self, fullname, path=None, target=None):
        if fullname.partition(".")[0] not in _ALIASES:
            return None
        real_name = f"{__name__}.{fullname}"
        _register_short_names(skip=fullname)
        if real_name not in _sys.modules:
            try:
                if _util.find_spec(real_name) is None:
                    return None
            except ModuleNotFoundError:
                return None
        return _util.spec_from_loader(fullname, _AliasLoader(real_name))


def _register_short_names(skip=None):
    """Enter the short name of every loaded `tidewell.<alias>...` module into
    _sys.modules (so a later short import finds it there and never rebinds an
    attribute of its package)."""
    prefix = __name__ + "."
    for name, module in list(_sys.modules.items()):
        if not name.startswith(prefix) or module is None:
            continue
        short = name[len(prefix):]
        if short.partition(".")[0] in _ALIASES and short != skip and short not in _sys.modules:
            _sys.modules[short] = module


if not any(isinstance(f, _AliasFinder) for f in _sys.meta_path):
    _sys.meta_path.insert(0, _AliasFinder())


def _built(name):
    """Whether the module `tidewell.<name>` exists; a module that is not built
    yet is simply absent, one that exists and fails to import raises."""
    try:
        return _util.find_spec(f"{__name__}.{name}") is not None
    except ModuleNotFoundError:
        return False


def _bind(names, source):
    g = globals()
    for name in names:
        value = getattr(source, name)
        if not isinstance(value, _types.ModuleType):
            g[name] = value


from . import tw_core  # noqa: E402

_bind(tw_core.__all__, tw_core)

if _built("tidestream"):
    from . import tidestream  # noqa: E402
    # message_queue stays reachable as tw.tidestream.message_queue only: the send
    # task may replace the queue when it starts on another event loop.
    _bind([n for n in dir(tidestream) if not n.startswith("_") and n != "message_queue"], tidestream)

from . import tw_ui  # noqa: E402

_bind(tw_ui.__all__, tw_ui)

if _built("tw_core.reactive"):
    from .tw_core.reactive import State  # noqa: E402

_register_short_names()
