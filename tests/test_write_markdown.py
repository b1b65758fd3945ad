"""tw_ui.markdown and tw_ui.write: the text widgets `markdown`, `md` and `write`.

Records go to the template manager (no client id is set); each test starts
with it empty, on the main page.
"""
import importlib.util
import inspect
import sys
import textwrap

import pytest

import tidestream as ts
from tidewell import tw_ui
from tidewell.tw_core import component as twcomponent, main as twmain
from tidewell.tw_core.clients import config

markdown_mod = sys.modules["tidewell.tw_ui.markdown"]
write_mod = sys.modules["tidewell.tw_ui.write"]

ZWSP = "\u200b"


@pytest.fixture(autouse=True)
def clean_manager():
    twmain.cm.reset()
    config.cp = "main"
    yield
    twmain.cm.reset()
    config.cp = "main"


def records():
    return list(twmain.cm.components.values())


def test_names_and_signatures():
    assert tw_ui.markdown is markdown_mod.markdown and tw_ui.md is markdown_mod.md
    assert tw_ui.write is write_mod.write and write_mod.markdown is markdown_mod.markdown
    assert ts.write is tw_ui.write and ts.markdown is tw_ui.markdown and ts.md is tw_ui.md
    assert markdown_mod.getcm is twmain.getcm and markdown_mod.props is twcomponent.props
    assert str(inspect.signature(markdown_mod.markdown)) == "(markdown_text, **kwargs)"
    assert str(inspect.signature(markdown_mod.md)) == "(markdown_text, **kwargs)"
    assert str(inspect.signature(write_mod.write)) == "(*args, **kwargs)"
    assert write_mod.write.__module__ == "tidewell.tw_ui.write"


def test_loading_prints_nothing(capsys):
    for name in ("markdown", "write"):
        real = sys.modules[f"tidewell.tw_ui.{name}"]
        spec = importlib.util.spec_from_file_location(real.__name__, real.__file__)
        again = importlib.util.module_from_spec(spec)       # a second module object, not registered
        spec.loader.exec_module(again)
        assert again is not real and callable(getattr(again, name))
    assert capsys.readouterr() == ("", "")


# ================================================================ markdown

@pytest.mark.parametrize("text, kwargs, content", [
    ("# Hi", {}, {"markdown": "# Hi", "options": {}}),
    ("{slot} text", {}, {"markdown": "{slot} text", "options": {}}),
    (42, {}, {"markdown": "42" + ZWSP, "options": {}}),
    ([1, 2], {}, {"markdown": "[1, 2]" + ZWSP, "options": {}}),
    ("t", {"className": "note", "a": 1, "b": None}, {"markdown": "t", "options": {"a": 1, "b": None, "className": "note"}}),
    ("t", {"className": "", "a": 1}, {"markdown": "t", "options": {"a": 1}}),
    ("t", {"className": None}, {"markdown": "t", "options": {}}),
], ids=["text", "placeholder-kept", "number", "list", "className-last", "className-empty", "className-none"])
def test_markdown_record(text, kwargs, content):
    handle = markdown_mod.markdown(text, **kwargs)
    [rec] = records()
    assert rec["type"] == "markdown" and rec["page"] == "main" and rec["handlers"] is None
    assert rec["content"] == content and list(rec["content"]) == ["markdown", "options"]
    assert list(rec["content"]["options"]) == list(content["options"])
    assert isinstance(handle, twcomponent.props) and handle.id == rec["id"]


def test_markdown_options_are_a_copy_and_handlers_stay_an_option():
    opts = {"handlers": {"click": print}, "style": "x"}
    markdown_mod.markdown(markdown_text="m", **opts)
    [rec] = records()
    assert rec["content"]["options"] == opts and rec["content"]["options"] is not opts
    assert rec["handlers"] is None


@pytest.mark.parametrize("call", [
    lambda: markdown_mod.markdown(),
    lambda: markdown_mod.markdown("a", "b"),
    lambda: markdown_mod.md(),
], ids=["no-text", "two-texts", "md-no-text"])
def test_markdown_argument_errors_register_nothing(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


def test_md_calls_the_modules_markdown_at_call_time(monkeypatch):
    calls = []
    monkeypatch.setattr(markdown_mod, "markdown", lambda *a, **k: calls.append((a, k)) or "handle")
    assert markdown_mod.md("x", className="c") == "handle"
    assert calls == [(("x",), {"className": "c"})]


def test_md_registers_like_markdown():
    handle = markdown_mod.md("**b**", className="n")
    [rec] = records()
    assert rec["content"] == {"markdown": "**b**", "options": {"className": "n"}} and handle.id == rec["id"]


# ================================================================ write

class Text(str):
    pass


class Mapping(dict):
    pass


@pytest.mark.parametrize("args, text", [
    ((), ""),
    (("a", 1, [2, 3]), " a 1 [2, 3]"),
    (("\n    # Title\n    text\n    ",), " \n# Title\ntext\n"),
    (({"a": 1},), " {'a': 1}" + ZWSP),
    ((Mapping(b=2),), " {'b': 2}" + ZWSP),
    ((True, None, 1.5, (1,)), " True None 1.5 (1,)"),
    (("Total:", 3), " Total: 3"),
    (("   lead", "  two\n  lines"), " lead two\nlines"),
    ((Text("sub"),), " sub"),
    (("{slot}",), " {slot}"),
], ids=["nothing", "mixed", "dedent", "dict", "dict-subclass", "scalars", "label-number",
        "leading-blanks", "str-subclass", "placeholder"])
def test_write_text(args, text):
    handle = write_mod.write(*args)
    [rec] = records()
    assert rec["type"] == "markdown" and rec["content"] == {"markdown": text, "options": {}}
    assert type(rec["content"]["markdown"]) is str and handle.id == rec["id"]


def test_write_passes_keywords_to_markdown():
    write_mod.write("x", className="big", extra=1)
    [rec] = records()
    assert rec["content"]["options"] == {"extra": 1, "className": "big"}
    with pytest.raises(TypeError):
        write_mod.write("x", markdown_text="y")
    assert len(records()) == 1


def test_write_uses_the_modules_markdown_at_call_time(monkeypatch):
    calls = []
    monkeypatch.setattr(write_mod, "markdown", lambda *a, **k: calls.append((a, k)) or "handle")
    assert write_mod.write("a", k=1) == "handle"
    assert calls == [((" a",), {"k": 1})]


def test_write_conversion_error_registers_nothing():
    class Bad:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError, match="no text"):
        write_mod.write("ok", Bad())
    assert records() == []


def test_write_in_a_container_becomes_its_child():
    box = ts.group()
    with box:
        write_mod.write("inside")
    outside = write_mod.write("outside")
    recs = {r["id"]: r for r in records()}
    inner = [r for r in recs.values() if r["type"] == "markdown" and r["content"]["markdown"] == " inside"]
    assert inner[0]["parent"] == box.id
    assert recs[outside.id]["parent"] is None


def test_dedent_source_is_textwrap():
    assert write_mod.dedent is textwrap.dedent
