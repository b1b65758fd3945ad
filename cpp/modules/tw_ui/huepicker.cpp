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
using tw::Ref;
namespace ui = tw::widgets;

namespace {

PyObject *template_text() {
    return R"TPL(<div display:contents>
  <el-color-picker v-model="data.color"
    :size="data.size"
    :show-alpha="data.show_alpha"
    :predefine="data.predefine"
    \@change="(value) => onserver('onchange', value)" />
</div>)TPL"_n;
}

// What the change wrapper captures, by name.
enum Capture : Py_ssize_t { kCell, kOnchange };
// What `huepicker` captures: the wrapper's prototype.
enum Proto : Py_ssize_t { kWrapper };

// myonchange(event)
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    PyObject *handle = ui::handle_in(fn);
    Ref data = ui::data_of(handle);
    Ref value = tw::getattr(a.event, "value"_n);
    if (!value.is_none() && !PyUnicode_Check(value.get())) {
        ui::refuse_value(fn, "huepicker", "onchange"_n, handle, value, "a colour text");
        return tw::none();
    }
    tw::setitem(data, "color"_n, value);
    return ui::call_back(tw::capture(fn, kOnchange), a.event);
}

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
    Ref wrapper = tw::make_closure(tw::capture(fn, kWrapper), {cell, tw::kwarg(kwargs, "onchange"_n, Py_None)});
    return ui::make_widget(fn, template_text(), cell,
                           {{"data"_n, data}, {"handlers"_n, tw::dict({{"onchange"_n, wrapper}})}});
}

}  // namespace

TW_MODULE(huepicker, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`huepicker`: a colour picker; `onchange` receives each colour the user picks."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.component", {"props"});

    Ref wrapper =
        tw::make_function(m, tw::fn<myonchange>("myonchange", "Store the picked colour and call `onchange`."),
                          "huepicker.<locals>.myonchange");
    Ref proto = tw::make_function(
        m, tw::fn<huepicker>("huepicker",
                             "A colour picker (keyword arguments only); `onchange` runs after each pick."));
    tw::set_global(m, "huepicker", tw::make_closure(proto, {wrapper}));
}
