// Coroutines written in C++20 that Python awaits.
//
// A body is a C++ coroutine returning tw::Coro.  tw::make_coroutine() wraps
// it into a Python coroutine object: it has __await__ (self), __next__,
// send, throw (both 3.11 forms), close, the am_send slot, cr_running,
// __name__ and __qualname__, and its type is registered with
// collections.abc.Coroutine, so asyncio accepts it everywhere a native
// coroutine goes (create_task, gather, wait_for, run_until_complete,
// cancellation).  The body starts on the first send(None), as Python does.
//
//   tw::Coro fetch(tw::Ref queue, tw::Ref log) {     // parameters by value!
//       try {
//           tw::Ref item = co_await tw::call_method(queue, "get"_n);
//           co_return item;                          // StopIteration(item)
//       } catch (tw::Error &e) {
//           tw::call_method(log, "append"_n, e.value());  // clean up / record,
//           throw;                                   // then rethrow (CancelledError!)
//       }
//   }
//   tw::Ref coro = tw::make_coroutine(fetch(q, log), "fetch"_n);
//
// A coroutine function (tw::fn<F> with a body returning tw::Coro) does the
// wrapping itself, naming the object after the function.
//
// co_await x (x a tw::Ref, PyObject* or declared parameter; or
// tw::await(x)) awaits any Python awaitable the way `await x` does: it drives
// x.__await__(), passing what it yields up to the event loop and resuming it
// with what is sent or thrown in.  The result is a tw::Ref; an exception
// raised by the awaitable is thrown at the co_await as tw::Error
// (CancelledError and GeneratorExit included:
// catch them only to clean up, then rethrow).  An exception escaping the body
// is raised to the awaiting Python code with its original type and
// traceback; a StopIteration escaping it becomes RuntimeError, as in Python.
//
// co_yield v yields v to whoever iterates the object and evaluates to the
// value sent back in.  With tw::make_generator() that gives a generator
// object usable with contextlib.contextmanager; in a coroutine it is a bare
// yield to the event loop (only for awaitable plumbing).
//
// Caveats:
// - Pass parameters by value (tw::Ref, a parameter struct, std::string).
//   Borrowed PyObject*, references and tw::Args& dangle once the call that
//   created the body returns.
// - Garbage collection: the coroutine object shows the collector the
//   iterator it is delegating to, pending values and the body's parameters
//   (tw::Ref ones, a parameter struct, a tw::Args).  Python references held
//   in LOCAL variables of a suspended body are invisible to it.  A cycle
//   that runs through such a local (the body keeps `tw::Ref self = a.self` across
//   a co_await while self owns the task running the body, ...) is never
//   collected.  Read what you need from the parameters (a.self) instead of
//   keeping copies across a co_await, or make sure no such cycle can form.
// - A coroutine object that is never started warns "coroutine '...' was
//   never awaited" when it dies, like a native one; one that is dropped while
//   suspended is closed first (GeneratorExit is thrown into the body).
#pragma once

#include "tw/capi.hpp"
#include "tw/params.hpp"

#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>

namespace tw {

class Await;
class Args;

class Coro {
public:
    struct promise_type;
    using handle_type = std::coroutine_handle<promise_type>;

    Coro() noexcept = default;
    explicit Coro(handle_type h) noexcept : h_(h) {}
    Coro(Coro &&other) noexcept : h_(std::exchange(other.h_, {})) {}
    Coro &operator=(Coro &&other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    Coro(const Coro &) = delete;
    Coro &operator=(const Coro &) = delete;
    ~Coro() { reset(); }

    // Gives up ownership of the frame.
    handle_type release() noexcept { return std::exchange(h_, {}); }
    explicit operator bool() const noexcept { return static_cast<bool>(h_); }

private:
    void reset() noexcept {
        if (h_) std::exchange(h_, {}).destroy();
    }
    handle_type h_;
};

// What a suspended body exchanges with the Python object driving it.  All
// PyObject* members are owned references (or null).
struct Coro::promise_type {
    // Parameters of the body the garbage collector can see: tw::Ref
    // parameters, a parameter struct and a tw::Args parameter.
    static constexpr int kMaxSeen = 6;
    const Ref *seen[kMaxSeen] = {};
    int nseen = 0;
    const Args *seen_args = nullptr;
    detail::ParamSlots seen_params;

    PyObject *sub = nullptr;       // iterator being delegated to (co_await)
    PyObject *yielded = nullptr;   // value to hand up after suspending
    PyObject *value = nullptr;     // value to resume with
    PyObject *exc_type = nullptr;  // exception to resume with (normalized triple)
    PyObject *exc_value = nullptr;
    PyObject *exc_tb = nullptr;
    PyObject *result = nullptr;  // co_return value
    std::exception_ptr error;    // exception that escaped the body

    promise_type() noexcept = default;
    // Called with the body's parameters (already copied into the frame).
    template <class... P>
    explicit promise_type(const P &...params) noexcept {
        (see(params), ...);
    }
    promise_type(const promise_type &) = delete;

    template <class T>
    void see(const T &param) noexcept {
        if constexpr (std::is_same_v<T, Ref>) {
            if (nseen < kMaxSeen) seen[nseen++] = &param;
        } else if constexpr (std::is_same_v<T, Args>) {
            seen_args = &param;
        } else if constexpr (std::is_base_of_v<Params, T>) {
            seen_params = detail::param_slots(param);
        }
    }

    ~promise_type();

    Coro get_return_object() noexcept { return Coro(handle_type::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void return_value(Handle v) noexcept;

    struct YieldAwait {
        promise_type *p;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        Ref await_resume() const { return p->take_resume(); }
    };
    YieldAwait yield_value(Handle v) noexcept;

    Await await_transform(Handle awaitable);
    Await &&await_transform(Await &&a) noexcept { return std::move(a); }

    // The value or exception the body resumes with (throws the exception as
    // tw::Error).
    Ref take_resume();
    void clear_resume() noexcept;
};

// co_await tw::await(awaitable) -> tw::Ref
class Await {
public:
    explicit Await(Handle awaitable) : awaitable_(Ref::borrow(awaitable)) {}
    bool await_ready() const noexcept { return false; }
    // Starts iterating the awaitable; resumes at once when it finishes
    // without yielding.
    bool await_suspend(Coro::handle_type h);
    Ref await_resume() { return p_->take_resume(); }

private:
    Ref awaitable_;
    Coro::promise_type *p_ = nullptr;
};

inline Await await(Handle awaitable) { return Await(awaitable); }
inline Await Coro::promise_type::await_transform(Handle awaitable) { return Await(awaitable); }

// Python coroutine object running `body`; `qualname` defaults to `name`.
Ref make_coroutine(Coro body, Handle name, Handle qualname = {});
// Python generator object running `body` (iterable; for co_yield bodies).
Ref make_generator(Coro body, Handle name, Handle qualname = {});

// The iterator that `await o` would drive (o.__await__(), or o itself for a
// native coroutine); TypeError "object X can't be used in 'await'
// expression" otherwise.
Ref awaitable_iter(Handle o);

}  // namespace tw
