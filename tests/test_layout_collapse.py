"""tw_ui.collapse: an accordion of items, each with a title section and a content section,
handed out by the item manager `items` of the returned handle.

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

from layout_support import data_of, manager, pushes, record, records, template_of  # noqa: F401

M = importlib.import_module("tidewell.tw_ui.collapse")
ITEM_ID = re.compile(r"^[0-9a-f]{8}-collapse-(\d+)$")


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


def test_module_names_and_signature():
    assert tw_ui.collapse is M.collapse and tidewell.collapse is M.collapse and ts.collapse is M.collapse
    assert str(inspect.signature(M.collapse)) == "(**kwargs)"
    assert M.vuetify is tidewell.tw_core.vuetify and M.inner_context is inner_context
    assert sorted(n for n in vars(M) if not n.startswith("_")) == ["collapse", "inner_context", "uuid", "vuetify"]


def test_loading_prints_and_registers_nothing(capsys):
    spec = importlib.util.spec_from_file_location(M.__name__, M.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert capsys.readouterr() == ("", "") and records() == []


def test_defaults(pushes):
    res = M.collapse()
    [rec] = records()
    data = data_of(rec)
    assert list(data) == ["accordion", "value", "expand_icon_position", "item_ids", "titles_list",
                          "item_count", "items"]
    assert (data["accordion"], data["value"], data["expand_icon_position"]) == (False, "", "right")
    assert data["titles_list"] == ["默认标题"] and data["item_count"] == 1
    [item_id] = data["item_ids"]
    assert ITEM_ID.match(item_id).group(1) == "0"
    assert rec["handlers"] is None
    m = res.items
    assert data["items"] is m and pushes == [res.id]
    assert len(m) == 1 and m.parent_res is res and m.item_ids is data["item_ids"]
    item = m[0]
    assert item is m.items[0] and item.title == "title_0"
    assert isinstance(item.header, inner_context) and isinstance(item.content, inner_context)
    assert (item.header.id, item.header.index, item.header.sec_id, item.header.owner) == \
        (res.id, 0, "title_" + item_id, "columns")
    assert (item.content.id, item.content.index, item.content.sec_id) == (res.id, 0, item_id)


def test_template():
    M.collapse(items=["a", "b"])
    t = template_of(records()[0])
    top = t.children[0]
    assert top.tag == "el-collapse"
    assert top.attrs["v-model"] == "data.value" and top.attrs[":accordion"] == "data.accordion"
    # the icon position reaches Element Plus under its kebab-case name
    assert top.attrs[":expand-icon-position"] == "data.expand_icon_position"
    assert ":expand_icon_position" not in top.attrs
    item = top.find("el-collapse-item")
    assert item.attrs["v-for"] == "(title, index) in data.titles_list"
    assert item.attrs[":key"] == "data.item_ids[index]" and item.attrs[":title"] == "title"
    assert item.attrs[":name"] == "index.toString()"
    slot = item.find("template")
    assert "v-slot:title" in slot.attrs
    head = slot.children[0]
    assert head.attrs[":id"] == "`title_${data.item_ids[index]}`" and head.text == "{{ title }}"
    body = item.find("div", **{"class": "collapse-item-content"})
    assert body.attrs[":id"] == "data.item_ids[index]" and body.children == []


def test_items_options_and_data_dict():
    given = {"keep": 1}
    res = M.collapse(items=("x", "y", "z"), accordion=True, value="1", expand_icon_position="left",
                     data=given, visible=False, handlers={"a": print})
    rec = record(res.id)
    data = data_of(rec)
    assert data["titles_list"] == ["x", "y", "z"] and data["item_count"] == 3
    assert (data["accordion"], data["value"], data["expand_icon_position"]) == (True, "1", "left")
    assert [int(ITEM_ID.match(i).group(1)) for i in data["item_ids"]] == [0, 1, 2]
    assert len({i[:8] for i in data["item_ids"]}) == 3           # one UUID per item
    # the caller's dict was extended in place; the widget has a copy of it
    assert list(given) == ["keep", "accordion", "value", "expand_icon_position", "item_ids", "titles_list",
                           "item_count"]
    assert data["keep"] == 1 and data is not given
    # no widget keywords reach vuetify
    assert rec["content"]["options"]["visible"] is True and rec["handlers"] is None


@pytest.mark.parametrize("border, has_css", [(True, False), (False, True), (0, True), ("yes", False)])
def test_border(border, has_css):
    res = M.collapse(border=border)
    data = data_of(record(res.id))
    assert ("_css" in data) is has_css
    if has_css:
        css = data["_css"]
        assert ".no_border, .el-collapse, .el-collapse-item__header" in css
        assert "border-bottom: none !important;" in css and "border-top: none !important;" in css
        assert list(data).index("_css") == list(data).index("item_count") + 1


def test_manager_indexing():
    res = M.collapse(items=["a", "a", "b"])
    m = res.items
    assert [it.title for it in m] == ["title_0", "title_1", "title_2"]
    assert len(m) == 3 and m[1] is m.items[1]
    assert m[0].content.sec_id != m[1].content.sec_id          # equal titles, separate sections
    for bad in (-1, 3, 10):
        with pytest.raises(IndexError, match=rf"^Item index {bad} out of range$"):
            m[bad]
    with pytest.raises(TypeError):
        m["x"]
    assert m.add() is m[2] and m.add("another") is m[2] and len(m) == 3
    assert str(inspect.signature(m.add)) == "(title='新面板')"


def test_empty_collapse():
    res = M.collapse(items=[])
    data = data_of(record(res.id))
    assert data["item_ids"] == [] and data["titles_list"] == [] and data["item_count"] == 0
    assert len(res.items) == 0 and list(res.items) == [] and res.items.add() is None
    with pytest.raises(IndexError, match="^Item index 0 out of range$"):
        res.items[0]


def test_manager_and_item_classes():
    a, b = M.collapse(items=["x", "y"]), M.collapse(items=["z"])
    ma, mb = a.items, b.items
    assert type(ma).__name__ == "CollapseItemsManager" and type(ma) is not type(mb)
    assert [n for n in vars(type(ma)) if not n.startswith("__") or n in
            ("__init__", "__getitem__", "__len__")] == ["__init__", "__getitem__", "add", "__len__"]
    assert type(ma).__mro__[1:] == (object,)
    items = list(ma)
    assert [type(i).__name__ for i in items] == ["CollapseItem", "CollapseItem"]
    assert type(items[0]) is not type(items[1])
    assert list(vars(items[0])) == ["title", "header", "content"]


@pytest.mark.parametrize("call, error", [
    (lambda: M.collapse(["a"]), TypeError),
    (lambda: M.collapse(items=5), TypeError),
    (lambda: M.collapse(items=iter(["a", "b"])), TypeError),
    (lambda: M.collapse(data=None), TypeError),
    (lambda: M.collapse(data=(1,)), TypeError),
], ids=["positional", "not-iterable", "iterator", "data-none", "data-tuple"])
def test_errors_register_nothing(call, error):
    with pytest.raises(error):
        call()
    assert records() == []


def test_sections_receive_their_widgets():
    res = M.collapse(items=["one", "two"])
    with res.items[1].header:
        h = tidewell.vuetify("<b>in the title row</b>")
    with res.items[1].content:
        c = tidewell.vuetify("<p>in the body</p>")
    after = tidewell.vuetify("<p>after</p>")
    ids = data_of(record(res.id))["item_ids"]
    assert (record(h.id)["parent"], record(h.id)["slot"]) == (res.id, "title_" + ids[1])
    assert (record(c.id)["parent"], record(c.id)["slot"]) == (res.id, ids[1])
    assert record(after.id)["parent"] is None
