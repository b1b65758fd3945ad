// Module tidewell.tw_ui.pickbox: the drop-down select.
//
// `pickbox(*args, **kwargs)` shows an Element Plus select with an optional
// caption, for one or several choices, with an optional select-all checkbox
// in the drop-down's header.  The option list (the first positional argument,
// else `select_options`, else `options`) is normalised into option items
// {"value", "label"}; it may be a state binding, and then follows the state
// attribute.  Assigning `options` or `select_options` on a pickbox handle
// replaces its option list.  Two browser events come back: "onchange" with
// the new selection and "handle_all_select" with {"checked"}.  Besides the
// selection the widget keeps "value_label", the selection paired with the
// labels of the chosen options.
//
// The browser is held to the page: events of a disabled pickbox are dropped,
// and unless the select allows new entries (its el-select option
// "allow-create") a selection must consist of its options (a cleared single
// select sends None or "", which only a clearable one takes); an option
// marked disabled is neither selected nor unselected.  A state watch does nothing once the pickbox's
// record is gone from its component manager, and never makes the state
// assignment that ran it fail.
//
// Like a Python module it imports `vuetify`, `props` and `getcm` from the
// tw_core namespace and `handle_event_data` from tw_core.utils at load, and
// looks them up in its globals at call time.
#include "tw/glue.hpp"

#include <string_view>

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<div class="pickbox-container" :style="data.container_style">
  <div v-if="data.label" style="margin-bottom: 8px; font-weight: normal; font-size: smaller; color: #606266;">{{ data.label }}</div>
  <el-select v-model="data.value" placeholder="Select" :style="{width: data.width}" v-bind="data.el_select_options"
             \@change="(value) => onserver('onchange', value)">
    <template #header v-if="data.el_select_options['all-selectable'] && data.el_select_options['multiple']">
      <el-checkbox v-model="data.is_all_selected"
                   \@change="(checked) => onserver('handle_all_select', {checked: checked})">{{data.el_select_options['all-text'] || 'All'}}</el-checkbox>
    </template>
    <el-option v-for="(option, index) in data.select_options" :key="index"
               :label="typeof option === 'object' ? option.label : option"
               :value="typeof option === 'object' ? option.value : option"
               :selectable="typeof option === 'object' ? option.selectable !== false : true"
               :disabled="typeof option === 'object' && !!option.disabled" />
  </el-select>
</div>)TW"};

constinit ui::Template kStyleSheet{R"TW(/* 当 pickbox 是父容器的最后一个子元素时，移除 margin-bottom */
* > .pickbox-container:last-child {
    margin-bottom: 0 !important;
}
)TW"};

// What `pickbox` captures besides its local functions.
struct PickboxCaptures : tw::Captures {
    tw::Capture classes{"classes"};  // widget class -> the class of pickbox handles over it
};

// ---------------------------------------------------------------- option lists

// The option items of an option source (a list, or a state binding whose
// `value` is one): texts and numbers become {"value": o, "label": str(o)},
// pairs (label, value) {"value", "label"}; the first item decides for the
// whole list.  Any other list is used as it is; anything else gives [].
Ref process_select_options(Handle source) {
    Ref src = Ref::borrow(source);
    if (Ref v = tw::getattr_opt(src, "value"_n)) src = v;
    if (!PyList_Check(src)) return tw::list();
    const Py_ssize_t n = PyList_GET_SIZE(src.get());
    if (n == 0) return src;
    PyObject *first = PyList_GET_ITEM(src.get(), 0);
    const bool scalars = PyUnicode_Check(first) || PyLong_Check(first) || PyFloat_Check(first);
    const bool pairs = !scalars && PyTuple_Check(first) && PyTuple_GET_SIZE(first) == 2;
    if (!scalars && !pairs) return src;
    Ref out = tw::steal(PyList_New(0));
    Ref zero = tw::integer(0), one = tw::integer(1);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(src.get()); ++i) {
        Ref o = Ref::borrow(PyList_GET_ITEM(src.get(), i));
        Ref item = scalars ? tw::dict({{"value"_n, o}, {"label"_n, tw::str_of(o)}})
                           : tw::dict({{"value"_n, tw::getitem(o, one)}, {"label"_n, tw::getitem(o, zero)}});
        tw::append(out, item);
    }
    return out;
}

// item.get(key): a dict's entry (None when absent); any other item answers
// (or fails) through its own `get`.
Ref item_get(Handle item, PyObject *key) {
    if (PyDict_CheckExact(item)) {
        PyObject *v = tw::dict_get(item, key);
        return v ? Ref::borrow(v) : tw::none();
    }
    return tw::call_method(item, "get"_n, key);
}

// The label of the option whose value is `x` in the current option list:
// its "label" (None when it has none), or `x` itself when no option has it.
Ref label_of(Handle options, Handle x) {
    for (const Ref &item : tw::iterate(options)) {
        if (tw::equal(item_get(item, "value"_n), x)) return item_get(item, "label"_n);
    }
    return Ref::borrow(x);
}

Ref el_options(Handle data) { return tw::getitem(data, "el_select_options"_n); }

bool is_multiple(Handle data) { return ui::data_flag(el_options(data), "multiple"_n); }

// data["value_label"] = {"value": v, "label": the label, or the list of labels}
void update_value_label(Handle data, Handle v) {
    Ref options = tw::getitem(data, "select_options"_n);
    Ref label;
    if (is_multiple(data)) {
        label = tw::list();
        for (const Ref &x : tw::iterate(v)) tw::append(label, label_of(options, x));
    } else {
        label = label_of(options, v);
    }
    tw::setitem(data, "value_label"_n, tw::dict({{"value"_n, v}, {"label"_n, label}}));
}

// The selection an event carries: a dict's "value", else the value itself.
Ref selection_of(Handle value) {
    if (PyDict_Check(value.get())) {
        if (Ref inner = tw::mapping_get(value, "value"_n)) return inner;
    }
    return Ref::borrow(value);
}

bool is_empty(Handle v) {
    return v.get() == Py_None || (PyUnicode_Check(v.get()) && PyUnicode_GET_LENGTH(v.get()) == 0);
}

// A selection the pickbox takes: anything when it allows new entries, else
// option values only (a list of them for a multiple select; None or "" for
// a cleared single select, when it is clearable), never changing whether an
// option marked disabled is selected.
ui::Refusal check_selection(Handle data, Handle raw) {
    Ref value = selection_of(raw);
    Ref el = el_options(data);
    if (ui::data_flag(el, "allow-create"_n)) return {};
    Ref options = tw::getitem(data, "select_options"_n);
    Ref before = tw::mapping_get(data, "value"_n);
    if (!before) before = tw::none();
    if (ui::data_flag(el, "multiple"_n)) {
        if (ui::Refusal r = ui::check_all_among(value, options)) return r;
        return ui::check_disabled_options(before, value, options, true);
    }
    if (is_empty(value)) {
        if (ui::data_flag(el, "clearable"_n)) return {};
        return {ui::Refusal::empty, "an empty value for a pickbox that is not clearable"};
    }
    if (ui::Refusal r = ui::check_among(value, options)) return r;
    return ui::check_disabled_options(before, value, options, false);
}

constexpr ui::Rules kChangeRules{"pickbox", ui::kDisabled, check_selection, el_options};
constexpr ui::Rules kAllSelectRules{"pickbox", ui::kDisabled, nullptr, el_options};

// ---------------------------------------------------------------- handlers

struct ChangeCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onchange{"onchange"};
    tw::Capture event_data{"eventData"};
    tw::Capture bind{"bind"};
};

// myonchange(event): take the new selection, then call `onchange`.
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ChangeCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kChangeRules);
    if (!ev) return tw::none();
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    Ref value = selection_of(tw::getattr(event, "value"_n));
    tw::setitem(ev->data, "value"_n, value);
    update_value_label(ev->data, value);
    ui::write_bind(c.bind, value);
    return ui::call_back(fn, c.onchange, event);
}

// handle_all_select(event): select every option that is not disabled, or
// none.  The new selection is a change like any other: the script's
// `onchange` gets it as the event's value.
Ref handle_all_select(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ChangeCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "handle_all_select"_n, kAllSelectRules);
    if (!ev) return tw::none();
    Ref checked = tw::getitem(ev->value, "checked"_n);
    Ref values = tw::list();
    if (tw::truthy(checked)) {
        for (const Ref &item : tw::iterate(tw::getitem(ev->data, "select_options"_n))) {
            if (!tw::truthy(item_get(item, "disabled"_n))) tw::append(values, item_get(item, "value"_n));
        }
    }
    tw::setattr(ev->handle, "value"_n, values);
    tw::setitem(ev->data, "is_all_selected"_n, tw::truthy(checked) ? Py_True : Py_False);
    update_value_label(ui::unflushed_data(ev->handle), values);
    ui::write_bind(c.bind, values);
    tw::setattr(a.event, "value"_n, values);
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    return ui::call_back(fn, c.onchange, event);
}

struct WatchArgs : tw::Params {
    tw::Arg value{"value"};
};

// The record of `handle` is still held by the component manager that made it.
bool record_alive(Handle handle, PyObject *manager_ref) {
    PyObject *manager = PyWeakref_Check(manager_ref) ? PyWeakref_GetObject(manager_ref) : manager_ref;
    if (manager == nullptr) tw::throw_error();
    if (manager == Py_None) return false;
    Ref keep = Ref::borrow(manager);
    Ref components = tw::getattr(keep, "components"_n);
    Ref record = tw::mapping_get(components, tw::getattr(handle, "id"_n));
    return record && record.get() == tw::getattr(handle, "resource"_n).get();
}

struct WatchCaptures : tw::Captures {
    tw::Capture handle{"handle"};
    tw::Capture manager{"manager"};  // that made its record, or a weak reference to it
};

// on_options_change(value): the state watch of an option list bound to a
// state attribute.
Ref on_options_change(PyObject *fn, WatchArgs &a) {
    auto c = tw::captures<WatchCaptures>(fn);
    PyObject *handle = c.handle;
    try {
        if (!record_alive(handle, c.manager)) return tw::none();
        Ref options = process_select_options(a.value);
        tw::setitem(ui::unflushed_data(handle), "select_options"_n, options);
        Ref prop = tw::getattr(handle, "prop"_n);
        tw::call_method(prop, "update"_n);
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        Ref exc = tw::exception_of(e);
        Ref id = tw::getattr(handle, "id"_n);
        ui::say(fn, tw::steal(PyUnicode_FromFormat("[pickbox] the option list of %S was not updated: %s: %S", id.get(),
                                                   tw::compat::type_name(Py_TYPE(exc.get())), exc.get())));
    }
    return tw::none();
}

// ---------------------------------------------------------------- the option-list hook

struct SetAttrArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
    tw::Arg value{"value"};
};

struct SetAttrCaptures : tw::Captures {
    tw::Capture base{"base"};  // the widget class it extends
};

// __setattr__ of a pickbox handle.  `options` and `select_options` replace
// the option list and push the record; every other name follows the widget
// class's own rule.
Ref pickbox_setattr(PyObject *fn, SetAttrArgs &a) {
    if (tw::name_is(a.name, "options"_n) || tw::name_is(a.name, "select_options"_n)) {
        tw::setitem(ui::unflushed_data(a.self), "select_options"_n, process_select_options(a.value));
        tw::getattr(a.self, "prop"_n);  // the read pushes the changed record
        return tw::none();
    }
    auto *base = reinterpret_cast<PyTypeObject *>(tw::captures<SetAttrCaptures>(fn).base.get());
    auto setattro = reinterpret_cast<setattrofunc>(PyType_GetSlot(base, Py_tp_setattro));
    tw::check(setattro ? setattro(a.self, a.name, a.value) : PyObject_GenericSetAttr(a.self, a.name, a.value));
    return tw::none();
}

// The class of pickbox handles over widget class `base`: a subclass of the
// same name whose only addition is the option-list hook (made once per
// widget class, kept in `classes`).
Ref handle_class(PyObject *fn, Handle base, Handle classes, PyObject *setattr_proto) {
    if (PyObject *known = tw::dict_get(classes, base)) return Ref::borrow(known);
    Ref setattr = tw::closure<SetAttrCaptures>(setattr_proto, base);
    Ref ns = tw::dict({{"__doc__"_n, tw::getattr(base, "__doc__"_n)}, {"__setattr__"_n, setattr}});
    Ref cls = tw::make_local_class(fn, tw::getattr(base, "__name__"_n), tw::getattr(base, "__qualname__"_n), ns, base);
    tw::setitem(classes, base, cls);
    return cls;
}

// ---------------------------------------------------------------- pickbox

struct PickboxArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// The keyword names of the el-select attribute set.
bool el_select_supported(PyObject *key) {
    PyObject *const names[] = {"clearable"_n,  "collapse_tags"_n, "collapse_tags_tooltip"_n,
                               "disabled"_n,   "filterable"_n,    "max_collapse_tags"_n,
                               "multiple"_n,   "size"_n,          "all_selectable"_n,
                               "placeholder"_n};
    for (PyObject *n : names)
        if (tw::name_is(key, n)) return true;
    return false;
}

// The width of the select: numbers and digit-only texts are pixels.
Ref select_width(Handle width) {
    bool pixels = PyLong_Check(width) || PyFloat_Check(width);
    if (!pixels && PyUnicode_Check(width)) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(width.get());
        pixels = n > 0;
        for (Py_ssize_t i = 0; pixels && i < n; ++i) pixels = Py_UNICODE_ISDIGIT(PyUnicode_READ_CHAR(width.get(), i));
    }
    if (!pixels) return Ref::borrow(width);
    return tw::steal(PyUnicode_FromFormat("%Spx", width.get()));
}

Ref pickbox(PyObject *fn, PickboxArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref onchange = tw::dict_pop(kwargs, "onchange"_n, Py_None);
    Ref event_data = tw::dict_pop(kwargs, "eventData"_n, Py_None);
    Ref bind = tw::dict_pop(kwargs, "bind"_n, Py_None);
    Ref block_arg = tw::dict_pop(kwargs, "block"_n, Py_False);
    const bool block = tw::truthy(block_arg);

    Ref source;
    if (PyTuple_GET_SIZE(a.args.get()) > 0) {
        source = Ref::borrow(PyTuple_GET_ITEM(a.args.get(), 0));
    } else {
        Ref options = tw::dict_pop(kwargs, "options"_n, ""_n);
        source = tw::dict_pop(kwargs, "select_options"_n, options);
    }

    Ref options_entry = tw::dict(), el = tw::dict();
    {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwargs, &pos, &k, &v)) {
            tw::setitem(el_select_supported(k) ? el : options_entry, tw::kebab(k), v);
        }
    }

    Ref width, container_style;
    if (block) {
        width = Ref::borrow("100%"_n);
        container_style = Ref::borrow("display: block; margin-bottom: 16px;"_n);
    } else {
        PyObject *given = tw::dict_get(kwargs, "width"_n);
        width = select_width(given ? given : "240px"_n);
        container_style = Ref::borrow("margin-right:16px; display: block; margin-bottom: 16px;"_n);
    }

    Ref one = tw::integer(1);
    const std::pair<PyObject *, std::pair<PyObject *, PyObject *>> defaults[] = {
        {"clearable"_n, {"clearable"_n, Py_False}},
        {"collapse-tags"_n, {"collapse_tags"_n, Py_False}},
        {"collapse-tags-tooltip"_n, {"collapse_tags_tooltip"_n, Py_True}},
        {"disabled"_n, {"disabled"_n, Py_False}},
        {"filterable"_n, {"filterable"_n, Py_False}},
        {"max-collapse-tags"_n, {"max_collapse_tags"_n, one.get()}},
        {"multiple"_n, {"multiple"_n, Py_False}},
        {"size"_n, {"size"_n, ""_n}},
        {"all-selectable"_n, {"all_selectable"_n, Py_False}},
        {"all-text"_n, {"all_text"_n, "All"_n}},
    };
    for (const auto &[key, kw] : defaults) {
        PyObject *given = tw::dict_get(kwargs, kw.first);
        tw::setitem(el, key, given ? given : kw.second);
    }

    PyObject *selection = tw::dict_get(kwargs, "value"_n);
    if (selection == nullptr) selection = tw::dict_get(kwargs, "index"_n);
    if (selection == nullptr) selection = ""_n;
    Ref sel = Ref::borrow(selection);

    Ref label = tw::mapping_get(options_entry, "label"_n);
    Ref data = tw::dict({{"options"_n, options_entry},
                         {"el_select_options"_n, el},
                         {"label"_n, label ? label : Ref::borrow(""_n)},
                         {"select_options"_n, process_select_options(source)},
                         {"value"_n, sel},
                         {"is_all_selected"_n, Py_False},
                         {"width"_n, width},
                         {"container_style"_n, container_style},
                         {"_css"_n, kStyleSheet}});

    Ref cell = tw::new_cell();
    Ref handlers = tw::dict(
        {{"onchange"_n, tw::closure<ChangeCaptures>(tw::local<myonchange>(fn), cell, onchange, event_data, bind)},
         {"handle_all_select"_n,
          tw::closure<ChangeCaptures>(tw::local<handle_all_select>(fn), cell, onchange, event_data, bind)}});
    Ref widget_class = Ref::borrow(tw::fn_global(fn, "vuetify"_n));
    if (PyType_Check(widget_class)) {
        widget_class =
            handle_class(fn, widget_class, tw::captures<PickboxCaptures>(fn).classes, tw::local<pickbox_setattr>(fn));
    }
    Ref handle = ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers", "bind">(), {data, handlers, bind},
                                 {}, widget_class);

    // The option list follows a state attribute.
    if (tw::getattr_opt(source, "value"_n)) {
        Ref state = tw::getattr_opt(source, "_state"_n);
        Ref attr = tw::getattr_opt(source, "_attr_name"_n);
        Ref watch = state ? tw::getattr_opt(state, "watch"_n) : Ref();
        if (attr && watch) {
            Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
            PyObject *weak = PyWeakref_NewRef(manager, nullptr);
            Ref manager_ref = weak ? Ref(weak) : manager;  // a manager without weak references is held
            if (!weak) PyErr_Clear();
            Ref callback = tw::closure<WatchCaptures>(tw::local<on_options_change>(fn), handle, manager_ref);
            tw::call(tw::call(watch, attr), callback);
        }
    }

    update_value_label(ui::unflushed_data(handle), tw::truthy(sel) ? sel.get() : ""_n);
    return handle;
}

}  // namespace

TW_MODULE(pickbox, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`pickbox`: a drop-down select for one or several choices, whose `onchange`\n"
                           "runs after each change of the selection."));
    tw::from_import(m, "..tw_core", {"vuetify", "props", "getcm"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});

    const tw::FnDef locals[] = {
        tw::fn<myonchange>("myonchange", "Take the new selection and call `onchange`."),
        tw::fn<handle_all_select>("handle_all_select", "Select every option that is not disabled, or none."),
        tw::fn<on_options_change>("on_options_change", "Take the state attribute's new list as the option list."),
        tw::fn<pickbox_setattr>("__setattr__",
                                "`options` and `select_options` replace the option list;\n"
                                "other names follow the widget's rule."),
    };
    Ref classes = tw::dict();
    const tw::Handle leading[] = {classes};
    tw::define_with_locals<PickboxCaptures>(
        m,
        tw::fn<pickbox>("pickbox",
                        "A drop-down select over the option list given first; `onchange` runs after each change.\n"
                        "\n"
                        "Options: the first positional argument (or select_options, or options):\n"
                        "values or (label, value) pairs.\n"
                        "Keywords: label (\"\"), value (None; also index: the selection, a list when\n"
                        "multiple), multiple (False), clearable (False), filterable (False),\n"
                        "collapse_tags (False), collapse_tags_tooltip (True), max_collapse_tags (1),\n"
                        "disabled (False), size (\"\"), all_selectable (False: an \"all\" entry),\n"
                        "all_text (\"All\"), width (\"240px\"), block (False: the full width), onchange\n"
                        "(None), eventData (None), bind (None: a state attribute kept equal to the\n"
                        "selection).  Other keywords are options of the el-select, \"_\" written \"-\".\n"
                        "Events: \"onchange\" (value: the selection) stores it, then runs `onchange`;\n"
                        "\"handle_all_select\" (the \"all\" entry) selects every enabled option or none."),
        locals, leading);
}
