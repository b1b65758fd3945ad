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
// queue at once; a sender on another thread appends it to the loop's inbox
// (module global `_send_inbox`), which the loop drains in order: the item
// enters the queue on the loop's thread, in the order of the calls.  Only the
// entry that finds the inbox empty wakes the loop (one byte on the send task's
// wake-up channel, or `loop.call_soon_threadsafe(_drain_send_inbox)`); entries
// that follow before the drain runs ride along, so a worker's pushes, its
// closing refresh and the end of its job (`settle_on_loop`, for `thread`) cost
// the loop one wake-up.
//
// Encoding: the frame is built when the item is written (so a payload changed
// after queueing goes out as it is then), by the frame writers of tw/json.hpp
// into one buffer the send task keeps; a server mutation for a socket that
// remembers what it was sent (`sent_records`) goes through
// `append_mutation_frame` (refresh.cpp).
#include "common.hpp"

#include <pythread.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// ------------------------------------------------------------------ lookups

// The hot functions below take `g`, the module dict (tw::fn_globals of the
// function being called, fetched once per call), and read every global from
// it at call time.

// The socket of the calling context's client, or None.
Ref socket_of_context(PyObject *g) {
    Ref cid = tw::call(tw::global(g, "get_context_var"_n), tw::global(g, "ctx_clientid"_n));
    Ref socket = tw::mapping_get(tw::global(g, "socket_pools"_n), cid);
    return socket ? socket : tw::none();
}

Ref get_socket(PyObject *fn, NoArgs &) { return socket_of_context(tw::fn_globals(fn)); }

Ref get_true_clientid(PyObject *fn, NoArgs &) {
    PyObject *asyncio = tw::fn_global(fn, "asyncio"_n);
    // Raises RuntimeError in a thread that has no event loop at all.
    tw::call_method(asyncio, "get_event_loop"_n);
    // A worker thread knows the server's loop (its start step sets it) but
    // does not run it: only a loop running in this very thread counts.
    Ref running = tw::call_method(asyncio, "_get_running_loop"_n);
    if (running.is_none()) return tw::none();
    Ref task = tw::call_method(asyncio, "current_task"_n);
    Ref key = tw::steal(PyLong_FromVoidPtr(task.get()));
    return tw::getitem(tw::fn_global(fn, "tasks"_n), key);
}

// ------------------------------------------------------------------ hand-off

bool is_none_or_null(PyObject *o) { return o == nullptr || o == Py_None; }

// ------------------------------------------------------------------ the loop's inbox

// Inbox entries: (kPut, item) goes on the send queue; (kResult, future, value)
// and (kError, future, exception) settle a future of the send loop.
enum Entry : long { kPut = 0, kResult = 1, kError = 2 };

// Settles an asyncio future on its loop's thread, unless it is done already
// (cancelled by whoever waited for it).
void settle(PyObject *future, PyObject *value, bool ok) {
    if (tw::truthy(tw::call_method(future, "done"_n))) return;
    tw::call_method(future, ok ? "set_result"_n : "set_exception"_n, value);
}

// What a queued item is, as far as the hand-off cares: a server mutation
// whose mutations are exactly {"mode": "merge"} or {"mode": "replace"}, or
// anything else.
enum class ItemKind { kOther, kMerge, kReplace };

ItemKind kind_of(PyObject *item) {
    if (!PyTuple_CheckExact(item) || PyTuple_GET_SIZE(item) != 3) return ItemKind::kOther;
    PyObject *func = PyTuple_GET_ITEM(item, 1), *data = PyTuple_GET_ITEM(item, 2);
    if (!PyUnicode_CheckExact(func) || !PyDict_CheckExact(data) || !tw::equal(func, "server_mutation"_n)) {
        return ItemKind::kOther;
    }
    PyObject *mutations = PyDict_GetItemWithError(data, "mutations"_n);
    if (mutations == nullptr || !PyDict_CheckExact(mutations) || PyDict_GET_SIZE(mutations) != 1) {
        PyErr_Clear();
        return ItemKind::kOther;
    }
    PyObject *mode = PyDict_GetItemWithError(mutations, "mode"_n);
    if (mode == nullptr || !PyUnicode_CheckExact(mode)) {
        PyErr_Clear();
        return ItemKind::kOther;
    }
    if (tw::equal(mode, "merge"_n)) return ItemKind::kMerge;
    if (tw::equal(mode, "replace"_n)) return ItemKind::kReplace;
    return ItemKind::kOther;
}

// Which entries of a drained batch are left out: a "merge" push followed, in
// the same batch, by a "replace" refresh for the same socket with nothing else
// for that socket in between (a worker's push and its closing refresh).  The
// refresh is encoded when it is written, as the push would be, and brings the
// browser to the same state on its own: one frame instead of two.
std::vector<bool> absorbed(PyObject *batch) {
    const Py_ssize_t n = PyList_GET_SIZE(batch);
    std::vector<bool> skip(static_cast<std::size_t>(n), false);
    std::vector<PyObject *> replaced;  // sockets with a "replace" further on
    for (Py_ssize_t i = n - 1; i >= 0; --i) {
        PyObject *entry = PyList_GET_ITEM(batch, i);
        if (PyLong_AsLong(PyTuple_GET_ITEM(entry, 0)) != kPut) continue;
        PyObject *item = PyTuple_GET_ITEM(entry, 1);
        PyObject *socket =
            PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 3 ? PyTuple_GET_ITEM(item, 0) : nullptr;
        auto at = std::find(replaced.begin(), replaced.end(), socket);
        switch (kind_of(item)) {
            case ItemKind::kReplace:
                if (at == replaced.end()) replaced.push_back(socket);
                break;
            case ItemKind::kMerge:
                if (at != replaced.end()) skip[static_cast<std::size_t>(i)] = true;
                break;
            case ItemKind::kOther:
                if (at != replaced.end()) replaced.erase(at);
                break;
        }
    }
    return skip;
}

// Applies the waiting entries in order, on the loop's thread.  With `settling`
// false (the loop of those futures is gone) the futures are left alone.  An
// error of one entry does not keep the others back; the first one is raised
// at the end.
void drain(PyObject *g, bool settling = true) {
    PyObject *inbox = tw::dict_get(g, "_send_inbox"_n);
    if (inbox == nullptr || !PyList_Check(inbox) || PyList_GET_SIZE(inbox) == 0) return;
    Ref taken = Ref::borrow(inbox);
    tw::setitem(g, "_send_inbox"_n, tw::list());
    const std::vector<bool> skip = absorbed(taken);
    std::optional<tw::Error> failed;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i) {
        if (skip[static_cast<std::size_t>(i)]) continue;
        PyObject *entry = PyList_GET_ITEM(taken.get(), i);
        try {
            const long kind = PyLong_AsLong(PyTuple_GET_ITEM(entry, 0));
            if (kind == kPut) {
                tw::call_method(tw::global(g, "message_queue"_n), "put_nowait"_n, PyTuple_GET_ITEM(entry, 1));
            } else if (settling) {
                settle(PyTuple_GET_ITEM(entry, 1), PyTuple_GET_ITEM(entry, 2), kind == kResult);
            }
        } catch (tw::Error &e) {
            if (!failed) failed = std::move(e);
        }
    }
    if (failed) throw *failed;
}

Ref drain_send_inbox(PyObject *fn, NoArgs &) {
    drain(tw::fn_globals(fn));
    return tw::none();
}

// ------------------------------------------------------------------ the loop's wake-up channel
//
// A socket pair whose reading end the send loop watches (`loop.add_reader`,
// from the start of the send task to its end; module global `_send_wake`:
// (reading socket, writing socket, reading fd, writing fd), or None).  The
// thread that hands the loop the first entry of an empty inbox writes one byte
// to it from here, keeping the GIL.  (call_soon_threadsafe writes its wake-up
// byte through socket.send, which lets the GIL go: the woken loop takes it in
// the middle of the worker's job, and the worker waits for it to come back.)
// A loop that cannot watch sockets is woken with call_soon_threadsafe.

bool is_wake(PyObject *wake) { return wake != nullptr && PyTuple_CheckExact(wake) && PyTuple_GET_SIZE(wake) == 4; }

int wake_fd(PyObject *wake, Py_ssize_t i) {
    const long fd = PyLong_AsLong(PyTuple_GET_ITEM(wake, i));
    if (fd == -1 && PyErr_Occurred()) tw::throw_error();
    return static_cast<int>(fd);
}

// Stops `loop` (None: no loop any more) watching the channel and closes it.
void close_wake(PyObject *g, PyObject *loop) {
    Ref wake = Ref::borrow(tw::dict_get(g, "_send_wake"_n));
    tw::setitem(g, "_send_wake"_n, Py_None);
    if (!is_wake(wake)) return;
    if (!is_none_or_null(loop)) {
        try {
            tw::call_method(loop, "remove_reader"_n, PyTuple_GET_ITEM(wake.get(), 2));
        } catch (tw::Error &e) {
            if (!e.matches(PyExc_Exception)) throw;  // a closed loop watches nothing any more
        }
    }
    tw::call_method(PyTuple_GET_ITEM(wake.get(), 0), "close"_n);
    tw::call_method(PyTuple_GET_ITEM(wake.get(), 1), "close"_n);
}

// Opens the channel for `loop`, which runs in this thread.
void open_wake(PyObject *g, PyObject *loop) {
    close_wake(g, nullptr);
    Ref pair = tw::call_method(tw::import("socket"), "socketpair"_n);
    Ref reading = tw::getitem(pair, tw::integer(0).get()), writing = tw::getitem(pair, tw::integer(1).get());
    tw::call_method(reading, "setblocking"_n, Py_False);
    tw::call_method(writing, "setblocking"_n, Py_False);
    Ref rfd = tw::call_method(reading, "fileno"_n), wfd = tw::call_method(writing, "fileno"_n);
    try {
        tw::call_method(loop, "add_reader"_n, rfd, tw::global(g, "_wake_send_loop"_n));
    } catch (tw::Error &e) {
        tw::call_method(reading, "close"_n);
        tw::call_method(writing, "close"_n);
        if (!e.matches(PyExc_NotImplementedError)) throw;
        return;
    }
    tw::setitem(g, "_send_wake"_n, tw::tuple({reading, writing, rfd, wfd}));
}

// The channel's reader, on the loop: takes the wake-up bytes, then drains.
Ref wake_send_loop(PyObject *fn, NoArgs &) {
    PyObject *g = tw::fn_globals(fn);
    if (PyObject *wake = tw::dict_get(g, "_send_wake"_n); is_wake(wake)) {
        const int fd = wake_fd(wake, 2);
        char bytes[256];
        while (::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
        }
    }
    drain(g);
    return tw::none();
}

// Appends `entry` to the inbox of `loop` (the send loop, running in another
// thread); the entry that finds the inbox empty wakes the loop.  When the
// loop has just closed, the entries are applied here (items go to the queue,
// for the next send task; futures of a closed loop stay as they are).
void post(PyObject *g, PyObject *loop, Ref entry) {
    Ref inbox = Ref::borrow(tw::dict_get(g, "_send_inbox"_n));
    if (!inbox || !PyList_Check(inbox.get())) {
        inbox = tw::list();
        tw::setitem(g, "_send_inbox"_n, inbox);
    }
    const bool first = PyList_GET_SIZE(inbox.get()) == 0;
    tw::check(PyList_Append(inbox, entry));
    if (!first) return;
    if (PyObject *wake = tw::dict_get(g, "_send_wake"_n); is_wake(wake)) {
        // A full buffer holds wake-up bytes the loop has not read yet.
        if (::send(wake_fd(wake, 3), "", 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1 || errno == EAGAIN ||
            errno == EWOULDBLOCK) {
            return;
        }
    }
    try {
        tw::call_method(loop, "call_soon_threadsafe"_n, tw::global(g, "_drain_send_inbox"_n));
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_RuntimeError)) throw;
        drain(g, false);
    }
}

// Puts `item` on `message_queue`, from whatever thread the caller runs on.
// Holds its own reference to the loop: the calls below run Python code, which
// may rebind the globals.
void enqueue(PyObject *g, PyObject *item) {
    Ref loop = Ref::borrow(tw::dict_get(g, "_send_loop"_n));
    bool direct = is_none_or_null(loop);
    if (!direct) {
        PyObject *thread = tw::dict_get(g, "_send_thread"_n);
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
        tw::call_method(tw::global(g, "message_queue"_n), "put_nowait"_n, item);
        return;
    }
    post(g, loop, tw::tuple({tw::integer(kPut).get(), item}));
}

// The common body of the two send functions.
void send_item(PyObject *fn, PyObject *func, PyObject *data, PyObject *warning) {
    PyObject *g = tw::fn_globals(fn);
    Ref socket = tw::call(tw::global(g, "get_socket"_n));
    if (socket.is_none()) {
        console(fn, warning);
        return;
    }
    Ref item = tw::tuple({socket, func, data});
    enqueue(g, item);
}

struct SendArgs : tw::Params {
    tw::Arg func{"func"};
    tw::Arg data{"data"};
};

Ref send_message(PyObject *fn, SendArgs &a) {
    send_item(fn, a.func, a.data, "[tidestream] WebSocket连接无效，无法发送"_n);
    return {};
}

struct SendBinaryArgs : tw::Params {
    tw::Arg data{"data"};
};

Ref send_binary_message(PyObject *fn, SendBinaryArgs &a) {
    send_item(fn, "binary"_n, a.data, "[tidestream] WebSocket连接无效，无法发送二进制消息"_n);
    return {};
}

// ------------------------------------------------------------------ send task

// socket, func, data = item  (the interpreter's errors)
void unpack3(PyObject *item, Ref out[3]) {
    if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 3) {
        for (int i = 0; i < 3; ++i) out[i] = Ref::borrow(PyTuple_GET_ITEM(item, i));
        return;
    }
    if (Py_TYPE(item)->tp_iter == nullptr && !PySequence_Check(item)) {
        tw::raise(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item)->tp_name);
    }
    int got = 0;
    for (const Ref &v : tw::iterate(item)) {
        if (got == 3) tw::raise(PyExc_ValueError, "too many values to unpack (expected 3)");
        out[got++] = v;
    }
    if (got < 3) tw::raise(PyExc_ValueError, "not enough values to unpack (expected 3, got %d)", got);
}

// Records the running loop as the loop of the send path, and gives the path
// a fresh queue (holding the waiting items) when `message_queue` is already
// tied to another loop: an asyncio queue belongs to the loop that first
// waited on it, and a restarted server or a test runs a new loop.
void take_over_loop(PyObject *fn, PyObject *loop) {
    PyObject *g = tw::fn_globals(fn);
    PyObject *queue = tw::fn_global(fn, "message_queue"_n);
    Ref bound = tw::getattr_opt(queue, "_loop"_n);
    if (bound && !bound.is_none() && bound.get() != loop) {
        Ref fresh = tw::call_method(tw::fn_global(fn, "asyncio"_n), "Queue"_n);
        while (!tw::truthy(tw::call_method(queue, "empty"_n))) {
            tw::call_method(fresh, "put_nowait"_n, tw::call_method(queue, "get_nowait"_n));
        }
        tw::setitem(g, "message_queue"_n, fresh);
    }
    // Items still in the inbox (handed to a loop that stopped before draining
    // it) go first; the futures of that loop stay as they are.
    drain(g, false);
    tw::setitem(g, "_send_thread"_n, tw::steal(PyLong_FromUnsignedLong(PyThread_get_thread_ident())));
    tw::setitem(g, "_send_loop"_n, loop);
    open_wake(g, loop);
}

// Forgets the loop when the send task that recorded it ends, so that later
// sends queue directly until the next send task starts.  `loop` is only
// compared by identity (the body keeps no reference to the loop while it is
// suspended: the collector could not see it).
void release_loop(PyObject *fn, PyObject *loop) noexcept {
    PyObject *exc_type, *exc_value, *exc_tb;
    PyErr_Fetch(&exc_type, &exc_value, &exc_tb);
    PyObject *g = tw::guard([&] { return tw::fn_globals(fn); });
    if (g != nullptr && PyDict_GetItemWithError(g, "_send_loop"_n) == loop) {
        // Still on the loop's thread: what waits in the inbox is applied now,
        // as later senders put their items on the queue directly.
        tw::guard([&] {
            drain(g);
            return 0;
        });
        PyErr_Clear();
        tw::guard([&] {
            close_wake(g, PyDict_GetItemWithError(g, "_send_loop"_n));
            return 0;
        });
        PyErr_Clear();
        if (PyDict_SetItem(g, "_send_loop"_n, Py_None) == 0) PyDict_SetItem(g, "_send_thread"_n, Py_None);
    }
    PyErr_Clear();
    PyErr_Restore(exc_type, exc_value, exc_tb);
}

tw::Coro background_send_task(Ref fn_ref, NoArgs) {
    PyObject *fn = fn_ref.get();
    PyObject *g = tw::fn_globals(fn);  // lives as long as fn
    static PyObject *const failure = tw::name("WebSocket发送失败（连接可能已关闭）: ");
    PyObject *loop_id;
    {
        Ref loop = tw::call_method(tw::fn_global(fn, "asyncio"_n), "get_running_loop"_n);
        take_over_loop(fn, loop);
        loop_id = loop.get();
    }
    std::string buf;
    try {
        for (;;) {
            Ref queue;
            Ref error;
            try {
                queue = Ref::borrow(tw::global(g, "message_queue"_n));
                // `await queue.get()` returns at once when an item waits; take
                // it without making the coroutine then.
                Ref item;
                if (tw::truthy(tw::call_method(queue, "empty"_n))) {
                    item = co_await tw::call_method(queue, "get"_n);
                } else {
                    item = tw::call_method(queue, "get_nowait"_n);
                }
                Ref parts[3];
                unpack3(item, parts);
                item.reset();
                PyObject *socket = parts[0], *func = parts[1], *data = parts[2];
                if (tw::equal(func, "binary"_n)) {
                    co_await tw::call_method(socket, "send_bytes"_n, data);
                } else {
                    buf.clear();
                    if (tw::equal(func, "server_mutation"_n)) {
                        Ref mutations = tw::getitem(data, "mutations"_n);
                        Ref components = tw::getitem(data, "components"_n);
                        append_mutation_frame(buf, socket, mutations, components);
                    } else if (!tw::json::append_frame_command(buf, func, data)) {
                        tw::throw_error();
                    }
                    Ref text = tw::steal(tw::json::ascii_to_str(buf));
                    if (buf.capacity() > (1u << 20)) std::string().swap(buf);  // do not keep a huge buffer
                    co_await tw::call_method(socket, "send_text"_n, text);
                }
                tw::call_method(queue, "task_done"_n);
            } catch (tw::Error &e) {
                // Ordinary exceptions only: cancellation ends the task.
                if (!e.matches(PyExc_Exception)) throw;
                error = Ref::borrow(e.value());
            }
            if (error) {
                console(fn, concat_str(failure, error));
                if (!queue) queue = Ref::borrow(tw::global(g, "message_queue"_n));
                tw::call_method(queue, "task_done"_n);
            }
        }
    } catch (...) {
        release_loop(fn, loop_id);
        throw;
    }
    co_return tw::none();
}

struct SettleArgs : tw::Params {
    tw::Arg future{"future"};
    tw::Arg value{"value"};
    tw::Arg ok{"ok"};
};

Ref settle_future(PyObject *, SettleArgs &a) {
    settle(a.future, a.value, tw::truthy(a.ok));
    return tw::none();
}

}  // namespace

void settle_on_loop(PyObject *g, PyObject *loop, PyObject *future, PyObject *value, bool ok) {
    PyObject *send_loop = tw::dict_get(g, "_send_loop"_n);
    try {
        if (send_loop == loop && !tw::truthy(tw::call_method(loop, "is_closed"_n))) {
            post(g, loop, tw::tuple({tw::integer(ok ? kResult : kError).get(), future, value}));
        } else {
            tw::call_method(loop, "call_soon_threadsafe"_n, tw::global(g, "_settle_future"_n), future, value,
                            tw::boolean(ok));
        }
    } catch (tw::Error &e) {
        // The loop is closed: nobody can wait for the future any more.
        if (!e.matches(PyExc_RuntimeError)) throw;
    }
}

// ------------------------------------------------------------------ definers

void define_lookups(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<get_true_clientid>("get_true_clientid",
                                  "The client id that `tasks` records for the current asyncio task, when the\n"
                                  "calling thread's event loop is running; None otherwise."),
        tw::fn<get_socket>("get_socket", "The websocket of the calling context's client, or None."),
    };
    tw::define(m, functions);
}

void define_send_path(tw::Handle m) {
    tw::set_global(m, "message_queue", tw::call_method(tw::getattr(m, "asyncio"_n), "Queue"_n));
    // Set by background_send_task while it runs.
    tw::set_global(m, "_send_loop", Py_None);
    tw::set_global(m, "_send_thread", Py_None);
    tw::set_global(m, "_send_inbox", tw::list());
    tw::set_global(m, "_send_wake", Py_None);
    const tw::FnDef functions[] = {
        tw::fn<background_send_task>("background_send_task",
                                     "Write the queued items to their websockets, in order, forever.\n\n"
                                     "\"binary\" items go out as one binary frame, \"server_mutation\" items as the\n"
                                     "server mutation message, all others as a server command message.  A\n"
                                     "failed item is reported on the console and dropped; the task goes on."),
        tw::fn<send_message>("send_message",
                             "Queue the command `func` with the payload `data` for the calling\n"
                             "context's client; without a client socket the command is dropped with\n"
                             "a console warning."),
        tw::fn<send_binary_message>("send_binary_message",
                                    "Queue `data` (bytes) as one binary frame for the calling context's client."),
        tw::fn<drain_send_inbox>("_drain_send_inbox",
                                 "Apply what other threads handed to the send loop, in order (on that loop)."),
        tw::fn<wake_send_loop>("_wake_send_loop",
                               "The send loop's reader of its wake-up channel: take the bytes, then drain."),
        tw::fn<settle_future>("_settle_future",
                              "Set the result (`ok`) or exception of an asyncio future unless it is done."),
    };
    tw::define(m, functions);
}

}  // namespace ts
