// Module tidewell.tw_ui.descriptions: `descriptions(**kwargs)`, an Element
// Plus description list (el-descriptions): a titled table of label and value
// rows.  Values are shown as text, never as markup.
//
// Only the data dict reaches `vuetify`; other keywords are dropped.
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kDescriptionsTemplate{R"TW(
    <el-descriptions :title="data.title" :border="data.border" :direction="data.direction">
        <el-descriptions-item v-for="(item, index) in data.items" :key="index" :label="item[0]">{{ item[1] }}</el-descriptions-item>
    </el-descriptions>
)TW"};

// The demo rows, built once when the module loads; each call without `items`
// gets a new list of them.
PyObject *demo_rows = nullptr;

Ref make_demo_rows() {
    auto row = [](const char *label, const char *value) { return tw::tuple({tw::str(label), tw::str(value)}); };
    return tw::tuple({row("用户名", "demo_user"), row("手机号", "13800000000"), row("居住地", "Hangzhou"),
                      row("备注", "School"), row("详细地址", "No. 1 Riverside Road, Hangzhou")});
}

struct DescriptionsArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref descriptions(PyObject *fn, DescriptionsArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw);
    ui::take_keywords(data, kw, {{"border"_n, Py_False}, {"direction"_n, "horizontal"_n}, {"title"_n, ""_n}});
    PyObject *items = tw::dict_get(kw, "items"_n);
    tw::setitem(data, "items"_n, items ? Ref::borrow(items) : tw::steal(PySequence_List(demo_rows)));
    return ui::make_widget(fn, kDescriptionsTemplate, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(descriptions, m) {
    tw::set_global(m, "__doc__", tw::str("`descriptions`: a titled list of label and value rows."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    if (demo_rows == nullptr) demo_rows = make_demo_rows().release();
    const tw::FnDef functions[] = {
        tw::fn<descriptions>("descriptions",
                             "A description list.  Keywords: title, items (rows of (label, value);\n"
                             "default: five sample rows), border (False), direction (\"horizontal\"),\n"
                             "data."),
    };
    tw::define(m, functions);
}
