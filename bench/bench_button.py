"""The button widget: building one, and one click through a served app.

Figures:

- button_construct_ns, button_construct_py_ns: `button("OK")`, the extension module against a
  pure-Python implementation of the same rules (below), both on the same widget class
  (`tw_core.vuetify`) and the same tiny component manager; ..._speedup is their ratio (goal:
  at least 2).  ..._pystack_ns: the Python implementation over the pure-Python widget class of
  bench_widget (the whole stack in Python), ..._pystack_speedup its ratio to the extension.
- button_construct_full_ns, button_construct_full_py_ns: the same with a one-parameter
  `onclick`, a `type`, an `icon` and a `style` (the parameter count of `onclick` is read).
- button_click_1000_p50_ms / _p99_ms: the same click on one button of a page of 1,000 buttons
  (its refresh is a "delta" frame of that button). With TW_BENCH_BASELINE set to another
  checkout of the project (built, with its own .venv), its server is measured in the same run
  (`..._baseline`), and `button_click_1000_vs_baseline` is the ratio of the two p50 (goal: at
  most 1.1).
- button_click_p50_ms / _p99_ms: one click on a served button with a one-parameter handler,
  from the websocket message to the frame that carries the new caption (the worker's closing
  refresh; a frame still on its way from the click before is not taken for the answer).  The client waits 20 ms between clicks, as a person
  clicking does, so every click meets an idle server.

    .venv/bin/python bench/bench_button.py
"""
import asyncio
import gc
import inspect
import json
import os
import sys
import time
import types
from pathlib import Path

from benchkit import best, click_frame, percentile, stand_in_manager
from servers import client_or_run, client_result, served

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

GOAL_SPEEDUP = 2.0
CLICKS = 1000
WARMUP = 100
IDLE_S = 0.020
FRAME_TIMEOUT = 5.0
BUDGET_S = 60.0


# ---------------------------------------------------------------- pure-Python reference

BUTTON_TEMPLATE = """<el-button :type="data.type" :size="data.size" :disabled="data.disabled" :loading="data.loading"
  :class="['mybutton', data._unique_class, data._css_class, {'is-active': data.active}]" :style="data.styleObject"
  \\@click="onserver('click', $event)"><span v-if="data.label">{{ data.label }}</span></el-button>"""

BUTTON_CSS = """/* .mybutton { margin-right: 12px; } */
.mybutton.is-link:hover { text-decoration: underline; }"""


def make_reference(vuetify, handle_event_data, EventChain):
    """`button` written in Python, rule for rule."""

    def button(label, block=False, **kwargs):
        onclick = kwargs.pop("onclick", None)
        event_data = kwargs.pop("eventData", None)
        data = {"label": label, "rightIcon": kwargs.pop("rightIcon", ""), "icon": kwargs.pop("icon", ""),
                "iconSize": kwargs.pop("iconSize", 14), "iconColor": kwargs.pop("iconColor", "currentColor")}
        if block:
            data["block"] = True
        style_object = {"cursor": "pointer", "user-select": "none", "width": "100%" if block else "auto"}
        style = kwargs.pop("style", "")
        if style:
            for piece in style.split(";"):
                piece = piece.strip()
                if ":" not in piece:
                    continue
                name, value = piece.split(":", 1)
                style_object[name.strip()] = value.strip()
        data["styleObject"] = style_object
        for key, value in kwargs.items():
            if key in ("css_class", "className"):
                continue
            data[key.replace("_", "-")] = value
        data["_css"] = BUTTON_CSS
        handlers = None
        if onclick:
            try:
                spec = inspect.getfullargspec(onclick)
                argcount = len(spec.args) - (1 if inspect.ismethod(onclick) else 0)
            except Exception:
                argcount = -1

            def wrapped_click(event):
                event = handle_event_data(event, event_data)
                if argcount == 0:
                    onclick()
                elif argcount == 1:
                    onclick(event)
                else:
                    try:
                        onclick()
                    except TypeError:
                        onclick(event)

            handlers = {"click": wrapped_click}
        handle = vuetify(BUTTON_TEMPLATE, data=data, handlers=handlers, with_context=False, **kwargs)

        def loading(self, value=True, loading_text=None):
            if value is False:
                self.prop.loading = False
                if hasattr(self, "_original_label"):
                    self.prop.label = self._original_label
                    del self._original_label
                return self
            if not hasattr(self, "_original_label"):
                self._original_label = self.prop.label
            self.prop.loading = True
            text = value if isinstance(value, str) else loading_text
            if text is not None:
                self.prop.label = text
            return self

        def caption(self, new_caption):
            self.prop.label = new_caption
            return self

        def disabled(self, value=True):
            self.prop.disabled = value
            return self

        def enabled(self):
            self.prop.disabled = False
            return self

        def click(self, handler=None, **kw):
            chain = EventChain(self, "click", event_data)
            func = kw.get("fn", handler)
            if func:
                chain.queue.append({"func": func, "inputs": kw.get("inputs"), "outputs": kw.get("outputs")})
                chain.build()
            return chain

        for method in (loading, caption, disabled, enabled, click):
            setattr(handle, method.__name__, types.MethodType(method, handle))
        return handle

    return button


# ---------------------------------------------------------------- construction

def construction(n=20000, repeat=7):
    import bench_widget  # the pure-Python widget class of the widget benchmark

    py_cm = bench_widget._cm
    with stand_in_manager() as cm:
        V = sys.modules["tidewell.tw_core.vuetify"]
        B = sys.modules["tidewell.tw_ui.button"]
        # The heap of everything imported so far is left out of the collector's
        # work (as it is for a long-running server), so that full collections
        # in the middle of one loop do not decide the figures.
        gc.collect()
        gc.freeze()
        try:
            return _construction(n, repeat, V, B, cm, py_cm, bench_widget)
        finally:
            gc.unfreeze()


def _construction(n, repeat, V, B, cm, py_cm, bench_widget):
    """The construction figures, with the widget modules on the stand-in manager `cm`."""
    # the same rules in Python: over the extension's widget class, and over
    # the pure-Python widget class (the whole stack in Python)
    reference = make_reference(V.vuetify, B.handle_event_data, B.EventChain)
    py_stack = make_reference(bench_widget.vuetify, B.handle_event_data, B.EventChain)

    def on_click(event):
        pass

    def loop(fn, full):
        def run(count):
            for start in range(0, count, 500):
                if full:
                    for _ in range(500):
                        fn("OK", type="primary", icon="Search", style="color: red", onclick=on_click)
                else:
                    for _ in range(500):
                        fn("OK")
                cm.components.clear()
                py_cm.components.clear()
        return run

    figures = {}
    for full, suffix in ((False, ""), (True, "_full")):
        for fn in (B.button, reference, py_stack):
            loop(fn, full)(2000)  # warm up
        ext = best(loop(B.button, full), n, repeat)
        py = best(loop(reference, full), n, repeat)
        stack = best(loop(py_stack, full), n, repeat)
        figures[f"button_construct{suffix}_ns"] = ext
        figures[f"button_construct{suffix}_py_ns"] = py
        figures[f"button_construct{suffix}_speedup"] = py / ext
        figures[f"button_construct{suffix}_pystack_ns"] = stack
        figures[f"button_construct{suffix}_pystack_speedup"] = stack / ext
    return figures


# ---------------------------------------------------------------- one click through a served app

APP = r'''
import tidewell as tw

clicks = 0


def on_click(event):
    global clicks
    clicks += 1
    hit.caption("clicked %d" % clicks)


hit = tw.button("idle", css_class="bench-hit", onclick=on_click)
'''


async def _client(port, warmup, clicks):
    import websockets

    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None) as ws:
        first = json.loads(await asyncio.wait_for(ws.recv(), 30))
        assert first["type"] == "server_mutation" and first["mutations"]["mode"] == "replace", first
        [cid] = [c for c, rec in first["components"].items() if "bench-hit" in json.dumps(rec)]
        times = []
        deadline = None
        for i in range(warmup + clicks):
            if i == warmup:
                deadline = time.monotonic() + BUDGET_S
            elif deadline is not None and time.monotonic() > deadline:
                break
            msg = click_frame(cid, {"type": "click", "button": 0})
            marker = f'"clicked {i + 1}"'
            t0 = time.perf_counter_ns()
            await ws.send(msg)
            frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
            while marker not in frame:            # the frame that carries this click's caption
                frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
            t1 = time.perf_counter_ns()
            if i >= warmup:
                times.append((t1 - t0) / 1e6)
            await asyncio.sleep(IDLE_S)           # a person's pause between two clicks
    return times


def client_main(argv):
    port, warmup, clicks = map(int, argv)
    print(json.dumps(asyncio.run(_client(port, warmup, clicks))))


APP_MANY = APP + r'''
for i in range(999):
    tw.button("w%d" % i, onclick=lambda event: None)
'''

BASELINE = Path(os.environ["TW_BENCH_BASELINE"]).resolve() if os.environ.get("TW_BENCH_BASELINE") else None
GOAL_MANY_RATIO = 1.1


def click_roundtrip_many(warmup=WARMUP, clicks=CLICKS // 2):
    """The click on one button of a page of 1,000 (and on the baseline checkout's server)."""
    figures = {}
    for suffix, root in (("", Path(__file__).resolve().parent.parent), ("_baseline", BASELINE)):
        if root is None:
            continue
        with served(APP_MANY, "button-many", root=root) as server:
            times = client_result(__file__, ["--client", server.port, warmup, clicks], BUDGET_S + 120, server.log)
        figures[f"button_click_1000_p50_ms{suffix}"] = percentile(times, 50)
        figures[f"button_click_1000_p99_ms{suffix}"] = percentile(times, 99)
    if BASELINE:
        figures["button_click_1000_vs_baseline"] = (figures["button_click_1000_p50_ms"]
                                                    / figures["button_click_1000_p50_ms_baseline"])
    return figures


def click_roundtrip(warmup=WARMUP, clicks=CLICKS):
    with served(APP, "button") as server:
        times = client_result(__file__, ["--client", server.port, warmup, clicks], BUDGET_S + 120, server.log)
    return {"button_click_p50_ms": percentile(times, 50), "button_click_p99_ms": percentile(times, 99),
            "button_click_events": len(times)}


def run():
    figures = construction()
    figures.update(click_roundtrip())
    figures.update(click_roundtrip_many())
    print(f"{'button(...)':<34} {'extension':>10} {'Python':>8} {'speedup':>8} {'all Python':>11} {'speedup':>8}")
    for suffix, what in (("", '"OK"'), ("_full", '"OK", onclick, type, icon, style')):
        f = {k.replace(f"button_construct{suffix}", ""): v for k, v in figures.items()
             if k.startswith(f"button_construct{suffix}_") and (suffix or "_full" not in k)}
        print(f"{what:<34} {f['_ns']:>8.0f}ns {f['_py_ns']:>6.0f}ns {f['_speedup']:>7.2f}x "
              f"{f['_pystack_ns']:>9.0f}ns {f['_pystack_speedup']:>7.2f}x")
    print(f"(goal: at least {GOAL_SPEEDUP}x; 'Python' is the same rules in Python over the extension's widget class,")
    print(" 'all Python' the same rules over the pure-Python widget class of bench_widget)")
    print(f"click on a served button (one-parameter handler, client idle {IDLE_S * 1000:.0f} ms between clicks): "
          f"p50 {figures['button_click_p50_ms']:.3f} ms, p99 {figures['button_click_p99_ms']:.3f} ms "
          f"over {figures['button_click_events']} clicks")
    print(f"click on one of 1,000 buttons: p50 {figures['button_click_1000_p50_ms']:.3f} ms, "
          f"p99 {figures['button_click_1000_p99_ms']:.3f} ms")
    if BASELINE:
        ratio = figures["button_click_1000_vs_baseline"]
        print(f"  baseline ({BASELINE.name}): p50 {figures['button_click_1000_p50_ms_baseline']:.3f} ms; "
              f"{ratio:.2f}x  goal at most {GOAL_MANY_RATIO}x: " + ("met" if ratio <= GOAL_MANY_RATIO else "NOT met"))
    return figures


if __name__ == "__main__":
    client_or_run(client_main, run)
