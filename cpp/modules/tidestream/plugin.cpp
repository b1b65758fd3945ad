// The embedded page component: `component(path, ...)` puts the local page
// at `path` into the current page as a frame (component type "plugin") and
// returns a handle whose `postMessage` sends the "postMessage" command for
// that frame.
//
// The frame's URL is the one under which the server serves the file
// (`convertPath2Url`), with "?componentId=" and the record's id appended, so
// the embedded page can name itself.  Each call makes its own handle class
// `myprops` (a subclass of `props`), whose `postMessage` is bound to the
// record of that call.
#include "common.hpp"

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

struct InitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg res{"res"};
};

// myprops.__init__(self, res): super().__init__(res).
Ref myprops_init(PyObject *fn, InitArgs &a) {
    tw::call_method(tw::super(tw::captures<tw::ClassCaptures>(fn).cls, a.self), "__init__"_n, a.res);
    return tw::none();
}

struct PostMessageArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg msg_type{"msg_type"};
    tw::VarKw kwargs{"kwargs"};
};

// What myprops.postMessage captures: the component's record.
struct PostCaptures : tw::Captures {
    tw::Capture record{"record"};
};

// myprops.postMessage(self, msg_type, **kwargs).
Ref post_message(PyObject *fn, PostMessageArgs &a) {
    PyObject *record = tw::captures<PostCaptures>(fn).record;
    Ref payload = tw::dict({
        {"componentType"_n, tw::getitem(record, "type"_n)},
        {"componentId"_n, tw::getitem(record, "id"_n)},
        {"msg"_n, a.msg_type},
    });
    tw::check(PyDict_Update(payload, a.kwargs));
    tw::call(tw::fn_global(fn, "send_message"_n), "postMessage"_n, payload);
    return tw::none();
}

struct ComponentArgs : tw::Params {
    tw::Arg path{"path"};
    tw::Arg width{"width", nullptr};
    tw::Arg height{"height", nullptr};
    tw::Arg style{"style", nullptr};
    tw::Arg handlers{"handlers", nullptr};
    tw::Arg data{"data", nullptr};
};

// component(...)
Ref component(PyObject *fn, ComponentArgs &a) {
    // from .tw_core.utils import convertPath2Url, run now
    Ref convert = tw::import_name(tw::fn_globals(fn), ".tw_core.utils", "convertPath2Url"_n);
    Ref url = tw::call(convert, a.path);
    tw::call(tw::fn_global(fn, "myprint"_n), "检查iframe html_fullpath路径:"_n, url);

    Ref handlers = a.handlers.is_none() ? tw::dict() : a.handlers.ref();
    Ref content = tw::dict({{"src"_n, url}, {"width"_n, a.width}, {"height"_n, a.height}, {"style"_n, a.style}});
    Ref add = tw::getattr(tw::call(tw::fn_global(fn, "getcm"_n)), "add_component"_n);
    Ref record = tw::call_kw(add, {"plugin"_n}, {{"content"_n, content}, {"handlers"_n, handlers}});
    if (!a.data.is_none()) tw::setitem(record, "initial_data"_n, a.data);

    Ref url_text = tw::str_of(url);
    Ref id_text = tw::str_of(tw::getitem(record, "id"_n));
    tw::setitem(tw::getitem(record, "content"_n), "src"_n,
                tw::steal(PyUnicode_FromFormat("%U?componentId=%U", url_text.get(), id_text.get())));

    Ref ns = tw::dict({{"postMessage"_n, tw::closure<PostCaptures>(tw::local<post_message>(fn), record)}});
    Ref cls = tw::make_local_class(fn, "myprops"_n, "component.<locals>.myprops"_n, ns, tw::fn_global(fn, "props"_n));
    tw::setattr(cls, "__init__"_n, tw::closure<tw::ClassCaptures>(tw::local<myprops_init>(fn), cls));
    return tw::call(cls, record);
}

}  // namespace

void define_component(tw::Handle m) {
    const tw::FnDef locals[] = {
        tw::fn<myprops_init>("myprops.__init__"),
        tw::fn<post_message>("myprops.postMessage",
                             "Send the message `msg_type` (with the keyword items) to the embedded\n"
                             "page of this component: the \"postMessage\" command.  Returns None."),
    };
    tw::define_with_locals(m,
                           tw::fn<component>("component",
                                             "Embed the local page at `path` as a frame (a \"plugin\" component).\n"
                                             "`data` is handed to the embedded page after it loads; `handlers` maps\n"
                                             "the events it reports to callables.  Returns a handle whose\n"
                                             "`postMessage(msg_type, **kwargs)` sends it a message."),
                           locals);
}

}  // namespace ts
