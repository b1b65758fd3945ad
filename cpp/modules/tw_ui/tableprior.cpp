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

namespace {

PyObject *template_text() {
    return R"TPL(
        <div>
            <el-table
                :key="data.render_key"
                :data="data.tableData"
                :style="data.style"
                ref="myTableRef"
                :border="data.border"
                :highlight-current-row="data.highlight_current_row"
                :table-layout="data.table_layout"
                :row-class-name="(row, rowIndex) =>{{{{ return invoke_js('row_class_name', row, rowIndex) }}}}"
                :stripe="data.stripe"
                :height="data.height"
                :show-overflow-tooltip="data.show_overflow_tooltip"
                :show-selection="data.show_selection"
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
            <!-- 分页组件 -->
            <div style="margin-top: 16px; display: flex; justify-content: flex-end;">
                <el-pagination
                    v-model:current-page="data.pagination.current_page"
                    v-model:page-size="data.pagination.page_size"
                    :page-sizes="data.pagination.page_sizes"
                    :layout="data.pagination.layout"
                    :total="data.pagination.total"
                    :background="data.pagination.background"
                    :hide-on-single-page="data.pagination.hide_on_single_page"
                    \@size-change="(size) => onserver('onpagechange', { type: 'size', value: size })"
                    \@current-change="(current) => onserver('onpagechange', { type: 'current', value: current })"
                />
            </div>
        </div>
    )TPL"_n;
}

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
    if (!PyList_Check(rows.get()) || PyList_GET_SIZE(rows.get()) == 0) return tw::none();
    tw::setitem(a.self, "columns"_n, tb::auto_columns(PyList_GET_ITEM(rows.get(), 0)));
    Ref key = tw::call_method(a.self, "get"_n, "render_key"_n, tw::integer(0));
    Ref next = tw::steal(PyNumber_Add(key, tw::integer(1).get()));
    tw::setitem(a.self, "render_key"_n, next);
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
    PyObject *callback = tw::capture(fn, tb::kCallback);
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
    tw::call(callback, value);
    return tw::none();
}

struct UpdateArgs : tw::Params {
    tw::Arg new_data{"new_data"};
    tw::Arg total{"total", nullptr};
    tw::Arg current_page{"current_page", nullptr};
};

// updateData(new_data, total=None, current_page=None); captures {handle}.
Ref update_data(PyObject *fn, UpdateArgs &a) {
    const tb::Libs libs = tb::libs_of(fn);
    if (tb::rows_empty(libs, a.new_data)) return tw::none();
    PyObject *handle = tw::capture(fn, tb::kHandle);
    Ref rows = rows_of(libs, a.new_data);
    Ref data = tw::getattr(handle, "data"_n);
    tw::setitem(data, "tableData"_n, rows);
    const bool some = PyList_Check(rows.get()) && PyList_GET_SIZE(rows.get()) > 0;
    tw::setitem(data, "columns"_n, some ? tb::auto_columns(PyList_GET_ITEM(rows.get(), 0)) : tw::list());
    Ref key = tw::call_method(data, "get"_n, "render_key"_n, tw::integer(0));
    Ref next = tw::steal(PyNumber_Add(key, tw::integer(1).get()));
    tw::setitem(data, "render_key"_n, next);
    Ref pagination = tw::getitem(data, "pagination"_n);
    Ref total = a.total.is_none() ? tw::steal(PyLong_FromSsize_t(tw::size(rows))) : Ref::borrow(a.total);
    tw::setitem(pagination, "total"_n, total);
    if (!a.current_page.is_none()) tw::setitem(pagination, "current_page"_n, a.current_page);
    return tw::none();
}

// ---------------------------------------------------------------- table

enum Proto : Py_ssize_t {
    kTableDict,
    kRowClick,
    kPageChange,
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

Ref default_page_sizes() { return tw::list({tw::integer(10), tw::integer(20), tw::integer(30), tw::integer(50), tw::integer(100)}); }

Ref table(PyObject *fn, TableArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = tw::dict({{"options"_n, tw::dict()}});
    auto mirror = [&](PyObject *key, tw::Handle value) { tb::mirror(data, key, value); };
    mirror("border"_n, tw::kwarg(kw, "border"_n, Py_False));
    mirror("row_class_name"_n, tw::kwarg(kw, "row_class_name"_n, ""_n));
    mirror("stripe"_n, tw::kwarg(kw, "stripe"_n, Py_False));
    Ref rows = rows_of(tb::libs_of(fn), tb::given_rows(a.table_data, kw));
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
    mirror("testme"_n, tw::kwarg(kw, "testme"_n, ""_n));
    mirror("table_layout"_n, tw::kwarg(kw, "table_layout"_n, "auto"_n));

    // The pagination record: an entry of `pagination` wins over the keyword,
    // the keyword over the default.  The row count comes first.
    PyObject *given = tw::dict_get(kw, "pagination"_n);
    Ref pagination = given != nullptr ? Ref::borrow(given) : tw::dict();
    Ref count = tw::steal(PyLong_FromSsize_t(tw::size(rows)));
    Ref get = tw::getattr(pagination, "get"_n);
    Ref record = tw::dict();
    PyObject *keys[] = {"total"_n,      "page_size"_n,  "current_page"_n,       "page_sizes"_n,
                        "layout"_n,     "background"_n, "hide_on_single_page"_n};
    Ref defaults[] = {count,
                      tw::integer(10),
                      tw::integer(1),
                      default_page_sizes(),
                      Ref::borrow("prev, pager, next, jumper, ->, total, sizes"_n),
                      tw::boolean(false),
                      tw::boolean(true)};
    for (std::size_t i = 0; i < std::size(keys); ++i)
        tw::setitem(record, keys[i], tw::call(get, keys[i], tw::kwarg(kw, keys[i], defaults[i])));
    mirror("pagination"_n, record);
    mirror("render_key"_n, tw::integer(0));
    mirror("style"_n, tb::width_style(tw::kwarg(kw, "style"_n, ""_n), width));

    Ref row_click = tw::make_closure(tw::capture(fn, kRowClick), {tw::kwarg(kw, "onrowclick"_n, Py_None)});
    Ref page_change = tw::make_closure(tw::capture(fn, kPageChange), {tw::kwarg(kw, "onpagechange"_n, Py_None)});

    PyObject *given_columns = tw::dict_get(kw, "columns"_n);
    Ref columns = given_columns != nullptr ? Ref::borrow(given_columns) : tw::list();
    if (!tw::truthy(columns) && tw::truthy(rows)) columns = tb::auto_columns(tw::getitem(rows, tw::integer(0)));
    tw::setitem(data, "columns"_n, columns);

    Ref handlers = tw::dict({{"onrowclick"_n, row_click}, {"onpagechange"_n, page_change}});
    Ref handle = tw::call_kw(tw::fn_global(fn, "vuetify"_n), {template_text()}, tw::names<"data", "handlers">(),
                             {data, handlers});
    const tb::Protos protos{
        tw::capture(fn, kTableDict), tw::capture(fn, kDataSetitem), tw::capture(fn, kPropSetattr),
        tw::capture(fn, kPropSetitem), tw::capture(fn, kSetCurrent), tw::capture(fn, kClearSelection),
        tw::capture(fn, kToggleAll),  tw::capture(fn, kUpdateData),  tw::capture(fn, kTestme),
    };
    return tb::attach(handle, protos);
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
    bool pandas = true;
    try {
        tw::set_global(m, "pd", tw::import("pandas"));
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        pandas = false;
    }
    tw::set_global(m, "PANDAS_AVAILABLE", tw::boolean(pandas));

    auto local = [&](const tw::FnDef &def) {
        return tw::make_function(m, def, (std::string("table.<locals>.") + def.name).c_str());
    };
    Ref protos[kProtos] = {
        make_table_dict(m),
        local(tw::fn<tb::my_on_row_click>("myonrowclick", "Call `onrowclick` with the row-click event.")),
        local(tw::fn<my_on_page_change>("myonpagechange",
                                        "Call `onpagechange` with the page change ({\"type\", \"value\"}).")),
        local(tw::fn<tb::custom_data_setitem_paged>(
            "custom_data_setitem", "Store the item (a frame as its records), then columns, render key and total.")),
        local(tw::fn<tb::custom_prop_setattr>("custom_prop_setattr",
                                              "Set the attribute, then write \"tableData\" again for rows.")),
        local(tw::fn<tb::custom_prop_setitem>("custom_prop_setitem",
                                              "Store the item, then write \"tableData\" again for rows.")),
        local(tw::fn<tb::set_current>("setCurrent", "Make the row at `rowIndex` the table's current row.")),
        local(tw::fn<tb::clear_selection>("clearSelection", "Clear the table's row selection.")),
        local(tw::fn<tb::toggle_all_selection>("toggleAllSelection", "Select all rows, or none when all are.")),
        local(tw::fn<update_data>("updateData",
                                  "Replace the rows, the columns and the render key; set the pagination\n"
                                  "total (`total`, else the row count) and, when given, the current page.")),
        local(tw::fn<tb::testme>("testme", "updateData(new_data).")),
    };
    Ref proto = tw::make_function(
        m, tw::fn<table>("table",
                         "Show `table_data` (or the keyword `tableData` / `data`) as a table with a\n"
                         "pagination bar: the options of tw_ui.table (no empty text) plus `pagination`\n"
                         "(or total, page_size, current_page, page_sizes, layout, background,\n"
                         "hide_on_single_page) and `onpagechange`.  Returns the handle: setCurrent,\n"
                         "clearSelection, toggleAllSelection, updateData(new_data, total, current_page),\n"
                         "testme."));
    Ref fn = tw::make_closure(proto, {protos[0], protos[1], protos[2], protos[3], protos[4], protos[5], protos[6],
                                      protos[7], protos[8], protos[9], protos[10]});
    tw::set_global(m, "table", fn);
    tw::set_global(m, "testme", fn);
}
