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

namespace py = pybind11;
using namespace tw::literals;

namespace {

// ---------------------------------------------------------------- small helpers

// Module global `name` of the module that made function `fn`, looked up now.
py::object global(PyObject *fn, PyObject *name) { return tw::borrow(tw::fn_global(fn, name)); }

bool is_ordinary(py::error_already_set &e) { return e.matches(PyExc_Exception); }

// Runs `first`; when it raises TypeError, runs `second` while that TypeError
// is the exception being handled, so that an error of the second call names
// it as its context, as an `except TypeError:` block would.
template <class F, class G>
py::object on_type_error(F &&first, G &&second) {
    py::object handled;
    try {
        return first();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        handled = tw::exception_of(e);
    }
    struct Restore {
        PyObject *previous;
        ~Restore() {
            PyErr_SetHandledException(previous);
            Py_XDECREF(previous);
        }
    } restore{PyErr_GetHandledException()};
    PyErr_SetHandledException(handled.ptr());
    return second();
}

// ---------------------------------------------------------------- parameter count

// Whether calling `f` supplies its first declared parameter itself: a bound
// method (of a Python class or a built-in type), whose receiver
// `inspect.getfullargspec` lists among the parameters.
bool receiver_is_bound(PyObject *f) {
    if (PyMethod_Check(f)) return true;
    PyObject *self = nullptr;
    if (PyCFunction_Check(f)) {
        self = PyCFunction_GET_SELF(f);
        return self != nullptr && self != Py_None && !PyModule_Check(self);
    }
    if (Py_IS_TYPE(f, &_PyMethodWrapper_Type)) return true;
    return false;
}

// The number of positional parameters the step receives: the names in
// `inspect.getfullargspec(func).args`, without the receiver of a bound
// method; -1 when the inspection fails.
Py_ssize_t parameter_count(PyObject *fn, py::handle func) {
    try {
        py::object spec = tw::call_method(global(fn, "inspect"_n), "getfullargspec"_n, func);
        Py_ssize_t n = tw::size(tw::getattr(spec, "args"_n));
        if (n > 0 && receiver_is_bound(func.ptr())) --n;
        return n;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e)) throw;
        return -1;
    }
}

// ---------------------------------------------------------------- page refresh

// tidestream.refresh() between two steps; a failure, of the import too, is
// dropped and the chain goes on.
void refresh_page() {
    try {
        py::object tidestream = tw::steal(PyImport_ImportModule("tidestream"));
        tw::call(tw::getattr(tidestream, "refresh"_n));
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e)) throw;
    }
}

// ---------------------------------------------------------------- coroutines

// Runs the coroutine `coro` that the earlier handler returned (see the notes
// at the top of this file).
void run_coroutine(PyObject *fn, py::handle coro) {
    py::object asyncio = global(fn, "asyncio"_n);
    py::object running = tw::call_method(asyncio, "_get_running_loop"_n);
    if (!running.is_none()) {
        // On the loop's thread: a task, kept alive until it is done.
        py::object task = tw::call_method(running, "create_task"_n, coro);
        py::object pending = global(fn, "_pending_tasks"_n);
        tw::call_method(pending, "add"_n, task);
        tw::call_method(task, "add_done_callback"_n, tw::getattr(pending, "discard"_n));
        return;
    }
    py::object loop = py::none();
    py::object threading = global(fn, "threading"_n);
    py::object current = tw::call_method(threading, "current_thread"_n);
    py::object main = tw::call_method(threading, "main_thread"_n);
    if (current.ptr() != main.ptr()) {
        try {
            loop = tw::call_method(asyncio, "get_event_loop"_n);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_RuntimeError)) throw;
        }
    }
    if (!loop.is_none() && tw::truthy(tw::call_method(loop, "is_running"_n)) &&
        !tw::truthy(tw::call_method(loop, "is_closed"_n))) {
        py::object future = tw::call_method(asyncio, "run_coroutine_threadsafe"_n, coro, loop);
        tw::call_method(future, "result"_n);
        return;
    }
    tw::call_method(asyncio, "run"_n, coro);
}

// ---------------------------------------------------------------- the handler

// One step: the call by inputs, previous result or parameter count.
py::object call_step(PyObject *fn, py::handle func, py::handle inputs, py::handle previous, py::handle event) {
    if (!inputs.is_none()) {
        if (PyList_Check(inputs.ptr())) {
            py::object args = tw::steal(PySequence_Tuple(inputs.ptr()));
            return tw::steal(PyObject_Call(func.ptr(), args.ptr(), nullptr));
        }
        return tw::call(func, inputs);
    }
    if (!previous.is_none()) {
        return on_type_error([&] { return tw::call(func, previous); }, [&] { return tw::call(func); });
    }
    Py_ssize_t count = parameter_count(fn, func);
    if (count == 0) return tw::call(func);
    if (count == 1) return tw::call(func, event);
    return on_type_error([&] { return tw::call(func); }, [&] { return tw::call(func, event); });
}

// handle_event(event); captures: (chain, event data, earlier handler).
py::object handle_event(PyObject *fn, tw::Args &a) {
    py::object event = a.get(0);
    PyObject *chain = tw::capture(fn, 0);
    PyObject *event_data = tw::capture(fn, 1);
    PyObject *earlier = tw::capture(fn, 2);

    if (tw::truthy(earlier)) {
        py::object result = tw::call(earlier, event);
        py::object asyncio = global(fn, "asyncio"_n);
        if (tw::truthy(tw::call_method(asyncio, "iscoroutine"_n, result))) run_coroutine(fn, result);
    }

    event = tw::call(global(fn, "handle_event_data"_n), event, event_data);
    py::object previous = py::none();
    py::object queue = tw::getattr(chain, "queue"_n);
    for (Py_ssize_t i = 0; i < tw::size(queue); ++i) {
        py::object step = tw::steal(PySequence_GetItem(queue.ptr(), i));
        py::object func = tw::getitem(step, "func"_n);
        py::object inputs = tw::getitem(step, "inputs"_n);
        py::object outputs = tw::getitem(step, "outputs"_n);  // kept with the step; unused
        (void)outputs;
        previous = call_step(fn, func, inputs, previous, event);
        if (i < tw::size(queue) - 1) refresh_page();
    }
    return py::none();
}

// ---------------------------------------------------------------- EventChain

// EventChain.__init__(self, component, event_type="click", event_data=None)
py::object chain_init(PyObject *, tw::Args &a) {
    tw::setattr(a[0], "component"_n, a[1]);
    tw::setattr(a[0], "event_type"_n, a[2]);
    tw::setattr(a[0], "event_data"_n, a[3]);
    tw::setattr(a[0], "queue"_n, py::list());
    return py::none();
}

// EventChain.then(self, func=None, *args, **kwargs)
py::object chain_then(PyObject *, tw::Args &a) {
    py::handle self = a[0], func = a[1], args = a[2], kwargs = a[3];
    py::object inputs = py::none();
    if (PyObject *given = PyDict_GetItemWithError(kwargs.ptr(), "inputs"_n)) {
        inputs = py::reinterpret_borrow<py::object>(given);
    } else if (PyErr_Occurred()) {
        tw::throw_error();
    } else if (PyTuple_GET_SIZE(args.ptr()) > 0) {
        inputs = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args.ptr(), 0));
    }
    py::object outputs = py::none();
    if (PyObject *given = PyDict_GetItemWithError(kwargs.ptr(), "outputs"_n)) {
        outputs = py::reinterpret_borrow<py::object>(given);
    } else if (PyErr_Occurred()) {
        tw::throw_error();
    }

    py::dict step;
    step["func"] = func;
    step["inputs"] = inputs;
    step["outputs"] = outputs;
    py::object queue = tw::getattr(self, "queue"_n);
    tw::call_method(queue, "append"_n, step);
    if (tw::size(queue) == 1) tw::call_method(self, "build"_n);
    return py::reinterpret_borrow<py::object>(self);
}

// EventChain.build(self); captures: (handle_event prototype).
py::object chain_build(PyObject *fn, tw::Args &a) {
    py::handle self = a[0];
    py::object event_data = tw::getattr(self, "event_data"_n);
    py::object component = tw::getattr(self, "component"_n);
    py::object cid = tw::getattr(component, "id"_n);

    py::object cm = tw::call(global(fn, "getcm"_n));
    py::object record = tw::call_method(tw::getattr(cm, "components"_n), "get"_n, cid);
    if (record.is_none()) {
        py::object shown = tw::steal(PyObject_Format(cid.ptr(), nullptr));
        py::object text =
            tw::steal(PyUnicode_FromFormat("[EventChain.build] ERROR: component %U not found in cm", shown.ptr()));
        tw::call(global(fn, "print"_n), text);
        return component;
    }

    py::object event_type = tw::getattr(self, "event_type"_n);
    py::object earlier = py::none();
    py::object handlers = tw::getitem(record, "handlers"_n);
    if (tw::truthy(handlers) && tw::contains(handlers, event_type)) {
        earlier = tw::getitem(handlers, event_type);
    }

    py::object handler = tw::make_closure(tw::capture(fn, 0), {self, event_data, earlier});

    if (tw::getitem(record, "handlers"_n).is_none()) tw::setitem(record, "handlers"_n, py::dict());
    py::object installed_in = tw::getitem(record, "handlers"_n);
    tw::setitem(installed_in, event_type, handler);
    tw::call(global(fn, "update_cm"_n), cid);
    return tw::getattr(self, "component"_n);
}

void define_event_chain(py::module_ &m) {
    py::object handler = tw::FunctionBuilder(m, "handle_event")
                             .qualname("EventChain.build.<locals>.handle_event")
                             .arg("event")
                             .impl(handle_event)
                             .build();
    py::object init = tw::FunctionBuilder(m, "__init__")
                          .method("EventChain")
                          .arg("component")
                          .arg("event_type", py::str("click"))
                          .arg("event_data", py::none())
                          .impl(chain_init)
                          .build();
    py::object then = tw::FunctionBuilder(m, "then")
                          .method("EventChain")
                          .doc("Add a step: `func` with its inputs (the keyword `inputs`, else the first\n"
                               "further positional argument) and outputs; the first step installs the\n"
                               "chain's handler.  Returns the chain.")
                          .arg("func", py::none())
                          .varargs("args")
                          .varkw("kwargs")
                          .impl(chain_then)
                          .build();
    py::object build = tw::FunctionBuilder(m, "build")
                           .method("EventChain")
                           .doc("Install the chain's handler in the component's record under the event\n"
                                "name, keeping the handler registered there before as the first thing\n"
                                "it calls, and push the record.  Returns the component.")
                           .impl(chain_build)
                           .build();

    py::dict ns;
    ns["__init__"] = init;
    ns["then"] = then;
    ns["build"] = tw::make_closure(build, {handler});
    m.attr("EventChain") = tw::make_class(
        m, "EventChain",
        "Callables run one after another behind one event of one widget, each fed by\n"
        "the result of the one before, with the page refreshed between them.",
        ns);
}

}  // namespace

TW_MODULE(eventlink, m) {
    m.attr("inspect") = tw::import("inspect");
    m.attr("asyncio") = tw::import("asyncio");
    m.attr("threading") = tw::import("threading");
    tw::from_import(m, ".main", {"getcm", "update_cm"});
    tw::from_import(m, ".utils", {"handle_event_data"});
    // Tasks of earlier handlers' coroutines started on the loop's own thread,
    // held until they are done (the loop keeps only weak references).
    m.attr("_pending_tasks") = py::set();
    define_event_chain(m);
}
