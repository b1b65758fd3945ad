"""Every widget function's docstring answers what it takes: it opens with a one-line summary and
names every keyword the function's body reads.  What the body reads is recorded by the glue while
the function runs (tw::keyword_reads, switched by the test probe `_kwprobe`): each widget of the
template check (test_widget_templates.builds: every widget function of `tw_ui`, methods of widget
objects included, with its defaults and its main option sets) is called once per option set, and
the names its body looked up in its **kwargs, with the parameters of its signature, must all
appear in its docstring.  A failure names the widget and the keywords its docstring misses."""
import inspect
import re

import pytest

import _kwprobe
from test_widget_templates import builds


def _target(fn):
    """The glue function whose calls are followed (a bound method's function)."""
    return getattr(fn, "__func__", fn)


def _parameters(fn):
    return {p.name for p in inspect.signature(fn).parameters.values()
            if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD) and p.name != "self"}


def keywords_read(clean_manager):
    """{widget name: (function, names its body reads)} over every build of the template check."""
    from tidewell.tw_core.clients import config

    read = {}
    for name, fn, shown, args, options in builds():
        clean_manager.reset()
        config.cp = "main"
        _kwprobe.start(_target(fn))
        try:
            fn(*args, **options)
        except Exception as e:  # noqa: BLE001 -- the widget's own error, reported with its name
            pytest.fail(f"tw.{name}({shown}) raised {type(e).__name__}: {e}")
        finally:
            names = _kwprobe.stop()
        read.setdefault(name, (fn, set()))[1].update(names | _parameters(fn))
    return read


def test_recording_sees_the_keywords_a_body_reads(clean_manager):
    # the probe itself: a widget that reads its keywords through the glue's helpers
    import tw_ui

    _kwprobe.start(tw_ui.numfield)
    try:
        tw_ui.numfield(step=2, unknown_option=1)
    finally:
        names = _kwprobe.stop()
    assert {"value", "step", "min", "max", "onchange"} <= names
    assert "unknown_option" not in names
    # recording is off after stop(): nothing more is kept
    tw_ui.numfield()
    assert _kwprobe.stop() == set()


def test_every_widget_docstring_names_the_keywords_its_body_reads(clean_manager):
    read = keywords_read(clean_manager)
    assert len(read) > 30, "too few widget functions were found"
    missing = []
    for name, (fn, names) in sorted(read.items()):
        doc = inspect.getdoc(fn) or ""
        if not doc.strip() or not doc.splitlines()[0].strip():
            missing.append(f"tw.{name}: no one-line summary")
            continue
        absent = sorted(k for k in names if not re.search(rf"(?<![\w-]){re.escape(k)}(?![\w-])", doc))
        if absent:
            missing.append(f"tw.{name}: {', '.join(absent)}")
    assert not missing, "widget docstrings missing keywords their function reads:\n" + "\n".join(missing)
