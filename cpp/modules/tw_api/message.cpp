// Module tidewell.tw_api.message: toast messages.
//
// A script shows a short message at the edge of the page (`tw.message("Saved")`,
// `tw.message.success("Done")`, `tw.message_error("Failed")`) and can close all
// open ones (`tw.message.closeAll()`).  Nothing is registered as a component:
// each call sends one browser command through `send_message` of `tidestream`,
// "message" with the toast payload, or "experimental_js" with the close-all
// script.
//
// `tidestream` itself imports this module while it loads, so the module never
// imports `tidestream` at load time: every send runs
// `from tidestream import send_message` anew, taking whatever module
// `sys.modules` holds under that name then.
//
// `Message` behaves like a plain Python class: its one instance attribute
// `show` holds the function `_message` (not bound), and calling the instance
// or one of its typed methods goes through `show`, so a script may put another
// callable there.  `closeAll` sends directly.
#include "tw/glue.hpp"

#include <cstddef>
#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;

namespace {

// Eight lines joined by "\n": an empty first line, a last line of eight spaces.
constexpr std::string_view kCloseAllScript =
    "\n"
    "        // 确保ElMessage可用\n"
    "        if (window.ElMessage) {\n"
    "            ElMessage.closeAll();\n"
    "        } else {\n"
    "            console.error('ElMessage is not available');\n"
    "        }\n"
    "        ";

// ---------------------------------------------------------------- send path

// `from tidestream import send_message`, executed now for the module of `fn`.
Ref send_message_now(PyObject *fn) { return tw::import_name(tw::fn_globals(fn), "tidestream", "send_message"_n); }

// ---------------------------------------------------------------- _message

struct MessageArgs : tw::Params {
    tw::Arg message{"message"};
    tw::Arg type{"type", "info"};
    tw::Arg plain{"plain", false};
    tw::Arg dangerously_use_html_string{"dangerously_use_html_string", false};
    tw::Arg custom_class{"custom_class", ""};
    tw::Arg duration{"duration", 3000};
    tw::Arg show_close{"show_close", false};
    tw::Arg on_close{"on_close", nullptr};  // accepted; neither sent nor called
    tw::Arg offset{"offset", 16};
    tw::Arg placement{"placement", "top"};
    tw::Arg grouping{"grouping", false};
    tw::Arg repeat_num{"repeat_num", 1};
    tw::VarKw kwargs{"kwargs"};
};

Ref message(PyObject *fn, MessageArgs &a) {
    Ref send = send_message_now(fn);
    Ref payload = tw::dict({
        {"msg"_n, a.message},
        {"type"_n, a.type},
        {"plain"_n, a.plain},
        {"dangerously_use_html_string"_n, a.dangerously_use_html_string},
        {"custom_class"_n, a.custom_class},
        {"duration"_n, a.duration},
        {"show_close"_n, a.show_close},
        {"offset"_n, a.offset},
        {"placement"_n, a.placement},
        {"grouping"_n, a.grouping},
        {"repeat_num"_n, a.repeat_num},
    });
    tw::check(PyDict_Update(payload, a.kwargs));
    tw::call(send, "message"_n, payload);
    return tw::none();
}

// ---------------------------------------------------------------- Message

using Layout = tw::DictLayout<>;

auto message_slots = Layout::slots({
    {Py_tp_doc, const_cast<char *>("Toast messages of the calling session's browser.\n\n"
                                   "Calling the instance shows a toast (the arguments of `_message`); the\n"
                                   "methods primary, success, warning, info and error show one of that type;\n"
                                   "closeAll closes every open toast.  All calls go through the instance\n"
                                   "attribute `show` except closeAll.")},
});

PyType_Spec message_spec = Layout::spec("tidewell.tw_api.message.Message", message_slots.data());

using tw::SelfArgs;

// __init__(self): self.show = _message
Ref init(PyObject *fn, SelfArgs &a) {
    tw::setattr(a.self, "show"_n, tw::fn_global(fn, "_message"_n));
    return tw::none();
}

struct CallArgs : tw::Params {
    tw::Arg self{"self"};
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// __call__(self, *args, **kwargs): return self.show(*args, **kwargs)
Ref call(PyObject *, CallArgs &a) {
    Ref show = tw::getattr(a.self, "show"_n);
    return tw::call_star(show, a.args, PyDict_GET_SIZE(a.kwargs.get()) ? a.kwargs.get() : nullptr);
}

// <type>(self, message, **kwargs): return self.show(message, type="<type>", **kwargs)
constexpr const char *kTypes[] = {"primary", "success", "warning", "info", "error"};

struct TypedArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg message{"message"};
    tw::VarKw kwargs{"kwargs"};
};

template <std::size_t I>
Ref typed(PyObject *, TypedArgs &a) {
    static PyObject *const type_value = tw::name(kTypes[I]);
    Ref show = tw::getattr(a.self, "show"_n);
    return tw::call_kw(show, {a.message}, tw::names<"type">(), {type_value}, a.kwargs);
}

// closeAll(self)
Ref close_all(PyObject *fn, SelfArgs &) {
    tw::call(send_message_now(fn), "experimental_js"_n, tw::dict({{"jscode"_n, tw::name(kCloseAllScript)}}));
    return tw::none();
}

}  // namespace

TW_MODULE(message, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Toast messages: `message` shows a short message in the browser of the\n"
                           "calling session (`message(text)`, `message.success(text)`, ...) and\n"
                           "`message.closeAll()` closes every open one."));

    const tw::FnDef functions[] = {
        tw::fn<message>("_message",
                        "Show a toast with the text `message` in the browser of the calling session\n"
                        "(the \"message\" command); further keyword arguments are added to the\n"
                        "payload.  `on_close` is accepted and not used.  Returns None."),
    };
    tw::define(m, functions);

    const tw::FnDef methods[] = {
        tw::fn<init>("__init__", "Set `show` to `_message`."),
        tw::fn<call>("__call__", "Show a toast: self.show(*args, **kwargs)."),
        tw::fn<typed<0>>("primary", "Show a toast of type \"primary\" (type=\"primary\" for self.show)."),
        tw::fn<typed<1>>("success", "Show a toast of type \"success\" (type=\"success\" for self.show)."),
        tw::fn<typed<2>>("warning", "Show a toast of type \"warning\" (type=\"warning\" for self.show)."),
        tw::fn<typed<3>>("info", "Show a toast of type \"info\" (type=\"info\" for self.show)."),
        tw::fn<typed<4>>("error", "Show a toast of type \"error\" (type=\"error\" for self.show)."),
        tw::fn<close_all>("closeAll", "Close every open toast (an \"experimental_js\" command)."),
    };
    Ref cls = tw::make_type(m, &message_spec);
    tw::define_methods(m, cls, "Message", methods);
    tw::set_global(m, "Message", cls);

    Ref instance = tw::call(cls);
    tw::set_global(m, "message", instance);
    tw::set_global(m, "close_all_messages", tw::getattr(instance, "closeAll"_n));
    tw::set_global(m, "message_success", tw::getattr(instance, "success"_n));
    tw::set_global(m, "message_warning", tw::getattr(instance, "warning"_n));
    tw::set_global(m, "message_info", tw::getattr(instance, "info"_n));
    tw::set_global(m, "message_error", tw::getattr(instance, "error"_n));
    tw::set_global(m, "message_primary", tw::getattr(instance, "primary"_n));
}
