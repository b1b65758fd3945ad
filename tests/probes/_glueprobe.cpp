// Test-only module: small objects made with the glue library, so that
// tests/test_glue.py can check them from Python.
#include "tw/glue.hpp"

#include <stdexcept>
#include <string>
#include <vector>

using namespace tw::literals;
using tw::Ref;

namespace {

// ---------------------------------------------------------------- functions of any signature

// The functions made by make_function return {parameter: value} in
// declaration order; the names are the closure's capture 0.
Ref bound_dict(PyObject *fn, const tw::Args &a) {
    PyObject *names = tw::capture(fn, 0);
    Ref d = tw::dict();
    for (Py_ssize_t i = 0; i < a.size(); ++i) tw::check(PyDict_SetItem(d, PyTuple_GET_ITEM(names, i), a[i]));
    return d;
}

PyObject *echo_raw(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return tw::guard([&] { return bound_dict(fn, tw::parse_args(fn, args, nargs, kwnames)).release(); });
}

tw::Coro echo_coro_body(Ref fn, tw::Args a) {
    co_await tw::call(tw::import_attr("asyncio", "sleep"), tw::integer(0));
    co_return bound_dict(fn, a);
}

tw::Coro echo_gen_body(Ref fn, tw::Args a) {
    Ref sent = co_yield bound_dict(fn, a);
    co_return sent;
}

PyObject *echo_coro(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return tw::guard([&] {
        Ref name = tw::getattr(fn, "__name__"_n), qualname = tw::getattr(fn, "__qualname__"_n);
        return tw::make_coroutine(echo_coro_body(Ref::borrow(fn), tw::parse_args(fn, args, nargs, kwnames)), name,
                                  qualname)
            .release();
    });
}

PyObject *echo_gen(PyObject *fn, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return tw::guard([&] {
        Ref name = tw::getattr(fn, "__name__"_n), qualname = tw::getattr(fn, "__qualname__"_n);
        return tw::make_generator(echo_gen_body(Ref::borrow(fn), tw::parse_args(fn, args, nargs, kwnames)), name,
                                  qualname)
            .release();
    });
}

struct MakeFunctionArgs : tw::Params {
    tw::Arg name{"name"};
    tw::Arg params{"params"};
    tw::Arg kind{"kind", "parsed"};
    tw::Arg qualname{"qualname", nullptr};
    tw::Arg doc{"doc", nullptr};
    tw::Arg annotations{"annotations", nullptr};
};

// make_function(name, params, kind="parsed", qualname=None, doc=None, annotations=None)
// params: ("arg", name[, default]) | ("*", name) | ("kwonly", name[, default]) | ("**", name)
Ref make_function(PyObject *fn, MakeFunctionArgs &a) {
    std::string name(tw::utf8(a.name));
    tw::FunctionBuilder b(tw::capture(fn, 0), name.c_str());
    Ref order = tw::list();
    std::vector<std::string> keep;
    Ref params = tw::steal(PySequence_Fast(a.params, "params"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(params.get()); ++i) {
        PyObject *t = PySequence_Fast_GET_ITEM(params.get(), i);
        std::string what(tw::utf8(PyTuple_GET_ITEM(t, 0)));
        std::string pname(tw::utf8(PyTuple_GET_ITEM(t, 1)));
        tw::append(order, PyTuple_GET_ITEM(t, 1));
        const bool has_default = PyTuple_GET_SIZE(t) > 2;
        Ref dflt = has_default ? Ref::borrow(PyTuple_GET_ITEM(t, 2)) : Ref();
        if (what == "arg") {
            has_default ? b.arg(pname.c_str(), dflt) : b.arg(pname.c_str());
        } else if (what == "*") {
            b.varargs(pname.c_str());
        } else if (what == "kwonly") {
            has_default ? b.kwonly(pname.c_str(), dflt) : b.kwonly(pname.c_str());
        } else if (what == "**") {
            b.varkw(pname.c_str());
        } else {
            throw std::invalid_argument("bad parameter kind " + what);
        }
    }
    std::string qualname, doc;
    if (!a.qualname.is_none()) b.qualname((qualname = tw::utf8(a.qualname)).c_str());
    if (!a.doc.is_none()) b.doc((doc = tw::utf8(a.doc)).c_str());
    if (!a.annotations.is_none()) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(a.annotations, &pos, &key, &value)) {
            b.annotate(std::string(tw::utf8(key)).c_str(), Ref::borrow(value));
        }
    }
    std::string kind(tw::utf8(a.kind));
    if (kind == "parsed" || kind == "raw")
        b.impl(echo_raw);
    else if (kind == "coroutine")
        b.impl(echo_coro).coroutine();
    else if (kind == "generator")
        b.impl(echo_gen).generator();
    else
        throw std::invalid_argument("bad kind " + kind);
    Ref proto = b.build();
    return tw::make_closure(proto, {tw::steal(PySequence_Tuple(order))});
}

// ---------------------------------------------------------------- declared parameters

struct DeclaredArgs : tw::Params {
    tw::Arg a{"a"};
    tw::Arg b{"b", 2};
    tw::Arg c{"c", "three"};
    tw::VarArgs rest{"rest"};
    tw::KwOnly flag{"flag", false};
    tw::KwOnly ratio{"ratio", 0.5};
    tw::KwOnly need{"need"};
    tw::VarKw extra{"extra"};
};

// declared(a, b=2, c="three", *rest, flag=False, ratio=0.5, need, **extra)
// -> (a, b, c, rest, flag, ratio, need, extra)
Ref declared(PyObject *, DeclaredArgs &a) {
    return tw::tuple({a.a, a.b, a.c, a.rest, a.flag, a.ratio, a.need, a.extra});
}

struct PairArgs : tw::Params {
    tw::Arg x{"x"};
    tw::Arg y{"y", nullptr};
};

// pair(x, y=None) -> (x, y): the common two-parameter shape.
Ref pair(PyObject *, PairArgs &a) { return tw::tuple({a.x, a.y}); }

Ref new_list() { return tw::list(); }

struct SharedDefaultArgs : tw::Params {
    tw::Arg into{"into", new_list};
};

// shared_default(into=<one list made once>) -> into: the default object is
// made once, as a Python default is.
Ref shared_default(PyObject *, SharedDefaultArgs &a) { return a.into.ref(); }

struct AwaitPairArgs : tw::Params {
    tw::Arg aw{"aw"};
    tw::Arg tag{"tag", "t"};
};

// async declared_coro(aw, tag="t") -> (await aw, tag); the parameters live
// in the body (by value) across the suspension.
tw::Coro declared_coro(Ref, AwaitPairArgs a) {
    Ref v = co_await a.aw;
    co_return tw::tuple({v, a.tag});
}

struct SelfArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg x{"x"};
    tw::Arg y{"y", 2};
};

// Klass.describe(self, x, y=2) -> (self, x, y)
Ref klass_describe(PyObject *, SelfArgs &a) { return tw::tuple({a.self, a.x, a.y}); }

struct OnlySelf : tw::Params {
    tw::Arg self{"self"};
};

// Klass.hook(self): the module global `hook`, found through the type.
Ref klass_hook(PyObject *, OnlySelf &a) {
    return tw::call(tw::global(tw::globals_of(Py_TYPE(a.self.get())), "hook"_n), a.self);
}

// ---------------------------------------------------------------- coroutines

struct AwArgs : tw::Params {
    tw::Arg aw{"aw"};
};
struct AwLogArgs : tw::Params {
    tw::Arg aw{"aw"};
    tw::Arg log{"log"};
};
struct QueueArgs : tw::Params {
    tw::Arg queue{"queue"};
};
struct DrainArgs : tw::Params {
    tw::Arg queue{"queue"};
    tw::Arg n{"n"};
};
struct ExcArgs : tw::Params {
    tw::Arg exc{"exc"};
};
struct LogArgs : tw::Params {
    tw::Arg log{"log"};
};
using tw::NoArgs;

// await_value(aw): returns what `await aw` gives.
tw::Coro await_value(Ref, AwArgs a) { co_return co_await a.aw; }

// await_logged(aw, log): appends the name of any exception the await raises
// to log, rethrows it; appends "done" after a normal finish.
tw::Coro await_logged(Ref, AwLogArgs a) {
    Ref result;
    try {
        result = co_await a.aw;
    } catch (tw::Error &e) {
        Ref tname = tw::getattr(reinterpret_cast<PyObject *>(Py_TYPE(e.value())), "__name__"_n);
        tw::call_method(a.log, "append"_n, tname);
        throw;
    }
    tw::call_method(a.log, "append"_n, tw::str("done"));
    co_return result;
}

// swallow(aw): returns the name of the exception the await raised, or None.
tw::Coro swallow(Ref, AwArgs a) {
    try {
        co_await a.aw;
    } catch (tw::Error &e) {
        co_return tw::str(Py_TYPE(e.value())->tp_name);
    }
    co_return tw::none();
}

// drain(queue, n): list of n items taken with `await queue.get()`.
tw::Coro drain(Ref, DrainArgs a) {
    Py_ssize_t n = PyLong_AsSsize_t(a.n);
    if (n == -1 && PyErr_Occurred()) tw::throw_error();
    Ref items = tw::list();
    for (Py_ssize_t i = 0; i < n; ++i) tw::append(items, co_await tw::call_method(a.queue, "get"_n));
    co_return items;
}

// fail(exc): raises exc from the body after one suspension.
tw::Coro fail(Ref, ExcArgs a) {
    co_await tw::call(tw::import_attr("asyncio", "sleep"), tw::integer(0));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(a.exc.get())), a.exc);
    tw::throw_error();
    co_return tw::none();
}

// cxx_error(): a std::runtime_error escaping the body.
tw::Coro cxx_error(Ref, NoArgs) {
    throw std::runtime_error("boom from C++");
    co_return tw::none();
}

// wait_for_item(queue): await queue.get()
tw::Coro wait_for_item(Ref, QueueArgs a) { co_return co_await tw::call_method(a.queue, "get"_n); }

// steps(log): yields "a", "b" (what is sent in is logged), returns "end".
tw::Coro steps(Ref, LogArgs a) {
    try {
        Ref got = co_yield tw::str("a");
        tw::call_method(a.log, "append"_n, got);
        got = co_yield tw::str("b");
        tw::call_method(a.log, "append"_n, got);
    } catch (tw::Error &e) {
        tw::call_method(a.log, "append"_n, tw::str(Py_TYPE(e.value())->tp_name));
        throw;
    }
    co_return tw::str("end");
}

// managed(log): a generator for contextlib.contextmanager.
tw::Coro managed(Ref, LogArgs a) {
    tw::call_method(a.log, "append"_n, tw::str("enter"));
    try {
        co_yield tw::str("resource");
    } catch (tw::Error &e) {
        tw::call_method(a.log, "append"_n, tw::str(std::string("error ") + Py_TYPE(e.value())->tp_name));
        if (!e.matches(PyExc_KeyError)) throw;  // a KeyError is swallowed
        co_return tw::none();
    }
    tw::call_method(a.log, "append"_n, tw::str("exit"));
    co_return tw::none();
}

// ---------------------------------------------------------------- closures

struct Count {
    long n = 0;
};

Ref counter_call(PyObject *fn, NoArgs &) {
    long n = ++tw::state<Count>(fn).n;
    return tw::tuple({tw::capture(fn, 0), tw::integer(n)});
}

struct ObjArgs : tw::Params {
    tw::Arg obj{"obj"};
};

// make_counter(obj): a closure returning (obj, number of calls so far).
Ref make_counter(PyObject *fn, ObjArgs &a) { return tw::make_closure(tw::capture(fn, 0), {a.obj}, Count{}); }

// ---------------------------------------------------------------- globals and imports

struct StarArgs : tw::Params {
    tw::VarArgs args{"args"};
};

// call_hook(*args): calls the module global `hook`, looked up at call time.
Ref call_hook(PyObject *fn, StarArgs &a) { return tw::call_star(tw::fn_global(fn, "hook"_n), a.args); }

struct RelArgs : tw::Params {
    tw::Arg relname{"relname"};
};
struct RelNameArgs : tw::Params {
    tw::Arg relname{"relname"};
    tw::Arg name{"name"};
};

Ref relative_import(PyObject *fn, RelArgs &a) {
    return tw::import_from(tw::capture(fn, 0), std::string(tw::utf8(a.relname)).c_str());
}

Ref from_import_one(PyObject *fn, RelNameArgs &a) {
    PyObject *m = tw::capture(fn, 0);
    tw::from_import(m, std::string(tw::utf8(a.relname)).c_str(), {std::string(tw::utf8(a.name)).c_str()});
    return tw::getattr(m, a.name);
}

Ref import_name(PyObject *fn, RelNameArgs &a) {
    return tw::import_name(tw::fn_globals(fn), std::string(tw::utf8(a.relname)).c_str(), a.name);
}

// ---------------------------------------------------------------- errors and helpers

struct ObjNameArgs : tw::Params {
    tw::Arg obj{"obj"};
    tw::Arg name{"name"};
};
struct ObjNameTypeArgs : tw::Params {
    tw::Arg obj{"obj"};
    tw::Arg name{"name"};
    tw::Arg type_name{"type_name"};
};
struct FuncArgs : tw::Params {
    tw::Arg func{"func"};
};
struct BodyCleanupArgs : tw::Params {
    tw::Arg body{"body"};
    tw::Arg cleanup{"cleanup"};
};
struct CmFuncArgs : tw::Params {
    tw::Arg cm{"cm"};
    tw::Arg func{"func"};
};
struct LookupArgs : tw::Params {
    tw::Arg obj{"obj"};
    tw::Arg key{"key"};
    tw::Arg dflt{"dflt"};
};
struct FabArgs : tw::Params {
    tw::Arg f{"f"};
    tw::Arg a{"a"};
    tw::Arg b{"b"};
};
struct FArgs : tw::Params {
    tw::Arg f{"f"};
};
struct ValueArgs : tw::Params {
    tw::Arg value{"value"};
};
struct TwoArgs : tw::Params {
    tw::Arg a{"a"};
    tw::Arg b{"b"};
};
struct NameInternedArgs : tw::Params {
    tw::Arg name{"name"};
    tw::Arg interned{"interned"};
};
struct TextArgs : tw::Params {
    tw::Arg text{"text"};
};
struct ModAttrArgs : tw::Params {
    tw::Arg mod{"mod"};
    tw::Arg attr{"attr"};
};
struct MakeClassArgs : tw::Params {
    tw::Arg name{"name"};
    tw::Arg doc{"doc"};
    tw::Arg ns{"ns"};
    tw::Arg bases{"bases", nullptr};
};
struct SubclassArgs : tw::Params {
    tw::Arg bases{"bases"};
    tw::Arg qualname{"qualname"};
};

Ref no_attribute(PyObject *, ObjNameArgs &a) { tw::raise_no_attribute(a.obj, a.name); }
Ref no_attribute_text(PyObject *, ObjNameArgs &a) { return tw::no_attribute_text(a.obj, a.name); }

// set_no_attribute_as(obj, name, type_name): the error with a given class name.
Ref set_no_attribute_as(PyObject *, ObjNameTypeArgs &a) {
    tw::set_no_attribute(a.obj, a.name, std::string(tw::utf8(a.type_name)).c_str());
    tw::throw_error();
}

// catch_exception(func): the exception func() raises, as `except ... as e` sees it.
Ref catch_exception(PyObject *, FuncArgs &a) {
    try {
        tw::call(a.func);
    } catch (tw::Error &e) {
        return tw::exception_of(e);
    }
    return tw::none();
}

Ref try_finally(PyObject *, BodyCleanupArgs &a) {
    tw::try_finally([&] { tw::call(a.body); }, [&] { tw::call(a.cleanup); });
    return tw::none();
}

// run_within(cm, func): `with cm: return func()`.
Ref run_within(PyObject *, CmFuncArgs &a) {
    return tw::run_within(a.cm, [&] { return tw::call(a.func); });
}

Ref getattr_opt(PyObject *, LookupArgs &a) {
    Ref v = tw::getattr_opt(a.obj, a.key);
    return v ? v : a.dflt.ref();
}

Ref mapping_get(PyObject *, LookupArgs &a) {
    Ref v = tw::mapping_get(a.obj, a.key);
    return v ? v : a.dflt.ref();
}

// call_kw_shapes(f, a, b): f called through tw::call_kw in a few shapes.
Ref call_kw_shapes(PyObject *, FabArgs &a) {
    return tw::list({
        tw::call_kw(a.f, {}, {}),
        tw::call_kw(a.f, {a.a, a.b}, {}),
        tw::call_kw(a.f, {}, {{"x"_n, a.a}}),
        tw::call_kw(a.f, {a.a}, {{"x"_n, a.b}, {"y"_n, a.a}}),
    });
}

// call_kw_x(f, a, b): f(a, x=b) through tw::call_kw.
Ref call_kw_x(PyObject *, FabArgs &a) { return tw::call_kw(a.f, {a.a}, {{"x"_n, a.b}}); }

// call_kw_many(f): 20 positional and 3 keyword arguments (beyond the inline stack).
Ref call_kw_many(PyObject *, FArgs &a) {
    Ref v[20];
    for (int i = 0; i < 20; ++i) v[i] = tw::integer(i);
    return tw::call_kw(a.f, {v[0],  v[1],  v[2],  v[3],  v[4],  v[5],  v[6],  v[7],  v[8],  v[9],
                             v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19]},
                       {{"a"_n, v[0]}, {"b"_n, v[1]}, {"c"_n, v[2]}});
}

Ref is_binding(PyObject *, ValueArgs &a) { return tw::boolean(tw::check(tw::is_binding(a.value)) != 0); }
Ref differ(PyObject *, TwoArgs &a) { return tw::boolean(tw::differ(a.a, a.b)); }
Ref name_is(PyObject *, NameInternedArgs &a) {
    return tw::boolean(tw::name_is(a.name, tw::name(tw::utf8(a.interned))));
}
Ref interned(PyObject *, TextArgs &a) { return Ref::borrow(tw::name(tw::utf8(a.text))); }
Ref data_name(PyObject *, NoArgs &) { return Ref::borrow("data"_n); }
Ref import_attr(PyObject *, ModAttrArgs &a) {
    return tw::import_attr(std::string(tw::utf8(a.mod)).c_str(), std::string(tw::utf8(a.attr)).c_str());
}

// make_class(name, doc, ns, bases=None): a class as a class statement here makes it.
Ref make_class(PyObject *fn, MakeClassArgs &a) {
    std::string name(tw::utf8(a.name)), doc;
    if (!a.doc.is_none()) doc = tw::utf8(a.doc);
    return tw::make_class(tw::capture(fn, 0), name.c_str(), a.doc.is_none() ? nullptr : doc.c_str(), a.ns,
                          a.bases.is_none() ? tw::Handle() : tw::Handle(a.bases));
}

PyType_Slot sub_slots[] = {{0, nullptr}};
PyType_Spec sub_spec = {"_glueprobe.Sub", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sub_slots};

// make_subclass(bases, qualname): a heap type "Sub" on Python bases.
Ref make_subclass(PyObject *fn, SubclassArgs &a) {
    return tw::make_type(tw::capture(fn, 0), &sub_spec, a.bases, std::string(tw::utf8(a.qualname)).c_str());
}

// is_function(obj): made by the glue library (by any module).
Ref is_function(PyObject *, ObjArgs &a) { return tw::boolean(tw::is_function(a.obj)); }

// ---------------------------------------------------------------- strings and payloads

struct SplitArgs : tw::Params {
    tw::Arg text{"text"};
    tw::Arg sep{"sep", nullptr};
    tw::Arg maxsplit{"maxsplit", -1};
};
struct CharsArgs : tw::Params {
    tw::Arg text{"text"};
    tw::Arg chars{"chars", nullptr};
};
struct SepArgs : tw::Params {
    tw::Arg text{"text"};
    tw::Arg sep{"sep"};
};
struct ReplaceArgs : tw::Params {
    tw::Arg text{"text"};
    tw::Arg old{"old"};
    tw::Arg repl{"new"};
    tw::Arg count{"count", -1};
};

Ref str_list(const std::vector<std::string_view> &parts) {
    Ref out = tw::list();
    for (std::string_view p : parts) tw::append(out, tw::str(p));
    return out;
}

Ref split(PyObject *, SplitArgs &a) {
    const tw::Text s(a.text);
    if (a.sep.is_none()) return str_list(tw::split(s));
    Py_ssize_t maxsplit = PyLong_AsSsize_t(a.maxsplit);
    if (maxsplit == -1 && PyErr_Occurred()) tw::throw_error();
    return str_list(tw::split(s, tw::utf8(a.sep), maxsplit));
}

Ref splitlines(PyObject *, TextArgs &a) { return str_list(tw::splitlines(tw::utf8(a.text))); }

Ref strip3(PyObject *, CharsArgs &a) {
    const tw::Text s(a.text);
    if (a.chars.is_none()) return tw::tuple({tw::str(tw::strip(s)), tw::str(tw::lstrip(s)), tw::str(tw::rstrip(s))});
    std::string_view c = tw::utf8(a.chars);
    return tw::tuple({tw::str(tw::strip(s, c)), tw::str(tw::lstrip(s, c)), tw::str(tw::rstrip(s, c))});
}

Ref parts_tuple(const tw::Parts &p) { return tw::tuple({tw::str(p.head), tw::str(p.sep), tw::str(p.tail)}); }
Ref partition(PyObject *, SepArgs &a) { return parts_tuple(tw::partition(tw::utf8(a.text), tw::utf8(a.sep))); }
Ref rpartition(PyObject *, SepArgs &a) { return parts_tuple(tw::rpartition(tw::utf8(a.text), tw::utf8(a.sep))); }

Ref replace(PyObject *, ReplaceArgs &a) {
    Py_ssize_t count = PyLong_AsSsize_t(a.count);
    if (count == -1 && PyErr_Occurred()) tw::throw_error();
    const tw::Text text(a.text);
    return tw::str(tw::replace(text, tw::utf8(a.old), tw::utf8(a.repl), count));
}

Ref length(PyObject *, TextArgs &a) { return tw::integer(tw::length(tw::utf8(a.text))); }
Ref html_escape(PyObject *, TextArgs &a) { return tw::str(tw::html_escape(tw::utf8(a.text))); }
Ref lower_upper(PyObject *, TextArgs &a) {
    std::string_view s = tw::utf8(a.text);
    return tw::tuple({tw::str(tw::ascii_lower(s)), tw::str(tw::ascii_upper(s))});
}

struct PayloadArgs : tw::Params {
    tw::Arg title{"title"};
    tw::Arg msg{"msg"};
};

// payload(title, msg) -> {"title": title, "msg": msg, "type": "error"}
Ref payload(PyObject *, PayloadArgs &a) {
    return tw::dict({{"title"_n, a.title}, {"msg"_n, a.msg}, {"type"_n, tw::str("error")}});
}

// ---------------------------------------------------------------- a heap type with methods

// Klass.bound_method(self, a, b=None, c=None) -> {"a": a, "b": b, "c": c}, a
// C method binding its arguments with tw::bind_args.
PyObject *bound_dict_of(const char *const *names, PyObject *const *values, int n) {
    return tw::guard([&] {
        Ref d = tw::dict();
        for (int i = 0; i < n; ++i) tw::setitem(d, tw::name(names[i]), values[i] != nullptr ? values[i] : Py_None);
        return d.release();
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

PyMethodDef bound_def = {"bound", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(bound_function)),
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
    Ref p(PyUnicode_FromString(path));
    if (!p || PyObject_SetAttrString(self, "path", p) < 0) return -1;
    return PyObject_SetAttrString(self, "args", args);
}

int fast_init(PyObject *self, PyObject *args, PyObject *) { return fast_fill(self, "init", args); }

PyObject *fast_entry(PyTypeObject *tp, PyObject *const *args, Py_ssize_t nargs, PyObject *) {
    Ref self(tp->tp_alloc(tp, 0));
    Ref tuple(PyTuple_New(nargs));
    if (!self || !tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    if (fast_fill(self, "fast", tuple) < 0) return nullptr;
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
    return tw::guard([&] {
        tw::RawArgs a(fn, args, nargs, kwnames, 2);
        return tw::tuple({a[0], a[1]}).release();
    });
}

struct XArgs : tw::Params {
    tw::Arg x{"x"};
};
Ref noop(PyObject *, XArgs &a) { return a.x.ref(); }

// ---------------------------------------------------------------- keyword names, calls, cells, classes

// names(): tw::names<"data", "handlers">() twice and tw::names<>().
Ref names(PyObject *, NoArgs &) {
    return tw::tuple({tw::names<"data", "handlers">(), tw::names<"data", "handlers">(), tw::names<>()});
}

struct CallFixedArgs : tw::Params {
    tw::Arg f{"f"};
    tw::Arg arg{"arg"};
    tw::Arg d{"d"};
    tw::Arg h{"h"};
    tw::VarKw extra{"extra"};
};

// call_fixed(f, arg, d, h, **extra): f(arg, data=d, handlers=h, **extra)
// through tw::call_kw with a ready-made name tuple.
Ref call_fixed(PyObject *, CallFixedArgs &a) {
    return tw::call_kw(a.f, {a.arg}, tw::names<"data", "handlers">(), {a.d, a.h}, a.extra);
}

// call_no_names(f, a, **extra): f(a, **extra) through the same form, no fixed names.
struct CallNoNamesArgs : tw::Params {
    tw::Arg f{"f"};
    tw::Arg a{"a"};
    tw::VarKw extra{"extra"};
};
Ref call_no_names(PyObject *, CallNoNamesArgs &a) { return tw::call_kw(a.f, {a.a}, tw::names<>(), {}, a.extra); }

// cell(value=<absent>): a new cell, filled with `value` when given; returns
// (cell, what cell_get reads: the value or "<empty>").
struct CellArgs : tw::Params {
    tw::VarArgs value{"value"};
};
Ref cell(PyObject *, CellArgs &a) {
    Ref c = tw::new_cell();
    if (PyTuple_GET_SIZE(a.value.get()) > 0) tw::cell_set(c, PyTuple_GET_ITEM(a.value.get(), 0));
    PyObject *v = tw::cell_get(c);
    return tw::tuple({c, v != nullptr ? v : "<empty>"_n});
}

// super_call(cls, obj, name, *args): getattr(super(cls, obj), name)(*args)
struct SuperArgs : tw::Params {
    tw::Arg cls{"cls"};
    tw::Arg obj{"obj"};
    tw::Arg name{"name"};
    tw::VarArgs args{"args"};
};
Ref super_call(PyObject *, SuperArgs &a) { return tw::call_star(tw::getattr(tw::super(a.cls, a.obj), a.name), a.args); }

// local_class(name, qualname, ns, bases=None): tw::make_local_class in this module.
struct LocalClassArgs : tw::Params {
    tw::Arg name{"name"};
    tw::Arg qualname{"qualname"};
    tw::Arg ns{"ns"};
    tw::Arg bases{"bases", nullptr};
};
Ref local_class(PyObject *fn, LocalClassArgs &a) { return tw::make_local_class(fn, a.name, a.qualname, a.ns, a.bases); }

// The method that define_method_closure installs: (self, captured object, state or None).
struct Tag {
    long n;
};
Ref tagged(PyObject *fn, OnlySelf &a) {
    Ref state = tw::has_state<Tag>(fn) ? tw::integer(tw::state<Tag>(fn).n) : tw::none();
    return tw::tuple({a.self, tw::capture(fn, 0), state});
}

// add_tagged(cls, obj, n=None): cls.tagged, a method closure over obj (and the state Tag{n}).
struct AddTaggedArgs : tw::Params {
    tw::Arg cls{"cls"};
    tw::Arg obj{"obj"};
    tw::Arg n{"n", nullptr};
};
Ref add_tagged(PyObject *, AddTaggedArgs &a) {
    Ref modname = tw::getattr(a.cls, "__module__"_n), clsname = tw::getattr(a.cls, "__name__"_n);
    Ref m = tw::import(std::string(tw::utf8(modname)).c_str());
    const tw::FnDef def = tw::fn<tagged>("tagged", "Self, capture and state.");
    const std::string cls(tw::utf8(clsname));
    if (a.n.is_none()) return tw::define_method_closure(m, a.cls, cls.c_str(), def, {a.obj});
    return tw::define_method_closure(m, a.cls, cls.c_str(), def, {a.obj}, Tag{PyLong_AsLong(a.n)});
}

// function_kind(o): (o's type is tw::function_type(), has_state<Count>,
// has_state<Tag>, made_from<counter_call>, made_from<noop>)
Ref function_kind(PyObject *, ValueArgs &a) {
    PyObject *o = a.value;
    return tw::tuple({tw::boolean(Py_TYPE(o) == tw::function_type()), tw::boolean(tw::has_state<Count>(o)),
                      tw::boolean(tw::has_state<Tag>(o)), tw::boolean(tw::made_from<counter_call>(o)),
                      tw::boolean(tw::made_from<noop>(o))});
}

// ---------------------------------------------------------------- text

Ref kebab(PyObject *, TextArgs &a) { return tw::kebab(a.text); }

// lowered(text): append_lowered's bytes.
Ref lowered(PyObject *, TextArgs &a) {
    std::string out;
    tw::append_lowered(out, a.text);
    return tw::steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
}

// lower_contains(text, *markers): tw::lower_contains_any with up to three markers.
struct MarkersArgs : tw::Params {
    tw::Arg text{"text"};
    tw::VarArgs markers{"markers"};
};
Ref lower_contains(PyObject *, MarkersArgs &a) {
    std::vector<std::string> keep;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a.markers.get()); ++i) {
        keep.emplace_back(tw::utf8(PyTuple_GET_ITEM(a.markers.get(), i)));
    }
    keep.resize(3);  // unused slots: "" would match everything, so they are not passed
    const std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(a.markers.get()));
    bool r = false;
    if (n == 1) r = tw::lower_contains_any(a.text, {keep[0]});
    if (n == 2) r = tw::lower_contains_any(a.text, {keep[0], keep[1]});
    if (n == 3) r = tw::lower_contains_any(a.text, {keep[0], keep[1], keep[2]});
    return tw::boolean(r);
}

Ref css_escape(PyObject *, TextArgs &a) {
    const tw::Text text(a.text);
    return tw::str(tw::css_escape(text));
}

// ---------------------------------------------------------------- parameters as inspect gives them

// positional_params(f): (count, bound, names or None, read from the code)
// with this module's global `inspect`.
Ref positional_params(PyObject *fn, FArgs &a) {
    tw::PositionalParams p = tw::positional_params(a.f, tw::fn_global(fn, "inspect"_n));
    return tw::tuple({tw::integer(p.count), tw::boolean(p.bound), p.names ? p.names.get() : Py_None,
                      tw::boolean(p.function != nullptr)});
}

Ref parameter_count(PyObject *fn, FArgs &a) {
    return tw::integer(tw::parameter_count(a.f, tw::fn_global(fn, "inspect"_n)));
}

// ---------------------------------------------------------------- widget helpers

Ref bound_value(PyObject *, ValueArgs &a) { return tw::str(tw::widgets::bound_value(a.value)); }

Ref grid_spans(PyObject *, ValueArgs &a) {
    Ref out = tw::list();
    for (long long span : tw::widgets::grid_spans(a.value)) tw::append(out, tw::integer(span));
    return out;
}

Ref escaped(PyObject *, ValueArgs &a) { return tw::str(tw::widgets::escaped(a.value)); }

// section_id(): with this module's global `uuid`.
Ref section_id(PyObject *fn, NoArgs &) { return tw::str(tw::widgets::section_id(fn)); }

// keywords(kwargs, take): (the data dict, kwargs after) of data_keyword and
// take_keywords with {"a": 1, "b": "two"} as the settings.
struct KeywordsArgs : tw::Params {
    tw::Arg kwargs{"kwargs"};
    tw::Arg take{"take", false};
};
Ref keywords(PyObject *, KeywordsArgs &a) {
    Ref data = tw::widgets::data_keyword(a.kwargs, tw::truthy(a.take));
    Ref one = tw::integer(1);
    tw::widgets::take_keywords(data, a.kwargs, {{"a"_n, one}, {"b"_n, "two"_n}});
    return tw::tuple({data, a.kwargs});
}

// kebab_options(kwargs, *skip): a new dict of add_kebab.
struct KebabOptionsArgs : tw::Params {
    tw::Arg kwargs{"kwargs"};
    tw::VarArgs skip{"skip"};
};
Ref kebab_options(PyObject *, KebabOptionsArgs &a) {
    Ref out = tw::dict();
    const Py_ssize_t n = PyTuple_GET_SIZE(a.skip.get());
    PyObject *first = n > 0 ? PyTuple_GET_ITEM(a.skip.get(), 0) : nullptr;
    if (first != nullptr) {
        tw::widgets::add_kebab(out, a.kwargs, {tw::name(tw::utf8(first))});
    } else {
        tw::widgets::add_kebab(out, a.kwargs);
    }
    return out;
}

// option checks: among(value, items)
Ref among(PyObject *, TwoArgs &a) { return tw::boolean(tw::widgets::among(a.a, a.b)); }

// dropped(handle, data): the reason's console line through this module's
// `print`; returns whether the event was dropped (flags "disabled", "readonly").
struct DroppedArgs : tw::Params {
    tw::Arg handle{"handle"};
    tw::Arg data{"data"};
};
Ref dropped(PyObject *fn, DroppedArgs &a) {
    return tw::boolean(tw::widgets::dropped(fn, "probe", "change"_n, a.handle, a.data,
                                            {{"disabled"_n, "disabled"}, {"readonly"_n, "read-only"}}));
}

struct RefuseArgs : tw::Params {
    tw::Arg handle{"handle"};
    tw::Arg value{"value"};
};
Ref refuse(PyObject *fn, RefuseArgs &a) {
    tw::widgets::refuse_line(fn, "probe", "change"_n, a.handle, a.value);
    return tw::none();
}

// ---------------------------------------------------------------- the widget idiom

// Parameters shared through a base struct: def prefixed(a, b=2, *, c=3).
struct SharedArgs : tw::Params {
    tw::Arg a{"a"};
    tw::Arg b{"b", 2};
};
struct PrefixedArgs : SharedArgs {
    tw::KwOnly c{"c", 3};
};
Ref prefixed(PyObject *, PrefixedArgs &p) { return tw::tuple({p.a, p.b, p.c}); }
tw::Coro prefixed_coro(tw::Ref, PrefixedArgs p) { co_return tw::tuple({p.a, p.b, p.c}); }

struct PairCaptures : tw::Captures {
    tw::Capture first{"first"};
    tw::Capture second{"second"};
};

// captured(): the closure's two captures by name, as (first, second).
Ref captured(PyObject *fn, tw::NoArgs &) {
    auto c = tw::captures<PairCaptures>(fn);
    return tw::tuple({c.first, c.second});
}

// with_locals(x): a closure of the local `captured` over (x, "two"),
// registered by define_with_locals; `leading` is its own first capture.
struct OneArg : tw::Params {
    tw::Arg x{"x"};
};
struct LeadingCaptures : tw::Captures {
    tw::Capture leading{"leading"};
};
Ref with_locals(PyObject *fn, OneArg &a) {
    auto c = tw::captures<LeadingCaptures>(fn);
    Ref inner = tw::closure<PairCaptures>(tw::local<captured>(fn), a.x, c.leading);
    return tw::tuple({inner, tw::call(inner)});
}

// items(iterable): list(iterable) through tw::iterate.
Ref items(PyObject *, OneArg &a) {
    Ref out = tw::list();
    for (const Ref &item : tw::iterate(a.x)) tw::append(out, item);
    return out;
}

constinit tw::widgets::Template kProbeTemplate{"<div>{{ data.x }}</div>"};

// stored_template(): the same str object on every call.
Ref stored_template(PyObject *, tw::NoArgs &) { return Ref::borrow(kProbeTemplate.get()); }

}  // namespace

TW_MODULE(_glueprobe, m) {
    // Functions that need this module: closures capturing it.
    auto with_module = [m](const tw::FnDef &def) {
        tw::set_global(m, def.name, tw::make_closure(tw::make_function(m, def), {m}));
    };
    with_module(tw::fn<make_function>("make_function"));
    with_module(tw::fn<relative_import>("import_from"));
    with_module(tw::fn<from_import_one>("from_import"));
    with_module(tw::fn<make_class>("make_class"));
    with_module(tw::fn<make_subclass>("make_subclass"));

    {
        const tw::FnDef locals[] = {tw::fn<captured>("captured")};
        Ref two = tw::str("two");
        const tw::Handle leading[] = {two};
        tw::define_with_locals<LeadingCaptures>(m, tw::fn<with_locals>("with_locals"), locals, leading);
    }
    tw::define(m, {
                      tw::fn<prefixed>("prefixed"),
                      tw::fn<prefixed_coro>("prefixed_coro"),
                      tw::fn<items>("items"),
                      tw::fn<stored_template>("stored_template"),
                      tw::fn<declared>("declared", "The parameters as a tuple."),
                      tw::fn<pair>("pair"),
                      tw::fn<shared_default>("shared_default"),
                      tw::fn<declared_coro>("declared_coro"),
                      tw::fn<await_value>("await_value"),
                      tw::fn<await_logged>("await_logged"),
                      tw::fn<swallow>("swallow"),
                      tw::fn<drain>("drain"),
                      tw::fn<fail>("fail"),
                      tw::fn<cxx_error>("cxx_error"),
                      tw::fn<wait_for_item>("wait_for_item"),
                      tw::gen<steps>("steps"),
                      tw::gen<managed>("managed"),
                      tw::fn<call_hook>("call_hook"),
                      tw::fn<import_name>("import_name"),
                      tw::fn<noop>("noop"),
                      tw::fn<no_attribute>("no_attribute"),
                      tw::fn<no_attribute_text>("no_attribute_text"),
                      tw::fn<set_no_attribute_as>("set_no_attribute_as"),
                      tw::fn<catch_exception>("catch_exception"),
                      tw::fn<try_finally>("try_finally"),
                      tw::fn<run_within>("run_within"),
                      tw::fn<getattr_opt>("getattr_opt"),
                      tw::fn<mapping_get>("mapping_get"),
                      tw::fn<call_kw_shapes>("call_kw_shapes"),
                      tw::fn<call_kw_x>("call_kw_x"),
                      tw::fn<call_kw_many>("call_kw_many"),
                      tw::fn<is_binding>("is_binding"),
                      tw::fn<differ>("differ"),
                      tw::fn<name_is>("name_is"),
                      tw::fn<interned>("interned"),
                      tw::fn<data_name>("data_name"),
                      tw::fn<import_attr>("import_attr"),
                      tw::fn<is_function>("is_function"),
                      tw::fn<split>("split"),
                      tw::fn<splitlines>("splitlines"),
                      tw::fn<strip3>("strip3"),
                      tw::fn<partition>("partition"),
                      tw::fn<rpartition>("rpartition"),
                      tw::fn<replace>("replace"),
                      tw::fn<length>("length"),
                      tw::fn<html_escape>("html_escape"),
                      tw::fn<lower_upper>("lower_upper"),
                      tw::fn<payload>("payload"),
                      tw::fn<names>("names"),
                      tw::fn<call_fixed>("call_fixed"),
                      tw::fn<call_no_names>("call_no_names"),
                      tw::fn<cell>("cell"),
                      tw::fn<super_call>("super_call"),
                      tw::fn<local_class>("local_class"),
                      tw::fn<add_tagged>("add_tagged"),
                      tw::fn<function_kind>("function_kind"),
                      tw::fn<kebab>("kebab"),
                      tw::fn<lowered>("lowered"),
                      tw::fn<lower_contains>("lower_contains"),
                      tw::fn<css_escape>("css_escape"),
                      tw::fn<positional_params>("positional_params"),
                      tw::fn<parameter_count>("parameter_count"),
                      tw::fn<bound_value>("bound_value"),
                      tw::fn<grid_spans>("grid_spans"),
                      tw::fn<escaped>("escaped"),
                      tw::fn<section_id>("section_id"),
                      tw::fn<keywords>("keywords"),
                      tw::fn<kebab_options>("kebab_options"),
                      tw::fn<among>("among"),
                      tw::fn<dropped>("dropped"),
                      tw::fn<refuse>("refuse"),
                  });
    tw::set_global(m, "inspect", tw::import("inspect"));
    tw::set_global(m, "uuid", tw::import("uuid"));

    Ref counter = tw::make_function(m, tw::fn<counter_call>("counter"));
    tw::set_global(m, "make_counter",
                   tw::make_closure(tw::make_function(m, tw::fn<make_counter>("make_counter")), {counter}));
    tw::set_global(m, "hook", Py_None);

    tw::FunctionBuilder(m, "raw_pair").arg("a").arg("b", tw::integer(0)).impl(raw_pair).def();
    tw::set_global(m, "bound", tw::steal(PyCFunction_NewEx(&bound_def, nullptr, tw::getattr(m, "__name__"_n).get())));

    tw::set_global(m, "Holder", tw::make_type(m, &holder_spec));
    tw::set_global(m, "DictHolder", tw::make_type(m, &dict_holder_spec, reinterpret_cast<PyObject *>(&PyDict_Type)));
    Ref fast = tw::make_type(m, &fast_spec);
    tw::compat::set_type_vectorcall(reinterpret_cast<PyTypeObject *>(fast.get()),
                                    tw::guarded_type_call<PyType_GenericNew, fast_init, fast_entry>);
    tw::set_global(m, "Fast", fast);

    Ref klass = tw::make_type(m, &klass_spec);
    tw::define_methods(m, klass, "Klass",
                       {
                           tw::fn<klass_describe>("describe"),
                           tw::fn<klass_hook>("hook"),
                       });
    tw::set_global(m, "Klass", klass);
}
