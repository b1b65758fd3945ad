// Module tidewell.tw_ui.icon: single icons inline in a page.
//
// - `icon(name, **kwargs)`: a name that begins with "bi-" is a Bootstrap
//   Icons glyph (an `i` element with the classes "bi" and the name); any
//   other name is an Element Plus icon, an el-icon around the icon component
//   whose name is made from the given one (star-filled gives StarFilled).
//   The colour is any CSS colour or one of the names of SEMANTIC_COLORS, in
//   any case.  `loading` marks the icon with the class "is-loading" (Element
//   Plus) or "spin" (Bootstrap; the front end turns it).  A state binding as
//   the name gives one template holding both icon sets that chooses the set,
//   the component and the colour in the browser from its current data, so
//   the icon follows the state (and `loading` too, when it is a binding).
// - `icon_with_bg(name, **kwargs)`: a Bootstrap glyph centred on a square
//   with rounded corners and a background colour.
// - `_resolve_color(color)`, `_is_bootstrap_icon(name)`, `SEMANTIC_COLORS`.
//
// Names, colours, sizes and styles written into a template's markup are
// HTML-escaped inside static attributes; everything else is bound data.  No
// value can become template code.
//
// Loading takes `vuetify` from the `tw_core` namespace and `StatePropBinding`
// from `tw_core.reactive` (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kElementTemplate{R"TW(
    <el-icon :size="data.size" :color="data.color" :class="data.class_name" :style="data.style">
        <component :is="data.name" />
    </el-icon>
)TW"};

constinit ui::Template kReactiveTemplate{R"TW(
    <el-icon v-if="data.name && !data.name.startsWith('bi-')" :size="data.size" :color="(data.color && data.semantic_colors[data.color.toLowerCase()]) || data.color" :class="data.class_name + (data.loading ? ' is-loading' : '')" :style="'vertical-align: ' + data.align + '; ' + data.style">
        <component :is="(data.name || '').split('-').map(function(w){return w.charAt(0).toUpperCase() + w.slice(1)}).join('')" />
    </el-icon>
    <i v-else-if="data.name && data.name.startsWith('bi-')" :class="'bi ' + data.name + ' ' + data.class_name + (data.loading ? ' spin' : '')" :style="'font-size: ' + data.size + 'px; color: ' + ((data.color && data.semantic_colors[data.color.toLowerCase()]) || data.color) + '; vertical-align: ' + data.align + '; ' + data.style"></i>
)TW"};

Ref semantic_colors() {
    return tw::dict({{"primary"_n, tw::str("#409EFF")},
                     {"success"_n, tw::str("#67C23A")},
                     {"info"_n, tw::str("#909399")},
                     {"warning"_n, tw::str("#E6A23C")},
                     {"danger"_n, tw::str("#F56C6C")}});
}

bool is_binding(PyObject *fn, PyObject *value) {
    return tw::check(PyObject_IsInstance(value, tw::fn_global(fn, "StatePropBinding"_n))) != 0;
}

bool starts_bi(PyObject *text) { return PyUnicode_Check(text) && tw::utf8(text).starts_with("bi-"); }

// The colour of a semantic name (any case), else `color` itself.
Ref resolve_color(PyObject *fn, PyObject *color) {
    if (PyUnicode_Check(color)) {
        Ref lowered = tw::str(tw::ascii_lower(tw::utf8(color)));
        if (PyObject *known = tw::dict_get(tw::fn_global(fn, "SEMANTIC_COLORS"_n), lowered)) return Ref::borrow(known);
    }
    return Ref::borrow(color);
}

// The icon component's name: "-" as a space, title-cased as str.title does,
// the spaces removed (star-filled and STAR-filled give StarFilled).
Ref component_name(PyObject *name) {
    if (!tw::truthy(name)) return Ref::borrow(""_n);
    if (!PyUnicode_Check(name)) {
        tw::raise(PyExc_AttributeError, "'%.100s' object has no attribute 'replace'", Py_TYPE(name)->tp_name);
    }
    std::string_view s = tw::utf8(name);
    std::string out;
    bool ascii = true;
    bool after_letter = false;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c == '-') c = ' ';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter) c = after_letter ? static_cast<char>(c | 0x20) : static_cast<char>(c & ~0x20);
        after_letter = letter;
        if (c != ' ') out += c;
    }
    if (ascii) return tw::str(out);
    // Letters outside ASCII follow the interpreter's own title-casing rules.
    Ref spaced = tw::str(tw::replace(s, "-", " "));
    Ref titled = tw::call_method(spaced, "title"_n);
    return tw::str(tw::replace(tw::utf8(titled), " ", ""));
}

// The class text after the loading rule.
Ref loading_class(PyObject *class_name, const char *mark) {
    if (!tw::truthy(class_name)) return tw::str(mark);
    return tw::str(ui::text(class_name) + " " + mark);
}

// ---------------------------------------------------------------- icon

struct IconArgs : tw::Params {
    tw::Arg name{"name"};
    tw::VarKw kwargs{"kwargs"};
};

Ref icon(PyObject *fn, IconArgs &a) {
    PyObject *kw = a.kwargs;
    PyObject *name = a.name;
    Ref size_default = tw::integer(20);
    PyObject *size = tw::kwarg(kw, "size"_n, size_default);
    PyObject *class_name = tw::kwarg(kw, "class_name"_n, ""_n);
    PyObject *style = tw::kwarg(kw, "style"_n, ""_n);
    Ref align = tw::dict_pop(kw, "align"_n, "middle"_n);
    Ref loading = tw::dict_pop(kw, "loading"_n, Py_False);
    PyObject *color = tw::kwarg(kw, "color"_n, "#409eff"_n);

    const bool is_state = is_binding(fn, name);
    if (is_state) {
        // The template adds the loading class from data "loading" itself, so
        // a loading binding that turns false takes the class away.
        Ref data = tw::dict({{"name"_n, name},
                             {"size"_n, size},
                             {"color"_n, color},
                             {"class_name"_n, class_name},
                             {"align"_n, align},
                             {"style"_n, style},
                             {"semantic_colors"_n, tw::fn_global(fn, "SEMANTIC_COLORS"_n)},
                             {"loading"_n, loading}});
        return ui::make_widget(fn, kReactiveTemplate, {}, tw::names<"data">(), {data}, kw);
    }

    const bool loading_now =
        tw::truthy(is_binding(fn, loading) ? tw::getattr(loading, "value"_n) : Ref::borrow(loading.get()));
    const bool bootstrap = starts_bi(name);
    Ref cls = Ref::borrow(class_name);
    if (loading_now) cls = loading_class(class_name, bootstrap ? "spin" : "is-loading");
    Ref shade = resolve_color(fn, color);

    if (bootstrap) {
        std::string el = "<i class=\"" + tw::html_escape("bi " + ui::text(name) + " " + ui::text(cls)) + "\" style=\"" +
                         tw::html_escape("font-size: " + ui::text(size) + "px; color: " + ui::text(shade) +
                                         "; vertical-align: " + ui::text(align) + "; " + ui::text(style)) +
                         "\"></i>";
        Ref text = tw::str(el);
        return ui::make_widget(fn, text, {}, tw::names<>(), {}, kw);
    }

    if (!PyUnicode_Check(style)) {
        tw::raise(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(style)->tp_name);
    }
    Ref processed = component_name(name);
    // The caller's style and the alignment are two declarations: a style that
    // does not end with ";" gets one before the alignment.
    std::string joined(tw::utf8(style));
    std::string_view tail = tw::rstrip(joined);
    if (!tail.empty() && !tail.ends_with(';')) joined = std::string(tail) + "; ";
    joined += "vertical-align: " + ui::text(align) + ";";
    Ref data = tw::dict({{"name"_n, processed},
                         {"size"_n, size},
                         {"color"_n, shade},
                         {"class_name"_n, cls},
                         {"style"_n, tw::str(joined)}});
    return ui::make_widget(fn, kElementTemplate, {}, tw::names<"data">(), {data});
}

// ---------------------------------------------------------------- icon_with_bg

Ref icon_with_bg(PyObject *fn, IconArgs &a) {
    PyObject *kw = a.kwargs;
    Ref size_default = tw::integer(20);
    Ref bg_size_default = tw::integer(48);
    Ref bg_radius_default = tw::integer(8);
    PyObject *size = tw::kwarg(kw, "size"_n, size_default);
    Ref color = resolve_color(fn, tw::kwarg(kw, "color"_n, "blue"_n));
    PyObject *bg_color = tw::kwarg(kw, "bg_color"_n, "rgba(59, 130, 246, 0.1)"_n);
    PyObject *bg_size = tw::kwarg(kw, "bg_size"_n, bg_size_default);
    PyObject *bg_radius = tw::kwarg(kw, "bg_radius"_n, bg_radius_default);
    const std::string icon_name = starts_bi(a.name) ? ui::text(a.name) : "bi-" + ui::text(a.name);
    const std::string style =
        "\n            width: " + ui::text(bg_size) + "px;\n            height: " + ui::text(bg_size) +
        "px;\n            background: " + ui::text(bg_color) + ";\n            border-radius: " + ui::text(bg_radius) +
        "px;\n            display: flex;\n            align-items: center;\n"
        "            justify-content: center;\n            color: " +
        ui::text(color) + ";\n            font-size: " + ui::text(size) + "px;\n            flex-shrink: 0;\n        ";
    const std::string el = "\n    <div style=\"" + tw::html_escape(style) + "\">\n        <i class=\"" +
                           tw::html_escape("bi " + icon_name) + "\"></i>\n    </div>\n";
    Ref text = tw::str(el);
    return ui::make_widget(fn, text, {}, tw::names<>(), {}, kw);
}

// ---------------------------------------------------------------- helpers

struct ColorArgs : tw::Params {
    tw::Arg color{"color"};
};

Ref resolve_color_fn(PyObject *fn, ColorArgs &a) { return resolve_color(fn, a.color); }

struct NameArgs : tw::Params {
    tw::Arg name{"name"};
};

Ref is_bootstrap_icon(PyObject *fn, NameArgs &a) {
    if (is_binding(fn, a.name)) return tw::none();
    return Ref::borrow(starts_bi(a.name) ? Py_True : Py_False);
}

}  // namespace

TW_MODULE(icon, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Icons: `icon` (Element Plus icons by name, Bootstrap Icons by \"bi-\" names,\n"
                           "names that follow a state) and `icon_with_bg` (a glyph on a coloured square)."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.reactive", {"StatePropBinding"});
    tw::set_global(m, "SEMANTIC_COLORS", semantic_colors());
    const tw::FnDef functions[] = {
        tw::fn<icon>("icon",
                     "An icon.  A name beginning with \"bi-\" is a Bootstrap Icons glyph, any other\n"
                     "an Element Plus icon (star-filled: StarFilled); a state binding as the name\n"
                     "follows the state.  Keywords: size (20), color (\"#409eff\"; also primary,\n"
                     "success, info, warning, danger), align (\"middle\"), class_name, style,\n"
                     "loading (False; may be a state binding)."),
        tw::fn<icon_with_bg>("icon_with_bg",
                             "A Bootstrap Icons glyph (\"bi-\" may be left out) centred on a square.\n"
                             "Keywords: size (20), color (\"blue\"), bg_color, bg_size (48), bg_radius (8)."),
        tw::fn<resolve_color_fn>("_resolve_color", "The colour of a semantic colour name (any case), else the value."),
        tw::fn<is_bootstrap_icon>("_is_bootstrap_icon",
                                  "Whether a name is a Bootstrap Icons name (\"bi-...\"); None for a state binding."),
    };
    tw::define(m, functions);
}
