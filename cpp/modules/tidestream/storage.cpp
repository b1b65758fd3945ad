// The local-storage bridge: `testit` and `localStorage`.
//
// `testit()` registers a "testit" component, whose browser side reports the
// page's local-storage entries as the events "localStorage_sync",
// "localStorage_set" and "localStorage_clear" ({"type", "data"}).  The
// handler keeps the reported entries in a dict of its own (one per call of
// `testit`), copies each reported entry into the session's `tw.store`, and
// prints one console line per event.  `testit` returns a reader over that
// dict, an instance of a class `LocalStorageProps` made for the call: missing
// keys and names read as None.
//
// Stored values can be anything a page keeps (tokens, personal data): the
// console lines name the keys only, never the values.
//
// `localStorage()` returns what the session layer's `LocalStorage()` gives.
#include "common.hpp"

#include <string>

namespace ts {

using namespace tw::literals;

namespace {

// ------------------------------------------------------------------ reader

// The reader's mapping, or None when it has none (no __getattr__ round trip).
py::object reader_data(PyObject *self) {
    PyObject *data = PyObject_GenericGetAttr(self, "_data"_n);
    if (data == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) tw::throw_error();
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(data);
}

// __init__(self, data)
py::object reader_init_impl(PyObject *, tw::Args &a) {
    if (PyObject_SetAttr(a[0], "_data"_n, a[1]) < 0) tw::throw_error();
    return py::none();
}

// get(self, key, default=None)
py::object reader_get_impl(PyObject *, tw::Args &a) {
    return tw::call_method(reader_data(a[0]), "get"_n, a[1], a[2]);
}

// __getattr__(self, name) and __getitem__(self, key): the value, or None.
py::object reader_lookup_impl(PyObject *, tw::Args &a) {
    py::object data = reader_data(a[0]);
    if (data.is_none()) return py::none();
    return tw::call_method(data, "get"_n, a[1]);
}

// items(self), keys(self), values(self); captures: (method name,)
py::object reader_view_impl(PyObject *fn, tw::Args &a) {
    return tw::call_method(reader_data(a[0]), tw::capture(fn, 0));
}

// ------------------------------------------------------------------ events

// The keys of `data`, as a list: what the console lines show.
py::object keys_of(PyObject *data) { return tw::steal(PySequence_List(tw::call_method(data, "keys"_n).ptr())); }

// Writes every (key, value) of `items` into `tw.store`, `tw` looked up per entry.
void copy_to_store(PyObject *fn, PyObject *items) {
    Py_ssize_t n = PyList_GET_SIZE(items);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(items, i);
        py::object key = tw::steal(PySequence_GetItem(pair, 0));
        py::object value = tw::steal(PySequence_GetItem(pair, 1));
        py::object store = tw::steal(PyObject_GetAttr(tw::fn_global(fn, "tw"_n), "store"_n));
        if (PyObject_SetItem(store.ptr(), key.ptr(), value.ptr()) < 0) tw::throw_error();
    }
}

// The entries of `data` as a list of pairs (raises for a data that is no mapping).
py::object entries_of(PyObject *data) {
    py::object view = tw::call_method(data, "items"_n);
    return tw::steal(PySequence_List(view.ptr()));
}

// handle_localStorage_events(event); captures: (the bridge's dict,)
py::object handle_events_impl(PyObject *fn, tw::Args &a) {
    static PyObject *const synced = utf8("LocalStorage 同步到后端:").release().ptr();
    static PyObject *const was_set = utf8("LocalStorage 设置:").release().ptr();
    static PyObject *const cleared = utf8("LocalStorage 已清除").release().ptr();
    PyObject *mapping = tw::capture(fn, 0);
    PyObject *event = a[0];
    py::object type = tw::call_method(event, "get"_n, "type"_n);

    bool sync = tw::equal(type.ptr(), "localStorage_sync"_n);
    if (sync || tw::equal(type.ptr(), "localStorage_set"_n)) {
        py::object empty = tw::steal(PyDict_New());
        py::object data = tw::call_method(event, "get"_n, "data"_n, empty);
        py::object items = entries_of(data.ptr());  // before anything changes
        if (sync) tw::call_method(mapping, "clear"_n);
        tw::call_method(mapping, "update"_n, data);
        copy_to_store(fn, items.ptr());
        tw::call(tw::fn_global(fn, "myprint"_n), sync ? synced : was_set, keys_of(data.ptr()));
        return py::none();
    }
    if (tw::equal(type.ptr(), "localStorage_clear"_n)) {
        tw::call_method(mapping, "clear"_n);
        tw::call(tw::fn_global(fn, "myprint"_n), cleared);
    }
    return py::none();
}

// testit(**kwargs); captures: (handler prototype, reader class namespace)
py::object testit_impl(PyObject *fn, tw::Args &) {
    py::object mapping = tw::steal(PyDict_New());
    py::object handler = tw::make_closure(tw::capture(fn, 0), {mapping});
    py::object handlers = tw::steal(PyDict_New());
    for (PyObject *event : {"localStorage_sync"_n, "localStorage_set"_n, "localStorage_clear"_n}) {
        if (PyDict_SetItem(handlers.ptr(), event, handler.ptr()) < 0) tw::throw_error();
    }
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    py::object add = tw::steal(PyObject_GetAttr(manager.ptr(), "add_component"_n));
    py::object content = tw::steal(PyDict_New());
    tw::call_kw(add, {"testit"_n, content}, {{"handlers"_n, handlers}});

    // A reader class of its own for every call.
    py::object ns = tw::steal(PyDict_Copy(tw::capture(fn, 1)));
    py::object cls = tw::call(reinterpret_cast<PyObject *>(&PyType_Type), "LocalStorageProps"_n,
                              py::make_tuple(), ns);
    return tw::call(cls, mapping);
}

// localStorage()
py::object local_storage_impl(PyObject *fn, tw::Args &) { return tw::call(tw::fn_global(fn, "LocalStorage"_n)); }

py::object reader_method(py::module_ &m, const char *name, std::initializer_list<const char *> params,
                         tw::Impl impl) {
    std::string qualname = std::string("testit.<locals>.LocalStorageProps.") + name;
    tw::FunctionBuilder b(m, name);
    b.qualname(qualname.c_str());
    for (const char *p : params) b.arg(p);
    return b.impl(impl).build();
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_local_storage(py::module_ &m) {
    tw::FunctionBuilder(m, "localStorage")
        .doc("The session's local-storage view (`LocalStorage()`).")
        .impl(local_storage_impl)
        .def();
}

void define_testit(py::module_ &m) {
    py::object handler = tw::FunctionBuilder(m, "handle_localStorage_events")
                             .qualname("testit.<locals>.handle_localStorage_events")
                             .arg("event")
                             .impl(handle_events_impl)
                             .build();

    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str("testit.<locals>.LocalStorageProps");
    ns["__doc__"] = py::str("Reader over the entries that the browser's local storage reported;\n"
                            "missing keys and names read as None.");
    ns["__init__"] = reader_method(m, "__init__", {"self", "data"}, reader_init_impl);
    {
        tw::FunctionBuilder b(m, "get");
        ns["get"] = b.qualname("testit.<locals>.LocalStorageProps.get")
                        .arg("self")
                        .arg("key")
                        .arg("default", py::none())
                        .impl(reader_get_impl)
                        .build();
    }
    ns["__getattr__"] = reader_method(m, "__getattr__", {"self", "name"}, reader_lookup_impl);
    ns["__getitem__"] = reader_method(m, "__getitem__", {"self", "key"}, reader_lookup_impl);
    for (const char *view : {"items", "keys", "values"}) {
        ns[view] = tw::make_closure(reader_method(m, view, {"self"}, reader_view_impl), {py::str(view)});
    }

    py::object testit = tw::FunctionBuilder(m, "testit")
                            .varkw("kwargs")
                            .doc("Register the local-storage bridge of the page and return a reader over\n"
                                 "the entries that the browser reports.")
                            .impl(testit_impl)
                            .build();
    m.attr("testit") = tw::make_closure(testit, {handler, ns});
}

}  // namespace ts
