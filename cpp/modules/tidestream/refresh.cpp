// Page refresh: the server mutation message with a session's pending
// mutations and its active component records.
//
// `refresh_page` (and its second name `refresh`) queues it through
// `send_message` for the client of the calling context; the coroutine
// `refresh_page_as` writes it at once to the websocket stored in a given
// session state, bypassing the queue.
#include "common.hpp"

namespace ts {

using namespace tw::literals;

namespace {

// refresh_page(pagename="", **kwargs)
py::object refresh_page_impl(PyObject *fn, tw::Args &a) {
    PyObject *kwargs = a[1];
    PyObject *taskid = PyDict_GetItemWithError(kwargs, "taskid"_n);
    if (taskid == nullptr) {
        if (PyErr_Occurred()) tw::throw_error();
        taskid = Py_None;
    }
    py::object state;
    PyObject *given = PyDict_GetItemWithError(kwargs, "session_state"_n);
    if (given != nullptr) {
        state = py::reinterpret_borrow<py::object>(given);
    } else {
        if (PyErr_Occurred()) tw::throw_error();
        state = tw::call_method(tw::fn_global(fn, "session"_n), "get_session_state"_n);
    }
    py::object components = tw::call(tw::fn_global(fn, "get_active_components"_n), state, taskid);
    py::object mutations = tw::call_method(state, "mutations"_n);
    py::object payload = tw::steal(PyDict_New());
    if (PyDict_SetItem(payload.ptr(), "mutations"_n, mutations.ptr()) < 0 ||
        PyDict_SetItem(payload.ptr(), "components"_n, components.ptr()) < 0)
        tw::throw_error();
    tw::call(tw::fn_global(fn, "send_message"_n), "server_mutation"_n, payload);
    return py::none();
}

// refresh(pagename="", **kwargs)
py::object refresh_impl(PyObject *fn, tw::Args &a) {
    py::object args = tw::steal(PyTuple_Pack(1, a[0]));
    tw::steal(PyObject_Call(tw::fn_global(fn, "refresh_page"_n), args.ptr(), a[1]));
    return py::none();
}

// async refresh_page_as(state, pagename="")
tw::Coro refresh_page_as_body(py::object fn, tw::Args a) {
    py::object sending;  // the only reference kept across the await
    {
        PyObject *state = a[0];
        py::object socket = tw::steal(PyObject_GetItem(state, "socket"_n));
        py::object components = tw::call(tw::fn_global(fn.ptr(), "get_active_components"_n), state);
        py::object mutations = tw::call_method(state, "mutations"_n);
        py::object text = tw::steal(tw::json::encode_frame_mutation(mutations.ptr(), components.ptr()));
        sending = tw::call_method(socket, "send_text"_n, text);
    }
    co_await tw::await(sending);
    co_return py::none();
}

}  // namespace

void define_refresh(py::module_ &m) {
    tw::FunctionBuilder(m, "refresh")
        .arg("pagename", py::str(""))
        .varkw("kwargs")
        .doc("Same as refresh_page.")
        .impl(refresh_impl)
        .def();
    tw::FunctionBuilder(m, "refresh_page")
        .arg("pagename", py::str(""))
        .varkw("kwargs")
        .doc("Send the page state (pending mutations and active components) of the\n"
             "session to the calling context's client.\n\n"
             "Keywords: `taskid` (passed to get_active_components) and `session_state`\n"
             "(default: the calling session's state); others are ignored.")
        .impl(refresh_page_impl)
        .def();
    tw::FunctionBuilder(m, "refresh_page_as")
        .arg("state")
        .arg("pagename", py::str(""))
        .doc("Write the page state of `state` directly to its websocket, state[\"socket\"].")
        .impl(refresh_page_as_body)
        .def();
}

}  // namespace ts
