"""Expiring keys for local media files (tidewell.tw_core.filekeys).

The clock is the module attribute `time`, looked up at every call, so tests
replace it with a settable fake.
"""
import hashlib
import importlib
import inspect
import os
import pathlib
import re
import types

import pytest

import tidewell  # noqa: F401  (module aliases)

F = importlib.import_module("tidewell.tw_core.filekeys")
FileKeyMap = F.FileKeyMap

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture
def clock(monkeypatch):
    now = types.SimpleNamespace(value=1000.0)
    monkeypatch.setattr(F, "time", types.SimpleNamespace(time=lambda: now.value))
    return now


def make_file(tmp_path, name="a.wav", mtime=None):
    path = tmp_path / name
    path.write_bytes(b"RIFF")
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return str(path)


def touch(path, mtime):
    os.utime(path, (mtime, mtime))


def md5_key(path, mtime):
    return hashlib.md5(f"{path}_{mtime!r}".encode("utf-8")).hexdigest()


# ---------------------------------------------------------------- the module and the class

def test_module_instance_and_signatures():
    assert isinstance(F.file_key_map, FileKeyMap)
    assert F.file_key_map.cleanup_interval == 600
    assert list(vars(FileKeyMap())) == ["_map", "_filemap", "cleanup_interval"]
    assert str(inspect.signature(FileKeyMap)) == "(cleanup_interval=600)"
    assert str(inspect.signature(FileKeyMap.add)) == "(self, media_file, expiration_time=1200, temp=False)"
    assert FileKeyMap.__module__ == F.__name__


def test_cleanup_interval_is_only_stored(tmp_path, clock):
    a, b = FileKeyMap(), FileKeyMap(cleanup_interval=5)
    assert (a.cleanup_interval, b.cleanup_interval) == (600, 5)
    path = make_file(tmp_path)
    for m in (a, b):
        m.add(path, 10)
    clock.value += 7
    for m in (a, b):
        m._cleanup_expired_keys()
    assert a._map == b._map and len(a._map) == 1


# ---------------------------------------------------------------- add

@pytest.mark.parametrize("mtime, rendered", [
    (1000, "1000.0"),                      # a whole number of seconds keeps ".0"
    (1700000000.5, "1700000000.5"),
])
def test_key_of_an_existing_file_is_md5_of_path_and_mtime(tmp_path, clock, mtime, rendered):
    path = make_file(tmp_path, mtime=mtime)
    key = FileKeyMap().add(path)
    assert key == hashlib.md5(f"{path}_{rendered}".encode()).hexdigest()
    assert re.fullmatch(r"[0-9a-f]{32}", key)


def test_same_untouched_file_gives_the_same_key_and_keeps_the_first_entry(tmp_path, clock):
    path = make_file(tmp_path, mtime=1000)
    m = FileKeyMap()
    key = m.add(path, 60, True)
    clock.value = 2000.0
    assert m.add(path, 5, False) == key
    assert m._map == {key: (path, 1060.0, True)}
    assert m._filemap == {path: key}


def test_entry_holds_the_path_unchanged_the_expiry_and_the_flag(tmp_path, clock):
    path = pathlib.Path(make_file(tmp_path, mtime=1000))
    m = FileKeyMap()
    key = m.add(path, 30, "yes")
    assert key == md5_key(str(path), 1000.0)
    entry = m.get(key)
    assert entry == (path, 1030.0, "yes") and entry[0] is path and type(entry[1]) is float
    assert m._filemap == {path: key}


def test_changed_file_gets_a_new_key_and_both_stay(tmp_path, clock):
    path = make_file(tmp_path, mtime=1000)
    m = FileKeyMap()
    old = m.add(path)
    touch(path, 2000)
    new = m.add(path)
    assert old != new and set(m._map) == {old, new}
    assert m._filemap == {path: new}


def test_missing_path_gets_a_new_uuid_key_every_time(tmp_path, clock):
    path = str(tmp_path / "missing.wav")
    m = FileKeyMap()
    keys = [m.add(path) for _ in range(3)]
    assert all(UUID4.match(k) for k in keys) and len(set(keys)) == 3
    assert set(m._map) == set(keys) and m._filemap == {path: keys[-1]}


def test_directory_counts_as_existing(tmp_path, clock):
    key = FileKeyMap().add(str(tmp_path))
    assert key == md5_key(str(tmp_path), os.path.getmtime(tmp_path))


def test_path_that_is_not_utf8_raises_and_stores_nothing(tmp_path, clock):
    raw = os.fsencode(str(tmp_path)) + b"/\xff.wav"
    with open(raw, "wb"):
        pass
    path = os.fsdecode(raw)                 # holds a lone surrogate
    m = FileKeyMap()
    with pytest.raises(UnicodeEncodeError):
        m.add(path)
    assert m._map == {} and m._filemap == {}


# ---------------------------------------------------------------- get

def test_get_ignores_expiry_and_unknown_keys_give_none(tmp_path, clock):
    path = make_file(tmp_path)
    m = FileKeyMap()
    key = m.add(path, 1)
    clock.value += 100
    assert m.get(key) == (path, 1001.0, False)
    assert m.get("nope") is None


# ---------------------------------------------------------------- delete

@pytest.mark.parametrize("temp, removed", [
    (True, True),
    (1, True),            # equals True
    (False, False),
    ("yes", False),       # truthy, but not equal to True
    (2, False),
])
def test_delete_removes_a_temporary_file_with_its_key(tmp_path, clock, temp, removed):
    path = make_file(tmp_path)
    m = FileKeyMap()
    key = m.add(path, temp=temp)
    assert m.delete(key) is None
    assert os.path.exists(path) is not removed
    assert m._map == {} and m._filemap == {}


def test_delete_of_an_unknown_key_does_nothing(tmp_path, clock):
    m = FileKeyMap()
    key = m.add(make_file(tmp_path), temp=True)
    m.delete("unknown")
    assert list(m._map) == [key]


def test_delete_of_a_temporary_file_that_is_already_gone(tmp_path, clock):
    path = make_file(tmp_path)
    m = FileKeyMap()
    key = m.add(path, temp=True)
    os.remove(path)
    assert m.delete(key) is None
    assert m._map == {} and m._filemap == {}


def test_delete_that_cannot_remove_the_file_raises_and_keeps_the_key(tmp_path, clock):
    folder = tmp_path / "media"
    folder.mkdir()
    m = FileKeyMap()
    key = m.add(str(folder), temp=True)
    with pytest.raises(OSError):
        m.delete(key)
    assert key in m._map and m._filemap == {str(folder): key}


@pytest.mark.parametrize("old_temp, new_temp", [(True, True), (True, False), (False, True)])
def test_deleting_an_older_key_leaves_the_newer_keys_file_and_mapping(tmp_path, clock, old_temp, new_temp):
    path = make_file(tmp_path, mtime=1000)
    m = FileKeyMap()
    old = m.add(path, temp=old_temp)
    touch(path, 2000)
    new = m.add(path, temp=new_temp)
    m.delete(old)
    assert os.path.exists(path)
    assert m._filemap == {path: new} and list(m._map) == [new]
    m.delete(new)
    assert os.path.exists(path) is not new_temp
    assert m._map == {} and m._filemap == {}


@pytest.mark.parametrize("old_temp, new_temp", [(True, True), (True, False)])
def test_deleting_the_newer_key_first(tmp_path, clock, old_temp, new_temp):
    path = make_file(tmp_path, mtime=1000)
    m = FileKeyMap()
    old = m.add(path, temp=old_temp)
    touch(path, 2000)
    new = m.add(path, temp=new_temp)
    m.delete(new)
    assert os.path.exists(path) is not new_temp
    assert m._filemap == {} and list(m._map) == [old]
    # the older key no longer owns the path: it goes without touching the file
    m.delete(old)
    assert os.path.exists(path) is not new_temp
    assert m._map == {}


def test_key_of_a_missing_path_does_not_remove_a_file_registered_later(tmp_path, clock):
    path = str(tmp_path / "later.wav")
    m = FileKeyMap()
    early = m.add(path, temp=True)          # nothing there yet: a UUID key
    make_file(tmp_path, "later.wav")
    late = m.add(path, temp=False)
    m.delete(early)
    assert os.path.exists(path) and m._filemap == {path: late}


# ---------------------------------------------------------------- expiry sweep

def test_sweep_deletes_only_expired_keys(tmp_path, clock):
    m = FileKeyMap()
    past = m.add(make_file(tmp_path, "past.wav"), 10, True)
    edge = m.add(make_file(tmp_path, "edge.wav"), 20, True)
    future = m.add(make_file(tmp_path, "future.wav"), 30, True)
    clock.value += 20                       # `edge` expires exactly now: not yet expired
    assert m._cleanup_expired_keys() is None
    assert list(m._map) == [edge, future]
    assert not (tmp_path / "past.wav").exists() and (tmp_path / "edge.wav").exists()


def test_sweep_goes_on_past_a_temporary_file_that_is_gone(tmp_path, clock):
    m = FileKeyMap()
    gone_path = make_file(tmp_path, "gone.wav")
    m.add(gone_path, 1, True)
    kept_path = make_file(tmp_path, "other.wav")
    m.add(kept_path, 1, True)
    os.remove(gone_path)
    clock.value += 5
    m._cleanup_expired_keys()
    assert m._map == {} and m._filemap == {} and not os.path.exists(kept_path)


def test_sweep_deletes_in_map_order_through_delete(tmp_path, clock, monkeypatch):
    m = FileKeyMap()
    keys = [m.add(str(tmp_path / f"missing{i}"), 1) for i in range(3)]
    clock.value += 2
    seen = []
    original = FileKeyMap.delete
    monkeypatch.setattr(FileKeyMap, "delete", lambda self, key: (seen.append(key), original(self, key))[1])
    m._cleanup_expired_keys()
    assert seen == keys and m._map == {}


def test_sweep_stops_at_a_file_that_cannot_be_removed(tmp_path, clock):
    folder = tmp_path / "media"
    folder.mkdir()
    m = FileKeyMap()
    first = m.add(str(folder), 1, True)
    second = m.add(make_file(tmp_path), 1, True)
    clock.value += 5
    with pytest.raises(OSError):
        m._cleanup_expired_keys()
    assert list(m._map) == [first, second]
