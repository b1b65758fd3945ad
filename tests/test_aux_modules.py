"""The auxiliary modules: the SQLite helper (against real database files), the substring
helper, the pyramid demo and the packaging declaration (loaded in a child interpreter with
a recording stand-in for setuptools; nothing in the project loads it)."""
import importlib
import os
import sqlite3
import subprocess
import sys
import textwrap
import threading

import pandas as pd
import pytest

from fakes import ROOT

S = importlib.import_module("tidewell.tw_api.sqlite")
B = importlib.import_module("tidewell.tw_api.backup")
PY = importlib.import_module("tidewell.pyramid")


# ---------------------------------------------------------------- SQLite helper

@pytest.fixture
def dbfile(tmp_path):
    path = str(tmp_path / "t.db")
    sqlite3.connect(path).close()
    return path


@pytest.fixture
def db(dbfile):
    helper = S.sqlite(dbfile)
    yield helper
    try:
        helper.close()
    except sqlite3.ProgrammingError:
        pass


def test_module_surface():
    assert S.pd is pd and S.sqlite3 is sqlite3 and S.os is os
    assert "pd_query" in S.__doc__ and "orient" in S.__doc__
    assert "two threads" in S.tideToolSql.__doc__
    assert S.tideToolSql.__bases__ == (object,)


def test_unopened_and_missing_files(tmp_path, capsys):
    h = S.sqlite()
    assert h.conn is None and h.query("select 1") is None and h.pd_query("x") is None
    ok, exc = h.execute("select 1")
    assert ok is False and isinstance(exc, AttributeError)
    missing = str(tmp_path / "nope.db")
    h = S.sqlite(missing)
    assert capsys.readouterr().out == f"not find file of {missing}\n"
    assert h.conn is None and h.filename == missing and not os.path.exists(missing)
    assert S.tideToolSql().open(":memory:") is False
    with pytest.raises(TypeError):
        h.fetchTableNames()


def test_execute_results_and_parameters(db):
    assert db.execute("create table t (id integer, name text, v real)") is False
    assert db.execute("select 1") is False
    assert db.execute("insert into t values (?, ?, ?)", [(1, "a", 1.5), (2, "b", None)]) is True
    assert db.execute("insert into t values (?, ?, ?)", (3, "c", 2.5)) is True and db.lastrowid == 3
    assert db.execute("insert into t values (:i, :n, :v)", {"i": 4, "n": "d", "v": None}) is True
    assert db.execute("update t set v = 0 where id = 99") is True    # counts since the connection opened
    assert db.fetchData("select id from t where name = ?", ["c"]) == [(3,)]
    ok, exc = db.execute("insert into nowhere values (1)")
    assert ok is False and isinstance(exc, sqlite3.OperationalError) and db.lastrowid == 4
    with pytest.raises(sqlite3.OperationalError):
        db.fetchData("select * from nowhere")


def test_query_types_and_names(db):
    db.execute("create table b (i integer, f real, s text, n integer)")
    db.execute("create table a (x)")
    db.execute("insert into b values (?, ?, ?, ?)", [(1, 1.5, "x", None), (2, 2.5, "y", 3)])
    df = db.query("select i, f, s, n from b order by i")
    assert df["i"].dtype == object and [type(v) for v in df["i"]] == [int, int]
    assert df["f"].dtype == "float64" and df["n"].dtype == "float64"
    assert db.pd_query("select s from b where i = ?", (2,))["s"].tolist() == ["y"]
    assert db.fetchTableNames() == ["a", "b"]
    table = db.loadTable("b")
    assert list(table.columns) == ["rowid", "i", "f", "s", "n"] and len(table) == 2


def test_table_names_are_identifiers_never_sql(db):
    odd = 'we"ird\'; drop table keep; --'
    db.execute("create table keep (x)")
    db.execute(f'create table "{odd.replace(chr(34), chr(34) * 2)}" (x)')
    db.execute(f'insert into "{odd.replace(chr(34), chr(34) * 2)}" values (?)', (7,))
    assert db.loadTable(odd)["x"].tolist() == [7]
    db.dropTable(odd)
    db.dropTable("not there")
    assert db.fetchTableNames() == ["keep"]


def test_read_csv_appends(db, tmp_path):
    csv = tmp_path / "users.csv"
    csv.write_text("name,age\nann,3\nbo,4\n")
    db.read_csv(str(csv))
    db.read_csv(str(csv))
    db.read_csv(str(csv), table_name="other")
    assert db.fetchData("select count(*) from users") == [(4,)]
    assert db.fetchTableNames() == ["other", "users"]
    dotted = tmp_path / "a.b.csv"
    dotted.write_text("k\n1\n")
    db.read_csv(str(dotted))
    assert "a.b" in db.fetchTableNames()


def test_only_commit_stores(dbfile):
    h = S.sqlite(dbfile)
    h.execute("create table t (x)")
    h.commit()
    h.execute("insert into t values (1)")
    h.close()
    h = S.sqlite(dbfile)
    assert h.fetchData("select count(*) from t") == [(0,)]
    h.execute("insert into t values (2)")
    h.commit()
    h.close()
    assert S.sqlite(dbfile).fetchData("select x from t") == [(2,)]


def test_dict_factory_and_other_threads(db):
    db.execute("create table t (a, b)")
    db.execute("insert into t values (1, 2)")
    conn = sqlite3.connect(":memory:")
    conn.row_factory = S.dict_factory
    assert conn.execute("select 1 as a, 2 as b, 3 as a").fetchall() == [{"a": 3, "b": 2}]
    got = []
    worker = threading.Thread(target=lambda: got.append(db.fetchData("select a from t")))
    worker.start()
    worker.join()
    assert got == [[(1,)]]


# ---------------------------------------------------------------- substring helper

@pytest.mark.parametrize("text, calls, piece", [
    ("abcd", [("", "")], "abcd"),
    ("key=value", [("=",)], "value"),
    ("a<b>x</b>y<b>z</b>", [("<b>", "</b>")], "x"),
    ("xabcab", [("abc", "b")], ""),                      # the end marker lies inside the start marker
    ("<p><b>1</b></p>", [("<p>", "</p>"), ("<b>", "</b>")], "1"),
    ("abc", [("q",)], ""),
    ("abc", [("q",), ("", "")], ""),
    ("abc", [("b", "zz")], ""),                          # an end marker that is not found
    ("abcdef", [("", "zz")], ""),
])
def test_myparse(text, calls, piece):
    p = B.myparse(text)
    for args in calls:
        assert p.x(*args) is p
    assert p.text() == piece and p.source == text and p.extracted_text == piece


def test_myparse_errors_change_nothing():
    p = B.myparse("abc")
    for args in ((None,), (None, "zz"), (1,), ("a", 2)):
        with pytest.raises(TypeError):
            p.x(*args)
    assert p.text() == "abc"
    assert B.myparse.__doc__ is None and B.myparse.__bases__ == (object,)


# ---------------------------------------------------------------- pyramid demo

MAIN = """\
Print various forms of pyramids
多种形式的金字塔打印
==================================================

1. Basic Pyramid:
1. 基本金字塔：
    *
   ***
  *****
 *******
*********

2. Reverse Pyramid:
2. 倒金字塔：
*********
 *******
  *****
   ***
    *

3. Number Pyramid:
3. 数字金字塔：
    1
   121
  12321
 1234321
123454321

4. Letter Pyramid:
4. 字母金字塔：
    A
   ABA
  ABCBA
 ABCDCBA
ABCDEDCBA

5. Hollow Pyramid:
5. 空心金字塔：
    *
   * *
  *   *
 *     *
*********

6. Diamond (Double Pyramid):
6. 菱形（双金字塔）：
    *
   ***
  *****
 *******
*********
 *******
  *****
   ***
    *

7. Even Rows Pyramid:
7. 偶数行金字塔：
    **
   ****
  ******
 ********
**********

==================================================
所有金字塔打印完成！
"""


def test_main(capsys):
    assert PY.main() is None
    assert capsys.readouterr().out == MAIN


PRINTERS = ["print_basic_pyramid", "print_reverse_pyramid", "print_number_pyramid", "print_letter_pyramid",
            "print_hollow_pyramid", "print_diamond", "print_even_pyramid"]


@pytest.mark.parametrize("name, one", zip(PRINTERS, ["*", "*", "1", "A", "*", "*", "**"]))
def test_small_pyramids(capsys, name, one):
    printer = getattr(PY, name)
    for rows in (0, -2):
        printer(rows)
        assert len(capsys.readouterr().out.splitlines()) == 3
    printer(rows=1)
    assert capsys.readouterr().out.splitlines()[3:] == [one]
    with pytest.raises(TypeError):
        printer(2.5)
    assert len(capsys.readouterr().out.splitlines()) == 3
    with pytest.raises(TypeError):
        printer(1, 2)


def test_wide_pyramids(capsys):
    PY.print_diamond(2)
    assert capsys.readouterr().out.splitlines()[3:] == [" *", "***", " *"]
    PY.print_number_pyramid(10)
    assert capsys.readouterr().out.splitlines()[-1] == "12345678910987654321"
    PY.print_letter_pyramid(27)
    assert "[" in capsys.readouterr().out.splitlines()[-1]


def test_pyramid_docs():
    assert "pyramid" in PY.__doc__.lower() and "金字塔" in PY.__doc__
    for name in PRINTERS:
        assert len(getattr(PY, name).__doc__.splitlines()) == 2


# ---------------------------------------------------------------- packaging declaration

def test_nothing_loads_the_packaging_module():
    code = ("import sys, pkgutil, tidewell, tidewell.tw_ui, tidewell.tw_api, tidewell.tw_core, tidestream\n"
            "print('tidewell.setup' in sys.modules)\n")
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT, timeout=120)
    assert res.returncode == 0, res.stderr
    assert res.stdout.splitlines()[-1] == "False"


def test_loading_it_declares_the_distribution(tmp_path):
    (tmp_path / "setuptools.py").write_text(textwrap.dedent("""
        calls = []
        def setup(**kwargs):
            calls.append(list(kwargs.items()))
            return "ignored"
    """))
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        import setuptools, tidewell
        import tidewell.setup as s
        print(setuptools.calls)
        print(sorted(n for n in vars(s) if not n.startswith("__")))
    """)
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT, timeout=120)
    assert res.returncode == 0, res.stderr
    calls, names = res.stdout.strip().splitlines()[-2:]
    [kwargs] = eval(calls)
    assert [k for k, _ in kwargs] == ["name", "version", "author", "description", "py_modules", "entry_points"]
    kwargs = dict(kwargs)
    assert kwargs["name"] == "tidewell" and kwargs["version"] == "0.1"
    assert kwargs["description"] == "A simple example package" and kwargs["py_modules"] == ["launch", "server"]
    assert kwargs["entry_points"] == {"console_scripts": ["tw = launch:start", "tidewell = launch:start"]}
    assert names == "['setup']"
