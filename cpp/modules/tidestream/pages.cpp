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

namespace ts {

using namespace tw::literals;

namespace {

// The current page key for page `name`: the value `openpage` writes to
// config.cp.  A name that is not a str raises TypeError.
py::object current_page_key(PyObject *name) {
    if (tw::equal(name, "main"_n)) return py::reinterpret_borrow<py::object>("main"_n);
    if (tw::equal(name, "header_bar"_n)) return py::reinterpret_borrow<py::object>("header_bar"_n);
    return tw::steal(PyUnicode_Concat("second_"_n, name));
}

// The "page" that the records of page `name` carry: the current page key with
// every "/" written "___", as the component manager writes it.
py::object record_page_key(PyObject *name) {
    py::object key = current_page_key(name);
    return tw::call_method(key, "replace"_n, "/"_n, "___"_n);
}

// The `components` dict of the calling session's manager.
py::object session_components(PyObject *fn) {
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    return tw::steal(PyObject_GetAttr(manager.ptr(), "components"_n));
}

// The "id" of every record of `components` whose "page" equals `key`, in the
// dict's order.  A record without "page" raises KeyError before anything is
// removed.
py::list ids_on_page(PyObject *components, PyObject *key) {
    py::object items = tw::steal(PyMapping_Items(components));
    py::list ids;
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *record = PyTuple_GET_ITEM(PyList_GET_ITEM(items.ptr(), i), 1);
        py::object page = tw::steal(PyObject_GetItem(record, "page"_n));
        if (tw::equal(page.ptr(), key)) ids.append(tw::steal(PyObject_GetItem(record, "id"_n)));
    }
    return ids;
}

// ------------------------------------------------------------------ records

// clear_page_cm(pagename)
py::object clear_page_cm_impl(PyObject *fn, tw::Args &a) {
    py::object key = record_page_key(a[0]);
    py::object components = session_components(fn);
    py::list ids = ids_on_page(components.ptr(), key.ptr());
    for (py::handle cid : ids) tw::call_method(components, "pop"_n, cid);
    return py::none();
}

// restore_page_cm(pagename)
py::object restore_page_cm_impl(PyObject *fn, tw::Args &a) {
    py::object key = record_page_key(a[0]);
    py::object templ = tw::steal(PyObject_GetAttr(tw::fn_global(fn, "cm"_n), "components"_n));
    py::object template_ids = tw::steal(PyFrozenSet_New(templ.ptr()));
    py::object components = session_components(fn);
    PyObject *copy = tw::fn_global(fn, "copy"_n);

    py::list drop;
    py::object items = tw::steal(PyMapping_Items(components.ptr()));
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(items.ptr(), i);
        PyObject *cid = PyTuple_GET_ITEM(pair, 0), *record = PyTuple_GET_ITEM(pair, 1);
        py::object page = tw::steal(PyObject_GetItem(record, "page"_n));
        if (!tw::equal(page.ptr(), key.ptr())) continue;
        int known = PySet_Contains(template_ids.ptr(), cid);
        if (known < 0) tw::throw_error();
        if (!known) {
            drop.append(tw::steal(PyObject_GetItem(record, "id"_n)));
            continue;
        }
        py::object original = tw::steal(PyObject_GetItem(templ.ptr(), cid));
        py::object fresh = tw::call_method(copy, "deepcopy"_n, original);
        if (PyObject_SetItem(components.ptr(), cid, fresh.ptr()) < 0) tw::throw_error();
    }
    for (py::handle cid : drop) tw::call_method(components, "pop"_n, cid);
    return py::none();
}

// ------------------------------------------------------------------ navigation

// openpage(pagename, pagetitle="", reload=False)
py::object openpage_impl(PyObject *fn, tw::Args &a) {
    py::object name = a.get(0);
    py::object py_ending = tw::call_method(name, "endswith"_n, ".py"_n);
    if (tw::truthy(py_ending)) {
        py::object minus3 = tw::steal(PyLong_FromLong(-3));
        py::object cut = tw::steal(PySlice_New(nullptr, minus3.ptr(), nullptr));
        name = tw::steal(PyObject_GetItem(name.ptr(), cut.ptr()));
    }

    // Only true and 1 (what equals True) ask for a reload.
    if (tw::equal(a[2], Py_True)) {
        py::object key = record_page_key(name.ptr());
        py::object components = session_components(fn);
        py::list ids = ids_on_page(components.ptr(), key.ptr());
        for (py::handle cid : ids) {
            if (PyObject_DelItem(components.ptr(), cid.ptr()) < 0) tw::throw_error();
        }
        ids = py::list();
        components = py::object();
        tw::call_method(tw::fn_global(fn, "gc"_n), "collect"_n);
    }

    py::object cp = current_page_key(name.ptr());
    if (PyObject_SetAttr(tw::fn_global(fn, "config"_n), "cp"_n, cp.ptr()) < 0) tw::throw_error();

    py::object payload = tw::steal(PyDict_New());
    if (PyDict_SetItem(payload.ptr(), "pagename"_n, name.ptr()) < 0 ||
        PyDict_SetItem(payload.ptr(), "pagetitle"_n, a[1]) < 0 ||
        PyDict_SetItem(payload.ptr(), "reload"_n, a[2]) < 0)
        tw::throw_error();
    tw::call(tw::fn_global(fn, "send_message"_n), "openpage"_n, payload);
    return py::none();
}

// reload_page()
py::object reload_page_impl(PyObject *fn, tw::Args &) {
    py::object page = tw::call(tw::fn_global(fn, "get_context_var"_n), tw::fn_global(fn, "context_page"_n));
    py::object name = tw::call_method(page, "replace"_n, "second_"_n, ""_n);
    name = tw::call_method(name, "replace"_n, "___"_n, "/"_n);
    tw::call_kw(tw::fn_global(fn, "openpage"_n), {name}, {{"reload"_n, py::handle(Py_True)}});
    return py::none();
}

// ------------------------------------------------------------------ helpers

// my_error_handle(e)
py::object my_error_handle_impl(PyObject *, tw::Args &) { return py::none(); }

// wrapper(*args, **kwargs); captures: (func,).  Calls func with the call's
// positional arguments and the context's keyword dict, updated in place with
// the call's keyword arguments.
py::object wrapper2_impl(PyObject *fn, tw::Args &a) {
    py::object shared = tw::call_method(tw::fn_global(fn, "context_kwargs"_n), "get"_n);
    tw::call_method(shared, "update"_n, a[1]);
    py::object kwargs = shared;
    if (!PyDict_Check(shared.ptr())) {
        kwargs = tw::steal(PyDict_New());
        if (PyDict_Update(kwargs.ptr(), shared.ptr()) < 0) tw::throw_error();
    }
    return tw::steal(PyObject_Call(tw::capture(fn, 0), a[0], kwargs.ptr()));
}

// mywrapper2(func); captures: (wrapper prototype,)
py::object mywrapper2_impl(PyObject *fn, tw::Args &a) {
    py::object wrapper = tw::make_closure(tw::capture(fn, 0), {a[0]});
    py::object wraps = tw::call(tw::fn_global(fn, "wraps"_n), a[0]);
    return tw::call(wraps, wrapper);
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_error_handle(py::module_ &m) {
    tw::FunctionBuilder(m, "my_error_handle")
        .arg("e")
        .doc("Error hook of user scripts: does nothing.")
        .impl(my_error_handle_impl)
        .def();
}

void define_wrapper2(py::module_ &m) {
    py::object wrapper = tw::FunctionBuilder(m, "wrapper")
                             .qualname("mywrapper2.<locals>.wrapper")
                             .varargs("args")
                             .varkw("kwargs")
                             .impl(wrapper2_impl)
                             .build();
    py::object deco = tw::FunctionBuilder(m, "mywrapper2")
                          .arg("func")
                          .doc("Decorator: call `func` with the keyword arguments of the calling context\n"
                               "(`context_kwargs`), updated in place with those of the call.")
                          .impl(mywrapper2_impl)
                          .build();
    m.attr("mywrapper2") = tw::make_closure(deco, {wrapper});
}

void define_page_records(py::module_ &m) {
    tw::FunctionBuilder(m, "clear_page_cm")
        .arg("pagename")
        .doc("Drop every record of page `pagename` (\"main\", \"header_bar\", \"about\",\n"
             "\"reports/daily\") from the calling session's component manager.")
        .impl(clear_page_cm_impl)
        .def();
    tw::FunctionBuilder(m, "restore_page_cm")
        .arg("pagename")
        .doc("Reset the records of page `pagename` in the calling session to copies of\n"
             "the template manager's records; records the template lacks are dropped.")
        .impl(restore_page_cm_impl)
        .def();
}

void define_navigation(py::module_ &m) {
    tw::FunctionBuilder(m, "openpage")
        .arg("pagename")
        .arg("pagetitle", py::str(""))
        .arg("reload", py::bool_(false))
        .doc("Make `pagename` the current page and tell the browser to open it (the\n"
             "\"openpage\" command).  With `reload` true the page's records are dropped\n"
             "first, so the page is built anew.")
        .impl(openpage_impl)
        .def();
    tw::FunctionBuilder(m, "reload_page")
        .doc("Open the current page again with reload.")
        .impl(reload_page_impl)
        .def();
}

}  // namespace ts
