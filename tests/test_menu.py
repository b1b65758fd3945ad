"""tw_modules.menu: the pages-folder scan (`build_simple_menu`, `extract_yaml_header`,
`normalize_order_name`) and the navigation sidebar (`create_sidebar`, `list_item`).

The scan runs on folders made in tmp_path.  The sidebar is built in the template manager
(no client id); its rows' click handlers are called directly, with `tw.openpage` replaced
by a recorder.
"""
import contextvars
import importlib
import inspect
import math
import os
import time
import subprocess
import sys
import textwrap
import threading
import types

import pytest

import tidewell
from tidewell.tw_core import clients, main as twmain

from fakes import ROOT
from layout_support import data_of, manager, pushes, record, records, template_of  # noqa: F401

M = importlib.import_module("tidewell.tw_modules.menu")


# ---------------------------------------------------------------- module

def test_loading_prints_the_banner_and_imports():
    code = textwrap.dedent("""
        import tidewell
        import tidewell.tw_core.print as p
        seen = []
        p.myprint = lambda *a, **k: seen.append((a, k))
        import tidewell.tw_modules.menu as m
        print(seen.count((("this is module menu",), {})) == 1, m.tw is tidewell, m.yaml.__name__, m.os.__name__,
              m.re.__name__)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT, timeout=60)
    assert out.stdout.split("\n")[-2] == "True True yaml os re", out.stderr


def test_names_and_signatures():
    assert sorted(n for n in vars(M) if not n.startswith("_")) == sorted([
        "myprint", "tw", "os", "yaml", "re", "list_item", "normalize_order_name", "build_simple_menu",
        "extract_yaml_header", "create_sidebar"])
    sigs = {"list_item": "(prefix, **kwargs)", "normalize_order_name": "(order_name)",
            "build_simple_menu": "(pages_path=None)", "extract_yaml_header": "(file_path)",
            "create_sidebar": "()"}
    for name, sig in sigs.items():
        assert str(inspect.signature(getattr(M, name))) == sig


# ---------------------------------------------------------------- order keys

INF = math.inf


@pytest.mark.parametrize("value, key", [
    (7, (7.0, "007")), (7.0, (7.0, "007")), (1234, (1234.0, "1234")), (-5, (-5.0, "-05")),
    (True, (1.0, "001")), ("3", (3.0, "003")), ("03", (3.0, "003")), (" 3 ", (3.0, "003")),
    ("1e2", (100.0, "100")), ("-4", (-4.0, "-04")), ("apple", (INF, "apple")), ("inf", (INF, "inf")),
    ("nan", (INF, "nan")), ("", (INF, "")), (None, (INF, "None")), ([1], (INF, "[1]")),
])
def test_normalize_order_name(value, key):
    assert M.normalize_order_name(value) == key


def test_fractional_and_odd_numbers_order_sensibly():
    k = M.normalize_order_name
    assert k(2) < k(2.5) < k(3) and k("2.5") == k(2.5)
    assert k(math.inf)[0] == INF and k(math.nan)[0] == INF       # never a NaN key
    assert sorted(["10", "2", "1", "apple", "C", "a"], key=k) == ["1", "2", "10", "C", "a", "apple"]


# ---------------------------------------------------------------- header blocks

@pytest.mark.parametrize("text, header", [
    ("'''\ntitle: Sales\norder_name: 3\nhidden: false\n'''\n", {"title": "Sales", "order_name": "3", "hidden": False}),
    ("x = 1\n'''  TITLE:  Big  \nHidden: TRUE\n'''", {"title": "Big", "hidden": True}),
    ("'''\nhidden: yes\n'''", None),
    ("'''\nnothing here\n'''", None),
    ("print(1)\n", None),
    ("'''\ntitle: \"Quoted\" # note\n'''", {"title": "\"Quoted\" # note"}),
    ("'''\nsubtitle: first\ntitle: second\n'''", {"title": "first"}),
    ("'''\ntitle:\n\n  Next line\norder_name: 2\n'''", {"title": "Next line", "order_name": "2"}),
    ("'''\norder_name: 1\ntitle:\n'''", {"order_name": "1"}),
    ("'''a'''\n'''\ntitle: later\n'''", None),
], ids=["all", "case", "hidden-yes", "no-keys", "no-block", "quotes-kept", "subtitle-first", "next-line",
        "title-last", "first-block-only"])
def test_extract_yaml_header(tmp_path, text, header):
    f = tmp_path / "p.py"
    f.write_text(text, encoding="utf-8")
    assert M.extract_yaml_header(str(f)) == header


@pytest.mark.parametrize("make", [
    lambda p: p.write_bytes(b"'''\ntitle: \xff\n'''"),
    lambda p: None,
    lambda p: p.mkdir(),
], ids=["not-utf8", "missing", "directory"])
def test_extract_yaml_header_errors(tmp_path, capsys, make):
    f = tmp_path / "p.py"
    make(f)
    assert M.extract_yaml_header(str(f)) is None
    out = capsys.readouterr().out
    assert out.startswith("解析文件头部信息时出错: ") and out.count("\n") == 1


# ---------------------------------------------------------------- the scan

def page(title=None, order=None, hidden=None):
    lines = []
    if title is not None:
        lines.append(f"title: {title}")
    if order is not None:
        lines.append(f"order_name: {order}")
    if hidden is not None:
        lines.append(f"hidden: {hidden}")
    return ("'''\n" + "\n".join(lines) + "\n'''\n" if lines else "") + "def onPageLoad():\n    pass\n"


def make_pages(root, spec):
    """spec: name -> text (a file), dict (a folder), or None (an empty folder)."""
    root.mkdir(parents=True, exist_ok=True)
    for name, value in spec.items():
        path = root / name
        if isinstance(value, dict):
            make_pages(path, value)
        elif value is None:
            path.mkdir()
        else:
            path.write_text(value, encoding="utf-8")
    return root


SCANS = {
    "root-pages-ordered": (
        {"b.py": page(order=10), "a.py": page(title="Alpha", order=2), "c.py": page(order=1),
         "__init__.py": "", "notes.txt": "x", "UPPER.PY": "", "d.py": page(hidden="true")},
        {}, [("c", "c"), ("Alpha", "a"), ("b", "b")]),
    "non-numeric-orders": (
        {"x.py": page(order="b"), "y.py": page(order="a"), "z.py": page(order="C"), "w.py": page(order=10)},
        {}, [("w", "w"), ("z", "z"), ("y", "y"), ("x", "x")]),
    "stems": (
        {"a.b.py": "", "plain.py": ""}, {}, [("a.b", "a.b"), ("plain", "plain")]),
    "folders": (
        {"top.py": page(),
         "reports": {"daily.py": page(title="Daily", order=2), "weekly.py": page(title="Weekly", order=1),
                     "folder.yaml": "alias: Reports\norder_name: 5\n"},
         "admin": {"users.py": page()},
         "empty": None,
         "hidden_only": {"h.py": page(hidden="True")},
         ".git": {"x.py": ""},
         "tw_system": {"x.py": ""},
         "my_tw_system": {"s.py": ""},
         "TW_SYSTEM": {"t.py": ""},
         "deep": {"inner": {"x.py": ""}}},
        {"Reports": {"Weekly": "reports/weekly", "Daily": "reports/daily"},
         "TW_SYSTEM": {"t": "TW_SYSTEM/t"}, "admin": {"users": "admin/users"},
         "my_tw_system": {"s": "my_tw_system/s"}},
        [("top", "top")]),
    "numeric-alias": (
        {"f": {"p.py": "", "folder.yaml": "alias: 42\norder_name: 3\n"},
         "g": {"q.py": "", "folder.yaml": "alias:\n"}},
        {42: {"p": "f/p"}, None: {"q": "g/q"}}, []),
    "same-alias": (
        {"f1": {"a.py": "", "folder.yaml": "alias: Same\norder_name: 1\n"},
         "f2": {"b.py": "", "folder.yaml": "alias: Same\norder_name: 2\n"},
         "f3": {"c.py": "", "folder.yaml": "order_name: 3\n"}},
        {"Same": {"b": "f2/b"}, "f3": {"c": "f3/c"}}, []),
    "sub-folders-take-pages-only": (
        {"sub": {"__init__.py": "", "page.py": "", "dir.py": {"x.py": ""}, "readme.md": "", "BIG.PY": ""}},
        {"sub": {"page": "sub/page"}}, []),
}


@pytest.mark.parametrize("name", list(SCANS))
def test_build_simple_menu(tmp_path, capsys, name):
    spec, menu_dict, root_files = SCANS[name]
    pages = make_pages(tmp_path / "pages", spec)
    got_menu, got_root = M.build_simple_menu(str(pages))
    assert got_root == root_files
    assert got_menu == menu_dict and list(got_menu) == list(menu_dict)
    for key in menu_dict:
        assert list(got_menu[key]) == list(menu_dict[key])
    assert capsys.readouterr().out == ""


def test_without_a_pages_folder(tmp_path, capsys):
    (tmp_path / "file").write_text("")
    for path in (tmp_path / "nothing", tmp_path / "file"):
        assert M.build_simple_menu(str(path)) == ({}, [])
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("env", [None, "", "base"])
def test_default_pages_folder(tmp_path, monkeypatch, env):
    make_pages(tmp_path / "pages", {"here.py": ""})
    make_pages(tmp_path / "base" / "pages", {"there.py": ""})
    monkeypatch.chdir(tmp_path)
    if env is None:
        monkeypatch.delenv("userscript_dir", raising=False)
    else:
        monkeypatch.setenv("userscript_dir", str(tmp_path / env) if env else "")
    _, root = M.build_simple_menu()
    assert root == ([("there", "there")] if env else [("here", "here")])


@pytest.mark.parametrize("yaml_text, display, order_first", [
    ("alias: [a, b]\norder_name: 0\n", "f", False),
    ("alias: {k: v}\n", "f", False),
    ("alias: !!set {a: null}\n", "f", False),
    ("alias: [unclosed\n", "f", False),
    ("- alias\n", "f", False),
    ("order_name: 0\nalias: [x]\n", "f", False),
], ids=["list", "mapping", "set", "invalid-yaml", "list-document", "order-before-alias"])
def test_unusable_folder_yaml(tmp_path, capsys, yaml_text, display, order_first):
    pages = make_pages(tmp_path / "pages", {"f": {"p.py": "", "folder.yaml": yaml_text}, "a": {"q.py": ""}})
    menu, _ = M.build_simple_menu(str(pages))
    assert menu[display] == {"p": "f/p"}              # the folder keeps its own name
    out = capsys.readouterr().out
    assert out.startswith("读取 " + os.path.join(str(pages), "f", "folder.yaml") + " 时出错: ")
    assert out.count("读取 ") == 1


def anchors(levels, width):
    """YAML lines of a few KB whose last anchor, `*l<levels>`, expands to width ** levels values."""
    lines = ['l0: &l0 ["' + "x" * 8 + '"]']
    for i in range(1, levels + 1):
        lines.append(f"l{i}: &l{i} [" + ", ".join([f"*l{i - 1}"] * width) + "]")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("yaml_text, line", [
    ((anchors(12, 40) + "order_name: *l12\nalias: *l12\n").ljust(12_000, "\n"),
     "its aliases expand to more than 1000 further values"),
    ("alias: &a [*a]\n", "its aliases expand to more than 1000 further values (or refer to themselves)"),
    ("alias: Big\n" + "# " + "x" * 7_700_000 + "\n", "bytes, more than the 65536 a folder.yaml may have"),
], ids=["alias-bomb-12KB", "self-reference", "7.7MB"])
def test_a_hostile_folder_yaml_cannot_stall_the_start(tmp_path, capsys, yaml_text, line):
    pages = make_pages(tmp_path / "pages", {"f": {"p.py": "", "folder.yaml": yaml_text}, "a": {"q.py": ""}})
    t0 = time.monotonic()
    menu, _ = M.build_simple_menu(str(pages))
    assert time.monotonic() - t0 < 2
    assert menu == {"a": {"q": "a/q"}, "f": {"p": "f/p"}}      # the menu builds; the folder keeps its name
    out = capsys.readouterr().out
    assert out.startswith("读取 " + os.path.join(str(pages), "f", "folder.yaml") + " 时出错: ") and line in out


def test_a_few_aliases_in_a_folder_yaml_are_fine(tmp_path):
    text = anchors(2, 9) + "base: &name Reports\nalias: *name\norder_name: 2\n"     # ~170 values added
    pages = make_pages(tmp_path / "pages", {"f": {"p.py": "", "folder.yaml": text}, "a": {"q.py": ""}})
    assert list(M.build_simple_menu(str(pages))[0]) == ["Reports", "a"]        # its alias and place


def test_unlistable_sub_folder_is_skipped(tmp_path, capsys, monkeypatch):
    pages = make_pages(tmp_path / "pages", {"ok": {"a.py": ""}, "locked": {"b.py": ""}, "top.py": ""})
    locked = os.path.join(str(pages), "locked")
    real = os.listdir

    def listdir(path="."):
        if os.fspath(path) == locked:
            raise PermissionError(13, "Permission denied", locked)
        return real(path)

    monkeypatch.setattr(os, "listdir", listdir)
    menu, root = M.build_simple_menu(str(pages))
    assert menu == {"ok": {"a": "ok/a"}} and root == [("top", "top")]
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and locked in out[0] and "Permission denied" in out[0]


def test_unlistable_pages_folder_raises(tmp_path, monkeypatch):
    pages = make_pages(tmp_path / "pages", {"a.py": ""})

    def listdir(path="."):
        raise PermissionError(13, "Permission denied", path)

    monkeypatch.setattr(os, "listdir", listdir)
    with pytest.raises(PermissionError):
        M.build_simple_menu(str(pages))


def test_unreadable_page_is_listed_with_its_stem(tmp_path, capsys):
    pages = make_pages(tmp_path / "pages", {"bad.py": ""})
    (pages / "bad.py").write_bytes(b"'''\ntitle: \xff\n'''")
    _, root = M.build_simple_menu(str(pages))
    assert root == [("bad", "bad")]
    assert capsys.readouterr().out.startswith("解析文件头部信息时出错: ")


def test_nothing_is_cached(tmp_path):
    pages = make_pages(tmp_path / "pages", {"a.py": ""})
    assert M.build_simple_menu(str(pages))[1] == [("a", "a")]
    (pages / "b.py").write_text(page(order=0))
    assert M.build_simple_menu(str(pages))[1] == [("b", "b"), ("a", "a")]


# ---------------------------------------------------------------- the sidebar

@pytest.fixture
def opened(monkeypatch):
    """Routes given to tw.openpage."""
    seen = []
    monkeypatch.setattr(tidewell, "openpage", lambda *a, **k: seen.append((a, k)))
    return seen


@pytest.fixture
def app_pages(tmp_path, monkeypatch):
    def make(spec):
        make_pages(tmp_path / "pages", spec)
        monkeypatch.setenv("userscript_dir", str(tmp_path))
        return tmp_path / "pages"
    return make


def event(route):
    return types.SimpleNamespace(data={"route": route}, value=None)


def rows():
    return [r for r in records() if r["type"] == "vuetify" and "myitem" in r["content"]["template"]]


def click(row_rec, ev=None):
    handler = row_rec["handlers"]["onclick"]
    assert inspect.getfullargspec(handler).args and len(inspect.getfullargspec(handler).args) == 1
    handler(ev if ev is not None else event(data_of(row_rec)["eventData"]["route"]))


def styles():
    return [data_of(r)["style"] for r in rows()]


def test_no_pages_no_sidebar(manager, app_pages, tmp_path):
    app_pages({"sub": None, "notes.txt": ""})
    assert M.create_sidebar() is None and records() == []


def test_sidebar_structure(manager, app_pages, opened):
    app_pages({"about.py": page(title="About", order=1), "zeta.py": page(order=2),
               "reports": {"daily.py": page(title="Daily"), "folder.yaml": "alias: 7\n"},
               "admin": {"users.py": page(title="Users")}})
    bar = M.create_sidebar()
    recs = records()
    side = recs[0]
    assert side["type"] == "sidebar" and bar.resource is side
    assert side["content"]["options"] == {"position": "left", "shared": True, "system_files": True,
                                          "style": "width: 90%"}
    assert bar.system_files is True
    # direct children of the sidebar, in order: rows and spacers, the mb-4 spacer, the accordion
    top = [r for r in recs if r["parent"] == side["id"]]
    labels = [data_of(r).get("prefix") if "myitem" in r["content"]["template"] else
              ("collapse" if "el-collapse" in r["content"]["template"] else
               ("mb-4" if data_of(r).get("_css_class") == "mb-4" else "space")) for r in top]
    assert labels == ["Home", "space", "About", "space", "zeta", "space", "mb-4", "collapse"]
    acc = top[-1]
    acc_data = data_of(acc)
    assert acc_data["titles_list"] == ["", ""] and acc_data["accordion"] is True
    # folders in order of their order values (the folder names): admin, then reports under its
    # numeric alias, shown as its text
    ids = acc_data["item_ids"]
    heads = [[r for r in recs if r["slot"] == "title_" + i] for i in ids]
    assert [[data_of(r)["text"] for r in h] for h in heads] == [["admin"], ["7"]]
    head = heads[1][0]
    assert data_of(head)["_css_class"] == "el-text"
    assert head["content"]["options"]["style"] == \
        "padding-left: 10px; color: var(--el-text-color-secondary, #707276); font-weight: bold; font-size: 14px; white-space: nowrap;"
    bodies = [[r for r in recs if r["slot"] == i] for i in ids]
    assert [[data_of(r).get("prefix", "space") for r in b] for b in bodies] == [["Users", "space"], ["Daily", "space"]]
    routes = {data_of(r)["prefix"]: data_of(r)["eventData"]["route"] for r in rows()}
    assert routes == {"Home": "main", "About": "about", "zeta": "zeta", "Daily": "reports/daily",
                      "Users": "admin/users"}
    assert styles() == [""] * 5
    assert twmain.cm.container_stack == []


def test_row_click_highlights_and_opens(manager, app_pages, opened, pushes):
    app_pages({"a.py": page(order=1), "b.py": page(order=2)})
    M.create_sidebar()
    home, a, b = rows()
    HI, OFF = "background-color: var(--el-fill-color-light, #f2f3f5);", "background-color: initial;"
    click(a)
    assert styles() == ["", HI, ""] and opened == [(("a",), {})]
    click(b)
    assert styles() == ["", OFF, HI] and opened[-1] == (("b",), {})
    click(b)
    assert styles() == ["", OFF, HI] and opened[-1] == (("b",), {})
    click(home)
    assert styles() == [HI, OFF, OFF] and opened[-1] == (("main",), {})
    assert data_of(a)["eventData"] == {"route": "a"} and a["content"]["options"]["eventData"] == {"route": "a"}


def test_one_row_stays_highlighted_when_more_rows_are_built(manager, app_pages, opened):
    app_pages({"a.py": page(order=1), "b.py": page(order=2)})
    M.create_sidebar()
    home, a, b = rows()
    click(a)
    M.list_item("later", onclick=lambda e: None, eventData={"route": "x"})   # more rows in this session
    click(b)
    assert [s for s in styles() if s == "background-color: var(--el-fill-color-light, #f2f3f5);"] == ["background-color: var(--el-fill-color-light, #f2f3f5);"]
    assert data_of(b)["style"] == "background-color: var(--el-fill-color-light, #f2f3f5);"


def test_highlight_belongs_to_the_session(app_pages, opened, pushes):
    """Clicks in one session never touch the rows of another."""
    app_pages({"a.py": page(order=1), "b.py": page(order=2)})
    sessions = {}
    for name in ("one", "two"):
        cid = f"menu-test-{name}"
        sessions[name] = (cid, twmain.open_session(cid, None))

    def in_session(name, fn):
        ctx = contextvars.Context()

        def run():
            clients.set_context_var(clients.ctx_clientid, sessions[name][0])
            return fn()
        return ctx.run(run)

    try:
        for name in sessions:
            in_session(name, M.create_sidebar)
        r = {name: [x for x in s.manager.components.values() if "myitem" in x["content"].get("template", "")]
             for name, (_, s) in sessions.items()}
        in_session("one", lambda: click(r["one"][1]))
        in_session("two", lambda: click(r["two"][2]))
        in_session("one", lambda: click(r["one"][2]))
        hi = "background-color: var(--el-fill-color-light, #f2f3f5);"
        assert [data_of(x)["style"] == hi for x in r["one"]] == [False, False, True]
        assert [data_of(x)["style"] == hi for x in r["two"]] == [False, False, True]
        assert data_of(r["two"][1])["style"] == ""
    finally:
        for cid, _ in sessions.values():
            twmain.close_session(cid)


def test_concurrent_clicks_leave_one_row_highlighted(manager, app_pages, opened):
    app_pages({f"p{i}.py": page(order=i) for i in range(6)})
    M.create_sidebar()
    all_rows = rows()
    barrier = threading.Barrier(len(all_rows))

    def clicker(rec):
        barrier.wait()
        for _ in range(30):
            click(rec)

    threads = [threading.Thread(target=clicker, args=(rec,)) for rec in all_rows]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert styles().count("background-color: var(--el-fill-color-light, #f2f3f5);") == 1


def test_list_item(manager, opened):
    def mine(ev):
        opened.append(("mine", ev))

    res = M.list_item("Label", style="color: red;", align="middle", onclick=mine, eventData={"k": 1}, other=2)
    rec = record(res.id)
    data = data_of(rec)
    assert list(data) == ["style", "align", "prefix", "onclick", "eventData", "_css"]
    assert [data[k] for k in ("style", "align", "prefix", "onclick", "eventData")] == \
        ["color: red;", "middle", "Label", mine, {"k": 1}]
    assert ".myitem:hover" in data["_css"] and ".myitem:focus-visible" in data["_css"]
    assert 'cursor: pointer' in data["_css"] and '.myitem[aria-current="page"]' in data["_css"]
    assert rec["content"]["options"]["eventData"] == {"k": 1} and "other" not in data
    assert list(rec["handlers"]) == ["onclick"]
    t = template_of(rec)
    row = t.children[0]
    # A link to the row's page (a button when it opens none), in the tab order, marked current.
    assert row.tag == "a" and row.attrs[":style"] == "data.style" and row.attrs["class"] == "myitem"
    assert row.attrs[":href"] == "$twRowHref(data.eventData)"
    assert row.attrs[":aria-current"] == "$twRowCurrent(data.eventData) ? 'page' : undefined"
    assert row.attrs[":data-align"] == "data.align || undefined" and row.attrs["\\@click.prevent"] == "onserver('onclick')"
    label = row.find("span")
    assert label.attrs["v-if"] == "data.prefix" and label.text == "{{data.prefix}}"
    ev = types.SimpleNamespace(data={}, value=None)
    rec["handlers"]["onclick"](ev)
    assert opened == [("mine", ev)] and data["style"] == "background-color: var(--el-fill-color-light, #f2f3f5);"


def test_list_item_without_onclick_reacts_to_nothing(manager):
    res = M.list_item(prefix="")
    rec = record(res.id)
    assert rec["handlers"] == {}
    assert data_of(rec)["prefix"] == "" and data_of(rec)["onclick"] is None
    for call in (lambda: M.list_item(), lambda: M.list_item("a", "b")):
        with pytest.raises(TypeError):
            call()


def test_click_without_route_raises_after_the_highlight(manager, app_pages, opened):
    app_pages({"a.py": ""})
    M.create_sidebar()
    home, a = rows()
    with pytest.raises(KeyError):
        click(a, types.SimpleNamespace(data={}, value=None))
    assert data_of(a)["style"] == "background-color: var(--el-fill-color-light, #f2f3f5);" and opened == []


def test_sidebar_names_are_looked_up_at_call_time(manager, app_pages, monkeypatch):
    app_pages({"a.py": ""})
    calls = []
    monkeypatch.setattr(tidewell, "space", lambda *a, **k: calls.append(("space", a)))
    monkeypatch.setattr(tidewell, "text", lambda *a, **k: calls.append(("text", a)))
    M.create_sidebar()
    assert calls == [("space", ()), ("space", ()), ("space", ("mb-4",))]


def test_the_multipage_example_menu(capsys):
    menu, root = M.build_simple_menu(os.path.join(ROOT, "examples", "multipage", "pages"))
    assert root == [("About", "about")]
    assert menu == {"Reports": {"Daily report": "reports/daily", "Weekly report": "reports/weekly"}}
    assert list(menu["Reports"]) == ["Daily report", "Weekly report"] and capsys.readouterr().out == ""
