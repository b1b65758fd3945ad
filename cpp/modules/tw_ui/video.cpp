// Module tidewell.tw_ui.video: the plain video player.
//
// `video(src="", **kwargs)` registers one "video" component whose content is
// {"src", "options"}: the options are the call's keyword dict itself with
// "src" added at its end, the source given unchanged (a URL: the browser
// loads it as it is).  It returns a handle of a class `myprops` made anew per
// call (a `props` subclass) whose `src` reads the live options; assigning it
// stores the value and pushes the record.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

Ref init(PyObject *fn, ui::RecordArgs &a) {
    ui::init_handle(fn, a.self, a.res, "_myprops__video"_n);
    return tw::none();
}

Ref get_src(PyObject *fn, tw::SelfArgs &a) { return ui::read_src(fn, a.self, "_myprops__video"_n); }

Ref set_src(PyObject *fn, ui::SetterArgs &a) {
    ui::write_src(fn, a.self, a.value, "_myprops__video"_n, a.value);
    return tw::none();
}

// The class body of myprops, made once; every video() call makes its own class from it.
Ref handle_namespace(PyObject *m) {
    const char *cls = "video.<locals>.myprops";
    const tw::FnDef methods[] = {tw::fn<init>("__init__")};
    Ref ns = tw::method_namespace(m, cls, methods);
    tw::setitem(ns, "src"_n,
                tw::make_property(
                    m, cls, tw::fn<get_src>("src", "The video's source; assigning stores it and pushes the record."),
                    tw::fn<set_src>("src")));
    return ns;
}

struct VideoArgs : tw::Params {
    tw::Arg src{"src", ""};
    tw::VarKw kwargs{"kwargs"};
};

// What the video function captures: the class body of its handles.
struct VideoCaptures : tw::Captures {
    tw::Capture body{"body"};
};

Ref video(PyObject *fn, VideoArgs &a) {
    PyObject *kwargs = a.kwargs;
    tw::setitem(kwargs, "src"_n, a.src);
    Ref content = tw::dict({{"src"_n, a.src}, {"options"_n, kwargs}});
    Ref record = ui::add_component(fn, "video"_n, content, Py_None);
    return ui::local_handle(fn, "myprops"_n, "video.<locals>.myprops"_n, tw::captures<VideoCaptures>(fn).body, record);
}

}  // namespace

TW_MODULE(video, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The video player: `video(src, **options)` places it and returns its handle (src)."));
    tw::from_import(m, "..tw_core", {"getcm", "props"});
    Ref body = handle_namespace(m);
    const tw::Handle leading[] = {body};
    tw::define_with_locals<VideoCaptures>(
        m,
        tw::fn<video>("video",
                      "Place a video player (a \"video\" component) playing the URL `src` as given;\n"
                      "further keywords become its options.  Returns the player handle."),
        {}, leading);
}
