"""The built front end over HTTP (tidewell/assets.py through the server's routes): the
compressed copy the request accepts, cache headers, revalidation, and 404 for every name that
is not a file of the directory."""
import gzip

import pytest
from starlette.testclient import TestClient

from tidewell import assets
from tidewell.server import create_app

HASHED = "assets/index-AbC12_-x.js"
JS = b"console.log('tidewell');\n" * 40
INDEX = b"<!doctype html><title>t</title>\n"


@pytest.fixture
def static(tmp_path):
    root = tmp_path / "static"
    (root / "assets").mkdir(parents=True)
    (root / "index.html").write_bytes(INDEX)
    (root / "index.html.gz").write_bytes(gzip.compress(INDEX))
    (root / HASHED).write_bytes(JS)
    (root / (HASHED + ".gz")).write_bytes(gzip.compress(JS, mtime=0))
    (root / (HASHED + ".br")).write_bytes(b"BR-COPY")
    (root / "assets" / "font-Qw3rTy12.woff2").write_bytes(b"wOF2")
    (root / "robots.txt").write_bytes(b"User-agent: *\n")
    return root


@pytest.fixture
def client(static, tmp_path):
    script = tmp_path / "app.py"
    script.write_text("")
    # no `with`: the routes only, the app's start-up (the script's run) is not needed
    return TestClient(create_app(str(script), static_dir=str(static)))


@pytest.mark.parametrize("accept, coding", [
    ("gzip, deflate, br", "br"),
    ("br;q=0.5, gzip;q=1", "br"),  # the server's order among the accepted ones
    ("gzip", "gzip"),
    ("br;q=0, gzip", "gzip"),
    ("*", "br"),
    ("*, br;q=0", "gzip"),
    ("identity", ""),
    ("deflate", ""),
    ("gzip;q=0", ""),
    ("", ""),
])
def test_the_accepted_compressed_copy_is_sent(client, static, accept, coding):
    r = client.get("/static/" + HASHED, headers={"Accept-Encoding": accept})
    assert r.status_code == 200
    assert r.headers.get("content-encoding", "") == coding
    assert r.headers["vary"] == "Accept-Encoding"
    assert r.headers["content-type"] == "text/javascript; charset=utf-8"
    raw = {"br": b"BR-COPY", "gzip": (static / (HASHED + ".gz")).read_bytes(), "": JS}[coding]
    assert r.headers["content-length"] == str(len(raw))
    assert r.content == (JS if coding == "gzip" else raw)  # the client itself undoes gzip


@pytest.mark.parametrize("path, cache, vary", [
    ("/static/" + HASHED, assets.IMMUTABLE, True),
    ("/static/assets/font-Qw3rTy12.woff2", assets.IMMUTABLE, False),
    ("/static/robots.txt", "no-cache", False),
    ("/static/index.html", "no-cache", True),
    ("/", "no-cache", True),
])
def test_hashed_files_are_immutable_and_the_rest_revalidates(client, path, cache, vary):
    r = client.get(path, headers={"Accept-Encoding": "gzip"})
    assert r.status_code == 200
    assert r.headers["cache-control"] == cache
    assert ("vary" in r.headers) == vary
    again = client.get(path, headers={"Accept-Encoding": "gzip", "If-None-Match": r.headers["etag"]})
    assert again.status_code == 304 and again.content == b""
    plain = client.get(path, headers={"Accept-Encoding": "identity", "If-None-Match": r.headers["etag"]})
    assert plain.status_code == (200 if vary else 304), "each copy has an ETag of its own"


def test_index_is_the_built_page_and_a_missing_build_says_so(client, static):
    r = client.get("/")
    assert r.status_code == 200 and r.content == INDEX
    assert r.headers["content-type"] == "text/html; charset=utf-8"
    for p in static.glob("index.html*"):
        p.unlink()
    assets.RESCAN_INTERVAL, saved = 0.0, assets.RESCAN_INTERVAL
    try:
        r = client.get("/")
    finally:
        assets.RESCAN_INTERVAL = saved
    assert r.status_code == 503 and "make frontend" in r.text


def test_head_and_other_methods(client):
    r = client.head("/static/" + HASHED, headers={"Accept-Encoding": "br"})
    assert r.status_code == 200 and r.content == b""
    assert r.headers["content-length"] == str(len(b"BR-COPY"))
    assert client.post("/static/" + HASHED).status_code == 405


@pytest.mark.parametrize("path", [
    "/static/%00",
    "/static/assets/%00index.js",
    "/static/" + "a" * 5000,
    "/static/assets/" + "b" * 5000 + ".js",
    "/static/%2e%2e/server.py",
    "/static/assets/%2e%2e/%2e%2e/server.py",
    "/static/..%2f..%2fserver.py",
    "/static/%2fetc%2fpasswd",
    "/static//etc/passwd",
    "/static/",
    "/static/assets",
    "/static/assets/",
    "/static/" + HASHED + ".br",  # compressed copies are served only in place of their file
    "/static/nothing-here.js",
    "/static/%ff%fe.js",
])
def test_names_that_are_no_file_of_the_directory_are_not_found(client, path):
    r = client.get(path, headers={"Accept-Encoding": "br, gzip"})
    assert r.status_code == 404
    assert "Traceback" not in r.text


def test_a_rebuild_is_picked_up(client, static, monkeypatch):
    assert client.get("/static/assets/new-Zz9Yy8Xx.js").status_code == 404
    (static / "assets" / "new-Zz9Yy8Xx.js").write_bytes(b"new();")
    monkeypatch.setattr(assets, "RESCAN_INTERVAL", 0.0)
    r = client.get("/static/assets/new-Zz9Yy8Xx.js")
    assert r.status_code == 200 and r.content == b"new();"
    (static / "index.html").write_bytes(b"<!doctype html><title>rebuilt</title>")
    r = client.get("/", headers={"Accept-Encoding": "identity"})
    assert b"rebuilt" in r.content, "a file changed in place is sent as it is now"
