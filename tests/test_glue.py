"""The C++ glue library, seen from Python through the test module _glueprobe."""

import asyncio
import contextlib
import copy
import functools
import gc
import html
import inspect
import json
import math
import os
import re
import subprocess
import sys
import traceback
import types
import weakref

import pytest

import _glueprobe as g

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ADDRESS = re.compile(r"0x[0-9a-fA-F]+")


# ----------------------------------------------------------------- helpers

def python_def(params, name="f", annotations=""):
    """A Python function with the given parameter list that returns its bound
    arguments in declaration order, as the probe's functions do."""
    src = f"def {name}({params}){annotations}: return dict(locals())"
    ns = {}
    exec(src, ns)
    return ns[name]


def probe_params(pyfunc):
    """The probe's parameter description of `pyfunc`'s signature."""
    out = []
    for p in inspect.signature(pyfunc).parameters.values():
        kind = {
            p.POSITIONAL_OR_KEYWORD: "arg",
            p.VAR_POSITIONAL: "*",
            p.KEYWORD_ONLY: "kwonly",
            p.VAR_KEYWORD: "**",
        }[p.kind]
        out.append((kind, p.name) if p.default is p.empty else (kind, p.name, p.default))
    return out


def twin(params, kind="parsed", name="f", **extra):
    py = python_def(params, name)
    return py, g.make_function(name, probe_params(py), kind, **extra)


def outcome(fn, args, kwargs):
    try:
        return ("ok", fn(*args, **kwargs))
    except TypeError as e:
        return ("TypeError", str(e))


SIGNATURES = [
    "",
    "a",
    "a, b",
    "a, b=1",
    "a=1, b=2",
    "*args",
    "**kw",
    "a, *args",
    "a, **kw",
    "*args, **kwargs",
    "*, k",
    "*, k=1",
    "a, *, k, m=3",
    "a, b=1, *args, k, m=2, **kw",
    "self, x, y=2",
    "a, b, c, d=4, *, e, f, g",
]

CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3, 4, 5), {}),
    ((), {"a": 1}),
    ((), {"a": 1, "b": 2}),
    ((1,), {"a": 1}),
    ((1,), {"b": 2}),
    ((1,), {"k": 5}),
    ((1, 2, 3), {"k": 5}),
    ((1, 2, 3), {"e": 5}),
    ((1,), {"zz": 0}),
    ((1, 2), {"k": 1, "zz": 0}),
    ((), {"args": 1}),
    ((), {"kw": 1}),
    ((1, 2, 3), {"e": 1, "f": 2, "g": 3}),
    ((1,), {"x": 1, "self": 2}),
]


# ----------------------------------------------------------------- introspection

@pytest.mark.parametrize("params", SIGNATURES)
def test_introspection_matches_python_def(params):
    py, tw = twin(params)
    assert inspect.signature(tw) == inspect.signature(py)
    assert inspect.getfullargspec(tw) == inspect.getfullargspec(py)
    for attr in ("co_argcount", "co_kwonlyargcount", "co_posonlyargcount"):
        assert getattr(tw.__code__, attr) == getattr(py.__code__, attr), attr
    n = py.__code__.co_argcount + py.__code__.co_kwonlyargcount
    n += bool(py.__code__.co_flags & inspect.CO_VARARGS) + bool(py.__code__.co_flags & inspect.CO_VARKEYWORDS)
    assert tw.__code__.co_varnames == py.__code__.co_varnames[:n]
    mask = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS | inspect.CO_COROUTINE | inspect.CO_GENERATOR
    assert tw.__code__.co_flags & mask == py.__code__.co_flags & mask
    assert tw.__defaults__ == py.__defaults__
    assert tw.__kwdefaults__ == py.__kwdefaults__
    assert not inspect.iscoroutinefunction(tw)


@pytest.mark.parametrize("kind", ["parsed", "raw"])
@pytest.mark.parametrize("params", SIGNATURES)
def test_binding_and_error_texts_match_python_def(params, kind):
    py, tw = twin(params, kind)
    for args, kwargs in CALLS:
        assert outcome(tw, args, kwargs) == outcome(py, args, kwargs), (args, kwargs)


def test_error_texts_use_the_qualname_and_plurals():
    class C:
        def m(self, a, b, c, *, k):
            pass

    tw = g.make_function("m", probe_params(C.m), qualname=C.m.__qualname__)
    for args, kwargs in [((), {}), ((1,), {}), ((1, 2, 3, 4, 5), {"k": 1}), ((1,), {"k": 1, "q": 2}),
                         ((1, 2, 3, 4), {}), ((1, 2), {"b": 1})]:
        assert outcome(tw, args, kwargs) == outcome(C.m, args, kwargs)


def test_defaults_can_be_replaced_at_run_time():
    py, tw = twin("a, b=1, *, k=2")
    for f in (py, tw):
        f.__defaults__ = (10, 20)
        f.__kwdefaults__ = {"k": 30}
    assert tw() == py() == {"a": 10, "b": 20, "k": 30}
    for f in (py, tw):
        f.__defaults__ = None
        f.__kwdefaults__ = None
    assert outcome(tw, (), {}) == outcome(py, (), {})
    assert outcome(tw, (1, 2), {}) == outcome(py, (1, 2), {})
    with pytest.raises(TypeError):
        tw.__defaults__ = [1]


def test_annotations_and_docs():
    py = python_def("a: int, b: str = 'x'", annotations=" -> bool")
    tw = g.make_function("f", probe_params(py), annotations={"a": int, "b": str, "return": bool},
                         doc="Does f.")
    assert inspect.signature(tw) == inspect.signature(py)
    assert tw.__annotations__ == {"a": int, "b": str, "return": bool}
    assert tw.__doc__ == "Does f."
    assert inspect.getdoc(tw) == "Does f."
    assert g.make_function("h", []).__doc__ is None
    assert g.make_function("h", []).__annotations__ == {}


def test_function_like_attributes():
    tw = g.make_function("f", [("arg", "a")], qualname="Outer.f")
    assert tw.__name__ == "f"
    assert tw.__qualname__ == "Outer.f"
    assert tw.__module__ == "_glueprobe"
    assert tw.__code__.co_name == "f"
    assert callable(tw) and not inspect.isclass(tw)
    tw.custom = 5
    assert tw.__dict__ == {"custom": 5}
    assert weakref.ref(tw)() is tw
    with pytest.raises(TypeError):
        tw.__name__ = 3
    with pytest.raises(AttributeError):
        tw.__code__ = tw.__code__
    with pytest.raises(TypeError):
        type(tw)()
    with pytest.raises(AttributeError, match="^'function' object has no attribute 'nothing'$"):
        tw.nothing


def test_str_and_repr_have_no_address():
    tw = g.make_function("handler", [("arg", "a")], qualname="Page.handler")
    coro = g.make_function("job", [], "coroutine")
    c = coro()
    try:
        for text in (str(tw), repr(tw), repr(g.noop), repr(c), str(g.make_counter(1))):
            assert not ADDRESS.search(text), text
        assert str(tw) == repr(tw) == "<function Page.handler>"
        assert repr(c) == "<coroutine object job>"
    finally:
        c.close()


def test_copy_and_deepcopy_return_the_function():
    tw = g.make_function("f", [("arg", "a")])
    assert copy.copy(tw) is tw
    assert copy.deepcopy(tw) is tw
    assert copy.deepcopy({"h": tw})["h"] is tw


def test_signature_attribute_is_honoured():
    tw = g.make_function("f", [("*", "args"), ("**", "kw")])
    sig = inspect.signature(python_def("x, y=1"))
    tw.__signature__ = sig
    assert inspect.signature(tw) is sig


# ----------------------------------------------------------------- functools.wraps

def test_wraps_a_cpp_function_with_a_python_def():
    tw = g.make_function("f", [("arg", "a"), ("arg", "b", 1)], doc="f doc",
                         annotations={"a": int}, qualname="Scope.f")
    tw.marker = "m"

    @functools.wraps(tw)
    def wrapper(*args, **kwargs):
        return tw(*args, **kwargs)

    assert wrapper.__name__ == "f"
    assert wrapper.__qualname__ == "Scope.f"
    assert wrapper.__module__ == "_glueprobe"
    assert wrapper.__doc__ == "f doc"
    assert wrapper.__annotations__ == {"a": int}
    assert wrapper.__wrapped__ is tw
    assert wrapper.marker == "m"
    assert inspect.signature(wrapper) == inspect.signature(tw)
    assert wrapper(5) == {"a": 5, "b": 1}


def test_wraps_a_python_def_with_a_cpp_function():
    async def target(x, *, flag=False) -> int:
        """Target doc."""

    target.marker = "m"
    tw = g.make_function("wrapper", [("*", "args"), ("**", "kwargs")])
    assert functools.wraps(target)(tw) is tw
    assert tw.__name__ == "target"
    assert tw.__qualname__ == target.__qualname__
    assert tw.__module__ == __name__
    assert tw.__doc__ == "Target doc."
    assert tw.__annotations__ == {"return": int}
    assert tw.__wrapped__ is target
    assert tw.marker == "m"
    assert inspect.signature(tw) == inspect.signature(target)
    assert str(tw) == f"<function {target.__qualname__}>"
    assert tw(1, flag=True) == {"args": (1,), "kwargs": {"flag": True}}


# ----------------------------------------------------------------- methods

class PyKlass:
    def describe(self, x, y=2):
        return (self, x, y)


def test_function_binds_as_a_method():
    k = g.Klass()
    assert k.describe(1) == (k, 1, 2)
    assert k.describe(1, y=3) == (k, 1, 3)
    assert g.Klass.describe(k, x=4) == (k, 4, 2)
    bound = k.describe
    assert inspect.ismethod(bound)
    assert bound.__self__ is k and bound.__func__ is g.Klass.__dict__["describe"]
    assert g.Klass.describe is g.Klass.__dict__["describe"]
    assert inspect.signature(bound) == inspect.signature(PyKlass().describe)
    assert inspect.signature(g.Klass.describe) == inspect.signature(PyKlass.describe)
    assert str(bound).startswith("<bound method Klass.describe of ")
    assert (g.Klass.describe.__qualname__, g.Klass.hook.__qualname__) == ("Klass.describe", "Klass.hook")
    for args, kwargs in [((), {}), ((1, 2, 3), {}), ((1,), {"x": 2})]:
        expect = outcome(PyKlass().describe, args, kwargs)
        assert outcome(k.describe, args, kwargs) == (expect[0], expect[1].replace("PyKlass", "Klass"))


def test_heap_type_names():
    assert g.Klass.__module__ == "_glueprobe"
    assert g.Klass.__qualname__ == "Klass"
    assert g.Klass.__name__ == "Klass"
    assert repr(g.Klass) == "<class '_glueprobe.Klass'>"


def test_heap_type_on_python_bases():
    class Base:
        x = 1

    T = g.make_subclass(Base, "Outer.Sub")
    assert T.__mro__ == (T, Base, object)
    assert (T.__module__, T.__qualname__, T.__name__) == ("_glueprobe", "Outer.Sub", "Sub")
    t = T()
    t.y = 2
    assert (t.x, t.y) == (1, 2)
    with pytest.raises(AttributeError, match="^'Sub' object has no attribute 'z'$"):
        t.z

    D = g.make_subclass((dict,), "D")
    d = D(a=1)
    assert d == {"a": 1} and isinstance(d, dict)
    assert g.no_attribute_text(d, "q") == "'Sub' object has no attribute 'q'"


# ----------------------------------------------------------------- globals, names, errors, imports

def test_module_globals_are_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(g, "hook", lambda *a: ("first", a))
    assert g.call_hook(1, 2) == ("first", (1, 2))
    k = g.Klass()
    assert k.hook() == ("first", (k,))

    class Sub(g.Klass):
        pass

    monkeypatch.setattr(g, "hook", lambda *a: ("second", a))
    s = Sub()
    assert s.hook() == ("second", (s,))
    monkeypatch.delattr(g, "hook")
    with pytest.raises(NameError, match=r"^name 'hook' is not defined$"):
        g.call_hook()
    monkeypatch.setattr("builtins.hook", lambda: "builtin", raising=False)
    assert g.call_hook() == "builtin"


def test_interned_names():
    assert g.interned("data") is sys.intern("data")
    assert g.interned("".join(["da", "ta"])) is g.interned("data")
    assert g.data_name() is sys.intern("data")
    assert g.interned("héllo wörld") == "héllo wörld"


def test_no_attribute_error_text():
    class vuetify:
        pass

    obj = vuetify()
    with pytest.raises(AttributeError) as expected:
        obj.foo
    assert g.no_attribute_text(obj, "foo") == str(expected.value) == "'vuetify' object has no attribute 'foo'"
    with pytest.raises(AttributeError) as got:
        g.no_attribute(obj, "foo")
    assert str(got.value) == str(expected.value)
    assert got.value.name == "foo" and got.value.obj is obj
    assert g.no_attribute_text(g.Klass(), "x") == "'Klass' object has no attribute 'x'"
    with pytest.raises(AttributeError, match=r"^'AutoUpdateDict' object has no attribute 'foo'$"):
        g.set_no_attribute_as(obj, "foo", "AutoUpdateDict")


class Name:
    def __str__(self):
        return "shown"


@pytest.mark.parametrize("name, shown", [(5, "5"), (None, "None"), (b"x", "b'x'"), (Name(), "shown")])
def test_no_attribute_error_with_a_name_that_is_not_a_str(name, shown):
    text = f"'Klass' object has no attribute '{shown}'"
    k = g.Klass()
    assert g.no_attribute_text(k, name) == text
    with pytest.raises(AttributeError) as got:
        g.no_attribute(k, name)
    assert str(got.value) == text and got.value.name is name and got.value.obj is k
    with pytest.raises(AttributeError, match=f"^'X' object has no attribute '{shown}'$"):
        g.set_no_attribute_as(k, name, "X")


@pytest.fixture
def in_package(monkeypatch):
    """Relative imports of the probe resolve as if it lived in the package."""
    monkeypatch.setattr(g, "__package__", "tidewell")
    monkeypatch.setattr(g.__spec__, "name", "tidewell._glueprobe")


def test_imports(in_package):
    assert g.import_attr("os.path", "join") is os.path.join
    assert g.import_from(".") is sys.modules["tidewell"]
    assert g.import_from("os.path") is os.path
    assert g.from_import("os.path", "join") is os.path.join
    assert g.join is os.path.join
    del g.join
    with pytest.raises(ImportError) as expected:
        exec("from os import no_such_name")
    with pytest.raises(ImportError) as got:
        g.from_import("os", "no_such_name")
    assert str(got.value) == str(expected.value)
    assert got.value.name == "os"
    with pytest.raises(ModuleNotFoundError):
        g.from_import(".no_such_module", "x")


def test_call_kw():
    def f(*args, **kwargs):
        return args, kwargs
    assert g.call_kw_shapes(f, 1, 2) == [
        ((), {}),
        ((1, 2), {}),
        ((), {"x": 1}),
        ((1,), {"x": 2, "y": 1}),
    ]
    assert g.call_kw_many(f) == (tuple(range(20)), {"a": 0, "b": 1, "c": 2})
    # the interpreter's own argument errors and the callee's exceptions pass on
    def one(x, y=None):
        return x
    with pytest.raises(TypeError) as expected:
        one(1, x=2)
    with pytest.raises(TypeError) as got:
        g.call_kw_x(one, 1, 2)
    assert str(got.value) == str(expected.value)
    def boom(*args, **kwargs):
        raise LookupError("boom")
    with pytest.raises(LookupError, match="boom"):
        g.call_kw_x(boom, 1, 2)


def test_import_name_at_call_time(monkeypatch, in_package):
    assert g.import_name("os.path", "join") is os.path.join
    assert g.import_name(".tw_core", "getcm") is sys.modules["tidewell.tw_core"].getcm
    assert g.import_name(".", "tw_core") is sys.modules["tidewell.tw_core"]
    # looked up anew at every call
    monkeypatch.setattr(os.path, "join", "replaced")
    assert g.import_name("os.path", "join") == "replaced"
    with pytest.raises(ModuleNotFoundError):
        g.import_name(".no_such_module", "x")


def same_import_error(modname, name):
    """The ImportError of `from <modname> import <name>` and the probe's."""
    with pytest.raises(ImportError) as expected:
        exec(f"from {modname} import {name}", {})
    with pytest.raises(ImportError) as got:
        g.import_name(modname, name)
    assert type(got.value) is type(expected.value)
    assert str(got.value) == str(expected.value)
    assert (got.value.name, got.value.path) == (expected.value.name, expected.value.path)
    return str(got.value)


def test_import_name_errors_match_the_import_statement(monkeypatch, tmp_path):
    import importlib.machinery
    import types
    assert "(" in same_import_error("os", "no_such_name")
    # a module without a file
    bare = types.ModuleType("tw_probe_bare")
    monkeypatch.setitem(sys.modules, "tw_probe_bare", bare)
    assert same_import_error("tw_probe_bare", "x").endswith("(unknown location)")
    # a submodule loaded but not bound on its package is found in sys.modules
    pkg = types.ModuleType("tw_probe_pkg")
    pkg.__path__ = []
    sub = types.ModuleType("tw_probe_pkg.sub")
    monkeypatch.setitem(sys.modules, "tw_probe_pkg", pkg)
    monkeypatch.setitem(sys.modules, "tw_probe_pkg.sub", sub)
    ns = {}
    exec("from tw_probe_pkg import sub", ns)
    assert g.import_name("tw_probe_pkg", "sub") is sub is ns["sub"]
    # a module that is still loading
    loading = types.ModuleType("tw_probe_loading")
    loading.__file__ = str(tmp_path / "tw_probe_loading.py")
    loading.__spec__ = importlib.machinery.ModuleSpec("tw_probe_loading", None)
    loading.__spec__._initializing = True
    monkeypatch.setitem(sys.modules, "tw_probe_loading", loading)
    assert "partially initialized module" in same_import_error("tw_probe_loading", "x")


# ----------------------------------------------------------------- everyday helpers

def test_name_is():
    assert g.name_is("data", "data") and g.name_is("".join(["da", "ta"]), "data")
    assert not g.name_is("date", "data") and not g.name_is(5, "data") and not g.name_is(b"data", "data")


def test_getattr_opt():
    class Odd:
        x = 1

        @property
        def broken(self):
            raise KeyError("inside")

        @property
        def missing(self):
            raise AttributeError("missing")

    marker = object()
    assert g.getattr_opt(Odd(), "x", marker) == 1
    assert g.getattr_opt(Odd(), "nope", marker) is marker
    assert g.getattr_opt(Odd(), "missing", marker) is marker
    with pytest.raises(KeyError):
        g.getattr_opt(Odd(), "broken", marker)


class NeverEqual:
    def __ne__(self, other):
        return 0          # falsy, not a bool


class BadCompare:
    def __ne__(self, other):
        raise ValueError("no compare")


@pytest.mark.parametrize("a, b", [
    (1, 1), (1, 2), (1, 1.0), ("a", "a"), (float("nan"), None), (NeverEqual(), 1), ([1], [1]),
])
def test_differ_is_the_not_equal_operator(a, b):
    assert g.differ(a, b) is bool(a != b)


def test_differ_has_no_identity_shortcut_and_passes_errors():
    nan = float("nan")
    assert g.differ(nan, nan) is True and (nan != nan) is True
    x = NeverEqual()
    assert g.differ(x, x) is False
    with pytest.raises(ValueError, match="no compare"):
        g.differ(BadCompare(), 1)


class CountingDict(dict):
    """A dict whose lookups go through Python methods (and are counted)."""

    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.calls = []

    def __contains__(self, key):
        self.calls.append("contains")
        return key == "virtual" or super().__contains__(key)

    def __getitem__(self, key):
        self.calls.append("getitem")
        return "v" if key == "virtual" else super().__getitem__(key)


class WithMissing(dict):
    def __missing__(self, key):
        return "made up"


class Mapping:
    def __init__(self, d):
        self.d = d

    def __contains__(self, key):
        return key in self.d

    def __getitem__(self, key):
        return self.d[key]


@pytest.mark.parametrize("make", [dict, WithMissing, Mapping, lambda d: type("Plain", (dict,), {})(d)])
def test_mapping_get(make):
    m = make({"a": 1, None: 2})
    marker = object()
    assert g.mapping_get(m, "a", marker) == 1 and g.mapping_get(m, None, marker) == 2
    assert g.mapping_get(m, "b", marker) is marker
    with pytest.raises(TypeError):
        g.mapping_get(m, [], marker)


def test_mapping_get_respects_overridden_lookups():
    m = CountingDict(a=1)
    assert g.mapping_get(m, "virtual", None) == "v"
    assert g.mapping_get(m, "a", None) == 1 and g.mapping_get(m, "b", None) is None
    assert m.calls == ["contains", "getitem", "contains", "getitem", "contains"]


class Binding:
    def __init__(self):
        self._state = "s"
        self._attr_name = "n"


class HalfBinding:
    _state = "s"


class Exploding:
    def __getattr__(self, name):
        raise RuntimeError(name)


@pytest.mark.parametrize("value, expected", [
    (Binding(), True), (HalfBinding(), False), (object(), False), (None, False), ("_state", False),
    (1, False), ({"_state": 1, "_attr_name": 2}, False), (type("T", (), {"_state": 1, "_attr_name": 2}), True),
])
def test_is_binding(value, expected):
    assert g.is_binding(value) is expected


def test_is_binding_passes_errors_other_than_attribute_error():
    with pytest.raises(RuntimeError, match="_state"):
        g.is_binding(Exploding())


def test_exception_of_carries_its_traceback():
    def fails():
        raise KeyError("k")

    exc = g.catch_exception(fails)
    assert isinstance(exc, KeyError) and exc.args == ("k",)
    names = [frame.name for frame in traceback.extract_tb(exc.__traceback__)]
    assert "fails" in names
    assert g.catch_exception(lambda: None) is None


def python_try_finally(body, cleanup):
    try:
        body()
    finally:
        cleanup()


def raiser(exc):
    def f():
        raise exc
    return f


def finally_outcome(run, body, cleanup):
    try:
        run(body, cleanup)
    except Exception as e:
        ctx = e.__context__
        return type(e).__name__, str(e), type(ctx).__name__ if ctx is not None else None
    return "ok"


@pytest.mark.parametrize("body, cleanup", [
    (lambda: None, lambda: None),
    (raiser(KeyError("body")), lambda: None),
    (lambda: None, raiser(ValueError("cleanup"))),
    (raiser(KeyError("body")), raiser(ValueError("cleanup"))),
], ids=["clean", "body fails", "cleanup fails", "both fail"])
def test_try_finally_matches_python(body, cleanup):
    assert finally_outcome(g.try_finally, body, cleanup) == finally_outcome(python_try_finally, body, cleanup)


def test_try_finally_cleanup_runs_with_no_pending_error():
    log = []

    def cleanup():
        try:               # Python code of its own, catching its own error
            int("x")
        except ValueError:
            log.append("cleanup caught")
        log.append(sys.exc_info()[0])

    with pytest.raises(KeyError):
        g.try_finally(raiser(KeyError("body")), cleanup)
    assert log == ["cleanup caught", None]


class Manager:
    def __init__(self, suppress=False, exit_error=None):
        self.log = []
        self.suppress = suppress
        self.exit_error = exit_error

    def __enter__(self):
        self.log.append("enter")
        return "entered"

    def __exit__(self, et, ev, tb):
        self.log.append(("exit", et, ev, tb is not None))
        if self.exit_error is not None:
            raise self.exit_error
        return self.suppress


def python_within(cm, func):
    with cm:
        return func()


@pytest.mark.parametrize("manager, func", [
    (lambda: Manager(), lambda: "result"),
    (lambda: Manager(), raiser(KeyError("body"))),
    (lambda: Manager(suppress=True), raiser(KeyError("body"))),
    (lambda: Manager(suppress=1), raiser(KeyError("body"))),
    (lambda: Manager(exit_error=ValueError("exit")), raiser(KeyError("body"))),
    (lambda: Manager(exit_error=ValueError("exit")), lambda: "result"),
], ids=["clean", "body fails", "suppressed", "suppressed by a true value", "exit fails", "exit fails alone"])
def test_run_within_matches_the_with_statement(manager, func):
    outcomes = []
    for run in (g.run_within, python_within):
        cm = manager()
        try:
            outcome = ("returned", run(cm, func))
        except Exception as e:
            ctx = e.__context__
            outcome = ("raised", type(e).__name__, str(e), type(ctx).__name__ if ctx is not None else None)
        log = [(e[0], e[1], type(e[2]).__name__, e[3]) if isinstance(e, tuple) else e for e in cm.log]
        outcomes.append((outcome, log))
    assert outcomes[0] == outcomes[1]


def test_run_within_looks_the_protocol_up_on_the_type():
    cm = Manager()
    cm.__enter__ = lambda: pytest.fail("instance attribute used")
    assert g.run_within(cm, lambda: 1) == 1 and cm.log[0] == "enter"
    with pytest.raises(AttributeError, match="__enter__"):
        g.run_within(object(), lambda: pytest.fail("body ran"))


def test_bind_args_matches_python():
    ns = {}
    exec("def bound(a, b=None, c=None): return dict(locals())\n"
         "class Klass:\n"
         "    def bound_method(self, a, b=None, c=None): return dict(a=a, b=b, c=c)\n", ns)
    bound, Klass = ns["bound"], ns["Klass"]
    cases = [((), {}), ((1,), {}), ((1, 2, 3), {}), ((1, 2, 3, 4), {}), ((1, 2, 3, 4, 5), {}),
             ((), {"a": 1}), ((), {"b": 1}), ((), {"b": 1, "c": 2}), ((1,), {"a": 2}),
             ((1,), {"d": 2}), ((1,), {"self": 2}), ((1,), {"c": 3})]
    k = g.Klass()
    for args, kwargs in cases:
        assert outcome(g.bound, args, kwargs) == outcome(bound, args, kwargs), (args, kwargs)
        assert outcome(k.bound_method, args, kwargs) == outcome(Klass().bound_method, args, kwargs), (args, kwargs)


def test_raw_args_take_the_arguments_as_given_or_parse_them():
    assert g.raw_pair(1, 2) == (1, 2)
    assert g.raw_pair(1) == (1, 0) and g.raw_pair(b=2, a=1) == (1, 2) and g.raw_pair(1, b=3) == (1, 3)
    with pytest.raises(TypeError, match=r"^raw_pair\(\) missing 1 required positional argument: 'a'$"):
        g.raw_pair()
    with pytest.raises(TypeError, match="takes from 1 to 2 positional arguments but 3 were given"):
        g.raw_pair(1, 2, 3)


# ----------------------------------------------------------------- instance layout, calling a class

@pytest.mark.parametrize("cls", [g.Holder, g.DictHolder])
def test_dict_layout_instances(cls):
    h = cls()
    h.x = 1
    assert vars(h) == {"x": 1} and h.__dict__ is vars(h)
    h.__dict__ = {"y": 2}
    assert h.y == 2 and not hasattr(h, "x")
    ref = weakref.ref(h)
    assert ref() is h
    assert copy.copy(h).y == 2 and copy.deepcopy(h).y == 2
    # a cycle through the instance dict (and through the items of a dict) is collected
    h.self = h
    if isinstance(h, dict):
        h["me"] = h
    del h
    gc.collect()
    assert ref() is None


def test_dict_layout_subclasses():
    class Sub(g.Holder):
        def __init__(self):
            self.z = 3

    s = Sub()
    assert vars(s) == {"z": 3}
    d = g.DictHolder(a=1)
    assert d == {"a": 1} and vars(d) == {}


def test_guarded_type_call():
    f = g.Fast(1, 2)
    assert (f.path, f.args) == ("fast", (1, 2))

    class Sub(g.Fast):
        pass

    assert (Sub(1).path, Sub(1).args) == ("init", (1,))

    class OwnInit(g.Fast):
        def __init__(self, *args):
            self.path = "own"

    assert OwnInit(1).path == "own"
    # replacing __init__ on the class itself leaves the fast entry too
    original = g.Fast.__init__
    try:
        def replaced(self, *args):
            self.path = "replaced"
        g.Fast.__init__ = replaced
        assert g.Fast(1).path == "replaced"
    finally:
        g.Fast.__init__ = original
    assert g.Fast(1).path == "fast"


def test_make_class_is_a_class_statement():
    def method(self):
        return ("described", self.x)

    cls = g.make_class("Plain", "The doc.", {"x": 1, "describe": method})
    assert (cls.__name__, cls.__qualname__, cls.__module__, cls.__doc__) == \
        ("Plain", "Plain", g.__name__, "The doc.")
    assert cls.__bases__ == (object,) and cls().describe() == ("described", 1)
    class Plain:
        "The doc."
        x = 1
        describe = method

    assert list(vars(cls)) == list(vars(Plain))
    assert g.make_class("NoDoc", None, {}).__doc__ is None
    sub = g.make_class("Sub", None, {}, cls)
    assert sub.__bases__ == (cls,) and sub().x == 1
    both = g.make_class("Both", None, {}, (sub, dict))
    assert isinstance(both(), dict)


# ----------------------------------------------------------------- closures and GC

def test_closure_captures_objects_and_cpp_state():
    obj = object()
    counter = g.make_counter(obj)
    assert counter() == (obj, 1)
    assert counter() == (obj, 2)
    other = g.make_counter("x")
    assert other() == ("x", 1)
    assert counter() == (obj, 3)
    assert counter.__name__ == "counter"


def test_closure_in_a_reference_cycle_is_collected():
    class Holder:
        pass

    h = Holder()
    h.fn = g.make_counter(h)  # h -> closure -> h
    fn_ref = weakref.ref(h.fn)
    ref = weakref.ref(h)
    del h
    gc.collect()
    assert ref() is None
    assert fn_ref() is None


def test_function_dict_in_a_reference_cycle_is_collected():
    tw = g.make_function("f", [])
    tw.me = tw
    ref = weakref.ref(tw)
    del tw
    gc.collect()
    assert ref() is None


# ----------------------------------------------------------------- coroutine functions

@pytest.mark.parametrize("params", ["", "a, b=1, *args, k, m=2, **kw", "x, *, flag=False"])
def test_coroutine_function(params):
    py = python_def(params)
    tw = g.make_function("f", probe_params(py), "coroutine")
    assert inspect.iscoroutinefunction(tw)
    assert asyncio.iscoroutinefunction(tw)
    assert inspect.signature(tw) == inspect.signature(py)
    assert inspect.getfullargspec(tw) == inspect.getfullargspec(py)
    assert inspect.iscoroutinefunction(functools.partial(tw))
    # argument errors come at call time, as for `async def`
    for args, kwargs in CALLS:
        res = outcome(tw, args, kwargs)
        if res[0] == "ok":
            c = res[1]
            assert asyncio.iscoroutine(c) and inspect.isawaitable(c)
            assert asyncio.run(c) == py(*args, **kwargs)
        else:
            assert res == outcome(py, args, kwargs)


def test_coroutine_method_on_a_class():
    class C:
        run = g.make_function("run", [("arg", "self"), ("arg", "x")], "coroutine", qualname="C.run")

    c = C()
    assert inspect.iscoroutinefunction(c.run)
    assert asyncio.run(c.run(3)) == {"self": c, "x": 3}


# ----------------------------------------------------------------- C++ coroutine bodies under asyncio

def run(coro):
    return asyncio.run(coro)


class Boom(Exception):
    pass


async def raises_boom():
    await asyncio.sleep(0)
    raise Boom("bad")


def test_awaits_sleep_future_and_queue():
    async def main():
        loop = asyncio.get_running_loop()
        assert await g.await_value(asyncio.sleep(0.01, result="slept")) == "slept"
        fut = loop.create_future()
        loop.call_later(0.01, fut.set_result, 42)
        assert await g.await_value(fut) == 42
        done = loop.create_future()
        done.set_result("ready")
        assert await g.await_value(done) == "ready"
        assert await g.await_value(loop.run_in_executor(None, lambda: "threaded")) == "threaded"

        q = asyncio.Queue()

        async def produce():
            for i in range(5):
                await asyncio.sleep(0.001)
                await q.put(i)

        prod = asyncio.create_task(produce())
        assert await g.drain(q, 5) == [0, 1, 2, 3, 4]
        await prod
        getter = asyncio.create_task(g.wait_for_item(q))
        await asyncio.sleep(0.01)
        assert not getter.done()
        q.put_nowait("late")
        assert await getter == "late"
        # awaiting a native coroutine and another C++ coroutine
        assert await g.await_value(g.await_value(asyncio.sleep(0, result="nested"))) == "nested"

    run(main())


def test_exception_from_the_awaitable_keeps_type_and_traceback():
    with pytest.raises(Boom) as info:
        run(g.await_value(raises_boom()))
    names = [frame.name for frame in traceback.extract_tb(info.value.__traceback__)]
    assert "raises_boom" in names
    assert run(g.swallow(raises_boom())) == "Boom"
    assert run(g.swallow(asyncio.sleep(0))) is None


def test_exceptions_raised_in_the_body():
    exc = KeyError("k")
    with pytest.raises(KeyError) as info:
        run(g.fail(exc))
    assert info.value is exc
    with pytest.raises(RuntimeError, match="^boom from C\\+\\+$"):
        run(g.cxx_error())
    with pytest.raises(RuntimeError, match="^coroutine raised StopIteration$") as info:
        run(g.fail(StopIteration("s")))
    assert isinstance(info.value.__cause__, StopIteration)
    with pytest.raises(TypeError, match="can't be used in 'await' expression"):
        run(g.await_value(5))


def test_cancellation_reaches_the_body_and_is_rethrown():
    log = []

    async def main():
        task = asyncio.create_task(g.await_logged(asyncio.sleep(10), log))
        await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert task.cancelled()

    run(main())
    assert log == ["CancelledError"]


def test_wait_for_timeout_and_gather():
    log = []

    async def main():
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(g.await_logged(asyncio.sleep(10), log), 0.01)
        assert await asyncio.wait_for(g.await_logged(asyncio.sleep(0, result=1), log), 1) == 1
        return await asyncio.gather(
            g.await_value(asyncio.sleep(0.01, result="a")),
            g.make_function("f", [("arg", "x")], "coroutine")(2),
            g.await_value(asyncio.sleep(0, result="c")),
        )

    assert run(main()) == ["a", {"x": 2}, "c"]
    assert log == ["CancelledError", "done"]


def test_run_until_complete_and_create_task_with_loop():
    loop = asyncio.new_event_loop()
    try:
        assert loop.run_until_complete(g.await_value(asyncio.sleep(0, result=9))) == 9
        task = loop.create_task(g.await_value(asyncio.sleep(0, result=10)))
        assert loop.run_until_complete(task) == 10
    finally:
        loop.close()


# ----------------------------------------------------------------- the coroutine protocol, driven by hand

class Yielder:
    """An awaitable yielding the given values; logs what comes back in."""

    def __init__(self, log, *values):
        self.log = log
        self.values = values

    def __await__(self):
        got = []
        try:
            for v in self.values:
                got.append((yield v))
        except BaseException as e:
            self.log.append(type(e).__name__)
            raise
        return got


async def native_await_value(aw):
    return await aw


def drive(make, script):
    """Runs `script` (a list of operations) against make(log); returns what happened."""
    log = []
    coro = make(Yielder(log, "y1", "y2"))
    events = []
    for op, *arg in script:
        try:
            if op == "send":
                events.append(("yield", coro.send(arg[0])))
            elif op == "throw":
                events.append(("yield", coro.throw(*arg)))
            elif op == "close":
                events.append(("closed", coro.close()))
        except StopIteration as e:
            events.append(("return", e.value))
        except BaseException as e:
            events.append((type(e).__name__, str(e)))
    coro.close()
    return events, log


SCRIPTS = [
    [("send", None), ("send", "a"), ("send", "b"), ("send", None)],
    [("send", 1)],
    [("send", None), ("throw", ValueError("v"))],
    [("send", None), ("throw", ValueError, ValueError("v2"))],
    [("send", None), ("throw", ValueError, "text")],
    [("send", None), ("throw", ValueError("v"), "extra")],
    [("send", None), ("throw", 5)],
    [("throw", KeyError("early")), ("send", None)],
    [("send", None), ("close",), ("send", None)],
    [("close",), ("send", None)],
    [("send", None), ("throw", GeneratorExit)],
]


@pytest.mark.parametrize("script", SCRIPTS, ids=[str(i) for i in range(len(SCRIPTS))])
def test_protocol_matches_a_native_coroutine(script):
    got = drive(lambda aw: g.await_value(aw), script)
    expected = drive(native_await_value, script)
    assert got == expected


def test_protocol_details():
    c = g.await_value(Yielder([], "y"))
    assert asyncio.iscoroutine(c)
    assert c.__await__() is c
    assert iter(c) is c
    assert c.cr_running is False
    assert c.__name__ == "await_value" and c.__qualname__ == "await_value"
    assert next(c) == "y"  # unlike a native coroutine, it is its own iterator
    with pytest.raises(TypeError, match="throw expected at least 1 argument, got 0"):
        c.throw()
    with pytest.raises(TypeError, match="third argument must be a traceback"):
        c.throw(ValueError, None, 5)
    c.close()
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        c.send(None)


def test_never_awaited_coroutine_warns():
    with pytest.warns(RuntimeWarning, match="coroutine 'await_value' was never awaited"):
        g.await_value(None)
        gc.collect()


def test_dropping_a_suspended_coroutine_closes_it():
    log = []
    c = g.await_logged(Yielder(log, "y"), log)
    assert c.send(None) == "y"
    del c
    gc.collect()
    assert log == ["GeneratorExit", "GeneratorExit"]


def test_suspended_coroutine_in_a_reference_cycle_is_collected():
    log = []
    y = Yielder(log, "y")
    c = g.await_value(y)
    y.coro = c  # c -> y.__await__() generator -> y -> c
    assert c.send(None) == "y"
    ref = weakref.ref(c)
    del c, y
    gc.collect()
    assert ref() is None
    assert log == ["GeneratorExit"]


@pytest.mark.parametrize("make", [g.await_value, native_await_value], ids=["cxx", "native"])
def test_sub_iterator_ignoring_generator_exit(make):
    def stubborn():
        try:
            yield 1
        except GeneratorExit:
            pass
        yield 2

    class Stubborn:
        def __await__(self):
            return stubborn()

    c = make(Stubborn())
    assert c.send(None) == 1
    with pytest.raises(RuntimeError, match="^generator ignored GeneratorExit$"):
        c.close()  # the error of closing the sub-iterator is raised in the body


# ----------------------------------------------------------------- generators

def test_generator_yields_and_receives():
    log = []
    gen = g.steps(log)
    assert inspect.isgeneratorfunction(g.steps)
    assert repr(gen) == "<generator object steps>"
    assert iter(gen) is gen
    assert next(gen) == "a"
    assert gen.send(1) == "b"
    with pytest.raises(StopIteration) as info:
        gen.send(2)
    assert info.value.value == "end"
    assert log == [1, 2]
    with pytest.raises(StopIteration):
        next(gen)
    assert list(g.steps([])) == ["a", "b"]


def test_generator_close_and_throw():
    log = []
    gen = g.steps(log)
    next(gen)
    gen.close()
    assert log == ["GeneratorExit"]
    gen = g.steps(log)
    next(gen)
    with pytest.raises(ValueError):
        gen.throw(ValueError("x"))
    assert log[-1] == "ValueError"


def test_generator_as_context_manager():
    cm = contextlib.contextmanager(g.managed)
    log = []
    with cm(log) as value:
        assert value == "resource"
    assert log == ["enter", "exit"]
    log.clear()
    with pytest.raises(ValueError):
        with cm(log):
            raise ValueError("inside")
    assert log == ["enter", "error ValueError"]
    log.clear()
    with cm(log):
        raise KeyError("swallowed")
    assert log == ["enter", "error KeyError"]


def test_generator_made_by_a_function_of_any_signature():
    py = python_def("a, *args, k=1")
    tw = g.make_function("f", probe_params(py), "generator")
    assert inspect.isgeneratorfunction(tw)
    gen = tw(1, 2)
    assert next(gen) == {"a": 1, "args": (2,), "k": 1}
    with pytest.raises(StopIteration) as info:
        gen.send("sent")
    assert info.value.value == "sent"


# ----------------------------------------------------------------- module identity

def test_module_under_two_names_in_one_process():
    code = """
import asyncio, importlib.util, sys
def load(name):
    spec = importlib.util.spec_from_file_location(name, {path!r})
    mod = importlib.util.module_from_spec(spec)
    sys.modules[name] = mod
    spec.loader.exec_module(mod)
    return mod
a, b = load("_glueprobe"), load("again._glueprobe")
for m in (a, b):
    f = m.make_function("f", [("arg", "x")])
    assert f(1) == {{"x": 1}}
    assert f.__module__ == m.__name__
    k = m.Klass()
    assert k.describe(1) == (k, 1, 2)
    assert m.Klass.__module__ == m.__name__
    assert asyncio.run(m.await_value(asyncio.sleep(0, result=3))) == 3
print("ok", a is b)
"""
    path = g.__file__
    res = subprocess.run([sys.executable, "-c", code.format(path=path)], cwd=ROOT,
                         capture_output=True, text=True, timeout=60)
    assert res.returncode == 0, res.stderr
    assert "free(): invalid pointer" not in res.stderr
    assert res.stdout.startswith("ok")


# ----------------------------------------------------------------- declared parameters

def py_declared(a, b=2, c="three", *rest, flag=False, ratio=0.5, need, **extra):
    return (a, b, c, rest, flag, ratio, need, extra)


@pytest.mark.parametrize("args, kwargs", [
    ((1,), {"need": 0}),
    ((1, 5, 6, 7, 8), {"need": 0, "flag": True, "z": 9}),
    ((), {"a": 1, "need": 2, "ratio": 1.5, "q": 3}),
    ((), {"need": 0}),
    ((1,), {}),
    ((1,), {"need": 0, "a": 2}),
])
def test_declared_parameters_bind_as_a_def(args, kwargs):
    got = outcome(g.declared, args, kwargs)
    expect = outcome(py_declared, args, kwargs)
    assert got[0] == expect[0]
    assert got[1] == (expect[1].replace("py_declared", "declared") if got[0] == "TypeError" else expect[1])


def test_declared_parameters_signature_and_defaults():
    assert inspect.signature(g.declared) == inspect.signature(py_declared)
    assert g.declared.__defaults__ == (2, "three")
    assert g.declared.__kwdefaults__ == {"flag": False, "ratio": 0.5}
    assert g.declared.__doc__ == "The parameters as a tuple."
    assert inspect.signature(g.pair) == inspect.signature(lambda x, y=None: None)
    # the common shape binds without a copy and still takes keywords
    assert g.pair(1, 2) == (1, 2) and g.pair(1) == (1, None) and g.pair(y=2, x=1) == (1, 2)


def test_declared_default_object_is_made_once():
    first = g.shared_default()
    assert first == [] and g.shared_default() is first
    assert g.shared_default([1]) == [1]


def test_declared_coroutine_keeps_its_parameters():
    assert inspect.iscoroutinefunction(g.declared_coro)

    async def main():
        fut = asyncio.get_running_loop().create_future()
        coro = g.declared_coro(fut, tag=object.__new__(Marker))
        task = asyncio.ensure_future(coro)
        await asyncio.sleep(0)
        gc.collect()          # the parameters live in the suspended body
        fut.set_result(7)
        value, tag = await task
        return value, type(tag)

    class Marker:
        pass
    assert asyncio.run(main()) == (7, Marker)


def test_declared_coroutine_parameters_are_seen_by_the_collector():
    async def main():
        fut = asyncio.get_running_loop().create_future()
        coro = g.declared_coro(fut, "t")
        task = asyncio.ensure_future(coro)
        await asyncio.sleep(0)
        assert any(r is fut for r in gc.get_referents(coro))
        fut.set_result(1)
        return await task
    assert asyncio.run(main()) == (1, "t")


def test_methods_from_a_table():
    k = g.Klass()
    assert g.Klass.describe.__qualname__ == "Klass.describe"
    assert list(inspect.signature(g.Klass.describe).parameters) == ["self", "x", "y"]
    assert k.describe(1, y=3) == (k, 1, 3)


def test_functions_are_one_type_across_modules():
    import tidewell.tw_api.message as message
    assert g.is_function(message._message)
    assert g.is_function(message.Message.success)
    assert type(message._message) is type(g.pair)
    assert not g.is_function(len)


def test_payload_from_named_values():
    d = g.payload("T", "M")
    assert d == {"title": "T", "msg": "M", "type": "error"}
    assert list(d) == ["title", "msg", "type"]


# ----------------------------------------------------------------- strings

TEXTS = ["", "  a b  ", "a,b,,c", "\u3000x\u00a0y\u2003", "tab\tand\nnewline\r\n", "ünï,cødé,", "a::b::c",
         "x\u2028y\u0085z\r\rq", ",,,", "one"]


@pytest.mark.parametrize("text", TEXTS)
def test_string_helpers_match_str_methods(text):
    assert g.split(text) == text.split()
    for sep in [",", "::", "b", "ï"]:
        for maxsplit in [-1, 0, 1, 2]:
            assert g.split(text, sep, maxsplit) == text.split(sep, maxsplit)
        assert g.partition(text, sep) == text.partition(sep)
        assert g.rpartition(text, sep) == text.rpartition(sep)
        assert g.replace(text, sep, "<>") == text.replace(sep, "<>")
        assert g.replace(text, sep, "", 1) == text.replace(sep, "", 1)
    assert g.replace(text, "", "-") == text.replace("", "-")
    assert g.replace(text, "", "-", 2) == text.replace("", "-", 2)
    assert g.splitlines(text) == text.splitlines()
    assert g.strip3(text) == (text.strip(), text.lstrip(), text.rstrip())
    assert g.strip3(text, ",aü\u3000") == (text.strip(",aü\u3000"), text.lstrip(",aü\u3000"),
                                            text.rstrip(",aü\u3000"))
    assert g.length(text) == len(text)
    assert g.lower_upper(text + "AbC") == ("".join(c.lower() if c.isascii() else c for c in text + "AbC"),
                                           "".join(c.upper() if c.isascii() else c for c in text + "AbC"))


def test_string_helper_errors_and_escape():
    import html
    with pytest.raises(ValueError, match="empty separator"):
        g.split("a", "")
    with pytest.raises(ValueError, match="empty separator"):
        g.partition("a", "")
    with pytest.raises(TypeError, match="expected str, got int"):
        g.split(5)
    s = "<a href=\"x\">'&'</a>"
    assert g.html_escape(s) == html.escape(s)


def test_every_whitespace_code_point_is_whitespace():
    spaces = "".join(chr(c) for c in range(0x3001) if chr(c).isspace())
    assert g.strip3(spaces + "x" + spaces) == ("x", "x" + spaces, spaces + "x")
    assert g.split(spaces.join("abc")) == ["a", "b", "c"]


# ----------------------------------------------------------------- the private-name fence

def test_private_interpreter_names_only_in_compat_header():
    import pathlib
    pattern = re.compile(r"\b_Py[A-Za-z]\w*|->(gi_code|ht_qualname|tp_dict\b|tp_mro\b)")
    allowed = pathlib.Path(ROOT, "cpp", "glue", "include", "tw", "compat.hpp")
    offenders = []
    for path in sorted(pathlib.Path(ROOT).glob("cpp/**/*.[ch]pp")) + sorted(pathlib.Path(ROOT).glob("tests/probes/*.cpp")):
        if path == allowed:
            continue
        for n, line in enumerate(path.read_text().splitlines(), 1):
            if pattern.search(line):
                offenders.append(f"{path.relative_to(ROOT)}:{n}: {line.strip()}")
    assert not offenders, "private interpreter names outside tw/compat.hpp:\n" + "\n".join(offenders)


def test_text_with_lone_surrogates_round_trips():
    for text in ["a\udcffb", "\ud800", "x\udc80,y\udcff", "ünï\udce9"]:
        assert g.split(text, ",") == text.split(",")
        assert g.strip3(" " + text + " ") == (text, text + " ", " " + text)
        assert g.replace(text, "a", "b") == text.replace("a", "b")


# ----------------------------------------------------------------- keyword names and calls with them

def test_names_are_one_tuple_of_interned_names_per_call_site():
    first, again, empty = g.names()
    assert first == ("data", "handlers") and first is again and empty == ()
    assert all(sys.intern(n) is n for n in first)


def test_call_kw_with_fixed_names_and_extra_keywords_is_the_interpreters_call():
    def f(*args, **kwargs):
        return args, list(kwargs.items())

    assert g.call_fixed(f, 1, "D", "H") == ((1,), [("data", "D"), ("handlers", "H")])
    assert g.call_fixed(f, 1, "D", "H", z=3, b=4) == ((1,), [("data", "D"), ("handlers", "H"), ("z", 3), ("b", 4)])
    assert g.call_no_names(f, 1) == ((1,), [])
    assert g.call_no_names(f, 1, k=2) == ((1,), [("k", 2)])
    # a fixed name given again among the extra keywords fails as `f(1, data=..., **{"data": ...})`
    with pytest.raises(TypeError) as expected:
        f(1, data="D", handlers="H", **{"data": 0})
    with pytest.raises(TypeError) as got:
        g.call_fixed(f, 1, "D", "H", data=0)
    assert str(got.value) == str(expected.value)
    assert "got multiple values for keyword argument 'data'" in str(got.value)

    def strict(a, data, handlers):
        return a, data, handlers

    with pytest.raises(TypeError) as expected:
        strict(1, data="D", handlers="H", other=2)
    with pytest.raises(TypeError) as got:
        g.call_fixed(strict, 1, "D", "H", other=2)
    assert str(got.value) == str(expected.value)


def test_cells_hold_a_value_filled_later():
    empty, value = g.cell()
    assert value == "<empty>" and type(empty).__name__ == "cell"
    with pytest.raises(ValueError):
        empty.cell_contents
    obj = object()
    full, value = g.cell(obj)
    assert value is obj and full.cell_contents is obj


def test_super_is_the_super_of_a_method():
    class Base:
        def greet(self, who):
            return ("base", self, who)

    class Child(Base):
        def greet(self, who):
            return ("child", who)

    c = Child()
    assert g.super_call(Child, c, "greet", "x") == ("base", c, "x")
    assert g.super_call(Base, c, "__repr__") == object.__repr__(c)  # after Base in the MRO: object


def test_local_class_is_a_class_statement_inside_a_function():
    def describe(self):
        return "described"

    cls = g.local_class("Item", "maker.<locals>.Item", {"describe": describe})
    assert (cls.__name__, cls.__qualname__, cls.__module__, cls.__doc__) == \
        ("Item", "maker.<locals>.Item", g.__name__, None)
    assert cls.__bases__ == (object,) and cls().describe() == "described"
    assert list(vars(cls))[:2] == ["__module__", "describe"]
    sub = g.local_class("Sub", "maker.<locals>.Sub", {}, cls)
    assert sub.__bases__ == (cls,)
    both = g.local_class("Both", "Both", {}, (sub, dict))
    assert both.__bases__ == (sub, dict) and isinstance(both(), dict)


def test_method_closure_is_a_method_of_the_class_with_its_captures():
    class Host:
        pass

    marker = object()
    method = g.add_tagged(Host, marker)
    assert Host.tagged is method and method.__qualname__ == "Host.tagged" and method.__module__ == __name__
    assert str(inspect.signature(Host.tagged)) == "(self)"
    h = Host()
    assert h.tagged() == (h, marker, None)
    g.add_tagged(Host, "other", 7)
    assert h.tagged() == (h, "other", 7)


def test_function_type_and_inline_tests_of_a_function():
    kind = g.function_kind
    counter = g.make_counter(1)
    assert kind(counter) == (True, True, False, True, False)
    assert kind(g.noop) == (True, False, False, False, True)
    assert kind(g.make_counter) == (True, False, False, False, False)
    assert kind(len) == (False, False, False, False, False)
    assert kind(lambda: None) == (False, False, False, False, False)

    class Host:
        pass

    assert kind(g.add_tagged(Host, 1, 2)) == (True, False, True, False, False)
    assert kind(g.add_tagged(Host, 1)) == (True, False, False, False, False)


# ----------------------------------------------------------------- text helpers

@pytest.mark.parametrize("text, expected", [("a_b_c", "a-b-c"), ("plain", "plain"), ("_", "-"), ("", "")])
def test_kebab(text, expected):
    assert g.kebab(text) == expected
    if "_" not in text:
        assert g.kebab(text) is text


LOWER_TEXTS = ["", "DB", "MyDbConn", "\u212aey", "\u0130nsert", "\u03a3ql \u00df", "d\u0130b", "SQL\udce9ite",
               "x\u0130\u0307y", "ÀÉÎ db. ExeCUTE", "\U0001d400db"]


@pytest.mark.parametrize("text", LOWER_TEXTS)
def test_lowered_text_finds_what_str_lower_holds(text):
    lowered = g.lowered(text)
    assert len(lowered) >= len(text)
    words = {"db", "k", "key", "i", "insert", "sql", "sqlite", "db.", "execute", "ey", "nsert", "xi"}
    for word in words:
        assert (word.encode() in lowered) == (word in text.lower()), word
    assert g.lower_contains(text, "db", "sql") == ("db" in text.lower() or "sql" in text.lower())


def test_lower_contains_asks_other_values_for_their_lower():
    class Shouting(str):
        def lower(self):
            return "db"

    class Lowerable:
        def lower(self):
            return ["db"]

    assert g.lower_contains(Shouting("NONE"), "db")
    assert g.lower_contains(Lowerable(), "db")
    assert not g.lower_contains(Lowerable(), "d")
    with pytest.raises(AttributeError):
        g.lower_contains(5, "db")


def css_escape_reference(s):
    """CSS.escape() as the CSS Object Model defines it."""
    out = []
    for i, ch in enumerate(s):
        c = ord(ch)
        digit = "0" <= ch <= "9"
        if c == 0:
            out.append("\ufffd")
        elif 1 <= c <= 0x1F or c == 0x7F or (i == 0 and digit) or (i == 1 and digit and s[0] == "-"):
            out.append("\\%x " % c)
        elif i == 0 and len(s) == 1 and ch == "-":
            out.append("\\-")
        elif c >= 0x80 or ch in "-_" or digit or ("a" <= ch <= "z") or ("A" <= ch <= "Z"):
            out.append(ch)
        else:
            out.append("\\" + ch)
    return "".join(out)


@pytest.mark.parametrize("text", ["", "a", "-", "--", "-1a", "1a", "a1", "a b", "x{y}", "\x00z", "\x1f\x7f", "é-ü",
                                  "a.b#c", "___", "-\u00e9", "x\udce9y", "\U0001f600", "a\\b"])
def test_css_escape_is_css_escape(text):
    assert g.css_escape(text) == css_escape_reference(text)


# ----------------------------------------------------------------- parameters as inspect gives them

class Asked:
    """`inspect` that records what it is asked."""

    def __init__(self):
        self.asked = []

    def __getattr__(self, name):
        return getattr(inspect, name)

    def getfullargspec(self, func):
        self.asked.append(func)
        return inspect.getfullargspec(func)


class Shapes:
    def method(self, a, b):
        pass

    @classmethod
    def klass(cls, a):
        pass

    @staticmethod
    def static(a, b, c):
        pass

    def three(self, tag, a):
        pass

    partial_method = functools.partialmethod(three, "tag")

    def __call__(self, a):
        pass


def plain(a, b=1, *rest, c=2, **kw):
    pass


def positional_only(a, /, b):
    pass


def signed(*got):
    pass


signed.__signature__ = inspect.Signature([inspect.Parameter("x", inspect.Parameter.POSITIONAL_OR_KEYWORD)])


def text_signed(*got):
    pass


text_signed.__text_signature__ = "(a, b)"


def none_signature(a, b):
    pass


none_signature.__signature__ = None


CALLABLES = [plain, positional_only, lambda: None, Shapes().method, Shapes.klass, Shapes.static, Shapes().static,
             signed, text_signed, none_signature, functools.partial(plain, 1), Shapes().partial_method, Shapes(),
             len, [].append, object().__init__, dict.fromkeys, g.noop, g.pair]
FROM_CODE = {0, 1, 2, 3, 4, 5, 6}


@pytest.mark.parametrize("index", range(len(CALLABLES)))
def test_parameter_count_is_what_inspect_gives(monkeypatch, index):
    f = CALLABLES[index]
    spy = Asked()
    monkeypatch.setattr(g, "inspect", spy)
    args = inspect.getfullargspec(f).args
    bound = inspect.ismethod(f) or isinstance(f, types.MethodWrapperType) or (
        isinstance(f, types.BuiltinMethodType) and f.__self__ is not None and not isinstance(f.__self__, types.ModuleType))
    count, got_bound, names, from_code = g.positional_params(f)
    assert (count, got_bound) == (len(args), bound)
    assert from_code == (index in FROM_CODE) and (names is None) == from_code
    assert names is None or names == args
    assert spy.asked == ([] if from_code else [f])
    assert g.parameter_count(f) == (len(args) - 1 if bound and args else len(args))


def test_parameter_count_when_inspect_fails():
    with pytest.raises(TypeError):
        inspect.getfullargspec(max)
    assert g.parameter_count(max) == -1
    with pytest.raises(TypeError):
        g.positional_params(max)


# ----------------------------------------------------------------- widget helpers

def bound_value_reference(v):
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return "null" if isinstance(v, float) and not math.isfinite(v) else repr(v)
    s = str(v).strip()
    if re.fullmatch(r"-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?", s):
        return s
    return html.escape(json.dumps(str(v)))


@pytest.mark.parametrize("value", [0, 20, -3, 2.5, float("inf"), float("nan"), True, None, "12", " -3.5e2 ", "1.",
                                   ".5", "-.5e+3", "1e", "abc", "a'b\"<c>", "12px", "", "٣", "\u00e9"])
def test_bound_value_is_a_number_or_a_string_literal(value):
    assert g.bound_value(value) == bound_value_reference(value)


def grid_spans_reference(cols):
    if isinstance(cols, int):
        return [24 // cols + (1 if i < 24 % cols else 0) for i in range(cols)]
    total = sum(cols)
    out = [int(w / total * 24) for w in cols[:-1]]
    return out + [24 - sum(out)] if cols else []


@pytest.mark.parametrize("cols", [1, 2, 3, 5, 7, 24, 25, [1, 1], [1, 2, 1], (3, 1), [0.5, 0.25, 0.25], [2], []])
def test_grid_spans(cols):
    assert g.grid_spans(cols) == grid_spans_reference(cols)


def test_grid_spans_errors():
    with pytest.raises(ZeroDivisionError):
        g.grid_spans(0)
    with pytest.raises(ZeroDivisionError):
        g.grid_spans([0, 0])
    with pytest.raises(TypeError):
        g.grid_spans("abc")


def test_escaped_text():
    assert g.escaped("<b a='1'>&") == html.escape("<b a='1'>&")
    assert g.escaped(5) == "5"


def test_section_id_is_eight_hex_digits_or_the_replaced_uuid4s(monkeypatch):
    ids = {g.section_id() for _ in range(50)}
    assert len(ids) > 40 and all(re.fullmatch("[0-9a-f]{8}", i) for i in ids)

    class FakeUuid:
        @staticmethod
        def uuid4():
            return "ABCDEFGH-1234"

    monkeypatch.setattr(g, "uuid", FakeUuid)
    assert g.section_id() == "ABCDEFGH"


def test_keywords_of_a_widget():
    mine = {"kept": 0}
    data, rest = g.keywords({"data": mine, "a": 5})
    assert data is mine and data == {"kept": 0, "a": 5, "b": "two"} and list(rest) == ["data", "a"]
    data, rest = g.keywords({"data": mine, "b": None}, True)
    assert data is mine and list(rest) == ["b"] and mine["b"] is None
    data, rest = g.keywords({})
    assert data == {"a": 1, "b": "two"}
    assert g.kebab_options({"show_close": 1, "x": 2, "a_b_c": 3}) == {"show-close": 1, "x": 2, "a-b-c": 3}
    assert g.kebab_options({"show_close": 1, "x": 2}, "x") == {"show-close": 1}


@pytest.mark.parametrize("value, items, expected", [
    (2, [{"value": 2, "label": "two"}], True),
    ("x", ["x", "y"], True),
    ("x", ("y", {"value": "x"}), True),
    (None, [{"label": "no value"}], True),
    ("z", ["x", "y"], False),
    ("1", "123", False),
    (1, {1: 1}, False),
])
def test_among_the_options(value, items, expected):
    assert g.among(value, items) is expected


def test_dropped_and_refused_events_print_one_line(monkeypatch):
    lines = []
    monkeypatch.setattr(g, "print", lines.append, raising=False)

    class Handle:
        id = "main_7"

    assert not g.dropped(Handle(), {"disabled": False, "readonly": 0})
    assert g.dropped(Handle(), {"readonly": True})
    assert g.dropped(Handle(), {"disabled": 1, "readonly": True})
    g.refuse(Handle(), "x" * 100)
    assert lines == [
        '[probe] "change" event of main_7 dropped: the widget is read-only',
        '[probe] "change" event of main_7 dropped: the widget is disabled',
        "[probe] \"change\" event of main_7 refused: '" + "x" * 59 + "... is not among the options",
    ]


# ----------------------------------------------------------------- the widget idiom

def test_parameters_shared_through_a_base_struct_come_first():
    import inspect
    assert str(inspect.signature(g.prefixed)) == "(a, b=2, *, c=3)"
    assert g.prefixed(1) == (1, 2, 3) and g.prefixed(1, c=9, b=5) == (1, 5, 9)
    assert asyncio.run(g.prefixed_coro("x", c="z")) == ("x", 2, "z")
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'a'"):
        g.prefixed()


def test_captures_by_name_and_locals_registered_with_their_function():
    inner, result = g.with_locals("one")
    assert result == ("one", "two")
    assert inner.__qualname__ == "with_locals.<locals>.captured" and inner.__module__ == "_glueprobe"
    assert g.with_locals.__qualname__ == "with_locals"

    holder = g.LocalsHolder()
    inner, result = holder.closure("x")
    assert result == (holder, "x")
    assert inner.__qualname__ == "LocalsHolder.closure.<locals>.captured"
    assert g.LocalsHolder.closure.__qualname__ == "LocalsHolder.closure"


def test_iterate_raises_where_the_iteration_fails():
    assert g.items(x for x in "abc") == ["a", "b", "c"]

    def broken():
        yield 1
        raise KeyError("gone")

    with pytest.raises(KeyError, match="gone"):
        g.items(broken())
    with pytest.raises(TypeError):
        g.items(5)


def test_a_stored_template_is_made_once():
    assert g.stored_template() is g.stored_template() and g.stored_template() == "<div>{{ data.x }}</div>"
