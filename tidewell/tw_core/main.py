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

A manager's `components` is a `Records` dict: a plain dict that also keeps
the records of `when` blocks apart, so that the active components of a page
are made ready in time proportional to the number of `when` blocks, not of
records.
"""
import contextvars
import functools
import types

from . import transport
from .print import myprint
from .clients import (
    LocalStorage, SessionState, cm_pools, config, ctx_clientid, registry,
    socket_pools, tasks,
)

__all__ = [
    "ComponentManager", "Records", "cm", "cm_pools", "getcm", "update_cm", "get_active_components",
    "clear_components_by_clientid", "open_session", "close_session", "LocalStorage",
]


_NO_WHEN = object()


class Records(dict):
    """Component id -> record, in creation order: a dict that keeps an index
    of its records that carry a "when" condition.

    Every way of writing the dict keeps the index (item assignment and
    deletion, `pop`, `popitem`, `clear`, `update`, `setdefault`, `|=`), so
    `clear_page_cm`, `restore_page_cm`, a reload and the end of a session
    need no help; `when_records` also drops an entry whose record has gone by
    a write that bypassed these methods.  A record's "when" is set before the
    record is stored (as `add_component` does).
    """

    __slots__ = ("_when",)

    def __init__(self, *args, **kwargs):
        super().__init__()
        self._when = {}
        if args or kwargs:
            self.update(*args, **kwargs)

    def _index(self):
        try:
            return self._when
        except AttributeError:       # made without __init__ (a copy being rebuilt)
            self._when = {}
            return self._when

    def _note(self, key, record):
        if isinstance(record, dict) and "when" in record:
            self._index()[key] = record
        else:
            self._index().pop(key, None)

    def __setitem__(self, key, record):
        dict.__setitem__(self, key, record)
        self._note(key, record)

    def __delitem__(self, key):
        dict.__delitem__(self, key)
        self._index().pop(key, None)

    def pop(self, key, *default):
        value = dict.pop(self, key, *default)
        self._index().pop(key, None)
        return value

    def popitem(self):
        key, value = dict.popitem(self)
        self._index().pop(key, None)
        return key, value

    def clear(self):
        dict.clear(self)
        self._index().clear()

    def update(self, *args, **kwargs):
        for key, record in dict(*args, **kwargs).items():
            self[key] = record

    def setdefault(self, key, default=None):
        if key in self:
            return dict.__getitem__(self, key)
        self[key] = default
        return default

    def __ior__(self, other):
        self.update(other)
        return self

    def __reduce_ex__(self, protocol):
        # Copies and pickles are built anew from the items, so each gets an
        # index of its own.
        return type(self), (dict(self),)

    def when_records(self):
        """The records that carry a "when" condition, in creation order."""
        index = self._index()
        found = []
        stale = None
        for key, record in index.items():
            if dict.get(self, key) is record:
                found.append(record)
            else:
                stale = stale or []
                stale.append(key)
        for key in stale or ():
            current = dict.get(self, key)
            if isinstance(current, dict) and "when" in current:
                index[key] = current
                found.append(current)
            else:
                del index[key]
        return found


_USER_CODE = (types.FunctionType, types.MethodType, functools.partial)


def _event_name(key):
    """The event name a data key like "on_click" or "onClick" suggests."""
    if key.startswith("on_") and len(key) > 3:
        return key[3:]
    if key.startswith("on") and len(key) > 2 and key[2].isupper():
        return key[2].lower() + key[3:]
    return key


_reported_data_keys = set()


def _check_data_keys(record):
    """One console line for a record whose widget data holds functions: a
    callable given as a data keyword (`on_click=fn`) is sent to the browser
    as `true` and never called; handlers belong in `handlers=`.  Reported
    once per component id and keys for the process, not for every session
    that builds the component again.  A key whose event the record handles
    (a widget's own `onchange=fn`, wired to a handler of "onchange") is no
    mistake: the browser's event reaches the function."""
    content = record["content"]
    options = content.get("options") if type(content) is dict else None
    data = options.get("data") if type(options) is dict else None
    if not data or not isinstance(data, dict):
        return
    handlers = record.get("handlers")
    wired = handlers if isinstance(handlers, dict) else {}
    wrong = [(k, v) for k, v in data.items()
             if isinstance(v, _USER_CODE) and isinstance(k, str) and not k.startswith("_")
             and k not in wired and _event_name(k) not in wired]
    if not wrong:
        return
    seen = (record["id"], tuple(k for k, _ in wrong))
    if seen in _reported_data_keys or len(_reported_data_keys) >= 10_000:
        return
    _reported_data_keys.add(seen)
    names = ", ".join(repr(k) for k, _ in wrong)
    hint = ", ".join(f"{_event_name(k)!r}: {getattr(v, '__name__', type(v).__name__)}" for k, v in wrong)
    myprint(f"component {record['id']}: the data {'key' if len(wrong) == 1 else 'keys'} {names} "
            f"{'holds a function' if len(wrong) == 1 else 'hold functions'}, which the browser gets as true "
            f"and never calls; event handlers belong in handlers={{{hint}}}")


class ComponentManager:
    def __init__(self, clientid=None):
        self.clientid = clientid
        self.components = Records()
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
        _check_data_keys(record)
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
    if isinstance(components, Records):
        for record in components.when_records():
            _evaluate_when(record)
    else:                           # a plain dict put in place by hand
        for record in list(components.values()):
            if "when" in record:
                _evaluate_when(record)
    return components


def update_cm(cid):
    """Bring the browser's copy of record `cid` up to date (a "merge"
    server mutation).  Does nothing without a socket, and while the session's
    first script run is still going: the full refresh after it carries all."""
    sess = registry.get(ctx_clientid.get())
    if sess is None or sess.initial_run or socket_pools.get(sess.clientid) is None:
        return
    record = sess.manager.components.get(cid)
    if record is None:
        return
    if "when" in record:
        _evaluate_when(record)
    transport.send_message("server_mutation", {"mutations": {"mode": "merge"}, "components": {cid: record}})


def clear_components_by_clientid(clientid):
    """Drop every record and open container of that client's manager."""
    manager = cm_pools.get(clientid)
    if manager is not None:
        manager.components.clear()
        manager.container_stack.clear()


def open_session(clientid, socket):
    """Create the session of a new connection (its own component manager)
    and register it; returns the Session."""
    return registry.open(clientid, socket, ComponentManager(clientid))


def close_session(clientid):
    """Free everything the process keeps for a client; returns its Session
    (None when it was not open)."""
    return registry.close(clientid)
