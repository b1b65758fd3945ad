// Module tidewell.tw_ui.rate: the star rating.
//
// `rate(**kwargs)` draws an Element Plus rating from its keyword options
// (icons, colours, texts, score display).  When the user picks a score, the
// change wrapper stores it under "value" (an item write: the refresh after
// the handler carries it) and calls the script's `onchange` with the event.
// A disabled rating takes no event, and a score that the stars cannot show
// (anything but a number from 0 to 5) is refused.
//
// Like a Python module it imports `vuetify` from the tw_core namespace at
// load and looks it up in its globals at call time.
#include "tw/glue.hpp"

#include <cmath>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

PyObject *template_text() {
    return R"TPL(<el-rate v-model="data.value"
  :allow-half = "data.allow_half"
  :clearable = "data.clearable"
  :colors = "data.colors"
  :disabled = "data.disabled"
  :disabled-void-icon = "data.disabled_void_icon"
  :icons = "data.icons"
  :show-text = "data.show_text"
  :show-score = "data.show_score"
  :score-template = "data.score_template"
  :size = "data.size"
  :text-color = "data.text_color"
  :texts = "Array.isArray(data.texts) ? data.texts : []"
  :void-icon = "data.void_icon"
  \@change="(value) => onserver('onchange', value)" />)TPL"_n;
}

// What the change wrapper captures, by name.
enum Capture : Py_ssize_t { kCell, kOnchange };
// What `rate` captures: the wrapper's prototype.
enum Proto : Py_ssize_t { kWrapper };

// The stars el-rate draws (its default `max`, which the template keeps).
constexpr double kStars = 5;

// A score the widget can show: a number (not a bool) from 0 to the number
// of stars.
bool valid_score(PyObject *value) {
    double v;
    if (PyLong_Check(value) && !PyBool_Check(value)) {
        v = PyLong_AsDouble(value);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    } else if (PyFloat_Check(value)) {
        v = PyFloat_AS_DOUBLE(value);
    } else {
        return false;
    }
    return std::isfinite(v) && v >= 0 && v <= kStars;
}

// myonchange(event)
Ref myonchange(PyObject *fn, ui::EventArgs &a) {
    PyObject *handle = ui::handle_in(fn);
    Ref data = ui::data_of(handle);
    if (ui::dropped(fn, "rate", "onchange"_n, handle, data)) return tw::none();
    Ref value = tw::getattr(a.event, "value"_n);
    if (!valid_score(value)) {
        ui::refuse_value(fn, "rate", "onchange"_n, handle, value, "a score from 0 to 5");
        return tw::none();
    }
    tw::setitem(data, "value"_n, value);
    return ui::call_back(tw::capture(fn, kOnchange), a.event);
}

struct RateArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref three(PyObject *text) { return tw::list({text, text, text}); }

Ref rate(PyObject *fn, RateArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs);
    // The list defaults are new lists on every call.
    Ref colors = three("#f7ba2a"_n), icons = three("StarFilled"_n), texts = tw::list(), zero = tw::integer(0);
    ui::take_keywords(data, kwargs,
                      {
                          {"allow_half"_n, Py_False},
                          {"clearable"_n, Py_False},
                          {"disabled"_n, Py_False},
                          {"disabled_void_icon"_n, "StarFilled"_n},
                          {"colors"_n, colors},
                          {"icons"_n, icons},
                          {"size"_n, ""_n},
                          {"show_text"_n, Py_False},
                          {"show_score"_n, Py_False},
                          {"score_template"_n, "{value} points"_n},
                          {"text_color"_n, ""_n},
                          {"texts"_n, texts},
                          {"void_icon"_n, "Star"_n},
                          {"value"_n, zero},
                      });
    Ref cell = tw::new_cell();
    Ref wrapper = tw::make_closure(tw::capture(fn, kWrapper), {cell, tw::kwarg(kwargs, "onchange"_n, Py_None)});
    return ui::make_widget(fn, template_text(), cell,
                           {{"data"_n, data}, {"handlers"_n, tw::dict({{"onchange"_n, wrapper}})}});
}

}  // namespace

TW_MODULE(rate, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`rate`: a star rating; `onchange` receives each score the user picks."));
    tw::from_import(m, "..tw_core", {"vuetify"});

    Ref wrapper = tw::make_function(m, tw::fn<myonchange>("myonchange", "Store the picked score and call `onchange`."),
                                    "rate.<locals>.myonchange");
    Ref proto = tw::make_function(
        m, tw::fn<rate>("rate", "A star rating (keyword arguments only); `onchange` runs after each pick."));
    tw::set_global(m, "rate", tw::make_closure(proto, {wrapper}));
}
