// What `inspect` answers about a callable's parameters, read from the code
// object where that gives the very same answer.
//
//   tw::Ref inspect = tw::borrow(tw::fn_global(fn, "inspect"_n));   // patchable
//   Py_ssize_t n = tw::parameter_count(handler, inspect);             // -1: inspect failed
//
// A plain Python function, or a bound method of one, is read from its code
// object (co_argcount: the positional-only and positional-or-keyword
// parameters, which is what getfullargspec lists as `args`) unless it
// carries something that makes inspect read it otherwise (`__signature__`,
// `__text_signature__`, `_partialmethod`).  Everything else (partials,
// callable objects, builtins, functions of the glue) is asked of the given
// `inspect` module, so the result is always what inspect gives.
#pragma once

#include "tw/capi.hpp"

namespace tw {

// inspect.getfullargspec(f).args, as far as callers need it.
struct PositionalParams {
    // The plain function whose code object was read (borrowed from `f`), or
    // null when inspect was asked.
    PyObject *function = nullptr;
    // Otherwise: getfullargspec(f).args.
    Ref names;
    // len(getfullargspec(f).args); a bound method's receiver counts.
    Py_ssize_t count = 0;
    // Calling `f` supplies the first of those parameters itself: a bound
    // method (of a Python class or a built-in type), a method-wrapper.
    bool bound = false;
};

// What getfullargspec(f).args gives; errors of inspect are thrown.
PositionalParams positional_params(Handle f, Handle inspect);

// The number of positional parameters a call of `f` fills: the count of
// getfullargspec(f).args less a bound receiver; -1 when inspect fails with
// an ordinary exception (any other error is thrown).
Py_ssize_t parameter_count(Handle f, Handle inspect);

// The call of an event callable by its parameter count: f() for none,
// f(event) for one, else f() and, when that raises TypeError, f(event).  A
// callable that can take neither call (inspect's signature binds neither) is
// not called: one TypeError (parameter_count_text, "none or the event")
// names it and the rule.
Ref call_by_count(Handle f, Py_ssize_t count, Handle event);

// "qualname (file:line)" of the function behind a callable (bound methods and
// `__wrapped__` followed), its repr when there is none: what a console line
// shows to name a user's handler.
Ref callable_place(Handle f);

// Whether inspect.signature(inspect.unwrap(f)).bind(*args) succeeds; true
// when inspect cannot describe it (given the benefit of the doubt).
bool binds(Handle f, std::initializer_list<Handle> args);

// The text of a handler whose parameters no call of the caller fits:
// "event handler NAME (FILE:LINE) takes COUNT parameters and is not called: an
// event handler takes RULE"; report_parameter_count prints it as one line.
Ref parameter_count_text(Handle f, Py_ssize_t count, const char *rule);
void report_parameter_count(Handle f, Py_ssize_t count, const char *rule);

}  // namespace tw
