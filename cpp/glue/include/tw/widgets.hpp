// What the widget modules (tw_ui) share: keyword handling, text placed into
// templates, section contexts of containers, and the event plumbing of the
// input widgets.
//
// Module globals are looked up through the function being called (`fn`) at
// call time, as everywhere in the glue: `vuetify`, `inner_context`, `uuid`,
// `print`, `EventChain` are whatever the calling module holds under those
// names now (tests replace them there).
//
// The input widgets do not trust the browser to respect what the page shows:
// a widget whose data says it cannot be used (disabled, read-only, loading)
// runs nothing for an event that arrives anyway, and a value sent for a
// closed option list must be one of its options.  Either case leaves the
// widget as it was and prints one console line on standard output (the
// module global `print`):
//
//   [button] "click" event of main_3 dropped: the widget is disabled
//   [radio] "onchange" event of main_4 refused: 'x' is not among the options
//
//   tw::Ref myonchange(PyObject *fn, tw::widgets::EventArgs &a) {   // captures: (cell, onchange)
//       PyObject *handle = tw::widgets::handle_in(fn);
//       tw::Ref data = tw::widgets::data_of(handle);
//       if (tw::widgets::dropped(fn, "switch", "onchange"_n, handle, data)) return tw::none();
//       tw::setitem(data, "value"_n, tw::getattr(a.event, "value"_n));
//       return tw::widgets::call_back(tw::capture(fn, 1), a.event);
//   }
//
// Event chains (`button.click`, `slider.change`) install a handler of their
// own in the component record, which runs the widget's wrapper and then
// every step; start_chain() makes the chain wrap the handler it installs in
// a guard, so that the steps do not run either.
#pragma once

#include "tw/function.hpp"
#include "tw/strings.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace tw::widgets {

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

// ---------------------------------------------------------------- the widget and its data

// The one parameter of every event handler of a widget.
struct EventArgs : Params {
    Arg event{"event"};
};

// The widget's handle from the cell captured first by the handler (filled
// once the widget is made; RuntimeError before).  Borrowed: the cell keeps
// it.
PyObject *handle_in(PyObject *fn);

// The handle's live data dict (`handle._data`).
Ref data_of(Handle handle);

// The truth of `data.get(key)`: false when the key is absent.
bool data_flag(Handle data, PyObject *key);

// vuetify(template, **keywords) through the module global `vuetify`; the
// new handle fills `cell`, where the widget's handlers find it.
Ref make_widget(PyObject *fn, PyObject *tpl, Handle cell, std::initializer_list<Item> keywords);

// callback(event) when the callback is true; returns None (for a handler's
// last step).
Ref call_back(PyObject *callback, Handle event);

// handle_event_data(event, event_data) through the module global of that
// name: the event a handler hands on, with the widget's extra event data.
Ref with_event_data(PyObject *fn, Handle event, PyObject *event_data);

// bind.value = value when `bind` (a state binding, or None) has a `value`.
void write_bind(PyObject *bind, Handle value);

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
// `flags`): then the drop line is printed and the event must change
// nothing.
bool dropped(PyObject *fn, const char *widget, Handle event, Handle handle, Handle data);
bool dropped(PyObject *fn, const char *widget, Handle event, Handle handle, Handle data,
             std::initializer_list<Flag> flags);

// print(line) through the module global `print`.
void say(PyObject *fn, Handle line);

// The console line of an event dropped because the widget cannot be used.
void drop_line(PyObject *fn, const char *widget, Handle event, Handle handle, const char *reason);

// The console line of a value refused because it is not among the options:
// the value as its repr, cut to 60 characters.
void refuse_line(PyObject *fn, const char *widget, Handle event, Handle handle, Handle value);

// The console line of a value refused for another reason: "... refused:
// <repr, cut to 60 characters> is not <what>".
void refuse_value(PyObject *fn, const char *widget, Handle event, Handle handle, Handle value, const char *what);

// repr(value), cut to `limit` code points ("..." added when cut): outside
// input shown on the console without letting a huge or multi-line value
// through.
Ref shown_repr(Handle value, Py_ssize_t limit = 60);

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

// Prototypes of the two closures a guarded chain makes, made once per module
// (keep them where the garbage collector sees them: captures of the widget
// function).
struct ChainPrototypes {
    Ref build, guard;
};
ChainPrototypes chain_prototypes(Handle m);

// The parameters of `button.click` and `slider.change`.
struct ChainArgs : Params {
    Arg self{"self"};
    Arg handler{"handler", nullptr};
    VarKw kwargs{"kwargs"};
};

// What `click` and `slider.change` do: an EventChain (module global) on the
// widget's `event` with its event data, whose `build` wraps the handler it
// installs in a guard (the widget's `widget` name in the drop line); its
// first step is the keyword `fn` when given, else `handler` (with the
// keywords `inputs` and `outputs`), and a step installs the chain at once.
// Returns the chain.
// `build_proto` and `guard_proto` are those of chain_prototypes().
Ref start_chain(PyObject *fn, ChainArgs &a, PyObject *event, const char *widget, PyObject *event_data,
                PyObject *build_proto, PyObject *guard_proto, ChainCheck check);

}  // namespace tw::widgets
