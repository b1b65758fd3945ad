"""Tabs and icons beside pure-Python implementations of the same rules; and a page of 1,000 widgets
placed in tab panes and splitter panels against the same widgets placed in columns, in the browser.

Figures:

- tabs3_us_cpp / _py / _speedup_x: `tabs(["One", "Two", "Three"])` (three panes, their section
  contexts), the extension module against the pure-Python baseline below, both over the
  pure-Python-free widget class of each side on the same tiny component manager (no-op
  `update_cm`).  Goal: at least 2x.
- icon_us_cpp / _py / _speedup_x: `icon("star-filled", color="danger", size=24)` (the Element
  Plus form: component name, semantic colour, style) and `icon("bi-x-circle", color="success")`
  (the Bootstrap form), one of each per operation.  Goal: at least 2x.
- panels_page_dom_ms_* / columns_page_dom_ms_*: headless Chromium, from navigation start until the
  1,000th widget is in the DOM in its section: the widgets placed in tab panes and splitter
  panels, against the same widgets placed in columns (two `tw run` servers, loads alternating, so
  both see the same machine).  panels_vs_columns_dom_ratio: the median of the first over the
  median of the second.  Goal: at most 1.10.

    .venv/bin/python bench/bench_panels.py
"""
import importlib
import statistics
import sys
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT))

from benchkit import FakeManager, best, py_section_context, py_widget_class  # noqa: E402
from servers import LAST_LEAF_WATCH, chromium, last_leaf_ms, served  # noqa: E402

WIDGETS = 1000
DOM_RUNS = 7
GOAL_SPEEDUP = 2.0
GOAL_DOM_RATIO = 1.10

# ---------------------------------------------------------------- pure-Python baselines

_cm = FakeManager(tree=True)


def getcm():
    return _cm


inner_context = py_section_context(getcm)


TABS_TEMPLATE = """
<el-tabs :type="data.type" :tab-position="data.tab_position" :closable="data.closable" :addable="data.addable" \
:editable="data.editable" :stretch="data.stretch" :model-value="data.active_name">
    <el-tab-pane v-for="tab in data.tab_list" :key="tab.id" :name="tab.name" :label="tab.label" \
:closable="data.closable">
        <div :id="tab.id" class="tab-pane-container" style="padding: 16px; min-height: 100px;"></div>
    </el-tab-pane>
</el-tabs>
"""


def py_tabs(tab_titles, **kwargs):
    if not isinstance(tab_titles, list):
        raise ValueError("tab_titles必须是字符串数组")
    if len(tab_titles) == 0:
        raise ValueError("tab_titles不能为空数组")
    data = {
        "type": kwargs.get("type", ""),
        "tab_position": kwargs.get("tab_position", "top"),
        "closable": kwargs.get("closable", False),
        "addable": kwargs.get("addable", False),
        "editable": kwargs.get("editable", False),
        "stretch": kwargs.get("stretch", False),
        "active_name": kwargs.get("active_name", "0"),
    }
    prefix = str(uuid.uuid4())[:8]
    slots = []
    tab_list = []
    for i, title in enumerate(tab_titles):
        sid = f"{prefix}-tab-{i}"
        slots.append(sid)
        tab_list.append({"id": sid, "name": str(i), "label": title})
    data["tab_list"] = tab_list
    res = _py_vuetify()(TABS_TEMPLATE, data=data)
    return [inner_context(res.id, i, sid) for i, sid in enumerate(slots)]


SEMANTIC_COLORS = {"primary": "#409EFF", "success": "#67C23A", "info": "#909399", "warning": "#E6A23C",
                   "danger": "#F56C6C"}

ELEMENT_TEMPLATE = """
    <el-icon :size="data.size" :color="data.color" :class="data.class_name" :style="data.style">
        <component :is="data.name" />
    </el-icon>
"""


def _escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&#x27;"))


class _Binding:
    pass


def _resolve_color(color):
    if isinstance(color, _Binding):
        return color
    if isinstance(color, str) and color.lower() in SEMANTIC_COLORS:
        return SEMANTIC_COLORS[color.lower()]
    return color


def _is_bootstrap_icon(name):
    if isinstance(name, _Binding):
        return None
    return isinstance(name, str) and name.startswith("bi-")


def py_icon(name, **kwargs):
    size = kwargs.get("size", 20)
    class_name = kwargs.get("class_name", "")
    style = kwargs.get("style", "")
    align = kwargs.pop("align", "middle")
    loading = kwargs.pop("loading", False)
    loading_value = loading.value if isinstance(loading, _Binding) else loading
    bootstrap = _is_bootstrap_icon(name)
    if loading_value:
        mark = "spin" if bootstrap else "is-loading"
        class_name = f"{class_name} {mark}" if class_name else mark
    color = _resolve_color(kwargs.get("color", "#409eff"))
    if bootstrap:
        full_class = _escape(f"bi {name} {class_name}")
        icon_style = _escape(f"font-size: {size}px; color: {color}; vertical-align: {align}; {style}")
        return _py_vuetify()(f'<i class="{full_class}" style="{icon_style}"></i>', **kwargs)
    processed = name.replace("-", " ").title().replace(" ", "") if name else ""
    tail = style.rstrip()
    joined = (tail + "; " if tail and not tail.endswith(";") else style) + f"vertical-align: {align};"
    data = {"name": processed, "size": size, "color": color, "class_name": class_name, "style": joined}
    return _py_vuetify()(ELEMENT_TEMPLATE, data=data)


_py_vuetify = py_widget_class(getcm)


# ---------------------------------------------------------------- the widget functions

def _tabs_case(tabs):
    titles = ["One", "Two", "Three"]

    def run(n):
        for start in range(0, n, 500):
            for _ in range(start, min(n, start + 500)):
                tabs(titles)
            _cm.components.clear()
    return run


def _icon_case(icon):
    def run(n):
        for start in range(0, n, 500):
            for _ in range(start, min(n, start + 500)):
                icon("star-filled", color="danger", size=24)
                icon("bi-x-circle", color="success")
            _cm.components.clear()
    return run


def bench_functions(n=5000, repeat=5):
    T = importlib.import_module("tidewell.tw_ui.tabs")
    I = importlib.import_module("tidewell.tw_ui.icon")
    V = sys.modules["tidewell.tw_core.vuetify"]
    C = sys.modules["tidewell.tw_core.container"]
    saved = (V.getcm, V.update_cm, C.getcm)
    V.getcm, V.update_cm, C.getcm = getcm, (lambda cid: None), getcm
    out = {}
    try:
        for name, cpp, py in (("tabs3", _tabs_case(T.tabs), _tabs_case(py_tabs)),
                              ("icon", _icon_case(I.icon), _icon_case(py_icon))):
            cpp(200)
            py(200)
            t_c = best(cpp, n, repeat)
            t_p = best(py, n, repeat)
            out[f"{name}_us_cpp"] = round(t_c / 1000, 2)
            out[f"{name}_us_py"] = round(t_p / 1000, 2)
            out[f"{name}_speedup_x"] = round(t_p / t_c, 2)
    finally:
        V.getcm, V.update_cm, C.getcm = saved
        _cm.components.clear()
    return out


# ---------------------------------------------------------------- the page in the browser

# Per group 50 widgets in two containers: three tab panes of 10 and two splitter panels of 10, or
# three columns of 10 and two columns of 10.  The 1,000th widget is the last of the last group.
PAGE = r'''
import tidewell as tw

count = 0


def leaves(k):
    global count
    for _ in range(k):
        count += 1
        cls = "leaf leaf-last" if count == N else "leaf"
        tw.vuetify('<span class="' + cls + '">{{ data.n }}</span>', n=count)


for _ in range(N // 50):
    for section in THREE():
        with section:
            leaves(10)
    for section in TWO():
        with section:
            leaves(10)
'''

PANELS_APP = (f"N = {WIDGETS}\n" + PAGE.replace("THREE()", 'tw.tabs(["one", "two", "three"])')
              .replace("TWO()", "tw.splitter(2)"))
COLUMNS_APP = f"N = {WIDGETS}\n" + PAGE.replace("THREE()", "tw.columns(3)").replace("TWO()", "tw.columns(2)")

def bench_dom(runs=DOM_RUNS):
    with served(PANELS_APP, "panels", host=None) as panels, served(COLUMNS_APP, "columns", host=None) as columns:
        driver = chromium(panels.folder / "profile", on_new_document=LAST_LEAF_WATCH)
        try:
            urls = {"panels": f"http://127.0.0.1:{panels.port}/", "columns": f"http://127.0.0.1:{columns.port}/"}
            times = {"panels": [], "columns": []}
            for i in range(runs + 1):          # the first round warms the caches and is not counted
                for name in (("panels", "columns") if i % 2 else ("columns", "panels")):
                    t = last_leaf_ms(driver, urls[name], WIDGETS)
                    if i:
                        times[name].append(t)
        finally:
            driver.quit()
    out = {}
    for name, ts in times.items():
        out[f"{name}_page_dom_ms_min"] = round(min(ts), 1)
        out[f"{name}_page_dom_ms_median"] = round(statistics.median(ts), 1)
    out["panels_vs_columns_dom_ratio"] = round(out["panels_page_dom_ms_median"] / out["columns_page_dom_ms_median"], 3)
    return out


def run():
    out = {}
    out.update(bench_functions())
    out.update(bench_dom())
    for name, what in (("tabs3", "tabs with three panes"), ("icon", "icon (Element Plus and Bootstrap forms)")):
        print(f"{what}: {out[name + '_us_cpp']:.2f} us (C++) vs {out[name + '_us_py']:.2f} us (Python): "
              f"{out[name + '_speedup_x']:.2f}x (goal >= {GOAL_SPEEDUP}x)")
    print(f"{WIDGETS} widgets in headless Chromium, navigation start to the last one in its section: "
          f"tab panes and splitter panels {out['panels_page_dom_ms_median']:.0f} ms median "
          f"({out['panels_page_dom_ms_min']:.0f} min), columns {out['columns_page_dom_ms_median']:.0f} ms median "
          f"({out['columns_page_dom_ms_min']:.0f} min): ratio {out['panels_vs_columns_dom_ratio']:.3f} "
          f"(goal <= {GOAL_DOM_RATIO})")
    return out


if __name__ == "__main__":
    run()
