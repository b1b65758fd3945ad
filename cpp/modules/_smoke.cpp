/*
 * Defines a tiny extension module whose argument-free `answer()` returns the int 42.
 */
#include "tw/module.hpp"
TW_MODULE(_smoke, m) { m.def("answer", [] { return 42; }); }
