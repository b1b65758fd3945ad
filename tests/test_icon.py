"""tw_ui.icon: Element Plus icons by name, Bootstrap Icons glyphs ("bi-" names), names that follow
a state, icons on a coloured square, and the semantic colours.

Records go to the template manager (no client id is set); each test starts with it empty.
"""
import importlib
import importlib.util
import inspect

import pytest

import tidestream as ts
import tidewell
from tidewell import tw_ui
from tidewell.tw_core.reactive import State, StatePropBinding

from layout_support import data_of, manager, pushes, record, records, template_of  # noqa: F401

I = importlib.import_module("tidewell.tw_ui.icon")


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


def rec_of(handle):
    return record(handle.id)


def element_of(handle):
    """The one element of a template built per call."""
    [el] = template_of(rec_of(handle)).children
    return el


def test_module_names_and_loading(capsys):
    for name in ("icon", "icon_with_bg"):
        fn = getattr(I, name)
        assert getattr(tw_ui, name) is fn and getattr(tidewell, name) is fn and getattr(ts, name) is fn
        assert str(inspect.signature(fn)) == "(name, **kwargs)"
    assert str(inspect.signature(I._resolve_color)) == "(color)"
    assert str(inspect.signature(I._is_bootstrap_icon)) == "(name)"
    assert I.vuetify is tidewell.tw_core.vuetify and I.StatePropBinding is StatePropBinding and I.__doc__
    assert list(I.SEMANTIC_COLORS.items()) == [("primary", "#409EFF"), ("success", "#67C23A"), ("info", "#909399"),
                                               ("warning", "#E6A23C"), ("danger", "#F56C6C")]
    spec = importlib.util.spec_from_file_location(I.__name__, I.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert capsys.readouterr() == ("", "") and records() == []


@pytest.mark.parametrize("color, resolved", [
    ("primary", "#409EFF"), ("PRIMARY", "#409EFF"), ("Danger", "#F56C6C"), ("Teal", "Teal"), ("#abc", "#abc"),
    (None, None), (5, 5), ("dangerous", "dangerous"),
])
def test_resolve_color(color, resolved):
    assert I._resolve_color(color) == resolved


def test_resolve_color_and_bootstrap_test_of_a_binding():
    s = State(n="bi-x")
    b = s.n
    assert I._resolve_color(b) is b and I._is_bootstrap_icon(b) is None
    assert [I._is_bootstrap_icon(v) for v in ("bi-x", "star", "BI-x", 5, None)] == [True, False, False, False, False]


# ---------------------------------------------------------------- Element form

TEMPLATE = {"el-icon": {":size": "data.size", ":color": "data.color", ":class": "data.class_name",
                        ":style": "data.style"}}


@pytest.mark.parametrize("args, kwargs, data", [
    (("star",), {}, {"name": "Star", "size": 20, "color": "#409eff", "class_name": "",
                     "style": "vertical-align: middle;"}),
    (("star-filled",), dict(color="Danger", align="top"),
     {"name": "StarFilled", "size": 20, "color": "#F56C6C", "class_name": "", "style": "vertical-align: top;"}),
    (("STAR-filled",), dict(loading=True, size=30, class_name="big"),
     {"name": "StarFilled", "size": 30, "color": "#409eff", "class_name": "big is-loading",
      "style": "vertical-align: middle;"}),
    (("",), {}, {"name": "", "size": 20, "color": "#409eff", "class_name": "", "style": "vertical-align: middle;"}),
    ((), dict(name="arrow-down2"), {"name": "ArrowDown2", "size": 20, "color": "#409eff", "class_name": "",
                                    "style": "vertical-align: middle;"}),
    # the caller's style and the alignment stay two declarations
    (("star",), dict(style="margin: 2px"), {"name": "Star", "size": 20, "color": "#409eff", "class_name": "",
                                            "style": "margin: 2px; vertical-align: middle;"}),
    (("star",), dict(style="margin: 2px;"), {"name": "Star", "size": 20, "color": "#409eff", "class_name": "",
                                             "style": "margin: 2px;vertical-align: middle;"}),
    (("ärger-x",), {}, {"name": "ÄrgerX", "size": 20, "color": "#409eff", "class_name": "",
                        "style": "vertical-align: middle;"}),
], ids=["defaults", "semantic", "loading", "empty", "keyword-name", "style", "style-semicolon", "non-ascii"])
def test_element_form(args, kwargs, data):
    h = I.icon(*args, **kwargs)
    rec = rec_of(h)
    assert data_of(rec) == data and rec["handlers"] is None
    el = element_of(h)
    assert el.tag == "el-icon" and el.attrs == TEMPLATE["el-icon"]
    [comp] = el.children
    assert comp.tag == "component" and comp.attrs == {":is": "data.name"}


def test_element_form_passes_no_widget_keyword():
    h = I.icon("star", visible=False, handlers={"a": print}, data={"x": 1}, extra=1)
    rec = rec_of(h)
    assert rec["content"]["options"]["visible"] is True and rec["handlers"] is None
    assert set(data_of(rec)) == {"name", "size", "color", "class_name", "style"}


@pytest.mark.parametrize("call, error", [
    (lambda: I.icon(), TypeError),
    (lambda: I.icon("star", "x"), TypeError),
    (lambda: I.icon(5), AttributeError),
    (lambda: I.icon("star", style=3), TypeError),
    (lambda: I.icon(State(n="star").n, data={}), TypeError),
])
def test_errors_register_nothing(call, error):
    with pytest.raises(error):
        call()
    assert records() == []


# ---------------------------------------------------------------- Bootstrap form

@pytest.mark.parametrize("kwargs, cls, style", [
    ({}, "bi bi-x-circle ", "font-size: 20px; color: #409eff; vertical-align: middle; "),
    (dict(size=24, color="success"), "bi bi-x-circle ", "font-size: 24px; color: #67C23A; vertical-align: middle; "),
    (dict(loading=True, class_name="big"), "bi bi-x-circle big spin",
     "font-size: 20px; color: #409eff; vertical-align: middle; "),
    (dict(loading=True, align="top", style="opacity: .5"), "bi bi-x-circle spin",
     "font-size: 20px; color: #409eff; vertical-align: top; opacity: .5"),
])
def test_bootstrap_form(kwargs, cls, style):
    h = I.icon("bi-x-circle", **kwargs)
    el = element_of(h)
    assert el.tag == "i" and el.attrs == {"class": cls, "style": style} and el.children == []
    rec = rec_of(h)
    # the keywords that stay reach vuetify as data keys; align and loading are taken out
    assert set(data_of(rec)) == set(kwargs) - {"align", "loading"}


def test_bootstrap_form_passes_widget_keywords_and_escapes():
    h = I.icon('bi-x" onclick="alert(1)', visible=False, color='red" onmouseover="x', data={"k": 1})
    rec = rec_of(h)
    assert rec["content"]["options"]["visible"] is False and data_of(rec)["k"] == 1
    el = element_of(h)
    assert set(el.attrs) == {"class", "style"}
    assert el.attrs["class"] == 'bi bi-x" onclick="alert(1) '
    assert 'color: red" onmouseover="x;' in el.attrs["style"]


def test_icon_with_bg():
    h = I.icon_with_bg("x-circle")
    box = element_of(h)
    decls = [d.strip() for d in box.attrs["style"].split(";") if d.strip()]
    assert decls == ["width: 48px", "height: 48px", "background: rgba(59, 130, 246, 0.1)", "border-radius: 8px",
                     "display: flex", "align-items: center", "justify-content: center", "color: blue",
                     "font-size: 20px", "flex-shrink: 0"]
    [glyph] = box.children
    assert glyph.tag == "i" and glyph.attrs == {"class": "bi bi-x-circle"}
    assert data_of(rec_of(h)) == {}

    h = I.icon_with_bg("bi-x-circle", color="warning", bg_size=30, visible=False, note='"><script>')
    box = element_of(h)
    assert "color: #E6A23C" in box.attrs["style"] and "width: 30px" in box.attrs["style"]
    assert box.children[0].attrs["class"] == "bi bi-x-circle"
    rec = rec_of(h)
    assert data_of(rec) == {"color": "warning", "bg_size": 30, "note": '"><script>'}
    assert rec["content"]["options"]["visible"] is False
    with pytest.raises(TypeError):
        I.icon_with_bg("a", "b")


# ---------------------------------------------------------------- reactive form

def test_reactive_form_follows_the_state(pushes):
    s = State(n="bi-x-circle", busy=False)
    h = I.icon(s.n, loading=s.busy, color="danger", size=24)
    rec = rec_of(h)
    data = data_of(rec)
    assert list(data)[:8] == ["name", "size", "color", "class_name", "align", "style", "semantic_colors", "loading"]
    assert data["name"] == "bi-x-circle" and data["loading"] is False
    assert data["color"] == "danger" and data["size"] == 24 and data["align"] == "middle"
    assert data["semantic_colors"] is I.SEMANTIC_COLORS
    # the state drives the data in both directions
    s.n = "star-filled"
    s.busy = True
    assert h.data["name"] == "star-filled" and h.data["loading"] is True
    h.data["name"] = "bi-check"
    assert s.n.value == "bi-check"

    roots = template_of(rec).children
    assert [r.tag for r in roots] == ["el-icon", "i"]
    ep, bi = roots
    assert ep.attrs["v-if"] == "data.name && !data.name.startsWith('bi-')"
    assert ep.attrs[":class"] == "data.class_name + (data.loading ? ' is-loading' : '')"
    assert ep.children[0].attrs[":is"].startswith("(data.name || '').split('-')")
    assert bi.attrs["v-else-if"] == "data.name && data.name.startsWith('bi-')"
    assert bi.attrs[":class"] == "'bi ' + data.name + ' ' + data.class_name + (data.loading ? ' spin' : '')"


def test_reactive_form_leaves_the_loading_class_to_the_template():
    s = State(n="star", busy=True)
    h = I.icon(s.n, loading=s.busy, class_name="big")
    data = data_of(rec_of(h))
    assert data["class_name"] == "big" and data["loading"] is True
    h2 = I.icon(s.n, loading=True)
    assert data_of(rec_of(h2))["class_name"] == "" and data_of(rec_of(h2))["loading"] is True


def test_loading_binding_on_a_fixed_name_is_read_once():
    s = State(busy=True)
    h = I.icon("star", loading=s.busy)
    assert data_of(rec_of(h))["class_name"] == "is-loading"
    h = I.icon("bi-star", loading=s.busy)
    assert element_of(h).attrs["class"] == "bi bi-star spin"
