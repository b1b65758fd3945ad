// Module tidewell.tw_api.backup: the substring helper `myparse`.
//
//   myparse(text).x("<b>", "</b>").x("id=").text()
//
// Each call of `x` narrows the current piece to what lies between the first
// occurrence of the start marker and the first occurrence of the end marker
// at or after it; `source` keeps the text given at construction.  A start
// marker that is absent, or an end marker that is given and absent, leaves
// the empty piece; an empty start means the beginning, an empty end the end.
// The class, like the module, imports nothing and prints nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;

namespace {

struct InitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg text{"text"};
};

Ref init(PyObject *, InitArgs &a) {
    tw::setattr(a.self, "source"_n, a.text);
    tw::setattr(a.self, "extracted_text"_n, a.text);
    return tw::none();
}

struct XArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg start{"start"};
    tw::Arg end{"end", ""};
};

// Narrows `extracted_text` between the markers; returns self.
Ref x(PyObject *, XArgs &a) {
    Ref t = tw::getattr(a.self, "extracted_text"_n);
    Ref zero = tw::integer(0);
    Ref s = tw::truthy(a.start) ? tw::call_method(t, "find"_n, a.start) : zero;
    Ref e;
    bool end_missing = false;
    if (!tw::truthy(a.end)) {
        e = tw::steal(PyLong_FromSsize_t(tw::size(t)));
    } else {
        e = tw::call_method(t, "find"_n, a.end, s);
        end_missing = PyLong_AsLong(e) == -1 && !PyErr_Occurred();
    }
    if (PyLong_AsLong(s) == -1 && !PyErr_Occurred()) {
        tw::setattr(a.self, "extracted_text"_n, ""_n);
        return Ref::borrow(a.self);
    }
    if (PyErr_Occurred()) tw::throw_error();
    Ref from = tw::steal(PyNumber_Add(s, tw::steal(PyLong_FromSsize_t(tw::size(a.start))).get()));
    // An end marker that was looked for and not found leaves nothing, as a
    // missing start marker does.
    if (end_missing) {
        tw::setattr(a.self, "extracted_text"_n, ""_n);
        return Ref::borrow(a.self);
    }
    Ref piece = tw::getitem(t, tw::steal(PySlice_New(from, e, nullptr)));
    tw::setattr(a.self, "extracted_text"_n, piece);
    return Ref::borrow(a.self);
}

Ref text(PyObject *, tw::SelfArgs &a) { return tw::getattr(a.self, "extracted_text"_n); }

}  // namespace

TW_MODULE(backup, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The substring helper: `myparse(text).x(start, end).text()` cuts the text\n"
                           "between two markers, in chained calls."));
    const tw::FnDef methods[] = {
        tw::fn<init>("__init__", "Keep `text` as the source and as the current piece."),
        tw::fn<x>("x", "Narrow the current piece to what lies between `start` and `end`; returns self."),
        tw::fn<text>("text", "The current piece."),
    };
    Ref ns = tw::method_namespace(m, "myparse", methods);
    tw::set_global(m, "myparse", tw::make_class(m, "myparse", nullptr, ns));
}
