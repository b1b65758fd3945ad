"""tidestream: page records and navigation (`clear_page_cm`, `restore_page_cm`,
`openpage`, `reload_page`) and the helpers `mywrapper2` and `my_error_handle`.

Records are made by the real component manager of a session with a fake
socket, so their "page" is whatever the manager writes for the current page
key: the page functions must find them under the same rule ("main",
"header_bar", "second_about", "second_reports___daily").
"""
import contextvars
import inspect

import pytest

import tidestream as ts
from tidewell.tw_core import main as twmain
from tidewell.tw_core.clients import config, context_kwargs, context_page, set_context_var

from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    FakeSocket, Recorder, clean_sessions, command_frame, fresh_queue, myprint, open_client,
    run_with_sender,
)

# page name -> the current page key that opening it sets (config.cp)
PAGES = {
    "main": "main",
    "header_bar": "header_bar",
    "about": "second_about",
    "reports/daily": "second_reports/daily",
}


def build(manager, cp, n, tag=""):
    """n records on the page whose current page key is `cp`; returns their ids."""
    config.cp = cp
    ids = [manager.add_component("vuetify", {"options": {"n": i, "tag": tag}}, None)["id"] for i in range(n)]
    config.cp = "main"
    return ids


def build_all(manager):
    """Two records on every page of PAGES; page name -> ids."""
    return {name: build(manager, cp, 2) for name, cp in PAGES.items()}


@pytest.fixture
def sent(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ts, "send_message", rec)
    return rec


@pytest.fixture
def collected(monkeypatch):
    """Counts gc.collect() calls made through the module's `gc`."""
    calls = []

    class FakeGC:
        def collect(self):
            calls.append(1)

    monkeypatch.setattr(ts, "gc", FakeGC())
    return calls


FUNCTIONS = {
    "clear_page_cm": "(pagename)",
    "restore_page_cm": "(pagename)",
    "openpage": "(pagename, pagetitle='', reload=False)",
    "reload_page": "()",
    "mywrapper2": "(func)",
    "my_error_handle": "(e)",
}


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_signatures(name):
    fn = getattr(ts, name)
    assert str(inspect.signature(fn)) == FUNCTIONS[name]
    assert fn.__module__ == "tidewell.tidestream" and not inspect.iscoroutinefunction(fn)


# ================================================================ page keys

def test_the_manager_writes_the_keys_the_page_functions_use():
    sess = open_client("A")
    ids = build_all(sess.manager)
    pages = {name: {sess.manager.components[i]["page"] for i in found} for name, found in ids.items()}
    assert pages == {"main": {"main"}, "header_bar": {"header_bar"}, "about": {"second_about"},
                     "reports/daily": {"second_reports___daily"}}


@pytest.mark.parametrize("page", sorted(PAGES))
def test_clear_page_cm_drops_exactly_that_page(page):
    sess = open_client("A")
    ids = build_all(sess.manager)
    before = list(sess.manager.components)
    assert ts.clear_page_cm(page) is None
    assert list(sess.manager.components) == [i for i in before if i not in ids[page]]
    ts.clear_page_cm(page)                                    # nothing left: no error
    assert len(sess.manager.components) == len(before) - 2


@pytest.mark.parametrize("page", sorted(PAGES))
def test_openpage_with_reload_drops_exactly_that_page(page, sent, collected):
    sess = open_client("A")
    ids = build_all(sess.manager)
    before = list(sess.manager.components)
    assert ts.openpage(page, "T", True) is None
    assert list(sess.manager.components) == [i for i in before if i not in ids[page]]
    assert config.cp == PAGES[page]
    assert sent.calls == [(("openpage", {"pagename": page, "pagetitle": "T", "reload": True}), {})]
    assert collected == [1]


def test_only_the_calling_session_is_touched():
    a = open_client("A")
    ctx_b = contextvars.Context()
    b = ctx_b.run(open_client, "B")
    build(a.manager, "second_about", 2)
    ctx_b.run(build, b.manager, "second_about", 3)
    twmain.cm.add_component("html", {}, None)           # the template manager: main page
    ts.clear_page_cm("about")
    ts.clear_page_cm("main")
    assert a.manager.components == {}
    assert len(b.manager.components) == 3 and len(twmain.cm.components) == 1


# ================================================================ openpage

@pytest.mark.parametrize("args, kwargs, cp, payload", [
    (("intro.py",), {}, "second_intro", {"pagename": "intro", "pagetitle": "", "reload": False}),
    (("x.py.py",), {}, "second_x.py", {"pagename": "x.py", "pagetitle": "", "reload": False}),
    (("main.py",), {}, "main", {"pagename": "main", "pagetitle": "", "reload": False}),
    (("reports/daily",), {"pagetitle": "Daily"}, "second_reports/daily",
     {"pagename": "reports/daily", "pagetitle": "Daily", "reload": False}),
    ((), {"reload": 0, "pagename": "header_bar"}, "header_bar",
     {"pagename": "header_bar", "pagetitle": "", "reload": 0}),
], ids=["py-ending", "py-ending-once", "main.py", "folder-page", "keywords"])
def test_openpage_sets_the_page_and_sends(sent, collected, args, kwargs, cp, payload):
    sess = open_client("A")
    ids = build_all(sess.manager)
    assert ts.openpage(*args, **kwargs) is None
    assert config.cp == cp
    assert sent.calls == [(("openpage", payload), {})]
    assert list(sent.calls[0][0][1]) == ["pagename", "pagetitle", "reload"]
    assert len(sess.manager.components) == sum(map(len, ids.values()))    # no reload: nothing dropped
    assert collected == []


@pytest.mark.parametrize("reload, drops", [(True, True), (1, True), (1.0, True), ("yes", False),
                                           ([1], False), (None, False)])
def test_only_values_equal_to_true_reload(sent, collected, reload, drops):
    sess = open_client("A")
    build(sess.manager, "second_about", 2)
    ts.openpage("about", reload=reload)
    assert (sess.manager.components == {}) is drops
    assert collected == ([1] if drops else [])
    assert sent.calls[0][0][1]["reload"] is reload                # sent exactly as given


def test_openpage_failures_change_nothing_after_them(sent, collected):
    sess = open_client("A")
    ids = build(sess.manager, "second_about", 2)
    sess.manager.components["odd"] = {"id": "odd"}               # a record without "page"
    config.cp = "second_start"
    with pytest.raises(KeyError, match="page"):
        ts.openpage("about", reload=True)
    with pytest.raises(AttributeError):
        ts.openpage(7)
    with pytest.raises(TypeError):
        ts.clear_page_cm(7)
    assert list(sess.manager.components) == ids + ["odd"]
    assert config.cp == "second_start" and sent.calls == [] and collected == []


def test_openpage_reaches_the_browser():
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        ts.openpage("reports/daily.py", "Daily", True)

    run_with_sender(scenario)
    assert sock.frames == [command_frame("openpage", {"pagename": "reports/daily", "pagetitle": "Daily",
                                                      "reload": True})]


def test_openpage_without_a_socket_still_switches(myprint, collected):
    def body():
        sess = twmain.open_session("nosock", None)
        set_context_var(twmain.ctx_clientid, "nosock")
        build(sess.manager, "second_about", 1)
        ts.openpage("about", reload=True)
        return sess, config.cp

    sess, cp = contextvars.Context().run(body)
    assert cp == "second_about" and sess.manager.components == {} and sess.page == "second_about"
    assert myprint.calls == [(("[tidestream] WebSocket连接无效，无法发送",), {})]


@pytest.fixture
def served_pages():
    """The page modules as the server registers them: the script and two page files."""
    saved = dict(ts.modules._data)
    ts.modules.add("_data", {"main": object(), "pages.about": object(), "pages.reports.daily": object()})
    yield
    ts.modules.add("_data", saved)


@pytest.mark.parametrize("page, opens", [
    ("no_such_page", False), ("about", True), ("about.py", True), ("reports/daily", True), ("reports", False),
    ("main", True), ("header_bar", True), ("daily", False), ("built", True),   # records of its own
])
def test_openpage_of_an_unknown_page_stays_and_names_the_pages(sent, myprint, served_pages, page, opens):
    sess = open_client("A")
    build(sess.manager, "second_built", 1)
    build(sess.manager, "second_about", 2)
    config.cp = "second_about"
    ts.openpage(page, reload=True)
    if opens:
        assert [c[0][0] for c in sent.calls] == ["openpage"] and myprint.calls == []
        return
    line = (f"openpage: there is no page {page!r}; the app stays on its page.  "
            "The pages are: 'main', 'about', 'reports/daily'")
    assert config.cp == "second_about" and len(sess.manager.components) == 3     # nothing dropped
    assert myprint.calls == [((line,), {})]
    assert [(c[0][0], c[0][1]["type"], c[0][1]["msg"]) for c in sent.calls] == [("notify", "error", line)]


def test_without_a_browser_any_page_opens(sent, myprint, served_pages):
    """The template run (no session) and a session without a socket leave no browser on an empty
    page: any name is taken, as before the server knew its pages."""
    def body(with_session):
        if with_session:
            twmain.open_session("nosock", None)
            set_context_var(twmain.ctx_clientid, "nosock")
        ts.openpage("built_later")
        return config.cp

    assert contextvars.Context().run(body, False) == "second_built_later"
    assert contextvars.Context().run(body, True) == "second_built_later"
    assert [c[0][0] for c in sent.calls] == ["openpage", "openpage"]
    assert not [c for c in myprint.calls if "there is no page" in c[0][0]]


# ================================================================ reload_page

@pytest.mark.parametrize("current, name", [
    ("second_reports___daily", "reports/daily"),
    ("second_about", "about"),
    ("reports___daily", "reports/daily"),      # as the page notifications set it
    ("main", "main"),
    ("header_bar", "header_bar"),
])
def test_reload_page_reopens_the_current_page(monkeypatch, current, name):
    rec = Recorder()
    monkeypatch.setattr(ts, "openpage", rec)
    set_context_var(context_page, current)
    assert ts.reload_page() is None
    assert rec.calls == [((name,), {"reload": True})]


def test_reload_page_drops_and_reopens(sent, collected):
    sess = open_client("A")
    ids = build_all(sess.manager)
    set_context_var(context_page, "second_reports___daily")
    ts.reload_page()
    assert set(sess.manager.components) == {i for k, v in ids.items() if k != "reports/daily" for i in v}
    assert sent.calls == [(("openpage", {"pagename": "reports/daily", "pagetitle": "", "reload": True}), {})]


# ================================================================ restore_page_cm

@pytest.mark.parametrize("page", ["about", "reports/daily", "header_bar", "main"])
def test_restore_resets_and_prunes_the_page(page):
    cp = PAGES[page]
    template_ids = contextvars.Context().run(build, twmain.cm, cp, 2, "template")
    sess = open_client("A")
    others = build(sess.manager, "second_other" if page != "main" else "header_bar", 2, "session")
    ids = build(sess.manager, cp, 3, "session")                    # the first two share the template's ids
    assert ids[:2] == template_ids
    old = [sess.manager.components[i] for i in ids]
    assert ts.restore_page_cm(page) is None
    comps = sess.manager.components
    assert list(comps) == others + template_ids                     # the third is dropped
    for i in template_ids:
        assert comps[i] == twmain.cm.components[i] and comps[i] is not twmain.cm.components[i]
        assert comps[i]["content"] is not twmain.cm.components[i]["content"]
        assert comps[i]["content"]["options"]["tag"] == "template"
    assert all(comps[i]["content"]["options"]["tag"] == "session" for i in others)
    assert all(r is not comps.get(r["id"]) for r in old)           # old handles no longer reach them


def test_restore_adds_nothing_the_session_lacks():
    template_ids = contextvars.Context().run(build, twmain.cm, "second_about", 2)
    sess = open_client("A")
    build(sess.manager, "second_about", 2)
    ts.clear_page_cm("about")
    ts.restore_page_cm("about")
    assert sess.manager.components == {} and len(twmain.cm.components) == len(template_ids)


def test_restore_raises_on_a_record_without_page():
    sess = open_client("A")
    sess.manager.components["odd"] = {"id": "odd"}
    with pytest.raises(KeyError):
        ts.restore_page_cm("about")
    assert list(sess.manager.components) == ["odd"]


# ================================================================ helpers

def test_mywrapper2_merges_the_context_keywords():
    def target(a, b=0, **kw):
        """Doc of target."""
        return a, b, kw

    def body():
        shared = context_kwargs.get()
        shared.update({"b": 1, "user": "ann"})
        wrapped = ts.mywrapper2(target)
        assert wrapped.__name__ == "target" and wrapped.__doc__ == "Doc of target."
        assert wrapped.__wrapped__ is target
        first = wrapped(5)
        second = wrapped(6, b=2, extra=True)          # the call's values win, and stay
        third = wrapped(7)
        return first, second, third, dict(shared)

    first, second, third, shared = contextvars.Context().run(body)
    assert first == (5, 1, {"user": "ann"})
    assert second == (6, 2, {"user": "ann", "extra": True})
    assert third == (7, 2, {"user": "ann", "extra": True})
    assert shared == {"b": 2, "user": "ann", "extra": True}


def test_mywrapper2_errors(monkeypatch):
    def boom():
        raise LookupError("from func")

    with pytest.raises(LookupError, match="from func"):
        contextvars.Context().run(ts.mywrapper2(boom))

    class NoDict:
        def get(self):
            return None

    monkeypatch.setattr(ts, "context_kwargs", NoDict())
    with pytest.raises(AttributeError):
        ts.mywrapper2(boom)()


def test_my_error_handle_does_nothing():
    assert ts.my_error_handle(ValueError("x")) is None
    with pytest.raises(TypeError):
        ts.my_error_handle()
