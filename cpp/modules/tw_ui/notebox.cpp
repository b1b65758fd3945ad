// Module tidewell.tw_ui.notebox: `notebox(title, message, msg_type, onclose)`,
// a modal message box drawn by Element Plus's ElMessageBox: an alert (one
// button), a confirmation (msg_type "confirm") or a prompt for a line of
// text (msg_type "prompt").
//
// The model of a single-file component (docs/architecture.md, "Writing a
// module"): the component's source is a ui::Template constant handed to
// `loadvue` with the data and handlers; the module body sets the docstring
// and defines its one function from a table.
//
// It registers a single-file component (through `loadvue`) that renders
// nothing and opens the box when it is mounted; the answer comes back as the
// event "onclose": true for "OK" (the entered text for a prompt), false for
// "Cancel" or a box closed without "OK" (an alert closed that way sends
// nothing).  The title and the message are shown as text.
//
// Loading takes `loadvue` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kComponent{R"TW(<template>
</template>
<script>
module.exports = {
    data() {
        return {
            title: '',
            message: '',
            type: ''
        };
    },
    mounted() {
        // 从后端获取选项列表
        const data = this.fetchData();
        if (data.type === 'confirm') {
            this.confirm();
        } else if (data.type === 'prompt') {
            this.prompt();
        } else {
            this.alert();
        }
    },
    methods: {
        alert() {
            const data = this.fetchData();
            ElMessageBox.alert(data.message, data.title, {
                confirmButtonText: 'OK',
                type: 'warning'
            }).then(() => {
                this.stagebridge.forwardData(this, eventname="onclose", true);
            });
        },
        confirm() {
            const data = this.fetchData();
            ElMessageBox.confirm(data.message, data.title, {
                confirmButtonText: 'OK',
                cancelButtonText: 'Cancel',
                type: 'warning'
            }).then(() => {
                this.stagebridge.forwardData(this, eventname="onclose", true);
            }).catch(() => {
                this.stagebridge.forwardData(this, eventname="onclose", false);
            });
        },
        prompt() {
            const data = this.fetchData();
            ElMessageBox.prompt(data.message, data.title, {
                confirmButtonText: 'OK',
                cancelButtonText: 'Cancel'
            }).then(({ value }) => {
                this.stagebridge.forwardData(this, eventname="onclose", value);
            }).catch(() => {
                // 取消时发送false值
                this.stagebridge.forwardData(this, eventname="onclose", false);
            });
        }
    }
};
</script>
)TW"};

struct NoteboxArgs : tw::Params {
    tw::Arg title{"title", "title"};
    tw::Arg message{"message", "this is a message"};
    tw::Arg msg_type{"msg_type", ""};
    tw::Arg onclose{"onclose", nullptr};
};

Ref notebox(PyObject *fn, NoteboxArgs &a) {
    Ref data = tw::dict({{"title"_n, a.title}, {"message"_n, a.message}, {"type"_n, a.msg_type}});
    Ref handlers = tw::dict({{"onclose"_n, a.onclose}});
    return tw::call_kw(tw::fn_global(fn, "loadvue"_n), {},
                       {{"template"_n, kComponent}, {"data"_n, data}, {"handlers"_n, handlers}});
}

}  // namespace

TW_MODULE(notebox, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`notebox`: a message box (alert, confirmation or prompt) whose answer\n"
                           "comes back as the event \"onclose\"."));
    tw::from_import(m, "..tw_core", {"loadvue"});
    const tw::FnDef functions[] = {
        tw::fn<notebox>("notebox",
                        "Show a message box: an alert, a confirmation or a prompt.\n"
                        "\n"
                        "Keywords: title (\"title\"), message (\"this is a message\"), msg_type (\"\"\n"
                        "for an alert, \"confirm\", \"prompt\"), onclose (None).\n"
                        "Events: \"onclose\" (the box closed; value: True for OK, the entered text\n"
                        "for a prompt, False for Cancel) runs `onclose`."),
    };
    tw::define(m, functions);
}
