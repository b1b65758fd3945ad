// Module tidewell.tw_ui.checkbox: the single checkbox and the checkbox group.
//
// `checkbox(label="", checked=False, **kwargs)` draws one Element Plus
// checkbox; its data key "checked" follows the box.  `checkboxes(...)` draws
// a group with one checkbox per option (texts, numbers, pairs (label, value)
// and dicts are normalised to {"value", "label", "disabled"}); its data key
// "model_value" holds the values of the ticked options.  A tick reaches the
// widget's wrapper as "onchange", which stores the new state, passes the
// event through `handle_event_data` with the widget's `eventData` and calls
// the script's `onchange`; the group also writes the selection into the
// object given as `bind`.
//
// Events of a disabled box or group are dropped; a box takes no list or dict
// as its state, and a group takes only a list of its own options' values,
// no change of an option marked disabled and no more choices than `max`.
//
// Like a Python module it imports `vuetify` from the tw_core namespace and
// `handle_event_data` from tw_core.utils at load, and looks them up in its
// globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kCheckboxTemplate{
    R"TW(<el-checkbox :label="data.label" v-model="data.checked" :disabled="data.disabled" :border="data.border"
             :class="data.block ? 'tw-block' : undefined" :indeterminate="data.indeterminate" \@change="(value) => onserver('onchange', value)" />)TW"};

constinit ui::Template kGroupTemplate{
    R"TW(<el-checkbox-group v-model="data.model_value" :disabled="data.disabled" :min="data.min" :max="data.max"
                   :class="data.block ? 'tw-block' : undefined"
                   \@change="(value) => onserver('onchange', value)">
  <el-checkbox v-for="(option, index) in data.options_list" :key="index" :label="option.label" :value="option.value"
               :disabled="option.disabled || data.disabled" />
</el-checkbox-group>)TW"};

// ---------------------------------------------------------------- checkbox

struct CheckboxCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onchange{"onchange"};
    tw::Capture event_data{"eventData"};
};

// A box's state is a single value, never a list or a dict.
ui::Refusal check_state(Handle, Handle value) {
    if (PyList_Check(value.get()) || PyDict_Check(value.get())) return ui::wrong_type(value, "a checkbox state");
    return {};
}

constexpr ui::Rules kCheckboxRules{"checkbox", ui::kDisabled, check_state};

// handle_change(event) of a checkbox: store the state, then call `onchange`.
Ref checkbox_change(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<CheckboxCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kCheckboxRules);
    if (!ev) return tw::none();
    tw::setitem(ev->data, "checked"_n, ev->value);
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    return ui::call_back(fn, c.onchange, event);
}

struct CheckboxArgs : tw::Params {
    tw::Arg label{"label", ""};
    tw::Arg checked{"checked", false};
    tw::VarKw kwargs{"kwargs"};
};

Ref checkbox(PyObject *fn, CheckboxArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs, true);
    // block=True: the checkbox takes a line of its own (a list of checkboxes
    // made in a loop stacks).
    Ref block = tw::dict_pop(kwargs, "block"_n, Py_False);
    tw::setitem(data, "label"_n, a.label);
    tw::setitem(data, "checked"_n, a.checked);
    if (tw::truthy(block)) tw::setitem(data, "block"_n, Py_True);
    ui::take_keywords(data, kwargs, {{"disabled"_n, Py_False}, {"border"_n, Py_False}, {"indeterminate"_n, Py_False}});

    Ref cell = tw::new_cell();
    Ref wrapper =
        tw::closure<CheckboxCaptures>(tw::local<checkbox_change>(fn), cell, tw::kwarg(kwargs, "onchange"_n, Py_None),
                                      tw::kwarg(kwargs, "eventData"_n, Py_None));
    Ref handlers = tw::dict({{"onchange"_n, wrapper}});
    // vuetify(template, data=data, handlers={...}, **kwargs)
    return ui::make_widget(fn, kCheckboxTemplate, cell, tw::names<"data", "handlers">(), {data, handlers}, kwargs);
}

// ---------------------------------------------------------------- checkboxes

// The option items of a group: {"value", "label", "disabled"} each.
Ref process_options(Handle options) {
    Ref out = tw::list();
    if (!tw::truthy(options)) return out;
    Ref zero = tw::integer(0), one = tw::integer(1);
    for (const Ref &e : tw::iterate(options)) {
        Ref item;
        if (PyUnicode_Check(e) || PyLong_Check(e) || PyFloat_Check(e)) {
            item = tw::dict({{"value"_n, e}, {"label"_n, tw::str_of(e)}, {"disabled"_n, Py_False}});
        } else if (PyTuple_Check(e) && PyTuple_GET_SIZE(e.get()) == 2) {
            item = tw::dict({{"value"_n, tw::getitem(e, one)},
                             {"label"_n, tw::str_of(tw::getitem(e, zero))},
                             {"disabled"_n, Py_False}});
        } else if (PyDict_Check(e)) {
            Ref value = tw::mapping_get(e, "value"_n);
            if (!value) value = Ref::borrow(""_n);
            Ref label = tw::mapping_get(e, "label"_n);
            if (!label) label = tw::str_of(value);
            Ref disabled = tw::mapping_get(e, "disabled"_n);
            item = tw::dict(
                {{"value"_n, value}, {"label"_n, label}, {"disabled"_n, disabled ? disabled.get() : Py_False}});
        } else {
            Ref text = tw::str_of(e);
            item = tw::dict({{"value"_n, text}, {"label"_n, text}, {"disabled"_n, Py_False}});
        }
        tw::append(out, item);
    }
    return out;
}

struct GroupCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onchange{"onchange"};
    tw::Capture event_data{"eventData"};
    tw::Capture bind{"bind"};
};

// A selection of the group: a list of the values of its options, no more of
// them than `max`, with the options marked disabled as they were.
ui::Refusal check_selection(Handle data, Handle value) {
    Ref options = tw::mapping_get(data, "options_list"_n);
    if (!options) return ui::check_among(value, tw::list());
    if (ui::Refusal r = ui::check_all_among(value, options)) return r;
    if (ui::Refusal r = ui::check_count(value, tw::mapping_get(data, "max"_n))) return r;
    Ref before = tw::mapping_get(data, "model_value"_n);
    return ui::check_disabled_options(before ? before : tw::list(), value, options, true);
}

constexpr ui::Rules kGroupRules{"checkboxes", ui::kDisabled, check_selection};

// handle_change(event) of a group: store the ticked values, write them to
// `bind`, then call `onchange`.
Ref group_change(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<GroupCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kGroupRules);
    if (!ev) return tw::none();
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    tw::setitem(ev->data, "model_value"_n, ev->value);
    ui::write_bind(c.bind, ev->value);
    return ui::call_back(fn, c.onchange, event);
}

struct GroupArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

Ref checkboxes(PyObject *fn, GroupArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref onchange = tw::dict_pop(kwargs, "onchange"_n, Py_None);
    Ref event_data = tw::dict_pop(kwargs, "eventData"_n, Py_None);
    Ref bind = tw::dict_pop(kwargs, "bind"_n, Py_None);
    // block=True: one option a line.
    Ref block = tw::dict_pop(kwargs, "block"_n, Py_False);
    Ref given;
    if (PyTuple_GET_SIZE(a.args.get()) > 0) {
        given = Ref::borrow(PyTuple_GET_ITEM(a.args.get(), 0));
    } else {
        Ref empty = tw::list();
        given = tw::dict_pop(kwargs, "options_list"_n, empty);
    }
    Ref options = process_options(given);
    PyObject *model = tw::kwarg(kwargs, "model_value"_n, Py_None);
    PyObject *most = tw::dict_get(kwargs, "max"_n);
    Ref zero = tw::integer(0);
    Ref data = tw::dict({{"options_list"_n, options},
                         {"model_value"_n, model == Py_None ? tw::list() : Ref::borrow(model)},
                         {"disabled"_n, tw::kwarg(kwargs, "disabled"_n, Py_False)},
                         {"min"_n, tw::kwarg(kwargs, "min"_n, zero)},
                         {"max"_n, most ? Ref::borrow(most) : tw::integer(PyList_GET_SIZE(options.get()))}});

    if (tw::truthy(block)) tw::setitem(data, "block"_n, Py_True);

    Ref cell = tw::new_cell();
    Ref wrapper = tw::closure<GroupCaptures>(tw::local<group_change>(fn), cell, onchange, event_data, bind);
    Ref handlers = tw::dict({{"onchange"_n, wrapper}});
    return ui::make_widget(fn, kGroupTemplate, cell, tw::names<"data", "handlers", "bind">(), {data, handlers, bind});
}

}  // namespace

TW_MODULE(checkbox, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`checkbox` and `checkboxes`: a single checkbox and a group of checkboxes, each\n"
                           "with an `onchange` that runs after each change."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});

    const tw::FnDef single[] = {
        tw::fn<checkbox_change>("handle_change", "Store the box's state and call `onchange`."),
    };
    tw::define_with_locals(
        m,
        tw::fn<checkbox>("checkbox",
                         "A checkbox with the text `label`; `onchange` runs after each tick or untick.\n"
                         "\n"
                         "Keywords: label (\"\"), checked (False: ticked at first), disabled (False),\n"
                         "border (False: a framed box), indeterminate (False: the half-ticked look),\n"
                         "block (False: a line of its own, for checkboxes made in a loop),\n"
                         "onchange (None), eventData (None: the event's data for `onchange`), data\n"
                         "(a dict the widget's data starts from).  Other keywords go to vuetify.\n"
                         "Events: \"onchange\" (value: True or False, the new state) stores the state,\n"
                         "then runs `onchange`.  Returns the handle (`checked` is the state)."),
        single);
    const tw::FnDef group[] = {
        tw::fn<group_change>("handle_change",
                             "Store the ticked values, write them to `bind` and call\n"
                             "`onchange`."),
    };
    tw::define_with_locals(
        m,
        tw::fn<checkboxes>(
            "checkboxes",
            "A group of checkboxes, one per option; `onchange` runs after each change.\n"
            "\n"
            "Options: the first positional argument (or options_list): values, (label,\n"
            "value) pairs or {\"value\", \"label\", \"disabled\"} dicts.\n"
            "Keywords: model_value (None: nothing ticked; a list of ticked values),\n"
            "min (0), max (the number of options: at most that many ticked), disabled\n"
            "(False), block (False: one option a line), onchange (None), eventData\n"
            "(None: the event's data for `onchange`), bind (None: a state attribute kept equal to the ticked list).\n"
            "Events: \"onchange\" (value: the list of ticked values) stores it, then runs\n"
            "`onchange`; a value not among the options, or more than `max`, is refused."),
        group);
}
