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
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<el-rate v-model="data.value"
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
  \@change="(value) => onserver('onchange', value)" />)TW"};

// ---------------------------------------------------------------- the handler

// The stars el-rate draws (its default `max`, which the template keeps).
constexpr double kStars = 5;

// The rating sends a number from 0 (cleared) to the number of stars.
ui::Refusal check_value(Handle, Handle value) {
    const bool number = (PyLong_Check(value.get()) && !PyBool_Check(value.get())) || PyFloat_Check(value.get());
    if (!number) return ui::wrong_type(value, "a number");
    const double v = PyFloat_Check(value.get()) ? PyFloat_AS_DOUBLE(value.get()) : PyLong_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) PyErr_Clear();  // an int too large for a double: out of range
    if (std::isfinite(v) && v >= 0 && v <= kStars) return {};
    return {ui::Refusal::out_of_range, ui::shown(value) + " is outside 0..5"};
}

constexpr ui::Rules kRules{"rate", ui::kDisabled, check_value};

// ---------------------------------------------------------------- rate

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
    Ref onchange = tw::closure<ui::ChangeCaptures>(tw::local<ui::store_value<kRules>>(fn), cell,
                                                   tw::kwarg(kwargs, "onchange"_n, Py_None));
    Ref handlers = tw::dict({{"onchange"_n, onchange}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
}

}  // namespace

TW_MODULE(rate, m) {
    tw::set_global(m, "__doc__", tw::str("`rate`: a star rating; `onchange` receives each score the user picks."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef locals[] = {
        tw::fn<ui::store_value<kRules>>("myonchange", "Store the picked score and call `onchange`."),
    };
    tw::define_with_locals(
        m,
        tw::fn<rate>("rate",
                     "A star rating; `onchange` runs after each pick.\n"
                     "\n"
                     "Keywords (keyword arguments only): value (0), allow_half (False), clearable\n"
                     "(False), disabled (False), size (\"\"), colors ([\"#f7ba2a\"] * 3), icons\n"
                     "([\"StarFilled\"] * 3), void_icon (\"Star\"), disabled_void_icon\n"
                     "(\"StarFilled\"), show_text (False), texts ([]), text_color (\"\"), show_score\n"
                     "(False), score_template (\"{value} points\"), onchange (None), data.\n"
                     "Events: \"onchange\" (value: the new score) stores it, then runs `onchange`."),
        locals);
}
