// UTF-8 text helpers (tw/strings.hpp).
#include "tw/strings.hpp"

#include <algorithm>
#include <cstdio>

namespace tw {

// Returns a view into the UTF-8 buffer that CPython caches inside the str object, so nothing is
// copied and the view is valid only while that object lives. A str holding a lone surrogate has no
// strict UTF-8 form and takes the error path here; Text accepts such strings.
std::string_view utf8(Handle s) {
    if (!PyUnicode_Check(s.get())) raise(PyExc_TypeError, "expected str, got %.100s", Py_TYPE(s.get())->tp_name);
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(s, &n);
    if (p == nullptr) throw_error();
    return {p, static_cast<std::size_t>(n)};
}

// Tries the cached buffer first, as utf8() does, and encodes separately only for strings that
// strict UTF-8 refuses. In the first case view_ depends on the caller keeping the str alive; in
// the second it points into the bytes object held by keep_.
Text::Text(Handle s) {
    if (!PyUnicode_Check(s.get())) raise(PyExc_TypeError, "expected str, got %.100s", Py_TYPE(s.get())->tp_name);
    Py_ssize_t n = 0;
    if (const char *p = PyUnicode_AsUTF8AndSize(s, &n)) {
        view_ = {p, static_cast<std::size_t>(n)};
        return;
    }
    // Only an encoding failure, meaning a lone surrogate, has a fallback. Other errors, such as
    // running out of memory, propagate.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_error();
    // The pending exception has to be cleared before the next Python call, which must not run with
    // an error set.
    PyErr_Clear();
    // "surrogatepass" writes each surrogate as an ordinary three-byte sequence, which
    // next_code_point() decodes back to the same value. keep_ must own the result, since view_
    // points at its storage.
    keep_ = steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
    view_ = {PyBytes_AS_STRING(keep_.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(keep_.get()))};
}

// ---------------------------------------------------------------- code points

char32_t next_code_point(std::string_view s, std::size_t &i) {
    // Requires i < s.size(). Each call moves i forward by at least one byte, so loops built on it
    // terminate even on malformed input.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the low six bits of the byte k places after the lead, or -1 if it is past the end or
    // not a continuation byte. Truncated sequences therefore need no separate length check.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        int c1 = cont(1);
        if (c1 >= 0) {
            i += 2;
            return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
        }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
            // Rejects overlong forms such as E0 80 80. Surrogates (0xD800 to 0xDFFF) are let
            // through on purpose of round-tripping what Text encodes.
            if (c >= 0x800) {
                i += 3;
                return c;
            }
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
            // Rejects overlong forms and values beyond Unicode: F4 90 80 80 would decode to
            // 0x110000.
            if (c >= 0x10000 && c <= 0x10FFFF) {
                i += 4;
                return c;
            }
        }
    }
    // Malformed input consumes just one byte, so a valid character right after a broken lead is
    // still seen: E2 41 yields 0xFFFD, then 'A'.
    ++i;
    return 0xFFFD;
}

// The code point ending just before s[end] and where it starts.
static char32_t prev_code_point(std::string_view s, std::size_t end, std::size_t &start) {
    // Requires end > 0. Steps back over at most three continuation bytes to a possible lead, then
    // decodes forward to confirm that the sequence stops exactly at end. In 61 80 with end = 2,
    // decoding from 'a' stops at 1, so the stray 80 is reported alone.
    std::size_t j = end - 1;
    while (j > 0 && end - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t k = j;
    char32_t c = next_code_point(s, k);
    if (k != end) {  // malformed: one byte
        start = end - 1;
        return 0xFFFD;
    }
    start = j;
    return c;
}

// Follows the whitespace set of Python's str, which includes the separators 0x1C to 0x1F, rather
// than C's isspace(). Zero-width space (0x200B) is not in it.
bool is_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Performs no validity check: surrogates come out as three bytes, and the caller must keep c at or
// below 0x10FFFF.
void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Counts code points, not bytes, with each malformed byte counting as one. The two bytes C3 A9
// have length 1.
Py_ssize_t length(std::string_view s) {
    Py_ssize_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        next_code_point(s, i);
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------- strip

namespace {

// Decoding advances the lookahead j, and i follows only once pred accepts, so the first rejected
// character stays whole in the result.
template <class Pred>
std::string_view lstrip_if(std::string_view s, Pred pred) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        if (!pred(next_code_point(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

// Mirror of lstrip_if: end moves back by whole code points, so a multi-byte character is never cut
// in half.
template <class Pred>
std::string_view rstrip_if(std::string_view s, Pred pred) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = 0;
        if (!pred(prev_code_point(s, end, start))) break;
        end = start;
    }
    return s.substr(0, end);
}

// Matches whole code points, so stripping "é" cannot remove a byte shared with another character.
// An empty set matches nothing and leaves the text unchanged.
struct InChars {
    std::string_view chars;
    bool operator()(char32_t c) const {
        for (std::size_t i = 0; i < chars.size();) {
            if (next_code_point(chars, i) == c) return true;
        }
        return false;
    }
};

}  // namespace

std::string_view lstrip(std::string_view s) { return lstrip_if(s, is_space); }
std::string_view rstrip(std::string_view s) { return rstrip_if(s, is_space); }
std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }
std::string_view lstrip(std::string_view s, std::string_view chars) { return lstrip_if(s, InChars{chars}); }
std::string_view rstrip(std::string_view s, std::string_view chars) { return rstrip_if(s, InChars{chars}); }
std::string_view strip(std::string_view s, std::string_view chars) { return rstrip(lstrip(s, chars), chars); }

// ---------------------------------------------------------------- split

std::vector<std::string_view> split(std::string_view s, std::string_view sep, Py_ssize_t maxsplit) {
    // An empty separator would be found at start each time without advancing it, so the loop below
    // could run forever.
    if (sep.empty()) raise(PyExc_ValueError, "empty separator");
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // out.size() equals the number of splits made so far. A negative maxsplit means no limit; with
    // 1, "a,b,c" gives "a" and "b,c", and with 0 the whole text comes back as one piece.
    while (maxsplit < 0 || static_cast<Py_ssize_t>(out.size()) < maxsplit) {
        std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) break;
        out.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    // The remainder is added even when empty, so "a," gives "a" and "", and empty input gives one
    // empty piece.
    out.push_back(s.substr(start));
    return out;
}

// Runs of whitespace act as one separator and those at the ends vanish, so no piece is empty and
// blank input gives an empty vector.
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        // skip whitespace
        std::size_t j = i;
        if (is_space(next_code_point(s, j))) {
            i = j;
            continue;
        }
        std::size_t start = i;
        while (i < s.size()) {
            j = i;
            // i stays on the whitespace character, which the outer loop then skips.
            if (is_space(next_code_point(s, j))) break;
            i = j;
        }
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::vector<std::string_view> splitlines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        char32_t c = next_code_point(s, j);
        // Same line boundaries as Python's str.splitlines(), wider than \n and \r. 0x1F is
        // whitespace but not a line break.
        bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                   c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!brk) {
            i = j;
            continue;
        }
        out.push_back(s.substr(start, i - start));
        // Takes \r\n as one break; otherwise "a\r\nb" would gain an empty line in the middle.
        if (c == '\r' && j < s.size() && s[j] == '\n') ++j;
        start = i = j;
    }
    // Text ending in a break adds no final empty line: "a\n" gives just "a", while "a\n\nb" gives
    // "a", "" and "b".
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// ---------------------------------------------------------------- partition, replace, join

Parts partition(std::string_view s, std::string_view sep) {
    if (sep.empty()) raise(PyExc_ValueError, "empty separator");
    std::size_t at = s.find(sep);
    // Without a match the whole text goes in the first part; rpartition() puts it in the last, as
    // Python does.
    if (at == std::string_view::npos) return {s, {}, {}, false};
    return {s.substr(0, at), s.substr(at, sep.size()), s.substr(at + sep.size()), true};
}

Parts rpartition(std::string_view s, std::string_view sep) {
    if (sep.empty()) raise(PyExc_ValueError, "empty separator");
    std::size_t at = s.rfind(sep);
    if (at == std::string_view::npos) return {{}, {}, s, false};
    return {s.substr(0, at), s.substr(at, sep.size()), s.substr(at + sep.size()), true};
}

std::string replace(std::string_view s, std::string_view old, std::string_view repl, Py_ssize_t count) {
    std::string out;
    out.reserve(s.size());
    // Handled apart because an empty pattern never advances the search. Replacing "" with "-" in
    // "ab" gives "-a-b-", or "-a-b" when count is 2.
    if (old.empty()) {
        // Python inserts `repl` before every code point and at the end.
        Py_ssize_t done = 0;
        std::size_t i = 0;
        while (i < s.size()) {
            if (count < 0 || done < count) {
                out += repl;
                ++done;
            }
            std::size_t j = i;
            next_code_point(s, j);
            out.append(s.substr(i, j - i));
            i = j;
        }
        if (count < 0 || done < count) out += repl;
        return out;
    }
    std::size_t start = 0;
    Py_ssize_t done = 0;
    while (count < 0 || done < count) {
        std::size_t at = s.find(old, start);
        if (at == std::string_view::npos) break;
        out.append(s.substr(start, at - start));
        out += repl;
        // Resumes after the match in the source, so matches don't overlap and inserted text is not
        // searched again: "aaa" with "aa" replaced by "b" gives "ba".
        start = at + old.size();
        ++done;
    }
    out.append(s.substr(start));
    return out;
}

// Bytes of multi-byte characters lie outside A to Z, so non-ASCII text passes through intact and
// the length is unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Ref kebab(Handle s) {
    std::string_view k = utf8(s);
    // With nothing to replace, the same object is returned under a new reference, avoiding an
    // allocation.
    if (k.find('_') == std::string_view::npos) return Ref::borrow(s);
    return str(replace(k, "_", "-"));
}

// Appends a lowercase form meant only for searching for ASCII text. Each character that stays
// non-ASCII becomes the single byte 0x80, which no ASCII marker can match, so the output is not
// valid UTF-8 and must not be shown or decoded.
void append_lowered(std::string &out, Handle s) {
    if (PyUnicode_READY(s.get()) < 0) throw_error();
    const int kind = PyUnicode_KIND(s.get());
    const void *data = PyUnicode_DATA(s.get());
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
    out.reserve(out.size() + static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else if (c == 0x130) {
            out += 'i';
            out += '\x80';
        } else {
            const Py_UCS4 low = Py_UNICODE_TOLOWER(c);
            // Some non-ASCII characters lowercase into ASCII, such as the Kelvin sign U+212A to
            // 'k', so the result has to be tested rather than the input.
            out += low < 0x80 ? static_cast<char>(low) : '\x80';
        }
    }
}

bool lower_contains_any(Handle s, std::initializer_list<std::string_view> markers) {
    // Only an exact str takes the fast path, since a subclass may override lower(); anything else
    // goes through its own method below. The markers should be lowercase ASCII, as the fast path
    // keeps no other characters.
    if (PyUnicode_CheckExact(s.get())) {
        std::string lowered;
        append_lowered(lowered, s);
        for (std::string_view m : markers) {
            if (lowered.find(m) != std::string::npos) return true;
        }
        return false;
    }
    static PyObject *const lower = name("lower");
    Ref lowered = steal(PyObject_CallMethodNoArgs(s, lower));
    for (std::string_view m : markers) {
        if (check(PySequence_Contains(lowered, name(m)))) return true;
    }
    return false;
}

std::string css_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    const bool lone_dash = s == "-";
    const bool dash_first = !s.empty() && s[0] == '-';
    // index counts code points while i counts bytes; the rules for leading characters depend on
    // index.
    std::size_t i = 0, index = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(s, i);
        const bool digit = c >= '0' && c <= '9';
        if (c == 0) {
            append_utf8(out, 0xFFFD);
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F || (index == 0 && digit) ||
                   (index == 1 && digit && dash_first)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(c));
            out += buf;
        } else if (index == 0 && lone_dash) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out.append(s.substr(start, i - start));
        } else {
            out += '\\';
            out.append(s.substr(start, i - start));
        }
        ++index;
    }
    return out;
}

// Unlike css_escape(), no rule depends on position, so leading digits and dashes stay as they are,
// as do spaces and the listed punctuation.
std::string css_value_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(s, i);
        if (c == 0) {
            append_utf8(out, 0xFFFD);
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(c));
            out += buf;
        } else if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view(" .%+-#(),").find(static_cast<char>(c)) != std::string_view::npos) {
            out.append(s.substr(start, i - start));
        } else {
            out += '\\';
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

// Working byte by byte is sound because UTF-8 never uses ASCII bytes inside a multi-byte
// character. The single pass leaves its own entities alone, but existing ones are escaped again:
// "&lt;" becomes "&amp;lt;".
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tw
