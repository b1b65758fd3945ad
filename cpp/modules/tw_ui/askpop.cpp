// Module tidewell.tw_ui.askpop: `askpop(**kwargs)`, a confirmation bubble
// (an Element Plus popconfirm) with a title, a confirm and a cancel button.
//
// A model of a container with a section of its own (docs/architecture.md,
// "Writing a module"): the template is a ui::Template, the handle comes from
// ui::make_widget, the section is a context of the owner's slot
// (ui::section), and the local function is registered with the widget
// function by define_with_locals.
//
// It opens from its trigger: the built-in button (shown while `button_text`
// is not empty) and whatever widgets the script places into the trigger
// section `ref_slot` of the returned handle (`with pop.ref_slot:`).
// Confirming sends the event "onconfirm" (keyword `onconfirm`), cancelling
// the event "cancel" (keyword `oncancel`); both without a value.  A missing
// callable is a new function that does nothing.
//
// Loading imports `uuid` and takes `vuetify` and `inner_context` from the
// `tw_core` namespace (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>
#include <string_view>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{R"TW(
<div style="display: contents">
    <el-popconfirm :title="data.title" :confirm-button-text="data.confirm_button_text" :cancel-button-text="data.cancel_button_text" :confirm-button-type="data.confirm_button_type" :cancel-button-type="data.cancel_button_type" :placement="data.placement" \@confirm="onserver('onconfirm')" \@cancel="onserver('cancel')">
        <template #reference>
            <div>
                <el-button v-show="data.button_text">{{ data.button_text }}</el-button>
                <div :id="data.ref_slot_id"></div>
            </div>
        </template>
        <div data-content="true"></div>
    </el-popconfirm>
</div>
)TW"};

// ---------------------------------------------------------------- askpop

using tw::NoArgs;

Ref do_nothing(PyObject *, NoArgs &) { return tw::none(); }

struct AskpopArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref askpop(PyObject *fn, AskpopArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw);
    ui::take_keywords(data, kw,
                      {
                          {"title"_n, "askpop"_n},
                          {"confirm_button_text"_n, "确认"_n},
                          {"cancel_button_text"_n, "取消"_n},
                          {"confirm_button_type"_n, "primary"_n},
                          {"cancel_button_type"_n, "default"_n},
                          {"placement"_n, "top-start"_n},
                          {"button_text"_n, "askpop"_n},
                      });
    Ref slot = tw::str(ui::section_id(fn) + "-ref_slot");
    tw::setitem(data, "ref_slot_id"_n, slot);

    PyObject *onconfirm = tw::kwarg(kw, "onconfirm"_n, Py_None);
    PyObject *oncancel = tw::kwarg(kw, "oncancel"_n, Py_None);
    PyObject *nothing = tw::local<do_nothing>(fn);
    Ref confirm = tw::truthy(onconfirm) ? Ref::borrow(onconfirm) : tw::closure<tw::NoCaptures>(nothing);
    Ref cancel = tw::truthy(oncancel) ? Ref::borrow(oncancel) : tw::closure<tw::NoCaptures>(nothing);
    Ref handlers = tw::dict({{"onconfirm"_n, confirm}, {"cancel"_n, cancel}});

    Ref res = ui::make_widget(fn, kTemplate, {}, tw::names<"data", "handlers">(), {data, handlers});
    Ref owner = tw::getattr(res, "id"_n);
    tw::setattr(res, "ref_slot"_n, ui::section(fn, owner, tw::integer(0), slot));
    return res;
}

}  // namespace

TW_MODULE(askpop, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`askpop`: a confirmation bubble that opens from its trigger (a built-in\n"
                           "button and the section `ref_slot`) and calls `onconfirm` or `oncancel`."));
    ui::import_container_names(m);
    const tw::FnDef locals[] = {tw::fn<do_nothing>("do_nothing", "Does nothing.")};
    tw::define_with_locals(m,
                           tw::fn<askpop>("askpop",
                                          "A confirmation bubble; returns the handle, whose `ref_slot` is the trigger\n"
                                          "section.  Keywords: title (\"askpop\"), confirm_button_text (\"确认\"),\n"
                                          "cancel_button_text (\"取消\"), confirm_button_type (\"primary\"),\n"
                                          "cancel_button_type (\"default\"), placement (\"top-start\"), button_text\n"
                                          "(\"askpop\"; empty: no built-in button), onconfirm, oncancel, data."),
                           locals);
}
