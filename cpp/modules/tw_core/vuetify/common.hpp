// Shared declarations of the tw_core.vuetify extension module: the widget
// handle `vuetify`, its data dict `AutoUpdateDict`, `loadvue` and `myprops`.
//
// Everything on the hot paths (item writes on the data dict, attribute writes
// on a handle, handle construction) lives in type slots that talk to the C
// API directly: interned names, dict lookups, vectorcall.  The methods and
// functions a script calls are declared with their parameters here; module.cpp
// lists them in its tables.
#pragma once

#include "tw/glue.hpp"

namespace twv {

using namespace tw::literals;
using tw::Ref;

// ---------------------------------------------------------------------------
// Interned names of the type slots' hot paths (construction, attribute and
// item writes, flushes).  They are plain loads here: an inlined "x"_n also
// tests that its name is made, which costs widget construction about 300
// instructions (2%) more.  Filled once per process by init_names()
// (tw::name keeps the strings for the process's lifetime); the method
// bodies use "x"_n.
// ---------------------------------------------------------------------------
struct Names {
    PyObject *_data, *_needs_update, *_update_callback, *_written, *_with_context, *_check_data_update,
        *_on_data_changed;
    PyObject *resource, *props, *id, *data, *prop, *value, *visible, *content, *options, *handlers;
    PyObject *with_context, *bind, *bind_to, *class_, *class_key, *css_class, *className, *_css_class;
    PyObject *template_, *component_str, *update_callback, *self, *keys, *get;
    PyObject *getcm, *update_cm, *add_component, *AutoUpdateDict, *vuetify_kind, *empty_str;
    // ("content", "handlers"): the keyword names of the add_component call.
    PyObject *content_handlers;
    // (): the arguments of a bare dict allocation.
    PyObject *empty_tuple;
    // The handle's own `_check_data_update` recognised last (a strong
    // reference; see handle.cpp).
    PyObject *own_flush;
};
extern Names N;
// Fills N (the first call; later ones find it filled).  Throws tw::Error.
void init_names();

// getcm() through the module global `getcm` of `mdict`: the calling
// session's component manager (new reference; nullptr with an error set).
inline PyObject *current_manager(PyObject *mdict) {
    PyObject *getcm = tw::global_get(mdict, N.getcm);
    return getcm != nullptr ? PyObject_CallNoArgs(getcm) : nullptr;
}

// ---------------------------------------------------------------------------
// AutoUpdateDict
// ---------------------------------------------------------------------------
// A dict with an instance __dict__ (the flags live there).
using AudLayout = tw::DictLayout<PyDictObject, &PyDict_Type>;

PyType_Spec *aud_spec();

// getattr(o, name) with a fast path for our dicts; *res receives a new
// reference or nullptr when the attribute does not exist. 1/0/-1.
int aud_lookup_attr(PyObject *o, PyObject *name, PyObject **res);
// setattr(o, name, v) with a fast path for our dicts.
int aud_set_attr(PyObject *o, PyObject *name, PyObject *v);
// A new, dirty dict of type `tp` (which must be our AutoUpdateDict type
// itself) holding a copy of `src`'s items, as `AutoUpdateDict(None, src)`;
// `src` null gives an empty dict.
PyObject *aud_new_copy(PyTypeObject *tp, PyObject *src);
// `t` is this module's own AutoUpdateDict type, construction slots untouched.
bool aud_is_own_type(PyObject *t);
// Write stamps (`_written`): records that the script wrote every key the
// data dict `o` holds (one fresh stamp), and changes its version tag. 0 / -1.
int aud_stamp_all(PyObject *o);

// update(self, *args, **kwargs)
struct AudUpdateArgs : tw::Params {
    tw::Arg self{"self"};
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};
Ref aud_update(PyObject *fn, AudUpdateArgs &a);

// ---------------------------------------------------------------------------
// vuetify
// ---------------------------------------------------------------------------
using HandleLayout = tw::DictLayout<>;

PyType_Spec *handle_spec();
// Finishes the type made from handle_spec(): its own call entry.
void handle_type_ready(PyObject *type);

// The C++ state that marks the handle's own `_check_data_update` (see
// handle.cpp): the attribute writes call the flush directly while the type
// still holds that function.
struct OwnFlush {};

using tw::SelfArgs;

struct ExitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg exc_type{"exc_type"};
    tw::Arg exc_val{"exc_val"};
    tw::Arg exc_tb{"exc_tb"};
};

Ref h_enter(PyObject *fn, SelfArgs &a);
Ref h_exit(PyObject *fn, ExitArgs &a);
Ref h_start(PyObject *fn, SelfArgs &a);
Ref h_end(PyObject *fn, SelfArgs &a);
Ref h_on_data_changed(PyObject *fn, SelfArgs &a);
Ref h_check_data_update(PyObject *fn, SelfArgs &a);

// ---------------------------------------------------------------------------
// loadvue / myprops
// ---------------------------------------------------------------------------

// loadvue(template=None, path=None, data=None, handlers=None)
struct LoadvueArgs : tw::Params {
    tw::Arg template_{"template", nullptr};
    tw::Arg path{"path", nullptr};
    tw::Arg data{"data", nullptr};
    tw::Arg handlers{"handlers", nullptr};
};
Ref loadvue(PyObject *fn, LoadvueArgs &a);

// myprops.__init__(self, res); captures (myprops,) for super().
struct MypropsInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg res{"res"};
};
Ref mp_init(PyObject *fn, MypropsInitArgs &a);

// The `data` property of myprops: getter (self) and setter (self, value).
Ref mp_data_get(PyObject *fn, SelfArgs &a);
struct MypropsSetArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value"};
};
Ref mp_data_set(PyObject *fn, MypropsSetArgs &a);

}  // namespace twv
