// What the two table widget modules (tw_ui.table and its paged variant
// tw_ui.tableprior) share: turning rows into plain row records, the
// automatic columns, the width rule, the component script calls and the
// handle methods and installed hooks both attach.
//
// Rows.  A pandas data frame becomes one new dict per row (the index reset
// into a column first); its column labels become the records' keys as text.
// A list keeps its order; its dict rows are cleaned in place or replaced by
// cleaned copies; other rows pass through.  Cleaning turns a missing cell
// (None; with pandas whatever `pd.isna` calls missing; with numpy a float
// that is infinite or NaN) into "".  Cells the JSON frame cannot carry
// (dates, times, Decimal, numpy scalars, ...) go as their text (ISO 8601
// for dates and times), numpy numbers as plain numbers; a list, tuple or
// dict cell stays as it is.
//
// Which libraries count is read from the calling module at each call: its
// globals `PANDAS_AVAILABLE` with `pd`, and `NP_AVAILABLE` (absent: no
// numpy test of floats).
//
// Closures made from the bodies below read their captures at these places:
//   set_current, clear_selection, toggle_all_selection   {handle}
//   custom_data_setitem(_paged)                          {handle, saved callable}
//   custom_prop_setitem, custom_prop_setattr             {handle, saved callable}
//   testme                                               {updateData}
//   my_on_row_click                                      {onrowclick}
#pragma once

#include "tw/function.hpp"
#include "tw/widgets.hpp"

namespace tw::tables {

// Capture places of the closures above.
enum Capture : Py_ssize_t { kHandle = 0, kSaved = 1, kUpdate = 0, kCallback = 0 };

// The libraries of the calling module, as its flags say now.
struct Libs {
    PyObject *pd = nullptr;  // pandas (borrowed from the module's globals) or null
    bool numpy = false;
};
Libs libs_of(PyObject *fn);

// isinstance(v, pd.DataFrame) while pandas counts.
bool is_frame(const Libs &libs, Handle v);

// A frame's `empty`; any other value: not truthy.
bool rows_empty(const Libs &libs, Handle v);

// The records of a data frame: reset_index(), one dict per row with the
// column labels as text; cells cleaned when `clean`, always in a form the
// JSON frame carries.
Ref frame_records(const Libs &libs, Handle frame, bool clean);

// Every dict row of `rows` (a list) cleaned in place.
void clean_rows_in_place(const Libs &libs, Handle rows);

// A new list: each dict row replaced by a cleaned plain copy, other rows
// kept.
Ref clean_rows_copy(const Libs &libs, Handle rows);

// What `table` stores: a frame's records (cleaned), a list cleaned in place,
// any other value unchanged.
Ref rows_in_place(const Libs &libs, Handle value);

// One column record {"prop": key, "label": key.capitalize(), "sortable":
// False} per key of `first` (its `keys()`), in order.
Ref auto_columns(Handle first);

// `rows` is a list with at least one row.
bool some_rows(Handle rows);

// data.get("render_key", 0) + 1.
Ref next_render_key(Handle data);

// The table's CSS text from the `style` keyword and the stored `width`.
Ref width_style(Handle style, Handle width);

// `key` is the text "tableData".
bool is_table_data(PyObject *key);

// "call_method" {"cid", "method": "eval_js", "args", "script"} through the
// calling module's `send_message`.
void script_call(PyObject *fn, Handle handle, Handle args, PyObject *script);

// ---------------------------------------------------------------- handle methods

struct RowIndexArgs : Params {
    Arg rowIndex{"rowIndex"};
};
Ref set_current(PyObject *fn, RowIndexArgs &a);
Ref clear_selection(PyObject *fn, NoArgs &a);
Ref toggle_all_selection(PyObject *fn, NoArgs &a);

struct NewDataArgs : Params {
    Arg new_data{"new_data"};
};
// updateData(new_data) of the handle, captured.
Ref testme(PyObject *fn, NewDataArgs &a);

// The row-click handler: onrowclick(event) when onrowclick is true.
Ref my_on_row_click(PyObject *fn, widgets::EventArgs &a);

struct KeyValueArgs : Params {
    Arg key{"key"};
    Arg value{"value"};
};
struct NameValueArgs : Params {
    Arg name{"name"};
    Arg value{"value"};
};
// The data dict's own item assignment (captured) with a frame's records in
// place of a frame (an empty one: an empty list), whatever the key; then,
// for "tableData" and a non-empty list, "columns" from its first row and
// "render_key" one above the handle's data's.  The paged variant cleans no
// cell and also stores a new "pagination" record with the row count as its
// "total".
Ref custom_data_setitem(PyObject *fn, KeyValueArgs &a);
Ref custom_data_setitem_paged(PyObject *fn, KeyValueArgs &a);

// The saved item (attribute) assignment, then, for "tableData" with rows,
// handle.data["tableData"] = value.
Ref custom_prop_setitem(PyObject *fn, KeyValueArgs &a);
Ref custom_prop_setattr(PyObject *fn, NameValueArgs &a);

// ---------------------------------------------------------------- building a table

// The rows a table starts from: `table_data` unless None, else the keyword
// `tableData` if present, else `data` if present, else a new empty list.
Ref given_rows(PyObject *table_data, Handle kwargs);

// data[key] = value, then data["options"][key] = value (the same object).
void mirror(Handle data, PyObject *key, Handle value);

// What a table module gives `make_table_function`: its live data dict class,
// its updateData prototype and, for the paged table, its page-change handler
// prototype (None for the plain table).  Everything else both tables do the
// same way: the widget function `table(table_data=None, **kwargs)` made here
// builds the table component data (the paged table without "_border" and
// "empty_text", with "pagination"), the handlers, the widget, the live data
// dict, its hooks and the handle methods.
struct TableParts {
    Handle table_dict, update_data, page_change;
};
Ref make_table_function(Handle m, const TableParts &parts, const char *doc);

// The installed hooks of the handle's data dict: its `__setitem__` becomes
// a closure of `data_setitem_proto` over the handle and the dict's own item
// assignment; then, on `prop` (the same dict), `__setattr__` and
// `__setitem__` become the two hooks above over the handle and what they
// replace.
void install_hooks(Handle handle, Handle data_setitem_proto, Handle prop_setattr_proto, Handle prop_setitem_proto);

}  // namespace tw::tables
