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
// identifiers, so no class text can end the selector or add a rule.
//
// Loading imports `uuid`, takes `vuetify` from the `tw_core` namespace and
// `inner_context` from `tw_core.container` (module globals, looked up at call
// time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;

namespace {

constexpr std::string_view kCardTemplate = R"TW(
<el-card :id="data.card_id" :class="data._css_class" v-bind="data.options" @hook:mounted="invoke_js('_mounted')">
    <template #header>
        <div :id="data.header_id" class="card-section" :style="data.header_style"></div>
    </template>
    <div data-content="true" :style="data.body_style"></div>
    <template #footer>
        <div :id="data.footer_id" class="card-section" :style="data.footer_style"></div>
    </template>
</el-card>
)TW";

constexpr std::string_view kHideEmpty = R"TW(
/* 隐藏空的header和footer区域 */
/* 当card-section为空时，隐藏其父元素（header或footer） */
.el-card__header:has(.card-section:empty),
.el-card__footer:has(.card-section:empty) {
    display: none !important;
})TW";

// Run by the front end when the card is mounted (invoke_js('_mounted')),
// with the widget's data as `data`.
constexpr std::string_view kMounted = R"TW(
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
)TW";

// The children of `with` go straight into the sheet's layout.
constexpr std::string_view kSheetTemplate = R"TW(
<v-sheet v-bind="data.options">
    <div data-content="true" style="display: contents"></div>
</v-sheet>
)TW";

// ---------------------------------------------------------------- local helpers (glue requests)

PyObject *kwarg(PyObject *kwargs, PyObject *name, PyObject *dflt) {
    PyObject *v = tw::dict_get(kwargs, name);
    return v != nullptr ? v : dflt;
}

// The first 8 characters of str(uuid.uuid4()): 8 lowercase hex digits of
// random bits.  Drawn here directly; when the module's `uuid` global or its
// uuid4 was replaced (a test's stand-in), through that.
std::string id8(PyObject *fn) {
    static PyObject *const original = tw::import_attr("uuid", "uuid4").release();
    Ref uuid4 = tw::getattr(tw::fn_global(fn, "uuid"_n), "uuid4"_n);
    if (uuid4.get() != original) return std::string(tw::utf8(tw::str_of(tw::call(uuid4))).substr(0, 8));
    thread_local std::mt19937 engine{std::random_device{}()};
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(engine()));
    return std::string(buf, 8);
}

// One CSS identifier, escaped as CSS.escape() does.
void append_css_ident(std::string &out, std::string_view word) {
    std::size_t i = 0, index = 0;
    const bool lone_dash = word == "-";
    const bool dash_first = !word.empty() && word[0] == '-';
    while (i < word.size()) {
        const std::size_t start = i;
        const char32_t c = tw::next_code_point(word, i);
        const bool digit = c >= '0' && c <= '9';
        if (c == 0) {
            tw::append_utf8(out, 0xFFFD);
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F || (index == 0 && digit) ||
                   (index == 1 && digit && dash_first)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(c));
            out += buf;
        } else if (index == 0 && lone_dash) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out.append(word.substr(start, i - start));
        } else {
            out += '\\';
            out.append(word.substr(start, i - start));
        }
        ++index;
    }
}

// "a b" -> "a.b", each class escaped.
std::string css_classes(std::string_view text) {
    std::string out;
    bool first = true;
    for (std::string_view word : tw::split(text, " ")) {
        if (!first) out += '.';
        first = false;
        append_css_ident(out, word);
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

std::string text_of(PyObject *v) { return std::string(tw::utf8(tw::str_of(v))); }

// ---------------------------------------------------------------- card

struct CardArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref card(PyObject *fn, CardArgs &a) {
    PyObject *kw = a.kwargs;

    // Options: every keyword under its name with "_" written "-".
    Ref options = tw::steal(PyDict_New());
    {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kw, &pos, &key, &value)) {
            std::string_view k = tw::utf8(key);
            if (k.find('_') == std::string_view::npos) {
                tw::setitem(options, key, value);
            } else {
                tw::setitem(options, tw::str(tw::replace(k, "_", "-")), value);
            }
        }
    }
    Ref data = tw::dict({{"options"_n, options}});

    PyObject *bg_color = kwarg(kw, "bg_color"_n, ""_n);
    Ref body_class = Ref::borrow(kwarg(kw, "body_class"_n, ""_n));
    PyObject *header_class = kwarg(kw, "header_class"_n, ""_n);
    PyObject *footer_class = kwarg(kw, "footer_class"_n, ""_n);
    if (tw::truthy(bg_color)) {
        std::string joined = text_of(body_class) + " bg-" + text_of(bg_color);
        body_class = tw::str(tw::strip(joined));
    }
    const bool has_body_class = tw::truthy(body_class);
    if (has_body_class) tw::setitem(options, "body-class"_n, body_class);

    PyObject *header_pad = kwarg(kw, "card_header_padding"_n, "10px 10px"_n);
    PyObject *body_pad = kwarg(kw, "card_body_padding"_n, "10px 10px"_n);
    const std::string card_id = "card-" + id8(fn);
    const std::string header_id = id8(fn) + "-header";
    const std::string footer_id = id8(fn) + "-footer";
    Ref header_sid = tw::str(header_id);
    Ref footer_sid = tw::str(footer_id);
    tw::update(data, {
                         {"card_id"_n, tw::str(card_id)},
                         {"header_id"_n, header_sid},
                         {"footer_id"_n, footer_sid},
                         {"body_style"_n, kwarg(kw, "style_body"_n, ""_n)},
                         {"header_style"_n, kwarg(kw, "header_style"_n, ""_n)},
                         {"footer_style"_n, kwarg(kw, "footer_style"_n, ""_n)},
                         {"card_header_padding"_n, header_pad},
                         {"card_body_padding"_n, body_pad},
                     });

    const std::string sel = "#" + card_id;
    std::string css(kHideEmpty);
    if (tw::truthy(header_pad)) {
        css += "\n/* 自定义卡片头部内边距 */\n" + sel + " .el-card__header {\n    padding: " + text_of(header_pad) +
               " !important;\n}";
    }
    if (tw::truthy(body_pad)) {
        css += "\n/* 自定义卡片内容区域内边距 */\n" + sel + " .el-card__body {\n    padding: " + text_of(body_pad) +
               " !important;\n}";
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
                         {"_mounted"_n, tw::name(kMounted)},
                     });

    // vuetify(template, data=data, **kwargs)
    PyObject *vuetify = tw::fn_global(fn, "vuetify"_n);
    if (tw::check(PyDict_Contains(kw, "data"_n))) {
        Ref where = tw::steal(tw::compat::function_str(vuetify));
        tw::raise(PyExc_TypeError, "%U got multiple values for keyword argument 'data'", where.get());
    }
    Ref call_kw = tw::dict({{"data"_n, data}});
    tw::check(PyDict_Update(call_kw, kw));
    Ref res = tw::call_star(vuetify, tw::tuple({tw::name(kCardTemplate)}), call_kw);

    PyObject *context = tw::fn_global(fn, "inner_context"_n);
    Ref owner = tw::getattr(res, "id"_n);
    Ref zero = tw::integer(0);
    tw::setattr(res, "header"_n, tw::call(context, owner, zero, header_sid));
    tw::setattr(res, "footer"_n, tw::call(context, owner, zero, footer_sid));
    return res;
}

// ---------------------------------------------------------------- container and section

struct ContainerArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref container(PyObject *fn, ContainerArgs &a) {
    PyObject *kw = a.kwargs;
    PyObject *display = kwarg(kw, "display"_n, ""_n);
    PyObject *direction = kwarg(kw, "direction"_n, "row"_n);
    PyObject *justify = kwarg(kw, "justify"_n, ""_n);
    PyObject *align = kwarg(kw, "align"_n, ""_n);
    PyObject *style = kwarg(kw, "style"_n, ""_n);
    PyObject *border = kwarg(kw, "border"_n, Py_True);
    PyObject *color = kwarg(kw, "color"_n, ""_n);
    Ref zero = tw::integer(0);
    PyObject *elevation = kwarg(kw, "elevation"_n, zero);
    PyObject *rounded = kwarg(kw, "rounded"_n, ""_n);

    std::string s;
    if (tw::truthy(display)) {
        s += "display: " + text_of(display) + ";";
        if (tw::equal(display, "flex"_n)) {
            s += " flex-direction: " + text_of(direction) + ";";
            if (tw::truthy(justify)) s += " justify-content: " + text_of(justify) + ";";
            if (tw::truthy(align)) s += " align-items: " + text_of(align) + ";";
        }
    }
    s += " padding: 20px;";
    if (tw::truthy(style)) s += " " + text_of(style);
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
    return tw::call_kw(tw::fn_global(fn, "vuetify"_n), {tw::name(kSheetTemplate)},
                       {{"data"_n, tw::dict({{"options"_n, options}})}});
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
    tw::set_global(m, "uuid", tw::import("uuid"));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.container", {"inner_context"});
    const tw::FnDef functions[] = {
        tw::fn<card>("card",
                     "A card: `with c:` fills its body, `with c.header:` and `with c.footer:` its\n"
                     "header and footer.  Keywords: bg_color, body_class, header_class,\n"
                     "footer_class, style_body, header_style, footer_style, card_header_padding\n"
                     "and card_body_padding (\"10px 10px\"); every keyword is also an option of\n"
                     "the el-card (\"_\" written \"-\") and a keyword of vuetify."),
        tw::fn<container>("container",
                          "A sheet whose content is filled by `with c:`.  Keywords: display,\n"
                          "direction (\"row\"), justify, align, style, border (True), color,\n"
                          "elevation, rounded; every other keyword is an option of the sheet."),
        tw::fn<section>("section", "`container(**kwargs)` with the option `title` when a title is given."),
    };
    tw::define(m, functions);
}
