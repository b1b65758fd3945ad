// Module tidewell.tw_ui.markdown: the text widgets `markdown` (alias `md`) and
// the raw-HTML component `html`.
//
// `markdown(markdown_text, **options)` registers one "markdown" component in
// the container open at the moment.  Slot placeholders written in the text
// outside fenced code blocks become empty `span` elements with DOM ids, and
// each gets a section context (`inner_context`, owner "markdown"): widgets
// made inside `with handle.slot("chart"):` become children of the markdown
// component and the browser shows them in that element.
//
//   {slot#NAME}  {slot#NAME#TIP}   named: <span class="slot-container" id="NAME" data-tip="TIP">
//   {slot#}      {slot}            generated ids "slot_0", "slot_1", ... (named ones first in
//                                  each text piece, then the anonymous ones)
//   <span id="x"></span>           a hand-written empty span whose first attribute is the id
//                                  adds a section too (code blocks included)
//
// The slot id and tip go into the attributes HTML-escaped; the section keeps
// the raw name.  The text is scanned natively; the patterns are those of the
// module's regular expressions:
//   code block  (```[\s\S]*?```)
//   named       \{slot#([^#\}]*)#?(.*?)\}
//   anonymous   \{slot\}
//   span        <span\s+id\s*=\s*["\']([^"\']+)["\']\s*>\s*</span>
//
// The handle (a `props` over the record) gets `slot(id=None, index=None)`,
// its alias `container`, `__getitem__(key)` and, when there are sections,
// the list `containers`.
//
// Loading binds `getcm`, `props` and `inner_context` from the `tw_core`
// namespace (looked up at call time) and the module `re`; it prints nothing
// and sends nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

using namespace tw::literals;
using tw::Ref;

namespace {

constinit tw::widgets::Template kZwsp{"\u200b"};

// ---------------------------------------------------------------- the patterns

// `\s` of a str pattern (str.isspace()) at s[i]: its length in bytes, 0 if none.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) ? 1 : 0;
    std::size_t j = i;
    const char32_t c = tw::next_code_point(s, j);
    return tw::is_space(c) ? j - i : 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t k = space_at(s, i);
        if (k == 0) break;
        i += k;
    }
    return i;
}

// A named placeholder starting at s[p] (which holds "{slot#").
struct Named {
    std::size_t start, end;
    std::string_view name, tip;
};

bool match_named(std::string_view s, std::size_t p, Named &m) {
    std::size_t q = p + 6;
    while (q < s.size() && s[q] != '#' && s[q] != '}') ++q;  // NAME: line breaks included
    if (q >= s.size()) return false;
    m.start = p;
    m.name = s.substr(p + 6, q - p - 6);
    if (s[q] == '}') {
        m.tip = {};
        m.end = q + 1;
        return true;
    }
    std::size_t r = q + 1;  // TIP: up to the first "}", not across a line break
    while (r < s.size() && s[r] != '}' && s[r] != '\n') ++r;
    if (r >= s.size() || s[r] != '}') return false;
    m.tip = s.substr(q + 1, r - q - 1);
    m.end = r + 1;
    return true;
}

// A hand-written empty span whose first attribute is the id, at s[p] ("<span"):
// the end of the match and the id, or 0.
std::size_t match_span(std::string_view s, std::size_t p, std::string_view &id) {
    std::size_t q = p + 5;
    if (q >= s.size()) return 0;
    const std::size_t after = skip_spaces(s, q);
    if (after == q) return 0;
    q = after;
    if (s.compare(q, 2, "id") != 0) return 0;
    q = skip_spaces(s, q + 2);
    if (q >= s.size() || s[q] != '=') return 0;
    q = skip_spaces(s, q + 1);
    if (q >= s.size() || (s[q] != '"' && s[q] != '\'')) return 0;
    const std::size_t begin = ++q;
    while (q < s.size() && s[q] != '"' && s[q] != '\'') ++q;
    if (q >= s.size() || q == begin) return 0;
    id = s.substr(begin, q - begin);
    q = skip_spaces(s, q + 1);
    if (q >= s.size() || s[q] != '>') return 0;
    q = skip_spaces(s, q + 1);
    if (s.compare(q, 7, "</span>") != 0) return 0;
    return q + 7;
}

// ---------------------------------------------------------------- rewriting

struct Slot {
    std::string key;  // the id's UTF-8 bytes
    Ref id;           // the id as a str
};

class Rewriter {
public:
    explicit Rewriter(std::string_view src) : src_(src) {}

    // The rewritten text (or nothing when it equals the input) and the slot
    // ids in container order.
    void run() {
        if (src_.find("{slot") != std::string_view::npos) rewrite();
        find_spans(changed_ ? std::string_view(out_) : src_);
    }

    bool changed() const { return changed_; }
    const std::string &text() const { return out_; }
    std::vector<Slot> &slots() { return slots_; }

private:
    void rewrite() {
        out_.reserve(src_.size() + 64);
        std::size_t pos = 0;
        while (true) {
            const std::size_t open = src_.find("```", pos);
            const std::size_t close = open == std::string_view::npos ? open : src_.find("```", open + 3);
            if (close == std::string_view::npos) {
                piece(src_.substr(pos));
                break;
            }
            piece(src_.substr(pos, open - pos));
            out_.append(src_.substr(open, close + 3 - open));  // code blocks stay as they are
            pos = close + 3;
        }
    }

    Ref generated(Py_ssize_t n) { return tw::steal(PyUnicode_FromFormat("slot_%zd", n)); }

    void add_generated(Py_ssize_t n) {
        Ref id = generated(n);
        slots_.push_back({std::string(tw::utf8(id)), std::move(id)});
    }

    void piece(std::string_view s) {
        if (s.find("{slot") == std::string_view::npos) {
            out_.append(s);
            return;
        }
        // Named placeholders, left to right; then the anonymous ones in the
        // text between them.  Named ones are numbered first.
        named_.clear();
        for (std::size_t p = s.find("{slot#"); p != std::string_view::npos;) {
            Named m;
            if (match_named(s, p, m)) {
                named_.push_back(m);
                p = s.find("{slot#", m.end);
            } else {
                p = s.find("{slot#", p + 1);
            }
        }
        anonymous_.clear();
        std::size_t from = 0;
        for (std::size_t k = 0; k <= named_.size(); ++k) {
            const std::size_t until = k < named_.size() ? named_[k].start : s.size();
            for (std::size_t p = s.find("{slot}", from); p != std::string_view::npos && p + 6 <= until;
                 p = s.find("{slot}", p + 6)) {
                anonymous_.push_back(p);
            }
            if (k < named_.size()) from = named_[k].end;
        }
        if (named_.empty() && anonymous_.empty()) {
            out_.append(s);
            return;
        }
        changed_ = true;

        const std::size_t first = slots_.size();
        for (const Named &m : named_) {
            if (!m.name.empty()) {
                slots_.push_back({std::string(m.name), tw::str(m.name)});
            } else {
                add_generated(counter_++);
            }
        }
        const Py_ssize_t anonymous_base = counter_;
        for (std::size_t k = 0; k < anonymous_.size(); ++k) add_generated(counter_++);

        // The text, in order.
        std::size_t at = 0, n = 0, a = 0;
        while (n < named_.size() || a < anonymous_.size()) {
            const bool take_named = a >= anonymous_.size() || (n < named_.size() && named_[n].start < anonymous_[a]);
            if (take_named) {
                const Named &m = named_[n];
                out_.append(s.substr(at, m.start - at));
                out_.append("<span class=\"slot-container\" id=\"");
                out_.append(tw::html_escape(slots_[first + n].key));
                if (!m.tip.empty()) {
                    out_.append("\" data-tip=\"");
                    out_.append(tw::html_escape(m.tip));
                }
                out_.append("\"></span>");
                at = m.end;
                ++n;
            } else {
                out_.append(s.substr(at, anonymous_[a] - at));
                out_.append("<span id=\"slot_");
                out_.append(std::to_string(anonymous_base + static_cast<Py_ssize_t>(a)));
                out_.append("\"></span>");
                at = anonymous_[a] + 6;
                ++a;
            }
        }
        out_.append(s.substr(at));
    }

    void find_spans(std::string_view s) {
        std::unordered_set<std::string> known;
        bool indexed = false;
        for (std::size_t p = s.find("<span"); p != std::string_view::npos;) {
            std::string_view id;
            const std::size_t end = match_span(s, p, id);
            if (end == 0) {
                p = s.find("<span", p + 1);
                continue;
            }
            if (!indexed) {
                for (const Slot &sl : slots_) known.insert(sl.key);
                indexed = true;
            }
            if (known.insert(std::string(id)).second) slots_.push_back({std::string(id), tw::str(id)});
            p = s.find("<span", end);
        }
    }

    std::string_view src_;
    bool changed_ = false;
    std::string out_;
    Py_ssize_t counter_ = 0;
    std::vector<Slot> slots_;
    std::vector<Named> named_;
    std::vector<std::size_t> anonymous_;
};

// ---------------------------------------------------------------- sections

// inner_context(owner_id, id, id, owner="markdown"), the module's own at call time.
Ref section(PyObject *fn, PyObject *owner_id, PyObject *id) {
    return tw::call_kw(tw::fn_global(fn, "inner_context"_n), {owner_id, id, id}, {{"owner"_n, "markdown"_n}});
}

// Marks `id` handed out: handle._used_containers (made an empty set first).
void mark(PyObject *handle, PyObject *id) {
    Ref used = tw::getattr_opt(handle, "_used_containers"_n);
    if (!used) {
        used = tw::steal(PySet_New(nullptr));
        tw::setattr(handle, "_used_containers"_n, used);
    }
    if (PySet_CheckExact(used.get()))
        tw::check(PySet_Add(used, id));
    else
        tw::call_method(used, "add"_n, id);
}

struct SlotCaptures : tw::Captures {
    tw::Capture handle{"handle"};
    tw::Capture ids{"ids"};      // the slot ids, in container order
    tw::Capture refs{"refs"};    // their sections, in the same order
    tw::Capture dict{"dict"};    // slot id -> section
    tw::Capture owner{"owner"};  // the component id
};

struct SlotArgs : tw::Params {
    tw::Arg id{"id", nullptr};
    tw::Arg index{"index", nullptr};
};

// slot(id=None, index=None): the section of one slot, by position, by id, or
// the first one not handed out yet.
Ref slot(PyObject *fn, SlotArgs &a) {
    auto c = tw::captures<SlotCaptures>(fn);
    PyObject *handle = c.handle, *ids = c.ids, *refs = c.refs, *dict = c.dict;

    if (PyLong_Check(a.index.get())) {  // True counts as 1
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(a.index, &overflow);
        if (i == -1 && PyErr_Occurred()) tw::throw_error();
        if (overflow != 0 || i < 0 || i >= PyList_GET_SIZE(refs) || i >= PyList_GET_SIZE(ids)) {
            tw::raise(PyExc_IndexError, "Slot index out of range");
        }
        Ref ctx = Ref::borrow(PyList_GET_ITEM(refs, i));
        mark(handle, PyList_GET_ITEM(ids, i));
        return ctx;
    }
    if (!tw::truthy(a.id)) {
        Ref used = tw::getattr_opt(handle, "_used_containers"_n);
        PyObject *key = nullptr, *ctx = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict, &pos, &key, &ctx)) {
            Ref k = Ref::borrow(key), c = Ref::borrow(ctx);
            if (used && tw::contains(used, k)) continue;
            mark(handle, k);
            return c;
        }
        tw::raise(PyExc_ValueError, "No available containers");
    }
    if (PyObject *known = tw::dict_get(dict, a.id)) {
        Ref ctx = Ref::borrow(known);
        mark(handle, a.id);
        return ctx;
    }
    Ref ctx = section(fn, c.owner, a.id);
    tw::check(PyDict_SetItem(dict, a.id, ctx));
    mark(handle, a.id);
    return ctx;
}

struct KeyArgs : tw::Params {
    tw::Arg key{"key"};
};

struct GetItemCaptures : tw::Captures {
    tw::Capture slot{"slot"};  // the handle's slot look-up
};

// __getitem__(key): slot(key), the key always taken as an id.
Ref getitem(PyObject *fn, KeyArgs &a) { return tw::call(tw::captures<GetItemCaptures>(fn).slot, a.key); }

// ---------------------------------------------------------------- markdown, md

struct MarkdownArgs : tw::Params {
    tw::Arg markdown_text{"markdown_text"};
    tw::VarKw kwargs{"kwargs"};
};

Ref markdown(PyObject *fn, MarkdownArgs &a) {
    // Options: the keywords, `className` last and only when true.
    PyObject *options = a.kwargs;  // a new dict per call
    Ref class_name = tw::dict_pop(options, "className"_n, Py_None);
    if (tw::truthy(class_name)) tw::setitem(options, "className"_n, class_name);

    // Text: a str as it is, anything else as its str() and a zero-width space.
    Ref text;
    if (PyUnicode_Check(a.markdown_text.get())) {
        text = a.markdown_text.ref();
    } else {
        Ref s = tw::str_of(a.markdown_text);
        text = tw::steal(PyUnicode_Concat(s, kZwsp.get()));
    }

    // Placeholders, code blocks, hand-written sections.
    const tw::Text src(text);
    Rewriter rw(src);
    rw.run();
    if (rw.changed()) {
        text = tw::str(rw.text());
    } else if (!PyUnicode_CheckExact(text.get())) {
        text = tw::steal(PyUnicode_FromObject(text));  // as joining the pieces gives it
    }

    // Register and make the handle.
    Ref content = tw::dict({{"markdown"_n, text}, {"options"_n, options}});
    Ref record = tw::widgets::add_component(fn, "markdown"_n, content, Py_None);
    Ref handle = tw::call(tw::fn_global(fn, "props"_n), record);

    // Sections, one per slot id in container order.
    std::vector<Slot> &slots = rw.slots();
    Ref owner_id = tw::getitem(record, "id"_n);
    Ref ids = tw::steal(PyList_New(static_cast<Py_ssize_t>(slots.size())));
    Ref refs = tw::steal(PyList_New(static_cast<Py_ssize_t>(slots.size())));
    Ref dict = tw::dict();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Ref ctx = section(fn, owner_id, slots[i].id);
        tw::check(PyDict_SetItem(dict, slots[i].id, ctx));
        PyList_SET_ITEM(ids.get(), static_cast<Py_ssize_t>(i), slots[i].id.release());
        PyList_SET_ITEM(refs.get(), static_cast<Py_ssize_t>(i), ctx.release());
    }

    // The look-ups.
    Ref lookup = tw::closure<SlotCaptures>(tw::local<slot>(fn), handle, ids, refs, dict, owner_id);
    tw::setattr(handle, "slot"_n, lookup);
    tw::setattr(handle, "container"_n, lookup);
    tw::setattr(handle, "__getitem__"_n, tw::closure<GetItemCaptures>(tw::local<getitem>(fn), lookup));
    if (PyList_GET_SIZE(refs.get()) > 0) tw::setattr(handle, "containers"_n, refs);
    return handle;
}

// md(markdown_text, **kwargs): the module's `markdown`, looked up now.
Ref md(PyObject *fn, MarkdownArgs &a) {
    PyObject *kwargs = PyDict_GET_SIZE(a.kwargs.get()) ? a.kwargs.get() : nullptr;
    return tw::call_star(tw::fn_global(fn, "markdown"_n), tw::tuple({a.markdown_text}), kwargs);
}

// ---------------------------------------------------------------- html

struct HtmlArgs : tw::Params {
    tw::Arg html_content{"html_content"};
    tw::Arg visible{"visible", true};
    tw::Arg handlers{"handlers", nullptr};
    tw::Arg is_root_style{"is_root_style", false};
};

Ref html(PyObject *fn, HtmlArgs &a) {
    return tw::widgets::html_block(fn, a.html_content, a.visible, a.handlers, a.is_root_style);
}

}  // namespace

TW_MODULE(markdown, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Text widgets: `markdown` (alias `md`) shows a block of Markdown text whose\n"
                           "slot placeholders become sections for further widgets; `html` shows raw\n"
                           "HTML."));
    tw::from_import(m, "..tw_core", {"getcm", "props", "inner_context"});
    tw::set_global(m, "re", tw::import("re"));

    const tw::FnDef locals[] = {
        tw::fn<slot>("slot",
                     "The section of one slot: by position (`index`), by `id`, or the first\n"
                     "one not handed out yet.  An unknown id gets a new section."),
        tw::fn<getitem>("__getitem__", "slot(key): the key is always a slot id."),
    };
    tw::define_with_locals(
        m,
        tw::fn<markdown>("markdown",
                         "Show `markdown_text` as Markdown (a \"markdown\" component) in the open\n"
                         "container.  Slot placeholders ({slot}, {slot#name}, {slot#name#tip}) become\n"
                         "sections: `handle.slot(...)`, `handle[id]`, `handle.containers`.  Keyword\n"
                         "arguments are kept as the component's options; `className` only when true.\n"
                         "Returns the props handle."),
        locals);

    const tw::FnDef functions[] = {
        tw::fn<md>("md", "Same as markdown."),
        tw::fn<html>("html",
                     "Show `html_content` as raw HTML (an \"html\" component) in the open container;\n"
                     "`handlers` maps event names to callables.  Never give it untrusted text.\n"
                     "Returns the props handle."),
    };
    tw::define(m, functions);
}
