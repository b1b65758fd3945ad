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

#include <structmember.h>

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

// getattr(module, name) with the fallbacks and texts of the interpreter's
// `from module import name`.
py::object import_name_from(py::handle module, PyObject *name) {
    PyObject *value = nullptr;
    if (_PyObject_LookupAttr(module.ptr(), name, &value) < 0) tw::throw_error();
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);

    // A submodule that is loaded but not yet bound on its package.
    PyObject *raw_pkgname = nullptr;
    if (_PyObject_LookupAttr(module.ptr(), "__name__"_n, &raw_pkgname) < 0) PyErr_Clear();
    py::object pkgname = py::reinterpret_steal<py::object>(raw_pkgname);
    if (pkgname && PyUnicode_Check(pkgname.ptr())) {
        py::object full = tw::steal(PyUnicode_FromFormat("%U.%U", pkgname.ptr(), name));
        PyObject *sub = PyImport_GetModule(full.ptr());
        if (sub != nullptr) return py::reinterpret_steal<py::object>(sub);
        if (PyErr_Occurred()) tw::throw_error();
    } else {
        pkgname = py::object();
    }

    py::object shown = pkgname ? pkgname : py::str("<unknown module name>");
    PyObject *raw_path = PyModule_GetFilenameObject(module.ptr());
    py::object path = py::reinterpret_steal<py::object>(raw_path);
    py::object msg;
    if (!path || !PyUnicode_Check(path.ptr())) {
        PyErr_Clear();
        msg = tw::steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name,
                                             shown.ptr()));
        PyErr_SetImportError(msg.ptr(), pkgname ? pkgname.ptr() : Py_None, nullptr);
    } else {
        PyObject *raw_spec = nullptr;
        if (_PyObject_LookupAttr(module.ptr(), "__spec__"_n, &raw_spec) < 0) PyErr_Clear();
        py::object spec = py::reinterpret_steal<py::object>(raw_spec);
        const bool initializing = spec && _PyModuleSpec_IsInitializing(spec.ptr()) > 0;
        if (PyErr_Occurred()) PyErr_Clear();
        msg = tw::steal(PyUnicode_FromFormat(
            initializing ? "cannot import name %R from partially initialized module %R "
                           "(most likely due to a circular import) (%S)"
                         : "cannot import name %R from %R (%S)",
            name, shown.ptr(), path.ptr()));
        PyErr_SetImportError(msg.ptr(), pkgname ? pkgname.ptr() : Py_None, path.ptr());
    }
    tw::throw_error();
}

// `from tidestream import send_message`, executed now for the module of `fn`.
py::object send_message_now(PyObject *fn) {
    py::object fromlist = tw::steal(PyTuple_Pack(1, "send_message"_n));
    py::object module = tw::steal(
        PyImport_ImportModuleLevelObject("tidestream"_n, tw::fn_globals(fn), nullptr, fromlist.ptr(), 0));
    return import_name_from(module, "send_message"_n);
}

void set_item(PyObject *d, PyObject *key, PyObject *value) {
    if (PyDict_SetItem(d, key, value) < 0) tw::throw_error();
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
    PyObject *d = payload.ptr();
    set_item(d, "msg"_n, a[0]);
    set_item(d, "type"_n, a[1]);
    set_item(d, "plain"_n, a[2]);
    set_item(d, "dangerously_use_html_string"_n, a[3]);
    set_item(d, "custom_class"_n, a[4]);
    set_item(d, "duration"_n, a[5]);
    set_item(d, "show_close"_n, a[6]);
    set_item(d, "offset"_n, a[8]);
    set_item(d, "placement"_n, a[9]);
    set_item(d, "grouping"_n, a[10]);
    set_item(d, "repeat_num"_n, a[11]);
    if (PyDict_Update(d, a[12]) < 0) tw::throw_error();
    tw::call(send, "message"_n, payload);
    return py::none();
}

// ---------------------------------------------------------------- Message

struct MessageObject {
    PyObject_HEAD
    PyObject *dict;
    PyObject *weaklist;
};

int message_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<MessageObject *>(self)->dict);
    return 0;
}

int message_clear(PyObject *self) {
    Py_CLEAR(reinterpret_cast<MessageObject *>(self)->dict);
    return 0;
}

PyMemberDef message_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(MessageObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(MessageObject, weaklist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef message_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot message_slots[] = {
    {Py_tp_doc, const_cast<char *>(
                    "Toast messages of the calling session's browser.\n\n"
                    "Calling the instance shows a toast (the arguments of `_message`); the\n"
                    "methods primary, success, warning, info and error show one of that type;\n"
                    "closeAll closes every open toast.  All calls go through the instance\n"
                    "attribute `show` except closeAll.")},
    {Py_tp_traverse, reinterpret_cast<void *>(message_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(message_clear)},
    {Py_tp_members, message_members},
    {Py_tp_getset, message_getset},
    {0, nullptr},
};

PyType_Spec message_spec = {
    "tidewell.tw_api.message.Message",
    static_cast<int>(sizeof(MessageObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    message_slots,
};

// __init__(self): self.show = _message
py::object init_impl(PyObject *fn, tw::Args &a) {
    if (PyObject_SetAttr(a[0], "show"_n, tw::fn_global(fn, "_message"_n)) < 0) tw::throw_error();
    return py::none();
}

// __call__(self, *args, **kwargs): return self.show(*args, **kwargs)
py::object call_impl(PyObject *, tw::Args &a) {
    py::object show = tw::steal(PyObject_GetAttr(a[0], "show"_n));
    PyObject *kwargs = PyDict_GET_SIZE(a[2]) ? a[2] : nullptr;
    return tw::steal(PyObject_Call(show.ptr(), a[1], kwargs));
}

// <type>(self, message, **kwargs): return self.show(message, type="<type>", **kwargs)
constexpr const char *kTypes[] = {"primary", "success", "warning", "info", "error"};

template <std::size_t I>
py::object typed_impl(PyObject *, tw::Args &a) {
    static PyObject *const type_value = tw::name(kTypes[I]);
    py::object show = tw::steal(PyObject_GetAttr(a[0], "show"_n));
    py::object kwargs = tw::steal(PyDict_New());
    set_item(kwargs.ptr(), "type"_n, type_value);
    PyObject *given = a[2];
    int twice = PyDict_Contains(given, "type"_n);
    if (twice < 0) tw::throw_error();
    if (twice) {
        // As the interpreter words a keyword given twice through `**`.
        py::object where = tw::steal(_PyObject_FunctionStr(show.ptr()));
        tw::raise(PyExc_TypeError, "%U got multiple values for keyword argument 'type'", where.ptr());
    }
    if (PyDict_Update(kwargs.ptr(), given) < 0) tw::throw_error();
    py::object args = tw::steal(PyTuple_Pack(1, a[1]));
    return tw::steal(PyObject_Call(show.ptr(), args.ptr(), kwargs.ptr()));
}

// closeAll(self)
py::object close_all_impl(PyObject *fn, tw::Args &) {
    py::object send = send_message_now(fn);
    py::object payload = tw::steal(PyDict_New());
    set_item(payload.ptr(), "jscode"_n, tw::name(kCloseAllScript));
    tw::call(send, "experimental_js"_n, payload);
    return py::none();
}

void set_attr(py::handle obj, const char *name, py::handle value) {
    if (PyObject_SetAttrString(obj.ptr(), name, value.ptr()) < 0) tw::throw_error();
}

// A method of Message: a function with qualname "Message.<name>" whose first
// parameter is `self`, stored on the class.
tw::FunctionBuilder &method(tw::FunctionBuilder &b, const char *qualname) {
    return b.qualname(qualname).arg("self");
}

template <std::size_t I>
void def_typed(py::module_ &m, py::handle cls) {
    std::string qualname = std::string("Message.") + kTypes[I];
    std::string doc = std::string("Show a toast of type \"") + kTypes[I] +
                      "\": self.show(message, type=\"" + kTypes[I] + "\", **kwargs).";
    tw::FunctionBuilder b(m, kTypes[I]);
    method(b, qualname.c_str()).arg("message").varkw("kwargs").doc(doc.c_str()).impl(typed_impl<I>);
    set_attr(cls, kTypes[I], b.build());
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
    {
        tw::FunctionBuilder b(m, "__init__");
        method(b, "Message.__init__").doc("Set `show` to `_message`.").impl(init_impl);
        set_attr(cls, "__init__", b.build());
    }
    {
        tw::FunctionBuilder b(m, "__call__");
        method(b, "Message.__call__")
            .varargs("args")
            .varkw("kwargs")
            .doc("Show a toast: self.show(*args, **kwargs).")
            .impl(call_impl);
        set_attr(cls, "__call__", b.build());
    }
    def_typed<0>(m, cls);
    def_typed<1>(m, cls);
    def_typed<2>(m, cls);
    def_typed<3>(m, cls);
    def_typed<4>(m, cls);
    {
        tw::FunctionBuilder b(m, "closeAll");
        method(b, "Message.closeAll")
            .doc("Close every open toast (an \"experimental_js\" command).")
            .impl(close_all_impl);
        set_attr(cls, "closeAll", b.build());
    }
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
