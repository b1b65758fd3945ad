// What the widget modules share (tw/widgets.hpp).
#include "tw/widgets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>

namespace tw::widgets {

using namespace tw::literals;

// ---------------------------------------------------------------- templates

PyObject *Template::make() const {
    // Kept for the life of the process, as the module constant it stands for.
    return str(text_).release();
}

// ---------------------------------------------------------------- keywords

Ref data_keyword(Handle kwargs, bool take) {
    PyObject *given = dict_get(kwargs, "data"_n);
    // With no "data" given the caller gets a fresh dict. Otherwise it gets the very object that
    // was passed in, not a copy, so later writes into the result show up in the caller's dict.
    if (given == nullptr) return dict();
    Ref data = Ref::borrow(given);
    // `given` is borrowed from kwargs, so `data` must hold its own reference before the entry is
    // deleted.
    if (take) check(PyDict_DelItem(kwargs, "data"_n));
    return data;
}

// Every name in `settings` ends up in `data`, with the default standing in for a keyword that was
// not given. An entry of the same name that `data` already had is overwritten.
void take_keywords(Handle data, Handle kwargs, std::initializer_list<Setting> settings) {
    for (const Setting &s : settings) setitem(data, s.name, kwarg(kwargs, s.name, s.dflt));
}

// `into` must be a different dict from `kwargs`, because PyDict_Next does not allow keys to be
// added to the dict it walks. `skip` is compared with the keyword as it was spelled, before
// kebab() changes it.
void add_kebab(Handle into, Handle kwargs, std::initializer_list<PyObject *> skip) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (__builtin_expect(keyword_reads::on, 0)) keyword_reads::note(kwargs, key);
        bool skipped = false;
        for (PyObject *s : skip) skipped = skipped || name_is(key, s);
        if (!skipped) setitem(into, kebab(key), value);
    }
}

// ---------------------------------------------------------------- text in templates

std::string text(Handle v) { return std::string(utf8(str_of(v))); }

std::string escaped(Handle v) { return html_escape(utf8(str_of(v))); }

// Numbers, and text that reads as a number, come out bare; anything else becomes a JSON string
// literal that is then HTML-escaped. A bool is an int subclass in Python, so it is excluded here
// and takes the text path as "True" or "False".
std::string bound_value(Handle v) {
    if ((PyLong_Check(v.get()) && !PyBool_Check(v.get())) || PyFloat_Check(v.get())) {
        // The repr of these floats would be "nan" or "inf", which are not numerals.
        if (PyFloat_Check(v.get()) && !std::isfinite(PyFloat_AS_DOUBLE(v.get()))) return "null";
        return std::string(utf8(repr_of(v)));
    }
    // `s` is only a view, so `shown` stays in a local for as long as `s` is read.
    Ref shown = str_of(v);
    std::string_view s = strip(utf8(shown));
    // -?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?
    std::size_t i = 0;
    // Advances the shared position `i` over a run of digits and tells whether there was at least
    // one.
    auto digits = [&] {
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    bool number = false;
    if (digits()) {
        number = true;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // The result is ignored because "5." counts as a number; the branch below, for text
            // such as ".5", does require a digit after the point.
            digits();
        }
    } else if (i < s.size() && s[i] == '.') {
        ++i;
        number = digits();
    }
    if (number && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // An exponent needs digits, so "1e" falls back to being text.
        number = digits();
    }
    // The whole text must have been consumed. " 1.5e3 " is returned as 1.5e3 without its spaces,
    // while "12px" stops at i = 2 and is quoted below.
    if (number && i == s.size()) return std::string(s);
    // This quotes the unstripped text, so surrounding spaces survive in a string. Escaping comes
    // last so that the characters json.dumps adds pass through it too.
    Ref literal = call(import_attr("json", "dumps"), shown);
    return html_escape(utf8(literal));
}

// Divides a row of 24 units. An int asks for that many near-equal columns; anything else is read
// as a sequence of weights, one per column.
std::vector<long long> grid_spans(Handle cols) {
    std::vector<long long> out;
    if (PyLong_Check(cols.get())) {
        long long n = PyLong_AsLongLong(cols);
        // -1 is also a legal result of the conversion, so only a pending Python error marks a
        // failure.
        if (n == -1 && PyErr_Occurred()) throw_error();
        if (n == 0) raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
        // The first 24 % n columns take one unit more: n = 5 gives 5, 5, 5, 5, 4. Above 24 the
        // later columns get 0, and a negative n yields an empty list.
        for (long long i = 0; i < n; ++i) out.push_back(24 / n + (i < 24 % n ? 1 : 0));
        return out;
    }
    const Py_ssize_t n = size(cols);
    // The sum uses Python arithmetic, so int and float weights can be mixed.
    Ref total = integer(0);
    for (const Ref &weight : iterate(cols)) total = steal(PyNumber_Add(total, weight));
    static PyObject *const units = PyLong_FromLong(24);
    long long used = 0;
    // All but the last column are scaled and truncated. Weights 1, 1, 1, 1, 1 give 24 / 5 = 4.8,
    // cut to 4, four times. When the weights sum to zero, the division raises ZeroDivisionError if
    // there are two or more of them.
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
        Ref index = integer(i);
        Ref weight = getitem(cols, index);
        Ref share = steal(PyNumber_TrueDivide(weight, total));
        Ref scaled = steal(PyNumber_Multiply(share, units));
        Ref span = steal(PyNumber_Long(scaled));
        long long v = PyLong_AsLongLong(span);
        if (v == -1 && PyErr_Occurred()) throw_error();
        out.push_back(v);
        used += v;
    }
    // The last column takes what truncation left over, so the spans add up to 24: in the example
    // above, 24 - 16 = 8. An empty sequence has no last column and gives an empty list.
    if (n > 0) out.push_back(24 - used);
    return out;
}

// ---------------------------------------------------------------- component records

Ref add_component(PyObject *fn, PyObject *kind, Handle content, Handle handlers) {
    Ref manager = call(fn_global(fn, "getcm"_n));
    return call_method(manager, "add_component"_n, kind, content, handlers);
}

// Registers the block as an "html" component first, then wraps the resulting record in a `props`
// handle from the function's module.
Ref html_block(PyObject *fn, Handle html, Handle visible, Handle handlers, Handle is_root_style) {
    Ref content = dict({{"html"_n, html}, {"visible"_n, visible}, {"is_root_style"_n, is_root_style}});
    Ref record = add_component(fn, "html"_n, content, handlers);
    return call(fn_global(fn, "props"_n), record);
}

// ---------------------------------------------------------------- handles over a live record

Ref live_record(PyObject *fn, Handle handle) {
    // The record is looked up by the handle's id on each call, so the result is what the manager
    // holds now, not what the handle was created with.
    Ref manager = call(fn_global(fn, "getcm"_n));
    return getitem(getattr(manager, "components"_n), getattr(handle, "id"_n));
}

// Returns the options object inside the record itself; write_src relies on this to change the
// record in place.
Ref live_options(PyObject *fn, Handle handle) {
    return getitem(getitem(live_record(fn, handle), "content"_n), "options"_n);
}

void send_method(PyObject *fn, Handle handle, PyObject *method, std::initializer_list<Item> extra) {
    Ref payload = dict({{"cid"_n, getattr(handle, "id"_n)}, {"method"_n, method}});
    // `extra` is merged last, so an entry named "cid" or "method" in it would replace the one set
    // above.
    update(payload, extra);
    call(fn_global(fn, "send_message"_n), "call_method"_n, payload);
}

// Reads the current value from the record and also stores it on the handle under `field`, which
// brings that attribute up to date.
Ref read_src(PyObject *fn, Handle handle, PyObject *field) {
    Ref v = getitem(live_options(fn, handle), "src"_n);
    setattr(handle, field, v);
    return v;
}

// The record receives `url` while the handle's own attribute receives `given`, so the two may
// differ. The attribute is set last: if storing the option or update_cm raises, it keeps its old
// value.
void write_src(PyObject *fn, Handle handle, Handle url, PyObject *field, Handle given) {
    setitem(live_options(fn, handle), "src"_n, url);
    call_method(handle, "update_cm"_n);
    setattr(handle, field, given);
}

Ref local_handle(PyObject *fn, PyObject *name, PyObject *qualname, Handle body, Handle record) {
    // The class gets its own copy of `body`, so a body shared between calls is not altered by
    // making the class.
    Ref ns = steal(PyDict_Copy(body));
    Ref cls = make_local_class(fn, name, qualname, ns, fn_global(fn, "props"_n));
    return call(cls, record);
}

void init_handle(PyObject *fn, Handle self, Handle record, PyObject *field) {
    // The base initialiser is called through the class with `self` passed explicitly, as a
    // subclass's own __init__ would do.
    call_method(fn_global(fn, "props"_n), "__init__"_n, self, record);
    setattr(self, field, ""_n);
}

// ---------------------------------------------------------------- section contexts

std::string section_id(PyObject *fn) {
    // The library's own uuid4 is remembered at the first call. While the module's `uuid.uuid4` is
    // still that object, the faster generator below is used; a replacement is called instead and
    // the first 8 characters of its result are the id.
    static PyObject *const original = import_attr("uuid", "uuid4").release();
    Ref uuid4 = getattr(fn_global(fn, "uuid"_n), "uuid4"_n);
    if (uuid4.get() != original) return std::string(utf8(str_of(call(uuid4))).substr(0, 8));
    // One engine per thread, seeded once, so no locking is needed between threads.
    thread_local std::mt19937 engine{std::random_device{}()};
    char buf[9];
    // The engine yields 32 bits, which is at most 8 hex digits. Padding keeps the length fixed:
    // 0x2a becomes "0000002a". The ninth byte of `buf` is for the terminator.
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(engine()));
    return std::string(buf, 8);
}

Ref section(PyObject *fn, Handle owner, Handle index, Handle sec_id) {
    return call(fn_global(fn, "inner_context"_n), owner, index, sec_id);
}

// The slot name serves as both the index and the section id of its context. The list keeps the
// order of `slots`.
Ref sections(Handle cls, Handle owner, const std::vector<std::string> &slots) {
    Ref out = steal(PyList_New(0));
    for (const std::string &slot : slots) {
        Ref sid = str(slot);
        append(out, call(cls, owner, sid, sid));
    }
    return out;
}

// These globals are what section_id (`uuid`) and section (`inner_context`) look up through their
// function's module, so they must be in place before either runs.
void import_container_names(Handle m) {
    set_global(m, "uuid", import("uuid"));
    from_import(m, "..tw_core", {"vuetify", "inner_context"});
}

Ref managed_item(Handle manager, Handle index) {
    Ref items = getattr(manager, "items"_n);
    Ref zero = integer(0);
    // The bounds are compared as Python objects, so an index that cannot be ordered against an int
    // raises TypeError. Negative indexes are refused instead of counting from the end: with 3
    // items, 0 to 2 pass while -1 and 3 raise.
    Ref count = integer(size(items));
    if (truthy(steal(PyObject_RichCompare(index, zero, Py_LT))) ||
        truthy(steal(PyObject_RichCompare(index, count, Py_GE)))) {
        Ref text = str_of(index);
        PyErr_Format(PyExc_IndexError, "Item index %U out of range", text.get());
        throw_error();
    }
    return getitem(items, index);
}

// The list returned is the same one stored as `items`, so the caller fills the manager by
// appending to it.
Ref start_manager(ManagerInitArgs &a) {
    setattr(a.self, "parent_res"_n, a.parent_res);
    setattr(a.self, "item_ids"_n, a.item_ids);
    Ref items = list();
    setattr(a.self, "items"_n, items);
    return items;
}

Ref last_managed_item(Handle manager) {
    Ref items = getattr(manager, "items"_n);
    const Py_ssize_t n = size(items);
    // An empty manager gives None, not an IndexError.
    if (n == 0) return none();
    return getitem(items, integer(n - 1));
}

// ---------------------------------------------------------------- the widget and its data

PyObject *handle_in(Handle cell) {
    // The cell is empty until make_widget fills it, so a handler that runs earlier gets the
    // RuntimeError. The pointer returned is borrowed from the cell.
    PyObject *v = cell_get(cell);
    if (v == nullptr) raise(PyExc_RuntimeError, "the widget is not made yet");
    return v;
}

Ref unflushed_data(Handle handle) { return getattr(handle, "_data"_n); }

Ref flushed_data(Handle handle) { return getattr(handle, "data"_n); }

// A key that is absent counts as false.
bool data_flag(Handle data, PyObject *key) {
    Ref v = mapping_get(data, key);
    return v && truthy(v);
}

Ref make_widget(PyObject *fn, PyObject *tpl, Handle cell, PyObject *names, std::initializer_list<Handle> values,
                Handle extra, Handle cls) {
    // Without `cls` the widget is built by the `vuetify` global of the function's module. The cell
    // is filled only after construction succeeds, so closures that share it never see a half-made
    // widget.
    Ref handle = call_kw(cls ? cls.get() : fn_global(fn, "vuetify"_n), {tpl}, names, values, extra);
    if (cell) cell_set(cell, handle);
    return handle;
}

namespace {

// What a callback returned, run to its end when it is awaitable (an async
// def callback's coroutine): tw_core.utils.run_to_completion.
void finish(Ref result) {
    if (!result || result.is_none()) return;
    PyTypeObject *tp = Py_TYPE(result.get());
    // Plain return values are ignored. Besides real coroutines, any object whose type fills the
    // am_await slot counts as awaitable.
    if (!PyCoro_CheckExact(result.get()) && (tp->tp_as_async == nullptr || tp->tp_as_async->am_await == nullptr)) {
        return;
    }
    // The import waits until the first awaitable result, so purely synchronous callbacks never
    // trigger it.
    static PyObject *const run = import_attr("tidewell.tw_core.utils", "run_to_completion").release();
    call(run, result);
}

}  // namespace

// A falsy callback is skipped, and whatever a callback returns is discarded: the result is None in
// either case.
Ref call_back(PyObject *, PyObject *callback, Handle event) {
    if (truthy(callback)) finish(call(callback, event));
    return none();
}

Ref call_by_count(PyObject *, PyObject *callback, Py_ssize_t count, Handle event) {
    // The qualified name selects the helper in `tw`, not this function.
    finish(tw::call_by_count(callback, count, event));
    return none();
}

Ref with_event_data(PyObject *fn, Handle event, PyObject *event_data) {
    return call(fn_global(fn, "handle_event_data"_n), event, event_data);
}

void write_bind(PyObject *bind, Handle value) {
    // A binding without a `value` attribute is skipped silently; the attribute is never created
    // here.
    if (bind != Py_None && getattr_opt(bind, "value"_n)) setattr(bind, "value"_n, value);
}

// ---------------------------------------------------------------- the handler prologue

namespace {

// `bit` must have exactly one bit set: it is tested against Rules::closed and also turned into an
// index for first_time.
struct ClosedFlag {
    unsigned bit;
    // A function, so that the name object is made when the flag is tested and not while this
    // static table is being initialised.
    PyObject *(*key)();
    const char *reason;
};

// Table order is priority order: a widget that is both disabled and loading is reported as
// disabled.
const ClosedFlag kClosedFlags[] = {
    {kDisabled, [] { return "disabled"_n; }, "disabled"},
    {kReadOnly, [] { return "readonly"_n; }, "read-only"},
    {kLoading, [] { return "loading"_n; }, "loading"},
};

// The line of a refused value.
void refusal_line(PyObject *fn, const char *widget, Handle event, Handle handle, const Refusal &r) {
    Ref id = getattr(handle, "id"_n);
    Ref why = str(r.why);
    say(fn,
        steal(PyUnicode_FromFormat("[%s] \"%S\" event of %S refused: %U", widget, event.get(), id.get(), why.get())));
}

// True and False are ints to PyLong_Check, so they are excluded explicitly.
bool is_number(PyObject *v) { return (PyLong_Check(v) && !PyBool_Check(v)) || PyFloat_Check(v); }

}  // namespace

// Runs before a widget's handler acts on an event. Closed flags are tested first, then the value;
// std::nullopt means the event is refused and the handler must stop. The handle in the result is
// borrowed from the cell.
std::optional<Accepted> accept(PyObject *fn, Handle cell, Handle event, PyObject *event_name, const Rules &rules) {
    PyObject *handle = handle_in(cell);
    Ref data = unflushed_data(handle);
    {
        // A rule set may supply its own mapping to read the flags from; otherwise they come from
        // the widget's data.
        Ref flags = rules.flags != nullptr ? rules.flags(data) : data;
        for (const ClosedFlag &f : kClosedFlags) {
            if ((rules.closed & f.bit) && data_flag(flags, f.key())) {
                // first_time only decides whether a line is printed; the event is refused either
                // way. countr_zero turns the mask into an index, so a bit of value 4 becomes 2.
                if (first_time(fn, std::countr_zero(f.bit))) drop_line(fn, rules.widget, event_name, handle, f.reason);
                return std::nullopt;
            }
        }
    }
    Ref value = getattr(event, "value"_n);
    if (rules.check != nullptr) {
        // A default-constructed Refusal tests false and means the value is accepted.
        Refusal r = rules.check(data, value);
        if (r) {
            if (first_time(fn, std::countr_zero(r.kind))) refusal_line(fn, rules.widget, event_name, handle, r);
            return std::nullopt;
        }
    }
    return Accepted{handle, std::move(data), std::move(value)};
}

Refusal check_among(Handle value, Handle items) {
    if (among(value, items)) return {};
    return {Refusal::not_among, shown(value) + " is not among the options"};
}

// An empty list passes. When one element is unknown, the message shows the whole list and not just
// that element.
Refusal check_all_among(Handle value, Handle items) {
    if (!PyList_Check(value.get())) return wrong_type(value, "a list of option values");
    if (all_among(value, items)) return {};
    return {Refusal::not_among, shown(value) + " is not among the options"};
}

namespace {

// `value` is among the items of list `values`.
bool in_list(Handle value, Handle values) {
    // A selection that is not a list or tuple, such as None, contains nothing.
    if (!PyList_Check(values.get()) && !PyTuple_Check(values.get())) return false;
    Ref seq = steal(PySequence_Fast(values, "selection"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        if (equal(PySequence_Fast_GET_ITEM(seq.get(), i), value)) return true;
    }
    return false;
}

}  // namespace

// Refuses a change in the state of a disabled option, in either direction, but lets one that is
// already selected stay. With option 2 disabled, going from [1, 2] to [2, 3] passes, while going
// from [1, 2] to [1, 3] is refused because 2 was removed.
Refusal check_disabled_options(Handle before, Handle after, Handle items, bool multiple) {
    if (!PyList_Check(items.get()) && !PyTuple_Check(items.get())) return {};
    Ref seq = steal(PySequence_Fast(items, "option list"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *item = PySequence_Fast_GET_ITEM(seq.get(), i);
        // Only dict options can carry a "disabled" flag.
        if (!PyDict_Check(item)) continue;
        Ref flag = mapping_get(item, "disabled"_n);
        if (!flag || !truthy(flag)) continue;
        Ref v = option_value(item);
        const bool was = multiple ? in_list(v, before) : (before && equal(before, v));
        const bool is = multiple ? in_list(v, after) : equal(after, v);
        if (was != is) return {Refusal::disabled_option, "option " + shown(v) + " is disabled"};
    }
    return {};
}

Refusal check_number(Handle value, Handle data) {
    if (!is_number(value)) return wrong_type(value, "a number");
    Ref low = mapping_get(data, "min"_n), high = mapping_get(data, "max"_n);
    // Both bounds are inclusive, and a bound that is missing or not a number does not limit. NaN
    // compares false with everything, so it is refused as soon as one numeric bound exists.
    const bool above = !low || !is_number(low) || check(PyObject_RichCompareBool(value, low, Py_GE));
    const bool below = !high || !is_number(high) || check(PyObject_RichCompareBool(value, high, Py_LE));
    if (above && below) return {};
    // A side without a numeric bound stays blank: -1 with min 0 and no max reads "-1 is outside
    // 0..".
    std::string range = (low && is_number(low) ? shown(low) : std::string("")) + ".." +
                        (high && is_number(high) ? shown(high) : std::string(""));
    return {Refusal::out_of_range, shown(value) + " is outside " + range};
}

Refusal check_count(Handle value, Handle most) {
    // No limit applies when `most` is missing or not a true int. A value that is not a list also
    // passes here, so its type has to be checked elsewhere.
    if (!most || !PyLong_Check(most.get()) || PyBool_Check(most.get()) || !PyList_Check(value.get())) return {};
    const long long limit = PyLong_AsLongLong(most);
    if (limit == -1 && PyErr_Occurred()) throw_error();
    const Py_ssize_t n = PyList_GET_SIZE(value.get());
    if (n <= limit) return {};
    return {Refusal::too_many, std::to_string(n) + " choices, more than max " + std::to_string(limit)};
}

Refusal wrong_type(Handle value, const char *expected) {
    return {Refusal::wrong_type, shown(value) + " is not " + expected};
}

// ---------------------------------------------------------------- refusing events

const char *closed(Handle data, std::initializer_list<Flag> flags) {
    // The first flag that is set gives the reason, so callers list the flags in order of priority.
    for (const Flag &f : flags) {
        if (data_flag(data, f.key)) return f.reason;
    }
    return nullptr;
}

// Unlike accept, this prints a line for every event it drops.
bool dropped(PyObject *fn, const char *widget, Handle event, Handle handle, Handle data,
             std::initializer_list<Flag> flags) {
    const char *reason = closed(data, flags);
    if (reason == nullptr) return false;
    drop_line(fn, widget, event, handle, reason);
    return true;
}

bool dropped(PyObject *fn, const char *widget, Handle event, Handle handle, Handle data) {
    return dropped(fn, widget, event, handle, data, {{"disabled"_n, "disabled"}});
}

// `print` is looked up through the function's module, so a module that defines its own receives
// these lines.
void say(PyObject *fn, Handle line) { call(fn_global(fn, "print"_n), line); }

namespace {

// (widget, keyword) pairs already named; a bound on what a script that makes
// up keywords in a loop can make the process keep.
std::set<std::string> unknown_named;
constexpr std::size_t kMaxUnknownNamed = 1000;

}  // namespace

// Warns about keywords that are not in `known` without changing `kwargs`. Each widget and keyword
// pair is named at most once per process.
void check_keywords(PyObject *fn, const char *widget, Handle kwargs, std::initializer_list<std::string_view> known) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        const std::string_view name = utf8(key);
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        // The size is tested before inserting, so the set stops at the limit. From then on no
        // further unknown keyword is reported, not even a new one.
        if (unknown_named.size() >= kMaxUnknownNamed) return;
        // The NUL keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would be
        // the same entry.
        std::string pair = std::string(widget) + '\0' + std::string(name);
        if (!unknown_named.insert(std::move(pair)).second) continue;
        Ref names = list();
        for (std::string_view k : known) append(names, str(k));
        // Asks for one match at most, so the list holds either the best suggestion or nothing.
        Ref close = call(import_attr("difflib", "get_close_matches"), key, names, integer(1));
        Ref line = PyList_GET_SIZE(close.get()) > 0
                       ? steal(PyUnicode_FromFormat("[%s] unknown keyword %R is ignored; did you mean %R?", widget,
                                                    key, PyList_GET_ITEM(close.get(), 0)))
                       : steal(PyUnicode_FromFormat("[%s] unknown keyword %R is ignored", widget, key));
        say(fn, line);
    }
}

void drop_line(PyObject *fn, const char *widget, Handle event, Handle handle, const char *reason) {
    Ref id = getattr(handle, "id"_n);
    say(fn, steal(PyUnicode_FromFormat("[%s] \"%S\" event of %S dropped: the widget is %s", widget, event.get(),
                                       id.get(), reason)));
}

// `limit` counts characters of the repr, quotes included, and the dots come on top. With a limit
// of 5, the text abcdef is shown as 'abcd... with its opening quote counted.
Ref shown_str(Handle value, Py_ssize_t limit) {
    Ref text = repr_of(value);
    if (PyUnicode_GET_LENGTH(text.get()) <= limit) return text;
    Ref head = steal(PyUnicode_Substring(text, 0, limit));
    return steal(PyUnicode_FromFormat("%U...", head.get()));
}

std::string shown(Handle value) { return std::string(Text(shown_str(value)).view()); }

void refuse_line(PyObject *fn, const char *widget, Handle event, Handle handle, Handle value) {
    Ref id = getattr(handle, "id"_n);
    Ref what = shown_str(value);
    say(fn, steal(PyUnicode_FromFormat("[%s] \"%S\" event of %S refused: %U is not among the options", widget,
                                       event.get(), id.get(), what.get())));
}

// Gives the value an option stands for: a dict's "value" entry, None for a dict without one, and
// the item itself when it is not a dict.
Ref option_value(PyObject *item) {
    if (PyDict_CheckExact(item)) {
        PyObject *v = dict_get(item, "value"_n);
        return v ? Ref::borrow(v) : none();
    }
    if (PyDict_Check(item)) {
        Ref v = mapping_get(item, "value"_n);
        return v ? v : none();
    }
    return Ref::borrow(item);
}

bool among(Handle value, Handle items) {
    if (!PyList_Check(items.get()) && !PyTuple_Check(items.get())) return false;
    Ref seq = steal(PySequence_Fast(items, "option list"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        // Comparing can run Python code that changes the list, so the item is held by its own
        // reference, and the size is read again on each pass.
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (equal(option_value(item), value)) return true;
    }
    return false;
}

bool all_among(Handle value, Handle items) {
    if (!PyList_Check(value.get())) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.get()); ++i) {
        if (!among(Ref::borrow(PyList_GET_ITEM(value.get(), i)), items)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- event chains

const char *closed_reason(Handle handle, const ChainCheck &check) {
    Ref data = unflushed_data(handle);
    if (data_flag(data, "disabled"_n)) return "disabled";
    if (check.loading && data_flag(data, "loading"_n)) return "loading";
    return nullptr;
}

namespace {

struct GuardArgs : Params {
    Arg event{"event"};
};

// guarded_build passes the captured values in the order of these fields, so a change here needs
// the same change there.
struct GuardCaptures : Captures {
    Capture handle{"handle"};
    Capture installed{"installed"};  // the handler the chain installed
    Capture event{"event"};          // the event name
    Capture widget{"widget"};        // the widget name of the drop line
};

// guarded_handler(event); state: ChainCheck.
Ref guarded_handler(PyObject *fn, GuardArgs &a) {
    auto c = captures<GuardCaptures>(fn);
    if (const char *reason = closed_reason(c.handle, state<ChainCheck>(fn))) {
        // Maps the reason text back to its flag bit, which selects the first_time slot.
        const unsigned bit = std::string_view(reason) == "loading" ? kLoading : kDisabled;
        if (first_time(fn, std::countr_zero(bit)))
            drop_line(fn, std::string(utf8(c.widget)).c_str(), c.event, c.handle, reason);
        return none();
    }
    // The handler's own result is passed on unchanged.
    return call(c.installed, a.event);
}

// The handler stored under `event` in the record's handlers (borrowed), or
// null.
PyObject *handler_in(PyObject *record, PyObject *event) {
    Ref handlers = getitem(record, "handlers"_n);
    // A record whose handlers are None or empty has no handler to return.
    if (!truthy(handlers)) return nullptr;
    Ref h = mapping_get(handlers, event);
    return h.get();  // the record keeps it
}

// start_chain passes the captured values in this field order.
struct BuildCaptures : Captures {
    Capture chain{"chain"};
    Capture handle{"handle"};
    Capture event{"event"};    // the event name
    Capture widget{"widget"};  // the widget name of the drop line
    Capture guard{"guard"};    // the guard prototype
};

// build() on one chain; state: ChainCheck.  Runs the class's build, then
// wraps the handler that it installed.
Ref guarded_build(PyObject *fn, NoArgs &) {
    auto c = captures<BuildCaptures>(fn);
    Ref record = getattr(c.handle, "resource"_n);
    PyObject *before = handler_in(record, c.event);
    // Keeps the old handler alive during the build. If it were freed, a new handler could be given
    // the same address and the comparison below would take it for the old one.
    Ref keep_before = Ref::borrow(before);
    // The method is taken from the type because the instance's `build` attribute is this very
    // function; calling that one would recurse without end.
    Ref cls_build = getattr(reinterpret_cast<PyObject *>(Py_TYPE(c.chain.get())), "build"_n);
    Ref result = call(cls_build, c.chain);
    PyObject *installed = handler_in(record, c.event);
    // An unchanged handler was not installed by this build and may already be a guard, so it is
    // not wrapped again.
    if (installed != nullptr && installed != before) {
        Ref guard =
            closure_with_state<GuardCaptures>(c.guard, state<ChainCheck>(fn), c.handle, installed, c.event, c.widget);
        // The guard already holds the installed handler when it takes that handler's place in the
        // record.
        setitem(getitem(record, "handlers"_n), c.event, guard);
    }
    return result;
}

}  // namespace

Ref define_with_chain(Handle m, const FnDef &def, std::span<const FnDef> locals, std::span<const Handle> more) {
    Ref build =
        make_function(m, fn<guarded_build>("build", "Install the chain's handler, guarded."), "EventChain.build");
    Ref guard = make_function(
        m, fn<guarded_handler>("guarded_handler", "Run the chain's handler unless the widget is closed."));
    // The two prototypes go ahead of the caller's own captures; start_chain reads them back as
    // `c.build` and `c.guard`.
    std::vector<Handle> leading = {build, guard};
    leading.insert(leading.end(), more.begin(), more.end());
    return define_with_locals(m, def, locals, leading);
}

Ref start_chain(PyObject *fn, ChainArgs &a, PyObject *event, const char *widget, ChainCheck check) {
    auto c = captures<ChainCaptures>(fn);
    Ref chain = call(fn_global(fn, "EventChain"_n), a.self, event, c.event_data);
    Ref build = closure_with_state<BuildCaptures>(c.build, check, chain, a.self, event, name(widget), c.guard);
    // Setting `build` on the instance hides the class's method, so any later chain.build() goes
    // through guarded_build. It must happen before the build call below, or the first handler
    // would be installed without a guard.
    setattr(chain, "build"_n, build);
    // The `fn` keyword takes precedence over the positional handler.
    Ref func = Ref::borrow(kwarg(a.kwargs, "fn"_n, a.handler));
    // Without a function nothing is queued or built; the caller gets the chain with its guarded
    // build ready for later use.
    if (truthy(func)) {
        Ref step = dict({{"func"_n, func},
                         {"inputs"_n, kwarg(a.kwargs, "inputs"_n, Py_None)},
                         {"outputs"_n, kwarg(a.kwargs, "outputs"_n, Py_None)}});
        append(getattr(chain, "queue"_n), step);
        call_method(chain, "build"_n);
    }
    return chain;
}

}  // namespace tw::widgets
