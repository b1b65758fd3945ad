"""tw_ui.card: `card` (header, body and footer sections), `container` (a sheet) and `section`.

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
from tidewell.tw_core import container as twcontainer

from layout_support import SLOT8, data_of, manager, pushes, record, records, template_of  # noqa: F401

K = importlib.import_module("tidewell.tw_ui.card")

CARD_KEYS = ["options", "card_id", "header_id", "footer_id", "body_style", "header_style", "footer_style",
             "card_header_padding", "card_body_padding", "_css", "header_class", "footer_class", "_mounted"]


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


def css_rules(css):
    """selector -> declarations text, comments dropped."""
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S)
    return {sel.strip(): body.strip() for sel, body in re.findall(r"([^{}]+)\{([^{}]*)\}", css)}


def test_module_names_and_signatures():
    for name in ("card", "container", "section"):
        fn = getattr(K, name)
        assert getattr(tw_ui, name) is fn and getattr(tidewell, name) is fn and getattr(ts, name) is fn
    assert str(inspect.signature(K.card)) == "(**kwargs)"
    assert str(inspect.signature(K.container)) == "(**kwargs)"
    assert str(inspect.signature(K.section)) == "(title=None, **kwargs)"
    assert K.vuetify is tidewell.tw_core.vuetify and K.inner_context is twcontainer.inner_context
    assert sorted(n for n in vars(K) if not n.startswith("_")) == \
        ["card", "container", "inner_context", "section", "uuid", "vuetify"]


def test_loading_prints_and_registers_nothing(capsys):
    spec = importlib.util.spec_from_file_location(K.__name__, K.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert capsys.readouterr() == ("", "") and records() == []


# ---------------------------------------------------------------- card

def test_card_defaults(pushes):
    res = K.card()
    [rec] = records()
    data = data_of(rec)
    assert list(data) == CARD_KEYS + ["header", "footer"]
    assert data["options"] == {}
    assert re.fullmatch(r"card-[0-9a-f]{8}", data["card_id"])
    assert re.fullmatch(r"[0-9a-f]{8}-header", data["header_id"])
    assert re.fullmatch(r"[0-9a-f]{8}-footer", data["footer_id"])
    assert len({data["card_id"][5:], data["header_id"][:8], data["footer_id"][:8]}) == 3
    assert [data[k] for k in ("body_style", "header_style", "footer_style", "header_class", "footer_class")] == [""] * 5
    assert (data["card_header_padding"], data["card_body_padding"]) == ("10px 10px", "10px 10px")
    rules = css_rules(data["_css"])
    sel = "#" + data["card_id"]
    assert rules[sel + " .el-card__header"] == "padding: 10px 10px !important;"
    assert rules[sel + " .el-card__body"] == "padding: 10px 10px !important;"
    # the footer's text lines up with the header's and the body's
    assert rules[sel + " .el-card__footer"] == "padding: 10px 10px !important;"
    hide = [s for s in rules if ":has(.card-section:empty)" in s]
    assert len(hide) == 1 and rules[hide[0]] == "display: none !important;"
    assert "隐藏空的header和footer区域" in data["_css"]
    assert "body-class" not in data["options"]
    # the header and footer are section contexts; setting them pushed the record twice
    for ctx, slot in ((res.header, data["header_id"]), (res.footer, data["footer_id"])):
        assert isinstance(ctx, twcontainer.inner_context)
        assert (ctx.id, ctx.index, ctx.sec_id, ctx.owner) == (res.id, 0, slot, "columns")
    assert data["header"] is res.header and data["footer"] is res.footer
    assert pushes == [res.id, res.id]
    assert rec["handlers"] is None and rec["content"]["options"]["visible"] is True


def test_card_template():
    K.card()
    [rec] = records()
    t = template_of(rec)
    card = t.children[0]
    assert card.tag == "el-card"
    assert card.attrs[":id"] == "data.card_id" and card.attrs["v-bind"] == "data.options"
    assert card.attrs[":class"] == "data._css_class"
    assert card.attrs["@hook:mounted"] == "invoke_js('_mounted')"
    header, body, footer = card.children
    assert (header.tag, header.attrs) == ("template", {"#header": None})
    assert header.children[0].attrs == {":id": "data.header_id", "class": "card-section", ":style": "data.header_style"}
    assert body.attrs == {"data-content": "true", ":style": "data.body_style"}
    assert (footer.tag, footer.attrs) == ("template", {"#footer": None})
    assert footer.children[0].attrs == {":id": "data.footer_id", "class": "card-section", ":style": "data.footer_style"}
    mounted = data_of(rec)["_mounted"]
    assert "setTimeout" in mounted and "100" in mounted and "document.getElementById(data.card_id)" in mounted
    assert "data.header_class.split(' ').forEach(c => c && header.classList.add(c));" in mounted


def test_card_keywords_become_options_and_data():
    res = K.card(shadow="always", style_body="color: red;", bg_color="blue", header_style="h",
                 footer_style="f", visible=False, extra_key=1)
    rec = record(res.id)
    data = data_of(rec)
    assert data["options"] == {"shadow": "always", "style-body": "color: red;", "bg-color": "blue",
                               "header-style": "h", "footer-style": "f", "visible": False, "extra-key": 1,
                               "body-class": "bg-blue"}
    assert (data["body_style"], data["header_style"], data["footer_style"]) == ("color: red;", "h", "f")
    # every keyword also reaches vuetify: a data key of its own name, and the widget keywords act
    assert data["shadow"] == "always" and data["extra_key"] == 1 and data["style_body"] == "color: red;"
    assert list(data).index("shadow") > list(data).index("_mounted")
    assert rec["content"]["options"]["visible"] is False


@pytest.mark.parametrize("kwargs, body_class, selector", [
    ({"bg_color": "red"}, "bg-red", "bg-red"),
    ({"body_class": "pad", "bg_color": "red"}, "pad bg-red", "pad.bg-red"),
    ({"body_class": "a b"}, "a b", "a.b"),
    ({"body_class": 5, "bg_color": "x"}, "5 bg-x", r"\35 .bg-x"),
    ({}, None, None),
    ({"body_class": ""}, "", None),
], ids=["colour", "class-and-colour", "class", "number-class-with-colour", "none", "empty"])
def test_card_body_class(kwargs, body_class, selector):
    res = K.card(**kwargs)
    data = data_of(record(res.id))
    assert data["options"].get("body-class") == body_class
    if "bg_color" in kwargs:
        assert data["options"]["bg-color"] == kwargs["bg_color"]
    rules = css_rules(data["_css"])
    body_rules = [s for s in rules if ".el-card__body." in s]
    if body_class:
        assert body_rules == ["#" + data["card_id"] + " .el-card__body." + selector]
        assert re.sub(r"\s+", " ", rules[body_rules[0]]) == "all: unset; flex: 1; overflow: auto;"
    else:
        assert body_rules == []


def test_card_header_and_footer_classes():
    res = K.card(header_class="big bold", footer_class="muted")
    data = data_of(record(res.id))
    assert (data["header_class"], data["footer_class"]) == ("big bold", "muted")
    rules = css_rules(data["_css"])
    sel = "#" + data["card_id"]
    assert re.sub(r"\s+", " ", rules[sel + " .el-card__header.big.bold"]) == "all: unset;"
    assert re.sub(r"\s+", " ", rules[sel + " .el-card__footer.muted"]) == "all: unset;"
    order = [s for s in rules if s.startswith(sel)]
    assert order == [sel + " .el-card__header", sel + " .el-card__footer", sel + " .el-card__body",
                     sel + " .el-card__header.big.bold",
                     sel + " .el-card__footer.muted"]


@pytest.mark.parametrize("kwargs, header, body", [
    ({"card_header_padding": ""}, None, "10px 10px"),
    ({"card_body_padding": 0}, "10px 10px", None),
    ({"card_header_padding": "2px", "card_body_padding": 4}, "2px", "4"),
])
def test_card_paddings(kwargs, header, body):
    res = K.card(**kwargs)
    data = data_of(record(res.id))
    rules = css_rules(data["_css"])
    sel = "#" + data["card_id"]
    assert rules.get(sel + " .el-card__header") == (None if header is None else f"padding: {header} !important;")
    assert rules.get(sel + " .el-card__footer") == rules.get(sel + " .el-card__header")
    assert rules.get(sel + " .el-card__body") == (None if body is None else f"padding: {body} !important;")
    for key in ("card_header_padding", "card_body_padding"):
        if key in kwargs:
            assert data[key] == kwargs[key]


def test_card_padding_text_cannot_leave_its_declaration():
    res = K.card(card_header_padding="0} body{display:none", card_body_padding="1px; color: red /* x */")
    data = data_of(record(res.id))
    sel = "#" + data["card_id"]
    # an escaped character is part of a word for the browser: read the rules with them as letters
    rules = css_rules(re.sub(r"\\.", "_", data["_css"]))
    assert list(rules)[1:] == [sel + " .el-card__header", sel + " .el-card__footer", sel + " .el-card__body"]
    assert rules[sel + " .el-card__header"] == "padding: 0_ body_display_none !important;"
    assert rules[sel + " .el-card__footer"] == rules[sel + " .el-card__header"]
    assert rules[sel + " .el-card__body"] == "padding: 1px_ color_ red __ x __ !important;"
    assert "padding: 0\\} body\\{display\\:none !important;" in data["_css"]


def test_card_class_text_is_escaped_in_selectors():
    res = K.card(header_class="x} body{display:none", body_class="1st w-1/2")
    data = data_of(record(res.id))
    sel = "#" + data["card_id"]
    css = data["_css"]
    assert sel + r" .el-card__header.x\}.body\{display\:none {" in css
    assert sel + r" .el-card__body.\31 st.w-1\/2 {" in css
    # the mount script still gets the class words as they are
    assert data["header_class"] == "x} body{display:none"


@pytest.mark.parametrize("call, error", [
    (lambda: K.card("x"), TypeError),
    (lambda: K.card(data={}), TypeError),
    (lambda: K.card(body_class=5), AttributeError),
    (lambda: K.card(header_class=["a"]), AttributeError),
    (lambda: K.card(footer_class=1), AttributeError),
], ids=["positional", "data", "body-class-number", "header-class-list", "footer-class-number"])
def test_card_errors_register_nothing(call, error):
    with pytest.raises(error):
        call()
    assert records() == []


def test_card_sections_receive_their_widgets():
    res = K.card()
    with res.header:
        h = tidewell.vuetify("<b>head</b>")
    with res as entered:
        b = tidewell.vuetify("<p>body</p>")
    with res.footer:
        f = tidewell.vuetify("<i>foot</i>")
    after = tidewell.vuetify("<p>after</p>")
    assert entered is None or entered == res.id or entered is res
    data = data_of(record(res.id))
    assert (record(h.id)["parent"], record(h.id)["slot"]) == (res.id, data["header_id"])
    assert (record(b.id)["parent"], record(b.id)["slot"]) == (res.id, None)
    assert (record(f.id)["parent"], record(f.id)["slot"]) == (res.id, data["footer_id"])
    assert record(after.id)["parent"] is None


def test_two_cards_draw_different_ids():
    a, b = K.card(), K.card()
    da, db = data_of(record(a.id)), data_of(record(b.id))
    assert {da["card_id"], da["header_id"], da["footer_id"]}.isdisjoint({db["card_id"], db["header_id"], db["footer_id"]})


# ---------------------------------------------------------------- container and section

def sheet(res):
    return data_of(record(res.id))["options"]


def test_container_defaults():
    res = K.container()
    rec = record(res.id)
    assert list(data_of(rec)) == ["options"]
    assert sheet(res) == {"style": " padding: 20px; border: 1px solid rgba(0,0,0,0.12);"}
    t = template_of(rec)
    s = t.children[0]
    assert s.tag == "v-sheet" and s.attrs == {"v-bind": "data.options"}
    [inner] = s.children
    assert inner.attrs.get("data-content") == "true" and inner.children == []
    with res:
        w = tidewell.vuetify("<p>in</p>")
    assert record(w.id)["parent"] == res.id and record(w.id)["slot"] is None


@pytest.mark.parametrize("kwargs, options", [
    ({"display": "flex", "direction": "column", "justify": "center"},
     {"style": "display: flex; flex-direction: column; justify-content: center; padding: 20px;"
               " border: 1px solid rgba(0,0,0,0.12);", "display": "flex"}),
    ({"display": "flex", "align": "end", "border": False},
     {"style": "display: flex; flex-direction: row; align-items: end; padding: 20px;", "display": "flex"}),
    ({"display": "grid", "justify": "x", "align": "y", "border": False},
     {"style": "display: grid; padding: 20px;", "display": "grid"}),
    ({"display": "flex", "direction": None, "border": 0},
     {"style": "display: flex; flex-direction: None; padding: 20px;", "display": "flex"}),
    ({"border": False, "elevation": 3, "rounded": "lg", "color": "red"},
     {"color": "red", "elevation": 3, "rounded": "lg", "style": " padding: 20px;"}),
    ({"style": "margin: 4px;", "border": False}, {"style": " padding: 20px; margin: 4px;"}),
    ({"visible": False, "class_": "c", "width": 100, "border": False},
     {"style": " padding: 20px;", "visible": False, "class_": "c", "width": 100}),
], ids=["flex-justify", "flex-align-default-direction", "grid", "direction-none", "sheet-options",
        "style", "widget-keywords-are-options"])
def test_container_options(kwargs, options):
    res = K.container(**kwargs)
    assert sheet(res) == options and list(sheet(res)) == list(options)
    rec = record(res.id)
    assert rec["content"]["options"]["visible"] is True and "class" not in rec["content"]["options"]


@pytest.mark.parametrize("args, kwargs, title", [
    (("Title",), {}, "Title"),
    ((), {"title": "T"}, "T"),
    ((), {}, None),
    (("",), {}, None),
])
def test_section(args, kwargs, title):
    res = K.section(*args, border=False, **kwargs)
    assert sheet(res).get("title") == title
    assert sheet(res)["style"] == " padding: 20px;"


@pytest.mark.parametrize("call", [lambda: K.container(1), lambda: K.section("a", "b")],
                         ids=["container-positional", "section-two"])
def test_container_argument_errors(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


def test_section_calls_the_modules_container(monkeypatch):
    seen = []
    monkeypatch.setattr(K, "container", lambda **kw: seen.append(kw) or "handle")
    assert K.section("T", color="red") == "handle"
    assert seen == [{"color": "red", "title": "T"}]
