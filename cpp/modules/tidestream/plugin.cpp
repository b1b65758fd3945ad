// The embedded page component: `component(path, ...)` puts the local page
// at `path` into the current page as a frame (component type "plugin") and
// returns a handle whose `postMessage` sends the "postMessage" command for
// that frame.
//
// The frame's URL is the one under which the server serves the file
// (`convertPath2Url`), with "?componentId=" and the record's id appended, so
// the embedded page can name itself.  Each call makes its own handle class
// `myprops` (a subclass of `props`), whose `postMessage` is bound to the
// record of that call.
#include "common.hpp"

namespace ts {

using namespace tw::literals;

namespace {

// from .tw_core.utils import convertPath2Url, run when `component` runs.
py::object convert_path_to_url(PyObject *fn) {
    py::object fromlist = py::make_tuple(py::str("convertPath2Url"));
    py::object utils = tw::steal(
        PyImport_ImportModuleLevelObject("tw_core.utils"_n, tw::fn_globals(fn), nullptr, fromlist.ptr(), 1));
    return tw::steal(PyObject_GetAttr(utils.ptr(), "convertPath2Url"_n));
}

// myprops.__init__(self, res); captures: (the class): super().__init__(res).
py::object myprops_init_impl(PyObject *fn, tw::Args &a) {
    py::object parent = tw::call(reinterpret_cast<PyObject *>(&PySuper_Type), tw::capture(fn, 0), a[0]);
    tw::call_method(parent, "__init__"_n, a[1]);
    return py::none();
}

// myprops.postMessage(self, msg_type, **kwargs); captures: (record).
py::object post_message_impl(PyObject *fn, tw::Args &a) {
    PyObject *record = tw::capture(fn, 0);
    py::object type = tw::steal(PyObject_GetItem(record, "type"_n));
    py::object id = tw::steal(PyObject_GetItem(record, "id"_n));
    py::object payload = tw::steal(PyDict_New());
    tw::setitem(payload.ptr(), "componentType"_n, type.ptr());
    tw::setitem(payload.ptr(), "componentId"_n, id.ptr());
    tw::setitem(payload.ptr(), "msg"_n, a[1]);
    if (PyDict_Update(payload.ptr(), a[2]) < 0) tw::throw_error();
    tw::call(tw::fn_global(fn, "send_message"_n), "postMessage"_n, payload);
    return py::none();
}

// component(path, width=None, height=None, style=None, handlers=None,
//           data=None); captures: (__init__ and postMessage prototypes).
py::object component_impl(PyObject *fn, tw::Args &a) {
    py::object url = tw::call(convert_path_to_url(fn), a[0]);
    static PyObject *const label = utf8("检查iframe html_fullpath路径:").release().ptr();
    tw::call(tw::fn_global(fn, "myprint"_n), label, url);

    py::object handlers = a[4] == Py_None ? tw::steal(PyDict_New()) : py::reinterpret_borrow<py::object>(a[4]);
    py::object content = tw::steal(PyDict_New());
    tw::setitem(content.ptr(), "src"_n, url.ptr());
    tw::setitem(content.ptr(), "width"_n, a[1]);
    tw::setitem(content.ptr(), "height"_n, a[2]);
    tw::setitem(content.ptr(), "style"_n, a[3]);

    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    py::object add = tw::steal(PyObject_GetAttr(manager.ptr(), "add_component"_n));
    py::object record = tw::call_kw(add, {"plugin"_n}, {{"content"_n, content}, {"handlers"_n, handlers}});
    if (a[5] != Py_None) tw::setitem(record.ptr(), "initial_data"_n, a[5]);

    py::object id = tw::steal(PyObject_GetItem(record.ptr(), "id"_n));
    py::object url_text = tw::steal(PyObject_Str(url.ptr()));
    py::object id_text = tw::steal(PyObject_Str(id.ptr()));
    py::object src = tw::steal(PyUnicode_FromFormat("%U?componentId=%U", url_text.ptr(), id_text.ptr()));
    py::object record_content = tw::steal(PyObject_GetItem(record.ptr(), "content"_n));
    tw::setitem(record_content.ptr(), "src"_n, src.ptr());

    py::dict ns;
    ns["__module__"] = tw::borrow(tw::fn_global(fn, "__name__"_n));
    ns["__qualname__"] = py::str("component.<locals>.myprops");
    ns["postMessage"] = tw::make_closure(tw::capture(fn, 1), {record});
    py::object bases = py::make_tuple(tw::borrow(tw::fn_global(fn, "props"_n)));
    py::object cls = tw::call(reinterpret_cast<PyObject *>(&PyType_Type), py::str("myprops"), bases, ns);
    py::object init = tw::make_closure(tw::capture(fn, 0), {cls});
    if (PyObject_SetAttr(cls.ptr(), "__init__"_n, init.ptr()) < 0) tw::throw_error();
    return tw::call(cls, record);
}

}  // namespace

void define_component(py::module_ &m) {
    py::object init = tw::FunctionBuilder(m, "__init__")
                          .qualname("component.<locals>.myprops.__init__")
                          .arg("self")
                          .arg("res")
                          .impl(myprops_init_impl)
                          .build();
    py::object post = tw::FunctionBuilder(m, "postMessage")
                          .qualname("component.<locals>.myprops.postMessage")
                          .arg("self")
                          .arg("msg_type")
                          .varkw("kwargs")
                          .doc("Send the message `msg_type` (with the keyword items) to the embedded\n"
                               "page of this component: the \"postMessage\" command.  Returns None.")
                          .impl(post_message_impl)
                          .build();
    py::object component = tw::FunctionBuilder(m, "component")
                               .arg("path")
                               .arg("width", py::none())
                               .arg("height", py::none())
                               .arg("style", py::none())
                               .arg("handlers", py::none())
                               .arg("data", py::none())
                               .doc("Embed the local page at `path` as a frame (a \"plugin\" component).\n"
                                    "`data` is handed to the embedded page after it loads; `handlers` maps\n"
                                    "the events it reports to callables.  Returns a handle whose\n"
                                    "`postMessage(msg_type, **kwargs)` sends it a message.")
                               .impl(component_impl)
                               .build();
    m.attr("component") = tw::make_closure(component, {init, post});
}

}  // namespace ts
