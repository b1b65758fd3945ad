// Module tidewell.tw_ui.huepicker: the colour picker.
//
// `huepicker(**kwargs)` draws an Element Plus colour picker with optional
// preset colours and alpha channel.  When the user picks a colour, the
// change wrapper stores it under "color" (an item write: the refresh after
// the handler carries it) and calls the script's `onchange` with the event.
// A colour is a text, or None when the user clears the picker; anything
// else is refused.
//
// Like a Python module it imports `vuetify` and `props` from the tw_core
// namespace at load (nothing uses `props`) and looks `vuetify` up in its
// globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<div display:contents>
  <el-color-picker v-model="data.color"
    :size="data.size"
    :show-alpha="data.show_alpha"
    :predefine="data.predefine"
    \@change="(value) => onserver('onchange', value)" />
</div>)TW"};

// ---------------------------------------------------------------- the handler

// The picker sends a colour text, or None when the colour is cleared.
ui::Refusal check_value(Handle, Handle value) {
    if (value.get() == Py_None || PyUnicode_Check(value.get())) return {};
    return ui::wrong_type(value, "a colour text");
}

// The picker has no flag that closes it.
constexpr ui::Rules kRules{"huepicker", 0, check_value};

// myonchange(event): store the colour (under "color", where ui::store_value
// stores under "value"), then call `onchange`.
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ui::ChangeCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kRules);
    if (!ev) return tw::none();
    tw::setitem(ev->data, "color"_n, ev->value);
    return ui::call_back(fn, c.onchange, a.event);
}

// ---------------------------------------------------------------- huepicker

struct HuepickerArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref huepicker(PyObject *fn, HuepickerArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs);
    Ref predefine = tw::list();  // a new list on every call
    ui::take_keywords(data, kwargs,
                      {
                          {"color"_n, ""_n},
                          {"size"_n, ""_n},
                          {"show_alpha"_n, Py_False},
                          {"predefine"_n, predefine},
                      });

    Ref cell = tw::new_cell();
    Ref onchange =
        tw::closure<ui::ChangeCaptures>(tw::local<myonchange>(fn), cell, tw::kwarg(kwargs, "onchange"_n, Py_None));
    Ref handlers = tw::dict({{"onchange"_n, onchange}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
}

}  // namespace

TW_MODULE(huepicker, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`huepicker`: a colour picker; `onchange` receives each colour the user picks."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.component", {"props"});
    const tw::FnDef locals[] = {
        tw::fn<myonchange>("myonchange", "Store the picked colour and call `onchange`."),
    };
    tw::define_with_locals(
        m,
        tw::fn<huepicker>("huepicker",
                          "A colour picker; `onchange` runs after each pick.\n"
                          "\n"
                          "Keywords (keyword arguments only): color (\"\"), size (\"\"), show_alpha\n"
                          "(False), predefine ([]: colours offered), onchange (None), data.\n"
                          "Events: \"onchange\" (value: the picked colour) stores\n"
                          "it, then runs `onchange`."),
        locals);
}
