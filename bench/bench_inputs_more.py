"""The item pane and the button toggle: the extension modules against pure-Python
implementations of the same rules (below), both over the same widget class (`tw_core.vuetify`)
and the same tiny component manager, in one run.

Figures (ns per operation; ..._speedup is Python / extension, goal: at least 2):

- itempane_construct_1000: `itempane(items)` with a list of 1,000 items.
- itempane_select_1000: one selection on a 1,000-item pane through its change wrapper (the
  position checked against the current items, the item's text looked up, "selected", "value"
  and "index" mirrored, the event handed on); the console line goes to a no-op `print` in both.

    .venv/bin/python bench/bench_inputs_more.py
"""
import gc
import importlib
import sys
from pathlib import Path

from benchkit import FakeManager, best, props

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

GOAL_SPEEDUP = 2.0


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


# ---------------------------------------------------------------- extension against Python

def construction(repeat=7):
    V = importlib.import_module("tidewell.tw_core.vuetify")
    importlib.import_module("tidewell.tw_ui")
    IP = sys.modules["tidewell.tw_ui.itempane"]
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
        reference = make_itempane(V.vuetify, IP.handle_event_data, quiet)

        def on_change(event):
            pass

        def construct(fn):
            def run(count):
                for start in range(0, count, 500):
                    for _ in range(500):
                        fn(items, "Files", onchange=on_change)
                    cm.components.clear()
            return run

        def select(fn):
            pane = fn(items, "Files", onchange=on_change)
            wrapper = cm.components[pane.id]["handlers"]["mychange"]

            def run(count):
                for i in range(count):
                    wrapper(Event(value={"id": i % 1000, "value": True}, data={}))
            return run

        figures = {}
        for name, case, n in (("itempane_construct_1000", construct, 20_000),
                              ("itempane_select_1000", select, 50_000)):
            ext_run, py_run = case(IP.itempane), case(reference)
            ext_run(1000)
            py_run(1000)
            ext = best(ext_run, n, repeat)
            py = best(py_run, n, repeat)
            figures[f"{name}_ns"] = ext
            figures[f"{name}_py_ns"] = py
            figures[f"{name}_speedup"] = py / ext
            cm.components.clear()
        return figures
    finally:
        V.getcm, V.update_cm, V.props = saved
        if saved_print is None:
            del IP.print
        else:
            IP.print = saved_print
        gc.unfreeze()


def run():
    figures = construction()
    print(f"{'operation':<30} {'extension':>10} {'Python':>10} {'speedup':>8}")
    for name in ("itempane_construct_1000", "itempane_select_1000"):
        print(f"{name:<30} {figures[name + '_ns']:>8.0f}ns {figures[name + '_py_ns']:>8.0f}ns "
              f"{figures[name + '_speedup']:>7.2f}x")
    print(f"(goal: at least {GOAL_SPEEDUP}x; 'Python' is the same rules in Python over the extension's widget class)")
    return figures


if __name__ == "__main__":
    run()
