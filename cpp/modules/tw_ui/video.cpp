// Module tidewell.tw_ui.video: the plain video player.
//
// `video(src="", **kwargs)` registers one "video" component whose content is
// {"src", "options"}: the options are the call's keyword dict itself with
// "src" added at its end, the source given unchanged (a URL: the browser
// loads it as it is).  It returns a handle of a class `myprops` made anew per
// call (a `props` subclass) whose `src` reads the live options; assigning it
// stores the value and pushes the record.
#include "tw/glue.hpp"

#include <string>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

struct ResArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg res{"res"};
};

Ref init(PyObject *fn, ResArgs &a) {
    ui::init_handle(fn, a.self, a.res, "_myprops__video"_n);
    return tw::none();
}

Ref get_src(PyObject *fn, tw::SelfArgs &a) {
    Ref v = tw::getitem(ui::live_options(fn, a.self), "src"_n);
    tw::setattr(a.self, "_myprops__video"_n, v);
    return v;
}

struct ValueArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg value{"value"};
};

Ref set_src(PyObject *fn, ValueArgs &a) {
    tw::setitem(ui::live_options(fn, a.self), "src"_n, a.value);
    tw::call_method(a.self, "update_cm"_n);
    tw::setattr(a.self, "_myprops__video"_n, a.value);
    return tw::none();
}

// The class body of myprops, made once; every video() call makes its own class from it.
Ref handle_namespace(PyObject *m) {
    const std::string q = "video.<locals>.myprops";
    auto method = [&](const tw::FnDef &def) { return tw::make_function(m, def, (q + "." + def.name).c_str()); };
    Ref property = tw::import_attr("builtins", "property");
    return tw::dict({
        {"__init__"_n, method(tw::fn<init>("__init__"))},
        {"src"_n, tw::call(property,
                           method(tw::fn<get_src>("src", "The video's source; assigning stores it and pushes the record.")),
                           method(tw::fn<set_src>("src")))},
    });
}

struct VideoArgs : tw::Params {
    tw::Arg src{"src", ""};
    tw::VarKw kwargs{"kwargs"};
};

// The one capture of the video function: the class body of myprops.
PyObject *handle_body(PyObject *fn) { return tw::capture(fn, 0); }

Ref video(PyObject *fn, VideoArgs &a) {
    PyObject *kwargs = a.kwargs;
    tw::setitem(kwargs, "src"_n, a.src);
    Ref content = tw::dict({{"src"_n, a.src}, {"options"_n, kwargs}});
    Ref record = ui::add_component(fn, "video"_n, content, Py_None);
    return ui::local_handle(fn, "myprops"_n, "video.<locals>.myprops"_n, handle_body(fn), record);
}

}  // namespace

TW_MODULE(video, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The video player: `video(src, **options)` places it and returns its handle (src)."));
    tw::from_import(m, "..tw_core", {"getcm", "props"});
    Ref proto = tw::make_function(
        m, tw::fn<video>("video", "Place a video player (a \"video\" component) playing the URL `src` as given;\n"
                                  "further keywords become its options.  Returns the player handle."));
    tw::set_global(m, "video", tw::make_closure(proto, {handle_namespace(m)}));
}
