"""Layout containers: a page of 1,000 widgets in panes, columns, cards, collapses, containers and
sections, on the server and in the browser; and `card` with a section beside a pure-Python
implementation of the same rules.

Figures:

- layout_page_build_ms_*: building the page (the containers and the 1,000 widgets in their
  sections) in the template manager, no browser (min / median over the runs).
- layout_page_dom_ms_*: headless Chromium: from navigation start until the 1,000th widget is
  in the DOM, in its section (a `tw run` server of its own serves the page; every load is a
  new session, so the time includes the script's run for that session).  Goal: under 250 ms.
- card_section_us_cpp / _py / _speedup_x: `card(...)` and a widget placed into its header
  (`with c.header:`), the extension modules against the pure-Python baseline below, both on
  the same tiny component manager (no-op `update_cm`).  Goal: at least 2x.

    .venv/bin/python bench/bench_layout.py
"""
import importlib
import statistics
import sys
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT))

from benchkit import FakeManager, best, py_section_context, py_widget_class  # noqa: E402
from servers import LAST_LEAF_WATCH, chromium, last_leaf_ms, served  # noqa: E402

WIDGETS = 1000
BUILD_RUNS = 15
DOM_RUNS = 7
GOAL_DOM_MS = 250
GOAL_CARD_SPEEDUP = 2.0

# ---------------------------------------------------------------- the page

PAGE = r'''
def build_page(tw, n=1000):
    """Containers of every kind, filled with small widgets, until n widgets exist; the n-th is
    the last widget of the last card's body."""
    count = 0

    def leaves(k):
        nonlocal count
        for _ in range(k):
            count += 1
            cls = "leaf leaf-last" if count == n else "leaf"
            tw.vuetify('<span class="' + cls + '">{{ data.n }}</span>', n=count)

    while n - count > 76:
        a, b = tw.panes(2, labels=["left", "right"])
        with a:
            leaves(5)
        with b:
            leaves(5)
        for col in tw.columns(3):
            with col:
                leaves(5)
        card = tw.card(shadow="never")
        with card.header:
            leaves(2)
        with card:
            leaves(10)
        with card.footer:
            leaves(2)
        acc = tw.collapse(items=["one", "two"], value="0")
        for item in acc.items:
            with item.header:
                leaves(1)
            with item.content:
                leaves(5)
        with tw.container(display="flex"):
            leaves(10)
        with tw.section("s"):
            leaves(5)
    card = tw.card()
    with card:
        leaves(n - count)
    return count
'''

_ns = {}
exec(PAGE, _ns)
build_page = _ns["build_page"]

APP = "import tidewell as tw\n" + PAGE + f"\nbuild_page(tw, {WIDGETS})\n"


def bench_build(runs=BUILD_RUNS):
    import tidewell as tw
    from tidewell.tw_core import main
    times = []
    for _ in range(runs):
        main.cm.reset()
        t0 = time.perf_counter_ns()
        made = build_page(tw, WIDGETS)
        times.append((time.perf_counter_ns() - t0) / 1e6)
        assert made == WIDGETS
    records = len(main.cm.components)
    main.cm.reset()
    return {"layout_page_build_ms_min": round(min(times), 2),
            "layout_page_build_ms_median": round(statistics.median(times), 2),
            "layout_page_records": records}




def bench_dom(runs=DOM_RUNS):
    with served(APP, "layout", host=None) as server:
        driver = chromium(server.folder / "profile", on_new_document=LAST_LEAF_WATCH)
        try:
            url = f"http://127.0.0.1:{server.port}/"
            times = []
            for i in range(runs + 1):           # the first load warms the caches and is not counted
                t = last_leaf_ms(driver, url, WIDGETS)
                if i:
                    times.append(t)
        finally:
            driver.quit()
    return {"layout_page_dom_ms_min": round(min(times), 1),
            "layout_page_dom_ms_median": round(statistics.median(times), 1),
            "layout_page_dom_ms_max": round(max(times), 1)}


# ---------------------------------------------------------------- card with a section

_cm = FakeManager(tree=True)


def getcm():
    return _cm


# The pure-Python baseline: the same rules as tw_ui.card, over the pure-Python widget class of
# bench_widget.py and a pure-Python section context.

inner_context = py_section_context(getcm)


CARD_TEMPLATE = """
<el-card :id="data.card_id" :class="data._css_class" v-bind="data.options" @hook:mounted="invoke_js('_mounted')">
    <template #header>
        <div :id="data.header_id" class="card-section" :style="data.header_style"></div>
    </template>
    <div data-content="true" :style="data.body_style"></div>
    <template #footer>
        <div :id="data.footer_id" class="card-section" :style="data.footer_style"></div>
    </template>
</el-card>
"""

HIDE_EMPTY = """
/* 隐藏空的header和footer区域 */
/* 当card-section为空时，隐藏其父元素（header或footer） */
.el-card__header:has(.card-section:empty),
.el-card__footer:has(.card-section:empty) {
    display: none !important;
}"""

MOUNTED = "setTimeout(() => { /* adds header_class / footer_class to the card's areas */ }, 100);"


def _css_ident(word):
    out = []
    for i, ch in enumerate(word):
        c = ord(ch)
        if c == 0:
            out.append("\ufffd")
        elif 1 <= c <= 0x1F or c == 0x7F or (i == 0 and ch.isdigit()) or (i == 1 and ch.isdigit() and word[0] == "-"):
            out.append("\\%x " % c)
        elif i == 0 and len(word) == 1 and ch == "-":
            out.append("\\-")
        elif c >= 0x80 or ch in "-_" or (ch.isascii() and ch.isalnum()):
            out.append(ch)
        else:
            out.append("\\" + ch)
    return "".join(out)


def _classes(text):
    return ".".join(_css_ident(w) for w in text.split(" "))


def py_card(**kwargs):
    options = {k.replace("_", "-"): v for k, v in kwargs.items()}
    data = {"options": options}
    bg_color = kwargs.get("bg_color", "")
    body_class = kwargs.get("body_class", "")
    header_class = kwargs.get("header_class", "")
    footer_class = kwargs.get("footer_class", "")
    if bg_color:
        body_class = f"{body_class} bg-{bg_color}".strip()
    if body_class:
        options["body-class"] = body_class
    css = HIDE_EMPTY
    header_pad = kwargs.get("card_header_padding", "10px 10px")
    body_pad = kwargs.get("card_body_padding", "10px 10px")
    card_id = "card-" + str(uuid.uuid4())[:8]
    header_id = str(uuid.uuid4())[:8] + "-header"
    footer_id = str(uuid.uuid4())[:8] + "-footer"
    data["card_id"] = card_id
    data["header_id"] = header_id
    data["footer_id"] = footer_id
    data["body_style"] = kwargs.get("style_body", "")
    data["header_style"] = kwargs.get("header_style", "")
    data["footer_style"] = kwargs.get("footer_style", "")
    data["card_header_padding"] = header_pad
    data["card_body_padding"] = body_pad
    sel = "#" + card_id
    if header_pad:
        css += f"\n/* 自定义卡片头部内边距 */\n{sel} .el-card__header {{\n    padding: {header_pad} !important;\n}}"
    if body_pad:
        css += f"\n/* 自定义卡片内容区域内边距 */\n{sel} .el-card__body {{\n    padding: {body_pad} !important;\n}}"
    if body_class:
        css += (f"\n/* 确保 body_class 样式优先级高于 Element Plus 默认样式 */\n{sel} .el-card__body."
                f"{_classes(body_class)} {{\n    all: unset;\n    flex: 1;\n    overflow: auto;\n}}")
    if header_class:
        css += (f"\n/* 确保 header_class 样式优先级高于 Element Plus 默认样式 */\n{sel} .el-card__header."
                f"{_classes(header_class)} {{\n    all: unset;\n}}")
    if footer_class:
        css += (f"\n/* 确保 footer_class 样式优先级高于 Element Plus 默认样式 */\n{sel} .el-card__footer."
                f"{_classes(footer_class)} {{\n    all: unset;\n}}")
    data["_css"] = css
    data["header_class"] = header_class
    data["footer_class"] = footer_class
    data["_mounted"] = MOUNTED
    res = _py_vuetify()(CARD_TEMPLATE, data=data, **kwargs)
    res.header = inner_context(res.id, 0, header_id)
    res.footer = inner_context(res.id, 0, footer_id)
    return res


_py_vuetify = py_widget_class(getcm)


def _card_case(card, leaf):
    def run(n):
        for start in range(0, n, 500):
            for _ in range(start, min(n, start + 500)):
                c = card(shadow="hover", header_class="title", body_class="pad")
                with c.header:
                    leaf("<b>{{ data.t }}</b>", t="x")
            _cm.components.clear()
    return run


def bench_card(n=5000, repeat=5):
    K = importlib.import_module("tidewell.tw_ui.card")
    V = sys.modules["tidewell.tw_core.vuetify"]
    C = sys.modules["tidewell.tw_core.container"]
    saved = (V.getcm, V.update_cm, C.getcm)
    V.getcm, V.update_cm, C.getcm = getcm, (lambda cid: None), getcm
    try:
        cpp = _card_case(K.card, V.vuetify)
        py = _card_case(py_card, _py_vuetify())
        cpp(200)
        py(200)
        t_c = best(cpp, n, repeat)
        t_p = best(py, n, repeat)
    finally:
        V.getcm, V.update_cm, C.getcm = saved
        _cm.components.clear()
    return {"card_section_us_cpp": round(t_c / 1000, 2), "card_section_us_py": round(t_p / 1000, 2),
            "card_section_speedup_x": round(t_p / t_c, 2)}


def run():
    out = {}
    out.update(bench_card())
    out.update(bench_build())
    out.update(bench_dom())
    print(f"card with a section: {out['card_section_us_cpp']:.2f} us (C++) vs {out['card_section_us_py']:.2f} us "
          f"(Python): {out['card_section_speedup_x']:.2f}x (goal >= {GOAL_CARD_SPEEDUP}x)")
    print(f"page of {WIDGETS} widgets in containers, server build: {out['layout_page_build_ms_min']:.1f} ms min, "
          f"{out['layout_page_build_ms_median']:.1f} ms median ({out['layout_page_records']} records)")
    print(f"... in headless Chromium, navigation start to the {WIDGETS}th widget in its section: "
          f"{out['layout_page_dom_ms_min']:.0f} ms min, {out['layout_page_dom_ms_median']:.0f} ms median, "
          f"{out['layout_page_dom_ms_max']:.0f} ms max (goal < {GOAL_DOM_MS} ms)")
    return out


if __name__ == "__main__":
    run()
