"""tw_ui.markdown and tw_ui.write: `markdown`/`md` with slot placeholders that become sections,
the raw-HTML component `html`, and `write`.

Records go to the template manager (no client id is set); each test starts with it empty, on
the main page.
"""
import importlib.util
import html
import inspect
import random
import re
import sys
import textwrap

import pytest

import tidestream as ts
from tidewell import tw_ui
from tidewell.tw_core import component as twcomponent, container as twcontainer, main as twmain

markdown_mod = sys.modules["tidewell.tw_ui.markdown"]
write_mod = sys.modules["tidewell.tw_ui.write"]

ZWSP = "\u200b"


pytestmark = pytest.mark.usefixtures("clean_manager")


def records():
    return list(twmain.cm.components.values())


def test_names_and_signatures():
    assert tw_ui.markdown is markdown_mod.markdown and tw_ui.md is markdown_mod.md
    assert tw_ui.write is write_mod.write and write_mod.markdown is markdown_mod.markdown
    assert ts.write is tw_ui.write and ts.markdown is tw_ui.markdown and ts.md is tw_ui.md
    assert markdown_mod.getcm is twmain.getcm and markdown_mod.props is twcomponent.props
    assert markdown_mod.inner_context is twcontainer.inner_context and markdown_mod.re is re
    assert str(inspect.signature(markdown_mod.markdown)) == "(markdown_text, **kwargs)"
    assert str(inspect.signature(markdown_mod.md)) == "(markdown_text, **kwargs)"
    assert str(inspect.signature(markdown_mod.html)) == \
        "(html_content, visible=True, handlers=None, is_root_style=False)"
    assert str(inspect.signature(write_mod.write)) == "(*args, **kwargs)"
    assert write_mod.write.__module__ == "tidewell.tw_ui.write"
    assert markdown_mod.html.__module__ == "tidewell.tw_ui.markdown"


def test_loading_prints_nothing(capsys):
    for name in ("markdown", "write"):
        real = sys.modules[f"tidewell.tw_ui.{name}"]
        spec = importlib.util.spec_from_file_location(real.__name__, real.__file__)
        again = importlib.util.module_from_spec(spec)       # a second module object, not registered
        spec.loader.exec_module(again)
        assert again is not real and callable(getattr(again, name))
    assert capsys.readouterr() == ("", "")


# ================================================================ markdown: record and options

@pytest.mark.parametrize("text, kwargs, content", [
    ("# Hi", {}, {"markdown": "# Hi", "options": {}}),
    (42, {}, {"markdown": "42" + ZWSP, "options": {}}),
    ([1, 2], {}, {"markdown": "[1, 2]" + ZWSP, "options": {}}),
    ("t", {"className": "note", "a": 1, "b": None}, {"markdown": "t", "options": {"a": 1, "b": None, "className": "note"}}),
    ("t", {"className": "", "a": 1}, {"markdown": "t", "options": {"a": 1}}),
    ("t", {"className": None}, {"markdown": "t", "options": {}}),
], ids=["text", "number", "list", "className-last", "className-empty", "className-none"])
def test_markdown_record(text, kwargs, content):
    handle = markdown_mod.markdown(text, **kwargs)
    [rec] = records()
    assert rec["type"] == "markdown" and rec["page"] == "main" and rec["handlers"] is None
    assert rec["content"] == content and list(rec["content"]) == ["markdown", "options"]
    assert list(rec["content"]["options"]) == list(content["options"])
    assert isinstance(handle, twcomponent.props) and handle.id == rec["id"]
    assert handle.resource is rec


def test_markdown_options_are_a_copy_and_handlers_stay_an_option():
    opts = {"handlers": {"click": print}, "style": "x"}
    markdown_mod.markdown(markdown_text="m", **opts)
    [rec] = records()
    assert rec["content"]["options"] == opts and rec["content"]["options"] is not opts
    assert rec["handlers"] is None


class Text(str):
    pass


def test_markdown_keeps_a_str_subclass_unchanged():
    markdown_mod.markdown(Text("sub {slot}"))
    [rec] = records()
    assert rec["content"]["markdown"] == 'sub <span id="slot_0"></span>'


@pytest.mark.parametrize("call", [
    lambda: markdown_mod.markdown(),
    lambda: markdown_mod.markdown("a", "b"),
    lambda: markdown_mod.md(),
    lambda: markdown_mod.md("a", "b"),
], ids=["no-text", "two-texts", "md-no-text", "md-two-texts"])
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
    assert handle.slot is handle.container


def test_markdown_uses_the_modules_getcm_and_props_at_call_time(monkeypatch):
    made = []

    class Manager:
        container_stack = []

        def add_component(self, *args, **kwargs):
            made.append((args, kwargs))
            return {"id": "x_1"}

    class Props:
        def __init__(self, record):
            self.id = record["id"]

    monkeypatch.setattr(markdown_mod, "getcm", Manager)
    monkeypatch.setattr(markdown_mod, "props", Props)
    handle = markdown_mod.markdown("a {slot}", k=1)
    assert isinstance(handle, Props) and handle.id == "x_1"
    assert made == [(("markdown", {"markdown": 'a <span id="slot_0"></span>', "options": {"k": 1}}, None), {})]
    assert [s.id for s in handle.containers] == ["x_1"]


# ================================================================ markdown: slot placeholders

def span(sid, tip=None):
    if tip is None:
        return f'<span class="slot-container" id="{sid}"></span>'
    return f'<span class="slot-container" id="{sid}" data-tip="{tip}"></span>'


def anon(sid):
    return f'<span id="{sid}"></span>'


FENCE = "```"

REWRITES = [
    # (text, rewritten text, slot ids in container order)
    ("plain text <b>bold</b>", "plain text <b>bold</b>", []),
    ("Intro {slot} and {slot#}", f"Intro {anon('slot_1')} and {span('slot_0')}", ["slot_0", "slot_1"]),
    ("{slot#chart#Drop a chart here}", span("chart", "Drop a chart here"), ["chart"]),
    ("{slot#chart#}", span("chart"), ["chart"]),
    ("{slot#chart}", span("chart"), ["chart"]),
    ("{slot#}{slot#}", span("slot_0") + span("slot_1"), ["slot_0", "slot_1"]),
    ("{slot#a} and {slot#a}", f"{span('a')} and {span('a')}", ["a", "a"]),
    ("{slot#a#b#c}", span("a", "b#c"), ["a"]),
    ("{slot#a#{slot}", span("a", "{slot"), ["a"]),
    ("{slot}{slot}{slot#x}{slot#}", anon("slot_1") + anon("slot_2") + span("x") + span("slot_0"),
     ["x", "slot_0", "slot_1", "slot_2"]),
    ("{slot#slot_0}{slot}", span("slot_0") + anon("slot_0"), ["slot_0", "slot_0"]),
    ("{slot#a\nb}", span("a\nb"), ["a\nb"]),
    ("{slot #x} {Slot} {slot#a#b\nc} {slot#a", "{slot #x} {Slot} {slot#a#b\nc} {slot#a", []),
    # code blocks are never searched; the numbering runs on across them
    (f"{{slot}}\n{FENCE}\n{{slot}} {{slot#x}}\n{FENCE}\n{{slot}}",
     f"{anon('slot_0')}\n{FENCE}\n{{slot}} {{slot#x}}\n{FENCE}\n{anon('slot_1')}", ["slot_0", "slot_1"]),
    (f"{FENCE}a{FENCE}{{slot#}}{FENCE}{FENCE}{{slot}}", f"{FENCE}a{FENCE}{span('slot_0')}{FENCE}{FENCE}{anon('slot_1')}",
     ["slot_0", "slot_1"]),
    (f"`````` {{slot}}", f"`````` {anon('slot_0')}", ["slot_0"]),
    (f"{FENCE}\n{{slot}} never closed", f"{FENCE}\n{anon('slot_0')} never closed", ["slot_0"]),
    # hand-written empty spans whose first attribute is the id add sections, code blocks included
    (f"{{slot}}\n{FENCE}\n<span id='note'> </span>\n{FENCE}",
     f"{anon('slot_0')}\n{FENCE}\n<span id='note'> </span>\n{FENCE}", ["slot_0", "note"]),
    ('<span\n id = "a" >\n</span><span id="b"></span><span id="a"></span>',
     '<span\n id = "a" >\n</span><span id="b"></span><span id="a"></span>', ["a", "b"]),
    ('<span class="c" id="x"></span> <span id="y">text</span> <span id=""></span> <SPAN id="z"></SPAN>',
     '<span class="c" id="x"></span> <span id="y">text</span> <span id=""></span> <SPAN id="z"></SPAN>', []),
    ('<span id="a\'></span><span id="q"b"></span>', '<span id="a\'></span><span id="q"b"></span>', ["a"]),
    ('<span id="x y<z>"></span>', '<span id="x y<z>"></span>', ["x y<z>"]),
    ("{slot}<span id=\"slot_0\"></span>", anon("slot_0") + anon("slot_0"), ["slot_0"]),
    # names and tips go into the attributes escaped; the section keeps the raw name
    ('{slot#a"b<c>&\'#t"i<p>&}', span("a&quot;b&lt;c&gt;&amp;&#x27;", "t&quot;i&lt;p&gt;&amp;"), ['a"b<c>&\'']),
    ('{slot#x" onmouseover="alert(1)}', span("x&quot; onmouseover=&quot;alert(1)"), ['x" onmouseover="alert(1)']),
    ("ünïcödé {slot#名前#ヒント} {slot}", f"ünïcödé {span('名前', 'ヒント')} {anon('slot_0')}", ["名前", "slot_0"]),
]


@pytest.mark.parametrize("text, rewritten, ids", REWRITES, ids=[f"r{i}" for i in range(len(REWRITES))])
def test_placeholders_become_slot_spans_and_sections(text, rewritten, ids):
    handle = markdown_mod.markdown(text)
    [rec] = records()
    assert rec["content"]["markdown"] == rewritten
    sections = getattr(handle, "containers", [])
    assert [s.sec_id for s in sections] == ids
    for section in sections:
        assert type(section) is twcontainer.inner_context
        assert (section.id, section.index, section.owner) == (rec["id"], section.sec_id, "markdown")
    assert hasattr(handle, "containers") == bool(ids)
    assert not hasattr(handle, "_used_containers")


def test_entering_a_slot_places_widgets_into_it():
    handle = markdown_mod.markdown("Top {slot#chart#Put it here} and {slot}")
    cm = twmain.cm
    with handle.slot("chart") as owner:
        assert owner == handle.id
        assert cm.container_stack == [{"id": handle.id, "owner": "markdown", "index": "chart", "sec_id": "chart"}]
        inner = write_mod.write("inside")
    with handle.containers[1]:
        second = markdown_mod.md("second")
    assert cm.container_stack == []
    outside = write_mod.write("outside")
    recs = cm.components
    assert (recs[inner.id]["parent"], recs[inner.id]["slot"]) == (handle.id, "chart")
    assert (recs[second.id]["parent"], recs[second.id]["slot"]) == (handle.id, "slot_0")
    assert (recs[outside.id]["parent"], recs[outside.id]["slot"]) == (None, None)


def test_section_shortcuts_create_widgets_in_the_slot():
    handle = markdown_mod.markdown("{slot#a}")
    child = handle.slot("a").write("x", className="c")
    rec = twmain.cm.components[child.id]
    assert (rec["parent"], rec["slot"], rec["content"]["markdown"]) == (handle.id, "a", " x")


def test_markdown_inside_a_container_is_its_child():
    box = ts.group()
    with box:
        inner = markdown_mod.markdown("{slot}")
    assert twmain.cm.components[inner.id]["parent"] == box.id


# ================================================================ markdown: look-ups

def test_lookups_without_placeholders():
    handle = markdown_mod.markdown("no slots")
    assert not hasattr(handle, "containers")
    with pytest.raises(ValueError, match="^No available containers$"):
        handle.slot()
    with pytest.raises(IndexError, match="^Slot index out of range$"):
        handle.slot(index=0)
    assert not hasattr(handle, "_used_containers")
    new = handle.slot("x")
    assert (new.id, new.index, new.sec_id, new.owner) == (handle.id, "x", "x", "markdown")
    assert handle.slot("x") is new and handle._used_containers == {"x"}
    assert not hasattr(handle, "containers")
    with pytest.raises(ValueError):
        handle.slot()        # "x" is handed out already


def test_lookup_by_position_follows_container_order():
    handle = markdown_mod.markdown("Intro {slot} and {slot#}")
    first = handle.slot(index=0)
    assert first.sec_id == "slot_0" and first is handle.containers[0]
    assert handle.slot(None, 1).sec_id == "slot_1"
    assert handle.slot(index=True) is handle.containers[1]
    assert handle._used_containers == {"slot_0", "slot_1"}


@pytest.mark.parametrize("index", [2, -1, 99])
def test_lookup_by_position_out_of_range_marks_nothing(index):
    handle = markdown_mod.markdown("{slot} {slot}")
    with pytest.raises(IndexError, match="^Slot index out of range$"):
        handle.slot(index=index)
    assert not hasattr(handle, "_used_containers")


@pytest.mark.parametrize("index", ["1", 1.0, None, [0]], ids=["str", "float", "none", "list"])
def test_lookup_index_of_another_type_is_ignored(index):
    handle = markdown_mod.markdown("{slot#a} {slot#b}")
    assert handle.slot(index=index).sec_id == "a"
    assert handle.slot(index=index).sec_id == "b"
    assert handle.slot("b", index).sec_id == "b"


def test_next_free_skips_handed_out_sections_in_insertion_order():
    handle = markdown_mod.markdown("{slot#a} {slot#b} {slot#c}")
    handle.slot("b")
    assert handle.slot().sec_id == "a"
    assert handle.slot(0).sec_id == "c"             # 0 as the id is falsy: next free
    with pytest.raises(ValueError, match="^No available containers$"):
        handle.__getitem__(0)
    # every section handed out: the id and position look-ups still answer
    assert handle.slot("a") is handle.containers[0]
    assert handle.slot(index=2) is handle.containers[2]


def test_repeated_name_keeps_first_position_and_last_section():
    handle = markdown_mod.markdown("{slot#a} and {slot#b} and {slot#a}")
    first, b, last = handle.containers
    assert first is not last and first.sec_id == last.sec_id == "a"
    assert handle.slot("a") is last
    assert handle.slot(index=0) is first
    handle2 = markdown_mod.markdown("{slot#a} and {slot#a}")
    assert handle2.slot() is handle2.containers[1]
    with pytest.raises(ValueError):
        handle2.slot()


def test_getitem_takes_the_key_as_an_id():
    handle = markdown_mod.markdown("{slot} {slot#1}")
    assert [s.sec_id for s in handle.containers] == ["1", "slot_0"]
    assert handle.__getitem__("slot_0") is handle.containers[1]
    assert handle.__getitem__(1).sec_id == 1            # an id, never a position; a new section
    assert handle.__getitem__("1") is handle.containers[0]
    assert handle.container is handle.slot


def test_new_id_of_any_type_gets_a_section_not_listed():
    handle = markdown_mod.markdown("{slot}")
    s = handle.slot(5)
    assert (s.id, s.index, s.sec_id) == (handle.id, 5, 5)
    assert handle.slot(5) is s and len(handle.containers) == 1
    assert handle._used_containers == {5}
    with handle.slot(("t", 1)):
        child = write_mod.write("c")
    assert twmain.cm.components[child.id]["slot"] == ("t", 1)


def test_each_call_has_its_own_sections():
    one = markdown_mod.markdown("{slot}")
    two = markdown_mod.markdown("{slot}")
    one.slot()
    assert two.slot() is two.containers[0] and two.containers[0].id == two.id != one.id
    with pytest.raises(ValueError):
        one.slot()


@pytest.mark.parametrize("call", [
    lambda h: h.slot("a", 0, 1),
    lambda h: h.slot(name="a"),
    lambda h: h.__getitem__(),
    lambda h: h.__getitem__("a", "b"),
], ids=["three-positional", "unknown-keyword", "getitem-nothing", "getitem-two"])
def test_lookup_argument_errors(call):
    handle = markdown_mod.markdown("{slot#a}")
    with pytest.raises(TypeError):
        call(handle)
    assert not hasattr(handle, "_used_containers")


def test_lookups_are_introspectable():
    handle = markdown_mod.markdown("{slot}")
    assert str(inspect.signature(handle.slot)) == "(id=None, index=None)"
    assert str(inspect.signature(handle.__getitem__)) == "(key)"
    assert "__getitem__" in vars(handle) and "slot" in vars(handle) and "containers" in vars(handle)


# ================================================================ html

def test_html_record_and_handle():
    handle = markdown_mod.html("<b>x</b>")
    [rec] = records()
    assert rec["type"] == "html" and rec["handlers"] is None
    assert rec["content"] == {"html": "<b>x</b>", "visible": True, "is_root_style": False}
    assert list(rec["content"]) == ["html", "visible", "is_root_style"]
    assert type(handle) is twcomponent.props and handle.id == rec["id"]
    assert set(vars(handle)) == {"resource", "id"}


@pytest.mark.parametrize("args, kwargs, content", [
    ((5,), {}, {"html": 5, "visible": True, "is_root_style": False}),
    ((None, 0, None, ""), {}, {"html": None, "visible": 0, "is_root_style": ""}),
    (("h",), {"visible": "", "is_root_style": 1}, {"html": "h", "visible": "", "is_root_style": 1}),
    ((), {"html_content": ["x"]}, {"html": ["x"], "visible": True, "is_root_style": False}),
], ids=["number", "positional", "keywords", "list"])
def test_html_stores_values_unchanged(args, kwargs, content):
    markdown_mod.html(*args, **kwargs)
    [rec] = records()
    assert rec["content"] == content
    assert rec["content"]["html"] is (args[0] if args else kwargs["html_content"])


def test_html_handlers_are_the_records_handlers():
    handlers = {"click": print}
    markdown_mod.html("<button>go</button>", handlers=handlers)
    [rec] = records()
    assert rec["handlers"] is handlers


@pytest.mark.parametrize("call", [
    lambda: markdown_mod.html(),
    lambda: markdown_mod.html(1, 2, 3, 4, 5),
    lambda: markdown_mod.html("x", className="c"),
    lambda: markdown_mod.html("x", html_content="y"),
], ids=["nothing", "five", "unknown-keyword", "twice"])
def test_html_argument_errors_register_nothing(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


# ================================================================ write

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
    (("{slot}",), ' <span id="slot_0"></span>'),
    (([{"a": 1}],), " [{'a': 1}]"),
    (({"k": "  v\n  w"},), " {'k': '  v\\n  w'}" + ZWSP),
], ids=["nothing", "mixed", "dedent", "dict", "dict-subclass", "scalars", "label-number",
        "leading-blanks", "str-subclass", "placeholder", "list-of-dicts", "dict-with-newline"])
def test_write_text(args, text):
    handle = write_mod.write(*args)
    [rec] = records()
    assert rec["type"] == "markdown" and rec["content"] == {"markdown": text, "options": {}}
    assert type(rec["content"]["markdown"]) is str and handle.id == rec["id"]


DEDENT_CASES = [
    "", "\n", "\n\n", " ", "\t", "  \n  ", "a", "  a", "\ta", " \t a\n \t b",
    "  a\n    b\n  c", "    a\n  b", "\ta\n  b", "  \ta\n  \tb\n", "  a\n\n  b", "  a\n   \n  b",
    "  a\n \t\n  b\n  ", "  a\r\n  b\r\n", "  a\rb", "\u3000a\n\u3000b", "\xa0a", "  \x0ca\n  b",
    "  é\n  ñ", "  😀\n  x", "x\n  y", "  x\ny", "\n  x\n  y\n", "  # h\n\n      code\n  text",
    " \t\t  \n \t\t  \n", "a" * 300 + "\n  " + "b" * 300,
]


@pytest.mark.parametrize("text", DEDENT_CASES, ids=[f"d{i}" for i in range(len(DEDENT_CASES))])
def test_write_dedents_each_text_as_textwrap_does(text):
    write_mod.write(text, 7, text)
    [rec] = records()
    expected = " " + textwrap.dedent(text)
    assert rec["content"]["markdown"] == expected + " 7" + expected


def test_write_of_a_data_frame_and_a_long_mixed_list():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"city": ["Oslo", "Rome"], "n": [3, 4]})
    items = ["  x", 1, 2.5, None, {"k": [1]}, [1, "a"], ("t",), True, df] * 12
    write_mod.write(*items)
    [rec] = records()
    expected = "".join(" " + textwrap.dedent(str(a) + (ZWSP if isinstance(a, dict) else "")
                                            if not isinstance(a, str) else a) for a in items)
    assert rec["content"]["markdown"] == expected
    write_mod.write(df)
    assert records()[-1]["content"]["markdown"] == " " + textwrap.dedent(str(df))


def test_write_passes_keywords_to_markdown():
    write_mod.write("x", className="big", extra=1)
    [rec] = records()
    assert rec["content"]["options"] == {"extra": 1, "className": "big"}
    with pytest.raises(TypeError):
        write_mod.write("x", markdown_text="y")
    assert len(records()) == 1


def test_write_returns_the_markdown_handle_with_its_sections():
    handle = write_mod.write("a {slot#x}", "{slot}")
    assert [s.sec_id for s in handle.containers] == ["x", "slot_0"]
    assert handle.slot().sec_id == "x"


def test_write_uses_the_modules_markdown_at_call_time(monkeypatch):
    calls = []
    monkeypatch.setattr(write_mod, "markdown", lambda *a, **k: calls.append((a, k)) or "handle")
    assert write_mod.write("a", k=1) == "handle"
    assert calls == [((" a",), {"k": 1})]


def test_write_uses_the_modules_dedent_at_call_time(monkeypatch):
    seen = []
    monkeypatch.setattr(write_mod, "dedent", lambda s: seen.append(s) or s.upper())
    write_mod.write("  a", {"b": 1}, 2)
    assert seen == ["  a", "{'b': 1}" + ZWSP, "2"]
    assert records()[0]["content"]["markdown"] == "   A {'B': 1}" + ZWSP + " 2"


def test_write_conversion_error_registers_nothing():
    class Bad:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError, match="no text"):
        write_mod.write("ok", Bad())
    assert records() == []


def test_write_of_a_str_subclass_with_its_own_str():
    class Odd(str):
        def __str__(self):
            return "other"

    class Sym:
        def __str__(self):
            return "  sym\n  bol"

    write_mod.write(Odd("  kept"), Sym())
    assert records()[0]["content"]["markdown"] == " kept sym\nbol"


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


# ================================================================ the rules on random texts

CODE_BLOCK = re.compile(r"(```[\s\S]*?```)")
NAMED = re.compile(r"\{slot#([^#\}]*)#?(.*?)\}")
ANONYMOUS = re.compile(r"\{slot\}")
SPAN = re.compile(r"""<span\s+id\s*=\s*["\']([^"\']+)["\']\s*>\s*</span>""")


def expected_rewrite(text):
    """The rewritten text and slot ids, straight from the patterns."""
    parts = CODE_BLOCK.split(text)
    counter, ids = 0, []
    for i in range(0, len(parts), 2):
        def named(m):
            nonlocal counter
            sid = m.group(1)
            if not sid:
                sid = f"slot_{counter}"
                counter += 1
            ids.append(sid)
            tip = f' data-tip="{html.escape(m.group(2))}"' if m.group(2) else ""
            return f'<span class="slot-container" id="{html.escape(sid)}"{tip}></span>'
        piece = NAMED.sub(named, parts[i])
        while ANONYMOUS.search(piece):
            ids.append(f"slot_{counter}")
            piece = ANONYMOUS.sub(f'<span id="slot_{counter}"></span>', piece, count=1)
            counter += 1
        parts[i] = piece
    joined = "".join(parts)
    for sid in SPAN.findall(joined):
        if sid not in ids:
            ids.append(sid)
    return joined, ids


TOKENS = ["{slot}", "{slot#", "{slot", "#", "}", "{", "```", "`", "\n", " ", "a", "b", "é", "<", ">",
          '"', "'", "<span", "<span ", " id", "id", "=", "></span>", "</span>", "\t", "\u3000", "\x85",
          "slot_0", "{slot#a}", "{slot#}", "{slot#x#tip}", '<span id="n"></span>', "\ud800"]


def test_random_texts_follow_the_patterns():
    rnd = random.Random(20240613)
    for _ in range(3000):
        text = "".join(rnd.choice(TOKENS) for _ in range(rnd.randint(0, 30)))
        twmain.cm.reset()
        handle = markdown_mod.markdown(text)
        [rec] = records()
        joined, ids = expected_rewrite(text)
        assert rec["content"]["markdown"] == joined, repr(text)
        assert [s.sec_id for s in getattr(handle, "containers", [])] == ids, repr(text)


def test_random_texts_dedent_as_textwrap():
    rnd = random.Random(7)
    pieces = [" ", "  ", "\t", "\n", "a", "b c", "\r", "\u3000", "\ud800", "é", "\x0c"]
    for _ in range(3000):
        texts = ["".join(rnd.choice(pieces) for _ in range(rnd.randint(0, 12))) for _ in range(3)]
        twmain.cm.reset()
        write_mod.write(*texts)
        [rec] = records()
        expected = "".join(" " + textwrap.dedent(t) for t in texts)
        assert rec["content"]["markdown"] == expected_rewrite(expected)[0], repr(texts)


@pytest.mark.parametrize("text, rewritten, ids", [
    ("\ud800 {slot#\udc00#t\ud800} {slot}", '\ud800 <span class="slot-container" id="\udc00" data-tip="t\ud800"></span> '
                                            '<span id="slot_0"></span>', ["\udc00", "slot_0"]),
    ("x\udfff", "x\udfff", []),
], ids=["slot-names", "plain"])
def test_texts_with_lone_surrogates(text, rewritten, ids):
    handle = markdown_mod.markdown(text)
    assert records()[0]["content"]["markdown"] == rewritten
    assert [s.sec_id for s in getattr(handle, "containers", [])] == ids
    write_mod.write("  \ud800\n  b", 1)
    assert records()[1]["content"]["markdown"] == " \ud800\nb 1"
