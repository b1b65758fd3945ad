// Module tidewell.tw_ui.audio: the plain audio player.
//
// `audio(src="", minimal=False, show_wave=False, **kwargs)` registers one
// "audio" component whose content is {"src", "options"}: the options are the
// call's keyword dict itself with "minimal", "show_wave" and "src" (the URL
// `convertPath2Url` gives for `src`) added at its end.  It returns a handle
// of a class `myprops` made anew per call (a `props` subclass):
//
//   handle.src                       the options' "src"; assigning converts,
//                                    stores and pushes (no reload command)
//   handle.reload() / play() / pause() / stop() / seek(seconds=0)
//                                    "call_method" {"cid", "method", ...}
//
// `url_type` is the wavedeck module's function.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

// convertPath2Url, imported from tw_core.utils when it is needed.
Ref convert(PyObject *fn, tw::Handle path) {
    Ref convert_fn = tw::import_name(tw::fn_globals(fn), "..tw_core.utils", "convertPath2Url"_n);
    return tw::call(convert_fn, path);
}

Ref init(PyObject *fn, ui::RecordArgs &a) {
    ui::init_handle(fn, a.self, a.res, "_myprops__audio"_n);
    return tw::none();
}

Ref get_src(PyObject *fn, tw::SelfArgs &a) { return ui::read_src(fn, a.self, "_myprops__audio"_n); }

Ref set_src(PyObject *fn, ui::SetterArgs &a) {
    ui::write_src(fn, a.self, convert(fn, a.value), "_myprops__audio"_n, a.value);
    return tw::none();
}

Ref command(PyObject *fn, PyObject *self, PyObject *method, std::initializer_list<tw::Item> extra = {}) {
    ui::send_method(fn, self, method, extra);
    return tw::none();
}

Ref reload(PyObject *fn, tw::SelfArgs &a) { return command(fn, a.self, "reload"_n); }
Ref play(PyObject *fn, tw::SelfArgs &a) { return command(fn, a.self, "play"_n); }
Ref pause(PyObject *fn, tw::SelfArgs &a) { return command(fn, a.self, "pause"_n); }
Ref stop(PyObject *fn, tw::SelfArgs &a) { return command(fn, a.self, "stop"_n); }

struct SeekArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg seconds{"seconds", 0};
};

Ref seek(PyObject *fn, SeekArgs &a) { return command(fn, a.self, "seek"_n, {{"seconds"_n, a.seconds}}); }

// The class body of myprops, made once; every audio() call makes its own class from it.
Ref handle_namespace(PyObject *m) {
    const char *cls = "audio.<locals>.myprops";
    const tw::FnDef methods[] = {
        tw::fn<init>("__init__"),
        tw::fn<reload>("reload", "Load the source again."),
        tw::fn<play>("play", "Start playback."),
        tw::fn<pause>("pause", "Pause playback."),
        tw::fn<stop>("stop", "Stop playback."),
        tw::fn<seek>("seek", "Jump to `seconds`."),
    };
    Ref ns = tw::method_namespace(m, cls, methods);
    tw::setitem(ns, "src"_n,
                tw::make_property(m, cls,
                                  tw::fn<get_src>("src",
                                                  "The player's source URL; assigning a path or URL converts\n"
                                                  "it and pushes the record."),
                                  tw::fn<set_src>("src")));
    return ns;
}

struct AudioArgs : tw::Params {
    tw::Arg src{"src", ""};
    tw::Arg minimal{"minimal", false};
    tw::Arg show_wave{"show_wave", false};
    tw::VarKw kwargs{"kwargs"};
};

// What the audio function captures: the class body of its handles.
struct AudioCaptures : tw::Captures {
    tw::Capture body{"body"};
};

Ref audio(PyObject *fn, AudioArgs &a) {
    PyObject *kwargs = a.kwargs;
    tw::setitem(kwargs, "minimal"_n, a.minimal);
    tw::setitem(kwargs, "show_wave"_n, a.show_wave);
    tw::setitem(kwargs, "src"_n, convert(fn, a.src));
    Ref content = tw::dict({{"src"_n, tw::getitem(kwargs, "src"_n)}, {"options"_n, kwargs}});
    Ref record = ui::add_component(fn, "audio"_n, content, Py_None);
    return ui::local_handle(fn, "myprops"_n, "audio.<locals>.myprops"_n, tw::captures<AudioCaptures>(fn).body, record);
}

}  // namespace

TW_MODULE(audio, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The audio player: `audio(src, minimal, show_wave, **options)` places it and returns\n"
                           "its handle (src, reload, play, pause, stop, seek)."));
    tw::from_import(m, "..tw_core", {"getcm", "send_message"});
    tw::from_import(m, "..tw_core.component", {"props"});
    tw::from_import(m, ".wavedeck", {"url_type"});
    Ref body = handle_namespace(m);
    const tw::Handle leading[] = {body};
    tw::define_with_locals<AudioCaptures>(
        m,
        tw::fn<audio>("audio",
                      "Place an audio player (an \"audio\" component) playing `src`, a local path or\n"
                      "a URL; further keywords become its options.  Returns the player handle."),
        {}, leading);
}
