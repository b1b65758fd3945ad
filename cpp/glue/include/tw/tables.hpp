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
// Each table module keeps what is its own (its live data dict class, its
// updateData, the paged table's page-change handler) and makes its widget
// function with define_table(), which supplies everything else.
#pragma once

#include "tw/function.hpp"
#include "tw/widgets.hpp"

#include <span>

namespace tw::tables {

// What a handle method captures: the table's handle.
struct HandleCaptures : Captures {
    Capture handle{"handle"};
};

// What an event handler captures: the script's callable (or None).
struct CallbackCaptures : Captures {
    Capture callback{"callback"};
};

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

// The parameters of updateData(new_data) (the paged table's adds two).
struct NewDataArgs : Params {
    Arg new_data{"new_data"};
};

// `import <module> as <alias>` into module `m`, and the flag `flag` set to
// whether that worked (only an ImportError counts as not available; any
// other error fails the load).
void try_import(Handle m, const char *module, const char *alias, const char *flag);

// ---------------------------------------------------------------- the widget function

// The widget function `table(table_data=None, **kwargs)` of a table module,
// stored as its attribute "table" and returned: it builds the table
// component data (the paged table without "_border" and "empty_text", with
// "pagination"), the handlers, the widget, the live data dict (`table_dict`
// built from the handle's `_on_data_changed` and a copy of its data), its
// installed hooks and the handle methods setCurrent, clearSelection,
// toggleAllSelection, updateData and testme.  `own` are the module's local
// functions: "updateData" (HandleCaptures) and, for the paged table,
// "myonpagechange" (CallbackCaptures).
Ref define_table(Handle m, Handle table_dict, bool paged, std::span<const FnDef> own, const char *doc);

}  // namespace tw::tables
