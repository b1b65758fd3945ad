// Module tidewell.tw_ui.write: `write(*args, **kwargs)`, the quick way to put
// text on a page.
//
// Each positional argument becomes text (a str as it is, a dict as its str()
// and a zero-width space, anything else as its str()), is dedented as
// `textwrap.dedent` does, and is appended after one space; the whole text
// goes to `markdown` with the keyword arguments (so slot placeholders become
// sections there), and `write` returns what `markdown` returns.
//
// Loading imports `markdown` from the sibling module and `dedent` from
// `textwrap` (module globals, looked up at call time).  While `dedent` is
// still textwrap's own, the dedenting is done natively with its rules; a
// replaced `dedent` is called for each argument.  Loading prints nothing and
// sends nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kZwsp{"\u200b"};

bool indent_char(char c) { return c == ' ' || c == '\t'; }

// textwrap.dedent(s), appended to `out`: lines holding only spaces and tabs
// become empty (their line break stays); the longest run of spaces and tabs
// that starts every other non-empty line is removed from each of them.
// Lines end at "\n" only, as there.
void dedent_into(std::string &out, std::string_view s) {
    std::string_view margin;
    bool have_margin = false, blank = false;
    for (std::size_t i = 0;;) {
        std::size_t e = s.find('\n', i);
        if (e == std::string_view::npos) e = s.size();
        std::size_t w = i;
        while (w < e && indent_char(s[w])) ++w;
        if (w == e) {
            blank = blank || e > i;
        } else if (!have_margin) {
            margin = s.substr(i, w - i);
            have_margin = true;
        } else if (!margin.empty()) {
            std::size_t k = 0;
            while (k < margin.size() && i + k < w && margin[k] == s[i + k]) ++k;
            margin = margin.substr(0, k);
        }
        if (e == s.size()) break;
        i = e + 1;
    }
    if (!blank && margin.empty()) {
        out.append(s);
        return;
    }
    for (std::size_t i = 0;;) {
        std::size_t e = s.find('\n', i);
        const bool last = e == std::string_view::npos;
        if (last) e = s.size();
        std::size_t w = i;
        while (w < e && indent_char(s[w])) ++w;
        if (w < e) out.append(s.substr(i + margin.size(), e - i - margin.size()));
        if (last) break;
        out.push_back('\n');
        i = e + 1;
    }
}

// The text of one argument.
Ref text_of(PyObject *arg) {
    if (PyUnicode_Check(arg)) return Ref::borrow(arg);
    Ref s = tw::str_of(arg);
    if (PyDict_Check(arg)) return tw::steal(PyUnicode_Concat(s, kZwsp.get()));
    return s;
}

struct WriteCaptures : tw::Captures {
    tw::Capture dedent{"dedent"};  // textwrap.dedent, which the native dedent stands for
};

struct WriteArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// write(*args, **kwargs); capture 0 is textwrap's own `dedent`.
Ref write_text(PyObject *fn, WriteArgs &a) {
    PyObject *args = a.args;
    PyObject *dedent = tw::fn_global(fn, "dedent"_n);
    const bool native = dedent == tw::captures<WriteCaptures>(fn).dedent.get();

    // Natively into `out` while every text has a UTF-8 form; otherwise (a
    // replaced `dedent`, a text with lone surrogates) str pieces from there on.
    std::string out;
    Ref pieces;
    if (!native) pieces = tw::list();
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(args); i < n; ++i) {
        Ref text = text_of(PyTuple_GET_ITEM(args, i));
        if (!pieces) {
            Py_ssize_t len = 0;
            if (const char *p = PyUnicode_AsUTF8AndSize(text, &len)) {
                out.push_back(' ');
                dedent_into(out, {p, static_cast<std::size_t>(len)});
                continue;
            }
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) tw::throw_error();
            PyErr_Clear();
            pieces = tw::list({tw::str(out)});
        }
        tw::append(pieces, " "_n);
        tw::append(pieces, tw::call(dedent, text));
    }
    Ref joined = pieces ? tw::steal(PyUnicode_Join(""_n, pieces)) : tw::str(out);

    PyObject *markdown = tw::fn_global(fn, "markdown"_n);
    if (PyDict_GET_SIZE(a.kwargs.get()) == 0) return tw::call(markdown, joined);
    return tw::call_star(markdown, tw::tuple({joined}), a.kwargs);
}

}  // namespace

TW_MODULE(write, m) {
    tw::set_global(m, "__doc__", tw::str("`write`: show values as Markdown text."));
    tw::from_import(m, ".markdown", {"markdown"});
    tw::from_import(m, "textwrap", {"dedent"});

    Ref dedent = tw::getattr(m, "dedent"_n);
    const tw::Handle leading[] = {dedent};
    tw::define_with_locals<WriteCaptures>(
        m,
        tw::fn<write_text>("write",
                           "Show the arguments as one Markdown text, each preceded by a space (texts\n"
                           "dedented; dicts, numbers, lists, data frames, ... as their str()).  Keyword\n"
                           "arguments go to `markdown`; returns its handle, with the sections of the\n"
                           "slot placeholders in the text."),
        {}, leading);
}
