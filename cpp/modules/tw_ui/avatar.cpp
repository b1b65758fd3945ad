// Module tidewell.tw_ui.avatar: `avatar(**kwargs)`, an Element Plus avatar
// (el-avatar).  Every keyword is an attribute of the el-avatar under its
// kebab-case name; `src` and `text` are also data keys of their own, and the
// text is the avatar's content (shown as text, never as markup).  The
// component's change event is forwarded as "onchange", which no handler
// takes.  No keyword acts as a widget keyword of `vuetify`.
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kAvatarTemplate{R"TW(
    <el-avatar v-bind="data.options" \@change="(value) => onserver('onchange', value)">{{ data.text }}</el-avatar>
)TW"};

struct AvatarArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref avatar(PyObject *fn, AvatarArgs &a) {
    PyObject *kw = a.kwargs;
    Ref options = tw::dict();
    ui::add_kebab(options, kw);
    Ref data = tw::dict(
        {{"options"_n, options}, {"src"_n, tw::kwarg(kw, "src"_n, ""_n)}, {"text"_n, tw::kwarg(kw, "text"_n, ""_n)}});
    return ui::make_widget(fn, kAvatarTemplate, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(avatar, m) {
    tw::set_global(m, "__doc__", tw::str("`avatar`: an avatar with a picture or a text."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef functions[] = {
        tw::fn<avatar>("avatar",
                       "An avatar.  Every keyword is an attribute of the el-avatar under its name\n"
                       "with \"_\" written \"-\" (src, size, shape, icon, fit, ...); `text` is shown\n"
                       "in the avatar."),
    };
    tw::define(m, functions);
}
