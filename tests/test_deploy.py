"""Behind a reverse proxy: forwarded scheme, host and address taken only from trusted proxies,
the routing cookie, the launcher's options, and the nginx configuration deploy/ makes."""
import asyncio
import os
import shutil
import subprocess

import pytest
from starlette.websockets import WebSocketDisconnect

from fakes import app_clients, served_apps_undone
from tidewell import launch
from tidewell import server as tw_server

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONF = os.path.join(ROOT, "deploy", "nginx", "tidewell-conf.sh")
NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)

PROXY = "127.0.0.1"


@pytest.fixture(autouse=True)
def clean():
    with served_apps_undone():
        yield

PUBLIC = {"x-forwarded-host": "app.example", "x-forwarded-proto": "https"}


def scope(kind="http", peer=PROXY, **headers):
    return {"type": kind, "scheme": "ws" if kind == "websocket" else "http", "client": (peer, 40000),
            "headers": [(b"host", b"127.0.0.1:8601"),
                        *((k.replace("_", "-").encode(), v.encode()) for k, v in headers.items())]}


def host_of(s):
    return dict(s["headers"])[b"host"].decode()


@pytest.mark.parametrize("kind, peer, trusted, headers, expected", [
    # a trusted proxy: the browser's scheme, host and address
    ("http", PROXY, ["127.0.0.1"], {"x_forwarded_proto": "https", "x_forwarded_host": "app.example",
                                    "x_forwarded_for": "203.0.113.7"},
     ("https", "app.example", "203.0.113.7")),
    ("websocket", "10.1.2.3", ["10.0.0.0/8"], {"x_forwarded_proto": "https"}, ("wss", "127.0.0.1:8601", "10.1.2.3")),
    # the value the nearest proxy wrote counts, not what the client put before it
    ("http", PROXY, ["127.0.0.1"], {"x_forwarded_for": "198.51.100.1, 203.0.113.7",
                                    "x_forwarded_host": "evil.example, app.example"},
     ("http", "app.example", "203.0.113.7")),
    # nonsense is not taken
    ("http", PROXY, ["127.0.0.1"], {"x_forwarded_proto": "gopher", "x_forwarded_for": "unknown"},
     ("http", "127.0.0.1:8601", PROXY)),
    # any other peer, or no trusted proxy at all (the default): the headers are ignored
    ("http", "192.0.2.9", ["127.0.0.1"], {"x_forwarded_proto": "https", "x_forwarded_host": "app.example"},
     ("http", "127.0.0.1:8601", "192.0.2.9")),
    ("http", PROXY, [], {"x_forwarded_proto": "https", "x_forwarded_host": "app.example"},
     ("http", "127.0.0.1:8601", PROXY)),
    ("http", "testclient", ["127.0.0.1"], {"x_forwarded_host": "app.example"}, ("http", "127.0.0.1:8601", "testclient")),
])
def test_forwarded_headers_count_only_from_trusted_proxies(kind, peer, trusted, headers, expected):
    s = tw_server.forwarded_scope(scope(kind, peer, **headers), tw_server.trusted_proxies(trusted))
    assert (s["scheme"], host_of(s), s["client"][0]) == expected


def from_peer(app, peer):
    """The ASGI app as reached from the address `peer` (the test client has none)."""
    async def call(s, receive, send):
        return await app({**s, "client": (peer, 40000)}, receive, send)
    call.state = app.state
    return call


@pytest.fixture
def proxied(tmp_path):
    """proxied(peer, **options) -> a test client of an app reached from `peer`."""
    (tmp_path / "app.py").write_text("import tidewell as tw\ntw.vuetify('<p>state</p>')\n")

    with app_clients() as open_client:
        def make(peer=PROXY, **options):
            app = tw_server.create_app(str(tmp_path / "app.py"),
                                       allowed_hosts=tw_server.allowed_hosts_for("127.0.0.1", ["app.example"]),
                                       **options)
            return open_client(from_peer(app, peer))
        yield make


@pytest.mark.parametrize("peer, trusted, accepted", [
    (PROXY, ["127.0.0.1"], True),         # the page's own origin, as the proxy forwards it
    ("192.0.2.9", ["127.0.0.1"], False),  # a peer that is no trusted proxy
    (PROXY, [], False),                   # no --forwarded-allow-ips: nothing is taken
])
def test_the_origin_rule_judges_the_forwarded_origin(proxied, peer, trusted, accepted):
    client = proxied(peer, forwarded_allow_ips=trusted)
    headers = {"host": "127.0.0.1:8601", "origin": "https://app.example", **PUBLIC}
    if accepted:
        with client.websocket_connect("/ws", headers=headers) as ws:
            assert "state" in ws.receive_text()
    else:
        with pytest.raises(WebSocketDisconnect) as refused:
            with client.websocket_connect("/ws", headers=headers) as ws:
                ws.receive_text()
        assert refused.value.code == 1008


def test_the_host_rule_judges_the_forwarded_host(proxied, capsys):
    client = proxied(forwarded_allow_ips=["127.0.0.1"])
    assert client.get("/", headers={"x-forwarded-host": "app.example"}).status_code in (200, 404)  # page or no build
    r = client.get("/", headers={"x-forwarded-host": "evil.example:443"})
    assert r.status_code == 400 and r.headers["x-frame-options"] == "SAMEORIGIN"
    assert "refused requests for the host 'evil.example:443'" in capsys.readouterr().out


@pytest.mark.parametrize("cookie, proto, expected", [
    (None, None, "tw_route=p2; Path=/; HttpOnly; SameSite=Lax"),
    ("tw_route=p1; other=1", None, "tw_route=p2; Path=/; HttpOnly; SameSite=Lax"),  # moved here
    ("a=b; tw_route=p2", None, None),                                                # already here
    (None, "https", "tw_route=p2; Path=/; HttpOnly; SameSite=Lax; Secure"),
])
def test_the_route_cookie_names_this_process(proxied, cookie, proto, expected):
    client = proxied(forwarded_allow_ips=["127.0.0.1"], route_id="p2")
    headers = {k: v for k, v in (("cookie", cookie), ("x-forwarded-proto", proto)) if v} | {"host": "127.0.0.1"}
    r = client.get("/static/no-such-file.js", headers=headers)
    assert r.status_code == 404 and r.headers.get("set-cookie") == expected


def test_a_websocket_accept_carries_the_route_cookie():
    sent = []

    async def inner(s, receive, send):
        await send({"type": "websocket.accept"})

    class App:
        state = None

    App.__call__ = staticmethod(inner)

    async def run(cookie):
        sent.clear()
        guard = tw_server.Guard(App(), None, route_id="3")
        headers = [(b"cookie", cookie)] if cookie else []

        async def send(message):
            sent.append(message)
        await guard({"type": "websocket", "scheme": "ws", "headers": headers}, None, send)
        return sent[0].get("headers", [])

    assert asyncio.run(run(None)) == [(b"set-cookie", b"tw_route=3; Path=/; HttpOnly; SameSite=Lax")]
    assert asyncio.run(run(b"tw_route=3")) == []


@pytest.mark.parametrize("argv, ok", [
    (["--forwarded-allow-ips", "127.0.0.1,10.0.0.0/8", "--forwarded-allow-ips", "::1"], True),
    (["--route-id", "node-2_a"], True),
    (["--forwarded-allow-ips", "*"], False),
    (["--forwarded-allow-ips", "proxy.example"], False),
    (["--route-id", "a;b"], False),
    (["--route-id", ""], False),
])
def test_launcher_options(argv, ok, capsys):
    parser = launch._parser()
    if ok:
        args = parser.parse_args(["run", "app.py", *argv])
        tw_server.trusted_proxies(args.forwarded_allow_ips)
    else:
        with pytest.raises(SystemExit):
            parser.parse_args(["run", "app.py", *argv])
        assert "not a" in capsys.readouterr().err


def test_defaults_trust_no_proxy_and_set_no_cookie():
    args = launch._parser().parse_args(["run", "app.py"])
    assert args.forwarded_allow_ips == [] and args.route_id is None


# ------------------------------------------------------------ the nginx configuration

def conf(*args):
    return subprocess.run([CONF, *map(str, args)], capture_output=True, text=True)


def test_the_body_limit_is_the_servers_upload_limit_with_its_framing():
    from tidewell import upload_route
    from tidewell.tw_core import uploads

    limit = uploads.DEFAULT_MAX_BYTES + upload_route.FORM_OVERHEAD
    assert f"client_max_body_size {limit};" in conf(1, 8601, "127.0.0.1:8080").stdout


def test_the_shipped_configuration_is_what_the_script_makes():
    with open(os.path.join(ROOT, "deploy", "nginx", "tidewell.conf")) as f:
        assert conf(3, 8601, "127.0.0.1:8080").stdout == f.read()


@pytest.mark.parametrize("args", [(), (0, 8601, "x"), (2, 65535, "x"), (2, "80a", "x"), (2, 8601, "x", "-1")])
def test_the_configuration_script_refuses_bad_arguments(args):
    r = conf(*args)
    assert r.returncode == 2 and r.stderr


@pytest.mark.skipif(NGINX is None, reason="nginx is not installed (scripts/install-deps.sh installs it)")
@pytest.mark.parametrize("n", [1, 4])
def test_nginx_accepts_the_configuration(tmp_path, n):
    made = conf(n, 20001, "127.0.0.1:20000", 12345)
    assert made.returncode == 0
    (tmp_path / "tidewell.conf").write_text(made.stdout)
    for line in ("client_max_body_size 12345;", "proxy_read_timeout 1h;", "proxy_set_header Upgrade $http_upgrade;",
                 f'"{n}" tw_{n};', "hash $binary_remote_addr consistent;"):
        assert line in made.stdout
    assert made.stdout.count("proxy_set_header X-Forwarded-Proto $scheme;") == 4     # every location
    (tmp_path / "nginx.conf").write_text(
        f"pid {tmp_path}/nginx.pid;\nevents {{}}\nhttp {{ include {tmp_path}/tidewell.conf; }}\n")
    r = subprocess.run([NGINX, "-t", "-q", "-e", "stderr", "-p", str(tmp_path), "-c", str(tmp_path / "nginx.conf")],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
