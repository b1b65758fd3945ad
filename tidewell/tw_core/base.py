"""Small value types shared by the event path."""


class base:
    """Plain object that takes free attributes."""

    def __init__(self, **attrs):
        for key, value in attrs.items():
            setattr(self, key, value)

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in vars(self).items())
        return f"{type(self).__name__}({fields})"


class Event(base):
    """What a one-parameter event callable receives.

    `value` is the value the browser sent, `data` the front-end data (merged
    with the component's "eventData"), `bytes_io` a byte stream over a binary
    payload and `bytes_len` its length.
    """

    value = None
    data = None
    bytes_io = None
    bytes_len = 0

    def get(self, key, default=None):
        """Look `key` up in the value, then in the data (when they are dicts),
        then among the attributes; `default` when none has it."""
        for source in (self.value, self.data):
            if isinstance(source, dict) and key in source:
                return source[key]
        if isinstance(key, str) and key in ("value", "data", "bytes_io", "bytes_len"):
            return getattr(self, key)
        if isinstance(key, str) and key in vars(self):
            return vars(self)[key]
        return default
