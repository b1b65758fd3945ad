"""The item pane and the button toggle: the extension modules against pure-Python
implementations of the same rules (below), both over the same widget class (`tw_core.vuetify`)
and the same tiny component manager, in one run.

Figures (ns per operation; ..._speedup is Python / extension, goal: at least 2):

- button_toggle_construct_20: `button_toggle(items, value, onchange=...)` with 20 items (text
  entries made pairs, the others checked, the template chosen, the change wrapper made).
- button_toggle_change_20: one change through its wrapper (the value checked against the 20
  buttons, mirrored into "text", `onchange` called).
- itempane_construct_1000: `itempane(items)` with a list of 1,000 items.
  (The collector runs between the timed runs only: every widget is a reference cycle, in both.)
- itempane_select_1000: one selection on a 1,000-item pane through its change wrapper (the
  position checked against the current items, the item's text looked up, "selected", "value"
  and "index" mirrored, the event handed on); the console line goes to a no-op `print` in both.
  ..._pystack: the same rules over the pure-Python widget class of bench_widget (the whole stack
  in Python), ..._pystack_speedup its ratio to the extension.

And one served app: toggle_change_p50_ms / _p99_ms, a toggle change from the websocket message
to the frame that carries what its handler wrote, beside button_click_p50_ms / _p99_ms of a
button on the same page whose handler writes the same, interleaved one by one, with a person's
20 ms pause before each; toggle_vs_button_p50 is their ratio (goal: within 10 %).

    .venv/bin/python bench/bench_inputs_more.py
"""
import asyncio
import gc
import html
import importlib
import json
import sys
import time
from pathlib import Path

from benchkit import FakeManager, best, click_frame, percentile, props, template_text
from servers import client_or_run, client_result, served

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

GOAL_SPEEDUP = 2.0
GOAL_ROUNDTRIP = 1.10
CHANGES = 500
WARMUP = 50
IDLE_S = 0.020
FRAME_TIMEOUT = 5.0
BUDGET_S = 60.0


# ---------------------------------------------------------------- pure-Python references

PANE_TEMPLATE = "<v-sheet :width=data.width :border=data.border>...</v-sheet>"


def shown_repr(value, limit):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def make_itempane(vuetify, handle_event_data, say):
    """`itempane` written in Python, rule for rule."""

    def itempane(items, label="", **kwargs):
        data = {"items": items, "label": label, "selected": 0, "border": kwargs.get("border", True),
                "width": kwargs.get("width", 200), "moreActions": kwargs.get("more", False)}
        event_data = kwargs.get("eventData")
        onchange = kwargs.get("onchange")
        handle = None

        def wrap_change(event):
            selection = event.value
            say(shown_repr(selection, 200))
            data = handle._data
            items = data.get("items")
            at = selection.get("id") if isinstance(selection, dict) else None
            if not (isinstance(items, list) and isinstance(at, int) and not isinstance(at, bool)
                    and 0 <= at < len(items)):
                say(f'[itempane] "mychange" event of {handle.id} refused: {shown_repr(selection, 60)} '
                    "is not an item of the list")
                return
            text = items[at]["text"]
            event.index = at
            event.value = text
            data["selected"] = at
            handle.value = text
            handle.index = at
            event = handle_event_data(event, event_data)
            if onchange is not None:
                onchange(event)

        handle = vuetify(PANE_TEMPLATE, data=data, eventData=event_data,
                         handlers={"mychange": wrap_change, "myaction": kwargs.get("onaction")})
        return handle

    return itempane


TOGGLE_TEMPLATE = """<v-btn-toggle v-model="data.text"
  color="lightgray"
  rounded="0"
  density="compact"
  group
  :multiple="false"
  \\@update:modelValue="console.log($event);onserver('change', $event)">
  <v-btn v-for="(item, i) in data.items" :key="i" class="text-grey-darken-1" :value="item[1]">
    {{ item[0] }}
  </v-btn>
</v-btn-toggle>"""


def make_button_toggle(vuetify, say):
    """`button_toggle` written in Python, rule for rule."""

    def value_of(entry):
        return entry[1] if isinstance(entry, (tuple, list)) and len(entry) == 2 else entry

    def has(data, value):
        items = data.get("items")
        return isinstance(items, list) and any(value_of(entry) == value for entry in items)

    def button_toggle(items=None, value=0, onchange=None, **kwargs):
        data = kwargs.get("data", {})
        data["text"] = value
        if items is None:
            items = [("Default", "default"), ("Primary", "primary")]
        processed = [(entry, entry) if isinstance(entry, str) else entry for entry in items]
        data["items"] = processed
        for i, entry in enumerate(processed):
            if not (isinstance(entry, (tuple, list)) and len(entry) == 2):
                label, val = entry
                processed[i] = (label, val)
        rounded = kwargs.get("rounded", "0")
        density = kwargs.get("density", "compact")
        multiple = bool(kwargs.get("multiple", False))
        if rounded == "0" and density == "compact" and not multiple:
            template = TOGGLE_TEMPLATE
        else:
            template = (TOGGLE_TEMPLATE.replace('rounded="0"', f'rounded="{html.escape(str(rounded))}"')
                        .replace('density="compact"', f'density="{html.escape(str(density))}"')
                        .replace(':multiple="false"', f':multiple="{"true" if multiple else "false"}"'))
        handlers = None
        handle = None
        if onchange:
            said = set()

            def wrapped_change(event):
                data = handle._data
                value = event.value
                if multiple:
                    ok = isinstance(value, list) and all(has(data, v) for v in value)
                else:
                    ok = value is None or has(data, value)
                if not ok:
                    if "not_among" not in said:
                        said.add("not_among")
                        say(f'[button_toggle] "change" event of {handle.id} refused: {shown_repr(value, 60)} '
                            "is not among the buttons")
                    return
                data["text"] = value
                onchange(event)

            handlers = {"change": wrapped_change}
        handle = vuetify(template, data=data, handlers=handlers, with_context=False)
        return handle

    return button_toggle


# ---------------------------------------------------------------- extension against Python

def construction(repeat=7):
    V = importlib.import_module("tidewell.tw_core.vuetify")
    importlib.import_module("tidewell.tw_ui")
    IP = sys.modules["tidewell.tw_ui.itempane"]
    B = sys.modules["tidewell.tw_ui.button"]
    from tidewell.tw_core.base import Event

    cm = FakeManager()
    saved = (V.getcm, V.update_cm, V.props)
    saved_print = IP.__dict__.get("print")
    V.getcm, V.update_cm, V.props = (lambda: cm), (lambda cid: None), props

    def quiet(*args, **kwargs):
        pass

    IP.print = quiet
    gc.collect()
    gc.freeze()
    try:
        items = [{"text": f"item {i}", "icon": "mdi-file"} for i in range(1000)]
        import bench_widget  # the pure-Python widget class of the widget benchmark
        py_cm = bench_widget._cm
        reference = make_itempane(V.vuetify, IP.handle_event_data, quiet)
        toggle_reference = make_button_toggle(V.vuetify, quiet)
        # the same rules over the pure-Python widget class: the whole stack in Python
        stack = make_itempane(bench_widget.vuetify, IP.handle_event_data, quiet)
        toggle_stack = make_button_toggle(bench_widget.vuetify, quiet)
        choices = [(f"Choice {i}", f"c{i}") for i in range(15)] + [f"t{i}" for i in range(5)]

        def on_change(event):
            pass

        def construct(*args):
            def case(fn):
                def run(count):
                    for start in range(0, count, 500):
                        for _ in range(500):
                            fn(*args, onchange=on_change)
                        cm.components.clear()
                        py_cm.components.clear()
                return run
            return case

        def changes(args, event, values):
            """One change after another through the wrapper registered for `event`."""
            def case(fn):
                widget = fn(*args, onchange=on_change)
                wrapper = widget.resource["handlers"][event]

                def run(count):
                    for i in range(count):
                        wrapper(Event(value=values[i % len(values)], data={}))
                return run
            return case

        toggle_values = [c[1] if isinstance(c, tuple) else c for c in choices]
        selections = [{"id": i, "value": True} for i in range(1000)]
        figures = {}
        for name, case, n, ext_fn, py_fn, stack_fn in (
                ("button_toggle_construct_20", construct(choices, "c0"), 20_000, B.button_toggle, toggle_reference,
                 toggle_stack),
                ("button_toggle_change_20", changes((choices, "c0"), "change", toggle_values), 100_000,
                 B.button_toggle, toggle_reference, toggle_stack),
                ("itempane_construct_1000", construct(items, "Files"), 20_000, IP.itempane, reference, stack),
                ("itempane_select_1000", changes((items, "Files"), "mychange", selections), 50_000, IP.itempane,
                 reference, stack)):
            ext_run, py_run, stack_run = case(ext_fn), case(py_fn), case(stack_fn)
            for warm in (ext_run, py_run, stack_run):
                warm(1000)
            # Each widget is a reference cycle (its record holds its handler, whose cell holds the
            # handle) in both implementations: the collector runs between the timed runs, not
            # in them, so the figures are the widgets' own work.
            gc.disable()
            try:
                ext = best(ext_run, n, repeat, after=gc.collect)
                py = best(py_run, n, repeat, after=gc.collect)
                whole = best(stack_run, n, repeat, after=gc.collect)
            finally:
                gc.enable()
            figures[f"{name}_ns"] = ext
            figures[f"{name}_py_ns"] = py
            figures[f"{name}_speedup"] = py / ext
            figures[f"{name}_pystack_ns"] = whole
            figures[f"{name}_pystack_speedup"] = whole / ext
            cm.components.clear()
            py_cm.components.clear()
        return figures
    finally:
        V.getcm, V.update_cm, V.props = saved
        if saved_print is None:
            del IP.print
        else:
            IP.print = saved_print
        gc.unfreeze()


# ---------------------------------------------------------------- a toggle change through a served app

APP = r'''
import tidewell as tw

count = {"n": 0}


def answer(what):
    count["n"] += 1
    hit.caption("%s %d" % (what, count["n"]))


hit = tw.button("idle", css_class="bench-hit", onclick=lambda event: answer("clicked"))
tw.button_toggle([("Choice %d" % i, "c%d" % i) for i in range(20)], value="c0",
                 onchange=lambda event: answer("toggled"))
'''


async def _client(port, warmup, changes):
    import websockets

    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None) as ws:
        first = json.loads(await asyncio.wait_for(ws.recv(), 30))
        assert first["type"] == "server_mutation" and first["mutations"]["mode"] == "replace", first
        [button] = [cid for cid, rec in first["components"].items() if "bench-hit" in json.dumps(rec)]
        [toggle] = [cid for cid, rec in first["components"].items() if "v-btn-toggle" in template_text(first, cid)]
        times = {"button": [], "toggle": []}
        deadline = None
        n = 0
        for i in range(warmup + changes):
            if i == warmup:
                deadline = time.monotonic() + BUDGET_S
            elif deadline is not None and time.monotonic() > deadline:
                break
            for kind in ("button", "toggle"):
                n += 1
                if kind == "button":
                    msg, marker = click_frame(button, {"type": "click", "button": 0}), f'"clicked {n}"'
                else:
                    msg, marker = click_frame(toggle, f"c{n % 20}", "change"), f'"toggled {n}"'
                await asyncio.sleep(IDLE_S)           # a person's pause before each
                t0 = time.perf_counter_ns()
                await ws.send(msg)
                frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
                while marker not in frame:            # the frame that carries this answer
                    frame = await asyncio.wait_for(ws.recv(), FRAME_TIMEOUT)
                if i >= warmup:
                    times[kind].append((time.perf_counter_ns() - t0) / 1e6)
    return times


def client_main(argv):
    port, warmup, changes = map(int, argv)
    print(json.dumps(asyncio.run(_client(port, warmup, changes))))


def roundtrip(warmup=WARMUP, changes=CHANGES):
    with served(APP, "toggle") as server:
        times = client_result(__file__, ["--client", server.port, warmup, changes], BUDGET_S + 120, server.log)
    figures = {"events": len(times["toggle"])}
    for kind, name in (("toggle", "toggle_change"), ("button", "button_click")):
        figures[f"{name}_p50_ms"] = percentile(times[kind], 50)
        figures[f"{name}_p99_ms"] = percentile(times[kind], 99)
    figures["toggle_vs_button_p50"] = figures["toggle_change_p50_ms"] / figures["button_click_p50_ms"]
    return {("toggle_roundtrip_events" if k == "events" else
             k if k.startswith("toggle") else f"toggle_page_{k}"): v for k, v in figures.items()}


def run():
    figures = construction()
    figures.update(roundtrip())
    print(f"{'operation':<30} {'extension':>10} {'Python':>10} {'speedup':>8} {'all Python':>11} {'speedup':>8}")
    for name in ("button_toggle_construct_20", "button_toggle_change_20", "itempane_construct_1000",
                 "itempane_select_1000"):
        print(f"{name:<30} {figures[name + '_ns']:>8.0f}ns {figures[name + '_py_ns']:>8.0f}ns "
              f"{figures[name + '_speedup']:>7.2f}x {figures[name + '_pystack_ns']:>9.0f}ns "
              f"{figures[name + '_pystack_speedup']:>7.2f}x")
    print(f"(goal: at least {GOAL_SPEEDUP}x; 'Python' is the same rules in Python over the extension's widget class,")
    print(" 'all Python' the same rules over the pure-Python widget class of bench_widget)")
    print(f"toggle change on a served page: p50 {figures['toggle_change_p50_ms']:.3f} ms, "
          f"p99 {figures['toggle_change_p99_ms']:.3f} ms; the button beside it: "
          f"p50 {figures['toggle_page_button_click_p50_ms']:.3f} ms, "
          f"p99 {figures['toggle_page_button_click_p99_ms']:.3f} ms; ratio of the p50s "
          f"{figures['toggle_vs_button_p50']:.3f} (goal: at most {GOAL_ROUNDTRIP}) over "
          f"{figures['toggle_roundtrip_events']} of each, client idle {IDLE_S * 1000:.0f} ms before each")
    return figures


if __name__ == "__main__":
    client_or_run(client_main, run)
