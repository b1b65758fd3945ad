// Module tidewell.tw_ui.itempane: the item pane.
//
// `itempane(items, label="", **kwargs)` draws a compact list of items (each
// a dict with "text" and "icon") in a framed Vuetify sheet, with an optional
// subheader and an optional action button on the item under the pointer.
//
// A click on an item reaches the change wrapper as "mychange": it prints the
// browser's selection (as its repr) on standard output, looks the item up by
// its position in the widget's current items, mirrors the position and the
// text into the widget data ("selected", then "value" and "index", each
// pushed) and calls the script's `onchange` with the event passed through
// `handle_event_data` (its `value` the item's text, its `index` the
// position).  A selection that names no item of the list is refused.
//
// A click on an item's action button sends "myaction" with that item
// ({"id": position, "text": text}) straight to the script's `onaction`.
//
// Like a Python module it imports `vuetify` from the tw_core namespace and
// `handle_event_data` from tw_core.utils at load, and looks them up in its
// globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(<v-sheet :width=data.width :border=data.border>
  <v-list density="compact" @click:select="(e) => {data.selected = e.id; onserver('mychange', e)}">
    <v-list-subheader v-if=data.label>{{data.label}}</v-list-subheader>
    <v-list-item v-for="(item, i) in data.items" :key="i" :value="i" color="primary"
      :active = "data.selected == i"
      @mouseenter.native="item.isHovered = true" @mouseleave.native="item.isHovered = false">
      <template v-slot:prepend>
        <v-icon :icon="item.icon"></v-icon>
      </template>
      <template v-slot:append v-if="data.moreActions && item.isHovered">
        <v-btn color="grey-lighten-1" icon="mdi-dots-horizontal" variant="text" density = "compact"
          @click.native.stop="() => {data.selected = i; onserver('myaction', {id: i, text: item.text})}"></v-btn>
      </template>
      <v-list-item-title v-text="item.text"></v-list-item-title>
    </v-list-item>
  </v-list>
</v-sheet>)TW"};

// ---------------------------------------------------------------- the handler

struct ChangeCaptures : tw::Captures {
    tw::Capture cell{"cell"};  // of the handle, filled once it is made
    tw::Capture event_data{"eventData"};
    tw::Capture onchange{"onchange"};
};

// The position a selection names: its "id", an int (not a bool) that is a
// position of `items` (a list); -1 otherwise.
Py_ssize_t position_in(Handle selection, PyObject *items) {
    if (!PyDict_Check(selection.get()) || items == nullptr || !PyList_Check(items)) return -1;
    Ref id = tw::mapping_get(selection, "id"_n);
    if (!id || !PyLong_Check(id.get()) || PyBool_Check(id.get())) return -1;
    const Py_ssize_t at = PyLong_AsSsize_t(id);
    if (at == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return -1;
    }
    return at >= 0 && at < PyList_GET_SIZE(items) ? at : -1;
}

// The selection names an item of the widget's current items.
ui::Refusal check_value(Handle data, Handle value) {
    Ref items = tw::mapping_get(data, "items"_n);
    if (position_in(value, items.get()) >= 0) return {};
    return {ui::Refusal::not_among, ui::shown(value) + " names no item of the list"};
}

// The pane has no flag that closes it.
constexpr ui::Rules kRules{"itempane", 0, check_value};

// wrap_change(event): print the selection, look its item up in the current
// items, mirror position and text ("selected", then "value" and "index",
// each pushed), then call `onchange` with the event passed through
// `handle_event_data`.
Ref wrap_change(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<ChangeCaptures>(fn);
    // Standard output sees the repr: no control characters of the browser's
    // text reach the terminal.
    ui::say(fn, ui::shown_str(tw::getattr(a.event, "value"_n), 200));
    auto ev = ui::accept(fn, c.cell, a.event, "mychange"_n, kRules);
    if (!ev) return tw::none();
    Ref items = tw::mapping_get(ev->data, "items"_n);
    const Py_ssize_t at = position_in(ev->value, items.get());
    Ref position = tw::integer(at);
    Ref text = tw::getitem(Ref::borrow(PyList_GET_ITEM(items.get(), at)), "text"_n);
    tw::setattr(a.event, "index"_n, position);
    tw::setattr(a.event, "value"_n, text);
    // The highlight follows the selection on the server too, so no refresh
    // moves it back.
    tw::setitem(ev->data, "selected"_n, position);
    tw::setattr(ev->handle, "value"_n, text);
    tw::setattr(ev->handle, "index"_n, position);
    Ref event = ui::with_event_data(fn, a.event, c.event_data);
    if (!c.onchange.is_none()) tw::call(c.onchange, event);
    return tw::none();
}

// ---------------------------------------------------------------- itempane

struct ItempaneArgs : tw::Params {
    tw::Arg items{"items"};
    tw::Arg label{"label", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref itempane(PyObject *fn, ItempaneArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref zero = tw::integer(0), width = tw::integer(200);
    Ref data = tw::dict({
        {"items"_n, a.items},
        {"label"_n, a.label},
        {"selected"_n, zero},
        {"border"_n, tw::kwarg(kwargs, "border"_n, Py_True)},
        {"width"_n, tw::kwarg(kwargs, "width"_n, width)},
        {"moreActions"_n, tw::kwarg(kwargs, "more"_n, Py_False)},
    });
    PyObject *event_data = tw::kwarg(kwargs, "eventData"_n, Py_None);
    Ref cell = tw::new_cell();
    Ref onchange = tw::closure<ChangeCaptures>(tw::local<wrap_change>(fn), cell, event_data,
                                               tw::kwarg(kwargs, "onchange"_n, Py_None));
    // The action goes straight to the script's `onaction`.
    Ref handlers = tw::dict({{"mychange"_n, onchange}, {"myaction"_n, tw::kwarg(kwargs, "onaction"_n, Py_None)}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "eventData", "handlers">(),
                           {data, event_data, handlers});
}

}  // namespace

TW_MODULE(itempane, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`itempane`: a selectable list of items with icons; `onchange` receives each\n"
                           "selection, `onaction` each click on an item's action button."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});
    const tw::FnDef locals[] = {
        tw::fn<wrap_change>("wrap_change", "Mirror the selected item into the widget and call `onchange`."),
    };
    tw::define_with_locals(m,
                           tw::fn<itempane>("itempane",
                                            "A list of `items` (dicts with \"text\" and \"icon\") under the subheader\n"
                                            "`label`; `onchange` runs after each selection, `onaction` on each click of\n"
                                            "an item's action button (with `more`)."),
                           locals);
}
