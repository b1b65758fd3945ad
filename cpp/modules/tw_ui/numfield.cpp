// Module tidewell.tw_ui.numfield: the number field.
//
// `numfield(**kwargs)` draws an Element Plus number input with step buttons.
// A fractional step sets the number of decimals shown when no precision is
// given: the decimals the step really has (0.25 gives 2, 1e-05 gives 5,
// 2.5e-05 gives 6).  A value given as a text that begins with "@" makes the
// field session-controlled: the change wrapper then never stores the
// browser's number.  Otherwise the wrapper stores it under "value"; either
// way it calls the script's `onchange` with the event.  A disabled or
// read-only field takes no event, and a value that is not a number (None
// for a cleared field passes) or lies outside min..max is refused.
//
// Like a Python module it imports `vuetify` from the tw_core namespace at
// load and looks it up in its globals at call time.
#include "tw/glue.hpp"

#include <charconv>
#include <string_view>

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<el-input-number v-model="data.value"
  :disabled = "data.disabled"
  :min = "data.min"
  :max = "data.max"
  :step = "data.step"
  :step-strictly = "data.step_strictly"
  :precision = "data.precision"
  :size = "data.size"
  :readonly = "data.readonly"
  :controls = "data.controls"
  :controls-position = "data.controls_position"
  :name = "data.name"
  :placeholder = "data.placeholder"
  :disabled-scientific = "data.disabled_scientific"
  :align = "data.align"
  \@change="(value) => onserver('onchange', value)" />)TW"};

struct ChangeCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onchange{"onchange"};
    tw::Capture controlled{"controlled"};  // True: the value is session-controlled
};

// A number within min..max, or None (a cleared field).
ui::Refusal check_value(Handle data, Handle value) {
    if (value.get() == Py_None) return {};
    return ui::check_number(value, data);
}

constexpr ui::Rules kRules{"numfield", ui::kDisabled | ui::kReadOnly, check_value};

// myonchange(event): store the new number (unless the value is
// session-controlled), then call `onchange`.
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ChangeCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kRules);
    if (!ev) return tw::none();
    if (c.controlled.get() == Py_False) {
        // Flushed: what the script changed before the event reaches the page
        // ahead of the browser's number, as the handler has always ordered them.
        tw::setitem(ui::flushed_data(ev->handle), "value"_n, ev->value);
    }
    return ui::call_back(fn, c.onchange, a.event);
}

// The decimals a step really has, from the shortest text of the float
// (repr): the digits after the point, less the exponent of a scientific
// notation ("2.5e-05": 1 + 5), never below 0.
long long step_decimals(PyObject *step) {
    Ref text = tw::repr_of(step);
    std::string_view s = tw::utf8(text);
    tw::Parts parts = tw::partition(s, "e");
    tw::Parts point = tw::partition(parts.head, ".");
    long long decimals = point.found ? static_cast<long long>(point.tail.size()) : 0;
    if (parts.found) {
        std::string_view exp = parts.tail;
        if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
        long long e = 0;
        std::from_chars(exp.data(), exp.data() + exp.size(), e);
        decimals -= e;
    }
    return decimals < 0 ? 0 : decimals;
}

struct NumfieldArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref numfield(PyObject *fn, NumfieldArgs &a) {
    PyObject *kwargs = a.kwargs;
    ui::check_keywords(fn, "numfield", kwargs,
                       {"data", "disabled", "min", "max", "step", "step_strictly", "precision", "size", "readonly",
                        "controls", "controls_position", "name", "placeholder", "value", "disabled_scientific",
                        "align", "onchange"});
    Ref data = ui::data_keyword(kwargs);
    Ref zero = tw::integer(0), hundred = tw::integer(100), one = tw::integer(1);
    ui::take_keywords(data, kwargs,
                      {
                          {"disabled"_n, Py_False},
                          {"min"_n, zero},
                          {"max"_n, hundred},
                          {"step"_n, one},
                          {"step_strictly"_n, Py_False},
                          {"precision"_n, zero},
                          {"size"_n, ""_n},
                          {"readonly"_n, Py_False},
                          {"controls"_n, Py_True},
                          {"controls_position"_n, ""_n},
                          {"name"_n, ""_n},
                          {"placeholder"_n, ""_n},
                          {"value"_n, zero},
                          {"disabled_scientific"_n, Py_False},
                          {"align"_n, "center"_n},
                      });

    Ref precision = tw::getitem(data, "precision"_n);
    Ref step = tw::getitem(data, "step"_n);
    if (tw::equal(precision, zero) && PyFloat_Check(step)) {
        tw::setitem(data, "precision"_n, tw::integer(step_decimals(step)));
    }
    Ref value = tw::getitem(data, "value"_n);
    const bool controlled =
        PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value.get()) > 0 && PyUnicode_READ_CHAR(value.get(), 0) == '@';

    Ref cell = tw::new_cell();
    Ref wrapper = tw::closure<ChangeCaptures>(tw::local<myonchange>(fn), cell, tw::kwarg(kwargs, "onchange"_n, Py_None),
                                              controlled ? Py_True : Py_False);
    Ref handlers = tw::dict({{"onchange"_n, wrapper}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
}

}  // namespace

TW_MODULE(numfield, m) {
    tw::set_global(m, "__doc__", tw::str("`numfield`: a number field with step buttons and an `onchange`."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef locals[] = {
        tw::fn<myonchange>("myonchange",
                           "Store the new number (unless the value is session-controlled) and\n"
                           "call `onchange`."),
    };
    tw::define_with_locals(m,
                           tw::fn<numfield>("numfield",
                                            "A number field with step buttons; `onchange` runs after each change.\n"
                                            "\n"
                                            "Keywords (keyword arguments only): value (0; a text beginning with \"@\" is\n"
                                            "session-controlled: a change leaves it in place), min (0), max (100), step\n"
                                            "(1), step_strictly (False), precision (0: the decimals of a float step),\n"
                                            "disabled (False), readonly (False), size (\"\"), controls (True),\n"
                                            "controls_position (\"\": \"right\" puts both buttons on the right), name (\"\"),\n"
                                            "placeholder (\"\"), disabled_scientific (False), align (\"center\"), onchange\n"
                                            "(None), data.\n"
                                            "Events: \"onchange\" (value: the new number) stores it, then runs `onchange`\n"
                                            "with the event; a value that is not a number, or outside min/max, is\n"
                                            "refused."),
                           locals);
}
