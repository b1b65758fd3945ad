"""Host and origin security: which host names the server answers for, which
pages may open a websocket, and the headers every HTTP answer carries
(docs/architecture.md, "Security defaults").

`Guard` wraps the whole ASGI app: a request for a host name that is not
allowed gets 400 (a websocket is closed before it is accepted), and every
HTTP answer, error answers included, carries `security_headers`.  The
origin rule (`origin_allowed`) is applied by the websocket endpoint.

Behind a reverse proxy (deploy/nginx/) the Guard takes the scheme, host and
client address the proxy forwards (`X-Forwarded-Proto`, `X-Forwarded-Host`,
`X-Forwarded-For`) only from the proxies it is told to trust
(`tw run --forwarded-allow-ips`, default none), so the host and origin rules
judge what the browser asked for; and with a route id (`tw run --route-id`)
it sets the cookie `ROUTE_COOKIE` that keeps a browser on this process.
"""
import ipaddress
import re
from urllib.parse import urlsplit

from tidewell.tw_core.print import myprint, quoted

DEFAULT_FRAME_ANCESTORS = "'self'"         # who may frame the app (CSP frame-ancestors)

_DEFAULT_PORTS = {"http": 80, "https": 443}
_LOOPBACK_NAMES = ("localhost", "127.0.0.1", "::1")
_WILDCARD_HOSTS = ("", "0.0.0.0", "::")

ROUTE_COOKIE = "tw_route"                  # names the process that owns a browser's session
_ROUTE_ID = re.compile(r"[A-Za-z0-9_-]{1,64}")


def normalize_origin(origin):
    """(scheme, host, port) of an origin text, or None when it is not one."""
    try:
        parts = urlsplit(origin.strip())
        scheme = parts.scheme.lower()
        host = parts.hostname
        port = parts.port
    except (AttributeError, ValueError):
        return None
    if scheme not in _DEFAULT_PORTS or not host or parts.path not in ("", "/") \
            or parts.query or parts.fragment or parts.username or parts.password:
        return None
    return scheme, host.lower(), port if port is not None else _DEFAULT_PORTS[scheme]


def normalize_host(name):
    """A host name as the host check compares it: lower case, without the
    brackets of an IPv6 address and without a trailing dot."""
    name = str(name).strip().lower()
    if name.startswith("[") and name.endswith("]"):
        name = name[1:-1]
    return name.rstrip(".")


def split_host_header(value):
    """(host name, port or None) of a Host header; (None, None) when it is
    not one."""
    if not value:
        return None, None
    value = value.strip()
    port = None
    if value.startswith("["):
        end = value.find("]")
        if end < 0:
            return None, None
        name, rest = value[1:end], value[end + 1:]
        if rest:
            if not rest.startswith(":") or not rest[1:].isdigit():
                return None, None
            port = int(rest[1:])
    else:
        name, sep, rest = value.rpartition(":")
        if not sep:
            name = value
        elif rest.isdigit() and ":" not in name:
            port = int(rest)
        else:
            return None, None
    name = normalize_host(name)
    return (name, port) if name else (None, None)


def is_loopback(host):
    host = normalize_host(host)
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def allowed_hosts_for(listen_host, extra=()):
    """The host names the server answers for, listening on `listen_host`
    with the names `extra` added (`tw run --allow-host`): the listening host,
    plus localhost, 127.0.0.1 and ::1 when it is a loopback address.  None
    (any name) when listening on every address (0.0.0.0, ::) and no names
    are given; with names given, only those."""
    extra = [normalize_host(n) for n in extra if normalize_host(n)]
    if normalize_host(listen_host) in _WILDCARD_HOSTS:
        return frozenset(extra) if extra else None
    names = {normalize_host(listen_host), *extra}
    if is_loopback(listen_host):
        names.update(_LOOPBACK_NAMES)
    return frozenset(names)


def host_allowed(host_header, allowed_hosts):
    """Whether a request with this Host header is answered: any when
    `allowed_hosts` is None, else only a host name among them."""
    if allowed_hosts is None:
        return True
    name, _ = split_host_header(host_header)
    return name is not None and name in allowed_hosts


def origin_allowed(origin, own_scheme, own_host, allowed=(), allowed_hosts=None):
    """Whether a websocket from `origin` is accepted: no Origin header (not a
    browser), the page's own origin (`own_scheme` and the request's Host
    header `own_host`), an origin of an allowed host on the same scheme and
    port, or one of `allowed`."""
    if origin is None:
        return True
    key = normalize_origin(origin)
    if key is None:
        return False
    if own_host:
        own = normalize_origin(f"{own_scheme}://{own_host}")
        if key == own:
            return True
        if own is not None and allowed_hosts is not None and key[2] == own[2] \
                and key[0] == own[0] and normalize_host(key[1]) in allowed_hosts:
            return True
    return any(key == normalize_origin(a) for a in allowed)


def trusted_proxies(texts):
    """The networks of `tw run --forwarded-allow-ips` (addresses or networks,
    comma-separated) as `ip_network`s; ValueError names a text that is none."""
    networks = []
    for text in texts:
        for item in str(text).split(","):
            item = item.strip()
            if not item:
                continue
            try:
                networks.append(ipaddress.ip_network(item, strict=False))
            except ValueError:
                raise ValueError(f"not an address or network: {item!r} (e.g. 127.0.0.1 or 10.0.0.0/8)") from None
    return tuple(networks)


def route_id_ok(text):
    """Whether `text` can be a route id (letters, digits, "_" and "-", at most 64)."""
    return isinstance(text, str) and _ROUTE_ID.fullmatch(text) is not None


def _address(text):
    try:
        return ipaddress.ip_address(normalize_host(text))
    except ValueError:
        return None


def _last_item(headers, name):
    """The last comma-separated item of the last header `name`: the one the
    nearest proxy wrote (a proxy appends to what it received)."""
    value = None
    for key, raw in headers:
        if key == name:
            value = raw
    if value is None:
        return None
    item = value.decode("latin-1").rsplit(",", 1)[-1].strip()
    return item or None


def forwarded_scope(scope, trusted):
    """`scope` as the browser saw it when its peer is among the `trusted`
    networks: scheme from X-Forwarded-Proto (http or https), Host from
    X-Forwarded-Host, client address from X-Forwarded-For (each the value the
    proxy itself wrote).  Any other peer's forwarding headers are ignored."""
    client = scope.get("client")
    peer = _address(client[0]) if client else None
    if peer is None or not any(peer in net for net in trusted):
        return scope
    headers = scope.get("headers") or ()
    scope = dict(scope)
    proto = (_last_item(headers, b"x-forwarded-proto") or "").lower()
    if proto in ("http", "https"):
        secure = proto == "https"
        if scope["type"] == "websocket":
            scope["scheme"] = "wss" if secure else "ws"
        else:
            scope["scheme"] = proto
    host = _last_item(headers, b"x-forwarded-host")
    if host is not None:
        scope["headers"] = [(b"host", host.encode("latin-1")),
                            *((k, v) for k, v in headers if k != b"host")]
    address = _address(_last_item(headers, b"x-forwarded-for") or "")
    if address is not None:
        scope["client"] = (str(address), 0)
    return scope


def _cookie(headers, name):
    for key, raw in headers:
        if key == b"cookie":
            for part in raw.decode("latin-1").split(";"):
                k, sep, v = part.strip().partition("=")
                if sep and k == name:
                    return v
    return None


def security_headers(frame_ancestors=DEFAULT_FRAME_ANCESTORS):
    """The headers every HTTP answer carries, as ASGI (name, value) byte pairs.

    `frame_ancestors` is the CSP source list of who may frame the app:
    "'self'" (default; also X-Frame-Options SAMEORIGIN), "'none'" (also
    X-Frame-Options DENY), or origins for an app meant to be embedded
    ("'self' https://portal.example"; "*" for anyone)."""
    sources = " ".join(str(frame_ancestors).split()) or DEFAULT_FRAME_ANCESTORS
    headers = [(b"x-content-type-options", b"nosniff"),
               (b"referrer-policy", b"same-origin"),
               (b"content-security-policy", f"frame-ancestors {sources}".encode("latin-1"))]
    legacy = {"'self'": b"SAMEORIGIN", "'none'": b"DENY"}.get(sources)
    if legacy is not None:
        headers.append((b"x-frame-options", legacy))
    return headers


class Guard:
    """ASGI wrapper around the whole app: refuses requests for host names
    that are not allowed (HTTP 400; a websocket is closed before it is
    accepted) and adds the security headers to every HTTP answer, error
    answers included."""

    def __init__(self, app, allowed_hosts=None, frame_ancestors=DEFAULT_FRAME_ANCESTORS,
                 forwarded_allow_ips=(), route_id=None):
        self.app = app
        self.state = app.state
        self.allowed_hosts = allowed_hosts
        self.headers = security_headers(frame_ancestors)
        self.trusted = trusted_proxies(forwarded_allow_ips)
        if route_id is not None and not route_id_ok(route_id):
            raise ValueError(f"not a route id: {route_id!r} (letters, digits, _ and -, at most 64)")
        self.route_id = route_id
        self._reported = set()

    def _route_cookie(self, scope):
        """The Set-Cookie header that keeps this browser on this process, when
        its request did not already carry it."""
        if self.route_id is None or _cookie(scope.get("headers") or (), ROUTE_COOKIE) == self.route_id:
            return None
        secure = "; Secure" if scope.get("scheme") in ("https", "wss") else ""
        return (b"set-cookie", f"{ROUTE_COOKIE}={self.route_id}; Path=/; HttpOnly; SameSite=Lax{secure}".encode())

    async def __call__(self, scope, receive, send):
        kind = scope["type"]
        if kind not in ("http", "websocket"):
            return await self.app(scope, receive, send)
        if self.trusted:
            scope = forwarded_scope(scope, self.trusted)
        host = None
        for name, value in scope.get("headers") or ():
            if name == b"host":
                host = value.decode("latin-1")
                break
        if not host_allowed(host, self.allowed_hosts):
            self._report(host)
            if kind == "websocket":
                await receive()                                  # websocket.connect
                await send({"type": "websocket.close", "code": 1008})
            else:
                body = b"Invalid host header; a server name is allowed with: tw run --allow-host NAME\n"
                await send({"type": "http.response.start", "status": 400, "headers": [
                    (b"content-type", b"text/plain; charset=utf-8"),
                    (b"content-length", str(len(body)).encode()), *self.headers]})
                await send({"type": "http.response.body", "body": body})
            return None
        cookie = self._route_cookie(scope)
        if kind == "websocket":
            if cookie is None:
                return await self.app(scope, receive, send)

            async def accept_with_cookie(message):
                if message["type"] == "websocket.accept":
                    message = dict(message)
                    message["headers"] = [*(message.get("headers") or ()), cookie]
                await send(message)

            return await self.app(scope, receive, accept_with_cookie)

        async def send_with_headers(message):
            if message["type"] == "http.response.start":
                present = {name.lower() for name, _ in message.get("headers") or ()}
                message = dict(message)
                message["headers"] = [*(message.get("headers") or ()),
                                      *(h for h in self.headers if h[0] not in present),
                                      *((cookie,) if cookie is not None else ())]
            await send(message)

        return await self.app(scope, receive, send_with_headers)

    def _report(self, host):
        # One console line per refused host name (the first hundred of them).
        if host in self._reported or len(self._reported) >= 100:
            return
        self._reported.add(host)
        myprint(f"refused requests for the host {quoted(host)}: not an allowed host name "
                "(tw run --allow-host NAME allows one)")


