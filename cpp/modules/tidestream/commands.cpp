// Browser commands (`notify`, `experimental_js`, `exec_js`, `eval_js`,
// `system_api`, `debug`), the console print of user scripts (`print`), and
// small helpers shared by the module's files.
//
// Each command builds one new payload dict and hands it to `send_message`,
// looked up as a module global at call time; none waits for the browser.
#include "common.hpp"

namespace ts {

using namespace tw::literals;
using tw::Ref;

// ------------------------------------------------------------------ helpers

Ref concat_str(PyObject *prefix, tw::Handle obj) {
    Ref text = tw::str_of(obj);
    return tw::steal(PyUnicode_Concat(prefix, text));
}

void console(PyObject *fn, tw::Handle text) { tw::call(tw::fn_global(fn, "myprint"_n), text); }

tw::Text text_of(PyObject *v, PyObject *method) {
    if (!PyUnicode_Check(v) && !tw::getattr_opt(v, method)) tw::raise_no_attribute(v, method);
    return tw::Text(v);
}

namespace {

void send(PyObject *fn, PyObject *func, tw::Handle payload) {
    tw::call(tw::fn_global(fn, "send_message"_n), func, payload);
}

// ------------------------------------------------------------------ commands

struct NotifyArgs : tw::Params {
    tw::Arg title{"title"};
    tw::Arg msg{"msg"};
    tw::Arg type{"type", ""};
    tw::Arg duration{"duration", 4500};
    tw::Arg position{"position", "top-right"};
    tw::Arg dangerously_use_html_string{"dangerouslyUseHTMLString", false};
};

Ref notify(PyObject *fn, NotifyArgs &a) {
    send(fn, "notify"_n,
         tw::dict({
             {"title"_n, a.title},
             {"msg"_n, a.msg},
             {"type"_n, a.type},
             {"duration"_n, a.duration},
             {"position"_n, a.position},
             {"dangerouslyUseHTMLString"_n, a.dangerously_use_html_string},
         }));
    return tw::none();
}

struct JsArgs : tw::Params {
    tw::Arg jscode{"jscode"};
};

// experimental_js(jscode), exec_js(jscode), eval_js(jscode)
Ref js(PyObject *fn, JsArgs &a) {
    send(fn, "experimental_js"_n, tw::dict({{"jscode"_n, a.jscode}}));
    return tw::none();
}

struct SystemApiArgs : tw::Params {
    tw::Arg command{"command"};
    tw::VarKw kwargs{"kwargs"};
};

// The call's keyword dict (a new one per call, in call order), then "apiname".
Ref system_api(PyObject *fn, SystemApiArgs &a) {
    tw::setitem(a.kwargs, "apiname"_n, a.command);
    send(fn, "system_api"_n, a.kwargs);
    return tw::none();
}

struct DebugArgs : tw::Params {
    tw::VarArgs args{"args"};
};

Ref debug(PyObject *fn, DebugArgs &) {
    PyObject *pools = tw::fn_global(fn, "cm_pools"_n);
    Ref pools_len = tw::integer(tw::size(pools));
    Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
    Ref comps = tw::getattr(manager, "components"_n);
    Ref comps_len = tw::integer(tw::size(comps));
    Ref tmpl = tw::getattr(tw::fn_global(fn, "cm"_n), "components"_n);
    Ref tmpl_len = tw::integer(tw::size(tmpl));
    Ref clientid = tw::call_method(tw::fn_global(fn, "session"_n), "getclientid"_n);

    // Only the calling session's own manager goes to its browser: the other
    // entries would give away other sessions' client ids and records.
    Ref own = tw::dict();
    if (Ref mine = tw::mapping_get(pools, clientid)) tw::setitem(own, clientid, mine);

    send(fn, "debug"_n,
         tw::dict({
             {"cm_pools"_n, own},
             {"cm_pools_len"_n, pools_len},
             {"cm comp"_n, comps},
             {"cm com_len"_n, comps_len},
             {"cm"_n, tmpl},
             {"cm len"_n, tmpl_len},
             {"clientid"_n, clientid},
         }));
    return tw::none();
}

struct PrintArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::KwOnly color{"color", "green"};
    tw::KwOnly force_verbose{"force_verbose", true};
    tw::VarKw kwargs{"kwargs"};
};

Ref print(PyObject *fn, PrintArgs &a) {
    Ref kw = tw::dict({{"color"_n, a.color}, {"force_verbose"_n, a.force_verbose}});
    tw::check(PyDict_Update(kw, a.kwargs));
    tw::call_star(tw::fn_global(fn, "myprint"_n), a.args, kw);
    return tw::none();
}

constexpr const char *kJsDoc =
    "Run the JavaScript text `jscode` in the browser of the calling session\n"
    "(the \"experimental_js\" command); returns None, not the script's value.";

}  // namespace

// ------------------------------------------------------------------ definers

void define_js_commands(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<js>("experimental_js", kJsDoc),
        tw::fn<js>("exec_js", kJsDoc),
        tw::fn<js>("eval_js", kJsDoc),
    };
    tw::define(m, functions);
}

void define_print_notify(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<print>("print", "Console print of user scripts: forwards to `myprint`."),
        tw::fn<notify>("notify", "Show a notification in the browser of the calling session."),
    };
    tw::define(m, functions);
}

void define_debug_system_api(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<debug>("debug", "Send a dump of the component managers to the browser's console."),
        tw::fn<system_api>("system_api",
                           "Call the browser-side system function `command` with the keyword\n"
                           "arguments (the \"system_api\" command)."),
    };
    tw::define(m, functions);
}

}  // namespace ts
