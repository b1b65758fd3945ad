"""tw_ui.splitter, tw_ui.tabs, tw_ui.carousel and tw_ui.panel: containers whose sections (panels,
tab panes, slides, the panel's body) receive the widgets created inside their `with` blocks.

Records go to the template manager (no client id is set); each test starts with it empty.
"""
import importlib
import importlib.util
import inspect
import re
import sys

import pytest

import tidestream as ts
import tidewell
from tidewell import tw_ui
from tidewell.tw_core import inner_context

from layout_support import SLOT8, data_of, manager, pushes, record, records, template_of  # noqa: F401

S = importlib.import_module("tidewell.tw_ui.splitter")
T = importlib.import_module("tidewell.tw_ui.tabs")
C = importlib.import_module("tidewell.tw_ui.carousel")
P = importlib.import_module("tidewell.tw_ui.panel")

PANEL_ID = re.compile(r"^([0-9a-f]{8})-panel-(\d+)$")
TAB_ID = re.compile(r"^([0-9a-f]{8})-tab-(\d+)$")
ITEM_ID = re.compile(r"^([0-9a-f]{8})-item-(\d+)$")


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


# ---------------------------------------------------------------- the modules

@pytest.mark.parametrize("mod, name, signature, names", [
    (S, "splitter", "(panels=2, layout='horizontal', panel_sizes=None, panel_mins=None, panel_maxs=None, "
                    "height='200px', **kwargs)", ["inner_context", "splitter", "uuid", "vuetify"]),
    (T, "tabs", "(tab_titles, **kwargs)", ["inner_context", "tabs", "uuid", "vuetify"]),
    (C, "carousel", "(**kwargs)", ["carousel", "inner_context", "uuid", "vuetify"]),
    (P, "panel", "(**kwargs)", ["panel", "vuetify"]),
])
def test_module_names_and_loading(mod, name, signature, names, capsys):
    fn = getattr(mod, name)
    assert getattr(tw_ui, name) is fn and getattr(tidewell, name) is fn and getattr(ts, name) is fn
    assert str(inspect.signature(fn)) == signature
    assert mod.vuetify is tidewell.tw_core.vuetify and mod.__doc__
    assert sorted(n for n in vars(mod) if not n.startswith("_")) == names
    spec = importlib.util.spec_from_file_location(mod.__name__, mod.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert capsys.readouterr() == ("", "") and records() == []


# ---------------------------------------------------------------- splitter

def panels_of(rec):
    t = template_of(rec)
    box = t.children[0]
    split = box.find("el-splitter")
    return box, split, split.find_all("el-splitter-panel")


def test_splitter_defaults():
    ctxs = S.splitter()
    [rec] = records()
    assert data_of(rec) == {} and rec["handlers"] is None
    box, split, panels = panels_of(rec)
    assert box.tag == "div" and box.attrs["style"] == "height: 200px; margin:10px; box-shadow: 0 0 10px #e4e7ed;"
    assert split.attrs[":layout"] == "'horizontal'"
    assert len(panels) == 2
    for i, (panel, ctx) in enumerate(zip(panels, ctxs)):
        # resizable, not collapsible, no size, minimum or maximum
        assert not {"size", ":min", ":max", ":resizable", ":collapsible"} & set(panel.attrs)
        [slot] = panel.children
        assert slot.attrs == {"id": ctx.sec_id, "index": str(i), "style": "margin:10px"}
        assert isinstance(ctx, inner_context)
        assert (ctx.id, ctx.index, ctx.owner) == (rec["id"], ctx.sec_id, "columns")
        prefix, n = PANEL_ID.match(ctx.sec_id).groups()
        assert SLOT8.match(prefix) and int(n) == i
    assert ctxs[0].sec_id[:8] == ctxs[1].sec_id[:8]


def test_splitter_options():
    ctxs = S.splitter(3, "vertical", [30, "30%", "1px", "ignored"], [100], ["80%", 2.5], 300,
                      resizable=0, collapsible=True, style="color: red", handlers={"x": print})
    rec = records()[0]
    box, split, panels = panels_of(rec)
    assert split.attrs[":layout"] == "'vertical'" and box.attrs["style"].startswith("height: 300; ")
    assert [p.attrs.get("size") for p in panels] == ["30", "30%", "1px"]
    # minimums and maximums are bound: a number stays a number, a length becomes a string literal
    assert [p.attrs.get(":min") for p in panels] == ["100", None, None]
    assert [p.attrs.get(":max") for p in panels] == ['"80%"', "2.5", None]
    for p in panels:
        assert p.attrs[":resizable"] == "false" and p.attrs[":collapsible"] == "true"
    assert len(ctxs) == 3 and rec["handlers"] is None and data_of(rec) == {}
    assert "style" not in rec["content"]["options"]


@pytest.mark.parametrize("panels", [0, -2])
def test_splitter_without_panels(panels):
    assert S.splitter(panels) == []
    [rec] = records()
    assert panels_of(rec)[2] == []


@pytest.mark.parametrize("kwargs, message", [
    (dict(layout="diagonal"), "layout must be 'horizontal' or 'vertical', not 'diagonal'"),
    (dict(layout="'+alert(1)+'"), "layout must be"),
    (dict(layout=None), "layout must be"),
    (dict(panel_sizes=["30%' @click='x"]), r"panel_sizes\[0\] must be a number or a CSS length"),
    (dict(panel_mins=[10, "alert(document.cookie)"]), r"panel_mins\[1\] must be a number or a CSS length"),
    (dict(panel_maxs=[True]), r"panel_maxs\[0\] must be"),
    (dict(panel_maxs=[float("nan")]), r"panel_maxs\[0\] must be"),
    (dict(panel_sizes=["30 %"]), r"panel_sizes\[0\] must be"),
], ids=["layout", "layout-code", "layout-none", "size-attr", "min-code", "max-bool", "max-nan", "size-space"])
def test_splitter_refuses_what_would_become_template_code(kwargs, message):
    with pytest.raises(ValueError, match=message):
        S.splitter(**kwargs)
    assert records() == []


@pytest.mark.parametrize("call, error", [
    (lambda: S.splitter("2"), TypeError),
    (lambda: S.splitter(2.0), TypeError),
    (lambda: S.splitter(2, "horizontal", None, None, None, "1px", 7), TypeError),
    (lambda: S.splitter(2, panel_sizes=5), TypeError),
], ids=["panels-text", "panels-float", "seven-positional", "sizes-no-length"])
def test_splitter_errors_register_nothing(call, error):
    with pytest.raises(error):
        call()
    assert records() == []


def test_splitter_height_is_escaped():
    S.splitter(height='1px" onclick="x')
    box = panels_of(records()[0])[0]
    assert box.attrs["style"].startswith('height: 1px" onclick="x;') and "onclick" not in box.attrs


def test_splitter_sections_receive_their_widgets():
    a, b = S.splitter()
    with b as owner:
        w = tidewell.vuetify("<b>in panel 1</b>")
    after = tidewell.vuetify("<p>after</p>")
    assert owner == a.id
    assert (record(w.id)["parent"], record(w.id)["slot"]) == (a.id, b.sec_id)
    assert record(after.id)["parent"] is None


# ---------------------------------------------------------------- tabs

def test_tabs_data_template_and_sections():
    ctxs = T.tabs(["one", 2, None], style="x", css_class="c")
    [rec] = records()
    data = data_of(rec)
    assert list(data) == ["type", "tab_position", "closable", "addable", "editable", "stretch", "active_name",
                          "tab_list"]
    assert [data[k] for k in list(data)[:7]] == ["", "top", False, False, False, False, "0"]
    assert [(t["name"], t["label"]) for t in data["tab_list"]] == [("0", "one"), ("1", 2), ("2", None)]
    assert [list(t) for t in data["tab_list"]] == [["id", "name", "label"]] * 3
    assert [c.index for c in ctxs] == [0, 1, 2]
    assert [c.sec_id for c in ctxs] == [t["id"] for t in data["tab_list"]]
    assert len({TAB_ID.match(c.sec_id).group(1) for c in ctxs}) == 1
    assert [int(TAB_ID.match(c.sec_id).group(2)) for c in ctxs] == [0, 1, 2]
    assert all(c.id == rec["id"] and c.owner == "columns" for c in ctxs)
    assert rec["handlers"] is None and "_css_class" not in data and "style" not in rec["content"]["options"]

    top = template_of(rec).children[0]
    assert top.tag == "el-tabs"
    assert {k: v for k, v in top.attrs.items()} == {
        ":type": "data.type", ":tab-position": "data.tab_position", ":closable": "data.closable",
        ":addable": "data.addable", ":editable": "data.editable", ":stretch": "data.stretch",
        ":model-value": "data.active_name"}
    pane = top.find("el-tab-pane")
    assert pane.attrs == {"v-for": "tab in data.tab_list", ":key": "tab.id", ":name": "tab.name",
                          ":label": "tab.label", ":closable": "data.closable"}
    body = pane.children[0]
    assert body.attrs == {":id": "tab.id", "class": "tab-pane-container",
                          "style": "padding: 16px; min-height: 100px;"}


def test_tabs_keywords_are_copied():
    T.tabs(["a", "b"], type="border-card", tab_position="left", closable=True, addable=1, editable="yes",
           stretch=True, active_name="1")
    data = data_of(records()[0])
    assert [data[k] for k in list(data)[:7]] == ["border-card", "left", True, 1, "yes", True, "1"]


class Titles(list):
    pass


@pytest.mark.parametrize("titles, message", [
    (("a", "b"), "tab_titles必须是字符串数组"),
    ("ab", "tab_titles必须是字符串数组"),
    (None, "tab_titles必须是字符串数组"),
    ([], "tab_titles不能为空数组"),
    (Titles(), "tab_titles不能为空数组"),
])
def test_tabs_refuses_titles(titles, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        T.tabs(titles)
    assert records() == []


def test_tabs_accepts_a_list_subclass_and_needs_titles():
    assert len(T.tabs(Titles(["x"]))) == 1
    assert len(T.tabs(tab_titles=["x", "y"])) == 2
    with pytest.raises(TypeError):
        T.tabs()
    with pytest.raises(TypeError):
        T.tabs(["a"], ["b"])


def test_tabs_sections_receive_their_widgets():
    ctxs = T.tabs(["a", "b", "c"])
    with ctxs[2]:
        w = tidewell.vuetify("<b>third</b>")
    assert (record(w.id)["parent"], record(w.id)["slot"]) == (ctxs[2].id, ctxs[2].sec_id)


# ---------------------------------------------------------------- carousel

def test_carousel_defaults(pushes):
    res = C.carousel()
    [rec] = records()
    data = data_of(rec)
    assert list(data) == ["_css", "options", "width", "items_count", "item_ids", "items"]
    assert data["options"] == {"autoplay": True, "direction": "horizontal"}
    assert data["width"] == "200px" and data["items_count"] == 3
    assert ".carousel-item-content {" in data["_css"] and "/* Element Plus Carousel默认奇偶项背景色效果 */" in data["_css"]
    assert ".el-carousel__item:nth-child(2n + 1) {\n    background-color: #d3dce6;" in data["_css"]
    ids = data["item_ids"]
    assert [int(ITEM_ID.match(i).group(2)) for i in ids] == [0, 1, 2]
    assert len({i[:8] for i in ids}) == 3               # a prefix per slide
    m = res.items
    assert data["items"] is m and pushes == [res.id] and rec["handlers"] is None
    assert m.parent_res is res and m.item_ids is ids
    for i in range(3):
        ctx = m[i]
        assert isinstance(ctx, inner_context) and ctx is m.items[i]
        assert (ctx.id, ctx.index, ctx.sec_id, ctx.owner) == (res.id, 0, ids[i], "columns")
    for bad in (3, -1):
        with pytest.raises(IndexError, match=rf"^Item index {bad} out of range$"):
            m[bad]
    with pytest.raises(TypeError):
        m["x"]
    assert m.add() is m[2] and len(list(m)) == 3 and not hasattr(m, "__len__")

    top = template_of(rec).children[0]
    assert top.tag == "el-carousel" and top.attrs["min-height"] == "100px"
    assert top.attrs[":style"] == "{width: data.width, textAlign: 'center'}" and top.attrs["v-bind"] == "data.options"
    item = top.find("el-carousel-item")
    assert item.attrs == {"v-for": "(id, index) in data.item_ids", ":key": "id"}
    assert item.children[0].attrs == {":id": "id", "class": "carousel-item-content"}


def test_carousel_options_and_data_dict():
    given = {"keep": 1}
    res = C.carousel(data=given, width="50%", items=2, autoplay=False, direction="vertical", height="150px",
                     indicator_position="outside", visible=False)
    data = data_of(record(res.id))
    assert data["options"] == {"autoplay": False, "direction": "vertical", "height": "150px",
                               "indicator-position": "outside", "visible": False}
    assert data["width"] == "50%" and data["items_count"] == 2 and len(data["item_ids"]) == 2
    assert list(given) == ["keep", "_css", "options", "width", "items_count", "item_ids"]
    assert data["keep"] == 1 and data is not given
    assert record(res.id)["content"]["options"]["visible"] is True


@pytest.mark.parametrize("count", [0, -1])
def test_carousel_without_slides(count):
    res = C.carousel(items=count)
    assert data_of(record(res.id))["item_ids"] == [] and list(res.items) == [] and res.items.add() is None
    with pytest.raises(IndexError, match="^Item index 0 out of range$"):
        res.items[0]


@pytest.mark.parametrize("call", [lambda: C.carousel(3), lambda: C.carousel(items="3"),
                                  lambda: C.carousel(items=2.0)], ids=["positional", "text", "float"])
def test_carousel_errors_register_nothing(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


def test_carousel_manager_class_per_call_and_sections():
    a, b = C.carousel(), C.carousel(items=1)
    assert type(a.items).__name__ == "CarouselItemsManager" and type(a.items) is not type(b.items)
    assert type(a.items).__qualname__ == "carousel.<locals>.CarouselItemsManager"
    assert type(a.items).add.__qualname__ == "carousel.<locals>.CarouselItemsManager.add"
    assert type(a.items).__mro__[1:] == (object,)
    with a.items[1]:
        w = tidewell.vuetify("<b>slide 1</b>")
    assert (record(w.id)["parent"], record(w.id)["slot"]) == (a.id, a.items[1].sec_id)


# ---------------------------------------------------------------- panel

def box_of(rec):
    return template_of(rec).children[0]


def test_panel_defaults():
    res = P.panel()
    rec = record(res.id)
    assert data_of(rec) == {"align": "", "style": "border-radius: 5px;margin-bottom: 15px;", "title": ""}
    box = box_of(rec)
    assert box.attrs == {"class": "inline-flex pa-2 border", ":style": "data.style", "style": "min-height:30px;",
                         ":align": "data.align"}
    title, body = box.children
    assert title.tag == "h2" and title.attrs["v-if"] == "data.title" and title.text == "{{data.title}}"
    assert body.attrs == {"data-content": "true", "class": "panel-content", "style": "width: 100%; height: 100%;"}
    assert rec["handlers"] is None


@pytest.mark.parametrize("kwargs, style", [
    (dict(radius=0), "margin-bottom: 15px;"),
    (dict(css_class="rounded-0 mt-1"), "margin-bottom: 15px;"),
    (dict(radius=0.0), "border-radius: 0.0px;margin-bottom: 15px;"),
    (dict(radius="1em"), "border-radius: 1em;margin-bottom: 15px;"),
    (dict(elevation=1), "border-radius: 5px;box-shadow: 0px 1px 8px 0px rgba(0, 0, 0, 0.2);margin-bottom: 15px;"),
    (dict(elevation=3, color="#eef"),
     "border-radius: 5px;background-color: #eef;box-shadow: 0px 3px 8px 2px rgba(0, 0, 0, 0.2);margin-bottom: 15px;"),
    (dict(elevation=-1), "border-radius: 5px;margin-bottom: 15px;"),
    (dict(width=300, height="50%"), "border-radius: 5px;margin-bottom: 15px;width: 300px;height: 50%;"),
    (dict(width=0, height=2.5), "border-radius: 5px;margin-bottom: 15px;height: 2.5px;"),
    (dict(style="color: red"), "border-radius: 5px;margin-bottom: 15px;"),
])
def test_panel_style(kwargs, style):
    assert data_of(record(P.panel(**kwargs).id))["style"] == style


@pytest.mark.parametrize("kwargs, cls", [
    (dict(css_class="mt-4"), "inline-flex mt-4 border"),
    (dict(css_class="map-layer"), "inline-flex map-layer border"),
    (dict(css_class="bordered"), "inline-flex bordered pa-2"),
    (dict(border=False), "inline-flex pa-2"),
    (dict(css_class="border-0"), "inline-flex border-0 pa-2"),
    (dict(className="x"), "inline-flex x pa-2 border"),
    (dict(css_class="a", className="b"), "inline-flex a pa-2 border"),
    (dict(css_class='x" @click="alert(1)'), 'inline-flex x" @click="alert(1) pa-2 border'),
])
def test_panel_classes(kwargs, cls):
    box = box_of(record(P.panel(**kwargs).id))
    assert box.attrs["class"] == cls and "@click" not in box.attrs


def test_panel_data_dict_title_and_body():
    given = {"keep": 1, "style": "old", "title": "old"}
    res = P.panel(data=given, title="Hello", align="center", visible=False)
    data = data_of(record(res.id))
    assert data == {"keep": 1, "style": "border-radius: 5px;margin-bottom: 15px;", "title": "Hello",
                    "align": "center"}
    assert given["title"] == "Hello" and data is not given
    assert record(res.id)["content"]["options"]["visible"] is True
    with res:
        w = tidewell.vuetify("<b>inside</b>")
    assert (record(w.id)["parent"], record(w.id)["slot"]) == (res.id, None)


@pytest.mark.parametrize("call, error", [
    (lambda: P.panel(elevation="1"), TypeError),
    (lambda: P.panel(elevation=None), TypeError),
    (lambda: P.panel(data=[]), TypeError),
    (lambda: P.panel(css_class=5), TypeError),
    (lambda: P.panel({}), TypeError),
])
def test_panel_errors_register_nothing(call, error):
    with pytest.raises(error):
        call()
    assert records() == []
