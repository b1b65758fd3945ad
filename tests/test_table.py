"""tw_ui.table and tw_ui.tableprior: row normalisation, the table data, the live data dict
and its hooks, updateData, the component script calls, row clicks and the paged variant.

Records go to the template manager (no client id is set); pushes are counted by replacing
`update_cm` of tw_core.vuetify, commands by replacing the module's `send_message`.
"""
import datetime
import decimal
import importlib
import importlib.util
import math

import numpy as np
import pandas as pd
import pytest

import tidewell
from fakes import Recorder
from tidewell.tw_core import main as twmain

T = importlib.import_module("tidewell.tw_ui.table")
P = importlib.import_module("tidewell.tw_ui.tableprior")
V = importlib.import_module("tidewell.tw_core.vuetify")
TEMPLATE = importlib.import_module("tidewell.tw_core.template")

pytestmark = pytest.mark.usefixtures("clean_manager")


@pytest.fixture
def pushes(monkeypatch):
    log = []
    monkeypatch.setattr(V, "update_cm", log.append)
    return log


@pytest.fixture
def sent(monkeypatch):
    log = Recorder()
    monkeypatch.setattr(T, "send_message", log)
    monkeypatch.setattr(P, "send_message", log)
    return log


def records():
    return list(twmain.cm.components.values())


def col(key, label):
    return {"prop": key, "label": label, "sortable": False}


# ---------------------------------------------------------------- modules

@pytest.mark.parametrize("module, banner", [(T, "this is module table"), (P, "this is module tableprior")])
def test_loading_prints_the_banner(monkeypatch, module, banner):
    import tidewell.tw_core.print as twprint
    seen = Recorder()
    monkeypatch.setattr(twprint, "myprint", seen)
    spec = importlib.util.spec_from_file_location(module.__name__, module.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert seen.calls == [((banner,), {})] and again.myprint is seen and callable(again.table)


def test_module_names():
    tw_core = importlib.import_module("tidewell.tw_core")
    assert T.vuetify is tw_core.vuetify and T.send_message is tw_core.send_message
    assert T.AutoUpdateDict is V.AutoUpdateDict and P.AutoUpdateDict is TEMPLATE.AutoUpdateDict
    assert T.PANDAS_AVAILABLE is True and T.NP_AVAILABLE is True and T.pd is pd and T.np is np
    assert P.PANDAS_AVAILABLE is True and not hasattr(P, "NP_AVAILABLE") and not hasattr(P, "np")
    assert tidewell.table is T.table and tidewell.tableprior is P.table and P.testme is P.table
    assert T.__doc__ and P.__doc__


# ---------------------------------------------------------------- the table component data

def test_default_table(pushes):
    h = T.table()
    [rec] = records()
    data = h.data
    assert list(data) == ["options", "border", "_border", "row_class_name", "stripe", "tableData", "_css",
                          "show_overflow_tooltip", "show_selection", "height", "width", "highlight_current_row",
                          "fixed_columns", "empty_text", "testme", "table_layout", "render_key", "style", "columns"]
    assert list(data["options"]) == [k for k in list(data)[1:] if k not in ("_border", "columns")]
    assert data["tableData"] == [] and data["columns"] == [] and data["style"] == "width: 100%"
    assert data["empty_text"] == "No Data" and data["render_key"] == 0 and data["table_layout"] == "auto"
    assert data["options"]["tableData"] is data["tableData"]
    tpl = rec["content"]["template"]
    assert tpl.startswith('\n        <div style="margin-bottom: 15px;">') and tpl.endswith("</div>\n    ")
    assert "\\@row-click=\"(row, column, event) => onserver('onrowclick', row)\"" in tpl
    assert list(rec["handlers"]) == ["onrowclick"] and rec["content"]["options"]["data"] is data
    assert type(data).__name__ == "TableAutoUpdateDict" and isinstance(data, V.AutoUpdateDict)
    for name in ("setCurrent", "clearSelection", "toggleAllSelection", "updateData", "testme"):
        assert callable(vars(h)[name])
    assert data["testme"] == ""


@pytest.mark.parametrize("args, kwargs, rows", [
    (([{"a": 1}],), {"tableData": [{"b": 2}], "data": [{"c": 3}]}, [{"a": 1}]),
    ((), {"tableData": [{"b": 2}], "data": [{"c": 3}]}, [{"b": 2}]),
    ((), {"data": [{"c": 3}]}, [{"c": 3}]),
    ((), {"tableData": None, "data": [{"c": 3}]}, None),
])
def test_where_the_rows_come_from(args, kwargs, rows):
    assert T.table(*args, **kwargs).data["tableData"] == rows


@pytest.mark.parametrize("kwargs, text", [
    ({}, "No Data"), ({"empty_text": "none"}, "none"), ({"empty-text": "x", "empty_text": "y"}, "x")])
def test_empty_text(kwargs, text):
    assert T.table(**kwargs).data["empty_text"] == text


@pytest.mark.parametrize("style, width, expected", [
    (None, 300, "width: 300px"), (None, "300", "width: 300px"), ("color: red", "50%", "color: red; width: 50%"),
    ("max-width: 80%", 300, "max-width: 80%"), (None, 0, "width: 100%"), ("color: red", None, "color: red"),
    (None, "12rem", "width: 12rem"), (None, "auto", "width: autopx"),
])
def test_width_rule(style, width, expected):
    kwargs = {k: v for k, v in (("style", style), ("width", width)) if v is not None}
    for module in (T, P):
        assert module.table(**kwargs).data["style"] == expected


def test_columns_from_the_first_row_and_given_columns():
    h = T.table([{"name": "a", "firstName": "b"}, {"name": "c", "other": 1}])
    assert h.data["columns"] == [col("name", "Name"), col("firstName", "Firstname")]
    given = [{"prop": "name", "label": "N", "width": 80, "customTemplate": "<b>{{ item.name }}</b>"}]
    h = T.table([{"name": "a"}], columns=given)
    assert h.data["columns"] is given
    h.updateData([{"x": 1}])
    assert h.data["columns"] == [col("x", "X")]


def test_a_first_row_without_keys_registers_nothing():
    with pytest.raises(AttributeError):
        T.table([[1, 2]])
    assert records() == []


# ---------------------------------------------------------------- cells

@pytest.mark.parametrize("cell, expected", [
    (None, ""), (float("nan"), ""), (float("inf"), ""), (np.float64("-inf"), ""), (pd.NaT, ""), (pd.NA, ""),
    (np.datetime64("NaT"), ""), (decimal.Decimal("NaN"), ""),
    (0, 0), (False, False), ("", ""), ("nan", "nan"), (1.5, 1.5), ([1, 2], [1, 2]), ({"k": 1}, {"k": 1}),
    # cells the JSON frame would send as `true` go as their text; numpy numbers as numbers
    (datetime.date(2024, 5, 6), "2024-05-06"), (datetime.datetime(2024, 5, 6, 7, 8), "2024-05-06T07:08:00"),
    (datetime.time(9, 30), "09:30:00"), (pd.Timestamp("2024-05-06 07:08"), "2024-05-06T07:08:00"),
    (decimal.Decimal("1.25"), "1.25"), (np.int64(7), 7), (np.bool_(True), True), (np.float32(0.5), 0.5),
    (np.datetime64("2024-05-06"), "2024-05-06"), (b"x", "b'x'"),
])
def test_cell_rule(cell, expected):
    rows = [{"c": cell}]
    T.table(rows)
    got = rows[0]["c"]
    assert got == expected and type(got) is type(expected)


def test_in_place_for_table_copies_for_updates():
    mine = {"a": None, "b": float("nan")}
    rows = [mine, [1, 2], "text"]
    h = T.table(rows)
    assert h.data["tableData"] is rows and mine == {"a": "", "b": ""} and rows[1:] == [[1, 2], "text"]
    fresh = {"a": None}
    new = [fresh, (1,)]
    h.updateData(new)
    assert fresh == {"a": None} and h.data["tableData"] == [{"a": ""}, (1,)]
    assert h.data["tableData"][1] is new[1]


def test_data_frames():
    df = pd.DataFrame({"d": pd.to_datetime(["2024-01-02", None]), "v": [1.5, np.nan], "n": [1, 2]})
    h = T.table(df)
    assert h.data["tableData"] == [{"index": 0, "d": "2024-01-02T00:00:00", "v": 1.5, "n": 1},
                                   {"index": 1, "d": "", "v": "", "n": 2}]
    assert [c["prop"] for c in h.data["columns"]] == ["index", "d", "v", "n"]
    assert type(h.data["tableData"][0]["n"]) is int
    named = pd.DataFrame({"x": ["a", "b"]}, index=pd.Index([10, 20], name="id"))
    assert T.table(named).data["tableData"] == [{"id": 10, "x": "a"}, {"id": 20, "x": "b"}]
    # integer column labels (a frame made from an array) are named by their text
    h = T.table(pd.DataFrame(np.arange(4).reshape(2, 2)))
    assert h.data["tableData"] == [{"index": 0, "0": 0, "1": 1}, {"index": 1, "0": 2, "1": 3}]
    assert h.data["columns"][1:] == [col("0", "0"), col("1", "1")]
    assert T.table(pd.DataFrame()).data["tableData"] == []


def test_without_pandas_or_numpy(monkeypatch):
    monkeypatch.setattr(T, "PANDAS_AVAILABLE", False)
    df = pd.DataFrame({"a": [1]})
    d = T.table().data
    d["tableData"] = df  # not a frame now: stored as it is
    assert d["tableData"] is df
    rows = [{"a": None, "b": float("inf"), "c": float("nan"), "d": pd.NaT}]
    T.table(rows)
    assert rows[0]["a"] == "" and rows[0]["b"] == "" and rows[0]["c"] == "" and rows[0]["d"] == "NaT"
    monkeypatch.setattr(T, "NP_AVAILABLE", False)
    rows = [{"a": None, "b": float("inf")}]
    T.table(rows)
    assert rows[0]["a"] == "" and rows[0]["b"] == float("inf")


# ---------------------------------------------------------------- updateData and the live data dict

def test_update_data(pushes):
    h = T.table([{"a": 1}])
    built = h.data["options"]["tableData"]
    for empty in (None, [], pd.DataFrame()):
        h.updateData(empty)
        assert h.data["tableData"] == [{"a": 1}] and h.data["render_key"] == 0
    h.updateData([{"b": 2}])
    assert h.data["tableData"] == [{"b": 2}] and h.data["render_key"] == 2
    assert h.data["options"]["tableData"] is built
    h.testme(pd.DataFrame({"c": [3]}))
    assert h.data["tableData"] == [{"index": 0, "c": 3}] and h.data["render_key"] == 4
    h.updateData(({"t": 1},))
    assert h.data["tableData"] == ({"t": 1},) and h.data["columns"] == [] and h.data["render_key"] == 5
    assert pushes and set(pushes) == {h.id}


def test_writes_of_table_data(pushes):
    h = T.table([{"a": 1}])
    d = h.data
    pushes.clear()
    h.tableData = pd.DataFrame({"x": [None]})   # attribute of the handle: written and pushed at once
    assert d["tableData"] == [{"index": 0, "x": ""}] and d["render_key"] == 1 and pushes == [h.id]
    pushes.clear()
    mine = [{"y": None}]
    d["tableData"] = mine                        # item of the data: stored, pushed at the next flush
    assert d["tableData"] == [{"y": ""}] and mine == [{"y": None}] and d["render_key"] == 2
    assert pushes == [] and d._needs_update
    h.data
    assert pushes == [h.id]
    d._needs_update = False
    d["tableData"] = pd.DataFrame()              # an empty frame changes nothing, not even the flag
    assert d["tableData"] == [{"y": ""}] and d._needs_update is False
    for value, key in ((None, 2), ([], 2), (({"t": 1},), 2)):
        d["tableData"] = value
        assert d["tableData"] == value and d["render_key"] == key
    d.tableData = [{"z": 1}]                     # attribute of the data: the same table data write
    assert d["columns"] == [col("z", "Z")] and d["render_key"] == 3
    d.update({"tableData": [{"raw": None}]})
    assert d["tableData"] == [{"raw": None}] and d["render_key"] == 3
    del d["render_key"]
    d["tableData"] = [{"a": 1}]
    assert d["render_key"] == 1
    with pytest.raises(AttributeError):
        d["tableData"] = [None]
    assert d["tableData"] == [None]


def test_explicit_hook_calls(pushes):
    h = T.table([{"a": 1}])
    d = h.data
    d.__setitem__("tableData", pd.DataFrame({"v": [1]}))
    assert d["tableData"] == [{"index": 0, "v": 1}] and d["render_key"] == 3
    d.__setattr__("tableData", [{"w": 1}])
    assert d["tableData"] == [{"w": 1}] and d["render_key"] == 5
    d.__setitem__("other", pd.DataFrame({"v": [2]}))
    assert d["other"] == [{"index": 0, "v": 2}]
    d["other"] = frame = pd.DataFrame({"v": [2]})
    assert d["other"] is frame
    d.__setitem__("tableData", pd.DataFrame())
    assert d["tableData"] == [] and d["render_key"] == 5


def test_attribute_rule_of_the_data():
    h = T.table()
    d = h.data
    d.stripe = True
    assert d["stripe"] is True and d["options"]["stripe"] is True
    d["stripe"] = False
    h.stripe = False
    assert d["options"]["stripe"] is True and d["stripe"] is False


# ---------------------------------------------------------------- browser commands and clicks

def test_script_calls(sent):
    h = T.table([{"a": 1}])
    h.setCurrent(2)
    h.clearSelection()
    h.toggleAllSelection()
    assert [c[0] for c in sent.calls] == [
        ("call_method", {"cid": h.id, "method": "eval_js", "args": {"rowIndex": 2},
                         "script": "inner_refs.myTableRef.setCurrentRow(inner_refs.myTableRef.data[rowIndex]);"}),
        ("call_method", {"cid": h.id, "method": "eval_js", "args": {},
                         "script": "inner_refs.myTableRef.clearSelection();"}),
        ("call_method", {"cid": h.id, "method": "eval_js", "args": {},
                         "script": "inner_refs.myTableRef.toggleAllSelection();"}),
    ]
    assert list(sent.calls[0][0][1]) == ["cid", "method", "args", "script"]


def test_row_click():
    got = Recorder()
    h = T.table([{"a": 1}], onrowclick=got)
    event = object()
    assert h.resource["handlers"]["onrowclick"](event) is None and got.calls == [((event,), {})]
    assert T.table([{"a": 1}]).resource["handlers"]["onrowclick"](event) is None


def test_row_click_through_the_dispatcher():
    import asyncio
    from tidewell.tw_modules.handlers import handle_component_event

    got = []
    h = T.table([{"a": 1}], onrowclick=lambda e: got.append(e.value))
    asyncio.run(handle_component_event({}, h.id, "onrowclick", {"a": 1}, {}, None))
    assert got == [{"a": 1}]


# ---------------------------------------------------------------- the paged variant

def test_paged_table_data():
    h = P.table([{"a": 1, "b": float("nan")}])
    d = h.data
    assert list(d) == ["options", "border", "row_class_name", "stripe", "tableData", "_css", "show_overflow_tooltip",
                       "show_selection", "height", "width", "highlight_current_row", "fixed_columns", "testme",
                       "table_layout", "pagination", "render_key", "style", "columns"]
    assert d["pagination"] == {"total": 1, "page_size": 10, "current_page": 1, "page_sizes": [10, 20, 30, 50, 100],
                               "layout": "prev, pager, next, jumper, ->, total, sizes", "background": False,
                               "hide_on_single_page": True}
    assert d["options"]["pagination"] is d["pagination"] and math.isnan(d["tableData"][0]["b"])
    assert isinstance(d, TEMPLATE.AutoUpdateDict) and list(h.resource["handlers"]) == ["onrowclick", "onpagechange"]
    tpl = h.resource["content"]["template"]
    assert tpl.startswith("\n        <div>\n") and "<!-- 分页组件 -->" in tpl and ":empty-text" not in tpl
    assert "\\@current-change=\"(current) => onserver('onpagechange', { type: 'current', value: current })\"" in tpl


@pytest.mark.parametrize("kwargs, key, value", [
    ({"pagination": {"page_size": 20}, "page_size": 50}, "page_size", 20),
    ({"page_size": 50}, "page_size", 50),
    ({"total": 1000}, "total", 1000),
    ({"pagination": {"total": 1000}}, "total", 1000),
    ({"tableData": []}, "total", 0),
])
def test_pagination_record(kwargs, key, value):
    assert P.table(**{"tableData": [{"a": 1}, {"a": 2}], **kwargs}).data["pagination"][key] == value


def test_paged_failures():
    with pytest.raises(AttributeError):
        P.table([], pagination=[1])
    with pytest.raises(TypeError):
        P.table(5, total=3)


def test_paged_update_data():
    h = P.table([{"a": 1}])
    rows = [{"a": None}, {"a": 2}]
    h.updateData(rows)
    assert h.data["tableData"] is rows and rows[0]["a"] is None and h.data["pagination"]["total"] == 2
    h.updateData(rows, total=250, current_page=3)
    assert (h.data["pagination"]["total"], h.data["pagination"]["current_page"]) == (250, 3)
    h.updateData(rows, total=0)
    assert h.data["pagination"]["total"] == 0
    for empty in ([], pd.DataFrame(), None):
        h.updateData(empty)
        assert h.data["pagination"]["total"] == 0 and h.data["tableData"] is rows
    h.testme([{"b": 1}])
    assert h.data["pagination"] == {**h.data["pagination"], "total": 1, "current_page": 3}
    assert h.data["columns"] == [col("b", "B")]


def test_paged_hooks():
    h = P.table([{"a": 1}], pagination={"page_size": 20})
    d = h.data
    old = d["pagination"]
    d.__setitem__("tableData", [{"r": i} for i in range(7)])
    assert d["pagination"] is not old and d["pagination"] == {**old, "total": 7}
    assert d["options"]["pagination"] is old
    d["tableData"] = pd.DataFrame({"v": [np.nan]})
    assert math.isnan(d["tableData"][0]["v"]) and d["columns"] == [col("index", "Index"), col("v", "V")]
    d["pagination"] = None
    with pytest.raises(TypeError):
        d.__setitem__("tableData", [{"a": 1}])


class Ev:
    def __init__(self, **kw):
        self.__dict__.update(kw)


@pytest.mark.parametrize("event, expected", [
    (Ev(value={"type": "current", "value": 3}, data={}), {"type": "current", "value": 3}),
    (Ev(value=0, data=None), {}),
    (Ev(value=0, data={"x": 2}), {"x": 2}),
    (Ev(_data={"value": 0, "data": {"x": 1}}), {"x": 1}),
    (Ev(_data={"value": 5}, value={"no": 1}), 5),
    ({"type": "size", "value": 20}, {"type": "size", "value": 20}),
])
def test_page_change_event(event, expected):
    got = Recorder()
    h = P.table([], onpagechange=got)
    assert h.resource["handlers"]["onpagechange"](event) is None
    assert got.calls == [((expected,), {})]
    P.table([]).resource["handlers"]["onpagechange"](event)  # no callback: nothing happens


def test_timestamps_as_pandas_writes_them():
    values = ["1969-12-31 23:59:59.999999999", "1970-01-01", "2024-02-29 12:34:56.5", "1677-09-22 00:12:43.145224193",
              "2262-04-11 23:47:16.854775807", "2000-01-01 00:00:00.000001", "2000-01-01 00:00:00.000000001", None]
    df = pd.DataFrame({"t": pd.to_datetime(values)})
    expected = ["" if v is pd.NaT else v.isoformat() for v in df["t"]]
    assert [r["t"] for r in T.table(df).data["tableData"]] == expected
    assert [r["t"] for r in P.table(df).data["tableData"]][-1] == "NaT"   # the paged table cleans nothing
    aware = pd.DataFrame({"t": pd.to_datetime(["2024-01-01 10:00"]).tz_localize("Europe/Oslo")})
    assert T.table(aware).data["tableData"][0]["t"] == "2024-01-01T10:00:00+01:00"
