"""Console commands `tw` and `tidewell`.

    tw run APP.py [--host H] [--port P] [--allow-origin ORIGIN]...

serves the app until interrupted (no browser is opened).
"""
import argparse
import os
import sys

STATIC_INDEX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static", "index.html")


def _origin(text):
    from tidewell.server import normalize_origin
    if normalize_origin(text) is None:
        raise argparse.ArgumentTypeError(
            f"not an origin: {text!r} (expected scheme://host[:port], e.g. https://example.org)")
    return text


def _parser():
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
    run.add_argument("--send-timeout", dest="send_timeout", type=float, default=5.0, metavar="SECONDS",
                     help="time limit of one websocket send (default 5)")
    return parser


def start(argv=None):
    args = _parser().parse_args(argv)
    if not os.path.isfile(args.app):
        sys.exit(f"tw: no such app file: {args.app}")
    if not os.path.isfile(STATIC_INDEX):
        sys.exit(f"tw: the front end is not built ({STATIC_INDEX} is missing): run `make frontend`")
    if not 0 < args.port < 65536:
        sys.exit(f"tw: not a port number: {args.port}")
    if args.send_timeout <= 0:
        sys.exit("tw: --send-timeout must be positive")
    from tidewell.server import serve
    serve(args.app, host=args.host, port=args.port, allowed_origins=args.allow_origin,
          send_timeout=args.send_timeout)


if __name__ == "__main__":
    start()
