// Module tidewell.tw_ui.breadcrumb: `breadcrumb(**kwargs)`, a trail of
// labelled steps with a separator between them (an Element Plus
// el-breadcrumb).  A separator icon, when set, replaces the text separator.
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kBreadcrumbTemplate{R"TW(
    <el-breadcrumb :separator="data.separator_icon ? '' : data.separator" :separator-icon="data.separator_icon">
        <el-breadcrumb-item v-for="(item, index) in data.items" :key="index" :to="item.to" :replace="item.replace">{{item.name}}</el-breadcrumb-item>
    </el-breadcrumb>
)TW"};

struct BreadcrumbArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref breadcrumb(PyObject *fn, BreadcrumbArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw);
    PyObject *items = tw::dict_get(kw, "items"_n);
    tw::setitem(data, "items"_n, items ? Ref::borrow(items) : tw::list());
    ui::take_keywords(data, kw, {{"separator"_n, "/"_n}, {"separator_icon"_n, ""_n}});
    return ui::make_widget(fn, kBreadcrumbTemplate, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(breadcrumb, m) {
    tw::set_global(m, "__doc__", tw::str("`breadcrumb`: a trail of labelled steps."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef functions[] = {
        tw::fn<breadcrumb>("breadcrumb",
                           "A breadcrumb trail.  Keywords: items (a list of {\"name\", \"to\",\n"
                           "\"replace\"}), separator (\"/\"), separator_icon (an icon name, replaces\n"
                           "the separator), data."),
    };
    tw::define(m, functions);
}
