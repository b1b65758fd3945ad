// The registry of page modules: the class `mymodules` and its one instance
// `modules`.  The web server registers the script under "main" and every page
// module under "pages." and its page name; the page hooks look them up with
// `modules.get`.
//
// `mymodules` is an ordinary class (made with `type`, so instances have a
// __dict__ and take part in garbage collection like any Python object) whose
// methods are function objects of this module.
#include "common.hpp"

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

Ref init(PyObject *, SelfArgs &a) {
    tw::setattr(a.self, "_data"_n, tw::dict());
    return tw::none();
}

struct GetArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg pagename{"pagename"};
};

// get(self, pagename): the module stored under `pagename`, else None.
Ref get(PyObject *, GetArgs &a) {
    Ref found = tw::mapping_get(tw::getattr(a.self, "_data"_n), a.pagename);
    return found ? found : tw::none();
}

struct AddArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg pagename{"pagename"};
    tw::Arg value{"value"};
};

// add(self, pagename, value): stores `value` under `pagename`; the name
// "_data" replaces the whole mapping instead.
Ref add(PyObject *, AddArgs &a) {
    if (tw::equal(a.pagename, "_data"_n)) {
        tw::setattr(a.self, "_data"_n, a.value);
    } else {
        tw::setitem(tw::getattr(a.self, "_data"_n), a.pagename, a.value);
    }
    return tw::none();
}

}  // namespace

void define_registry(tw::Handle m) {
    const tw::FnDef methods[] = {
        tw::fn<init>("__init__"),
        tw::fn<get>("get", "The module registered under `pagename`, or None."),
        tw::fn<add>("add", "Register `value` under `pagename`."),
    };
    Ref cls = tw::make_class(m, "mymodules", "Page modules by name (\"main\", \"pages.<page>\").", tw::dict());
    tw::define_methods(m, cls, "mymodules", methods);
    tw::set_global(m, "mymodules", cls);
}

}  // namespace ts
