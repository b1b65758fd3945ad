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

using namespace tw::literals;
using tw::Handle;
using tw::Ref;

namespace {

// ---------------------------------------------------------------- small helpers

// tw.<name>, with `tw` read from the module globals now.
Ref tw_attr(PyObject *fn, PyObject *name) { return tw::getattr(tw::fn_global(fn, "tw"_n), name); }

// data["msg"] == text, reading "msg" anew.
bool msg_is(Handle data, PyObject *text) { return tw::equal(tw::getitem(data, "msg"_n), text); }

// name in dir(obj)
bool in_dir(Handle obj, PyObject *name) { return tw::contains(tw::steal(PyObject_Dir(obj)), name); }

void set_cp(PyObject *fn, Handle value) { tw::setattr(tw_attr(fn, "config"_n), "cp"_n, value); }

void set_context(PyObject *fn, PyObject *var_name, Handle value) {
    tw::call(tw_attr(fn, "set_context_var"_n), tw_attr(fn, var_name), value);
}

// prefix + text, as the `+` operator of Python computes it.
Ref concat(PyObject *prefix, Handle text) { return tw::steal(PyNumber_Add(prefix, text)); }

// Calls the hook `name` of `module`; returns the ordinary exception it
// raised (with its traceback), or an empty Ref.
Ref call_hook(Handle module, PyObject *name) {
    try {
        tw::call_method(module, name);
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return tw::exception_of(e);
    }
    return Ref();
}

// from .errors import my_error_handle, executed now.
Ref error_handler(PyObject *fn) { return tw::import_name(tw::fn_globals(fn), ".errors", "my_error_handle"_n); }

// The notification of a failed hook.
void notify_failure(PyObject *fn, Handle exc) {
    tw::call_kw(tw_attr(fn, "notify"_n), {},
                {{"title"_n, "App Error"_n}, {"msg"_n, tw::error_notice(exc)}, {"type"_n, "error"_n}, {"duration"_n, tw::integer(0)}});
}

// ---------------------------------------------------------------- front_notify

struct FrontNotifyArgs : tw::Params {
    tw::Arg session_state{"session_state"};
    tw::Arg clientid{"clientid"};
    tw::Arg data{"data"};
};

tw::Coro front_notify(Ref fn, FrontNotifyArgs a) {
    Ref pagename = tw::getitem(a.data, "pagename"_n);
    set_cp(fn, tw::equal(pagename, ""_n) ? "main"_n : pagename.get());
    set_context(fn, "ctx_clientid"_n, a.clientid);
    set_context(fn, "context_page"_n, pagename);

    int result = -1;
    if (!(msg_is(a.data, "pageLoaded"_n) || msg_is(a.data, "activate"_n) || msg_is(a.data, "call_python"_n))) {
        co_return tw::integer(result);
    }

    pagename = tw::getitem(a.data, "pagename"_n);
    set_cp(fn, "main"_n);
    Ref module_name = Ref::borrow("main"_n);
    if (!tw::equal(pagename, "main"_n)) {
        set_cp(fn, concat("second_"_n, pagename));
        // PyUnicode_Replace rather than the UTF-8 helpers: a page name from the
        // browser may hold lone surrogates, which have no UTF-8 form.
        module_name = tw::steal(PyUnicode_Replace(concat("pages."_n, pagename).get(), "___"_n, "."_n, -1));
    }
    Ref module = tw::call_method(tw_attr(fn, "modules"_n), "get"_n, module_name);

    if (in_dir(module, "onPageLoad"_n) && msg_is(a.data, "pageLoaded"_n)) {
        Ref failure = call_hook(module, "onPageLoad"_n);
        if (failure) {
            notify_failure(fn, failure);
            co_await tw::call(error_handler(fn), failure);
        }
        tw::call_kw(tw_attr(fn, "refresh_page"_n), {},
                    {{"pagename"_n, pagename}, {"session_state"_n, a.session_state}});
        result = 0;
    }

    if (in_dir(module, "onPageEnter"_n) && msg_is(a.data, "activate"_n)) {
        Ref failure = call_hook(module, "onPageEnter"_n);
        if (failure) {
            notify_failure(fn, failure);
            co_await tw::call(error_handler(fn), failure);
        }
        result = 0;
    }

    if (msg_is(a.data, "call_python"_n)) {
        tw::call(tw::getattr(tw_attr(fn, "util"_n), "event_handle"_n), tw::getitem(a.data, "options"_n));
        result = 0;
    }

    co_return tw::integer(result);
}

// ---------------------------------------------------------------- notify_front_refresh

struct RefreshArgs : tw::Params {
    tw::Arg pagename{"pagename"};
    tw::Arg clientid{"clientid"};
};

Ref notify_front_refresh(PyObject *fn, RefreshArgs &a) {
    set_context(fn, "ctx_clientid"_n, a.clientid);
    set_context(fn, "context_page"_n, a.pagename);
    Ref state = tw::call(tw_attr(fn, "get_state_copy"_n), a.clientid);
    tw::call_kw(tw_attr(fn, "get_active_components"_n), {state, a.pagename}, {{"clientid"_n, a.clientid}});
    return tw::none();
}

}  // namespace

TW_MODULE(pages, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Page notifications of the browser: `front_notify` runs a page module's\n"
                           "hooks; `notify_front_refresh` asks for a page's components."));
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), "this is module pages"_n);

    tw::set_global(m, "tw", tw::import_from(m, "..tidestream"));

    const tw::FnDef functions[] = {
        tw::fn<front_notify>("front_notify",
                             "Handle one page notification {\"pagename\", \"msg\", \"options\"} of the\n"
                             "browser: run the page module's onPageLoad (then send the page state) or\n"
                             "onPageEnter, or pass a \"call_python\" request on.  Returns 0 when a hook\n"
                             "or the request ran, else -1."),
        tw::fn<notify_front_refresh>("notify_front_refresh",
                                     "Set the client and page context and ask the session layer for the\n"
                                     "active components of `pagename` of `clientid`.  Sends nothing."),
    };
    tw::define(m, functions);
}
