"""Page modules of a multi-page app: which files are pages, their registry
names, one import per process, and their hooks running per session."""
import json
import os
import sys
import textwrap

import pytest

import tidewell  # noqa: F401  (module aliases)
from tidewell import server as tw_server
from tidewell.tw_core import clients as twclients
from tidewell.tw_core.clients import config

from fakes import close_sessions, forget_pages


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        if rel.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


@pytest.fixture(autouse=True)
def clean():
    forget_pages()
    yield
    forget_pages()
    close_sessions()


class Registry:
    """Records `add` calls as the page-module registry receives them."""

    def __init__(self):
        self.added = {}

    def add(self, name, module):
        self.added[name] = module


# ------------------------------------------------------------ which files are pages

def test_page_files_and_their_registry_names(tmp_path):
    write(tmp_path / "pages", {
        "about.py": "'''\ntitle: About\nhidden: true\n'''\n",   # hidden from the menu only
        "__init__.py": "",
        "a___b.py": "",
        "notes.txt": "",
        "SHOUT.PY": "",
        "dir.py/": "",
        "reports/daily.py": "",
        "reports/__init__.py": "",
        "reports/folder.yaml": "alias: Reports\norder_name: 2\n",
        "reports/deeper/x.py": "",
        "reports/readme.md": "",
        ".cache/x.py": "",
        "tw_system/x.py": "",
        "my_tw_system/x.py": "",
        "empty/": "",
    })
    found = tw_server.page_files(str(tmp_path / "pages"))
    assert [(page, tw_server.page_module_name(page), os.path.relpath(path, tmp_path))
            for page, path in found] == [
        ("a___b", "pages.a.b", "pages/a___b.py"),
        ("about", "pages.about", "pages/about.py"),
        ("my_tw_system/x", "pages.my_tw_system.x", "pages/my_tw_system/x.py"),
        ("reports/__init__", "pages.reports.__init__", "pages/reports/__init__.py"),
        ("reports/daily", "pages.reports.daily", "pages/reports/daily.py"),
    ]
    assert tw_server.page_files(str(tmp_path / "nothing")) == []


@pytest.mark.parametrize("page, browser_name, module_name, key", [
    ("about", "about", "pages.about", "second_about"),
    ("reports/daily", "reports___daily", "pages.reports.daily", "second_reports___daily"),
    ("a___b", "a___b", "pages.a.b", "second_a___b"),
])
def test_a_page_is_found_under_the_name_the_browser_notifies(page, browser_name, module_name, key):
    # The browser notifies the page key without "second_"; the page hooks look the module up
    # under "pages." + that name with every "___" written ".".
    assert tw_server.page_key(page) == key == "second_" + browser_name
    assert tw_server.page_module_name(page) == module_name == "pages." + browser_name.replace("___", ".")


# ------------------------------------------------------------ one import per process

PAGE = """
    import os
    from tidewell.tw_core.clients import config, ctx_clientid
    with open(os.path.join(os.path.dirname(__file__), "imports.log"), "a") as f:
        f.write(__name__ + "\\n")
    SEEN = (config.cp, ctx_clientid.get())
"""


def test_page_modules_are_imported_once_and_registered(tmp_path, capsys):
    script = tmp_path / "app.py"
    write(tmp_path, {"app.py": "", "pages/about.py": PAGE, "pages/reports/daily.py": PAGE,
                     "pages/broken.py": "raise RuntimeError('page bug')\n"})
    first, second = Registry(), Registry()
    assert tw_server.register_page_modules(first, str(script)) == ["pages.about", "pages.reports.daily"]
    tw_server.register_page_modules(second, str(script))

    out = capsys.readouterr()
    assert "'broken'" in out.out and "RuntimeError: page bug" in out.err
    assert list(first.added) == list(second.added) == ["pages.about", "pages.reports.daily"]
    for name, module in first.added.items():
        assert second.added[name] is module is sys.modules[name]
        assert module.__name__ == name and module.__file__ == str(tmp_path / name.replace(".", "/")) + ".py"
    # Top-level code ran once, without a client, on the page's own key.
    assert first.added["pages.about"].SEEN == ("second_about", None)
    assert first.added["pages.reports.daily"].SEEN == ("second_reports___daily", None)
    assert (tmp_path / "pages/imports.log").read_text() == "pages.about\n"
    assert (tmp_path / "pages/reports/imports.log").read_text() == "pages.reports.daily\n"
    assert config.cp == "main"          # the import's page key stayed in its own context


def test_a_page_the_script_imported_itself_is_that_module(tmp_path):
    write(tmp_path, {"app.py": "", "pages/about.py": "VALUE = object()\n"})
    sys.path.insert(0, str(tmp_path))
    try:
        import pages.about as mine
    finally:
        sys.path.remove(str(tmp_path))
    registry = Registry()
    tw_server.register_page_modules(registry, str(tmp_path / "app.py"))
    assert registry.added == {"pages.about": mine}


# ------------------------------------------------------------ through the server

ts = sys.modules.get("tidewell.tidestream")
needs_tidestream = pytest.mark.skipif(
    ts is None or getattr(ts, "modules", None) is None or "tidewell.tw_modules.pages" not in sys.modules
    and tw_server.optional_module("tw_modules.pages") is None,
    reason="tidestream or the page hooks are not built")

HOOK_PAGE = """
    import os
    import tidewell as tw
    from tidewell.tw_core.clients import ctx_clientid

    with open(os.path.join(os.path.dirname(__file__), "imports.log"), "a") as f:
        f.write(__name__ + "\\n")
    CLIENTS = []

    def onPageLoad():
        CLIENTS.append(ctx_clientid.get())
        tw.vuetify("<p class=built>{{ data.who }}</p>", who=__name__)
"""


@pytest.fixture
def registry_saved():
    saved = dict(ts.modules._data)
    yield
    ts.modules.add("_data", saved)


def recv(ws):
    return json.loads(ws.receive_text())


def records_on(frame, page):
    return {cid: r for cid, r in frame["components"].items() if r["page"] == page}


@needs_tidestream
def test_the_server_registers_the_pages_and_runs_their_hooks_per_session(tmp_path, registry_saved):
    from starlette.testclient import TestClient

    write(tmp_path, {"app.py": "import tidewell as tw\ntw.vuetify('<p>home</p>')\n",
                     "pages/about.py": HOOK_PAGE, "pages/reports/daily.py": HOOK_PAGE})
    apps = [tw_server.create_app(str(tmp_path / "app.py")) for _ in range(2)]
    clients = []
    with TestClient(apps[0]) as client, TestClient(apps[1]):      # two servers, one process
        about = ts.modules.get("pages.about")
        daily = ts.modules.get("pages.reports.daily")
        assert about is sys.modules["pages.about"] and about.__file__ == str(tmp_path / "pages/about.py")
        assert daily is sys.modules["pages.reports.daily"]
        assert ts.modules.get("main") is not None

        for _ in range(2):                                          # two browser tabs
            with client.websocket_connect("/ws") as ws:
                assert list(recv(ws)["components"]) == ["main_1"]
                clients.append(next(iter(twclients.sessions)))
                for name, key, module_name in [("about", "second_about", "pages.about"),
                                               ("reports___daily", "second_reports___daily",
                                                "pages.reports.daily")]:
                    ws.send_text(json.dumps({"type": "page_notify", "pagename": name,
                                             "msg": "pageLoaded", "options": {}}))
                    frame = recv(ws)
                    assert frame["type"] == "server_mutation"
                    built = records_on(frame, key)
                    assert [r["content"]["options"]["data"]["who"] for r in built.values()] == [module_name]
                    assert list(built) == [f"{key}_1"]

    assert about.CLIENTS == daily.CLIENTS == clients and clients[0] != clients[1]
    assert (tmp_path / "pages/imports.log").read_text() == "pages.about\n"
