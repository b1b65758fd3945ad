// JSON encoder matching json.dumps(obj, default=lambda o: True,
// separators=(",", ":")) byte for byte (the compact text of every frame),
// except that a float value that is not finite is written null (no NaN or
// Infinity token ever goes out: a browser's JSON.parse refuses them).
//
// The text is written straight into a std::string (ASCII only), without a
// Python object per piece: strings are escaped from the str's own storage,
// ints and floats are formatted in place, dicts are walked with PyDict_Next.
//
// Where the json module runs Python code while encoding (the items() of a dict
// subclass, the __iter__ of a list or tuple subclass), we run the same code at
// the same point.  The json module walks a snapshot of each dict (its items()
// list); we walk exact dicts in place, which is only equivalent while no Python
// code can change them, so before any such call every dict still being walked
// in place is switched to a snapshot taken at that moment (nothing could have
// changed it before).
#include "tw/json.hpp"

#include "tw/base.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr const char *kNested = " while encoding a JSON object";

// Escape of each byte value below 0x80: 0 = written as is, 'u' = \u00XX,
// anything else = a backslash and that character.
constexpr auto kEscape = [] {
    struct Table {
        char v[128];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
    t.v[0x7f] = 'u';
    t.v['\b'] = 'b';
    t.v['\f'] = 'f';
    t.v['\n'] = 'n';
    t.v['\r'] = 'r';
    t.v['\t'] = 't';
    t.v['"'] = '"';
    t.v['\\'] = '\\';
    return t;
}();

// Deeper than this we stop whatever the recursion limit says, so a raised
// limit cannot exhaust the C stack.
constexpr int kMaxDepth = 10000;

// ---- output buffer --------------------------------------------------------
//
// Writes through a raw cursor into a std::string whose size is kept ahead of
// the cursor; commit() trims it to the text.  A scratch buffer (the
// thread-local one behind dumps) keeps its size between uses so it is never
// cleared again.
class Out {
public:
    Out(std::string &s, bool scratch) : s_(s), scratch_(scratch), start_(scratch ? 0 : s.size()) {
        p = s_.data() + start_;
        end = scratch ? s_.data() + s_.size() : p;
    }

    char *p;
    char *end;

    [[gnu::always_inline]] void need(size_t n) {
        if (static_cast<size_t>(end - p) < n) [[unlikely]]
            grow(n);
    }
    void put(char c) {
        need(1);
        *p++ = c;
    }
    void put(const char *s, size_t n) {
        need(n);
        std::memcpy(p, s, n);
        p += n;
    }
    template <size_t N>
    void lit(const char (&s)[N]) {
        put(s, N - 1);
    }

    const char *begin() const { return s_.data() + start_; }
    size_t size() const { return static_cast<size_t>(p - begin()); }
    void commit() {
        if (!scratch_) s_.resize(static_cast<size_t>(p - s_.data()));
    }
    void rollback() {
        if (!scratch_) s_.resize(start_);
    }

private:
    [[gnu::noinline]] void grow(size_t n) {
        size_t off = static_cast<size_t>(p - s_.data());
        size_t used = off - start_;
        s_.resize(off + n + std::max<size_t>(1024, used / 2));
        p = s_.data() + off;
        end = s_.data() + s_.size();
    }

    std::string &s_;
    bool scratch_;
    size_t start_;
};

// ---- scalars --------------------------------------------------------------

// Escapes one code point that is not written as is; room for 12 bytes.
inline char *escape_cp(char *p, uint32_t c) {
    *p++ = '\\';
    if (c < 0x80) {
        char e = kEscape.v[c];
        if (e != 'u') {
            *p++ = e;
            return p;
        }
    } else if (c >= 0x10000) {
        uint32_t v = c - 0x10000;
        uint32_t hi = 0xd800 | ((v >> 10) & 0x3ff);
        c = 0xdc00 | (v & 0x3ff);
        *p++ = 'u';
        *p++ = kHex[(hi >> 12) & 0xf];
        *p++ = kHex[(hi >> 8) & 0xf];
        *p++ = kHex[(hi >> 4) & 0xf];
        *p++ = kHex[hi & 0xf];
        *p++ = '\\';
    }
    *p++ = 'u';
    *p++ = kHex[(c >> 12) & 0xf];
    *p++ = kHex[(c >> 8) & 0xf];
    *p++ = kHex[(c >> 4) & 0xf];
    *p++ = kHex[c & 0xf];
    return p;
}

inline uint64_t load8(const unsigned char *s) {
    uint64_t x;
    std::memcpy(&x, s, 8);
    return x;
}

// Nonzero when one of the 8 bytes must be escaped: < 0x20, '"', '\\', >= 0x7f.
inline uint64_t needs_escape8(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    uint64_t q = x ^ (ones * '"');
    uint64_t b = x ^ (ones * '\\');
    uint64_t r = ((x - ones * 0x20) & ~x)  // a byte below 0x20
                 | ((q - ones) & ~q)       // a '"'
                 | ((b - ones) & ~b)       // a '\\'
                 | x | (x + ones);         // a byte >= 0x7f
    return r & highs;
}

template <typename CharT>
inline char *escape_wide(char *p, const CharT *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c < 0x80 && !kEscape.v[c])
            *p++ = static_cast<char>(c);
        else
            p = escape_cp(p, c);
    }
    return p;
}

#if defined(__SSE2__)

// Bit i set when byte i must be escaped: < 0x20, '"', '\\', >= 0x7f.
inline unsigned escapes_u8x16(__m128i v) {
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x7f)), v);
    __m128i q = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    __m128i b = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, high), _mm_or_si128(q, b))));
}

// Bits 2i and 2i+1 set when 16-bit unit i must be escaped.
inline unsigned escapes_u16x8(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_set1_epi16(0x20), v), zero);   // v >= 0x20
    __m128i high = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7e)), zero);  // v <= 0x7e
    __m128i q = _mm_cmpeq_epi16(v, _mm_set1_epi16('"'));
    __m128i b = _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'));
    __m128i plain = _mm_andnot_si128(_mm_or_si128(q, b), _mm_and_si128(low, high));
    return static_cast<unsigned>(_mm_movemask_epi8(plain)) ^ 0xffffu;
}

// True when 16 bytes from p can be read without leaving p's memory page, so
// a short string's tail can be tested in one load.
inline bool load16_in_page(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16; }

// Escaped 1-byte-kind characters (ASCII or Latin-1).  Room needed: 6 per
// char plus 16 (whole 16-byte stores).
__attribute__((no_sanitize("address"))) inline char *escape_ucs1(char *p, const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
        unsigned bad = escapes_u8x16(v);
        if (!bad) {
            p += 16;
            i += 16;
            continue;
        }
        unsigned k = static_cast<unsigned>(__builtin_ctz(bad));
        p += k;
        i += k;
        p = escape_cp(p, s[i++]);
    }
    while (i < n) {
        const size_t rest = n - i;
        if (load16_in_page(s + i)) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            unsigned bad = escapes_u8x16(v) & ((1u << rest) - 1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
            if (!bad) return p + rest;
            unsigned k = static_cast<unsigned>(__builtin_ctz(bad));
            p += k;
            i += k;
            p = escape_cp(p, s[i++]);
            continue;
        }
        unsigned char c = s[i++];
        if (c < 0x80 && !kEscape.v[c])
            *p++ = static_cast<char>(c);
        else
            p = escape_cp(p, c);
    }
    return p;
}

__attribute__((no_sanitize("address"))) inline char *escape_ucs2(char *p, const Py_UCS2 *s, size_t n) {
    size_t i = 0;
    while (i + 8 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
        unsigned bad = escapes_u16x8(v);
        if (!bad) {
            p += 8;
            i += 8;
            continue;
        }
        unsigned k = static_cast<unsigned>(__builtin_ctz(bad)) / 2;
        p += k;
        i += k;
        p = escape_cp(p, s[i++]);
    }
    while (i < n) {
        const size_t rest = n - i;
        if (load16_in_page(s + i)) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            unsigned bad = escapes_u16x8(v) & ((1u << (2 * rest)) - 1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
            if (!bad) return p + rest;
            unsigned k = static_cast<unsigned>(__builtin_ctz(bad)) / 2;
            p += k;
            i += k;
            p = escape_cp(p, s[i++]);
            continue;
        }
        uint32_t c = s[i++];
        if (c < 0x80 && !kEscape.v[c])
            *p++ = static_cast<char>(c);
        else
            p = escape_cp(p, c);
    }
    return p;
}

#else

inline char *escape_ucs1(char *p, const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t x = load8(s + i);
        if (!needs_escape8(x)) {
            std::memcpy(p, &x, 8);
            p += 8;
            i += 8;
            continue;
        }
        for (size_t e = i + 8; i < e; ++i) {
            unsigned char c = s[i];
            if (c < 0x80 && !kEscape.v[c])
                *p++ = static_cast<char>(c);
            else
                p = escape_cp(p, c);
        }
    }
    for (; i < n; ++i) {
        unsigned char c = s[i];
        if (c < 0x80 && !kEscape.v[c])
            *p++ = static_cast<char>(c);
        else
            p = escape_cp(p, c);
    }
    return p;
}

inline char *escape_ucs2(char *p, const Py_UCS2 *s, size_t n) { return escape_wide(p, s, n); }

#endif

// The JSON string literal of a str; false only if the str cannot be readied.
bool put_str(Out &o, PyObject *s) {
    if (PyUnicode_READY(s) < 0) return false;
    const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    // Long strings go in slices so the reservation stays proportionate.
    constexpr size_t kSlice = 4096;
    const size_t per = kind == PyUnicode_4BYTE_KIND ? 12 : 6;
    // 16 spare bytes for the whole-vector stores of the escaping loops.
    o.need(std::min(n, kSlice) * per + 18);
    *o.p++ = '"';
    for (size_t i = 0; i < n;) {
        size_t m = std::min(n - i, kSlice);
        o.need(m * per + 17);
        switch (kind) {
            case PyUnicode_1BYTE_KIND: o.p = escape_ucs1(o.p, static_cast<const unsigned char *>(data) + i, m); break;
            case PyUnicode_2BYTE_KIND: o.p = escape_ucs2(o.p, static_cast<const Py_UCS2 *>(data) + i, m); break;
            default: o.p = escape_wide(o.p, static_cast<const Py_UCS4 *>(data) + i, m); break;
        }
        i += m;
    }
    o.put('"');
    return true;
}

// Decodes one UTF-8 sequence at s (n > 0 bytes left).  An ill-formed
// sequence gives 0xfffd for its longest valid-looking start (at least one
// byte), as bytes.decode("utf-8", "replace") does.
inline uint32_t decode_utf8(const unsigned char *s, size_t n, size_t &len) {
    const unsigned char c = s[0];
    len = 1;
    int need;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    uint32_t v;
    if (c >= 0xc2 && c <= 0xdf) {
        need = 1;
        v = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
        need = 2;
        v = c & 0x0fu;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        need = 3;
        v = c & 0x07u;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0xfffd;
    }
    for (int k = 1; k <= need; ++k) {
        if (static_cast<size_t>(k) >= n) return 0xfffd;
        unsigned char b = s[k];
        if (k == 1 ? (b < lo || b > hi) : (b & 0xc0) != 0x80) return 0xfffd;
        v = (v << 6) | (b & 0x3fu);
        len = static_cast<size_t>(k) + 1;
    }
    return v;
}

void put_utf8(Out &o, std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    constexpr size_t kSlice = 4096;
    o.need(std::min(n, kSlice) * 6 + 2);
    *o.p++ = '"';
    size_t i = 0;
    while (i < n) {
        size_t stop = std::min(n, i + kSlice);
        // At most 6 output bytes per input byte; the last sequence may run
        // up to 3 bytes past `stop`, and the closing quote follows.
        o.need((stop - i) * 6 + 32);
        char *p = o.p;
        while (i < stop) {
            if (i + 8 <= stop) {
                uint64_t x = load8(s + i);
                if (!needs_escape8(x)) {
                    std::memcpy(p, &x, 8);
                    p += 8;
                    i += 8;
                    continue;
                }
            }
            unsigned char c = s[i];
            if (c < 0x80) {
                if (!kEscape.v[c])
                    *p++ = static_cast<char>(c);
                else
                    p = escape_cp(p, c);
                ++i;
            } else {
                size_t len;
                uint32_t cp = decode_utf8(s + i, n - i, len);
                p = escape_cp(p, cp);
                i += len;
            }
        }
        o.p = p;
    }
    o.put('"');
}

// float.__repr__ of a finite double: the shortest round-trip digits, in
// positional form for exponents -4 < e+1 <= 16, else d.ddde+XX.
char *format_finite(char *p, double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char *s = buf;
    if (*s == '-') {
        *p++ = '-';
        ++s;
    }
    char digits[24];
    int nd = 0;
    digits[nd++] = *s++;
    if (*s == '.') {
        ++s;
        while (*s != 'e') digits[nd++] = *s++;
    }
    ++s;  // 'e'
    bool eneg = *s == '-';
    ++s;
    int e = 0;
    while (s < r.ptr) e = e * 10 + (*s++ - '0');
    if (eneg) e = -e;
    const int decpt = e + 1;
    if (decpt <= -4 || decpt > 16) {
        *p++ = digits[0];
        if (nd > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, nd - 1);
            p += nd - 1;
        }
        *p++ = 'e';
        *p++ = e < 0 ? '-' : '+';
        int ae = e < 0 ? -e : e;
        if (ae < 10) *p++ = '0';
        p = std::to_chars(p, p + 4, ae).ptr;
    } else if (decpt <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int k = 0; k < -decpt; ++k) *p++ = '0';
        std::memcpy(p, digits, nd);
        p += nd;
    } else if (decpt >= nd) {
        std::memcpy(p, digits, nd);
        p += nd;
        for (int k = nd; k < decpt; ++k) *p++ = '0';
        *p++ = '.';
        *p++ = '0';
    } else {
        std::memcpy(p, digits, decpt);
        p += decpt;
        *p++ = '.';
        std::memcpy(p, digits + decpt, nd - decpt);
        p += nd - decpt;
    }
    return p;
}

// The json text of a double value; at most 32 bytes.  JSON has no NaN or
// Infinity (a browser's JSON.parse refuses the whole frame), so a value that
// is not finite is written null, as the browser's own JSON.stringify writes it.
inline char *format_double(char *p, double v) {
    if (std::isfinite(v)) return format_finite(p, v);
    std::memcpy(p, "null", 4);
    return p + 4;
}

// The text of a double dict key, which goes out quoted: float.__repr__, or
// NaN / Infinity / -Infinity as json.dumps names such a key.
inline char *format_double_key(char *p, double v) {
    if (std::isfinite(v)) return format_finite(p, v);
    const char *t = std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
    size_t n = std::strlen(t);
    std::memcpy(p, t, n);
    return p + n;
}

// int.__repr__ of an int (or subclass).
bool put_int(Out &o, PyObject *v) {
#if PY_VERSION_HEX < 0x030C0000
    const Py_ssize_t size = Py_SIZE(v);
    if (size >= -2 && size <= 2) {
        const digit *d = tw::compat::long_digits(v);
        uint64_t mag = 0;
        if (size != 0) mag = d[0];
        if (size == 2 || size == -2) mag |= static_cast<uint64_t>(d[1]) << PyLong_SHIFT;
        o.need(21);
        if (size < 0) *o.p++ = '-';
        o.p = std::to_chars(o.p, o.end, mag).ptr;
        return true;
    }
#else
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (!overflow) {
        if (x == -1 && PyErr_Occurred()) return false;
        o.need(21);
        o.p = std::to_chars(o.p, o.end, x).ptr;
        return true;
    }
#endif
    // Big: int's own repr, with its limit on the number of digits.
    PyObject *text = PyLong_Type.tp_repr(v);
    if (!text) return false;
    struct Release {
        PyObject *o;
        ~Release() { Py_DECREF(o); }
    } release{text};
    Py_ssize_t n;
    const char *s = PyUnicode_AsUTF8AndSize(text, &n);
    if (!s) return false;
    o.put(s, static_cast<size_t>(n));
    return true;
}

// ---- Python names looked up once ----------------------------------------

struct Names {
    PyObject *items = nullptr;             // interned "items"
    PyObject *dict_items_descr = nullptr;  // dict.items
    PyCFunction dict_items_fn = nullptr;
};

const Names *names() {
    static Names n;
    if (!n.items) {
        PyObject *items = PyUnicode_InternFromString("items");
        if (!items) return nullptr;
        PyObject *descr = PyDict_GetItemWithError(PyDict_Type.tp_dict, items);
        if (!descr || !PyObject_TypeCheck(descr, &PyMethodDescr_Type)) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "dict.items is not a method descriptor");
            Py_DECREF(items);
            return nullptr;
        }
        Py_INCREF(descr);
        n.dict_items_descr = descr;
        n.dict_items_fn = reinterpret_cast<PyMethodDescrObject *>(descr)->d_method->ml_meth;
        n.items = items;
    }
    return &n;
}

// ---- the encoder ----------------------------------------------------------

using ::tw::Ref;

// One open container, pushed on the encoder's stack for as long as it lives:
// for the cycle check, and for a dict, the state of its walk.
struct Frame {
    PyObject *obj;
    Frame *&top;
    Frame *outer;
    bool in_place = false;  // walked with PyDict_Next
    Ref items;              // or through this list of (key, value) pairs
    Py_ssize_t count = 0;   // pairs handled so far

    // The stack links frames that live on the C stack; each one unlinks
    // itself when it goes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
    Frame(PyObject *o, Frame *&stack_top) : obj(o), top(stack_top), outer(stack_top) { top = this; }
#pragma GCC diagnostic pop
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    ~Frame() { top = outer; }
};

class Encoder {
public:
    explicit Encoder(Out &o) : o_(o) {}
    // Members of the dict `outer` for which `leave_out` is true are not written.
    Encoder(Out &o, PyObject *outer, LeaveOut leave_out, void *context)
        : o_(o), outer_(outer), leave_out_(leave_out), context_(context) {}

    bool value(PyObject *v);
    bool key(PyObject *k);

private:
    // One nesting level of a list or dict, counted against the recursion
    // limit as the json module counts it.
    class Level {
    public:
        explicit Level(Encoder &e) : e_(e) {
            entered_ = Py_EnterRecursiveCall(kNested) == 0;
            if (!entered_) return;
            if (++e_.depth_ > kMaxDepth) {
                release();
                PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kNested);
            }
        }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
        ~Level() { release(); }
        bool ok() const { return entered_; }

    private:
        void release() {
            if (!entered_) return;
            entered_ = false;
            --e_.depth_;
            Py_LeaveRecursiveCall();
        }
        Encoder &e_;
        bool entered_;
    };

    bool list(PyObject *seq);
    bool dict(PyObject *d);
    bool other();
    bool member(PyObject *k, PyObject *v, bool comma);
    bool check_cycle(PyObject *obj) const;
    bool before_python_code();
    int plain_dict_items(PyObject *d) const;

    Out &o_;
    Frame *top_ = nullptr;
    int depth_ = 0;
    PyObject *outer_ = nullptr;
    LeaveOut leave_out_ = nullptr;
    void *context_ = nullptr;
};

bool Encoder::check_cycle(PyObject *obj) const {
    for (const Frame *f = top_; f; f = f->outer) {
        if (f->obj == obj) {
            PyErr_SetString(PyExc_ValueError, "Circular reference detected");
            return false;
        }
    }
    return true;
}

// Python code is about to run: every dict still walked in place gets its
// snapshot now, continuing at the same pair.
bool Encoder::before_python_code() {
    for (Frame *f = top_; f; f = f->outer) {
        if (f->in_place && !f->items) {
            f->items.reset(PyDict_Items(f->obj));
            if (!f->items) return false;
        }
    }
    return true;
}

// 1 if items() of this dict subclass is dict.items itself (reachable without
// running Python code), 0 if not, -1 on error.
int Encoder::plain_dict_items(PyObject *d) const {
    PyTypeObject *t = Py_TYPE(d);
    if (t->tp_getattro != PyObject_GenericGetAttr) return 0;
    const Names *n = names();
    if (!n) return -1;
    if (tw::compat::type_lookup(t, n->items) != n->dict_items_descr) return 0;
    if (t->tp_dictoffset == 0 && !(t->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return 1;
    // An instance attribute may hide the method.
    Ref m(PyObject_GetAttr(d, n->items));
    if (!m) return -1;
    return PyCFunction_Check(m.get()) && PyCFunction_GET_SELF(m.get()) == d &&
           PyCFunction_GET_FUNCTION(m.get()) == n->dict_items_fn;
}

bool Encoder::value(PyObject *v) {
    PyTypeObject *t = Py_TYPE(v);
    if (t == &PyUnicode_Type) return put_str(o_, v);
    if (t == &PyDict_Type) return dict(v);
    if (t == &PyLong_Type) return put_int(o_, v);
    if (t == &PyFloat_Type) {
        o_.need(32);
        o_.p = format_double(o_.p, PyFloat_AS_DOUBLE(v));
        return true;
    }
    if (t == &PyList_Type || t == &PyTuple_Type) return list(v);
    if (v == Py_None) {
        o_.lit("null");
        return true;
    }
    if (v == Py_True) {
        o_.lit("true");
        return true;
    }
    if (v == Py_False) {
        o_.lit("false");
        return true;
    }
    // Subclasses, in the json module's order of tests.
    if (PyUnicode_Check(v)) return put_str(o_, v);
    if (PyLong_Check(v)) return put_int(o_, v);
    if (PyFloat_Check(v)) {
        o_.need(32);
        o_.p = format_double(o_.p, PyFloat_AS_DOUBLE(v));
        return true;
    }
    if (PyList_Check(v) || PyTuple_Check(v)) return list(v);
    if (PyDict_Check(v)) return dict(v);
    return other();
}

// Anything else goes through the default hook, which gives True.  The hook
// is a Python function: calling it takes one recursion level.
bool Encoder::other() {
    if (Py_EnterRecursiveCall("")) return false;
    Py_LeaveRecursiveCall();
    o_.lit("true");
    return true;
}

bool Encoder::list(PyObject *seq) {
    Level level(*this);
    if (!level.ok()) return false;
    // Exact lists and tuples are walked in place; a subclass is read through
    // its iterator into a list first (as PySequence_Fast does), except a
    // tuple subclass that keeps tuple's iterator, which reads the same items.
    PyObject *fast = seq;
    Ref owned;
    PyTypeObject *t = Py_TYPE(seq);
    if (t != &PyList_Type && t != &PyTuple_Type && !(PyTuple_Check(seq) && t->tp_iter == PyTuple_Type.tp_iter)) {
        bool python_iter = !(PyList_Check(seq) && t->tp_iter == PyList_Type.tp_iter);
        if (python_iter && !before_python_code()) return false;
        owned.reset(PySequence_Fast(seq, "_iterencode_list needs a sequence"));
        if (!owned) return false;
        fast = owned.get();
    }
    if (PySequence_Fast_GET_SIZE(fast) == 0) {
        o_.lit("[]");
        return true;
    }
    if (!check_cycle(seq)) return false;
    Frame f(seq, top_);
    o_.put('[');
    // The size is read again each round: Python code run for an item may
    // change the list.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast); ++i) {
        if (i) o_.put(',');
        PyObject *item = PySequence_Fast_GET_ITEM(fast, i);
        Py_INCREF(item);
        Ref hold(item);
        if (!value(item)) return false;
    }
    o_.put(']');
    return true;
}

bool Encoder::dict(PyObject *d) {
    Level level(*this);
    if (!level.ok()) return false;
    if (PyDict_GET_SIZE(d) == 0) {
        o_.lit("{}");
        return true;
    }
    if (!check_cycle(d)) return false;
    Frame f(d, top_);
    o_.put('{');
    if (PyDict_CheckExact(d)) {
        f.in_place = true;
    } else {
        int plain = plain_dict_items(d);
        if (plain < 0) return false;
        if (plain) {
            // The json module calls items() here, a C call that takes one
            // recursion level.
            if (Py_EnterRecursiveCall(" while calling a Python object")) return false;
            Py_LeaveRecursiveCall();
            f.in_place = true;
        } else {
            if (!before_python_code()) return false;
            f.items.reset(PyMapping_Items(d));
            if (!f.items) return false;
        }
    }

    const bool filtered = leave_out_ != nullptr && d == outer_;
    Py_ssize_t pos = 0, written = 0;
    for (;;) {
        PyObject *k, *v;
        Ref pair;
        if (PyObject *items = f.items.get()) {
            // A snapshot (or the items() list): may also be switched to in
            // the middle of an in-place walk.
            if (f.count >= PyList_GET_SIZE(items)) break;
            PyObject *p = PyList_GET_ITEM(items, f.count);
            Py_INCREF(p);
            pair.reset(p);
            if (!PyTuple_Check(p) || PyTuple_GET_SIZE(p) != 2) {
                PyErr_SetString(PyExc_ValueError, "items must return 2-tuples");
                return false;
            }
            k = PyTuple_GET_ITEM(p, 0);
            v = PyTuple_GET_ITEM(p, 1);
        } else if (!PyDict_Next(d, &pos, &k, &v)) {
            break;
        }
        ++f.count;
        if (filtered && leave_out_(context_, k, v)) continue;
        if (!member(k, v, written++ > 0)) return false;
    }
    o_.put('}');
    return true;
}

bool Encoder::key(PyObject *k) {
    if (PyUnicode_Check(k)) return put_str(o_, k);
    if (PyFloat_Check(k)) {
        o_.need(34);
        *o_.p++ = '"';
        o_.p = format_double_key(o_.p, PyFloat_AS_DOUBLE(k));
        *o_.p++ = '"';
        return true;
    }
    if (k == Py_True) {
        o_.lit("\"true\"");
        return true;
    }
    if (k == Py_False) {
        o_.lit("\"false\"");
        return true;
    }
    if (k == Py_None) {
        o_.lit("\"null\"");
        return true;
    }
    if (PyLong_Check(k)) {
        o_.put('"');
        if (!put_int(o_, k)) return false;
        o_.put('"');
        return true;
    }
    PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s", Py_TYPE(k)->tp_name);
    return false;
}

bool Encoder::member(PyObject *k, PyObject *v, bool comma) {
    if (comma) o_.put(',');
    if (!key(k)) return false;
    o_.put(':');
    // Held while encoded: an in-place walk only borrows it from the dict.
    Py_INCREF(v);
    Ref hold(v);
    return value(v);
}

// Runs an encoding step into `o`; memory exhaustion becomes MemoryError.
template <typename Fn>
bool guarded(Out &o, Fn &&fn) noexcept {
    bool ok;
    try {
        ok = fn();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        ok = false;
    }
    if (ok)
        o.commit();
    else
        o.rollback();
    return ok;
}

// ---- scratch buffer for results returned as str ---------------------------

thread_local std::string tl_scratch;
thread_local bool tl_scratch_busy = false;

// The thread's scratch buffer, or a private one while it is in use (an
// encoding started from Python code run by another encoding).
class Scratch {
public:
    Scratch() : buf_(tl_scratch_busy ? own_ : tl_scratch), shared_(!tl_scratch_busy) {
        if (shared_) tl_scratch_busy = true;
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() {
        if (!shared_) return;
        // Keep a normal-sized buffer for the next frame, not a huge one.
        if (buf_.size() > (size_t{8} << 20)) std::string().swap(buf_);
        tl_scratch_busy = false;
    }
    std::string &buf() { return buf_; }

private:
    std::string own_;
    std::string &buf_;
    bool shared_;
};

PyObject *make_str(const char *s, size_t n) {
    PyObject *r = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (!r) return nullptr;
    std::memcpy(PyUnicode_DATA(r), s, n);
    return r;
}

template <typename Fn>
PyObject *encode_to_str(Fn &&fn) noexcept {
    Scratch scratch;
    Out o(scratch.buf(), true);
    if (!guarded(o, [&] { return fn(o); })) return nullptr;
    return make_str(o.begin(), o.size());
}

template <typename Fn>
bool append_with(std::string &out, Fn &&fn) noexcept {
    Out o(out, false);
    return guarded(o, [&] { return fn(o); });
}

}  // namespace

// ---- public API -------------------------------------------------------------

bool append(std::string &out, PyObject *obj) {
    return append_with(out, [&](Out &o) { return Encoder(o).value(obj); });
}

bool append_without(std::string &out, PyObject *d, LeaveOut leave_out, void *context) {
    return append_with(out, [&](Out &o) { return Encoder(o, d, leave_out, context).value(d); });
}

PyObject *dumps(PyObject *obj) {
    return encode_to_str([&](Out &o) { return Encoder(o).value(obj); });
}

void append_string(std::string &out, std::string_view utf8) {
    Out o(out, false);
    try {
        put_utf8(o, utf8);
    } catch (...) {
        o.rollback();
        throw;
    }
    o.commit();
}

bool append_string(std::string &out, PyObject *str) {
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "expected str, not %.100s", Py_TYPE(str)->tp_name);
        return false;
    }
    return append_with(out, [&](Out &o) { return put_str(o, str); });
}

void append_double(std::string &out, double v) {
    char buf[40];
    out.append(buf, static_cast<size_t>(format_double(buf, v) - buf));
}

void append_int(std::string &out, long long v) {
    char buf[24];
    out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void append_uint(std::string &out, unsigned long long v) {
    char buf[24];
    out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

PyObject *ascii_to_str(std::string_view ascii) { return make_str(ascii.data(), ascii.size()); }

// ---- Writer -------------------------------------------------------------------

Writer::~Writer() {
    for (size_t i = 0; i < first_.size(); ++i) Py_LeaveRecursiveCall();
}

void Writer::before_value() {
    if (!ok_) return;
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (first_.back())
            first_.back() = 0;
        else
            out_.push_back(',');
    }
}

Writer &Writer::open(char c) {
    before_value();
    if (!ok_) return *this;
    if (Py_EnterRecursiveCall(kNested)) {
        ok_ = false;
        return *this;
    }
    out_.push_back(c);
    first_.push_back(1);
    return *this;
}

Writer &Writer::close(char c) {
    if (!ok_ || first_.empty()) return *this;
    out_.push_back(c);
    first_.pop_back();
    Py_LeaveRecursiveCall();
    return *this;
}

Writer &Writer::begin_object() { return open('{'); }
Writer &Writer::end_object() { return close('}'); }
Writer &Writer::begin_array() { return open('['); }
Writer &Writer::end_array() { return close(']'); }

Writer &Writer::key(std::string_view utf8) {
    before_value();
    if (!ok_) return *this;
    append_string(out_, utf8);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

Writer &Writer::key(PyObject *k) {
    before_value();
    if (!ok_) return *this;
    ok_ = append_with(out_, [&](Out &o) {
        if (!Encoder(o).key(k)) return false;
        o.put(':');
        return true;
    });
    after_key_ = ok_;
    return *this;
}

Writer &Writer::value(PyObject *v) {
    before_value();
    if (!ok_) return *this;
    ok_ = append(out_, v);
    return *this;
}

Writer &Writer::value(std::string_view utf8) {
    before_value();
    if (ok_) append_string(out_, utf8);
    return *this;
}

Writer &Writer::value(double v) {
    before_value();
    if (ok_) append_double(out_, v);
    return *this;
}

Writer &Writer::value(bool v) {
    before_value();
    if (ok_) out_.append(v ? "true" : "false");
    return *this;
}

Writer &Writer::null() {
    before_value();
    if (ok_) out_.append("null", 4);
    return *this;
}

Writer &Writer::raw(std::string_view json) {
    before_value();
    if (ok_) out_.append(json);
    return *this;
}

// ---- frames -------------------------------------------------------------------
//
// The frame is a dict of two or three members around the payload: one nesting
// level, as json.dumps counts it.

namespace {

bool put_frame_value(Out &o, PyObject *v) { return Encoder(o).value(v); }
bool put_frame_value(Out &o, std::string_view utf8) {
    put_utf8(o, utf8);
    return true;
}

// The frame's own nesting level.
class FrameLevel {
public:
    FrameLevel() : ok_(Py_EnterRecursiveCall(kNested) == 0) {}
    FrameLevel(const FrameLevel &) = delete;
    FrameLevel &operator=(const FrameLevel &) = delete;
    ~FrameLevel() {
        if (ok_) Py_LeaveRecursiveCall();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

template <typename Func>
bool frame_command(Out &o, const Func &func, PyObject *data) {
    FrameLevel level;
    if (!level.ok()) return false;
    o.lit("{\"type\":\"server_command\",\"func\":");
    if (!put_frame_value(o, func)) return false;
    o.lit(",\"data\":");
    if (!Encoder(o).value(data)) return false;
    o.put('}');
    return true;
}

bool frame_mutation(Out &o, PyObject *mutations, PyObject *components) {
    FrameLevel level;
    if (!level.ok()) return false;
    o.lit("{\"type\":\"server_mutation\",\"mutations\":");
    if (!Encoder(o).value(mutations)) return false;
    o.lit(",\"components\":");
    if (!Encoder(o).value(components)) return false;
    o.put('}');
    return true;
}

}  // namespace

bool append_frame_command(std::string &out, PyObject *func, PyObject *data) {
    return append_with(out, [&](Out &o) { return frame_command(o, func, data); });
}

bool append_frame_command(std::string &out, std::string_view func, PyObject *data) {
    return append_with(out, [&](Out &o) { return frame_command(o, func, data); });
}

bool append_frame_mutation(std::string &out, PyObject *mutations, PyObject *components) {
    return append_with(out, [&](Out &o) { return frame_mutation(o, mutations, components); });
}

PyObject *encode_frame_command(PyObject *func, PyObject *data) {
    return encode_to_str([&](Out &o) { return frame_command(o, func, data); });
}

PyObject *encode_frame_command(std::string_view func, PyObject *data) {
    return encode_to_str([&](Out &o) { return frame_command(o, func, data); });
}

PyObject *encode_frame_mutation(PyObject *mutations, PyObject *components) {
    return encode_to_str([&](Out &o) { return frame_mutation(o, mutations, components); });
}

}  // namespace tw::json
