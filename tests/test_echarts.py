"""tw_ui.echarts: the "echarts" component and its chart handle (option, width, height, border,
update_option, resize, clear, on_click).

Records go to the template manager (no client id is set); pushes are counted by replacing
`props.update_cm`, commands by replacing the module's `send_message`.
"""
import importlib
import importlib.util
import inspect
import sys

import pytest

import tidewell
import tidestream as ts
from tidewell import tw_ui
from tidewell.tw_core import component as twcomponent, main as twmain

E = importlib.import_module("tidewell.tw_ui.echarts")


pytestmark = pytest.mark.usefixtures("clean_manager")


@pytest.fixture
def sent(monkeypatch):
    log = []
    monkeypatch.setattr(E, "send_message", lambda *a, **k: log.append((a, k)))
    return log


def records():
    return list(twmain.cm.components.values())


def test_module_names_and_signature(capsys):
    tw_core = importlib.import_module("tidewell.tw_core")
    assert E.getcm is tw_core.getcm and E.send_message is tw_core.send_message
    assert E.props is twcomponent.props
    assert tw_ui.echarts is E.echarts and tidewell.echarts is E.echarts
    assert str(inspect.signature(E.echarts)) == \
        "(option=None, width='100%', height='400px', border=True, handlers=None, **kwargs)"
    assert E.echarts.__module__ == "tidewell.tw_ui.echarts"
    spec = importlib.util.spec_from_file_location(E.__name__, E.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert callable(again.echarts) and capsys.readouterr() == ("", "")


def test_handle_class():
    h = E.echarts()
    cls = type(h)
    assert cls.__name__ == "myprops" and cls.__bases__ == (twcomponent.props,)
    for name in ("option", "width", "height", "border"):
        assert isinstance(inspect.getattr_static(cls, name), property)
    for name, sig in (("update_option", "(self, option)"), ("resize", "(self)"), ("clear", "(self)"),
                      ("on_click", "(self, handler)")):
        assert str(inspect.signature(getattr(cls, name))) == sig
    assert h.id == records()[0]["id"]


# ---------------------------------------------------------------- construction

def test_default_chart(pushes, sent):
    h = E.echarts()
    [rec] = records()
    assert rec["type"] == "echarts" and rec["handlers"] is None and rec["page"] == "main"
    assert rec["content"] == {"option": {}, "width": "100%", "height": "400px", "border": True}
    assert list(rec["content"]) == ["option", "width", "height", "border"]
    assert h.option == {} and h.option is rec["content"]["option"]
    assert pushes == [] and sent == []


@pytest.mark.parametrize("args, kwargs, content", [
    (({"a": 1}, 600, 300, 0), {}, {"option": {"a": 1}, "width": 600, "height": 300, "border": 0}),
    ((), {"option": [], "width": None, "border": False}, {"option": [], "width": None, "height": "400px", "border": False}),
    ((0,), {}, {"option": 0, "width": "100%", "height": "400px", "border": True}),
    ((None,), {"height": "50vh"}, {"option": {}, "width": "100%", "height": "50vh", "border": True}),
], ids=["positional", "keywords", "false-option-kept", "none-option"])
def test_values_are_stored_unchanged(args, kwargs, content):
    E.echarts(*args, **kwargs)
    [rec] = records()
    assert rec["content"] == content
    if args and args[0] is not None:
        assert rec["content"]["option"] is args[0]


def test_each_chart_gets_its_own_empty_option_and_keeps_the_given_one(pushes):
    a, b = E.echarts(), E.echarts()
    a.option["series"] = []
    assert b.option == {}
    opt = {"series": []}
    c = E.echarts(opt)
    opt["title"] = {"text": "t"}
    assert c.option is opt and twmain.cm.components[c.id]["content"]["option"]["title"] == {"text": "t"}
    assert pushes == []


def test_add_component_call(monkeypatch):
    calls = []

    class Manager:
        components = {}

        def add_component(self, *args, **kwargs):
            calls.append((args, kwargs))
            rec = {"id": "q_1", "content": kwargs["content"]}
            self.components["q_1"] = rec
            return rec

    monkeypatch.setattr(E, "getcm", Manager)
    handlers = {"click": print}
    h = E.echarts({"x": 1}, handlers=handlers, when="cond", extra=2)
    [(args, kwargs)] = calls
    assert args == ("echarts",)
    assert list(kwargs) == ["content", "handlers", "when", "extra"]
    assert kwargs["handlers"] is handlers and kwargs["when"] == "cond" and kwargs["extra"] == 2
    assert h.id == "q_1"


@pytest.mark.parametrize("call", [
    lambda: E.echarts({}, "1", "2", True, None, "six"),
    lambda: E.echarts(content={}),
    lambda: E.echarts({}, option={}),
], ids=["six-positional", "content-keyword", "option-twice"])
def test_argument_errors_register_nothing(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


def test_chart_in_a_container_is_its_child():
    box = ts.group()
    with box:
        inner = E.echarts()
    assert twmain.cm.components[inner.id]["parent"] == box.id


# ---------------------------------------------------------------- properties

@pytest.mark.parametrize("name, value", [
    ("option", {"series": [{"type": "bar"}]}), ("width", "640px"), ("height", "800px"),
    ("border", False), ("width", 600),
])
def test_property_write_stores_and_pushes_once(pushes, name, value):
    h = E.echarts()
    setattr(h, name, value)
    rec = twmain.cm.components[h.id]
    assert rec["content"][name] is value and getattr(h, name) is value
    assert pushes == [h.id]
    assert list(rec["content"]) == ["option", "width", "height", "border"]


def test_update_option_is_an_option_write(pushes):
    h = E.echarts()
    new = {"series": []}
    assert h.update_option(new) is None
    assert twmain.cm.components[h.id]["content"]["option"] is new and pushes == [h.id]
    with pytest.raises(TypeError):
        h.update_option()


def test_operations_find_the_record_anew_in_the_calling_context(monkeypatch, pushes):
    h = E.echarts({"a": 1})
    other = {"components": {h.id: {"content": {"option": "elsewhere", "width": 1, "height": 2,
                                                "border": 3}, "handlers": None}}}

    class Manager:
        components = other["components"]

    monkeypatch.setattr(E, "getcm", Manager)
    assert (h.option, h.width, h.height, h.border) == ("elsewhere", 1, 2, 3)
    h.height = "9px"
    h.on_click(print)
    assert other["components"][h.id]["content"]["height"] == "9px"
    assert other["components"][h.id]["handlers"] == {"click": print}
    assert twmain.cm.components[h.id]["content"]["height"] == "400px"


def test_record_gone(pushes, sent):
    h = E.echarts()
    twmain.cm.reset()
    for name in ("option", "width", "height", "border"):
        with pytest.raises(KeyError) as err:
            getattr(h, name)
        assert err.value.args == (h.id,)
        with pytest.raises(KeyError):
            setattr(h, name, 1)
    with pytest.raises(KeyError):
        h.update_option({})
    with pytest.raises(KeyError):
        h.on_click(print)
    assert pushes == []
    h.resize()
    h.clear()
    assert [a for a, _ in sent] == [("call_method", {"cid": h.id, "method": "resize"}),
                                    ("call_method", {"cid": h.id, "method": "clear"})]


# ---------------------------------------------------------------- commands and click

@pytest.mark.parametrize("method", ["resize", "clear"])
def test_resize_and_clear_send_one_command(sent, pushes, method):
    h = E.echarts({"a": 1})
    before = dict(twmain.cm.components[h.id]["content"])
    assert getattr(h, method)() is None
    [(args, kwargs)] = sent
    assert args == ("call_method", {"cid": h.id, "method": method}) and kwargs == {}
    assert list(args[1]) == ["cid", "method"]
    assert twmain.cm.components[h.id]["content"] == before and pushes == []


def test_resize_and_clear_reach_the_browser():
    from fakes import run_session

    async def scenario(session):
        h = E.echarts()
        h.resize()
        h.clear()
        from fakes import wait_for
        await wait_for(lambda: len(session.sock.frames) >= 2)
        return h.id, session.sock.frames

    cid, frames = run_session(scenario)
    assert frames == [{"type": "server_command", "func": "call_method", "data": {"cid": cid, "method": m}}
                      for m in ("resize", "clear")]


def test_resize_without_a_socket_returns_normally():
    h = E.echarts()
    assert h.resize() is None and h.clear() is None


@pytest.mark.parametrize("given", [None, {"other": print}], ids=["no-handlers", "other-handler"])
def test_on_click(pushes, given):
    h = E.echarts(handlers=given)
    first, second = (lambda: 1), (lambda: 2)
    assert h.on_click(first) is None
    rec = twmain.cm.components[h.id]
    expected = dict(given or {})
    expected["click"] = first
    assert rec["handlers"] == expected
    if given is not None:
        assert rec["handlers"] is given
    h.on_click(second)
    assert rec["handlers"]["click"] is second and len(rec["handlers"]) == len(expected)
    assert pushes == []


def test_on_click_on_a_record_without_handlers_key(monkeypatch):
    h = E.echarts()
    del twmain.cm.components[h.id]["handlers"]
    h.on_click(print)
    assert twmain.cm.components[h.id]["handlers"] == {"click": print}


def test_click_reaches_the_handler_through_the_dispatcher():
    from fakes import run_session
    from tidewell.tw_modules import handlers
    got = []

    async def on_click(event):
        got.append(event.value)

    async def scenario(session):
        h = E.echarts()
        h.on_click(on_click)
        await handlers.handle_component_event(session.state, h.id, "click", {"name": "a"}, {}, None)

    run_session(scenario)
    assert got == [{"name": "a"}]
