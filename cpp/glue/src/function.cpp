// The introspectable function type, its argument parser and the builder.
#include "tw/function.hpp"
#include "tw/strings.hpp"

#include <structmember.h>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw {

namespace {

// Starts with the fields of detail::FunctionHead, in its order (the inline
// tests of tw/function.hpp read them).
struct FunctionObject {
    PyObject ob_base;  // the object header (PyObject_HEAD)
    // The interpreter finds this pointer through __vectorcalloffset__ in fn_members.
    // alloc_function sets it, so it is valid in any function made here.
    vectorcallfunc vectorcall;
    RawImpl impl;
    // Null unless detail::make_closure was given a state. The function then owns it, and
    // fn_dealloc releases it through state_free.
    void *state;
    const std::type_info *state_type;
    PyObject *dict;
    PyObject *weaklist;
    PyObject *name;          // __name__ (str)
    PyObject *qualname;      // __qualname__ (str)
    PyObject *module;        // __module__
    PyObject *doc;           // __doc__
    PyObject *code;          // __code__
    PyObject *defaults;      // __defaults__: tuple or null
    PyObject *kwdefaults;    // __kwdefaults__: dict or null
    PyObject *annotations;   // __annotations__: dict or null (made on first read)
    PyObject *globals;       // dict of the module that made the function
    // Keyword-only names come before *args here, but argument slots put *args before the
    // keyword-only values, so the two indexes differ once there is *args.
    PyObject *varnames;      // parameter names in co_varnames order
    PyObject *captures;      // closure: tuple of captured objects, or null
    Py_ssize_t argcount;     // positional-or-keyword parameters
    Py_ssize_t kwonlycount;  // keyword-only parameters
    bool has_varargs;
    bool has_varkw;
    void (*state_free)(void *);
    unsigned said;  // first_time(): the bits asked for already
};

// FunctionHead is a second view of the same memory, so a field inserted before or among these four
// would break its readers. Add new fields after state_type.
static_assert(offsetof(FunctionObject, vectorcall) == offsetof(detail::FunctionHead, vectorcall) &&
                  offsetof(FunctionObject, impl) == offsetof(detail::FunctionHead, impl) &&
                  offsetof(FunctionObject, state) == offsetof(detail::FunctionHead, state) &&
                  offsetof(FunctionObject, state_type) == offsetof(detail::FunctionHead, state_type),
              "FunctionObject starts with the fields of FunctionHead");

inline FunctionObject *as_fn(PyObject *o) { return reinterpret_cast<FunctionObject *>(o); }

// ---------------------------------------------------------------- argument errors

Py_ssize_t slot_of_kwonly(const FunctionObject *f, Py_ssize_t j) { return f->argcount + (f->has_varargs ? 1 : 0) + j; }

// Sets the TypeError for surplus positional arguments. It counts the filled keyword-only slots, so
// keywords must be bound first. For f(a, b=1, *, k) called with three positionals and k, the text
// is "f() takes from 1 to 2 positional arguments but 3 positional arguments (and 1 keyword-only
// argument) were given".
void too_many_positional(const FunctionObject *f, Py_ssize_t given, const Args &out) {
    Py_ssize_t kwonly_given = 0;
    for (Py_ssize_t j = 0; j < f->kwonlycount; ++j) {
        if (out[slot_of_kwonly(f, j)] != nullptr) ++kwonly_given;
    }
    const Py_ssize_t co_argcount = f->argcount;
    const Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    bool plural;
    PyObject *sig;
    if (defcount) {
        plural = true;
        sig = PyUnicode_FromFormat("from %zd to %zd", co_argcount - defcount, co_argcount);
    } else {
        plural = co_argcount != 1;
        sig = PyUnicode_FromFormat("%zd", co_argcount);
    }
    if (sig == nullptr) return;
    PyObject *kwonly_sig;
    if (kwonly_given) {
        // This text already holds the words "positional arguments", so the final format adds only
        // the count before it and the verb after it.
        kwonly_sig = PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                          given != 1 ? "s" : "", kwonly_given, kwonly_given != 1 ? "s" : "");
    } else {
        kwonly_sig = PyUnicode_FromString("");
    }
    if (kwonly_sig == nullptr) {
        Py_DECREF(sig);
        return;
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given", f->qualname, sig,
                 plural ? "s" : "", given, kwonly_sig, given == 1 && !kwonly_given ? "was" : "were");
    Py_DECREF(sig);
    Py_DECREF(kwonly_sig);
}

// names: reprs of the missing parameters, in order.
void format_missing(const FunctionObject *f, const char *kind, std::vector<Ref> &names) {
    const std::size_t len = names.size();
    PyObject *name_str = nullptr;
    if (len == 1) {
        name_str = Py_NewRef(names[0].get());
    } else if (len == 2) {
        name_str = PyUnicode_FromFormat("%U and %U", names[0].get(), names[1].get());
    } else {
        // With three or more names the last two are joined by ", and ": 'a', 'b', and 'c'. For len
        // 3, i = 0 appends ", ", i = 1 appends ", and " and i = 2 appends nothing.
        std::string joined;
        for (std::size_t i = 0; i < len; ++i) {
            Py_ssize_t n = 0;
            const char *s = PyUnicode_AsUTF8AndSize(names[i].get(), &n);
            if (s == nullptr) return;
            joined.append(s, static_cast<std::size_t>(n));
            joined += i + 2 < len ? ", " : (i + 2 == len ? ", and " : "");
        }
        name_str = PyUnicode_FromStringAndSize(joined.data(), static_cast<Py_ssize_t>(joined.size()));
    }
    if (name_str == nullptr) return;
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", f->qualname, static_cast<int>(len),
                 kind, len == 1 ? "" : "s", name_str);
    Py_DECREF(name_str);
}

// Collects the empty required slots and reports them in one message. It returns false on each
// path, also when building the message fails, so parse_into can return its result directly.
bool missing_arguments(const FunctionObject *f, const Args &out, bool positional, Py_ssize_t defcount) {
    std::vector<Ref> names;
    Py_ssize_t start, end;
    if (positional) {
        start = 0;
        // Defaults belong to the trailing positionals, so only the parameters before them can be
        // missing.
        end = f->argcount - defcount;
    } else {
        start = f->argcount;
        end = start + f->kwonlycount;
    }
    for (Py_ssize_t i = start; i < end; ++i) {
        // i indexes varnames. A keyword-only parameter sits one slot further on when the function
        // has *args.
        Py_ssize_t slot = positional ? i : slot_of_kwonly(f, i - f->argcount);
        if (out[slot] == nullptr) {
            PyObject *r = PyObject_Repr(PyTuple_GET_ITEM(f->varnames, i));
            if (r == nullptr) return false;
            names.emplace_back(r);
        }
    }
    format_missing(f, positional ? "positional" : "keyword-only", names);
    return false;
}

// Slots are laid out as positionals, *args, keyword-only, **kwargs. parse_into, slot_of_kwonly and
// the slot order in bind_params all depend on this layout.
Py_ssize_t slot_count(const FunctionObject *f) {
    return f->argcount + f->kwonlycount + (f->has_varargs ? 1 : 0) + (f->has_varkw ? 1 : 0);
}

// Fills `out` (fresh, slot_count(f) empty slots) from vectorcall arguments
// the way the interpreter binds a Python function's parameters.  Returns
// false with a TypeError set.
bool parse_into(FunctionObject *f, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Args &out) {
    const Py_ssize_t P = f->argcount;
    const Py_ssize_t K = f->kwonlycount;
    const Py_ssize_t V = f->has_varargs ? 1 : 0;

    // Surplus positionals are left for *args or for the error below. With P = 2 and five
    // arguments, two are copied here and three go into the *args tuple.
    const Py_ssize_t ncopy = std::min(nargs, P);
    for (Py_ssize_t i = 0; i < ncopy; ++i) out.set(i, Py_NewRef(args[i]));
    if (V) {
        // The *args slot is filled even without surplus arguments, then with an empty tuple.
        const Py_ssize_t nrest = nargs > P ? nargs - P : 0;
        PyObject *rest = PyTuple_New(nrest);
        if (rest == nullptr) return false;
        for (Py_ssize_t i = 0; i < nrest; ++i) PyTuple_SET_ITEM(rest, i, Py_NewRef(args[P + i]));
        out.set(P, rest);
    }
    // A borrowed pointer: `out` owns the dict once it is set, so the early returns below need no
    // cleanup.
    PyObject *kwdict = nullptr;
    if (f->has_varkw) {
        kwdict = PyDict_New();
        if (kwdict == nullptr) return false;
        out.set(P + V + K, kwdict);
    }

    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        const Py_ssize_t total = P + K;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            // In a vectorcall the keyword values follow the positional ones in the same array, in
            // the order of kwnames.
            PyObject *value = args[nargs + k];
            Py_ssize_t j = 0;
            // Identity is tried first because it cannot fail or run Python code. The loop stops at
            // P + K, so the names of *args and **kwargs themselves never match a keyword.
            for (; j < total; ++j) {
                if (PyTuple_GET_ITEM(f->varnames, j) == key) break;
            }
            if (j == total) {
                // Equal names may be distinct objects, so a miss by identity is repeated by value.
                // This comparison can raise, hence the test for a negative result.
                for (j = 0; j < total; ++j) {
                    int eq = PyObject_RichCompareBool(PyTuple_GET_ITEM(f->varnames, j), key, Py_EQ);
                    if (eq < 0) return false;
                    if (eq) break;
                }
            }
            if (j == total) {
                if (kwdict != nullptr) {
                    if (PyDict_SetItem(kwdict, key, value) < 0) return false;
                    continue;
                }
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, key);
                return false;
            }
            // For f(a, *r, k) varnames is (a, k, r). Keyword k matches j = 1, and its slot is 1 +
            // 1 + 0 = 2, behind the *args tuple in slot 1.
            const Py_ssize_t slot = j < P ? j : slot_of_kwonly(f, j - P);
            // A filled slot means that a positional argument or an earlier keyword already
            // supplied this parameter.
            if (out[slot] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, key);
                return false;
            }
            out.set(slot, Py_NewRef(value));
        }
    }

    // Checked after the keywords because the message counts the keyword-only arguments given. An
    // unknown or repeated keyword is therefore reported before a surplus of positionals.
    if (nargs > P && !V) {
        too_many_positional(f, nargs, out);
        return false;
    }

    if (nargs < P) {
        const Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        // m is the index of the first parameter with a default. With P = 3, two defaults and one
        // positional given, m = 1, and slots 1 and 2 take defaults[0] and defaults[1] unless a
        // keyword filled them.
        const Py_ssize_t m = P - defcount;
        for (Py_ssize_t i = nargs; i < m; ++i) {
            if (out[i] == nullptr) return missing_arguments(f, out, true, defcount);
        }
        // The tuple assigned to __defaults__ may be longer than the parameter list, making m
        // negative. Starting at nargs then keeps the slot index valid, and i - m picks the last
        // entries of the tuple.
        for (Py_ssize_t i = std::max(nargs, m); i < P; ++i) {
            if (out[i] == nullptr) out.set(i, Py_NewRef(PyTuple_GET_ITEM(f->defaults, i - m)));
        }
    }

    if (K) {
        bool missing = false;
        // The loop goes on after a missing parameter so that the remaining defaults are still
        // filled in. missing_arguments can then treat each slot left empty as a missing required
        // parameter.
        for (Py_ssize_t j = 0; j < K; ++j) {
            const Py_ssize_t slot = slot_of_kwonly(f, j);
            if (out[slot] != nullptr) continue;
            if (f->kwdefaults != nullptr) {
                // Returns a borrowed reference. Null means either no such default or a failed
                // lookup, which PyErr_Occurred tells apart.
                PyObject *d = PyDict_GetItemWithError(f->kwdefaults, PyTuple_GET_ITEM(f->varnames, P + j));
                if (d != nullptr) {
                    out.set(slot, Py_NewRef(d));
                    continue;
                }
                if (PyErr_Occurred()) return false;
            }
            missing = true;
        }
        if (missing) return missing_arguments(f, out, false, 0);
    }
    return true;
}

// ---------------------------------------------------------------- the type

PyObject *fn_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // PyVectorcall_NARGS strips the flag bit that callers may set in nargsf, so impl receives a
    // plain count.
    return as_fn(self)->impl(self, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// Reports the references held in the object's Python fields. The type is visited too, because an
// instance of a heap type owns a reference to its type. A new PyObject field that can be part of a
// cycle must be added here and in fn_clear.
int fn_traverse(PyObject *self, visitproc visit, void *arg) {
    FunctionObject *f = as_fn(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->code);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->globals);
    Py_VISIT(f->varnames);
    Py_VISIT(f->captures);
    return 0;
}

// Keeps what a call needs to run (names, code); drops everything that can be
// part of a cycle.
int fn_clear(PyObject *self) {
    FunctionObject *f = as_fn(self);
    // These fields may be null from here on while the function can still be called, so code that
    // reads them has to allow for null, as fn_globals and capture do.
    Py_CLEAR(f->dict);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->captures);
    return 0;
}

// Untracking comes first so that the collector cannot visit a half-destroyed object, and weak
// references are cleared while the fields are still intact. The type is released last, since
// tp_free is read from it and this instance may hold the final reference.
void fn_dealloc(PyObject *self) {
    FunctionObject *f = as_fn(self);
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (f->weaklist != nullptr) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    Py_CLEAR(f->varnames);
    if (f->state != nullptr && f->state_free != nullptr) f->state_free(f->state);
    f->state = nullptr;
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject *fn_repr(PyObject *self) { return PyUnicode_FromFormat("<function %U>", as_fn(self)->qualname); }

// Makes instance.method bind as it does for a Python function. Access through the class passes no
// object and returns the function itself.
PyObject *fn_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Serves both __copy__ and __deepcopy__, so copying yields the same object, as it does for Python
// functions. The second argument is deepcopy's memo and is not used.
PyObject *fn_self(PyObject *self, PyObject *) { return Py_NewRef(self); }

PyObject *get_code(PyObject *self, void *) { return Py_NewRef(as_fn(self)->code); }

PyObject *get_defaults(PyObject *self, void *) {
    PyObject *d = as_fn(self)->defaults;
    return Py_NewRef(d ? d : Py_None);
}

// Deleting the attribute arrives as a null value and has the same effect as assigning None: no
// defaults. parse_into reads the field on each call, so a change applies from the next call it
// parses.
int set_defaults(PyObject *self, PyObject *value, void *) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(as_fn(self)->defaults, Py_XNewRef(value));
    return 0;
}

PyObject *get_kwdefaults(PyObject *self, void *) {
    PyObject *d = as_fn(self)->kwdefaults;
    return Py_NewRef(d ? d : Py_None);
}

// None and deletion both remove the defaults, after which keyword-only parameters that relied on
// them become required.
int set_kwdefaults(PyObject *self, PyObject *value, void *) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_fn(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}

// Stores the new dict before returning it, so entries a caller adds to it are kept for later
// reads.
PyObject *get_annotations(PyObject *self, void *) {
    FunctionObject *f = as_fn(self);
    if (f->annotations == nullptr) {
        f->annotations = PyDict_New();
        if (f->annotations == nullptr) return nullptr;
    }
    return Py_NewRef(f->annotations);
}

// None and deletion leave the field null, and the next read then makes a fresh empty dict.
int set_annotations(PyObject *self, PyObject *value, void *) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_fn(self)->annotations, Py_XNewRef(value));
    return 0;
}

PyObject *get_name(PyObject *self, void *) { return Py_NewRef(as_fn(self)->name); }

// Deletion (a null value) is refused along with non-strings, so the field stays a str. local_proto
// compares it when it searches by name, so a renamed function is found under its new name.
int set_name(PyObject *self, PyObject *value, void *) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    Py_SETREF(as_fn(self)->name, Py_NewRef(value));
    return 0;
}

PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(as_fn(self)->qualname); }

// Must stay a str: the argument errors and fn_repr format it with %U, which requires one.
int set_qualname(PyObject *self, PyObject *value, void *) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_SETREF(as_fn(self)->qualname, Py_NewRef(value));
    return 0;
}

// __code__ has no setter and is therefore read-only, which keeps it in step with argcount and
// varnames as set at creation.
PyGetSetDef fn_getset[] = {
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The last three entries are how PyType_FromSpec learns the offsets of the vectorcall pointer, the
// instance dict and the weak reference list. __module__ and __doc__ are writable, and T_OBJECT
// reads a null field as None.
PyMemberDef fn_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weaklist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef fn_methods[] = {
    {"__copy__", fn_self, METH_NOARGS, nullptr},
    {"__deepcopy__", fn_self, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// tp_call goes through PyVectorcall_Call, so a call by either protocol ends in the same vectorcall
// pointer.
PyType_Slot fn_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(fn_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(fn_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(fn_clear)},
    {Py_tp_repr, reinterpret_cast<void *>(fn_repr)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void *>(fn_descr_get)},
    {Py_tp_getset, fn_getset},
    {Py_tp_members, fn_members},
    {Py_tp_methods, fn_methods},
    {0, nullptr},
};

// METHOD_DESCRIPTOR lets the interpreter call obj.f(x) with obj as first argument and no bound
// method object, which matches what fn_descr_get would do. Without the BASETYPE flag there are no
// subclasses, so is_function can compare types exactly.
PyType_Spec fn_spec = {
    "tidewell.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    fn_slots,
};

}  // namespace

// One per process, never freed.
PyTypeObject *detail::function_type_ = nullptr;

// Creates the type on first use and returns the same pointer afterwards. The global is set only
// once the type is complete, so a failed attempt can be repeated.
PyTypeObject *detail::make_function_type() {
    if (function_type_ == nullptr) {
        PyObject *t = PyType_FromSpec(&fn_spec);
        if (t == nullptr) throw_error();
        auto *type = reinterpret_cast<PyTypeObject *>(t);
        // "'function' object has no attribute ..." as for Python functions.
        compat::shorten_type_name(type);
        function_type_ = type;
    }
    return function_type_;
}

namespace {

// tp_alloc zero-fills the object and starts garbage collector tracking. Fields not yet set are
// null, which fn_traverse and fn_dealloc accept, so a partly filled function can be dropped.
FunctionObject *alloc_function() {
    PyTypeObject *tp = function_type();
    PyObject *o = tp->tp_alloc(tp, 0);
    if (o == nullptr) throw_error();
    FunctionObject *f = as_fn(o);
    f->vectorcall = fn_vectorcall;
    return f;
}

// The gate before reading function fields from a PyObject that a caller passes in: as_fn alone is
// an unchecked cast.
FunctionObject *checked(PyObject *fn) {
    if (!is_function(fn)) throw std::invalid_argument("not a function made by the glue library");
    return as_fn(fn);
}

}  // namespace

// ---------------------------------------------------------------- Args

Args::Args(Py_ssize_t n) : n_(n) {
    // The trailing () zeroes the array. parse_into takes a null slot to mean "not given yet", so
    // slots must start out null.
    if (n > kInline) slots_ = new PyObject *[static_cast<std::size_t>(n)]();
}

// Moves ownership without touching reference counts. Inline slots have to be copied, since a
// pointer to them would point into the other object, while a heap block just changes hands. The
// source ends with a count of zero, so its destructor releases nothing.
Args::Args(Args &&other) noexcept : n_(other.n_) {
    if (other.slots_ == other.inline_) {
        std::copy(other.inline_, other.inline_ + other.n_, inline_);
    } else {
        slots_ = other.slots_;
    }
    other.slots_ = other.inline_;
    other.n_ = 0;
}

// Releases the current slots, then rebuilds the object in place with the move constructor. The
// self test is needed because the destructor would otherwise drop the very references about to be
// moved.
Args &Args::operator=(Args &&other) noexcept {
    if (this != &other) {
        this->~Args();
        new (this) Args(std::move(other));
    }
    return *this;
}

Args::~Args() {
    for (Py_ssize_t i = 0; i < n_; ++i) Py_XDECREF(slots_[i]);
    if (slots_ != inline_) delete[] slots_;
    slots_ = inline_;
    n_ = 0;
}

// Takes over the caller's reference to value and releases what the slot held before.
void Args::set(Py_ssize_t i, PyObject *value) noexcept { Py_XSETREF(slots_[i], value); }

// Empties the slots and resizes for reuse. A heap block is kept when the new count is no larger
// but still exceeds kInline. It is replaced when it is too small and given up when the inline
// slots suffice.
void Args::reset(Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n_; ++i) Py_CLEAR(slots_[i]);
    if (n > kInline && (slots_ == inline_ || n > n_)) {
        if (slots_ != inline_) delete[] slots_;
        slots_ = new PyObject *[static_cast<std::size_t>(n)]();
    } else if (n <= kInline && slots_ != inline_) {
        delete[] slots_;
        slots_ = inline_;
    }
    n_ = n;
}

// Checked entry to the parser for an implementation that wants the raw slots. The result owns its
// references, in the order positionals, *args, keyword-only, **kwargs.
Args parse_args(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    FunctionObject *f = checked(fn);
    Args a(slot_count(f));
    if (!parse_into(f, args, nargs, kwnames, a)) throw_error();
    return a;
}

// ---------------------------------------------------------------- builder

struct FunctionBuilder::State {
    Ref module;
    std::string name, qualname, doc;
    bool has_doc = false;
    std::vector<std::string> pos;
    std::vector<Ref> pos_defaults;  // for the trailing positional parameters
    std::string varargs;
    bool has_varargs = false;
    std::vector<std::string> kwonly;
    // Runs parallel to kwonly, one entry for each name, so both kwonly() overloads must append to
    // both vectors.
    std::vector<Ref> kwonly_defaults;  // empty: required
    std::string varkw;
    bool has_varkw = false;
    std::vector<std::pair<std::string, Ref>> annotations;
    RawImpl impl = nullptr;
    bool coroutine = false;
    bool generator = false;

    // Run before each parameter is added. Since nothing may follow **kwargs, it also rejects any
    // name once varkw is set. The duplicate test comes first and decides the message when both
    // apply.
    void check_new_name(const std::string &n) const {
        bool dup = std::find(pos.begin(), pos.end(), n) != pos.end() ||
                   std::find(kwonly.begin(), kwonly.end(), n) != kwonly.end() || (has_varargs && varargs == n) ||
                   (has_varkw && varkw == n);
        if (dup) throw std::logic_error("duplicate argument '" + n + "' in function definition");
        if (has_varkw) throw std::logic_error("parameter '" + n + "' after **" + varkw);
    }
};

FunctionBuilder::FunctionBuilder(Handle m, const char *name) : s_(new State) {
    s_->module = Ref::borrow(m);
    s_->name = name;
    s_->qualname = name;
}

FunctionBuilder::~FunctionBuilder() = default;

FunctionBuilder &FunctionBuilder::qualname(const char *q) {
    s_->qualname = q;
    return *this;
}

// Adds "self" at once as the next positional parameter, so call it before any arg(). A later
// qualname() call replaces the "Cls.name" set here.
FunctionBuilder &FunctionBuilder::method(const char *cls) {
    s_->qualname = std::string(cls) + "." + s_->name;
    return arg("self");
}

FunctionBuilder &FunctionBuilder::doc(const char *d) {
    s_->doc = d;
    s_->has_doc = true;
    return *this;
}

// The checks keep the positionals in front of * and the ones with defaults at the end. parse_into
// relies on this when it matches defaults from the right.
FunctionBuilder &FunctionBuilder::arg(const char *name) {
    s_->check_new_name(name);
    if (s_->has_varargs || !s_->kwonly.empty())
        throw std::logic_error(std::string("positional parameter '") + name + "' after *");
    if (!s_->pos_defaults.empty()) throw std::logic_error("non-default argument follows default argument");
    s_->pos.emplace_back(name);
    return *this;
}

// An empty Ref is refused because it would put a null into the __defaults__ tuple.
FunctionBuilder &FunctionBuilder::arg(const char *name, Ref dflt) {
    s_->check_new_name(name);
    if (s_->has_varargs || !s_->kwonly.empty())
        throw std::logic_error(std::string("positional parameter '") + name + "' after *");
    if (!dflt) throw std::logic_error("null default");
    s_->pos.emplace_back(name);
    s_->pos_defaults.push_back(std::move(dflt));
    return *this;
}

// Also rejects a second *args. Keyword-only parameters may follow it, but not precede it.
FunctionBuilder &FunctionBuilder::varargs(const char *name) {
    s_->check_new_name(name);
    if (s_->has_varargs || !s_->kwonly.empty()) throw std::logic_error("*args after keyword-only parameters");
    s_->varargs = name;
    s_->has_varargs = true;
    return *this;
}

// Needs no varargs() first. Without it the parameter behaves as one after a bare * in Python.
FunctionBuilder &FunctionBuilder::kwonly(const char *name) {
    s_->check_new_name(name);
    s_->kwonly.emplace_back(name);
    s_->kwonly_defaults.emplace_back();
    return *this;
}

FunctionBuilder &FunctionBuilder::kwonly(const char *name, Ref dflt) {
    s_->check_new_name(name);
    if (!dflt) throw std::logic_error("null default");
    s_->kwonly.emplace_back(name);
    s_->kwonly_defaults.push_back(std::move(dflt));
    return *this;
}

FunctionBuilder &FunctionBuilder::varkw(const char *name) {
    s_->check_new_name(name);
    s_->varkw = name;
    s_->has_varkw = true;
    return *this;
}

// The name is not checked against the parameters, so "return" can be annotated too. If a name is
// annotated twice, the later value wins in build().
FunctionBuilder &FunctionBuilder::annotate(const char *name, Ref annotation) {
    s_->annotations.emplace_back(name, std::move(annotation));
    return *this;
}

FunctionBuilder &FunctionBuilder::impl(RawImpl f) {
    s_->impl = f;
    return *this;
}

// Sets only the flag in co_flags, for tools that inspect the code object. The implementation
// itself has to return the coroutine, for example through wrap_coroutine.
FunctionBuilder &FunctionBuilder::coroutine(bool yes) {
    s_->coroutine = yes;
    return *this;
}

FunctionBuilder &FunctionBuilder::generator(bool yes) {
    s_->generator = yes;
    return *this;
}

// Makes the code object and the containers first and the function last. It only reads the
// builder's state and takes new references to the defaults, so a later build() makes another
// function sharing the same default objects.
Ref FunctionBuilder::build() {
    const State &s = *s_;
    if (s.impl == nullptr) throw std::logic_error("function '" + s.name + "' has no implementation");

    // co_varnames order: positional, keyword-only, *args, **kwargs.
    const Py_ssize_t P = static_cast<Py_ssize_t>(s.pos.size());
    const Py_ssize_t K = static_cast<Py_ssize_t>(s.kwonly.size());
    const Py_ssize_t n = P + K + (s.has_varargs ? 1 : 0) + (s.has_varkw ? 1 : 0);
    Ref varnames = steal(PyTuple_New(n));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM takes over a reference, hence the Py_NewRef. The four loops and tests below
    // must add up to exactly n names.
    auto put = [&](const std::string &v) { PyTuple_SET_ITEM(varnames.get(), i++, Py_NewRef(name(v))); };
    for (const auto &v : s.pos) put(v);
    for (const auto &v : s.kwonly) put(v);
    if (s.has_varargs) put(s.varargs);
    if (s.has_varkw) put(s.varkw);

    // The flags a Python function's code carries. CO_VARARGS and CO_VARKEYWORDS tell readers of
    // co_varnames that the names after the counted ones are *args and **kwargs.
    int flags = CO_OPTIMIZED | CO_NEWLOCALS;
    if (s.has_varargs) flags |= CO_VARARGS;
    if (s.has_varkw) flags |= CO_VARKEYWORDS;
    if (s.coroutine) flags |= CO_COROUTINE;
    if (s.generator) flags |= CO_GENERATOR;

    Ref modname = steal(PyObject_GetAttrString(s.module, "__name__"));
    Ref filename = steal(PyUnicode_FromFormat("<%U>", modname.get()));
    Ref pyname = str(s.name);
    Ref pyqualname = str(s.qualname);
    const std::string filename_text(utf8(filename));  // checked: a module name may hold a lone surrogate
    // Makes a code object with no real body, just a file name, a name and a first line. The
    // signature is filled in through its replace() method, which requires co_nlocals to equal the
    // length of co_varnames.
    Ref empty = steal(reinterpret_cast<PyObject *>(PyCode_NewEmpty(filename_text.c_str(), s.name.c_str(), 1)));
    Ref kw = dict({
        {name("co_argcount"), integer(P)},
        {name("co_posonlyargcount"), integer(0)},
        {name("co_kwonlyargcount"), integer(K)},
        {name("co_nlocals"), integer(n)},
        {name("co_varnames"), varnames},
        {name("co_flags"), integer(flags)},
        {name("co_qualname"), pyqualname},
    });
    Ref replace = steal(PyObject_GetAttrString(empty, "replace"));
    Ref no_args = tuple();
    Ref code = steal(PyObject_Call(replace, no_args, kw));

    // A borrowed dict. The function takes its own reference when its fields are filled below.
    PyObject *globals = PyModule_GetDict(s.module);
    if (globals == nullptr) throw_error();

    Ref defaults;
    if (!s.pos_defaults.empty()) {
        defaults = steal(PyTuple_New(static_cast<Py_ssize_t>(s.pos_defaults.size())));
        for (std::size_t k = 0; k < s.pos_defaults.size(); ++k)
            PyTuple_SET_ITEM(defaults.get(), static_cast<Py_ssize_t>(k), Py_NewRef(s.pos_defaults[k].get()));
    }
    Ref kwdefaults;
    for (std::size_t k = 0; k < s.kwonly.size(); ++k) {
        // Required parameters get no entry, and if none has a default the dict is not made, so
        // __kwdefaults__ reads as None.
        if (!s.kwonly_defaults[k]) continue;
        if (!kwdefaults) kwdefaults = steal(PyDict_New());
        check(PyDict_SetItem(kwdefaults, name(s.kwonly[k]), s.kwonly_defaults[k]));
    }
    Ref annotations;
    if (!s.annotations.empty()) {
        annotations = steal(PyDict_New());
        for (const auto &[k, v] : s.annotations) check(PyDict_SetItem(annotations, str(k).get(), v));
    }

    FunctionObject *f = alloc_function();
    // Owns the function from here on. If making the doc string below throws, the partly filled
    // object is freed through fn_dealloc.
    Ref result(reinterpret_cast<PyObject *>(f));
    f->name = pyname.release();
    f->qualname = pyqualname.release();
    f->module = modname.release();
    f->doc = s.has_doc ? str(s.doc).release() : Py_NewRef(Py_None);
    f->code = code.release();
    f->defaults = defaults.release();
    f->kwdefaults = kwdefaults.release();
    f->annotations = annotations.release();
    f->globals = Py_NewRef(globals);
    f->varnames = varnames.release();
    f->argcount = P;
    f->kwonlycount = K;
    f->has_varargs = s.has_varargs;
    f->has_varkw = s.has_varkw;
    f->impl = s.impl;
    return result;
}

// Binds the function in the module under its plain name, whatever the qualified name is.
Ref FunctionBuilder::def() {
    Ref f = build();
    check(PyObject_SetAttrString(s_->module, s_->name.c_str(), f));
    return f;
}

// ---------------------------------------------------------------- declared parameters

Ref Default::value() const {
    // An empty Ref stands for "no default". Callers test required() first, because the builder
    // refuses an empty default.
    switch (tag_) {
        case Tag::required: return Ref();
        case Tag::none: return none();
        case Tag::boolean: return boolean(b_);
        case Tag::integer: return integer(i_);
        case Tag::real: return number(d_);
        case Tag::text: return str(s_);
        // The maker runs when the parameter is declared, not per call, so calls share the one
        // object, as with a mutable default in Python.
        case Tag::made: {
            Ref v = make_();
            if (!v) throw std::logic_error("a default maker returned nothing");
            return v;
        }
    }
    return Ref();
}

// Declares the parameters in slot order. The builder enforces positionals, *args, keyword-only,
// **kwargs, which is also parse_into's slot order. That is why bind_params can pair slots[i] with
// storage[i] without a lookup.
void detail::declare_params(FunctionBuilder &b, const ParamSlots &slots) {
    for (Py_ssize_t i = 0; i < slots.size(); ++i) {
        const Arg &a = slots[i];
        const bool required = a.default_value().required();
        switch (a.kind()) {
            case ParamKind::positional:
                if (required)
                    b.arg(a.name());
                else
                    b.arg(a.name(), a.default_value().value());
                break;
            case ParamKind::kwonly:
                if (required)
                    b.kwonly(a.name());
                else
                    b.kwonly(a.name(), a.default_value().value());
                break;
            case ParamKind::varargs: b.varargs(a.name()); break;
            case ParamKind::varkw: b.varkw(a.name()); break;
        }
    }
}

// fn is cast unchecked, so it must be a function made here. Defaults, keywords and variadics go
// through the full parser.
void detail::bind_params(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const ParamSlots &slots, Args &storage) {
    const Py_ssize_t n = slots.size();
    FunctionObject *f = as_fn(fn);
    // The usual call: exactly the positional parameters, positionally.
    if (kwnames == nullptr && nargs == n && f->argcount == n) {
        // Binds straight from the caller's array and leaves storage untouched: no reference
        // counting and no allocation for the usual call.
        for (Py_ssize_t i = 0; i < n; ++i) slots[i].bind(args[i]);
        return;
    }
    // storage owns the references that the slots are bound from here. It must be reset first,
    // since parse_into expects empty slots.
    storage.reset(slot_count(f));
    if (!parse_into(f, args, nargs, kwnames, storage)) throw_error();
    if (storage.size() != n) throw std::logic_error("parameter struct does not match the function");
    for (Py_ssize_t i = 0; i < n; ++i) slots[i].bind(storage[i]);
}

// Names the new object after the function as it is now, so a changed __name__ shows in later
// coroutines. The work runs inside guard() because the method is noexcept while creating the
// object may throw.
PyObject *detail::wrap_coroutine(PyObject *fn, Coro body, bool generator) noexcept {
    FunctionObject *f = as_fn(fn);
    return guard([&]() -> PyObject * {
        Ref o = generator ? make_generator(std::move(body), f->name, f->qualname)
                          : make_coroutine(std::move(body), f->name, f->qualname);
        return o.release();
    });
}

// The part shared by the functions that turn a table row into a function. The caller creates the
// builder and sets the qualified name.
static void declare_row(FunctionBuilder &b, const FnDef &d) {
    if (d.doc != nullptr) b.doc(d.doc);
    d.declare(b);
    b.impl(d.impl);
    if (d.kind == FnDef::Kind::coroutine) b.coroutine();
    if (d.kind == FnDef::Kind::generator) b.generator();
}

// Rows are defined one by one, so if one throws, those before it stay in the module.
void define(Handle m, const FnDef *table, std::size_t n) {
    for (const FnDef &d : std::span(table, n)) {
        FunctionBuilder b(m, d.name);
        declare_row(b, d);
        b.def();
    }
}

// Builds each row as "Cls.name" and sets it on the type only, not on the module. A row that throws
// leaves the earlier methods in place.
void define_methods(Handle m, Handle type, const char *cls, const FnDef *table, std::size_t n) {
    if (!PyType_Check(type.get())) throw std::invalid_argument("define_methods: not a type");
    for (const FnDef &d : std::span(table, n)) {
        FunctionBuilder b(m, d.name);
        b.qualname((std::string(cls) + "." + d.name).c_str());
        declare_row(b, d);
        Ref f = b.build();
        auto *fo = as_fn(f);
        // argcount is tested first: with no positional parameter, varnames may be empty or start
        // with a keyword-only name. On a function the builder made, varnames[0] is then the first
        // positional.
        if (fo->argcount < 1 || !PyUnicode_Check(PyTuple_GET_ITEM(fo->varnames, 0)) ||
            PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(fo->varnames, 0), "self") != 0) {
            throw std::logic_error(std::string("method ") + cls + "." + d.name + " must take self first");
        }
        // A type attribute assignment, so that special methods (__init__,
        // __call__, ...) update the type's slots as a class body's would.
        setattr(type, name(d.name), f);
    }
}

// A null qualname keeps the builder's default, the plain name. Nothing is added to the module,
// which supplies only globals and __module__.
Ref make_function(Handle m, const FnDef &d, const char *qualname) {
    FunctionBuilder b(m, d.name);
    if (qualname != nullptr) b.qualname(qualname);
    declare_row(b, d);
    return b.build();
}

// Collects the methods in a dict, which make_local_class can take as its namespace. If two rows
// share a name, the later one wins.
Ref method_namespace(Handle m, const char *cls, const FnDef *table, std::size_t n) {
    Ref ns = dict();
    for (const FnDef &d : std::span(table, n)) {
        const std::string qualname = std::string(cls) + "." + d.name;
        check(PyDict_SetItem(ns, name(d.name), make_function(m, d, qualname.c_str()).get()));
    }
    return ns;
}

// A null set gives a read-only property. Both accessors carry "Cls.name" as qualified name and are
// not set on any type here.
Ref make_property(Handle m, const char *cls, const FnDef &get, const FnDef *set) {
    Ref property = import_attr("builtins", "property");
    Ref getter = detail::method_prototype(m, cls, get);
    if (set == nullptr) return call(property, getter);
    return call(property, getter, detail::method_prototype(m, cls, *set));
}

Ref detail::method_prototype(Handle m, const char *cls, const FnDef &def) {
    const std::string qualname = std::string(cls) + "." + def.name;
    return make_function(m, def, qualname.c_str());
}

// Gives the type a method that carries captured objects. The prototype serves only as the template
// and is dropped on return.
Ref define_method_closure(Handle m, Handle type, const char *cls, const FnDef &def,
                          std::initializer_list<Handle> captures) {
    Ref f = make_closure(detail::method_prototype(m, cls, def), captures);
    setattr(type, name(def.name), f);
    return f;
}

// Does the work of a class statement inside a function: it prepares the namespace, normalises the
// bases and calls type(name, bases, namespace).
Ref make_local_class(PyObject *fn, Handle name, Handle qualname, Handle ns, Handle bases) {
    // Made once and kept for the life of the process. The parameter called name hides the function
    // of that name, hence tw::name.
    static PyObject *const module_key = tw::name("__module__");
    static PyObject *const qualname_key = tw::name("__qualname__");
    static PyObject *const name_key = tw::name("__name__");
    Ref namespace_ = dict({{module_key, global(fn_globals(fn), name_key)}, {qualname_key, qualname}});
    // Applied after the two standard entries, so ns may replace __module__ or __qualname__.
    if (ns) check(PyDict_Update(namespace_, ns));
    Ref base_tuple;
    // Three forms are accepted: nothing or None means no explicit bases, a tuple is used as it is,
    // and a single class is wrapped in a tuple.
    if (!bases || bases.get() == Py_None) {
        base_tuple = tuple();
    } else if (PyTuple_Check(bases.get())) {
        base_tuple = Ref::borrow(bases);
    } else {
        base_tuple = tuple({bases});
    }
    return call(reinterpret_cast<PyObject *>(&PyType_Type), name, base_tuple, namespace_);
}

// ---------------------------------------------------------------- closures

Ref detail::make_closure(Handle proto, std::initializer_list<Handle> captures, void *state, void (*state_free)(void *),
                         const std::type_info *type) {
    // Clones the prototype around new captures. Everything that can throw comes before the state
    // is stored, so if this fails the caller still owns state.
    FunctionObject *p = checked(proto);
    Ref caps = steal(PyTuple_New(static_cast<Py_ssize_t>(captures.size())));
    Py_ssize_t i = 0;
    for (Handle h : captures) {
        if (!h) throw std::invalid_argument("make_closure: null capture");
        PyTuple_SET_ITEM(caps.get(), i++, Py_NewRef(h.get()));
    }
    Ref annotations;
    // Each closure gets its own annotations dict, whereas defaults and kwdefaults are shared with
    // the prototype by reference.
    if (p->annotations != nullptr) annotations = steal(PyDict_Copy(p->annotations));

    // The instance dict, the prototype's own captures and state, and the said bits are not carried
    // over: each closure starts without them.
    FunctionObject *f = alloc_function();
    Ref result(reinterpret_cast<PyObject *>(f));
    f->name = Py_NewRef(p->name);
    f->qualname = Py_NewRef(p->qualname);
    f->module = Py_XNewRef(p->module);
    f->doc = Py_XNewRef(p->doc);
    f->code = Py_NewRef(p->code);
    f->defaults = Py_XNewRef(p->defaults);
    f->kwdefaults = Py_XNewRef(p->kwdefaults);
    f->annotations = annotations.release();
    f->globals = Py_XNewRef(p->globals);
    f->varnames = Py_NewRef(p->varnames);
    f->captures = caps.release();
    f->argcount = p->argcount;
    f->kwonlycount = p->kwonlycount;
    f->has_varargs = p->has_varargs;
    f->has_varkw = p->has_varkw;
    f->impl = p->impl;
    // Owned from here on (freed with the function).
    f->state = state;
    f->state_free = state_free;
    f->state_type = type;
    return result;
}

Ref make_closure(Handle proto, std::initializer_list<Handle> captures) {
    return detail::make_closure(proto, captures, nullptr, nullptr, nullptr);
}

// Throws unless the stored type is exactly the one asked for, so the caller can cast the returned
// pointer to that type. The function keeps ownership.
void *detail::closure_state(PyObject *fn, const std::type_info &type) {
    FunctionObject *f = checked(fn);
    if (f->state == nullptr || f->state_type == nullptr || *f->state_type != type) {
        throw std::logic_error("closure has no state of the requested type");
    }
    return f->state;
}

// Returns a borrowed reference, held by the function's captures tuple. A function without
// captures, or one already cleared, throws for any index.
PyObject *capture(PyObject *fn, Py_ssize_t i) {
    FunctionObject *f = checked(fn);
    if (f->captures == nullptr || i < 0 || i >= PyTuple_GET_SIZE(f->captures)) {
        throw std::out_of_range("closure capture index out of range");
    }
    return PyTuple_GET_ITEM(f->captures, i);
}

Py_ssize_t capture_count(PyObject *fn) {
    FunctionObject *f = checked(fn);
    return f->captures == nullptr ? 0 : PyTuple_GET_SIZE(f->captures);
}

// Treats the memory at base as n consecutive Capture objects and binds them in capture order.
// Extra captures are allowed and ignored, so a struct may name just the leading ones.
void detail::bind_captures(PyObject *fn, unsigned char *base, Py_ssize_t n) {
    FunctionObject *f = checked(fn);
    if (f->captures == nullptr || PyTuple_GET_SIZE(f->captures) < n) {
        throw std::logic_error("the closure captures fewer objects than its capture struct names");
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        // base is a byte pointer, so launder is needed to get a usable pointer to the Capture that
        // lives at that address.
        std::launder(reinterpret_cast<Capture *>(base + static_cast<std::size_t>(i) * sizeof(Capture)))
            ->bind(PyTuple_GET_ITEM(f->captures, i));
    }
}

// Finds a local function among fn's captures, by implementation if impl is given and otherwise by
// __name__. The first match wins, and the result is a borrowed reference.
PyObject *local_proto(PyObject *fn, RawImpl impl, const char *name, Py_ssize_t *hint) {
    FunctionObject *f = checked(fn);
    const Py_ssize_t n = f->captures == nullptr ? 0 : PyTuple_GET_SIZE(f->captures);
    auto is_it = [&](PyObject *c) {
        if (!is_function(c)) return false;
        auto *g = reinterpret_cast<FunctionObject *>(c);
        return impl != nullptr ? g->impl == impl : PyUnicode_CompareWithASCIIString(g->name, name) == 0;
    };
    // The hint is the index found last time. It is tested again before use, so a wrong or outdated
    // value only costs the search below.
    if (hint != nullptr && *hint >= 0 && *hint < n && is_it(PyTuple_GET_ITEM(f->captures, *hint))) {
        return PyTuple_GET_ITEM(f->captures, *hint);
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *c = PyTuple_GET_ITEM(f->captures, i);
        if (!is_it(c)) continue;
        if (hint != nullptr) *hint = i;
        return c;
    }
    throw std::logic_error(std::string("no local function ") + (name ? name : "of that body") + " among the captures");
}

// Defines a function whose local functions are made up front and kept as its captures. The leading
// handles come first, then the locals in table order: with two leading captures, locals[0] is
// capture 2.
Ref define_with_locals(Handle m, const FnDef &def, std::span<const FnDef> locals, std::span<const Handle> leading) {
    std::vector<Ref> protos;
    protos.reserve(locals.size());
    for (const FnDef &l : locals) {
        // "Cls.name": a method of a class made inside the function, named "name".
        FnDef local = l;
        if (const char *dot = std::strrchr(l.name, '.')) local.name = dot + 1;
        // The full row name stays in the qualified name: "Cls.run" inside f is named "run" and
        // qualified as "f.<locals>.Cls.run".
        const std::string qualname = std::string(def.name) + ".<locals>." + l.name;
        protos.push_back(make_function(m, local, qualname.c_str()));
    }
    Ref proto = make_function(m, def);
    FunctionObject *p = checked(proto);
    Ref caps = steal(PyTuple_New(static_cast<Py_ssize_t>(leading.size() + protos.size())));
    Py_ssize_t i = 0;
    for (Handle h : leading) {
        if (!h) throw std::invalid_argument("define_with_locals: null capture");
        PyTuple_SET_ITEM(caps.get(), i++, Py_NewRef(h.get()));
    }
    for (Ref &r : protos) PyTuple_SET_ITEM(caps.get(), i++, r.release());
    // The captures are put on the new function directly instead of through make_closure. It has
    // not been published yet, so nobody can see it without them.
    Py_XSETREF(p->captures, caps.release());
    setattr(m, name(def.name), proto);
    return proto;
}

// Returns true once per function object and bit, then false. Closures made from one prototype each
// keep their own bits.
bool first_time(PyObject *fn, unsigned bit) {
    FunctionObject *f = checked(fn);
    // The mask keeps the shift within the 32 bits used, so bit 33 shares its flag with bit 1.
    const unsigned mask = 1u << (bit & 31u);
    if (f->said & mask) return false;
    f->said |= mask;
    return true;
}

// Accepts any object, also null. While the type has not been created no function can exist, so the
// answer is then false and the type is not made just for the test.
bool is_function(PyObject *o) noexcept {
    return o != nullptr && detail::function_type_ != nullptr && Py_TYPE(o) == detail::function_type_;
}

// Returns a borrowed reference. The dict is missing only after fn_clear has run, for instance when
// the collector broke a cycle through this function.
PyObject *fn_globals(PyObject *fn) {
    FunctionObject *f = checked(fn);
    if (f->globals == nullptr) throw std::logic_error("function has been cleared");
    return f->globals;
}

}  // namespace tw
