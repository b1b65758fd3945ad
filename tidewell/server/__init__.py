"""Web server: the page, the files, and one websocket per browser tab.

    app = create_app("app.py", allowed_origins=["https://example.org"])

Routes: "/" (the front end's index.html), "/static" (the built front end,
precompressed and cached: tidewell.assets),
"/tw-file/{key}/{name}" (local files registered with `convertPath2Url`),
"/upload" (files of the upload widget: tidewell.upload_route),
"/ws" (the websocket of one session).

The parts, one job each:
- `security`: host names and origins allowed, the security headers (`Guard`);
- `connection`: the per-connection send buffer and writer (`SessionSocket`)
  and the abort of a connection under the whole stack (`abortable`);
- `loading`: the user script (`ScriptRunner`) and the page modules of the
  `pages` folder beside it;
- `websocket`: the websocket loop, one session per websocket;
- `app`: the served app (`TidewellServer`, `create_app`) and `serve`
  (`tw run`).

One tab never holds up another (docs/architecture.md, "Server rules"):
- every connection has its own send buffer and writer; a connection whose
  buffer passes `send_buffer` bytes or whose send passes `send_timeout`
  seconds is closed at once and its session ended;
- synchronous handlers run on a `FairExecutor` (tidewell.workers), the
  loop's default executor: a few at a time per session, sessions in turn;
- requests are answered only for allowed host names, websockets only from
  allowed origins; every HTTP answer carries the security headers; a
  proxy's forwarded scheme, host and client address count only from the
  addresses of `forwarded_allow_ips`;
- browser input is bounded: undecodable frames are ignored, console lines
  quote at most 200 characters of it, a page is loaded once per connection
  unless the server reloads it.
"""
import tidewell  # noqa: F401  (module aliases and the package API)

from .app import (STATIC_DIR, TRIM_DELAY, MemoryRelease, TidewellServer, create_app, serve,
                  start_sender, stopping_server, websocket_protocol)
from .connection import (ABORT_EXTENSION, CLOSE_TIMEOUT, DEFAULT_SEND_BUFFER, DEFAULT_SEND_TIMEOUT,
                         SessionSocket, abortable)
from .loading import (PAGES_FOLDER, ScriptRunner, load_page_module, optional_module, page_files,
                      page_key, page_module_name, register_page_modules)
from .security import (DEFAULT_FRAME_ANCESTORS, ROUTE_COOKIE, Guard, allowed_hosts_for,
                       forwarded_scope, host_allowed, is_loopback, normalize_host, normalize_origin,
                       origin_allowed, route_id_ok, security_headers, split_host_header,
                       trusted_proxies)
from .websocket import decode_frame, serve_websocket

__all__ = [
    "STATIC_DIR", "TRIM_DELAY", "MemoryRelease", "TidewellServer", "create_app", "serve",
    "start_sender", "stopping_server", "websocket_protocol", "ABORT_EXTENSION", "CLOSE_TIMEOUT",
    "DEFAULT_SEND_BUFFER", "DEFAULT_SEND_TIMEOUT", "SessionSocket", "abortable", "PAGES_FOLDER",
    "ScriptRunner", "load_page_module", "optional_module", "page_files", "page_key",
    "page_module_name", "register_page_modules", "DEFAULT_FRAME_ANCESTORS", "Guard",
    "allowed_hosts_for", "host_allowed", "is_loopback", "normalize_host", "normalize_origin",
    "origin_allowed", "security_headers", "split_host_header", "ROUTE_COOKIE", "forwarded_scope",
    "route_id_ok", "trusted_proxies", "decode_frame", "serve_websocket",
]
