"""Console commands `tw` and `tidewell`.

    tw run APP.py [--host H] [--port P] [--allow-origin ORIGIN]... [--allow-host NAME]...
                  [--send-timeout S] [--send-buffer BYTES] [--session-workers N]
                  [--session-queue N] [--frame-ancestors SOURCES]
                  [--theme light|dark|auto] [--reload]
                  [--forwarded-allow-ips IPS] [--route-id ID]
                  [--upload-max-bytes BYTES] [--upload-max-files N]

serves the app until interrupted (Ctrl-C or SIGTERM; no browser is opened).
"""
import argparse
import os
import re
import sys

STATIC_INDEX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static", "index.html")


def _origin(text):
    from tidewell.server import normalize_origin
    if normalize_origin(text) is None:
        raise argparse.ArgumentTypeError(
            f"not an origin: {text!r} (expected scheme://host[:port], e.g. https://example.org)")
    return text


def _host(text):
    from tidewell.server import normalize_host
    name = normalize_host(text)
    if not name or not re.fullmatch(r"[a-z0-9._:-]+", name) or name in ("0.0.0.0", "::"):
        raise argparse.ArgumentTypeError(f"not a host name: {text!r} (expected e.g. app.example.org)")
    return name


_UNITS = {"": 1, "k": 1024, "m": 1024 ** 2, "g": 1024 ** 3}


def _size(text):
    found = re.fullmatch(r"\s*(\d+)\s*([kKmMgG]?)(?:i?[bB])?\s*", text)
    if not found or int(found.group(1)) <= 0:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (expected bytes, e.g. 16M or 65536)")
    return int(found.group(1)) * _UNITS[found.group(2).lower()]


def _positive_int(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return value


def _sources(text):
    if not text.strip() or not text.isascii() or any(c in text for c in ";,\r\n"):
        raise argparse.ArgumentTypeError(
            f"not a frame-ancestors source list: {text!r} (e.g. \"'self' https://portal.example\")")
    return " ".join(text.split())


def _networks(text):
    from tidewell.server import trusted_proxies
    try:
        trusted_proxies([text])
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def _route_id(text):
    from tidewell.server import route_id_ok
    if not route_id_ok(text):
        raise argparse.ArgumentTypeError(f"not a route id: {text!r} (letters, digits, _ and -, at most 64)")
    return text


def _parser():
    from tidewell.server import DEFAULT_FRAME_ANCESTORS, DEFAULT_SEND_BUFFER, DEFAULT_SEND_TIMEOUT
    from tidewell.tw_core.uploads import DEFAULT_MAX_BYTES, DEFAULT_MAX_FILES
    from tidewell.workers import DEFAULT_PER_SESSION, DEFAULT_QUEUE_LIMIT

    parser = argparse.ArgumentParser(prog="tw", description="Serve a tidewell app.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    run = commands.add_parser("run", help="serve APP.py", description="Serve APP.py.")
    run.add_argument("app", metavar="APP.py", help="the script of the app")
    run.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    run.add_argument("--port", type=int, default=8501, help="port to listen on (default 8501)")
    run.add_argument("--allow-origin", dest="allow_origin", action="append", default=[], type=_origin,
                     metavar="ORIGIN",
                     help="also accept websockets from pages of this origin (repeatable)")
    run.add_argument("--allow-host", dest="allow_host", action="append", default=[], type=_host,
                     metavar="NAME",
                     help="also answer requests for this host name (repeatable; by default only the "
                          "listening address, plus localhost when it is a loopback address; on "
                          "0.0.0.0 any name unless names are given)")
    run.add_argument("--send-timeout", dest="send_timeout", type=float, default=DEFAULT_SEND_TIMEOUT, metavar="SECONDS",
                     help="time limit of one websocket send; a connection that passes it is closed "
                          "(default 5)")
    run.add_argument("--send-buffer", dest="send_buffer", type=_size, default=DEFAULT_SEND_BUFFER, metavar="BYTES",
                     help="bytes that may wait to be sent on one connection before it is closed "
                          "(default 16M)")
    run.add_argument("--session-workers", dest="session_workers", type=_positive_int, default=DEFAULT_PER_SESSION,
                     metavar="N", help="synchronous handlers one session runs at once (default 4)")
    run.add_argument("--session-queue", dest="session_queue", type=_positive_int, default=DEFAULT_QUEUE_LIMIT,
                     metavar="N", help="synchronous handler runs one session may have waiting; "
                                       "further ones are dropped (default 1000)")
    run.add_argument("--frame-ancestors", dest="frame_ancestors", type=_sources, default=DEFAULT_FRAME_ANCESTORS,
                     metavar="SOURCES",
                     help="who may show the app in a frame, as a CSP source list (default \"'self'\"; "
                          "\"'self' https://portal.example\" for an app meant to be embedded)")
    run.add_argument("--theme", choices=("light", "dark", "auto"), default="auto",
                     help="colour scheme of the pages (default auto: the system's)")
    run.add_argument("--reload", action="store_true",
                     help="reload the app when its script, the Python files beside it or its pages "
                          "folder change; open tabs reconnect and show the new version")
    run.add_argument("--forwarded-allow-ips", dest="forwarded_allow_ips", action="append", default=[],
                     type=_networks, metavar="IPS",
                     help="addresses or networks (comma-separated, repeatable) of reverse proxies whose "
                          "X-Forwarded-Proto, X-Forwarded-Host and X-Forwarded-For are taken as the "
                          "browser's scheme, host and address (default: none, the headers are ignored)")
    run.add_argument("--route-id", dest="route_id", type=_route_id, default=None, metavar="ID",
                     help="set the cookie tw_route=ID on answers, so a proxy keeps each browser on the "
                          "process that owns its session (deploy/nginx/)")
    run.add_argument("--upload-max-bytes", dest="upload_max_bytes", type=_size, default=DEFAULT_MAX_BYTES,
                     metavar="BYTES", help="size limit of one uploaded file (default 64M)")
    run.add_argument("--upload-max-files", dest="upload_max_files", type=_positive_int, default=DEFAULT_MAX_FILES,
                     metavar="N", help="files one session may upload (default 100)")
    return parser


def start(argv=None):
    args = _parser().parse_args(argv)
    if not os.path.isfile(args.app):
        sys.exit(f"tw: no such app file: {args.app}")
    if not os.path.isfile(STATIC_INDEX):
        sys.exit(f"tw: the front end is not built ({STATIC_INDEX} is missing): run `make frontend`")
    if not 0 < args.port < 65536:
        sys.exit(f"tw: not a port number: {args.port}")
    if not args.send_timeout > 0:
        sys.exit("tw: --send-timeout must be positive")
    from tidewell.server import serve
    from tidewell.tw_core import uploads
    uploads.configure(max_bytes=args.upload_max_bytes, max_files=args.upload_max_files)
    try:
        serve(args.app, host=args.host, port=args.port, allowed_origins=args.allow_origin,
              send_timeout=args.send_timeout, allowed_hosts=args.allow_host, send_buffer=args.send_buffer,
              session_workers=args.session_workers, session_queue=args.session_queue,
              frame_ancestors=args.frame_ancestors, forwarded_allow_ips=args.forwarded_allow_ips,
              route_id=args.route_id, theme=args.theme, reload=args.reload)
    except SyntaxError as e:
        # The script's own error, not the server's frames that compiled it.
        import traceback
        sys.stderr.write("".join(traceback.format_exception_only(type(e), e)))
        sys.exit(f"tw: {args.app} does not compile")


if __name__ == "__main__":
    start()
