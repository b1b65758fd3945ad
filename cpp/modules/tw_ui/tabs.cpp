// Module tidewell.tw_ui.tabs: `tabs(tab_titles, **kwargs)`, a row of tab
// headers with one pane per title (an Element Plus el-tabs with one
// el-tab-pane per title), returning one section context per tab
// (`with tabs[i]:` places widgets into pane i, shown or not yet).
//
// The template is one fixed text; every per-tab value travels in the data
// (`tab_list`: records {"id": slot id, "name": "0", "1", ..., "label": the
// title}).  Tab i's slot id is "<8 hex digits>-tab-<i>", the digits drawn
// once per call; its section context carries the tab number as its index.
// The active tab is bound one way from `active_name`; nothing is sent back.
//
// Loading imports `uuid` and takes `vuetify` and `inner_context` from the
// `tw_core` namespace (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTabsTemplate{R"TW(
<el-tabs :type="data.type" :tab-position="data.tab_position" :closable="data.closable" :addable="data.addable" :editable="data.editable" :stretch="data.stretch" :model-value="data.active_name">
    <el-tab-pane v-for="tab in data.tab_list" :key="tab.id" :name="tab.name" :label="tab.label" :closable="data.closable">
        <div :id="tab.id" class="tab-pane-container" style="padding: 16px; min-height: 100px;"></div>
    </el-tab-pane>
</el-tabs>
)TW"};

struct TabsArgs : tw::Params {
    tw::Arg tab_titles{"tab_titles"};
    tw::VarKw kwargs{"kwargs"};
};

Ref tabs(PyObject *fn, TabsArgs &a) {
    PyObject *titles = a.tab_titles;
    if (!PyList_Check(titles) || PyList_GET_SIZE(titles) == 0) {
        // The messages are not ASCII: set as a str, not through a format.
        PyErr_SetObject(PyExc_ValueError,
                        PyList_Check(titles) ? "tab_titles不能为空数组"_n : "tab_titles必须是字符串数组"_n);
        tw::throw_error();
    }
    PyObject *kw = a.kwargs;
    Ref data = tw::dict();
    ui::take_keywords(data, kw,
                      {{"type"_n, ""_n},
                       {"tab_position"_n, "top"_n},
                       {"closable"_n, Py_False},
                       {"addable"_n, Py_False},
                       {"editable"_n, Py_False},
                       {"stretch"_n, Py_False},
                       {"active_name"_n, "0"_n}});
    const std::string prefix = ui::section_id(fn) + "-tab-";
    const Py_ssize_t n = PyList_GET_SIZE(titles);
    Ref tab_list = tw::steal(PyList_New(n));
    Ref slots = tw::steal(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref sid = tw::str(prefix + std::to_string(i));
        Ref record =
            tw::dict({{"id"_n, sid}, {"name"_n, tw::str(std::to_string(i))}, {"label"_n, PyList_GET_ITEM(titles, i)}});
        PyList_SET_ITEM(tab_list.get(), i, record.release());
        PyList_SET_ITEM(slots.get(), i, sid.release());
    }
    tw::setitem(data, "tab_list"_n, tab_list);
    Ref res = ui::make_widget(fn, kTabsTemplate, {}, tw::names<"data">(), {data});
    Ref owner = tw::getattr(res, "id"_n);
    PyObject *cls = tw::fn_global(fn, "inner_context"_n);
    Ref out = tw::steal(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref index = tw::integer(i);
        PyList_SET_ITEM(out.get(), i, tw::call(cls, owner, index, PyList_GET_ITEM(slots.get(), i)).release());
    }
    return out;
}

}  // namespace

TW_MODULE(tabs, m) {
    tw::set_global(m, "__doc__", tw::str("`tabs`: tab panes, one section context per tab."));
    ui::import_container_names(m);
    const tw::FnDef functions[] = {
        tw::fn<tabs>("tabs",
                     "Tabs, one pane per title of the list `tab_titles`; returns one section\n"
                     "context per tab (`with tabs[1]:`).  Keywords: type (\"\", \"card\",\n"
                     "\"border-card\"), tab_position (\"top\"), closable, addable, editable,\n"
                     "stretch (False), active_name (\"0\": the first tab)."),
    };
    tw::define(m, functions);
}
