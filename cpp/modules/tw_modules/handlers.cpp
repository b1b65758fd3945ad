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
// `tw.thread`, and the dispatcher returns that job's future (so the server
// can tell the browser when the event's work is over).  Errors of user code
// are printed and shown to the browser as an "App Error" notification, once
// per failure.  An event whose name has no
// handler on its component is a wiring mistake of the script: it is ignored
// with one console line per component and event.
//
// One event costs O(1) of the loop beyond what the session layer and the
// handler cost:
// - the parameter count of a plain function (or of a bound method of one)
//   comes from its code object, as `inspect.getfullargspec(...).args` would
//   give it; anything else (partials, callable objects, builtins, functions
//   of the glue, a function carrying an explicit signature) is asked of
//   `inspect`;
// - `inspect.iscoroutinefunction` likewise reads the code flags;
// - the source test of the database rule keeps its result per code object
//   and reuses it while the source file keeps its size and modification time
//   (the check `linecache` makes before it trusts its copy);
// - the parameterless wrappers handed to a worker carry the signature of
//   their prototype, computed once when the module loads.
//
// Like a Python module it keeps what it imports as module attributes (`tw`,
// `myprint`, `inspect`, `BytesIO`, `traceback`) and looks them up again on
// every use, so they can be replaced at run time.
#include "tw/glue.hpp"

#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Handle;
using tw::Ref;

namespace {

// Markers of the database-likeness test.
const std::initializer_list<std::string_view> kNameKeywords = {"db", "database", "sql", "sqlite"};
const std::initializer_list<std::string_view> kParamMarker = {"db"};
const std::initializer_list<std::string_view> kSourceMarkers = {"db[",     "db.",    "sqlite",
                                                                "execute", "commit", "rollback"};

// What the dispatcher captures (before the prototypes of its two wrappers).
struct DispatchCaptures : tw::Captures {
    tw::Capture wrapper_sig{"wrapper_sig"};    // the signature of those wrappers: "()"
    tw::Capture source_tests{"source_tests"};  // code id -> (code, path, size, mtime_ns, result)
    tw::Capture unhandled{"unhandled"};        // (component, event) pairs already reported as unhandled
};

// Source tests kept at most (the cache starts over beyond it).
constexpr Py_ssize_t kMaxSourceTests = 4096;
// Console lines quote at most this many characters of browser input.
constexpr Py_ssize_t kQuoteLimit = 200;
// Unhandled (component, event) pairs reported at most; further ones are not.
constexpr Py_ssize_t kMaxUnhandled = 256;
// Handler names listed in that line at most.
constexpr int kMaxListedHandlers = 10;

// ---------------------------------------------------------------- small helpers

PyObject *tw_module(PyObject *fn) { return tw::fn_global(fn, "tw"_n); }

// tw.<name>, with `tw` read from the module globals now.
Ref tw_attr(PyObject *fn, PyObject *name) { return tw::getattr(tw_module(fn), name); }

// An integer attribute of a code object.
long long code_int(PyObject *code, PyObject *name) {
    Ref v = tw::getattr(code, name);
    long long n = PyLong_AsLongLong(v);
    if (n == -1 && PyErr_Occurred()) tw::throw_error();
    return n;
}

// Runs one test of the database rule; a test that fails in an ordinary way
// counts as negative.
template <class F>
bool safe_test(F &&test) {
    try {
        return test();
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// ---------------------------------------------------------------- parameters

// inspect.iscoroutinefunction(handler): the code flags of a plain function
// (behind any bound methods), else inspect's answer.
bool is_coroutine_function(PyObject *fn, PyObject *handler) {
    PyObject *f = handler;
    while (PyMethod_Check(f)) f = PyMethod_Function(f);
    if (PyFunction_Check(f)) return (code_int(PyFunction_GetCode(f), "co_flags"_n) & CO_COROUTINE) != 0;
    return tw::truthy(tw::call_method(tw::fn_global(fn, "inspect"_n), "iscoroutinefunction"_n, handler));
}

// ---------------------------------------------------------------- error report

// Calls traceback.print_exc() with `exc` as the exception being handled.
void print_exc_for(PyObject *fn, Handle exc) {
    PyObject *traceback = tw::fn_global(fn, "traceback"_n);
    tw::while_handling(exc, [&] { tw::call_method(traceback, "print_exc"_n); });
}

// The error report of an event callable: the console line on standard
// output, the traceback on standard error, one "App Error" notification.
void report_error(PyObject *fn, tw::Error &e) {
    Ref exc = tw::exception_of(e);
    Ref text = tw::str_of(exc);
    Ref line = tw::steal(PyUnicode_FromFormat("\n\nAn error occurred in event handler: %U\n\n", text.get()));
    tw::call(tw::fn_global(fn, "print"_n), line);
    print_exc_for(fn, exc);
    tw::call_kw(tw_attr(fn, "notify"_n), {},
                {{"title"_n, "App Error"_n}, {"msg"_n, tw::error_notice(exc)}, {"type"_n, "error"_n}, {"duration"_n, tw::integer(0)}});
}

// ---------------------------------------------------------------- an event nobody handles

// A value from the browser as a console line quotes it: a str by the repr
// of at most its first kQuoteLimit characters, anything else by its type.
Ref quoted(Handle v) {
    if (!PyUnicode_Check(v.get())) {
        return tw::steal(PyUnicode_FromFormat("<%s>", tw::compat::type_name(Py_TYPE(v.get()))));
    }
    const Py_ssize_t n = PyUnicode_GET_LENGTH(v.get());
    Ref head = tw::steal(PyUnicode_Substring(v, 0, n < kQuoteLimit ? n : kQuoteLimit));
    Ref shown = tw::repr_of(head);
    if (n <= kQuoteLimit) return shown;
    return tw::steal(PyUnicode_FromFormat("%U... (%zd characters)", shown.get(), n));
}

// "'click', 'change'": the event names a component handles (at most
// kMaxListedHandlers of them).
Ref handled_names(Handle handlers) {
    Ref parts = tw::list();
    int listed = 0;
    for (tw::Ref key : tw::iterate(handlers)) {
        if (listed++ == kMaxListedHandlers) {
            tw::append(parts, "..."_n);
            break;
        }
        tw::append(parts, quoted(key));
    }
    return tw::steal(PyUnicode_Join(", "_n, parts));
}

// One console line the first time an event of this name reaches this
// component without a handler registered for it: the wiring mistake of
// `onserver('clik', ...)` in a template, or of a widget made without
// `handlers`.  Best effort: a failure to say so changes nothing else.
void report_unhandled(PyObject *fn, Handle target_id, Handle type, Handle handlers, bool has_handlers) {
    try {
        PyObject *reported = tw::captures<DispatchCaptures>(fn).unhandled;
        if (PySet_GET_SIZE(reported) > kMaxUnhandled) return;
        Ref cid = quoted(target_id), event = quoted(type);
        Ref key = tw::tuple({cid, event});
        if (tw::check(PySet_Contains(reported, key))) return;
        if (PySet_GET_SIZE(reported) == kMaxUnhandled) {
            tw::check(PySet_Add(reported, Py_None));
            tw::call(tw::fn_global(fn, "myprint"_n),
                     tw::steal(PyUnicode_FromFormat("events without a handler: %zd component/event pairs "
                                                    "reported, further ones are not",
                                                    kMaxUnhandled)));
            return;
        }
        tw::check(PySet_Add(reported, key));
        Ref known = has_handlers ? tw::steal(PyUnicode_FromFormat("handlers: %U", handled_names(handlers).get()))
                                 : tw::str("the component has no handlers");
        tw::call(tw::fn_global(fn, "myprint"_n),
                 tw::steal(PyUnicode_FromFormat("event %U of component %U has no handler and is ignored (%U); "
                                                "reported once per component and event",
                                                event.get(), cid.get(), known.get())));
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// ---------------------------------------------------------------- database-likeness

// The code object whose source inspect.getsource(handler) reads, when that
// is a plain function's (after unwrapping `__wrapped__` as getsource does);
// null for anything else.
Ref source_code(PyObject *handler) {
    Ref f = Ref::borrow(PyMethod_Check(handler) ? PyMethod_Function(handler) : handler);
    for (int depth = 0; depth < 100; ++depth) {
        if (!PyFunction_Check(f.get())) return Ref();
        Ref wrapped = tw::getattr_opt(f, "__wrapped__"_n);
        if (!wrapped) return Ref::borrow(PyFunction_GetCode(f));
        f = std::move(wrapped);
    }
    return Ref();
}

// The source test itself: inspect.getsource(handler) holds a marker.
bool source_test_now(PyObject *fn, PyObject *handler) {
    return safe_test([&] {
        Ref source = tw::call_method(tw::fn_global(fn, "inspect"_n), "getsource"_n, handler);
        return tw::lower_contains_any(source, kSourceMarkers);
    });
}

// The file of `code` when its source can be kept: an absolute path of a
// ".py" file, encoded for the file system; null otherwise.
Ref cacheable_path(PyObject *code) {
    Ref filename = tw::getattr(code, "co_filename"_n);
    if (!PyUnicode_Check(filename.get()) || PyUnicode_GET_LENGTH(filename.get()) < 4 ||
        PyUnicode_READ_CHAR(filename.get(), 0) != '/' ||
        tw::check(static_cast<int>(PyUnicode_Tailmatch(filename, ".py"_n, 0, PY_SSIZE_T_MAX, 1))) == 0) {
        return Ref();
    }
    return tw::steal(PyUnicode_EncodeFSDefault(filename));
}

// The source test, reused for a plain function while its file keeps the
// size and modification time it had when the test ran.
bool source_test(PyObject *fn, PyObject *handler) {
    Ref code = source_code(handler);
    if (!code) return source_test_now(fn, handler);
    PyObject *cache = tw::captures<DispatchCaptures>(fn).source_tests;
    Ref key = tw::steal(PyLong_FromVoidPtr(code.get()));
    Ref entry = Ref::borrow(tw::dict_get(cache, key));
    Ref path = entry ? Ref::borrow(PyTuple_GET_ITEM(entry.get(), 1)) : cacheable_path(code);
    if (!path) return source_test_now(fn, handler);
    struct stat st;
    if (::stat(PyBytes_AS_STRING(path.get()), &st) != 0) {
        if (entry) tw::dict_pop(cache, key, Py_None);
        return source_test_now(fn, handler);
    }
    const long long size = static_cast<long long>(st.st_size);
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (entry && PyLong_AsLongLong(PyTuple_GET_ITEM(entry.get(), 2)) == size &&
        PyLong_AsLongLong(PyTuple_GET_ITEM(entry.get(), 3)) == mtime) {
        return PyTuple_GET_ITEM(entry.get(), 4) == Py_True;
    }
    const bool result = source_test_now(fn, handler);
    if (PyDict_GET_SIZE(cache) >= kMaxSourceTests) PyDict_Clear(cache);
    tw::check(PyDict_SetItem(
        cache, key, tw::tuple({code, path, tw::integer(size), tw::integer(mtime), tw::boolean(result)}).get()));
    return result;
}

// The database rule, evaluated on the registered handler: its name, its
// parameter names or its source text holds a marker.  All three tests run.
bool is_database_like(PyObject *fn, PyObject *handler, const tw::PositionalParams &spec) {
    const bool by_name = safe_test([&] {
        Ref name = tw::getattr_opt(handler, "__name__"_n);
        if (!name) name = tw::str_of(handler);
        return tw::lower_contains_any(name, kNameKeywords);
    });
    const bool by_param = safe_test([&] {
        if (spec.function != nullptr) {
            Ref varnames =
                tw::steal(PyCode_GetVarnames(reinterpret_cast<PyCodeObject *>(PyFunction_GetCode(spec.function))));
            for (Py_ssize_t i = 0; i < spec.count; ++i) {
                if (tw::lower_contains_any(PyTuple_GET_ITEM(varnames.get(), i), kParamMarker)) return true;
            }
            return false;
        }
        for (tw::Ref name : tw::iterate(spec.names)) {
            if (tw::lower_contains_any(name, kParamMarker)) return true;
        }
        return false;
    });
    const bool by_source = safe_test([&] { return source_test(fn, handler); });
    return by_name || by_param || by_source;
}

// Makes the parameterless call `func` for the registered `handler`: inline on
// the loop when the handler looks database-related, else in a worker thread
// through tw.thread, without waiting for it.  Returns the worker job's future
// (what tw.thread's wrapper returns), or an empty Ref when no job was started.
Ref run_safe(PyObject *fn, PyObject *handler, Handle func, const tw::PositionalParams &spec) {
    if (is_database_like(fn, handler, spec)) {
        try {
            tw::call(func);
        } catch (tw::Error &e) {
            if (!e.matches(PyExc_Exception)) throw;
            report_error(fn, e);
        }
        return Ref();
    }
    // A failure of tw.thread itself is reported by the dispatcher.
    Ref wrapped = tw::call(tw_attr(fn, "thread"_n), func);
    try {
        return tw::call(wrapped);
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        report_error(fn, e);
    }
    return Ref();
}

// ---------------------------------------------------------------- Event

struct DispatchArgs : tw::Params {
    tw::Arg session_state{"session_state"};
    tw::Arg target_id{"target_id"};
    tw::Arg type{"type"};
    tw::Arg value{"value"};
    tw::Arg front_data{"front_data"};
    tw::Arg binary_data{"binary_data"};
};

Ref make_event(PyObject *fn, Handle record, const DispatchArgs &a) {
    Ref event = tw::call(tw_attr(fn, "Event"_n));
    tw::setattr(event, "value"_n, a.value);
    tw::setattr(event, "data"_n, a.front_data);
    const bool has_bytes = tw::truthy(a.binary_data);
    Ref bytes_io = Ref::borrow(tw::fn_global(fn, "BytesIO"_n));
    tw::setattr(event, "bytes_io"_n, has_bytes ? tw::call(bytes_io, a.binary_data) : tw::call(bytes_io));
    tw::setattr(event, "bytes_len"_n, tw::integer(has_bytes ? tw::size(a.binary_data) : 0));

    // The component's "eventData" joins the front data; it wins on equal keys.
    Ref content = tw::getitem(record, "content"_n);
    Ref options = tw::mapping_get(content, "options"_n);
    if (!options) return event;
    Ref event_data = tw::mapping_get(options, "eventData"_n);
    if (!event_data || event_data.is_none()) return event;
    Ref data = tw::getattr(event, "data"_n);
    Ref merged;
    if (PyDict_Check(data.get()) && PyDict_Check(event_data.get())) {
        merged = tw::dict();
        tw::check(PyDict_Update(merged, data));
        tw::check(PyDict_Update(merged, event_data));
    } else {
        merged = tw::dict({{"frontend_data"_n, data}, {"component_data"_n, event_data}});
    }
    tw::setattr(event, "data"_n, merged);
    return event;
}

// ---------------------------------------------------------------- parameterless wrappers

using tw::NoArgs;

struct WithEventCaptures : tw::Captures {
    tw::Capture handler{"handler"};
    tw::Capture event{"event"};
};

// handler(event)
Ref call_with_event(PyObject *fn, NoArgs &) {
    const auto c = tw::captures<WithEventCaptures>(fn);
    return tw::call(c.handler, c.event);
}

struct WithStateCaptures : tw::Captures {
    tw::Capture handler{"handler"};
    tw::Capture session_state{"session_state"};
    tw::Capture value{"value"};
};

// handler(session_state, value)
Ref call_with_state(PyObject *fn, NoArgs &) {
    const auto c = tw::captures<WithStateCaptures>(fn);
    return tw::call(c.handler, c.session_state, c.value);
}

// A wrapper of the dispatcher's local function `Body` over `values`, carrying
// the wrappers' signature so that whoever asks for it (tw.thread) gets it at
// once.
template <auto Body, class C, class... V>
Ref parameterless(PyObject *fn, const V &...values) {
    Ref wrapper = tw::closure<C>(tw::local<Body>(fn), values...);
    tw::setattr(wrapper, "__signature__"_n, tw::captures<DispatchCaptures>(fn).wrapper_sig);
    return wrapper;
}

// ---------------------------------------------------------------- the dispatcher

bool is_system_page(Handle page) {
    return tw::equal(page, "second_system_custom_footer"_n) || tw::equal(page, "second_system_custom_header"_n);
}

// What start_handler started: the awaitable of a coroutine function (for the
// caller to await), or the future of a worker job (its closing refresh is sent
// before it settles); both empty when the call is made inline or not at all.
struct Started {
    Ref awaitable;
    Ref job;
};

// Steps from the handler lookup on: calls the handler by its parameter
// count.
Started start_handler(PyObject *fn, const DispatchArgs &a, Handle record, Handle handlers) {
    Ref handler = tw::getitem(handlers, a.type);
    if (handler.is_none()) return {};
    tw::setitem(a.session_state, "cid"_n, a.target_id);

    const tw::PositionalParams spec = tw::positional_params(handler, tw::fn_global(fn, "inspect"_n));
    // A handler the widest call, handler(session_state, value), cannot bind
    // (three parameters without defaults) is named on the console instead.
    if (spec.count > 2 && !tw::binds(handler, {Py_None, Py_None})) {
        tw::report_parameter_count(handler, spec.count, "none, the event, or the session state and the value");
        return {};
    }
    const bool coroutine = is_coroutine_function(fn, handler);
    if (spec.count == 0) {
        if (coroutine) return {tw::call(handler), Ref()};
        return {Ref(), run_safe(fn, handler, handler, spec)};
    }
    if (spec.count == 1) {
        Ref event = make_event(fn, record, a);
        if (coroutine) return {tw::call(handler, event), Ref()};
        return {Ref(),
                run_safe(fn, handler, parameterless<call_with_event, WithEventCaptures>(fn, handler, event), spec)};
    }
    if (coroutine) return {tw::call(handler, a.session_state, a.value), Ref()};
    return {Ref(),
            run_safe(fn, handler,
                     parameterless<call_with_state, WithStateCaptures>(fn, handler, a.session_state, a.value), spec)};
}

tw::Coro handle_component_event(Ref fn, DispatchArgs a) {
    Ref record, handlers;
    {
        Ref components = tw::call(tw_attr(fn, "get_active_components"_n), a.session_state);
        record = tw::mapping_get(components, a.target_id);
    }
    if (!record) co_return tw::none();
    handlers = tw::getitem(record, "handlers"_n);
    if (!tw::truthy(handlers)) {
        report_unhandled(fn, a.target_id, a.type, handlers, false);
        co_return tw::none();
    }

    Ref page = tw::getitem(record, "page"_n);
    if (!is_system_page(page)) {
        tw::call(tw_attr(fn, "set_context_var"_n), tw_attr(fn, "context_page"_n), page);
        tw::setattr(tw_attr(fn, "config"_n), "cp"_n, page);
    }
    page.reset();

    if (!tw::contains(handlers, a.type)) {
        report_unhandled(fn, a.target_id, a.type, handlers, true);
        co_return tw::none();
    }

    Ref job;
    try {
        Started started = start_handler(fn, a, record, handlers);
        record.reset();
        handlers.reset();
        job = std::move(started.job);
        if (started.awaitable) co_await started.awaitable;
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        report_error(fn, e);
    }
    if (job) co_return job;
    co_return tw::none();
}

// ---------------------------------------------------------------- media handlers

struct MediaArgs : tw::Params {
    tw::Arg request{"request"};
};

tw::Coro media_handler(Ref, MediaArgs) { co_return tw::none(); }

struct Media2Args : tw::Params {
    tw::Arg scope{"scope"};
    tw::Arg receive{"receive"};
    tw::Arg send{"send"};
    tw::VarKw kwargs{"kwargs"};
};

tw::Coro media_handler2(Ref, Media2Args) { co_return tw::none(); }

}  // namespace

TW_MODULE(handlers, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`handle_component_event`: hands every browser component event to the\n"
                           "callable that its component registered for it."));
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), "this is module handlers"_n);

    tw::set_global(m, "inspect", tw::import("inspect"));
    tw::from_import(m, "io", {"BytesIO"});
    tw::set_global(m, "traceback", tw::import("traceback"));
    tw::set_global(m, "tw", tw::import_from(m, "..tidestream"));

    const tw::FnDef functions[] = {
        tw::fn<media_handler>("media_handler", "Does nothing."),
        tw::fn<media_handler2>("media_handler2", "Does nothing."),
    };
    tw::define(m, functions);

    const tw::FnDef locals[] = {tw::fn<call_with_event>("<lambda>"), tw::fn<call_with_state>("<lambda>")};
    // The signature of a function without parameters, as inspect gives it.
    Ref signature = tw::call(tw::getattr(tw::getattr(m, "inspect"_n), "Signature"_n));
    Ref source_tests = tw::dict();
    Ref unhandled = tw::steal(PySet_New(nullptr));
    const tw::Handle leading[] = {signature, source_tests, unhandled};
    tw::define_with_locals<DispatchCaptures>(
        m,
        tw::fn<handle_component_event>(
            "handle_component_event",
            "Hand one component event to the callable its component registered under `type`:\n"
            "awaited when it is a coroutine function, inline when it looks database-related,\n"
            "else in a worker thread through `tw.thread`; called with no arguments, an `Event`\n"
            "or (session_state, value) by its parameter count.  Returns the future of the\n"
            "worker job it started (settled after the job's closing refresh is sent), else None."),
        locals, leading);
}
