"""tw_ui.askpop (a confirmation bubble with a trigger section) and tw_ui.notebox (a message
box whose answer comes back as "onclose").

Records go to the template manager (no client id is set); each test starts with it empty.
"""
import base64
import importlib
import importlib.util
import inspect
import re

import pytest

import tidestream as ts
import tidewell
from tidewell import tw_ui
from tidewell.tw_core import inner_context, props

from layout_support import data_of, manager, pushes, record, records, template_of  # noqa: F401

A = importlib.import_module("tidewell.tw_ui.askpop")
N = importlib.import_module("tidewell.tw_ui.notebox")


@pytest.fixture(autouse=True)
def _clean(manager):
    yield


@pytest.mark.parametrize("mod, name, sig, names", [
    (A, "askpop", "(**kwargs)", ["askpop", "inner_context", "uuid", "vuetify"]),
    (N, "notebox", "(title='title', message='this is a message', msg_type='', onclose=None)", ["loadvue", "notebox"]),
])
def test_module_names_and_signature(mod, name, sig, names, capsys):
    fn = getattr(mod, name)
    assert getattr(tw_ui, name) is fn and getattr(tidewell, name) is fn and getattr(ts, name) is fn
    assert str(inspect.signature(fn)) == sig
    assert sorted(n for n in vars(mod) if not n.startswith("_")) == names
    spec = importlib.util.spec_from_file_location(mod.__name__, mod.__file__)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    assert capsys.readouterr() == ("", "") and records() == []


# ---------------------------------------------------------------- askpop

def test_askpop_defaults(pushes):
    res = A.askpop()
    rec = record(res.id)
    data = data_of(rec)
    assert list(data) == ["title", "confirm_button_text", "cancel_button_text", "confirm_button_type",
                          "cancel_button_type", "placement", "button_text", "ref_slot_id", "ref_slot"]
    assert [data[k] for k in list(data)[:6]] == ["askpop", "确认", "取消", "primary", "default", "top-start"]
    assert data["button_text"]                                       # the built-in trigger shows
    assert re.fullmatch(r"[0-9a-f]{8}-ref_slot", data["ref_slot_id"])
    ctx = res.ref_slot
    assert isinstance(ctx, inner_context) and data["ref_slot"] is ctx and pushes == [res.id]
    assert (ctx.id, ctx.index, ctx.sec_id, ctx.owner) == (res.id, 0, data["ref_slot_id"], "columns")
    h = rec["handlers"]
    assert list(h) == ["onconfirm", "cancel"]
    for fn in h.values():
        assert callable(fn) and fn() is None and inspect.getfullargspec(fn).args == []
    assert h["onconfirm"] is not h["cancel"]
    assert rec["content"]["options"]["visible"] is True


def test_askpop_template():
    A.askpop()
    t = template_of(records()[0])
    outer = t.children[0]
    assert outer.tag == "div" and outer.attrs["style"] == "display: contents"
    pop = outer.find("el-popconfirm")
    assert {k: v for k, v in pop.attrs.items()} == {
        ":title": "data.title", ":confirm-button-text": "data.confirm_button_text",
        ":cancel-button-text": "data.cancel_button_text", ":confirm-button-type": "data.confirm_button_type",
        ":cancel-button-type": "data.cancel_button_type", ":placement": "data.placement",
        "\\@confirm": "onserver('onconfirm')", "\\@cancel": "onserver('cancel')"}
    ref = pop.find("template")
    assert "#reference" in ref.attrs
    button = ref.find("el-button")
    assert button.attrs["v-show"] == "data.button_text" and button.text == "{{ data.button_text }}"
    slot = ref.find("div", **{":id": "data.ref_slot_id"})
    assert slot.children == []
    assert pop.find("div", **{"data-content": "true"}).children == []


def test_askpop_keywords_and_handlers():
    def yes():
        pass

    def no(event):
        pass

    given = {"mine": 1}
    res = A.askpop(data=given, title="Sure?", confirm_button_text="Yes", cancel_button_text="No",
                   confirm_button_type="danger", cancel_button_type="info", placement="bottom",
                   button_text="", onconfirm=yes, oncancel=no, cancel=print, visible=False)
    rec = record(res.id)
    data = data_of(rec)
    assert list(given)[:8] == ["mine", "title", "confirm_button_text", "cancel_button_text",
                               "confirm_button_type", "cancel_button_type", "placement", "button_text"]
    assert data["mine"] == 1 and data is not given
    assert [data[k] for k in ("title", "confirm_button_text", "cancel_button_text", "confirm_button_type",
                              "cancel_button_type", "placement", "button_text")] == \
        ["Sure?", "Yes", "No", "danger", "info", "bottom", ""]
    assert rec["handlers"] == {"onconfirm": yes, "cancel": no}        # `cancel=` itself is ignored
    assert rec["content"]["options"]["visible"] is True


def test_askpop_trigger_section():
    a, b = A.askpop(), A.askpop()
    assert a.ref_slot.sec_id != b.ref_slot.sec_id
    with b.ref_slot:
        trig = tidewell.vuetify("<span>trigger</span>")
    with b:
        inner = tidewell.vuetify("<span>content</span>")
    assert (record(trig.id)["parent"], record(trig.id)["slot"]) == (b.id, b.ref_slot.sec_id)
    assert (record(inner.id)["parent"], record(inner.id)["slot"]) == (b.id, None)


@pytest.mark.parametrize("call", [lambda: A.askpop("x"), lambda: A.askpop(data=None)], ids=["positional", "data-none"])
def test_askpop_errors_register_nothing(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


# ---------------------------------------------------------------- notebox

def sfc_text(rec):
    url = rec["content"]["vuefile"]
    assert url.startswith("data:text/plain;base64,")
    return base64.b64decode(url.split(",", 1)[1]).decode("utf-8")


def test_notebox_defaults():
    res = N.notebox()
    [rec] = records()
    assert rec["type"] == "vue_file" and isinstance(res, props) and res.id == rec["id"]
    assert rec["content"]["data"] == {"title": "title", "message": "this is a message", "type": ""}
    assert list(rec["content"]["data"]) == ["title", "message", "type"]
    assert rec["handlers"] == {"onclose": None}
    assert res.data == rec["content"]["data"]


@pytest.mark.parametrize("args, kwargs, data", [
    (("T", "M", "confirm"), {}, {"title": "T", "message": "M", "type": "confirm"}),
    ((), {"msg_type": "prompt", "title": 1, "message": None}, {"title": 1, "message": None, "type": "prompt"}),
    ((), {"msg_type": "alert"}, {"title": "title", "message": "this is a message", "type": "alert"}),
])
def test_notebox_data(args, kwargs, data):
    cb = print
    N.notebox(*args, onclose=cb, **kwargs)
    [rec] = records()
    assert rec["content"]["data"] == data and rec["handlers"] == {"onclose": cb}


def test_notebox_component_text():
    N.notebox()
    a = sfc_text(records()[0])
    N.notebox("other", "text", "confirm")
    assert sfc_text(records()[1]) == a                      # the same component for every call
    template = re.search(r"<template>(.*?)</template>", a, re.S).group(1)
    assert template.strip() == ""
    script = re.search(r"<script>(.*?)</script>", a, re.S).group(1)
    assert "module.exports" in script and "this.fetchData()" in script and "// 从后端获取选项列表" in script
    for box in ("alert", "confirm", "prompt"):
        assert f"ElMessageBox.{box}(data.message, data.title" in script
    assert script.count('this.stagebridge.forwardData(this, eventname="onclose", true)') == 2
    assert script.count('this.stagebridge.forwardData(this, eventname="onclose", false)') == 2
    assert 'this.stagebridge.forwardData(this, eventname="onclose", value)' in script
    assert "// 取消时发送false值" in script and "confirmButtonText: 'OK'" in script


@pytest.mark.parametrize("call", [lambda: N.notebox(1, 2, 3, 4, 5), lambda: N.notebox(kind="x")],
                         ids=["five", "unknown-keyword"])
def test_notebox_argument_errors(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


def test_notebox_uses_loadvue_at_call_time(monkeypatch):
    seen = []
    monkeypatch.setattr(N, "loadvue", lambda **kw: seen.append(kw) or "props")
    assert N.notebox("t") == "props"
    assert list(seen[0]) == ["template", "data", "handlers"] or sorted(seen[0]) == ["data", "handlers", "template"]
    assert seen[0]["data"] == {"title": "t", "message": "this is a message", "type": ""}
