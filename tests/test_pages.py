"""Page notifications (tidewell.tw_modules.pages).

Most tests run against a small stand-in for `tidestream` installed as the
module attribute `tw`; a few end-to-end tests use the real `tidestream` with
a session whose socket records the frames.
"""
import asyncio
import inspect
import sys
import types
import uuid

import pytest

import tidewell  # noqa: F401  (module aliases)
import tidewell.tw_modules.errors as errors
from tidewell.tw_modules import pages

import fakes


# ------------------------------------------------------------ stand-in for tidestream

class FakeTidestream(fakes.FakeTidestream):
    """The names the page notifications look up on `tidestream`, recording
    calls in one log."""

    def __init__(self):
        super().__init__()
        self.registry = {}
        self.modules = types.SimpleNamespace(get=self._get)
        self.util = types.SimpleNamespace(event_handle=lambda *a, **k: self.log.append(("event_handle", a, k)))

    def _get(self, name):
        self.log.append(("modules.get", name))
        return self.registry.get(name)

    def refresh_page(self, *args, **kwargs):
        self.log.append(("refresh_page", args, kwargs))

    def get_state_copy(self, clientid):
        self.log.append(("get_state_copy", clientid))
        return {"copy of": clientid}

    def get_active_components(self, *args, **kwargs):
        self.log.append(("get_active_components", args, kwargs))
        return {}


@pytest.fixture
def fake(monkeypatch):
    ts = FakeTidestream()
    monkeypatch.setattr(pages, "tw", ts)
    return ts


def page_module(ts, hooks):
    """A page module whose hooks log their call."""
    return types.SimpleNamespace(**{h: (lambda h=h: ts.log.append((h,))) for h in hooks})


class HiddenHooks:
    """Offers the hooks through __getattr__ only, so dir() does not list them."""

    def __init__(self, ts):
        self._ts = ts

    def __getattr__(self, name):
        if name in ("onPageLoad", "onPageEnter"):
            return lambda: self._ts.log.append((name,))
        raise AttributeError(name)


def notify(ts, pagename, msg, options=None, state=None):
    data = {"pagename": pagename, "msg": msg, "options": {} if options is None else options}
    return asyncio.run(pages.front_notify(state if state is not None else {}, "c1", data))


BOTH = ("onPageLoad", "onPageEnter")


# ------------------------------------------------------------ module surface

def test_module_surface():
    assert inspect.iscoroutinefunction(pages.front_notify)
    assert str(inspect.signature(pages.front_notify)) == "(session_state, clientid, data)"
    assert not inspect.iscoroutinefunction(pages.notify_front_refresh)
    assert str(inspect.signature(pages.notify_front_refresh)) == "(pagename, clientid)"
    with pytest.raises(TypeError):
        pages.front_notify({}, "c1")
    with pytest.raises(TypeError):
        pages.notify_front_refresh("about")


def test_import_prints_banner_and_binds_tidestream():
    out = fakes.import_with_recorded_banner("tidewell.tw_modules.pages")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[-2:] == ["True", "True"]


# ------------------------------------------------------------ hooks

@pytest.mark.parametrize("pagename, msg, registered, hooks, cp, lookup, ran, refresh, result", [
    ("main", "pageLoaded", "main", BOTH, "main", "main", ["onPageLoad"], True, 0),
    ("reports___daily", "activate", "pages.reports.daily", BOTH, "second_reports___daily",
     "pages.reports.daily", ["onPageEnter"], False, 0),
    ("about", "pageLoaded", "pages.about", ("onPageEnter",), "second_about", "pages.about", [], False, -1),
    ("about", "activate", "pages.about", ("onPageLoad",), "second_about", "pages.about", [], False, -1),
    ("about", "pageLoaded", None, (), "second_about", "pages.about", [], False, -1),
    ("about", "pageLoaded", "pages.about", "hidden", "second_about", "pages.about", [], False, -1),
    ("main", "call_python", "main", BOTH, "main", "main", [], False, 0),
    ("", "pageLoaded", "pages.", BOTH, "second_", "pages.", ["onPageLoad"], True, 0),
    ("", "nonsense", "main", BOTH, "main", None, [], False, -1),
    ("about", "nonsense", "pages.about", BOTH, "about", None, [], False, -1),
], ids=["load main", "enter nested", "load without hook", "enter without hook", "unregistered",
        "hooks not in dir", "call_python", "load empty name", "unknown msg empty name", "unknown msg"])
def test_hook_table(fake, pagename, msg, registered, hooks, cp, lookup, ran, refresh, result):
    if registered is not None:
        fake.registry[registered] = HiddenHooks(fake) if hooks == "hidden" else page_module(fake, hooks)
    state = {"socket": None}
    options = {"name": "whoami"}
    assert notify(fake, pagename, msg, options, state) == result

    assert fake.log[:3] == [("config", "cp", pagename or "main"),
                            ("set_context_var", "<ctx_clientid>", "c1"),
                            ("set_context_var", "<context_page>", pagename)]
    assert fake.config.cp == cp
    assert fake.entries("modules.get") == ([("modules.get", lookup)] if lookup else [])
    assert [k for k in fake.kinds() if k.startswith("onPage")] == ran
    expected_refresh = [("refresh_page", (), {"pagename": pagename, "session_state": state})]
    assert fake.entries("refresh_page") == (expected_refresh if refresh else [])
    if refresh:
        assert fake.kinds().index("onPageLoad") < fake.kinds().index("refresh_page")
    assert fake.entries("event_handle") == ([("event_handle", (options,), {})] if msg == "call_python" else [])
    assert fake.entries("notify") == []


@pytest.fixture
def handled(monkeypatch, fake):
    """Replaces my_error_handle by one that logs the exception once awaited."""
    async def my_error_handle(e):
        await asyncio.sleep(0)
        fake.log.append(("my_error_handle", e))
    monkeypatch.setattr(errors, "my_error_handle", my_error_handle)


def raising(exc):
    def hook():
        raise exc
    return hook


@pytest.mark.parametrize("msg, hook, refresh", [
    ("pageLoaded", "onPageLoad", True),
    ("activate", "onPageEnter", False),
])
def test_failing_hook(fake, handled, capsys, msg, hook, refresh):
    exc = RuntimeError("x")
    fake.registry["pages.about"] = types.SimpleNamespace(**{hook: raising(exc)})
    assert notify(fake, "about", msg) == 0

    tail = [e for e in fake.log if e[0] in ("notify", "my_error_handle", "refresh_page")]
    expected = [("notify", {"title": "App Error", "msg": f"{type(exc).__name__}: x", "type": "error", "duration": 0}),
                ("my_error_handle", exc)]
    if refresh:
        expected.append(("refresh_page", (), {"pagename": "about", "session_state": {}}))
    assert tail == expected
    assert exc.__traceback__ is not None          # the handler can print where it failed
    assert capsys.readouterr().out == ""


def test_failing_hook_with_the_platform_handler(fake, capsys):
    fake.registry["main"] = types.SimpleNamespace(onPageLoad=raising(RuntimeError("x")))
    assert notify(fake, "main", "pageLoaded") == 0
    err = capsys.readouterr().err
    assert "Traceback (most recent call last)" in err and "in hook" in err
    assert err.rstrip().endswith("RuntimeError: x")
    assert fake.kinds()[-2:] == ["notify", "refresh_page"]


def test_failing_error_handler_propagates_without_refresh(fake, monkeypatch):
    async def broken(e):
        raise LookupError("handler broke")
    monkeypatch.setattr(errors, "my_error_handle", broken)
    fake.registry["main"] = types.SimpleNamespace(onPageLoad=raising(RuntimeError("x")))
    with pytest.raises(LookupError):
        notify(fake, "main", "pageLoaded")
    assert fake.entries("refresh_page") == [] and len(fake.entries("notify")) == 1


class Stop(BaseException):
    pass


def test_exception_outside_the_ordinary_kind_passes(fake, handled):
    fake.registry["main"] = types.SimpleNamespace(onPageLoad=raising(Stop()))
    with pytest.raises(Stop):
        notify(fake, "main", "pageLoaded")
    assert fake.entries("notify") == [] and fake.entries("refresh_page") == []


@pytest.mark.parametrize("data, exc", [
    ({"msg": "pageLoaded"}, KeyError),
    ({"pagename": "main"}, KeyError),
    ({"pagename": "main", "msg": "call_python"}, KeyError),
    ({"pagename": 5, "msg": "activate"}, TypeError),
], ids=["no pagename", "no msg", "call_python without options", "page name not text"])
def test_bad_messages_propagate(fake, data, exc):
    with pytest.raises(exc):
        asyncio.run(pages.front_notify({}, "c1", data))


def test_notify_front_refresh(fake):
    assert pages.notify_front_refresh("about", 7) is None
    assert fake.log == [
        ("set_context_var", "<ctx_clientid>", 7),
        ("set_context_var", "<context_page>", "about"),
        ("get_state_copy", 7),
        ("get_active_components", ({"copy of": 7}, "about"), {"clientid": 7}),
    ]


# ------------------------------------------------------------ end to end with tidestream

def run_session(scenario):
    """Run scenario(state, clientid, socket) in a live session of the real
    tidestream."""
    return fakes.run_session(lambda session: scenario(session.state, session.clientid, session.sock))


@pytest.mark.parametrize("fails", [False, True], ids=["hook", "failing hook"])
def test_real_load_hook_then_page_state(monkeypatch, capsys, fails):
    ts = sys.modules["tidewell.tidestream"]
    assert pages.tw is ts
    name = f"e2e_{uuid.uuid4().hex[:8]}"
    ran = []

    def onPageLoad():
        ran.append(ts.config.cp)
        if fails:
            raise RuntimeError("x")

    ts.modules.add(f"pages.{name}", types.SimpleNamespace(onPageLoad=onPageLoad))

    async def scenario(state, clientid, sock):
        result = await pages.front_notify(state, clientid, {"pagename": name, "msg": "pageLoaded", "options": {}})
        await fakes.wait_for(lambda: any(f.get("type") == "server_mutation" for f in sock.frames))
        return result, sock, ts.get_context_var(ts.context_page)

    result, sock, context_page = run_session(scenario)
    assert result == 0 and ran == [f"second_{name}"] and context_page == name
    kinds = [(f["type"], f.get("func")) for f in sock.frames]
    if fails:
        assert kinds == [("server_command", "notify"), ("server_mutation", None)]
        assert sock.frames[0]["data"]["msg"].endswith(": x") and sock.frames[0]["data"]["title"] == "App Error"
    else:
        assert kinds == [("server_mutation", None)]
