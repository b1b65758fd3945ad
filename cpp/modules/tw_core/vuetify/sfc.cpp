// Single-file components: `loadvue` registers a "vue_file" record and
// returns a `myprops` property object over it.
#include "common.hpp"

namespace twv {

// ---------------------------------------------------------------------------
// myprops
// ---------------------------------------------------------------------------

// __init__(self, res): the base initialiser with the record.
static PyObject *mp_init(PyObject *self, PyTypeObject *defining_class, PyObject *const *args,
                         size_t nargsf, PyObject *kwnames) {
    static const char *const names[] = {"res"};
    PyObject *a[1];
    if (tw::bind_args("myprops.__init__", 1, names, 1, 1, args, PyVectorcall_NARGS(nargsf), kwnames,
                      a) < 0)
        return nullptr;
    PyObject *sargs[] = {reinterpret_cast<PyObject *>(defining_class), self};
    Ref sup(PyObject_Vectorcall(reinterpret_cast<PyObject *>(&PySuper_Type), sargs, 2, nullptr));
    if (!sup)
        return nullptr;
    Ref init(PyObject_GetAttrString(sup.get(), "__init__"));
    if (!init)
        return nullptr;
    Ref r(PyObject_CallOneArg(init.get(), a[0]));
    if (!r)
        return nullptr;
    Py_RETURN_NONE;
}

// getcm().components[obj.id]["content"] (the record's content dict).
static PyObject *record_content(PyObject *module, PyObject *obj) {
    Ref cm(current_manager(PyModule_GetDict(module)));
    if (!cm)
        return nullptr;
    Ref components(PyObject_GetAttr(cm.get(), N.components));
    if (!components)
        return nullptr;
    Ref id(PyObject_GetAttr(obj, N.id));
    if (!id)
        return nullptr;
    Ref record(PyObject_GetItem(components.get(), id.get()));
    if (!record)
        return nullptr;
    return PyObject_GetItem(record.get(), N.content);
}

// property getter of `data`: called as fget(obj), bound to the module.
static PyObject *mp_data_get(PyObject *module, PyObject *obj) {
    Ref content(record_content(module, obj));
    return content ? PyObject_GetItem(content.get(), N.data) : nullptr;
}

// property setter of `data`: called as fset(obj, value).
static PyObject *mp_data_set(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "data setter expected 2 arguments, got %zd", nargs);
        return nullptr;
    }
    Ref content(record_content(module, args[0]));
    if (!content || PyObject_SetItem(content.get(), N.data, args[1]) < 0)
        return nullptr;
    Ref r(PyObject_CallMethodNoArgs(args[0], N.update_cm));
    if (!r)
        return nullptr;
    Py_RETURN_NONE;
}

static PyMethodDef mp_init_def = {
    "__init__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(mp_init)),
    METH_METHOD | METH_FASTCALL | METH_KEYWORDS,
    "__init__($self, res)\n--\n\nProperty object over the component record res.",
};

static PyMethodDef mp_data_get_def = {
    "data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(mp_data_get)), METH_O,
    nullptr};

static PyMethodDef mp_data_set_def = {
    "data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(mp_data_set)),
    METH_FASTCALL, nullptr};

// ---------------------------------------------------------------------------
// loadvue
// ---------------------------------------------------------------------------

static PyObject *loadvue(PyObject *module, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    static const char *const names[] = {"template", "path", "data", "handlers"};
    PyObject *a[4];
    if (tw::bind_args("loadvue", 0, names, 4, 0, args, nargs, kwnames, a) < 0)
        return nullptr;
    PyObject *tpl = a[0] ? a[0] : Py_None;
    PyObject *path = a[1] ? a[1] : Py_None;
    PyObject *data = a[2] ? a[2] : Py_None;
    PyObject *handlers = a[3] ? a[3] : Py_None;
    PyObject *g = PyModule_GetDict(module);

    Ref location;
    if (path != Py_None) {
        PyObject *conv = global_get(g, N.convertPath2Url);
        if (!conv)
            return nullptr;
        location = Ref(PyObject_CallOneArg(conv, path));
    } else {
        // "data:text/plain;base64," + base64.b64encode(template.encode("utf-8")).decode()
        Ref raw(PyObject_CallMethodOneArg(tpl, N.encode, N.utf8));
        if (!raw)
            return nullptr;
        PyObject *b64 = global_get(g, N.base64);
        if (!b64)
            return nullptr;
        Ref encoded(PyObject_CallMethodOneArg(b64, N.b64encode, raw.get()));
        if (!encoded)
            return nullptr;
        Ref text(PyObject_CallMethodNoArgs(encoded.get(), N.decode));
        if (!text)
            return nullptr;
        location = Ref(PyNumber_Add(N.data_url_prefix, text.get()));
    }
    if (!location)
        return nullptr;

    Ref cm(current_manager(g));
    if (!cm)
        return nullptr;
    Ref content(PyDict_New());
    if (!content || PyDict_SetItem(content.get(), N.vuefile, location.get()) < 0 ||
        PyDict_SetItem(content.get(), N.data, data) < 0)
        return nullptr;
    PyObject *cargs[] = {cm.get(), N.vue_file_kind, content.get(), handlers};
    Ref record(PyObject_VectorcallMethod(N.add_component, cargs, 2, N.kw_content_handlers));
    if (!record)
        return nullptr;
    PyObject *myprops = global_get(g, N.myprops);
    if (!myprops)
        return nullptr;
    return PyObject_CallOneArg(myprops, record.get());
}

static PyMethodDef loadvue_def = {
    "loadvue",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(loadvue)),
    METH_FASTCALL | METH_KEYWORDS,
    "loadvue(template=None, path=None, data=None, handlers=None)\n--\n\n"
    "Register a Vue single-file component (source text, or the path of a local file) and "
    "return its property object.",
};

// Builds `myprops` over the module's `props` and adds `myprops` and
// `loadvue` to the module.
int sfc_init(PyObject *module) {
    PyObject *g = PyModule_GetDict(module);
    PyObject *modname = PyDict_GetItemString(g, "__name__");
    PyObject *base = PyDict_GetItemWithError(g, N.props);
    if (!modname || !base) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ImportError, "props is not available");
        return -1;
    }

    Ref getter(PyCFunction_NewEx(&mp_data_get_def, module, modname));
    Ref setter(PyCFunction_NewEx(&mp_data_set_def, module, modname));
    if (!getter || !setter)
        return -1;
    Ref doc(PyUnicode_FromString("The component's data: the record's content \"data\", looked up "
                                 "anew at every read; assigning stores it and pushes the record."));
    if (!doc)
        return -1;
    PyObject *pargs[] = {getter.get(), setter.get(), Py_None, doc.get()};
    Ref prop(PyObject_Vectorcall(reinterpret_cast<PyObject *>(&PyProperty_Type), pargs, 4, nullptr));
    if (!prop)
        return -1;

    Ref ns(PyDict_New());
    Ref qualname(PyUnicode_FromString("myprops"));
    if (!ns || !qualname || PyDict_SetItemString(ns.get(), "__module__", modname) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__init__", Py_None) < 0 ||
        PyDict_SetItem(ns.get(), N.data, prop.get()) < 0)
        return -1;
    Ref bases(PyTuple_Pack(1, base));
    if (!bases)
        return -1;
    PyObject *targs[] = {qualname.get(), bases.get(), ns.get()};
    Ref cls(PyObject_Vectorcall(reinterpret_cast<PyObject *>(&PyType_Type), targs, 3, nullptr));
    if (!cls)
        return -1;
    // The placeholder kept __init__ first in the class namespace; now the
    // real initialiser (a method descriptor, so it binds like a function).
    Ref init(PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.get()), &mp_init_def));
    if (!init || PyObject_SetAttrString(cls.get(), "__init__", init.get()) < 0)
        return -1;
    if (PyDict_SetItem(g, N.myprops, cls.get()) < 0)
        return -1;

    Ref fn(PyCFunction_NewEx(&loadvue_def, module, modname));
    if (!fn || PyDict_SetItemString(g, "loadvue", fn.get()) < 0)
        return -1;
    return 0;
}

}  // namespace twv
