// Module definition for tidewell's extension modules.
//
// Every module is a PEP 489 multi-phase module: the interpreter creates the
// module object and then runs our exec function on it.
//
//   TW_MODULE(vuetify, m) {       // m: PyObject*, the module
//       tw::from_import(m, ".main", {"getcm"});
//       tw::define(m, {tw::fn<build>("build", "...")});
//   }
//
// The body runs once per module object and may throw (the import then fails
// with that exception).  It must not keep per-import state in C++ statics;
// heap types made with tw::make_type are per import.  tw::this_module_def()
// returns the module definition of the extension module it is used in
// (tw::globals_of uses it).
#pragma once

#include "tw/base.hpp"

namespace tw::detail {

template <void (*Body)(PyObject *)>
int exec_module(PyObject *module) noexcept {
    try {
        Body(module);
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

}  // namespace tw::detail

#define TW_MODULE(name, var)                                                                                        \
    static void tw_module_body_##name(PyObject *);                                                                  \
    static PyModuleDef_Slot tw_module_slots_##name[] = {                                                            \
        {Py_mod_exec, reinterpret_cast<void *>(&::tw::detail::exec_module<&tw_module_body_##name>)}, {0, nullptr}}; \
    static PyModuleDef tw_module_def_##name = {PyModuleDef_HEAD_INIT,  #name,   nullptr, 0,      nullptr,           \
                                               tw_module_slots_##name, nullptr, nullptr, nullptr};                  \
    PyModuleDef & ::tw::this_module_def() { return tw_module_def_##name; }                                          \
    extern "C" __attribute__((visibility("default"))) PyObject *PyInit_##name() {                                   \
        return PyModuleDef_Init(&tw_module_def_##name);                                                             \
    }                                                                                                               \
    static void tw_module_body_##name(PyObject *var)
