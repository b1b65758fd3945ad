// Shared declarations of the extension module tidewell.tidestream.
//
// The module is the page and session API: the send path to the browsers, page
// refresh, worker threads, browser commands, and the namespace through which
// user scripts and the event dispatcher reach the session layer.
//
// Every function is a tw::FunctionBuilder function object.  Names imported
// from the session layer (`get_context_var`, `ctx_clientid`, `socket_pools`,
// `myprint`, `send_message`, ...) are module globals looked up in the module
// dict at call time, exactly like the globals of a Python module, so a test
// or another module can replace them on the module.
//
// module.cpp runs the import sequence; each define_* function below adds the
// functions of one part of the module at its place in that sequence.
#pragma once

#include "tw/glue.hpp"
#include "tw/json.hpp"

#include <string_view>

namespace ts {

namespace py = pybind11;

// ------------------------------------------------------------------ definers
// (in the order module.cpp calls them)

// execute_func_with_error_handling                               (worker.cpp)
void define_worker_runner(py::module_ &m);
// mymodules, modules                                            (registry.cpp)
void define_registry(py::module_ &m);
// get_true_clientid, get_socket                                 (sendpath.cpp)
void define_lookups(py::module_ &m);
// refresh, refresh_page, refresh_page_as                         (refresh.cpp)
void define_refresh(py::module_ &m);
// message_queue, background_send_task, send_message,
// send_binary_message                                           (sendpath.cpp)
void define_send_path(py::module_ &m);
// experimental_js, exec_js, eval_js                            (commands.cpp)
void define_js_commands(py::module_ &m);
// print, notify                                                (commands.cpp)
void define_print_notify(py::module_ &m);
// debug, system_api                                            (commands.cpp)
void define_debug_system_api(py::module_ &m);
// thread                                                         (worker.cpp)
void define_thread(py::module_ &m);
// ObservableDict, update_style_with_defaults                      (style.cpp)
void define_style_helpers(py::module_ &m);
// html, css, get_namespace                                        (html.cpp)
void define_html_css(py::module_ &m);
// component                                                     (plugin.cpp)
void define_component(py::module_ &m);
// title, anchor_point                                             (html.cpp)
void define_title_anchor(py::module_ &m);
// group                                                           (html.cpp)
void define_group(py::module_ &m);
// localStorage                                                 (storage.cpp)
void define_local_storage(py::module_ &m);
// my_error_handle                                                (pages.cpp)
void define_error_handle(py::module_ &m);
// mywrapper2                                                     (pages.cpp)
void define_wrapper2(py::module_ &m);
// clear_page_cm, restore_page_cm                                 (pages.cpp)
void define_page_records(py::module_ &m);
// openpage, reload_page                                          (pages.cpp)
void define_navigation(py::module_ &m);
// sidebar                                                   (containers.cpp)
void define_sidebar(py::module_ &m);
// testit                                                       (storage.cpp)
void define_testit(py::module_ &m);
// when                                                      (containers.cpp)
void define_when(py::module_ &m);
// show, hide, batch_process, batch_data                       (showhide.cpp)
void define_show_hide(py::module_ &m);

// ------------------------------------------------------------------ helpers

// A str from UTF-8 text.
py::object utf8(std::string_view s);

// `prefix` followed by str(obj).
py::object concat_str(py::handle prefix, py::handle obj);

// myprint(text) through the module global `myprint`.
void console(PyObject *fn, py::handle text);

}  // namespace ts
