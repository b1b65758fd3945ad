// Module tidewell.tw_core.vuetify: the widget handle `vuetify`, its data
// dict `AutoUpdateDict`, `loadvue` and `myprops`.
//
// Like a Python module it imports its platform neighbours relative to its own
// package at load (`from .main import getcm, update_cm`, `from .component
// import props`, `from .utils import convertPath2Url`, `import random,
// base64`) and keeps them as module attributes; every use looks them up in
// the module dict again, so they can be replaced at run time.
#include "tw/capi.hpp"
#include "tw/module.hpp"

#include "common.hpp"

namespace py = pybind11;

TW_MODULE(vuetify, m) {
    if (twv::init_names() < 0)
        throw py::error_already_set();

    tw::from_import(m, ".main", {"getcm", "update_cm"});
    tw::from_import(m, ".component", {"props"});
    tw::from_import(m, ".utils", {"convertPath2Url"});
    m.attr("random") = tw::import("random");
    m.attr("base64") = tw::import("base64");

    m.attr("AutoUpdateDict") = tw::make_type(m, twv::aud_spec(), py::handle(reinterpret_cast<PyObject *>(&PyDict_Type)));
    py::object handle = tw::make_type(m, twv::handle_spec());
    twv::handle_type_ready(handle.ptr());
    m.attr("vuetify") = handle;
    if (twv::sfc_init(m.ptr()) < 0)
        throw py::error_already_set();
}
