// Worker threads: the decorator `thread` and its runner
// `execute_func_with_error_handling`.
//
// `thread(func)` returns `wrapper`; called on the event loop, `wrapper` runs
// `func` in the loop's default thread pool and returns an asyncio future of
// that job.  In the worker the runner first calls the start step, which
// restores the caller's client context, then `func`; an ordinary exception is
// reported (console line, traceback on standard error, "App Error"
// notification) and the result becomes None; in every case the end step sends
// the page state (`refresh_page`).
//
// Context carried into the worker: a job of the thread pool does not inherit
// the caller's context variables, so `wrapper` reads them on the loop and the
// start step sets them in the worker: the client id (`ctx_clientid`), and the
// page the event runs on (the page variable `context_page` and the current
// page key `config.cp`, both context-local), so that page-scoped code in the
// callable (widgets, `reload_page`, `get_namespace`) sees the page of the
// event.  The page travels in the closure of the start step, which `wrapper`
// makes for each call; the start step keeps its parameters
// (client_id, task_id, loop).
//
// What one call costs the loop (the event dispatcher calls `thread` and the
// wrapper once per synchronous event):
// - `thread` copies the callable's attributes as `functools.wraps` does
//   without calling it (while the module's `wraps` is the one it imported),
//   and takes the signature a callable carries (`__signature__`, as the
//   dispatcher's wrappers do) as it is; the signature of a plain function is
//   kept while its code, defaults, keyword defaults and annotations stay the
//   same; anything else is asked of `inspect.signature`.
// - `wrapper` hands the job to the loop's default executor itself (as
//   `run_in_executor` would, once the loop has one): the job settles the
//   future through the send loop's inbox, behind the frames it queued
//   (sendpath.cpp), so the loop wakes once for the frames and the end of the
//   job.  A job whose future is cancelled before it starts does not run; a job
//   the executor drops (its session ended, its queue was full) cancels the
//   future.
#include "common.hpp"

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// ------------------------------------------------------------------ runner

// The console line, the traceback and the "App Error" notification of an
// exception raised by the callable (or by the start step).
void report(PyObject *fn, const tw::Error &e) {
    static PyObject *const prefix = tw::name("线程执行出错: ");
    Ref text = tw::str_of(e.value());
    console(fn, tw::steal(PyUnicode_Concat(prefix, text)));
    tw::print_exception(e);
    tw::call_kw(tw::fn_global(fn, "notify"_n), {},
                {{"title"_n, "App Error"_n}, {"msg"_n, tw::error_notice(e.value())}, {"type"_n, "error"_n},
                 {"duration"_n, tw::integer(0)}});
}

struct ExecuteArgs : tw::Params {
    tw::Arg func{"func"};
    tw::Arg args{"args"};
    tw::Arg kwargs{"kwargs"};
    tw::Arg client_id{"client_id"};
    tw::Arg task_id{"task_id"};
    tw::Arg loop{"loop"};
    tw::Arg default_start{"default_start"};
    tw::Arg default_end{"default_end"};
};

Ref execute_func_with_error_handling(PyObject *fn, ExecuteArgs &a) {
    Ref result = tw::none();
    tw::try_finally(
        [&] {
            try {
                tw::call(a.default_start, a.client_id, a.task_id, a.loop);
                // func(*args, **kwargs): any iterable and mapping
                Ref kwargs = Ref::borrow(a.kwargs);
                if (!PyDict_Check(kwargs.get())) {
                    kwargs = tw::dict();
                    tw::check(PyDict_Update(kwargs, a.kwargs));
                }
                result = tw::call_star(a.func, a.args, kwargs);
            } catch (tw::Error &e) {
                if (!e.matches(PyExc_Exception)) throw;
                report(fn, e);
                result = tw::none();
            }
        },
        [&] { tw::call(a.default_end); });
    return result;
}

// ------------------------------------------------------------------ steps

struct StartArgs : tw::Params {
    tw::Arg client_id{"client_id"};
    tw::Arg task_id{"task_id"};
    tw::Arg loop{"loop"};
};

// What default_start captures: the caller's page and page key.
struct StartCaptures : tw::Captures {
    tw::Capture page{"page"};
    tw::Capture page_key{"page_key"};
};

// default_start(client_id, task_id, loop).  Sets the client id, the page and
// the page key, and makes `loop` the worker's event loop.
Ref default_start(PyObject *fn, StartArgs &a) {
    const auto c = tw::captures<StartCaptures>(fn);
    PyObject *set_var = tw::fn_global(fn, "set_context_var"_n);
    tw::call(set_var, tw::fn_global(fn, "ctx_clientid"_n), a.client_id);
    tw::call(set_var, tw::fn_global(fn, "context_page"_n), c.page);
    tw::setattr(tw::fn_global(fn, "config"_n), "cp"_n, c.page_key);
    // The worker's current event loop is the loop of the caller, so code in the
    // worker (an event chain's coroutine handler) can hand work back to it.
    tw::call_method(tw::fn_global(fn, "asyncio"_n), "set_event_loop"_n, a.loop);
    return tw::none();
}

Ref default_end(PyObject *fn, NoArgs &) {
    tw::call(tw::fn_global(fn, "refresh_page"_n));
    return tw::none();
}

// ------------------------------------------------------------------ the job

// What the job closure captures: the future it settles on the caller's loop,
// and the runner with its arguments.
struct JobCaptures : tw::Captures {
    tw::Capture future{"future"};
    tw::Capture loop{"loop"};
    tw::Capture runner{"runner"};
    tw::Capture func{"func"};
    tw::Capture args{"args"};
    tw::Capture kwargs{"kwargs"};
    tw::Capture client_id{"client_id"};
    tw::Capture task_id{"task_id"};
    tw::Capture start{"start"};
    tw::Capture end{"end"};
};

// job(): runs in the worker; settles the future on the loop.
Ref job(PyObject *fn, NoArgs &) {
    const auto c = tw::captures<JobCaptures>(fn);
    PyObject *future = c.future;
    PyObject *loop = c.loop;
    // The caller gave up while the job waited: nothing runs.
    if (tw::truthy(tw::call_method(future, "cancelled"_n))) return tw::none();
    Ref value;
    bool ok = true;
    try {
        value = tw::call(c.runner, c.func, c.args, c.kwargs, c.client_id, c.task_id, loop, c.start, c.end);
    } catch (tw::Error &e) {
        value = Ref::borrow(e.value());
        ok = false;
    }
    settle_on_loop(tw::fn_globals(fn), loop, future, value, ok);
    return tw::none();
}

// Cancels `future` on `loop`, from whatever thread.
void cancel_on_loop(PyObject *future, PyObject *loop) {
    try {
        tw::call_method(loop, "call_soon_threadsafe"_n, tw::getattr(future, "cancel"_n));
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_RuntimeError)) throw;  // the loop is closed
    }
}

struct JobDoneArgs : tw::Params {
    tw::Arg job_future{"job_future"};
};

// What job_done and job_dropped capture: the future of the call, and its loop.
struct CancelCaptures : tw::Captures {
    tw::Capture future{"future"};
    tw::Capture loop{"loop"};
};

// job_done(job_future).  The executor dropped the job (its session ended,
// its queue was full, it shut down): the future is cancelled, on its loop.
Ref job_done(PyObject *fn, JobDoneArgs &a) {
    if (tw::truthy(tw::call_method(a.job_future, "cancelled"_n))) {
        const auto c = tw::captures<CancelCaptures>(fn);
        cancel_on_loop(c.future, c.loop);
    }
    return tw::none();
}

// job_dropped().  The same, for an executor that runs jobs without a Future
// of its own (FairExecutor.submit_detached).
Ref job_dropped(PyObject *fn, NoArgs &) {
    const auto c = tw::captures<CancelCaptures>(fn);
    cancel_on_loop(c.future, c.loop);
    return tw::none();
}

// ------------------------------------------------------------------ thread

struct WrapperArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// What the wrapper closure captures: the decorated function, the end step,
// and the prototypes of the closures it makes per call.
struct WrapperCaptures : tw::Captures {
    tw::Capture func{"func"};
    tw::Capture end{"end"};
    tw::Capture start_proto{"start_proto"};
    tw::Capture job_proto{"job_proto"};
    tw::Capture job_done_proto{"job_done_proto"};
    tw::Capture job_dropped_proto{"job_dropped_proto"};
};

// wrapper(*args, **kwargs)
Ref wrapper(PyObject *fn, WrapperArgs &a) {
    const auto c = tw::captures<WrapperCaptures>(fn);
    PyObject *g = tw::fn_globals(fn);
    PyObject *get_var = tw::global(g, "get_context_var"_n);
    Ref client_id = tw::call(get_var, tw::global(g, "ctx_clientid"_n));
    PyObject *asyncio = tw::global(g, "asyncio"_n);
    Ref loop = tw::call_method(asyncio, "get_running_loop"_n);
    Ref task = tw::call_method(asyncio, "current_task"_n);
    Ref task_id = tw::steal(PyLong_FromVoidPtr(task.get()));
    Ref page = tw::call(get_var, tw::global(g, "context_page"_n));
    Ref page_key = tw::getattr(tw::global(g, "config"_n), "cp"_n);
    Ref start = tw::closure<StartCaptures>(c.start_proto, page, page_key);
    Ref runner = Ref::borrow(tw::global(g, "execute_func_with_error_handling"_n));
    PyObject *func = c.func;
    PyObject *end = c.end;
    // The loop's default executor (asyncio keeps no public name for it); a
    // loop that has none yet makes it in run_in_executor.
    Ref executor = tw::getattr_opt(loop, "_default_executor"_n);
    if (!executor || executor.is_none()) {
        return tw::call_method(loop, "run_in_executor"_n, Py_None, runner, func, a.args, a.kwargs, client_id, task_id,
                               loop, start, end);
    }
    Ref future = tw::call_method(loop, "create_future"_n);
    Ref work = tw::closure<JobCaptures>(c.job_proto, future, loop, runner, func, a.args, a.kwargs, client_id, task_id,
                                        start, end);
    // The server's executor runs a job without a Future of its own (the job
    // settles `future` itself); any other executor through submit().
    if (Ref detached = tw::getattr_opt(executor, "submit_detached"_n)) {
        tw::call(detached, work, tw::closure<CancelCaptures>(c.job_dropped_proto, future, loop));
        return future;
    }
    Ref job_future = tw::call_method(executor, "submit"_n, work);
    tw::call_method(job_future, "add_done_callback"_n, tw::closure<CancelCaptures>(c.job_done_proto, future, loop));
    return future;
}

// What `thread` captures (before the prototypes of its local functions): the
// module's `wraps` as loaded (a plain functools.wraps has its work done
// here), and the cache of signatures.
struct ThreadCaptures : tw::Captures {
    tw::Capture wraps{"wraps"};
    tw::Capture signatures{"signatures"};
};

// Signatures of plain functions kept at most (the cache starts over beyond it).
constexpr Py_ssize_t kMaxSignatures = 4096;

// What functools.update_wrapper(wrapper, wrapped) does with the names that
// `wraps` (a plain function) takes by default: (assigned, updated).
void update_wrapper(PyObject *wraps, PyObject *wrapper, PyObject *wrapped) {
    PyObject *names = PyFunction_GetDefaults(wraps);
    if (names == nullptr || !PyTuple_Check(names) || PyTuple_GET_SIZE(names) != 2) {
        tw::call(tw::call(wraps, wrapped), wrapper);
        return;
    }
    for (tw::Ref attr : tw::iterate(PyTuple_GET_ITEM(names, 0))) {
        if (Ref value = tw::getattr_opt(wrapped, attr)) tw::setattr(wrapper, attr, value);
    }
    for (tw::Ref attr : tw::iterate(PyTuple_GET_ITEM(names, 1))) {
        Ref target = tw::getattr(wrapper, attr);
        Ref source = tw::getattr_opt(wrapped, attr);
        tw::call_method(target, "update"_n, source ? source : tw::dict());
    }
    tw::setattr(wrapper, "__wrapped__"_n, wrapped);
}

// A function attribute read through the C API, None for none (borrowed).
PyObject *or_none(PyObject *v) { return v != nullptr ? v : Py_None; }

// Equal (the same object, or equal dicts: keyword defaults and annotations
// are dicts that may be changed in place).
bool same(PyObject *kept, PyObject *now) {
    if (kept == now) return true;
    if (!PyDict_Check(kept) || !PyDict_Check(now)) return false;
    return tw::equal(kept, now);
}

// A copy of a dict (what the cache keeps of one), else the object.
Ref kept_copy(PyObject *v) { return PyDict_Check(v) ? tw::steal(PyDict_Copy(v)) : Ref::borrow(v); }

// inspect.signature(func), as it would give it.
Ref signature_of(PyObject *fn, PyObject *g, PyObject *func) {
    PyObject *inspect = tw::global(g, "inspect"_n);
    if (!PyCallable_Check(func) || PyMethod_Check(func)) return tw::call_method(inspect, "signature"_n, func);
    // A signature the callable carries is what inspect.signature returns.
    if (Ref sig = tw::getattr_opt(func, "__signature__"_n); sig && !sig.is_none()) {
        if (tw::check(PyObject_IsInstance(sig, tw::getattr(inspect, "Signature"_n).get()))) return sig;
        return tw::call_method(inspect, "signature"_n, func);
    }
    // A plain function: its signature follows from its code, defaults,
    // keyword defaults and annotations.
    PyObject *d =
        PyFunction_Check(func) && Py_IS_TYPE(func, &PyFunction_Type) ? PyObject_GenericGetDict(func, nullptr) : nullptr;
    Ref dict(d);
    if (!dict || tw::check(PyDict_Contains(dict, "__wrapped__"_n)) ||
        tw::check(PyDict_Contains(dict, "_partialmethod"_n))) {
        PyErr_Clear();
        return tw::call_method(inspect, "signature"_n, func);
    }
    PyObject *cache = tw::captures<ThreadCaptures>(fn).signatures;
    Ref key = tw::steal(PyLong_FromVoidPtr(func));
    PyObject *hit = tw::dict_get(cache, key);
    if (hit != nullptr && PyWeakref_GetObject(PyTuple_GET_ITEM(hit, 0)) == func &&
        PyTuple_GET_ITEM(hit, 1) == PyFunction_GetCode(func) &&
        PyTuple_GET_ITEM(hit, 2) == or_none(PyFunction_GetDefaults(func)) &&
        same(PyTuple_GET_ITEM(hit, 3), or_none(PyFunction_GetKwDefaults(func))) &&
        same(PyTuple_GET_ITEM(hit, 4), or_none(PyFunction_GetAnnotations(func)))) {
        return Ref::borrow(PyTuple_GET_ITEM(hit, 5));
    }
    Ref sig = tw::call_method(inspect, "signature"_n, func);
    if (PyDict_GET_SIZE(cache) >= kMaxSignatures) PyDict_Clear(cache);
    Ref weak = tw::steal(PyWeakref_NewRef(func, nullptr));
    tw::setitem(cache, key,
                tw::tuple({weak, PyFunction_GetCode(func), or_none(PyFunction_GetDefaults(func)),
                           kept_copy(or_none(PyFunction_GetKwDefaults(func))),
                           kept_copy(or_none(PyFunction_GetAnnotations(func))), sig}));
    return sig;
}

struct ThreadArgs : tw::Params {
    tw::Arg func{"func"};
};

// thread(func)
Ref thread(PyObject *fn, ThreadArgs &a) {
    PyObject *g = tw::fn_globals(fn);
    Ref end = tw::closure<tw::NoCaptures>(tw::local<default_end>(fn));
    Ref wrapped = tw::closure<WrapperCaptures>(tw::local<wrapper>(fn), a.func, end, tw::local<default_start>(fn),
                                               tw::local<job>(fn), tw::local<job_done>(fn), tw::local<job_dropped>(fn));
    PyObject *wraps = tw::global(g, "wraps"_n);
    if (wraps == tw::captures<ThreadCaptures>(fn).wraps && PyFunction_Check(wraps)) {
        update_wrapper(wraps, wrapped, a.func);
    } else {
        wrapped = tw::call(tw::call(wraps, a.func), wrapped);
    }
    tw::setattr(wrapped, "__signature__"_n, signature_of(fn, g, a.func));
    return wrapped;
}

constexpr const char *kThreadDoc =
    "Decorator: run `func` in a worker thread of the event loop's default\n"
    "thread pool, with the caller's client and page, report its errors as\n"
    "\"App Error\" and send the page state when it ends.  Calling the\n"
    "result returns the asyncio future of the job.";

}  // namespace

void define_worker_runner(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<execute_func_with_error_handling>(
            "execute_func_with_error_handling",
            "Run func(*args, **kwargs) in a worker thread: the start step first, then\n"
            "the callable; an ordinary exception is printed, its traceback shown and\n"
            "an \"App Error\" notification sent, and the result becomes None; the end\n"
            "step runs in every case."),
    };
    tw::define(m, functions);
}

void define_thread(tw::Handle m) {
    // The closures `thread` makes, and those its wrapper makes per call.
    const tw::FnDef locals[] = {
        tw::fn<wrapper>("wrapper"),
        tw::fn<default_end>("default_end"),
        tw::fn<default_start>("wrapper.<locals>.default_start"),
        tw::fn<job>("wrapper.<locals>.job"),
        tw::fn<job_done>("wrapper.<locals>.job_done"),
        tw::fn<job_dropped>("wrapper.<locals>.job_dropped"),
    };
    Ref wraps = tw::getattr(m, "wraps"_n);
    Ref signatures = tw::dict();
    const tw::Handle leading[] = {wraps, signatures};
    tw::define_with_locals<ThreadCaptures>(m, tw::fn<thread>("thread", kThreadDoc), locals, leading);
}

}  // namespace ts
