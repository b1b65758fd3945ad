// Module tidewell.tw_ui.button: the clickable button.
//
// `button(label, block=False, **kwargs)` places an Element Plus button on the
// page as a `vuetify` widget handle.  A click runs the callable given as
// `onclick` through the click wrapper, which chooses the call by the
// callable's parameter count; `click(...)` on the handle attaches chains of
// callables (`EventChain`) that run after it.  The methods `loading`,
// `caption`, `disabled` and `enabled` switch the button's state; each is
// bound to the handle and returns it, so calls chain.
//
// The keyword `css_class` reaches the button as the front end puts it on
// every widget's root (data "_css_class"), so the template does not name it.
//
// A click that arrives while the button is disabled or loading runs nothing
// (the browser shows such a button as not clickable; a message sent anyway
// is dropped with a console line, chains included).
//
// `button_group(**kwargs)` is a container: the buttons made in a `with`
// block on it form one Element Plus button group.  `button_toggle(items,
// value, onchange, **kwargs)` is a Vuetify toggle bar whose buttons are drawn
// from its data (labels as text, values as bound data); each change of the
// selection is mirrored into the data (so the refresh after the handler
// keeps it) and handed to `onchange`; a selection of values that are not
// its buttons' is refused.
//
// Like a Python module it imports its neighbours at load (`inspect`,
// `vuetify`, `handle_event_data`, `myprint`, `EventChain`) and looks them up
// in its globals at call time.
#include "tw/glue.hpp"

#include <string_view>

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<!-- the button -->
<el-button :type="data.type" :size="data.size" :plain="data.plain" :text="data.text" :bg="data.bg"
  :link="data.link" :round="data.round" :circle="data.circle" :dashed="data.dashed" :color="data.color"
  :dark="data.dark" :disabled="data.disabled" :loading="data.loading"
  :class="['mybutton', data._unique_class, {'is-active': data.active}]"
  :style="data.styleObject" \@click="onserver('click', $event)">
  <!-- left icon: a Bootstrap Icons class or an Element Plus icon component -->
  <template v-if="data.icon">
    <i v-if="data.icon.startsWith('bi-')" :class="data.icon"
       :style="{'margin-right': (data.label || data.rightIcon) ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"></i>
    <el-icon v-else
       :style="{'margin-right': (data.label || data.rightIcon) ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"><component :is="data.icon" /></el-icon>
  </template>
  <!-- caption -->
  <span v-if="data.label" style="pointer-events: none;">{{ data.label }}</span>
  <!-- right icon -->
  <template v-if="data.rightIcon">
    <i v-if="data.rightIcon.startsWith('bi-')" :class="[data.rightIcon, 'el-icon--right']"
       :style="{'margin-left': data.label ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"></i>
    <el-icon v-else class="el-icon--right"
       :style="{'margin-left': data.label ? '5px' : '0px', 'font-size': data.iconSize + 'px', 'color': data.iconColor}"><component :is="data.rightIcon" /></el-icon>
  </template>
</el-button>)TW"};

// The style sheet: link-style buttons are underlined on hover.
constinit ui::Template kStyleSheet{R"TW(/* .mybutton {
    margin-right: 12px;
} */
.mybutton.is-link:hover {
    text-decoration: underline;
}
)TW"};

const ui::ChainCheck kButtonCheck{true};

// What `button` captures besides the chain prototypes: `click` bound to no
// event data (shared by the buttons built without `eventData`; a cell, as
// it is made from a local function once the function exists), and the data
// and style objects of a plain button.
struct ButtonCaptures : tw::Captures {
    tw::Capture build{"build"};
    tw::Capture guard{"guard"};
    tw::Capture click_plain{"click_plain"};
    tw::Capture data_base{"data_base"};
    tw::Capture style_base{"style_base"};
};

// ---------------------------------------------------------------- the click wrapper

struct ClickState {
    Py_ssize_t argcount;
};

struct ClickCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture onclick{"onclick"};
    tw::Capture event_data{"eventData"};
};

constexpr ui::Rules kRules{"button", ui::kDisabled | ui::kLoading};

// wrapped_click(event); state: ClickState.  Runs `onclick` for one click,
// called by its parameter count.
Ref wrapped_click(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ClickCaptures>(fn);
    if (!ui::accept(fn, c.cell, a.event, "click"_n, kRules)) return tw::none();
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    ui::call_by_count(fn, c.onclick, tw::state<ClickState>(fn).argcount, event);
    return tw::none();
}

// ---------------------------------------------------------------- methods

struct LoadingArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value", true};
    tw::Arg loading_text{"loading_text", nullptr};
};

// self.prop.<name> = value: a fresh read of `prop` (which pushes what the
// previous assignment changed) and an attribute write on the data dict.
void set_prop(Handle self, PyObject *name, Handle value) {
    Ref prop = tw::getattr(self, "prop"_n);
    tw::setattr(prop, name, value);
}

Ref loading(PyObject *, LoadingArgs &a) {
    if (a.value.get() == Py_False) {
        set_prop(a.self, "loading"_n, Py_False);
        if (Ref saved = tw::getattr_opt(a.self, "_original_label"_n)) {
            set_prop(a.self, "label"_n, saved);
            tw::check(PyObject_DelAttr(a.self, "_original_label"_n));
        }
        return a.self.ref();
    }
    if (!tw::getattr_opt(a.self, "_original_label"_n)) {
        Ref label = tw::getattr(tw::getattr(a.self, "prop"_n), "label"_n);
        tw::setattr(a.self, "_original_label"_n, label);
    }
    set_prop(a.self, "loading"_n, Py_True);
    PyObject *text = PyUnicode_Check(a.value) ? a.value.get() : a.loading_text.get();
    if (text != Py_None) set_prop(a.self, "label"_n, text);
    return a.self.ref();
}

struct CaptionArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg new_caption{"new_caption"};
};

Ref caption(PyObject *, CaptionArgs &a) {
    set_prop(a.self, "label"_n, a.new_caption);
    return a.self.ref();
}

struct DisabledArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value", true};
};

Ref disabled(PyObject *, DisabledArgs &a) {
    set_prop(a.self, "disabled"_n, a.value);
    return a.self.ref();
}

using tw::SelfArgs;

Ref enabled(PyObject *, SelfArgs &a) {
    set_prop(a.self, "disabled"_n, Py_False);
    return a.self.ref();
}

// click(self, handler=None, **kwargs): captures ui::ChainCaptures.
Ref click(PyObject *fn, ui::ChainArgs &a) { return ui::start_chain(fn, a, "click"_n, "button", kButtonCheck); }

// ---------------------------------------------------------------- button

struct ButtonArgs : tw::Params {
    tw::Arg label{"label"};
    tw::Arg block{"block", false};
    tw::VarKw kwargs{"kwargs"};
};

// The style object: the base entries, then the declarations of `style`.
Ref style_object(bool block, Handle style) {
    Ref so =
        tw::dict({{"cursor"_n, "pointer"_n}, {"user-select"_n, "none"_n}, {"width"_n, block ? "100%"_n : "auto"_n}});
    if (!tw::truthy(style)) return so;
    if (!PyUnicode_Check(style)) tw::getattr(style, "split"_n);  // the AttributeError of a non-text style
    for (std::string_view piece : tw::split(tw::utf8(style), ";")) {
        piece = tw::strip(piece);
        tw::Parts parts = tw::partition(piece, ":");
        if (!parts.found) continue;
        tw::setitem(so, tw::str(tw::strip(parts.head)), tw::str(tw::strip(parts.tail)));
    }
    return so;
}

Ref button(PyObject *fn, ButtonArgs &a) {
    auto c = tw::captures<ButtonCaptures>(fn);
    PyObject *kwargs = a.kwargs;
    const bool any_keywords = PyDict_GET_SIZE(kwargs) > 0;
    // Its own keywords, the Element Plus button's options and the record's.
    if (any_keywords) {
        ui::check_keywords(fn, "button", kwargs,
                           {"onclick", "eventData", "icon", "rightIcon", "iconSize", "iconColor", "style", "css_class",
                            "className", "type", "size", "plain", "text", "bg", "link", "round", "circle", "loading",
                            "loading_icon", "disabled", "autofocus", "native_type", "auto_insert_space", "color",
                            "dark", "tag", "data", "handlers", "visible", "class_", "with_context"});
    }
    auto pop = [&](PyObject *name, PyObject *dflt) {
        return any_keywords ? tw::dict_pop(kwargs, name, dflt) : Ref::borrow(dflt);
    };
    Ref onclick = pop("onclick"_n, Py_None);
    Ref event_data = pop("eventData"_n, Py_None);
    Ref icon = pop("icon"_n, ""_n);
    Ref right_icon = pop("rightIcon"_n, ""_n);
    Ref default_size = tw::integer(14);
    Ref icon_size = pop("iconSize"_n, default_size);
    Ref icon_color = pop("iconColor"_n, "currentColor"_n);
    const bool block = tw::truthy(a.block);

    Ref style = pop("style"_n, ""_n);
    Ref styles = !block && !tw::truthy(style) ? tw::steal(PyDict_Copy(c.style_base)) : style_object(block, style);
    Ref data;
    if (!block && PyDict_GET_SIZE(kwargs) == 0) {
        // The common case: the keys of a plain button, in their order.
        data = tw::steal(PyDict_Copy(c.data_base));
        const std::pair<PyObject *, PyObject *> items[] = {
            {"label"_n, a.label},      {"rightIcon"_n, right_icon}, {"icon"_n, icon},
            {"iconSize"_n, icon_size}, {"iconColor"_n, icon_color}, {"styleObject"_n, styles},
        };
        for (auto [key, value] : items) tw::check(PyDict_SetItem(data, key, value));
    } else {
        data = tw::dict({{"label"_n, a.label},
                         {"rightIcon"_n, right_icon},
                         {"icon"_n, icon},
                         {"iconSize"_n, icon_size},
                         {"iconColor"_n, icon_color}});
        if (block) tw::setitem(data, "block"_n, Py_True);
        tw::setitem(data, "styleObject"_n, styles);
        ui::add_kebab(data, kwargs, {"css_class"_n, "className"_n});
        tw::setitem(data, "_css"_n, kStyleSheet);
    }

    Ref cell, handlers = tw::none();
    if (tw::truthy(onclick)) {
        cell = tw::new_cell();
        const Py_ssize_t argcount = tw::parameter_count(onclick, tw::fn_global(fn, "inspect"_n));
        Ref wrapper = tw::closure_with_state<ClickCaptures>(tw::local<wrapped_click>(fn), ClickState{argcount}, cell,
                                                            onclick, event_data);
        handlers = tw::dict({{"click"_n, wrapper}});
    }
    // vuetify(template, data=..., handlers=..., with_context=False, **kwargs)
    Ref handle = ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers", "with_context">(),
                                 {data, handlers, Py_False}, kwargs);

    Ref click_fn = event_data.is_none()
                       ? Ref::borrow(tw::cell_get(c.click_plain))
                       : tw::closure<ui::ChainCaptures>(tw::local<click>(fn), event_data, c.build, c.guard);
    const std::pair<PyObject *, PyObject *> methods[] = {
        {"loading"_n, tw::local<loading>(fn)},
        {"caption"_n, tw::local<caption>(fn)},
        {"disabled"_n, tw::local<disabled>(fn)},
        {"enabled"_n, tw::local<enabled>(fn)},
        {"click"_n, click_fn.get()},
    };
    // Plain attributes of the handle, as assigning a callable stores them:
    // straight into its instance dict.
    PyObject **dict = tw::compat::dict_ptr(handle);
    if (dict != nullptr && *dict == nullptr) tw::steal(PyObject_GenericGetDict(handle, nullptr));
    for (auto [name, func] : methods) {
        Ref bound = tw::steal(PyMethod_New(func, handle));
        if (dict != nullptr && *dict != nullptr) {
            tw::check(PyDict_SetItem(*dict, name, bound));
        } else {
            tw::setattr(handle, name, bound);
        }
    }
    return handle;
}

// ---------------------------------------------------------------- button_group

constinit ui::Template kGroupTemplate{
    R"TW(<el-button-group :direction="data.direction" v-show="data.visible"></el-button-group>)TW"};

struct GroupArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref button_group(PyObject *fn, GroupArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs);
    tw::setitem(data, "visible"_n, tw::kwarg(kwargs, "visible"_n, Py_True));
    PyObject *direction = tw::dict_get(kwargs, "direction"_n);
    Ref own = direction ? Ref() : tw::mapping_get(data, "direction"_n);
    tw::setitem(data, "direction"_n, direction ? direction : own ? own.get() : "horizontal"_n);
    return ui::make_widget(fn, kGroupTemplate, {}, tw::names<"data", "with_context">(), {data, Py_True});
}

// ---------------------------------------------------------------- button_toggle

// The toggle bar draws its buttons from the data ("items": pairs of label
// and value; labels as interpolated text, values as bound data), so no item
// becomes template code.  The settings `rounded` and `density` are placed
// as escaped attribute text, `multiple` as true or false.
constinit ui::Template kToggleTemplate{R"TW(<v-btn-toggle v-model="data.text"
  color="lightgray"
  rounded="0"
  density="compact"
  group
  :multiple="false"
  \@update:modelValue="console.log($event);onserver('change', $event)">
  <v-btn v-for="(item, i) in data.items" :key="i" class="text-grey-darken-1" :value="item[1]">
    {{ item[0] }}
  </v-btn>
</v-btn-toggle>)TW"};

// The same with other settings, built per call around the three values.
constexpr std::string_view kToggleOpen = "<v-btn-toggle v-model=\"data.text\"\n  color=\"lightgray\"\n  rounded=\"";
constexpr std::string_view kToggleDensity = "\"\n  density=\"";
constexpr std::string_view kToggleMultiple = "\"\n  group\n  :multiple=\"";
constexpr std::string_view kToggleRest =
    "\"\n  \\@update:modelValue=\"console.log($event);onserver('change', $event)\">\n"
    "  <v-btn v-for=\"(item, i) in data.items\" :key=\"i\" class=\"text-grey-darken-1\" :value=\"item[1]\">\n"
    "    {{ item[0] }}\n"
    "  </v-btn>\n"
    "</v-btn-toggle>";

Ref toggle_template(Handle rounded, Handle density, bool multiple) {
    if (tw::name_is(rounded, "0"_n) && tw::name_is(density, "compact"_n) && !multiple) {
        return Ref::borrow(kToggleTemplate);
    }
    std::string text(kToggleOpen);
    text += ui::escaped(rounded);
    text += kToggleDensity;
    text += ui::escaped(density);
    text += kToggleMultiple;
    text += multiple ? "true" : "false";
    text += kToggleRest;
    return tw::str(text);
}

// An entry of the item list as a pair (label, value): a tuple or list of
// two is taken as it is; anything else must unpack into exactly two values,
// as Python's `label, value = entry` does (with its errors), and becomes
// the tuple of them.
Ref toggle_pair(PyObject *entry) {
    if ((PyTuple_Check(entry) || PyList_Check(entry)) && Py_SIZE(entry) == 2) return Ref::borrow(entry);
    if (Py_TYPE(entry)->tp_iter == nullptr && !PySequence_Check(entry)) {
        tw::raise(PyExc_TypeError, "cannot unpack non-iterable %s object", Py_TYPE(entry)->tp_name);
    }
    Ref got[3];
    int n = 0;
    for (Ref v : tw::iterate(entry)) {
        got[n++] = std::move(v);
        if (n == 3) break;
    }
    if (n < 2) tw::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", n);
    if (n > 2) tw::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    return tw::tuple({got[0], got[1]});
}

// The value a toggle button offers: the second of its pair (a text entry,
// which a script may put into "items" itself, offers itself).
PyObject *toggle_value(PyObject *entry) {
    if ((PyTuple_Check(entry) || PyList_Check(entry)) && Py_SIZE(entry) == 2) {
        return PySequence_Fast_GET_ITEM(entry, 1);
    }
    return entry;
}

// `value` is the value of one of the buttons of the toggle's current items.
bool toggle_has(Handle data, PyObject *value) {
    Ref items = tw::mapping_get(data, "items"_n);
    if (!items || !PyList_Check(items.get())) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        if (tw::equal(toggle_value(PyList_GET_ITEM(items.get(), i)), value)) return true;
    }
    return false;
}

// A single-choice toggle sends one of its button values, or None when the
// selected button is clicked again.
ui::Refusal check_one(Handle data, Handle value) {
    if (value.get() == Py_None || toggle_has(data, value)) return {};
    return {ui::Refusal::not_among, ui::shown(value) + " is not among the buttons"};
}

// A multiple-choice toggle sends the list of its selected button values.
ui::Refusal check_several(Handle data, Handle value) {
    if (!PyList_Check(value.get())) return ui::wrong_type(value, "a list");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.get()); ++i) {
        if (!toggle_has(data, PyList_GET_ITEM(value.get(), i))) {
            return {ui::Refusal::not_among, ui::shown(value) + " is not among the buttons"};
        }
    }
    return {};
}

// The toggle has no flag that closes it.
constexpr ui::Rules kOneRules{"button_toggle", 0, check_one};
constexpr ui::Rules kSeveralRules{"button_toggle", 0, check_several};

struct ToggleCaptures : tw::Captures {
    tw::Capture cell{"cell"};  // of the handle, filled once it is made
    tw::Capture onchange{"onchange"};
    tw::Capture multiple{"multiple"};  // True or False
};

// wrapped_change(event): the selection mirrored into "text" (an item write:
// the refresh after the handler carries it, so the selection does not snap
// back), then `onchange` with the event.
Ref wrapped_change(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ToggleCaptures>(fn);
    const ui::Rules &rules = c.multiple.get() == Py_True ? kSeveralRules : kOneRules;
    auto ev = ui::accept(fn, c.cell, a.event, "change"_n, rules);
    if (!ev) return tw::none();
    tw::setitem(ev->data, "text"_n, ev->value);
    tw::call(c.onchange, a.event);
    return tw::none();
}

struct ToggleArgs : tw::Params {
    tw::Arg items{"items", nullptr};
    tw::Arg value{"value", 0};
    tw::Arg onchange{"onchange", nullptr};
    tw::VarKw kwargs{"kwargs"};
};

Ref button_toggle(PyObject *fn, ToggleArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs);
    tw::setitem(data, "text"_n, a.value);
    Ref given = a.items.get() == Py_None
                    ? tw::list({tw::tuple({"Default"_n, "default"_n}), tw::tuple({"Primary"_n, "primary"_n})})
                    : Ref::borrow(a.items);
    // Text entries become pairs first; the others are checked once the list
    // is in the data.
    Ref items = tw::steal(PyList_New(0));
    for (Ref entry : tw::iterate(given)) {
        tw::append(items, PyUnicode_Check(entry.get()) ? tw::tuple({entry, entry}) : entry);
    }
    tw::setitem(data, "items"_n, items);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *entry = PyList_GET_ITEM(items.get(), i);
        Ref pair = toggle_pair(entry);
        if (pair.get() != entry) tw::check(PyList_SetItem(items, i, pair.release()));
    }
    Ref rounded = Ref::borrow(tw::kwarg(kwargs, "rounded"_n, "0"_n));
    Ref density = Ref::borrow(tw::kwarg(kwargs, "density"_n, "compact"_n));
    const bool multiple = tw::truthy(tw::kwarg(kwargs, "multiple"_n, Py_False));
    Ref tpl = toggle_template(rounded, density, multiple);

    Ref handlers = tw::none(), cell;
    if (tw::truthy(a.onchange)) {
        cell = tw::new_cell();
        Ref wrapper =
            tw::closure<ToggleCaptures>(tw::local<wrapped_change>(fn), cell, a.onchange, tw::boolean(multiple));
        handlers = tw::dict({{"change"_n, wrapper}});
    }
    return ui::make_widget(fn, tpl, cell, tw::names<"data", "handlers", "with_context">(), {data, handlers, Py_False});
}

}  // namespace

TW_MODULE(button, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`button`: a clickable button whose `onclick` runs on every click; its handle\n"
                           "switches loading, caption and disabled state and attaches event chains."));
    tw::set_global(m, "inspect", tw::import("inspect"));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::from_import(m, "..tw_core.eventlink", {"EventChain"});
    tw::call(tw::getattr(m, "myprint"_n), "this is module button"_n);

    const tw::FnDef locals[] = {
        tw::fn<wrapped_click>("wrapped_click", "Run `onclick` for one click."),
        tw::fn<loading>("loading",
                        "Switch the loading state on (showing `value` when it is a text, else\n"
                        "`loading_text`) or, with False, off (restoring the caption).  Returns\n"
                        "the button."),
        tw::fn<caption>("caption", "Show `new_caption`.  Returns the button."),
        tw::fn<disabled>("disabled", "Disable the button (or enable it with False)."),
        tw::fn<enabled>("enabled", "Enable the button.  Returns the button."),
        tw::fn<click>("click",
                      "Start an event chain on the button's click with `handler` (or the\n"
                      "keyword `fn`, with `inputs` and `outputs`) as its first step; returns\n"
                      "the chain, whose `then` adds further steps."),
    };
    Ref click_plain = tw::new_cell();
    Ref data_base = tw::dict({{"label"_n, Py_None},
                              {"rightIcon"_n, ""_n},
                              {"icon"_n, ""_n},
                              {"iconSize"_n, tw::integer(14)},
                              {"iconColor"_n, "currentColor"_n},
                              {"styleObject"_n, Py_None},
                              {"_css"_n, kStyleSheet}});
    Ref style_base = style_object(false, ""_n);
    const tw::Handle more[] = {click_plain, data_base, style_base};
    Ref func = ui::define_with_chain(
        m,
        tw::fn<button>("button",
                       "A button with the caption `label`; `onclick` runs on every click.\n"
                       "\n"
                       "Keywords: label (required), block (False: True spans the full width),\n"
                       "onclick (None), eventData (None: handed to `onclick` as the event's data),\n"
                       "icon (\"\": an Element Plus icon name, or \"bi-...\" for Bootstrap Icons),\n"
                       "rightIcon (\"\": an icon after the caption), iconSize (14), iconColor\n"
                       "(\"currentColor\"), style (\"\": CSS text), css_class / className (class names).\n"
                       "Every other keyword is an attribute of the el-button, \"_\" written \"-\":\n"
                       "type (\"primary\", \"success\", ...), size (\"small\", \"large\"), plain, round,\n"
                       "circle, link, text, disabled (False), loading (False).\n"
                       "Events: \"click\" (a click) runs `onclick`, then the steps of its chains.\n"
                       "Returns the handle: loading(value=True, loading_text=None),\n"
                       "caption(new_caption), disabled(value=True), enabled(), click(handler)\n"
                       "(an event chain whose `then` adds steps)."),
        locals, more);
    auto c = tw::captures<ButtonCaptures>(func);
    tw::cell_set(click_plain, tw::closure<ui::ChainCaptures>(tw::local<click>(func), Py_None, c.build, c.guard));

    const tw::FnDef group_functions[] = {
        tw::fn<button_group>("button_group",
                             "A button group: the buttons made in a `with` block on it, side by side.\n"
                             "\n"
                             "Keywords (keyword arguments only): direction (\"horizontal\" or \"vertical\";\n"
                             "a \"direction\" already in `data` when not given), visible (True), data.\n"
                             "Sends no events."),
    };
    tw::define(m, group_functions);
    const tw::FnDef toggle_locals[] = {
        tw::fn<wrapped_change>("wrapped_change", "Keep the new selection and call `onchange`."),
    };
    tw::define_with_locals(m,
                           tw::fn<button_toggle>("button_toggle",
                                                 "A bar of toggle buttons; `onchange` receives each change.\n"
                                                 "\n"
                                                 "Keywords: items (None: [(\"Default\", \"default\"), (\"Primary\", \"primary\")];\n"
                                                 "pairs of label and value, or texts), value (0: the selected value, a list\n"
                                                 "with `multiple`), onchange (None), multiple (False), rounded (\"0\"), density\n"
                                                 "(\"compact\"), data.\n"
                                                 "Events: \"change\" (value: the selected value, or the list of them with\n"
                                                 "`multiple`) stores it, then runs `onchange`; a value no button offers is\n"
                                                 "refused."),
                           toggle_locals);
}
