"""Event dispatch, page notifications and navigation of tidewell.  Modules
that are not built yet are simply absent."""
import importlib
import importlib.util

from . import errors

for _module in ("handlers", "pages", "menu"):
    if importlib.util.find_spec(f"{__name__}.{_module}") is not None:
        importlib.import_module(f"{__name__}.{_module}")
del _module
