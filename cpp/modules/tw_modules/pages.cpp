// Module tidewell.tw_modules.pages: page notifications of the browser.
//
// `front_notify` is awaited by the web server for every page notification
// ({"pagename", "msg", "options"}).  It makes the page the current page of
// the client, finds the page's module among the registered page modules and
// runs its `onPageLoad` (then sends the page state) on "pageLoaded" or its
// `onPageEnter` on "activate"; a "call_python" request goes to the session
// layer.  A failing hook becomes an "App Error" notification and is handed to
// `my_error_handle` of `tw_modules.errors`, imported the first time a hook
// fails.  `notify_front_refresh` is for outside code: it sets the client and
// page context and asks the session layer for the page's components.
//
// Like a Python module it keeps what it imports as module attributes (`tw`,
// `myprint`) and looks them up again on every use.
#include "tw/glue.hpp"

namespace py = pybind11;
using namespace tw::literals;

namespace {

// ---------------------------------------------------------------- small helpers

// tw.<name>, with `tw` read from the module globals now.
py::object tw_attr(PyObject *globals, PyObject *name) { return tw::getattr(tw::global(globals, "tw"_n), name); }

// data["msg"] == text, reading "msg" anew.
bool msg_is(py::handle data, PyObject *text) { return tw::equal(tw::getitem(data, "msg"_n), text); }

// name in dir(obj)
bool in_dir(py::handle obj, PyObject *name) { return tw::contains(tw::steal(PyObject_Dir(obj.ptr())), name); }

void set_cp(PyObject *globals, py::handle value) { tw::setattr(tw_attr(globals, "config"_n), "cp"_n, value); }

void set_context(PyObject *globals, PyObject *var_name, py::handle value) {
    tw::call(tw_attr(globals, "set_context_var"_n), tw_attr(globals, var_name), value);
}

// Calls the hook `name` of `module`; returns the ordinary exception it
// raised, or a null object.
py::object call_hook(py::handle module, PyObject *name) {
    try {
        tw::call_method(module, name);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return tw::exception_of(e);
    }
    return py::object();
}

// from .errors import my_error_handle
py::object error_handler(PyObject *globals) { return tw::import_name(globals, ".errors", "my_error_handle"_n); }

// The notification of a failed hook.
void notify_failure(PyObject *globals, py::handle exc) {
    py::object text = tw::steal(PyObject_Str(exc.ptr()));
    tw::call_kw(tw_attr(globals, "notify"_n), {},
                {{"title"_n, "App Error"_n}, {"msg"_n, text}, {"type"_n, "error"_n}});
}

// ---------------------------------------------------------------- front_notify

tw::Coro front_notify(py::object fn, tw::Args a) {
    py::object session_state = a.get(0), clientid = a.get(1), data = a.get(2);
    // The module dict outlives this call: `fn` holds it.
    PyObject *globals = tw::fn_globals(fn.ptr());

    py::object pagename = tw::getitem(data, "pagename"_n);
    set_cp(globals, tw::equal(pagename, ""_n) ? py::str("main") : pagename);
    set_context(globals, "ctx_clientid"_n, clientid);
    set_context(globals, "context_page"_n, pagename);

    int result = -1;
    if (!(msg_is(data, "pageLoaded"_n) || msg_is(data, "activate"_n) || msg_is(data, "call_python"_n))) {
        co_return py::int_(result);
    }

    pagename = tw::getitem(data, "pagename"_n);
    set_cp(globals, py::str("main"));
    py::object module_name = py::str("main");
    if (!tw::equal(pagename, "main"_n)) {
        set_cp(globals, tw::steal(PyNumber_Add(py::str("second_").ptr(), pagename.ptr())));
        py::object dotted = tw::steal(PyNumber_Add(py::str("pages.").ptr(), pagename.ptr()));
        module_name = tw::call_method(dotted, "replace"_n, py::str("___"), py::str("."));
    }
    py::object module = tw::call_method(tw_attr(globals, "modules"_n), "get"_n, module_name);

    if (in_dir(module, "onPageLoad"_n) && msg_is(data, "pageLoaded"_n)) {
        py::object failure = call_hook(module, "onPageLoad"_n);
        if (failure) {
            notify_failure(globals, failure);
            co_await tw::await(tw::call(error_handler(globals), failure));
        }
        py::object refresh = tw_attr(globals, "refresh_page"_n);
        refresh(py::arg("pagename") = pagename, py::arg("session_state") = session_state);
        result = 0;
    }

    if (in_dir(module, "onPageEnter"_n) && msg_is(data, "activate"_n)) {
        py::object failure = call_hook(module, "onPageEnter"_n);
        if (failure) {
            notify_failure(globals, failure);
            co_await tw::await(tw::call(error_handler(globals), failure));
        }
        result = 0;
    }

    if (msg_is(data, "call_python"_n)) {
        py::object event_handle = tw::getattr(tw_attr(globals, "util"_n), "event_handle"_n);
        tw::call(event_handle, tw::getitem(data, "options"_n));
        result = 0;
    }

    co_return py::int_(result);
}

// ---------------------------------------------------------------- notify_front_refresh

py::object notify_front_refresh(PyObject *fn, tw::Args &a) {
    PyObject *globals = tw::fn_globals(fn);
    py::object pagename = a.get(0), clientid = a.get(1);
    set_context(globals, "ctx_clientid"_n, clientid);
    set_context(globals, "context_page"_n, pagename);
    py::object state = tw::call(tw_attr(globals, "get_state_copy"_n), clientid);
    py::object get_active_components = tw_attr(globals, "get_active_components"_n);
    get_active_components(state, pagename, py::arg("clientid") = clientid);
    return py::none();
}

}  // namespace

TW_MODULE(pages, m) {
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), py::str("this is module pages"));

    m.attr("tw") = tw::import_from(m, "..tidestream");

    tw::FunctionBuilder(m, "front_notify")
        .arg("session_state")
        .arg("clientid")
        .arg("data")
        .impl(front_notify)
        .def();
    tw::FunctionBuilder(m, "notify_front_refresh").arg("pagename").arg("clientid").impl(notify_front_refresh).def();
}
