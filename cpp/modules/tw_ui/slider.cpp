// Module tidewell.tw_ui.slider: the number slider.
//
// `slider(*args, **kwargs)` draws an Element Plus slider with an optional
// label line above it (the first positional argument, else `label`, else
// `title`).  The data key "value" follows the slider; each value the user
// settles on reaches the change wrapper as "onchange", which stores it in the
// widget data and calls the script's `onchange` with the event.  The method
// `change(...)` on the handle starts an event chain on the same event.
// Events of a disabled slider are dropped, chains included; a value that is
// not a number (a pair of numbers for a range slider) or lies outside
// min..max is refused.
//
// Like a Python module it imports `vuetify` from the tw_core namespace,
// `handle_event_data` from tw_core.utils and `EventChain` from
// tw_core.eventlink at load, and looks them up in its globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<div style="display: block;">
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
</div>)TW"};

const ui::ChainCheck kSliderCheck{false};

struct ChangeCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onchange{"onchange"};
    tw::Capture event_data{"eventData"};
};

// A number within min..max; for a range slider a list of two of them.
ui::Refusal check_value(Handle data, Handle value) {
    if (!ui::data_flag(data, "range"_n)) return ui::check_number(value, data);
    if (!PyList_Check(value.get()) || PyList_GET_SIZE(value.get()) != 2) {
        return ui::wrong_type(value, "a pair of numbers");
    }
    for (Py_ssize_t i = 0; i < 2; ++i) {
        if (ui::Refusal r = ui::check_number(PyList_GET_ITEM(value.get(), i), data)) return r;
    }
    return {};
}

constexpr ui::Rules kRules{"slider", ui::kDisabled, check_value};

// myonchange(event): store the new value, then call `onchange`.
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ChangeCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "onchange"_n, kRules);
    if (!ev) return tw::none();
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    // Flushed: what the script changed before the event reaches the page
    // ahead of the browser's value, as the handler has always ordered them.
    tw::setitem(ui::flushed_data(ev->handle), "value"_n, tw::getattr(event, "value"_n));
    return ui::call_back(fn, c.onchange, event);
}

// change(self, handler=None, **kwargs): captures ui::ChainCaptures.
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
    Ref wrapper = tw::closure<ChangeCaptures>(tw::local<myonchange>(fn), cell, tw::kwarg(kwargs, "onchange"_n, Py_None),
                                              event_data);
    Ref handlers = tw::dict({{"onchange"_n, wrapper}});
    Ref handle = ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});

    auto chain = tw::captures<ui::ChainPrototypes>(fn);
    Ref change_fn = tw::closure<ui::ChainCaptures>(tw::local<change>(fn), event_data, chain.build, chain.guard);
    tw::setattr(handle, "change"_n, tw::steal(PyMethod_New(change_fn, handle)));
    return handle;
}

}  // namespace

TW_MODULE(slider, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`slider`: a number slider (or a range) whose `onchange` runs after each change."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});
    tw::from_import(m, "..tw_core.eventlink", {"EventChain"});

    const tw::FnDef locals[] = {
        tw::fn<myonchange>("myonchange", "Store the slider's new value and call `onchange`."),
        tw::fn<change>("change",
                       "Start an event chain on the slider's change with `handler` (or the keyword\n"
                       "`fn`, with `inputs` and `outputs`) as its first step; returns the chain."),
    };
    ui::define_with_chain(m,
                          tw::fn<slider>("slider",
                                         "A number slider with an optional label; `onchange` runs after each change.\n"
                                         "\n"
                                         "Keywords: label (the first positional argument, else label or title, \"\"),\n"
                                         "value (0; [low, high] with range), min (0), max (100), step (1), range\n"
                                         "(False), show_input (False), show_tooltip (True), show_stops (False), marks\n"
                                         "({}), vertical (False), placement (\"top\"), size (\"\"), disabled (False),\n"
                                         "height and width (None: pixels or CSS lengths), onchange (None), eventData\n"
                                         "(None), data.\n"
                                         "Events: \"onchange\" (value: the new number or [low, high]) stores it, then\n"
                                         "runs `onchange`; a value outside min/max is refused.  `change(...)` on the\n"
                                         "handle starts an event chain."),
                          locals);
}
