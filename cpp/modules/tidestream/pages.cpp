// Page records and navigation: `clear_page_cm`, `restore_page_cm`, `openpage`,
// `reload_page`, and two small helpers of user scripts, `mywrapper2` and
// `my_error_handle`.
//
// Page names and page keys.  A page name is "main", "header_bar", a page of
// the pages folder ("about") or of one of its sub-folders ("reports/daily").
// The current page key `config.cp` is "main", "header_bar" or "second_" + the
// name with its "/" kept; that is what `openpage` writes.  A record's "page"
// is the current page key at the time it was made, written by the component
// manager with every "/" as "___".  Every function here that looks records up
// by page name forms the key by that same rule (record_page_key), so the
// records of folder pages ("second_reports___daily") and of the header bar
// ("header_bar") are found.
#include "common.hpp"

#include <string_view>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// The current page key for page `name`: the value `openpage` writes to
// config.cp.  A name that is not a str raises TypeError.
Ref current_page_key(PyObject *name) {
    if (tw::equal(name, "main"_n)) return Ref::borrow("main"_n);
    if (tw::equal(name, "header_bar"_n)) return Ref::borrow("header_bar"_n);
    return tw::steal(PyUnicode_Concat("second_"_n, name));
}

// The "page" that the records of page `name` carry: the current page key with
// every "/" written "___", as the component manager writes it.
Ref record_page_key(PyObject *name) {
    Ref key = current_page_key(name);
    const tw::Text text(key);
    return tw::str(tw::replace(text, "/", "___"));
}

// The `components` dict of the calling session's manager.
Ref session_components(PyObject *fn) { return tw::getattr(tw::call(tw::fn_global(fn, "getcm"_n)), "components"_n); }

// The "id" of every record of `components` whose "page" equals `key`, in the
// dict's order (a list).  A record without "page" raises KeyError before
// anything is removed.
Ref ids_on_page(PyObject *components, PyObject *key) {
    Ref items = tw::steal(PyMapping_Items(components));
    Ref ids = tw::list();
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
        PyObject *record = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
        if (tw::equal(tw::getitem(record, "page"_n), key)) tw::append(ids, tw::getitem(record, "id"_n));
    }
    return ids;
}

// ------------------------------------------------------------------ records

struct PageArgs : tw::Params {
    tw::Arg pagename{"pagename"};
};

Ref clear_page_cm(PyObject *fn, PageArgs &a) {
    Ref key = record_page_key(a.pagename);
    Ref components = session_components(fn);
    Ref ids = ids_on_page(components, key);
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(ids.get()); i < n; ++i) {
        tw::call_method(components, "pop"_n, PyList_GET_ITEM(ids.get(), i));
    }
    return tw::none();
}

Ref restore_page_cm(PyObject *fn, PageArgs &a) {
    Ref key = record_page_key(a.pagename);
    Ref templ = tw::getattr(tw::fn_global(fn, "cm"_n), "components"_n);
    Ref template_ids = tw::steal(PyFrozenSet_New(templ));
    Ref components = session_components(fn);
    PyObject *copy = tw::fn_global(fn, "copy"_n);

    Ref drop = tw::list();
    Ref items = tw::steal(PyMapping_Items(components));
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        PyObject *cid = PyTuple_GET_ITEM(pair, 0), *record = PyTuple_GET_ITEM(pair, 1);
        if (!tw::equal(tw::getitem(record, "page"_n), key)) continue;
        if (!tw::check(PySet_Contains(template_ids, cid))) {
            tw::append(drop, tw::getitem(record, "id"_n));
            continue;
        }
        tw::setitem(components, cid, tw::call_method(copy, "deepcopy"_n, tw::getitem(templ, cid)));
    }
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(drop.get()); i < n; ++i) {
        tw::call_method(components, "pop"_n, PyList_GET_ITEM(drop.get(), i));
    }
    return tw::none();
}

// ------------------------------------------------------------------ navigation

struct OpenPageArgs : tw::Params {
    tw::Arg pagename{"pagename"};
    tw::Arg pagetitle{"pagetitle", ""};
    tw::Arg reload{"reload", false};
};

// The page module name of page `name`: "pages." + the name with "/" (and
// the notifications' "___") written ".", as the server registers it.
std::string page_module_name(std::string_view name) {
    return "pages." + tw::replace(tw::replace(name, "___", "."), "/", ".");
}

// Whether page `name` (a str) can be opened: "main", "header_bar", a page
// whose module is registered, or a page the calling session has records on.
// Only a browser can be left on an empty page: a context without a session
// that has a socket (the template run, a script run on its own) may name any
// page; so may any context while no app is served (the server registers the
// script as "main" at start and drops its names when it stops).
bool page_exists(PyObject *fn, tw::Handle name, std::string_view text) {
    if (text == "main" || text == "header_bar") return true;
    Ref clientid = tw::call_method(tw::fn_global(fn, "ctx_clientid"_n), "get"_n);
    Ref socket = tw::mapping_get(tw::fn_global(fn, "socket_pools"_n), clientid);
    if (!socket || socket.is_none()) return true;
    PyObject *modules = tw::fn_global(fn, "modules"_n);
    if (tw::call_method(modules, "get"_n, "main"_n).is_none()) return true;
    if (!tw::call_method(modules, "get"_n, tw::str(page_module_name(text))).is_none()) return true;
    Ref components = session_components(fn);
    Ref key = record_page_key(name);
    return PyList_GET_SIZE(ids_on_page(components, key).get()) > 0;
}

// The names of the pages that exist, quoted and comma-separated: "main" and
// each registered page module ("pages.reports.daily" -> 'reports/daily';
// pages lie at most one folder deep).
std::string known_pages(PyObject *fn) {
    std::string out = "'main'";
    Ref data = tw::getattr(tw::fn_global(fn, "modules"_n), "_data"_n);
    Ref keys = tw::steal(PySequence_List(data));
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(keys.get()); i < n; ++i) {
        PyObject *key = PyList_GET_ITEM(keys.get(), i);
        if (!PyUnicode_Check(key)) continue;
        std::string_view k = tw::utf8(key);
        if (!k.starts_with("pages.")) continue;
        std::string page(k.substr(6));
        if (size_t dot = page.find('.'); dot != std::string::npos) page[dot] = '/';
        out += ", '" + page + "'";
    }
    return out;
}

// Page `name` as `openpage` takes it: a trailing ".py" dropped.  A name that
// is not a str fails as str.endswith would.
Ref page_name(PyObject *name) {
    const tw::Text text = text_of(name, "endswith"_n);
    std::string_view view = text;
    if (!view.ends_with(".py")) return tw::borrow(name);
    view.remove_suffix(3);
    return tw::str(view);
}

Ref openpage(PyObject *fn, OpenPageArgs &a) {
    Ref name = page_name(a.pagename);
    const tw::Text name_text(name);
    std::string_view text = name_text;

    // An unknown page would leave the browser on an empty page: stay where we
    // are and say which pages there are, on the console and on the page.
    if (!page_exists(fn, name, text)) {
        const std::string line = "openpage: there is no page " + std::string(tw::utf8(tw::repr_of(name))) +
                                 "; the app stays on its page.  The pages are: " + known_pages(fn);
        console(fn, tw::str(line));
        tw::call_kw(tw::fn_global(fn, "notify"_n), {}, {{"title"_n, tw::str("No such page")},
                                                        {"msg"_n, tw::str(line)},
                                                        {"type"_n, tw::str("error")}});
        return tw::none();
    }

    // Only true and 1 (what equals True) ask for a reload.
    if (tw::equal(a.reload, Py_True)) {
        Ref key = record_page_key(name);
        Ref components = session_components(fn);
        Ref ids = ids_on_page(components, key);
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(ids.get()); i < n; ++i) {
            tw::check(PyObject_DelItem(components, PyList_GET_ITEM(ids.get(), i)));
        }
        ids.reset();
        components.reset();
        tw::call_method(tw::fn_global(fn, "gc"_n), "collect"_n);
    }

    tw::setattr(tw::fn_global(fn, "config"_n), "cp"_n, current_page_key(name));
    tw::call(tw::fn_global(fn, "send_message"_n), "openpage"_n,
             tw::dict({{"pagename"_n, name}, {"pagetitle"_n, a.pagetitle}, {"reload"_n, a.reload}}));
    return tw::none();
}

// _page_exists(pagename): whether `openpage(pagename)` would open the page.
// The server asks it for the page a browser's address names: a plain lookup
// among the app's pages and the calling session's records.
Ref page_exists_of(PyObject *fn, PageArgs &a) {
    Ref name = page_name(a.pagename);
    const tw::Text text(name);
    return tw::boolean(page_exists(fn, name, text));
}

Ref reload_page(PyObject *fn, NoArgs &) {
    Ref page = tw::call(tw::fn_global(fn, "get_context_var"_n), tw::fn_global(fn, "context_page"_n));
    const tw::Text key = text_of(page, "replace"_n);
    std::string name = tw::replace(tw::replace(key, "second_", ""), "___", "/");
    tw::call_kw(tw::fn_global(fn, "openpage"_n), {tw::str(name)}, {{"reload"_n, Py_True}});
    return tw::none();
}

// ------------------------------------------------------------------ helpers

struct ErrorHandleArgs : tw::Params {
    tw::Arg e{"e"};
};

Ref my_error_handle(PyObject *, ErrorHandleArgs &) { return tw::none(); }

struct WrapperArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// What wrapper captures: the decorated function.
struct WrapperCaptures : tw::Captures {
    tw::Capture func{"func"};
};

// wrapper(*args, **kwargs).  Calls func with the call's
// positional arguments and the context's keyword dict, updated in place with
// the call's keyword arguments.
Ref wrapper(PyObject *fn, WrapperArgs &a) {
    Ref shared = tw::call_method(tw::fn_global(fn, "context_kwargs"_n), "get"_n);
    tw::call_method(shared, "update"_n, a.kwargs);
    Ref kwargs = shared;
    if (!PyDict_Check(shared.get())) {
        kwargs = tw::dict();
        tw::check(PyDict_Update(kwargs, shared));
    }
    return tw::call_star(tw::captures<WrapperCaptures>(fn).func, a.args, kwargs);
}

struct DecoratorArgs : tw::Params {
    tw::Arg func{"func"};
};

// mywrapper2(func)
Ref mywrapper2(PyObject *fn, DecoratorArgs &a) {
    Ref wrapped = tw::closure<WrapperCaptures>(tw::local<wrapper>(fn), a.func);
    return tw::call(tw::call(tw::fn_global(fn, "wraps"_n), a.func), wrapped);
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_error_handle(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<my_error_handle>("my_error_handle", "Error hook of user scripts: does nothing."),
    };
    tw::define(m, functions);
}

void define_wrapper2(tw::Handle m) {
    const tw::FnDef locals[] = {tw::fn<wrapper>("wrapper")};
    tw::define_with_locals(
        m,
        tw::fn<mywrapper2>("mywrapper2",
                           "Decorator: call `func` with the keyword arguments of the calling context\n"
                           "(`context_kwargs`), updated in place with those of the call."),
        locals);
}

void define_page_records(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<clear_page_cm>("clear_page_cm",
                              "Drop every record of page `pagename` (\"main\", \"header_bar\", \"about\",\n"
                              "\"reports/daily\") from the calling session's component manager."),
        tw::fn<restore_page_cm>("restore_page_cm",
                                "Reset the records of page `pagename` in the calling session to copies of\n"
                                "the template manager's records; records the template lacks are dropped."),
    };
    tw::define(m, functions);
}

void define_navigation(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<openpage>("openpage",
                         "Make `pagename` the current page and tell the browser to open it (the\n"
                         "\"openpage\" command).  With `reload` true the page's records are dropped\n"
                         "first, so the page is built anew."),
        tw::fn<reload_page>("reload_page", "Open the current page again with reload."),
        tw::fn<page_exists_of>("_page_exists",
                               "Whether `openpage(pagename)` would open that page (\"main\", \"header_bar\", a\n"
                               "registered page module, or a page the calling session has records on)."),
    };
    tw::define(m, functions);
}

}  // namespace ts
