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
                       "A button with the caption `label` (`block`: the full width).  `onclick` runs on\n"
                       "every click; `click(...)` on the handle attaches chains of callables."),
        locals, more);
    auto c = tw::captures<ButtonCaptures>(func);
    tw::cell_set(click_plain, tw::closure<ui::ChainCaptures>(tw::local<click>(func), Py_None, c.build, c.guard));
}
