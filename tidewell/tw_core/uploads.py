"""Files uploaded by the browser sessions.

A session that shows an upload widget gets an upload token (`offer`: sent
to its page once, as the command "upload_token"; the page sends it with every
upload, and the server's "/upload" route, tidewell.upload_route, accepts a
file only with a live session's token) and a folder of its own, made on its
first upload.  A file is stored under a name the server makes (a random id,
plus the client's extension when that is short and plain); the client's file
name is kept only as metadata, without folders.  The route answers with the
opaque id, and the upload widget looks the record up by it, for the calling
session only.  A session's files are deleted when the session ends.

Limits (see `configure`): the size of one file and the number of files per
session.
"""
import atexit
import os
import re
import secrets
import shutil
import tempfile
import threading

from . import transport
from .clients import ctx_clientid, get_context_var

DEFAULT_MAX_BYTES = 64 * 1024 * 1024   # one uploaded file
DEFAULT_MAX_FILES = 100                # files per session

_lock = threading.Lock()
_limits = {"max_bytes": DEFAULT_MAX_BYTES, "max_files": DEFAULT_MAX_FILES}
_root = None                           # this process's upload folder, made on first use
_tokens = {}                           # token -> client id
_sessions = {}                         # client id -> {"token", "folder", "files": {id: record}, "pending"}

_EXTENSION = re.compile(r"\.[A-Za-z0-9]{1,10}$")
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def configure(max_bytes=None, max_files=None):
    """Set the limits: bytes of one file, files per session (None keeps a limit)."""
    for key, value in (("max_bytes", max_bytes), ("max_files", max_files)):
        if value is None:
            continue
        if not isinstance(value, int) or isinstance(value, bool) or value <= 0:
            raise ValueError(f"upload limit {key} must be a positive int, not {value!r}")
        _limits[key] = value


def limits():
    """The limits now: {"max_bytes": ..., "max_files": ...}."""
    return dict(_limits)


def open_session(clientid):
    """Register a session; returns its upload token (the same one when called again)."""
    with _lock:
        entry = _sessions.get(clientid)
        if entry is None:
            token = secrets.token_urlsafe(32)
            entry = _sessions[clientid] = {"token": token, "folder": None, "files": {}, "pending": 0,
                                           "offered": False}
            _tokens[token] = clientid
        return entry["token"]


def offer():
    """The calling session shows an upload widget: its page gets the session's
    upload token (once per session; nothing without a client)."""
    clientid = get_context_var(ctx_clientid)
    if clientid is None:
        return
    token = open_session(clientid)
    with _lock:
        entry = _sessions.get(clientid)
        if entry is None or entry["offered"]:
            return
        entry["offered"] = True
    transport.send_message("upload_token", {"token": token})


def close_session(clientid):
    """Forget a session and delete its uploaded files."""
    with _lock:
        entry = _sessions.pop(clientid, None)
        if entry is None:
            return
        _tokens.pop(entry["token"], None)
        folder = entry["folder"]
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)


def session_of(token):
    """The client id whose upload token `token` is, or None."""
    if not isinstance(token, str) or not token:
        return None
    with _lock:
        clientid = _tokens.get(token)
    if clientid is None:
        return None
    # compare_digest: the lookup above found it; this keeps the check itself constant-time
    return clientid if secrets.compare_digest(_sessions[clientid]["token"], token) else None


def display_name(name):
    """The client's file name as metadata: the last path part, no control
    characters, at most 255 characters ("upload" when nothing is left)."""
    name = str(name or "")
    name = re.split(r"[\\/]", name)[-1]
    name = _CONTROL.sub("", name).strip()
    if name in ("", ".", ".."):
        return "upload"
    return name[:255]


def _folder(entry):
    global _root
    if _root is None:
        _root = tempfile.mkdtemp(prefix="tw-uploads-")
        atexit.register(shutil.rmtree, _root, True)
    if entry["folder"] is None:
        entry["folder"] = tempfile.mkdtemp(dir=_root)
    return entry["folder"]


def reserve(clientid, client_name):
    """Start an upload for a session: a new record {"id", "name", "size", "path"}
    (size 0) whose path is a new, empty file of the session's folder; None
    when the session is unknown or has reached its file count (files being
    received count too)."""
    with _lock:
        entry = _sessions.get(clientid)
        if entry is None or len(entry["files"]) + entry["pending"] >= _limits["max_files"]:
            return None
        entry["pending"] += 1
        folder = _folder(entry)
    upload_id = secrets.token_hex(16)
    name = display_name(client_name)
    found = _EXTENSION.search(name)
    path = os.path.join(folder, upload_id + (found.group(0).lower() if found else ""))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.close(fd)
    return {"id": upload_id, "name": name, "size": 0, "path": path}


def commit(clientid, record):
    """Keep a received upload; False (and the file deleted) when its session
    has ended meanwhile."""
    with _lock:
        entry = _sessions.get(clientid)
        if entry is not None:
            entry["pending"] -= 1
            if entry["folder"] is not None and os.path.dirname(record["path"]) == entry["folder"]:
                entry["files"][record["id"]] = dict(record)
                return True
    discard(clientid, record, counted=False)
    return False


def discard(clientid, record, counted=True):
    """Drop an upload that failed (its file deleted)."""
    if counted:
        with _lock:
            entry = _sessions.get(clientid)
            if entry is not None:
                entry["pending"] -= 1
    try:
        os.unlink(record["path"])
    except OSError:
        pass


def uploaded_file(upload_id):
    """The record of the calling session's upload `upload_id` (a copy), or None."""
    clientid = get_context_var(ctx_clientid)
    if not isinstance(upload_id, str):
        return None
    with _lock:
        entry = _sessions.get(clientid)
        record = entry["files"].get(upload_id) if entry is not None else None
    return dict(record) if record is not None else None
