// Module tidewell.tw_ui.card: three containers.
//
// - `card(**kwargs)`: an Element Plus card with a header, a body and a
//   footer.  `with c:` fills the body; `c.header` and `c.footer` are section
//   contexts (`with c.header:`).  The card brings its CSS: paddings of header
//   and body, rules that let the given body / header / footer classes replace
//   the card's styling, and a rule that hides an empty header or footer.
//   Every keyword is also an option of the el-card (its name with "_" written
//   "-") and a keyword of `vuetify`.
// - `container(**kwargs)`: a Vuetify sheet whose style comes from a few
//   layout keywords (display, direction, justify, align, style, border);
//   every other keyword is an option of the sheet.  `with c:` fills it.
// - `section(title=None, **kwargs)`: `container` with an optional title.
//
// Class names that the card writes into CSS selectors are escaped as CSS
// identifiers, and its paddings as declaration values, so no keyword text can
// end the selector or the declaration or add a rule.
//
// Loading imports `uuid` and takes `vuetify` and `inner_context` from the
// `tw_core` namespace (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kCardTemplate{R"TW(
<el-card :id="data.card_id" :class="data._css_class" v-bind="data.options" @hook:mounted="invoke_js('_mounted')">
    <template #header>
        <div :id="data.header_id" class="card-section" :style="data.header_style"></div>
    </template>
    <div data-content="true" :style="data.body_style"></div>
    <template #footer>
        <div :id="data.footer_id" class="card-section" :style="data.footer_style"></div>
    </template>
</el-card>
)TW"};

constexpr std::string_view kHideEmpty = R"TW(
/* 隐藏空的header和footer区域 */
/* 当card-section为空时，隐藏其父元素（header或footer） */
.el-card__header:has(.card-section:empty),
.el-card__footer:has(.card-section:empty) {
    display: none !important;
})TW";

// Run by the front end when the card is mounted (invoke_js('_mounted')),
// with the widget's data as `data`.
constinit ui::Template kMounted{R"TW(
setTimeout(() => {
    const card = document.getElementById(data.card_id);
    if (!card) return;
    if (data.header_class) {
        const header = card.querySelector('.el-card__header');
        if (header) data.header_class.split(' ').forEach(c => c && header.classList.add(c));
    }
    if (data.footer_class) {
        const footer = card.querySelector('.el-card__footer');
        if (footer) data.footer_class.split(' ').forEach(c => c && footer.classList.add(c));
    }
}, 100);
)TW"};

// The children of `with` go straight into the sheet's layout.
constinit ui::Template kSheetTemplate{R"TW(
<v-sheet v-bind="data.options">
    <div data-content="true" style="display: contents"></div>
</v-sheet>
)TW"};

// "a b" -> "a.b", each class escaped as a CSS identifier.
std::string css_classes(std::string_view text) {
    std::string out;
    bool first = true;
    for (std::string_view word : tw::split(text, " ")) {
        if (!first) out += '.';
        first = false;
        out += tw::css_escape(word);
    }
    return out;
}

// value.replace(" ", ".") as the selector of a class keyword: the value must
// be a str (AttributeError as for `5 .replace`).
std::string class_selector(PyObject *value) {
    if (!PyUnicode_Check(value)) {
        tw::raise(PyExc_AttributeError, "'%.100s' object has no attribute 'replace'", Py_TYPE(value)->tp_name);
    }
    return css_classes(tw::utf8(value));
}

// ---------------------------------------------------------------- card

struct CardArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref card(PyObject *fn, CardArgs &a) {
    PyObject *kw = a.kwargs;

    // Options: every keyword under its name with "_" written "-".
    Ref options = tw::dict();
    ui::add_kebab(options, kw);
    Ref data = tw::dict({{"options"_n, options}});

    PyObject *bg_color = tw::kwarg(kw, "bg_color"_n, ""_n);
    Ref body_class = Ref::borrow(tw::kwarg(kw, "body_class"_n, ""_n));
    PyObject *header_class = tw::kwarg(kw, "header_class"_n, ""_n);
    PyObject *footer_class = tw::kwarg(kw, "footer_class"_n, ""_n);
    if (tw::truthy(bg_color)) {
        std::string joined = ui::text(body_class) + " bg-" + ui::text(bg_color);
        body_class = tw::str(tw::strip(joined));
    }
    const bool has_body_class = tw::truthy(body_class);
    if (has_body_class) tw::setitem(options, "body-class"_n, body_class);

    PyObject *header_pad = tw::kwarg(kw, "card_header_padding"_n, "10px 10px"_n);
    PyObject *body_pad = tw::kwarg(kw, "card_body_padding"_n, "10px 10px"_n);
    const std::string card_id = "card-" + ui::section_id(fn);
    const std::string header_id = ui::section_id(fn) + "-header";
    const std::string footer_id = ui::section_id(fn) + "-footer";
    Ref header_sid = tw::str(header_id);
    Ref footer_sid = tw::str(footer_id);
    tw::update(data, {
                         {"card_id"_n, tw::str(card_id)},
                         {"header_id"_n, header_sid},
                         {"footer_id"_n, footer_sid},
                         {"body_style"_n, tw::kwarg(kw, "style_body"_n, ""_n)},
                         {"header_style"_n, tw::kwarg(kw, "header_style"_n, ""_n)},
                         {"footer_style"_n, tw::kwarg(kw, "footer_style"_n, ""_n)},
                         {"card_header_padding"_n, header_pad},
                         {"card_body_padding"_n, body_pad},
                     });

    const std::string sel = "#" + card_id;
    std::string css(kHideEmpty);
    if (tw::truthy(header_pad)) {
        css += "\n/* 自定义卡片头部内边距 */\n" + sel +
               " .el-card__header {\n    padding: " + tw::css_value_escape(ui::text(header_pad)) + " !important;\n}";
        // The footer's text lines up with the header's.
        css += "\n" + sel + " .el-card__footer {\n    padding: " + tw::css_value_escape(ui::text(header_pad)) +
               " !important;\n}";
    }
    if (tw::truthy(body_pad)) {
        css += "\n/* 自定义卡片内容区域内边距 */\n" + sel +
               " .el-card__body {\n    padding: " + tw::css_value_escape(ui::text(body_pad)) + " !important;\n}";
    }
    if (has_body_class) {
        css += "\n/* 确保 body_class 样式优先级高于 Element Plus 默认样式 */\n" + sel + " .el-card__body." +
               class_selector(body_class) + " {\n    all: unset;\n    flex: 1;\n    overflow: auto;\n}";
    }
    if (tw::truthy(header_class)) {
        css += "\n/* 确保 header_class 样式优先级高于 Element Plus 默认样式 */\n" + sel + " .el-card__header." +
               class_selector(header_class) + " {\n    all: unset;\n}";
    }
    if (tw::truthy(footer_class)) {
        css += "\n/* 确保 footer_class 样式优先级高于 Element Plus 默认样式 */\n" + sel + " .el-card__footer." +
               class_selector(footer_class) + " {\n    all: unset;\n}";
    }
    tw::update(data, {
                         {"_css"_n, tw::str(css)},
                         {"header_class"_n, header_class},
                         {"footer_class"_n, footer_class},
                         {"_mounted"_n, kMounted},
                     });

    // vuetify(template, data=data, **kwargs)
    Ref res = ui::make_widget(fn, kCardTemplate, {}, tw::names<"data">(), {data}, kw);

    Ref owner = tw::getattr(res, "id"_n);
    Ref zero = tw::integer(0);
    tw::setattr(res, "header"_n, ui::section(fn, owner, zero, header_sid));
    tw::setattr(res, "footer"_n, ui::section(fn, owner, zero, footer_sid));
    return res;
}

// ---------------------------------------------------------------- container and section

struct ContainerArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref container(PyObject *fn, ContainerArgs &a) {
    PyObject *kw = a.kwargs;
    PyObject *display = tw::kwarg(kw, "display"_n, ""_n);
    PyObject *direction = tw::kwarg(kw, "direction"_n, "row"_n);
    PyObject *justify = tw::kwarg(kw, "justify"_n, ""_n);
    PyObject *align = tw::kwarg(kw, "align"_n, ""_n);
    PyObject *style = tw::kwarg(kw, "style"_n, ""_n);
    PyObject *border = tw::kwarg(kw, "border"_n, Py_True);
    PyObject *color = tw::kwarg(kw, "color"_n, ""_n);
    Ref zero = tw::integer(0);
    PyObject *elevation = tw::kwarg(kw, "elevation"_n, zero);
    PyObject *rounded = tw::kwarg(kw, "rounded"_n, ""_n);

    std::string s;
    if (tw::truthy(display)) {
        s += "display: " + ui::text(display) + ";";
        if (tw::equal(display, "flex"_n)) {
            s += " flex-direction: " + ui::text(direction) + ";";
            if (tw::truthy(justify)) s += " justify-content: " + ui::text(justify) + ";";
            if (tw::truthy(align)) s += " align-items: " + ui::text(align) + ";";
        }
    }
    s += " padding: 20px;";
    if (tw::truthy(style)) s += " " + ui::text(style);
    if (tw::truthy(border)) s += " border: 1px solid rgba(0,0,0,0.12);";

    Ref options = tw::steal(PyDict_New());
    if (tw::truthy(color)) tw::setitem(options, "color"_n, color);
    if (tw::truthy(elevation)) tw::setitem(options, "elevation"_n, elevation);
    if (tw::truthy(rounded)) tw::setitem(options, "rounded"_n, rounded);
    tw::setitem(options, "style"_n, tw::str(s));
    static PyObject *const taken[] = {"style"_n,     "color"_n,     "justify"_n, "align"_n,
                                      "direction"_n, "elevation"_n, "rounded"_n, "border"_n};
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kw, &pos, &key, &value)) {
        bool skip = false;
        for (PyObject *t : taken) skip = skip || tw::name_is(key, t);
        if (!skip) tw::setitem(options, key, value);
    }
    Ref data = tw::dict({{"options"_n, options}});
    return ui::make_widget(fn, kSheetTemplate, {}, tw::names<"data">(), {data});
}

struct SectionArgs : tw::Params {
    tw::Arg title{"title", nullptr};
    tw::VarKw kwargs{"kwargs"};
};

Ref section(PyObject *fn, SectionArgs &a) {
    if (tw::truthy(a.title)) tw::setitem(a.kwargs, "title"_n, a.title);
    return tw::call_star(tw::fn_global(fn, "container"_n), tw::tuple(), a.kwargs);
}

}  // namespace

TW_MODULE(card, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Containers: `card` (header, body and footer sections), `container` (a\n"
                           "sheet) and `section` (a container with a title)."));
    ui::import_container_names(m);
    const tw::FnDef functions[] = {
        tw::fn<card>("card",
                     "A card: `with c:` fills its body, `with c.header:` / `with c.footer:` the others.\n"
                     "\n"
                     "Keywords: bg_color (\"\"), body_class (\"\"), header_class (\"\"), footer_class\n"
                     "(\"\"), style_body (\"\"), header_style (\"\"), footer_style (\"\"),\n"
                     "card_header_padding and card_body_padding (\"10px 10px\"), shadow (\"always\";\n"
                     "\"hover\", \"never\"); every keyword is also an option of the el-card (\"_\"\n"
                     "written \"-\") and a keyword of vuetify.  Sends no events."),
        tw::fn<container>("container",
                          "A sheet whose content is filled by `with c:`.\n"
                          "\n"
                          "Keywords: display (\"\"), direction (\"row\"), justify (\"\"), align (\"\"), style\n"
                          "(\"\"), border (True), color (\"\"), elevation (0), rounded (\"\"); every other\n"
                          "keyword is an option of the sheet.  Sends no events."),
        tw::fn<section>("section",
                                   "`container(**kwargs)` with a title.\n"
                                   "\n"
                                   "Keywords: title (None: the option `title` when given); the others as for\n"
                                   "`container` (display, direction (\"row\"), justify, align, style, border\n"
                                   "(True), color, elevation (0), rounded).  Sends no events."),
    };
    tw::define(m, functions);
}
