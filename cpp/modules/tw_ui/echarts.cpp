// Module tidewell.tw_ui.echarts: an ECharts option shown as a chart.
//
// `echarts(option=None, width="100%", height="400px", border=True,
// handlers=None, **kwargs)` registers one "echarts" component whose content is
// {"option", "width", "height", "border"} (stored as given; a new empty dict
// when the option is None) and returns the chart handle, an instance of
// `myprops` (a `props` subclass):
//
//   handle.option / width / height / border     read the content; a write stores and pushes
//   handle.update_option(option)                the same as writing `option`
//   handle.resize() / handle.clear()            "call_method" {"cid", "method"} to the browser
//   handle.on_click(handler)                    the record's "click" handler (nothing pushed)
//
// Every operation but resize and clear finds the record anew through `getcm`
// of the calling context, so a handle works from any thread of its session
// and fails with the manager's KeyError once its page was dropped.
//
// Loading binds `getcm` and `send_message` from the `tw_core` namespace and
// `props` from `tw_core.component` (looked up at call time); it prints
// nothing and sends nothing.
#include "tw/glue.hpp"

#include <string>

using namespace tw::literals;
using tw::Ref;

namespace {

// ---------------------------------------------------------------- the record

// getcm().components[self.id]
Ref record_of(PyObject *fn, PyObject *self) { return tw::widgets::live_record(fn, self); }

// ---------------------------------------------------------------- myprops

struct InitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg res{"res"};
};

// __init__(self, res): props.__init__(self, res); capture 0 is the base class.
struct InitCaptures : tw::Captures {
    tw::Capture base{"base"};  // the class myprops derives from
};

Ref init(PyObject *fn, InitArgs &a) {
    Ref base_init = tw::getattr(tw::captures<InitCaptures>(fn).base, "__init__"_n);
    tw::call(base_init, a.self, a.res);
    return tw::none();
}

using tw::SelfArgs;

struct ValueArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value"};
};

// The content keys behind the four properties.
PyObject *content_key(int k) {
    switch (k) {
        case 0: return "option"_n;
        case 1: return "width"_n;
        case 2: return "height"_n;
        default: return "border"_n;
    }
}

template <int K>
Ref get_content(PyObject *fn, SelfArgs &a) {
    Ref content = tw::getitem(record_of(fn, a.self), "content"_n);
    return tw::getitem(content, content_key(K));
}

template <int K>
Ref set_content(PyObject *fn, ValueArgs &a) {
    Ref content = tw::getitem(record_of(fn, a.self), "content"_n);
    tw::setitem(content, content_key(K), a.value);
    tw::call_method(a.self, "update_cm"_n);
    return tw::none();
}

struct OptionArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg option{"option"};
};

// update_option(option): self.option = option
Ref update_option(PyObject *, OptionArgs &a) {
    tw::setattr(a.self, "option"_n, a.option);
    return tw::none();
}

// send_message("call_method", {"cid": self.id, "method": <method>})
Ref call_method_in_browser(PyObject *fn, PyObject *self, PyObject *method) {
    tw::widgets::send_method(fn, self, method);
    return tw::none();
}

Ref resize(PyObject *fn, SelfArgs &a) { return call_method_in_browser(fn, a.self, "resize"_n); }

Ref clear(PyObject *fn, SelfArgs &a) { return call_method_in_browser(fn, a.self, "clear"_n); }

struct HandlerArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg handler{"handler"};
};

// on_click(handler): the record's handlers["click"] (a new dict first when the
// record has none); pushes nothing.
Ref on_click(PyObject *fn, HandlerArgs &a) {
    Ref record = record_of(fn, a.self);
    Ref current = tw::call_method(record, "get"_n, "handlers"_n, Py_None);
    if (current.is_none()) tw::setitem(record, "handlers"_n, tw::dict());
    Ref handlers = tw::getitem(record, "handlers"_n);
    tw::setitem(handlers, "click"_n, a.handler);
    return tw::none();
}

// The class `myprops` over `base` (props), made once when the module loads.
Ref make_myprops(PyObject *m, PyObject *base) {
    const char *q = "echarts.<locals>.myprops";
    const tw::FnDef methods[] = {
        tw::fn<update_option>("update_option", "Replace the option (as assigning `option`)."),
        tw::fn<resize>("resize", "Ask the browser to resize the chart to its box."),
        tw::fn<clear>("clear", "Ask the browser to clear the chart (the record keeps its option)."),
        tw::fn<on_click>("on_click", "Call `handler` when the chart is clicked (the \"click\" event)."),
    };
    Ref ns = tw::method_namespace(m, q, methods);
    auto prop = [&](const tw::FnDef &get, const tw::FnDef &set) { return tw::make_property(m, q, get, set); };
    tw::update(
        ns,
        {
            {"__init__"_n,
             tw::closure<InitCaptures>(tw::make_function(m, tw::fn<init>("__init__", "Hand the record to props."),
                                                         (std::string(q) + ".__init__").c_str()),
                                       base)},
            {"option"_n,
             prop(tw::fn<get_content<0>>(
                      "option", "The ECharts option (the stored object); assigning stores it and pushes the record."),
                  tw::fn<set_content<0>>("option"))},
            {"width"_n,
             prop(tw::fn<get_content<1>>(
                      "width", "Width of the chart box (CSS text); assigning stores it and pushes the record."),
                  tw::fn<set_content<1>>("width"))},
            {"height"_n,
             prop(tw::fn<get_content<2>>(
                      "height", "Height of the chart box (CSS text); assigning stores it and pushes the record."),
                  tw::fn<set_content<2>>("height"))},
            {"border"_n,
             prop(tw::fn<get_content<3>>("border", "Border flag; assigning stores it and pushes the record."),
                  tw::fn<set_content<3>>("border"))},
        });
    Ref cls = tw::make_class(m, "myprops", "Chart handle: the props of one \"echarts\" component.", ns, base);
    tw::setattr(cls, "__qualname__"_n, tw::str(q));
    return cls;
}

// ---------------------------------------------------------------- echarts

struct EchartsCaptures : tw::Captures {
    tw::Capture myprops{"myprops"};  // the class of chart handles
};

struct EchartsArgs : tw::Params {
    tw::Arg option{"option", nullptr};
    tw::Arg width{"width", "100%"};
    tw::Arg height{"height", "400px"};
    tw::Arg border{"border", true};
    tw::Arg handlers{"handlers", nullptr};
    tw::VarKw kwargs{"kwargs"};
};

// capture 0: the class myprops.
Ref echarts(PyObject *fn, EchartsArgs &a) {
    Ref option = a.option.is_none() ? tw::dict() : a.option.ref();
    Ref content = tw::dict({
        {"option"_n, option},
        {"width"_n, a.width},
        {"height"_n, a.height},
        {"border"_n, a.border},
    });
    Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
    // add_component("echarts", content=..., handlers=..., **kwargs)
    Ref record = tw::call_kw(tw::getattr(manager, "add_component"_n), {"echarts"_n}, tw::names<"content", "handlers">(),
                             {content, a.handlers}, a.kwargs);
    return tw::call(tw::captures<EchartsCaptures>(fn).myprops, record);
}

}  // namespace

TW_MODULE(echarts, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The ECharts component: `echarts(option, width, height, border, handlers)`\n"
                           "shows an option as a chart and returns its handle."));
    tw::from_import(m, "..tw_core", {"getcm", "send_message"});
    tw::from_import(m, "..tw_core.component", {"props"});

    Ref base = tw::getattr(m, "props"_n);
    Ref myprops = make_myprops(m, base);
    const tw::Handle leading[] = {myprops};
    tw::define_with_locals<EchartsCaptures>(
        m,
        tw::fn<echarts>("echarts",
                        "Show the ECharts `option` as a chart (an \"echarts\" component) in the open\n"
                        "container, in a box of `width` x `height` (CSS sizes) with a border when\n"
                        "`border`.  `handlers` maps event names to callables (the click is \"click\");\n"
                        "other keywords go to the component manager.  Returns the chart handle:\n"
                        "option, width, height, border, update_option, resize, clear, on_click."),
        {}, leading);
}
