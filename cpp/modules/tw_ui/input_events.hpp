// What the input widgets' event handlers share (tw_ui.button, pickbox,
// input, checkbox, slider, radio, switch, numfield).
//
// The browser is not trusted to respect what the page shows: a widget whose
// data says it cannot be used (disabled, read-only, loading) does not run
// the script's callable for a message that arrives anyway, and a value sent
// for a closed option list must be one of its options.  Either case leaves
// the widget as it was and prints one console line on standard output (the
// builtin `print`, looked up when used):
//
//   [button] "click" event of main_3 dropped: the widget is disabled
//   [radio] "onchange" event of main_4 refused: 'x' is not among the options
//
// Event chains (`button.click`, `slider.change`) install a handler of their
// own in the component record, which runs the widget's wrapper and then
// every step; guard_chain() makes the chain wrap the handler it installs in
// a guard, so that the steps do not run either.
#pragma once

#include "tw/glue.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace tw_input {

using tw::Handle;
using tw::Ref;
using namespace tw::literals;

// ---------------------------------------------------------------- keywords and calls

// The one parameter of every event handler.
struct EventArgs : tw::Params {
    tw::Arg event{"event"};
};

// kwargs.get(name, dflt) (borrowed).
inline PyObject *kw(Handle kwargs, PyObject *name, PyObject *dflt) {
    PyObject *v = tw::dict_get(kwargs, name);
    return v ? v : dflt;
}

// The keyword `name` of a call, or None.
inline Ref keyword(Handle kwargs, PyObject *name) { return Ref::borrow(kw(kwargs, name, Py_None)); }

// A keyword name with every "_" written "-".
inline Ref kebab(PyObject *key) {
    std::string_view k = tw::utf8(key);
    if (k.find('_') == std::string_view::npos) return Ref::borrow(key);
    return tw::str(tw::replace(k, "_", "-"));
}

// widget(template, **fixed, **extra) through vectorcall: `names` is the
// tuple of the names of `fixed` (values in `fixed_values`, in that order);
// a key of `extra` that `names` holds fails as the interpreter's call would
// ("... got multiple values for keyword argument 'data'").
inline Ref call_widget(PyObject *widget, PyObject *tpl, PyObject *names, std::initializer_list<PyObject *> fixed_values,
                       Handle extra) {
    const Py_ssize_t nfixed = PyTuple_GET_SIZE(names);
    const Py_ssize_t nextra = extra ? PyDict_GET_SIZE(extra.get()) : 0;
    std::vector<PyObject *> args;
    args.reserve(2 + nfixed + nextra);
    args.push_back(nullptr);  // room for PY_VECTORCALL_ARGUMENTS_OFFSET
    args.push_back(tpl);
    args.insert(args.end(), fixed_values.begin(), fixed_values.end());
    if (nextra == 0) {
        return tw::steal(PyObject_Vectorcall(widget, args.data() + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, names));
    }
    Ref all_names = tw::steal(PyTuple_New(nfixed + nextra));
    for (Py_ssize_t i = 0; i < nfixed; ++i) PyTuple_SET_ITEM(all_names.get(), i, Py_NewRef(PyTuple_GET_ITEM(names, i)));
    Py_ssize_t pos = 0, i = nfixed;
    PyObject *k, *v;
    while (PyDict_Next(extra, &pos, &k, &v)) {
        if (tw::check(PySequence_Contains(names, k))) {
            Ref where = tw::steal(tw::compat::function_str(widget));
            tw::raise(PyExc_TypeError, "%U got multiple values for keyword argument '%U'", where.get(), k);
        }
        PyTuple_SET_ITEM(all_names.get(), i++, Py_NewRef(k));
        args.push_back(v);
    }
    return tw::steal(PyObject_Vectorcall(widget, args.data() + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, all_names));
}

// ---------------------------------------------------------------- the widget's data

// The handle's live data dict (`handle._data`).
inline Ref data_of(Handle handle) { return tw::getattr(handle, "_data"_n); }

// The truth of `data.get(key)`: false when the key is absent.
inline bool data_flag(Handle data, PyObject *key) {
    Ref v = tw::mapping_get(data, key);
    return v && tw::truthy(v);
}

// repr(value), cut to 60 code points: a console line shows what arrived
// without letting a huge or multi-line value through.
inline Ref shown(Handle value) {
    Ref text = tw::repr_of(value);
    constexpr Py_ssize_t kLimit = 60;
    if (PyUnicode_GET_LENGTH(text.get()) <= kLimit) return text;
    Ref head = tw::steal(PyUnicode_Substring(text, 0, kLimit));
    return tw::steal(PyUnicode_FromFormat("%U...", head.get()));
}

inline void say(PyObject *fn, Handle line) { tw::call(tw::fn_global(fn, "print"_n), line); }

// The console line of an event dropped because the widget cannot be used.
inline void drop_line(PyObject *fn, const char *widget, Handle event, Handle handle, const char *reason) {
    Ref id = tw::getattr(handle, "id"_n);
    say(fn, tw::steal(PyUnicode_FromFormat("[%s] \"%S\" event of %S dropped: the widget is %s", widget, event.get(),
                                           id.get(), reason)));
}

// The console line of a value refused because it is not among the options.
inline void refuse_line(PyObject *fn, const char *widget, Handle event, Handle handle, Handle value) {
    Ref id = tw::getattr(handle, "id"_n);
    Ref what = shown(value);
    say(fn, tw::steal(PyUnicode_FromFormat("[%s] \"%S\" event of %S refused: %U is not among the options", widget,
                                           event.get(), id.get(), what.get())));
}

// The value an option item offers: an item's "value" (None when it has
// none), a plain entry itself.
inline Ref option_value(PyObject *item) {
    if (PyDict_CheckExact(item)) {
        PyObject *v = tw::dict_get(item, "value"_n);
        return v ? Ref::borrow(v) : tw::none();
    }
    if (PyDict_Check(item)) {
        Ref v = tw::mapping_get(item, "value"_n);
        return v ? v : tw::none();
    }
    return Ref::borrow(item);
}

// `value` is the value of one of the option items of `items` (a list or a
// tuple; anything else offers nothing).
inline bool among(Handle value, Handle items) {
    if (!PyList_Check(items) && !PyTuple_Check(items)) return false;
    Ref seq = tw::steal(PySequence_Fast(items, "option list"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (tw::equal(option_value(item), value)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- event chains

// Why the widget behind a chain takes no event now (nullptr: it takes it).
struct ChainCheck {
    bool loading;  // a loading button takes no click either
};

inline const char *closed_reason(Handle handle, const ChainCheck &check) {
    Ref data = data_of(handle);
    if (data_flag(data, "disabled"_n)) return "disabled";
    if (check.loading && data_flag(data, "loading"_n)) return "loading";
    return nullptr;
}

struct GuardArgs : tw::Params {
    tw::Arg event{"event"};
};

// guarded_handler(event); captures: (handle, installed handler, event name,
// widget name); state: ChainCheck.
inline Ref guarded_handler(PyObject *fn, GuardArgs &a) {
    PyObject *handle = tw::capture(fn, 0);
    if (const char *reason = closed_reason(handle, tw::state<ChainCheck>(fn))) {
        drop_line(fn, PyUnicode_AsUTF8(tw::capture(fn, 3)), tw::capture(fn, 2), handle, reason);
        return tw::none();
    }
    return tw::call(tw::capture(fn, 1), a.event);
}

struct NoArgs : tw::Params {};

// The handler stored under `event` in the record's handlers (borrowed), or
// null.
inline PyObject *handler_in(PyObject *record, PyObject *event) {
    Ref handlers = tw::getitem(record, "handlers"_n);
    if (!tw::truthy(handlers)) return nullptr;
    Ref h = tw::mapping_get(handlers, event);
    return h.get();  // the record keeps it
}

// build() on one chain; captures: (chain, handle, event name, widget name,
// guard prototype); state: ChainCheck.  Runs the class's build, then wraps
// the handler that it installed.
inline Ref guarded_build(PyObject *fn, NoArgs &) {
    PyObject *chain = tw::capture(fn, 0), *handle = tw::capture(fn, 1), *event = tw::capture(fn, 2);
    Ref record = tw::getattr(handle, "resource"_n);
    PyObject *before = handler_in(record, event);
    Ref keep_before = Ref::borrow(before);
    Ref cls_build = tw::getattr(reinterpret_cast<PyObject *>(Py_TYPE(chain)), "build"_n);
    Ref result = tw::call(cls_build, chain);
    PyObject *installed = handler_in(record, event);
    if (installed != nullptr && installed != before) {
        Ref guard = tw::make_closure(tw::capture(fn, 4), {handle, installed, event, tw::capture(fn, 3)},
                                     tw::state<ChainCheck>(fn));
        tw::setitem(tw::getitem(record, "handlers"_n), event, guard);
    }
    return result;
}

// Prototypes of the two closures, made once per module (keep them where the
// garbage collector sees them).
struct ChainPrototypes {
    Ref build, guard;
};

inline ChainPrototypes chain_prototypes(PyObject *m) {
    return {tw::make_function(m, tw::fn<guarded_build>("build", "Install the chain's handler, guarded."),
                              "EventChain.build"),
            tw::make_function(
                m, tw::fn<guarded_handler>("guarded_handler", "Run the chain's handler unless the widget is closed."))};
}

// Makes `chain.build` wrap the handler it installs for `event` in a guard.
inline void guard_chain(Handle chain, Handle handle, PyObject *event, const char *widget, PyObject *build_proto,
                        PyObject *guard_proto, ChainCheck check) {
    Ref build = tw::make_closure(build_proto, {chain, handle, event, tw::name(widget), guard_proto}, check);
    tw::setattr(chain, "build"_n, build);
}

// The parameters of `button.click` and `slider.change`.
struct ChainArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg handler{"handler", nullptr};
    tw::VarKw kwargs{"kwargs"};
};

// What `click` and `slider.change` do: an EventChain on the widget's
// `event` with its event data, guarded; its first step is the keyword `fn`
// when given, else `handler` (with the keywords `inputs` and `outputs`),
// and a step installs the chain at once.  Returns the chain.
inline Ref start_chain(PyObject *fn, ChainArgs &a, PyObject *event, const char *widget, PyObject *event_data,
                       PyObject *build_proto, PyObject *guard_proto, ChainCheck check) {
    Ref chain = tw::call(tw::fn_global(fn, "EventChain"_n), a.self, event, event_data);
    guard_chain(chain, a.self, event, widget, build_proto, guard_proto, check);
    Ref func = Ref::borrow(kw(a.kwargs, "fn"_n, a.handler));
    if (tw::truthy(func)) {
        Ref step = tw::dict({{"func"_n, func},
                             {"inputs"_n, keyword(a.kwargs, "inputs"_n)},
                             {"outputs"_n, keyword(a.kwargs, "outputs"_n)}});
        tw::append(tw::getattr(chain, "queue"_n), step);
        tw::call_method(chain, "build"_n);
    }
    return chain;
}

// ---------------------------------------------------------------- a cell

// The handle of a widget is made after its handlers (they go into the
// record); the handlers reach it through a cell filled afterwards.
inline Ref new_cell() { return tw::steal(PyCell_New(nullptr)); }
inline void fill_cell(Handle cell, Handle value) { tw::check(PyCell_Set(cell, value)); }
inline PyObject *cell_value(PyObject *cell) {
    PyObject *v = PyCell_GET(cell);
    if (v == nullptr) tw::raise(PyExc_RuntimeError, "the widget is not made yet");
    return v;
}

}  // namespace tw_input
