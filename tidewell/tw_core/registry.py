"""Session registry: the one owner of the session tables.

    sessions      client id -> Session
    cm_pools      client id -> that session's component manager
    socket_pools  client id -> that session's socket object (send_text / send_bytes)
    tasks         id() of an asyncio task that serves a client -> that client id

Everything else reads these dicts (the extension modules find them by these
names in the `tw_core` namespace, so they stay the very same dict objects for
the life of the process); only the registry writes them: `open` and `close`
for a session, `attach_task` for the task that serves it (`close` drops
its tasks with it).
"""


class SessionState(dict):
    """Per-session state handed to event handlers.

    Items: "socket" (the client's socket, None without one) and "cid" (the id
    of the component whose event runs).  `clientid` names the session.
    """

    def __init__(self, clientid=None, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.clientid = clientid
        self.setdefault("socket", None)
        self.setdefault("cid", None)

    def mutations(self):
        return {"mode": "replace"}


class Session:
    """Everything the process keeps for one connected browser tab."""

    def __init__(self, clientid, socket, manager):
        self.clientid = clientid
        self.socket = socket
        self.manager = manager
        self.state = SessionState(clientid, socket=socket)
        self.store = {}
        self.functions = {}       # call_python names registered in this session
        self.page = "main"        # the page this session last switched to
        self.initial_run = False  # True while the server runs the script for it
        self.module = None        # the namespace of this session's script run
        self.closed = False       # set when the registry has dropped it


class SessionRegistry:
    """Opens and closes sessions; the only writer of the four tables."""

    def __init__(self):
        self.sessions = {}
        self.cm_pools = {}
        self.socket_pools = {}
        self.tasks = {}

    def open(self, clientid, socket, manager):
        """Register the session of a new connection: its state, its component
        manager `manager` and its socket object.  Returns the Session."""
        if clientid is None or clientid in self.sessions:
            raise ValueError(f"client id unusable or already in use: {clientid!r}")
        sess = Session(clientid, socket, manager)
        self.sessions[clientid] = sess
        self.cm_pools[clientid] = manager
        self.socket_pools[clientid] = socket
        return sess

    def attach_task(self, clientid, task):
        """Record that the asyncio `task` serves `clientid` (for `get_true_clientid`)."""
        self.tasks[id(task)] = clientid

    def close(self, clientid):
        """Drop everything the process keeps for `clientid`: session, manager,
        socket and serving tasks.  Returns the Session, None when it was not
        open (closing twice is harmless)."""
        sess = self.sessions.pop(clientid, None)
        self.cm_pools.pop(clientid, None)
        self.socket_pools.pop(clientid, None)
        for task_id in [t for t, c in self.tasks.items() if c == clientid]:
            del self.tasks[task_id]
        if sess is not None:
            sess.closed = True
            sess.module = None
        return sess

    def get(self, clientid):
        """The open Session of `clientid`, or None."""
        return self.sessions.get(clientid)

    def clientids(self):
        """The client ids of the open sessions (a list: safe to close them while iterating)."""
        return list(self.sessions)


registry = SessionRegistry()

sessions = registry.sessions
cm_pools = registry.cm_pools
socket_pools = registry.socket_pools
tasks = registry.tasks
