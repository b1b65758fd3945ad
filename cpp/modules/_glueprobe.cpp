// Test-only module: small objects made with the glue library, so that
// tests/test_glue.py can check them from Python.
#include "tw/glue.hpp"

#include <string>
#include <vector>

namespace py = pybind11;
using namespace tw::literals;

namespace {

// ---------------------------------------------------------------- functions of any signature

// The functions made by make_function return {parameter: value} in
// declaration order; the names are the closure's capture 0.
py::object bound_dict(PyObject *fn, tw::Args &a) {
    PyObject *names = tw::capture(fn, 0);
    py::dict d;
    for (Py_ssize_t i = 0; i < a.size(); ++i) {
        if (PyDict_SetItem(d.ptr(), PyTuple_GET_ITEM(names, i), a[i]) < 0) tw::throw_error();
    }
    return d;
}

py::object echo_parsed(PyObject *fn, tw::Args &a) { return bound_dict(fn, a); }

PyObject *echo_raw(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    tw::Args a = tw::parse_args(fn, args, nargs, kwnames);
    return bound_dict(fn, a).release().ptr();
}

tw::Coro echo_coro(py::object fn, tw::Args a) {
    co_await tw::await(tw::call(tw::import_attr("asyncio", "sleep"), py::int_(0)));
    co_return bound_dict(fn.ptr(), a);
}

tw::Coro echo_gen(py::object fn, tw::Args a) {
    py::object sent = co_yield bound_dict(fn.ptr(), a);
    co_return sent;
}

// make_function(name, params, kind="parsed", qualname=None, doc=None, annotations=None)
// params: ("arg", name[, default]) | ("*", name) | ("kwonly", name[, default]) | ("**", name)
py::object make_function(py::module_ m, const std::string &name, py::list params, const std::string &kind,
                         py::object qualname, py::object doc, py::object annotations) {
    tw::FunctionBuilder b(m, name.c_str());
    py::list order;
    for (py::handle p : params) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(p);
        std::string what = t[0].cast<std::string>();
        std::string pname = t[1].cast<std::string>();
        order.append(py::str(pname));
        bool has_default = t.size() > 2;
        if (what == "arg") {
            has_default ? b.arg(pname.c_str(), t[2]) : b.arg(pname.c_str());
        } else if (what == "*") {
            b.varargs(pname.c_str());
        } else if (what == "kwonly") {
            has_default ? b.kwonly(pname.c_str(), t[2]) : b.kwonly(pname.c_str());
        } else if (what == "**") {
            b.varkw(pname.c_str());
        } else {
            throw py::value_error("bad parameter kind " + what);
        }
    }
    if (!qualname.is_none()) b.qualname(qualname.cast<std::string>().c_str());
    if (!doc.is_none()) b.doc(doc.cast<std::string>().c_str());
    if (!annotations.is_none()) {
        for (auto item : py::reinterpret_borrow<py::dict>(annotations)) {
            b.annotate(item.first.cast<std::string>().c_str(), py::reinterpret_borrow<py::object>(item.second));
        }
    }
    if (kind == "parsed") b.impl(echo_parsed);
    else if (kind == "raw") b.impl(echo_raw);
    else if (kind == "coroutine") b.impl(echo_coro);
    else if (kind == "generator") b.generator(echo_gen);
    else throw py::value_error("bad kind " + kind);
    py::object proto = b.build();
    return tw::make_closure(proto, {py::tuple(order)});
}

// ---------------------------------------------------------------- coroutines

// await_value(aw): returns what `await aw` gives.  Reads the awaitable from
// the parameters, where the garbage collector sees it.
tw::Coro await_value(py::object, tw::Args a) { co_return co_await tw::await(a[0]); }

// await_logged(aw, log): appends the name of any exception the await raises
// to log, rethrows it; appends "done" after a normal finish.
tw::Coro await_logged(py::object, tw::Args a) {
    py::object aw = a.get(0), log = a.get(1);
    py::object result;
    try {
        result = co_await aw;
    } catch (py::error_already_set &e) {
        py::object tname = tw::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(e.value().ptr())),
                                                             "__name__"));
        tw::call_method(log, "append"_n, tname);
        throw;
    }
    tw::call_method(log, "append"_n, py::str("done"));
    co_return result;
}

// swallow(aw): returns the name of the exception the await raised, or None.
tw::Coro swallow(py::object, tw::Args a) {
    py::object aw = a.get(0);
    try {
        co_await aw;
    } catch (py::error_already_set &e) {
        co_return py::str(Py_TYPE(e.value().ptr())->tp_name);
    }
    co_return py::none();
}

// drain(queue, n): list of n items taken with `await queue.get()`.
tw::Coro drain(py::object, tw::Args a) {
    py::object queue = a.get(0);
    Py_ssize_t n = PyLong_AsSsize_t(a[1]);
    if (n == -1 && PyErr_Occurred()) tw::throw_error();
    py::list items;
    for (Py_ssize_t i = 0; i < n; ++i) {
        items.append(co_await tw::call_method(queue, "get"_n));
    }
    co_return items;
}

// fail(exc): raises exc from the body after one suspension.
tw::Coro fail(py::object, tw::Args a) {
    py::object exc = a.get(0);
    co_await tw::call(tw::import_attr("asyncio", "sleep"), py::int_(0));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    tw::throw_error();
    co_return py::none();
}

// cxx_error(): a std::runtime_error escaping the body.
tw::Coro cxx_error(py::object, tw::Args) {
    throw std::runtime_error("boom from C++");
    co_return py::none();
}

// steps(log): yields "a", "b" (what is sent in is logged), returns "end".
tw::Coro steps(py::object, tw::Args a) {
    py::object log = a.get(0);
    try {
        py::object got = co_yield py::str("a");
        tw::call_method(log, "append"_n, got);
        got = co_yield py::str("b");
        tw::call_method(log, "append"_n, got);
    } catch (py::error_already_set &e) {
        tw::call_method(log, "append"_n, py::str(Py_TYPE(e.value().ptr())->tp_name));
        throw;
    }
    co_return py::str("end");
}

// managed(log): a generator for contextlib.contextmanager.
tw::Coro managed(py::object, tw::Args a) {
    py::object log = a.get(0);
    tw::call_method(log, "append"_n, py::str("enter"));
    try {
        co_yield py::str("resource");
    } catch (py::error_already_set &e) {
        tw::call_method(log, "append"_n, py::str(std::string("error ") + Py_TYPE(e.value().ptr())->tp_name));
        if (!e.matches(PyExc_KeyError)) throw;  // a KeyError is swallowed
        co_return py::none();
    }
    tw::call_method(log, "append"_n, py::str("exit"));
    co_return py::none();
}

// ---------------------------------------------------------------- closures

struct Count {
    long n = 0;
};

py::object counter_call(PyObject *fn, tw::Args &) {
    long n = ++tw::state<Count>(fn).n;
    return py::make_tuple(py::reinterpret_borrow<py::object>(tw::capture(fn, 0)), n);
}

// make_counter(obj): a closure returning (obj, number of calls so far).
py::object make_counter(PyObject *fn, tw::Args &a) {
    return tw::make_closure(tw::capture(fn, 0), {a[0]}, Count{});
}

// ---------------------------------------------------------------- globals and imports

// call_hook(*args): calls the module global `hook`, looked up at call time.
py::object call_hook(PyObject *fn, tw::Args &a) {
    return tw::steal(PyObject_Call(tw::fn_global(fn, "hook"_n), a[0], nullptr));
}

py::object relative_import(PyObject *fn, tw::Args &a) {
    return tw::import_from(tw::capture(fn, 0), PyUnicode_AsUTF8(a[0]));
}

py::object from_import_one(PyObject *fn, tw::Args &a) {
    py::handle m = tw::capture(fn, 0);
    tw::from_import(m, PyUnicode_AsUTF8(a[0]), {PyUnicode_AsUTF8(a[1])});
    return tw::steal(PyObject_GetAttr(m.ptr(), a[1]));
}

// ---------------------------------------------------------------- a heap type with methods

// Klass.describe(self, x, y=2) -> (self, x, y)
py::object klass_describe(PyObject *, tw::Args &a) { return py::make_tuple(a.get(0), a.get(1), a.get(2)); }

// Klass.hook(self): the module global `hook`, found through the type.
py::object klass_hook(PyObject *, tw::Args &a) {
    return tw::call(tw::global(tw::globals_of(Py_TYPE(a[0])), "hook"_n), a[0]);
}

// Klass.bound_method(self, a, b=None, c=None) -> {"a": a, "b": b, "c": c}, a
// C method binding its arguments with tw::bind_args.
PyObject *bound_dict_of(const char *const *names, PyObject *const *values, int n) {
    return tw::guard([&] {
        py::dict d;
        for (int i = 0; i < n; ++i) d[names[i]] = py::handle(values[i] != nullptr ? values[i] : Py_None);
        return d.release().ptr();
    });
}

constexpr const char *kBoundNames[] = {"a", "b", "c"};

PyObject *klass_bound_method(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[3];
    if (tw::bind_args("Klass.bound_method", 1, kBoundNames, 3, 1, args, nargs, kwnames, a) < 0) return nullptr;
    return bound_dict_of(kBoundNames, a, 3);
}

// bound(a, b=None, c=None), the same as a module function.
PyObject *bound_function(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[3];
    if (tw::bind_args("bound", 0, kBoundNames, 3, 1, args, nargs, kwnames, a) < 0) return nullptr;
    return bound_dict_of(kBoundNames, a, 3);
}

PyMethodDef klass_methods[] = {
    {"bound_method", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(klass_bound_method)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef bound_def = {"bound",
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(bound_function)),
                         METH_FASTCALL | METH_KEYWORDS, nullptr};

PyType_Slot klass_slots[] = {{Py_tp_methods, klass_methods}, {0, nullptr}};
PyType_Spec klass_spec = {"_glueprobe.Klass", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, klass_slots};

// ---------------------------------------------------------------- instance layouts

// Holder: state in the instance __dict__; DictHolder: the same on dict.
// (Holder's slots are spelt out, to test the pieces; the others use slots().)
using HolderLayout = tw::DictLayout<>;
PyType_Slot holder_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void *>(HolderLayout::traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(HolderLayout::clear)},
    {Py_tp_members, HolderLayout::members},
    {Py_tp_getset, HolderLayout::getset},
    {0, nullptr},
};
PyType_Spec holder_spec = {"_glueprobe.Holder", static_cast<int>(sizeof(HolderLayout::Object)), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, holder_slots};

using DictHolderLayout = tw::DictLayout<PyDictObject, &PyDict_Type>;
auto dict_holder_slots = DictHolderLayout::slots({{Py_tp_doc, const_cast<char *>("A dict with a __dict__.")}});
PyType_Spec dict_holder_spec = DictHolderLayout::spec("_glueprobe.DictHolder", dict_holder_slots.data());

// ---------------------------------------------------------------- calling a class

// Fast(*args, **kwargs): records in `path` which way it was made, "fast"
// through the class's own call entry, "init" through the ordinary type call,
// and its arguments in `args`.
int fast_fill(PyObject *self, const char *path, PyObject *args) {
    tw::Ref p(PyUnicode_FromString(path));
    if (!p || PyObject_SetAttrString(self, "path", p.get()) < 0) return -1;
    return PyObject_SetAttrString(self, "args", args);
}

int fast_init(PyObject *self, PyObject *args, PyObject *) { return fast_fill(self, "init", args); }

PyObject *fast_entry(PyTypeObject *tp, PyObject *const *args, Py_ssize_t nargs, PyObject *) {
    tw::Ref self(tp->tp_alloc(tp, 0));
    tw::Ref tuple(PyTuple_New(nargs));
    if (!self || !tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    if (fast_fill(self.get(), "fast", tuple.get()) < 0) return nullptr;
    return self.release();
}

auto fast_slots = HolderLayout::slots({
    {Py_tp_new, reinterpret_cast<void *>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void *>(fast_init)},
});
PyType_Spec fast_spec = HolderLayout::spec("_glueprobe.Fast", fast_slots.data());

// ---------------------------------------------------------------- raw arguments

// raw_pair(a, b=0) -> (a, b), through tw::RawArgs.
PyObject *raw_pair(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    tw::RawArgs a(fn, args, nargs, kwnames, 2);
    return PyTuple_Pack(2, a[0], a[1]);
}

PyType_Slot sub_slots[] = {{0, nullptr}};
PyType_Spec sub_spec = {"_glueprobe.Sub", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sub_slots};

}  // namespace

TW_MODULE(_glueprobe, m) {
    m.def("make_function",
          [m](const std::string &name, py::list params, const std::string &kind, py::object qualname,
              py::object doc, py::object annotations) {
              return make_function(m, name, params, kind, qualname, doc, annotations);
          },
          py::arg("name"), py::arg("params"), py::arg("kind") = "parsed",
          py::arg("qualname") = py::none(), py::arg("doc") = py::none(), py::arg("annotations") = py::none());

    tw::FunctionBuilder(m, "await_value").arg("aw").impl(await_value).def();
    tw::FunctionBuilder(m, "await_logged").arg("aw").arg("log").impl(await_logged).def();
    tw::FunctionBuilder(m, "swallow").arg("aw").impl(swallow).def();
    tw::FunctionBuilder(m, "drain").arg("queue").arg("n").impl(drain).def();
    tw::FunctionBuilder(m, "fail").arg("exc").impl(fail).def();
    tw::FunctionBuilder(m, "cxx_error").impl(cxx_error).def();
    tw::FunctionBuilder(m, "wait_for_item")
        .arg("queue")
        .impl([](py::object, tw::Args a) -> tw::Coro {
            py::object q = a.get(0);
            co_return co_await tw::call_method(q, "get"_n);
        })
        .def();
    tw::FunctionBuilder(m, "steps").arg("log").generator(steps).def();
    tw::FunctionBuilder(m, "managed").arg("log").generator(managed).def();

    py::object counter = tw::FunctionBuilder(m, "counter").impl(counter_call).build();
    py::object mk = tw::FunctionBuilder(m, "make_counter").arg("obj").impl(make_counter).build();
    m.attr("make_counter") = tw::make_closure(mk, {counter});

    tw::FunctionBuilder(m, "call_hook").varargs().impl(call_hook).def();
    m.attr("hook") = py::none();
    m.attr("import_from") = tw::make_closure(
        tw::FunctionBuilder(m, "import_from").arg("relname").impl(relative_import).build(), {m});
    m.attr("from_import") = tw::make_closure(
        tw::FunctionBuilder(m, "from_import").arg("relname").arg("name").impl(from_import_one).build(), {m});

    tw::FunctionBuilder(m, "noop")
        .arg("x")
        .impl([](PyObject *, tw::Args &a) -> py::object { return a.get(0); })
        .def();
    tw::FunctionBuilder(m, "noop_raw")
        .arg("x")
        .impl([](PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *) -> PyObject * {
            if (nargs != 1) {
                PyErr_SetString(PyExc_TypeError, "noop_raw() takes 1 argument");
                return nullptr;
            }
            return Py_NewRef(args[0]);
        })
        .def();

    m.def("no_attribute", [](py::object o, py::object n) { tw::raise_no_attribute(o.ptr(), n.ptr()); });
    m.def("no_attribute_text", [](py::object o, py::object n) { return tw::no_attribute_text(o.ptr(), n.ptr()); });
    // set_no_attribute_as(obj, name, type_name): the error with a given class name.
    m.def("set_no_attribute_as", [](py::object o, py::object n, std::string type_name) {
        tw::set_no_attribute(o.ptr(), n.ptr(), type_name.c_str());
        tw::throw_error();
    });
    // catch_exception(func): the exception func() raises, as `except ... as e` sees it.
    m.def("catch_exception", [](py::object func) -> py::object {
        try {
            tw::call(func);
        } catch (py::error_already_set &e) {
            return tw::exception_of(e);
        }
        return py::none();
    });
    m.def("try_finally", [](py::object body, py::object cleanup) {
        tw::try_finally([&] { tw::call(body); }, [&] { tw::call(cleanup); });
    });
    // run_within(cm, func): `with cm: return func()`.
    m.def("run_within", [](py::object cm, py::object func) { return tw::run_within(cm, [&] { return tw::call(func); }); });
    m.def("getattr_opt", [](py::object o, py::str n, py::object dflt) {
        py::object v = tw::getattr_opt(o, n.ptr());
        return v ? v : dflt;
    });
    m.def("mapping_get", [](py::object mapping, py::object key, py::object dflt) {
        py::object v = tw::mapping_get(mapping, key);
        return v ? v : dflt;
    });
    // call_kw_shapes(f, a, b): f called through tw::call_kw in a few shapes.
    m.def("call_kw_shapes", [](py::object f, py::object a, py::object b) {
        py::list out;
        out.append(tw::call_kw(f, {}, {}));
        out.append(tw::call_kw(f, {a, b}, {}));
        out.append(tw::call_kw(f, {}, {{"x"_n, a}}));
        out.append(tw::call_kw(f, {a}, {{"x"_n, b}, {"y"_n, a}}));
        return out;
    });
    // call_kw_x(f, a, b): f(a, x=b) through tw::call_kw.
    m.def("call_kw_x", [](py::object f, py::object a, py::object b) { return tw::call_kw(f, {a}, {{"x"_n, b}}); });
    // call_kw_many(f): 20 positional and 3 keyword arguments (beyond the inline stack).
    m.def("call_kw_many", [](py::object f) {
        py::object v[20];
        for (int i = 0; i < 20; ++i) v[i] = py::int_(i);
        return tw::call_kw(f, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                               v[13], v[14], v[15], v[16], v[17], v[18], v[19]},
                           {{"a"_n, v[0]}, {"b"_n, v[1]}, {"c"_n, v[2]}});
    });
    m.def("is_binding", [](py::object v) { return tw::check(tw::is_binding(v.ptr())) != 0; });
    m.def("differ", [](py::object a, py::object b) { return tw::differ(a, b); });
    m.def("name_is", [](py::object name, std::string interned) { return tw::name_is(name.ptr(), tw::name(interned)); });
    // import_name(relname, name): `from <relname> import <name>` run now in this module.
    m.def("import_name", [m](const char *relname, py::str name) {
        return tw::import_name(PyModule_GetDict(m.ptr()), relname, name.ptr());
    });
    // make_class(name, doc, ns, bases=None): a class as a class statement here makes it.
    m.def("make_class", [m](const char *name, py::object doc, py::dict ns, py::object bases) {
        std::string text = doc.is_none() ? std::string() : doc.cast<std::string>();
        return tw::make_class(m, name, doc.is_none() ? nullptr : text.c_str(), ns, bases);
    }, py::arg("name"), py::arg("doc"), py::arg("ns"), py::arg("bases") = py::none());
    m.attr("bound") = tw::steal(PyCFunction_NewEx(&bound_def, nullptr, m.attr("__name__").ptr()));
    tw::FunctionBuilder(m, "raw_pair").arg("a").arg("b", py::int_(0)).impl(raw_pair).def();
    m.def("interned", [](std::string s) { return py::reinterpret_borrow<py::object>(tw::name(s)); });
    m.def("data_name", [] { return py::reinterpret_borrow<py::object>("data"_n); });
    m.def("import_attr", [](const char *mod, const char *attr) { return tw::import_attr(mod, attr); });

    // make_subclass(bases, qualname): a heap type "Sub" on Python bases.
    m.def("make_subclass", [m](py::object bases, const char *qualname) {
        return tw::make_type(m, &sub_spec, bases, qualname);
    });

    m.attr("Holder") = tw::make_type(m, &holder_spec);
    m.attr("DictHolder") = tw::make_type(m, &dict_holder_spec, py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)));
    py::object fast = tw::make_type(m, &fast_spec);
    reinterpret_cast<PyTypeObject *>(fast.ptr())->tp_vectorcall =
        tw::guarded_type_call<PyType_GenericNew, fast_init, fast_entry>;
    m.attr("Fast") = fast;

    py::object klass = tw::make_type(m, &klass_spec);
    klass.attr("describe") = tw::FunctionBuilder(m, "describe")
                                 .method("Klass")
                                 .arg("x")
                                 .arg("y", py::int_(2))
                                 .impl(klass_describe)
                                 .build();
    klass.attr("hook") = tw::FunctionBuilder(m, "hook").method("Klass").impl(klass_hook).build();
    m.attr("Klass") = klass;
}
