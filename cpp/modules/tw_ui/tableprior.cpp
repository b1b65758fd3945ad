// Module tidewell.tw_ui.tableprior: the paged table.
//
// `table(table_data=None, **kwargs)` is the table widget (tw_ui.table) with
// a pagination bar under it.  The bar only reports: a change of page or of
// page size sends "onpagechange" with {"type": "current" | "size", "value"},
// which reaches the script's `onpagechange`; the script answers with
// `updateData(rows, total, current_page)`.  The table always shows every row
// it holds.  Differences from tw_ui.table: no cell is ever cleaned (a data
// frame still becomes row records, its cells in a form the JSON frame
// carries), there is no empty text, the live data dict derives from
// tw_core.template's and does its work in `_on_item_set`, and writing
// "tableData" through the data dict's `__setitem__` attribute also sets the
// pagination total.
//
// Loading takes `vuetify` and `send_message` from tw_core, `AutoUpdateDict`
// from tw_core.template and `myprint` from tw_core.print, prints the banner
// and sets PANDAS_AVAILABLE.  `testme` is a second name of `table`.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace tb = tw::tables;
namespace ui = tw::widgets;

namespace {

// A frame's records (cells not cleaned); any other value unchanged.
Ref rows_of(const tb::Libs &libs, tw::Handle value) {
    if (tb::is_frame(libs, value)) return tb::frame_records(libs, value, false);
    return Ref::borrow(value);
}

// ---------------------------------------------------------------- TableAutoUpdateDict

struct ItemArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
    tw::Arg value{"value"};
};

// _on_item_set(self, key, value): after an item assignment of "tableData",
// a frame's records in its place, then "columns" and "render_key" for rows.
Ref on_item_set(PyObject *fn, ItemArgs &a) {
    if (!tb::is_table_data(a.key) || a.value.is_none()) return tw::none();
    const tb::Libs libs = tb::libs_of(fn);
    Ref rows = Ref::borrow(a.value);
    if (tb::is_frame(libs, rows)) {
        if (tw::truthy(tw::getattr(rows, "empty"_n))) return tw::none();
        rows = tb::frame_records(libs, rows, false);
        tw::setitem(a.self, "tableData"_n, rows);
    }
    if (!tb::some_rows(rows)) return tw::none();
    tw::setitem(a.self, "columns"_n, tb::auto_columns(PyList_GET_ITEM(rows.get(), 0)));
    tw::setitem(a.self, "render_key"_n, tb::next_render_key(a.self));
    return tw::none();
}

constexpr const char *kDictQualname = "table.<locals>.TableAutoUpdateDict";

Ref make_table_dict(PyObject *m) {
    Ref base = tw::getattr(m, "AutoUpdateDict"_n);
    Ref cls = tw::make_class(m, "TableAutoUpdateDict",
                             "The paged table's data dict: an item assignment of \"tableData\" stores a\n"
                             "frame's records, rebuilds \"columns\" and raises \"render_key\".",
                             tw::dict(), base);
    tw::setattr(cls, "__qualname__"_n, tw::str(kDictQualname));
    tw::define_methods(m, cls, kDictQualname,
                       {tw::fn<on_item_set>("_on_item_set", "After an item assignment: the tableData rule.")});
    return cls;
}

// ---------------------------------------------------------------- handlers and methods

// myonpagechange(event); captures {onpagechange}.
Ref my_on_page_change(PyObject *fn, tw::widgets::EventArgs &a) {
    PyObject *callback = tw::captures<tb::CallbackCaptures>(fn).callback;
    if (!tw::truthy(callback)) return tw::none();
    Ref value = tw::dict();
    if (Ref own = tw::getattr_opt(a.event, "_data"_n)) {
        Ref v = tw::contains(own, "value"_n) ? tw::getitem(own, "value"_n) : Ref();
        Ref d = tw::contains(own, "data"_n) ? tw::getitem(own, "data"_n) : Ref();
        if (v && tw::truthy(v)) {
            value = v;
        } else if (d && tw::truthy(d)) {
            value = d;
        }
    } else if (Ref v = tw::getattr_opt(a.event, "value"_n); v && tw::truthy(v)) {
        value = v;
    } else if (Ref d = tw::getattr_opt(a.event, "data"_n); d && tw::truthy(d)) {
        value = d;
    } else if (PyDict_Check(a.event.get()) && PyDict_GET_SIZE(a.event.get()) > 0) {
        value = Ref::borrow(a.event);
    }
    return ui::call_back(fn, callback, value);
}

struct UpdateArgs : tb::NewDataArgs {
    tw::Arg total{"total", nullptr};
    tw::Arg current_page{"current_page", nullptr};
};

// updateData(new_data, total=None, current_page=None).  The writes go
// through the handle's `data` as the script's own would (the read pushes
// what is pending); the pagination record is written in place.
Ref update_data(PyObject *fn, UpdateArgs &a) {
    const tb::Libs libs = tb::libs_of(fn);
    if (tb::rows_empty(libs, a.new_data)) return tw::none();
    PyObject *handle = tw::captures<tb::HandleCaptures>(fn).handle;
    Ref rows = rows_of(libs, a.new_data);
    Ref data = ui::flushed_data(handle);
    tw::setitem(data, "tableData"_n, rows);
    tw::setitem(data, "columns"_n, tb::some_rows(rows) ? tb::auto_columns(PyList_GET_ITEM(rows.get(), 0)) : tw::list());
    tw::setitem(data, "render_key"_n, tb::next_render_key(data));
    Ref pagination = tw::getitem(data, "pagination"_n);
    Ref total = a.total.is_none() ? tw::steal(PyLong_FromSsize_t(tw::size(rows))) : Ref::borrow(a.total);
    tw::setitem(pagination, "total"_n, total);
    if (!a.current_page.is_none()) tw::setitem(pagination, "current_page"_n, a.current_page);
    return tw::none();
}

}  // namespace

TW_MODULE(tableprior, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The paged table: `table(rows, **options)` shows rows as a table with a\n"
                           "pagination bar that reports page and page-size changes (`onpagechange`);\n"
                           "`updateData(rows, total, current_page)` shows the page the script loaded."));
    tw::from_import(m, "..tw_core", {"vuetify", "send_message"});
    tw::from_import(m, "..tw_core.template", {"AutoUpdateDict"});
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), "this is module tableprior"_n);
    tb::try_import(m, "pandas", "pd", "PANDAS_AVAILABLE");

    const tw::FnDef own[] = {
        tw::fn<update_data>("updateData",
                            "Replace the rows, the columns and the render key; set the pagination\n"
                            "total (`total`, else the row count) and, when given, the current page."),
        tw::fn<my_on_page_change>("myonpagechange", "Call `onpagechange` with the page change."),
    };
    Ref fn = tb::define_table(m, make_table_dict(m), true, own,
                              "Show `table_data` (or the keyword `tableData` / `data`) as a table with a\n"
                              "pagination bar: the options of tw_ui.table (no empty text) plus `pagination`\n"
                              "(or total, page_size, current_page, page_sizes, layout, background,\n"
                              "hide_on_single_page) and `onpagechange`.  Returns the handle: setCurrent,\n"
                              "clearSelection, toggleAllSelection, updateData(new_data, total, current_page),\n"
                              "testme.");
    tw::set_global(m, "testme", fn);
}
