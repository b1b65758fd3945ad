"""tw_ui.panes and tw_ui.columns: a row of panes (or of framed columns) on the 24-unit grid,
one section context per pane.

Records go to the template manager (no client id is set); each test starts with it empty.
"""
import importlib
import importlib.util
import inspect
import sys

import pytest

import tidestream as ts
import tidewell
from tidewell import tw_ui
from tidewell.tw_core import inner_context

from layout_support import SLOT8, data_of, manager, record, records, template_of, tree  # noqa: F401

P = importlib.import_module("tidewell.tw_ui.panes")
C = importlib.import_module("tidewell.tw_ui.columns")

WIDGETS = {"panes": P.panes, "columns": C.columns}


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


def cols_of(rec):
    """(span, section element) of each pane, in order."""
    t = template_of(rec)
    return [(col.attrs[":span"], col.find("div", **{"class": "col-container"})) for col in t.find_all("el-col")]


def spans_of(rec):
    return [int(s) for s, _ in cols_of(rec)]


# ---------------------------------------------------------------- module

@pytest.mark.parametrize("name", ["panes", "columns"])
def test_module_names_and_signature(name):
    mod = sys.modules[f"tidewell.tw_ui.{name}"]
    fn = getattr(mod, name)
    assert getattr(tw_ui, name) is fn and getattr(tidewell, name) is fn and getattr(ts, name) is fn
    assert str(inspect.signature(fn)) == "(cols=2, **kwargs)"
    assert mod.vuetify is tidewell.tw_core.vuetify and mod.inner_context is inner_context
    assert sorted(n for n in vars(mod) if not n.startswith("_")) == sorted([name, "uuid", "vuetify", "inner_context"])


@pytest.mark.parametrize("name", ["panes", "columns"])
def test_loading_prints_and_registers_nothing(name, capsys, manager):
    real = sys.modules[f"tidewell.tw_ui.{name}"]
    spec = importlib.util.spec_from_file_location(real.__name__, real.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert callable(getattr(again, name))
    assert capsys.readouterr() == ("", "") and records() == []


# ---------------------------------------------------------------- widths

@pytest.mark.parametrize("cols, spans", [
    (2, [12, 12]),
    (3, [8, 8, 8]),
    (5, [5, 5, 5, 5, 4]),
    (7, [4, 4, 4, 3, 3, 3, 3]),
    (True, [24]),
    (25, [1] * 24 + [0]),
    (-2, []),
    ([1, 1, 1], [8, 8, 8]),
    ([1, 2], [8, 16]),
    ([1] * 5, [4, 4, 4, 4, 8]),
    ((0.3, 0.7), [7, 17]),
    ([5], [24]),
    ([0], [24]),
    ([], []),
], ids=lambda v: repr(v)[:20])
@pytest.mark.parametrize("name", ["panes", "columns"])
def test_spans(name, cols, spans):
    out = WIDGETS[name](cols)
    [rec] = records()
    assert spans_of(rec) == spans
    assert len(out) == len(spans)


@pytest.mark.parametrize("cols, error", [
    (0, ZeroDivisionError),
    ([0, 0], ZeroDivisionError),
    (["a", "b"], TypeError),
    ([None, 1], TypeError),
    (2.5, TypeError),
    (None, TypeError),
], ids=["zero", "zero-weights", "texts", "none-weight", "float", "none"])
@pytest.mark.parametrize("name", ["panes", "columns"])
def test_bad_cols_raise_and_register_nothing(name, cols, error):
    with pytest.raises(error):
        WIDGETS[name](cols)
    assert records() == []


@pytest.mark.parametrize("name", ["panes", "columns"])
def test_argument_errors(name):
    fn = WIDGETS[name]
    with pytest.raises(TypeError):
        fn(2, 3)
    with pytest.raises(TypeError):
        fn(2, cols=3)
    assert records() == []


# ---------------------------------------------------------------- section contexts

@pytest.mark.parametrize("name", ["panes", "columns"])
def test_section_contexts_name_the_slots(name):
    out = WIDGETS[name](3)
    [rec] = records()
    slots = [el.attrs["id"] for _, el in cols_of(rec)]
    prefix = slots[0].split("-column-")[0]
    assert SLOT8.match(prefix) and slots == [f"{prefix}-column-{i}" for i in range(3)]
    for ctx, slot in zip(out, slots):
        assert isinstance(ctx, inner_context)
        assert (ctx.id, ctx.index, ctx.sec_id, ctx.owner) == (rec["id"], slot, slot, "columns")
    # a new call draws a new prefix
    WIDGETS[name](1)
    other = template_of(records()[1]).find("div", **{"class": "col-container"}).attrs["id"]
    assert not other.startswith(prefix)


@pytest.mark.parametrize("name", ["panes", "columns"])
def test_widgets_created_in_a_section_land_in_it(name, manager):
    before = tidewell.vuetify("<div>before</div>")
    a, b = WIDGETS[name](2)
    owner = records()[-1]["id"]
    with b as entered:
        inside = tidewell.vuetify("<div>in b</div>")
    after = tidewell.vuetify("<div>after</div>")
    with b:
        again = tidewell.vuetify("<div>again in b</div>")
    assert entered == owner
    assert (record(inside.id)["parent"], record(inside.id)["slot"]) == (owner, b.sec_id)
    assert (record(again.id)["parent"], record(again.id)["slot"]) == (owner, b.sec_id)
    assert record(after.id)["parent"] is None and record(before.id)["parent"] is None
    assert manager.container_stack == []


@pytest.mark.parametrize("name", ["panes", "columns"])
def test_nested_in_a_container(name):
    box = tidewell.vuetify("<div></div>")
    with box:
        WIDGETS[name](2)
    assert records()[-1]["parent"] == box.id


# ---------------------------------------------------------------- panes

def test_panes_defaults():
    out = P.panes()
    [rec] = records()
    assert rec["type"] == "vuetify" and rec["handlers"] is None
    data = data_of(rec)
    assert list(data) == ["align", "css_class", "_css"]
    assert data["align"] == "top" and data["css_class"] == ""
    assert ".panes-container .col-container" in data["_css"] and "max-width: 767px" in data["_css"]
    assert rec["content"]["options"]["visible"] is True
    t = template_of(rec)
    outer = t.children[0]
    assert outer.tag == "div" and outer.attrs[":class"] == "['panes-container', data.css_class]"
    assert outer.attrs["style"] == "margin-bottom: 16px;"
    row = outer.find("el-row")
    assert (row.attrs["type"], row.attrs["justify"], row.attrs[":gutter"]) == ("flex", "start", "20")
    for span, el in cols_of(rec):
        assert el.attrs["data-align"] == "top"
        assert el.attrs["style"].startswith("padding:16px 16px 16px 16px;")
        assert "border:1px solid #dcdfe6; border-radius:4px;" in el.attrs["style"]
    assert t.find_all("div", **{"class": "pane-label"}) == []
    for col in t.find_all("el-col"):
        assert col.attrs[":xs"] == "24" and col.attrs["class"] == "is-guttered"
    assert [ctx.label for ctx in out] == ["", ""]


@pytest.mark.parametrize("labels, shown", [
    (["one"], ["one", None, None]),
    (("one", "two"), ["one", "two", None]),
    (["a", "b", "c", "d"], ["a", "b", "c"]),
    (["", 0, None], [None, None, None]),
    ([1, "x"], ["1", "x", None]),
], ids=["one", "tuple", "extra-ignored", "falsy", "number"])
def test_panes_captions(labels, shown):
    P.panes(3, labels=labels)
    t = template_of(records()[0])
    got = []
    for col in t.find_all("el-col"):
        tabs = col.find_all("div", **{"class": "pane-label"})
        got.append(tabs[0].text if tabs else None)
        pad = col.find("div", **{"class": "col-container"}).attrs["style"]
        assert pad.startswith("padding:32px 16px 16px 16px;" if tabs else "padding:16px 16px 16px 16px;")
    assert got == shown


def test_panes_caption_is_fixed():
    [ctx] = P.panes(1, labels=["shown"])
    ctx.label = "changed"
    assert ctx.label == ""
    assert template_of(records()[0]).find("div", **{"class": "pane-label"}).text == "shown"


@pytest.mark.parametrize("labels", [{"a": 1}, 5], ids=["dict", "number"])
def test_panes_bad_labels_register_nothing(labels):
    with pytest.raises((KeyError, TypeError)):
        P.panes(2, labels=labels)
    assert records() == []


@pytest.mark.parametrize("kwargs, style", [
    ({"background_color": "#eee"}, "margin-bottom: 16px; background-color: #eee;"),
    ({"style": "padding: 4px;"}, "margin-bottom: 16px;  padding: 4px;"),
    ({"background_color": "red", "style": "color: blue;"}, "margin-bottom: 16px; background-color: red; color: blue;"),
], ids=["background", "style", "both"])
def test_panes_outer_style(kwargs, style):
    P.panes(**kwargs)
    assert template_of(records()[0]).children[0].attrs["style"] == style


def test_panes_options():
    P.panes(2, border=False, align="middle", justify="center", gutter=8, css_class="mine",
            visible=False, handlers={"x": print}, class_="c")
    [rec] = records()
    assert data_of(rec)["align"] == "middle" and data_of(rec)["css_class"] == "mine"
    assert rec["handlers"] is None and rec["content"]["options"]["visible"] is True
    assert "class" not in rec["content"]["options"]
    row = template_of(rec).find("el-row")
    assert row.attrs["justify"] == "center" and row.attrs[":gutter"] == "8"
    for _, el in cols_of(rec):
        assert el.attrs["data-align"] == "middle" and "border" not in el.attrs["style"]
        assert "height:100%; position: relative;" in el.attrs["style"]


# ---------------------------------------------------------------- columns

def test_columns_defaults():
    out = C.columns()
    [rec] = records()
    data = data_of(rec)
    assert list(data) == ["align", "justify", "show_divider", "_css"]
    assert (data["align"], data["justify"], data["show_divider"]) == ("top", "start", True)
    assert ".column-container .col-container" in data["_css"] and "min-height: 30px;" in data["_css"]
    outer = template_of(rec).children[0]
    assert outer.attrs["class"] == "column-container" and outer.attrs["data-show-divider"] == "true"
    assert outer.attrs["style"] == "border: 1px solid #dcdfe6;"
    row = outer.find("el-row")
    assert (row.attrs["justify"], row.attrs[":gutter"]) == ("start", "0")
    kids = [(n.tag, n.attrs.get("class")) for n in row.children]
    assert kids == [("el-col", "mycol"), ("div", "column-divider"), ("el-col", "mycol")]
    for _, el in cols_of(rec):
        assert "style" not in el.attrs and el.attrs["data-align"] == "top"
    assert not hasattr(out[0], "label")


@pytest.mark.parametrize("cols, show, dividers", [(3, True, 2), (1, True, 0), (3, False, 0), (3, 0, 0)])
def test_columns_dividers(cols, show, dividers):
    C.columns(cols, show_divider=show)
    [rec] = records()
    outer = template_of(rec).children[0]
    row = outer.find("el-row")
    tags = [n.attrs.get("class") for n in row.children]
    assert tags.count("column-divider") == dividers and tags.count("mycol") == cols
    if dividers:   # one before every column but the first
        assert tags == ["mycol"] + ["column-divider", "mycol"] * (cols - 1)
    assert outer.attrs["data-show-divider"] == ("true" if show else "false")
    assert data_of(rec)["show_divider"] is show


@pytest.mark.parametrize("kwargs, style", [
    ({"border": False}, "border: none;"),
    ({"border": False, "background_color": "#fff", "style": "margin: 2px;"},
     "border: none; background-color: #fff; margin: 2px;"),
    ({"style": "margin: 2px;"}, "border: 1px solid #dcdfe6;  margin: 2px;"),
])
def test_columns_outer_style(kwargs, style):
    C.columns(**kwargs)
    assert template_of(records()[0]).children[0].attrs["style"] == style


def test_columns_ignore_pane_keywords():
    C.columns(2, labels=["x"], css_class="c", gutter=20, align="bottom", justify="end")
    [rec] = records()
    assert list(data_of(rec)) == ["align", "justify", "show_divider", "_css"]
    t = template_of(rec)
    assert t.find_all("div", **{"class": "pane-label"}) == [] and "x" not in t.text
    assert t.find("el-row").attrs[":gutter"] == "20" and t.find("el-row").attrs["justify"] == "end"
    assert all(el.attrs["data-align"] == "bottom" for _, el in cols_of(rec))


# ---------------------------------------------------------------- text stays text

HOSTILE = "x' onclick='alert(1)' \" <b>{{ window.alert(2) }}</b> &amp;"


def test_panes_caption_is_shown_as_text():
    P.panes(1, labels=[HOSTILE])
    rec = records()[0]
    tab = template_of(rec).find("div", **{"class": "pane-label"})
    assert tab.text == HOSTILE.strip()          # markup arrives as text, not as elements
    assert tab.children == [] and "v-pre" in tab.attrs   # and is never compiled


@pytest.mark.parametrize("name", ["panes", "columns"])
@pytest.mark.parametrize("key", ["align", "justify", "style", "background_color"])
def test_attribute_text_cannot_leave_its_attribute(name, key):
    WIDGETS[name](2, **{key: HOSTILE})
    t = template_of(records()[0])
    assert all("onclick" not in n.attrs for n in t.walk())
    assert t.find_all("b") == []
    values = [v for n in t.walk() for v in n.attrs.values() if v and HOSTILE in v]
    assert values, "the text is kept whole inside one attribute"


@pytest.mark.parametrize("gutter, bound", [
    (20, "20"), (12.5, "12.5"), ("16", "16"), ("1e1", "1e1"),
    ("window.alert(1)", '"window.alert(1)"'), ("20px", '"20px"'),
])
@pytest.mark.parametrize("name", ["panes", "columns"])
def test_gutter_is_a_number_or_a_string(name, gutter, bound):
    WIDGETS[name](2, gutter=gutter)
    assert template_of(records()[0]).find("el-row").attrs[":gutter"] == bound


def test_template_parses_as_html():
    # the section elements are empty when built
    P.panes(2, labels=["a"])
    C.columns(2)
    for rec in records():
        for _, el in cols_of(rec):
            assert el.children == [] and el.text == ""
    assert tree("<div></div>").children[0].tag == "div"


# ---------------------------------------------------------------- slot ids

SLOT_IDS = {
    "panes": (lambda: P.panes(1), lambda rec: template_of(rec).find("div", **{"class": "col-container"}).attrs["id"]),
    "columns": (lambda: C.columns(1), lambda rec: template_of(rec).find("div", **{"class": "col-container"}).attrs["id"]),
    "card": (lambda: tidewell.card(), lambda rec: data_of(rec)["card_id"]),
    "collapse": (lambda: tidewell.collapse(), lambda rec: data_of(rec)["item_ids"][0]),
    "askpop": (lambda: tidewell.askpop(), lambda rec: data_of(rec)["ref_slot_id"]),
}


@pytest.mark.parametrize("name", list(SLOT_IDS))
def test_slot_ids_are_random_hex_or_what_a_replaced_uuid4_gives(name, monkeypatch):
    import uuid
    make, slot_of = SLOT_IDS[name]
    make()
    make()
    first, second = (slot_of(r) for r in records())
    assert first != second
    for sid in (first, second):
        assert SLOT8.match(sid.removeprefix("card-")[:8])
    monkeypatch.setattr(uuid, "uuid4", lambda: uuid.UUID(int=0xABCDEF12 << 96))
    make()
    assert slot_of(records()[-1]).removeprefix("card-").startswith("abcdef12")
