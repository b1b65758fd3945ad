// Module tidewell.tw_ui.table: the table widget.
//
// `table(table_data=None, **kwargs)` shows a list of row dicts or a pandas
// data frame as an Element Plus table.  The rows become plain row records
// (tw/tables.hpp: a frame's index as a column, missing cells as "", cells
// the JSON frame cannot carry as text), the columns come from the first row
// unless `columns` are given, and the handle is a `vuetify` widget whose data
// dict is then replaced by a `TableAutoUpdateDict`: writing "tableData" on
// it (item or attribute) normalises the new rows again (as cleaned copies),
// rebuilds the columns and raises "render_key", the table's Vue key, so the
// browser draws the table anew.
//
// The handle carries setCurrent(rowIndex), clearSelection() and
// toggleAllSelection() (component script calls "eval_js", the values as
// arguments of the script, never spliced into it), updateData(new_data) and
// testme(new_data).  A row click runs the script's `onrowclick` with the
// event (its value is the clicked row).
//
// Loading takes `vuetify` and `send_message` from tw_core, `AutoUpdateDict`
// from tw_core.vuetify and `myprint` from tw_core.print, prints the banner,
// and sets PANDAS_AVAILABLE / NP_AVAILABLE by trying pandas and numpy.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace tb = tw::tables;
namespace ui = tw::widgets;

namespace {

// ---------------------------------------------------------------- TableAutoUpdateDict

using Slot = int (*)(PyObject *, PyObject *, PyObject *);

// What the class's methods capture: the base class.
struct BaseCaptures : tw::Captures {
    tw::Capture base{"AutoUpdateDict"};
};

// The base class's item assignment or attribute rule.
Slot base_slot(PyObject *fn, int which) {
    auto *base = reinterpret_cast<PyTypeObject *>(tw::captures<BaseCaptures>(fn).base.get());
    return reinterpret_cast<Slot>(PyType_GetSlot(base, which));
}

// The table data write: normalised copies, then "columns" and "render_key"
// for a non-empty list, each through the base's item assignment.
void write_rows(PyObject *fn, PyObject *self, PyObject *value) {
    const tb::Libs libs = tb::libs_of(fn);
    Slot store = base_slot(fn, Py_mp_ass_subscript);
    Ref rows;
    if (tb::is_frame(libs, value)) {
        if (tw::truthy(tw::getattr(value, "empty"_n))) return;
        rows = tb::frame_records(libs, value, true);
    } else if (PyList_Check(value)) {
        rows = tb::clean_rows_copy(libs, value);
    } else {
        rows = Ref::borrow(value);
    }
    tw::check(store(self, "tableData"_n, rows));
    if (!tb::some_rows(rows)) return;
    Ref columns = tb::auto_columns(PyList_GET_ITEM(rows.get(), 0));
    tw::check(store(self, "columns"_n, columns));
    Ref key = tb::next_render_key(self);
    tw::check(store(self, "render_key"_n, key));
}

struct SetattrArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
    tw::Arg value{"value"};
};

Ref dict_setattr(PyObject *fn, SetattrArgs &a) {
    if (!tb::is_table_data(a.name) || a.value.is_none()) {
        tw::check(base_slot(fn, Py_tp_setattro)(a.self, a.name, a.value));
    } else {
        write_rows(fn, a.self, a.value);
    }
    return tw::none();
}

struct SetitemArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
    tw::Arg value{"value"};
};

Ref dict_setitem(PyObject *fn, SetitemArgs &a) {
    if (!tb::is_table_data(a.key) || a.value.is_none()) {
        tw::check(base_slot(fn, Py_mp_ass_subscript)(a.self, a.key, a.value));
    } else {
        write_rows(fn, a.self, a.value);
    }
    return tw::none();
}

constexpr const char *kDictQualname = "table.<locals>.TableAutoUpdateDict";

Ref make_table_dict(PyObject *m) {
    Ref base = tw::getattr(m, "AutoUpdateDict"_n);
    Ref cls = tw::make_class(m, "TableAutoUpdateDict",
                             "The table's data dict: writing \"tableData\" (item or attribute) stores the\n"
                             "rows normalised, rebuilds \"columns\" from the first row and raises\n"
                             "\"render_key\".",
                             tw::dict(), base);
    tw::setattr(cls, "__qualname__"_n, tw::str(kDictQualname));
    tw::define_method_closure(
        m, cls, kDictQualname,
        tw::fn<dict_setattr>("__setattr__", "Store the attribute; \"tableData\" is the table data write."), {base});
    tw::define_method_closure(
        m, cls, kDictQualname,
        tw::fn<dict_setitem>("__setitem__", "Store the item; \"tableData\" is the table data write."), {base});
    return cls;
}

// ---------------------------------------------------------------- updateData

// updateData(new_data).  Each write goes through the handle's `data`, as the
// script's own `handle.data[...] = ...` would: the read pushes what is
// pending, so the page follows the writes as they are made.
Ref update_data(PyObject *fn, tb::NewDataArgs &a) {
    const tb::Libs libs = tb::libs_of(fn);
    if (tb::rows_empty(libs, a.new_data)) return tw::none();
    PyObject *handle = tw::captures<tb::HandleCaptures>(fn).handle;
    Ref rows;
    if (tb::is_frame(libs, a.new_data)) {
        rows = tb::frame_records(libs, a.new_data, true);
    } else if (PyList_Check(a.new_data.get())) {
        rows = tb::clean_rows_copy(libs, a.new_data);
    } else {
        rows = Ref::borrow(a.new_data);
    }
    tw::setitem(ui::flushed_data(handle), "tableData"_n, rows);
    Ref columns = tb::some_rows(rows) ? tb::auto_columns(PyList_GET_ITEM(rows.get(), 0)) : tw::list();
    tw::setitem(ui::flushed_data(handle), "columns"_n, columns);
    Ref data = ui::flushed_data(handle);
    tw::setitem(data, "render_key"_n, tb::next_render_key(data));
    return tw::none();
}

}  // namespace

TW_MODULE(table, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The table widget: `table(rows, **options)` shows a list of row dicts or a\n"
                           "pandas data frame as a table whose rows can be replaced live\n"
                           "(`updateData`), selected from the script and clicked."));
    tw::from_import(m, "..tw_core", {"vuetify", "send_message"});
    tw::from_import(m, "..tw_core.vuetify", {"AutoUpdateDict"});
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), "this is module table"_n);
    tb::try_import(m, "pandas", "pd", "PANDAS_AVAILABLE");
    tb::try_import(m, "numpy", "np", "NP_AVAILABLE");

    const tw::FnDef own[] = {
        tw::fn<update_data>("updateData",
                            "Replace the rows (a list of row dicts or a data frame; an empty value\n"
                            "changes nothing), the columns and the render key."),
    };
    tb::define_table(m, make_table_dict(m), false, own,
                     "Show `table_data` (or the keyword `tableData` / `data`): a list of row dicts\n"
                     "or a data frame, as a table.  Options: border, stripe, height, width, style,\n"
                     "columns, row_class_name, highlight_current_row, show_selection,\n"
                     "show_overflow_tooltip, empty_text, table_layout, onrowclick.  Returns the\n"
                     "handle: setCurrent, clearSelection, toggleAllSelection, updateData, testme.");
}
