"""tidestream: style helpers (`update_style_with_defaults`, `ObservableDict`)."""
import inspect

import pytest

import tidestream as ts


# ================================================================ update_style_with_defaults

@pytest.mark.parametrize("style, defaults, expected", [
    ("color: red; margin:0", {"margin": "4px", "border": "none"}, "color: red; margin: 0; border: none;"),
    ("", {"color": "red"}, "color: red;"),
    ("", {}, ";"),
    ("bold; a:b:c", {}, "a: b:c;"),                        # no colon: dropped; split at the first colon
    ("color: red; color: blue", {}, "color: blue;"),       # one entry, the last value
    ("x: 1", {"font_size": "12px"}, "x: 1; font_size: 12px;"),   # names unchanged
    ("", {"size": 12, "flag": None}, "size: 12; flag: None;"),   # values in text form
    (" color :  red ;", {}, "color: red;"),
    ("background: url(a;b); x: y", {}, "background: url(a; x: y;"),   # the split knows no quoting
    ("a: 1; b: 2", {"c": "3", "b": "9", "a": "0"}, "a: 1; b: 2; c: 3;"),   # the text wins
    ("b: 2;;; ;a: 1", {"z": "0", "y": "1"}, "b: 2; a: 1; z: 0; y: 1;"),    # defaults in keyword order
    ("a: 1;", {}, "a: 1;"),
], ids=["merge", "empty-with-default", "empty", "no-colon-and-two-colons", "repeated-key",
        "underscore-name", "non-text-values", "whitespace", "semicolon-in-value", "text-wins",
        "keyword-order", "trailing-semicolon"])
def test_update_style_with_defaults(style, defaults, expected):
    assert ts.update_style_with_defaults(style, **defaults) == expected


def test_update_style_none_and_errors():
    assert ts.update_style_with_defaults(None, color="red") is None
    assert ts.update_style_with_defaults(style="a:b", c="d") == "a: b; c: d;"
    with pytest.raises(AttributeError):
        ts.update_style_with_defaults(5)
    with pytest.raises(TypeError):
        ts.update_style_with_defaults(b"color: red")
    with pytest.raises(TypeError):
        ts.update_style_with_defaults()
    assert str(inspect.signature(ts.update_style_with_defaults)) == "(style, **kwargs)"


# ================================================================ ObservableDict

class Owner:
    def __init__(self):
        self.changed = []
        self.updates = []

    def prop_changed(self, key, value):
        self.changed.append((key, value))

    def update(self, **kwargs):
        self.updates.append(kwargs)


@pytest.mark.parametrize("initial, updates", [
    ({"a": 1}, [{"a": 1}]),
    ({}, [{}]),              # an empty mapping still calls update
    (None, []),              # only None skips the call
], ids=["values", "empty", "none"])
def test_initial_values_go_to_the_owner_only(initial, updates):
    owner = Owner()
    d = ts.ObservableDict(owner, initial)
    assert dict(d) == {} and len(d) == 0
    assert owner.updates == updates and owner.changed == []
    assert d["a"] is None
    assert d._ObservableDict__owner is owner and "_ObservableDict__owner" not in d


def test_writes_notify_the_owner():
    owner = Owner()
    d = ts.ObservableDict(owner)
    d["x"] = 5
    d.y = [1]
    d._private = "p"                  # a plain attribute: not an item, no notification
    d.keys = "k"                      # an item named like a method; the method still reads
    assert dict(d) == {"x": 5, "y": [1], "keys": "k"}
    assert owner.changed == [("x", 5), ("y", [1]), ("keys", "k")]
    assert d._private == "p" and d.x == 5 and d.y == [1]
    assert callable(d.keys) and list(d.keys()) == ["x", "y", "keys"]
    assert d["missing"] is None and d.missing is None
    assert d._missing_private is None              # any missing attribute reads as None
    assert isinstance(d, dict)


def test_update_and_other_dict_operations_notify_nobody_but_update():
    owner = Owner()
    d = ts.ObservableDict(owner)
    assert d.update({"a": 1}, b=2) is None
    d.update([("c", 3)])
    assert dict(d) == {"a": 1, "b": 2, "c": 3}
    assert owner.updates == [{"b": 2}, {}] and owner.changed == []
    d.setdefault("e", 5)
    d.pop("a")
    del d["b"]
    assert d.get("c") == 3 and "c" in d and list(d) == ["c", "e"]
    d.clear()
    assert dict(d) == {} and owner.changed == []


def test_subclass_and_constructor_errors():
    class Sub(ts.ObservableDict):
        pass

    owner = Owner()
    s = Sub(owner, {"k": 1})
    s["v"] = 2
    assert owner.updates == [{"k": 1}] and owner.changed == [("v", 2)]
    with pytest.raises(TypeError):
        ts.ObservableDict(Owner(), [("a", 1)])       # not a mapping
    with pytest.raises(TypeError):
        ts.ObservableDict(Owner(), {1: "a"})         # not a keyword name
    d = ts.ObservableDict(object())                  # owner methods are needed only when used
    with pytest.raises(AttributeError):
        d["x"] = 1
    assert dict(d) == {"x": 1}                       # stored before the owner was asked
