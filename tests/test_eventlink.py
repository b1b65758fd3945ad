"""Event chains (tidewell.tw_core.eventlink).

Most tests run a chain against a small fake component manager: `getcm`,
`update_cm` and `handle_event_data` are module attributes of the extension
module, looked up at call time, and `tidestream` is imported by the handler
only when a refresh is due, so a stand-in module in sys.modules["tidestream"]
receives the refreshes.  A few end-to-end tests run a click through the real
dispatcher and the real `tidestream`.
"""
import asyncio
import copy
import gc
import importlib
import inspect
import json
import sys
import threading
import types
import weakref

import pytest

import tidewell  # noqa: F401  (module aliases)

import fakes

E = importlib.import_module("tidewell.tw_core.eventlink")
EventChain = E.EventChain


# ---------------------------------------------------------------- fixtures

class Widget:
    """Stands for a widget handle: the chain reads only its `id`."""

    def __init__(self, cid):
        self.id = cid


class Handled:
    """What the fake `handle_event_data` returns: the event it was given and
    the chain's event data."""

    def __init__(self, event, event_data):
        self.event = event
        self.event_data = event_data

    def __repr__(self):
        return f"Handled({self.event!r}, {self.event_data!r})"

    def __eq__(self, other):
        return isinstance(other, Handled) and (self.event, self.event_data) == (other.event, other.event_data)


class Env:
    def __init__(self):
        self.components = {}
        self.log = []        # ("push", id), ("refresh",), ("step", name, args), ...

    # the component manager
    def getcm(self):
        return types.SimpleNamespace(components=self.components)

    def update_cm(self, cid):
        self.log.append(("push", cid))

    def add(self, cid="main_1", handlers=None):
        self.components[cid] = {"id": cid, "type": "vuetify", "page": "main",
                                "content": {"template": "<div/>", "options": {}}, "handlers": handlers}
        return Widget(cid)

    def refresh(self):
        self.log.append(("refresh",))

    def record(self, name):
        """A step that logs its arguments and returns `name`."""
        def step(*args):
            self.log.append(("step", name, args))
            return name
        return step

    def record_event(self, name):
        """A step of one parameter, the event."""
        def step(event):
            self.log.append(("step", name, (event,)))
            return name
        return step

    def steps(self):
        return [entry for entry in self.log if entry[0] != "push"]


@pytest.fixture
def env(monkeypatch):
    e = Env()
    monkeypatch.setattr(E, "getcm", e.getcm)
    monkeypatch.setattr(E, "update_cm", e.update_cm)
    monkeypatch.setattr(E, "handle_event_data", Handled)
    fake = types.ModuleType("tidestream")
    fake.refresh = e.refresh
    monkeypatch.setitem(sys.modules, "tidestream", fake)
    e.tidestream = fake
    return e


def handler_of(env, cid="main_1", event="click"):
    return env.components[cid]["handlers"][event]


# ---------------------------------------------------------------- construction and `then`

def test_new_chain_holds_its_arguments_and_installs_nothing(env):
    w = env.add()
    chain = EventChain(w)
    assert (chain.component, chain.event_type, chain.event_data, chain.queue) == (w, "click", None, [])
    chain = EventChain(component=w, event_type="onchange", event_data={"k": 1})
    assert (chain.event_type, chain.event_data) == ("onchange", {"k": 1})
    assert env.components["main_1"]["handlers"] is None and env.log == []
    assert str(inspect.signature(EventChain)) == "(component, event_type='click', event_data=None)"
    assert str(inspect.signature(EventChain.then)) == "(self, func=None, *args, **kwargs)"


def f(*args):
    return args


@pytest.mark.parametrize("args, kwargs, inputs, outputs", [
    ((), {}, None, None),
    ((5,), {}, 5, None),
    ((5, 6, 7), {}, 5, None),                      # only the first further positional counts
    ((5,), {"inputs": None}, None, None),          # the keyword wins, also when None
    ((5,), {"inputs": [1, 2]}, [1, 2], None),
    ((), {"outputs": "out", "other": 1}, None, "out"),   # other keywords are ignored
])
def test_then_step_inputs_and_outputs(env, args, kwargs, inputs, outputs):
    chain = EventChain(env.add())
    assert chain.then(f, *args, **kwargs) is chain
    assert chain.queue == [{"func": f, "inputs": inputs, "outputs": outputs}]
    assert list(chain.queue[0]) == ["func", "inputs", "outputs"]


def test_first_then_builds_once_later_ones_only_append(env):
    w = env.add()
    chain = EventChain(w).then(env.record("a"))
    handler = handler_of(env)
    assert env.log == [("push", "main_1")]
    chain.then(env.record("b")).then(env.record("c"))
    assert handler_of(env) is handler and env.log == [("push", "main_1")]
    assert len(chain.queue) == 3


def test_then_without_callable_appends_a_none_step(env):
    chain = EventChain(env.add()).then()
    assert chain.queue == [{"func": None, "inputs": None, "outputs": None}]


# ---------------------------------------------------------------- build

def test_build_of_missing_record_prints_and_installs_nothing(env, capsys):
    w = Widget("main_9")
    chain = EventChain(w)
    assert chain.build() is w
    assert capsys.readouterr().out == "[EventChain.build] ERROR: component main_9 not found in cm\n"
    assert env.log == []
    # the console line renders the id as an f-string would
    chain = EventChain(Widget(7))
    chain.build()
    assert capsys.readouterr().out == "[EventChain.build] ERROR: component 7 not found in cm\n"


def test_build_installs_the_handler_and_pushes(env):
    w = env.add(handlers=None)
    chain = EventChain(w, "onchange")
    assert chain.build() is w
    handlers = env.components["main_1"]["handlers"]
    assert list(handlers) == ["onchange"]
    assert env.log == [("push", "main_1")]


def test_build_keeps_other_events_and_replaces_the_own_one(env):
    other = env.record("other")
    earlier = env.record("earlier")
    w = env.add(handlers={"hover": other, "click": earlier})
    EventChain(w).build()
    handlers = env.components["main_1"]["handlers"]
    assert handlers["hover"] is other and handlers["click"] is not earlier


def test_build_on_record_without_handlers_key_raises(env):
    w = env.add()
    del env.components["main_1"]["handlers"]
    with pytest.raises(KeyError):
        EventChain(w).build()


def test_handler_is_a_plain_one_parameter_function(env):
    EventChain(env.add()).then(f)
    handler = handler_of(env)
    assert inspect.getfullargspec(handler).args == ["event"]
    assert str(inspect.signature(handler)) == "(event)"
    assert not inspect.iscoroutinefunction(handler)
    assert handler.__name__ == "handle_event"
    assert repr(handler) == str(handler) == "<function EventChain.build.<locals>.handle_event>"


def test_record_with_handler_deep_copies_and_encodes(env):
    EventChain(env.add()).then(f)
    record = env.components["main_1"]
    copied = copy.deepcopy(record)
    assert copied["handlers"]["click"] is record["handlers"]["click"]
    text = json.dumps(record, default=lambda o: True)
    assert json.loads(text)["handlers"] == {"click": True}


def test_chain_record_cycle_is_collected(env):
    class Handle:          # a handle that owns its record, as widget handles do
        pass

    w = Handle()
    w.id = "main_1"
    env.add()
    w.resource = env.components["main_1"]
    chain = EventChain(w).then(f)
    ref = weakref.ref(chain)
    env.components.clear()
    del w, chain
    gc.collect()
    assert ref() is None


# ---------------------------------------------------------------- running the steps

def run(env, *steps, event="ev", event_data=None):
    chain = EventChain(env.add(), event_data=event_data)
    for step in steps:
        chain.queue.append({"func": step[0], "inputs": step[1] if len(step) > 1 else None, "outputs": None})
    chain.build()
    env.log.clear()
    return handler_of(env)(event), chain


class ListKind(list):
    pass


@pytest.mark.parametrize("inputs, expected", [
    ([1, 2], (1, 2)),
    (ListKind([3]), (3,)),           # list subclasses are spread too
    ([], ()),
    ((1, 2), ((1, 2),)),             # a tuple is one argument
    (0, (0,)),
    ("", ("",)),
    ({"a": 1}, ({"a": 1},)),
])
def test_step_inputs_are_its_arguments(env, inputs, expected):
    assert run(env, (env.record("a"), inputs))[0] is None
    assert env.steps() == [("step", "a", expected)]


def test_inputs_win_over_the_previous_result(env):
    run(env, (env.record("a"),), (env.record("b"), [9]))
    assert env.steps() == [("step", "a", ()), ("refresh",), ("step", "b", (9,))]


@pytest.mark.parametrize("value", [0, "", False, [], "x"])
def test_a_result_that_is_not_none_feeds_the_next_step(env, value):
    got = []
    run(env, (lambda: value,), (lambda v: got.append(v),))
    assert got == [value] and type(got[0]) is type(value)


def test_next_step_without_parameters_is_called_again_without_the_result(env):
    calls = []

    def nothing():
        calls.append("nothing")

    run(env, (lambda: 5,), (nothing,))
    assert calls == ["nothing"]


def takes_none():
    return ("none",)


def takes_one(e):
    return ("one", e)


def takes_two(a, b):
    return ("two", a, b)  # pragma: no cover - never called with two arguments


def takes_many(*args):
    return ("many", args)


def takes_kwonly(e, *, k=1):
    return ("kwonly", e)


class Target:
    def alone(self):
        return ("alone", self)

    def one(self, e):
        return ("method", e)

    @classmethod
    def klass(cls):
        return ("class", cls)


TARGET = Target()
EVENT = Handled("ev", None)


@pytest.mark.parametrize("func, expected", [
    (takes_none, ("none",)),
    (takes_one, ("one", EVENT)),                  # the event as handle_event_data returned it
    (takes_kwonly, ("kwonly", EVENT)),            # keyword-only parameters are not counted
    (takes_many, ("many", ())),                   # *args counts nothing: called without arguments
    (TARGET.alone, ("alone", TARGET)),            # bound method: `self` is not a parameter the call passes
    (TARGET.one, ("method", EVENT)),
    (Target.klass, ("class", Target)),
])
def test_step_called_by_parameter_count(env, func, expected):
    results = []
    run(env, (func,), (results.append,))
    assert results == [expected]


def test_two_parameter_step_is_tried_without_arguments_then_with_the_event(env):
    # neither form fits: the second TypeError ends the chain
    later = env.record("later")
    with pytest.raises(TypeError, match="takes_two"):
        run(env, (takes_two,), (later,))
    assert env.steps() == []


def test_two_parameter_step_falls_back_to_the_event(env):
    calls = []

    def two(a=None, b=None):
        calls.append((a, b))
        if a is None:
            raise TypeError("needs the event")
        return "done"

    run(env, (two,))
    assert calls == [(None, None), (EVENT, None)]


def test_bound_builtin_method_without_parameters_is_called_without_the_event(env):
    items = [1, 2]
    run(env, (items.clear,))
    assert items == []


def test_uninspectable_step_is_called_without_arguments_first(env, monkeypatch):
    calls = []

    class Opaque:
        @property
        def __signature__(self):
            raise ValueError("no signature")

        def __call__(self, *args):
            calls.append(args)
            if not args:
                raise TypeError("wants the event")

    run(env, (Opaque(),))
    assert calls == [(), (EVENT,)]


def test_none_step_ends_the_chain_with_type_error(env):
    later = env.record("later")
    with pytest.raises(TypeError):
        run(env, (None,), (later,))
    assert env.steps() == []


def test_second_call_error_names_the_first_type_error_as_context(env):
    def wrapper(*args):
        if args:
            raise TypeError("first")
        raise ValueError("second")

    with pytest.raises(ValueError, match="second") as info:
        run(env, (lambda: 1,), (wrapper,))
    assert isinstance(info.value.__context__, TypeError) and str(info.value.__context__) == "first"


def test_failing_step_ends_the_chain_without_refresh(env):
    def bad(*args):
        raise ValueError("bad")

    with pytest.raises(ValueError, match="bad"):
        run(env, (env.record("a"),), (bad,), (env.record("c"),))
    assert env.steps() == [("step", "a", ()), ("refresh",)]


def test_step_without_a_key_raises_key_error(env):
    chain = EventChain(env.add()).then(env.record("a"))
    chain.queue.append({"func": env.record("b"), "inputs": None})
    with pytest.raises(KeyError, match="outputs"):
        handler_of(env)("ev")


# ---------------------------------------------------------------- refreshes

@pytest.mark.parametrize("count, refreshes", [(1, 0), (2, 1), (3, 2)])
def test_refresh_between_steps_never_after_the_last(env, count, refreshes):
    run(env, *[(env.record(str(i)),) for i in range(count)])
    log = env.steps()
    assert log.count(("refresh",)) == refreshes
    assert log[-1][0] == "step"
    assert [e[0] for e in log] == ["step"] + ["refresh", "step"] * (count - 1)


def test_refresh_is_looked_up_at_every_call(env):
    chain = EventChain(env.add()).then(env.record("a")).then(env.record("b"))
    calls = []
    env.tidestream.refresh = lambda: calls.append("new")
    handler_of(env)("ev")
    assert calls == ["new"]


@pytest.mark.parametrize("breakage", ["raises", "missing", "unimportable"])
def test_failed_refresh_is_dropped_and_the_chain_goes_on(env, monkeypatch, breakage):
    if breakage == "raises":
        def refresh():
            raise RuntimeError("socket gone")
        env.tidestream.refresh = refresh
    elif breakage == "missing":
        del env.tidestream.refresh
    else:
        monkeypatch.setitem(sys.modules, "tidestream", None)   # import raises ImportError
    run(env, (env.record("a"),), (env.record("b"),))
    assert [e for e in env.steps() if e[0] == "step"] == [("step", "a", ()), ("step", "b", ("a",))]


def test_refresh_with_arguments_is_not_given_any(env):
    got = []
    env.tidestream.refresh = lambda *a, **k: got.append((a, k))
    run(env, (env.record("a"),), (env.record("b"),))
    assert got == [((), {})]


# ---------------------------------------------------------------- the queue at run time

def test_steps_appended_after_build_run_at_the_next_event(env):
    chain = EventChain(env.add()).then(env.record("a"))
    handler = handler_of(env)
    chain.queue.append({"func": env.record("b"), "inputs": None, "outputs": None})
    env.log.clear()
    handler("ev")
    assert env.steps() == [("step", "a", ()), ("refresh",), ("step", "b", ("a",))]


def test_step_appended_during_the_run_is_reached_after_a_refresh(env):
    chain = EventChain(env.add())

    def grow():
        env.log.append(("step", "grow", ()))
        chain.queue.append({"func": env.record("late"), "inputs": None, "outputs": None})

    chain.then(grow)
    env.log.clear()
    handler_of(env)("ev")
    assert env.steps() == [("step", "grow", ()), ("refresh",), ("step", "late", ())]


def test_second_build_runs_the_steps_twice(env):
    chain = EventChain(env.add()).then(env.record("a"))
    chain.build()
    env.log.clear()
    handler_of(env)("ev")
    assert env.steps() == [("step", "a", ()), ("step", "a", ())]


# ---------------------------------------------------------------- event data and the earlier handler

def test_event_data_is_taken_at_build(env):
    seen = []
    chain = EventChain(env.add(), event_data={"k": 1})
    chain.then(lambda e: seen.append(e))
    chain.event_data = {"k": 2}
    handler_of(env)("raw")
    assert seen == [Handled("raw", {"k": 1})]


def test_real_event_data_merge_reaches_the_steps(env, monkeypatch):
    from tidewell.tw_core.base import Event
    from tidewell.tw_core.utils import handle_event_data
    monkeypatch.setattr(E, "handle_event_data", handle_event_data)
    seen = []
    EventChain(env.add(), event_data={"k": 2}).then(lambda e: seen.append(e))
    handler_of(env)(Event(value=3, data={"a": 1, "k": 1}))
    assert seen[0].value == 3 and seen[0].data == {"a": 1, "k": 2}


def test_earlier_handler_runs_first_with_the_raw_event(env):
    earlier = env.record("earlier")
    w = env.add(handlers={"click": earlier})
    EventChain(w).then(env.record_event("a"))
    env.log.clear()
    handler_of(env)("raw")
    # the earlier handler's result does not feed the steps
    assert env.steps() == [("step", "earlier", ("raw",)), ("step", "a", (Handled("raw", None),))]


def test_failing_earlier_handler_stops_before_the_steps(env):
    def earlier(event):
        raise ValueError("earlier")

    w = env.add(handlers={"click": earlier})
    EventChain(w).then(env.record("a"))
    env.log.clear()
    with pytest.raises(ValueError, match="earlier"):
        handler_of(env)("raw")
    assert env.steps() == []


def test_falsy_earlier_handler_is_skipped(env):
    w = env.add(handlers={"click": None})
    EventChain(w).then(env.record_event("a"))
    env.log.clear()
    handler_of(env)("raw")
    assert env.steps() == [("step", "a", (Handled("raw", None),))]


# A coroutine earlier handler must really run before the steps, on the loop
# that started the worker.

def chain_with_async_earlier(env, body):
    async def earlier(event):
        await asyncio.sleep(0)
        return body(event)

    w = env.add(handlers={"click": earlier})
    EventChain(w).then(env.record_event("step"))
    env.log.clear()
    return handler_of(env)


def test_async_earlier_handler_runs_on_the_loop_that_started_the_worker(env):
    seen = {}

    def body(event):
        seen["loop"] = asyncio.get_running_loop()
        seen["thread"] = threading.get_ident()
        env.log.append(("earlier", event))

    handler = chain_with_async_earlier(env, body)

    async def scenario():
        loop = asyncio.get_running_loop()

        def job():               # what the worker runner does: the start step, then the callable
            asyncio.set_event_loop(loop)
            try:
                return handler("raw"), threading.get_ident()
            finally:
                asyncio.set_event_loop(None)

        result, worker = await loop.run_in_executor(None, job)
        return loop, worker, result

    loop, worker, result = asyncio.run(scenario())
    assert result is None
    assert seen["loop"] is loop and seen["thread"] == threading.get_ident() != worker
    assert env.steps() == [("earlier", "raw"), ("step", "step", (Handled("raw", None),))]


def test_async_earlier_handler_error_ends_the_chain_in_the_worker(env):
    def body(event):
        raise ValueError("async bad")

    handler = chain_with_async_earlier(env, body)

    async def scenario():
        loop = asyncio.get_running_loop()

        def job():
            asyncio.set_event_loop(loop)
            try:
                handler("raw")
            finally:
                asyncio.set_event_loop(None)

        await loop.run_in_executor(None, job)

    with pytest.raises(ValueError, match="async bad"):
        asyncio.run(scenario())
    assert env.steps() == []


@pytest.mark.parametrize("where", ["main thread", "thread without a loop"])
def test_async_earlier_handler_without_a_known_loop_runs_on_its_own(env, where):
    def body(event):
        env.log.append(("earlier", event, asyncio.get_running_loop().is_running()))

    handler = chain_with_async_earlier(env, body)
    if where == "main thread":
        handler("raw")
    else:
        errors = []

        def work():
            try:
                handler("raw")
            except BaseException as e:   # pragma: no cover - reported below
                errors.append(e)

        t = threading.Thread(target=work)
        t.start()
        t.join()
        assert errors == []
    assert env.steps() == [("earlier", "raw", True), ("step", "step", (Handled("raw", None),))]


def test_async_earlier_handler_on_the_loop_thread_becomes_a_task(env):
    def body(event):
        env.log.append(("earlier", event))

    handler = chain_with_async_earlier(env, body)

    async def scenario():
        handler("raw")                       # must not wait for the loop it runs on
        assert env.steps() == [("step", "step", (Handled("raw", None),))]
        while not any(e[0] == "earlier" for e in env.log):
            await asyncio.sleep(0.001)
        await asyncio.sleep(0.01)

    asyncio.run(asyncio.wait_for(scenario(), 5))
    assert env.steps()[-1] == ("earlier", "raw")
    assert not E._pending_tasks


def test_sync_earlier_handler_returning_a_coroutine_is_awaited_too(env):
    async def later(event):
        env.log.append(("later", event))

    w = env.add(handlers={"click": lambda event: later(event)})
    EventChain(w).then(env.record("a"))
    env.log.clear()
    handler_of(env)("raw")
    assert env.steps()[0] == ("later", "raw")


# ---------------------------------------------------------------- with the real dispatcher and tidestream

def run_session(scenario):
    """Run scenario(state, sock, add) in a live session of the real
    `tidestream`; add(handlers) registers a component record and returns a
    handle-like object for it."""
    return fakes.run_session(
        lambda session: scenario(session.state, session.sock, lambda entries: Widget(session.add(entries))))


def refreshes(sock):
    """Page refreshes: server mutation messages carrying the whole page
    (a record push of `update_cm` is a "merge")."""
    return [f for f in sock.frames
            if f.get("type") == "server_mutation" and f["mutations"].get("mode") == "replace"]


@pytest.fixture
def real_stack(monkeypatch):
    from tidewell.tw_core import main, utils
    # the real component manager and event merge, whatever other tests patched
    monkeypatch.setattr(E, "getcm", main.getcm)
    monkeypatch.setattr(E, "update_cm", main.update_cm)
    monkeypatch.setattr(E, "handle_event_data", utils.handle_event_data)
    return importlib.import_module("tidewell.tw_modules.handlers")


def test_real_click_runs_the_chain_with_a_refresh_between_steps(real_stack):
    handlers = real_stack
    seen = []

    def first(event):
        seen.append(("first", event.value, threading.get_ident()))
        return event.value + 1

    def second(value):
        seen.append(("second", value))

    async def scenario(state, sock, add):
        w = add(None)
        EventChain(w, event_data={"k": 1}).then(first).then(second)
        await handlers.handle_component_event(state, w.id, "click", 41, {}, None)
        await fakes.wait_for(lambda: len(refreshes(sock)) >= 2)
        await asyncio.sleep(0.05)
        return sock

    sock = run_session(scenario)
    assert seen[0][:2] == ("first", 41) and seen[0][2] != threading.get_ident()
    assert seen[1] == ("second", 42)
    # one refresh between the two steps, one from the worker when the handler ends
    assert len(refreshes(sock)) == 2
    merges = [f for f in sock.frames if f.get("type") == "server_mutation" and f not in refreshes(sock)]
    assert merges and all(list(f["components"].values())[0]["handlers"] == {"click": True} for f in merges)


def test_real_click_awaits_an_async_earlier_handler(real_stack):
    handlers = real_stack
    order = []

    async def earlier(event):
        await asyncio.sleep(0.01)
        order.append(("earlier", event.value))

    async def scenario(state, sock, add):
        w = add({"click": earlier})
        EventChain(w).then(lambda e: order.append(("step", e.value)))
        await handlers.handle_component_event(state, w.id, "click", 7, {}, None)
        await fakes.wait_for(lambda: len(order) == 2 and refreshes(sock))
        return sock

    run_session(scenario)
    assert order == [("earlier", 7), ("step", 7)]


def test_real_worker_awaits_the_earlier_coroutine_on_the_serving_loop(real_stack):
    import tidestream

    def worker_loop():
        try:
            return asyncio.get_event_loop()
        except RuntimeError:
            return None

    async def probe():
        return await tidestream.thread(worker_loop)() is asyncio.get_running_loop()

    if not run_session(lambda state, sock, add: probe()):
        pytest.skip("the worker's start step does not make its loop the thread's event loop")

    handlers = real_stack
    seen = []

    async def earlier(event):
        seen.append(asyncio.get_running_loop())

    async def scenario(state, sock, add):
        w = add({"click": earlier})
        EventChain(w).then(lambda: None)
        await handlers.handle_component_event(state, w.id, "click", 1, {}, None)
        await fakes.wait_for(lambda: refreshes(sock))
        return asyncio.get_running_loop()

    loop = run_session(scenario)
    assert seen == [loop]
