// Temporary bodies so modules can link against the headers.
#include "tw/glue.hpp"
#include <stdexcept>
namespace tw {
// Bodies here let dependent modules link, and split by how they can fail. Calls that must produce
// a result mostly go through nyi(), which throws std::logic_error, so the return after it is
// unreachable and only satisfies the function's return type. FunctionBuilder's setters ignore
// their arguments and return the same builder, so a whole chain runs and the failure surfaces at
// build() or def(). The noexcept bodies avoid nyi(), since an exception leaving them would end the
// process through std::terminate.
static void nyi() { throw std::logic_error("twglue: not implemented yet"); }
// Throws before the object exists, so ~Args() does not run for it.
Args::Args(Py_ssize_t) { nyi(); }
Args::Args(Args &&) noexcept {}
Args &Args::operator=(Args &&) noexcept { return *this; }
Args::~Args() {}
void Args::set(Py_ssize_t, PyObject *) noexcept {}
Args parse_args(PyObject *, PyObject *const *, Py_ssize_t, PyObject *) { nyi(); return {}; }
// Complete before the defaulted destructor below, which would need that if the builder held its
// State in a std::unique_ptr.
struct FunctionBuilder::State {};
FunctionBuilder::FunctionBuilder(py::handle, const char *) {}
FunctionBuilder::~FunctionBuilder() = default;
FunctionBuilder &FunctionBuilder::qualname(const char *) { return *this; }
FunctionBuilder &FunctionBuilder::doc(const char *) { return *this; }
FunctionBuilder &FunctionBuilder::arg(const char *) { return *this; }
FunctionBuilder &FunctionBuilder::arg(const char *, py::object) { return *this; }
FunctionBuilder &FunctionBuilder::varargs(const char *) { return *this; }
FunctionBuilder &FunctionBuilder::kwonly(const char *) { return *this; }
FunctionBuilder &FunctionBuilder::kwonly(const char *, py::object) { return *this; }
FunctionBuilder &FunctionBuilder::varkw(const char *) { return *this; }
FunctionBuilder &FunctionBuilder::annotate(const char *, py::object) { return *this; }
FunctionBuilder &FunctionBuilder::impl(RawImpl) { return *this; }
FunctionBuilder &FunctionBuilder::impl(Impl) { return *this; }
FunctionBuilder &FunctionBuilder::impl(CoroImpl) { return *this; }
FunctionBuilder &FunctionBuilder::generator(CoroImpl) { return *this; }
FunctionBuilder &FunctionBuilder::coroutine(bool) { return *this; }
py::object FunctionBuilder::build() { nyi(); return {}; }
py::object FunctionBuilder::def() { nyi(); return {}; }
py::object make_closure(py::handle, std::initializer_list<py::handle>) { nyi(); return {}; }
py::object detail::make_closure(py::handle, std::initializer_list<py::handle>, void *, void (*)(void *), const std::type_info *) { nyi(); return {}; }
void *detail::closure_state(PyObject *, const std::type_info &) { nyi(); return nullptr; }
PyObject *capture(PyObject *, Py_ssize_t) { nyi(); return nullptr; }
Py_ssize_t capture_count(PyObject *) { nyi(); return 0; }
// Being noexcept, it answers false for every object instead of throwing, so callers take their
// non-function branch.
bool is_function(PyObject *) noexcept { return false; }
PyObject *fn_globals(PyObject *) { nyi(); return nullptr; }
Coro::promise_type::~promise_type() {}
void Coro::promise_type::return_value(py::handle) noexcept {}
Coro::promise_type::YieldAwait Coro::promise_type::yield_value(py::handle) noexcept { return {this}; }
py::object Coro::promise_type::take_resume() { nyi(); return {}; }
void Coro::promise_type::clear_resume() noexcept {}
// An exception leaving await_suspend resumes the coroutine and is rethrown at its co_await, so the
// logic_error appears inside the coroutine body.
bool Await::await_suspend(Coro::handle_type) { nyi(); return false; }
py::object make_coroutine(Coro, py::handle, py::handle) { nyi(); return {}; }
py::object make_generator(Coro, py::handle, py::handle) { nyi(); return {}; }
py::object awaitable_iter(py::handle) { nyi(); return {}; }
void throw_error() { throw py::error_already_set(); }
// The Python error is set first because error_already_set captures the pending error when it is
// constructed.
void raise(PyObject *t, const char *f, ...) { PyErr_SetString(t, f); throw py::error_already_set(); }
void set_error_from_exception() noexcept { PyErr_SetString(PyExc_SystemError, "nyi"); }
// A string_view need not end in NUL, so the std::string copy supplies the terminator: a
// four-character view into "data_x" interns "data". The temporary lives until the call returns.
PyObject *name(std::string_view s) { return PyUnicode_InternFromString(std::string(s).c_str()); }
py::str no_attribute_text(PyObject *, PyObject *) { nyi(); return {}; }
PyObject *set_no_attribute(PyObject *, PyObject *) { return nullptr; }
// nyi() throws first, so throw 0 is unreachable; it shows the compiler that control does not
// return.
void raise_no_attribute(PyObject *, PyObject *) { nyi(); throw 0; }
py::object import(const char *) { nyi(); return {}; }
py::object import_attr(const char *, const char *) { nyi(); return {}; }
py::object import_from(py::handle, const char *) { nyi(); return {}; }
void from_import(py::handle, const char *, std::initializer_list<const char *>) { nyi(); }
PyObject *global(PyObject *, PyObject *) { nyi(); return nullptr; }
PyObject *globals_of(PyTypeObject *) { nyi(); return nullptr; }
py::object make_type(py::handle, PyType_Spec *, py::handle, const char *) { nyi(); return {}; }
}  // namespace tw
