"""Component manager: the component records of a session.

Every widget call registers one record with the manager of the calling
context's session (`getcm`).  A record is a plain dict:

    {"id": "main_3", "type": "vuetify", "page": "main",
     "content": {...}, "handlers": {...} | None,
     "parent": "main_1" | None, "slot": "ab12cd34-column-0" | None}

Ids are deterministic per run: the n-th record made on page key P is
f"{P}_{n}".  Parent and slot come from the top of the container stack: a bare
component id (a widget used as a container) or a section record
{"id", "owner", "index", "sec_id"}.
"""
import contextvars

from . import transport
from .print import myprint
from .clients import (
    LocalStorage, Session, SessionState, cm_pools, config, ctx_clientid,
    sessions, socket_pools, tasks, _template_state,
)

__all__ = [
    "ComponentManager", "cm", "cm_pools", "getcm", "update_cm", "get_active_components",
    "clear_components_by_clientid", "open_session", "close_session", "LocalStorage",
]


_NO_WHEN = object()


class ComponentManager:
    def __init__(self, clientid=None):
        self.clientid = clientid
        self.components = {}
        self.container_stack = []
        self._counters = {}

    def reset(self):
        """Forget every record, open container and id counter."""
        self.components.clear()
        self.container_stack.clear()
        self._counters.clear()

    def _placement(self):
        if not self.container_stack:
            return None, None
        top = self.container_stack[-1]
        if isinstance(top, dict):
            return top.get("id"), top.get("sec_id")
        return top, None

    def _new_id(self, page):
        n = self._counters.get(page, 0)
        while True:
            n += 1
            cid = f"{page}_{n}"
            if cid not in self.components:
                self._counters[page] = n
                return cid

    def add_component(self, type, content=None, handlers=None, when=_NO_WHEN):
        """Register a record of `type` on the current page, as a child of the
        top of the container stack, and return it.  `when` is the condition
        of a `when` block (kept unevaluated)."""
        page = str(config.cp).replace("/", "___")
        parent, slot = self._placement()
        record = {
            "id": self._new_id(page),
            "type": type,
            "page": page,
            "content": {} if content is None else content,
            "handlers": handlers,
            "parent": parent,
            "slot": slot,
        }
        if when is not _NO_WHEN:
            record["when"] = when
        self.components[record["id"]] = record
        return record

    def __repr__(self):
        return f"<ComponentManager client={self.clientid!r} records={len(self.components)}>"


# Records of the script's run without a browser (made when the server starts).
cm = ComponentManager()

# A context whose client id names no live session (a worker still running
# after its browser left) gets a private manager, so its widgets never land
# in the template manager or in another session.
_orphan_manager = contextvars.ContextVar("tw_orphan_manager", default=None)


def getcm():
    """The component manager of the calling context's session; the template
    manager `cm` when no client id is set."""
    cid = ctx_clientid.get()
    if cid is None:
        return cm
    manager = cm_pools.get(cid)
    if manager is not None:
        return manager
    manager = _orphan_manager.get()
    if manager is None or manager.clientid != cid:
        manager = ComponentManager(cid)
        _orphan_manager.set(manager)
    return manager


def _evaluate_when(record):
    """Refresh the "when_condition" of a `when` block from its condition."""
    cond = record.get("when")
    content = record.get("content")
    if not callable(cond) or not isinstance(content, dict):
        return
    try:
        content["when_condition"] = bool(cond())
    except Exception as e:
        myprint(f"when: the condition of {record.get('id')} raised {type(e).__name__}: {e}")
        content["when_condition"] = False


def _state_clientid(state, taskid_or_page, clientid):
    if clientid is not None:
        return clientid
    if isinstance(state, SessionState):
        return state.clientid
    if taskid_or_page is not None and taskid_or_page in tasks:
        return tasks[taskid_or_page]
    return ctx_clientid.get()


def get_active_components(state, taskid_or_page=None, clientid=None):
    """The components dict (id -> record) of the session that `state` (or
    `clientid`) names; the template manager's for the template state."""
    cid = _state_clientid(state, taskid_or_page, clientid)
    if cid is None:
        components = cm.components
    else:
        manager = cm_pools.get(cid)
        if manager is None:
            return {}
        components = manager.components
    for record in list(components.values()):
        if "when" in record:
            _evaluate_when(record)
    return components


def update_cm(cid):
    """Bring the browser's copy of record `cid` up to date (a "merge"
    server mutation).  Does nothing without a socket, and while the session's
    first script run is still going: the full refresh after it carries all."""
    sess = sessions.get(ctx_clientid.get())
    if sess is None or sess.initial_run or socket_pools.get(sess.clientid) is None:
        return
    record = sess.manager.components.get(cid)
    if record is None:
        return
    if "when" in record:
        _evaluate_when(record)
    transport.tidestream().send_message("server_mutation", {"mutations": {"mode": "merge"},
                                                            "components": {cid: record}})


def clear_components_by_clientid(clientid):
    """Drop every record and open container of that client's manager."""
    manager = cm_pools.get(clientid)
    if manager is not None:
        manager.components.clear()
        manager.container_stack.clear()


def open_session(clientid, socket):
    """Create the session of a new connection and register it."""
    if clientid in sessions:
        raise ValueError(f"client id already in use: {clientid}")
    manager = ComponentManager(clientid)
    sess = Session(clientid, socket, manager)
    sessions[clientid] = sess
    cm_pools[clientid] = manager
    socket_pools[clientid] = socket
    return sess


def close_session(clientid):
    """Free everything the process keeps for a client."""
    sess = sessions.pop(clientid, None)
    cm_pools.pop(clientid, None)
    socket_pools.pop(clientid, None)
    for task_id in [t for t, c in tasks.items() if c == clientid]:
        tasks.pop(task_id, None)
    if sess is not None:
        sess.module = None
    return sess


def template_state():
    """The session state of the template run (no client)."""
    return _template_state
