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

namespace py = pybind11;
using namespace tw::literals;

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
py::object send_message_now(PyObject *fn) {
    return tw::import_name(tw::fn_globals(fn), "tidestream", "send_message"_n);
}

// ---------------------------------------------------------------- _message

// _message(message, type="info", plain=False, dangerously_use_html_string=False,
//          custom_class="", duration=3000, show_close=False, on_close=None,
//          offset=16, placement="top", grouping=False, repeat_num=1, **kwargs)
//
// `on_close` is accepted and neither sent nor called.
py::object message_impl(PyObject *fn, tw::Args &a) {
    py::object send = send_message_now(fn);
    py::object payload = tw::steal(PyDict_New());
    tw::setitem(payload, "msg"_n, a[0]);
    tw::setitem(payload, "type"_n, a[1]);
    tw::setitem(payload, "plain"_n, a[2]);
    tw::setitem(payload, "dangerously_use_html_string"_n, a[3]);
    tw::setitem(payload, "custom_class"_n, a[4]);
    tw::setitem(payload, "duration"_n, a[5]);
    tw::setitem(payload, "show_close"_n, a[6]);
    tw::setitem(payload, "offset"_n, a[8]);
    tw::setitem(payload, "placement"_n, a[9]);
    tw::setitem(payload, "grouping"_n, a[10]);
    tw::setitem(payload, "repeat_num"_n, a[11]);
    tw::check(PyDict_Update(payload.ptr(), a[12]));
    tw::call(send, "message"_n, payload);
    return py::none();
}

// ---------------------------------------------------------------- Message

using Layout = tw::DictLayout<>;

auto message_slots = Layout::slots({
    {Py_tp_doc, const_cast<char *>(
                    "Toast messages of the calling session's browser.\n\n"
                    "Calling the instance shows a toast (the arguments of `_message`); the\n"
                    "methods primary, success, warning, info and error show one of that type;\n"
                    "closeAll closes every open toast.  All calls go through the instance\n"
                    "attribute `show` except closeAll.")},
});

PyType_Spec message_spec = Layout::spec("tidewell.tw_api.message.Message", message_slots.data());

// __init__(self): self.show = _message
py::object init_impl(PyObject *fn, tw::Args &a) {
    tw::setattr(a[0], "show"_n, tw::fn_global(fn, "_message"_n));
    return py::none();
}

// __call__(self, *args, **kwargs): return self.show(*args, **kwargs)
py::object call_impl(PyObject *, tw::Args &a) {
    py::object show = tw::getattr(a[0], "show"_n);
    PyObject *kwargs = PyDict_GET_SIZE(a[2]) ? a[2] : nullptr;
    return tw::steal(PyObject_Call(show.ptr(), a[1], kwargs));
}

// <type>(self, message, **kwargs): return self.show(message, type="<type>", **kwargs)
constexpr const char *kTypes[] = {"primary", "success", "warning", "info", "error"};

template <std::size_t I>
py::object typed_impl(PyObject *, tw::Args &a) {
    static PyObject *const type_value = tw::name(kTypes[I]);
    py::object show = tw::getattr(a[0], "show"_n);
    py::object kwargs = tw::steal(PyDict_New());
    tw::setitem(kwargs, "type"_n, type_value);
    PyObject *given = a[2];
    if (tw::check(PyDict_Contains(given, "type"_n))) {
        // As the interpreter words a keyword given twice through `**`.
        py::object where = tw::steal(_PyObject_FunctionStr(show.ptr()));
        tw::raise(PyExc_TypeError, "%U got multiple values for keyword argument 'type'", where.ptr());
    }
    tw::check(PyDict_Update(kwargs.ptr(), given));
    py::object args = tw::steal(PyTuple_Pack(1, a[1]));
    return tw::steal(PyObject_Call(show.ptr(), args.ptr(), kwargs.ptr()));
}

// closeAll(self)
py::object close_all_impl(PyObject *fn, tw::Args &) {
    py::object send = send_message_now(fn);
    py::object payload = tw::steal(PyDict_New());
    tw::setitem(payload, "jscode"_n, tw::name(kCloseAllScript));
    tw::call(send, "experimental_js"_n, payload);
    return py::none();
}

template <std::size_t I>
void def_typed(py::module_ &m, py::handle cls) {
    std::string doc = std::string("Show a toast of type \"") + kTypes[I] +
                      "\": self.show(message, type=\"" + kTypes[I] + "\", **kwargs).";
    tw::setattr(cls, tw::name(kTypes[I]),
                tw::FunctionBuilder(m, kTypes[I])
                    .method("Message")
                    .arg("message")
                    .varkw("kwargs")
                    .doc(doc.c_str())
                    .impl(typed_impl<I>)
                    .build());
}

}  // namespace

TW_MODULE(message, m) {
    m.attr("__doc__") = py::str(
        "Toast messages: `message` shows a short message in the browser of the\n"
        "calling session (`message(text)`, `message.success(text)`, ...) and\n"
        "`message.closeAll()` closes every open one.");

    tw::FunctionBuilder(m, "_message")
        .arg("message")
        .arg("type", py::str("info"))
        .arg("plain", py::bool_(false))
        .arg("dangerously_use_html_string", py::bool_(false))
        .arg("custom_class", py::str(""))
        .arg("duration", py::int_(3000))
        .arg("show_close", py::bool_(false))
        .arg("on_close", py::none())
        .arg("offset", py::int_(16))
        .arg("placement", py::str("top"))
        .arg("grouping", py::bool_(false))
        .arg("repeat_num", py::int_(1))
        .varkw("kwargs")
        .doc("Show a toast with the text `message` in the browser of the calling session\n"
             "(the \"message\" command); further keyword arguments are added to the\n"
             "payload.  `on_close` is accepted and not used.  Returns None.")
        .impl(message_impl)
        .def();

    py::object cls = tw::make_type(m, &message_spec);
    tw::setattr(cls, "__init__"_n,
                tw::FunctionBuilder(m, "__init__")
                    .method("Message")
                    .doc("Set `show` to `_message`.")
                    .impl(init_impl)
                    .build());
    tw::setattr(cls, "__call__"_n,
                tw::FunctionBuilder(m, "__call__")
                    .method("Message")
                    .varargs("args")
                    .varkw("kwargs")
                    .doc("Show a toast: self.show(*args, **kwargs).")
                    .impl(call_impl)
                    .build());
    def_typed<0>(m, cls);
    def_typed<1>(m, cls);
    def_typed<2>(m, cls);
    def_typed<3>(m, cls);
    def_typed<4>(m, cls);
    tw::setattr(cls, "closeAll"_n,
                tw::FunctionBuilder(m, "closeAll")
                    .method("Message")
                    .doc("Close every open toast (an \"experimental_js\" command).")
                    .impl(close_all_impl)
                    .build());
    m.attr("Message") = cls;

    py::object instance = tw::call(cls);
    m.attr("message") = instance;
    m.attr("close_all_messages") = instance.attr("closeAll");
    m.attr("message_success") = instance.attr("success");
    m.attr("message_warning") = instance.attr("warning");
    m.attr("message_info") = instance.attr("info");
    m.attr("message_error") = instance.attr("error");
    m.attr("message_primary") = instance.attr("primary");
}
