// Style helpers for scripts and widget code: `update_style_with_defaults`,
// which merges default declarations into an inline style text, and the class
// `ObservableDict`, a dict that reports item writes to an owner object.
//
// Neither touches the component manager or the browser.  `ObservableDict`
// is an ordinary dict subclass made with `type` (so instances have a
// __dict__, take part in garbage collection and can be subclassed in
// Python); its methods are function objects of this module.
#include "common.hpp"

#include <string_view>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// ------------------------------------------------------------------ styles

struct UpdateStyleArgs : tw::Params {
    tw::Arg style{"style"};
    tw::VarKw kwargs{"kwargs"};
};

// update_style_with_defaults(style, **kwargs)
//
// The style text is read by splitting on ";" and on the first ":" of each
// declaration (no quoting is known); declarations of the text keep their
// first position and take their last value, then the keyword defaults
// follow for keys the text does not have.  Written back as "k: v" joined by
// "; " and ending with ";".
Ref update_style_with_defaults(PyObject *, UpdateStyleArgs &a) {
    if (tw::equal(a.style, Py_None)) return tw::none();

    Ref style_dict = tw::dict();
    const tw::Text style = text_of(a.style, "split"_n);
    for (std::string_view piece : tw::split(style, ";")) {
        const std::string_view prop = tw::strip(piece);
        const tw::Parts parts = tw::partition(prop, ":");
        if (!parts.found) continue;
        tw::setitem(style_dict, tw::str(tw::strip(parts.head)), tw::str(tw::strip(parts.tail)));
    }

    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(a.kwargs, &pos, &k, &v)) {
        if (PyDict_SetDefault(style_dict, k, v) == nullptr) tw::throw_error();
    }

    Ref entries = tw::list();
    pos = 0;
    while (PyDict_Next(style_dict, &pos, &k, &v)) {
        Ref ktext = tw::str_of(k);
        Ref vtext = tw::str_of(v);
        tw::append(entries, tw::steal(PyUnicode_FromFormat("%U: %U", ktext.get(), vtext.get())));
    }
    Ref text = tw::steal(PyUnicode_Join("; "_n, entries));
    if (!tw::utf8(text).ends_with(';')) text = tw::steal(PyUnicode_Concat(text, ";"_n));
    return text;
}

// ------------------------------------------------------------------ ObservableDict

PyObject *owner_name() {
    static PyObject *const name = tw::name("_ObservableDict__owner");
    return name;
}

// The keyword dict for owner.update(**value): a mapping with str keys.
Ref as_keywords(PyObject *value) {
    if (!PyDict_Check(value) && !tw::getattr_opt(value, "keys"_n)) {
        tw::raise(PyExc_TypeError, "update() argument after ** must be a mapping, not %.200s", Py_TYPE(value)->tp_name);
    }
    Ref kw = tw::dict();
    tw::check(PyDict_Merge(kw, value, 1));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(kw, &pos, &k, &v)) {
        if (!PyUnicode_Check(k)) tw::raise(PyExc_TypeError, "update() keywords must be strings");
    }
    return kw;
}

struct InitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg owner{"owner"};
    tw::Arg dict_value{"dict_value", nullptr};
};

// __init__(self, owner, dict_value=None): the initial values go to the owner
// only; the dict itself stays empty.
Ref od_init(PyObject *, InitArgs &a) {
    tw::setattr(a.self, owner_name(), a.owner);
    if (tw::check(PyObject_RichCompareBool(a.dict_value, Py_None, Py_NE))) {
        Ref kw = as_keywords(a.dict_value);
        tw::call_star(tw::getattr(a.owner, "update"_n), tw::tuple(), kw);
    }
    return tw::none();
}

struct ItemArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
    tw::Arg value{"value"};
};

// __setitem__(self, key, value): store, then owner.prop_changed(key, value).
Ref od_setitem(PyObject *, ItemArgs &a) {
    tw::check(PyDict_SetItem(a.self, a.key, a.value));
    tw::call_method(tw::getattr(a.self, owner_name()), "prop_changed"_n, a.key, a.value);
    return tw::none();
}

struct KeyArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
};

// __getitem__(self, key): the value, or None for a missing key.
Ref od_getitem(PyObject *, KeyArgs &a) {
    PyObject *value = tw::dict_get(a.self, a.key);
    return value != nullptr ? Ref::borrow(value) : tw::none();
}

struct NameArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
};

// __getattr__(self, name): self[name].
Ref od_getattr(PyObject *, NameArgs &a) { return tw::getitem(a.self, a.name); }

struct SetAttrArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
    tw::Arg value{"value"};
};

// __setattr__(self, name, value): names with a leading "_" are plain
// attributes; any other name is an item write (with the notification).
Ref od_setattr(PyObject *, SetAttrArgs &a) {
    if (tw::starts_with_underscore(a.name)) {
        tw::check(PyObject_GenericSetAttr(a.self, a.name, a.value));
    } else {
        tw::setitem(a.self, a.name, a.value);
    }
    return tw::none();
}

struct UpdateArgs : tw::Params {
    tw::Arg self{"self"};
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// update(self, *args, **kwargs): dict.update without notifications, then
// owner.update(**kwargs) with the keyword items alone.
Ref od_update(PyObject *, UpdateArgs &a) {
    const Py_ssize_t n = PyTuple_GET_SIZE(a.args.get());
    Ref full = tw::steal(PyTuple_New(n + 1));
    PyTuple_SET_ITEM(full.get(), 0, Py_NewRef(a.self.get()));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(full.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(a.args.get(), i)));
    tw::call_star(tw::getattr(reinterpret_cast<PyObject *>(&PyDict_Type), "update"_n), full, a.kwargs);
    Ref owner = tw::getattr(a.self, owner_name());
    tw::call_star(tw::getattr(owner, "update"_n), tw::tuple(), a.kwargs);
    return tw::none();
}

}  // namespace

void define_style_helpers(tw::Handle m) {
    const tw::FnDef methods[] = {
        tw::fn<od_init>("__init__"),
        tw::fn<od_setitem>("__setitem__"),
        tw::fn<od_getitem>("__getitem__"),
        tw::fn<od_getattr>("__getattr__"),
        tw::fn<od_setattr>("__setattr__"),
        tw::fn<od_update>("update", "dict.update, then owner.update(**kwargs) (keyword items only)."),
    };
    Ref cls = tw::make_class(m, "ObservableDict",
                             "A dict that reports item writes to its owner: `d[k] = v` and `d.k = v`\n"
                             "call owner.prop_changed(k, v); `update` passes its keyword items to\n"
                             "owner.update.  Missing items and attributes read as None.",
                             tw::dict(), reinterpret_cast<PyObject *>(&PyDict_Type));
    tw::define_methods(m, cls, "ObservableDict", methods);
    tw::set_global(m, "ObservableDict", cls);

    const tw::FnDef functions[] = {
        tw::fn<update_style_with_defaults>("update_style_with_defaults",
                                           "Merge default declarations into the inline style text `style`: each\n"
                                           "keyword is a property name (as written) with its value; declarations of\n"
                                           "the text win.  Returns \"k: v; k: v;\", or None when `style` is None."),
    };
    tw::define(m, functions);
}

}  // namespace ts
