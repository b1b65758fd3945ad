"""Helper APIs of tidewell: the toast messages (`message`), the SQLite helper
(`sqlite`) and the text helper (`backup`).  Modules that are not built yet
are simply absent."""
import importlib
import importlib.util

for _module in ("message", "sqlite", "backup"):
    if importlib.util.find_spec(f"{__name__}.{_module}") is not None:
        importlib.import_module(f"{__name__}.{_module}")
del _module
