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

constinit ui::Template kTemplate{R"TW(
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
)TW"};

// ---------------------------------------------------------------- the handler

struct UploadedCaptures : tw::Captures {
    tw::Capture cell{"cell"};  // of the handle, filled once it is made
    tw::Capture onsuccess{"onsuccess"};
};

// The browser sends the server's answer to the upload: {"id": ..., ...}.
ui::Refusal check_value(tw::Handle, tw::Handle value) {
    if (PyDict_Check(value.get())) {
        PyObject *id = tw::dict_get(value, "id"_n);
        if (id != nullptr && PyUnicode_Check(id)) return {};
    }
    return ui::wrong_type(value, "the server's answer to an upload");
}

// The box has no disabled state of its own (its template binds none).
constexpr ui::Rules kRules{"upload", 0, check_value};

// The console line of an id that names none of the session's uploads (bit 9
// of the handler's once-only lines: apart from those of the prologue).
constexpr unsigned kNotOurs = 9;

// myuploaded(event): hand `onsuccess` the event with the server's record of
// the upload as its value.
Ref myuploaded(PyObject *fn, ui::EventArgs &a) {
    auto c = tw::captures<UploadedCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, "on_uploaded"_n, kRules);
    if (!ev) return tw::none();
    Ref record = tw::call(tw::fn_global(fn, "uploaded_file"_n), tw::dict_get(ev->value, "id"_n));
    if (record.is_none()) {
        if (tw::first_time(fn, kNotOurs)) {
            Ref id = tw::getattr(ev->handle, "id"_n);
            ui::say(fn, tw::steal(PyUnicode_FromFormat(
                            "[upload] \"on_uploaded\" event of %S refused: no upload of this session has that id",
                            id.get())));
        }
        return tw::none();
    }
    tw::setattr(a.event, "value"_n, record);
    return ui::call_back(fn, c.onsuccess, a.event);
}

// ---------------------------------------------------------------- upload

struct UploadArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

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

    Ref cell = tw::new_cell();
    Ref uploaded =
        tw::closure<UploadedCaptures>(tw::local<myuploaded>(fn), cell, tw::kwarg(kwargs, "onsuccess"_n, Py_None));
    Ref handlers = tw::dict({{"on_uploaded"_n, uploaded}});
    tw::call(tw::fn_global(fn, "offer_uploads"_n));
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
}

}  // namespace

TW_MODULE(upload, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`upload`: a file upload box; `onsuccess(event)` gets each arrived file's server\n"
                           "record {\"id\", \"name\", \"size\", \"path\"}."));
    tw::from_import(m, "..tw_core", {"vuetify"});
    tw::from_import(m, "..tw_core.uploads", {"uploaded_file"});
    // The session's upload token goes to its page with its first upload box.
    tw::set_global(m, "offer_uploads", tw::getattr(tw::import_from(m, "..tw_core.uploads"), "offer"_n));
    const tw::FnDef locals[] = {
        tw::fn<myuploaded>("myuploaded", "Hand the server's record of an arrived upload to `onsuccess`."),
    };
    tw::define_with_locals(
        m,
        tw::fn<upload>("upload",
                       "A file upload box (keyword arguments only): `width`, `drag`, `multiple`,\n"
                       "`value` (the file list shown), `data`, and `onsuccess`, called with the event\n"
                       "of each arrived file (its value: {\"id\", \"name\", \"size\", \"path\"})."),
        locals);
}
