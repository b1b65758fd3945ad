"""Section contexts: `inner_context`, its base `PlaceHolder` and the sixteen section shortcuts.

`getcm` is a module attribute of the extension module, looked up at every call, so the
tests replace it by a fake manager; the widget functions of the shortcuts are looked up
on the `tidewell` package at call time, so the tests replace those by recorders.
"""
import glob
import importlib
import importlib.util
import inspect
import os
import sys
import types

import pytest

import tidewell

C = importlib.import_module("tidewell.tw_core.container")
PlaceHolder, inner_context = C.PlaceHolder, C.inner_context

SHORTCUTS = ["button", "image", "icon", "chip", "listitem", "markdown", "md", "metric",
             "plotly_chart", "spacer", "pickbox", "text", "text_input", "template", "write",
             "upload"]


class FakeCM:
    def __init__(self):
        self.container_stack = []
        self.calls = 0


@pytest.fixture
def cm(monkeypatch):
    m = FakeCM()

    def getcm():
        m.calls += 1
        return m
    monkeypatch.setattr(C, "getcm", getcm)
    return m


# ---------------------------------------------------------------- module and classes

def test_module_names_and_reexports():
    tw_core = importlib.import_module("tidewell.tw_core")
    assert C.getcm is tw_core.getcm
    assert tw_core.inner_context is inner_context and tidewell.inner_context is inner_context
    assert importlib.import_module("tidewell.tidestream").inner_context is inner_context
    assert sorted(n for n in vars(C) if not n.startswith("__")) == \
        ["PlaceHolder", "getcm", "inner_context"]


def test_classes():
    assert PlaceHolder.__mro__ == (PlaceHolder, object)
    assert inner_context.__mro__ == (inner_context, PlaceHolder, object)
    assert PlaceHolder.__doc__ == "基础容器类，提供组件内容的挂载点"
    assert inner_context.__doc__ == "上下文管理类，用于组件内容的动态挂载和容器栈管理"
    assert [n for n in vars(PlaceHolder) if not n.startswith("__") or n == "__init__"] == \
        ["__init__"] + SHORTCUTS
    assert [n for n in vars(inner_context) if not n.startswith("__") or n in
            ("__init__", "__enter__", "__exit__")] == ["__init__", "__enter__", "__exit__",
                                                       "start", "end"]
    assert not hasattr(PlaceHolder, "__enter__") and not hasattr(PlaceHolder, "__exit__")
    assert vars(PlaceHolder()) == {}
    with pytest.raises(TypeError, match=r"PlaceHolder.__init__\(\) takes 1 positional argument"):
        PlaceHolder(1)
    assert str(inspect.signature(inner_context)) == "(owner_cid, index, sec_id=None, owner='columns')"
    assert str(inspect.signature(PlaceHolder.upload)) == \
        "(self, label='Upload ...', onsucess=None, **kwargs)"
    assert str(inspect.signature(PlaceHolder.icon)) == \
        "(self, name, size=16, color='', icon_set='mdi')"


def load_under(tmp_path, package_source):
    """Load the built extension as `<fresh package>.container` next to an __init__ of our own."""
    so = glob.glob(os.path.join(os.path.dirname(C.__file__), "container.cpython-*.so"))[0]
    name = f"twfake_{len(os.listdir(tmp_path))}"
    pkg_dir = tmp_path / name
    pkg_dir.mkdir()
    (pkg_dir / "__init__.py").write_text(package_source)
    sys.path.insert(0, str(tmp_path))
    try:
        importlib.import_module(name)
        spec = importlib.util.spec_from_file_location(f"{name}.container", so)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        return mod
    finally:
        sys.path.remove(str(tmp_path))


def test_getcm_comes_from_the_package_namespace(tmp_path):
    mod = load_under(tmp_path, "def getcm():\n    return 'from the package'\n")
    assert mod.getcm() == "from the package"
    with pytest.raises(ImportError, match="cannot import name 'getcm'"):
        load_under(tmp_path, "")


# ---------------------------------------------------------------- inner_context

def test_attributes_are_kept_as_given():
    index = ["any", "object"]
    ctx = inner_context("main_3", index)
    assert vars(ctx) == {"id": "main_3", "index": index, "sec_id": None, "owner": "columns"}
    assert list(vars(ctx)) == ["id", "index", "sec_id", "owner"]
    assert ctx.index is index
    ctx = inner_context(owner="markdown", sec_id="s1", index="s1", owner_cid="main_9")
    assert vars(ctx) == {"id": "main_9", "index": "s1", "sec_id": "s1", "owner": "markdown"}


@pytest.mark.parametrize("args, kwargs, text", [
    ((), {}, "missing 2 required positional arguments: 'owner_cid' and 'index'"),
    (("a",), {}, "missing 1 required positional argument: 'index'"),
    (("a", 0, None, "o", 5), {}, "takes from 3 to 5 positional arguments but 6 were given"),
    (("a", 0), {"colour": 1}, "got an unexpected keyword argument 'colour'"),
    (("a", 0), {"owner_cid": 1}, "got multiple values for argument 'owner_cid'"),
])
def test_construction_errors(args, kwargs, text):
    with pytest.raises(TypeError, match=f"inner_context.__init__\\(\\) {text}"):
        inner_context(*args, **kwargs)


def test_start_pushes_a_new_record_and_returns_the_owner_id(cm):
    ctx = inner_context("main_1", 0)
    assert ctx.start() == "main_1"
    assert cm.container_stack == [{"id": "main_1", "owner": "columns", "index": 0, "sec_id": None}]
    assert list(cm.container_stack[0]) == ["id", "owner", "index", "sec_id"]
    assert ctx.start() == "main_1"
    first, second = cm.container_stack
    assert first == second and first is not second
    assert ctx.end() is None and ctx.end() is None and cm.container_stack == []


def test_with_block(cm):
    cm.container_stack.append("main_0")
    ctx = inner_context("main_2", "slot-a", "slot-a")
    with ctx as x:
        assert x == "main_2"
        assert cm.container_stack[-1] == {"id": "main_2", "owner": "columns", "index": "slot-a",
                                          "sec_id": "slot-a"}
    assert cm.container_stack == ["main_0"]


def test_nesting_and_reopening(cm):
    outer = inner_context("main_1", 0, "c0")
    inner = inner_context("main_1", 1, "c1")
    with outer:
        with inner:
            assert [r["sec_id"] for r in cm.container_stack] == ["c0", "c1"]
        with outer:
            assert cm.container_stack == [cm.container_stack[0]] * 2
            assert cm.container_stack[0] is not cm.container_stack[1]
    assert cm.container_stack == []

    outer.start()
    outer.sec_id = "changed"
    with outer:
        assert [r["sec_id"] for r in cm.container_stack] == ["c0", "changed"]
    assert cm.container_stack[0]["sec_id"] == "c0"


def test_end_pops_whatever_is_on_top(cm):
    cm.container_stack.append("main_7")
    inner_context("main_1", 0).end()
    assert cm.container_stack == []
    with pytest.raises(IndexError, match="pop from empty list"):
        inner_context("main_1", 0).end()


def test_exception_in_block_passes_and_stack_is_restored(cm):
    with pytest.raises(KeyError, match="inside"):
        with inner_context("main_1", 0):
            raise KeyError("inside")
    assert cm.container_stack == []


def test_getcm_is_looked_up_at_every_call(monkeypatch):
    stacks = [[], []]
    managers = iter([types.SimpleNamespace(container_stack=s) for s in stacks])
    monkeypatch.setattr(C, "getcm", lambda: next(managers))
    ctx = inner_context("main_1", 0)
    ctx.start()
    ctx.start()
    assert len(stacks[0]) == 1 and len(stacks[1]) == 1


def test_getcm_failure_leaves_the_stack(monkeypatch):
    def no_session():
        raise LookupError("no session")
    monkeypatch.setattr(C, "getcm", no_session)
    ctx = inner_context("main_1", 0)
    for call in (ctx.start, ctx.end, ctx.__enter__):
        with pytest.raises(LookupError):
            call()


def test_subclass_start_and_end_drive_the_with_block(cm):
    log = []

    class Logged(inner_context):
        def start(self):
            log.append("start")
            return super().start()

        def end(self):
            log.append("end")
            super().end()

    with Logged("main_1", 0) as x:
        assert len(cm.container_stack) == 1
    assert x == "main_1" and log == ["start", "end"] and cm.container_stack == []


def test_real_manager_places_children_into_the_section():
    from tidewell.tw_core import main
    manager = main.getcm()
    before = dict(manager.components)
    try:
        owner = tidewell.vuetify('<div><div id="s-left"></div><div id="s-right"></div></div>')
        left = inner_context(owner.id, 0, "s-left")
        with left:
            a = tidewell.vuetify("<span>a</span>")
            with a:
                b = tidewell.vuetify("<span>b</span>")
        c = inner_context(owner.id, 1, "s-right").template("<span>c</span>")
        rec = manager.components
        assert (rec[a.id]["parent"], rec[a.id]["slot"]) == (owner.id, "s-left")
        assert (rec[b.id]["parent"], rec[b.id]["slot"]) == (a.id, None)
        assert (rec[c.id]["parent"], rec[c.id]["slot"]) == (owner.id, "s-right")
        assert manager.container_stack == []
    finally:
        for cid in list(manager.components):
            if cid not in before:
                del manager.components[cid]


# ---------------------------------------------------------------- shortcuts

class Recorder:
    """Stands in for a widget function of the package: records its arguments and the top of
    the container stack at the moment of the call."""

    def __init__(self, name, cm):
        self.name, self.cm, self.calls = name, cm, []

    def __call__(self, *args, **kwargs):
        top = self.cm.container_stack[-1] if self.cm.container_stack else None
        self.calls.append((args, kwargs, top))
        return ("made by", self.name)


@pytest.fixture
def widgets(monkeypatch, cm):
    recs = {}
    for name in SHORTCUTS:
        recs[name] = Recorder(name, cm)
        monkeypatch.setattr(tidewell, name, recs[name], raising=False)
    return recs


def on_success():
    pass


def other_success():
    pass


# shortcut, how it is called, what the package function receives
CALLS = [
    ("button", (("Go",), {"block": True}), (("Go",), {"block": True})),
    ("image", ((), {}), (("",), {})),
    ("image", (("a.png",), {"width": 3}), (("a.png",), {"width": 3})),
    ("icon", (("home",), {}), (("home",), {"size": 16, "color": ""})),
    ("icon", (("x", 20, "red", "fa"), {}), (("x",), {"size": 20, "color": "red"})),
    ("chip", (("t",), {}), (("t", "", None), {})),
    ("chip", ((), {"title": "t", "onclose": print}), (("t", "", print), {})),
    ("listitem", (("t",), {}), (("t", None), {})),
    ("markdown", (("# hi",), {}), (("# hi",), {"handlers": None})),
    ("md", (("# hi",), {"handlers": {"a": print}}), (("# hi",), {"handlers": {"a": print}})),
    ("metric", ((), {}), (("", "", "", ""), {})),
    ("metric", (("L", 1, 2, "normal"), {}), (("L", 1, 2, "normal"), {})),
    ("plotly_chart", ((), {}), (("",), {})),
    ("plotly_chart", (("fig",), {"height": 2}), (("fig",), {"height": 2})),
    ("spacer", ((), {}), ((), {})),
    ("pickbox", (([1, 2],), {}), (([1, 2],), {})),
    ("pickbox", (([1, 2], 2), {}), (([1, 2],), {"value": 2})),
    ("pickbox", (([1, 2],), {"index": 1}), (([1, 2],), {"index": 1})),
    ("pickbox", (([1, 2], 0), {"index": 1}), (([1, 2],), {"index": 1, "value": 0})),
    ("text", (("hi",), {"size": 1}), (("hi",), {"size": 1})),
    ("text_input", ((), {}), ((), {})),
    ("text_input", (("Name",), {}), ((), {"label": "Name"})),
    ("text_input", (("Name",), {"title": "T"}), ((), {"title": "T"})),
    ("text_input", (("Name",), {"label": "L"}), ((), {"label": "L"})),
    ("template", (("<div/>",), {"data": {"a": 1}}), (("<div/>",), {"data": {"a": 1}})),
    ("write", (("a", 2), {"k": 1}), (("a", 2), {"k": 1})),
    ("upload", ((), {}), ((), {})),
    ("upload", (("Files", on_success), {"drag": True}), ((), {"drag": True, "onsuccess": on_success})),
    ("upload", ((), {"onsucess": on_success, "onsuccess": other_success}),
     ((), {"onsuccess": other_success})),
]


@pytest.mark.parametrize("name, call, received", CALLS, ids=[c[0] for c in CALLS])
def test_shortcut_calls_the_package_function_inside_the_section(cm, widgets, name, call, received):
    cm.container_stack.append("main_0")
    ctx = inner_context("main_4", 2, "sec-2")
    args, kwargs = call
    given = dict(kwargs)
    result = getattr(ctx, name)(*args, **kwargs)
    assert result == ("made by", name)
    assert widgets[name].calls == [received + (
        {"id": "main_4", "owner": "columns", "index": 2, "sec_id": "sec-2"},)]
    assert cm.container_stack == ["main_0"]
    assert kwargs == given                         # the caller's keywords are not touched


@pytest.mark.parametrize("name, args, kwargs", [
    ("icon", (), {}),
    ("chip", (), {}),
    ("markdown", ("a", None, 3), {}),
    ("metric", (), {"size": 1}),
    ("spacer", (1,), {}),
    ("pickbox", (), {}),
    ("text", (), {}),
    ("template", (), {"data": {}}),
    ("listitem", ("t",), {"extra": 1}),
])
def test_argument_errors_touch_nothing(cm, widgets, name, args, kwargs):
    with pytest.raises(TypeError, match=rf"PlaceHolder\.{name}\(\)"):
        getattr(inner_context("main_1", 0), name)(*args, **kwargs)
    assert cm.calls == 0 and cm.container_stack == [] and widgets[name].calls == []


def test_missing_package_name_raises_import_error(cm, monkeypatch):
    monkeypatch.delattr(tidewell, "chip", raising=False)
    with pytest.raises(ImportError) as e:
        inner_context("main_1", 0).chip("t")
    assert "cannot import name 'chip' from 'tidewell'" in str(e.value)
    assert e.value.name == "tidewell"
    assert cm.container_stack == [] and cm.calls == 2        # opened and closed again


def test_failing_package_function(cm, monkeypatch):
    made = []

    def button(*args, **kwargs):
        made.append(len(cm.container_stack))
        raise ValueError("refused")

    monkeypatch.setattr(tidewell, "button", button, raising=False)
    with pytest.raises(ValueError, match="refused"):
        inner_context("main_1", 0).button("x")
    assert made == [1] and cm.container_stack == []


def test_rebinding_the_package_function(cm, monkeypatch):
    monkeypatch.setattr(tidewell, "button", lambda *a, **k: "first", raising=False)
    ctx = inner_context("main_1", 0)
    assert ctx.button("x") == "first"
    monkeypatch.setattr(tidewell, "button", lambda *a, **k: "second", raising=False)
    assert ctx.button("x") == "second"


def test_bare_placeholder_has_no_section(cm, widgets):
    with pytest.raises(AttributeError, match="__enter__"):
        PlaceHolder().button("x")
    assert cm.calls == 0 and widgets["button"].calls == []


def test_shortcut_uses_the_with_protocol_of_the_type(widgets, cm):
    log = []

    class Quiet(inner_context):
        """Swallows what happens inside, as a with block would let it."""

        def __exit__(self, exc_type, exc_val, exc_tb):
            log.append(exc_type)
            super().__exit__(exc_type, exc_val, exc_tb)
            return True

    ctx = Quiet("main_1", 0)
    assert ctx.button("ok") == ("made by", "button")
    widgets["button"].__class__ = type("Failing", (Recorder,), {
        "__call__": lambda self, *a, **k: 1 / 0})
    assert ctx.button("boom") is None
    assert log == [None, ZeroDivisionError] and cm.container_stack == []


def test_exit_failure_is_chained_to_the_widget_error(cm, monkeypatch):
    class Broken(inner_context):
        def end(self):
            raise RuntimeError("cannot close")

    def button(*a, **k):
        raise ValueError("refused")

    monkeypatch.setattr(tidewell, "button", button, raising=False)
    with pytest.raises(RuntimeError, match="cannot close") as e:
        Broken("main_1", 0).button("x")
    assert isinstance(e.value.__context__, ValueError)


def test_template_shortcut_builds_a_real_widget_in_the_section():
    from tidewell.tw_core import main
    manager = main.getcm()
    before = set(manager.components)
    try:
        w = inner_context("main_x", 0, "slot-x").template("<b>{{ data.a }}</b>", data={"a": 1})
        assert isinstance(w, tidewell.vuetify) and w._data == {"a": 1}
        rec = manager.components[w.id]
        assert (rec["parent"], rec["slot"]) == ("main_x", "slot-x")
    finally:
        for cid in set(manager.components) - before:
            del manager.components[cid]
