"""tw_ui.plot: `Plot` and its instance `plot` turn plain data into ECharts options (line, bar,
scatter with grouping, pie) and show them through `echarts`.

Most tests replace the module's `echarts` by a recorder and compare the whole option (keys
in order); a few go through the real `echarts` into the template manager.
"""
import importlib
import importlib.util
import inspect
import json

import pytest

import tidewell
import tidestream as ts
from tidewell import tw_ui
from tidewell.tw_core import main as twmain

P = importlib.import_module("tidewell.tw_ui.plot")
E = importlib.import_module("tidewell.tw_ui.echarts")

N = "数据"
LEGEND = {"data": [N], "bottom": "0"}
COLORS = ["#4C72B0", "#DD8452", "#55A868"]


pytestmark = pytest.mark.usefixtures("clean_manager")


@pytest.fixture
def shown(monkeypatch):
    """The keyword arguments of each `echarts` call; each call returns a new marker."""
    calls = []

    def echarts(*args, **kwargs):
        assert args == ()
        calls.append(kwargs)
        return ("handle", len(calls))
    monkeypatch.setattr(P, "echarts", echarts)
    return calls


def ordered(value):
    """A JSON text that keeps key order (so two dicts compare with their order)."""
    return json.dumps(value, ensure_ascii=False)


def only_option(calls):
    [kw] = calls
    assert list(kw) == ["option", "width", "height"]
    return kw["option"]


# ---------------------------------------------------------------- module

def test_module_and_class(capsys):
    assert P.echarts is E.echarts
    assert isinstance(P.plot, P.Plot) and type(P.plot) is P.Plot
    assert P.Plot.__bases__ == (object,) and "__init__" not in vars(P.Plot)
    assert [n for n in vars(P.Plot) if not n.startswith("__")] == ["line", "bar", "scatter", "pie"]
    assert vars(P.plot) == {} if hasattr(P.plot, "__dict__") else True
    assert tw_ui.plot is P.plot and tidewell.plot is P.plot and ts.plot is P.plot
    spec = importlib.util.spec_from_file_location(P.__name__, P.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert isinstance(again.plot, again.Plot) and capsys.readouterr() == ("", "")


SIGNATURES = {
    "line": "(self, x=None, y=None, data=None, x_label=None, y_label=None, title=None, color=None, "
            "width='800px', height='400px', smooth=False, grid=True, legend=True)",
    "bar": "(self, x=None, y=None, data=None, x_label=None, y_label=None, title=None, color=None, "
           "width='800px', height='400px', grid=True, legend=True)",
    "scatter": "(self, x=None, y=None, data=None, x_label=None, y_label=None, title=None, color=None, "
               "width='800px', height='400px', grid=True, legend=True, hue=None, hue_data=None)",
    "pie": "(self, data=None, labels=None, values=None, title=None, width='800px', height='400px', "
           "legend=True)",
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_signatures(name):
    assert str(inspect.signature(getattr(P.Plot, name))) == SIGNATURES[name]


@pytest.mark.parametrize("call", [
    lambda: P.plot.line(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13),
    lambda: P.plot.bar(smooth=True),
    lambda: P.plot.scatter(size=3),
    lambda: P.plot.pie(x=[1]),
    lambda: P.plot.pie([], [], [], None, "1px", "1px", True, "extra"),
], ids=["line-surplus", "bar-smooth", "scatter-size", "pie-x", "pie-surplus"])
def test_argument_errors(shown, call):
    with pytest.raises(TypeError):
        call()
    assert shown == []


# ---------------------------------------------------------------- line and bar

def axis_option(kind, x, y, title=None, legend=True, grid=True, x_label=None, y_label=None,
                color=None, smooth=False):
    series = {"name": N, "type": kind, "data": y}
    if kind == "line":
        series.update(smooth=smooth, lineStyle={"color": color} if color else {})
    else:
        series["itemStyle"] = {"color": color} if color else {}
    return {
        "title": {"text": title, "left": "center"} if title else {},
        "tooltip": {"trigger": "axis"},
        "legend": LEGEND if legend else {},
        "xAxis": {"type": "category", "data": x, "name": x_label},
        "yAxis": {"type": "value", "name": y_label},
        "grid": {"show": grid},
        "series": [series],
    }


AXIS_DATA = [
    # (call keywords, categories, values)
    ({}, None, None),
    ({"data": {10: 1, 20: 2}}, [10, 20], [1, 2]),
    ({"data": [3, 5, 7]}, [0, 1, 2], [3, 5, 7]),
    ({"data": [(10, 1), (20, 2)]}, [10, 20], [1, 2]),
    ({"data": ([10, 1], (20, 2))}, [10, 20], [1, 2]),
    ({"data": [(10, 1), 5]}, [0, 1], [(10, 1), 5]),
    ({"data": [(1, 2, 3)]}, [0], [(1, 2, 3)]),
    ({"data": []}, [], []),
    ({"data": ()}, [], []),
    ({"x": ["a"], "y": [1], "data": "text"}, ["a"], [1]),
    ({"x": ["a"], "y": [1], "data": 5}, ["a"], [1]),
    ({"x": ["a", "b"], "y": [1]}, ["a", "b"], [1]),
    ({"x": ["a"], "data": {"k": "v"}}, ["k"], ["v"]),
]


@pytest.mark.parametrize("kind", ["line", "bar"])
@pytest.mark.parametrize("kwargs, x, y", AXIS_DATA, ids=[f"a{i}" for i in range(len(AXIS_DATA))])
def test_axis_charts_read_their_data(shown, kind, kwargs, x, y):
    assert getattr(P.plot, kind)(**kwargs) == ("handle", 1)
    option = only_option(shown)
    assert ordered(option) == ordered(axis_option(kind, x, y))
    assert shown[0]["width"] == "800px" and shown[0]["height"] == "400px"


def test_axis_data_identity(shown):
    data = [3, 5]
    P.plot.line(data=data)
    assert only_option(shown)["series"][0]["data"] is data
    x, y = ["a"], [1]
    P.plot.bar(x, y)
    assert shown[1]["option"]["xAxis"]["data"] is x and shown[1]["option"]["series"][0]["data"] is y


@pytest.mark.parametrize("kind", ["line", "bar"])
@pytest.mark.parametrize("kwargs", [
    {"title": "T", "legend": False, "grid": False, "x_label": "X", "y_label": "Y", "color": "#f00"},
    {"title": "", "legend": 0, "grid": "yes", "color": ""},
    {"title": 0, "legend": [1], "grid": None, "color": None},
], ids=["all-on", "falsy", "odd"])
def test_axis_chart_options(shown, kind, kwargs):
    extra = {"smooth": "s"} if kind == "line" else {}
    getattr(P.plot, kind)(x=[1], y=[2], width=600, height="20vh", **kwargs, **extra)
    option = only_option(shown)
    expected = axis_option(kind, [1], [2], **kwargs, **({"smooth": "s"} if extra else {}))
    assert ordered(option) == ordered(expected)
    assert (shown[0]["width"], shown[0]["height"]) == (600, "20vh")


def test_line_positional_order(shown):
    P.plot.line([1], [2], None, "X", "Y", "T", "c", "1px", "2px", True, False, False)
    kw = shown[0]
    assert (kw["width"], kw["height"]) == ("1px", "2px")
    assert ordered(kw["option"]) == ordered(axis_option("line", [1], [2], title="T", legend=False,
                                                        grid=False, x_label="X", y_label="Y",
                                                        color="c", smooth=True))


# ---------------------------------------------------------------- scatter

def scatter_option(series, legend=LEGEND, title=None, grid=True, x_label=None, y_label=None):
    return {
        "title": {"text": title, "left": "center"} if title else {},
        "tooltip": {"trigger": "item"},
        "legend": legend,
        "xAxis": {"type": "value", "name": x_label, "nameLocation": "middle", "nameGap": 30,
                  "scale": True, "boundaryGap": False},
        "yAxis": {"type": "value", "name": y_label, "nameLocation": "middle", "nameGap": 40,
                  "nameRotate": 90, "axisLabel": {"rotate": 0}, "scale": True, "boundaryGap": False},
        "grid": {"show": grid},
        "series": series,
    }


def single(points, color=None):
    return [{"name": N, "type": "scatter", "data": points, "itemStyle": {"color": color} if color else {}}]


SCATTER_POINTS = [
    ({"x": [1, 2, 3], "y": [4, 5]}, [[1, 4], [2, 5]]),
    ({"x": (1, 2), "y": "ab"}, [[1, "a"], [2, "b"]]),
    ({"data": [5, 6]}, [[0, 5], [1, 6]]),
    ({"data": [(1, 2)]}, [[1, 2]]),
    ({"data": ([1, 2], (3, 4))}, [[1, 2], [3, 4]]),
    ({"data": [(1, 2), 3]}, [[0, (1, 2)], [1, 3]]),
    ({"data": {10: 1}}, [[10, 1]]),
    ({"data": "xy", "x": [1], "y": [2]}, []),
    ({"x": [1]}, []),
    ({"y": [1]}, []),
    ({"x": [], "y": []}, []),
    ({}, []),
]


@pytest.mark.parametrize("kwargs, points", SCATTER_POINTS, ids=[f"s{i}" for i in range(len(SCATTER_POINTS))])
def test_scatter_points(shown, kwargs, points):
    P.plot.scatter(**kwargs)
    option = only_option(shown)
    assert ordered(option) == ordered(scatter_option(single(points)))
    assert all(type(p) is list for p in option["series"][0]["data"])


def test_scatter_pair_points_are_list_copies(shown):
    pair = [1, 2]
    P.plot.scatter(data=[pair])
    point = only_option(shown)["series"][0]["data"][0]
    assert point == pair and point is not pair


def test_scatter_groups_by_hue_data(shown):
    P.plot.scatter(x=[1, 2, 3], y=[4, 5, 6], hue_data=[7, 8, 7], color="#000", title="G")
    option = only_option(shown)
    series = [{"name": "7", "type": "scatter", "data": [[1, 4], [3, 6]], "itemStyle": {"color": COLORS[0]}},
              {"name": "8", "type": "scatter", "data": [[2, 5]], "itemStyle": {"color": COLORS[1]}}]
    assert ordered(option) == ordered(scatter_option(series, legend={"data": [7, 8], "bottom": "0"}, title="G"))
    assert option["legend"]["data"][0] == 7          # the group values, not their text


def test_scatter_group_points_are_the_points_themselves(shown):
    P.plot.scatter(data=[5, 6, 7, 8], hue_data="abab")
    option = only_option(shown)
    assert [s["name"] for s in option["series"]] == ["a", "b"]
    assert option["series"][0]["data"] == [[0, 5], [2, 7]]


def test_scatter_colours_repeat_after_three_groups(shown):
    P.plot.scatter(data=[1, 2, 3, 4, 5], hue_data=["a", "b", "c", "d", "a"], legend=False)
    option = only_option(shown)
    assert [(s["name"], s["itemStyle"]["color"], len(s["data"])) for s in option["series"]] == \
        [("a", COLORS[0], 2), ("b", COLORS[1], 1), ("c", COLORS[2], 1), ("d", COLORS[0], 1)]
    assert option["legend"] == {}


@pytest.mark.parametrize("kwargs", [
    {"x": [1, 2], "y": [3, 4], "hue_data": [1], "color": "#123"},
    {"x": [1, 2], "y": [3, 4], "hue": "g", "color": "#123"},
    {"x": [1, 2], "y": [3, 4], "hue_data": None, "hue": [1, 2], "color": "#123"},
], ids=["length-differs", "hue-alone", "hue-list"])
def test_scatter_without_usable_groups_is_one_series(shown, kwargs):
    P.plot.scatter(**kwargs)
    assert ordered(only_option(shown)) == ordered(scatter_option(single([[1, 3], [2, 4]], "#123")))


def test_scatter_no_points_with_empty_hue_data(shown):
    P.plot.scatter(hue_data=[])
    assert ordered(only_option(shown)) == ordered(scatter_option([], legend={"data": [], "bottom": "0"}))
    P.plot.scatter(hue_data=(), legend=False)
    assert shown[1]["option"]["legend"] == {} and shown[1]["option"]["series"] == []


def test_scatter_group_names_are_text(shown):
    P.plot.scatter(data=[1, 2, 3], hue_data=[None, (1, 2), 1.5])
    assert [s["name"] for s in only_option(shown)["series"]] == ["None", "(1, 2)", "1.5"]


@pytest.mark.parametrize("kwargs, error", [
    ({"x": 5, "y": [1]}, TypeError),
    ({"x": {1, 2}, "y": [1, 2]}, TypeError),
    ({"data": [1, 2], "hue_data": [[1], [2]]}, TypeError),
    ({"data": [1, 2], "hue_data": 5}, TypeError),
], ids=["x-no-length", "x-no-index", "hue-unhashable", "hue-no-length"])
def test_scatter_shaping_errors_create_nothing(shown, kwargs, error):
    with pytest.raises(error):
        P.plot.scatter(**kwargs)
    assert shown == []


# ---------------------------------------------------------------- pie

def pie_option(slices, title=None, legend=True):
    return {
        "title": {"text": title, "left": "center"} if title else {},
        "tooltip": {"trigger": "item", "formatter": "{a} <br/>{b}: {c} ({d}%)"},
        "legend": {"orient": "vertical", "left": "left"} if legend else {},
        "series": [{"name": N, "type": "pie", "radius": "55%", "center": ["50%", "60%"], "data": slices}],
    }


PIE_DATA = [
    ({"data": {10: 1, 20: 2}}, [{"name": 10, "value": 1}, {"name": 20, "value": 2}]),
    ({"data": [{"name": "a", "value": 1, "extra": 2}, {"name": "b"}, 7, {"value": 3}]},
     [{"name": "a", "value": 1, "extra": 2}]),
    ({"data": ({"value": 1, "name": "t"},)}, [{"value": 1, "name": "t"}]),
    ({"labels": ["a", "b", "c"], "values": [1, 2]}, [{"name": "a", "value": 1}, {"name": "b", "value": 2}]),
    ({"labels": "ab", "values": (1, 2)}, [{"name": "a", "value": 1}, {"name": "b", "value": 2}]),
    ({"labels": [], "values": [1]}, []),
    ({"labels": ["a"]}, []),
    ({"data": {"d": 1}, "labels": ["a"], "values": [2]}, [{"name": "d", "value": 1}]),
    ({"data": "text", "labels": ["a"], "values": [2]}, []),
    ({}, []),
]


@pytest.mark.parametrize("kwargs, slices", PIE_DATA, ids=[f"p{i}" for i in range(len(PIE_DATA))])
def test_pie_slices(shown, kwargs, slices):
    P.plot.pie(**kwargs)
    assert ordered(only_option(shown)) == ordered(pie_option(slices))


def test_pie_keeps_the_given_slice_dicts(shown):
    slice_ = {"name": "a", "value": 1}
    P.plot.pie([slice_])
    assert only_option(shown)["series"][0]["data"][0] is slice_


def test_pie_options_and_size(shown):
    P.plot.pie({"a": 1}, None, None, "Share", 300, "30em", False)
    kw = shown[0]
    assert (kw["width"], kw["height"]) == (300, "30em")
    assert ordered(kw["option"]) == ordered(pie_option([{"name": "a", "value": 1}], title="Share", legend=False))


def test_pie_labels_that_cannot_be_walked(shown):
    with pytest.raises(TypeError):
        P.plot.pie(labels=5, values=[1])
    assert shown == []


# ---------------------------------------------------------------- through the real echarts

def test_each_call_makes_one_chart_component():
    a = P.plot.line(data=[1, 2])
    b = P.plot.pie({"x": 1})
    recs = list(twmain.cm.components.values())
    assert [r["type"] for r in recs] == ["echarts", "echarts"]
    assert [a.id, b.id] == [r["id"] for r in recs]
    assert recs[0]["content"]["width"] == "800px" and recs[0]["content"]["border"] is True
    assert recs[0]["handlers"] is None
    assert type(a).__name__ == "myprops" and a.option["series"][0]["type"] == "line"
    assert b.option["series"][0]["data"] == [{"name": "x", "value": 1}]


def test_plot_uses_the_modules_echarts_at_call_time(monkeypatch):
    seen = []
    monkeypatch.setattr(P, "echarts", lambda **kw: seen.append(kw) or "h")
    assert P.plot.bar(data=[1]) == "h" and len(seen) == 1
