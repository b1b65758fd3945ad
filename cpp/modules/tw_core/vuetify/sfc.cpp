// Single-file components: `loadvue` registers a "vue_file" record and
// returns a `myprops` property object over it.
#include "common.hpp"

namespace twv {

namespace {

// getcm().components[obj.id]["content"] (the record's content dict), with
// the module globals of `fn`.
Ref record_content(PyObject *fn, PyObject *obj) {
    Ref cm = tw::steal(current_manager(tw::fn_globals(fn)));
    Ref components = tw::getattr(cm, "components"_n);
    Ref record = tw::getitem(components, tw::getattr(obj, "id"_n));
    return tw::getitem(record, "content"_n);
}

// template.encode("utf-8")
Ref utf8_bytes(PyObject *text) {
    if (PyUnicode_Check(text)) return tw::steal(PyUnicode_AsUTF8String(text));
    // Anything else: its own `encode`, or the AttributeError of a value that
    // has none (None, bytes, a number).
    return tw::call_method(text, "encode"_n, "utf-8"_n);
}

}  // namespace

// myprops.__init__(self, res): the base initialiser with the record (a
// closure over myprops, tw::ClassCaptures, for super()).
Ref mp_init(PyObject *fn, MypropsInitArgs &a) {
    tw::call_method(tw::super(tw::captures<tw::ClassCaptures>(fn).cls, a.self), "__init__"_n, a.res);
    return tw::none();
}

// The `data` property: the record's content "data", looked up anew at every
// read.
Ref mp_data_get(PyObject *fn, SelfArgs &a) { return tw::getitem(record_content(fn, a.self), "data"_n); }

// ... assigning stores it and pushes the record (self.update_cm()).
Ref mp_data_set(PyObject *fn, MypropsSetArgs &a) {
    tw::setitem(record_content(fn, a.self), "data"_n, a.value);
    tw::call_method(a.self, "update_cm"_n);
    return tw::none();
}

// loadvue(template=None, path=None, data=None, handlers=None): the source
// travels as a data URL unless a path is given (then the file's served URL).
Ref loadvue(PyObject *fn, LoadvueArgs &a) {
    Ref location;
    if (!a.path.is_none()) {
        location = tw::call(tw::fn_global(fn, "convertPath2Url"_n), a.path);
    } else {
        // "data:text/plain;base64," + base64.b64encode(template.encode("utf-8")).decode()
        Ref raw = utf8_bytes(a.template_);
        Ref encoded = tw::call_method(tw::fn_global(fn, "base64"_n), "b64encode"_n, raw);
        Ref text = PyBytes_CheckExact(encoded.get())
                       ? tw::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(encoded.get()),
                                                        PyBytes_GET_SIZE(encoded.get()), nullptr))
                       : tw::call_method(encoded, "decode"_n);
        location = tw::steal(PyNumber_Add("data:text/plain;base64,"_n, text));
    }

    Ref cm = tw::steal(current_manager(tw::fn_globals(fn)));
    Ref content = tw::dict({{"vuefile"_n, location}, {"data"_n, a.data}});
    Ref record = tw::call_kw(tw::getattr(cm, "add_component"_n), {"vue_file"_n},
                             {{"content"_n, content}, {"handlers"_n, a.handlers}});
    return tw::call(tw::fn_global(fn, "myprops"_n), record);
}

}  // namespace twv
