"""The table widget: building and updating a big table, rendering it in a browser, and the bytes
one changed row costs.

- table_build_10k_ms / table_update_10k_ms: `table(frame)` and `handle.updateData(frame)` of a
  10,000-row, 8-column data frame (ints, floats with NaN, texts, dates, flags), beside a
  pure-Python implementation of the same rules in the same run (`to_dict("records")`, the
  cell rule with the same fast type tests, the live data dict and its hooks written in
  Python).  Goal: at least 2x faster.
- table_render_<n>_ms: headless Chromium; from the click whose synchronous handler calls
  `updateData` with n new rows of 8 columns until those rows are in the page and a frame has
  been drawn (median of a few rounds).  Goal for 1,000 rows: under 400 ms.
- table_render_<n>_floor_ms: the same measure for Element Plus's table alone, in a bare page
  built from the front end's node_modules (bench/table_floor/: the same rows and table options,
  the rows made in the page); table_render_<n>_plain_vue_ms: the same rows in a plain Vue table
  of that page.  What the widget costs above the floor is ours; the floor is the library's.
- table_render_1000_custom_cells_ms: as table_render_1000_ms, every column a custom cell
  (`customTemplate`, a <mycell> per cell).
- table_one_row_bytes_1000: text bytes the server sends for a click whose handler gives a
  1,000-row table the same rows with one cell changed (`updateData`), median of 10 clicks.

    .venv/bin/python bench/bench_table.py
"""
import asyncio
import contextlib
import datetime
import functools
import http.server
import importlib
import json
import math
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from benchkit import best, click_frame, component_ids, mutation_mode
from servers import ROOT, chromium, client_result, client_or_run, served

ROWS = 10_000
REPEAT = 5
RENDER_ROUNDS = 5
RENDER_SIZES = (1000, 10000)
CLICKS = 10
GOAL_SPEEDUP = 2.0
GOAL_RENDER_MS = 400.0


def frame(rows=ROWS):
    import numpy as np
    import pandas as pd

    rnd = np.random.default_rng(1)
    price = rnd.uniform(1, 100, rows)
    price[::17] = np.nan
    return pd.DataFrame({
        "id": np.arange(rows),
        "name": [f"item {i}" for i in range(rows)],
        "price": price,
        "stock": rnd.integers(0, 500, rows),
        "city": rnd.choice(["Oslo", "Rome", "Lima", "Kyiv"], rows),
        "day": pd.Timestamp("2026-01-01") + pd.to_timedelta(rnd.integers(0, 365, rows), unit="D"),
        "ok": rnd.integers(0, 2, rows).astype(bool),
        "ratio": rnd.uniform(0, 1, rows),
    })


# ---------------------------------------------------------------- the same rules in Python

def python_table_module():
    """table() and its live data dict written in Python, on the same widget class."""
    import numpy as np
    import pandas as pd

    tw_core = importlib.import_module("tidewell.tw_core")
    AutoUpdateDict = importlib.import_module("tidewell.tw_core.vuetify").AutoUpdateDict
    template = importlib.import_module("tidewell.tw_ui.table").table()  # the same template text
    TEMPLATE = template.resource["content"]["template"]
    nat, isna = pd.NaT, pd.isna

    def cell(v):
        if v is None:
            return ""
        t = type(v)
        if t is str or t is int or t is bool:
            return v
        if isinstance(v, float):
            return "" if math.isnan(v) or math.isinf(v) else v
        if isinstance(v, (str, int)):
            return v
        if v is nat:
            return ""
        if isinstance(v, (datetime.date, datetime.time)):
            return v.isoformat()
        if isinstance(v, datetime.timedelta) or isinstance(v, (list, tuple, dict)):
            return v if not isinstance(v, datetime.timedelta) else str(v)
        if isna(v):
            return ""
        if isinstance(v, np.generic):
            return v.item() if isinstance(v, (np.number, np.bool_)) else str(v)
        return str(v)

    def records(df):
        out = []
        for rec in df.reset_index().to_dict("records"):
            out.append({(k if isinstance(k, str) else str(k)): cell(v) for k, v in rec.items()})
        return out

    def copies(rows):
        return [{k: cell(v) for k, v in r.items()} if isinstance(r, dict) else r for r in rows]

    def columns_of(first):
        return [{"prop": k, "label": k.capitalize(), "sortable": False} for k in first.keys()]

    class TableAutoUpdateDict(AutoUpdateDict):
        def _write(self, value):
            if isinstance(value, pd.DataFrame):
                if value.empty:
                    return
                rows = records(value)
            elif isinstance(value, list):
                rows = copies(value)
            else:
                rows = value
            AutoUpdateDict.__setitem__(self, "tableData", rows)
            if isinstance(rows, list) and rows:
                AutoUpdateDict.__setitem__(self, "columns", columns_of(rows[0]))
                AutoUpdateDict.__setitem__(self, "render_key", self.get("render_key", 0) + 1)

        def __setattr__(self, name, value):
            if name != "tableData" or value is None:
                return AutoUpdateDict.__setattr__(self, name, value)
            self._write(value)

        def __setitem__(self, key, value):
            if key != "tableData" or value is None:
                return AutoUpdateDict.__setitem__(self, key, value)
            self._write(value)

    def table(table_data=None, **kwargs):
        data = {"options": {}}

        def mirror(k, v):
            data[k] = v
            data["options"][k] = v

        mirror("border", kwargs.get("border", False))
        data["_border"] = data["border"]
        mirror("row_class_name", kwargs.get("row_class_name", ""))
        mirror("stripe", kwargs.get("stripe", False))
        if table_data is None:
            table_data = kwargs["tableData"] if "tableData" in kwargs else kwargs.get("data", [])
        if isinstance(table_data, pd.DataFrame):
            rows = records(table_data)
        else:
            rows = table_data
            if isinstance(rows, list):
                for r in rows:
                    if isinstance(r, dict):
                        for k, v in r.items():
                            r[k] = cell(v)
        mirror("tableData", rows)
        for k, d in (("_css", ""), ("show_overflow_tooltip", False), ("show_selection", False), ("height", ""),
                     ("width", ""), ("highlight_current_row", False)):
            mirror(k, kwargs.get(k, d))
        mirror("fixed_columns", kwargs.get("fixed_columns", []))
        mirror("empty_text", kwargs["empty-text"] if "empty-text" in kwargs else kwargs.get("empty_text", "No Data"))
        mirror("testme", kwargs.get("testme", ""))
        mirror("table_layout", kwargs.get("table_layout", "auto"))
        mirror("render_key", 0)
        mirror("style", kwargs.get("style", "") or "width: 100%")
        onrowclick = kwargs.get("onrowclick")

        def myonrowclick(event):
            if onrowclick:
                onrowclick(event)

        columns = kwargs.get("columns", [])
        if not columns and rows:
            columns = columns_of(rows[0])
        data["columns"] = columns
        res = tw_core.vuetify(TEMPLATE, data=data, handlers={"onrowclick": myonrowclick})
        res.data = TableAutoUpdateDict(res._on_data_changed, dict(res.data))

        def updateData(new_data):
            if isinstance(new_data, pd.DataFrame) and new_data.empty or not isinstance(new_data, pd.DataFrame) \
                    and not new_data:
                return
            rows = records(new_data) if isinstance(new_data, pd.DataFrame) else \
                copies(new_data) if isinstance(new_data, list) else new_data
            res.data["tableData"] = rows
            res.data["columns"] = columns_of(rows[0]) if isinstance(rows, list) and rows else []
            res.data["render_key"] = res.data.get("render_key", 0) + 1

        res.updateData = updateData
        return res

    return table


# ---------------------------------------------------------------- in-process figures

def build_and_update():
    import tidewell  # noqa: F401
    from tidewell.tw_core import main as twmain

    native = importlib.import_module("tidewell.tw_ui.table").table
    python = python_table_module()
    df = frame()
    out = {}
    for name, table in (("native", native), ("python", python)):
        twmain.cm.reset()
        handle = table(df)
        assert len(handle.data["tableData"]) == ROWS
        build = best(lambda n: table(df), 1, REPEAT, after=twmain.cm.reset) / 1e6
        update = best(lambda n: handle.updateData(df), 1, REPEAT) / 1e6
        out[name] = (build, update)
    twmain.cm.reset()
    # the same rows either way
    a, b = native(df).data["tableData"], python(df).data["tableData"]
    assert a == b, "the two implementations disagree"
    twmain.cm.reset()
    return out


# ---------------------------------------------------------------- the browser and the wire

APP = r'''
import tidewell as tw

state = {"round": 0, "rows": []}

def rows(n, r):
    return [{"round": r, "id": i, "name": "item %d" % i, "price": i * 1.5, "stock": i % 97,
             "city": ("Oslo", "Rome", "Lima")[i % 3], "day": "2026-01-%02d" % (1 + i % 28), "ok": i % 2 == 0}
            for i in range(n)]

t = tw.table(rows(1, 0), height="600px")

KEYS = ["round", "id", "name", "price", "stock", "city", "day", "ok"]
CUSTOM = [{"prop": k, "label": k.capitalize(), "sortable": False, "customTemplate": "<span>{{ item.%s }}</span>" % k}
          for k in KEYS]

def go(event):
    state["round"] += 1
    state["rows"] = rows(int(event.value), state["round"])
    t.updateData(state["rows"])

def custom(event):
    go(event)
    t.data["columns"] = CUSTOM

def one(event):
    changed = list(state["rows"])
    changed[500] = dict(changed[500], price=event.value)
    state["rows"] = changed
    t.updateData(changed)

tw.vuetify('<div><el-button class="go1000" \\@click="onserver(\'go\', 1000)">1k</el-button>'
           '<el-button class="go10000" \\@click="onserver(\'go\', 10000)">10k</el-button>'
           '<el-button class="custom1000" \\@click="onserver(\'custom\', 1000)">1k custom</el-button>'
           '<el-button class="one" \\@click="onserver(\'one\', 1)">one</el-button></div>',
           handlers={"go": go, "one": one, "custom": custom})
'''

MEASURE = """
const [n, r, button, cell, done] = [...arguments]
const t0 = performance.now()
const ready = () => {
  const body = document.querySelector('.el-table__body')
  if (!body) return false
  const rows = body.querySelectorAll('tr.el-table__row')
  return rows.length === n && rows[0].querySelector(cell)?.textContent === String(r)
}
const obs = new MutationObserver(() => {
  if (!ready()) return
  obs.disconnect()
  requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0)))
})
obs.observe(document.body, { childList: true, subtree: true, characterData: true })
document.querySelector('.' + button + n).click()
"""


def render_times(driver, url, button="go", sizes=RENDER_SIZES, cell="td .cell"):
    """Median times of MEASURE on the page at `url` (its buttons .<button>1000 and
    .<button>10000 show new rows whose first cell, the element `cell` of the row, holds the round
    number, counted from 1 in each page)."""
    from servers import poll

    driver.get(url)
    if not poll(driver, "return document.querySelector('.go1000') && document.querySelector('.el-table__row')", 30):
        raise RuntimeError(f"the table page {url} did not load")
    times = {n: [] for n in sizes}
    r = 0
    for n in sizes:
        rounds = RENDER_ROUNDS if n <= 1000 else 2
        for _ in range(rounds):
            r += 1
            times[n].append(driver.execute_async_script(MEASURE, n, r, button, cell))
    return {n: statistics.median(v) for n, v in times.items()}


@contextlib.contextmanager
def browser():
    profile = tempfile.mkdtemp(prefix="tw-bench-table-")
    driver = chromium(profile)
    driver.set_script_timeout(120)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


@contextlib.contextmanager
def floor_page():
    """bench/table_floor/ built with the front end's Vite and node_modules into a temporary
    folder, served on 127.0.0.1; yields its URL, or None when it cannot be built."""
    frontend = ROOT / "frontend"
    vite = frontend / "node_modules" / ".bin" / "vite"
    if not vite.exists():
        print("the floor page needs the front end's node_modules (make setup): skipped")
        yield None
        return
    with tempfile.TemporaryDirectory(prefix="tw-bench-table-floor-") as tmp:
        src = Path(tmp)
        for name in ("index.html", "main.js"):
            shutil.copy(Path(__file__).parent / "table_floor" / name, src / name)
        (src / "node_modules").symlink_to(frontend / "node_modules")
        built = subprocess.run([str(vite), "build", "--base", "./", "--outDir", "dist", "--logLevel", "error"],
                               cwd=src, capture_output=True, text=True, timeout=300)
        if built.returncode != 0:
            raise RuntimeError(f"the floor page did not build:\n{built.stdout}\n{built.stderr}")

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                functools.partial(Quiet, directory=str(src / "dist")))
        thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        thread.start()
        try:
            yield f"http://127.0.0.1:{httpd.server_address[1]}/index.html"
        finally:
            httpd.shutdown()
            httpd.server_close()
            thread.join()


async def _bytes_client(port):
    import websockets

    ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None, ping_interval=None)
    try:
        first = json.loads(await asyncio.wait_for(ws.recv(), 60))
        cid = component_ids(first, ("one",))["one"]

        async def click(event, value):
            await ws.send(click_frame(cid, value, event))
            size = 0
            while True:
                frame = await asyncio.wait_for(ws.recv(), 60)
                size += len(frame.encode())
                if mutation_mode(frame) in ("replace", "delta"):
                    return size

        await click("go", 1000)
        sizes = [await click("one", 1000 + k) for k in range(CLICKS)]
    finally:
        await ws.close()
    return sizes


def client_main(argv):
    print(json.dumps(asyncio.run(_bytes_client(int(argv[0])))))


def run():
    figures = {}
    timings = build_and_update()
    (nb, nu), (pb, pu) = timings["native"], timings["python"]
    figures.update({
        "table_build_10k_ms": nb, "table_build_10k_python_ms": pb,
        "table_update_10k_ms": nu, "table_update_10k_python_ms": pu,
    })
    print(f"table of a {ROWS:,}-row, 8-column frame (best of {REPEAT}):")
    print(f"  table()      {nb:8.1f} ms   Python {pb:8.1f} ms   x{pb / nb:.1f}")
    print(f"  updateData() {nu:8.1f} ms   Python {pu:8.1f} ms   x{pu / nu:.1f}")
    goal = min(pb / nb, pu / nu) >= GOAL_SPEEDUP
    print(f"goal: at least {GOAL_SPEEDUP:.0f}x the Python implementation: " + ("met" if goal else "NOT met"))

    with browser() as driver, floor_page() as floor:
        with served(APP, "table") as srv:
            renders = render_times(driver, f"http://127.0.0.1:{srv.port}")
            customs = render_times(driver, f"http://127.0.0.1:{srv.port}", "custom", (1000,), "td .cell > span")
            sizes = client_result(Path(__file__), ["--client", srv.port], 300, srv.log, "the bytes client")
        floors = render_times(driver, floor) if floor else {}
        plains = render_times(driver, floor + "?plain=1") if floor else {}
    for n, ms in renders.items():
        figures[f"table_render_{n}_ms"] = ms
    figures["table_render_1000_custom_cells_ms"] = customs[1000]
    for n, ms in floors.items():
        figures[f"table_render_{n}_floor_ms"] = ms
    for n, ms in plains.items():
        figures[f"table_render_{n}_plain_vue_ms"] = ms
    figures["table_one_row_bytes_1000"] = statistics.median(sizes)
    print("rendered in headless Chromium, from the click to the drawn rows (median):")
    for n, ms in renders.items():
        line = f"  {n:>6,} rows x 8 columns: {ms:8.1f} ms"
        if n in floors:
            line += (f"   Element Plus's table alone {floors[n]:8.1f} ms (x{ms / floors[n]:.2f})"
                     f"   plain Vue table {plains[n]:7.1f} ms")
        print(line)
    print(f"   1,000 rows x 8 custom cells: {customs[1000]:8.1f} ms")
    met = renders[1000] < GOAL_RENDER_MS
    print(f"goal: 1,000 rows under {GOAL_RENDER_MS:.0f} ms: " + ("met" if met else "NOT met"))
    print(f"one changed row of a 1,000-row table: {figures['table_one_row_bytes_1000']:,.0f} bytes (median)")
    return figures


if __name__ == "__main__":
    sys.path.insert(0, str(ROOT))
    client_or_run(client_main, run)
