// Test-only module: small objects made with the glue library, for tests/test_glue.py.
#include "tw/glue.hpp"

namespace py = pybind11;

TW_MODULE(_glueprobe, m) {
    m.attr("ready") = py::bool_(true);
}
