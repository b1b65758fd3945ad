// Module tidewell.tw_ui.affix: `affix(**kwargs)`, a piece of page markup kept
// in place while the page scrolls (an Element Plus el-affix).  `children` is
// the script author's own template text, written into the template as it is
// (never give it text that came from a user).
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constexpr std::string_view kHead = R"TW(
    <el-affix :offset="data.offset" :position="data.position" :z-index="data.z_index" :target="data.target">
        )TW";
constexpr std::string_view kTail = R"TW(
    </el-affix>
)TW";

struct AffixArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref affix(PyObject *fn, AffixArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw);
    PyObject *children = tw::kwarg(kw, "children"_n, "<el-button type='primary'>固定在顶部</el-button>"_n);
    Ref zero = tw::integer(0);
    Ref hundred = tw::integer(100);
    ui::take_keywords(data, kw,
                      {{"offset"_n, zero}, {"position"_n, "top"_n}, {"z_index"_n, hundred}, {"target"_n, ""_n}});
    std::string tpl(kHead);
    tpl += ui::text(children);
    tpl += kTail;
    Ref text = tw::str(tpl);
    return ui::make_widget(fn, text, {}, tw::names<"data">(), {data});
}

}  // namespace

TW_MODULE(affix, m) {
    tw::set_global(m, "__doc__", tw::str("`affix`: markup pinned in place while the page scrolls."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef functions[] = {
        tw::fn<affix>("affix",
                      "Pin markup in place while the page scrolls.  Keywords: children (template\n"
                      "text; default a primary button), offset (0), position (\"top\"), z_index\n"
                      "(100), target (a CSS selector of the container), data."),
    };
    tw::define(m, functions);
}
