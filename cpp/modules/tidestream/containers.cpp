// Page containers: the class `sidebar` (a side panel) and the context manager
// `when` (a block that the browser shows while its condition holds).
//
// Both register one component record with the calling session's manager and
// keep the record's id on the manager's container stack while the user's
// `with` block runs, so the widgets made inside become the container's
// children.  Neither sends anything: the records travel with the next page
// refresh.  `getcm` is called anew at every step; no container keeps the
// manager.
#include "common.hpp"

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

Ref manager_of(PyObject *fn) { return tw::call(tw::fn_global(fn, "getcm"_n)); }

Ref stack_of(PyObject *fn) { return tw::getattr(manager_of(fn), "container_stack"_n); }

// kwargs.get(key, dflt) of a dict (borrowed)
PyObject *kw_get(PyObject *kwargs, PyObject *key, PyObject *dflt) {
    PyObject *v = tw::dict_get(kwargs, key);
    return v != nullptr ? v : dflt;
}

// ------------------------------------------------------------------ sidebar

struct SidebarInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::VarKw kwargs{"kwargs"};
};

Ref sidebar_init(PyObject *fn, SidebarInitArgs &a) {
    PyObject *handlers = kw_get(a.kwargs, "handlers"_n, Py_None);
    Ref add = tw::getattr(manager_of(fn), "add_component"_n);
    Ref record =
        tw::call_kw(add, {"sidebar"_n}, {{"content"_n, tw::dict({{"options"_n, a.kwargs}})}, {"handlers"_n, handlers}});
    tw::setattr(a.self, "resource"_n, record);
    tw::setattr(a.self, "system_files"_n, kw_get(a.kwargs, "system_files"_n, Py_False));
    return tw::none();
}

// __enter__(self), enter(self): pushes the record's id and returns it.
Ref sidebar_enter(PyObject *fn, SelfArgs &a) {
    Ref rid = tw::getitem(tw::getattr(a.self, "resource"_n), "id"_n);
    tw::call_method(stack_of(fn), "append"_n, rid);
    return rid;
}

struct ExitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg exc_type{"exc_type"};
    tw::Arg exc_val{"exc_val"};
    tw::Arg exc_tb{"exc_tb"};
};

// __exit__(self, exc_type, exc_val, exc_tb), exit(self): pops the top entry;
// exceptions of the block pass on.
template <class P>
Ref sidebar_exit(PyObject *fn, P &) {
    tw::call_method(stack_of(fn), "pop"_n);
    return tw::none();
}

Ref sidebar_testme(PyObject *, SidebarInitArgs &) { return tw::none(); }

// ------------------------------------------------------------------ when

struct WhenArgs : tw::Params {
    tw::Arg conditioner{"conditioner"};
    tw::VarKw kwargs{"kwargs"};
};

// The generator behind `when(conditioner, **kwargs)`.
tw::Coro when(Ref fn, WhenArgs a) {
    Ref resource;  // also held by the manager
    {
        Ref content = tw::dict({{"when_condition"_n, Py_False}, {"options"_n, a.kwargs}});
        Ref add = tw::getattr(manager_of(fn.get()), "add_component"_n);
        resource = tw::call(add, "when"_n, content, Py_None, a.conditioner);
        tw::call_method(stack_of(fn.get()), "append"_n, tw::getitem(resource, "id"_n));
    }
    try {
        co_yield resource;
    } catch (...) {
        // Leaving by an exception (also GeneratorExit): pop, then let it pass.
        tw::call_method(stack_of(fn.get()), "pop"_n);
        throw;
    }
    tw::call_method(stack_of(fn.get()), "pop"_n);
    co_return tw::none();
}

}  // namespace

// ------------------------------------------------------------------ definers

void define_sidebar(tw::Handle m) {
    const tw::FnDef methods[] = {
        tw::fn<sidebar_init>("__init__"),       tw::fn<sidebar_enter>("__enter__"),
        tw::fn<sidebar_enter>("enter"),         tw::fn<sidebar_exit<ExitArgs>>("__exit__"),
        tw::fn<sidebar_exit<SelfArgs>>("exit"), tw::fn<sidebar_testme>("testme"),
    };
    Ref cls = tw::make_class(m, "sidebar",
                             "Side panel of the page.  sidebar(**options) registers it at once; a `with`\n"
                             "block on it (or enter()/exit()) makes it the container of the widgets\n"
                             "created inside.  The keyword `handlers` gives the record its handlers.",
                             tw::dict());
    tw::define_methods(m, cls, "sidebar", methods);
    tw::set_global(m, "sidebar", cls);
}

void define_when(tw::Handle m) {
    Ref gen =
        tw::make_function(m, tw::gen<when>("when",
                                           "Context manager: a block that the browser shows while `conditioner()`\n"
                                           "is true.  The widgets created in the block are its children; the\n"
                                           "`with` target is the block's component record."));
    tw::set_global(m, "when", tw::call(tw::getattr(m, "contextmanager"_n), gen));
}

}  // namespace ts
