// What the table widget modules share (tw/tables.hpp).
#include "tw/tables.hpp"

#include <datetime.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace tw::tables {

using namespace tw::literals;

// ---------------------------------------------------------------- libraries

Libs libs_of(PyObject *fn) {
    PyObject *g = fn_globals(fn);
    Libs libs;
    PyObject *pandas = dict_get(g, "PANDAS_AVAILABLE"_n);
    if (pandas != nullptr && truthy(pandas)) libs.pd = global(g, "pd"_n);
    PyObject *numpy = dict_get(g, "NP_AVAILABLE"_n);
    libs.numpy = numpy != nullptr && truthy(numpy);
    return libs;
}

bool is_frame(const Libs &libs, Handle v) {
    if (libs.pd == nullptr) return false;
    Ref frame_type = getattr(libs.pd, "DataFrame"_n);
    return check(PyObject_IsInstance(v, frame_type)) != 0;
}

bool rows_empty(const Libs &libs, Handle v) {
    if (is_frame(libs, v)) return truthy(getattr(v, "empty"_n));
    return !truthy(v);
}

bool is_table_data(PyObject *key) { return PyUnicode_Check(key) && name_is(key, "tableData"_n); }

// ---------------------------------------------------------------- cells

namespace {

// What the cell rule needs, looked up once per call of a row routine.
struct Cells {
    bool clean;
    bool numpy;      // infinity and NaN test of floats
    Ref isna, nat;   // pandas.isna and pandas.NaT while pandas counts
    Ref np_generic;  // numpy's scalar base, when numpy is loaded
    Ref np_number, np_bool;

    Cells(const Libs &libs, bool clean_) : clean(clean_), numpy(libs.numpy) {
        if (PyDateTimeAPI == nullptr) {
            PyDateTime_IMPORT;
            if (PyDateTimeAPI == nullptr) throw_error();
        }
        if (libs.pd != nullptr && clean) {
            isna = getattr(libs.pd, "isna"_n);
            nat = getattr(libs.pd, "NaT"_n);
        }
        // numpy scalars exist only once numpy is loaded: no import here.
        PyObject *np = PyImport_GetModule("numpy"_n);
        if (np == nullptr && PyErr_Occurred()) throw_error();
        if (np != nullptr) {
            Ref module = steal(np);
            np_generic = getattr(module, "generic"_n);
            np_number = getattr(module, "number"_n);
            np_bool = getattr(module, "bool_"_n);
        }
    }

    bool missing(PyObject *v) const {
        if (v == Py_None) return true;
        if (PyFloat_Check(v)) {
            const double d = PyFloat_AS_DOUBLE(v);
            if (std::isnan(d)) return isna || numpy;
            return numpy && std::isinf(d);
        }
        if (!isna) return false;
        if (PyUnicode_Check(v) || PyLong_Check(v)) return false;  // bool is an int
        if (v == nat.get()) return true;
        if (PyDateTime_Check(v) || PyDate_Check(v) || PyTime_Check(v) || PyDelta_Check(v)) return false;
        // Containers are cells of their own kind: not tested.
        if (PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v)) return false;
        return truthy(call(isna, v));
    }

    // The cell as the JSON frame carries it, or null when it already is so.
    Ref carried(PyObject *v) const {
        if (v == Py_None || PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v) || PyList_Check(v) ||
            PyTuple_Check(v) || PyDict_Check(v))
            return Ref();
        if (PyDateTime_Check(v) || PyDate_Check(v) || PyTime_Check(v)) return call_method(v, "isoformat"_n);
        if (np_generic && check(PyObject_IsInstance(v, np_generic)) != 0) {
            if (check(PyObject_IsInstance(v, np_number)) != 0 || check(PyObject_IsInstance(v, np_bool)) != 0)
                return call_method(v, "item"_n);
        }
        return str_of(v);
    }

    // The replacement of cell `v`, or null to keep it.
    Ref rule(PyObject *v) const {
        if (clean && missing(v)) return Ref::borrow(""_n);
        return carried(v);
    }
};

// Cleans the values of one dict row in place.
void clean_row(const Cells &cells, PyObject *row) {
    if (PyDict_CheckExact(row)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        // Storing under a key the dict holds never resizes it: the walk goes on.
        while (PyDict_Next(row, &pos, &key, &value)) {
            // Held while the rule runs: a cell's own code (str, isoformat) cannot free them.
            Ref k = Ref::borrow(key), v = Ref::borrow(value);
            if (Ref r = cells.rule(v)) check(PyDict_SetItem(row, k, r));
        }
        return;
    }
    Ref items = steal(PyDict_Items(row));
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        if (Ref r = cells.rule(PyTuple_GET_ITEM(pair, 1))) setitem(row, PyTuple_GET_ITEM(pair, 0), r);
    }
}

Ref cleaned_copy(const Cells &cells, PyObject *row) {
    Ref copy = steal(PyDict_New());
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(row, &pos, &key, &value)) {
        Ref k = Ref::borrow(key), v = Ref::borrow(value);  // held while the rule runs
        Ref r = cells.rule(v);
        check(PyDict_SetItem(copy, k, r ? r.get() : v.get()));
    }
    return copy;
}

// ISO 8601 text of a naive datetime64[ns] value, as pandas' Timestamp.isoformat() writes it:
// "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when there are microseconds and no further
// nanoseconds, ".fffffffff" when there are nanoseconds.
Ref iso_of_ns(long long ns) {
    constexpr long long kPerSecond = 1'000'000'000LL, kPerDay = 86'400LL;
    long long secs = ns / kPerSecond, frac = ns % kPerSecond;
    if (frac < 0) {
        frac += kPerSecond;
        secs -= 1;
    }
    long long days = secs / kPerDay, sod = secs % kPerDay;
    if (sod < 0) {
        sod += kPerDay;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day, sod / 3600,
                          sod / 60 % 60, sod % 60);
    if (frac % 1000 != 0) {
        n += std::snprintf(buf + n, sizeof buf - n, ".%09lld", frac);
    } else if (frac != 0) {
        n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", frac / 1000);
    }
    return steal(PyUnicode_FromStringAndSize(buf, n));
}

}  // namespace

// ---------------------------------------------------------------- rows

Ref frame_records(const Libs &libs, Handle frame, bool clean) {
    const Cells cells(libs, clean);
    Ref flat = call_method(frame, "reset_index"_n);
    Ref labels = steal(PySequence_List(getattr(flat, "columns"_n).get()));
    const Py_ssize_t ncol = PyList_GET_SIZE(labels.get());
    const Py_ssize_t nrow = size(flat);
    Ref iloc = getattr(flat, "iloc"_n);
    Ref all = steal(PySlice_New(nullptr, nullptr, nullptr));
    std::vector<Ref> keys, columns;
    std::vector<bool> stamps;  // naive datetime64[ns] columns: their values as int64 nanoseconds
    keys.reserve(ncol);
    columns.reserve(ncol);
    for (Py_ssize_t j = 0; j < ncol; ++j) {
        PyObject *label = PyList_GET_ITEM(labels.get(), j);
        keys.push_back(PyUnicode_Check(label) ? Ref::borrow(label) : str_of(label));
        Ref at = tuple({all, steal(PyLong_FromSsize_t(j))});
        Ref column = getitem(iloc, at);
        const bool stamp =
            truthy(steal(PyObject_RichCompare(getattr(column, "dtype"_n).get(), "datetime64[ns]"_n, Py_EQ)));
        stamps.push_back(stamp);
        // The column's cells as Python objects, as to_dict("records") gives them (the
        // timestamps of a naive datetime column as their nanoseconds, written below as the
        // text that Timestamp.isoformat() gives).
        Ref values = stamp ? call_method(call_method(getattr(column, "values"_n), "view"_n, "i8"_n), "tolist"_n)
                           : call_method(column, "tolist"_n);
        if (!PyList_Check(values.get()) || PyList_GET_SIZE(values.get()) != nrow)
            throw std::runtime_error("a column of the frame does not hold one cell per row");
        columns.push_back(std::move(values));
    }
    Ref records = steal(PyList_New(nrow));
    for (Py_ssize_t i = 0; i < nrow; ++i) {
        Ref record = steal(PyDict_New());
        for (Py_ssize_t j = 0; j < ncol; ++j) {
            PyObject *v = PyList_GET_ITEM(columns[j].get(), i);
            if (stamps[j]) {
                const long long ns = PyLong_AsLongLong(v);
                if (ns == -1 && PyErr_Occurred()) throw_error();
                const bool nat = ns == std::numeric_limits<long long>::min();
                Ref text = nat ? Ref::borrow(clean && libs.pd != nullptr ? ""_n : "NaT"_n) : iso_of_ns(ns);
                check(PyDict_SetItem(record, keys[j], text));
                continue;
            }
            Ref r = cells.rule(v);
            check(PyDict_SetItem(record, keys[j], r ? r.get() : v));
        }
        PyList_SET_ITEM(records.get(), i, record.release());
    }
    return records;
}

void clean_rows_in_place(const Libs &libs, Handle rows) {
    const Cells cells(libs, true);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.get()); ++i) {
        Ref row = Ref::borrow(PyList_GET_ITEM(rows.get(), i));
        if (PyDict_Check(row.get())) clean_row(cells, row);
    }
}

Ref clean_rows_copy(const Libs &libs, Handle rows) {
    const Cells cells(libs, true);
    const Py_ssize_t n = PyList_GET_SIZE(rows.get());
    Ref out = steal(PyList_New(0));
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(rows.get()); ++i) {
        Ref row = Ref::borrow(PyList_GET_ITEM(rows.get(), i));
        append(out, PyDict_Check(row.get()) ? cleaned_copy(cells, row) : row);
    }
    return out;
}

Ref rows_in_place(const Libs &libs, Handle value) {
    if (is_frame(libs, value)) return frame_records(libs, value, true);
    if (PyList_Check(value.get())) clean_rows_in_place(libs, value);
    return Ref::borrow(value);
}

Ref auto_columns(Handle first) {
    Ref out = steal(PyList_New(0));
    for (Ref key : iterate(call_method(first, "keys"_n))) {
        Ref label = call_method(key, "capitalize"_n);
        append(out, dict({{"prop"_n, key}, {"label"_n, label}, {"sortable"_n, Py_False}}));
    }
    return out;
}

bool some_rows(Handle rows) { return PyList_Check(rows.get()) && PyList_GET_SIZE(rows.get()) > 0; }

Ref next_render_key(Handle data) {
    Ref key = call_method(data, "get"_n, "render_key"_n, integer(0));
    return steal(PyNumber_Add(key, integer(1).get()));
}

// ---------------------------------------------------------------- style

Ref width_style(Handle style, Handle width) {
    if (!truthy(width)) return truthy(style) ? Ref::borrow(style) : Ref::borrow("width: 100%"_n);
    bool has_unit = false;
    if (PyUnicode_Check(width.get())) {
        for (PyObject *unit : {"%"_n, "px"_n, "em"_n, "rem"_n}) has_unit = has_unit || contains(width, unit);
    }
    Ref text = str_of(width);
    Ref unit = has_unit ? text : steal(PyUnicode_Concat(text, "px"_n));
    if (!truthy(style)) return steal(PyUnicode_Concat("width: "_n, unit));
    if (contains(style, "width"_n)) return Ref::borrow(style);
    Ref head = steal(PyNumber_Add(style, "; width: "_n));
    return steal(PyNumber_Add(head, unit));
}

// ---------------------------------------------------------------- the handle's methods

namespace {

// "call_method" {"cid", "method": "eval_js", "args", "script"} through the
// calling module's `send_message`.  The values go as `args`, which the
// browser hands to the script as its arguments: nothing is spliced into the
// script text.
void script_call(PyObject *fn, Handle handle, Handle args, PyObject *script) {
    Ref payload = dict({
        {"cid"_n, getattr(handle, "id"_n)},
        {"method"_n, "eval_js"_n},
        {"args"_n, args},
        {"script"_n, script},
    });
    call(fn_global(fn, "send_message"_n), "call_method"_n, payload);
}

struct RowIndexArgs : Params {
    Arg rowIndex{"rowIndex"};
};

Ref set_current(PyObject *fn, RowIndexArgs &a) {
    script_call(fn, captures<HandleCaptures>(fn).handle, dict({{"rowIndex"_n, a.rowIndex}}),
                "inner_refs.myTableRef.setCurrentRow(inner_refs.myTableRef.data[rowIndex]);"_n);
    return none();
}

Ref clear_selection(PyObject *fn, NoArgs &) {
    script_call(fn, captures<HandleCaptures>(fn).handle, dict(), "inner_refs.myTableRef.clearSelection();"_n);
    return none();
}

Ref toggle_all_selection(PyObject *fn, NoArgs &) {
    script_call(fn, captures<HandleCaptures>(fn).handle, dict(), "inner_refs.myTableRef.toggleAllSelection();"_n);
    return none();
}

struct UpdateCaptures : Captures {
    Capture update{"updateData"};
};

// testme(new_data): updateData(new_data).
Ref testme(PyObject *fn, NewDataArgs &a) {
    call(captures<UpdateCaptures>(fn).update, a.new_data);
    return none();
}

// myonrowclick(event): onrowclick(event) when onrowclick is true.
Ref my_on_row_click(PyObject *fn, widgets::EventArgs &a) {
    return widgets::call_back(fn, captures<CallbackCaptures>(fn).callback, a.event);
}

// ---------------------------------------------------------------- installed hooks

// What a hook captures: the handle and the callable it took the place of.
struct HookCaptures : Captures {
    Capture handle{"handle"};
    Capture saved{"saved"};
};

struct KeyValueArgs : Params {
    Arg key{"key"};
    Arg value{"value"};
};

struct NameValueArgs : Params {
    Arg name{"name"};
    Arg value{"value"};
};

// What both data hooks do: the saved item assignment (a frame as its records,
// an empty one as an empty list, whatever the key); then, for "tableData" and
// rows, "columns" and "render_key".  The rows stored, or null when nothing
// follows.
Ref store_with_columns(PyObject *fn, KeyValueArgs &a, bool clean) {
    const Libs libs = libs_of(fn);
    auto c = captures<HookCaptures>(fn);
    Ref value = Ref::borrow(a.value);
    if (is_frame(libs, value)) {
        if (truthy(getattr(value, "empty"_n))) {
            call(c.saved, a.key, steal(PyList_New(0)));
            return Ref();
        }
        value = frame_records(libs, value, clean);
    }
    call(c.saved, a.key, value);
    if (!is_table_data(a.key) || !some_rows(value)) return Ref();
    call(c.saved, "columns"_n, auto_columns(PyList_GET_ITEM(value.get(), 0)));
    // The render key as the page has it: the read pushes the rows stored so far.
    call(c.saved, "render_key"_n, next_render_key(widgets::flushed_data(c.handle)));
    return value;
}

// custom_data_setitem(key, value) of the table.
Ref custom_data_setitem(PyObject *fn, KeyValueArgs &a) {
    store_with_columns(fn, a, true);
    return none();
}

// custom_data_setitem(key, value) of the paged table: no cell cleaned, and a
// new pagination record whose total is the row count.
Ref custom_data_setitem_paged(PyObject *fn, KeyValueArgs &a) {
    Ref rows = store_with_columns(fn, a, false);
    if (!rows) return none();
    auto c = captures<HookCaptures>(fn);
    // The pagination record as the page has it (the read pushes pending writes).
    Ref current = call_method(widgets::flushed_data(c.handle), "get"_n, "pagination"_n, dict());
    Ref record = call(reinterpret_cast<PyObject *>(&PyDict_Type), current);
    setitem(record, "total"_n, steal(PyLong_FromSsize_t(PyList_GET_SIZE(rows.get()))));
    call(c.saved, "pagination"_n, record);
    return none();
}

// handle.data["tableData"] = value when rows were given.
void write_rows_again(PyObject *fn, Handle handle, PyObject *key, Handle value) {
    if (!is_table_data(key) || rows_empty(libs_of(fn), value)) return;
    // An item write as the script's own `handle.data[...] = ...`: after its pending changes.
    setitem(widgets::flushed_data(handle), "tableData"_n, value);
}

Ref custom_prop_setitem(PyObject *fn, KeyValueArgs &a) {
    auto c = captures<HookCaptures>(fn);
    call(c.saved, a.key, a.value);
    write_rows_again(fn, c.handle, a.key, a.value);
    return none();
}

Ref custom_prop_setattr(PyObject *fn, NameValueArgs &a) {
    auto c = captures<HookCaptures>(fn);
    call(c.saved, a.name, a.value);
    write_rows_again(fn, c.handle, a.name, a.value);
    return none();
}

// The data dict's `__setitem__` becomes `custom_data_setitem` over its own
// item assignment; then, on `prop` (the same dict), `__setattr__` and
// `__setitem__` become the two prop hooks over what they replace.
void install_hooks(PyObject *fn, Handle handle) {
    // Each read of `data` / `prop` is the script's own read: it pushes pending changes.
    Ref data = widgets::flushed_data(handle);
    Ref own_setitem = getattr(data, "__setitem__"_n);
    setattr(data, "__setitem__"_n, closure<HookCaptures>(local(fn, "custom_data_setitem"), handle, own_setitem));
    Ref prop = getattr(handle, "prop"_n);
    if (Ref saved = getattr_opt(prop, "__setattr__"_n))
        setattr(prop, "__setattr__"_n, closure<HookCaptures>(local<custom_prop_setattr>(fn), handle, saved));
    if (Ref saved = getattr_opt(prop, "__setitem__"_n))
        setattr(prop, "__setitem__"_n, closure<HookCaptures>(local<custom_prop_setitem>(fn), handle, saved));
}

// ---------------------------------------------------------------- templates

// The el-table both templates share, in pieces around the lines that differ.
#define TW_TABLE_HEAD                            \
    "            <el-table\n"                    \
    "                :key=\"data.render_key\"\n" \
    "                :data=\"data.tableData\"\n" \
    "                :style=\"data.style\"\n"    \
    "                ref=\"myTableRef\"\n"
#define TW_TABLE_BODY                                                                              \
    "                :highlight-current-row=\"data.highlight_current_row\"\n"                      \
    "                :table-layout=\"data.table_layout\"\n"                                        \
    "                :row-class-name=\"(row, rowIndex) =>{{{{ return invoke_js('row_class_name', " \
    "row, rowIndex) }}}}\"\n"                                                                      \
    "                :stripe=\"data.stripe\"\n"                                                    \
    "                :height=\"data.height\"\n"                                                    \
    "                :show-overflow-tooltip=\"data.show_overflow_tooltip\"\n"                      \
    "                :show-selection=\"data.show_selection\"\n"
#define TW_TABLE_COLUMNS                                                                                     \
    "                \\@row-click=\"(row, column, event) => onserver('onrowclick', row)\"\n"                 \
    "            >\n"                                                                                        \
    "                <el-table-column v-if=\"data.show_selection\" type=\"selection\" width=\"55\">"         \
    "</el-table-column>\n"                                                                                   \
    "                <el-table-column\n"                                                                     \
    "                    v-for=\"col in data.columns\"\n"                                                    \
    "                    :key=\"col.prop\"\n"                                                                \
    "                    :prop=\"col.prop\"\n"                                                               \
    "                    :label=\"col.label\"\n"                                                             \
    "                    :width=\"col.width || ''\"\n"                                                       \
    "                    :fixed=\"col.fixed || false\"\n"                                                    \
    "                    :show-overflow-tooltip=\"col.showOverflowTooltip || data.show_overflow_tooltip\"\n" \
    "                    :sortable=\"col.sortable || false\"\n"                                              \
    "                >\n"                                                                                    \
    "                    <template #default=\"scope\" v-if=\"col.customTemplate\">\n"                        \
    "                        <mycell :item=\"scope.row\" :code=\"col.customTemplate\"></mycell>\n"           \
    "                    </template>\n"                                                                      \
    "                </el-table-column>\n"                                                                   \
    "            </el-table>\n"

constinit widgets::Template kTemplate{
    "\n"
    "        <div style=\"margin-bottom: 15px;\">\n" TW_TABLE_HEAD
    "                :border=\"(!data.tableData || data.tableData.length === 0) ? true : data._border\"\n" TW_TABLE_BODY
    "                :empty-text=\"data.empty_text\"\n" TW_TABLE_COLUMNS
    "        </div>\n"
    "    "};

constinit widgets::Template kPagedTemplate{
    "\n"
    "        <div>\n" TW_TABLE_HEAD "                :border=\"data.border\"\n" TW_TABLE_BODY TW_TABLE_COLUMNS
    "            <!-- 分页组件 -->\n"
    "            <div style=\"margin-top: 16px; display: flex; justify-content: flex-end;\">\n"
    "                <el-pagination\n"
    "                    v-model:current-page=\"data.pagination.current_page\"\n"
    "                    v-model:page-size=\"data.pagination.page_size\"\n"
    "                    :page-sizes=\"data.pagination.page_sizes\"\n"
    "                    :layout=\"data.pagination.layout\"\n"
    "                    :total=\"data.pagination.total\"\n"
    "                    :background=\"data.pagination.background\"\n"
    "                    :hide-on-single-page=\"data.pagination.hide_on_single_page\"\n"
    "                    \\@size-change=\"(size) => onserver('onpagechange', { type: 'size', value: size })\"\n"
    "                    \\@current-change=\"(current) => onserver('onpagechange', { type: 'current', value: "
    "current })\"\n"
    "                />\n"
    "            </div>\n"
    "        </div>\n"
    "    "};

#undef TW_TABLE_HEAD
#undef TW_TABLE_BODY
#undef TW_TABLE_COLUMNS

// ---------------------------------------------------------------- table

// The paged table's pagination record: each entry of the keyword `pagination`
// wins over the keyword of that name, which wins over the default.  The row
// count (the default total) is taken first.
Ref pagination_record(Handle kw, Handle rows) {
    PyObject *given = dict_get(kw, "pagination"_n);
    Ref pagination = given != nullptr ? Ref::borrow(given) : dict();
    Ref count = steal(PyLong_FromSsize_t(size(rows)));
    Ref get = getattr(pagination, "get"_n);
    PyObject *keys[] = {"total"_n,  "page_size"_n,  "current_page"_n,       "page_sizes"_n,
                        "layout"_n, "background"_n, "hide_on_single_page"_n};
    Ref defaults[] = {count,
                      integer(10),
                      integer(1),
                      list({integer(10), integer(20), integer(30), integer(50), integer(100)}),
                      Ref::borrow("prev, pager, next, jumper, ->, total, sizes"_n),
                      boolean(false),
                      boolean(true)};
    Ref record = dict();
    for (std::size_t i = 0; i < std::size(keys); ++i)
        setitem(record, keys[i], call(get, keys[i], kwarg(kw, keys[i], defaults[i])));
    return record;
}

// The rows a table starts from: `table_data` unless None, else the keyword
// `tableData` if present, else `data` if present, else a new empty list.
Ref given_rows(PyObject *table_data, Handle kwargs) {
    if (table_data != Py_None) return Ref::borrow(table_data);
    PyObject *rows = dict_get(kwargs, "tableData"_n);
    if (rows == nullptr) rows = dict_get(kwargs, "data"_n);
    return rows != nullptr ? Ref::borrow(rows) : list();
}

// What `table` captures besides its local functions.
struct TableCaptures : Captures {
    Capture table_dict{"TableAutoUpdateDict"};
    Capture paged{"paged"};
};

struct TableArgs : Params {
    Arg table_data{"table_data", nullptr};
    VarKw kwargs{"kwargs"};
};

// table(table_data=None, **kwargs) of both modules.
Ref table(PyObject *fn, TableArgs &a) {
    auto c = captures<TableCaptures>(fn);
    const bool paged = c.paged.get() == Py_True;
    PyObject *kw = a.kwargs;
    const Libs libs = libs_of(fn);
    Ref data = dict({{"options"_n, dict()}});
    Ref options = getitem(data, "options"_n);
    // Every key but "_border" and "columns" also goes into "options" (the same object).
    auto put = [&](PyObject *key, Handle value) {
        setitem(data, key, value);
        setitem(options, key, value);
    };
    PyObject *border = kwarg(kw, "border"_n, Py_False);
    put("border"_n, border);
    if (!paged) setitem(data, "_border"_n, border);
    put("row_class_name"_n, kwarg(kw, "row_class_name"_n, ""_n));
    put("stripe"_n, kwarg(kw, "stripe"_n, Py_False));
    Ref given = given_rows(a.table_data, kw);
    // The paged table cleans no cell: only a frame becomes records.
    Ref rows = !paged ? rows_in_place(libs, given) : is_frame(libs, given) ? frame_records(libs, given, false) : given;
    put("tableData"_n, rows);
    put("_css"_n, kwarg(kw, "_css"_n, ""_n));
    put("show_overflow_tooltip"_n, kwarg(kw, "show_overflow_tooltip"_n, Py_False));
    put("show_selection"_n, kwarg(kw, "show_selection"_n, Py_False));
    put("height"_n, kwarg(kw, "height"_n, ""_n));
    PyObject *width = kwarg(kw, "width"_n, ""_n);
    put("width"_n, width);
    put("highlight_current_row"_n, kwarg(kw, "highlight_current_row"_n, Py_False));
    PyObject *fixed = dict_get(kw, "fixed_columns"_n);
    put("fixed_columns"_n, fixed != nullptr ? Ref::borrow(fixed) : list());
    if (!paged) {
        PyObject *empty_text = dict_get(kw, "empty-text"_n);
        put("empty_text"_n, empty_text != nullptr ? empty_text : kwarg(kw, "empty_text"_n, "No Data"_n));
    }
    put("testme"_n, kwarg(kw, "testme"_n, ""_n));
    put("table_layout"_n, kwarg(kw, "table_layout"_n, "auto"_n));
    if (paged) put("pagination"_n, pagination_record(kw, rows));
    put("render_key"_n, integer(0));
    put("style"_n, width_style(kwarg(kw, "style"_n, ""_n), width));

    Ref handlers = dict(
        {{"onrowclick"_n, closure<CallbackCaptures>(local<my_on_row_click>(fn), kwarg(kw, "onrowclick"_n, Py_None))}});
    if (paged) {
        setitem(handlers, "onpagechange"_n,
                closure<CallbackCaptures>(local(fn, "myonpagechange"), kwarg(kw, "onpagechange"_n, Py_None)));
    }

    PyObject *given_columns = dict_get(kw, "columns"_n);
    Ref columns = given_columns != nullptr ? Ref::borrow(given_columns) : list();
    if (!truthy(columns) && truthy(rows)) columns = auto_columns(getitem(rows, integer(0)));
    setitem(data, "columns"_n, columns);

    Ref handle = widgets::make_widget(fn, paged ? kPagedTemplate.get() : kTemplate.get(), {},
                                      names<"data", "handlers">(), {data, handlers});

    // The table's own data dict in place of the widget's (the read of `data`
    // is the script's own: it pushes the record first when it is marked).
    Ref copy = steal(PyDict_Copy(widgets::flushed_data(handle).get()));
    setattr(handle, "data"_n, call(c.table_dict, getattr(handle, "_on_data_changed"_n), copy));
    Ref update = closure<HandleCaptures>(local(fn, "updateData"), handle);
    Ref methods[] = {
        closure<HandleCaptures>(local<set_current>(fn), handle),
        closure<HandleCaptures>(local<clear_selection>(fn), handle),
        closure<HandleCaptures>(local<toggle_all_selection>(fn), handle),
        update,
        closure<UpdateCaptures>(local<testme>(fn), update),
    };
    install_hooks(fn, handle);
    PyObject *method_names[] = {"setCurrent"_n, "clearSelection"_n, "toggleAllSelection"_n, "updateData"_n, "testme"_n};
    for (std::size_t i = 0; i < std::size(methods); ++i) setattr(handle, method_names[i], methods[i]);
    return handle;
}

}  // namespace

void try_import(Handle m, const char *module, const char *alias, const char *flag) {
    bool ok = true;
    try {
        set_global(m, alias, import(module));
    } catch (Error &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        ok = false;
    }
    set_global(m, flag, boolean(ok));
}

Ref define_table(Handle m, Handle table_dict, bool paged, std::span<const FnDef> own, const char *doc) {
    std::vector<FnDef> locals = {
        fn<my_on_row_click>("myonrowclick", "Call `onrowclick` with the row-click event."),
        paged
            ? fn<custom_data_setitem_paged>(
                  "custom_data_setitem", "Store the item (a frame as its records), then columns, render key and total.")
            : fn<custom_data_setitem>("custom_data_setitem",
                                      "Store the item (a frame as its records), then columns and render key for rows."),
        fn<custom_prop_setattr>("custom_prop_setattr", "Set the attribute, then write \"tableData\" again for rows."),
        fn<custom_prop_setitem>("custom_prop_setitem", "Store the item, then write \"tableData\" again for rows."),
        fn<set_current>("setCurrent", "Make the row at `rowIndex` the table's current row."),
        fn<clear_selection>("clearSelection", "Clear the table's row selection."),
        fn<toggle_all_selection>("toggleAllSelection", "Select all rows, or none when all are."),
        fn<testme>("testme", "updateData(new_data)."),
    };
    locals.insert(locals.end(), own.begin(), own.end());
    const Handle leading[] = {table_dict, paged ? Py_True : Py_False};
    return define_with_locals<TableCaptures>(m, fn<table>("table", doc), locals, leading);
}

}  // namespace tw::tables
