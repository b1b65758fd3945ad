// Text work on UTF-8, natively: the str methods modules use most, on
// std::string_view, with the results Python's methods give.
//
//   std::string_view s = tw::utf8(a.text);           // view of a str's UTF-8
//   for (std::string_view part : tw::split(s, ";")) {
//       auto [key, sep, value, found] = tw::partition(part, ":");
//       tw::Ref out = tw::str(tw::strip(value));
//   }
//
// Whitespace is what str.isspace() calls whitespace (ASCII and the Unicode
// spaces), so strip() and split() with no separator match Python's.  Views
// returned point into the input: keep the input alive (a view from utf8()
// lives as long as the str object).
#pragma once

#include "tw/base.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The UTF-8 text of str `s` (cached by the str object; TypeError
// "expected str, got X" when `s` is not a str; UnicodeEncodeError for a
// str holding a lone surrogate: use tw::Text where such text can arrive).
std::string_view utf8(Handle s);

// The UTF-8 text of any str, lone surrogates included (written as the
// "surrogatepass" error handler writes them; tw::str() reads such text back
// into the same str).  Keep the Text alive while its view is used:
//   tw::Text name(a.name);
//   for (std::string_view part : tw::split(name, ".")) ...
class Text {
public:
    explicit Text(Handle s);
    std::string_view view() const noexcept { return view_; }
    operator std::string_view() const &noexcept { return view_; }
    // A temporary Text may own the bytes its view points into.
    operator std::string_view() const && = delete;

private:
    std::string_view view_;
    Ref keep_;
};

// s.strip() / lstrip() / rstrip(): whitespace.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// s.strip(chars) / lstrip(chars) / rstrip(chars): any code point of `chars`.
std::string_view strip(std::string_view s, std::string_view chars);
std::string_view lstrip(std::string_view s, std::string_view chars);
std::string_view rstrip(std::string_view s, std::string_view chars);

// s.split(sep, maxsplit): `sep` must not be empty (ValueError "empty
// separator", as Python).
std::vector<std::string_view> split(std::string_view s, std::string_view sep, Py_ssize_t maxsplit = -1);
// s.split(): runs of whitespace, no empty parts.
std::vector<std::string_view> split(std::string_view s);
// s.splitlines() (the line boundaries of str.splitlines, ends dropped).
std::vector<std::string_view> splitlines(std::string_view s);

// s.partition(sep) / s.rpartition(sep).  `found` tells whether sep occurs.
struct Parts {
    std::string_view head, sep, tail;
    bool found;
};
Parts partition(std::string_view s, std::string_view sep);
Parts rpartition(std::string_view s, std::string_view sep);

// s.replace(old, new[, count]); `old` may be empty (inserts between code
// points, as Python).
std::string replace(std::string_view s, std::string_view old, std::string_view repl, Py_ssize_t count = -1);

// s.lower() / s.upper() for ASCII letters only (other code points kept).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// The str `s` with every "_" written "-" (`s` itself when it has none): the
// kebab-case name of a keyword, as the front end's components spell their
// options.
Ref kebab(Handle s);

// s.lower() as ASCII text sees it (`s` an exact str, lone surrogates
// included), appended to `out`: ASCII letters lower-cased, every other code
// point one byte 0x80, except where Python's lower-casing gives ASCII
// (KELVIN SIGN gives "k"; LATIN CAPITAL LETTER I WITH DOT ABOVE "i", then
// 0x80 for its combining dot).  An ASCII text occurs in the result exactly
// where it occurs in s.lower().
void append_lowered(std::string &out, Handle s);

// any(m in s.lower() for m in markers), for ASCII markers, as that
// expression evaluates it: natively for an exact str; anything else answers
// .lower() and `in` its own way.
bool lower_contains_any(Handle s, std::initializer_list<std::string_view> markers);

// `s` as one CSS identifier, escaped as the browser's CSS.escape() does
// (NUL as U+FFFD; control characters, a leading digit, a digit after a
// leading "-" as "\<hex> "; a lone "-" as "\-"; other ASCII characters
// but letters, digits, "-" and "_" with a backslash), so that no text ends a
// selector or adds a rule.
std::string css_escape(std::string_view s);

// A CSS declaration value (`10px 20px`, `calc(1em + 2%)`, `#fff`) that
// cannot leave its declaration: letters, digits, spaces and the characters
// `.%+-#(),` stay; every other ASCII character (`;`, braces, quotes,
// comment marks, `<`, `!`, `\`) is escaped, control characters as hex
// escapes.  An escaped character is part of a word, so what would have ended
// the declaration makes it invalid instead (the browser drops it).
std::string css_value_escape(std::string_view s);

// Number of code points (len() of the str).
Py_ssize_t length(std::string_view s);

// HTML escaping as html.escape(s, quote=True): & < > " ' -> entities.
std::string html_escape(std::string_view s);

// The code point starting at s[i] (i advanced past it); U+FFFD for a
// malformed sequence (one byte consumed).
char32_t next_code_point(std::string_view s, std::size_t &i);
// str.isspace() of one code point.
bool is_space(char32_t c);
// Appends the UTF-8 of code point c.
void append_utf8(std::string &out, char32_t c);

}  // namespace tw
