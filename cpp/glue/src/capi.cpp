// C-API helpers: errors, names, imports, module globals, heap types.
#include "tw/capi.hpp"

#include "tw/module.hpp"

#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_map>

namespace tw {

void throw_error() {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    throw py::error_already_set();
}

void raise(PyObject *exc_type, const char *format, ...) {
    va_list va;
    va_start(va, format);
    PyErr_FormatV(exc_type, format, va);
    va_end(va);
    throw py::error_already_set();
}

void set_error_from_exception() noexcept {
    try {
        try {
            throw;
        } catch (py::error_already_set &e) {
            e.restore();
            return;
        } catch (...) {
            auto &local = py::detail::get_local_internals().registered_exception_translators;
            if (py::detail::apply_exception_translators(local)) return;
            auto &global = py::detail::get_internals().registered_exception_translators;
            if (py::detail::apply_exception_translators(global)) return;
        }
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "C++ exception could not be translated");
    }
}

// ---------------------------------------------------------------- names

namespace {
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
}  // namespace

PyObject *name(std::string_view s) {
    // Leaked on purpose: the strings live as long as the process.
    static auto *cache = new std::unordered_map<std::string, PyObject *, NameHash, std::equal_to<>>();
    auto it = cache->find(s);
    if (it != cache->end()) return it->second;
    PyObject *str = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (str == nullptr) throw py::error_already_set();
    PyUnicode_InternInPlace(&str);
    cache->emplace(std::string(s), str);
    return str;
}

// ---------------------------------------------------------------- errors

py::str no_attribute_text(PyObject *obj, PyObject *name) {
    PyObject *text = PyUnicode_FromFormat("'%.100s' object has no attribute '%U'",
                                          _PyType_Name(Py_TYPE(obj)), name);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

PyObject *set_no_attribute(PyObject *obj, PyObject *name) {
    PyObject *text = PyUnicode_FromFormat("'%.100s' object has no attribute '%U'",
                                          _PyType_Name(Py_TYPE(obj)), name);
    if (text == nullptr) return nullptr;
    PyObject *exc = PyObject_CallOneArg(PyExc_AttributeError, text);
    Py_DECREF(text);
    if (exc == nullptr) return nullptr;
    // The interpreter's own attribute errors carry these (used for the
    // "Did you mean" hint).
    if (PyObject_SetAttrString(exc, "name", name) < 0 || PyObject_SetAttrString(exc, "obj", obj) < 0) {
        PyErr_Clear();
    }
    PyErr_SetObject(PyExc_AttributeError, exc);
    Py_DECREF(exc);
    return nullptr;
}

void raise_no_attribute(PyObject *obj, PyObject *name) {
    set_no_attribute(obj, name);
    throw py::error_already_set();
}

// ---------------------------------------------------------------- imports

py::object import(const char *module) { return steal(PyImport_ImportModule(module)); }

py::object import_attr(const char *module, const char *attr) {
    return steal(PyObject_GetAttrString(import(module).ptr(), attr));
}

py::object import_from(py::handle m, const char *relname) {
    if (relname[0] != '.') return import(relname);
    py::object package = steal(PyObject_GetAttrString(m.ptr(), "__package__"));
    py::object import_module = import_attr("importlib", "import_module");
    return call(import_module, py::str(relname), package);
}

void from_import(py::handle m, const char *relname, std::initializer_list<const char *> names) {
    int level = 0;
    while (relname[level] == '.') ++level;
    py::str modname(relname + level);
    py::tuple fromlist(names.size());
    std::size_t i = 0;
    for (const char *n : names) fromlist[i++] = py::str(n);
    PyObject *globals = PyModule_GetDict(m.ptr());  // borrowed
    if (globals == nullptr) throw_error();
    py::object mod = steal(
        PyImport_ImportModuleLevelObject(modname.ptr(), globals, nullptr, fromlist.ptr(), level));
    for (const char *n : names) {
        PyObject *value = PyObject_GetAttrString(mod.ptr(), n);
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            py::object mname = steal(PyObject_GetAttrString(mod.ptr(), "__name__"));
            PyObject *file = PyModule_Check(mod.ptr()) ? PyModule_GetFilenameObject(mod.ptr()) : nullptr;
            if (file == nullptr) PyErr_Clear();
            py::object path = py::reinterpret_steal<py::object>(file);
            py::object msg = steal(
                path ? PyUnicode_FromFormat("cannot import name '%s' from %R (%S)", n, mname.ptr(), path.ptr())
                     : PyUnicode_FromFormat("cannot import name '%s' from %R (unknown location)", n,
                                            mname.ptr()));
            PyErr_SetImportError(msg.ptr(), mname.ptr(), path ? path.ptr() : nullptr);
            throw py::error_already_set();
        }
        py::object held = py::reinterpret_steal<py::object>(value);
        if (PyObject_SetAttrString(m.ptr(), n, value) < 0) throw_error();
    }
}

// ---------------------------------------------------------------- globals

PyObject *global(PyObject *globals, PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(globals, name);
    if (v != nullptr) return v;
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject *builtins = PyEval_GetBuiltins();  // borrowed
    if (builtins != nullptr) {
        v = PyDict_GetItemWithError(builtins, name);
        if (v != nullptr) return v;
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    raise(PyExc_NameError, "name '%U' is not defined", name);
}

PyObject *globals_of(PyTypeObject *type) {
    PyObject *mod = PyType_GetModuleByDef(type, &this_module_def());  // borrowed
    if (mod == nullptr) throw py::error_already_set();
    PyObject *d = PyModule_GetDict(mod);
    if (d == nullptr) throw_error();
    return d;
}

// ---------------------------------------------------------------- types

py::object make_type(py::handle m, PyType_Spec *spec, py::handle bases, const char *qualname) {
    if (std::strchr(spec->name, '.') == nullptr) {
        // Without a dot the interpreter warns that the type has no __module__.
        throw std::invalid_argument(std::string("make_type: spec name must be dotted (\"pkg.") +
                                    spec->name + "\")");
    }
    py::object base_tuple;
    if (bases && PyType_Check(bases.ptr())) {
        base_tuple = steal(PyTuple_Pack(1, bases.ptr()));
    } else if (bases && !bases.is_none()) {
        base_tuple = py::reinterpret_borrow<py::object>(bases);
    }
    py::object type = steal(PyType_FromModuleAndSpec(m.ptr(), spec, base_tuple ? base_tuple.ptr() : nullptr));
    auto *ht = reinterpret_cast<PyHeapTypeObject *>(type.ptr());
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
    if (dot != nullptr) ht->ht_type.tp_name = dot + 1;
    PyType_Modified(&ht->ht_type);
    return type;
}

}  // namespace tw
