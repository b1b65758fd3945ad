// Module tidewell.tw_core.vuetify: the widget handle `vuetify`, its data
// dict `AutoUpdateDict`, `loadvue` and `myprops`.
//
// Like a Python module it imports its platform neighbours relative to its own
// package at load (`from .main import getcm, update_cm`, `from .component
// import props`, `from .utils import convertPath2Url`, `import random,
// base64`) and keeps them as module attributes; every use looks them up in
// the module dict again, so they can be replaced at run time.
#include "common.hpp"

namespace twv {

Names N;

void init_names() {
    if (N.content_handlers != nullptr) return;
    Names n{};
    n._data = tw::name("_data");
    n._needs_update = tw::name("_needs_update");
    n._update_callback = tw::name("_update_callback");
    n._written = tw::name("_written");
    n._with_context = tw::name("_with_context");
    n._check_data_update = tw::name("_check_data_update");
    n._on_data_changed = tw::name("_on_data_changed");
    n.resource = tw::name("resource");
    n.props = tw::name("props");
    n.id = tw::name("id");
    n.data = tw::name("data");
    n.prop = tw::name("prop");
    n.value = tw::name("value");
    n.visible = tw::name("visible");
    n.content = tw::name("content");
    n.options = tw::name("options");
    n.handlers = tw::name("handlers");
    n.with_context = tw::name("with_context");
    n.bind = tw::name("bind");
    n.bind_to = tw::name("bind_to");
    n.class_ = tw::name("class_");
    n.class_key = tw::name("class");
    n.css_class = tw::name("css_class");
    n.className = tw::name("className");
    n._css_class = tw::name("_css_class");
    n.template_ = tw::name("template");
    n.component_str = tw::name("component_str");
    n.update_callback = tw::name("update_callback");
    n.self = tw::name("self");
    n.keys = tw::name("keys");
    n.get = tw::name("get");
    n.getcm = tw::name("getcm");
    n.update_cm = tw::name("update_cm");
    n.add_component = tw::name("add_component");
    n.AutoUpdateDict = tw::name("AutoUpdateDict");
    n.vuetify_kind = tw::name("vuetify");
    n.empty_str = tw::name("");
    n.empty_tuple = tw::tuple().release();
    n.content_handlers = tw::tuple({n.content, n.handlers}).release();
    N = n;
}

}  // namespace twv

namespace {

using twv::Ref;
using namespace tw::literals;

// myprops(res): a `props` subclass whose `data` property reads and writes the
// record's content "data".
Ref make_myprops(PyObject *m) {
    const tw::FnDef init = tw::fn<twv::mp_init>("__init__", "Property object over the component record res.");
    const tw::FnDef data_get = tw::fn<twv::mp_data_get>("data");
    const tw::FnDef data_set = tw::fn<twv::mp_data_set>("data");

    Ref data = tw::call(reinterpret_cast<PyObject *>(&PyProperty_Type), tw::make_function(m, data_get, "myprops.data"),
                        tw::make_function(m, data_set, "myprops.data"), Py_None,
                        tw::str("The component's data: the record's content \"data\", looked up anew at every "
                                "read; assigning stores it and pushes the record."));
    // __init__ comes first in the class namespace, as in a class statement;
    // the real one needs the class itself (for super()).
    Ref ns = tw::dict({{"__init__"_n, Py_None}, {"data"_n, data}});
    Ref cls = tw::make_class(m, "myprops", nullptr, ns, tw::getattr(m, "props"_n));
    tw::define_method_closure(m, cls, "myprops", init, {cls});
    return cls;
}

}  // namespace

TW_MODULE(vuetify, m) {
    twv::init_names();
    tw::from_import(m, ".main", {"getcm", "update_cm"});
    tw::from_import(m, ".component", {"props"});
    tw::from_import(m, ".utils", {"convertPath2Url"});
    tw::set_global(m, "random", tw::import("random"));
    tw::set_global(m, "base64", tw::import("base64"));

    // ---- AutoUpdateDict
    Ref aud = tw::make_type(m, twv::aud_spec(), reinterpret_cast<PyObject *>(&PyDict_Type));
    const tw::FnDef aud_methods[] = {
        tw::fn<twv::aud_update>("update",
                                "D.update([E, ]**F) -> None.  Update D from mapping/iterable E and F, then mark D "
                                "dirty and run its update callback."),
    };
    tw::define_methods(m, aud, "AutoUpdateDict", aud_methods);
    tw::set_global(m, "AutoUpdateDict", aud);

    // ---- vuetify
    Ref handle = tw::make_type(m, twv::handle_spec());
    twv::handle_type_ready(handle);
    const tw::FnDef handle_methods[] = {
        tw::fn<twv::h_enter>("__enter__",
                             "Open the widget as a container: widgets created until __exit__ become its children."),
        tw::fn<twv::h_exit>("__exit__", "Close the container opened by __enter__."),
        tw::fn<twv::h_start>("start", "Open the widget as a container; returns the handle."),
        tw::fn<twv::h_end>("end", "Close the container; returns the handle."),
        tw::fn<twv::h_on_data_changed>("_on_data_changed", "Mark the data dict dirty."),
    };
    tw::define_methods(m, handle, "vuetify", handle_methods);
    {
        // Carries the marker by which the attribute writes know the handle's
        // own flush (and call it directly).
        tw::define_method_closure(
            m, handle, "vuetify",
            tw::fn<twv::h_check_data_update>("_check_data_update", "Push the record when the data dict is dirty."), {},
            twv::OwnFlush{});
    }
    tw::set_global(m, "vuetify", handle);

    // ---- loadvue, myprops
    const tw::FnDef functions[] = {
        tw::fn<twv::loadvue>("loadvue",
                             "Register a Vue single-file component (source text, or the path of a local file) and "
                             "return its property object."),
    };
    tw::define(m, functions);
    tw::set_global(m, "myprops", make_myprops(m));
}
