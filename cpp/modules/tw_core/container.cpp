// Module tidewell.tw_core.container: section contexts of container widgets.
//
//   PlaceHolder    base class with sixteen shortcut methods; each opens the
//                  section, calls the package's widget function of the same
//                  name (looked up on `tidewell` at call time) and closes the
//                  section again
//   inner_context  one section of a container component: a `with` block (or
//                  start/end) pushes the record {"id", "owner", "index",
//                  "sec_id"} onto the session's container stack and pops it
//
// At load the module imports `getcm` from the tw_core package namespace and
// keeps it as a module global; every use looks it up there again, so it can
// be replaced at run time.
#include "tw/capi.hpp"
#include "tw/function.hpp"
#include "tw/module.hpp"

#include <initializer_list>

namespace py = pybind11;
using namespace tw::literals;

namespace {

// Instances keep everything in their __dict__.
using Layout = tw::DictLayout<>;

// getcm().container_stack, with `getcm` looked up among the module globals now.
py::object container_stack(PyObject *fn) {
    py::object cm = tw::call(tw::fn_global(fn, "getcm"_n));
    return tw::getattr(cm, "container_stack"_n);
}

// ---------------------------------------------------------------------------
// inner_context
// ---------------------------------------------------------------------------

// __init__(self, owner_cid, index, sec_id=None, owner="columns")
py::object ic_init(PyObject *fn, tw::Args &a) {
    PyObject *self = a[0];
    // super().__init__() of the defining class (inner_context).
    PyObject *cls = tw::capture(fn, 0);
    PyObject *sargs[] = {cls, self};
    py::object sup = tw::steal(
        PyObject_Vectorcall(reinterpret_cast<PyObject *>(&PySuper_Type), sargs, 2, nullptr));
    tw::call_method(sup, "__init__"_n);
    tw::setattr(self, "id"_n, a[1]);
    tw::setattr(self, "index"_n, a[2]);
    tw::setattr(self, "sec_id"_n, a[3]);
    tw::setattr(self, "owner"_n, a[4]);
    return py::none();
}

// start(self): push a new container-stack record; returns self.id.
py::object ic_start(PyObject *fn, tw::Args &a) {
    PyObject *self = a[0];
    py::object record = tw::steal(PyDict_New());
    tw::setitem(record, "id"_n, tw::getattr(self, "id"_n));
    tw::setitem(record, "owner"_n, tw::getattr(self, "owner"_n));
    tw::setitem(record, "index"_n, tw::getattr(self, "index"_n));
    tw::setitem(record, "sec_id"_n, tw::getattr(self, "sec_id"_n));
    py::object stack = container_stack(fn);
    tw::call_method(stack, "append"_n, record);
    return tw::getattr(self, "id"_n);
}

// end(self): pop the top entry of the container stack, whatever it is.
py::object ic_end(PyObject *fn, tw::Args &) {
    py::object stack = container_stack(fn);
    tw::call_method(stack, "pop"_n);
    return py::none();
}

// __enter__(self): self.start(), then self.id.
py::object ic_enter(PyObject *, tw::Args &a) {
    tw::call_method(a[0], "start"_n);
    return tw::getattr(a[0], "id"_n);
}

// __exit__(self, exc_type, exc_val, exc_tb): self.end(); never suppresses.
py::object ic_exit(PyObject *, tw::Args &a) {
    tw::call_method(a[0], "end"_n);
    return py::none();
}

// ---------------------------------------------------------------------------
// PlaceHolder shortcuts
// ---------------------------------------------------------------------------

// What a `with` block on `self` around `tidewell.<name>(*args, **kwargs)`
// does, with `from tidewell import <name>` made afresh at every call: enter,
// import and call, exit (also on an exception, which passes on unless
// __exit__ returns true).
py::object run_in_section(PyObject *self, PyObject *name, py::handle args, py::handle kwargs) {
    return tw::run_within(self, [&] {
        py::object widget = tw::import_name(nullptr, "tidewell", name);
        return tw::steal(PyObject_Call(widget.ptr(), args.ptr(),
                                       kwargs && PyDict_GET_SIZE(kwargs.ptr()) ? kwargs.ptr() : nullptr));
    });
}

py::object tuple_of(std::initializer_list<PyObject *> items) {
    py::object t = tw::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (PyObject *o : items) PyTuple_SET_ITEM(t.ptr(), i++, Py_NewRef(o));
    return t;
}

inline bool is_empty_str(PyObject *o) { return PyUnicode_Check(o) && PyUnicode_GET_LENGTH(o) == 0; }

inline bool has_key(PyObject *d, PyObject *key) { return tw::check(PyDict_Contains(d, key)) != 0; }

// Argument slots: a[0] is self, then the parameters in declaration order
// (a *args tuple and a **kwargs dict take one slot each).

// button(self, *args, **kwargs)
py::object sc_button(PyObject *, tw::Args &a) { return run_in_section(a[0], "button"_n, a[1], a[2]); }

// image(self, src="", **kwargs)
py::object sc_image(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "image"_n, tuple_of({a[1]}), a[2]);
}

// icon(self, name, size=16, color="", icon_set="mdi"): the package's icon
// takes the name and reads size and color from its keywords; it knows no
// icon set.
py::object sc_icon(PyObject *, tw::Args &a) {
    py::object kw = tw::steal(PyDict_New());
    tw::setitem(kw, "size"_n, a[2]);
    tw::setitem(kw, "color"_n, a[3]);
    return run_in_section(a[0], "icon"_n, tuple_of({a[1]}), kw);
}

// chip(self, title, value="", onclose=None)
py::object sc_chip(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "chip"_n, tuple_of({a[1], a[2], a[3]}), {});
}

// listitem(self, title, onclick=None)
py::object sc_listitem(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "listitem"_n, tuple_of({a[1], a[2]}), {});
}

py::object markdown_call(tw::Args &a, PyObject *name) {
    py::object kw = tw::steal(PyDict_New());
    tw::setitem(kw, "handlers"_n, a[2]);
    return run_in_section(a[0], name, tuple_of({a[1]}), kw);
}

// markdown(self, html, handlers=None) / md(...)
py::object sc_markdown(PyObject *, tw::Args &a) { return markdown_call(a, "markdown"_n); }
py::object sc_md(PyObject *, tw::Args &a) { return markdown_call(a, "md"_n); }

// metric(self, label="", value="", delta="", delta_color="")
py::object sc_metric(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "metric"_n, tuple_of({a[1], a[2], a[3], a[4]}), {});
}

// plotly_chart(self, fig="", **kwargs)
py::object sc_plotly_chart(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "plotly_chart"_n, tuple_of({a[1]}), a[2]);
}

// spacer(self)
py::object sc_spacer(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "spacer"_n, tuple_of({}), {});
}

// pickbox(self, items, value="", **kwargs): the value goes on as the keyword
// `value`; left at its default it is not passed, so that an `index` keyword
// chooses the initial value.
py::object sc_pickbox(PyObject *, tw::Args &a) {
    PyObject *kw = a[3];
    if (!is_empty_str(a[2])) tw::setitem(kw, "value"_n, a[2]);
    return run_in_section(a[0], "pickbox"_n, tuple_of({a[1]}), kw);
}

// text(self, text_str, **kwargs)
py::object sc_text(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "text"_n, tuple_of({a[1]}), a[2]);
}

// text_input(self, feature="", **kwargs): `feature` is the label text unless
// the keywords name one (`label`, else `title`).
py::object sc_text_input(PyObject *, tw::Args &a) {
    PyObject *kw = a[2];
    if (!is_empty_str(a[1]) && !has_key(kw, "label"_n) && !has_key(kw, "title"_n))
        tw::setitem(kw, "label"_n, a[1]);
    return run_in_section(a[0], "text_input"_n, tuple_of({}), kw);
}

// template(self, template_str, **kwargs)
py::object sc_template(PyObject *, tw::Args &a) {
    return run_in_section(a[0], "template"_n, tuple_of({a[1]}), a[2]);
}

// write(self, *args, **kwargs)
py::object sc_write(PyObject *, tw::Args &a) { return run_in_section(a[0], "write"_n, a[1], a[2]); }

// upload(self, label="Upload ...", onsucess=None, **kwargs): the success
// callback goes on as the keyword `onsuccess` (unless that keyword is given
// itself); the upload widget has no label, so `label` is not passed on.
py::object sc_upload(PyObject *, tw::Args &a) {
    PyObject *kw = a[3];
    if (a[2] != Py_None && !has_key(kw, "onsuccess"_n)) tw::setitem(kw, "onsuccess"_n, a[2]);
    return run_in_section(a[0], "upload"_n, tuple_of({}), kw);
}

// PlaceHolder.__init__(self): nothing to set up.
py::object ph_init(PyObject *, tw::Args &) { return py::none(); }

auto ph_slots = Layout::slots({
    {Py_tp_doc, const_cast<char *>("基础容器类，提供组件内容的挂载点")},
});

PyType_Spec ph_spec = Layout::spec("tidewell.tw_core.container.PlaceHolder", ph_slots.data());

// The subclass adds no storage of its own.
PyType_Slot ic_slots[] = {
    {Py_tp_doc, const_cast<char *>("上下文管理类，用于组件内容的动态挂载和容器栈管理")},
    {Py_tp_traverse, reinterpret_cast<void *>(Layout::traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(Layout::clear)},
    {0, nullptr},
};

PyType_Spec ic_spec = {
    "tidewell.tw_core.container.inner_context",
    0,
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    ic_slots,
};

}  // namespace

TW_MODULE(container, m) {
    // from . import getcm  (the tw_core package namespace)
    tw::from_import(m, ".", {"getcm"});

    // ---- PlaceHolder
    py::object ph = tw::make_type(m, &ph_spec);
    struct Shortcut {
        const char *name;
        const char *doc;
        void (*params)(tw::FunctionBuilder &);
        tw::Impl impl;
    };
    static const Shortcut shortcuts[] = {
        {"button", "Create a button inside this section (the package's button).",
         [](tw::FunctionBuilder &b) { b.varargs("args").varkw("kwargs"); }, sc_button},
        {"image", "Create an image inside this section (the package's image).",
         [](tw::FunctionBuilder &b) { b.arg("src", py::str("")).varkw("kwargs"); }, sc_image},
        {"icon", "Create an icon inside this section (the package's icon).",
         [](tw::FunctionBuilder &b) {
             b.arg("name").arg("size", py::int_(16)).arg("color", py::str("")).arg("icon_set", py::str("mdi"));
         },
         sc_icon},
        {"chip", "Create a chip inside this section (the package's chip).",
         [](tw::FunctionBuilder &b) { b.arg("title").arg("value", py::str("")).arg("onclose", py::none()); },
         sc_chip},
        {"listitem", "Create a list item inside this section (the package's listitem).",
         [](tw::FunctionBuilder &b) { b.arg("title").arg("onclick", py::none()); }, sc_listitem},
        {"markdown", "Create a markdown text inside this section (the package's markdown).",
         [](tw::FunctionBuilder &b) { b.arg("html").arg("handlers", py::none()); }, sc_markdown},
        {"md", "Create a markdown text inside this section (the package's md).",
         [](tw::FunctionBuilder &b) { b.arg("html").arg("handlers", py::none()); }, sc_md},
        {"metric", "Create a metric inside this section (the package's metric).",
         [](tw::FunctionBuilder &b) {
             b.arg("label", py::str("")).arg("value", py::str("")).arg("delta", py::str("")).arg("delta_color", py::str(""));
         },
         sc_metric},
        {"plotly_chart", "Create a chart inside this section (the package's plotly_chart).",
         [](tw::FunctionBuilder &b) { b.arg("fig", py::str("")).varkw("kwargs"); }, sc_plotly_chart},
        {"spacer", "Create a spacer inside this section (the package's spacer).",
         [](tw::FunctionBuilder &) {}, sc_spacer},
        {"pickbox", "Create a pickbox inside this section (the package's pickbox).",
         [](tw::FunctionBuilder &b) { b.arg("items").arg("value", py::str("")).varkw("kwargs"); }, sc_pickbox},
        {"text", "Create a text inside this section (the package's text).",
         [](tw::FunctionBuilder &b) { b.arg("text_str").varkw("kwargs"); }, sc_text},
        {"text_input", "Create a text input inside this section (the package's text_input).",
         [](tw::FunctionBuilder &b) { b.arg("feature", py::str("")).varkw("kwargs"); }, sc_text_input},
        {"template", "Create a widget of a Vue template inside this section (the package's template).",
         [](tw::FunctionBuilder &b) { b.arg("template_str").varkw("kwargs"); }, sc_template},
        {"write", "Write markdown text inside this section (the package's write).",
         [](tw::FunctionBuilder &b) { b.varargs("args").varkw("kwargs"); }, sc_write},
        {"upload", "Create an upload widget inside this section (the package's upload).",
         [](tw::FunctionBuilder &b) {
             b.arg("label", py::str("Upload ...")).arg("onsucess", py::none()).varkw("kwargs");
         },
         sc_upload},
    };

    ph.attr("__init__") = tw::FunctionBuilder(m, "__init__").method("PlaceHolder").impl(ph_init).build();
    for (const Shortcut &s : shortcuts) {
        tw::FunctionBuilder b(m, s.name);
        b.method("PlaceHolder").doc(s.doc);
        s.params(b);
        ph.attr(s.name) = b.impl(s.impl).build();
    }
    m.attr("PlaceHolder") = ph;

    // ---- inner_context
    py::object ic = tw::make_type(m, &ic_spec, ph);
    {
        py::object proto = tw::FunctionBuilder(m, "__init__")
                               .method("inner_context")
                               .arg("owner_cid")
                               .arg("index")
                               .arg("sec_id", py::none())
                               .arg("owner", py::str("columns"))
                               .impl(ic_init)
                               .build();
        ic.attr("__init__") = tw::make_closure(proto, {ic});
    }
    struct Method {
        const char *name;
        const char *doc;
        bool exit_params;
        tw::Impl impl;
    };
    static const Method methods[] = {
        {"__enter__", "Open the section (start()); returns the owner's component id.", false, ic_enter},
        {"__exit__", "Close the section (end()); never suppresses an exception.", true, ic_exit},
        {"start", "Push this section's container-stack record; returns the owner's component id.",
         false, ic_start},
        {"end", "Pop the top entry of the container stack.", false, ic_end},
    };
    for (const Method &mt : methods) {
        tw::FunctionBuilder b(m, mt.name);
        b.method("inner_context").doc(mt.doc);
        if (mt.exit_params) b.arg("exc_type").arg("exc_val").arg("exc_tb");
        ic.attr(mt.name) = b.impl(mt.impl).build();
    }
    m.attr("inner_context") = ic;
}
