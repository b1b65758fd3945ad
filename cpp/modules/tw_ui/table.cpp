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

namespace {

PyObject *template_text() {
    return R"TPL(
        <div style="margin-bottom: 15px;">
            <el-table
                :key="data.render_key"
                :data="data.tableData"
                :style="data.style"
                ref="myTableRef"
                :border="(!data.tableData || data.tableData.length === 0) ? true : data._border"
                :highlight-current-row="data.highlight_current_row"
                :table-layout="data.table_layout"
                :row-class-name="(row, rowIndex) =>{{{{ return invoke_js('row_class_name', row, rowIndex) }}}}"
                :stripe="data.stripe"
                :height="data.height"
                :show-overflow-tooltip="data.show_overflow_tooltip"
                :show-selection="data.show_selection"
                :empty-text="data.empty_text"
                \@row-click="(row, column, event) => onserver('onrowclick', row)"
            >
                <el-table-column v-if="data.show_selection" type="selection" width="55"></el-table-column>
                <el-table-column
                    v-for="col in data.columns"
                    :key="col.prop"
                    :prop="col.prop"
                    :label="col.label"
                    :width="col.width || ''"
                    :fixed="col.fixed || false"
                    :show-overflow-tooltip="col.showOverflowTooltip || data.show_overflow_tooltip"
                    :sortable="col.sortable || false"
                >
                    <template #default="scope" v-if="col.customTemplate">
                        <mycell :item="scope.row" :code="col.customTemplate"></mycell>
                    </template>
                </el-table-column>
            </el-table>
        </div>
    )TPL"_n;
}

// ---------------------------------------------------------------- TableAutoUpdateDict

using Slot = int (*)(PyObject *, PyObject *, PyObject *);

// The base class's item assignment and attribute rule (captured: the base).
Slot base_slot(PyObject *fn, int which) {
    auto *base = reinterpret_cast<PyTypeObject *>(tw::capture(fn, 0));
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
    if (!PyList_Check(rows.get()) || PyList_GET_SIZE(rows.get()) == 0) return;
    Ref columns = tb::auto_columns(PyList_GET_ITEM(rows.get(), 0));
    tw::check(store(self, "columns"_n, columns));
    Ref key = tw::call_method(self, "get"_n, "render_key"_n, tw::integer(0));
    Ref next = tw::steal(PyNumber_Add(key, tw::integer(1).get()));
    tw::check(store(self, "render_key"_n, next));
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

// updateData(new_data); captures {handle}.
Ref update_data(PyObject *fn, tb::NewDataArgs &a) {
    const tb::Libs libs = tb::libs_of(fn);
    if (tb::rows_empty(libs, a.new_data)) return tw::none();
    PyObject *handle = tw::capture(fn, tb::kHandle);
    Ref rows;
    if (tb::is_frame(libs, a.new_data)) {
        rows = tb::frame_records(libs, a.new_data, true);
    } else if (PyList_Check(a.new_data.get())) {
        rows = tb::clean_rows_copy(libs, a.new_data);
    } else {
        rows = Ref::borrow(a.new_data);
    }
    tw::setitem(tw::getattr(handle, "data"_n), "tableData"_n, rows);
    const bool some = PyList_Check(rows.get()) && PyList_GET_SIZE(rows.get()) > 0;
    Ref columns = some ? tb::auto_columns(PyList_GET_ITEM(rows.get(), 0)) : tw::list();
    tw::setitem(tw::getattr(handle, "data"_n), "columns"_n, columns);
    Ref data = tw::getattr(handle, "data"_n);
    Ref key = tw::call_method(data, "get"_n, "render_key"_n, tw::integer(0));
    tw::setitem(data, "render_key"_n, tw::steal(PyNumber_Add(key, tw::integer(1).get())));
    return tw::none();
}

// ---------------------------------------------------------------- table

// The closures `table` makes, in the order of its captures.
enum Proto : Py_ssize_t {
    kTableDict,
    kRowClick,
    kDataSetitem,
    kPropSetattr,
    kPropSetitem,
    kSetCurrent,
    kClearSelection,
    kToggleAll,
    kUpdateData,
    kTestme,
    kProtos
};

struct TableArgs : tw::Params {
    tw::Arg table_data{"table_data", nullptr};
    tw::VarKw kwargs{"kwargs"};
};

Ref table(PyObject *fn, TableArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = tw::dict({{"options"_n, tw::dict()}});
    auto mirror = [&](PyObject *key, tw::Handle value) { tb::mirror(data, key, value); };
    PyObject *border = tw::kwarg(kw, "border"_n, Py_False);
    mirror("border"_n, border);
    tw::setitem(data, "_border"_n, border);
    mirror("row_class_name"_n, tw::kwarg(kw, "row_class_name"_n, ""_n));
    mirror("stripe"_n, tw::kwarg(kw, "stripe"_n, Py_False));

    Ref rows = tb::rows_in_place(tb::libs_of(fn), tb::given_rows(a.table_data, kw));
    mirror("tableData"_n, rows);
    mirror("_css"_n, tw::kwarg(kw, "_css"_n, ""_n));
    mirror("show_overflow_tooltip"_n, tw::kwarg(kw, "show_overflow_tooltip"_n, Py_False));
    mirror("show_selection"_n, tw::kwarg(kw, "show_selection"_n, Py_False));
    mirror("height"_n, tw::kwarg(kw, "height"_n, ""_n));
    PyObject *width = tw::kwarg(kw, "width"_n, ""_n);
    mirror("width"_n, width);
    mirror("highlight_current_row"_n, tw::kwarg(kw, "highlight_current_row"_n, Py_False));
    PyObject *fixed = tw::dict_get(kw, "fixed_columns"_n);
    mirror("fixed_columns"_n, fixed != nullptr ? Ref::borrow(fixed) : tw::list());
    PyObject *empty_text = tw::dict_get(kw, "empty-text"_n);
    mirror("empty_text"_n, empty_text != nullptr ? empty_text : tw::kwarg(kw, "empty_text"_n, "No Data"_n));
    mirror("testme"_n, tw::kwarg(kw, "testme"_n, ""_n));
    mirror("table_layout"_n, tw::kwarg(kw, "table_layout"_n, "auto"_n));
    mirror("render_key"_n, tw::integer(0));
    mirror("style"_n, tb::width_style(tw::kwarg(kw, "style"_n, ""_n), width));

    Ref row_click = tw::make_closure(tw::capture(fn, kRowClick), {tw::kwarg(kw, "onrowclick"_n, Py_None)});

    PyObject *given_columns = tw::dict_get(kw, "columns"_n);
    Ref columns = given_columns != nullptr ? Ref::borrow(given_columns) : tw::list();
    if (!tw::truthy(columns) && tw::truthy(rows)) columns = tb::auto_columns(tw::getitem(rows, tw::integer(0)));
    tw::setitem(data, "columns"_n, columns);

    Ref handle = tw::call_kw(tw::fn_global(fn, "vuetify"_n), {template_text()}, tw::names<"data", "handlers">(),
                             {data, tw::dict({{"onrowclick"_n, row_click}})});

    const tb::Protos protos{
        tw::capture(fn, kTableDict), tw::capture(fn, kDataSetitem), tw::capture(fn, kPropSetattr),
        tw::capture(fn, kPropSetitem), tw::capture(fn, kSetCurrent), tw::capture(fn, kClearSelection),
        tw::capture(fn, kToggleAll),  tw::capture(fn, kUpdateData),  tw::capture(fn, kTestme),
    };
    return tb::attach(handle, protos);
}

// import <module> as <alias>; <flag> = whether that worked (an ImportError
// only: any other error fails the load).
void try_import(PyObject *m, const char *module, const char *alias, const char *flag) {
    bool ok = true;
    try {
        tw::set_global(m, alias, tw::import(module));
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        ok = false;
    }
    tw::set_global(m, flag, tw::boolean(ok));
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
    try_import(m, "pandas", "pd", "PANDAS_AVAILABLE");
    try_import(m, "numpy", "np", "NP_AVAILABLE");

    auto local = [&](const tw::FnDef &def) {
        return tw::make_function(m, def, (std::string("table.<locals>.") + def.name).c_str());
    };
    Ref protos[kProtos] = {
        make_table_dict(m),
        local(tw::fn<tb::my_on_row_click>("myonrowclick", "Call `onrowclick` with the row-click event.")),
        local(tw::fn<tb::custom_data_setitem>(
            "custom_data_setitem", "Store the item (a frame as its records), then columns and render key for rows.")),
        local(tw::fn<tb::custom_prop_setattr>("custom_prop_setattr",
                                              "Set the attribute, then write \"tableData\" again for rows.")),
        local(tw::fn<tb::custom_prop_setitem>("custom_prop_setitem",
                                              "Store the item, then write \"tableData\" again for rows.")),
        local(tw::fn<tb::set_current>("setCurrent", "Make the row at `rowIndex` the table's current row.")),
        local(tw::fn<tb::clear_selection>("clearSelection", "Clear the table's row selection.")),
        local(tw::fn<tb::toggle_all_selection>("toggleAllSelection", "Select all rows, or none when all are.")),
        local(tw::fn<update_data>("updateData",
                                  "Replace the rows (a list of row dicts or a data frame; an empty value\n"
                                  "changes nothing), the columns and the render key.")),
        local(tw::fn<tb::testme>("testme", "updateData(new_data).")),
    };
    Ref proto = tw::make_function(
        m, tw::fn<table>("table",
                         "Show `table_data` (or the keyword `tableData` / `data`): a list of row dicts\n"
                         "or a data frame, as a table.  Options: border, stripe, height, width, style,\n"
                         "columns, row_class_name, highlight_current_row, show_selection,\n"
                         "show_overflow_tooltip, empty_text, table_layout, onrowclick.  Returns the\n"
                         "handle: setCurrent, clearSelection, toggleAllSelection, updateData, testme."));
    tw::set_global(m, "table",
                   tw::make_closure(proto, {protos[0], protos[1], protos[2], protos[3], protos[4], protos[5],
                                            protos[6], protos[7], protos[8], protos[9]}));
}
