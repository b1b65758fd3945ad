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

namespace {

// ------------------------------------------------------------------ runner

// The console line, the traceback and the "App Error" notification of an
// exception raised by the callable (or by the start step).
void report(PyObject *fn, py::error_already_set &e) {
    static PyObject *const prefix = utf8("线程执行出错: ").release().ptr();
    py::object text = tw::steal(PyObject_Str(e.value().ptr()));
    console(fn, tw::steal(PyUnicode_Concat(prefix, text.ptr())));
    PyErr_Display(e.type().ptr(), e.value().ptr(), e.trace().ptr());
    tw::call_kw(tw::fn_global(fn, "notify"_n), {},
            {{"title"_n, py::str("App Error")}, {"msg"_n, text}, {"type"_n, py::str("error")}});
}

// Calls the end step while `pending` propagates: an exception of the end step
// replaces it, with `pending` as its context (as a `finally` block does).
[[noreturn]] void end_then_rethrow(PyObject *end, std::exception_ptr pending) {
    try {
        tw::call(end);
    } catch (py::error_already_set &e2) {
        try {
            std::rethrow_exception(pending);
        } catch (py::error_already_set &e1) {
            if (e1.value() && e2.value() && e1.value().ptr() != e2.value().ptr()) {
                PyException_SetContext(e2.value().ptr(), e1.value().inc_ref().ptr());
            }
        } catch (...) {
        }
        throw;
    }
    std::rethrow_exception(pending);
}

// execute_func_with_error_handling(func, args, kwargs, client_id, task_id,
//                                  loop, default_start, default_end)
py::object execute_impl(PyObject *fn, tw::Args &a) {
    PyObject *func = a[0], *args = a[1], *kwargs = a[2];
    PyObject *client_id = a[3], *task_id = a[4], *loop = a[5];
    PyObject *start = a[6], *end = a[7];
    py::object result = py::none();
    try {
        try {
            tw::call(start, client_id, task_id, loop);
            // func(*args, **kwargs)
            py::object targs = PyTuple_Check(args) ? py::reinterpret_borrow<py::object>(args)
                                                   : tw::steal(PySequence_Tuple(args));
            py::object tkw;
            if (PyDict_Check(kwargs)) {
                tkw = py::reinterpret_borrow<py::object>(kwargs);
            } else {
                tkw = tw::steal(PyDict_New());
                if (PyDict_Update(tkw.ptr(), kwargs) < 0) tw::throw_error();
            }
            result = tw::steal(PyObject_Call(func, targs.ptr(), tkw.ptr()));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            report(fn, e);
            result = py::none();
        }
    } catch (...) {
        end_then_rethrow(end, std::current_exception());
    }
    tw::call(end);
    return result;
}

// ------------------------------------------------------------------ steps

// default_start(client_id, task_id, loop); captures: (page, page key). Sets the
// client id, the page and the page key, and makes `loop` the worker's event loop.
py::object default_start_impl(PyObject *fn, tw::Args &a) {
    tw::call(tw::fn_global(fn, "set_context_var"_n), tw::fn_global(fn, "ctx_clientid"_n), a[0]);
    tw::call(tw::fn_global(fn, "set_context_var"_n), tw::fn_global(fn, "context_page"_n), tw::capture(fn, 0));
    if (PyObject_SetAttr(tw::fn_global(fn, "config"_n), "cp"_n, tw::capture(fn, 1)) < 0) tw::throw_error();
    // The worker's current event loop is the loop of the caller, so code in the
    // worker (an event chain's coroutine handler) can hand work back to it.
    tw::call_method(tw::fn_global(fn, "asyncio"_n), "set_event_loop"_n, a[2]);
    return py::none();
}

// default_end()
py::object default_end_impl(PyObject *fn, tw::Args &) {
    tw::call(tw::fn_global(fn, "refresh_page"_n));
    return py::none();
}

// ------------------------------------------------------------------ thread

// wrapper(*args, **kwargs); captures: (func, default_end, default_start prototype)
py::object wrapper_impl(PyObject *fn, tw::Args &a) {
    py::object client_id = tw::call(tw::fn_global(fn, "get_context_var"_n), tw::fn_global(fn, "ctx_clientid"_n));
    PyObject *asyncio = tw::fn_global(fn, "asyncio"_n);
    py::object loop = tw::call_method(asyncio, "get_running_loop"_n);
    py::object task = tw::call_method(asyncio, "current_task"_n);
    py::object task_id = tw::steal(PyLong_FromVoidPtr(task.ptr()));
    py::object page = tw::call(tw::fn_global(fn, "get_context_var"_n), tw::fn_global(fn, "context_page"_n));
    py::object page_key = tw::steal(PyObject_GetAttr(tw::fn_global(fn, "config"_n), "cp"_n));
    py::object start = tw::make_closure(tw::capture(fn, 2), {page, page_key});
    return tw::call_method(loop, "run_in_executor"_n, py::none(),
                           tw::fn_global(fn, "execute_func_with_error_handling"_n), tw::capture(fn, 0), a[0],
                           a[1], client_id, task_id, loop, start, tw::capture(fn, 1));
}

// thread(func); captures: (wrapper, default_start, default_end prototypes)
py::object thread_impl(PyObject *fn, tw::Args &a) {
    PyObject *func = a[0];
    py::object default_end = tw::make_closure(tw::capture(fn, 2), {});
    py::object wrapper = tw::make_closure(tw::capture(fn, 0), {func, default_end, tw::capture(fn, 1)});
    py::object wraps = tw::call(tw::fn_global(fn, "wraps"_n), func);
    wrapper = tw::call(wraps, wrapper);
    py::object signature = tw::call_method(tw::fn_global(fn, "inspect"_n), "signature"_n, func);
    if (PyObject_SetAttr(wrapper.ptr(), "__signature__"_n, signature.ptr()) < 0) tw::throw_error();
    return wrapper;
}

}  // namespace

void define_worker_runner(py::module_ &m) {
    tw::FunctionBuilder(m, "execute_func_with_error_handling")
        .arg("func")
        .arg("args")
        .arg("kwargs")
        .arg("client_id")
        .arg("task_id")
        .arg("loop")
        .arg("default_start")
        .arg("default_end")
        .doc("Run func(*args, **kwargs) in a worker thread: the start step first, then\n"
             "the callable; an ordinary exception is printed, its traceback shown and\n"
             "an \"App Error\" notification sent, and the result becomes None; the end\n"
             "step runs in every case.")
        .impl(execute_impl)
        .def();
}

void define_thread(py::module_ &m) {
    py::object wrapper = tw::FunctionBuilder(m, "wrapper")
                             .qualname("thread.<locals>.wrapper")
                             .varargs("args")
                             .varkw("kwargs")
                             .impl(wrapper_impl)
                             .build();
    py::object start = tw::FunctionBuilder(m, "default_start")
                           .qualname("thread.<locals>.wrapper.<locals>.default_start")
                           .arg("client_id")
                           .arg("task_id")
                           .arg("loop")
                           .impl(default_start_impl)
                           .build();
    py::object end = tw::FunctionBuilder(m, "default_end")
                         .qualname("thread.<locals>.default_end")
                         .impl(default_end_impl)
                         .build();
    py::object thread = tw::FunctionBuilder(m, "thread")
                            .arg("func")
                            .doc("Decorator: run `func` in a worker thread of the event loop's default\n"
                                 "thread pool, with the caller's client and page, report its errors as\n"
                                 "\"App Error\" and send the page state when it ends.  Calling the\n"
                                 "result returns the asyncio future of the job.")
                            .impl(thread_impl)
                            .build();
    m.attr("thread") = tw::make_closure(thread, {wrapper, start, end});
}

}  // namespace ts
