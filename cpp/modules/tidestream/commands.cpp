// Browser commands (`notify`, `experimental_js`, `exec_js`, `eval_js`,
// `system_api`, `debug`), the console print of user scripts (`print`), and
// small helpers shared by the module's files.
//
// Each command builds one new payload dict and hands it to `send_message`,
// looked up as a module global at call time; none waits for the browser.
#include "common.hpp"

namespace ts {

using namespace tw::literals;

// ------------------------------------------------------------------ helpers

py::object utf8(std::string_view s) {
    return tw::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

py::object concat_str(py::handle prefix, py::handle obj) {
    py::object text = tw::steal(PyObject_Str(obj.ptr()));
    return tw::steal(PyUnicode_Concat(prefix.ptr(), text.ptr()));
}

void console(PyObject *fn, py::handle text) { tw::call(tw::fn_global(fn, "myprint"_n), text); }

namespace {

void send(PyObject *fn, PyObject *func, py::handle payload) {
    tw::call(tw::fn_global(fn, "send_message"_n), func, payload);
}

// ------------------------------------------------------------------ commands

// notify(title, msg, type="", duration=4500, position="top-right",
//        dangerouslyUseHTMLString=False)
py::object notify_impl(PyObject *fn, tw::Args &a) {
    py::object payload = tw::steal(PyDict_New());
    PyObject *d = payload.ptr();
    tw::setitem(d, "title"_n, a[0]);
    tw::setitem(d, "msg"_n, a[1]);
    tw::setitem(d, "type"_n, a[2]);
    tw::setitem(d, "duration"_n, a[3]);
    tw::setitem(d, "position"_n, a[4]);
    tw::setitem(d, "dangerouslyUseHTMLString"_n, a[5]);
    send(fn, "notify"_n, payload);
    return py::none();
}

// experimental_js(jscode), exec_js(jscode), eval_js(jscode)
py::object js_impl(PyObject *fn, tw::Args &a) {
    py::object payload = tw::steal(PyDict_New());
    tw::setitem(payload.ptr(), "jscode"_n, a[0]);
    send(fn, "experimental_js"_n, payload);
    return py::none();
}

// system_api(command, **kwargs): the call's keyword dict, then "apiname".
py::object system_api_impl(PyObject *fn, tw::Args &a) {
    PyObject *payload = a[1];  // a new dict per call, in call order
    tw::setitem(payload, "apiname"_n, a[0]);
    send(fn, "system_api"_n, py::handle(payload));
    return py::none();
}

// debug(*args)
py::object debug_impl(PyObject *fn, tw::Args &) {
    PyObject *pools = tw::fn_global(fn, "cm_pools"_n);
    py::int_ pools_len(tw::size(pools));
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    py::object comps = tw::steal(PyObject_GetAttr(manager.ptr(), "components"_n));
    py::int_ comps_len(tw::size(comps));
    py::object tmpl = tw::steal(PyObject_GetAttr(tw::fn_global(fn, "cm"_n), "components"_n));
    py::int_ tmpl_len(tw::size(tmpl));
    py::object clientid = tw::call_method(tw::fn_global(fn, "session"_n), "getclientid"_n);

    // Only the calling session's own manager goes to its browser: the other
    // entries would give away other sessions' client ids and records.
    py::object own = tw::steal(PyDict_New());
    PyObject *mine = PyObject_GetItem(pools, clientid.ptr());
    if (mine != nullptr) {
        tw::setitem(own.ptr(), clientid.ptr(), mine);
        Py_DECREF(mine);
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
    } else {
        tw::throw_error();
    }

    py::object payload = tw::steal(PyDict_New());
    PyObject *d = payload.ptr();
    tw::setitem(d, "cm_pools"_n, own.ptr());
    tw::setitem(d, "cm_pools_len"_n, pools_len.ptr());
    tw::setitem(d, "cm comp"_n, comps.ptr());
    tw::setitem(d, "cm com_len"_n, comps_len.ptr());
    tw::setitem(d, "cm"_n, tmpl.ptr());
    tw::setitem(d, "cm len"_n, tmpl_len.ptr());
    tw::setitem(d, "clientid"_n, clientid.ptr());
    send(fn, "debug"_n, payload);
    return py::none();
}

// print(*args, color="green", force_verbose=True, **kwargs)
py::object print_impl(PyObject *fn, tw::Args &a) {
    py::object kw = tw::steal(PyDict_New());
    tw::setitem(kw.ptr(), "color"_n, a[1]);
    tw::setitem(kw.ptr(), "force_verbose"_n, a[2]);
    if (PyDict_Update(kw.ptr(), a[3]) < 0) tw::throw_error();
    tw::steal(PyObject_Call(tw::fn_global(fn, "myprint"_n), a[0], kw.ptr()));
    return py::none();
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_js_commands(py::module_ &m) {
    static const char *const names[] = {"experimental_js", "exec_js", "eval_js"};
    for (const char *name : names) {
        tw::FunctionBuilder(m, name)
            .arg("jscode")
            .doc("Run the JavaScript text `jscode` in the browser of the calling session\n"
                 "(the \"experimental_js\" command); returns None, not the script's value.")
            .impl(js_impl)
            .def();
    }
}

void define_print_notify(py::module_ &m) {
    tw::FunctionBuilder(m, "print")
        .varargs("args")
        .kwonly("color", py::str("green"))
        .kwonly("force_verbose", py::bool_(true))
        .varkw("kwargs")
        .doc("Console print of user scripts: forwards to `myprint`.")
        .impl(print_impl)
        .def();
    tw::FunctionBuilder(m, "notify")
        .arg("title")
        .arg("msg")
        .arg("type", py::str(""))
        .arg("duration", py::int_(4500))
        .arg("position", py::str("top-right"))
        .arg("dangerouslyUseHTMLString", py::bool_(false))
        .doc("Show a notification in the browser of the calling session.")
        .impl(notify_impl)
        .def();
}

void define_debug_system_api(py::module_ &m) {
    tw::FunctionBuilder(m, "debug")
        .varargs("args")
        .doc("Send a dump of the component managers to the browser's console.")
        .impl(debug_impl)
        .def();
    tw::FunctionBuilder(m, "system_api")
        .arg("command")
        .varkw("kwargs")
        .doc("Call the browser-side system function `command` with the keyword\n"
             "arguments (the \"system_api\" command).")
        .impl(system_api_impl)
        .def();
}

}  // namespace ts
