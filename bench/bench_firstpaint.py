"""First paint of big pages in headless Chromium, each beside its floor, in one run.

Pages (each a thousand elements: of the class "bw", the button page's of the class "mybutton",
which every `tw.button` has):

- floor: the same Element Plus buttons in a bare Vue 3 page (no server, no websocket), built
  here with Vite from the project's own node_modules (frontend/node_modules) and served as
  static files;
- tfloor: the floor of the `tw.button` widget itself: its own template and data (as
  `tw.button("w0")` makes them) compiled by Vue's run-time compiler in a bare page and rendered
  in one render (`v-for`), with Element Plus's button and icon and their style sheets: what
  any page of these records takes, without server, websocket or a component per record;
- template: a `tw run` app of `tw.vuetify` templates of an Element Plus button with a label;
- button: a `tw run` app of `tw.button(...)` widgets;
- static: a static HTML page of the labels (the floor of the labels);
- labels: a `tw run` app of `tw.text(...)` labels.

Headless Chromium (Debian's chromium + chromedriver, driven through Selenium) loads the pages in
turns, one load of each per round, so that the load of the machine meets all of them alike; a
script installed before any page script runs notes the time, counted from the navigation start,
at which the first and the last element are in the DOM, and the length of the first text frame
the page's websocket received.

- warm: the browser cache holds the front end (a load before the measured ones filled it);
  the HTML page is revalidated, the hashed assets come from the cache.
- cold: the browser cache is emptied (CDP Network.clearBrowserCache) before every load.

Figures: p50 (and range) per page and cache, the ratios button/floor, template/floor and
labels/static (goals: button at most 1.3x the floor warm and cold, labels at most 5x static
warm), tfloor/floor (what the widget's own template and data cost over the hand-written
buttons) and button/tfloor (what the framework costs over them), the first frame of the button page (goal: at most 400 kB), and the bytes of JavaScript
and CSS the button page loaded before its first widget was in the DOM (cold).

    .venv/bin/python bench/bench_firstpaint.py
"""
import contextlib
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from benchkit import stand_in_manager
from servers import ROOT, chromium, poll, served

WIDGETS = 1000
WARM_LOADS = 9
COLD_LOADS = 9
LOAD_TIMEOUT = 30.0
GOAL_RATIO = {"button_warm": 1.3, "button_cold": 1.3, "labels_warm": 5.0}
GOAL_FRAME_KB = 400.0
FRONTEND = ROOT / "frontend"

TEMPLATE_APP = r'''
import tidewell as tw

for i in range(%d):
    tw.vuetify('<el-button class="bw" \\@click="onserver(\'click\', data.n)">'
               '{{ data.label }}</el-button>', label="w%%d" %% i, n=i)
''' % WIDGETS

BUTTON_APP = r'''
import tidewell as tw

for i in range(%d):
    tw.button("w%%d" %% i, onclick=lambda event: None)
''' % WIDGETS

LABELS_APP = r'''
import tidewell as tw

for i in range(%d):
    tw.text("w%%d" %% i, css_class="bw")
''' % WIDGETS

# The floor: the same buttons with Vue and Element Plus alone (a render function, the button's
# own style sheets), one click handler each, as a hand-written page would have them.
FLOOR_MAIN = """
import { createApp, h } from 'vue'
import { ElButton } from 'element-plus/es/components/button/index.mjs'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-button.css'

const items = Array.from({ length: %d }, (_, i) => ({ label: 'w' + i, n: i }))
const clicked = (n) => console.log('click', n)
createApp({
  render: () => items.map((d) => h(ElButton, { class: 'bw', onClick: () => clicked(d.n) }, () => d.label)),
}).mount('#app')
""" % WIDGETS

# The widget's floor: its template and data in a bare page (see tfloor above).
TFLOOR_MAIN = """
import { createApp, reactive } from 'vue'
import { ElButton } from 'element-plus/es/components/button/index.mjs'
import { ElIcon } from 'element-plus/es/components/icon/index.mjs'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-button.css'
import 'element-plus/theme-chalk/el-icon.css'

const TEMPLATE = %s
const DATA = %s
const CSS = %s
const style = document.createElement('style')
style.textContent = CSS
document.head.appendChild(style)
const items = Array.from({ length: %d }, (_, i) => reactive({ ...structuredClone(DATA), label: 'w' + i }))
const onserver = (event, value) => console.log(event, value)
createApp({
  template: '<template v-for="data in items">' + TEMPLATE + '</template>',
  setup: () => ({ items, onserver }),
}).component('ElButton', ElButton).component('ElIcon', ElIcon).mount('#app')
"""

# Vue's full build (with its template compiler), as the front end has it.
TFLOOR_VITE = """import { defineConfig } from 'vite'
export default defineConfig({ resolve: { alias: [{ find: /^vue$/, replacement: 'vue/dist/vue.esm-bundler.js' }] } })
"""


def button_record():
    """(template, data) of `tw.button("w0")`, made by the widget module with a stand-in manager."""
    sys.path.insert(0, str(ROOT))
    with stand_in_manager() as cm:
        sys.modules["tidewell.tw_ui.button"].button("w0", onclick=lambda event: None)
    content = next(iter(cm.components.values()))["content"]
    return content["template"], content["options"]["data"]


FLOOR_HTML = """<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><link rel="icon" href="data:," /><title>floor</title></head>
<body><div id="app"></div><script type="module" src="./main.js"></script></body></html>
"""

STATIC_HTML = ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\" /><link rel=\"icon\" href=\"data:,\" />"
               "<title>labels</title></head><body>\n"
               + "".join(f'<div class="bw">w{i}</div>\n' for i in range(WIDGETS))
               + "</body></html>\n")

# Runs before any script of the page: notes when the first and the last element are in the DOM,
# and keeps the first text frame of the page's websocket.
PROBE = """
(() => {
  const n = %d
  const bw = document.getElementsByClassName('bw'), buttons = document.getElementsByClassName('mybutton')
  const done = () => {
    const found = Math.max(bw.length, buttons.length)
    if (!window.__twFirst && found) window.__twFirst = performance.now()
    if (found >= n) { window.__twLast = performance.now(); obs.disconnect(); return true }
    return false
  }
  const obs = new MutationObserver(done)
  obs.observe(document, { childList: true, subtree: true })
  const WS = window.WebSocket
  window.WebSocket = class extends WS {
    constructor(...args) {
      super(...args)
      this.addEventListener('message', (e) => {
        if (window.__twFrame === undefined && typeof e.data === 'string') window.__twFrame = e.data
      })
    }
  }
})();
"""

RESULT = """
const first = window.__twFirst, last = window.__twLast
if (!last) return null
const frame = window.__twFrame
const out = { first, last, decoded: 0, wire: 0, files: 0, frame: frame ? new Blob([frame]).size : 0 }
for (const e of performance.getEntriesByType('resource')) {
  if (!/\\.(m?js|css)(\\?|$)/.test(e.name) || e.responseEnd > first) continue
  out.decoded += e.decodedBodySize
  out.wire += e.transferSize ? e.encodedBodySize : 0
  out.files += 1
}
return out
"""


def tfloor_main():
    template, data = button_record()
    data = dict(data)
    css = data.pop("_css", "")  # one style element for the page, as the front end has it
    template = template.replace("\\@", "@")  # the front end's own reading of the template text
    return TFLOOR_MAIN % (json.dumps(template), json.dumps(data), json.dumps(css), WIDGETS)


def build_floor(folder, main=FLOOR_MAIN, config=None):
    """A floor page built by Vite from the project's node_modules into `folder`/dist."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "index.html").write_text(FLOOR_HTML)
    (folder / "main.js").write_text(main)
    if config:
        (folder / "vite.config.js").write_text(config)
    os.symlink(FRONTEND / "node_modules", folder / "node_modules")
    vite = FRONTEND / "node_modules" / "vite" / "bin" / "vite.js"
    done = subprocess.run(["node", str(vite), "build", "--logLevel", "error", "--emptyOutDir"], cwd=folder,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"the floor page did not build:\n{done.stdout}\n{done.stderr}")
    return folder / "dist"


class _StaticHandler(http.server.SimpleHTTPRequestHandler):
    """Static files with the cache rules of the app's own server: hashed assets immutable, the
    HTML revalidated."""

    def end_headers(self):
        if self.path.startswith("/assets/"):
            self.send_header("Cache-Control", "public, max-age=31536000, immutable")
        else:
            self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def static_server(folder):
    """An HTTP server of the files of `folder` on 127.0.0.1 (a free port); yields its URL."""
    handler = functools.partial(_StaticHandler, directory=str(folder))
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{httpd.server_address[1]}/"
    finally:
        httpd.shutdown()
        httpd.server_close()
        thread.join()


def _load(driver, url):
    driver.get("about:blank")
    driver.get(url)
    result = poll(driver, RESULT, LOAD_TIMEOUT)
    if not result:
        raise RuntimeError(f"{url} did not show {WIDGETS} elements in {LOAD_TIMEOUT} s")
    return result


def measure(urls, warm_loads=WARM_LOADS, cold_loads=COLD_LOADS):
    """{page: (warm loads, cold loads)} of the pages {page: url}, loaded in turns."""
    profile = tempfile.mkdtemp(prefix="tw-bench-fp-")
    driver = chromium(profile, on_new_document=PROBE % WIDGETS)
    results = {page: ([], []) for page in urls}
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        for url in urls.values():
            _load(driver, url)  # fills the cache (and warms the server)
        for _ in range(warm_loads):
            for page, url in urls.items():
                results[page][0].append(_load(driver, url))
        for _ in range(cold_loads):
            for page, url in urls.items():
                driver.execute_cdp_cmd("Network.clearBrowserCache", {})
                results[page][1].append(_load(driver, url))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return results


def measure_all(warm_loads=WARM_LOADS, cold_loads=COLD_LOADS):
    """{page: (warm loads, cold loads)} of the six pages."""
    with tempfile.TemporaryDirectory(prefix="tw-bench-floor-") as tmp, contextlib.ExitStack() as stack:
        tmp = Path(tmp)
        floor = build_floor(tmp / "floor")
        tfloor = build_floor(tmp / "tfloor", tfloor_main(), TFLOOR_VITE)
        (tmp / "static").mkdir()
        (tmp / "static" / "index.html").write_text(STATIC_HTML)
        urls = {"floor": stack.enter_context(static_server(floor)),
                "tfloor": stack.enter_context(static_server(tfloor)),
                "static": stack.enter_context(static_server(tmp / "static"))}
        for page, app in (("template", TEMPLATE_APP), ("button", BUTTON_APP), ("labels", LABELS_APP)):
            urls[page] = f"http://127.0.0.1:{stack.enter_context(served(app, f'firstpaint-{page}')).port}/"
        return measure(urls, warm_loads, cold_loads)


def run(warm_loads=WARM_LOADS, cold_loads=COLD_LOADS):
    results = measure_all(warm_loads, cold_loads)
    figures = {}
    print(f"first paint, {WIDGETS} elements, headless Chromium: navigation start to the {WIDGETS}th in the DOM")
    print(f"{'page':<9} {'cache':<6} {'loads':>5} {'p50 ms':>8} {'min ms':>8} {'max ms':>8} {'first ms':>9}")
    p50 = {}
    for page, (warm, cold) in results.items():
        for cache, runs in (("warm", warm), ("cold", cold)):
            last = [r["last"] for r in runs]
            first = statistics.median(r["first"] for r in runs)
            p50[page, cache] = statistics.median(last)
            prefix = f"firstpaint_{page}_{cache}"
            figures[f"{prefix}_p50_ms"] = p50[page, cache]
            figures[f"{prefix}_min_ms"] = min(last)
            figures[f"{prefix}_max_ms"] = max(last)
            figures[f"{prefix}_first_p50_ms"] = first
            print(f"{page:<9} {cache:<6} {len(runs):>5} {p50[page, cache]:>8.1f} {min(last):>8.1f} "
                  f"{max(last):>8.1f} {first:>9.1f}")
    for page, base in (("button", "floor"), ("template", "floor"), ("labels", "static"), ("tfloor", "floor"),
                       ("button", "tfloor")):
        for cache in ("warm", "cold"):
            ratio = p50[page, cache] / p50[base, cache]
            figures[f"firstpaint_{page}_{cache}_ratio" if base != "tfloor" else f"firstpaint_{page}_{cache}_tfloor_ratio"] = ratio
            goal = GOAL_RATIO.get(f"{page}_{cache}") if base != "tfloor" else None
            verdict = f"  goal at most {goal}x: " + ("met" if ratio <= goal else "NOT met") if goal else ""
            print(f"{page} / {base} ({cache}): {ratio:.2f}x{verdict}")
    for page in ("template", "button", "labels"):
        figures[f"firstpaint_{page}_first_frame_kb"] = results[page][0][-1]["frame"] / 1000
    kb = figures["firstpaint_button_first_frame_kb"]
    print(f"first frame of the button page: {kb:,.1f} kB  goal at most {GOAL_FRAME_KB:.0f} kB: "
          + ("met" if kb <= GOAL_FRAME_KB else "NOT met")
          + f"  (template page {figures['firstpaint_template_first_frame_kb']:,.1f} kB, "
            f"labels {figures['firstpaint_labels_first_frame_kb']:,.1f} kB)")
    c = results["button"][1][-1]
    figures["firstpaint_js_css_before_render_kb"] = c["decoded"] / 1000
    figures["firstpaint_js_css_before_render_wire_kb"] = c["wire"] / 1000
    figures["firstpaint_js_css_before_render_files"] = c["files"]
    print(f"JS + CSS the button page loaded before its first widget was shown (cold): {c['files']} files, "
          f"{c['decoded'] / 1000:,.1f} kB decoded, {c['wire'] / 1000:,.1f} kB over the wire")
    return figures


if __name__ == "__main__":
    print(json.dumps(run(), indent=2))
