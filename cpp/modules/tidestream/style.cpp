// Style helpers for scripts and widget code: `update_style_with_defaults`,
// which merges default declarations into an inline style text, and the class
// `ObservableDict`, a dict that reports item writes to an owner object.
//
// Neither touches the component manager or the browser.  `ObservableDict`
// is an ordinary dict subclass made with `type` (so instances have a
// __dict__, take part in garbage collection and can be subclassed in
// Python); its methods are function objects of this module.
#include "common.hpp"

namespace ts {

using namespace tw::literals;

namespace {

// ------------------------------------------------------------------ styles

// update_style_with_defaults(style, **kwargs)
//
// The style text is read by splitting on ";" and on the first ":" of each
// declaration (no quoting is known); declarations of the text keep their
// first position and take their last value, then the keyword defaults
// follow for keys the text does not have.  Written back as "k: v" joined by
// "; " and ending with ";".
py::object update_style_impl(PyObject *, tw::Args &a) {
    PyObject *style = a[0];
    PyObject *defaults = a[1];
    if (tw::equal(style, Py_None)) return py::none();

    py::object pieces = tw::call_method(style, "split"_n, ";"_n);
    py::object style_dict = tw::steal(PyDict_New());
    py::object iter = tw::steal(PyObject_GetIter(pieces.ptr()));
    while (PyObject *raw = PyIter_Next(iter.ptr())) {
        py::object piece = py::reinterpret_steal<py::object>(raw);
        py::object prop = tw::call_method(piece, "strip"_n);
        if (!tw::truthy(prop) || !tw::contains(prop, ":"_n)) continue;
        py::object one = tw::steal(PyLong_FromLong(1));
        py::object parts = tw::call_method(prop, "split"_n, ":"_n, one);
        py::object seq = tw::steal(PySequence_Fast(parts.ptr(), "cannot unpack the declaration"));
        if (PySequence_Fast_GET_SIZE(seq.ptr()) != 2) {
            tw::raise(PyExc_ValueError, "expected 2 parts of the declaration, got %zd",
                      PySequence_Fast_GET_SIZE(seq.ptr()));
        }
        py::object key = tw::call_method(PySequence_Fast_GET_ITEM(seq.ptr(), 0), "strip"_n);
        py::object value = tw::call_method(PySequence_Fast_GET_ITEM(seq.ptr(), 1), "strip"_n);
        if (PyObject_SetItem(style_dict.ptr(), key.ptr(), value.ptr()) < 0) tw::throw_error();
    }
    if (PyErr_Occurred()) tw::throw_error();

    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(defaults, &pos, &k, &v)) {
        if (PyDict_SetDefault(style_dict.ptr(), k, v) == nullptr) tw::throw_error();
    }

    py::object entries = tw::steal(PyList_New(0));
    pos = 0;
    while (PyDict_Next(style_dict.ptr(), &pos, &k, &v)) {
        py::object ktext = tw::steal(PyObject_Str(k));
        py::object vtext = tw::steal(PyObject_Str(v));
        py::object entry = tw::steal(PyUnicode_FromFormat("%U: %U", ktext.ptr(), vtext.ptr()));
        if (PyList_Append(entries.ptr(), entry.ptr()) < 0) tw::throw_error();
    }
    py::object text = tw::steal(PyUnicode_Join("; "_n, entries.ptr()));
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (n == 0 || PyUnicode_READ_CHAR(text.ptr(), n - 1) != ';') {
        text = tw::steal(PyUnicode_Concat(text.ptr(), ";"_n));
    }
    return text;
}

// ------------------------------------------------------------------ ObservableDict

PyObject *owner_name() { return tw::name("_ObservableDict__owner"); }

py::object owner_of(PyObject *self) { return tw::steal(PyObject_GetAttr(self, owner_name())); }

// The keyword dict for owner.update(**value): a mapping with str keys.
py::object as_keywords(PyObject *value) {
    if (!PyDict_Check(value)) {
        if (!tw::getattr_opt(value, "keys"_n)) {
            tw::raise(PyExc_TypeError, "update() argument after ** must be a mapping, not %.200s",
                      Py_TYPE(value)->tp_name);
        }
    }
    py::object kw = tw::steal(PyDict_New());
    if (PyDict_Merge(kw.ptr(), value, 1) < 0) tw::throw_error();
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(kw.ptr(), &pos, &k, &v)) {
        if (!PyUnicode_Check(k)) tw::raise(PyExc_TypeError, "update() keywords must be strings");
    }
    return kw;
}

// __init__(self, owner, dict_value=None): the initial values go to the owner
// only; the dict itself stays empty.
py::object od_init_impl(PyObject *, tw::Args &a) {
    PyObject *self = a[0];
    if (PyObject_SetAttr(self, owner_name(), a[1]) < 0) tw::throw_error();
    int given = PyObject_RichCompareBool(a[2], Py_None, Py_NE);
    if (given < 0) tw::throw_error();
    if (given) {
        py::object kw = as_keywords(a[2]);
        py::object update = tw::steal(PyObject_GetAttr(a[1], "update"_n));
        py::object empty = tw::steal(PyTuple_New(0));
        tw::steal(PyObject_Call(update.ptr(), empty.ptr(), kw.ptr()));
    }
    return py::none();
}

// __setitem__(self, key, value): store, then owner.prop_changed(key, value).
py::object od_setitem_impl(PyObject *, tw::Args &a) {
    if (PyDict_SetItem(a[0], a[1], a[2]) < 0) tw::throw_error();
    py::object owner = owner_of(a[0]);
    tw::call_method(owner, "prop_changed"_n, a[1], a[2]);
    return py::none();
}

// __getitem__(self, key): the value, or None for a missing key.
py::object od_getitem_impl(PyObject *, tw::Args &a) {
    PyObject *value = PyDict_GetItemWithError(a[0], a[1]);
    if (value == nullptr) {
        if (PyErr_Occurred()) tw::throw_error();
        return py::none();
    }
    return py::reinterpret_borrow<py::object>(value);
}

// __getattr__(self, name): self[name].
py::object od_getattr_impl(PyObject *, tw::Args &a) { return tw::steal(PyObject_GetItem(a[0], a[1])); }

// __setattr__(self, name, value): names with a leading "_" are plain
// attributes; any other name is an item write (with the notification).
py::object od_setattr_impl(PyObject *, tw::Args &a) {
    PyObject *name = a[1];
    if (tw::starts_with_underscore(name)) {
        if (PyObject_GenericSetAttr(a[0], name, a[2]) < 0) tw::throw_error();
    } else {
        if (PyObject_SetItem(a[0], name, a[2]) < 0) tw::throw_error();
    }
    return py::none();
}

// update(self, *args, **kwargs): dict.update without notifications, then
// owner.update(**kwargs) with the keyword items alone.
py::object od_update_impl(PyObject *, tw::Args &a) {
    PyObject *self = a[0];
    PyObject *args = a[1];
    PyObject *kwargs = a[2];
    py::object dict_update = tw::steal(PyObject_GetAttr(reinterpret_cast<PyObject *>(&PyDict_Type), "update"_n));
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    py::object full = tw::steal(PyTuple_New(n + 1));
    PyTuple_SET_ITEM(full.ptr(), 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(full.ptr(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    tw::steal(PyObject_Call(dict_update.ptr(), full.ptr(), kwargs));
    py::object owner = owner_of(self);
    py::object owner_update = tw::steal(PyObject_GetAttr(owner.ptr(), "update"_n));
    py::object empty = tw::steal(PyTuple_New(0));
    tw::steal(PyObject_Call(owner_update.ptr(), empty.ptr(), kwargs));
    return py::none();
}

}  // namespace

void define_style_helpers(py::module_ &m) {
    py::dict ns;
    ns["__init__"] = tw::FunctionBuilder(m, "__init__")
                         .method("ObservableDict")
                         .arg("owner")
                         .arg("dict_value", py::none())
                         .impl(od_init_impl)
                         .build();
    ns["__setitem__"] =
        tw::FunctionBuilder(m, "__setitem__").method("ObservableDict").arg("key").arg("value").impl(od_setitem_impl).build();
    ns["__getitem__"] = tw::FunctionBuilder(m, "__getitem__").method("ObservableDict").arg("key").impl(od_getitem_impl).build();
    ns["__getattr__"] = tw::FunctionBuilder(m, "__getattr__").method("ObservableDict").arg("name").impl(od_getattr_impl).build();
    ns["__setattr__"] =
        tw::FunctionBuilder(m, "__setattr__").method("ObservableDict").arg("name").arg("value").impl(od_setattr_impl).build();
    ns["update"] = tw::FunctionBuilder(m, "update")
                       .method("ObservableDict")
                       .varargs("args")
                       .varkw("kwargs")
                       .doc("dict.update, then owner.update(**kwargs) (keyword items only).")
                       .impl(od_update_impl)
                       .build();
    m.attr("ObservableDict") = tw::make_class(
        m, "ObservableDict",
        "A dict that reports item writes to its owner: `d[k] = v` and `d.k = v`\n"
        "call owner.prop_changed(k, v); `update` passes its keyword items to\n"
        "owner.update.  Missing items and attributes read as None.",
        ns, py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)));

    tw::FunctionBuilder(m, "update_style_with_defaults")
        .arg("style")
        .varkw("kwargs")
        .doc("Merge default declarations into the inline style text `style`: each\n"
             "keyword is a property name (as written) with its value; declarations of\n"
             "the text win.  Returns \"k: v; k: v;\", or None when `style` is None.")
        .impl(update_style_impl)
        .def();
}

}  // namespace ts
