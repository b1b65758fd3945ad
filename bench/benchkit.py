"""What the benchmarks share: a tiny component manager (and the widget modules over it),
`props`, the best-of timing, percentiles, and the component ids, click frames and frame reading
of the websocket clients."""
import contextlib
import importlib
import importlib.util
import json
import re
import time
from pathlib import Path


class FakeManager:
    """The component manager's surface the widgets use: records main_1, main_2, ... in
    `components`, the container stack.  With `tree` the records also carry "parent" (the top of
    the container stack) and "slot" (None), as the real manager's do."""

    def __init__(self, tree=False):
        self.components = {}
        self.container_stack = []
        self.n = 0
        self.tree = tree

    def add_component(self, type, content=None, handlers=None, *when):
        self.n += 1
        cid = f"main_{self.n}"
        rec = {"id": cid, "type": type, "page": "main", "content": content, "handlers": handlers}
        if self.tree:
            rec["parent"] = self.container_stack[-1] if self.container_stack else None
            rec["slot"] = None
        self.components[cid] = rec
        return rec


@contextlib.contextmanager
def stand_in_manager(tree=False):
    """The widget modules (tidewell.tw_ui) working on a FakeManager, which this yields, in place
    of a session's component manager; as they were afterwards."""
    V = importlib.import_module("tidewell.tw_core.vuetify")
    importlib.import_module("tidewell.tw_ui")
    cm = FakeManager(tree)
    saved = (V.getcm, V.update_cm, V.props)
    V.getcm, V.update_cm, V.props = (lambda: cm), (lambda cid: None), props
    try:
        yield cm
    finally:
        V.getcm, V.update_cm, V.props = saved


class props:
    """`props` over a record: its id and the record."""

    def __init__(self, res):
        self.resource = res
        self.id = res["id"]


def best(fn, n, repeat, after=None):
    """The best of `repeat` runs of fn(n), in nanoseconds per operation; `after()`, when given,
    runs after each run, outside the timing."""
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter_ns()
        fn(n)
        dt = (time.perf_counter_ns() - t0) / n
        result = dt if result is None or dt < result else result
        if after is not None:
            after()
    return result


def percentile(values, q):
    values = sorted(values)
    if not values:
        return float("nan")
    return values[min(len(values) - 1, max(0, round(q / 100 * (len(values) - 1))))]


_CLASS_ATTR = re.compile(r'class="([^"]*)"')


def template_text(first_frame, cid):
    """The template text of the component `cid` in the server's first frame (a parsed "replace"
    mutation), whether the frame holds it in full or as a text key."""
    template = first_frame["components"][cid]["content"].get("template", "")
    keyed = first_frame.get("keyed", {})
    if keyed.get(cid, first_frame.get("keyedRest", 0)) & 1:  # a text key (docs/architecture.md, "Wire protocol")
        template = first_frame.get("texts", {})[template]
    return template


def component_ids(first_frame, classes):
    """{css_class: component id} of the components in the server's first frame (a parsed
    "replace" mutation) whose template has an element of that class."""
    ids = {}
    for cid in first_frame["components"]:
        template = template_text(first_frame, cid)
        found = {word for attr in _CLASS_ATTR.findall(template) for word in attr.split()}
        for css in classes:
            if css in found:
                ids[css] = cid
    return ids


# Frames are compact ("key":value); an older server (a baseline checkout) wrote "key": value.
_MUTATION_MODE = re.compile(r'\{"type": ?"server_mutation", ?"mutations": ?\{"mode": ?"(\w+)"')


def mutation_mode(frame):
    """The mode of a server mutation frame ("replace", "delta", "merge"), or None for any other
    frame (compact or spaced)."""
    m = _MUTATION_MODE.match(frame)
    return m.group(1) if m else None


def member_texts(key, value, after=""):
    """The texts of the member `key`: `value` (then `after`) as a frame holds it: compact, and
    as an older server wrote it."""
    v = json.dumps(value)
    return (f'"{key}":{v}{after}', f'"{key}": {v}{after}')


def holds(frame, texts):
    """Does the frame hold one of `texts` (member_texts)?"""
    return any(t in frame for t in texts)


def click_frame(cid, value, event="click"):
    """The text a client sends for `event` (a click unless told) with `value` on component `cid`."""
    return json.dumps({"type": "component_event", "id": cid, "event": event, "value": value, "data": {}})


def py_section_context(getcm):
    """The pure-Python section context (`inner_context`) over the manager `getcm()` gives."""

    class inner_context:
        def __init__(self, owner_cid, index, sec_id=None, owner="columns"):
            self.id = owner_cid
            self.index = index
            self.sec_id = sec_id
            self.owner = owner

        def start(self):
            getcm().container_stack.append({"id": self.id, "owner": self.owner, "index": self.index,
                                            "sec_id": self.sec_id})
            return self.id

        def end(self):
            getcm().container_stack.pop()

        def __enter__(self):
            return self.start()

        def __exit__(self, *exc):
            self.end()

    return inner_context


def py_widget_class(getcm):
    """A function that gives the pure-Python widget class of bench_widget.py, loaded on its
    first call as a module of its own whose manager is the one `getcm()` gives."""
    loaded = []

    def widget_class():
        if not loaded:
            spec = importlib.util.spec_from_file_location("bench_widget_baseline",
                                                          Path(__file__).with_name("bench_widget.py"))
            mod = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(mod)
            mod.getcm = getcm
            loaded.append(mod.vuetify)
        return loaded[0]
    return widget_class
