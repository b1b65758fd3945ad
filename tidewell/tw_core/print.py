"""Console output of the package.

`myprint` is the one console writer that the modules share: import banners,
send-path warnings, worker-thread errors and the local-storage bridge all go
through it.  Set `verbose` to False to keep only the lines printed with
`force_verbose=True`.
"""
import sys

verbose = True

_COLORS = {
    "black": "30", "red": "31", "green": "32", "yellow": "33",
    "blue": "34", "magenta": "35", "cyan": "36", "white": "37",
    "gray": "90", "grey": "90",
}

_PRINT_KEYWORDS = ("sep", "end", "file", "flush")


def myprint(*args, color=None, force_verbose=False, **kw):
    """Print `args` like the built-in print.

    `color` names an ANSI colour (used only when the output is a terminal);
    `sep`, `end`, `file` and `flush` are passed to print, other keywords are
    ignored.  Nothing is printed when `verbose` is off, unless `force_verbose`.
    """
    if not verbose and not force_verbose:
        return
    options = {k: kw[k] for k in _PRINT_KEYWORDS if k in kw}
    stream = options.get("file") or sys.stdout
    code = _COLORS.get(str(color).lower()) if color else None
    if code and getattr(stream, "isatty", lambda: False)():
        sep = options.pop("sep", " ")
        sep = " " if sep is None else sep
        text = sep.join(str(a) for a in args)
        print(f"\033[{code}m{text}\033[0m", **options)
    else:
        print(*args, **options)


QUOTE_LIMIT = 200


def quoted(value, limit=QUOTE_LIMIT):
    """`repr(value)` for a console line that quotes outside input (a browser
    message): at most `limit` characters of it, then "... (N characters)"
    when it was longer.  Big or deep values are never turned into text whole:
    a str or bytes is cut before `repr`, anything else is shown by type."""
    if isinstance(value, (str, bytes)):
        text = repr(value[:limit])
        total = len(value)
    elif value is None or isinstance(value, (bool, float)) or (
            isinstance(value, int) and value.bit_length() < 4 * limit):
        text = repr(value)
        total = len(text)
    else:
        return f"<{type(value).__name__}>"
    if total <= limit and len(text) <= limit + 3:
        return text
    return f"{text[:limit]}... ({total} characters)"
