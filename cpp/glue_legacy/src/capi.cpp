// C-API helpers: errors, names, imports, module globals, heap types.
#include "tw/capi.hpp"

#include "tw/module.hpp"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace tw {

// Call this after a C-API failure: the pending Python error moves into the C++ exception.
// error_already_set needs a pending error, hence the SystemError fallback.
void throw_error() {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    throw py::error_already_set();
}

// The format follows PyErr_Format (%R, %S, %U), not printf.
void raise(PyObject *exc_type, const char *format, ...) {
    va_list va;
    va_start(va, format);
    PyErr_FormatV(exc_type, format, va);
    va_end(va);
    throw py::error_already_set();
}

// Valid only inside a catch handler, directly or through a call: the bare throw rethrows the
// exception being handled, and with none active it would terminate the process.
void set_error_from_exception() noexcept {
    try {
        try {
            throw;
        } catch (py::error_already_set &e) {
            e.restore();
            return;
        } catch (...) {
            // Translators registered for this extension module go first, so they win over the ones
            // shared by all pybind11 modules.
            auto &local = py::detail::get_local_internals().registered_exception_translators;
            if (py::detail::apply_exception_translators(local)) return;
            auto &global = py::detail::get_internals().registered_exception_translators;
            if (py::detail::apply_exception_translators(global)) return;
        }
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    } catch (...) {
        // Reached when the translation itself throws; without this the exception would leave a
        // noexcept function and terminate the process.
        PyErr_SetString(PyExc_SystemError, "C++ exception could not be translated");
    }
}

// ---------------------------------------------------------------- names

namespace {
// is_transparent, together with std::equal_to<>, lets find() take a string_view without building a
// std::string for each lookup.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
}  // namespace

// Returns a borrowed reference owned by the cache. Equal text gives the same pointer for the life
// of the process, so callers may keep it in a static.
PyObject *name(std::string_view s) {
    // Leaked on purpose: the strings live as long as the process.
    static auto *cache = new std::unordered_map<std::string, PyObject *, NameHash, std::equal_to<>>();
    auto it = cache->find(s);
    if (it != cache->end()) return it->second;
    PyObject *str = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (str == nullptr) throw py::error_already_set();
    // May replace str by an equal string that is already interned, so the pointer must not be
    // stored before this call.
    PyUnicode_InternInPlace(&str);
    cache->emplace(std::string(s), str);
    return str;
}

// ---------------------------------------------------------------- errors

py::str no_attribute_text(PyObject *obj, PyObject *name) {
    // %U reads its argument as a str without looking: only for a str.
    PyObject *text = PyUnicode_FromFormat(PyUnicode_Check(name) ? "'%.100s' object has no attribute '%U'"
                                                                : "'%.100s' object has no attribute '%S'",
                                          _PyType_Name(Py_TYPE(obj)), name);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// set_no_attribute leaves some exception set even when building the message fails, so throw_error
// has one to throw.
void raise_no_attribute(PyObject *obj, PyObject *name) {
    set_no_attribute(obj, name);
    throw_error();
}

// Passing the error through the interpreter's indicator and fetching it again leaves no error
// pending when this returns.
py::object exception_of(py::error_already_set &e) {
    e.restore();
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    // The fetched value may still be null or bare constructor arguments; normalising makes it an
    // exception instance.
    PyErr_NormalizeException(&type, &value, &tb);
    py::object t = py::reinterpret_steal<py::object>(type);
    py::object v = py::reinterpret_steal<py::object>(value);
    py::object trace = py::reinterpret_steal<py::object>(tb);
    if (!v) return py::none();
    // Normalising does not set `__traceback__`, so it is attached here. A failure to do so is
    // dropped, because the exception is still usable.
    if (trace && PyExceptionInstance_Check(v.ptr()) && PyException_SetTraceback(v.ptr(), trace.ptr()) < 0) {
        PyErr_Clear();
    }
    return v;
}

namespace detail {

// Call from a catch handler. It does not return: it throws the original error, or the one raised
// by cleanup.
void finally_after_error(void (*cleanup)(void *), void *ctx) {
    set_error_from_exception();
    PyObject *type, *value, *tb;
    // Fetching clears the indicator, so cleanup can run Python code without an old error pending.
    PyErr_Fetch(&type, &value, &tb);
    try {
        cleanup(ctx);
    } catch (...) {
        set_error_from_exception();
        // The original error becomes the `__context__` of the one from cleanup, as with a Python
        // finally block.
        _PyErr_ChainExceptions(type, value, tb);  // steals the three
        throw_error();
    }
    PyErr_Restore(type, value, tb);
    throw_error();
}

// The special method `name` of the type of `obj`, bound to `obj`.
static py::object special_method(PyObject *obj, PyObject *name) {
    // Looked up on the type, as the with statement does, so an `__enter__` stored on the instance
    // is ignored.
    PyObject *descr = _PyType_Lookup(Py_TYPE(obj), name);  // borrowed
    if (descr == nullptr) raise_no_attribute(obj, name);
    descrgetfunc get = Py_TYPE(descr)->tp_descr_get;
    // An attribute that is not a descriptor is used as it stands, without binding.
    if (get == nullptr) return py::reinterpret_borrow<py::object>(descr);
    return steal(get(descr, obj, reinterpret_cast<PyObject *>(Py_TYPE(obj))));
}

// Both methods are found before `__enter__` runs, so an object without `__exit__` fails before it
// is entered. The value from `__enter__` is dropped; the bound `__exit__` is returned for the
// caller to call later.
py::object with_enter(py::handle cm) {
    static PyObject *const enter_name = name("__enter__");
    static PyObject *const exit_name = name("__exit__");
    py::object enter = special_method(cm.ptr(), enter_name);
    py::object exit = special_method(cm.ptr(), exit_name);
    steal(PyObject_CallNoArgs(enter.ptr()));
    return exit;
}

// Call from a catch handler. A normal return means `__exit__` suppressed the error; otherwise this
// throws.
void with_exit_after_error(py::handle exit) {
    set_error_from_exception();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    // The array only borrows; type, value and tb stay owned here, and each path below must release
    // them or hand them on.
    PyObject *args[] = {type, value, tb != nullptr ? tb : Py_None};
    PyObject *out = PyObject_Vectorcall(exit.ptr(), args, 3, nullptr);
    // -1 covers both a failed call and a result whose truth test raised.
    int suppress = out == nullptr ? -1 : PyObject_IsTrue(out);
    Py_XDECREF(out);
    if (suppress < 0) {
        // An error from `__exit__` replaces the original, which is kept as its `__context__`. This
        // call takes over the three references.
        _PyErr_ChainExceptions(type, value, tb);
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

// ---------------------------------------------------------------- calls

py::object call_kw(py::handle callable, std::initializer_list<py::handle> args,
                   std::initializer_list<std::pair<PyObject *, py::handle>> kwargs) {
    // The vectorcall stack: one free slot in front (PY_VECTORCALL_ARGUMENTS_OFFSET),
    // the positional values, then the keyword values.
    constexpr std::size_t kInline = 16;
    // 20 positional and 3 keyword values need 1 + 20 + 3 = 24 slots, more than the 16 inline ones,
    // so the heap is used.
    const std::size_t n = 1 + args.size() + kwargs.size();
    PyObject *inline_stack[kInline];
    std::unique_ptr<PyObject *[]> heap_stack;
    PyObject **stack = inline_stack;
    if (n > kInline) {
        heap_stack.reset(new PyObject *[n]);
        stack = heap_stack.get();
    }
    std::size_t i = 0;
    // The callee may overwrite this slot for the duration of the call, for example to put self in
    // front without copying the arguments.
    stack[i++] = nullptr;
    for (py::handle a : args) stack[i++] = a.ptr();
    py::object names;
    if (kwargs.size() != 0) {
        names = steal(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
        Py_ssize_t k = 0;
        for (const auto &[key, value] : kwargs) {
            // The tuple steals a reference, hence Py_NewRef. Names and values are filled in one
            // loop because the call pairs them by position.
            PyTuple_SET_ITEM(names.ptr(), k++, Py_NewRef(key));
            stack[i++] = value.ptr();
        }
    }
    // The count covers positional values only; the keyword count comes from the names tuple, which
    // must be null or non-empty.
    return steal(PyObject_Vectorcall(callable.ptr(), stack + 1, args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     names ? names.ptr() : nullptr));
}

// ---------------------------------------------------------------- imports

py::object import(const char *module) { return steal(PyImport_ImportModule(module)); }

// For a dotted name the attribute is read from the last module, not from the top package.
py::object import_attr(const char *module, const char *attr) {
    return steal(PyObject_GetAttrString(import(module).ptr(), attr));
}

py::object import_from(py::handle m, const char *relname) {
    // An absolute name needs nothing from m; a relative one is resolved against its `__package__`.
    if (relname[0] != '.') return import(relname);
    py::object package = steal(PyObject_GetAttrString(m.ptr(), "__package__"));
    py::object import_module = import_attr("importlib", "import_module");
    return call(import_module, py::str(relname), package);
}

void from_import(py::handle m, const char *relname, std::initializer_list<const char *> names) {
    // Leading dots give the level: "..util" becomes level 2 and "util", and "." becomes level 1
    // and an empty name.
    int level = 0;
    while (relname[level] == '.') ++level;
    // With a non-empty fromlist the import returns the named module instead of the top package,
    // and tries to load listed names that are submodules.
    py::tuple fromlist(names.size());
    std::size_t i = 0;
    for (const char *n : names) fromlist[i++] = py::str(n);
    PyObject *globals = PyModule_GetDict(m.ptr());  // borrowed
    if (globals == nullptr) throw_error();
    py::object mod = steal(
        PyImport_ImportModuleLevelObject(name(relname + level), globals, nullptr, fromlist.ptr(), level));
    // Names are bound one at a time, so if one fails the earlier ones stay set on m.
    for (const char *n : names) setattr(m, name(n), import_name_from(mod, name(n)));
}

// Does the lookup of from_import for one attribute but binds nothing; globals only serves to
// resolve a relative name.
py::object import_name(PyObject *globals, const char *relname, PyObject *attr) {
    int level = 0;
    while (relname[level] == '.') ++level;
    py::object fromlist = steal(PyTuple_Pack(1, attr));
    py::object mod = steal(
        PyImport_ImportModuleLevelObject(name(relname + level), globals, nullptr, fromlist.ptr(), level));
    return import_name_from(mod, attr);
}

py::object import_name_from(py::handle module, PyObject *attr) {
    static PyObject *const dunder_name = name("__name__");
    static PyObject *const dunder_spec = name("__spec__");
    if (py::object value = getattr_opt(module, attr)) return value;

    // A submodule that is loaded but not yet bound on its package.
    py::object pkgname = getattr_opt(module, dunder_name);
    if (pkgname && PyUnicode_Check(pkgname.ptr())) {
        // For package "pkg" and attr "sub" this looks up "pkg.sub" among the loaded modules, which
        // lets circular imports within a package work.
        py::object full = steal(PyUnicode_FromFormat("%U.%U", pkgname.ptr(), attr));
        PyObject *sub = PyImport_GetModule(full.ptr());
        if (sub != nullptr) return py::reinterpret_steal<py::object>(sub);
        if (PyErr_Occurred()) throw_error();
    } else {
        // An unusable `__name__` is dropped, so the ImportError gets None as its name and the text
        // shows a placeholder.
        pkgname = py::object();
    }

    py::object shown = pkgname ? pkgname : py::str("<unknown module name>");
    py::object path = py::reinterpret_steal<py::object>(PyModule_GetFilenameObject(module.ptr()));
    if (!path || !PyUnicode_Check(path.ptr())) {
        // A module without a file name leaves an error pending here; it must not hide the
        // ImportError.
        PyErr_Clear();
        py::object msg = steal(
            PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", attr, shown.ptr()));
        PyErr_SetImportError(msg.ptr(), pkgname ? pkgname.ptr() : Py_None, nullptr);
        throw_error();
    }
    PyObject *raw_spec = nullptr;
    if (_PyObject_LookupAttr(module.ptr(), dunder_spec, &raw_spec) < 0) PyErr_Clear();
    py::object spec = py::reinterpret_steal<py::object>(raw_spec);
    // Errors while reading the spec count as not initializing, since the answer only selects the
    // wording.
    const bool initializing = spec && _PyModuleSpec_IsInitializing(spec.ptr()) > 0;
    PyErr_Clear();
    py::object msg = steal(PyUnicode_FromFormat(initializing
                                                    ? "cannot import name %R from partially initialized module %R "
                                                      "(most likely due to a circular import) (%S)"
                                                    : "cannot import name %R from %R (%S)",
                                                attr, shown.ptr(), path.ptr()));
    PyErr_SetImportError(msg.ptr(), pkgname ? pkgname.ptr() : Py_None, path.ptr());
    throw_error();
}

// ---------------------------------------------------------------- types

// `bases` (a type or a tuple of types) as a tuple; empty for none.
static py::object bases_tuple(py::handle bases) {
    // A lone type is wrapped, a tuple passes through, and null or None gives an empty object that
    // each caller handles in its own way.
    if (bases && PyType_Check(bases.ptr())) return steal(PyTuple_Pack(1, bases.ptr()));
    if (bases && !bases.is_none()) return py::reinterpret_borrow<py::object>(bases);
    return {};
}

py::object make_class(py::handle m, const char *name, const char *doc, py::handle ns, py::handle bases) {
    py::object namespace_ = steal(PyDict_New());
    setitem(namespace_, tw::name("__module__"), getattr(m, tw::name("__name__")));
    py::object qualname = steal(PyUnicode_FromString(name));
    setitem(namespace_, tw::name("__qualname__"), qualname);
    setitem(namespace_, tw::name("__doc__"), doc != nullptr ? py::object(py::str(doc)) : py::none());
    // Applied last, so entries in ns override the defaults set above, such as `__qualname__` or
    // `__doc__`.
    check(PyDict_Update(namespace_.ptr(), ns.ptr()));
    py::object base_tuple = bases_tuple(bases);
    if (!base_tuple) base_tuple = steal(PyTuple_Pack(1, reinterpret_cast<PyObject *>(&PyBaseObject_Type)));
    // Calling type still selects a metaclass from the bases, but unlike a class statement it runs
    // no `__prepare__`.
    return call(reinterpret_cast<PyObject *>(&PyType_Type), qualname, base_tuple, namespace_);
}

py::object make_type(py::handle m, PyType_Spec *spec, py::handle bases, const char *qualname) {
    if (std::strchr(spec->name, '.') == nullptr) {
        // Without a dot the interpreter warns that the type has no __module__.
        throw std::invalid_argument(std::string("make_type: spec name must be dotted (\"pkg.") +
                                    spec->name + "\")");
    }
    py::object base_tuple = bases_tuple(bases);
    // Ties the type to m, which is what module_dict_for relies on to get from a type back to its
    // module's globals.
    py::object type = steal(PyType_FromModuleAndSpec(m.ptr(), spec, base_tuple ? base_tuple.ptr() : nullptr));
    auto *ht = reinterpret_cast<PyHeapTypeObject *>(type.ptr());
    // The module's current name is used rather than the prefix in the spec, as the same module can
    // be imported under two names.
    py::object modname = steal(PyObject_GetAttrString(m.ptr(), "__name__"));
    // Written into the type dict directly so that immutable types work too.
    if (PyDict_SetItemString(ht->ht_type.tp_dict, "__module__", modname.ptr()) < 0) throw_error();
    if (qualname != nullptr) {
        PyObject *q = PyUnicode_FromString(qualname);
        if (q == nullptr) throw_error();
        Py_SETREF(ht->ht_qualname, q);
    }
    // Like a class statement: the interpreter's own messages ("'vuetify'
    // object has no attribute ...") use tp_name, which gets the bare name.
    // It points into the type's own copy of the PyType_Spec name.
    const char *dot = std::strrchr(ht->ht_type.tp_name, '.');
    // "_glueprobe.Klass" becomes "Klass" by moving the pointer; nothing is copied.
    if (dot != nullptr) ht->ht_type.tp_name = dot + 1;
    // The dict and fields were changed directly, so cached attribute lookups for this type must be
    // invalidated.
    PyType_Modified(&ht->ht_type);
    return type;
}

}  // namespace tw
