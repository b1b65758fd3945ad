// Module tidewell.tw_modules.handlers: hands every browser component event
// to the callable that the component registered for it.
//
// `handle_component_event` is awaited by the web server once per event, in
// the task that serves the client.  It finds the component record among the
// session's active components, makes the record's page the current page,
// writes the component id into the session state under "cid" and calls the
// registered callable by its parameter count: with no arguments, with an
// `Event`, or with (session_state, value).  Coroutine functions are awaited on
// the loop; synchronous callables that look database-related run inline on
// the loop; every other synchronous callable goes to a worker thread through
// `tw.thread`.  Errors of user code are printed and shown to the browser as an
// "App Error" notification, once per failure.
//
// Like a Python module it keeps what it imports as module attributes (`tw`,
// `myprint`, `inspect`, `BytesIO`, `traceback`) and looks them up again on
// every use, so they can be replaced at run time.
#include "tw/glue.hpp"

#include <array>

namespace py = pybind11;
using namespace tw::literals;

namespace {

// Records on these pages never move the current page.
constexpr std::array<const char *, 2> kSystemPages = {"second_system_custom_footer",
                                                       "second_system_custom_header"};

// Markers of the database-likeness test.
constexpr std::array<const char *, 4> kNameKeywords = {"db", "database", "sql", "sqlite"};
constexpr const char *kParamMarker = "db";
constexpr std::array<const char *, 6> kSourceMarkers = {"db[", "db.", "sqlite", "execute", "commit", "rollback"};

// ---------------------------------------------------------------- small helpers

// Module global `name` (borrowed lookup, returned owned).
py::object global(PyObject *globals, PyObject *name) { return tw::borrow(tw::global(globals, name)); }

// tw.<name>, with `tw` read from the module globals now.
py::object tw_attr(PyObject *globals, PyObject *name) {
    return tw::getattr(tw::global(globals, "tw"_n), name);
}

bool is_coroutine_function(PyObject *globals, py::handle func) {
    return tw::truthy(tw::call_method(global(globals, "inspect"_n), "iscoroutinefunction"_n, func));
}

// inspect.getfullargspec(func).args
py::object argspec_args(PyObject *globals, py::handle func) {
    py::object spec = tw::call_method(global(globals, "inspect"_n), "getfullargspec"_n, func);
    return tw::getattr(spec, "args"_n);
}

// ---------------------------------------------------------------- error report

// Calls traceback.print_exc() with `exc` as the exception being handled.
void print_exc_for(PyObject *globals, py::handle exc) {
    py::object traceback = global(globals, "traceback"_n);
    PyObject *previous = PyErr_GetHandledException();
    PyErr_SetHandledException(exc.ptr());
    PyObject *r = PyObject_CallMethodNoArgs(traceback.ptr(), "print_exc"_n);
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
    if (r == nullptr) tw::throw_error();
    Py_DECREF(r);
}

// The error report of an event callable: the console line on standard
// output, the traceback on standard error, one "App Error" notification.
void report_error(PyObject *globals, py::handle exc) {
    py::object text = tw::steal(PyObject_Str(exc.ptr()));
    py::object line =
        tw::steal(PyUnicode_FromFormat("\n\nAn error occurred in event handler: %U\n\n", text.ptr()));
    tw::call(global(globals, "print"_n), line);
    print_exc_for(globals, exc);
    tw::call_kw(tw_attr(globals, "notify"_n), {},
                {{"title"_n, "App Error"_n}, {"msg"_n, text}, {"type"_n, "error"_n}});
}

// ---------------------------------------------------------------- database-likeness

// Runs one test of the database-likeness rule; a test that fails in an
// ordinary way counts as negative.
template <class F>
bool safe_test(F &&test) {
    try {
        return test();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool lower_contains(py::handle text, const char *marker) {
    py::object lowered = tw::call_method(text, "lower"_n);
    return tw::contains(lowered, tw::name(marker));
}

template <std::size_t N>
bool lower_contains_any(py::handle text, const std::array<const char *, N> &markers) {
    py::object lowered = tw::call_method(text, "lower"_n);
    for (const char *m : markers) {
        if (tw::contains(lowered, tw::name(m))) return true;
    }
    return false;
}

bool is_database_like(PyObject *globals, py::handle handler) {
    bool by_name = safe_test([&] {
        py::object name = tw::getattr_opt(handler, "__name__"_n);
        if (!name) name = tw::steal(PyObject_Str(handler.ptr()));
        return lower_contains_any(name, kNameKeywords);
    });
    bool by_param = safe_test([&] {
        py::object args = argspec_args(globals, handler);
        py::object it = tw::steal(PyObject_GetIter(args.ptr()));
        while (PyObject *item = PyIter_Next(it.ptr())) {
            py::object arg = py::reinterpret_steal<py::object>(item);
            if (lower_contains(arg, kParamMarker)) return true;
        }
        if (PyErr_Occurred()) tw::throw_error();
        return false;
    });
    bool by_source = safe_test([&] {
        py::object source = tw::call_method(global(globals, "inspect"_n), "getsource"_n, handler);
        return lower_contains_any(source, kSourceMarkers);
    });
    return by_name || by_param || by_source;
}

// Makes the parameterless call `func` for the registered `handler`: inline on
// the loop when the handler looks database-related, else in a worker thread
// through tw.thread, without waiting for it.
void run_safe(PyObject *globals, py::handle handler, py::handle func) {
    if (is_database_like(globals, handler)) {
        try {
            tw::call(func);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            report_error(globals, tw::exception_of(e));
        }
        return;
    }
    // A failure of tw.thread itself is reported by the dispatcher.
    py::object wrapped = tw::call(tw_attr(globals, "thread"_n), func);
    try {
        tw::call(wrapped);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        report_error(globals, tw::exception_of(e));
    }
}

// ---------------------------------------------------------------- Event

py::object make_event(PyObject *globals, py::handle record, py::handle value, py::handle front_data,
                      py::handle binary_data) {
    py::object event = tw::call(tw_attr(globals, "Event"_n));
    tw::setattr(event, "value"_n, value);
    tw::setattr(event, "data"_n, front_data);
    bool has_bytes = tw::truthy(binary_data);
    py::object bytes_io_type = global(globals, "BytesIO"_n);
    tw::setattr(event, "bytes_io"_n, has_bytes ? tw::call(bytes_io_type, binary_data) : tw::call(bytes_io_type));
    tw::setattr(event, "bytes_len"_n, py::int_(has_bytes ? tw::size(binary_data) : 0));

    // The component's "eventData" joins the front data; it wins on equal keys.
    py::object content = tw::getitem(record, "content"_n);
    if (!tw::contains(content, "options"_n)) return event;
    py::object options = tw::getitem(content, "options"_n);
    if (!tw::contains(options, "eventData"_n)) return event;
    py::object event_data = tw::getitem(options, "eventData"_n);
    if (event_data.is_none()) return event;
    py::object data = tw::getattr(event, "data"_n);
    py::dict merged;
    if (PyDict_Check(data.ptr()) && PyDict_Check(event_data.ptr())) {
        if (PyDict_Update(merged.ptr(), data.ptr()) < 0 || PyDict_Update(merged.ptr(), event_data.ptr()) < 0) {
            tw::throw_error();
        }
    } else {
        merged["frontend_data"] = data;
        merged["component_data"] = event_data;
    }
    tw::setattr(event, "data"_n, merged);
    return event;
}

// ---------------------------------------------------------------- parameterless wrappers

// handler(event): captures (handler, event).
py::object call_with_event(PyObject *fn, tw::Args &) {
    return tw::call(tw::capture(fn, 0), tw::capture(fn, 1));
}

// handler(session_state, value): captures (handler, session_state, value).
py::object call_with_state(PyObject *fn, tw::Args &) {
    return tw::call(tw::capture(fn, 0), tw::capture(fn, 1), tw::capture(fn, 2));
}

// ---------------------------------------------------------------- the dispatcher

// Captures: the prototypes of the two wrappers.
tw::Coro handle_component_event(py::object fn, tw::Args a) {
    py::object session_state = a.get(0), target_id = a.get(1), type = a.get(2), value = a.get(3),
               front_data = a.get(4), binary_data = a.get(5);
    // The module dict outlives this call: `fn` holds it.
    PyObject *globals = tw::fn_globals(fn.ptr());

    py::object session_components = tw::call(tw_attr(globals, "get_active_components"_n), session_state);
    if (!tw::contains(session_components, target_id)) co_return py::none();
    py::object record = tw::getitem(session_components, target_id);
    py::object handlers = tw::getitem(record, "handlers"_n);
    if (!tw::truthy(handlers)) co_return py::none();

    py::object page = tw::getitem(record, "page"_n);
    bool system_page = false;
    for (const char *p : kSystemPages) system_page = system_page || tw::equal(page, tw::name(p));
    if (!system_page) {
        tw::call(tw_attr(globals, "set_context_var"_n), tw_attr(globals, "context_page"_n), page);
        tw::setattr(tw_attr(globals, "config"_n), "cp"_n, page);
    }

    if (!tw::contains(handlers, type)) co_return py::none();

    try {
        py::object handler = tw::getitem(handlers, type);
        if (handler.is_none()) co_return py::none();
        tw::setitem(session_state, "cid"_n, target_id);

        Py_ssize_t count = tw::size(argspec_args(globals, handler));

        if (count == 0) {
            if (is_coroutine_function(globals, handler)) {
                co_await tw::await(tw::call(handler));
            } else {
                run_safe(globals, handler, handler);
            }
        } else if (count == 1) {
            py::object event = make_event(globals, record, value, front_data, binary_data);
            if (is_coroutine_function(globals, handler)) {
                co_await tw::await(tw::call(handler, event));
            } else {
                run_safe(globals, handler, tw::make_closure(tw::capture(fn.ptr(), 0), {handler, event}));
            }
        } else {
            if (is_coroutine_function(globals, handler)) {
                co_await tw::await(tw::call(handler, session_state, value));
            } else {
                run_safe(globals, handler,
                         tw::make_closure(tw::capture(fn.ptr(), 1), {handler, session_state, value}));
            }
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        report_error(globals, tw::exception_of(e));
    }
    co_return py::none();
}

// media_handler(request) and media_handler2(scope, receive, send, **kwargs):
// nothing to do.
tw::Coro do_nothing(py::object, tw::Args) { co_return py::none(); }

}  // namespace

TW_MODULE(handlers, m) {
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), py::str("this is module handlers"));

    m.attr("inspect") = tw::import("inspect");
    tw::from_import(m, "io", {"BytesIO"});
    m.attr("traceback") = tw::import("traceback");
    m.attr("tw") = tw::import_from(m, "..tidestream");

    py::object with_event = tw::FunctionBuilder(m, "<lambda>")
                                .qualname("handle_component_event.<locals>.<lambda>")
                                .impl(call_with_event)
                                .build();
    py::object with_state = tw::FunctionBuilder(m, "<lambda>")
                                .qualname("handle_component_event.<locals>.<lambda>")
                                .impl(call_with_state)
                                .build();
    py::object dispatch = tw::FunctionBuilder(m, "handle_component_event")
                              .arg("session_state")
                              .arg("target_id")
                              .arg("type")
                              .arg("value")
                              .arg("front_data")
                              .arg("binary_data")
                              .impl(handle_component_event)
                              .build();
    m.attr("handle_component_event") = tw::make_closure(dispatch, {with_event, with_state});

    tw::FunctionBuilder(m, "media_handler").arg("request").impl(do_nothing).def();
    tw::FunctionBuilder(m, "media_handler2")
        .arg("scope")
        .arg("receive")
        .arg("send")
        .varkw("kwargs")
        .impl(do_nothing)
        .def();
}
