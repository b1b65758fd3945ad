// Module tidewell.tw_ui.dialog: `dialog(title="对话框", **kwargs)`, a modal
// Element Plus dialog whose body receives the widgets of `with d:`, with the
// footer buttons "Cancel" and "Confirm".
//
// The script shows it with `d.open()` and hides it with `d.close()`; each
// pushes the widget's record at its end, so the browser follows at once,
// whoever calls (a coroutine handler, a handler run on the loop, top-level
// code).  When the dialog has finished closing in the browser, the event
// "onclose" arrives with the "confirm" flag (true after "Confirm").  The
// dialog's own "onclose" handler first marks the dialog closed on the server
// too (and pushes that), so that a later page refresh leaves it closed and a
// later `open()` shows it again; then the script's callable (keyword
// `onclose`, or the "onclose" entry of `handlers`) runs, called by the event
// dispatcher exactly as it would be on its own (same parameters, same
// coroutine / inline / worker-thread choice).
//
// The dialog opens only once the script opened it: an open Element Plus
// dialog locks the page's scrolling and takes the keyboard, even when hidden.
//
// Every keyword that is not the dialog's own becomes an option of the
// el-dialog (its name with "_" written "-"); "width" defaults to "50%" and
// "destroy-on-close" to False.
//
// Loading takes `vuetify` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(
<div :style="{ display: data.dialogInited ? 'contents' : 'none' }">
    <!-- 对话框组件 -->
    <el-dialog :model-value="data.dialogInited && data.dialogVisible" @update:model-value="data.dialogVisible = $event" v-bind="data.options" \@closed="onserver('onclose', data.confirm);">
        <!-- 使用同一个数据容器引用 -->
        <div ref="dialogContent" data-content="true" style="padding: 20px;"></div>
        <template #footer>
            <div class="dialog-footer">
                <el-button \@click="data.dialogVisible = false; data.confirm = false">Cancel</el-button>
                <el-button type="primary" \@click="data.dialogVisible = false; data.confirm = true">
                    Confirm
                </el-button>
            </div>
        </template>
    </el-dialog>
</div>
)TW"};

// ---------------------------------------------------------------- open and close

using tw::NoArgs;

// Writes `key` = `value` into the widget's data dict, flushed: open() and
// close() push the record at their end whoever calls them, so each write
// follows what is pending.
void write(PyObject *res, PyObject *key, PyObject *value) { tw::setitem(ui::flushed_data(res), key, value); }

// The widget pushes what is not pushed yet (flushing does that).
void push(PyObject *res) { ui::flushed_data(res); }

struct HandleCaptures : tw::Captures {
    tw::Capture handle{"handle"};
};

// open(): show the dialog.
Ref open_dialog(PyObject *fn, NoArgs &) {
    PyObject *res = tw::captures<HandleCaptures>(fn).handle;
    write(res, "dialogVisible"_n, Py_True);
    write(res, "dialogInited"_n, Py_True);
    push(res);
    return tw::none();
}

// close(): hide the dialog.
Ref close_dialog(PyObject *fn, NoArgs &) {
    PyObject *res = tw::captures<HandleCaptures>(fn).handle;
    write(res, "dialogVisible"_n, Py_False);
    push(res);
    return tw::none();
}

// ---------------------------------------------------------------- "onclose"

// The browser closed the dialog: so does the server's copy.  `cell` holds
// the handle (the handler is made before the widget).
void closed(PyObject *cell) {
    PyObject *res = tw::cell_get(cell);
    if (res == nullptr) return;
    Ref keep = Ref::borrow(res);
    write(res, "dialogVisible"_n, Py_False);
    push(res);
}

struct ForwardArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

struct ForwardCaptures : tw::Captures {
    tw::Capture user{"user"};  // the script's callable
    tw::Capture cell{"cell"};  // of the handle
};

// The handler in front of a synchronous callable.
Ref forward(PyObject *fn, ForwardArgs &a) {
    auto c = tw::captures<ForwardCaptures>(fn);
    closed(c.cell);
    return tw::call_star(c.user, a.args, PyDict_GET_SIZE(a.kwargs.get()) ? a.kwargs.get() : nullptr);
}

// ... in front of a coroutine function.
tw::Coro forward_async(Ref fn, ForwardArgs a) {
    auto c = tw::captures<ForwardCaptures>(fn);
    closed(c.cell);
    co_return co_await tw::call_star(c.user, a.args, PyDict_GET_SIZE(a.kwargs.get()) ? a.kwargs.get() : nullptr);
}

struct CellCaptures : tw::Captures {
    tw::Capture cell{"cell"};  // of the handle
};

// The handler of a dialog without a callable.
tw::Coro closed_only(Ref fn, NoArgs) {
    closed(tw::captures<CellCaptures>(fn).cell);
    co_return tw::none();
}

// The "onclose" handler in front of `user`: it takes on the callable's name,
// source (__wrapped__) and parameter list (__signature__, as
// inspect.getfullargspec reports it), and is a coroutine function when the
// callable is one, so the dispatcher treats it as it would treat `user`.
// A callable whose parameters cannot be read stays as it is (the dispatcher
// reports it).
Ref on_closed(PyObject *fn, PyObject *cell, PyObject *user) {
    if (user == Py_None) return tw::closure<CellCaptures>(tw::local<closed_only>(fn), cell);
    Ref inspect = tw::import("inspect");
    Ref spec;
    try {
        spec = tw::call_method(inspect, "getfullargspec"_n, user);
    } catch (tw::Error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return Ref::borrow(user);
    }
    const bool coroutine = tw::truthy(tw::call_method(inspect, "iscoroutinefunction"_n, user));
    Ref wrapper =
        tw::closure<ForwardCaptures>(coroutine ? tw::local<forward_async>(fn) : tw::local<forward>(fn), user, cell);
    tw::call(tw::import_attr("functools", "update_wrapper"), wrapper, user);

    // Signature([Parameter(name, kind) ...]) from the argument spec.
    Ref parameter = tw::getattr(inspect, "Parameter"_n);
    Ref params = tw::list();
    auto add = [&](tw::Handle name, PyObject *kind) {
        tw::append(params, tw::call(parameter, name, tw::getattr(parameter, kind)));
    };
    Ref args = tw::getattr(spec, "args"_n);
    for (Py_ssize_t i = 0, n = tw::size(args); i < n; ++i)
        add(tw::getitem(args, tw::integer(i)), "POSITIONAL_OR_KEYWORD"_n);
    Ref varargs = tw::getattr(spec, "varargs"_n);
    if (!varargs.is_none()) add(varargs, "VAR_POSITIONAL"_n);
    Ref kwonly = tw::getattr(spec, "kwonlyargs"_n);
    for (Py_ssize_t i = 0, n = tw::size(kwonly); i < n; ++i) add(tw::getitem(kwonly, tw::integer(i)), "KEYWORD_ONLY"_n);
    Ref varkw = tw::getattr(spec, "varkw"_n);
    if (!varkw.is_none()) add(varkw, "VAR_KEYWORD"_n);
    tw::setattr(wrapper, "__signature__"_n, tw::call(tw::getattr(inspect, "Signature"_n), params));
    return wrapper;
}

// ---------------------------------------------------------------- dialog

struct DialogArgs : tw::Params {
    tw::Arg title{"title", "对话框"};
    tw::VarKw kwargs{"kwargs"};
};

Ref dialog(PyObject *fn, DialogArgs &a) {
    PyObject *kw = a.kwargs;
    Ref onclose = tw::dict_pop(kw, "onclose"_n, Py_None);
    Ref handlers = Ref::borrow(tw::dict_get(kw, "handlers"_n));
    if (!handlers || handlers.is_none()) handlers = tw::dict();
    if (tw::truthy(onclose)) tw::setitem(handlers, "onclose"_n, onclose);
    Ref data = ui::data_keyword(kw);
    tw::setitem(data, "dialogVisible"_n, Py_True);
    tw::setitem(data, "dialogInited"_n, Py_False);
    tw::setitem(data, "confirm"_n, Py_False);

    Ref options = tw::dict();
    ui::add_kebab(options, kw, {"handlers"_n, "data"_n});
    if (!tw::check(PyDict_Contains(options, "width"_n))) tw::setitem(options, "width"_n, "50%"_n);
    if (!tw::check(PyDict_Contains(options, "destroy-on-close"_n)))
        tw::setitem(options, "destroy-on-close"_n, Py_False);
    tw::setitem(options, "title"_n, a.title);
    tw::setitem(data, "options"_n, options);

    // The dialog's own "onclose" handler, in front of the script's callable.
    Ref cell = tw::new_cell();
    Ref user = tw::mapping_get(handlers, "onclose"_n);
    tw::setitem(handlers, "onclose"_n, on_closed(fn, cell, user ? user.get() : Py_None));

    Ref res = ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
    tw::setattr(res, "open"_n, tw::closure<HandleCaptures>(tw::local<open_dialog>(fn), res));
    tw::setattr(res, "close"_n, tw::closure<HandleCaptures>(tw::local<close_dialog>(fn), res));
    return res;
}

}  // namespace

TW_MODULE(dialog, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`dialog`: a modal dialog whose body holds the widgets of `with d:`; the\n"
                           "script opens it with `d.open()` and closes it with `d.close()`."));
    tw::from_import(m, "..tw_core", {"vuetify"});

    const tw::FnDef locals[] = {
        tw::fn<open_dialog>("open", "Show the dialog."),
        tw::fn<close_dialog>("close", "Hide the dialog."),
        tw::fn<forward>("onclose", nullptr),
        tw::fn<forward_async>("onclose", nullptr),
        tw::fn<closed_only>("onclose", "The dialog was closed in the browser."),
    };
    tw::define_with_locals(m,
                           tw::fn<dialog>("dialog",
                                          "A modal dialog; `with d:` fills its body, `d.open()` shows it, `d.close()`\n"
                                          "hides it.  `onclose` (or handlers[\"onclose\"]) is called when the dialog\n"
                                          "has closed in the browser, with the \"confirm\" flag as the event value.\n"
                                          "Other keywords are options of the el-dialog (\"_\" written \"-\")."),
                           locals);
}
