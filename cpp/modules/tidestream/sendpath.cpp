// The send path to the browsers.
//
// Every command, page state and binary chunk travels one way: `send_message`
// (or `send_binary_message`) finds the websocket of the calling context's
// client and puts the item (socket, func, data) on the module's one queue
// `message_queue`; one coroutine, `background_send_task`, started once by the
// web server on its event loop, takes the items in order and writes each as
// one websocket frame.
//
// The hand-off: the send task records its loop and that loop's thread when it
// starts (module globals `_send_loop` and `_send_thread`).  A sender on that
// thread, or any sender before the task has started, puts the item on the
// queue at once; a sender on another thread hands the put to the loop with
// `loop.call_soon_threadsafe(message_queue.put_nowait, item)`, so the item
// enters the queue on the loop's thread, in the order of that thread's calls.
#include "common.hpp"

#include <pythread.h>

#include <string>

namespace ts {

using namespace tw::literals;

namespace {

// ------------------------------------------------------------------ lookups

// The socket of the calling context's client, or None (new reference).
py::object socket_of_context(PyObject *fn) {
    py::object cid = tw::call(tw::fn_global(fn, "get_context_var"_n), tw::fn_global(fn, "ctx_clientid"_n));
    py::object socket = tw::mapping_get(tw::fn_global(fn, "socket_pools"_n), cid);
    if (!socket) return py::none();
    return socket;
}

// get_socket()
PyObject *get_socket_impl(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // No parameters: any argument raises (checked here; tw::RawArgs would set
    // up an argument store for nothing on every call of this hot lookup).
    if (nargs != 0 || kwnames != nullptr) tw::parse_args(fn, args, nargs, kwnames);
    return socket_of_context(fn).release().ptr();
}

// get_true_clientid()
py::object get_true_clientid_impl(PyObject *fn, tw::Args &) {
    PyObject *asyncio = tw::fn_global(fn, "asyncio"_n);
    // Raises RuntimeError in a thread that has no event loop at all.
    tw::call_method(asyncio, "get_event_loop"_n);
    // A worker thread knows the server's loop (its start step sets it) but
    // does not run it: only a loop running in this very thread counts.
    py::object running = tw::call_method(asyncio, "_get_running_loop"_n);
    if (running.is_none()) return py::none();
    py::object task = tw::call_method(asyncio, "current_task"_n);
    py::object key = tw::steal(PyLong_FromVoidPtr(task.ptr()));
    return tw::steal(PyObject_GetItem(tw::fn_global(fn, "tasks"_n), key.ptr()));
}

// ------------------------------------------------------------------ hand-off

bool is_none_or_null(PyObject *o) { return o == nullptr || o == Py_None; }

// Puts `item` on `message_queue`, from whatever thread the caller runs on.
void enqueue(PyObject *fn, PyObject *item) {
    PyObject *g = tw::fn_globals(fn);
    PyObject *queue = tw::fn_global(fn, "message_queue"_n);
    PyObject *loop = PyDict_GetItemWithError(g, "_send_loop"_n);
    if (loop == nullptr && PyErr_Occurred()) tw::throw_error();
    bool direct = is_none_or_null(loop);
    if (!direct) {
        PyObject *thread = PyDict_GetItemWithError(g, "_send_thread"_n);
        if (thread == nullptr && PyErr_Occurred()) tw::throw_error();
        if (thread != nullptr && PyLong_Check(thread)) {
            unsigned long ident = PyLong_AsUnsignedLong(thread);
            if (ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) tw::throw_error();
            direct = ident == PyThread_get_thread_ident();
        }
    }
    if (!direct) {
        // A loop that has been closed without its send task being cancelled
        // takes nothing any more: keep the item for the next send task.
        direct = tw::truthy(tw::call_method(loop, "is_closed"_n));
    }
    if (direct) {
        tw::call_method(queue, "put_nowait"_n, item);
        return;
    }
    py::object put = tw::steal(PyObject_GetAttr(queue, "put_nowait"_n));
    tw::call_method(loop, "call_soon_threadsafe"_n, put, item);
}

// The common body of the two send functions.
void send_item(PyObject *fn, PyObject *func, PyObject *data, PyObject *warning) {
    py::object socket = tw::call(tw::fn_global(fn, "get_socket"_n));
    if (socket.is_none()) {
        console(fn, warning);
        return;
    }
    py::object item = tw::steal(PyTuple_Pack(3, socket.ptr(), func, data));
    enqueue(fn, item.ptr());
}

// send_message(func, data)
PyObject *send_message_impl(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static PyObject *const warning = utf8("[tidestream] WebSocket连接无效，无法发送").release().ptr();
    tw::RawArgs a(fn, args, nargs, kwnames, 2);
    send_item(fn, a[0], a[1], warning);
    Py_RETURN_NONE;
}

// send_binary_message(data)
PyObject *send_binary_message_impl(PyObject *fn, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames) {
    static PyObject *const warning =
        utf8("[tidestream] WebSocket连接无效，无法发送二进制消息").release().ptr();
    tw::RawArgs a(fn, args, nargs, kwnames, 1);
    send_item(fn, "binary"_n, a[0], warning);
    Py_RETURN_NONE;
}

// ------------------------------------------------------------------ send task

// socket, func, data = item  (new references; the interpreter's errors)
void unpack3(PyObject *item, py::object out[3]) {
    if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 3) {
        for (int i = 0; i < 3; ++i) out[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item, i));
        return;
    }
    PyObject *it = PyObject_GetIter(item);
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(item)->tp_iter == nullptr &&
            !PySequence_Check(item)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item)->tp_name);
        }
        tw::throw_error();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    for (int i = 0; i < 3; ++i) {
        PyObject *v = PyIter_Next(it);
        if (v == nullptr) {
            if (PyErr_Occurred()) tw::throw_error();
            tw::raise(PyExc_ValueError, "not enough values to unpack (expected 3, got %d)", i);
        }
        out[i] = py::reinterpret_steal<py::object>(v);
    }
    PyObject *extra = PyIter_Next(it);
    if (extra != nullptr) {
        Py_DECREF(extra);
        tw::raise(PyExc_ValueError, "too many values to unpack (expected 3)");
    }
    if (PyErr_Occurred()) tw::throw_error();
}

// Records the running loop as the loop of the send path, and gives the path
// a fresh queue (holding the waiting items) when `message_queue` is already
// tied to another loop: an asyncio queue belongs to the loop that first
// waited on it, and a restarted server or a test runs a new loop.
void take_over_loop(PyObject *fn, py::handle loop) {
    PyObject *g = tw::fn_globals(fn);
    PyObject *queue = tw::fn_global(fn, "message_queue"_n);
    py::object bound = tw::getattr_opt(queue, "_loop"_n);
    if (bound && !bound.is_none() && !bound.is(loop)) {
        py::object fresh = tw::call_method(tw::fn_global(fn, "asyncio"_n), "Queue"_n);
        for (;;) {
            if (tw::truthy(tw::call_method(queue, "empty"_n))) break;
            tw::call_method(fresh, "put_nowait"_n, tw::call_method(queue, "get_nowait"_n));
        }
        tw::setitem(g, "message_queue"_n, fresh);
    }
    py::object ident = tw::steal(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
    tw::setitem(g, "_send_thread"_n, ident);
    tw::setitem(g, "_send_loop"_n, loop);
}

// Forgets the loop when the send task that recorded it ends, so that later
// sends queue directly until the next send task starts.  `loop` is only
// compared by identity (the body keeps no reference to the loop while it is
// suspended: the collector could not see it).
void release_loop(PyObject *fn, PyObject *loop) noexcept {
    PyObject *exc_type, *exc_value, *exc_tb;
    PyErr_Fetch(&exc_type, &exc_value, &exc_tb);
    PyObject *g = tw::fn_globals(fn);
    PyObject *current = PyDict_GetItemWithError(g, "_send_loop"_n);
    if (current == loop) {
        if (PyDict_SetItem(g, "_send_loop"_n, Py_None) < 0 || PyDict_SetItem(g, "_send_thread"_n, Py_None) < 0)
            PyErr_Clear();
    }
    PyErr_Clear();
    PyErr_Restore(exc_type, exc_value, exc_tb);
}

tw::Coro background_send_task_body(py::object fn_obj, tw::Args) {
    PyObject *fn = fn_obj.ptr();
    static PyObject *const failure = utf8("WebSocket发送失败（连接可能已关闭）: ").release().ptr();
    PyObject *loop_id;
    {
        py::object loop = tw::call_method(tw::fn_global(fn, "asyncio"_n), "get_running_loop"_n);
        take_over_loop(fn, loop);
        loop_id = loop.ptr();
    }
    std::string buf;
    try {
        for (;;) {
            py::object queue;
            py::object error;
            try {
                queue = py::reinterpret_borrow<py::object>(tw::fn_global(fn, "message_queue"_n));
                // `await queue.get()` returns at once when an item waits; take
                // it without making the coroutine then.
                py::object item;
                if (tw::truthy(tw::call_method(queue, "empty"_n))) {
                    item = co_await tw::await(tw::call_method(queue, "get"_n));
                } else {
                    item = tw::call_method(queue, "get_nowait"_n);
                }
                py::object parts[3];
                unpack3(item.ptr(), parts);
                item = py::object();
                PyObject *socket = parts[0].ptr(), *func = parts[1].ptr(), *data = parts[2].ptr();
                if (tw::equal(func, "binary"_n)) {
                    co_await tw::await(tw::call_method(socket, "send_bytes"_n, data));
                } else {
                    buf.clear();
                    bool ok;
                    if (tw::equal(func, "server_mutation"_n)) {
                        py::object mutations = tw::steal(PyObject_GetItem(data, "mutations"_n));
                        py::object components = tw::steal(PyObject_GetItem(data, "components"_n));
                        ok = tw::json::append_frame_mutation(buf, mutations.ptr(), components.ptr());
                    } else {
                        ok = tw::json::append_frame_command(buf, func, data);
                    }
                    if (!ok) tw::throw_error();
                    py::object text = tw::steal(tw::json::ascii_to_str(buf));
                    if (buf.capacity() > (1u << 20)) std::string().swap(buf);  // do not keep a huge buffer
                    co_await tw::await(tw::call_method(socket, "send_text"_n, text));
                }
                tw::call_method(queue, "task_done"_n);
            } catch (py::error_already_set &e) {
                // Ordinary exceptions only: cancellation ends the task.
                if (!e.matches(PyExc_Exception)) throw;
                error = e.value();
            }
            if (error) {
                console(fn, concat_str(failure, error));
                if (!queue) queue = py::reinterpret_borrow<py::object>(tw::fn_global(fn, "message_queue"_n));
                tw::call_method(queue, "task_done"_n);
            }
        }
    } catch (...) {
        release_loop(fn, loop_id);
        throw;
    }
    co_return py::none();
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_lookups(py::module_ &m) {
    tw::FunctionBuilder(m, "get_true_clientid")
        .doc("The client id that `tasks` records for the current asyncio task, when the\n"
             "calling thread's event loop is running; None otherwise.")
        .impl(get_true_clientid_impl)
        .def();
    tw::FunctionBuilder(m, "get_socket")
        .doc("The websocket of the calling context's client, or None.")
        .impl(get_socket_impl)
        .def();
}

void define_send_path(py::module_ &m) {
    m.attr("message_queue") = tw::call_method(m.attr("asyncio"), "Queue"_n);
    // Set by background_send_task while it runs.
    m.attr("_send_loop") = py::none();
    m.attr("_send_thread") = py::none();
    tw::FunctionBuilder(m, "background_send_task")
        .doc("Write the queued items to their websockets, in order, forever.\n\n"
             "\"binary\" items go out as one binary frame, \"server_mutation\" items as the\n"
             "server mutation message, all others as a server command message.  A\n"
             "failed item is reported on the console and dropped; the task goes on.")
        .impl(background_send_task_body)
        .def();
    tw::FunctionBuilder(m, "send_message")
        .arg("func")
        .arg("data")
        .doc("Queue the command `func` with the payload `data` for the calling\n"
             "context's client; without a client socket the command is dropped with\n"
             "a console warning.")
        .impl(send_message_impl)
        .def();
    tw::FunctionBuilder(m, "send_binary_message")
        .arg("data")
        .doc("Queue `data` (bytes) as one binary frame for the calling context's client.")
        .impl(send_binary_message_impl)
        .def();
}

}  // namespace ts
