"""The small display widgets: tw_ui.divider, descriptions, alert, badge, avatar, anchor, breadcrumb
and affix.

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

from layout_support import data_of, manager, record, records, template_of  # noqa: F401

NAMES = ("divider", "descriptions", "alert", "badge", "avatar", "anchor", "breadcrumb", "affix")
MOD = {name: importlib.import_module(f"tidewell.tw_ui.{name}") for name in NAMES}
SIGNATURE = {"alert": "(title, **kwargs)", "anchor": "(links, **kwargs)"}


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


def rec_of(handle):
    return record(handle.id)


def root_of(handle):
    [root] = template_of(rec_of(handle)).children
    return root


@pytest.mark.parametrize("name", NAMES)
def test_module_names_and_loading(name, capsys):
    mod = MOD[name]
    fn = getattr(mod, name)
    assert getattr(tw_ui, name) is fn and getattr(tidewell, name) is fn and getattr(ts, name) is fn
    assert str(inspect.signature(fn)) == SIGNATURE.get(name, "(**kwargs)")
    assert mod.vuetify is tidewell.tw_core.vuetify and mod.__doc__
    spec = importlib.util.spec_from_file_location(mod.__name__, mod.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    # only the badge module greets, through myprint
    out = capsys.readouterr().out
    assert (out == "") == (name != "badge") and records() == []
    if name == "badge":
        assert "this is module badge" in out and mod.myprint is sys.modules["tidewell.tw_core.print"].myprint
    if name == "anchor":
        import textwrap
        assert mod.dedent is textwrap.dedent


@pytest.mark.parametrize("name", ["divider", "descriptions", "badge", "avatar", "breadcrumb", "affix"])
def test_keyword_only(name):
    with pytest.raises(TypeError):
        getattr(MOD[name], name)("x")
    assert records() == []


# ---------------------------------------------------------------- divider

divider = MOD["divider"].divider


@pytest.mark.parametrize("kwargs, style, extra", [
    ({}, "height:1px; --el-border-style: solid", {}),
    (dict(border_style="dashed"), "height:1px; --el-border-style: dashed", {"border_style": "dashed"}),
    # the border style is kept when a style is given too
    (dict(style="height:2px", border_style="dotted"), "height:2px; --el-border-style: dotted",
     {"border_style": "dotted"}),
    (dict(span_across=True, style="ignored", border_style="dashed"), "margin:10px -20px !important; width:auto",
     {"span_across": True, "border_style": "dashed"}),
    (dict(direction="vertical"), "height:1px; --el-border-style: solid", {}),
], ids=["defaults", "border-style", "style-and-border-style", "span-across", "vertical"])
def test_divider(kwargs, style, extra):
    h = divider(**kwargs)
    rec = rec_of(h)
    data = data_of(rec)
    assert data["style"] == style and data["direction"] == kwargs.get("direction", "horizontal")
    assert {k: v for k, v in data.items() if k not in ("style", "direction")} == extra
    # the keywords reach vuetify, `style` as the line style
    options = rec["content"]["options"]
    assert options.get("style") == (style if "style" in kwargs or kwargs.get("span_across") else None)
    root = root_of(h)
    assert root.tag == "el-divider" and root.attrs == {":style": "data.style", ":direction": "data.direction"}


def test_divider_data_dict_and_widget_keywords():
    given = {"own": 1}
    h = divider(data=given, visible=False, css_class="wide")
    rec = rec_of(h)
    data = data_of(rec)
    assert list(given)[:3] == ["own", "style", "direction"] and data is not given
    assert data["own"] == 1 and data["_css_class"] == "wide" and rec["content"]["options"]["visible"] is False
    with pytest.raises(TypeError):
        divider(style=5)


# ---------------------------------------------------------------- descriptions

descriptions = MOD["descriptions"].descriptions


def test_descriptions_defaults_and_template():
    a, b = descriptions(), descriptions(visible=False)
    da, db = data_of(rec_of(a)), data_of(rec_of(b))
    assert list(da) == ["border", "direction", "title", "items"]
    assert (da["border"], da["direction"], da["title"]) == (False, "horizontal", "")
    assert [row[0] for row in da["items"]] == ["用户名", "手机号", "居住地", "备注", "详细地址"]
    assert all(len(row) == 2 and isinstance(row[1], str) and row[1] for row in da["items"])
    assert da["items"] == db["items"] and da["items"] is not db["items"]
    assert rec_of(b)["content"]["options"]["visible"] is True
    root = root_of(a)
    assert root.tag == "el-descriptions"
    assert root.attrs == {":title": "data.title", ":border": "data.border", ":direction": "data.direction"}
    item = root.find("el-descriptions-item")
    assert item.attrs == {"v-for": "(item, index) in data.items", ":key": "index", ":label": "item[0]"}
    assert item.text == "{{ item[1] }}"


def test_descriptions_options_and_data_dict():
    given = {"own": 1}
    h = descriptions(data=given, items=[("a", 1), ["b", "<b>x</b>"]], border=True, title="T", direction="vertical")
    data = data_of(rec_of(h))
    assert data == {"own": 1, "border": True, "direction": "vertical", "title": "T",
                    "items": [("a", 1), ["b", "<b>x</b>"]]}
    assert list(given) == ["own", "border", "direction", "title", "items"]
    assert data_of(rec_of(descriptions(items=[])))["items"] == []


# ---------------------------------------------------------------- alert, badge, avatar

alert, badge, avatar = MOD["alert"].alert, MOD["badge"].badge, MOD["avatar"].avatar


@pytest.mark.parametrize("call, data", [
    (lambda: alert("Saved", type="success", show_icon=True),
     {"options": {"type": "success", "show-icon": True, "title": "Saved"}}),
    (lambda: alert(title="Saved"), {"options": {"title": "Saved"}}),
    (lambda: alert("x", visible=False, css_class="c", **{"show-icon": 1, "show_icon": 2}),
     {"options": {"visible": False, "css-class": "c", "show-icon": 2, "title": "x"}}),
    (lambda: badge(value=12, max=10, is_dot=False), {"options": {"value": 12, "max": 10, "is-dot": False}}),
    (lambda: avatar(), {"options": {}, "src": "", "text": ""}),
    (lambda: avatar(src="/a.png", size=40), {"options": {"src": "/a.png", "size": 40}, "src": "/a.png", "text": ""}),
    (lambda: avatar(text="<b>AB</b>"), {"options": {"text": "<b>AB</b>"}, "src": "", "text": "<b>AB</b>"}),
], ids=["alert", "alert-keyword-title", "alert-widget-keywords", "badge", "avatar", "avatar-src", "avatar-text"])
def test_pass_through_widgets(call, data):
    h = call()
    rec = rec_of(h)
    assert data_of(rec) == data
    assert list(data_of(rec)["options"]) == list(data["options"])
    assert rec["handlers"] is None and rec["content"]["options"]["visible"] is True
    assert "_css_class" not in data_of(rec)


def test_pass_through_templates():
    a, b, v = alert("t"), badge(), avatar(text="x")
    ra, rb, rv = root_of(a), root_of(b), root_of(v)
    assert ra.tag == "el-alert" and ra.attrs == {"v-bind": "data.options"} and ra.children == []
    assert rb.tag == "el-badge" and rb.attrs == {"v-bind": "data.options"}
    [inner] = rb.children
    assert inner.tag == "div" and inner.children == [] and not inner.text
    assert rv.tag == "el-avatar" and rv.attrs == {"v-bind": "data.options",
                                                   "\\@change": "(value) => onserver('onchange', value)"}
    assert rv.text == "{{ data.text }}"
    with pytest.raises(TypeError):
        alert()
    with pytest.raises(TypeError):
        alert("a", "b")


# ---------------------------------------------------------------- anchor, breadcrumb, affix

anchor, breadcrumb, affix = MOD["anchor"].anchor, MOD["breadcrumb"].breadcrumb, MOD["affix"].affix


def test_anchor():
    links = [{"href": "#a", "title": "A"}, {"href": "b", "title": "B"}]
    given = {"own": 1}
    h = anchor(links, data=given, offset=10, visible=False)
    rec = rec_of(h)
    data = data_of(rec)
    assert list(given) == ["own", "links", "_css"] and data["links"] == links
    css = data["_css"]
    assert css.index(".el-anchor__link {") < css.index(".el-anchor__link:hover {") < \
        css.index(".el-anchor__link.is-active {")
    assert "font-size : smaller;" in css and "font-weight: bold;" in css
    assert rec["content"]["options"]["visible"] is True and "offset" not in data
    root = root_of(h)
    assert root.tag == "el-anchor" and root.attrs == {":offset": "70"}
    link = root.find("el-anchor-link")
    assert link.attrs["v-for"] == "link in data.links" and link.attrs[":href"] == "link.href"
    assert link.attrs["mark"] == "true" and link.text == "{{ link.title }}"
    click = link.attrs["\\@click.prevent"]
    assert click.startswith("link.href = link.href.replace('#', '');")
    assert "$el.ownerDocument.getElementById(link.href)" in click and "scrollIntoView({ behavior: 'smooth' })" in click
    # the template has no common indentation left
    assert rec["content"]["template"].startswith("\n<el-anchor")
    assert data_of(rec_of(anchor(links=[])))["links"] == []
    with pytest.raises(TypeError):
        anchor()


@pytest.mark.parametrize("kwargs, data", [
    ({}, {"items": [], "separator": "/", "separator_icon": ""}),
    (dict(items=[{"name": "Home", "to": "/", "replace": False}], separator=">", separator_icon="ArrowRight"),
     {"items": [{"name": "Home", "to": "/", "replace": False}], "separator": ">", "separator_icon": "ArrowRight"}),
])
def test_breadcrumb(kwargs, data):
    h = breadcrumb(**kwargs)
    assert data_of(rec_of(h)) == data
    root = root_of(h)
    assert root.tag == "el-breadcrumb"
    assert root.attrs == {":separator": "data.separator_icon ? '' : data.separator",
                          ":separator-icon": "data.separator_icon"}
    item = root.find("el-breadcrumb-item")
    assert item.attrs == {"v-for": "(item, index) in data.items", ":key": "index", ":to": "item.to",
                          ":replace": "item.replace"}
    assert item.text == "{{item.name}}"


def test_affix():
    h = affix()
    assert data_of(rec_of(h)) == {"offset": 0, "position": "top", "z_index": 100, "target": ""}
    root = root_of(h)
    assert root.tag == "el-affix"
    assert root.attrs == {":offset": "data.offset", ":position": "data.position", ":z-index": "data.z_index",
                          ":target": "data.target"}
    [button] = root.children
    assert button.tag == "el-button" and button.attrs == {"type": "primary"} and button.text == "固定在顶部"

    given = {"own": 1}
    h = affix(data=given, children="<b>{x} {{ data.offset }}</b>", offset=50, position="bottom", z_index=5,
              target="#box", visible=False)
    assert data_of(rec_of(h)) == {"own": 1, "offset": 50, "position": "bottom", "z_index": 5, "target": "#box"}
    assert root_of(h).children[0].text == "{x} {{ data.offset }}"
    assert rec_of(h)["content"]["options"]["visible"] is True
    assert "<el-affix" in rec_of(affix(children=5))["content"]["template"]
