// Module tidewell.tw_ui.alert: `alert(title, **kwargs)`, an Element Plus alert
// banner (el-alert).  Every keyword is an attribute of the el-alert under its
// kebab-case name (show_icon as show-icon), the title last; no keyword acts
// as a widget keyword of `vuetify`.
//
// Loading takes `vuetify` from the module `tw_core.vuetify` (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kAlertTemplate{R"TW(
    <el-alert v-bind="data.options"></el-alert>
)TW"};

struct AlertArgs : tw::Params {
    tw::Arg title{"title"};
    tw::VarKw kwargs{"kwargs"};
};

Ref alert(PyObject *fn, AlertArgs &a) {
    Ref options = tw::dict();
    ui::add_kebab(options, a.kwargs);
    tw::setitem(options, "title"_n, a.title);
    Ref data = tw::dict({{"options"_n, options}});
    return ui::make_widget(fn, kAlertTemplate, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(alert, m) {
    tw::set_global(m, "__doc__", tw::str("`alert`: an alert banner; every keyword is an option of the el-alert."));
    tw::from_import(m, "..tw_core.vuetify", {"vuetify"});
    const tw::FnDef functions[] = {
        tw::fn<alert>("alert",
                      "An alert banner with the given title.  Every keyword is an attribute of\n"
                      "the el-alert under its name with \"_\" written \"-\" (type, description,\n"
                      "show_icon, closable, effect, center, ...)."),
    };
    tw::define(m, functions);
}
