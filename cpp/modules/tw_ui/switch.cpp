// Module tidewell.tw_ui.switch: the on/off switch.
//
// `switch(**kwargs)` draws an Element Plus switch; the two colours become a
// text of CSS custom properties (data "style").  When the user flips it,
// the change wrapper stores the new state under "value" and calls the
// script's `onchange` with the event.  A disabled switch takes no event.
//
// Like a Python module it imports `vuetify` from the tw_core namespace at
// load and looks it up in its globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

PyObject *template_text() {
    return R"TPL(<el-switch v-model="data.value"
  :active-text = "data.active_text"
  :disabled = "data.disabled"
  :inactive-text = "data.inactive_text"
  :inline-prompt = "data.inline_prompt"
  :size = "data.size"
  :style="data.style"
  :width = "data.width"
  \@change="(value) => onserver('onchange', value)" />)TPL"_n;
}

// myonchange(event); captures: (cell of the handle, onchange).
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    PyObject *handle = ui::handle_in(fn);
    Ref data = ui::data_of(handle);
    if (ui::dropped(fn, "switch", "onchange"_n, handle, data)) return tw::none();
    tw::setitem(data, "value"_n, tw::getattr(a.event, "value"_n));
    return ui::call_back(tw::capture(fn, 1), a.event);
}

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
    Ref wrapper = tw::make_closure(tw::capture(fn, 0), {cell, tw::kwarg(kwargs, "onchange"_n, Py_None)});
    return ui::make_widget(fn, template_text(), cell,
                           {{"data"_n, data}, {"style"_n, style}, {"handlers"_n, tw::dict({{"onchange"_n, wrapper}})}});
}

}  // namespace

TW_MODULE(switch, m) {
    tw::from_import(m, "..tw_core", {"vuetify"});

    Ref wrapper =
        tw::make_function(m, tw::fn<myonchange>("myonchange", "Store the switch's new state and call `onchange`."),
                          "switch.<locals>.myonchange");
    Ref proto = tw::make_function(
        m, tw::fn<switch_>("switch", "An on/off switch (keyword arguments only); `onchange` runs after each flip."));
    tw::set_global(m, "switch", tw::make_closure(proto, {wrapper}));
}
