"""Every widget's template compiles, checked without a browser: each widget function of the
`tw_ui` namespace (found there, so a new widget module is covered by being bound) is built with
its default arguments and with its main option sets; the templates of the records it makes
("vuetify" templates, the `<template>` block of single-file components) are compiled by Vue's
template compiler, through the front end's own compile step, in one Node process
(frontend/scripts/check-templates.mjs). A failure names the widget, its options and the
compiler's message."""
import base64
import inspect
import json
import os
import shutil
import subprocess
import urllib.parse

import pytest

import tidewell  # noqa: F401
import tw_ui
from tidewell.tw_core.reactive import State

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRONTEND = os.path.join(ROOT, "frontend")
CHECKER = os.path.join("scripts", "check-templates.mjs")

# The main option sets of the widgets (those the gallery shows); every widget is also built with
# its defaults. Keys: widget name, or "<object>.<method>" for the methods of a widget object.
OPTIONS = {
    "button": [dict(label="Go", type="primary", css_class="x"), dict(label="Go", icon="Search", plain=True),
               dict(label="Go", icon="bi-house", rightIcon="ArrowRight", round=True), dict(label="Go", link=True),
               dict(label="Go", disabled=True), dict(label="Go", text=True), dict(label="Go", block=True),
               dict(label="Go", loading=True, size="small")],
    "card": [dict(shadow="hover", header_style="font-weight: bold;")],
    "section": [dict(title="A section", elevation=2, border=False)],
    "container": [dict(display="flex", justify="space-between", align="center", rounded="lg")],
    "checkbox": [dict(label="I agree", checked=True, border=True), dict(label="Off", disabled=True)],
    "checkboxes": [dict(args=(["Mon", "Tue", ("Wednesday", "Wed"),
                               {"value": "Thu", "label": "Thu", "disabled": True}],),
                        model_value=["Mon"], max=2)],
    "collapse": [dict(items=["First", "Second"], accordion=True, value="0")],
    "columns": [dict(cols=3), dict(cols=[1, 3], show_divider=False, align="bottom")],
    "panes": [dict(cols=2, labels=["first", "second"]), dict(cols=[1, 2, 1], align="middle", gutter=10, border=False)],
    "dialog": [dict(title="A dialog", width="40%")],
    "input": [dict(label="Number", width=200), dict(label="Password", show_password=True)],
    "text_input": [dict(label="Name", placeholder="Your name", clearable=True)],
    "textarea": [dict(label="Notes", autosize=True, maxlength=200, show_word_limit=True)],
    "numfield": [dict(value=1.5, step=0.5, min=0, max=10, controls_position="right")],
    "notebox": [dict(title="A box", message="What do you say?", msg_type=kind) for kind in ("confirm", "prompt")],
    "askpop": [dict(title="Delete the item?", button_text="Delete"),
               dict(title="Really?", button_text="", placement="right")],
    "radio": [dict(args=(["Small", "Medium", "Large"], "Medium"), border=True)],
    "pickbox": [dict(args=(["red", "green", "blue"],), label="Single", value="green", clearable=True),
                dict(args=([("Apple", "a"), ("Pear", "p")],), label="Several", multiple=True, filterable=True)],
    "slider": [dict(args=("Volume",), value=30, show_input=True),
               dict(args=("Range",), range=True, value=[20, 60], step=10, show_stops=True,
                    marks={0: "0", 50: "50", 100: "100"})],
    "switch": [dict(active_text="On", inactive_text="Off", active_color="#13ce66", inactive_color="#ff4949")],
    "space": [dict(css_class="mb-4")],
    "splitter": [dict(panels=3, layout="vertical", panel_sizes=["30%", 120], panel_mins=[50], panel_maxs=["80%"],
                      height="180px", resizable=False, collapsible=True)],
    "tabs": [dict(tab_titles=["Overview", "Details"], type="border-card", tab_position="left", active_name="1")],
    "carousel": [dict(items=2, width="100%", height="150px", autoplay=False, indicator_position="outside")],
    "panel": [dict(title="A panel", elevation=2, color="#fafafa", width=300, height="50%", css_class="ma-2")],
    "icon": [dict(name="star-filled", color="warning", size=28, loading=True), dict(name="bi-house", loading=True),
             dict(name=State(icon="bi-x-circle").icon, loading=State(busy=True).busy, class_name="big")],
    "icon_with_bg": [dict(name="bi-bell", color="primary", bg_size=30)],
    "divider": [dict(direction="vertical"), dict(border_style="dashed", style="height:1px"), dict(span_across=True)],
    "descriptions": [dict(title="A user", border=True, direction="vertical", items=[("Name", "x")])],
    "alert": [dict(title="Saved", type="success", show_icon=True, description="Done", closable=False)],
    "badge": [dict(value=12, max=10, type="danger"), dict(is_dot=True)],
    "avatar": [dict(text="TW", size=40), dict(src="/a.png", shape="square")],
    "anchor": [dict(links=[{"href": "#a", "title": "A"}, {"href": "b", "title": "B"}])],
    "breadcrumb": [dict(items=[{"name": "Home", "to": "/", "replace": False}], separator=">"),
                   dict(separator_icon="ArrowRight")],
    "affix": [dict(offset=80, position="bottom", children="<el-tag>pinned</el-tag>")],
    "button_group": [dict(direction="vertical")],
    "button_toggle": [dict(items=[("Day", "day"), ("Week", "week")], value="week"),
                      dict(items=["Bold", "Italic"], value=["Bold"], multiple=True, rounded="lg",
                           density="comfortable")],
    "itempane": [dict(items=[{"text": "Inbox", "icon": "mdi-inbox"}], label="Folders", more=True, width=240)],
    "tag": [dict(label="t", closable=True, type="success"), dict(label="t", checked=True, className="c")],
    "rate": [dict(allow_half=True, show_score=True, texts=["a", "b"], show_text=True)],
    "huepicker": [dict(color="#409EFF", show_alpha=True, predefine=["#ff4500"])],
    "autocomplete": [dict(autocomplete_data={"items": [{"value": "apple"}]})],
    "timer": [dict(minutes=0.25, mode="countdown")],
    "table": [dict(tableData=[{"name": "a", "n": 1}], show_selection=True, stripe=True, border=True,
                   row_class_name="({ row }) => row.n > 1 ? 'big' : ''", width=300)],
    "tableprior": [dict(tableData=[{"name": "a"}], total=100, page_size=20, layout="sizes, prev, pager, next")],
}

# A value for a required parameter that has no default, by its name.
REQUIRED = {"label": "label", "markdown_text": "# text", "text_str": "text", "tab_titles": ["One", "Two"],
            "links": [{"href": "#top", "title": "Top"}]}

# Fed to the compiler beside the widgets' templates: the check must report it.
SEEDED = {"name": "seeded typo", "kind": "template", "text": "<div>{{ data.x </div>"}


def _is_placeholder(fn):
    """A name the package offers without a widget behind it (tw_ui's placeholders)."""
    return getattr(fn, "__code__", None) is getattr(tw_ui._unavailable("x"), "__code__", False)


def widget_functions():
    """(name, callable) for every widget function of tw_ui, methods of widget objects included."""
    for name in tw_ui.__all__:
        fn = getattr(tw_ui, name)
        if _is_placeholder(fn):
            continue
        if callable(fn):
            yield name, fn
        else:  # an object whose methods make widgets (plot.line, ...)
            for attr in dir(fn):
                if not attr.startswith("_") and callable(getattr(fn, attr)):
                    yield f"{name}.{attr}", getattr(fn, attr)


def default_call(fn):
    """Positional arguments for the required parameters that have no default."""
    args = []
    for p in inspect.signature(fn).parameters.values():
        if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD) and p.default is p.empty:
            args.append(REQUIRED.get(p.name, "x"))
    return tuple(args)


def builds():
    for name, fn in widget_functions():
        yield name, fn, "defaults", default_call(fn), {}
        for options in OPTIONS.get(name, []):
            options = dict(options)
            args = options.pop("args", ())
            shown = ", ".join([repr(a) for a in args] + [f"{k}={v!r}" for k, v in options.items()])
            yield name, fn, shown, args, options


def sfc_text(url):
    """The source text of a single-file component's URL (a data URL, or a file served by key)."""
    if url.startswith("data:"):
        head, _, body = url.partition(",")
        raw = base64.b64decode(body) if head.endswith(";base64") else urllib.parse.unquote_to_bytes(body)
        return raw.decode("utf-8")
    pytest.fail(f"a single-file component at {url[:80]!r} cannot be read here")


def templates_of(records):
    for rec in records:
        content = rec.get("content") or {}
        if rec.get("type") == "vuetify" and isinstance(content.get("template"), str):
            yield "template", content["template"]
        elif rec.get("type") == "vue_file" and isinstance(content.get("vuefile"), str):
            yield "sfc", sfc_text(content["vuefile"])


def compile_all(items):
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(FRONTEND, "node_modules", "vue")):
        pytest.skip("Node.js or frontend/node_modules is missing (make setup)")
    # production settings, as in the built front end
    env = dict(os.environ, NODE_ENV="production")
    res = subprocess.run([node, CHECKER], input=json.dumps(items), cwd=FRONTEND, env=env,
                         capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stderr[-3000:]
    return json.loads(res.stdout)


def test_every_widget_template_compiles(clean_manager):
    from tidewell.tw_core.clients import config

    items, seen = [SEEDED], set()
    for name, fn, shown, args, options in builds():
        clean_manager.reset()
        config.cp = "main"
        try:
            fn(*args, **options)
        except Exception as e:  # noqa: BLE001 -- the widget's own error, reported with its name
            pytest.fail(f"tw.{name}({shown}) raised {type(e).__name__}: {e}")
        for kind, text in templates_of(list(clean_manager.components.values())):
            if (kind, text) not in seen:
                seen.add((kind, text))
                items.append({"name": f"tw.{name}({shown})", "kind": kind, "text": text})
    assert len(items) > 15, "too few templates were found"
    failures = compile_all(items)
    assert [f["name"] for f in failures if f["name"] == SEEDED["name"]] == [SEEDED["name"]], \
        "the check no longer reports a template that does not compile"
    broken = [f"{f['name']}:\n  " + f["error"].replace("\n", "\n  ") for f in failures if f["name"] != SEEDED["name"]]
    assert not broken, "templates that do not compile:\n" + "\n".join(broken)
