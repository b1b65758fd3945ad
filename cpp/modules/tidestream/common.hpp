// Shared declarations of the extension module tidewell.tidestream.
//
// The module is the page and session API: the send path to the browsers, page
// refresh, worker threads, browser commands, and the namespace through which
// user scripts and the event dispatcher reach the session layer.
//
// Every function is a glue function object declared in a table (tw::fn with a
// tw::Params struct).  Names imported from the session layer
// (`get_context_var`, `ctx_clientid`, `socket_pools`, `myprint`,
// `send_message`, ...) are module globals looked up in the module dict at call
// time (tw::fn_global), exactly like the globals of a Python module, so a test
// or another module can replace them on the module.
//
// module.cpp runs the import sequence; each define_* function below adds the
// functions of one part of the module at its place in that sequence.
#pragma once

#include "tw/glue.hpp"
#include "tw/json.hpp"

#include <string>
#include <string_view>

namespace ts {

// ------------------------------------------------------------------ definers

// execute_func_with_error_handling                               (worker.cpp)
void define_worker_runner(tw::Handle m);
// mymodules                                                     (registry.cpp)
void define_registry(tw::Handle m);
// get_true_clientid, get_socket                                 (sendpath.cpp)
void define_lookups(tw::Handle m);
// refresh, refresh_page, refresh_page_as, SentRecords           (refresh.cpp)
void define_refresh(tw::Handle m);
// message_queue, background_send_task, send_message,
// send_binary_message                                           (sendpath.cpp)
void define_send_path(tw::Handle m);
// experimental_js, exec_js, eval_js                            (commands.cpp)
void define_js_commands(tw::Handle m);
// print, notify                                                (commands.cpp)
void define_print_notify(tw::Handle m);
// debug, system_api                                            (commands.cpp)
void define_debug_system_api(tw::Handle m);
// thread                                                         (worker.cpp)
void define_thread(tw::Handle m);
// ObservableDict, update_style_with_defaults                      (style.cpp)
void define_style_helpers(tw::Handle m);
// html, css, get_namespace                                        (html.cpp)
void define_html_css(tw::Handle m);
// component                                                     (plugin.cpp)
void define_component(tw::Handle m);
// title, anchor_point                                             (html.cpp)
void define_title_anchor(tw::Handle m);
// group                                                           (html.cpp)
void define_group(tw::Handle m);
// localStorage                                                 (storage.cpp)
void define_local_storage(tw::Handle m);
// my_error_handle                                                (pages.cpp)
void define_error_handle(tw::Handle m);
// mywrapper2                                                     (pages.cpp)
void define_wrapper2(tw::Handle m);
// clear_page_cm, restore_page_cm                                 (pages.cpp)
void define_page_records(tw::Handle m);
// openpage, reload_page                                          (pages.cpp)
void define_navigation(tw::Handle m);
// sidebar                                                   (containers.cpp)
void define_sidebar(tw::Handle m);
// testit                                                       (storage.cpp)
void define_testit(tw::Handle m);
// when                                                      (containers.cpp)
void define_when(tw::Handle m);
// show, hide, batch_process, batch_data                       (showhide.cpp)
void define_show_hide(tw::Handle m);

// ------------------------------------------------------------------ parameters

// A function without parameters.
using tw::NoArgs;

// A method without parameters besides self.
using tw::SelfArgs;

// ------------------------------------------------------------------ frames
// (refresh.cpp)

// Appends the server mutation frame of (mutations, components) for `socket`
// to `out`: as json.dumps gives it, or, when the socket carries a
// `SentRecords` as `sent_records`, the frame that brings what that
// connection holds to the same state (a "delta" frame for a "replace"
// refresh once one has gone out in full), updating the memory.  Throws
// tw::Error, leaving `out` and the memory as they were.
void append_mutation_frame(std::string &out, PyObject *socket, PyObject *mutations, PyObject *components);

// ------------------------------------------------------------------ the send loop
// (sendpath.cpp)

// Settles the asyncio `future` of `loop` from another thread: its result
// `value` (`ok`) or exception.  When `loop` is the send loop this rides in
// the loop's inbox behind the items the thread queued before (one wake-up of
// the loop for all of them); otherwise call_soon_threadsafe.  A future that is
// done by then (cancelled) is left as it is; a closed loop takes nothing.
// `g`: tidestream's module dict.
void settle_on_loop(PyObject *g, PyObject *loop, PyObject *future, PyObject *value, bool ok);

// ------------------------------------------------------------------ helpers
// (commands.cpp)

// `prefix` followed by str(obj).
tw::Ref concat_str(PyObject *prefix, tw::Handle obj);

// myprint(text) through the module global `myprint`.
void console(PyObject *fn, tw::Handle text);

// The UTF-8 text of `v`, for a body that does natively what the str method
// `method` would do with it.  A value that is not a str fails as that method
// call would for the usual such values: AttributeError ("'int' object has no
// attribute 'strip'") when it has no attribute `method`, else TypeError
// ("expected str, got bytes").
tw::Text text_of(PyObject *v, PyObject *method);

}  // namespace ts
