// Module tidewell.tw_ui.radio: the radio group.
//
// `radio(options, value, **kwargs)` draws an Element Plus radio group from a
// list of option items (a list of texts becomes {"value", "label"} items;
// any other list is used as it is).  The data key "value" follows the
// selection; each new selection reaches the change wrapper as "onchange",
// which stores it and calls the script's `onchange` with the event passed
// through `handle_event_data`.  A disabled group takes no event, and a value
// that is none of its options, or an option marked disabled, is refused.
//
// Like a Python module it imports `vuetify` and `props` from the tw_core
// namespace and `handle_event_data` from tw_core.utils at load, and looks
// them up in its globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

// The radios are the group's own children: `border` is an option of each
// radio (the group has none).
constinit ui::Template kTemplate{
    R"TW(<el-radio-group v-model="data.value" :disabled = "data.disabled" :size = "data.size" \@change="(value) => onserver('onchange', value)"><el-radio v-for="(o, i) in data.options" :key="i" :value="o.value" :disabled="o.disabled" :border="data.border">{{ o.label ?? o.value }}</el-radio></el-radio-group>)TW"};

struct ChangeCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onchange{"onchange"};
    tw::Capture event_data{"eventData"};
};

// One of the options, and no option marked disabled taken or left.
ui::Refusal check_value(Handle data, Handle value) {
    Ref options = tw::mapping_get(data, "options"_n);
    if (!options) return ui::check_among(value, tw::list());
    if (ui::Refusal r = ui::check_among(value, options)) return r;
    Ref before = tw::mapping_get(data, "value"_n);
    return ui::check_disabled_options(before ? before : tw::none(), value, options, false);
}

constexpr ui::Rules kRules{"radio", ui::kDisabled, check_value};

// myonchange(event): store the selected value, then call `onchange`.
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ChangeCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kRules);
    if (!ev) return tw::none();
    tw::setitem(ev->data, "value"_n, ev->value);
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    return ui::call_back(fn, c.onchange, event);
}

struct RadioArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// The option list: a list of texts becomes option items; any other list is
// taken as it is (not copied); anything else gives a new empty list.
Ref option_list(PyObject *given) {
    if (given == nullptr || !PyList_Check(given)) return tw::list();
    const Py_ssize_t n = PyList_GET_SIZE(given);
    if (n == 0 || !PyUnicode_Check(PyList_GET_ITEM(given, 0))) return Ref::borrow(given);
    Ref out = tw::steal(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(given); ++i) {
        PyObject *item = PyList_GET_ITEM(given, i);
        tw::append(out, tw::dict({{"value"_n, item}, {"label"_n, item}}));
    }
    return out;
}

Ref radio(PyObject *fn, RadioArgs &a) {
    PyObject *kwargs = a.kwargs;
    const Py_ssize_t nargs = PyTuple_GET_SIZE(a.args.get());
    Ref data = ui::data_keyword(kwargs);
    tw::setitem(data, "options"_n, option_list(nargs > 0 ? PyTuple_GET_ITEM(a.args.get(), 0) : nullptr));
    tw::setitem(data, "value"_n, tw::kwarg(kwargs, "value"_n, nargs >= 2 ? PyTuple_GET_ITEM(a.args.get(), 1) : ""_n));
    ui::take_keywords(data, kwargs, {{"border"_n, Py_False}, {"disabled"_n, Py_False}, {"size"_n, ""_n}});

    Ref cell = tw::new_cell();
    Ref wrapper = tw::closure<ChangeCaptures>(tw::local<myonchange>(fn), cell, tw::kwarg(kwargs, "onchange"_n, Py_None),
                                              tw::kwarg(kwargs, "eventData"_n, Py_None));
    Ref handlers = tw::dict({{"onchange"_n, wrapper}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
}

}  // namespace

TW_MODULE(radio, m) {
    tw::set_global(m, "__doc__", tw::str("`radio`: a radio group whose `onchange` runs after each change."));
    tw::from_import(m, "..tw_core", {"vuetify", "props"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});
    const tw::FnDef locals[] = {
        tw::fn<myonchange>("myonchange", "Store the selected value and call `onchange`."),
    };
    tw::define_with_locals(m,
                           tw::fn<radio>("radio",
                                         "A radio group over the option list given first; `onchange` runs after each change.\n"
                                         "\n"
                                         "Keywords: value (the second positional argument, else \"\"), border (False),\n"
                                         "disabled (False), size (\"\"), onchange (None), eventData (None: the event's\n"
                                         "data for `onchange`), data (a dict the widget's data starts from).\n"
                                         "Events: \"onchange\" (value: the selected option) stores it, then runs\n"
                                         "`onchange`; a value not among the options is refused."),
                           locals);
}
