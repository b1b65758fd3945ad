// Module tidewell.tidestream: the page and session API, and the namespace
// through which user scripts and the event dispatcher reach the session
// layer, the component core and the widgets.
//
// Importing runs the steps below in order, as the statements of a Python
// module would run; a later binding of a name replaces an earlier one (so the
// module's own `send_message` replaces the one that the star import of
// `tw_core` brings).  The last step installs the send path into the session
// layer (`tw_core.transport.install_send_path`).  Importing starts no task or
// thread, opens nothing, sends nothing and prints nothing.
//
// The functions of the module are added by the define_* functions of the
// other files, each at its place in the sequence.  Places still marked
// "later:" are the functions that other parts of the module will add there.
#include "common.hpp"

#include <initializer_list>
#include <string>

namespace {

namespace py = pybind11;
using namespace tw::literals;

void bind(py::module_ &m, const char *name, py::handle value) {
    if (PyObject_SetAttrString(m.ptr(), name, value.ptr()) < 0) tw::throw_error();
}

// import <module> as <name>
void import_as(py::module_ &m, const char *module, const char *name) { bind(m, name, tw::import(module)); }

// The package this module belongs to ("tidewell").
std::string package_of(py::module_ &m) {
    py::object package = tw::steal(PyObject_GetAttrString(m.ptr(), "__package__"));
    if (package.is_none() || !PyUnicode_Check(package.ptr())) return {};
    return package.cast<std::string>();
}

// Whether the submodule `<package>.<name>` exists (a module that is not built
// yet does not).
bool module_exists(const std::string &package, const char *name) {
    std::string full = package.empty() ? std::string(name) : package + "." + name;
    py::object spec;
    try {
        spec = tw::call(tw::import_attr("importlib.util", "find_spec"), py::str(full));
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_ModuleNotFoundError)) return false;
        throw;
    }
    return !spec.is_none();
}

// from .<relname> import *   (its __all__, or else every name without a
// leading underscore)
void star_import(py::module_ &m, const char *relname) {
    int level = 0;
    while (relname[level] == '.') ++level;
    py::str modname(relname + level);
    py::object fromlist = py::make_tuple(py::str("*"));
    PyObject *globals = PyModule_GetDict(m.ptr());
    py::object mod = tw::steal(
        PyImport_ImportModuleLevelObject(modname.ptr(), globals, nullptr, fromlist.ptr(), level));
    py::object names = tw::getattr_opt(mod, "__all__"_n);
    const bool skip_private = !names;
    if (!names) {
        names = tw::steal(PyMapping_Keys(PyModule_GetDict(mod.ptr())));
    }
    py::object iter = tw::steal(PyObject_GetIter(names.ptr()));
    while (PyObject *raw = PyIter_Next(iter.ptr())) {
        py::object name = py::reinterpret_steal<py::object>(raw);
        if (!PyUnicode_Check(name.ptr())) {
            tw::raise(PyExc_TypeError, "Item in %s.__all__ must be str, not %.100s", relname + level,
                      Py_TYPE(name.ptr())->tp_name);
        }
        if (skip_private && tw::starts_with_underscore(name.ptr())) continue;
        py::object value = tw::steal(PyObject_GetAttr(mod.ptr(), name.ptr()));
        if (PyObject_SetAttr(m.ptr(), name.ptr(), value.ptr()) < 0) tw::throw_error();
    }
    if (PyErr_Occurred()) tw::throw_error();
}

// The widget names that the module offers to user scripts, in order.
constexpr const char *kWidgets[] = {
    "affix", "anchor", "audio", "wave_audio", "wavedeck", "autocomplete", "avatar", "badge",
    "breadcrumb", "button", "button_group", "button_toggle", "card", "section", "container",
    "carousel", "checkbox", "checkboxes", "huepicker", "collapse", "columns", "panes",
    "descriptions", "dialog", "divider", "empty", "grid", "htmlview", "icon", "icon_with_bg",
    "image", "input", "text_input", "textarea", "numfield", "link", "itempane", "markdown", "md",
    "menu", "notebox", "overlay", "panel", "askpop", "radio", "rate", "row", "col", "center",
    "pickbox", "slider", "space", "splitter", "switch", "table", "tableprior", "tabs", "text",
    "timer", "video", "upload", "alert", "write", "plot", "tag",
};
static_assert(sizeof(kWidgets) / sizeof(kWidgets[0]) == 65);

}  // namespace

TW_MODULE(tidestream, m) {
    m.attr("__doc__") = py::str(
        "Page and session API of tidewell: the send path to the browsers, page\n"
        "refresh, worker threads and browser commands; also the namespace through\n"
        "which scripts reach the session layer, the component core and the widgets.");
    const std::string package = package_of(m);

    // 1. Standard library and packages.
    import_as(m, "uuid", "uuid");
    tw::from_import(m, "contextlib", {"contextmanager"});
    import_as(m, "pandas", "pd");
    import_as(m, "types", "types");
    import_as(m, "io", "io");
    import_as(m, "os", "os");
    import_as(m, "copy", "copy");
    import_as(m, "base64", "base64");
    import_as(m, "json", "json");
    import_as(m, "asyncio", "asyncio");
    tw::from_import(m, "urllib.parse", {"urlparse"});
    import_as(m, "time", "time");
    import_as(m, "random", "random");
    import_as(m, "gc", "gc");
    import_as(m, "inspect", "inspect");
    import_as(m, "re", "re");
    import_as(m, "yaml", "yaml");
    tw::from_import(m, "textwrap", {"dedent"});
    tw::from_import(m, "easydict", {"EasyDict"});
    import_as(m, "threading", "threading");
    tw::from_import(m, "io", {"BytesIO"});
    tw::from_import(m, "PIL", {"Image"});

    // 2. The whole namespace of the session layer and component manager.
    star_import(m, ".tw_core");

    // 3. Names of the component manager, the section contexts, the event
    //    object and the console.
    tw::from_import(m, ".tw_core.main", {"clear_components_by_clientid", "LocalStorage"});
    // The section contexts are built separately; until they exist the module
    // goes without `inner_context`.
    if (module_exists(package, "tw_core.container")) tw::from_import(m, ".tw_core.container", {"inner_context"});
    tw::from_import(m, ".tw_core.base", {"base", "Event"});
    tw::from_import(m, ".tw_core.print", {"myprint"});

    // 4. `template`: a second name of the widget class.
    bind(m, "template", tw::borrow(tw::global(PyModule_GetDict(m.ptr()), "vuetify"_n)));

    // 5.
    tw::from_import(m, ".tw_core.vuetify", {"loadvue"});
    tw::from_import(m, "urllib.parse", {"urlparse"});

    // 6.
    ts::define_local_storage(m);
    ts::define_worker_runner(m);

    // 7. The widget names of the `tw_ui` namespace.  Widgets that are not
    //    built yet are skipped for now; once every widget module exists this
    //    becomes strict (a missing name aborts the import).
    {
        py::object tw_ui = tw::import_from(m, ".tw_ui");
        for (const char *name : kWidgets) {
            if (py::object value = tw::getattr_opt(tw_ui, tw::name(name))) bind(m, name, value);
        }
    }

    // 8.
    bind(m, "storage", tw::call(tw::global(PyModule_GetDict(m.ptr()), "get_storage"_n)));

    // 9.
    ts::define_error_handle(m);
    tw::from_import(m, "functools", {"wraps"});
    ts::define_wrapper2(m);
    ts::define_registry(m);
    bind(m, "modules", tw::call(m.attr("mymodules")));

    // 10.
    ts::define_lookups(m);
    ts::define_page_records(m);
    ts::define_style_helpers(m);
    ts::define_html_css(m);
    ts::define_component(m);
    ts::define_navigation(m);
    ts::define_refresh(m);
    ts::define_sidebar(m);
    ts::define_testit(m);
    ts::define_when(m);
    ts::define_title_anchor(m);

    // 11. The send path and the JavaScript commands.
    ts::define_send_path(m);
    ts::define_js_commands(m);

    // 12. The toast API; built separately, bound once it exists.
    if (module_exists(package, "tw_api.message")) tw::from_import(m, ".tw_api.message", {"message"});

    // 13. (`batch_data` becomes the per-session batch here.)
    ts::define_print_notify(m);
    ts::define_show_hide(m);
    ts::define_debug_system_api(m);

    // 14.
    tw::from_import(m, "functools", {"wraps"});
    ts::define_thread(m);
    ts::define_group(m);

    // 15.
    py::list all;
    for (const char *name : {"send_message", "experimental_js", "exec_js", "eval_js", "loadvue"}) all.append(name);
    bind(m, "__all__", all);

    // 16. The session layer sends through this module's send path.
    {
        PyObject *g = PyModule_GetDict(m.ptr());
        tw::call(tw::getattr(tw::import_from(m, ".tw_core.transport"), "install_send_path"_n),
                 tw::global(g, "send_message"_n), tw::global(g, "send_binary_message"_n), tw::global(g, "notify"_n));
    }
}
