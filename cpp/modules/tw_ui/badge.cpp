// Module tidewell.tw_ui.badge: `badge(**kwargs)`, an Element Plus badge
// (el-badge).  Every keyword is an attribute of the el-badge under its
// kebab-case name (is_dot as is-dot); no keyword acts as a widget keyword of
// `vuetify`.
//
// Loading takes `vuetify` from the `tw_core` namespace and `myprint` from
// `tw_core.print` (module globals), and prints the banner "this is module
// badge" through `myprint`; it registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kBadgeTemplate{R"TW(
    <el-badge v-bind="data.options">
        <div></div>
    </el-badge>
)TW"};

struct BadgeArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref badge(PyObject *fn, BadgeArgs &a) {
    Ref options = tw::dict();
    ui::add_kebab(options, a.kwargs);
    Ref data = tw::dict({{"options"_n, options}});
    return ui::make_widget(fn, kBadgeTemplate, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(badge, m) {
    tw::set_global(m, "__doc__", tw::str("`badge`: a badge; every keyword is an option of the el-badge."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.print", {"myprint"});
    const tw::FnDef functions[] = {
        tw::fn<badge>("badge",
                      "A badge.  Every keyword is an attribute of the el-badge under its name\n"
                      "with \"_\" written \"-\" (value, max, is_dot, type, hidden, ...)."),
    };
    tw::define(m, functions);
    tw::call(tw::getattr(m, "myprint"_n), "this is module badge"_n);
}
