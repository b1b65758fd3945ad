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
using tw::Ref;
namespace ui = tw::widgets;

namespace {

PyObject *template_text() {
    return R"TPL(<v-sheet :width=data.width :border=data.border>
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
</v-sheet>)TPL"_n;
}

// What the change wrapper captures, by name.
enum Capture : Py_ssize_t { kCell, kEventData, kOnchange };
// What `itempane` captures: the wrapper's prototype.
enum Proto : Py_ssize_t { kWrapper };

// The position a selection names: its "id", an int (not a bool) that is a
// position of `items` (a list); -1 otherwise.
Py_ssize_t position_in(PyObject *selection, PyObject *items) {
    if (!PyDict_Check(selection) || !PyList_Check(items)) return -1;
    Ref id = tw::mapping_get(selection, "id"_n);
    if (!id || !PyLong_Check(id.get()) || PyBool_Check(id.get())) return -1;
    const Py_ssize_t at = PyLong_AsSsize_t(id);
    if (at == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return -1;
    }
    return at >= 0 && at < PyList_GET_SIZE(items) ? at : -1;
}

// wrap_change(event)
Ref wrap_change(PyObject *fn, ui::EventArgs &a) {
    PyObject *handle = ui::handle_in(fn);
    Ref selection = tw::getattr(a.event, "value"_n);
    // Standard output sees the repr: no control characters of the browser's
    // text reach the terminal.
    ui::say(fn, ui::shown_repr(selection, 200));
    Ref data = ui::data_of(handle);
    Ref items = tw::mapping_get(data, "items"_n);
    const Py_ssize_t at = position_in(selection, items ? items.get() : Py_None);
    if (at < 0) {
        ui::refuse_value(fn, "itempane", "mychange"_n, handle, selection, "an item of the list");
        return tw::none();
    }
    Ref position = tw::integer(at);
    Ref text = tw::getitem(Ref::borrow(PyList_GET_ITEM(items.get(), at)), "text"_n);
    tw::setattr(a.event, "index"_n, position);
    tw::setattr(a.event, "value"_n, text);
    // The highlight follows the selection on the server too, so no refresh
    // moves it back.
    tw::setitem(data, "selected"_n, position);
    tw::setattr(handle, "value"_n, text);
    tw::setattr(handle, "index"_n, position);
    Ref event = ui::with_event_data(fn, a.event, tw::capture(fn, kEventData));
    PyObject *onchange = tw::capture(fn, kOnchange);
    if (onchange != Py_None) tw::call(onchange, event);
    return tw::none();
}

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
    Ref wrapper = tw::make_closure(tw::capture(fn, kWrapper),
                                   {cell, event_data, tw::kwarg(kwargs, "onchange"_n, Py_None)});
    Ref handlers =
        tw::dict({{"mychange"_n, wrapper}, {"myaction"_n, tw::kwarg(kwargs, "onaction"_n, Py_None)}});
    return ui::make_widget(fn, template_text(), cell,
                           {{"data"_n, data}, {"eventData"_n, event_data}, {"handlers"_n, handlers}});
}

}  // namespace

TW_MODULE(itempane, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`itempane`: a selectable list of items with icons; `onchange` receives each\n"
                           "selection, `onaction` each click on an item's action button."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.utils", {"handle_event_data"});

    Ref wrapper = tw::make_function(
        m, tw::fn<wrap_change>("wrap_change", "Mirror the selected item into the widget and call `onchange`."),
        "itempane.<locals>.wrap_change");
    Ref proto = tw::make_function(
        m, tw::fn<itempane>("itempane",
                            "A list of `items` (dicts with \"text\" and \"icon\") under the subheader\n"
                            "`label`; `onchange` runs after each selection, `onaction` on each click of\n"
                            "an item's action button (with `more`)."));
    tw::set_global(m, "itempane", tw::make_closure(proto, {wrapper}));
}
