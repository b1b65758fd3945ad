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
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;

namespace {

// Instances keep everything in their __dict__.
using Layout = tw::DictLayout<>;

// getcm().container_stack, with `getcm` looked up among the module globals now.
Ref container_stack(PyObject *fn) {
    Ref cm = tw::call(tw::fn_global(fn, "getcm"_n));
    return tw::getattr(cm, "container_stack"_n);
}

using tw::SelfArgs;

// ---------------------------------------------------------------------------
// inner_context
// ---------------------------------------------------------------------------

// __init__(self, owner_cid, index, sec_id=None, owner="columns"); a closure
// over inner_context (tw::ClassCaptures) for super().
struct IcInitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg owner_cid{"owner_cid"};
    tw::Arg index{"index"};
    tw::Arg sec_id{"sec_id", nullptr};
    tw::Arg owner{"owner", "columns"};
};

Ref ic_init(PyObject *fn, IcInitArgs &a) {
    // super().__init__() of the defining class (inner_context).
    tw::call_method(tw::super(tw::captures<tw::ClassCaptures>(fn).cls, a.self), "__init__"_n);
    tw::setattr(a.self, "id"_n, a.owner_cid);
    tw::setattr(a.self, "index"_n, a.index);
    tw::setattr(a.self, "sec_id"_n, a.sec_id);
    tw::setattr(a.self, "owner"_n, a.owner);
    return tw::none();
}

// start(self): push a new container-stack record; returns self.id.
Ref ic_start(PyObject *fn, SelfArgs &a) {
    Ref record = tw::dict({
        {"id"_n, tw::getattr(a.self, "id"_n)},
        {"owner"_n, tw::getattr(a.self, "owner"_n)},
        {"index"_n, tw::getattr(a.self, "index"_n)},
        {"sec_id"_n, tw::getattr(a.self, "sec_id"_n)},
    });
    tw::call_method(container_stack(fn), "append"_n, record);
    return tw::getattr(a.self, "id"_n);
}

// end(self): pop the top entry of the container stack, whatever it is.
Ref ic_end(PyObject *fn, SelfArgs &) {
    tw::call_method(container_stack(fn), "pop"_n);
    return tw::none();
}

// __enter__(self): self.start(), then self.id.
Ref ic_enter(PyObject *, SelfArgs &a) {
    tw::call_method(a.self, "start"_n);
    return tw::getattr(a.self, "id"_n);
}

// __exit__(self, exc_type, exc_val, exc_tb): self.end(); never suppresses.
struct ExitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg exc_type{"exc_type"};
    tw::Arg exc_val{"exc_val"};
    tw::Arg exc_tb{"exc_tb"};
};

Ref ic_exit(PyObject *, ExitArgs &a) {
    tw::call_method(a.self, "end"_n);
    return tw::none();
}

// ---------------------------------------------------------------------------
// PlaceHolder shortcuts
// ---------------------------------------------------------------------------

// What a `with` block on `self` around `tidewell.<name>(*args, **kwargs)`
// does, with `from tidewell import <name>` made afresh at every call: enter,
// import and call, exit (also on an exception, which passes on unless
// __exit__ returns true).  `kwargs` may be empty (no keywords).
Ref run_in_section(PyObject *self, PyObject *name, tw::Handle args, tw::Handle kwargs = {}) {
    return tw::run_within(self, [&] {
        Ref widget = tw::import_name(nullptr, "tidewell", name);
        return tw::call_star(widget, args, kwargs && PyDict_GET_SIZE(kwargs.get()) != 0 ? kwargs : tw::Handle());
    });
}

inline bool is_empty_str(PyObject *o) { return PyUnicode_Check(o) && PyUnicode_GET_LENGTH(o) == 0; }

inline bool has_key(PyObject *d, PyObject *key) { return tw::check(PyDict_Contains(d, key)) != 0; }

// button(self, *args, **kwargs)
struct ButtonArgs : tw::Params {
    tw::Arg self{"self"};
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_button(PyObject *, ButtonArgs &a) { return run_in_section(a.self, "button"_n, a.args, a.kwargs); }

// image(self, src="", **kwargs)
struct ImageArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg src{"src", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_image(PyObject *, ImageArgs &a) { return run_in_section(a.self, "image"_n, tw::tuple({a.src}), a.kwargs); }

// icon(self, name, size=16, color="", icon_set="mdi"): the package's icon
// takes the name and reads size and color from its keywords; it knows no
// icon set.
struct IconArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg name{"name"};
    tw::Arg size{"size", 16};
    tw::Arg color{"color", ""};
    tw::Arg icon_set{"icon_set", "mdi"};
};

Ref sc_icon(PyObject *, IconArgs &a) {
    return run_in_section(a.self, "icon"_n, tw::tuple({a.name}), tw::dict({{"size"_n, a.size}, {"color"_n, a.color}}));
}

// chip(self, title, value="", onclose=None)
struct ChipArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg title{"title"};
    tw::Arg value{"value", ""};
    tw::Arg onclose{"onclose", nullptr};
};

Ref sc_chip(PyObject *, ChipArgs &a) {
    return run_in_section(a.self, "chip"_n, tw::tuple({a.title, a.value, a.onclose}));
}

// listitem(self, title, onclick=None)
struct ListitemArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg title{"title"};
    tw::Arg onclick{"onclick", nullptr};
};

Ref sc_listitem(PyObject *, ListitemArgs &a) {
    return run_in_section(a.self, "listitem"_n, tw::tuple({a.title, a.onclick}));
}

// markdown(self, html, handlers=None) / md(...)
struct MarkdownArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg html{"html"};
    tw::Arg handlers{"handlers", nullptr};
};

Ref markdown_call(MarkdownArgs &a, PyObject *name) {
    return run_in_section(a.self, name, tw::tuple({a.html}), tw::dict({{"handlers"_n, a.handlers}}));
}

Ref sc_markdown(PyObject *, MarkdownArgs &a) { return markdown_call(a, "markdown"_n); }
Ref sc_md(PyObject *, MarkdownArgs &a) { return markdown_call(a, "md"_n); }

// metric(self, label="", value="", delta="", delta_color="")
struct MetricArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg label{"label", ""};
    tw::Arg value{"value", ""};
    tw::Arg delta{"delta", ""};
    tw::Arg delta_color{"delta_color", ""};
};

Ref sc_metric(PyObject *, MetricArgs &a) {
    return run_in_section(a.self, "metric"_n, tw::tuple({a.label, a.value, a.delta, a.delta_color}));
}

// plotly_chart(self, fig="", **kwargs)
struct PlotlyChartArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg fig{"fig", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_plotly_chart(PyObject *, PlotlyChartArgs &a) {
    return run_in_section(a.self, "plotly_chart"_n, tw::tuple({a.fig}), a.kwargs);
}

// spacer(self)
Ref sc_spacer(PyObject *, SelfArgs &a) { return run_in_section(a.self, "spacer"_n, tw::tuple()); }

// ---- pickbox(self, items, value="", **kwargs): the value goes on as the
// keyword `value`; left at its default it is not passed, so that an `index`
// keyword chooses the initial value.
struct PickboxArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg items{"items"};
    tw::Arg value{"value", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_pickbox(PyObject *, PickboxArgs &a) {
    if (!is_empty_str(a.value)) tw::setitem(a.kwargs, "value"_n, a.value);
    return run_in_section(a.self, "pickbox"_n, tw::tuple({a.items}), a.kwargs);
}

// text(self, text_str, **kwargs)
struct TextArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg text_str{"text_str"};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_text(PyObject *, TextArgs &a) { return run_in_section(a.self, "text"_n, tw::tuple({a.text_str}), a.kwargs); }

// ---- text_input(self, feature="", **kwargs): `feature` is the label text
// unless the keywords name one (`label`, else `title`).
struct TextInputArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg feature{"feature", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_text_input(PyObject *, TextInputArgs &a) {
    if (!is_empty_str(a.feature) && !has_key(a.kwargs, "label"_n) && !has_key(a.kwargs, "title"_n))
        tw::setitem(a.kwargs, "label"_n, a.feature);
    return run_in_section(a.self, "text_input"_n, tw::tuple(), a.kwargs);
}

// template(self, template_str, **kwargs)
struct TemplateArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg template_str{"template_str"};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_template(PyObject *, TemplateArgs &a) {
    return run_in_section(a.self, "template"_n, tw::tuple({a.template_str}), a.kwargs);
}

// write(self, *args, **kwargs)
Ref sc_write(PyObject *, ButtonArgs &a) { return run_in_section(a.self, "write"_n, a.args, a.kwargs); }

// upload(self, label="Upload ...", onsucess=None, **kwargs): the success
// callback goes on as the keyword `onsuccess` (unless that keyword is given
// itself); the upload widget has no label, so `label` is not passed on.
struct UploadArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg label{"label", "Upload ..."};
    tw::Arg onsucess{"onsucess", nullptr};
    tw::VarKw kwargs{"kwargs"};
};

Ref sc_upload(PyObject *, UploadArgs &a) {
    if (!a.onsucess.is_none() && !has_key(a.kwargs, "onsuccess"_n)) tw::setitem(a.kwargs, "onsuccess"_n, a.onsucess);
    return run_in_section(a.self, "upload"_n, tw::tuple(), a.kwargs);
}

// PlaceHolder.__init__(self): nothing to set up.
Ref ph_init(PyObject *, SelfArgs &) { return tw::none(); }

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
    tw::set_global(m, "__doc__", tw::str("Section contexts of container widgets: `PlaceHolder` and `inner_context`."));
    // from . import getcm  (the tw_core package namespace)
    tw::from_import(m, ".", {"getcm"});

    // ---- PlaceHolder
    Ref ph = tw::make_type(m, &ph_spec);
    const tw::FnDef ph_methods[] = {
        tw::fn<ph_init>("__init__"),
        tw::fn<sc_button>("button", "Create a button inside this section (the package's button)."),
        tw::fn<sc_image>("image", "Create an image inside this section (the package's image)."),
        tw::fn<sc_icon>("icon", "Create an icon inside this section (the package's icon)."),
        tw::fn<sc_chip>("chip", "Create a chip inside this section (the package's chip)."),
        tw::fn<sc_listitem>("listitem", "Create a list item inside this section (the package's listitem)."),
        tw::fn<sc_markdown>("markdown", "Create a markdown text inside this section (the package's markdown)."),
        tw::fn<sc_md>("md", "Create a markdown text inside this section (the package's md)."),
        tw::fn<sc_metric>("metric", "Create a metric inside this section (the package's metric)."),
        tw::fn<sc_plotly_chart>("plotly_chart", "Create a chart inside this section (the package's plotly_chart)."),
        tw::fn<sc_spacer>("spacer", "Create a spacer inside this section (the package's spacer)."),
        tw::fn<sc_pickbox>("pickbox", "Create a pickbox inside this section (the package's pickbox)."),
        tw::fn<sc_text>("text", "Create a text inside this section (the package's text)."),
        tw::fn<sc_text_input>("text_input", "Create a text input inside this section (the package's text_input)."),
        tw::fn<sc_template>("template",
                            "Create a widget of a Vue template inside this section (the package's template)."),
        tw::fn<sc_write>("write", "Write markdown text inside this section (the package's write)."),
        tw::fn<sc_upload>("upload", "Create an upload widget inside this section (the package's upload)."),
    };
    tw::define_methods(m, ph, "PlaceHolder", ph_methods);
    tw::set_global(m, "PlaceHolder", ph);

    // ---- inner_context
    Ref ic = tw::make_type(m, &ic_spec, ph);
    tw::define_method_closure(m, ic, "inner_context", tw::fn<ic_init>("__init__"), {ic});
    const tw::FnDef ic_methods[] = {
        tw::fn<ic_enter>("__enter__", "Open the section (start()); returns the owner's component id."),
        tw::fn<ic_exit>("__exit__", "Close the section (end()); never suppresses an exception."),
        tw::fn<ic_start>("start", "Push this section's container-stack record; returns the owner's component id."),
        tw::fn<ic_end>("end", "Pop the top entry of the container stack."),
    };
    tw::define_methods(m, ic, "inner_context", ic_methods);
    tw::set_global(m, "inner_context", ic);
}
