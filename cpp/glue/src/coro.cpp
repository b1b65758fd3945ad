// Python coroutine and generator objects driving C++20 coroutine bodies.
#include "tw/coro.hpp"
#include "tw/function.hpp"

#include <structmember.h>

#include <cstring>
#include <stdexcept>

namespace tw {

// ---------------------------------------------------------------- promise

Coro::promise_type::~promise_type() {
    // The promise owns these references until someone takes them. A frame destroyed while
    // suspended can still hold any of them, and the null ones are skipped.
    Py_XDECREF(sub);
    Py_XDECREF(yielded);
    Py_XDECREF(result);
    clear_resume();
}

// Empties all four slots that say how the body resumes. Code that fills them calls this first,
// because the new pointers are stored without releasing the old ones.
void Coro::promise_type::clear_resume() noexcept {
    Py_CLEAR(value);
    Py_CLEAR(exc_type);
    Py_CLEAR(exc_value);
    Py_CLEAR(exc_tb);
}

void Coro::promise_type::return_value(Handle v) noexcept { Py_XSETREF(result, Py_NewRef(v ? v.get() : Py_None)); }

Coro::promise_type::YieldAwait Coro::promise_type::yield_value(Handle v) noexcept {
    // The value waits here until run hands it to the caller. A null handle yields None.
    Py_XSETREF(yielded, Py_NewRef(v ? v.get() : Py_None));
    return YieldAwait{this};
}

// Consumes what the driver left: a stored exception is thrown inside the body, otherwise the sent
// value is returned. The exception has priority, and a missing value reads as None.
Ref Coro::promise_type::take_resume() {
    if (exc_type != nullptr) {
        // PyErr_Restore steals the three references, so they are set to null afterwards and not
        // released.
        PyErr_Restore(exc_type, exc_value, exc_tb);
        exc_type = exc_value = exc_tb = nullptr;
        Py_CLEAR(value);
        throw_error();
    }
    PyObject *v = value ? value : Py_NewRef(Py_None);
    value = nullptr;
    return Ref(v);
}

namespace {

// Moves the pending Python error into the promise as the resume exception.
void fetch_resume_error(Coro::promise_type &p) {
    // PyErr_Fetch overwrites the slots without looking, so old references must go first.
    p.clear_resume();
    PyErr_Fetch(&p.exc_type, &p.exc_value, &p.exc_tb);
    // Only an instance can carry the traceback, and a fetched error may not be one yet.
    PyErr_NormalizeException(&p.exc_type, &p.exc_value, &p.exc_tb);
    if (p.exc_tb != nullptr && p.exc_value != nullptr) PyException_SetTraceback(p.exc_value, p.exc_tb);
}

// Like the interpreter's: if StopIteration is set, clear it and return its
// value (0); otherwise leave the error alone (-1).
int fetch_stop_value(PyObject **value) {
    // An iterator may end with a null and no error set, which counts as StopIteration with value
    // None.
    if (!PyErr_Occurred()) {
        *value = Py_NewRef(Py_None);
        return 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return -1;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    PyObject *r = v ? PyObject_GetAttrString(v, "value") : Py_NewRef(Py_None);
    Py_XDECREF(t);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    // Reading `value` failed; that new error stays set and takes the place of the StopIteration.
    if (r == nullptr) return -1;
    *value = r;
    return 0;
}

}  // namespace

// Native coroutines and generators marked as iterable coroutines are driven directly. Anything
// else must give an iterator from am_await; the coroutines made below return themselves there and
// pass both checks.
Ref awaitable_iter(Handle o) {
    PyObject *obj = o.get();
    if (PyCoro_CheckExact(obj) || compat::is_iterable_coroutine(obj)) return Ref::borrow(obj);
    PyTypeObject *t = Py_TYPE(obj);
    unaryfunc am_await = t->tp_as_async ? t->tp_as_async->am_await : nullptr;
    if (am_await == nullptr) {
        raise(PyExc_TypeError, "object %.100s can't be used in 'await' expression", t->tp_name);
    }
    Ref it = steal(am_await(obj));
    if (PyCoro_CheckExact(it.get()) || compat::is_iterable_coroutine(it)) {
        raise(PyExc_TypeError, "__await__() returned a coroutine");
    }
    if (!PyIter_Check(it.get())) {
        raise(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'", Py_TYPE(it.get())->tp_name);
    }
    return it;
}

// Runs the awaitable's first step at once. True leaves the body suspended with `sub` set; false
// resumes it straight away, so an awaitable that finishes without yielding never goes back to the
// caller. An error thrown by awaitable_iter surfaces in the body at the co_await.
bool Await::await_suspend(Coro::handle_type h) {
    p_ = &h.promise();
    // The awaitable is not needed past this point; dropping it keeps fewer
    // references hidden in the frame.
    Ref it = awaitable_iter(awaitable_);
    awaitable_ = Ref();
    PyObject *r = nullptr;
    PySendResult s = PyIter_Send(it, Py_None, &r);
    if (s == PYGEN_NEXT) {
        // From now on send_impl and throw_into talk to `sub` instead of the body, until it ends.
        Py_XSETREF(p_->sub, it.release());
        Py_XSETREF(p_->yielded, r);
        return true;
    }
    p_->clear_resume();
    if (s == PYGEN_RETURN) {
        p_->value = r;
    } else {
        fetch_resume_error(*p_);
    }
    return false;
}

// ---------------------------------------------------------------- the object

namespace {

// The state is in `h` and `started`: a frame not started is new, a started one is suspended or
// running, and no frame means finished, closed or cleared.
struct CoroObject {
    PyObject_HEAD Coro::handle_type h;  // the frame; null once finished
    PyObject *name;
    PyObject *qualname;
    PyObject *weaklist;
    bool is_gen;
    bool started;
    // Set around every entry into the body or the inner iterator, so that a nested send, throw or
    // close gets a ValueError and does not resume a frame that is already active.
    bool running;
};

inline CoroObject *as_coro(PyObject *o) { return reinterpret_cast<CoroObject *>(o); }

const char *kind_name(const CoroObject *c) { return c->is_gen ? "generator" : "coroutine"; }

void destroy_frame(CoroObject *c) {
    // `h` is emptied before the frame goes. Destroying the locals can run Python code that reaches
    // this object again, and it must then look finished.
    if (c->h) std::exchange(c->h, {}).destroy();
}

// Sets the Python error for an exception that escaped the body.
void raise_escaped(CoroObject *c, std::exception_ptr err) {
    try {
        // Rethrown only so that set_error_from_exception has a current exception to turn into a
        // Python error.
        std::rethrow_exception(err);
    } catch (...) {
        set_error_from_exception();
    }
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        // As PEP 479: a StopIteration leaving the body must not look like a return.
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        PyErr_NormalizeException(&t, &v, &tb);
        if (tb != nullptr) PyException_SetTraceback(v, tb);
        // The RuntimeError is made and fetched back to get an instance to which the StopIteration
        // can be attached.
        PyErr_Format(PyExc_RuntimeError, "%s raised StopIteration", kind_name(c));
        PyObject *t2, *v2, *tb2;
        PyErr_Fetch(&t2, &v2, &tb2);
        PyErr_NormalizeException(&t2, &v2, &tb2);
        // Cause and context each steal a reference to `v`: the fetched one serves the first, this
        // extra one the second.
        Py_INCREF(v);
        PyException_SetCause(v2, v);    // steals
        PyException_SetContext(v2, v);  // steals
        PyErr_Restore(t2, v2, tb2);
        Py_XDECREF(t);
        Py_XDECREF(tb);
    }
}

// Resumes the body; the promise already holds what it resumes with.
PySendResult run(CoroObject *c, PyObject **result) {
    Coro::promise_type &p = c->h.promise();
    c->running = true;
    c->h.resume();
    c->running = false;
    if (!c->h.done()) {
        *result = p.yielded ? p.yielded : Py_NewRef(Py_None);
        // The reference goes to the caller, so it is forgotten here and not released.
        p.yielded = nullptr;
        return PYGEN_NEXT;
    }
    // The error and the result are moved out first, because `p` lives in the frame and is invalid
    // after destroy_frame. The frame also goes before the Python error is set, so that the locals'
    // destructors do not run with one pending.
    std::exception_ptr err = std::move(p.error);
    PyObject *res = p.result;
    p.result = nullptr;
    destroy_frame(c);
    if (err) {
        Py_XDECREF(res);
        raise_escaped(c, std::move(err));
        return PYGEN_ERROR;
    }
    *result = res ? res : Py_NewRef(Py_None);
    return PYGEN_RETURN;
}

// The checks go from outside in: running, finished, new, delegating, then suspended at a plain
// yield. Only the last two can take a value other than None.
PySendResult send_impl(CoroObject *c, PyObject *value, PyObject **result) {
    *result = nullptr;
    if (c->running) {
        PyErr_Format(PyExc_ValueError, "%s already executing", kind_name(c));
        return PYGEN_ERROR;
    }
    if (!c->h) {
        // A finished generator just reports exhaustion again, while awaiting a finished coroutine
        // is an error.
        if (c->is_gen) {
            *result = Py_NewRef(Py_None);
            return PYGEN_RETURN;
        }
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        return PYGEN_ERROR;
    }
    Coro::promise_type &p = c->h.promise();
    if (!c->started) {
        // The body has not reached a yield or await yet, so nothing could receive the value.
        if (value != Py_None) {
            PyErr_Format(PyExc_TypeError, "can't send non-None value to a just-started %s", kind_name(c));
            return PYGEN_ERROR;
        }
        c->started = true;
        return run(c, result);
    }
    // While the body awaits something, the value goes to that iterator. As long as it yields, its
    // values pass straight to the caller and the body is not resumed.
    if (p.sub != nullptr) {
        PyObject *r = nullptr;
        c->running = true;
        PySendResult s = PyIter_Send(p.sub, value, &r);
        c->running = false;
        if (s == PYGEN_NEXT) {
            *result = r;
            return PYGEN_NEXT;
        }
        // The inner iterator has ended, so its return value or its error becomes what the body
        // resumes with.
        Py_CLEAR(p.sub);
        p.clear_resume();
        if (s == PYGEN_RETURN) {
            p.value = r;
        } else {
            fetch_resume_error(p);
        }
        return run(c, result);
    }
    p.clear_resume();
    // The sent value becomes what take_resume returns in the body.
    p.value = Py_NewRef(value);
    return run(c, result);
}

// NEXT -> the yielded value; RETURN -> StopIteration(value); ERROR -> null.
PyObject *finish_call(PySendResult s, PyObject *result) {
    if (s == PYGEN_NEXT) return result;
    if (s == PYGEN_RETURN) {
        if (result == Py_None) {
            PyErr_SetNone(PyExc_StopIteration);
        } else {
            // The exception is built first because PyErr_SetObject unpacks a tuple into arguments:
            // returning (1, 2) would otherwise give StopIteration(1, 2), whose value is 1.
            PyObject *e = PyObject_CallOneArg(PyExc_StopIteration, result);
            if (e != nullptr) {
                PyErr_SetObject(PyExc_StopIteration, e);
                Py_DECREF(e);
            }
        }
        Py_DECREF(result);
    }
    return nullptr;
}

// Reports a return through the status code, so PyIter_Send on this object needs no StopIteration
// for it.
PySendResult coro_am_send(PyObject *self, PyObject *arg, PyObject **result) {
    return send_impl(as_coro(self), arg, result);
}

PyObject *coro_send(PyObject *self, PyObject *arg) {
    PyObject *r = nullptr;
    PySendResult s = send_impl(as_coro(self), arg, &r);
    return finish_call(s, r);
}

PyObject *coro_iternext(PyObject *self) {
    PyObject *r = nullptr;
    PySendResult s = send_impl(as_coro(self), Py_None, &r);
    if (s == PYGEN_RETURN) {
        // A next() that ends with a value other than None still needs the StopIteration, as it
        // carries the value.
        if (r != Py_None) return finish_call(s, r);
        Py_DECREF(r);  // plain exhaustion: null without an error
        return nullptr;
    }
    return finish_call(s, r);
}

// Closes the iterator being delegated to, as `yield from` does.
int close_iter(PyObject *it) {
    // An iterator without `close` has nothing to do. Any other lookup failure is reported as
    // unraisable and does not count, so -1 means that close itself raised.
    PyObject *meth = PyObject_GetAttrString(it, "close");
    if (meth == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            PyErr_WriteUnraisable(it);
        }
        return 0;
    }
    PyObject *r = PyObject_CallNoArgs(meth);
    Py_DECREF(meth);
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

// Throws the (normalized, owned) exception triple into the coroutine.
PyObject *throw_into(CoroObject *c, PyObject *typ, PyObject *val, PyObject *tb) {
    // The three references are owned here, so each path must release them, store them in the
    // promise or give them to PyErr_Restore.
    if (c->running) {
        Py_XDECREF(typ);
        Py_XDECREF(val);
        Py_XDECREF(tb);
        PyErr_Format(PyExc_ValueError, "%s already executing", kind_name(c));
        return nullptr;
    }
    if (!c->h || !c->started) {
        // Read before destroy_frame, which empties `h` and would make a new coroutine look
        // finished.
        const bool reuse = !c->h && !c->is_gen;
        destroy_frame(c);
        if (reuse) {
            Py_XDECREF(typ);
            Py_XDECREF(val);
            Py_XDECREF(tb);
            PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        } else {
            // The body was never entered or is over, so it cannot catch the exception, which goes
            // straight to the caller.
            PyErr_Restore(typ, val, tb);
        }
        return nullptr;
    }
    Coro::promise_type &p = c->h.promise();
    p.clear_resume();
    if (p.sub != nullptr) {
        // GeneratorExit closes the inner iterator and does not get thrown into it. It is then
        // raised in the body, unless close failed; in that case the body gets that error instead.
        if (PyErr_GivenExceptionMatches(typ, PyExc_GeneratorExit)) {
            c->running = true;
            int err = close_iter(p.sub);
            c->running = false;
            Py_CLEAR(p.sub);
            if (err < 0) {
                Py_XDECREF(typ);
                Py_XDECREF(val);
                Py_XDECREF(tb);
                fetch_resume_error(p);
            } else {
                p.exc_type = typ;
                p.exc_value = val;
                p.exc_tb = tb;
            }
        } else {
            PyObject *meth = PyObject_GetAttrString(p.sub, "throw");
            if (meth == nullptr) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                    Py_XDECREF(typ);
                    Py_XDECREF(val);
                    Py_XDECREF(tb);
                    return nullptr;
                }
                // An iterator without `throw` cannot take the exception, so the delegation ends
                // and the body gets it at its await.
                PyErr_Clear();
                Py_CLEAR(p.sub);
                p.exc_type = typ;
                p.exc_value = val;
                p.exc_tb = tb;
            } else {
                c->running = true;
                // The argument list ends at the first null, so without a traceback this calls
                // throw(typ, val).
                PyObject *r = PyObject_CallFunctionObjArgs(meth, typ, val, tb, nullptr);
                c->running = false;
                Py_DECREF(meth);
                Py_XDECREF(typ);
                Py_XDECREF(val);
                Py_XDECREF(tb);
                // The inner iterator caught the exception and yielded again, so its value goes to
                // the caller and the body stays suspended.
                if (r != nullptr) return r;  // still delegating
                Py_CLEAR(p.sub);
                PyObject *v = nullptr;
                // It ended instead: a StopIteration resumes the body normally with its value, and
                // any other error is raised in the body.
                if (fetch_stop_value(&v) == 0) {
                    p.value = v;
                } else {
                    fetch_resume_error(p);
                }
            }
        }
    } else {
        p.exc_type = typ;
        p.exc_value = val;
        p.exc_tb = tb;
    }
    PyObject *r = nullptr;
    PySendResult s = run(c, &r);
    return finish_call(s, r);
}

// Brings the accepted forms to one triple of class, instance and traceback, which throw_into takes
// over: throw(ValueError, "x") and throw(ValueError("x")) arrive alike.
PyObject *coro_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(
            PyExc_TypeError,
            nargs < 1 ? "throw expected at least 1 argument, got %zd" : "throw expected at most 3 arguments, got %zd",
            nargs);
        return nullptr;
    }
    PyObject *typ = args[0];
    PyObject *val = nargs > 1 ? args[1] : nullptr;
    PyObject *tb = nargs > 2 ? args[2] : nullptr;
    if (tb == Py_None) tb = nullptr;
    if (tb != nullptr && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    Py_INCREF(typ);
    Py_XINCREF(val);
    Py_XINCREF(tb);
    if (PyExceptionClass_Check(typ)) {
        PyErr_NormalizeException(&typ, &val, &tb);
        if (val == nullptr) {  // normalization failed: its error is set
            Py_XDECREF(typ);
            Py_XDECREF(tb);
            return nullptr;
        }
    } else if (PyExceptionInstance_Check(typ)) {
        if (val != nullptr && val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            Py_DECREF(typ);
            Py_DECREF(val);
            Py_XDECREF(tb);
            return nullptr;
        }
        Py_XDECREF(val);
        // The reference held in `typ` moves to `val`, and `typ` gets a new one to the class.
        val = typ;
        typ = Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(val)));
        // Without a traceback argument the exception keeps the one it already has.
        if (tb == nullptr) tb = PyException_GetTraceback(val);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        Py_DECREF(typ);
        Py_XDECREF(val);
        Py_XDECREF(tb);
        return nullptr;
    }
    if (tb != nullptr) PyException_SetTraceback(val, tb);
    return throw_into(as_coro(self), typ, val, tb);
}

PyObject *coro_close(PyObject *self, PyObject * = nullptr) {
    CoroObject *c = as_coro(self);
    if (c->running) {
        PyErr_Format(PyExc_ValueError, "%s already executing", kind_name(c));
        return nullptr;
    }
    // A body that never started has no code to unwind, so its frame is just destroyed. Later the
    // finalizer finds no frame and gives no "never awaited" warning.
    if (!c->h || !c->started) {
        destroy_frame(c);
        Py_RETURN_NONE;
    }
    Coro::promise_type &p = c->h.promise();
    int err = 0;
    if (p.sub != nullptr) {
        c->running = true;
        err = close_iter(p.sub);
        c->running = false;
        Py_CLEAR(p.sub);
    }
    // If closing the inner iterator failed, its error is already set and is raised in the body in
    // place of GeneratorExit.
    if (err == 0) PyErr_SetNone(PyExc_GeneratorExit);
    fetch_resume_error(p);
    PyObject *r = nullptr;
    PySendResult s = run(c, &r);
    // The body caught GeneratorExit and yielded again. It stays suspended, and the yielded value
    // is dropped.
    if (s == PYGEN_NEXT) {
        Py_DECREF(r);
        PyErr_Format(PyExc_RuntimeError, "%s ignored GeneratorExit", kind_name(c));
        return nullptr;
    }
    if (s == PYGEN_RETURN) {
        Py_DECREF(r);
        Py_RETURN_NONE;
    }
    // GeneratorExit leaving the body is the normal end of a close; any other error goes to the
    // caller.
    if (PyErr_ExceptionMatches(PyExc_StopIteration) || PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

void coro_finalize(PyObject *self) {
    CoroObject *c = as_coro(self);
    if (!c->h) return;
    PyObject *t, *v, *tb;
    // Finalizers can run while an error is pending. It is set aside here and put back at the end,
    // so the code below neither sees nor loses it.
    PyErr_Fetch(&t, &v, &tb);
    if (!c->started) {
        if (!c->is_gen &&
            PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%U' was never awaited", c->qualname) < 0) {
            PyErr_WriteUnraisable(self);
        }
    } else {
        // Closing lets a suspended body run its cleanup before the object goes.
        PyObject *r = coro_close(self);
        if (r == nullptr) {
            PyErr_WriteUnraisable(self);
        } else {
            Py_DECREF(r);
        }
    }
    PyErr_Restore(t, v, tb);
}

int coro_traverse(PyObject *self, visitproc visit, void *arg) {
    CoroObject *c = as_coro(self);
    // Instances of heap types own a reference to their type, so the collector has to be told of
    // it.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(c->name);
    Py_VISIT(c->qualname);
    if (c->h) {
        Coro::promise_type &p = c->h.promise();
        Py_VISIT(p.sub);
        Py_VISIT(p.yielded);
        Py_VISIT(p.value);
        Py_VISIT(p.exc_type);
        Py_VISIT(p.exc_value);
        Py_VISIT(p.exc_tb);
        Py_VISIT(p.result);
        // References inside the C++ frame are invisible to the collector unless they are
        // registered in these three lists. Slots that are null are skipped by Py_VISIT.
        for (int i = 0; i < p.nseen; ++i) Py_VISIT(p.seen[i]->get());
        if (p.seen_args != nullptr) {
            for (Py_ssize_t i = 0; i < p.seen_args->size(); ++i) Py_VISIT((*p.seen_args)[i]);
        }
        for (Py_ssize_t i = 0; i < p.seen_params.size(); ++i) Py_VISIT(p.seen_params[i].get());
    }
    return 0;
}

// Breaking a cycle through a coroutine ends it: the frame is destroyed.
int coro_clear(PyObject *self) {
    // The names stay, because the getters and repr read them without a null check.
    destroy_frame(as_coro(self));
    return 0;
}

void coro_dealloc(PyObject *self) {
    CoroObject *c = as_coro(self);
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    // Weak references are cleared before the finalizer runs, so the body's cleanup cannot reach
    // the dying object through one.
    if (c->weaklist != nullptr) PyObject_ClearWeakRefs(self);
    // Tracked again for the finalizer, which runs arbitrary code and may bring the object back to
    // life; a resurrected object must remain tracked.
    PyObject_GC_Track(self);
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
    PyObject_GC_UnTrack(self);
    // The finalizer only warns about a coroutine that never started, so its frame is still here.
    destroy_frame(c);
    Py_CLEAR(c->name);
    Py_CLEAR(c->qualname);
    tp->tp_free(self);
    // Last, as tp_free above still needs the type; this drops the instance's reference to it.
    Py_DECREF(tp);
}

PyObject *coro_repr(PyObject *self) {
    CoroObject *c = as_coro(self);
    return PyUnicode_FromFormat("<%s object %U>", kind_name(c), c->qualname);
}

// The object is its own iterator, so awaiting it drives the same send and iternext paths.
PyObject *coro_await(PyObject *self) { return Py_NewRef(self); }
PyObject *coro_await_meth(PyObject *self, PyObject *) { return Py_NewRef(self); }

PyObject *get_running(PyObject *self, void *) { return PyBool_FromLong(as_coro(self)->running); }
PyObject *get_name(PyObject *self, void *) { return Py_NewRef(as_coro(self)->name); }
PyObject *get_qualname(PyObject *self, void *) { return Py_NewRef(as_coro(self)->qualname); }

int set_str(PyObject **slot, PyObject *value, const char *what) {
    // A null value is an attempt to delete the attribute, which is refused so that the slot is
    // never empty.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_SETREF(*slot, Py_NewRef(value));
    return 0;
}
int set_name(PyObject *self, PyObject *value, void *) { return set_str(&as_coro(self)->name, value, "__name__"); }
int set_qualname(PyObject *self, PyObject *value, void *) {
    return set_str(&as_coro(self)->qualname, value, "__qualname__");
}

PyGetSetDef coro_getset[] = {
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef gen_getset[] = {
    {"gi_running", get_running, nullptr, nullptr, nullptr},
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A type made from a spec learns the place of its weak reference list from this entry. Both types
// share the layout and so the table.
PyMemberDef coro_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CoroObject, weaklist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef coro_methods[] = {
    {"send", coro_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coro_throw)), METH_FASTCALL, nullptr},
    {"close",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(static_cast<PyObject *(*)(PyObject *, PyObject *)>(coro_close))),
     METH_NOARGS, nullptr},
    {"__await__", coro_await_meth, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef gen_methods[] = {
    {"send", coro_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coro_throw)), METH_FASTCALL, nullptr},
    {"close",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(static_cast<PyObject *(*)(PyObject *, PyObject *)>(coro_close))),
     METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Python code cannot create instances, which would have no frame or names; wrap allocates them
// directly.
constexpr unsigned long kFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Slot coro_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(coro_dealloc)},
    {Py_tp_finalize, reinterpret_cast<void *>(coro_finalize)},
    {Py_tp_traverse, reinterpret_cast<void *>(coro_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(coro_clear)},
    {Py_tp_repr, reinterpret_cast<void *>(coro_repr)},
    {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(coro_iternext)},
    {Py_am_await, reinterpret_cast<void *>(coro_await)},
    {Py_am_send, reinterpret_cast<void *>(coro_am_send)},
    {Py_tp_methods, coro_methods},
    {Py_tp_getset, coro_getset},
    {Py_tp_members, coro_members},
    {0, nullptr},
};

// Has no am_await, so awaiting a generator object fails with the TypeError in awaitable_iter.
PyType_Slot gen_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(coro_dealloc)},
    {Py_tp_finalize, reinterpret_cast<void *>(coro_finalize)},
    {Py_tp_traverse, reinterpret_cast<void *>(coro_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(coro_clear)},
    {Py_tp_repr, reinterpret_cast<void *>(coro_repr)},
    {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(coro_iternext)},
    {Py_am_send, reinterpret_cast<void *>(coro_am_send)},
    {Py_tp_methods, gen_methods},
    {Py_tp_getset, gen_getset},
    {Py_tp_members, coro_members},
    {0, nullptr},
};

PyType_Spec coro_spec = {"tidewell.coroutine", sizeof(CoroObject), 0, kFlags, coro_slots};
PyType_Spec gen_spec = {"tidewell.generator", sizeof(CoroObject), 0, kFlags, gen_slots};

// One type per process, made on first use and registered with the
// matching collections.abc class (asyncio recognises coroutines that way).
PyTypeObject *get_type(bool gen) {
    static PyTypeObject *types[2] = {nullptr, nullptr};
    PyTypeObject *&t = types[gen ? 1 : 0];
    if (t == nullptr) {
        Ref type = steal(PyType_FromSpec(gen ? &gen_spec : &coro_spec));
        // "'coroutine' object ..." in the interpreter's messages, as for native ones.
        compat::shorten_type_name(reinterpret_cast<PyTypeObject *>(type.get()));
        Ref abc = import_attr("collections.abc", gen ? "Generator" : "Coroutine");
        call_method(abc, name("register"), type);
        // Stored last, so a failed registration leaves the slot null and the next call tries
        // again. The released reference keeps the type for the whole process.
        t = reinterpret_cast<PyTypeObject *>(type.release());
    }
    return t;
}

Ref wrap(Coro body, Handle name, Handle qualname, bool gen) {
    // Bad arguments are mistakes in the C++ caller and are thrown as such, before anything is
    // allocated.
    if (!body) throw std::invalid_argument("empty coroutine body");
    if (!name || !PyUnicode_Check(name.get())) throw std::invalid_argument("coroutine name must be a str");
    if (qualname && !PyUnicode_Check(qualname.get())) throw std::invalid_argument("qualname must be a str");
    PyTypeObject *tp = get_type(gen);
    PyObject *o = tp->tp_alloc(tp, 0);
    if (o == nullptr) throw_error();
    CoroObject *c = as_coro(o);
    // The frame changes owner only once the object exists; until then `body` still holds it.
    // tp_alloc zeroes the memory, so `started`, `running` and the weak reference list need no
    // setting.
    c->h = body.release();
    c->name = Py_NewRef(name.get());
    c->qualname = Py_NewRef(qualname ? qualname.get() : name.get());
    c->is_gen = gen;
    return Ref(o);
}

}  // namespace

Ref make_coroutine(Coro body, Handle name, Handle qualname) { return wrap(std::move(body), name, qualname, false); }

Ref make_generator(Coro body, Handle name, Handle qualname) { return wrap(std::move(body), name, qualname, true); }

}  // namespace tw
