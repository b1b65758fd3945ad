// Module tidewell.tw_ui.slider: the number slider.
//
// `slider(*args, **kwargs)` draws an Element Plus slider with an optional
// label line above it (the first positional argument, else `label`, else
// `title`).  The data key "value" follows the slider; each value the user
// settles on reaches the change wrapper as "onchange", which stores it in the
// widget data and calls the script's `onchange` with the event.  The method
// `change(...)` on the handle starts an event chain on the same event.
// Events of a disabled slider are dropped, chains included.
//
// Like a Python module it imports `vuetify` from the tw_core namespace,
// `handle_event_data` from tw_core.utils and `EventChain` from
// tw_core.eventlink at load, and looks them up in its globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

PyObject *template_text() {
    return R"TPL(<div style="display: block;">
  <div v-if="data.label" style="font-weight: normal; font-size: smaller; color: #606266; margin: 0; padding: 0;">{{ data.label }}</div>
  <div :style="{ width: data.width, margin: 0, padding: 0 }">
    <el-slider v-model="data.value"
      :disabled = "data.disabled"
      :height = "data.height"
      :marks = "data.marks"
      :max = "data.max"
      :min = "data.min"
      :placement = "data.placement"
      :range = "data.range"
      :show-input = "data.show_input"
      :show-tooltip = "data.show_tooltip"
      :show-stops = "data.show_stops"
      :size = "data.size"
      :step = "data.step"
      :vertical = "data.vertical"
      \@change="(value) => onserver('onchange', value)" />
  </div>
</div>)TPL"_n;
}

const ui::ChainCheck kSliderCheck{false};

// Indices of the prototypes that `slider` captures.
enum Proto : Py_ssize_t { kWrapper, kChange, kBuild, kGuard, kProtos };

// myonchange(event); captures: (cell of the handle, onchange, eventData).
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    PyObject *handle = ui::handle_in(tw::capture(fn, 0));
    if (ui::dropped(fn, "slider", "onchange"_n, handle, ui::unflushed_data(handle))) return tw::none();
    Ref event = ui::with_event_data(fn, a.event, tw::capture(fn, 2));
    Ref data = tw::getattr(handle, "data"_n);  // the read pushes pending changes first
    tw::setitem(data, "value"_n, tw::getattr(event, "value"_n));
    return ui::call_back(fn, tw::capture(fn, 1), event);
}

// change(self, handler=None, **kwargs); captures: (eventData, build
// prototype, guard prototype).
Ref change(PyObject *fn, ui::ChainArgs &a) { return ui::start_chain(fn, a, "onchange"_n, "slider", kSliderCheck); }

// ---------------------------------------------------------------- slider

struct SliderArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// A height or width: "" when false, an integer in pixels, anything else as given.
Ref css_length(PyObject *v) {
    if (v == nullptr || !tw::truthy(v)) return Ref::borrow(""_n);
    if (PyLong_Check(v)) return tw::steal(PyUnicode_FromFormat("%Spx", v));
    return Ref::borrow(v);
}

Ref slider(PyObject *fn, SliderArgs &a) {
    PyObject *kwargs = a.kwargs;
    ui::check_keywords(fn, "slider", kwargs,
                       {"data", "label", "title", "disabled", "marks", "max", "min", "placement", "range",
                        "show_input", "show_tooltip", "show_stops", "size", "step", "value", "vertical", "height",
                        "width", "eventData", "onchange"});
    Ref data = ui::data_keyword(kwargs);

    PyObject *label;
    if (PyTuple_GET_SIZE(a.args.get()) > 0) {
        label = PyTuple_GET_ITEM(a.args.get(), 0);
    } else {
        label = tw::kwarg(kwargs, "label"_n, tw::kwarg(kwargs, "title"_n, ""_n));
    }
    tw::setitem(data, "label"_n, label);

    Ref marks = tw::dict(), hundred = tw::integer(100), zero = tw::integer(0), one = tw::integer(1);
    ui::take_keywords(data, kwargs,
                      {
                          {"disabled"_n, Py_False},
                          {"marks"_n, marks},
                          {"max"_n, hundred},
                          {"min"_n, zero},
                          {"placement"_n, "top"_n},
                          {"range"_n, Py_False},
                          {"show_input"_n, Py_False},
                          {"show_tooltip"_n, Py_True},
                          {"show_stops"_n, Py_False},
                          {"size"_n, ""_n},
                          {"step"_n, one},
                          {"value"_n, zero},
                          {"vertical"_n, Py_False},
                      });
    tw::setitem(data, "height"_n, css_length(tw::dict_get(kwargs, "height"_n)));
    tw::setitem(data, "width"_n, css_length(tw::dict_get(kwargs, "width"_n)));

    PyObject *event_data = tw::kwarg(kwargs, "eventData"_n, Py_None);
    Ref cell = tw::new_cell();
    Ref wrapper =
        tw::make_closure(tw::capture(fn, kWrapper), {cell, tw::kwarg(kwargs, "onchange"_n, Py_None), event_data});
    Ref handlers = tw::dict({{"onchange"_n, wrapper}});
    Ref handle = ui::make_widget(fn, template_text(), cell, tw::names<"data", "handlers">(), {data, handlers});

    Ref change_fn =
        tw::make_closure(tw::capture(fn, kChange), {event_data, tw::capture(fn, kBuild), tw::capture(fn, kGuard)});
    tw::setattr(handle, "change"_n, tw::steal(PyMethod_New(change_fn, handle)));
    return handle;
}

}  // namespace

TW_MODULE(slider, m) {
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});
    tw::from_import(m, "..tw_core.eventlink", {"EventChain"});

    ui::ChainPrototypes chain = ui::chain_prototypes(m);
    Ref wrapper =
        tw::make_function(m, tw::fn<myonchange>("myonchange", "Store the slider's new value and call `onchange`."),
                          "slider.<locals>.myonchange");
    Ref change_proto =
        tw::make_function(m,
                          tw::fn<change>("change",
                                         "Start an event chain on the slider's change with `handler` (or the keyword\n"
                                         "`fn`, with `inputs` and `outputs`) as its first step; returns the chain."),
                          "slider.<locals>.change");
    Ref proto = tw::make_function(
        m, tw::fn<slider>("slider",
                          "A number slider with an optional label (the first positional argument, else\n"
                          "`label` or `title`); `onchange` runs after each change."));
    tw::set_global(m, "slider", tw::make_closure(proto, {wrapper, change_proto, chain.build, chain.guard}));
}
