// Page refresh: the server mutation message with a session's pending
// mutations and its active component records.
//
// `refresh_page` (and its second name `refresh`) queues it through
// `send_message` for the client of the calling context; the coroutine
// `refresh_page_as` writes it at once to the websocket stored in a given
// session state, bypassing the queue.  Both send the payload that
// `page_state` builds.
#include "common.hpp"

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// The payload of a refresh: {"mutations": state.mutations(), "components":
// get_active_components(state[, taskid])}.
struct PageState {
    Ref mutations, components;
};

// `g`: the module dict, whose globals are read at call time.
PageState page_state(PyObject *g, PyObject *state, PyObject *taskid) {
    PyObject *active = tw::global(g, "get_active_components"_n);
    Ref components = taskid != nullptr ? tw::call(active, state, taskid) : tw::call(active, state);
    Ref mutations = tw::call_method(state, "mutations"_n);
    return {std::move(mutations), std::move(components)};
}

struct RefreshArgs : tw::Params {
    tw::Arg pagename{"pagename", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref refresh_page(PyObject *fn, RefreshArgs &a) {
    PyObject *g = tw::fn_globals(fn);
    PyObject *taskid = tw::dict_get(a.kwargs, "taskid"_n);
    Ref state = Ref::borrow(tw::dict_get(a.kwargs, "session_state"_n));
    if (!state) state = tw::call_method(tw::global(g, "session"_n), "get_session_state"_n);
    PageState page = page_state(g, state, taskid != nullptr ? taskid : Py_None);
    tw::call(tw::global(g, "send_message"_n), "server_mutation"_n,
             tw::dict({{"mutations"_n, page.mutations}, {"components"_n, page.components}}));
    return tw::none();
}

Ref refresh(PyObject *fn, RefreshArgs &a) {
    tw::call_star(tw::fn_global(fn, "refresh_page"_n), tw::tuple({a.pagename}), a.kwargs);
    return tw::none();
}

struct RefreshAsArgs : tw::Params {
    tw::Arg state{"state"};
    tw::Arg pagename{"pagename", ""};
};

tw::Coro refresh_page_as(Ref fn, RefreshAsArgs a) {
    Ref sending;  // the only reference kept across the await
    {
        Ref socket = tw::getitem(a.state, "socket"_n);
        PageState page = page_state(tw::fn_globals(fn), a.state, nullptr);
        Ref text = tw::steal(tw::json::encode_frame_mutation(page.mutations, page.components));
        sending = tw::call_method(socket, "send_text"_n, text);
    }
    co_await sending;
    co_return tw::none();
}

}  // namespace

void define_refresh(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<refresh>("refresh", "Same as refresh_page."),
        tw::fn<refresh_page>("refresh_page",
                             "Send the page state (pending mutations and active components) of the\n"
                             "session to the calling context's client.\n\n"
                             "Keywords: `taskid` (passed to get_active_components) and `session_state`\n"
                             "(default: the calling session's state); others are ignored."),
        tw::fn<refresh_page_as>("refresh_page_as",
                                "Write the page state of `state` directly to its websocket, state[\"socket\"]."),
    };
    tw::define(m, functions);
}

}  // namespace ts
