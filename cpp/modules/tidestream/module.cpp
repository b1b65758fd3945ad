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
// other files, each at its place in the sequence.
#include "common.hpp"

#include <initializer_list>
#include <string>

namespace {

using namespace tw::literals;
using tw::Ref;

// import <module> as <name>
void import_as(PyObject *m, const char *module, const char *name) { tw::set_global(m, name, tw::import(module)); }

// The package this module belongs to ("tidewell").
std::string package_of(PyObject *m) {
    Ref package = tw::getattr(m, "__package__"_n);
    if (!PyUnicode_Check(package.get())) return {};
    return std::string(tw::utf8(package));
}

// The widget names that the module offers to user scripts, in order.
constexpr const char *kWidgets[] = {
    "affix",     "anchor",       "audio",    "wave_audio",   "wavedeck",      "autocomplete", "avatar",
    "badge",     "breadcrumb",   "button",   "button_group", "button_toggle", "card",         "section",
    "container", "carousel",     "checkbox", "checkboxes",   "huepicker",     "collapse",     "columns",
    "panes",     "descriptions", "dialog",   "divider",      "empty",         "grid",         "htmlview",
    "icon",      "icon_with_bg", "image",    "input",        "text_input",    "textarea",     "numfield",
    "link",      "itempane",     "markdown", "md",           "menu",          "notebox",      "overlay",
    "panel",     "askpop",       "radio",    "rate",         "row",           "col",          "center",
    "pickbox",   "slider",       "space",    "splitter",     "switch",        "table",        "tableprior",
    "tabs",      "text",         "timer",    "video",        "upload",        "alert",        "write",
    "plot",      "tag",
};
static_assert(sizeof(kWidgets) / sizeof(kWidgets[0]) == 65);

}  // namespace

TW_MODULE(tidestream, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Page and session API of tidewell: the send path to the browsers, page\n"
                           "refresh, worker threads and browser commands; also the namespace through\n"
                           "which scripts reach the session layer, the component core and the widgets."));
    const std::string package = package_of(m);
    // Whether the submodule `<package>.<sub>` exists (a module that is not
    // built yet does not).
    auto built = [&](const char *sub) {
        return tw::module_exists((package.empty() ? std::string(sub) : package + "." + sub).c_str());
    };

    // Standard library and packages.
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

    // The whole namespace of the session layer and component manager.
    tw::star_import(m, ".tw_core");

    // Names of the component manager, the section contexts, the event
    //    object and the console.
    tw::from_import(m, ".tw_core.main", {"clear_components_by_clientid", "LocalStorage"});
    // The section contexts are built separately; until they exist the module
    // goes without `inner_context`.
    if (built("tw_core.container")) tw::from_import(m, ".tw_core.container", {"inner_context"});
    tw::from_import(m, ".tw_core.base", {"base", "Event"});
    tw::from_import(m, ".tw_core.print", {"myprint"});

    // `template`: a second name of the widget class.
    tw::set_global(m, "template", tw::global(PyModule_GetDict(m), "vuetify"_n));

    // 5.
    tw::from_import(m, ".tw_core.vuetify", {"loadvue"});
    tw::from_import(m, "urllib.parse", {"urlparse"});

    // 6.
    ts::define_local_storage(m);
    ts::define_worker_runner(m);

    // The widget names of the `tw_ui` namespace, every one of them: a
    //    missing name aborts the import.
    {
        Ref tw_ui = tw::import_from(m, ".tw_ui");
        for (const char *name : kWidgets) tw::set_global(m, name, tw::getattr(tw_ui, tw::name(name)));
    }

    // 8.
    tw::set_global(m, "storage", tw::call(tw::global(PyModule_GetDict(m), "get_storage"_n)));

    // 9.
    ts::define_error_handle(m);
    tw::from_import(m, "functools", {"wraps"});
    ts::define_wrapper2(m);
    ts::define_registry(m);
    tw::set_global(m, "modules", tw::call(tw::getattr(m, "mymodules"_n)));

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

    // The send path and the JavaScript commands.
    ts::define_send_path(m);
    ts::define_js_commands(m);

    // The toast API; built separately, bound once it exists.
    if (built("tw_api.message")) tw::from_import(m, ".tw_api.message", {"message"});

    // (`batch_data` becomes the per-session batch here.)
    ts::define_print_notify(m);
    ts::define_show_hide(m);
    ts::define_debug_system_api(m);

    // 14.
    tw::from_import(m, "functools", {"wraps"});
    ts::define_thread(m);
    ts::define_group(m);

    // 15.
    tw::set_global(m, "__all__",
                   tw::list({"send_message"_n, "experimental_js"_n, "exec_js"_n, "eval_js"_n, "loadvue"_n}));

    // The session layer sends through this module's send path.
    PyObject *g = PyModule_GetDict(m);
    tw::call(tw::getattr(tw::import_from(m, ".tw_core.transport"), "install_send_path"_n),
             tw::global(g, "send_message"_n), tw::global(g, "send_binary_message"_n), tw::global(g, "notify"_n));
}
