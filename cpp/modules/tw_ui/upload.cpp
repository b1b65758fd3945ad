// Module tidewell.tw_ui.upload: the file upload box.
//
// `upload(**kwargs)` (keywords only) writes "width", "drag", "multiple" and
// "value" into the data dict (the keyword `data` itself when given) and
// builds an Element Plus `el-upload` that posts each chosen file to the
// server's "/upload" route.  After a successful upload the browser sends
// "on_uploaded" with the server's answer; the handler finds that upload
// among the calling session's own uploads by its opaque id and hands the
// script's `onsuccess` the event whose value is the server's record
// {"id", "name", "size", "path"}.  An id that is not one of the session's
// uploads runs nothing (one console line).  The first upload box of a
// session sends the page the session's upload token (tw_core.uploads.offer).
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

PyObject *template_text() {
    return R"TPL(
    <el-upload
        v-model:file-list="data.value"
        action="/upload"
        :drag = "data.drag"
        :multiple = "data.multiple"
        :on-success = "(uploadFile) => onserver('on_uploaded', uploadFile)"
    >
        <template v-if="!data.drag">
            <el-button type="primary">Click to upload</el-button>
        </template>
        <template v-else>
            <el-icon class="el-icon--upload"><upload-filled /></el-icon>
            <div class="el-upload__text">
                Drop file here or <em>click to upload</em>
            </div>
        </template>
    </el-upload>
)TPL"_n;
}

// The one capture of myuploaded: the call's `onsuccess`.
PyObject *onsuccess_of(PyObject *fn) { return tw::capture(fn, 0); }

// myuploaded(event): the server's record of the upload the browser names.
Ref myuploaded(PyObject *fn, ui::EventArgs &a) {
    Ref value = tw::getattr(a.event, "value"_n);
    Ref id = PyDict_Check(value.get()) ? tw::mapping_get(value, "id"_n) : Ref();
    Ref record = id ? tw::call(tw::fn_global(fn, "uploaded_file"_n), id) : tw::none();
    if (record.is_none()) {
        Ref line = tw::steal(PyUnicode_FromFormat("[upload] \"on_uploaded\" event refused: %s",
                                                  "no upload of this session has that id"));
        ui::say(fn, line);
        return tw::none();
    }
    tw::setattr(a.event, "value"_n, record);
    return ui::call_back(onsuccess_of(fn), a.event);
}

struct UploadArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

// The one capture of upload: the prototype of myuploaded.
PyObject *handler_proto(PyObject *fn) { return tw::capture(fn, 0); }

Ref upload(PyObject *fn, UploadArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref data = ui::data_keyword(kwargs);
    Ref width = Ref::borrow(tw::kwarg(kwargs, "width"_n, ""_n));
    if (PyLong_Check(width.get()) && !tw::equal(width, ""_n))
        width = tw::steal(PyUnicode_FromFormat("%Spx", tw::str_of(width).get()));
    tw::setitem(data, "width"_n, width);
    PyObject *value = tw::kwarg(kwargs, "value"_n, nullptr);
    ui::take_keywords(data, kwargs, {{"drag"_n, Py_False}, {"multiple"_n, Py_False}});
    tw::setitem(data, "value"_n, value != nullptr ? Ref::borrow(value) : tw::steal(PyList_New(0)));
    Ref handler = tw::make_closure(handler_proto(fn), {tw::kwarg(kwargs, "onsuccess"_n, Py_None)});
    Ref handlers = tw::dict({{"on_uploaded"_n, handler}});
    tw::call(tw::fn_global(fn, "offer_uploads"_n));
    return tw::call_kw(tw::fn_global(fn, "vuetify"_n), {template_text()}, tw::names<"data", "handlers">(),
                       {data, handlers});
}

}  // namespace

TW_MODULE(upload, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The upload box: `upload(width, drag, multiple, value, onsuccess)` posts chosen files\n"
                           "to the server; `onsuccess(event)` gets each arrived file's server record."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.uploads", {"uploaded_file"});
    // The session's upload token goes to its page with its first upload box.
    tw::set_global(m, "offer_uploads", tw::getattr(tw::import_from(m, "..tw_core.uploads"), "offer"_n));
    Ref handler = tw::make_function(
        m, tw::fn<myuploaded>("myuploaded", "Hand the server's record of an arrived upload to `onsuccess`."),
        "upload.<locals>.myuploaded");
    Ref proto = tw::make_function(
        m, tw::fn<upload>("upload",
                          "A file upload box (keyword arguments only): `width`, `drag`, `multiple`,\n"
                          "`value` (the file list shown), `data`, and `onsuccess`, called with the event\n"
                          "of each arrived file (its value: {\"id\", \"name\", \"size\", \"path\"})."));
    tw::set_global(m, "upload", tw::make_closure(proto, {handler}));
}
