"""The built front end over HTTP: index.html and the files under /static.

    assets = StaticAssets("tidewell/static")
    Route("/", assets.index), Route("/static/{name:path}", assets.file)

- A request names a file; it is looked up in the list of the files the
  directory holds (made by walking the directory, again when a name is not
  found and the last walk is older than a second, so a rebuild is picked up).
  A path taken from a request is never opened: a name that is not listed
  (a traversal, a NUL, a 5,000-character name) is simply not found (404).
- The build stores compressed copies beside the files (`x.js.br`,
  `x.js.gz`); the copy the request's `Accept-Encoding` prefers is sent
  (brotli before gzip), with `Vary: Accept-Encoding`.
- Files whose name carries the build's content hash (`assets/index-AbC123xy.js`)
  never change under that name: `Cache-Control: public, max-age=31536000,
  immutable`. Every other file (index.html above all) is `no-cache`: the
  browser revalidates it with its ETag on every load (304 when unchanged).
"""
import hashlib
import mimetypes
import os
import re
import threading
import time

import anyio
from starlette.responses import PlainTextResponse, Response

IMMUTABLE = "public, max-age=31536000, immutable"
REVALIDATE = "no-cache"
RESCAN_INTERVAL = 1.0          # s: least time between two walks of the directory
MEMORY_LIMIT = 48 * 1024 * 1024  # bytes of file contents kept in memory
MEMORY_FILE_LIMIT = 4 * 1024 * 1024

# "assets/index-AbC123xy.js": Vite's hashed output names (8 characters of base64url).
_HASHED = re.compile(r"^assets/.+-[A-Za-z0-9_-]{8}\.[A-Za-z0-9]+$")
_ENCODINGS = (("br", ".br"), ("gzip", ".gz"))

mimetypes.add_type("text/javascript", ".js")
mimetypes.add_type("text/javascript", ".mjs")
mimetypes.add_type("font/woff2", ".woff2")
mimetypes.add_type("font/woff", ".woff")
mimetypes.add_type("font/ttf", ".ttf")
mimetypes.add_type("application/vnd.ms-fontobject", ".eot")


def accepted_encodings(header):
    """The content codings an `Accept-Encoding` header accepts (q > 0)."""
    accepted, refused, star = set(), set(), False
    for part in (header or "").split(","):
        token, _, params = part.strip().partition(";")
        token = token.strip().lower()
        if not token:
            continue
        q = 1.0
        for param in params.split(";"):
            key, _, value = param.strip().partition("=")
            if key.strip().lower() == "q":
                try:
                    q = float(value)
                except ValueError:
                    q = 0.0
        if token == "*":
            star = q > 0
        elif q > 0:
            accepted.add(token)
        else:
            refused.add(token)
    if star:
        accepted |= {name for name, _ in _ENCODINGS} - refused
    return accepted


class _Entry:
    """One file of the directory: the paths of its variants and its headers."""

    __slots__ = ("name", "variants", "media_type", "cache_control")

    def __init__(self, name, variants):
        self.name = name
        self.variants = variants  # "" (identity), "br", "gzip" -> path
        # (the response adds "; charset=utf-8" to text types)
        self.media_type = mimetypes.guess_type(name)[0] or "application/octet-stream"
        self.cache_control = IMMUTABLE if _HASHED.match(name) else REVALIDATE


class StaticAssets:
    def __init__(self, directory):
        self.directory = os.path.abspath(directory)
        self._files = {}
        self._scanned = float("-inf")
        self._lock = threading.Lock()
        self._memory = {}  # (path, mtime_ns, size) -> bytes
        self._memory_size = 0

    # -- the list of files

    def _scan(self):
        paths = {}
        root = self.directory
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            for filename in names:
                path = os.path.join(folder, filename)
                paths[os.path.relpath(path, root).replace(os.sep, "/")] = path
        entries = {}
        for rel, path in paths.items():
            if any(rel.endswith(ext) and rel[:-len(ext)] in paths for _, ext in _ENCODINGS):
                continue  # a compressed copy, served in place of its original
            variants = {"": path}
            for coding, ext in _ENCODINGS:
                if rel + ext in paths:
                    variants[coding] = paths[rel + ext]
            entries[rel] = _Entry(rel, variants)
        return entries

    def lookup(self, name):
        """The entry of a file name ("assets/x.js"), or None."""
        entry = self._files.get(name)
        if entry is not None:
            return entry
        with self._lock:
            now = time.monotonic()
            if now - self._scanned >= RESCAN_INTERVAL:
                self._scanned = now
                self._files = self._scan() if os.path.isdir(self.directory) else {}
            return self._files.get(name)

    # -- contents

    def _read(self, path):
        with open(path, "rb") as f:
            st = os.fstat(f.fileno())
            key = (path, st.st_mtime_ns, st.st_size)
            data = self._memory.get(key)
            if data is not None:
                return data
            data = f.read()
        if len(data) <= MEMORY_FILE_LIMIT:
            with self._lock:
                if self._memory_size + len(data) > MEMORY_LIMIT:
                    self._memory.clear()
                    self._memory_size = 0
                self._memory[key] = data
                self._memory_size += len(data)
        return data

    def _forget(self, name):
        with self._lock:
            self._files.pop(name, None)
            self._scanned = float("-inf")

    async def respond(self, request, name, missing=None):
        """The response for file `name` of the directory; `missing()` (404 by
        default) when the directory has no such file."""
        missing = missing or _not_found
        entry = self.lookup(name) if isinstance(name, str) else None
        if entry is None:
            return missing()
        coding = ""
        if len(entry.variants) > 1:
            accepted = accepted_encodings(request.headers.get("accept-encoding"))
            coding = next((c for c, _ in _ENCODINGS if c in entry.variants and c in accepted), "")
        path = entry.variants[coding]
        try:
            st = os.stat(path)  # a path of the listing, never one from the request
        except OSError:
            self._forget(name)  # removed by a rebuild
            return missing()
        tag = hashlib.blake2b(f"{entry.name}:{coding}:{st.st_mtime_ns}:{st.st_size}".encode(),
                              digest_size=8).hexdigest()
        headers = {"Cache-Control": entry.cache_control, "ETag": f'"{tag}"'}
        if len(entry.variants) > 1:
            headers["Vary"] = "Accept-Encoding"
        if coding:
            headers["Content-Encoding"] = coding
        if _matches(request.headers.get("if-none-match"), headers["ETag"]):
            return Response(status_code=304, headers=headers)
        if request.method == "HEAD":
            headers["Content-Length"] = str(st.st_size)
            return Response(status_code=200, headers=headers, media_type=entry.media_type)
        body = self._memory.get((path, st.st_mtime_ns, st.st_size))
        if body is None:
            try:
                body = await anyio.to_thread.run_sync(self._read, path)
            except OSError:
                self._forget(name)
                return missing()
        return Response(body, headers=headers, media_type=entry.media_type)

    # -- the two routes

    async def file(self, request):
        return await self.respond(request, request.path_params.get("name"))

    async def index(self, request):
        return await self.respond(request, "index.html", _not_built)


def _not_built():
    return PlainTextResponse("The front end is not built: run `make frontend`.", status_code=503)


def _not_found():
    return PlainTextResponse("Not Found", status_code=404)


def _matches(if_none_match, etag):
    """Whether an `If-None-Match` header names `etag` (or is "*")."""
    if not if_none_match:
        return False
    tags = [t.strip() for t in if_none_match.split(",")]
    return "*" in tags or etag in tags or f"W/{etag}" in tags
