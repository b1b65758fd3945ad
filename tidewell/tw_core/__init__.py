"""Component manager and session layer of tidewell.

The names here are what the widget modules and `tidestream` build on: the
component manager (`getcm`, `cm`, `cm_pools`, `update_cm`, `props`), the
session and client context (`socket_pools`, `tasks`, `ctx_clientid`,
`context_page`, `config`, `session`, ...; the session tables belong to
`registry`), the send path (`send_message`, `send_binary_message`: the
functions that `tidestream` installs into `transport` when it loads) and the
widget base `vuetify` with `loadvue`.

Nothing here imports `tidestream` (it star-imports this package).
"""
import importlib
import importlib.util

from .print import myprint
from .base import Event
from .clients import (
    socket_pools, tasks, ctx_clientid, context_page, context_kwargs,
    get_context_var, set_context_var, config, session, SessionState,
    get_state_copy, util, batch_data, tw, get_storage, LocalStorage,
)
from .main import (
    ComponentManager, cm, cm_pools, getcm, update_cm, get_active_components,
    clear_components_by_clientid,
)
from .component import props
from .utils import convertPath2Url, handle_event_data
from .transport import send_message, send_binary_message

__all__ = [
    "myprint", "Event",
    "socket_pools", "tasks", "ctx_clientid", "context_page", "context_kwargs",
    "get_context_var", "set_context_var", "config", "session", "SessionState",
    "get_state_copy", "util", "batch_data", "tw", "get_storage", "LocalStorage",
    "ComponentManager", "cm", "cm_pools", "getcm", "update_cm", "get_active_components",
    "clear_components_by_clientid", "props", "convertPath2Url", "handle_event_data",
    "send_message", "send_binary_message",
]


def _built(name):
    """Whether the submodule `name` exists (an extension module not built yet
    does not); a submodule that exists is imported and its errors raise."""
    return importlib.util.find_spec(f"{__name__}.{name}") is not None


if _built("vuetify"):
    from .vuetify import vuetify, loadvue
    __all__ += ["vuetify", "loadvue"]

# The section contexts import `getcm` from this namespace, so they come last.
if _built("container"):
    from .container import inner_context
    __all__ += ["inner_context"]
