"""The C++ JSON encoder (tw/json.hpp) against json.dumps(obj, default=lambda o: True) with the
compact separators "," and ":", non-finite float values written null.

Every text frame sent to the browser must be byte-identical to what the json
module gives, so most tests here generate objects and compare the two texts
byte for byte; the error cases compare exception type and message.
"""
import collections
import enum
import glob
import importlib.util
import json
import math
import os
import random
import re
import struct
import sys
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PROBES = os.path.join(os.path.dirname(HERE), "build", "probes")


def _load_probe():
    # The probe is a stand-alone test module: load it from its file, so these
    # tests do not depend on the rest of the package importing cleanly.
    paths = glob.glob(os.path.join(PROBES, "_jsonprobe.cpython-*.so"))
    if not paths:
        pytest.fail("build/probes/_jsonprobe is not built (make build)")
    spec = importlib.util.spec_from_file_location("_jsonprobe", paths[0])
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


probe = _load_probe()


_TOKENS = re.compile(r'"(?:[^"\\]|\\.)*"|-?Infinity|NaN')


def ref(obj):
    """json.dumps(obj, default=lambda o: True), compact as every frame (separators "," and ":"),
    with every NaN, Infinity and -Infinity value written null (a key keeps its quoted name): no
    token a browser's JSON.parse refuses."""
    return _TOKENS.sub(lambda m: m.group() if m.group().startswith('"') else "null",
                       json.dumps(obj, default=lambda o: True, separators=(",", ":")))


def outcome(fn, *args):
    """The text, or the exception's type and message."""
    try:
        return ("ok", fn(*args))
    except Exception as e:  # noqa: BLE001 - compared, not handled
        return (type(e), str(e))


# ---------------------------------------------------------------------------
# Kinds of objects the generator draws from.

class Color(enum.IntEnum):
    RED = 1
    BIG = 2**70


class Shade(enum.Enum):
    DARK = "dark"


class Tag(str):
    def __str__(self):
        return "not used"


class Count(int):
    def __repr__(self):
        return "not used"


class Ratio(float):
    def __repr__(self):
        return "not used"


class Row(list):
    pass


class Pair(tuple):
    pass


Point = collections.namedtuple("Point", "x y")


class Record(dict):
    """A dict subclass with attributes of its own."""

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.note = "attribute, not an item"


class Reordered(dict):
    """items() and __iter__ disagree with the stored items."""

    def items(self):
        return [(k, v) for k, v in reversed(list(dict.items(self)))]

    def __iter__(self):
        return iter(["never"])


class IterOnly(dict):
    """Overrides iteration but not items(): the stored items are encoded."""

    def __iter__(self):
        return iter(["never"])

    def keys(self):
        return ["never"]


class Backwards(list):
    def __iter__(self):
        return reversed(list(list.__iter__(self)))


class Slots:
    __slots__ = ("a",)


class Thing:
    def __init__(self):
        self.x = 1


def _func():
    return 1


STRANGE = [_func, lambda: 0, print, len, {1, 2}, frozenset(), b"bytes", bytearray(b"x"),
           object(), Thing(), Slots(), complex(1, 2), Shade.DARK, range(3), Thing, type, ...]

SPECIAL_FLOATS = [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, -5e-324,
                  2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
                  1e16, 1e15, 9999999999999998.0, 1e-4, 1e-5, 0.1, 0.3, 1 / 3, 100.0, 1e22,
                  123456789012345680.0, 1.5e300, 4.35e-7, 2.0**53, 2.0**-1074 * 3]

SPECIAL_INTS = [0, 1, -1, 2**30 - 1, 2**30, -2**30, 2**60 - 1, 2**60, 2**62, 2**63 - 1, 2**63,
                -2**63, -2**63 - 1, 2**64, 2**64 - 1, 10**19, -10**30, 10**300, -(10**4000)]

CHAR_POOL = (list("abcxyzABC019 _-.,:;!?{}[]<>/'") + ['"', "\\", "/"]
             + [chr(c) for c in range(0x20)] + ["\x7f", "\x80", "\x9f", "\xa0", "\xe9", "\xff"]
             + ["\u0100", "\u2014", "\u00fc", "\u4e2d", "\u2028", "\u2029", "\ufeff", "\uffff",
                "\ud800", "\udbff", "\udc00", "\udfff"]
             + ["\U00010000", "\U0001f600", "\U0010ffff"])


def rand_str(r):
    shape = r.random()
    if shape < 0.35:
        # Plain ASCII of all lengths around the 8/16-wide fast paths.
        return "".join(r.choice("abcdefghij KLMN0123_") for _ in range(r.randint(0, 40)))
    if shape < 0.9:
        return "".join(r.choice(CHAR_POOL) for _ in range(r.randint(0, 24)))
    # Long text with sparse specials, in each storage width.
    base = "".join(r.choice("abcdefgh ijk") for _ in range(r.randint(100, 9000)))
    extra = r.choice(["", "\xe9", "\u2014", "\U0001f600"])
    chars = list(base + extra)
    for _ in range(r.randint(0, 20)):
        chars.insert(r.randrange(len(chars) + 1), r.choice(CHAR_POOL))
    return "".join(chars)


def rand_float(r):
    shape = r.random()
    if shape < 0.25:
        return r.choice(SPECIAL_FLOATS)
    if shape < 0.5:
        return struct.unpack("<d", r.getrandbits(64).to_bytes(8, "little"))[0]
    if shape < 0.75:
        return r.uniform(-1, 1) * 10.0 ** r.randint(-30, 30)
    return round(r.uniform(-1000, 1000), r.randint(0, 6))


def rand_int(r):
    shape = r.random()
    if shape < 0.3:
        return r.choice(SPECIAL_INTS)
    if shape < 0.7:
        return r.randint(-1000, 1000)
    return r.randint(-2**r.randint(1, 200), 2**r.randint(1, 200))


def rand_key(r):
    shape = r.random()
    if shape < 0.6:
        return rand_str(r)
    return r.choice([rand_int, rand_float,
                     lambda r: r.choice([True, False, None]),
                     lambda r: r.choice([Color.RED, Color.BIG, Count(7), Ratio(0.5), Tag("k")])])(r)


def rand_leaf(r):
    return r.choice([
        lambda: None, lambda: True, lambda: False,
        lambda: rand_str(r), lambda: rand_str(r),
        lambda: rand_int(r), lambda: rand_float(r), lambda: rand_float(r),
        lambda: r.choice(STRANGE),
        lambda: r.choice([Color.RED, Color.BIG, Tag(rand_str(r)), Count(rand_int(r)),
                          Ratio(rand_float(r))]),
    ])()


def rand_obj(r, depth=0):
    if depth > 5 or r.random() < 0.35:
        return rand_leaf(r)
    n = r.randint(0, 6)
    items = [rand_obj(r, depth + 1) for _ in range(n)]
    kind = r.randrange(12)
    if kind < 3:
        return items
    if kind == 3:
        return tuple(items)
    if kind == 4:
        return r.choice([Row, Pair, Backwards])(items)
    if kind == 5 and n >= 2:
        return Point(items[0], items[1])
    pairs = [(rand_key(r), v) for v in items]
    if kind < 10:
        return dict(pairs)
    cls = r.choice([Record, Reordered, IterOnly, collections.OrderedDict,
                    lambda p: collections.defaultdict(list, p), collections.Counter])
    return cls(pairs) if cls is not collections.Counter else collections.Counter(dict(pairs))


# ---------------------------------------------------------------------------
# Same text as json.dumps.

@pytest.mark.parametrize("seed", range(60))
def test_generated_payloads_match_json_dumps(seed):
    r = random.Random(seed)
    for _ in range(40):
        obj = rand_obj(r)
        expected = ref(obj)
        assert probe.dumps(obj) == expected
    # The appending form writes the same text after what the buffer holds.
    assert probe.append("prefix:", obj) == "prefix:" + expected


@pytest.mark.parametrize("obj", [
    None, True, False, 0, -0.0, "", [], (), {}, [[]], [{}], {"": {}},
    "\x00\x1f\x7f\x80\xff", "\u2028/\\\"", "\ud83d\ude00", "\U0001f600", "\udfff\ud800",
    Color.RED, Color.BIG, Tag("t"), Count(-5), Ratio(2.5), Shade.DARK,
    {1: "a", 1.5: "b", True: "c", False: "d", None: "e", -0.0: "f", math.nan: "g", math.inf: "h",
     -math.inf: "i", 2**80: "j", Color.RED: "k", Count(3): "l", Ratio(0.25): "m", Tag("n"): "o"},
    Record(a=1), Reordered(a=1, b=2), Reordered(), IterOnly(a=1), Backwards([1, 2, 3]),
    Backwards(), Row(), Pair((1,)), Point(1, [2]),
    collections.OrderedDict([("b", 1), ("a", 2)]),
    [_func, print, {1}, b"x", object, Thing(), Slots(), 1j, ...],
], ids=repr)
def test_cases_match_json_dumps(obj):
    assert probe.dumps(obj) == ref(obj)


def _refuse(token):
    raise ValueError(f"{token} is no JSON")


@pytest.mark.parametrize("obj, expected", [
    (math.nan, None), ([math.inf, -math.inf, 1.5], [None, None, 1.5]),
    ({"series": [{"data": [1.0, math.nan, 3.0]}]}, {"series": [{"data": [1.0, None, 3.0]}]}),
    ({math.nan: Ratio(math.inf)}, {"NaN": None}),
])
def test_what_goes_out_is_strict_json(obj, expected):
    """A browser's JSON.parse refuses NaN and Infinity (and the whole frame with them): a float
    that is not finite goes out null, as JSON.stringify writes it, so a chart with a gap in its
    data still draws."""
    for text in (probe.dumps(obj), probe.frame_command("f", obj)):
        json.loads(text, parse_constant=_refuse)
    assert json.loads(probe.dumps(obj), parse_constant=_refuse) == expected


def test_ordered_dict_follows_its_own_order():
    d = collections.OrderedDict([("a", 1), ("b", 2), ("c", 3)])
    d.move_to_end("a")
    assert probe.dumps(d) == ref(d) == '{"b":2,"c":3,"a":1}'


def test_dict_subclass_instance_attribute_named_items():
    d = Record(a=1)
    d.items = lambda: [("shadow", 2)]
    assert probe.dumps(d) == ref(d) == '{"shadow":2}'


def test_floats_match_repr():
    r = random.Random(7)
    values = [struct.unpack("<d", r.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(150_000)]
    values += [r.uniform(0, 1) * 10.0 ** r.randint(-320, 308) for _ in range(50_000)]
    values += [float(r.randint(-10**17, 10**17)) for _ in range(20_000)]
    values += [round(r.random(), r.randint(0, 17)) for _ in range(20_000)]
    values += SPECIAL_FLOATS
    assert probe.dumps(values) == ref(values)
    for v in SPECIAL_FLOATS:
        assert probe.double_text(v) == ref(v)


def test_ints_match_repr():
    r = random.Random(8)
    values = SPECIAL_INTS + [r.randint(-2**k, 2**k) for k in range(1, 400) for _ in range(20)]
    assert probe.dumps(values) == ref(values)


def test_every_code_point_escapes_alike():
    text = "".join(chr(c) for c in range(0x110000))
    assert probe.dumps(text) == ref(text)
    # Each one alone, in each storage width (1, 2 and 4 bytes per char).
    for c in list(range(0x100)) + [0x2014, 0xd800, 0xdfff, 0xffff, 0x10000, 0x10ffff]:
        for pad in ("", "\u0100", "\U00010000"):
            s = chr(c) * 17 + pad
            assert probe.dumps(s) == ref(s)


@pytest.mark.parametrize("seed", range(5))
def test_utf8_text_matches_the_str(seed):
    r = random.Random(seed)
    for _ in range(300):
        s = "".join(c for c in rand_str(r) if not 0xd800 <= ord(c) <= 0xdfff)
        assert probe.utf8_literal(s.encode()) == ref(s)


@pytest.mark.parametrize("raw", [
    b"\x80", b"\xff", b"\xc0\xaf", b"\xc2", b"\xe2\x82", b"\xe2\x82A", b"\xed\xa0\x80",
    b"\xf0\x9f\x98", b"\xf4\x90\x80\x80", b"\xf5\x80", b"a\xe0\x80\xafb", b"\xf0\x90\x80",
    b"ok\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80" * 5 + b"\xfe",
], ids=repr)
def test_ill_formed_utf8_reads_as_replace(raw):
    assert probe.utf8_literal(raw) == ref(raw.decode("utf-8", "replace"))


def test_random_bytes_read_as_replace():
    r = random.Random(3)
    for _ in range(2000):
        raw = bytes(r.choice([0x41, 0x22, 0x0a, 0x80, 0xbf, 0xc2, 0xe0, 0xed, 0xf0, 0xf4, 0xff,
                              r.randrange(256)]) for _ in range(r.randint(0, 30)))
        assert probe.utf8_literal(raw) == ref(raw.decode("utf-8", "replace"))


# ---------------------------------------------------------------------------
# Python code run while encoding.

def test_snapshot_when_items_changes_the_enclosing_dict():
    def build():
        outer = {"a": 1}

        class Meddler(dict):
            def items(self):
                outer.pop("c", None)
                outer.pop("d", None)
                outer["e"] = 5
                return [("x", 1)]

        outer["b"] = Meddler(y=2)
        outer["c"] = [3]
        outer["d"] = {"deep": Meddler(z=1)}
        return {"wrap": outer}

    assert probe.dumps(build()) == ref(build())


def test_snapshot_when_iter_changes_the_enclosing_dict():
    def build():
        outer = {}

        class Meddler(list):
            def __iter__(self):
                outer.clear()
                return iter([1, 2])

        outer.update(a=Meddler([0]), b="kept in the snapshot", c={"x": Meddler([0])})
        return outer

    assert probe.dumps(build()) == ref(build())


def test_encoding_again_from_items():
    class Nested(dict):
        def items(self):
            inner = probe.dumps({"inner": [1, 2.5, "x"] * 50})
            return [("inner", inner)]

    obj = {"a": "x" * 5000, "b": Nested(k=1), "c": list(range(1000))}
    assert probe.dumps(obj) == ref(obj)


def test_errors_from_python_code_propagate():
    class Broken(dict):
        def items(self):
            raise KeyError("from items")

    class BrokenIter(list):
        def __iter__(self):
            raise OSError("from iter")

    for obj in ([1, Broken(a=1)], {"k": BrokenIter([1])}):
        expected = outcome(ref, obj)
        assert expected[0] is not str
        assert outcome(probe.dumps, obj) == expected


def test_threads_keep_their_own_buffers():
    class Yielding(dict):
        def items(self):
            time.sleep(0.0005)  # lets the other threads run mid-encoding
            return list(dict.items(self))

    def payload(i):
        return {"n": i, "text": "é" * (i % 7), "more": Yielding(v=[i] * 100, s=str(i) * 1000)}

    errors = []

    def work(i):
        for j in range(50):
            obj = payload(i * 100 + j)
            if probe.dumps(obj) != ref(obj):
                errors.append((i, j))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_no_reference_is_leaked_or_lost():
    leaf, text, big = Thing(), "x" * 100 + "\u00e9", 10**50

    class Handing(dict):
        def items(self):
            return [("a", leaf), ("b", text)]

    def meddling_payload():
        outer = {"first": leaf}

        class Meddler(dict):
            def items(self):
                outer.clear()
                return [("t", text)]

        outer.update(m=Meddler(a=1), last=[leaf, big])
        return outer

    cases = [[leaf, text, big], {"k": leaf, "h": Handing(z=1)}, {"bad": {(1, 2): leaf}},
             [leaf, _circular_list()], Backwards([leaf, text]), {"r": Record(x=leaf), "b": big},
             [[leaf] * 3, {big: text}], (leaf, {"deep": _deep_list(5000)})]
    tracked = (leaf, text, big)
    before = [sys.getrefcount(x) for x in tracked]
    for _ in range(50):
        for case in cases:
            outcome(probe.dumps, case)
            outcome(probe.frame_mutation, {}, case)
            outcome(probe.append, "p", case)
        outcome(probe.dumps, meddling_payload())
    assert [sys.getrefcount(x) for x in tracked] == before


# ---------------------------------------------------------------------------
# Errors: same type and message as json.dumps.

class TwoItems(dict):
    def items(self):
        return [("a", 1, 2)]


class NotIterableItems(dict):
    def items(self):
        return 5


class SelfIter(list):
    def __iter__(self):
        return iter([self])


def _circular_list():
    a = [1]
    a.append(a)
    return a


def _circular_dict():
    d = {"a": 1}
    d["self"] = {"again": [d]}
    return d


def _circular_through_tuple():
    a = []
    a.append((1, a))
    return a


def _circular_subclass():
    d = Record(x=1)
    d["y"] = [d]
    return d


def _deep_list(n):
    x = []
    for _ in range(n):
        x = [x]
    return x


def _deep_dict(n):
    x = {}
    for _ in range(n):
        x = {"k": x}
    return x


def _deep_mixed(n):
    x = 0
    for i in range(n):
        x = [x] if i % 3 == 0 else ({"k": x} if i % 3 == 1 else (x,))
    return x


ERROR_CASES = {
    "tuple key": lambda: {(1, 2): 1},
    "frozenset key, nested": lambda: [1, {"a": {frozenset(): 1}}],
    "bytes key": lambda: {b"k": 1},
    "object key": lambda: {Thing(): 1},
    "circular list": _circular_list,
    "circular dict": _circular_dict,
    "circular through a tuple": _circular_through_tuple,
    "circular dict subclass": _circular_subclass,
    "circular through __iter__": lambda: SelfIter([0]),
    "items() with 3-tuples": lambda: {"a": TwoItems(a=1)},
    "items() not iterable": lambda: NotIterableItems(a=1),
    "int too long": lambda: [1, 10**5000],
    "int key too long": lambda: {10**5000: 1},
    "deep lists": lambda: _deep_list(100_000),
    "deep dicts": lambda: _deep_dict(100_000),
    "deep mixed": lambda: _deep_mixed(100_000),
    "deep list subclass": lambda: Row([_deep_list(50_000)]),
}


@pytest.mark.parametrize("name", list(ERROR_CASES))
def test_errors_match_json_dumps(name):
    make = ERROR_CASES[name]
    expected = outcome(ref, make())
    assert expected[0] not in ("ok", str), expected
    assert outcome(probe.dumps, make()) == expected
    # The appending form raises the same and leaves the buffer as it was
    # (the probe checks the buffer).
    assert outcome(probe.append, "kept", make()) == expected


def test_deep_nesting_with_a_high_recursion_limit_does_not_crash():
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(1_000_000)
    try:
        result = outcome(probe.dumps, _deep_list(300_000))
    finally:
        sys.setrecursionlimit(old)
    assert result[0] is RecursionError


# ref() encodes from inside ref -> json.dumps -> JSONEncoder.encode ->
# JSONEncoder.iterencode -> a call of the json module's C encoder: four Python
# frames and a C call.  The probe's functions count one level per call like
# that C call, so calling them from four Python frames puts them at the same
# depth.
def _at_ref_depth_1(fn, *args):
    return _at_ref_depth_2(fn, *args)


def _at_ref_depth_2(fn, *args):
    return _at_ref_depth_3(fn, *args)


def _at_ref_depth_3(fn, *args):
    return _at_ref_depth_4(fn, *args)


def _at_ref_depth_4(fn, *args):
    return fn(*args)


@pytest.mark.parametrize("leaf", [0, "s", None, [], {}, [0], {"k": 0}, (0,), {1}, _func,
                                  Record(a=1), Backwards([1])], ids=repr)
def test_recursion_limit_is_reached_at_the_same_depth(leaf):
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(250)
    try:
        results = []
        for depth in range(0, 250):
            obj = leaf
            for _ in range(depth):
                obj = [obj]
            frame_data = {"type": "server_command", "func": "f", "data": obj}
            results.append((
                depth,
                outcome(ref, obj),
                outcome(_at_ref_depth_1, probe.dumps, obj),
                outcome(ref, frame_data),
                outcome(_at_ref_depth_1, probe.frame_command, "f", obj),
            ))
    finally:
        sys.setrecursionlimit(old)
    for depth, want, got, frame_want, frame_got in results:
        assert got == want, depth
        assert frame_got == frame_want, depth
    # The window covers both sides of the limit.
    assert results[0][1][0] == "ok" and results[-1][1][0] is RecursionError


# ---------------------------------------------------------------------------
# Frames.

def _command(func, data):
    return ref({"type": "server_command", "func": func, "data": data})


def _mutation(mutations, components):
    return ref({"type": "server_mutation", "mutations": mutations, "components": components})


@pytest.mark.parametrize("seed", range(10))
def test_frames_match_json_dumps(seed):
    r = random.Random(1000 + seed)
    for _ in range(30):
        func, data = r.choice(["update", "notify", rand_str(r), rand_leaf(r)]), rand_obj(r)
        assert probe.frame_command(func, data) == _command(func, data)
        assert probe.append_frame_command("[", func, data) == "[" + _command(func, data)
        if isinstance(func, str) and not any(0xd800 <= ord(c) <= 0xdfff for c in func):
            assert probe.frame_command_utf8(func.encode(), data) == _command(func, data)
        mutations = {"mode": r.choice(["replace", "merge"])}
        components = {f"main_{i}": rand_obj(r) for i in range(r.randint(0, 5))}
        assert probe.frame_mutation(mutations, components) == _mutation(mutations, components)
        assert (probe.append_frame_mutation("x", mutations, components)
                == "x" + _mutation(mutations, components))


@pytest.mark.parametrize("name", ["tuple key", "circular dict", "deep dicts", "int too long"])
def test_frame_errors_match_json_dumps(name):
    make = ERROR_CASES[name]
    assert outcome(probe.frame_command, "f", make()) == outcome(_command, "f", make())
    assert outcome(probe.frame_mutation, {}, make()) == outcome(_mutation, {}, make())
    assert outcome(probe.append_frame_command, "kept", "f", make()) == outcome(_command, "f", make())
    assert (outcome(probe.append_frame_mutation, "kept", make(), {})
            == outcome(_mutation, make(), {}))


def test_component_records_frame():
    def handler():
        pass

    components = {
        f"main_{i}": {"id": f"main_{i}", "type": "vuetify", "page": "main",
                      "content": {"template": '<div class="x">{{ data.label }} \u2014 \u00fc</div>',
                                  "options": {"data": {"label": f"Label {i}", "value": i + 0.5,
                                                       "items": [1, 2, 3], "visible": True},
                                              "visible": True, "class": "c"}},
                      "handlers": {"click": handler}, "parent": None, "slot": None}
        for i in range(200)
    }
    text = probe.frame_mutation({"mode": "replace"}, components)
    assert text == _mutation({"mode": "replace"}, components)
    assert text.isascii() and '"click":true' in text


# ---------------------------------------------------------------------------
# A dict with members left out (append_without; the probe leaves out those whose value is None).

class Reversed(dict):
    def items(self):
        return list(reversed(list(dict.items(self))))


@pytest.mark.parametrize("obj", [
    {"a": None, "b": 1, "c": None, "d": "x"},
    {"b": {"n": None}, "c": [None], "d": None},
    {"a": None},
    collections.OrderedDict([("z", None), ("y", 2)]),
    Reversed(a=1, b=None, c=3),
    [None, {"a": None}],
], ids=["first-left-out", "outer-only", "all-left-out", "ordered", "own-items", "not-a-dict"])
def test_append_without_leaves_out_members_of_the_outer_dict_only(obj):
    kept = {k: v for k, v in obj.items() if v is not None} if isinstance(obj, dict) else obj
    assert probe.without_none("x", obj) == "x" + ref(kept)
    assert outcome(probe.without_none, "kept", {"a": None, "b": {(1, 2): 1}}) == outcome(ref, {"b": {(1, 2): 1}})


# ---------------------------------------------------------------------------
# The structured writer.

def test_writer_matches_json_dumps():
    pairs = [("k", 1), (2, [1, "\u2014"]), (None, {}), (1.5, None), (True, {"x": (1, 2)}),
             (Color.BIG, _func), ("\U0001f600", math.nan), (-0.0, "z")]
    expected = ref([-7, 18446744073709551615, 2.5, True, False, None,
                    "caf\u00e9 \U0001f600 \"q\"\n", [1, 2], dict(pairs), {"empty": [], "n": 3}])
    assert probe.writer_members(pairs) == expected


@pytest.mark.parametrize("pairs", [[("ok", 1), ((1, 2), 3)], [("ok", _circular_list())]],
                         ids=["bad key", "bad value"])
def test_writer_errors_match_json_dumps(pairs):
    assert outcome(probe.writer_members, pairs) == outcome(ref, dict(pairs))
