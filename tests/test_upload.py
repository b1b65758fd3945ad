"""tw_ui.upload and the "/upload" route: the widget's data, template and handler; files accepted
only with a live session's upload token and an allowed origin, stored under server-made names,
size and count limits answered 413, the server record handed to `onsuccess`, and a session's
files deleted when it ends."""
import importlib
import json
import os
import time

import pytest

import tidewell
from tidewell import server as tw_server
from tidewell.tw_core import main as twmain, uploads
from tidewell.tw_core.base import Event
from tidewell.tw_core.clients import ctx_clientid

from fakes import app_clients, close_sessions

U = importlib.import_module("tidewell.tw_ui.upload")


@pytest.fixture(autouse=True)
def clean(clean_manager):
    saved = uploads.limits()
    yield
    uploads.configure(**saved)
    close_sessions()
    for clientid in list(uploads._sessions):
        uploads.close_session(clientid)


def record(h):
    return twmain.cm.components[h.id]


# ---------------------------------------------------------------- the widget

def test_default_widget():
    h = U.upload()
    rec = record(h)
    assert rec["type"] == "vuetify" and h.data == {"width": "", "drag": False, "multiple": False, "value": []}
    assert list(rec["handlers"]) == ["on_uploaded"]
    tpl = rec["content"]["template"]
    assert tpl.startswith("\n") and 'action="/upload"' in tpl and 'v-model:file-list="data.value"' in tpl
    assert ":on-success = \"(uploadFile) => onserver('on_uploaded', uploadFile)\"" in tpl
    assert "Click to upload" in tpl and "Drop file here or <em>click to upload</em>" in tpl
    assert tidewell.upload is U.upload and U.__doc__


@pytest.mark.parametrize("width, stored", [(300, "300px"), (0, "0px"), ("300", "300"), (12.5, 12.5),
                                           (None, None), (True, "Truepx")])
def test_width_rule(width, stored):
    assert U.upload(width=width).data["width"] == stored


def test_callers_data_dict_and_fresh_defaults():
    mine = {"drag": True, "extra": 1}
    h = U.upload(data=mine, visible=False, style="x")
    assert list(mine) == ["drag", "extra", "width", "multiple", "value"] and mine["drag"] is False
    assert h.data["extra"] == 1 and "style" not in h.data and "visible" not in h.data
    a, b = U.upload(), U.upload()
    assert a.data["value"] is not b.data["value"]
    with pytest.raises(TypeError):
        U.upload("label")
    with pytest.raises(TypeError):
        U.upload(data=None)
    assert len(twmain.cm.components) == 3


def on_uploaded(h, value, clientid=None):
    handler = record(h)["handlers"]["on_uploaded"]
    event = Event()
    event.value, event.data = value, {}
    token = ctx_clientid.set(clientid)
    try:
        handler(event)
    finally:
        ctx_clientid.reset(token)
    return event


def test_handler_hands_on_the_server_record(capsys):
    got = []
    h = U.upload(onsuccess=got.append)
    uploads.open_session("c1")
    rec = uploads.reserve("c1", "C:\\Users\\me\\clip.WAV")
    assert uploads.commit("c1", rec)
    event = on_uploaded(h, {"id": rec["id"], "path": "/etc/passwd", "name": "x"}, "c1")
    assert got == [event] and event.value == rec and event.value["path"].startswith(uploads._root)
    assert rec["name"] == "clip.WAV" and rec["path"].endswith(".wav")
    # another session's id, an unknown id, a value without id: nothing runs
    for value, client in (({"id": rec["id"]}, "c2"), ({"id": "nope"}, "c1"), ("text", "c1"), (None, "c1")):
        on_uploaded(h, value, client)
    assert len(got) == 1
    # one console line per handler and kind of refusal
    assert capsys.readouterr().out.splitlines() == [
        f'[upload] "on_uploaded" event of {h.id} refused: no upload of this session has that id',
        f"[upload] \"on_uploaded\" event of {h.id} refused: 'text' is not the server's answer to an upload"]
    on_uploaded(U.upload(), {"id": rec["id"]}, "c1")  # without onsuccess: nothing happens


def test_section_shortcut_hands_on_the_callback():
    container = importlib.import_module("tidewell.tw_core.container")
    got = []
    section = container.inner_context("main_0", 0, "sec0")
    with section:
        h = section.upload("Files", got.append)
    uploads.open_session("c1")
    rec = uploads.reserve("c1", "a.txt")
    uploads.commit("c1", rec)
    on_uploaded(h, {"id": rec["id"]}, "c1")
    assert [e.value for e in got] == [rec]


@pytest.mark.parametrize("name, shown", [
    ("../../etc/passwd", "passwd"), ("a\\b\\c.txt", "c.txt"), ("..", "upload"), ("", "upload"),
    ("bad\x00\nname.txt", "badname.txt"), ("x" * 300, "x" * 255)])
def test_client_names_are_metadata_only(name, shown):
    uploads.open_session("c1")
    rec = uploads.reserve("c1", name)
    assert rec["name"] == shown
    assert os.path.dirname(rec["path"]) == uploads._sessions["c1"]["folder"]
    assert os.path.basename(rec["path"]).split(".")[0] == rec["id"]


# ---------------------------------------------------------------- the route

APP = """
import json
import tidewell as tw

def arrived(event):
    tw.notify(title="arrived", msg=json.dumps(event.value))

tw.upload(onsuccess=arrived)
"""


@pytest.fixture
def session(tmp_path):
    """(client, websocket, token, upload cid) of a live session of an app with an upload box."""
    script = tmp_path / "app.py"
    script.write_text(APP)
    with app_clients() as open_client:
        client = open_client(tw_server.create_app(str(script)))
        with client.websocket_connect("/ws") as ws:
            frames = [json.loads(ws.receive_text()) for _ in range(2)]
            token = next(f["data"]["token"] for f in frames if f.get("func") == "upload_token")
            state = next(f for f in frames if f["type"] == "server_mutation")
            cid = next(c for c, r in state["components"].items() if r.get("type") == "vuetify")
            yield client, ws, token, cid


def post(client, token, content=b"hello", name="note.txt", headers=None):
    h = {} if token is None else {"X-TW-Upload-Token": token}
    h.update(headers or {})
    return client.post("/upload", files={"file": (name, content, "text/plain")}, headers=h)


def test_upload_arrives_with_its_server_record(session):
    client, ws, token, cid = session
    answer = post(client, token, b"hello world", "../../secret/note.txt")
    assert answer.status_code == 200
    body = answer.json()
    assert set(body) == {"id", "name", "size"} and body["name"] == "note.txt" and body["size"] == 11
    ws.send_text(json.dumps({"type": "component_event", "id": cid, "event": "on_uploaded",
                             "value": body, "data": {}}))
    while True:
        frame = json.loads(ws.receive_text())
        if frame.get("func") == "notify":
            break
    rec = json.loads(frame["data"]["msg"])
    assert rec["id"] == body["id"] and rec["size"] == 11 and rec["name"] == "note.txt"
    with open(rec["path"], "rb") as f:
        assert f.read() == b"hello world"
    assert os.path.basename(rec["path"]) == body["id"] + ".txt"
    folder = os.path.dirname(rec["path"])
    ws.close()
    client.get("/")  # let the server notice the disconnect
    for _ in range(100):
        if not os.path.exists(folder):
            break
        time.sleep(0.02)
    assert not os.path.exists(folder)


@pytest.mark.parametrize("token, headers, status", [
    (None, {}, 403),
    ("made-up", {}, 403),
    ("TOKEN", {"Origin": "https://evil.example"}, 403),
    ("TOKEN", {"Origin": "http://testserver"}, 200),
])
def test_token_and_origin(session, token, headers, status):
    client, _, real, _ = session
    assert post(client, real if token == "TOKEN" else token, headers=headers).status_code == status


def test_size_and_count_limits(session):
    client, _, token, _ = session
    uploads.configure(max_bytes=1000, max_files=2)
    big = post(client, token, b"x" * 1001)
    assert big.status_code == 413 and "at most 1000 bytes" in big.text
    huge = post(client, token, b"x" * 200_000)
    assert huge.status_code == 413
    assert post(client, token, b"x" * 1000).status_code == 200
    assert post(client, token, b"y").status_code == 200
    third = post(client, token, b"z")
    assert third.status_code == 413 and "limit of 2 uploaded files" in third.text
    clientid = uploads.session_of(token)
    folder = uploads._sessions[clientid]["folder"]
    assert sorted(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)) == [1, 1000]


def test_bad_requests(session):
    client, _, token, _ = session
    headers = {"X-TW-Upload-Token": token}
    assert client.post("/upload", content=b"raw", headers=headers).status_code == 400
    form = b'--b\r\nContent-Disposition: form-data; name="field"\r\n\r\nv\r\n--b--\r\n'
    cut = b'--b\r\nContent-Disposition: form-data; name="file"; filename="a.txt"\r\n\r\npartial'
    for body in (form, cut):
        answer = client.post("/upload", content=body,
                             headers={**headers, "Content-Type": "multipart/form-data; boundary=b"})
        assert answer.status_code == 400 and "no complete file" in answer.text
    folder = uploads._sessions[uploads.session_of(token)]["folder"]
    assert os.listdir(folder) == []  # the cut-off file was deleted
    assert client.get("/upload").status_code == 405


@pytest.mark.parametrize("value", [0, -1, 1.5, True, "10"])
def test_limits_must_be_positive_ints(value):
    with pytest.raises(ValueError):
        uploads.configure(max_bytes=value)


def test_launcher_options():
    from tidewell import launch

    args = launch._parser().parse_args(["run", "app.py", "--upload-max-bytes", "2k", "--upload-max-files", "3"])
    assert (args.upload_max_bytes, args.upload_max_files) == (2048, 3)
    args = launch._parser().parse_args(["run", "app.py"])
    assert (args.upload_max_bytes, args.upload_max_files) == (uploads.DEFAULT_MAX_BYTES, uploads.DEFAULT_MAX_FILES)
    for bad in (["--upload-max-bytes", "0"], ["--upload-max-files", "-1"], ["--upload-max-bytes", "lots"]):
        with pytest.raises(SystemExit):
            launch._parser().parse_args(["run", "app.py", *bad])
