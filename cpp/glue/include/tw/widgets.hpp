// What the widget modules (tw_ui) share: templates, the widget handle,
// keyword handling, text placed into templates, section contexts of
// containers, and the event plumbing of the input widgets.
//
// Module globals are looked up through the function being called (`fn`) at
// call time, as everywhere in the glue: `vuetify`, `inner_context`, `uuid`,
// `print`, `EventChain` are whatever the calling module holds under those
// names now (tests replace them there).
//
// The input widgets do not trust the browser to respect what the page shows:
// a widget whose data says it cannot be used (disabled, read-only, loading)
// runs nothing for an event that arrives anyway, and a value the widget
// could not have sent (not among a closed option list, a disabled option, a
// value of the wrong type, a number outside min/max, more choices than `max`
// allows, an empty value where none is allowed) is refused.  Either case
// leaves the widget as it was and prints one console line on standard output
// (the module global `print`), once per handler and kind of refusal:
//
//   [button] "click" event of main_3 dropped: the widget is disabled
//   [radio] "onchange" event of main_4 refused: 'x' is not among the options
//
// Every event handler starts with the prologue accept(), which reads the
// handle, its data and the value, applies the guard and the value check the
// widget declares (its Rules) and returns nothing when the event is dropped:
//
//   struct ChangeCaptures : tw::Captures {
//       tw::Capture cell{"cell"};
//       tw::Capture onchange{"onchange"};
//   };
//   constexpr tw::widgets::Rules kRules{"switch", tw::widgets::kDisabled, check_value};
//
//   tw::Ref myonchange(PyObject *fn, tw::widgets::EventArgs &a) {
//       auto c = tw::captures<ChangeCaptures>(fn);
//       auto ev = tw::widgets::accept(fn, c.cell, a.event, "onchange"_n, kRules);
//       if (!ev) return tw::none();
//       tw::setitem(ev->data, "value"_n, ev->value);
//       return tw::widgets::call_back(fn, c.onchange, a.event);
//   }
//
// Event chains (`button.click`, `slider.change`) install a handler of their
// own in the component record, which runs the widget's wrapper and then
// every step; start_chain() makes the chain wrap the handler it installs in
// a guard, so that the steps do not run either.
#pragma once

#include "tw/callable_params.hpp"
#include "tw/function.hpp"
#include "tw/strings.hpp"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::widgets {

// ---------------------------------------------------------------- templates

// A template (or a style sheet, or any fixed text a module hands to the
// front end), stored one way: a constant of the module whose str is made on
// first use and kept for the life of the process, never looked up again.
//   constinit ui::Template kTemplate{R"TW(<el-switch ... />)TW"};
//   ui::make_widget(fn, kTemplate, ...)
class Template {
public:
    constexpr explicit Template(std::string_view text) noexcept : text_(text) {}
    Template(const Template &) = delete;
    Template &operator=(const Template &) = delete;

    // The str (borrowed; made on the first call: UnicodeDecodeError for text
    // that is not UTF-8).
    PyObject *get() const {
        if (__builtin_expect(str_ == nullptr, 0)) str_ = make();
        return str_;
    }
    operator PyObject *() const { return get(); }
    PyObject *handle_ptr() const { return get(); }
    std::string_view text() const noexcept { return text_; }

private:
    PyObject *make() const;
    std::string_view text_;
    mutable PyObject *str_ = nullptr;
};

// ---------------------------------------------------------------- keywords

// The data dict a widget starts from: the keyword `data` when given (the
// caller's own dict, which is written into), else a new dict.  With `take`
// the keyword is also removed from `kwargs` (which then goes on to the
// widget call).
Ref data_keyword(Handle kwargs, bool take = false);

// A keyword with its default.
struct Setting {
    PyObject *name;
    PyObject *dflt;
};

// data[name] = kwargs.get(name, dflt) for each setting, in order.
void take_keywords(Handle data, Handle kwargs, std::initializer_list<Setting> settings);

// into[kebab(k)] = v for each keyword of `kwargs` (in order) whose name is
// not among `skip`: the options of a front-end component, spelled as it
// spells them ("show_close" as "show-close").
void add_kebab(Handle into, Handle kwargs, std::initializer_list<PyObject *> skip = {});

// ---------------------------------------------------------------- text in templates

// str(v) as UTF-8.
std::string text(Handle v);

// str(v), HTML-escaped: text placed into a template's markup or attributes
// (never compiled as template code where the template marks it v-pre).
std::string escaped(Handle v);

// The value of a bound attribute (`:gutter="..."`): an int or float stays a
// number (a float that is not finite is null); any other value is the text
// of str(v), stripped, when that reads as a number
// (-?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?), else a JavaScript string literal
// of it (json.dumps), HTML-escaped for the attribute.  No value can become
// template code.
std::string bound_value(Handle v);

// The spans of the 24-unit grid: an int n gives n spans as equal as the grid
// allows (the first 24 % n one unit wider; ZeroDivisionError for 0); a
// sequence of weights gives each but the last its truncated share of 24,
// the last the rest.
std::vector<long long> grid_spans(Handle cols);

// ---------------------------------------------------------------- component records

// getcm().add_component(kind, content, handlers) through the module global
// `getcm`: the new record, in the container open now.
Ref add_component(PyObject *fn, PyObject *kind, Handle content, Handle handlers);

// The raw HTML block `html` (an "html" component {"html", "visible",
// "is_root_style"}) and its props handle (module global `props`).
Ref html_block(PyObject *fn, Handle html, Handle visible, Handle handlers, Handle is_root_style);

// ---------------------------------------------------------------- handles over a live record

// getcm().components[handle.id]: the record as the calling context's manager
// holds it now (KeyError once its page was dropped).
Ref live_record(PyObject *fn, Handle handle);

// live_record(...)["content"]["options"]: the options of a media record.
Ref live_options(PyObject *fn, Handle handle);

// send_message("call_method", {"cid": handle.id, "method": method, **extra})
// through the module global `send_message`: a component method call.
void send_method(PyObject *fn, Handle handle, PyObject *method, std::initializer_list<Item> extra = {});

// The parameters of a media handle's __init__ and of its property setters.
struct RecordArgs : Params {
    Arg self{"self"};
    Arg res{"res"};
};
struct SetterArgs : Params {
    Arg self{"self"};
    Arg value{"value"};
};

// The `src` getter of a media handle: the live options' "src" (KeyError when
// absent), also kept in the private field `field`.
Ref read_src(PyObject *fn, Handle handle, PyObject *field);

// The common part of the `src` setters: options["src"] = url, the record
// pushed (`update_cm`), then the private field `field` = given (the value as
// the script gave it).
void write_src(PyObject *fn, Handle handle, Handle url, PyObject *field, Handle given);

// A handle class made anew per call, as a class statement inside the widget
// function would make it: type(name, (props,), {**body}) with the module
// global `props` as its base and `qualname`; returns cls(record).
Ref local_handle(PyObject *fn, PyObject *name, PyObject *qualname, Handle body, Handle record);

// What the __init__ of such a handle does: props.__init__(self, record), then
// the private field `field` (a mangled name, "_myprops__audio") set to "".
void init_handle(PyObject *fn, Handle self, Handle record, PyObject *field);

// ---------------------------------------------------------------- section contexts

// 8 lowercase hex digits of random bits (the first 8 characters of
// str(uuid.uuid4())): the prefix of a container's section ids.  Drawn
// natively while the module global `uuid` and its uuid4 are the standard
// library's; a replaced one (a test's stand-in) is called.
std::string section_id(PyObject *fn);

// inner_context(owner, index, sec_id): the section context of one section of
// the container component `owner`, through the module global
// `inner_context`.
Ref section(PyObject *fn, Handle owner, Handle index, Handle sec_id);

// [cls(owner, sid, sid) for sid in slots]: the section contexts of a row of
// sections, each indexed by its own slot id.
Ref sections(Handle cls, Handle owner, const std::vector<std::string> &slots);

// `from ..tw_core import vuetify, inner_context` and `import uuid` for
// module `m`: the names a container module of tw_ui uses.
void import_container_names(Handle m);

// The item managers of the collapse and the carousel (`res.items`), over
// their list attribute `items`: entry `index`, with IndexError "Item index
// <index> out of range" outside 0 .. len - 1 (no counting from the end, so
// iterating over the manager stops after the last entry); and the last
// entry, or None when there is none.
Ref managed_item(Handle manager, Handle index);
Ref last_managed_item(Handle manager);

// The parameters of the managers' __init__(self, parent_res, item_ids) and
// __getitem__(self, index).
struct ManagerInitArgs : Params {
    Arg self{"self"};
    Arg parent_res{"parent_res"};
    Arg item_ids{"item_ids"};
};
struct ManagerIndexArgs : Params {
    Arg self{"self"};
    Arg index{"index"};
};

// What a manager's __init__ starts with: `parent_res` and `item_ids` stored
// on the manager, and its new empty list `items`, which is returned.
Ref start_manager(ManagerInitArgs &a);

// ---------------------------------------------------------------- the widget and its data

// The one parameter of every event handler of a widget.
struct EventArgs : Params {
    Arg event{"event"};
};

// The widget's handle from its cell (filled once the widget is made;
// RuntimeError before).  Borrowed: the cell keeps it.
PyObject *handle_in(Handle cell);

// The handle's data dict as it is (`handle._data`): changes the script made
// and has not pushed yet stay pending.  What the prologue and every check
// read.
Ref unflushed_data(Handle handle);

// The handle's data dict after pushing the record when the script changed
// it since the last push (`handle.data`): for a write that must follow the
// script's pending changes to the page, in the order a Python handler's
// `self.data[...] = ...` makes them.
Ref flushed_data(Handle handle);

// The truth of `data.get(key)`: false when the key is absent.
bool data_flag(Handle data, PyObject *key);

// The one way a widget's handle is made: vuetify(template, **fixed,
// **extra) through the module global `vuetify` (or the widget class `cls`
// when given: a subclass of it), `names` a ready-made tuple of keyword
// names (tw::names<"data", "handlers">()) and `values` their values,
// `extra` the caller's own keywords (or empty).  The new handle fills `cell`
// (when given), where the widget's handlers find it.
Ref make_widget(PyObject *fn, PyObject *tpl, Handle cell, PyObject *names, std::initializer_list<Handle> values,
                Handle extra = {}, Handle cls = {});

// callback(event) when the callback is true; returns None (for a handler's
// last step).  A coroutine function's coroutine is run to completion on the
// server's event loop (the module global `run_callback` of tw_core), with
// the error reporting of a plain callback.
Ref call_back(PyObject *fn, PyObject *callback, Handle event);

// The same for a callback called by its parameter count
// (tw::call_by_count).
Ref call_by_count(PyObject *fn, PyObject *callback, Py_ssize_t count, Handle event);

// handle_event_data(event, event_data) through the module global of that
// name: the event a handler hands on, with the widget's extra event data.
Ref with_event_data(PyObject *fn, Handle event, PyObject *event_data);

// bind.value = value when `bind` (a state binding, or None) has a `value`.
void write_bind(PyObject *bind, Handle value);

// ---------------------------------------------------------------- the handler prologue

// The data flags that close a widget to events.
enum Closed : unsigned {
    kDisabled = 1u << 0,  // "disabled": "the widget is disabled"
    kReadOnly = 1u << 1,  // "readonly": "the widget is read-only"
    kLoading = 1u << 2,   // "loading": "the widget is loading"
};

// A value the widget refuses: the kind (one console line per handler and
// kind) and the reason the line gives after "refused: ".
struct Refusal {
    enum Kind : unsigned {
        none = 0,
        not_among = 1u << 3,
        disabled_option = 1u << 4,
        wrong_type = 1u << 5,
        out_of_range = 1u << 6,
        too_many = 1u << 7,
        empty = 1u << 8,
    };
    unsigned kind = none;
    std::string why;
    explicit operator bool() const noexcept { return kind != none; }
};

// What a widget declares about the events its handlers take.
struct Rules {
    const char *widget;                                     // the console lines' tag
    unsigned closed = kDisabled;                            // the flags that close it
    Refusal (*check)(Handle data, Handle value) = nullptr;  // the value check (null: none)
    Ref (*flags)(Handle data) = nullptr;                    // the dict of the flags (null: the data)
};

// An event the widget takes.
struct Accepted {
    PyObject *handle;  // borrowed (the cell keeps it)
    Ref data;          // unflushed_data(handle)
    Ref value;         // event.value
};

// The prologue of every event handler: the handle from `cell`, its data,
// the guard (the flags of `rules.closed`) and the value check.  Nothing when
// the event is dropped or refused (after the console line, the first time
// for this handler and kind): the handler returns at once.
std::optional<Accepted> accept(PyObject *fn, Handle cell, Handle event, PyObject *event_name, const Rules &rules);

// The captures of a plain change handler: the handle's cell (filled once the
// handle is made) and the script's `onchange`.
struct ChangeCaptures : Captures {
    Capture cell{"cell"};
    Capture onchange{"onchange"};
};

// The plain change handler `myonchange(event)`: the prologue with `R`, the
// value stored under "value", then the script's `onchange` with the event.
// A widget whose change is no more than that registers
// tw::fn<ui::store_value<kRules>>("myonchange", doc) among its locals and
// closes it over ChangeCaptures.
template <const Rules &R>
Ref store_value(PyObject *fn, EventArgs &a) {
    using namespace tw::literals;
    auto c = captures<ChangeCaptures>(fn);
    auto ev = accept(fn, c.cell, a.event, "onchange"_n, R);
    if (!ev) return none();
    setitem(ev->data, "value"_n, ev->value);
    return call_back(fn, c.onchange, a.event);
}

// Value checks the widgets compose (no refusal: the value passes).
// The value is one of the option values of `items`.
Refusal check_among(Handle value, Handle items);
// The value is a list of option values of `items`.
Refusal check_all_among(Handle value, Handle items);
// No option of `items` marked disabled (a true "disabled") is selected or
// unselected by going from `before` to `after` (lists for a multiple
// selection, single values otherwise).
Refusal check_disabled_options(Handle before, Handle after, Handle items, bool multiple);
// A number (int or float, not bool) with min <= value <= max for the
// widget's data "min" and "max" (either absent: no bound).
Refusal check_number(Handle value, Handle data);
// A list of at most `most` items (`most` None or not an int: no limit).
Refusal check_count(Handle value, Handle most);
// The refusal of a value that is not of the type the widget sends.
Refusal wrong_type(Handle value, const char *expected);

// ---------------------------------------------------------------- refusing events

// A data flag that closes the widget to events, with the reason the console
// line gives ("disabled" for "disabled", "read-only" for "readonly").
struct Flag {
    PyObject *key;
    const char *reason;
};

// The reason of the first of `flags` set in `data` (a dict of the widget's
// flags), or null: the widget takes the event.
const char *closed(Handle data, std::initializer_list<Flag> flags);

// True when `data` says the widget is disabled (or closed by another of
// `flags`): then the drop line is printed (every time) and the event must
// change nothing.  The parts of accept(), which handlers use.
bool dropped(PyObject *fn, const char *widget, Handle event, Handle handle, Handle data);
bool dropped(PyObject *fn, const char *widget, Handle event, Handle handle, Handle data,
             std::initializer_list<Flag> flags);

// print(line) through the module global `print`.
void say(PyObject *fn, Handle line);

// A widget function whose keywords are a fixed set: each keyword of `kwargs`
// that is not among `known` is named once per widget and keyword for the life
// of the process, with the closest known one when there is one:
//   [slider] unknown keyword 'vlaue' is ignored; did you mean 'value'?
void check_keywords(PyObject *fn, const char *widget, Handle kwargs, std::initializer_list<std::string_view> known);

// The console line of an event dropped because the widget cannot be used.
void drop_line(PyObject *fn, const char *widget, Handle event, Handle handle, const char *reason);

// The console line of a value refused because it is not among the options:
// the value as its repr, cut to 60 characters.
void refuse_line(PyObject *fn, const char *widget, Handle event, Handle handle, Handle value);

// repr(value), cut to 60 code points, as UTF-8: how a console line shows
// what arrived without letting a huge or multi-line value through.
std::string shown(Handle value);

// repr(value) as a str, cut to `limit` code points ("..." added when cut).
Ref shown_str(Handle value, Py_ssize_t limit = 60);

// The value an option item offers: an item's "value" (None when it has
// none), a plain entry itself.
Ref option_value(PyObject *item);

// `value` is the value of one of the option items of `items` (a list or a
// tuple; anything else offers nothing).
bool among(Handle value, Handle items);

// `value` is a list whose every item is among `items`.
bool all_among(Handle value, Handle items);

// ---------------------------------------------------------------- event chains

// What closes the widget behind a chain besides "disabled".
struct ChainCheck {
    bool loading;  // a loading button takes no click either
};

// Why the widget `handle` takes no event now (null: it takes it).
const char *closed_reason(Handle handle, const ChainCheck &check);

// The first captures of a widget function whose handle has a chain method:
// the prototypes of the two closures a guarded chain makes.
struct ChainPrototypes : Captures {
    Capture build{"build"};
    Capture guard{"guard"};
};

// define_with_locals for such a widget function: its leading captures are
// the chain prototypes (made here, once per module; read with
// tw::captures<ChainPrototypes>) followed by `more`.
Ref define_with_chain(Handle m, const FnDef &def, std::span<const FnDef> locals, std::span<const Handle> more = {});

// What `button.click` and `slider.change` capture.
struct ChainCaptures : Captures {
    Capture event_data{"eventData"};
    Capture build{"build"};  // ChainPrototypes::build
    Capture guard{"guard"};  // ChainPrototypes::guard
};

// The parameters of `button.click` and `slider.change`.
struct ChainArgs : Params {
    Arg self{"self"};
    Arg handler{"handler", nullptr};
    VarKw kwargs{"kwargs"};
};

// What `click` and `slider.change` do (`fn` captures ChainCaptures): an
// EventChain (module global) on the widget's `event` with its event data,
// whose `build` wraps the handler it installs in a guard (the widget's
// `widget` name in the drop line); its first step is the keyword `fn` when
// given, else `handler` (with the keywords `inputs` and `outputs`), and a
// step installs the chain at once.  Returns the chain.
Ref start_chain(PyObject *fn, ChainArgs &a, PyObject *event, const char *widget, ChainCheck check);

}  // namespace tw::widgets
