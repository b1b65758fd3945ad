// Module tidewell.tw_core.eventlink: event chains.
//
// An `EventChain` runs several callables in a row behind one event of one
// widget, each fed by the result of the one before, and refreshes the page
// between them.  `build` installs one handler, `handle_event(event)`, in the
// widget's component record under the chain's event name.  The event
// dispatcher sees an ordinary function of one parameter and runs it in a
// worker thread through `tidestream.thread`, which sends the page state once
// more when the handler returns.
//
// Like a Python module it imports its neighbours at load (`import inspect,
// asyncio, threading`, `from .main import getcm, update_cm`, `from .utils
// import handle_event_data`) and keeps them as module attributes, looked up
// again at every use so that they can be replaced at run time.  `tidestream`
// is imported by its top-level name only when a refresh is due: it imports
// the widget modules, which import this one.
//
// The handler, and everything it captures (the chain, the event data, the
// handler it replaced), is a function object of the glue library: the
// dispatcher can count its one parameter, the garbage collector sees its
// captures, `copy.deepcopy` returns it unchanged, JSON encoding writes `true`
// for it, and its text form carries no address.
//
// Earlier handler that returns a coroutine (an `async def` handler the widget
// registered before the chain): the coroutine is run to its end before the
// steps, on the event loop that started the worker:
//   - in a worker thread, the loop is the thread's current event loop
//     (`asyncio.get_event_loop()`), which the worker's start step sets to the
//     loop it was started from; the worker waits with
//     `asyncio.run_coroutine_threadsafe(coro, loop).result()`, so the
//     coroutine's exception ends the chain as a step's would;
//   - on the loop's own thread (the handler called directly by a coroutine)
//     the handler cannot wait for the loop it blocks: the coroutine becomes a
//     task that runs once the handler has returned;
//   - with no running loop known (a plain script, a test) it runs to its end
//     on a private loop (`asyncio.run`).
// The main thread is never asked for its current loop: asyncio would create
// one there on the fly.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;

namespace {

// ---------------------------------------------------------------- small helpers

// Module global `name` of the module that made function `fn`, looked up now.
Ref global(PyObject *fn, PyObject *name) { return tw::borrow(tw::fn_global(fn, name)); }

bool is_ordinary(const tw::Error &e) { return e.matches(PyExc_Exception); }

// ---------------------------------------------------------------- page refresh

// tidestream.refresh() between two steps; a failure, of the import too, is
// dropped and the chain goes on.
void refresh_page() {
    try {
        Ref tidestream = tw::import("tidestream");
        tw::call(tw::getattr(tidestream, "refresh"_n));
    } catch (tw::Error &e) {
        if (!is_ordinary(e)) throw;
    }
}

// ---------------------------------------------------------------- coroutines

// Runs the coroutine `coro` that the earlier handler returned (see the notes
// at the top of this file).
void run_coroutine(PyObject *fn, PyObject *coro) {
    Ref asyncio = global(fn, "asyncio"_n);
    Ref running = tw::call_method(asyncio, "_get_running_loop"_n);
    if (!running.is_none()) {
        // On the loop's thread: a task, kept alive until it is done.
        Ref task = tw::call_method(running, "create_task"_n, coro);
        Ref pending = global(fn, "_pending_tasks"_n);
        tw::call_method(pending, "add"_n, task);
        tw::call_method(task, "add_done_callback"_n, tw::getattr(pending, "discard"_n));
        return;
    }
    Ref loop = tw::none();
    Ref threading = global(fn, "threading"_n);
    Ref current = tw::call_method(threading, "current_thread"_n);
    Ref main = tw::call_method(threading, "main_thread"_n);
    if (current.get() != main.get()) {
        try {
            loop = tw::call_method(asyncio, "get_event_loop"_n);
        } catch (tw::Error &e) {
            if (!e.matches(PyExc_RuntimeError)) throw;
        }
    }
    if (!loop.is_none() && tw::truthy(tw::call_method(loop, "is_running"_n)) &&
        !tw::truthy(tw::call_method(loop, "is_closed"_n))) {
        Ref future = tw::call_method(asyncio, "run_coroutine_threadsafe"_n, coro, loop);
        tw::call_method(future, "result"_n);
        return;
    }
    tw::call_method(asyncio, "run"_n, coro);
}

// ---------------------------------------------------------------- the handler

// One step: the call by inputs, previous result or parameter count.
Ref call_step(PyObject *fn, PyObject *func, PyObject *inputs, PyObject *previous, PyObject *event) {
    if (inputs != Py_None) {
        if (PyList_Check(inputs)) return tw::call_star(func, inputs);
        return tw::call(func, inputs);
    }
    if (previous != Py_None) {
        return tw::on_type_error([&] { return tw::call(func, previous); }, [&] { return tw::call(func); });
    }
    return tw::call_by_count(func, tw::parameter_count(func, global(fn, "inspect"_n)), event);
}

// handle_event(event)
struct HandleEventArgs : tw::Params {
    tw::Arg event{"event"};
};

// What handle_event captures: the chain, its event data and the handler
// registered before it.
struct HandleEventCaptures : tw::Captures {
    tw::Capture chain{"chain"};
    tw::Capture event_data{"event_data"};
    tw::Capture earlier{"earlier"};
};

Ref handle_event(PyObject *fn, HandleEventArgs &a) {
    const auto [chain, event_data, earlier] = tw::captures<HandleEventCaptures>(fn);

    if (tw::truthy(earlier)) {
        Ref result = tw::call(earlier, a.event);
        Ref asyncio = global(fn, "asyncio"_n);
        if (tw::truthy(tw::call_method(asyncio, "iscoroutine"_n, result))) run_coroutine(fn, result);
    }

    Ref event = tw::call(global(fn, "handle_event_data"_n), a.event, event_data);
    Ref previous = tw::none();
    Ref queue = tw::getattr(chain, "queue"_n);
    for (Py_ssize_t i = 0; i < tw::size(queue); ++i) {
        Ref step = tw::steal(PySequence_GetItem(queue, i));
        Ref func = tw::getitem(step, "func"_n);
        Ref inputs = tw::getitem(step, "inputs"_n);
        Ref outputs = tw::getitem(step, "outputs"_n);  // kept with the step; unused
        (void)outputs;
        previous = call_step(fn, func, inputs, previous, event);
        if (i < tw::size(queue) - 1) refresh_page();
    }
    return tw::none();
}

// ---------------------------------------------------------------- EventChain

// EventChain.__init__(self, component, event_type="click", event_data=None)
struct ChainInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg component{"component"};
    tw::Arg event_type{"event_type", "click"};
    tw::Arg event_data{"event_data", nullptr};
};

Ref chain_init(PyObject *, ChainInitArgs &a) {
    tw::setattr(a.self, "component"_n, a.component);
    tw::setattr(a.self, "event_type"_n, a.event_type);
    tw::setattr(a.self, "event_data"_n, a.event_data);
    tw::setattr(a.self, "queue"_n, tw::list());
    return tw::none();
}

// EventChain.then(self, func=None, *args, **kwargs)
struct ThenArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg func{"func", nullptr};
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

Ref chain_then(PyObject *, ThenArgs &a) {
    PyObject *inputs = tw::dict_get(a.kwargs, "inputs"_n);
    if (inputs == nullptr) inputs = PyTuple_GET_SIZE(a.args.get()) > 0 ? PyTuple_GET_ITEM(a.args.get(), 0) : Py_None;
    PyObject *outputs = tw::dict_get(a.kwargs, "outputs"_n);
    if (outputs == nullptr) outputs = Py_None;

    Ref step = tw::dict({{"func"_n, a.func}, {"inputs"_n, inputs}, {"outputs"_n, outputs}});
    Ref queue = tw::getattr(a.self, "queue"_n);
    tw::call_method(queue, "append"_n, step);
    if (tw::size(queue) == 1) tw::call_method(a.self, "build"_n);
    return a.self.ref();
}

// EventChain.build(self)
struct BuildArgs : tw::Params {
    tw::Arg self{"self"};
};

Ref chain_build(PyObject *fn, BuildArgs &a) {
    Ref event_data = tw::getattr(a.self, "event_data"_n);
    Ref component = tw::getattr(a.self, "component"_n);
    Ref cid = tw::getattr(component, "id"_n);

    Ref cm = tw::call(global(fn, "getcm"_n));
    Ref record = tw::call_method(tw::getattr(cm, "components"_n), "get"_n, cid);
    if (record.is_none()) {
        Ref shown = tw::steal(PyObject_Format(cid, nullptr));
        Ref text =
            tw::steal(PyUnicode_FromFormat("[EventChain.build] ERROR: component %U not found in cm", shown.get()));
        tw::call(global(fn, "print"_n), text);
        return component;
    }

    Ref event_type = tw::getattr(a.self, "event_type"_n);
    Ref earlier = tw::none();
    Ref handlers = tw::getitem(record, "handlers"_n);
    if (tw::truthy(handlers)) {
        if (Ref h = tw::mapping_get(handlers, event_type)) earlier = h;
    }

    Ref handler = tw::closure<HandleEventCaptures>(tw::local<handle_event>(fn), a.self, event_data, earlier);

    if (tw::getitem(record, "handlers"_n).is_none()) tw::setitem(record, "handlers"_n, tw::dict());
    Ref installed_in = tw::getitem(record, "handlers"_n);
    tw::setitem(installed_in, event_type, handler);
    tw::call(global(fn, "update_cm"_n), cid);
    return tw::getattr(a.self, "component"_n);
}

void define_event_chain(PyObject *m) {
    Ref cls = tw::make_class(m, "EventChain",
                             "Callables run one after another behind one event of one widget, each fed by\n"
                             "the result of the one before, with the page refreshed between them.",
                             tw::dict());
    const tw::FnDef methods[] = {
        tw::fn<chain_init>("__init__"),
        tw::fn<chain_then>("then",
                           "Add a step: `func` with its inputs (the keyword `inputs`, else the first\n"
                           "further positional argument) and outputs; the first step installs the\n"
                           "chain's handler.  Returns the chain."),
    };
    tw::define_methods(m, cls, "EventChain", methods);

    // build() makes the handler from its prototype.
    const tw::FnDef locals[] = {tw::fn<handle_event>("handle_event")};
    tw::define_method_with_locals(
        m, cls, "EventChain",
        tw::fn<chain_build>("build",
                            "Install the chain's handler in the component's record under the event\n"
                            "name, keeping the handler registered there before as the first thing\n"
                            "it calls, and push the record.  Returns the component."),
        locals);
    tw::set_global(m, "EventChain", cls);
}

}  // namespace

TW_MODULE(eventlink, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`EventChain`: callables run one after another behind one event of one widget."));
    tw::set_global(m, "inspect", tw::import("inspect"));
    tw::set_global(m, "asyncio", tw::import("asyncio"));
    tw::set_global(m, "threading", tw::import("threading"));
    tw::from_import(m, ".main", {"getcm", "update_cm"});
    tw::from_import(m, ".utils", {"handle_event_data"});
    // Tasks of earlier handlers' coroutines started on the loop's own thread,
    // held until they are done (the loop keeps only weak references).
    tw::set_global(m, "_pending_tasks", tw::steal(PySet_New(nullptr)));
    define_event_chain(m);
}
