// Module tidewell.tw_ui.tag: the tag and the check tag.
//
// `tag(label, **kwargs)` draws a small labelled Element Plus tag (a check
// tag with `checked`): its settings travel in one options dict that the
// template spreads onto the component, the label is shown as text.  A click
// on the tag and a click on its close mark reach the server as "onclick" and
// "onclose"; each is registered only when the script gave its callback, and
// its handler passes the event on unchanged.
//
// Like a Python module it imports `vuetify` from the tw_core namespace at
// load and looks it up in its globals at call time.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kPlain{
    R"TW(<el-tag v-bind="data.options" :class="['mytag', data.css_name]" :style="data.style ? data.style : {}" \@click="onserver('onclick', $event)" \@close="onserver('onclose', $event)">{{ data.label }}</el-tag>)TW"};

constinit ui::Template kCheck{
    R"TW(<el-check-tag v-bind="data.options" :class="['mytag', data.css_name]" :style="data.style ? data.style : {}" \@click="onserver('onclick', $event)" \@close="onserver('onclose', $event)">{{ data.label }}</el-check-tag>)TW"};

// ---------------------------------------------------------------- the handlers

struct PassCaptures : tw::Captures {
    tw::Capture callback{"callback"};  // the script's onclick or onclose
};

// myonclick(event) and myonclose(event): the callback with the event,
// unchanged.  The tag has nothing to guard and no value to check.
Ref pass_on(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<PassCaptures>(fn);
    return ui::call_back(fn, c.callback, a.event);
}

// ---------------------------------------------------------------- tag

struct TagArgs : tw::Params {
    tw::Arg label{"label"};
    tw::VarKw kwargs{"kwargs"};
};

Ref flag(PyObject *kwargs, PyObject *name) { return tw::boolean(tw::truthy(tw::kwarg(kwargs, name, Py_False))); }

Ref tag(PyObject *fn, TagArgs &a) {
    PyObject *kwargs = a.kwargs;
    PyObject *onclick = tw::kwarg(kwargs, "onclick"_n, Py_None);
    PyObject *onclose = tw::kwarg(kwargs, "onclose"_n, Py_None);
    Ref checked = flag(kwargs, "checked"_n);
    Ref options = tw::dict({
        {"type"_n, tw::kwarg(kwargs, "type"_n, ""_n)},
        {"closable"_n, flag(kwargs, "closable"_n)},
        {"disable-transitions"_n, flag(kwargs, "disable_transitions"_n)},
        {"hit"_n, flag(kwargs, "hit"_n)},
        {"color"_n, tw::kwarg(kwargs, "color"_n, ""_n)},
        {"size"_n, tw::kwarg(kwargs, "size"_n, ""_n)},
        {"effect"_n, tw::kwarg(kwargs, "effect"_n, "light"_n)},
        {"round"_n, flag(kwargs, "round"_n)},
        {"checked"_n, checked},
    });
    PyObject *class_name = tw::kwarg(kwargs, "className"_n, ""_n);
    Ref data = tw::dict({
        {"options"_n, options},
        {"label"_n, a.label},
        {"css_name"_n, tw::kwarg(kwargs, "css_name"_n, class_name)},
        {"style"_n, tw::kwarg(kwargs, "style"_n, ""_n)},
    });
    Ref handlers = tw::dict();
    if (tw::truthy(onclick)) {
        tw::setitem(handlers, "onclick"_n, tw::closure<PassCaptures>(tw::local(fn, "myonclick"), onclick));
    }
    if (tw::truthy(onclose)) {
        tw::setitem(handlers, "onclose"_n, tw::closure<PassCaptures>(tw::local(fn, "myonclose"), onclose));
    }
    const ui::Template &tpl = checked.get() == Py_True ? kCheck : kPlain;
    return ui::make_widget(fn, tpl, {}, tw::names<"data", "handlers">(), {data, handlers});
}

}  // namespace

TW_MODULE(tag, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`tag`: a labelled tag or check tag that reports clicks (\"onclick\") and its\n"
                           "close mark (\"onclose\")."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    const tw::FnDef locals[] = {
        tw::fn<pass_on>("myonclick", "Call `onclick` with the click event."),
        tw::fn<pass_on>("myonclose", "Call `onclose` with the close event."),
    };
    tw::define_with_locals(m,
                           tw::fn<tag>("tag",
                                       "A tag showing `label` (a check tag with `checked`); `onclick` and `onclose`\n"
                                       "receive the click and close events."),
                           locals);
}
