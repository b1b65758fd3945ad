"""Send path to the browsers, as the session layer knows it.

The send path belongs to the page API (`tidestream`): one queue for the
process, written in order by its `background_send_task`, which the web server
starts on its event loop.  The page API installs its functions here when it
loads (`install_send_path`), so the session layer sends without importing
anything above it; `send_message` and `send_binary_message` here (also the
names of the `tw_core` namespace) call whatever is installed at the time of
the call.  Before anything is installed a send is dropped with a console line.
"""
import traceback

from .print import myprint

_send_message = None
_send_binary_message = None
_notify = None


def install_send_path(send_message, send_binary_message, notify=None):
    """Make `send_message(func, data)` and `send_binary_message(data)` the send
    path of the session layer, and `notify(title=..., msg=..., type=...)` the
    way it shows an error in the browser."""
    global _send_message, _send_binary_message, _notify
    if not callable(send_message) or not callable(send_binary_message) \
            or (notify is not None and not callable(notify)):
        raise TypeError("install_send_path takes callables")
    _send_message, _send_binary_message, _notify = send_message, send_binary_message, notify


def installed_send_path():
    """(send_message, send_binary_message, notify) as installed (None before)."""
    return _send_message, _send_binary_message, _notify


def send_message(func, data):
    """Queue the command `func` with the payload `data` for the calling
    context's client, through the installed send path."""
    send = _send_message
    if send is None:
        myprint(f"[tw_core] no send path installed (tidestream is not loaded): {func!r} dropped")
        return None
    return send(func, data)


def send_binary_message(data):
    """Queue `data` as one binary frame for the calling context's client,
    through the installed send path."""
    send = _send_binary_message
    if send is None:
        myprint("[tw_core] no send path installed (tidestream is not loaded): binary frame dropped")
        return None
    return send(data)


def report_app_error(exc):
    """Report an exception of user code: traceback on the console, an
    "App Error" notification to the calling context's browser that names the
    exception's type with its message and stays until it is closed."""
    traceback.print_exception(type(exc), exc, exc.__traceback__)
    notify = _notify
    if notify is not None:
        notify(title="App Error", msg=error_text(exc), type="error", duration=0)


def error_text(exc):
    """"TypeError: message" (the type alone for an exception without one)."""
    message = str(exc)
    name = type(exc).__name__
    return f"{name}: {message}" if message else name
