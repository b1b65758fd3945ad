// Module tidewell.tw_ui.anchor: `anchor(links, **kwargs)`, a list of in-page
// links (an Element Plus el-anchor).  A click scrolls the page smoothly to
// the element whose DOM id the link names (with or without a leading "#");
// nothing reaches the server.  A link whose target is not in the page does
// nothing.
//
// Loading takes `vuetify` from the `tw_core` namespace and `dedent` from
// `textwrap` (module globals); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

// Kept without common indentation (what dedent would leave).
constinit ui::Template kAnchorTemplate{R"TW(
<el-anchor :offset="70">
    <el-anchor-link v-for="link in data.links" :href="link.href" mark="true"
        \@click.prevent="link.href = link.href.replace('#', ''); $el.ownerDocument.getElementById(link.href)?.scrollIntoView({ behavior: 'smooth' })">
        {{ link.title }}
    </el-anchor-link>
</el-anchor>
)TW"};

constinit ui::Template kAnchorCss{R"TW(
.el-anchor__link {
    font-size : smaller;
    color: #606266;
}
.el-anchor__link:hover {
    color: #409eff;
}
.el-anchor__link.is-active {
    color: #409eff;
    font-weight: bold;
}
)TW"};

struct AnchorArgs : tw::Params {
    tw::Arg links{"links"};
    tw::VarKw kwargs{"kwargs"};
};

Ref anchor(PyObject *fn, AnchorArgs &a) {
    Ref data = ui::data_keyword(a.kwargs);
    tw::setitem(data, "links"_n, a.links);
    tw::setitem(data, "_css"_n, kAnchorCss);
    return ui::make_widget(fn, kAnchorTemplate, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(anchor, m) {
    tw::set_global(m, "__doc__", tw::str("`anchor`: in-page links that scroll to their targets."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "textwrap", {"dedent"});
    const tw::FnDef functions[] = {
        tw::fn<anchor>("anchor",
                       "In-page links: `links` is a list of {\"href\": DOM id (a leading \"#\" is\n"
                       "allowed), \"title\": text}; a click scrolls smoothly to that element.\n"
                       "Keyword: data."),
    };
    tw::define(m, functions);
}
