// HTML and CSS helpers: `html` (a raw HTML block), `css` (a style sheet,
// optionally namespaced to the current page), `get_namespace`, `title` (a
// level-one heading through the text widget `write`), `anchor_point` (an
// empty target for in-page links) and `group` (a plain box usable as a
// container block).
//
// Each call but `get_namespace` registers one component record with the
// calling session's manager; none sends anything.  Nothing is caught: errors
// reach the calling script.
//
// Page namespace: the front end gives the element holding the main page the
// class "page-main", the header bar "page-header-bar", and a sub-page the id
// equal to the page key of its records ("second_" + the page name with each
// "/" written "___").  `css(..., use_namespace=True)` prefixes every rule
// selector with that class or id, so the rules apply inside the current page
// only.  The id goes into the selector as a CSS identifier: "/" written
// "___" as in the records' page key, then escaped by the CSS identifier rules,
// so any page key gives a selector the browser accepts.
#include "common.hpp"

#include <string>
#include <string_view>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }

// ------------------------------------------------------------------ html

struct HtmlArgs : tw::Params {
    tw::Arg html{"html"};
    tw::Arg visible{"visible", true};
    tw::Arg handlers{"handlers", nullptr};
    tw::Arg is_root_style{"is_root_style", false};
};

Ref html(PyObject *fn, HtmlArgs &a) {
    return tw::widgets::html_block(fn, a.html, a.visible, a.handlers, a.is_root_style);
}

// ------------------------------------------------------------------ namespace

// get_namespace(): the page key itself for sub-pages; otherwise "page-" and
// the key with every character but ASCII letters and digits written "-"
// ("page-" twice when that does not begin with a letter).
Ref get_namespace(PyObject *fn, NoArgs &) {
    Ref key = tw::getattr(tw::fn_global(fn, "config"_n), "cp"_n);
    const tw::Text key_text = text_of(key, "startswith"_n);
    const std::string_view text = key_text;
    if (text.starts_with("second_")) return key;
    std::string sanitized;
    sanitized.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = tw::next_code_point(text, pos);
        sanitized += is_ascii_alnum(c) ? static_cast<char>(c) : '-';
    }
    std::string out = "page-";
    if (sanitized.empty() || !is_ascii_alpha(static_cast<unsigned char>(sanitized[0]))) out += "page-";
    out += sanitized;
    return tw::str(out);
}

// ------------------------------------------------------------------ css

struct MatchArgs : tw::Params {
    tw::Arg match{"match"};
};

// What add_namespace_to_selector captures: the namespace selector followed
// by one space.
struct SelectorCaptures : tw::Captures {
    tw::Capture prefix{"prefix"};
};

// add_namespace_to_selector(match).  Rewrites the selector list before one
// "{": each non-empty part gets the prefix; an empty selector, an at-rule
// and a selector text that begins with a comment stay as they are.
Ref add_namespace_to_selector(PyObject *fn, MatchArgs &a) {
    Ref group = tw::call_method(a.match, "group"_n, tw::integer(1));
    const tw::Text group_text(group);
    const std::string_view selector = tw::strip(group_text);
    if (selector.empty() || selector.starts_with("@") || selector.starts_with("/*")) {
        return tw::call_method(a.match, "group"_n, tw::integer(0));
    }
    const tw::Text prefix_text(tw::captures<SelectorCaptures>(fn).prefix);
    const std::string_view prefix = prefix_text;
    std::string out;
    bool first = true;
    for (std::string_view part : tw::split(selector, ",")) {
        const std::string_view s = tw::strip(part);
        if (s.empty()) continue;
        if (!first) out += ',';
        first = false;
        if (s != "{" && s != "}") out += prefix;
        out += s;
    }
    out += " {";
    return tw::str(out);
}

struct CssArgs : tw::Params {
    tw::Arg css_string{"css_string"};
    tw::Arg use_namespace{"use_namespace", false};
    tw::Arg scoped{"scoped", false};
};

// css(css_string, use_namespace=False, scoped=False).
Ref css(PyObject *fn, CssArgs &a) {
    Ref sheet;
    if (tw::truthy(a.use_namespace)) {
        Ref ns = tw::call(tw::fn_global(fn, "get_namespace"_n));
        const tw::Text ns_text = text_of(ns, "startswith"_n);
        const std::string_view text = ns_text;
        // An id names the page by the page key of its records ("/" -> "___").
        const bool is_id = text.starts_with("second_");
        std::string prefix = is_id ? "#" + tw::css_escape(tw::replace(text, "/", "___")) : "." + tw::css_escape(text);
        prefix += ' ';
        Ref callback = tw::closure<SelectorCaptures>(tw::local<add_namespace_to_selector>(fn), tw::str(prefix));
        sheet = tw::call_method(tw::fn_global(fn, "re"_n), "sub"_n, "(.*?)\\s*\\{"_n, callback, a.css_string);
    } else {
        sheet = tw::str_of(a.css_string);
    }
    Ref text = tw::steal(PyUnicode_FromFormat("<style>%U</style>", sheet.get()));
    return tw::call_kw(tw::fn_global(fn, "html"_n), {text},
                       {{"visible"_n, Py_False}, {"is_root_style"_n, tw::truthy(a.scoped) ? Py_False : Py_True}});
}

// ------------------------------------------------------------------ title, anchor_point, group

struct TitleArgs : tw::Params {
    tw::Arg text_str{"text_str"};
};

// title(text_str): write("# " + text_str); returns None.
Ref title(PyObject *fn, TitleArgs &a) {
    tw::call(tw::fn_global(fn, "write"_n), tw::steal(PyNumber_Add("# "_n, a.text_str)));
    return tw::none();
}

struct AnchorArgs : tw::Params {
    tw::Arg anchor_id{"anchor_id"};
};

// anchor_point(anchor_id): <span id="..."></span>, the id escaped so that
// no text can add markup or attributes.
Ref anchor_point(PyObject *fn, AnchorArgs &a) {
    Ref id = tw::str_of(a.anchor_id);
    const tw::Text id_text(id);
    const std::string tmpl = "<span id=\"" + tw::html_escape(id_text) + "\"></span>";
    return tw::call(tw::fn_global(fn, "vuetify"_n), tw::str(tmpl));
}

constexpr std::string_view kGroupTemplate =
    "\n"
    "    <div v-show=\"data.visible\">\n"
    "    </div>\n"
    "    ";

struct GroupArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

// group(**kwargs): a box whose data are the keywords ("visible" True unless
// given), usable as a container block.
Ref group(PyObject *fn, GroupArgs &a) {
    if (PyDict_SetDefault(a.kwargs, "visible"_n, Py_True) == nullptr) tw::throw_error();
    return tw::call_kw(tw::fn_global(fn, "vuetify"_n), {tw::name(kGroupTemplate)},
                       {{"data"_n, a.kwargs}, {"with_context"_n, Py_True}});
}

}  // namespace

void define_html_css(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<html>("html",
                     "Put the raw HTML text `html` on the current page (an \"html\" component);\n"
                     "`handlers` maps event names to callables.  Returns its props handle."),
        tw::fn<get_namespace>("get_namespace",
                              "The CSS namespace of the current page: the page key for a sub-page (an\n"
                              "element id), else \"page-\" and the sanitised key (a class name)."),
    };
    tw::define(m, functions);

    const tw::FnDef locals[] = {tw::fn<add_namespace_to_selector>("add_namespace_to_selector")};
    tw::define_with_locals(m,
                           tw::fn<css>("css",
                                       "Add the style sheet `css_string` to the page (an invisible \"html\"\n"
                                       "component).  With `use_namespace` every rule selector is prefixed with\n"
                                       "the current page's namespace, so the rules apply on this page only;\n"
                                       "`scoped` marks the sheet as not document-wide.  Returns its props handle."),
                           locals);
}

void define_title_anchor(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<title>("title", "Show `text_str` as a level-one heading (through `write`).  Returns None."),
        tw::fn<anchor_point>("anchor_point",
                             "An empty inline element with the id `anchor_id`, a target for in-page\n"
                             "links.  Returns its widget handle."),
    };
    tw::define(m, functions);
}

void define_group(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<group>("group",
                      "A plain box; use it as a `with` block to put widgets into it.  Every\n"
                      "keyword is a data key; \"visible\" (default True) shows or hides it."),
    };
    tw::define(m, functions);
}

}  // namespace ts
