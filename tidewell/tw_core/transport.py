"""Send path to the browsers, as the `tw_core` names know it.

The send path is `tidestream`'s: one queue for the process, written in order
by `tidestream.background_send_task`, which the web server starts on its
event loop.  `send_message` and `send_binary_message` here forward to
`tidestream`'s functions of those names, looked up at every call.

`tidestream` star-imports `tw_core`, so it is imported here on first use,
never while `tw_core` itself loads.
"""
import sys
import traceback

_TIDESTREAM = "tidewell.tidestream"


def tidestream():
    """The `tidestream` module (imported on first use)."""
    module = sys.modules.get(_TIDESTREAM)
    if module is None:
        from .. import tidestream as module
    return module


def send_message(func, data):
    """Queue the command `func` with the payload `data` for the calling
    context's client (`tidestream.send_message`)."""
    return tidestream().send_message(func, data)


def send_binary_message(data):
    """Queue `data` as one binary frame for the calling context's client
    (`tidestream.send_binary_message`)."""
    return tidestream().send_binary_message(data)


def report_app_error(exc):
    """Report an exception of user code: traceback on the console, an
    "App Error" notification to the calling context's browser."""
    traceback.print_exception(type(exc), exc, exc.__traceback__)
    tidestream().notify(title="App Error", msg=str(exc), type="error")
