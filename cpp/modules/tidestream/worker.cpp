// Worker threads: the decorator `thread` and its runner
// `execute_func_with_error_handling`.
//
// `thread(func)` returns `wrapper`; called on the event loop, `wrapper` runs
// `func` in the loop's default thread pool and returns the asyncio future of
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
                {{"title"_n, "App Error"_n}, {"msg"_n, text}, {"type"_n, "error"_n}});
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

// default_start(client_id, task_id, loop); captures: (page, page key). Sets the
// client id, the page and the page key, and makes `loop` the worker's event loop.
Ref default_start(PyObject *fn, StartArgs &a) {
    PyObject *set_var = tw::fn_global(fn, "set_context_var"_n);
    tw::call(set_var, tw::fn_global(fn, "ctx_clientid"_n), a.client_id);
    tw::call(set_var, tw::fn_global(fn, "context_page"_n), tw::capture(fn, 0));
    tw::setattr(tw::fn_global(fn, "config"_n), "cp"_n, tw::capture(fn, 1));
    // The worker's current event loop is the loop of the caller, so code in the
    // worker (an event chain's coroutine handler) can hand work back to it.
    tw::call_method(tw::fn_global(fn, "asyncio"_n), "set_event_loop"_n, a.loop);
    return tw::none();
}

Ref default_end(PyObject *fn, NoArgs &) {
    tw::call(tw::fn_global(fn, "refresh_page"_n));
    return tw::none();
}

// ------------------------------------------------------------------ thread

struct WrapperArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// wrapper(*args, **kwargs); captures: (func, default_end, default_start prototype)
Ref wrapper(PyObject *fn, WrapperArgs &a) {
    PyObject *get_var = tw::fn_global(fn, "get_context_var"_n);
    Ref client_id = tw::call(get_var, tw::fn_global(fn, "ctx_clientid"_n));
    PyObject *asyncio = tw::fn_global(fn, "asyncio"_n);
    Ref loop = tw::call_method(asyncio, "get_running_loop"_n);
    Ref task = tw::call_method(asyncio, "current_task"_n);
    Ref task_id = tw::steal(PyLong_FromVoidPtr(task.get()));
    Ref page = tw::call(get_var, tw::fn_global(fn, "context_page"_n));
    Ref page_key = tw::getattr(tw::fn_global(fn, "config"_n), "cp"_n);
    Ref start = tw::make_closure(tw::capture(fn, 2), {page, page_key});
    PyObject *runner = tw::fn_global(fn, "execute_func_with_error_handling"_n);
    return tw::call_method(loop, "run_in_executor"_n, Py_None, runner, tw::capture(fn, 0), a.args, a.kwargs, client_id,
                           task_id, loop, start, tw::capture(fn, 1));
}

struct ThreadArgs : tw::Params {
    tw::Arg func{"func"};
};

// thread(func); captures: (wrapper, default_start, default_end prototypes)
Ref thread(PyObject *fn, ThreadArgs &a) {
    Ref end = tw::make_closure(tw::capture(fn, 2), {});
    Ref wrapped = tw::make_closure(tw::capture(fn, 0), {a.func, end, tw::capture(fn, 1)});
    wrapped = tw::call(tw::call(tw::fn_global(fn, "wraps"_n), a.func), wrapped);
    tw::setattr(wrapped, "__signature__"_n, tw::call_method(tw::fn_global(fn, "inspect"_n), "signature"_n, a.func));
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
    // Prototypes of the closures `thread` makes.
    Ref wrapper_proto = tw::make_function(m, tw::fn<wrapper>("wrapper"), "thread.<locals>.wrapper");
    Ref start_proto =
        tw::make_function(m, tw::fn<default_start>("default_start"), "thread.<locals>.wrapper.<locals>.default_start");
    Ref end_proto = tw::make_function(m, tw::fn<default_end>("default_end"), "thread.<locals>.default_end");
    Ref proto = tw::make_function(m, tw::fn<thread>("thread", kThreadDoc));
    tw::set_global(m, "thread", tw::make_closure(proto, {wrapper_proto, start_proto, end_proto}));
}

}  // namespace ts
