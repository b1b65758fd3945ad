// Test-only module: the switch of the glue's keyword-read recording
// (tw::keyword_reads), for tests/test_widget_docs.py.
//   start(fn): record what calls of the glue function `fn` read of their
//   **kwargs; stop(): the set of names read, recording off.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;

namespace {

struct NoArgs : tw::Params {};
struct StartArgs : tw::Params {
    tw::Arg function{"function"};
};

Ref start(PyObject *, StartArgs &a) {
    tw::keyword_reads::start(a.function);
    return tw::none();
}

Ref stop(PyObject *, NoArgs &) { return tw::keyword_reads::stop(); }

}  // namespace

TW_MODULE(_kwprobe, m) {
    static const tw::FnDef functions[] = {
        tw::fn<start>("start", "Record the keywords that calls of `function` read of their **kwargs."),
        tw::fn<stop>("stop", "The set of keyword names read since start(); recording ends."),
    };
    tw::define(m, functions);
}
