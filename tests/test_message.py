"""tw_api.message: toast messages.

Most tests put a stand-in `tidestream` module with a recording
`send_message` into `sys.modules` (the module looks `send_message` up there
on every send); the last ones run against the real `tidestream` and its send
path, with a fake socket, and are skipped while it is not built.
"""
import asyncio
import contextlib
import glob
import inspect
import json
import os
import sys
import types

import pytest

import tidewell
from tidewell.tw_api import message as M

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HAVE_TIDESTREAM = bool(glob.glob(os.path.join(ROOT, "tidewell", "tidestream*.so")))
needs_tidestream = pytest.mark.skipif(not HAVE_TIDESTREAM, reason="tidestream is not built")

NO_SOCKET = "[tidestream] WebSocket连接无效，无法发送"

CLOSE_ALL_SCRIPT = "\n".join([
    "",
    "        // 确保ElMessage可用",
    "        if (window.ElMessage) {",
    "            ElMessage.closeAll();",
    "        } else {",
    "            console.error('ElMessage is not available');",
    "        }",
    "        ",
])

DEFAULTS = [
    ("type", "info"),
    ("plain", False),
    ("dangerously_use_html_string", False),
    ("custom_class", ""),
    ("duration", 3000),
    ("show_close", False),
    ("offset", 16),
    ("placement", "top"),
    ("grouping", False),
    ("repeat_num", 1),
]


def payload(msg, **changes):
    """The expected toast payload as a list of items (order matters)."""
    items = [("msg", msg)] + [(k, changes.pop(k, v)) for k, v in DEFAULTS]
    return items + list(changes.items())


class FakeTidestream(types.ModuleType):
    """Stands in for `tidestream`: records every send_message call."""

    def __init__(self):
        super().__init__("tidestream")
        self.sent = []

        def send_message(func, data):
            self.sent.append((func, data))
            return "ignored"

        self.send_message = send_message


@pytest.fixture
def fake_ts(monkeypatch):
    fake = FakeTidestream()
    monkeypatch.setitem(sys.modules, "tidestream", fake)
    monkeypatch.setitem(sys.modules, "tidewell.tidestream", fake)
    return fake


class Marker:
    """A value that must reach the payload as this very object."""


MARK = Marker()


def never_called():
    raise AssertionError("on_close must not be called")


# ================================================================ payloads

CALLS = [
    ("text only", lambda: M._message("hi"), payload("hi")),
    ("the instance", lambda: M.message("hi"), payload("hi")),
    ("a new instance", lambda: M.Message()("hi"), payload("hi")),
    ("text by keyword", lambda: M.message(message="hi"), payload("hi")),
    ("on_close neither sent nor called", lambda: M.message("hi", on_close=never_called), payload("hi")),
    ("msg replaces the text, stays first", lambda: M.message("first", msg="second"), payload("second")),
    ("a further keyword is appended as it is",
     lambda: M.message("hi", zeta=MARK, alpha=None), payload("hi", zeta=MARK, alpha=None)),
    ("all twelve positionally",
     lambda: M._message("t", "warning", True, True, "c", 0, True, never_called, 40, "bottom", True, 5),
     [("msg", "t"), ("type", "warning"), ("plain", True), ("dangerously_use_html_string", True),
      ("custom_class", "c"), ("duration", 0), ("show_close", True), ("offset", 40),
      ("placement", "bottom"), ("grouping", True), ("repeat_num", 5)]),
    ("values go out unconverted",
     lambda: M.message(MARK, type=None, duration="5s", plain=1, offset=2.5),
     payload(MARK, type=None, duration="5s", plain=1, offset=2.5)),
    ("keyword order of the call",
     lambda: M.message(placement="left", message="m", repeat_num=3, b=2, a=1),
     payload("m", placement="left", repeat_num=3, b=2, a=1)),
]

for _t in ("primary", "success", "warning", "info", "error"):
    CALLS += [
        (f"method {_t}", lambda t=_t: getattr(M.message, t)("x"), payload("x", type=_t)),
        (f"alias message_{_t}", lambda t=_t: getattr(M, "message_" + t)("x"), payload("x", type=_t)),
        (f"method {_t} with options",
         lambda t=_t: getattr(M.message, t)(message="x", duration=0, show_close=True, extra=MARK),
         payload("x", type=_t, duration=0, show_close=True, extra=MARK)),
    ]


@pytest.mark.parametrize("call, expected", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_toast_payload(fake_ts, call, expected):
    assert call() is None
    assert len(fake_ts.sent) == 1
    func, data = fake_ts.sent[0]
    assert func == "message" and type(data) is dict
    assert list(data.items()) == expected
    assert all(data[k] is v for k, v in expected if isinstance(v, Marker))   # not copies


def test_each_toast_gets_a_new_payload(fake_ts):
    M.message("a")
    M.message("a")
    assert fake_ts.sent[0][1] == fake_ts.sent[1][1] and fake_ts.sent[0][1] is not fake_ts.sent[1][1]


@pytest.mark.parametrize("call", [lambda: M.message.closeAll(), lambda: M.close_all_messages(),
                                  lambda: M.Message().closeAll()],
                         ids=["method", "alias", "new instance"])
def test_close_all(fake_ts, call):
    assert call() is None
    assert fake_ts.sent == [("experimental_js", {"jscode": CLOSE_ALL_SCRIPT})]
    script = fake_ts.sent[0][1]["jscode"]
    assert script.startswith("\n") and script.endswith("\n        ") and script.count("\n") == 7


# ================================================================ errors

ERRORS = [
    (lambda: M._message(), "_message() missing 1 required positional argument: 'message'"),
    (lambda: M.message(), "_message() missing 1 required positional argument: 'message'"),
    (lambda: M.message(*range(13)), "_message() takes from 1 to 12 positional arguments but 13 were given"),
    (lambda: M.message("a", message="b"), "_message() got multiple values for argument 'message'"),
    (lambda: M.message.success("x", type="error"),
     "tidewell.tw_api.message._message() got multiple values for keyword argument 'type'"),
    (lambda: M.message_error("x", type="info"),
     "tidewell.tw_api.message._message() got multiple values for keyword argument 'type'"),
    (lambda: M.message.info(), "Message.info() missing 1 required positional argument: 'message'"),
    (lambda: M.message_warning("x", "y"), "Message.warning() takes 2 positional arguments but 3 were given"),
    (lambda: M.close_all_messages(1), "Message.closeAll() takes 1 positional argument but 2 were given"),
    (lambda: M.message.closeAll(force=True), "Message.closeAll() got an unexpected keyword argument 'force'"),
    (lambda: M.Message(1), "Message.__init__() takes 1 positional argument but 2 were given"),
    (lambda: M.Message(show=None), "Message.__init__() got an unexpected keyword argument 'show'"),
]


@pytest.mark.parametrize("call, text", ERRORS, ids=[e[1] for e in ERRORS])
def test_argument_errors_send_nothing(fake_ts, call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
    assert fake_ts.sent == []


def test_type_twice_names_the_callable_in_show(monkeypatch):
    def other(*args, **kwargs):
        raise AssertionError("not reached")

    monkeypatch.setattr(M.message, "show", other)
    with pytest.raises(TypeError, match=r"^test_message\.test_type_twice_names_the_callable_in_show"
                                        r"\.<locals>\.other\(\) got multiple values for keyword argument 'type'$"):
        M.message.primary("x", type="y")


@pytest.mark.parametrize("stand_in, error, text", [
    (None, ModuleNotFoundError, "import of tidestream halted; None in sys.modules"),
    (types.ModuleType("tidestream"), ImportError,
     "cannot import name 'send_message' from 'tidestream' (unknown location)"),
], ids=["import blocked", "no send_message"])
@pytest.mark.parametrize("call", [lambda: M.message("x"), lambda: M.close_all_messages()],
                         ids=["toast", "close all"])
def test_import_failure_of_tidestream_propagates(monkeypatch, stand_in, error, text, call):
    monkeypatch.setitem(sys.modules, "tidestream", stand_in)
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text


# ================================================================ the class

def test_message_class_and_instance():
    assert isinstance(M.message, M.Message) and M.Message.__bases__ == (object,)
    assert M.Message.__module__ == "tidewell.tw_api.message" and M.Message.__qualname__ == "Message"
    # `show` is the one instance attribute: the plain function, not bound
    assert vars(M.message) == {"show": M._message} and M.message.show is M._message
    assert vars(M.Message()) == {"show": M._message}
    # the aliases are bound to the module's one instance
    for alias, method in [("close_all_messages", "closeAll"), ("message_success", "success"),
                          ("message_warning", "warning"), ("message_info", "info"),
                          ("message_error", "error"), ("message_primary", "primary")]:
        bound = getattr(M, alias)
        assert bound.__self__ is M.message and bound.__func__ is getattr(M.Message, method), alias
    assert str(inspect.signature(M._message)) == (
        "(message, type='info', plain=False, dangerously_use_html_string=False, custom_class='', "
        "duration=3000, show_close=False, on_close=None, offset=16, placement='top', grouping=False, "
        "repeat_num=1, **kwargs)")
    assert str(inspect.signature(M.Message)) == "()"
    assert str(inspect.signature(M.message)) == "(*args, **kwargs)"
    assert str(inspect.signature(M.message_success)) == "(message, **kwargs)"
    assert str(inspect.signature(M.close_all_messages)) == "()"


def test_a_replaced_show_serves_calls_methods_and_aliases_but_not_close_all(fake_ts, monkeypatch):
    calls = []

    def show(*args, **kwargs):
        calls.append((args, list(kwargs.items())))
        return "shown"

    monkeypatch.setattr(M.message, "show", show)
    assert M.message("a", 1, b=2) == "shown"
    assert M.message.info("x", k=MARK) == "shown"
    assert M.message_error(message="y") == "shown"
    assert calls == [(("a", 1), [("b", 2)]),
                     (("x",), [("type", "info"), ("k", MARK)]),
                     (("y",), [("type", "error")])]
    assert fake_ts.sent == []
    M.close_all_messages()
    assert fake_ts.sent == [("experimental_js", {"jscode": CLOSE_ALL_SCRIPT})]
    # another instance keeps its own show
    M.Message().success("z")
    assert fake_ts.sent[-1] == ("message", dict(payload("z", type="success")))


def test_subclass_overriding_a_method():
    class Loud(M.Message):
        def success(self, message, **kwargs):
            return super().success(message.upper(), **kwargs)

    sent = []
    loud = Loud()
    loud.show = lambda *a, **k: sent.append((a, k))
    loud.success("ok", duration=1)
    assert sent == [(("OK",), {"type": "success", "duration": 1})]


# ================================================================ the real send path

@pytest.fixture
def real_ts():
    if not HAVE_TIDESTREAM:
        pytest.skip("tidestream is not built")
    import tidestream
    return tidestream


@needs_tidestream
def test_tidestream_takes_the_one_instance(real_ts):
    assert real_ts.message is M.message
    assert tidewell.message is M.message


@needs_tidestream
@pytest.mark.parametrize("call", [lambda: M.message("hi"), lambda: M.message_warning("hi"),
                                  lambda: M.close_all_messages()], ids=["toast", "alias", "close all"])
def test_without_a_socket_the_send_path_warns(real_ts, monkeypatch, call):
    from tidewell.tw_core.clients import ctx_clientid
    printed = []
    monkeypatch.setattr(real_ts, "myprint", lambda *a, **k: printed.append((a, k)))
    monkeypatch.setattr(real_ts, "message_queue", asyncio.Queue())
    token = ctx_clientid.set(None)
    try:
        assert call() is None
    finally:
        ctx_clientid.reset(token)
    assert printed == [((NO_SOCKET,), {})]
    assert real_ts.message_queue.empty()


class FrameSocket:
    def __init__(self):
        self.frames = []

    async def send_text(self, text):
        self.frames.append(text)

    async def send_bytes(self, data):
        self.frames.append(bytes(data))


@needs_tidestream
def test_frames_through_the_real_send_path(real_ts, monkeypatch):
    from tidewell.tw_core import main as twmain
    from tidewell.tw_core.clients import ctx_clientid

    monkeypatch.setattr(real_ts, "message_queue", asyncio.Queue())
    socket = FrameSocket()

    async def scenario():
        sender = asyncio.get_running_loop().create_task(real_ts.background_send_task())
        await asyncio.sleep(0)
        twmain.open_session("toast-client", socket)
        token = ctx_clientid.set("toast-client")
        try:
            M.message("<b>hi</b>", on_close=never_called, extra={1, 2})
            M.message_success("done", duration=0)
            M.close_all_messages()
            await asyncio.wait_for(real_ts.message_queue.join(), 5)
        finally:
            ctx_clientid.reset(token)
            twmain.close_session("toast-client")
            sender.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await sender

    asyncio.run(scenario())

    def frame(func, data):
        return json.dumps({"type": "server_command", "func": func, "data": data}, separators=(",", ":"))

    assert socket.frames == [
        frame("message", dict(payload("<b>hi</b>", extra=True))),
        frame("message", dict(payload("done", type="success", duration=0))),
        frame("experimental_js", {"jscode": CLOSE_ALL_SCRIPT}),
    ]
    assert "\\u786e\\u4fdd" in socket.frames[2]       # non-ASCII goes out as \u escapes
