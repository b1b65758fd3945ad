// Show and hide: `show`, `hide`, `batch_process` and the batch `batch_data`.
//
// `show` and `hide` set the CSS "display" of a component's record ("block" or
// "none", in the "style" of the record's options) and note the component's id
// in the batch; `batch_process` sends the batch to the browser in one
// "batch_process" command, {"show": [ids], "hide": [ids]}, and starts a new
// one.  The changed style travels with the record the next time it is sent.
//
// The batch belongs to a session.  The module global `batch_data` is a
// mapping that resolves to the calling session's batch, a plain dict
// {"show": [...], "hide": [...]}: `batch_data["show"]` is the list of the
// session the calling context works for.  So one browser's ids never reach
// another browser, and no browser loses its ids to another's batch_process.
// The batches are kept per component manager (the session's, as `getcm`
// gives it), weakly, so a batch goes away with its session.
//
// `batch_data` is a module global looked up at call time: rebound to a plain
// mapping with "show" and "hide", it is used as one batch for everybody, and
// `batch_process` rebinds it to a fresh dict after sending it.
//
// Styles: the declarations are split at ";" and each at its first ":", so a
// value may hold colons (background:url(http://x)); empty and blank pieces
// (";;", a trailing ";") are skipped.  Names and values keep their blanks.
// The style is written back as name:value pairs joined by ";", with "display"
// in its old place or last.
#include "common.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

Ref new_batch() { return tw::dict({{"show"_n, tw::list()}, {"hide"_n, tw::list()}}); }

// ------------------------------------------------------------------ batches

// The calling session's batch dict in the per-session mapping `batches`
// (created on first use).
Ref session_batch(PyObject *fn, PyObject *batches) {
    Ref store = tw::getattr(batches, "_batches"_n);
    Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
    return tw::call_method(store, "setdefault"_n, manager, new_batch());
}

// The batch that `show`/`hide` add to: the calling session's when the global
// `batch_data` is the per-session mapping (an instance of `cls`), else the
// global itself.
Ref current_batch(PyObject *fn, PyObject *cls) {
    PyObject *global_batch = tw::fn_global(fn, "batch_data"_n);
    if (PyObject_TypeCheck(global_batch, reinterpret_cast<PyTypeObject *>(cls))) {
        return session_batch(fn, global_batch);
    }
    return Ref::borrow(global_batch);
}

// Methods of the per-session mapping (class "SessionBatch").

Ref sb_init(PyObject *, SelfArgs &a) {
    tw::setattr(a.self, "_batches"_n, tw::call(tw::import_attr("weakref", "WeakKeyDictionary")));
    return tw::none();
}

struct KeyArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
};

struct KeyValueArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
    tw::Arg value{"value"};
};

Ref sb_getitem(PyObject *fn, KeyArgs &a) { return tw::getitem(session_batch(fn, a.self), a.key); }

Ref sb_setitem(PyObject *fn, KeyValueArgs &a) {
    tw::setitem(session_batch(fn, a.self), a.key, a.value);
    return tw::none();
}

Ref sb_delitem(PyObject *fn, KeyArgs &a) {
    tw::check(PyObject_DelItem(session_batch(fn, a.self).get(), a.key));
    return tw::none();
}

Ref sb_iter(PyObject *fn, SelfArgs &a) { return tw::steal(PyObject_GetIter(session_batch(fn, a.self).get())); }

Ref sb_len(PyObject *fn, SelfArgs &a) { return tw::integer(tw::size(session_batch(fn, a.self))); }

Ref sb_repr(PyObject *fn, SelfArgs &a) { return tw::repr_of(session_batch(fn, a.self)); }

// ------------------------------------------------------------------ styles

// Declarations in order of first appearance, each name with its last value.
class Declarations {
public:
    void set(std::string_view name, std::string_view value) {
        for (auto &[n, v] : items_) {
            if (n == name) {
                v = value;
                return;
            }
        }
        items_.emplace_back(name, value);
    }

    // name:value pairs joined by ";".
    std::string joined() const {
        std::string out;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (i != 0) out += ';';
            out += items_[i].first;
            out += ':';
            out += items_[i].second;
        }
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Fills `decls` from the style text.
void parse_style(std::string_view style, Declarations &decls) {
    const std::string text = tw::replace(tw::strip(style, ";"), ";;", ";");
    if (text.empty()) return;
    for (std::string_view piece : tw::split(tw::strip(text, "{}"), ";")) {
        if (tw::strip(piece).empty()) continue;
        const tw::Parts parts = tw::partition(piece, ":");
        if (!parts.found) {
            Ref shown = tw::repr_of(tw::str(piece));
            tw::raise(PyExc_ValueError, "style declaration without ':': %U", shown.get());
        }
        decls.set(parts.head, parts.tail);
    }
}

struct ShowHideArgs : tw::Params {
    tw::Arg tw_component{"tw_component"};
};

// What show and hide capture: the display value, the name of the batch list
// and the per-session batch class.
struct ShowHideCaptures : tw::Captures {
    tw::Capture display{"display"};
    tw::Capture list{"list"};
    tw::Capture session_batch{"session_batch"};
};

// What batch_process captures: the per-session batch class.
struct BatchCaptures : tw::Captures {
    tw::Capture session_batch{"session_batch"};
};

// show/hide(tw_component)
Ref show_hide(PyObject *fn, ShowHideArgs &a) {
    const auto c = tw::captures<ShowHideCaptures>(fn);
    Ref cid = tw::getattr(a.tw_component, "id"_n);
    Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
    Ref record = tw::getitem(tw::getattr(manager, "components"_n), cid);
    Ref content = tw::getitem(record, "content"_n);

    Declarations decls;
    if (Ref options = tw::mapping_get(content, "options"_n)) {
        if (!tw::contains(options, "style"_n)) {
            tw::setitem(options, "style"_n, ""_n);
        } else {
            Ref style = tw::getitem(options, "style"_n);
            const tw::Text text = text_of(style, "strip"_n);
            parse_style(text, decls);
        }
    }
    decls.set("display", tw::utf8(c.display));
    tw::setitem(tw::getitem(content, "options"_n), "style"_n, tw::str(decls.joined()));

    Ref batch = current_batch(fn, c.session_batch);
    tw::call_method(tw::getitem(batch, c.list), "append"_n, cid);
    return tw::none();
}

// batch_process()
Ref batch_process(PyObject *fn, NoArgs &) {
    PyObject *global_batch = tw::fn_global(fn, "batch_data"_n);
    PyObject *send = tw::fn_global(fn, "send_message"_n);
    PyObject *session_batch = tw::captures<BatchCaptures>(fn).session_batch;
    if (PyObject_TypeCheck(global_batch, reinterpret_cast<PyTypeObject *>(session_batch))) {
        Ref keep = Ref::borrow(global_batch);
        Ref store = tw::getattr(keep, "_batches"_n);
        Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
        Ref batch = tw::call_method(store, "setdefault"_n, manager, new_batch());
        tw::call(send, "batch_process"_n, batch);
        tw::setitem(store, manager, new_batch());
        return tw::none();
    }
    Ref batch = Ref::borrow(global_batch);
    tw::call(send, "batch_process"_n, batch);
    tw::setitem(tw::fn_globals(fn), "batch_data"_n, new_batch());
    return tw::none();
}

}  // namespace

// ------------------------------------------------------------------ definer

void define_show_hide(tw::Handle m) {
    // The per-session batch mapping.
    const tw::FnDef methods[] = {
        tw::fn<sb_init>("__init__"),       tw::fn<sb_getitem>("__getitem__"), tw::fn<sb_setitem>("__setitem__"),
        tw::fn<sb_delitem>("__delitem__"), tw::fn<sb_iter>("__iter__"),       tw::fn<sb_len>("__len__"),
        tw::fn<sb_repr>("__repr__"),
    };
    Ref cls = tw::make_class(m, "SessionBatch",
                             "The show/hide batch of the calling session: a mapping whose \"show\" and\n"
                             "\"hide\" are the id lists of the session that the calling context works for.",
                             tw::dict(), tw::import_attr("collections.abc", "MutableMapping"));
    tw::define_methods(m, cls, "SessionBatch", methods);
    // The abstract methods of MutableMapping are defined now.
    tw::call(tw::import_attr("abc", "update_abstractmethods"), cls);

    const tw::Handle show[] = {"block"_n, "show"_n, cls};
    const tw::Handle hide[] = {"none"_n, "hide"_n, cls};
    const tw::Handle batch[] = {cls};
    tw::define_with_locals<ShowHideCaptures>(
        m,
        tw::fn<show_hide>("show",
                          "Show the component: set \"display:block\" in its record's style and note\n"
                          "its id in the session's batch (sent by batch_process)."),
        {}, show);
    tw::define_with_locals<ShowHideCaptures>(
        m,
        tw::fn<show_hide>("hide",
                          "Hide the component: set \"display:none\" in its record's style and note\n"
                          "its id in the session's batch (sent by batch_process)."),
        {}, hide);
    tw::define_with_locals<BatchCaptures>(
        m,
        tw::fn<batch_process>("batch_process",
                              "Send the session's show/hide batch to its browser (the \"batch_process\"\n"
                              "command) and start a new batch."),
        {}, batch);
    tw::set_global(m, "batch_data", tw::call(cls));
}

}  // namespace ts
