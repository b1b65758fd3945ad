// Show and hide: `show`, `hide`, `batch_process` and the batch `batch_data`.
//
// `show` and `hide` set the CSS "display" of a component's record ("block" or
// "none", in the "style" of the record's options) and note the component's id
// in the batch; `batch_process` sends the batch to the browser in one
// "batch_process" command, {"show": [ids], "hide": [ids]}, and starts a new
// one.  The changed style travels with the record the next time it is sent.
//
// The batch belongs to a session.  The module global `batch_data` is a
// mapping that resolves to the calling session's batch, a plain dict
// {"show": [...], "hide": [...]}: `batch_data["show"]` is the list of the
// session the calling context works for.  So one browser's ids never reach
// another browser, and no browser loses its ids to another's batch_process.
// The batches are kept per component manager (the session's, as `getcm`
// gives it), weakly, so a batch goes away with its session.
//
// `batch_data` is a module global looked up at call time: rebound to a plain
// mapping with "show" and "hide", it is used as one batch for everybody, and
// `batch_process` rebinds it to a fresh dict after sending it.
//
// Styles: the declarations are split at ";" and each at its first ":", so a
// value may hold colons (background:url(http://x)); empty and blank pieces
// (";;", a trailing ";") are skipped.  Names and values keep their blanks.
// The style is written back as name:value pairs joined by ";", with "display"
// in its old place or last.
#include "common.hpp"

namespace ts {

using namespace tw::literals;

namespace {

py::object new_batch() {
    py::object batch = tw::steal(PyDict_New());
    py::object show = tw::steal(PyList_New(0));
    py::object hide = tw::steal(PyList_New(0));
    if (PyDict_SetItem(batch.ptr(), "show"_n, show.ptr()) < 0 || PyDict_SetItem(batch.ptr(), "hide"_n, hide.ptr()) < 0)
        tw::throw_error();
    return batch;
}

// ------------------------------------------------------------------ batches

// The calling session's batch dict in the per-session mapping `batches`
// (created on first use).
py::object session_batch(PyObject *fn, PyObject *batches) {
    py::object store = tw::steal(PyObject_GetAttr(batches, "_batches"_n));
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    return tw::call_method(store, "setdefault"_n, manager, new_batch());
}

// The batch that `show`/`hide` add to: the calling session's when the global
// `batch_data` is the per-session mapping (an instance of `cls`), else the
// global itself.
py::object current_batch(PyObject *fn, PyObject *cls) {
    PyObject *global_batch = tw::fn_global(fn, "batch_data"_n);
    int per_session = PyObject_TypeCheck(global_batch, reinterpret_cast<PyTypeObject *>(cls));
    if (per_session) return session_batch(fn, global_batch);
    return py::reinterpret_borrow<py::object>(global_batch);
}

// Methods of the per-session mapping (class "SessionBatch").

// __init__(self); captures: (WeakKeyDictionary,)
py::object sb_init_impl(PyObject *fn, tw::Args &a) {
    py::object store = tw::call(tw::capture(fn, 0));
    if (PyObject_SetAttr(a[0], "_batches"_n, store.ptr()) < 0) tw::throw_error();
    return py::none();
}

// __getitem__(self, key)
py::object sb_getitem_impl(PyObject *fn, tw::Args &a) {
    py::object batch = session_batch(fn, a[0]);
    return tw::steal(PyObject_GetItem(batch.ptr(), a[1]));
}

// __setitem__(self, key, value)
py::object sb_setitem_impl(PyObject *fn, tw::Args &a) {
    py::object batch = session_batch(fn, a[0]);
    if (PyObject_SetItem(batch.ptr(), a[1], a[2]) < 0) tw::throw_error();
    return py::none();
}

// __delitem__(self, key)
py::object sb_delitem_impl(PyObject *fn, tw::Args &a) {
    py::object batch = session_batch(fn, a[0]);
    if (PyObject_DelItem(batch.ptr(), a[1]) < 0) tw::throw_error();
    return py::none();
}

// __iter__(self)
py::object sb_iter_impl(PyObject *fn, tw::Args &a) {
    py::object batch = session_batch(fn, a[0]);
    return tw::steal(PyObject_GetIter(batch.ptr()));
}

// __len__(self)
py::object sb_len_impl(PyObject *fn, tw::Args &a) {
    py::object batch = session_batch(fn, a[0]);
    return py::int_(tw::size(batch));
}

// __repr__(self)
py::object sb_repr_impl(PyObject *fn, tw::Args &a) {
    py::object batch = session_batch(fn, a[0]);
    return tw::steal(PyObject_Repr(batch.ptr()));
}

// ------------------------------------------------------------------ styles

// Fills the ordered dict `decls` from the style text.
void parse_style(PyObject *style, PyObject *decls) {
    py::object text = tw::call_method(style, "strip"_n, ";"_n);
    text = tw::call_method(text, "replace"_n, ";;"_n, ";"_n);
    if (!tw::truthy(text.ptr())) return;
    text = tw::call_method(text, "strip"_n, "{}"_n);
    py::object pieces = tw::call_method(text, "split"_n, ";"_n);
    py::object iter = tw::steal(PyObject_GetIter(pieces.ptr()));
    while (PyObject *raw = PyIter_Next(iter.ptr())) {
        py::object piece = py::reinterpret_steal<py::object>(raw);
        py::object bare = tw::call_method(piece, "strip"_n);
        if (!tw::truthy(bare.ptr())) continue;
        py::object parts = tw::call_method(piece, "partition"_n, ":"_n);
        PyObject *name = PyTuple_GET_ITEM(parts.ptr(), 0);
        PyObject *sep = PyTuple_GET_ITEM(parts.ptr(), 1);
        if (!tw::truthy(sep)) {
            py::object shown = tw::steal(PyObject_Repr(piece.ptr()));
            PyErr_Format(PyExc_ValueError, "style declaration without ':': %U", shown.ptr());
            tw::throw_error();
        }
        if (PyDict_SetItem(decls, name, PyTuple_GET_ITEM(parts.ptr(), 2)) < 0) tw::throw_error();
    }
    if (PyErr_Occurred()) tw::throw_error();
}

// name:value pairs of `decls` joined by ";".
py::object join_style(PyObject *decls) {
    py::object parts = tw::steal(PyList_New(0));
    PyObject *name, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(decls, &pos, &name, &value)) {
        py::object head = tw::steal(PyUnicode_Concat(name, ":"_n));
        py::object decl = tw::steal(PyUnicode_Concat(head.ptr(), value));
        if (PyList_Append(parts.ptr(), decl.ptr()) < 0) tw::throw_error();
    }
    return tw::steal(PyUnicode_Join(";"_n, parts.ptr()));
}

// show/hide(tw_component); captures: (display value, batch list name, per-session class)
py::object show_hide_impl(PyObject *fn, tw::Args &a) {
    PyObject *display = tw::capture(fn, 0);
    PyObject *list_name = tw::capture(fn, 1);
    py::object cid = tw::steal(PyObject_GetAttr(a[0], "id"_n));
    py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
    py::object components = tw::steal(PyObject_GetAttr(manager.ptr(), "components"_n));
    py::object record = tw::steal(PyObject_GetItem(components.ptr(), cid.ptr()));
    py::object content = tw::steal(PyObject_GetItem(record.ptr(), "content"_n));

    py::object decls = tw::steal(PyDict_New());
    if (tw::contains(content.ptr(), "options"_n)) {
        py::object options = tw::steal(PyObject_GetItem(content.ptr(), "options"_n));
        if (!tw::contains(options.ptr(), "style"_n)) {
            if (PyObject_SetItem(options.ptr(), "style"_n, ""_n) < 0) tw::throw_error();
        } else {
            py::object style = tw::steal(PyObject_GetItem(options.ptr(), "style"_n));
            parse_style(style.ptr(), decls.ptr());
        }
    }
    if (PyDict_SetItem(decls.ptr(), "display"_n, display) < 0) tw::throw_error();
    py::object style = join_style(decls.ptr());
    py::object options = tw::steal(PyObject_GetItem(content.ptr(), "options"_n));
    if (PyObject_SetItem(options.ptr(), "style"_n, style.ptr()) < 0) tw::throw_error();

    py::object batch = current_batch(fn, tw::capture(fn, 2));
    py::object ids = tw::steal(PyObject_GetItem(batch.ptr(), list_name));
    tw::call_method(ids, "append"_n, cid);
    return py::none();
}

// batch_process(); captures: (per-session class,)
py::object batch_process_impl(PyObject *fn, tw::Args &) {
    PyObject *global_batch = tw::fn_global(fn, "batch_data"_n);
    PyObject *send = tw::fn_global(fn, "send_message"_n);
    if (PyObject_TypeCheck(global_batch, reinterpret_cast<PyTypeObject *>(tw::capture(fn, 0)))) {
        py::object keep = py::reinterpret_borrow<py::object>(global_batch);
        py::object store = tw::steal(PyObject_GetAttr(keep.ptr(), "_batches"_n));
        py::object manager = tw::call(tw::fn_global(fn, "getcm"_n));
        py::object batch = tw::call_method(store, "setdefault"_n, manager, new_batch());
        tw::call(send, "batch_process"_n, batch);
        if (PyObject_SetItem(store.ptr(), manager.ptr(), new_batch().ptr()) < 0) tw::throw_error();
        return py::none();
    }
    py::object batch = py::reinterpret_borrow<py::object>(global_batch);
    tw::call(send, "batch_process"_n, batch);
    if (PyDict_SetItem(tw::fn_globals(fn), "batch_data"_n, new_batch().ptr()) < 0) tw::throw_error();
    return py::none();
}

}  // namespace

// ------------------------------------------------------------------ definer

void define_show_hide(py::module_ &m) {
    // The per-session batch mapping.
    py::object weak_dict = tw::import_attr("weakref", "WeakKeyDictionary");
    py::object mutable_mapping = tw::import_attr("collections.abc", "MutableMapping");
    py::dict ns;
    ns["__init__"] = tw::make_closure(tw::FunctionBuilder(m, "__init__").method("SessionBatch").impl(sb_init_impl).build(), {weak_dict});
    ns["__getitem__"] = tw::FunctionBuilder(m, "__getitem__").method("SessionBatch").arg("key").impl(sb_getitem_impl).build();
    ns["__setitem__"] = tw::FunctionBuilder(m, "__setitem__").method("SessionBatch").arg("key").arg("value").impl(sb_setitem_impl).build();
    ns["__delitem__"] = tw::FunctionBuilder(m, "__delitem__").method("SessionBatch").arg("key").impl(sb_delitem_impl).build();
    ns["__iter__"] = tw::FunctionBuilder(m, "__iter__").method("SessionBatch").impl(sb_iter_impl).build();
    ns["__len__"] = tw::FunctionBuilder(m, "__len__").method("SessionBatch").impl(sb_len_impl).build();
    ns["__repr__"] = tw::FunctionBuilder(m, "__repr__").method("SessionBatch").impl(sb_repr_impl).build();
    py::object cls = tw::make_class(
        m, "SessionBatch",
        "The show/hide batch of the calling session: a mapping whose \"show\" and\n"
        "\"hide\" are the id lists of the session that the calling context works for.",
        ns, mutable_mapping);

    py::object show = tw::FunctionBuilder(m, "show")
                          .arg("tw_component")
                          .doc("Show the component: set \"display:block\" in its record's style and note\n"
                               "its id in the session's batch (sent by batch_process).")
                          .impl(show_hide_impl)
                          .build();
    m.attr("show") = tw::make_closure(show, {py::str("block"), py::str("show"), cls});
    py::object hide = tw::FunctionBuilder(m, "hide")
                          .arg("tw_component")
                          .doc("Hide the component: set \"display:none\" in its record's style and note\n"
                               "its id in the session's batch (sent by batch_process).")
                          .impl(show_hide_impl)
                          .build();
    m.attr("hide") = tw::make_closure(hide, {py::str("none"), py::str("hide"), cls});

    py::object bp = tw::FunctionBuilder(m, "batch_process")
                        .doc("Send the session's show/hide batch to its browser (the \"batch_process\"\n"
                             "command) and start a new batch.")
                        .impl(batch_process_impl)
                        .build();
    m.attr("batch_process") = tw::make_closure(bp, {cls});
    m.attr("batch_data") = tw::call(cls);
}

}  // namespace ts
