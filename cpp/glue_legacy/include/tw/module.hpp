// Module definition for tidewell's extension modules.
//
// Every module is a PEP 489 multi-phase module: the interpreter creates the
// module object and then runs our exec function on it.  A single-phase
// (PYBIND11_MODULE) module imported under two names aborts the interpreter at
// exit, and the package imports many of ours under both `tidewell.x.y` and
// `x.y`; multi-phase modules are safe there.
//
//   TW_MODULE(vuetify, m) {
//       m.def(...);          // m is a pybind11::module_
//   }
//
// The body runs once per module object (a second import under another name
// runs it again on a new module), so it must not keep per-import state in
// C++ statics; heap types made with tw::make_type are per import.
// tw::this_module_def() returns the module definition of the extension
// module it is linked into (tw::globals_of uses it).
#pragma once

#include <pybind11/pybind11.h>

#include "tw/base.hpp"  // tw::this_module_def()

#include <exception>

namespace tw::detail {

template <void (*Body)(pybind11::module_ &)>
int exec_module(PyObject *module) noexcept {
    try {
        auto m = pybind11::reinterpret_borrow<pybind11::module_>(module);
        Body(m);
        return 0;
    } catch (pybind11::error_already_set &e) {
        e.restore();
    } catch (const pybind11::builtin_exception &e) {
        e.set_error();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, "unknown C++ exception while initialising module");
    }
    return -1;
}

}  // namespace tw::detail

#define TW_MODULE(name, var)                                                           \
    static void tw_module_body_##name(pybind11::module_ &);                           \
    static PyModuleDef_Slot tw_module_slots_##name[] = {                              \
        {Py_mod_exec, reinterpret_cast<void *>(                                       \
                          &::tw::detail::exec_module<&tw_module_body_##name>)},       \
        {0, nullptr}};                                                                \
    static PyModuleDef tw_module_def_##name = {                                       \
        PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr,                            \
        tw_module_slots_##name, nullptr, nullptr, nullptr};                           \
    PyModuleDef &::tw::this_module_def() { return tw_module_def_##name; }             \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name() {                            \
        return PyModuleDef_Init(&tw_module_def_##name);                               \
    }                                                                                 \
    static void tw_module_body_##name(pybind11::module_ &var)
