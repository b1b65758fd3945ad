"""tidestream: HTML and CSS helpers (`html`, `css`, `get_namespace`, `title`,
`anchor_point`, `group`) and the embedded page component (`component` and
its `postMessage`).

Records go to the template manager unless a test opens a client session
(fake socket of test_tidestream) to see what is sent.
"""
import inspect

import pytest

import tidewell
import tidestream as ts
from tidewell.tw_core import component as twcomponent, main as twmain, utils as twutils
from tidewell.tw_core.clients import config

from test_tidestream import (  # noqa: F401  (fixtures are used by name)
    NO_SOCKET, FakeSocket, Recorder, clean_sessions, command_frame, fresh_queue, myprint, open_client,
    run_with_sender,
)


def records():
    return list(twmain.cm.components.values())


FUNCTIONS = {
    "html": "(html, visible=True, handlers=None, is_root_style=False)",
    "css": "(css_string, use_namespace=False, scoped=False)",
    "get_namespace": "()",
    "title": "(text_str)",
    "anchor_point": "(anchor_id)",
    "group": "(**kwargs)",
    "component": "(path, width=None, height=None, style=None, handlers=None, data=None)",
    "update_style_with_defaults": "(style, **kwargs)",
}


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_functions_are_introspectable_and_offered_by_the_package(name):
    fn = getattr(ts, name)
    assert str(inspect.signature(fn)) == FUNCTIONS[name]
    assert fn.__name__ == name and fn.__module__ == "tidewell.tidestream"
    assert getattr(tidewell, name) is fn
    assert name not in ts.__all__


# ================================================================ html

def test_html_record_and_handle():
    handlers = {"click": print}
    handle = ts.html("<b>x</b>", False, handlers, True)
    plain = ts.html(html=5)
    first, second = records()
    assert first["type"] == "html" and first["page"] == "main"
    assert first["content"] == {"html": "<b>x</b>", "visible": False, "is_root_style": True}
    assert list(first["content"]) == ["html", "visible", "is_root_style"]
    assert first["handlers"] is handlers
    assert second["content"] == {"html": 5, "visible": True, "is_root_style": False} and second["handlers"] is None
    assert isinstance(handle, twcomponent.props) and type(handle) is twcomponent.props
    assert (handle.id, plain.id) == (first["id"], second["id"])


@pytest.mark.parametrize("call", [
    lambda: ts.html(),
    lambda: ts.html("a", True, None, False, "extra"),
    lambda: ts.html("a", css_class="x"),
], ids=["missing", "five-positionals", "unknown-keyword"])
def test_html_argument_errors_register_nothing(call):
    with pytest.raises(TypeError):
        call()
    assert records() == []


def test_html_uses_the_module_globals_at_call_time(monkeypatch):
    made = []

    class Manager:
        def add_component(self, *args, **kwargs):
            made.append((args, kwargs))
            return {"id": "x_1"}

    monkeypatch.setattr(ts, "getcm", lambda: Manager())
    monkeypatch.setattr(ts, "props", lambda rec: ("props", rec["id"]))
    assert ts.html("<i>", handlers=None) == ("props", "x_1")
    assert made == [(("html", {"html": "<i>", "visible": True, "is_root_style": False}, None), {})]


# ================================================================ get_namespace

@pytest.mark.parametrize("page, namespace", [
    ("main", "page-main"),
    ("header_bar", "page-header-bar"),
    ("second_demo", "second_demo"),
    ("second_reports/daily", "second_reports/daily"),     # sub-page keys are returned unchanged
    ("second_reports___daily", "second_reports___daily"),
    ("1abc", "page-page-1abc"),
    ("", "page-page-"),
    ("-x", "page-page--x"),
    ("ä b", "page-page---b"),
    ("Ab.c", "page-Ab-c"),
])
def test_get_namespace(page, namespace):
    config.cp = page
    assert ts.get_namespace() == namespace


@pytest.mark.parametrize("page", [None, 5])
def test_get_namespace_of_a_key_that_is_not_text(page):
    config.cp = page
    with pytest.raises(AttributeError):
        ts.get_namespace()


# ================================================================ css

def style_of(handle):
    rec = twmain.cm.components[handle.id]
    content = rec["content"]
    assert rec["type"] == "html" and content["visible"] is False
    assert content["html"].startswith("<style>") and content["html"].endswith("</style>")
    return content["html"][len("<style>"):-len("</style>")]


CSS_CASES = {
    "two rules": (".a { color: red; }\n.b, .c { margin: 0 }",
                  ".page-main .a { color: red; }\n.page-main .b,.page-main .c { margin: 0 }"),
    "selector line, brace on the next": (".a\n{x:y}", ".page-main .a {x:y}"),
    "whitespace and blank lines before the brace": ("  .a   \n\n  {x:y}", ".page-main .a {x:y}"),
    "body lines untouched": (".a {\n  color: red;\n  margin: 0;\n}\n",
                             ".page-main .a {\n  color: red;\n  margin: 0;\n}\n"),
    "media block": ("@media (max-width: 600px) {\n  .a { color: red; }\n  .b, .c { x: y }\n}",
                    "@media (max-width: 600px) {\n.page-main .a { color: red; }\n"
                    ".page-main .b,.page-main .c { x: y }\n}"),
    "keyframes steps": ("@keyframes spin {\n  from { x: 0 }\n  50% { x: 1 }\n  to { x: 2 }\n}",
                        "@keyframes spin {\n.page-main from { x: 0 }\n.page-main 50% { x: 1 }\n"
                        ".page-main to { x: 2 }\n}"),
    "comment before a selector": ("/* note */ .a { x: y }", "/* note */ .a { x: y }"),
    "comment line then a rule": ("/* head */\n.a { x: y }", "/* head */\n.page-main .a { x: y }"),
    "root, html and body": (":root { --c: red; }\nhtml, body { margin: 0 }",
                            ".page-main :root { --c: red; }\n.page-main html,.page-main body { margin: 0 }"),
    "already namespaced": (".page-main .a {x:y}", ".page-main .page-main .a {x:y}"),
    "pseudo-classes, empty part": ("a:hover, ,b::after{x:y}", ".page-main a:hover,.page-main b::after {x:y}"),
    "pseudo-class functions": ("li:nth-child(2n+1) > a:not(.x) {x:y}",
                               ".page-main li:nth-child(2n+1) > a:not(.x) {x:y}"),
    "whitespace selector": ("   {x:y}", "   {x:y}"),
    "only commas": (",,{x:y}", " {x:y}"),
    "closing brace part": (".a {x:y}\n}, .b {z:w}", ".page-main .a {x:y}\n},.page-main .b {z:w}"),
    "no rules": ("color: red", "color: red"),
    "empty": ("", ""),
}


@pytest.mark.parametrize("source, expected", list(CSS_CASES.values()), ids=list(CSS_CASES))
def test_css_namespacing_on_the_main_page(source, expected):
    handle = ts.css(source, use_namespace=True)
    assert style_of(handle) == expected


@pytest.mark.parametrize("page, prefix", [
    ("header_bar", ".page-header-bar "),
    ("second_demo", "#second_demo "),
    ("second_reports___daily", "#second_reports___daily "),
    # the records of a folder page, and so its element id, write "/" as "___"
    ("second_reports/daily", "#second_reports___daily "),
    # other characters are escaped as CSS identifiers are
    ("second_my page.v2", "#second_my\\ page\\.v2 "),
    ("second_a:b#c(1)", "#second_a\\:b\\#c\\(1\\) "),
    ("second_tab\there", "#second_tab\\9 here "),
    ("second_café", "#second_café "),
])
def test_css_namespace_prefix_per_page(page, prefix):
    config.cp = page
    assert style_of(ts.css(".a, .b {x:y}", True)) == f"{prefix}.a,{prefix}.b {{x:y}}"


@pytest.mark.parametrize("kwargs, root_style, text", [
    ({}, True, ".a { x: y }\n.b{}"),
    ({"scoped": True}, False, ".a { x: y }\n.b{}"),
    ({"use_namespace": 0, "scoped": 1}, False, ".a { x: y }\n.b{}"),
], ids=["default", "scoped", "falsy-namespace"])
def test_css_without_namespace_keeps_the_text(kwargs, root_style, text):
    handle = ts.css(".a { x: y }\n.b{}", **kwargs)
    assert style_of(handle) == text
    assert twmain.cm.components[handle.id]["content"]["is_root_style"] is root_style
    assert twmain.cm.components[handle.id]["handlers"] is None


def test_css_calls_html_with_the_style_component(monkeypatch):
    calls = Recorder()
    monkeypatch.setattr(ts, "html", calls)
    ts.css(42)
    ts.css(".a{}", use_namespace="yes", scoped=[1])
    assert calls.calls == [
        (("<style>42</style>",), {"visible": False, "is_root_style": True}),
        (("<style>.page-main .a {}</style>",), {"visible": False, "is_root_style": False}),
    ]


def test_css_uses_get_namespace_at_call_time(monkeypatch):
    monkeypatch.setattr(ts, "get_namespace", lambda: "custom")
    assert style_of(ts.css("p {x:y}", True)) == ".custom p {x:y}"


@pytest.mark.parametrize("value", [5, b".a{}", None])
def test_css_namespacing_needs_text(value):
    with pytest.raises(TypeError):
        ts.css(value, use_namespace=True)
    assert records() == []


# ================================================================ title

def test_title_writes_a_heading():
    assert ts.title("Report") is None
    [rec] = records()
    assert rec["type"] == "markdown" and rec["content"] == {"markdown": " # Report", "options": {}}


def test_title_calls_write_at_call_time(monkeypatch):
    calls = Recorder()
    monkeypatch.setattr(ts, "write", calls)
    ts.title(text_str="Total")
    assert calls.calls == [(("# Total",), {})]


@pytest.mark.parametrize("value", [5, None, ["x"]])
def test_title_needs_text(value):
    with pytest.raises(TypeError):
        ts.title(value)
    assert records() == []


# ================================================================ anchor_point

@pytest.mark.parametrize("anchor_id, template", [
    ("intro", '<span id="intro"></span>'),
    (3, '<span id="3"></span>'),
    ("part-2_b", '<span id="part-2_b"></span>'),
    # the id is escaped: no text can close the attribute or add markup
    ('x"><img src=x onerror=alert(1)>', '<span id="x&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"></span>'),
    ("a'b&c", '<span id="a&#x27;b&amp;c"></span>'),
])
def test_anchor_point(anchor_id, template):
    handle = ts.anchor_point(anchor_id)
    [rec] = records()
    assert isinstance(handle, tidewell.vuetify) and handle.id == rec["id"]
    assert rec["type"] == "vuetify" and rec["content"]["template"] == template
    assert rec["content"]["options"] == {"data": {}, "visible": True}


# ================================================================ group

GROUP_TEMPLATE = '\n    <div v-show="data.visible">\n    </div>\n    '


@pytest.mark.parametrize("kwargs, data", [
    ({}, {"visible": True}),
    ({"visible": False, "note": "text"}, {"visible": False, "note": "text"}),
    ({"note": "text"}, {"note": "text", "visible": True}),
    # widget keywords of the base class are plain data keys here
    ({"class_": "x", "handlers": 1}, {"class_": "x", "handlers": 1, "visible": True}),
], ids=["nothing", "visible-first", "visible-added", "no-widget-keywords"])
def test_group_data(kwargs, data):
    handle = ts.group(**kwargs)
    [rec] = records()
    assert rec["content"]["template"] == GROUP_TEMPLATE and rec["handlers"] is None
    assert dict(handle.data) == data and list(handle.data) == list(data)
    assert handle.visible is data["visible"]


def test_group_is_a_container_and_takes_no_positionals():
    box = ts.group()
    with box:
        inner = ts.html("<p>in</p>")
    after = ts.html("<p>out</p>")
    recs = twmain.cm.components
    assert recs[inner.id]["parent"] == box.id and recs[after.id]["parent"] is None
    with pytest.raises(TypeError):
        ts.group("x")
    assert len(recs) == 3


# ================================================================ component

def test_component_record_and_console_line(myprint, tmp_path):
    page = tmp_path / "embed.html"
    url = twutils.convertPath2Url(str(page))
    handle = ts.component(str(page))
    [rec] = records()
    assert rec["type"] == "plugin" and rec["handlers"] == {} and "initial_data" not in rec
    assert rec["content"] == {"src": f"{url}?componentId={rec['id']}", "width": None, "height": None,
                              "style": None}
    assert list(rec["content"]) == ["src", "width", "height", "style"]
    assert myprint.calls == [(("检查iframe html_fullpath路径:", url), {})]
    assert isinstance(handle, twcomponent.props) and handle.id == rec["id"] and handle.resource is rec


def test_component_arguments(tmp_path):
    handlers, data = {}, {}
    ts.component(tmp_path / "a.html", "100%", 300, {"border": "0"}, handlers, data)
    ts.component(str(tmp_path / "b.html"), data={"k": [1]}, handlers={"ev": print})
    first, second = records()
    assert first["handlers"] is handlers and first["initial_data"] is data
    assert (first["content"]["width"], first["content"]["height"], first["content"]["style"]) == \
        ("100%", 300, {"border": "0"})
    assert second["initial_data"] == {"k": [1]} and second["handlers"] == {"ev": print}
    with pytest.raises(TypeError):
        ts.component()
    with pytest.raises(TypeError):
        ts.component("p", bogus=1)


def test_component_handles_are_distinct_classes_bound_to_their_records(tmp_path):
    a = ts.component(str(tmp_path / "a.html"))
    b = ts.component(str(tmp_path / "b.html"))
    assert type(a) is not type(b)
    assert type(a).__name__ == "myprops" and type(a).__qualname__ == "component.<locals>.myprops"
    assert type(a).__mro__[1:] == (twcomponent.props, object)
    assert str(inspect.signature(a.postMessage)) == "(msg_type, **kwargs)"
    again = type(a)(twmain.cm.components[b.id])       # a new handle of a's class keeps a's record
    assert again.id == b.id and again.postMessage.__func__ is a.postMessage.__func__


def test_post_message_sends_the_command(tmp_path):
    sock = FakeSocket()

    async def scenario():
        open_client("A", sock)
        first = ts.component(str(tmp_path / "a.html"))
        second = ts.component(str(tmp_path / "b.html"))
        assert first.postMessage("resize", w=3) is None
        first.postMessage("a", msg="b", componentId="other", extra=None)
        second.postMessage(msg_type="ping")
        return first.id, second.id

    first_id, second_id = run_with_sender(scenario)
    assert sock.frames == [
        command_frame("postMessage", {"componentType": "plugin", "componentId": first_id, "msg": "resize", "w": 3}),
        command_frame("postMessage", {"componentType": "plugin", "componentId": "other", "msg": "b", "extra": None}),
        command_frame("postMessage", {"componentType": "plugin", "componentId": second_id, "msg": "ping"}),
    ]


def test_post_message_without_a_socket_is_dropped(myprint, tmp_path):
    handle = ts.component(str(tmp_path / "a.html"))
    myprint.calls.clear()
    assert handle.postMessage("x") is None
    assert myprint.calls == [((NO_SOCKET,), {})] and ts.message_queue.qsize() == 0


def test_component_takes_convert_path_at_call_time(monkeypatch, myprint):
    monkeypatch.setattr(twutils, "convertPath2Url", lambda path: f"/files/{path}")
    ts.component("x.html")
    [rec] = records()
    assert rec["content"]["src"] == f"/files/x.html?componentId={rec['id']}"
    assert myprint.calls == [(("检查iframe html_fullpath路径:", "/files/x.html"), {})]
