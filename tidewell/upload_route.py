"""The "/upload" route: files posted by the upload widget's `el-upload`.

    POST /upload   multipart/form-data with one file part
                   header X-TW-Upload-Token: the session's upload token

A file is accepted only from a live session: the request carries the token
the server gave that session over its websocket ("upload_token" command,
sent once the session shows an upload widget), and
a browser request's Origin must pass the websocket's origin rule.  The file
is streamed into the session's upload folder under a server-made name
(tidewell.tw_core.uploads); the answer is {"id", "name", "size"}, the id
opaque.  Too large a file, or one file more than a session may hold, is
answered 413 with a line saying which limit was reached; the partial file is
deleted.
"""
from multipart.multipart import MultipartParseError, MultipartParser, parse_options_header
from starlette.requests import ClientDisconnect
from starlette.responses import JSONResponse, PlainTextResponse

from tidewell.tw_core import uploads

TOKEN_HEADER = "x-tw-upload-token"
FORM_OVERHEAD = 64 * 1024      # bytes of a multipart body beyond its file (boundaries, headers)


class _Refused(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


def session_closed(clientid):
    """A session ended: its uploads go."""
    uploads.close_session(clientid)


def _refuse(status, text):
    return PlainTextResponse(text, status_code=status)


def _too_large(max_bytes):
    return _Refused(413, f"Payload Too Large: an uploaded file may hold at most {max_bytes} bytes")


class _Receiver:
    """Writes the first file part of a multipart body into a reserved upload."""

    def __init__(self, clientid, max_bytes):
        self.clientid = clientid
        self.max_bytes = max_bytes
        self.record = None
        self.file = None
        self.done = False
        self.receiving = False
        self._field = b""
        self._value = b""
        self._disposition = b""

    def callbacks(self):
        return {
            "on_part_begin": self._part_begin,
            "on_header_field": lambda d, s, e: self._add("_field", d[s:e]),
            "on_header_value": lambda d, s, e: self._add("_value", d[s:e]),
            "on_header_end": self._header_end,
            "on_headers_finished": self._headers_finished,
            "on_part_data": self._part_data,
            "on_part_end": self._part_end,
        }

    def _add(self, name, data):
        setattr(self, name, getattr(self, name) + data)
        if len(getattr(self, name)) > 8192:
            raise _Refused(400, "Bad Request: a part header is too long")

    def _part_begin(self):
        self._disposition = b""
        self.receiving = False

    def _header_end(self):
        if self._field.strip().lower() == b"content-disposition":
            self._disposition = self._value
        self._field = self._value = b""

    def _headers_finished(self):
        _, params = parse_options_header(self._disposition)
        if b"filename" not in params or self.record is not None:
            return  # form fields and any further file are not kept
        name = params[b"filename"].decode("utf-8", "replace")
        self.record = uploads.reserve(self.clientid, name)
        if self.record is None:
            limit = uploads.limits()["max_files"]
            raise _Refused(413, f"Payload Too Large: this session has reached its limit of {limit} uploaded files")
        self.file = open(self.record["path"], "wb")
        self.receiving = True

    def _part_data(self, data, start, end):
        if not self.receiving:
            return
        self.record["size"] += end - start
        if self.record["size"] > self.max_bytes:
            raise _too_large(self.max_bytes)
        self.file.write(data[start:end])

    def _part_end(self):
        if self.receiving:
            self.receiving = False
            self.done = True
            self.file.close()

    def abandon(self):
        if self.file is not None:
            self.file.close()
        if self.record is not None:
            uploads.discard(self.clientid, self.record)


async def upload(request, origin_ok):
    """The route's endpoint; `origin_ok(request)` applies the websocket's origin rule."""
    if not origin_ok(request):
        return _refuse(403, "Forbidden: this origin may not upload")
    clientid = uploads.session_of(request.headers.get(TOKEN_HEADER))
    if clientid is None:
        return _refuse(403, "Forbidden: uploads need the upload token of a live session")
    ctype, params = parse_options_header(request.headers.get("content-type", ""))
    if ctype != b"multipart/form-data" or not params.get(b"boundary"):
        return _refuse(400, "Bad Request: expected multipart/form-data")
    max_bytes = uploads.limits()["max_bytes"]
    length = request.headers.get("content-length", "")
    if length.isdigit() and int(length) > max_bytes + FORM_OVERHEAD:
        return _refuse(413, str(_too_large(max_bytes)))

    receiver = _Receiver(clientid, max_bytes)
    parser = MultipartParser(params[b"boundary"], receiver.callbacks(), max_size=max_bytes + FORM_OVERHEAD)
    try:
        async for chunk in request.stream():
            parser.write(chunk)
        parser.finalize()
        if not receiver.done:
            raise _Refused(400, "Bad Request: no complete file in the request")
    except _Refused as refused:
        receiver.abandon()
        return _refuse(refused.status, refused.text)
    except MultipartParseError:
        receiver.abandon()
        return _refuse(400, "Bad Request: the multipart body cannot be read")
    except ClientDisconnect:
        receiver.abandon()
        return _refuse(400, "Bad Request: the upload was cut off")
    except BaseException:
        receiver.abandon()
        raise
    record = receiver.record
    if not uploads.commit(clientid, record):
        return _refuse(403, "Forbidden: the session ended during the upload")
    return JSONResponse({"id": record["id"], "name": record["name"], "size": record["size"]})
