"""Component event dispatch (tidewell.tw_modules.handlers).

Most tests run the dispatcher against a small stand-in for `tidestream`
installed as the module attribute `tw`, which records what the dispatcher
asks of the session layer.  A few end-to-end tests run against the real
`tidestream` and a session with a fake socket.
"""
import asyncio
import functools
import importlib.util
import inspect
import os
import subprocess
import sys
import textwrap
import threading
import uuid
from collections import OrderedDict

import pytest

import tidewell  # noqa: F401  (module aliases)
from tidewell.tw_core.base import Event
from tidewell.tw_modules import handlers

import fakes

MAIN_THREAD = threading.get_ident()


# ------------------------------------------------------------ stand-in for tidestream

class FakeTidestream(fakes.FakeTidestream):
    """The names the dispatcher looks up on `tidestream`, recording calls.
    `thread` works like the real decorator: the call goes to the loop's
    default thread pool, an exception becomes an "App Error" notification,
    and a page refresh follows."""

    Event = Event

    def __init__(self, components=None):
        super().__init__()
        self.components = {} if components is None else components
        self.jobs = []

    def get_active_components(self, state):
        self.log.append(("get_active_components", state))
        return self.components

    def thread(self, func):
        self.log.append(("thread", func))

        def wrapper(*args, **kwargs):
            job = asyncio.get_running_loop().run_in_executor(None, self._work, func, args, kwargs)
            self.jobs.append(job)
            return job
        return wrapper

    def _work(self, func, args, kwargs):
        try:
            return func(*args, **kwargs)
        except Exception as e:
            self.notify(title="App Error", msg=f"{type(e).__name__}: {e}", type="error", duration=0)
        finally:
            self.log.append(("refresh_page",))


def record(handler, page="main", content=None):
    handlers_dict = handler if isinstance(handler, dict) or handler is None else {"click": handler}
    return {"id": "main_1", "type": "vuetify", "page": page,
            "content": {"options": {}} if content is None else content,
            "handlers": handlers_dict}


@pytest.fixture
def fake(monkeypatch):
    ts = FakeTidestream()
    monkeypatch.setattr(handlers, "tw", ts)
    return ts


@pytest.fixture(autouse=True)
def clear_calls():
    CALLS.clear()
    yield
    CALLS.clear()


def dispatch(ts, state, cid="main_1", event="click", value=7, front_data=None, binary_data=None):
    """Run one dispatch and then wait for the worker jobs it started."""
    async def scenario():
        result = await handlers.handle_component_event(state, cid, event, value, front_data, binary_data)
        jobs, ts.jobs = ts.jobs, []
        await asyncio.gather(*jobs)
        return result
    return asyncio.run(scenario())


# ------------------------------------------------------------ event callables

CALLS = []


def remember(*args):
    CALLS.append((args, threading.get_ident()))


def takes_nothing():
    remember()


async def takes_nothing_async():
    await asyncio.sleep(0)
    remember()


def takes_event(event):
    remember(event)


async def takes_event_async(event):
    remember(event)


def takes_state(state, value):
    remember(state, value)


async def takes_state_async(state, value):
    remember(state, value)


def takes_default(state, value=None):
    remember(state, value)


def takes_varargs(*args):
    remember(*args)


def takes_kwonly(event, *, flag=1):
    remember(event)


def takes_kwargs(state, value, **extra):
    remember(state, value)


class Widget:
    def on_change(self, state, value):
        remember(state, value)


# Database-like by name, parameter or source text.
def on_feedback():
    remember()


def load_database_rows():
    remember()


def run_sql_report():
    remember()


def save(db):
    remember(db)


def on_save(event):
    # commit the rows before answering
    remember(event)


def on_refresh():
    remember("execute")


class SqliteJob:
    """A callable object without __name__ whose text form names a database."""

    def __call__(self, state, value):
        remember(state, value)

    def __str__(self):
        return "SqliteJob"


class OddName:
    """A callable whose __name__ is no text and whose source cannot be read."""

    __name__ = 5

    def __call__(self, state, value):
        remember(state, value)


_hidden = {"remember": remember}
exec(textwrap.dedent("""
    def hidden_source():
        remember("execute commit")
"""), _hidden)
hidden_source = _hidden["hidden_source"]   # no source file: the source test is negative


async def on_db_update():
    remember()


# ------------------------------------------------------------ module surface

def test_module_surface():
    sig = {name: str(inspect.signature(getattr(handlers, name)))
           for name in ("handle_component_event", "media_handler", "media_handler2")}
    assert sig == {
        "handle_component_event": "(session_state, target_id, type, value, front_data, binary_data)",
        "media_handler": "(request)",
        "media_handler2": "(scope, receive, send, **kwargs)",
    }
    for name in sig:
        assert inspect.iscoroutinefunction(getattr(handlers, name)), name
    assert asyncio.run(handlers.media_handler(object())) is None
    assert asyncio.run(handlers.media_handler2(1, 2, 3, extra=4)) is None
    assert handlers.inspect is inspect and handlers.BytesIO.__name__ == "BytesIO"
    assert handlers.traceback is sys.modules["traceback"]
    with pytest.raises(TypeError):
        handlers.handle_component_event({}, "main_1")
    with pytest.raises(TypeError):
        handlers.handle_component_event({}, "main_1", "click", 1, None, None, extra=1)


def test_import_prints_banner_and_binds_tidestream():
    out = fakes.import_with_recorded_banner("tidewell.tw_modules.handlers")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[-2:] == ["True", "True"]


# ------------------------------------------------------------ calling by parameter count

@pytest.mark.parametrize("handler, shape, place", [
    (takes_nothing, "none", "thread"),
    (takes_nothing_async, "none", "loop"),
    (takes_event, "event", "thread"),
    (takes_event_async, "event", "loop"),
    (takes_state, "state", "thread"),
    (takes_state_async, "state", "loop"),
    (takes_default, "state", "thread"),
    (takes_varargs, "none", "thread"),
    (takes_kwonly, "event", "thread"),
    (takes_kwargs, "state", "thread"),
    (Widget().on_change, "state", "thread"),
    # database-like: inline on the loop
    (on_feedback, "none", "loop"),
    (load_database_rows, "none", "loop"),
    (run_sql_report, "none", "loop"),
    (save, "event", "loop"),
    (on_save, "event", "loop"),
    (on_refresh, "none", "loop"),
    (SqliteJob(), "state", "loop"),
    # tests that cannot be made count as negative
    (OddName(), "state", "thread"),
    (hidden_source, "none", "thread"),
    # a coroutine function is awaited whatever its name says
    (on_db_update, "none", "loop"),
], ids=lambda v: v if isinstance(v, str) else getattr(v, "__qualname__", type(v).__name__))
def test_dispatch_table(fake, handler, shape, place):
    fake.components["main_1"] = record(handler)
    state = {"socket": None, "cid": None}
    result = dispatch(fake, state)
    # the worker job's future comes back (the server answers the event when it settles)
    assert (asyncio.isfuture(result) and result.done()) if place == "thread" else result is None

    assert len(CALLS) == 1
    args, where = CALLS[0]
    if shape == "none":
        assert all(isinstance(a, str) for a in args)
    elif shape == "event":
        assert len(args) == 1 and isinstance(args[0], Event) and args[0].value == 7
    else:
        assert args == (state, 7) and args[0] is state
    threads = fake.entries("thread")
    if place == "thread":
        assert where != MAIN_THREAD
        assert len(threads) == 1 and fake.entries("refresh_page") == [("refresh_page",)]
        if shape == "none":
            assert threads[0][1] is handler      # handed to the worker as it is
    else:
        assert where == MAIN_THREAD
        assert threads == [] and fake.entries("refresh_page") == []
    assert state["cid"] == "main_1"
    assert fake.entries("notify") == []


@pytest.mark.parametrize("handler", [takes_event, takes_state], ids=["event", "state"])
def test_worker_gets_a_plain_parameterless_wrapper(fake, handler):
    fake.components["main_1"] = record(handler)
    dispatch(fake, {})
    dispatch(fake, {})
    (_, wrapper), (_, second) = fake.entries("thread")
    assert wrapper is not handler and second is not wrapper
    assert str(inspect.signature(wrapper)) == "()"
    assert wrapper.__signature__ is second.__signature__     # worked out once, not per event
    assert "0x" not in repr(wrapper) and "0x" not in str(wrapper)
    CALLS.clear()
    wrapper()                     # calls the handler again with the same arguments
    assert len(CALLS) == 1


# ------------------------------------------------------------ parameter count without inspect

class AskingInspect:
    """`inspect` that records which callables it is asked about."""

    def __init__(self):
        self.asked = []
        self.sources = []

    def __getattr__(self, name):
        return getattr(inspect, name)

    def getfullargspec(self, func):
        self.asked.append(("getfullargspec", func))
        return inspect.getfullargspec(func)

    def iscoroutinefunction(self, func):
        self.asked.append(("iscoroutinefunction", func))
        return inspect.iscoroutinefunction(func)

    def getsource(self, obj):
        self.sources.append(obj)
        return inspect.getsource(obj)


@pytest.fixture
def asking(monkeypatch):
    spy = AskingInspect()
    monkeypatch.setattr(handlers, "inspect", spy)
    return spy


def two(a, b):
    remember(a, b)


def positional_only(a, /, b):
    remember(a, b)


def defaults_and_rest(a, b=1, *rest, c=2, **kw):
    remember(a, b)


def only_keywords(*, db=None):          # keyword-only names are not counted, nor tested
    remember()


def upper_marker(state, my_DB):         # parameter test on the lower-cased name
    remember(state, my_DB)


async def two_async(a, b):
    remember(a, b)


def three(tag, a, b):
    remember(a, b)


async def three_async(tag, a, b):
    remember(a, b)


class Shapes:
    def method(self, a, b):
        remember(a, b)

    def only_self(self, *got):          # a bound method counts its self
        remember(*got)

    async def method_async(self, a, b):
        remember(a, b)

    @classmethod
    def klass(cls, a, b):
        remember(a, b)

    @staticmethod
    def static(a):
        remember(a)

    def three_m(self, tag, *got):
        remember(*got)

    partial_method = functools.partialmethod(three_m, "tag")

    def __call__(self, a, b):
        remember(a, b)


def explicit(*got):
    remember(*got)


explicit.__signature__ = inspect.Signature([inspect.Parameter("x", inspect.Parameter.POSITIONAL_OR_KEYWORD)])


def text_signed(*got):
    remember(*got)


text_signed.__text_signature__ = "(db, value)"


def inner(a, b):
    pass


@functools.wraps(inner)
def wrapped_up(*got):                   # getfullargspec does not follow __wrapped__
    remember(*got)


CODE = set()                                       # read from the code object
ARGS = {"getfullargspec"}                           # a function with a signature of its own
BOTH = {"getfullargspec", "iscoroutinefunction"}    # not a plain function or method


@pytest.mark.parametrize("handler, asked_inspect", [
    (two, CODE),
    (positional_only, CODE),
    (defaults_and_rest, CODE),
    (only_keywords, CODE),
    (takes_varargs, CODE),
    (upper_marker, CODE),
    (lambda event: remember(event), CODE),
    (two_async, CODE),
    (Shapes().method, CODE),
    (Shapes().only_self, CODE),
    (Shapes().method_async, CODE),
    (Shapes.klass, CODE),
    (Shapes.static, CODE),
    (wrapped_up, CODE),
    (explicit, ARGS),
    (text_signed, ARGS),
    (functools.partial(three, "tag"), BOTH),
    (Shapes().partial_method, BOTH),
    (functools.partial(three_async, "tag"), BOTH),
    (Shapes(), BOTH),
], ids=["function", "positional only", "defaults and rest", "keyword only", "varargs", "upper-case marker",
        "lambda", "coroutine function", "method", "method of self only", "coroutine method", "classmethod",
        "staticmethod", "functools.wraps", "__signature__", "__text_signature__", "partial",
        "partial of a coroutine function", "partialmethod", "callable object"])
def test_parameter_count_agrees_with_inspect(fake, asking, handler, asked_inspect):
    """The count (and names) read from a code object give what inspect gives;
    whatever is not a plain function or method, or carries a signature of its
    own, is asked of inspect."""
    args = inspect.getfullargspec(handler).args
    coroutine = inspect.iscoroutinefunction(handler)
    fake.components["main_1"] = record(handler)
    state = {}
    dispatch(fake, state)

    (got, where), = CALLS
    if len(args) == 0:
        assert got == ()
    elif len(args) == 1:
        assert len(got) == 1 and isinstance(got[0], Event) and got[0].value == 7
    else:
        assert got == (state, 7)
    # the name test reads the text form of what has no __name__ (a partial, a callable object), and
    # that holds an address: it may hold "db" too
    name = getattr(handler, "__name__", None)
    name = (str(handler) if name is None else name).lower()
    database_like = not coroutine and (any("db" in a.lower() for a in args)
                                       or any(k in name for k in ("db", "database", "sql", "sqlite")))
    assert (where == MAIN_THREAD) == (coroutine or database_like)
    assert bool(fake.entries("thread")) == (not coroutine and not database_like)
    assert {kind for kind, func in asking.asked if func is handler} == asked_inspect


def glue_function(name, params):
    """A function of the glue library that returns its bound arguments."""
    import _glueprobe
    return _glueprobe.make_function(name, params)


@pytest.mark.parametrize("params, names", [
    ([("arg", "a")], ["a"]),
    ([("arg", "state"), ("arg", "value"), ("*", "rest")], ["state", "value"]),
    ([("*", "rest"), ("kwonly", "db", None)], []),
], ids=["one", "two", "none"])
def test_glue_functions_are_asked_of_inspect(fake, asking, params, names):
    handler = glue_function("echo", params)
    assert inspect.getfullargspec(handler).args == names
    fake.components["main_1"] = record(handler)
    state = {}

    async def scenario():
        await handlers.handle_component_event(state, "main_1", "click", 7, None, None)
        return await asyncio.gather(*fake.jobs)

    (bound,) = asyncio.run(scenario())
    received = [bound[n] for n in names]
    assert received == [[], [bound.get("a")], [state, 7]][len(names)]
    if names == ["a"]:
        assert isinstance(bound["a"], Event)
    assert ("getfullargspec", handler) in asking.asked


def test_a_builtin_without_signature_is_reported_as_inspect_fails(fake, capsys):
    with pytest.raises(TypeError) as failure:
        inspect.getfullargspec(max)
    fake.components["main_1"] = record(max)
    dispatch(fake, {})
    (notify,) = fake.entries("notify")
    assert notify[1]["msg"] == f"TypeError: {failure.value}"
    assert "An error occurred in event handler" in capsys.readouterr().out


# ------------------------------------------------------------ the source test, reused

def file_module(tmp_path, name, body):
    """Load a module from a file of its own; its `remember` is this test's."""
    path = tmp_path / f"{name}.py"
    path.write_text(textwrap.dedent(body))
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.remember = remember
    return module, path


def test_source_test_is_reused_while_the_file_is_unchanged(fake, asking, tmp_path):
    name = f"events_{uuid.uuid4().hex[:8]}"
    module, path = file_module(tmp_path, name, """
        def on_look():
            remember()
    """)
    handler = module.on_look
    fake.components["main_1"] = record({"click": handler, "go": takes_nothing_async})

    def click():
        CALLS.clear()
        dispatch(fake, {})
        return "loop" if CALLS[0][1] == MAIN_THREAD else "thread"

    assert [click(), click()] == ["thread", "thread"]
    dispatch(fake, {}, event="go")
    assert asking.sources == [handler]                 # read once; never for a coroutine function

    # The file changes under the loaded function: its source is read again.
    path.write_text(path.read_text() + "    # commit the rows first\n")
    assert click() == "loop"
    assert asking.sources == [handler, handler]
    assert click() == "loop" and len(asking.sources) == 2

    # A new modification time alone is a change too.
    stat = path.stat()
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000_000))
    assert click() == "loop" and len(asking.sources) == 3

    # Once the file is gone, the source cannot be read: the test is negative.
    path.unlink()
    assert click() == "thread" and len(asking.sources) == 4


def test_source_without_a_file_is_read_on_every_event(fake, asking):
    fake.components["main_1"] = record(hidden_source)
    dispatch(fake, {})
    dispatch(fake, {})
    assert asking.sources == [hidden_source, hidden_source]


def test_source_test_reads_the_wrapped_function(fake, tmp_path):
    name = f"events_{uuid.uuid4().hex[:8]}"
    module, _ = file_module(tmp_path, name, """
        import functools

        def on_store(event):
            # rollback when the form is incomplete
            remember(event)

        def logged(func):
            @functools.wraps(func)
            def call(event):
                return func(event)
            return call

        handler = logged(on_store)
    """)
    fake.components["main_1"] = record(module.handler)
    dispatch(fake, {})
    assert CALLS[0][1] == MAIN_THREAD          # the source of on_store holds a marker


@pytest.mark.parametrize("comment", [
    "COMMIT later",
    "commİt",                  # lower-cases to "commi" + combining dot + "t"
    "rollbac\u212a",           # KELVIN SIGN lower-cases to "k"
    "ＥＸＥＣＵＴＥ",            # full-width letters stay full-width
    "sqlıte",                  # dotless i stays dotless
])
def test_markers_are_matched_as_str_lower_matches_them(fake, tmp_path, comment):
    name = f"events_{uuid.uuid4().hex[:8]}"
    module, _ = file_module(tmp_path, name, f"""
        def on_look():
            # {comment}
            remember()
    """)
    fake.components["main_1"] = record(module.on_look)
    dispatch(fake, {})
    markers = ("db[", "db.", "sqlite", "execute", "commit", "rollback")
    expected = any(m in inspect.getsource(module.on_look).lower() for m in markers)
    assert (CALLS[0][1] == MAIN_THREAD) == expected


def test_dispatcher_does_not_wait_for_a_worker(fake):
    release = threading.Event()
    started = threading.Event()

    def slow():
        started.set()
        release.wait(5)
        remember()

    fake.components["main_1"] = record(slow)

    async def scenario():
        await handlers.handle_component_event({}, "main_1", "click", 1, None, None)
        assert started.wait(5)
        assert CALLS == []            # the dispatch is over, the handler is still running
        release.set()
        await asyncio.gather(*fake.jobs)

    asyncio.run(scenario())
    assert len(CALLS) == 1


# ------------------------------------------------------------ lookup and page

def test_unknown_component_id(fake):
    state = {"cid": None}
    assert dispatch(fake, state, cid="main_99") is None
    assert fake.log == [("get_active_components", state)]
    assert state == {"cid": None}


@pytest.mark.parametrize("entry", [None, {}], ids=["None", "empty"])
def test_record_without_handlers(fake, entry):
    fake.components["main_1"] = record(entry, page="second_about")
    state = {}
    dispatch(fake, state)
    assert fake.log == [("get_active_components", state)]
    assert fake.config.cp == "before" and state == {}


@pytest.mark.parametrize("entries", [{"other": takes_nothing}, {"click": None}],
                         ids=["no entry", "entry None"])
def test_event_without_callable_still_moves_the_page(fake, entries):
    fake.components["main_1"] = record(entries, page="second_about")
    state = {}
    assert dispatch(fake, state) is None
    assert fake.log[1:] == [("set_context_var", "<context_page>", "second_about"),
                            ("config", "cp", "second_about")]
    assert state == {} and CALLS == []


@pytest.mark.parametrize("page", ["second_system_custom_footer", "second_system_custom_header"])
def test_system_pages_do_not_move_the_page(fake, page):
    fake.components["main_1"] = record(on_feedback, page=page)
    state = {}
    dispatch(fake, state)
    assert fake.entries("set_context_var") == [] and fake.entries("config") == []
    assert len(CALLS) == 1 and state["cid"] == "main_1"


def test_page_is_set_before_the_handler_runs(fake):
    def on_look():
        remember(fake.config.cp)

    fake.components["main_1"] = record(on_look, page="second_reports___daily")
    dispatch(fake, {})
    assert [e[0] for e in fake.log[:4]] == ["get_active_components", "set_context_var", "config", "thread"]
    assert CALLS[0][0] == ("second_reports___daily",)


# ------------------------------------------------------------ an event nobody handles

def unique(prefix="main"):
    return f"{prefix}_{uuid.uuid4().hex[:8]}"


def unhandled_lines(out):
    return [line for line in out.splitlines() if "has no handler" in line or "further ones" in line]


def test_event_without_handler_is_reported_once_per_component_and_event(fake, capsys):
    wired, bare = unique(), unique()
    fake.components[wired] = record({"click": takes_nothing, "change": None})
    fake.components[bare] = record(None)
    for cid, event in [(wired, "clik"), (wired, "clik"), (wired, "change"), (wired, "click"),
                       (bare, "click"), (bare, "click"), (bare, "input"), (unique(), "click")]:
        dispatch(fake, {}, cid=cid, event=event)
    assert unhandled_lines(capsys.readouterr().out) == [
        f"event 'clik' of component '{wired}' has no handler and is ignored (handlers: 'click', 'change'); "
        "reported once per component and event",
        f"event 'click' of component '{bare}' has no handler and is ignored (the component has no handlers); "
        "reported once per component and event",
        f"event 'input' of component '{bare}' has no handler and is ignored (the component has no handlers); "
        "reported once per component and event",
    ]
    assert len(CALLS) == 1 and fake.entries("notify") == []


def test_unhandled_event_line_quotes_at_most_200_characters(fake, capsys):
    cid = unique()
    fake.components[cid] = record({"click": takes_nothing})
    dispatch(fake, {}, cid=cid, event="\u00e9" * 5000)
    dispatch(fake, {}, cid=cid, event="\u00e9" * 5000)
    (line,) = unhandled_lines(capsys.readouterr().out)
    assert f"event {'é' * 200!r}... (5000 characters) of component '{cid}'" in line
    assert "é" * 201 not in line and len(line) < 400


def test_unhandled_events_are_reported_up_to_a_bound():
    code = textwrap.dedent("""
        import asyncio, types
        import tidewell
        from tidewell.tw_modules import handlers

        record = {"id": "main_1", "page": "main", "content": {}, "handlers": {"click": print}}
        handlers.tw = types.SimpleNamespace(
            get_active_components=lambda state: {"main_1": record},
            set_context_var=lambda var, value: None, context_page=None,
            config=types.SimpleNamespace(cp="main"))

        async def main():
            for i in range(300):
                await handlers.handle_component_event({}, "main_1", f"e{i}", None, None, None)
            print("done")

        asyncio.run(main())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                         cwd=fakes.ROOT)
    assert out.returncode == 0, out.stderr
    lines = unhandled_lines(out.stdout)
    assert len(lines) == 257 and "'e255'" in lines[255]
    assert lines[-1] == "events without a handler: 256 component/event pairs reported, further ones are not"
    assert out.stdout.rstrip().endswith("done")


# ------------------------------------------------------------ the Event

@pytest.mark.parametrize("front_data, content, expected", [
    ({"a": 1, "k": 1}, {"options": {"eventData": {"k": 2}}}, {"a": 1, "k": 2}),
    ("x", {"options": {"eventData": {"k": 2}}}, {"frontend_data": "x", "component_data": {"k": 2}}),
    (None, {"options": {"eventData": [1, 2]}}, {"frontend_data": None, "component_data": [1, 2]}),
    ({"a": 1}, {"options": {"eventData": "tag"}}, {"frontend_data": {"a": 1}, "component_data": "tag"}),
    (OrderedDict(a=1), {"options": {"eventData": OrderedDict(b=2)}}, {"a": 1, "b": 2}),
    ({}, {"options": {"eventData": {}}}, {}),
    ({"a": 1}, {"options": {"eventData": None}}, "front"),
    ({"a": 1}, {"options": {"label": "x"}}, "front"),
    ({"a": 1}, {"template": "<div/>"}, "front"),
], ids=["dict+dict", "text+dict", "None+list", "dict+text", "subclasses", "empty", "eventData None",
        "no eventData", "no options"])
def test_event_data_merge(fake, front_data, content, expected):
    fake.components["main_1"] = record(save, content=content)
    dispatch(fake, {}, front_data=front_data)
    (event,), _ = CALLS[0]
    if expected == "front":
        assert event.data is front_data
    else:
        assert type(event.data) is dict and event.data == expected
        assert event.data is not front_data
        if isinstance(front_data, dict):
            assert list(event.data) == list(expected)


@pytest.mark.parametrize("payload, read, length", [
    (None, b"", 0),
    (b"", b"", 0),
    (b"hello", b"hello", 5),
    (bytearray(b"\x00\x01\x02"), b"\x00\x01\x02", 3),
])
def test_event_fields(fake, payload, read, length):
    fake.components["main_1"] = record(save)
    dispatch(fake, {}, value={"v": 1}, front_data={"f": 1}, binary_data=payload)
    (event,), _ = CALLS[0]
    assert event.value == {"v": 1} and event.data == {"f": 1}
    assert event.bytes_io.tell() == 0 and event.bytes_io.read() == read
    assert event.bytes_len == length
    assert set(vars(event)) == {"value", "data", "bytes_io", "bytes_len"}


# ------------------------------------------------------------ errors

# the exception's type with its message, staying until closed
APP_ERROR = ("notify", {"title": "App Error", "msg": "ValueError: x", "type": "error", "duration": 0})
ERROR_LINE = "\n\nAn error occurred in event handler: x\n\n\n"


def on_sql_fail(event):
    raise ValueError("x")


async def on_async_fail(state, value):
    await asyncio.sleep(0)
    raise ValueError("x")


def fail_x(*args, **kwargs):
    raise ValueError("x")


def set_failing(ts, name):
    if name == "thread":
        ts.thread = fail_x
    elif name == "wrapper":
        ts.thread = lambda func: fail_x
    elif name == "Event":
        ts.Event = fail_x


@pytest.mark.parametrize("handler, broken, frame", [
    (on_sql_fail, None, "on_sql_fail"),          # inline: reported by the inline call
    (on_async_fail, None, "on_async_fail"),      # awaited: reported by the dispatcher
    (takes_nothing, "thread", "fail_x"),         # the thread decorator fails
    (takes_nothing, "wrapper", "fail_x"),        # scheduling the worker fails
    (takes_event, "Event", "fail_x"),            # building the Event fails
], ids=["inline", "coroutine", "thread", "wrapper", "event"])
def test_error_is_reported_once(fake, capsys, handler, broken, frame):
    set_failing(fake, broken)
    fake.components["main_1"] = record(handler)
    assert dispatch(fake, {}) is None
    out, err = capsys.readouterr()
    assert out == ERROR_LINE
    assert err.count("Traceback (most recent call last)") == 1
    assert f"in {frame}" in err and err.rstrip().endswith("ValueError: x")
    assert fake.entries("notify") == [APP_ERROR]
    assert CALLS == []


def test_worker_error_is_left_to_thread(fake, capsys):
    def on_look():
        raise ValueError("x")

    fake.components["main_1"] = record(on_look)
    job = dispatch(fake, {})
    assert job.done() and job.result() is None
    out, err = capsys.readouterr()
    assert out == "" and err == ""
    assert fake.entries("notify") == [APP_ERROR]     # the one sent by the worker
    assert fake.log[-1] == ("refresh_page",)


def test_unusable_callable_is_reported(fake, capsys):
    fake.components["main_1"] = record(42)
    assert dispatch(fake, {}) is None
    out, _ = capsys.readouterr()
    (notify,) = fake.entries("notify")
    assert notify[1]["title"] == "App Error" and notify[1]["type"] == "error"
    assert notify[1]["msg"].startswith("TypeError: ") and notify[1]["duration"] == 0
    assert out == f"\n\nAn error occurred in event handler: {notify[1]['msg'].removeprefix('TypeError: ')}\n\n\n"


class Stop(BaseException):
    pass


def on_db_stop():
    raise Stop()


async def cancelled():
    raise asyncio.CancelledError()


@pytest.mark.parametrize("handler, exc", [(on_db_stop, Stop), (cancelled, asyncio.CancelledError)])
def test_exceptions_outside_the_ordinary_kind_pass(fake, capsys, handler, exc):
    fake.components["main_1"] = record(handler)
    with pytest.raises(exc):
        dispatch(fake, {})
    assert capsys.readouterr().out == "" and fake.entries("notify") == []


def no_components(state):
    raise RuntimeError("session gone")


@pytest.mark.parametrize("setup, exc", [
    (lambda ts: setattr(ts, "get_active_components", no_components), RuntimeError),
    (lambda ts: ts.components.update(main_1={"handlers": {"click": takes_nothing}}), KeyError),
    (lambda ts: ts.components.update(main_1={"page": "main"}), KeyError),
], ids=["listing fails", "no page", "no handlers key"])
def test_lookup_failures_propagate(fake, setup, exc):
    setup(fake)
    with pytest.raises(exc):
        dispatch(fake, {})
    assert fake.entries("notify") == []


# ------------------------------------------------------------ end to end with tidestream

def run_session(scenario):
    """Run scenario(state, socket, add) in a live session of the real
    tidestream; add(handlers) registers a component and returns its id."""
    return fakes.run_session(lambda session: scenario(session.state, session.sock, session.add))


def commands(sock, name):
    return [f["data"] for f in sock.frames if f.get("type") == "server_command" and f.get("func") == name]


def mutations(sock):
    return [f for f in sock.frames if f.get("type") == "server_mutation"]


def test_real_tidestream_is_the_module_tw():
    assert handlers.tw is sys.modules["tidewell.tidestream"]


def test_real_worker_error_notifies_then_refreshes(capsys):
    def on_look(state, value):
        remember(state, value)
        raise ValueError("bad")

    async def scenario(state, sock, add):
        cid = add({"click": on_look})
        job = await handlers.handle_component_event(state, cid, "click", 3, {}, None)
        assert await job is None      # the worker job's future
        await fakes.wait_for(lambda: mutations(sock))
        return state, cid, sock

    state, cid, sock = run_session(scenario)
    assert CALLS[0][0] == (state, 3) and CALLS[0][1] != MAIN_THREAD
    assert state["cid"] == cid
    assert commands(sock, "notify")[0]["title"] == "App Error"
    assert commands(sock, "notify")[0]["msg"] == "ValueError: bad"
    kinds = [f.get("type") for f in sock.frames]
    assert kinds.index("server_command") < kinds.index("server_mutation")
    assert "线程执行出错: bad" in capsys.readouterr().out


def test_real_coroutine_error_is_one_notification(capsys):
    async def on_async(event):
        remember(event.value, event.bytes_len)
        raise ValueError("x")

    async def scenario(state, sock, add):
        cid = add({"click": on_async})
        await handlers.handle_component_event(state, cid, "click", 3, {}, b"abc")
        await fakes.wait_for(lambda: commands(sock, "notify"))
        await asyncio.sleep(0.1)
        return sock

    sock = run_session(scenario)
    assert CALLS[0][0] == (3, 3)
    assert commands(sock, "notify") == [{"title": "App Error", "msg": "ValueError: x", "type": "error", "duration": 0,
                                         "position": "top-right", "dangerouslyUseHTMLString": False}]
    assert mutations(sock) == []                 # nothing is sent after an awaited callable
    assert capsys.readouterr().out.count("An error occurred in event handler: x") == 1


# ------------------------------------------------------------ parameter counts

class ThreeWithSelf:
    def on_click(self, state, value):
        remember("method", value)


def three_required(a, b, c):
    remember("three", a, b, c)              # pragma: no cover - never called


def three_with_default(state, value, extra=None):
    remember("default", value, extra)


@pytest.mark.parametrize("handler, called", [
    (three_required, []),
    (three_with_default, [("default", 7, None)]),
    (ThreeWithSelf().on_click, [("method", 7)]),
])
def test_a_handler_no_call_fits_gets_one_line(fake, capsys, handler, called):
    """Three parameters without defaults: one console line with the rule and the handler's file
    and line, no call and no error report; a handler the (state, value) call fits is called."""
    CALLS.clear()
    fake.components["main_1"] = record(handler)
    dispatch(fake, {})
    out = capsys.readouterr().out
    assert [args for args, _ in CALLS] == called and fake.entries("notify") == []
    if called:
        assert "takes" not in out
    else:
        line = f"event handler three_required ({__file__}:{three_required.__code__.co_firstlineno}) takes 3 " \
               "parameters and is not called: an event handler takes none, the event, or the session state " \
               "and the value\n"
        assert out == line
