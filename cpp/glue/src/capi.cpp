// Throwing helpers (tw/capi.hpp): payloads, calls, errors, imports, types.
#include "tw/capi.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw {

// ---------------------------------------------------------------- payloads

Ref dict(std::initializer_list<Item> items) {
    // A key given twice keeps its first position and takes the last value. PyDict_SetItem takes
    // its own references, so the items keep theirs.
    Ref d = steal(PyDict_New());
    for (const auto &[key, value] : items) check(PyDict_SetItem(d, key, value));
    return d;
}

// Goes through PyObject_SetItem, so `d` may be any mapping and a subclass's own __setitem__ runs.
// Items set before a failing one stay set.
void update(Handle d, std::initializer_list<Item> items) {
    for (const auto &[key, value] : items) check(PyObject_SetItem(d, key, value));
}

Ref list(std::initializer_list<Handle> values) {
    // PyList_SET_ITEM steals a reference and checks nothing, so each value gets a new one first. A
    // null handle is not allowed here, since Py_NewRef would dereference it.
    Ref l = steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (Handle v : values) PyList_SET_ITEM(l.get(), i++, Py_NewRef(v.get()));
    return l;
}

Ref tuple(std::initializer_list<Handle> values) {
    Ref t = steal(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (Handle v : values) PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(v.get()));
    return t;
}

// ---------------------------------------------------------------- calls

namespace {

// A vectorcall stack: one free slot in front (PY_VECTORCALL_ARGUMENTS_OFFSET),
// then the positional values, then the keyword values; on the C++ stack up
// to kInline slots.
class CallStack {
public:
    // `n` counts all slots, the free one included: two positional and three keyword values need n
    // = 6. The slots borrow their values, so the caller must keep these alive until the call
    // returns.
    CallStack(std::size_t n, std::initializer_list<Handle> args) : nargs_(args.size()) {
        if (n > kInline) {
            heap_.reset(new PyObject *[n]);
            slots_ = heap_.get();
        }
        // With the offset flag a callee may write to the slot before the first argument, for
        // example to put a bound method's self there without copying the array. It must therefore
        // exist, and the arguments start at slot 1.
        slots_[used_++] = nullptr;
        for (Handle a : args) slots_[used_++] = a.get();
    }
    // Does not check the capacity: the constructor's `n` must already cover every push. Keyword
    // values have to be pushed in the order of their names.
    void push(PyObject *value) noexcept { slots_[used_++] = value; }
    // nargs_ holds the positional count alone. The callee finds the keyword values right after
    // those and takes their number from the length of `kwnames`.
    Ref call(Handle callable, PyObject *kwnames) const {
        return steal(PyObject_Vectorcall(callable, slots_ + 1, nargs_ | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
    }

private:
    static constexpr std::size_t kInline = 24;
    PyObject *inline_[kInline];
    std::unique_ptr<PyObject *[]> heap_;
    // May point into the object itself, so a CallStack has to stay where it was built.
    PyObject **slots_ = inline_;
    std::size_t used_ = 0;
    std::size_t nargs_;
};

}  // namespace

Ref call_kw(Handle callable, std::initializer_list<Handle> args, std::initializer_list<Item> kwargs) {
    // For f(a, x=1, y=2) the size is 1 + 1 + 2 = 4, the slots are [free, a, 1, 2] and the names
    // are ("x", "y").
    CallStack stack(1 + args.size() + kwargs.size(), args);
    Ref names;
    if (kwargs.size() != 0) {
        names = steal(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
        Py_ssize_t k = 0;
        for (const auto &[key, value] : kwargs) {
            PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(key));
            stack.push(value.get());
        }
    }
    return stack.call(callable, names.get());
}

// Takes a ready tuple of names, so a call without extra keywords builds no tuple at all. `extra`
// is a null handle or a dict whose entries follow the fixed keywords, as **extra does in Python.
Ref call_kw(Handle callable, std::initializer_list<Handle> args, PyObject *names, std::initializer_list<Handle> values,
            Handle extra) {
    const Py_ssize_t nfixed = PyTuple_GET_SIZE(names);
    // A mismatch is a mistake in the C++ caller, not a Python error. Let through, it would pair
    // names with the wrong values or have the callee read slots that were never filled.
    if (static_cast<std::size_t>(nfixed) != values.size()) {
        throw std::invalid_argument("call_kw: as many keyword values as names");
    }
    const Py_ssize_t nextra = extra ? PyDict_GET_SIZE(extra.get()) : 0;
    CallStack stack(1 + args.size() + values.size() + static_cast<std::size_t>(nextra), args);
    for (Handle v : values) stack.push(v.get());
    if (nextra == 0) return stack.call(callable, nfixed != 0 ? names : nullptr);
    Ref all_names = steal(PyTuple_New(nfixed + nextra));
    for (Py_ssize_t k = 0; k < nfixed; ++k) PyTuple_SET_ITEM(all_names.get(), k, Py_NewRef(PyTuple_GET_ITEM(names, k)));
    Py_ssize_t pos = 0, k = nfixed;
    PyObject *key, *value;
    while (PyDict_Next(extra, &pos, &key, &value)) {
        // The fixed names are not in the dict, so a key in both would otherwise reach the callee
        // twice. Raising here leaves all_names partly filled, which is fine because a tuple's
        // deallocation skips null slots.
        if (check(PySequence_Contains(names, key))) {
            Ref where = steal(compat::function_str(callable));
            raise(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", where.get(), key);
        }
        PyTuple_SET_ITEM(all_names.get(), k++, Py_NewRef(key));
        stack.push(value);
    }
    return stack.call(callable, all_names.get());
}

Ref call_star(Handle callable, Handle args, Handle kwargs) {
    // PyObject_Call insists on a real tuple, while f(*args) takes any iterable; a tuple is used as
    // it is. A null `kwargs` means no keywords.
    Ref targs = PyTuple_Check(args.get()) ? Ref::borrow(args) : steal(PySequence_Tuple(args));
    return steal(PyObject_Call(callable, targs, kwargs.get()));
}

// ---------------------------------------------------------------- errors

Ref no_attribute_text(PyObject *obj, PyObject *name) {
    // %U reads its argument as a str without looking: only for a str.
    return steal(PyUnicode_FromFormat(
        PyUnicode_Check(name) ? "'%.100s' object has no attribute '%U'" : "'%.100s' object has no attribute '%S'",
        compat::type_name(Py_TYPE(obj)), name));
}

void raise_no_attribute(PyObject *obj, PyObject *name) {
    set_no_attribute(obj, name);
    throw_error();
}

Ref exception_of(Error &e) {
    // The own reference comes first, because afterwards the interpreter's error indicator is
    // emptied and may have held the last other one. An error without a value gives None.
    Ref v = Ref::borrow(e.value());  // normalised, traceback attached
    e.restore();
    PyErr_Clear();
    return v ? v : none();
}

Ref error_notice(Handle exc) {
    Ref text = steal(PyObject_Str(exc));
    Ref type_name = steal(PyType_GetName(Py_TYPE(exc.get())));
    // ValueError("bad") gives "ValueError: bad"; an exception with empty text gives the type name
    // alone, without a dangling colon.
    if (PyUnicode_GET_LENGTH(text.get()) == 0) return type_name;
    return steal(PyUnicode_FromFormat("%U: %U", type_name.get(), text.get()));
}

void print_exception(const Error &e) {
    PyObject *value = e.value();
    if (value == nullptr) return;
    PyErr_Display(e.type(), value, e.trace() != nullptr ? e.trace() : Py_None);
}

namespace detail {

// Has to be called while a C++ exception is being handled, as set_error_from_exception gets no
// argument and works from the current one. It never returns normally: either the first error goes
// on after the cleanup, or the cleanup's own error does, chained to the first.
void finally_after_error(void (*cleanup)(void *), void *ctx) {
    set_error_from_exception();
    PyObject *type, *value, *tb;
    // The error is set aside so that the cleanup's Python calls start with no error pending.
    PyErr_Fetch(&type, &value, &tb);
    try {
        cleanup(ctx);
    } catch (...) {
        set_error_from_exception();
        compat::chain_exceptions(type, value, tb);  // steals the three
        throw_error();
    }
    PyErr_Restore(type, value, tb);
    throw_error();
}

// The special method `name` of the type of `obj`, bound to `obj`.
static Ref special_method(PyObject *obj, PyObject *name) {
    // Looks on the type and not on the instance, as a with statement does, so an __enter__ stored
    // in the instance's own __dict__ has no effect.
    PyObject *descr = compat::type_lookup(Py_TYPE(obj), name);  // borrowed
    if (descr == nullptr) raise_no_attribute(obj, name);
    descrgetfunc get = Py_TYPE(descr)->tp_descr_get;
    // An attribute that is no descriptor, such as a callable object stored in the class, is used
    // unbound.
    if (get == nullptr) return Ref::borrow(descr);
    return steal(get(descr, obj, reinterpret_cast<PyObject *>(Py_TYPE(obj))));
}

Ref with_enter(Handle cm) {
    static PyObject *const enter_name = name("__enter__");
    static PyObject *const exit_name = name("__exit__");
    // Both methods are looked up before __enter__ runs, so an object without __exit__ fails before
    // it is entered. The result of __enter__ is dropped; the caller keeps the bound __exit__ for
    // the end of the block.
    Ref enter = special_method(cm, enter_name);
    Ref exit = special_method(cm, exit_name);
    steal(PyObject_CallNoArgs(enter));
    return exit;
}

// Returns normally only if __exit__ gives a true value, which swallows the error. With a false
// value the original error is thrown again, and an error from __exit__ itself is thrown chained to
// it.
void with_exit_after_error(Handle exit) {
    set_error_from_exception();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // __exit__ must get an exception instance, while a fetched error may still be a class with a
    // bare argument.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    PyObject *args[] = {type, value, tb != nullptr ? tb : Py_None};
    PyObject *out = PyObject_Vectorcall(exit, args, 3, nullptr);
    // -1 covers two failures: __exit__ raised, or the truth test of its result did.
    int suppress = out == nullptr ? -1 : PyObject_IsTrue(out);
    Py_XDECREF(out);
    if (suppress < 0) {
        compat::chain_exceptions(type, value, tb);
        throw_error();
    }
    if (suppress) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return;
    }
    PyErr_Restore(type, value, tb);
    throw_error();
}

}  // namespace detail

// ---------------------------------------------------------------- imports

Ref import(const char *module) { return steal(PyImport_ImportModule(module)); }

Ref import_attr(const char *module, const char *attr) {
    return steal(PyObject_GetAttrString(import(module).get(), attr));
}

Ref import_from(Handle m, const char *relname) {
    // An absolute name needs no package. A relative one is resolved against the package of `m`:
    // "..util" in package "a.b" gives a.util.
    if (relname[0] != '.') return import(relname);
    Ref package = steal(PyObject_GetAttrString(m, "__package__"));
    Ref import_module = import_attr("importlib", "import_module");
    return call(import_module, str(relname), package);
}

void from_import(Handle m, const char *relname, std::initializer_list<const char *> names) {
    // The leading dots become the level and the rest the name: "..pkg" is level 2 and "pkg", and
    // "." is level 1 with an empty name.
    int level = 0;
    while (relname[level] == '.') ++level;
    // A non-empty fromlist makes the import return the module at the end of a dotted name instead
    // of the top package, and load the listed names that are submodules.
    Ref fromlist = steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (const char *n : names) PyTuple_SET_ITEM(fromlist.get(), i++, Py_NewRef(name(n)));
    PyObject *globals = PyModule_GetDict(m);  // borrowed
    if (globals == nullptr) throw_error();
    Ref mod = steal(PyImport_ImportModuleLevelObject(name(relname + level), globals, nullptr, fromlist, level));
    // Each name is bound on `m` as it is found, so those before a missing one stay bound when the
    // ImportError is thrown.
    for (const char *n : names) setattr(m, name(n), import_name_from(mod, name(n)));
}

void star_import(Handle m, const char *relname) {
    int level = 0;
    while (relname[level] == '.') ++level;
    static PyObject *const star = name("*");
    Ref fromlist = tuple({star});
    Ref mod =
        steal(PyImport_ImportModuleLevelObject(name(relname + level), PyModule_GetDict(m), nullptr, fromlist, level));
    Ref names = getattr_opt(mod, name("__all__"));
    // Names listed in __all__ are copied even with a leading underscore; only the fallback to the
    // module's dict leaves those out.
    const bool skip_private = !names;
    // PyMapping_Keys makes a list, so reading attributes cannot disturb the iteration by changing
    // the module's dict.
    if (!names) names = steal(PyMapping_Keys(PyModule_GetDict(mod)));
    Ref iter = steal(PyObject_GetIter(names));
    while (Ref item{PyIter_Next(iter)}) {
        if (!PyUnicode_Check(item.get())) {
            raise(PyExc_TypeError, "Item in %s.__all__ must be str, not %.100s", relname + level,
                  Py_TYPE(item.get())->tp_name);
        }
        if (skip_private && starts_with_underscore(item)) continue;
        setattr(m, item, getattr(mod, item));
    }
    // PyIter_Next returns null both at the end and on failure; only the error indicator tells them
    // apart.
    if (PyErr_Occurred()) throw_error();
}

bool module_exists(const char *module) {
    Ref spec;
    try {
        // find_spec does not run the module itself, but it imports the parents of a dotted name. A
        // missing parent raises ModuleNotFoundError, which also means no; other errors from a
        // parent go through to the caller.
        spec = call(import_attr("importlib.util", "find_spec"), str(module));
    } catch (Error &e) {
        if (e.matches(PyExc_ModuleNotFoundError)) return false;
        throw;
    }
    return !spec.is_none();
}

// Does `from relname import attr` for the module that owns `globals`, which a relative name is
// resolved against. The value is returned and not bound anywhere.
Ref import_name(PyObject *globals, const char *relname, PyObject *attr) {
    int level = 0;
    while (relname[level] == '.') ++level;
    Ref fromlist = steal(PyTuple_Pack(1, attr));
    Ref mod = steal(PyImport_ImportModuleLevelObject(name(relname + level), globals, nullptr, fromlist, level));
    return import_name_from(mod, attr);
}

Ref import_name_from(Handle module, PyObject *attr) {
    static PyObject *const dunder_name = name("__name__");
    static PyObject *const dunder_spec = name("__spec__");
    // Tries three sources in order, as the interpreter does: the attribute, then sys.modules, then
    // an ImportError whose text depends on what is known of the module.
    if (Ref value = getattr_opt(module, attr)) return value;

    // A submodule that is loaded but not yet bound on its package.
    Ref pkgname = getattr_opt(module, dunder_name);
    if (pkgname && PyUnicode_Check(pkgname.get())) {
        Ref full = steal(PyUnicode_FromFormat("%U.%U", pkgname.get(), attr));
        // During a circular import "pkg.sub" can be in sys.modules before `sub` is set on `pkg`. A
        // null without an error just means it is not there.
        PyObject *sub = PyImport_GetModule(full);
        if (sub != nullptr) return Ref(sub);
        if (PyErr_Occurred()) throw_error();
    } else {
        // A __name__ that is no str counts as missing: the text then shows the placeholder and the
        // ImportError's name is None.
        pkgname = Ref();
    }

    Ref shown = pkgname ? pkgname : str("<unknown module name>");
    Ref path(PyModule_GetFilenameObject(module));
    if (!path || !PyUnicode_Check(path.get())) {
        // A module without a file, such as a built-in one, is normal here, so the error of the
        // lookup is dropped.
        PyErr_Clear();
        Ref msg = steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", attr, shown.get()));
        PyErr_SetImportError(msg, pkgname ? pkgname.get() : Py_None, nullptr);
        throw_error();
    }
    PyObject *raw_spec = nullptr;
    // The spec only decides the wording of the message, so a failure to read it must not replace
    // the ImportError.
    if (compat::lookup_attr(module, dunder_spec, &raw_spec) < 0) PyErr_Clear();
    Ref spec(raw_spec);
    const bool initializing = spec && compat::spec_is_initializing(spec);
    PyErr_Clear();
    Ref msg = steal(PyUnicode_FromFormat(initializing ? "cannot import name %R from partially initialized module %R "
                                                        "(most likely due to a circular import) (%S)"
                                                      : "cannot import name %R from %R (%S)",
                                         attr, shown.get(), path.get()));
    PyErr_SetImportError(msg, pkgname ? pkgname.get() : Py_None, path);
    throw_error();
}

// ---------------------------------------------------------------- types

// `bases` (a type or a tuple of types) as a tuple; empty for none.
static Ref bases_tuple(Handle bases) {
    if (bases && PyType_Check(bases.get())) return steal(PyTuple_Pack(1, bases.get()));
    // None counts as no bases. The empty Ref then makes make_class use object, while make_type
    // passes a null and leaves the base to the spec.
    if (bases && bases.get() != Py_None) return Ref::borrow(bases);
    return Ref();
}

Ref make_class(Handle m, const char *name, const char *doc, Handle ns, Handle bases) {
    Ref namespace_ = steal(PyDict_New());
    setitem(namespace_, tw::name("__module__"), getattr(m, tw::name("__name__")));
    Ref qualname = steal(PyUnicode_FromString(name));
    setitem(namespace_, tw::name("__qualname__"), qualname);
    setitem(namespace_, tw::name("__doc__"), doc != nullptr ? str(doc) : none());
    // Comes after the three defaults, so `ns` can override __module__, __qualname__ and __doc__.
    check(PyDict_Update(namespace_, ns));
    Ref base_tuple = bases_tuple(bases);
    if (!base_tuple) base_tuple = steal(PyTuple_Pack(1, reinterpret_cast<PyObject *>(&PyBaseObject_Type)));
    // Calling type does what a class statement does at its end, which includes picking a more
    // derived metaclass from the bases.
    return call(reinterpret_cast<PyObject *>(&PyType_Type), qualname, base_tuple, namespace_);
}

Ref make_type(Handle m, PyType_Spec *spec, Handle bases, const char *qualname) {
    if (std::strchr(spec->name, '.') == nullptr) {
        // Without a dot the interpreter warns that the type has no __module__.
        throw std::invalid_argument(std::string("make_type: spec name must be dotted (\"pkg.") + spec->name + "\")");
    }
    Ref base_tuple = bases_tuple(bases);
    Ref type = steal(PyType_FromModuleAndSpec(m, spec, base_tuple.get()));
    auto *tp = reinterpret_cast<PyTypeObject *>(type.get());
    // The module's real name replaces the __module__ that the interpreter took from the dotted
    // spec name.
    Ref modname = steal(PyObject_GetAttrString(m, "__name__"));
    // Written into the type dict directly so that immutable types work too.
    check(compat::type_dict_set(tp, name("__module__"), modname));
    if (qualname != nullptr) compat::set_heap_qualname(tp, steal(PyUnicode_FromString(qualname)).release());
    // Like a class statement: the interpreter's own messages ("'vuetify'
    // object has no attribute ...") use tp_name, which gets the bare name.
    compat::shorten_type_name(tp);
    // Needed because the dict was written without the type's own setattr, which would have dropped
    // the cached attribute lookups.
    PyType_Modified(tp);
    return type;
}

}  // namespace tw

// ---------------------------------------------------------------- keyword reads (tests)

namespace tw::keyword_reads {

// Set by start and cleared by stop; follow and note do not test it themselves.
bool on = false;

namespace {
// The followed dicts are held, so that no address is reused while recording.
std::vector<Ref> &followed() {
    // Allocated once and never freed, so that no static destructor releases Python references
    // after the interpreter has shut down. The same holds for the two below.
    static auto *v = new std::vector<Ref>();
    return *v;
}
Ref &names() {
    static auto *r = new Ref();
    return *r;
}
Ref &target() {
    static auto *r = new Ref();
    return *r;
}
}  // namespace

void follow(PyObject *function, PyObject *kwargs) {
    // Each call of the target adds its kwargs dict. One added twice does no harm, as note stops at
    // the first match.
    if (function == target().get()) followed().push_back(Ref::borrow(kwargs));
}

void note(PyObject *d, PyObject *name) {
    for (const Ref &k : followed()) {
        // Dicts are told apart by identity, so an equal dict from another call is not counted.
        // Names that are no str are ignored.
        if (k.get() == d) {
            if (names() && PyUnicode_Check(name)) check(PySet_Add(names().get(), name));
            return;
        }
    }
}

void start(PyObject *function) {
    names() = steal(PySet_New(nullptr));
    target() = Ref::borrow(function);
    // Drops the dicts of an earlier recording that was not stopped, so their reads cannot mix into
    // the new set.
    followed().clear();
    on = true;
}

Ref stop() {
    on = false;
    followed().clear();
    target() = Ref();
    Ref r = std::move(names());
    // Without an earlier start there is no set to hand over, and the caller gets an empty one.
    return r ? r : steal(PySet_New(nullptr));
}

}  // namespace tw::keyword_reads
