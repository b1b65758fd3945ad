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

#include <cstddef>
#include <span>
#include <string>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// ------------------------------------------------------------------ reader

// The reader's mapping, or None when it has none (no __getattr__ round trip).
Ref reader_data(PyObject *self) {
    PyObject *data = PyObject_GenericGetAttr(self, "_data"_n);
    if (data == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) tw::throw_error();
        PyErr_Clear();
        return tw::none();
    }
    return Ref(data);
}

// data.get(key), or None when the reader has no mapping.
Ref reader_value(PyObject *self, PyObject *key) {
    Ref data = reader_data(self);
    if (data.is_none()) return tw::none();
    return tw::call_method(data, "get"_n, key);
}

struct ReaderInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg data{"data"};
};

Ref reader_init(PyObject *, ReaderInitArgs &a) {
    tw::setattr(a.self, "_data"_n, a.data);
    return tw::none();
}

struct ReaderGetArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
    tw::Arg default_value{"default", nullptr};
};

Ref reader_get(PyObject *, ReaderGetArgs &a) {
    return tw::call_method(reader_data(a.self), "get"_n, a.key, a.default_value);
}

struct ReaderNameArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
};

Ref reader_getattr(PyObject *, ReaderNameArgs &a) { return reader_value(a.self, a.name); }

struct ReaderKeyArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
};

Ref reader_getitem(PyObject *, ReaderKeyArgs &a) { return reader_value(a.self, a.key); }

// items(self), keys(self), values(self)
constexpr const char *kViews[] = {"items", "keys", "values"};

template <std::size_t I>
Ref reader_view(PyObject *, SelfArgs &a) {
    static PyObject *const method = tw::name(kViews[I]);
    return tw::call_method(reader_data(a.self), method);
}

// ------------------------------------------------------------------ events

// The keys of `data`, as a list: what the console lines show.
Ref keys_of(PyObject *data) { return tw::steal(PySequence_List(tw::call_method(data, "keys"_n).get())); }

// The entries of `data` as a list of pairs (raises for a data that is no mapping).
Ref entries_of(PyObject *data) { return tw::steal(PySequence_List(tw::call_method(data, "items"_n).get())); }

// Writes every (key, value) of `items` into `tw.store`, `tw` looked up per entry.
void copy_to_store(PyObject *fn, PyObject *items) {
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items); i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(items, i);
        Ref key = tw::steal(PySequence_GetItem(pair, 0));
        Ref value = tw::steal(PySequence_GetItem(pair, 1));
        tw::setitem(tw::getattr(tw::fn_global(fn, "tw"_n), "store"_n), key, value);
    }
}

struct EventArgs : tw::Params {
    tw::Arg event{"event"};
};

// What handle_localStorage_events captures: the bridge's dict.
struct EventCaptures : tw::Captures {
    tw::Capture mapping{"mapping"};
};

// handle_localStorage_events(event)
Ref handle_events(PyObject *fn, EventArgs &a) {
    PyObject *mapping = tw::captures<EventCaptures>(fn).mapping;
    Ref type = tw::call_method(a.event, "get"_n, "type"_n);

    const bool sync = tw::equal(type, "localStorage_sync"_n);
    if (sync || tw::equal(type, "localStorage_set"_n)) {
        Ref data = tw::call_method(a.event, "get"_n, "data"_n, tw::dict());
        Ref items = entries_of(data);  // before anything changes
        if (sync) tw::call_method(mapping, "clear"_n);
        tw::call_method(mapping, "update"_n, data);
        copy_to_store(fn, items);
        tw::call(tw::fn_global(fn, "myprint"_n), sync ? "LocalStorage 同步到后端:"_n : "LocalStorage 设置:"_n,
                 keys_of(data));
        return tw::none();
    }
    if (tw::equal(type, "localStorage_clear"_n)) {
        tw::call_method(mapping, "clear"_n);
        tw::call(tw::fn_global(fn, "myprint"_n), "LocalStorage 已清除"_n);
    }
    return tw::none();
}

struct TestitArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

// What testit captures (before its local function): the namespace of the
// reader class.
struct TestitCaptures : tw::Captures {
    tw::Capture reader_ns{"reader_ns"};
};

// testit(**kwargs)
Ref testit(PyObject *fn, TestitArgs &) {
    Ref mapping = tw::dict();
    Ref handler = tw::closure<EventCaptures>(tw::local<handle_events>(fn), mapping);
    Ref handlers = tw::dict({
        {"localStorage_sync"_n, handler},
        {"localStorage_set"_n, handler},
        {"localStorage_clear"_n, handler},
    });
    Ref add = tw::getattr(tw::call(tw::fn_global(fn, "getcm"_n)), "add_component"_n);
    tw::call_kw(add, {"testit"_n, tw::dict()}, {{"handlers"_n, handlers}});

    // A reader class of its own for every call.
    Ref ns = tw::steal(PyDict_Copy(tw::captures<TestitCaptures>(fn).reader_ns));
    Ref cls = tw::call(reinterpret_cast<PyObject *>(&PyType_Type), "LocalStorageProps"_n, tw::tuple(), ns);
    return tw::call(cls, mapping);
}

Ref local_storage(PyObject *fn, NoArgs &) { return tw::call(tw::fn_global(fn, "LocalStorage"_n)); }

}  // namespace

// ------------------------------------------------------------------ definers

void define_local_storage(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<local_storage>("localStorage", "The session's local-storage view (`LocalStorage()`)."),
    };
    tw::define(m, functions);
}

void define_testit(tw::Handle m) {
    const tw::FnDef reader_methods[] = {
        tw::fn<reader_init>("__init__"),       tw::fn<reader_get>("get"),       tw::fn<reader_getattr>("__getattr__"),
        tw::fn<reader_getitem>("__getitem__"), tw::fn<reader_view<0>>("items"), tw::fn<reader_view<1>>("keys"),
        tw::fn<reader_view<2>>("values"),
    };
    Ref ns = tw::dict({
        {"__module__"_n, tw::getattr(m, "__name__"_n)},
        {"__qualname__"_n, "testit.<locals>.LocalStorageProps"_n},
        {"__doc__"_n, tw::str("Reader over the entries that the browser's local storage reported;\n"
                              "missing keys and names read as None.")},
    });
    Ref methods = tw::method_namespace(m, "testit.<locals>.LocalStorageProps", reader_methods);
    tw::check(PyDict_Update(ns, methods));

    const tw::FnDef locals[] = {tw::fn<handle_events>("handle_localStorage_events")};
    const tw::Handle leading[] = {ns};
    tw::define_with_locals<TestitCaptures>(
        m,
        tw::fn<testit>("testit",
                       "Register the local-storage bridge of the page and return a reader over\n"
                       "the entries that the browser reports."),
        locals, leading);
}

}  // namespace ts
