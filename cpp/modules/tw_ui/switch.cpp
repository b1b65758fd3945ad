// Module tidewell.tw_ui.switch: the on/off switch.
//
// The model of an input widget (docs/architecture.md, "Writing a module"):
// copy it for the next one.  Its parts, in this order:
//   - the template, a ui::Template constant;
//   - the captures of each handler (a tw::Captures struct, read by name;
//     ui::ChangeCaptures for a plain change handler);
//   - the Rules of its events (the guard flags and the value check), which
//     the handler's prologue ui::accept() applies before anything changes;
//   - the handlers, each a local function of the widget function (a change
//     that only stores the value and calls `onchange` is ui::store_value);
//   - the widget function, which builds the data, makes each handler's
//     closure with tw::closure<Captures> and the handle with
//     ui::make_widget;
//   - the module body: docstring, imports, and one define_with_locals.
//
// `switch(**kwargs)` draws an Element Plus switch; the two colours become a
// text of CSS custom properties (data "style").  When the user flips it,
// the change wrapper stores the new state under "value" and calls the
// script's `onchange` with the event.  A disabled switch takes no event, and
// a value other than True or False is refused.
//
// Like a Python module it imports `vuetify` from the
// tw_core namespace at load and looks them up in its globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<el-switch v-model="data.value"
  :active-text = "data.active_text"
  :disabled = "data.disabled"
  :inactive-text = "data.inactive_text"
  :inline-prompt = "data.inline_prompt"
  :size = "data.size"
  :style="data.style"
  :width = "data.width"
  \@change="(value) => onserver('onchange', value)" />)TW"};

// ---------------------------------------------------------------- the handler

// The switch sends one of its two states, True or False.
ui::Refusal check_value(Handle, Handle value) {
    if (PyBool_Check(value.get())) return {};
    return ui::wrong_type(value, "True or False");
}

constexpr ui::Rules kRules{"switch", ui::kDisabled, check_value};

// ---------------------------------------------------------------- switch

struct SwitchArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref switch_(PyObject *fn, SwitchArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs);
    Ref style = tw::steal(PyUnicode_FromFormat("--el-switch-on-color: %S; --el-switch-off-color: %S",
                                               tw::kwarg(kwargs, "active_color"_n, ""_n),
                                               tw::kwarg(kwargs, "inactive_color"_n, ""_n)));
    tw::setitem(data, "style"_n, style);
    Ref width = Ref::borrow(tw::kwarg(kwargs, "width"_n, ""_n));
    if (PyLong_Check(width)) width = tw::steal(PyUnicode_FromFormat("%Spx", width.get()));
    tw::setitem(data, "width"_n, width);
    ui::take_keywords(data, kwargs,
                      {
                          {"active_text"_n, ""_n},
                          {"disabled"_n, Py_False},
                          {"inactive_text"_n, ""_n},
                          {"inline_prompt"_n, Py_False},
                          {"size"_n, ""_n},
                          {"value"_n, Py_False},
                      });

    Ref cell = tw::new_cell();
    Ref onchange = tw::closure<ui::ChangeCaptures>(tw::local<ui::store_value<kRules>>(fn), cell,
                                                   tw::kwarg(kwargs, "onchange"_n, Py_None));
    Ref handlers = tw::dict({{"onchange"_n, onchange}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "style", "handlers">(), {data, style, handlers});
}

}  // namespace

TW_MODULE(switch, m) {
    tw::set_global(m, "__doc__", tw::str("`switch`: an on/off switch whose `onchange` runs after each flip."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef locals[] = {
        tw::fn<ui::store_value<kRules>>("myonchange", "Store the switch's new state and call `onchange`."),
    };
    tw::define_with_locals(
        m,
        tw::fn<switch_>("switch",
                        "An on/off switch (keyword arguments only); `onchange` runs after each flip.\n"
                        "\n"
                        "Keywords: value (False), active_text (\"\"), inactive_text (\"\"),\n"
                        "active_color (\"\"), inactive_color (\"\"), inline_prompt (False), size (\"\"),\n"
                        "width (\"\"), disabled (False), onchange (None), data.\n"
                        "Events: \"onchange\" (value: True or False) stores it, then runs\n"
                        "`onchange`."),
        locals);
}
