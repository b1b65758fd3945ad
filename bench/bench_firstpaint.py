"""First paint of a big page in headless Chromium.

A `tw run` server (its own process) serves an app of WIDGETS small widgets (an Element Plus
button with a label each). Headless Chromium (Debian's chromium + chromedriver, driven through
Selenium) loads the page again and again; a script installed before any page script runs notes
the time, counted from the navigation start, at which the first and the WIDGETS-th widget
element are in the DOM.

- warm: the browser cache holds the front end (a load before the measured ones filled it);
  index.html is revalidated, the hashed assets come from the cache.
- cold: the browser cache is emptied (CDP Network.clearBrowserCache) before every load.

Also reported: the bytes of JavaScript and CSS that the page loaded before the first widget was
in the DOM (cold load): as decoded (what the browser parses) and as sent over the wire.

    .venv/bin/python bench/bench_firstpaint.py
"""
import json
import shutil
import statistics
import tempfile

from servers import chromium, poll, served

WIDGETS = 1000
WARM_LOADS = 9
COLD_LOADS = 9
LOAD_TIMEOUT = 30.0
GOAL_MS = {"warm": 250.0, "cold": 400.0}

APP = r'''
import tidewell as tw

for i in range(%d):
    tw.vuetify('<el-button class="bw" size="small" \\@click="onserver(\'click\', data.n)">'
               '{{ data.label }}</el-button>', label="w%%d" %% i, n=i)
''' % WIDGETS

# Runs before any script of the page: notes when the first and the last widget are in the DOM.
PROBE = """
(() => {
  const n = %d
  const found = document.getElementsByClassName('bw')
  const done = () => {
    if (!window.__twFirst && found.length) window.__twFirst = performance.now()
    if (found.length >= n) { window.__twLast = performance.now(); obs.disconnect(); return true }
    return false
  }
  const obs = new MutationObserver(done)
  obs.observe(document, { childList: true, subtree: true })
})();
""" % WIDGETS

RESULT = """
const first = window.__twFirst, last = window.__twLast
if (!last) return null
const out = { first, last, decoded: 0, wire: 0, files: 0 }
for (const e of performance.getEntriesByType('resource')) {
  if (!/\\.(m?js|css)(\\?|$)/.test(e.name) || e.responseEnd > first) continue
  out.decoded += e.decodedBodySize
  out.wire += e.transferSize ? e.encodedBodySize : 0
  out.files += 1
}
return out
"""


def _load(driver, url):
    driver.get("about:blank")
    driver.get(url)
    result = poll(driver, RESULT, LOAD_TIMEOUT)
    if not result:
        raise RuntimeError(f"the page did not show {WIDGETS} widgets in {LOAD_TIMEOUT} s")
    return result


def measure(url, warm_loads=WARM_LOADS, cold_loads=COLD_LOADS):
    profile = tempfile.mkdtemp(prefix="tw-bench-fp-")
    driver = chromium(profile, on_new_document=PROBE)
    try:
        driver.execute_cdp_cmd("Network.enable", {})
        _load(driver, url)  # fills the cache (and warms the server)
        warm = [_load(driver, url) for _ in range(warm_loads)]
        cold = []
        for _ in range(cold_loads):
            driver.execute_cdp_cmd("Network.clearBrowserCache", {})
            cold.append(_load(driver, url))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return warm, cold


def run(warm_loads=WARM_LOADS, cold_loads=COLD_LOADS):
    with served(APP, "firstpaint") as server:
        warm, cold = measure(f"http://127.0.0.1:{server.port}/", warm_loads, cold_loads)

    figures = {}
    print(f"first paint, {WIDGETS} widgets, headless Chromium: navigation start to the "
          f"{WIDGETS}th widget in the DOM")
    print(f"{'cache':<6} {'loads':>5} {'p50 ms':>8} {'min ms':>8} {'max ms':>8} {'first ms':>9}  goal")
    for name, runs in (("warm", warm), ("cold", cold)):
        last = [r["last"] for r in runs]
        first = statistics.median(r["first"] for r in runs)
        p50 = statistics.median(last)
        figures[f"firstpaint_{name}_p50_ms"] = p50
        figures[f"firstpaint_{name}_min_ms"] = min(last)
        figures[f"firstpaint_{name}_max_ms"] = max(last)
        figures[f"firstpaint_{name}_first_widget_p50_ms"] = first
        goal = GOAL_MS[name]
        verdict = f"p50 < {goal:.0f} ms: " + ("met" if p50 < goal else "NOT met")
        print(f"{name:<6} {len(runs):>5} {p50:>8.1f} {min(last):>8.1f} {max(last):>8.1f} {first:>9.1f}  {verdict}")
    c = cold[-1]
    figures["firstpaint_js_css_before_render_kb"] = c["decoded"] / 1000
    figures["firstpaint_js_css_before_render_wire_kb"] = c["wire"] / 1000
    figures["firstpaint_js_css_before_render_files"] = c["files"]
    print(f"JS + CSS loaded before the first widget was shown (cold): {c['files']} files, "
          f"{c['decoded'] / 1000:,.1f} kB decoded, {c['wire'] / 1000:,.1f} kB over the wire")
    return figures


if __name__ == "__main__":
    print(json.dumps(run(), indent=2))
