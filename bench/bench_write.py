"""`write`: the extension modules (tw_ui.write + tw_ui.markdown) against a pure-Python pair
of the same rules (text of each argument, dedent, one space before each, slot placeholders,
code blocks, hand-written sections, the component record and the handle with its look-ups).

Measures, in microseconds per call:

- write_mixed100: `write(*items)` with 100 arguments of mixed kinds (indented texts with slot
  placeholders and code blocks, numbers, lists, dicts, None, bools, tuples)
- write_df1000: `write(df)` with a 1,000-row data frame (four columns); its text form is the
  frame's own str(), which pandas makes in both implementations
- write_df1000_text: `write(text)` with that frame's text made beforehand: the part of the
  previous figure that is the implementation's own work

Both implementations register with the same tiny component manager and build the same
section contexts (`inner_context` of tw_core).  `run()` returns the figures; running the file
prints a table.
"""
import importlib
import re
import sys
from pathlib import Path
from textwrap import dedent

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import tidewell  # noqa: E402,F401  (the short module names)
from benchkit import FakeManager, best, props  # noqa: E402

MD = importlib.import_module("tidewell.tw_ui.markdown")
WR = importlib.import_module("tidewell.tw_ui.write")
inner_context = importlib.import_module("tidewell.tw_core.container").inner_context


# ---------------------------------------------------------------- shared fake manager

_cm = FakeManager(tree=True)


def getcm():
    return _cm


# ---------------------------------------------------------------- pure-Python reference

code_block_pattern = re.compile(r"(```[\s\S]*?```)")
slot_pattern = re.compile(r"\{slot#([^#\}]*)#?(.*?)\}")
anonymous_slot_pattern = re.compile(r"\{slot\}")
span_pattern = re.compile(r"""<span\s+id\s*=\s*["\']([^"\']+)["\']\s*>\s*</span>""")
_ESCAPES = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#x27;"})


def py_markdown(markdown_text, **kwargs):
    class_name = kwargs.pop("className", None)
    options = dict(kwargs)
    if class_name:
        options["className"] = class_name
    text = markdown_text if isinstance(markdown_text, str) else str(markdown_text) + "\u200b"
    parts = code_block_pattern.split(text)
    slot_index = 0
    container_ids = []
    for i in range(0, len(parts), 2):
        piece, out, pos = parts[i], [], 0
        for m in slot_pattern.finditer(piece):
            name, tip = m.group(1), m.group(2)
            if name:
                sid = name
            else:
                sid = "slot_{}".format(slot_index)
                slot_index += 1
            container_ids.append(sid)
            attr = sid.translate(_ESCAPES)
            if tip:
                span = f'<span class="slot-container" id="{attr}" data-tip="{tip.translate(_ESCAPES)}"></span>'
            else:
                span = f'<span class="slot-container" id="{attr}"></span>'
            out.append(piece[pos:m.start()])
            out.append(span)
            pos = m.end()
        out.append(piece[pos:])
        piece = "".join(out)
        while anonymous_slot_pattern.search(piece):
            sid = "slot_{}".format(slot_index)
            container_ids.append(sid)
            piece = anonymous_slot_pattern.sub(f'<span id="{sid}"></span>', piece, count=1)
            slot_index += 1
        parts[i] = piece
    joined = "".join(parts)
    for sid in span_pattern.findall(joined):
        if sid not in container_ids:
            container_ids.append(sid)
    record = getcm().add_component("markdown", {"markdown": joined, "options": options}, None)
    handle = props(record)
    container_dict, container_references = {}, []
    for sid in container_ids:
        ctx = inner_context(record["id"], sid, sid, owner="markdown")
        container_dict[sid] = ctx
        container_references.append(ctx)

    def mark(sid):
        if not hasattr(handle, "_used_containers"):
            handle._used_containers = set()
        handle._used_containers.add(sid)

    def slot(id=None, index=None):
        if isinstance(index, int):
            if 0 <= index < len(container_references):
                mark(container_ids[index])
                return container_references[index]
            raise IndexError("Slot index out of range")
        if not id:
            used = getattr(handle, "_used_containers", set())
            for key, ctx in container_dict.items():
                if key not in used:
                    mark(key)
                    return ctx
            raise ValueError("No available containers")
        if id in container_dict:
            mark(id)
            return container_dict[id]
        ctx = container_dict[id] = inner_context(record["id"], id, id, owner="markdown")
        mark(id)
        return ctx

    handle.slot = slot
    handle.container = slot
    handle.__getitem__ = lambda key: slot(key)
    if container_references:
        handle.containers = container_references
    return handle


def py_write(*args, **kwargs):
    text = ""
    for arg in args:
        if isinstance(arg, str):
            piece = arg
        elif isinstance(arg, dict):
            piece = str(arg) + "\u200b"
        else:
            piece = str(arg)
        text += " " + dedent(piece)
    return py_markdown(text, **kwargs)


# ---------------------------------------------------------------- inputs

def mixed_items():
    kinds = [
        "\n    ## Section {slot#chart#the chart}\n    Some *text* with {slot} and `code`.\n    ",
        42, 3.25, [1, "two", 3.0], {"name": "Ada", "n": [1, 2]}, None, True, ("t", 1),
        "plain words", "```\n{slot} in code\n```\n  indented {slot}",
    ]
    return [kinds[i % len(kinds)] for i in range(100)]


def frame():
    import numpy as np
    import pandas as pd
    return pd.DataFrame({"id": range(1000), "name": [f"item {i}" for i in range(1000)],
                         "price": np.linspace(0, 99.5, 1000), "ok": [i % 3 == 0 for i in range(1000)]})


# ---------------------------------------------------------------- timing

def _calls(fn, args):
    """For `best`: n calls fn(*args)."""
    def run(n):
        for _ in range(n):
            fn(*args)
    return run


def _check_same(items):
    """Both implementations make the same record and sections."""
    a, b = WR.write(*items), py_write(*items)
    ra, rb = _cm.components[a.id], _cm.components[b.id]
    assert ra["content"] == rb["content"], "the two implementations disagree"
    assert [c.sec_id for c in getattr(a, "containers", [])] == [c.sec_id for c in getattr(b, "containers", [])]
    _cm.components.clear()


def run(repeat=5):
    """Figures in microseconds per call, C++ and Python, with the speed-up."""
    saved = MD.getcm, MD.props
    MD.getcm, MD.props = getcm, props
    try:
        items = mixed_items()
        df = frame()
        cases = {"write_mixed100": (items, 2000), "write_df1000": ([df], 100),
                 "write_df1000_text": ([str(df)], 20000)}
        out = {}
        for key, (args, n) in cases.items():
            _check_same(args)
            t_c = best(_calls(WR.write, args), n, repeat, after=_cm.components.clear) / 1000
            t_p = best(_calls(py_write, args), n, repeat, after=_cm.components.clear) / 1000
            out[f"{key}_us_cpp"] = round(t_c, 2)
            out[f"{key}_us_py"] = round(t_p, 2)
            out[f"{key}_speedup_x"] = round(t_p / t_c, 2)
        return out
    finally:
        MD.getcm, MD.props = saved
        _cm.components.clear()


def main():
    r = run()
    print(f"{'operation':<20}{'C++ us/call':>13}{'Python us/call':>16}{'speed-up':>10}")
    for key in ("write_mixed100", "write_df1000", "write_df1000_text"):
        print(f"{key:<20}{r[key + '_us_cpp']:>13.2f}{r[key + '_us_py']:>16.2f}"
              f"{r[key + '_speedup_x']:>9.2f}x")


if __name__ == "__main__":
    main()
