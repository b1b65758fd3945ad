"""The README's short app is the one in examples/hello/, and it works: a name typed into the
text field reaches the button's handler, which notifies; the page of its pages folder counts."""
import json
import os
import re

import pytest

from fakes import app_clients, served_apps_undone
from tidewell import server as tw_server

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELLO = os.path.join(ROOT, "examples", "hello")


@pytest.fixture(autouse=True)
def clean(monkeypatch):
    monkeypatch.delenv("userscript_dir", raising=False)
    with served_apps_undone():
        yield


def blocks(path):
    """The Python code blocks of a Markdown file, each with the file name its first line names."""
    with open(path) as f:
        text = f.read()
    found = {}
    for block in re.findall(r"```python\n(.*?)```", text, re.S):
        first, _, rest = block.partition("\n")
        if first.startswith("# ") and first[2:].strip().endswith(".py"):
            found.setdefault(first[2:].strip(), rest)
    return found


def test_the_readme_shows_the_hello_app_as_it_is():
    shown = blocks(os.path.join(ROOT, "README.md"))
    for rel in ("app.py", "pages/counter.py"):
        with open(os.path.join(HELLO, rel)) as f:
            assert shown.get(f"examples/hello/{rel}") == f.read(), rel


def recv_until(ws, predicate, limit=50):
    for _ in range(limit):
        frame = json.loads(ws.receive_text())
        if predicate(frame):
            return frame
    raise AssertionError("the expected frame did not come")


def component(frame, needle):
    return next(cid for cid, rec in frame["components"].items() if needle in json.dumps(rec["content"]))


def event(cid, name, value):
    return json.dumps({"type": "component_event", "id": cid, "event": name, "value": value, "data": {}})


def test_the_hello_app_greets_by_the_typed_name():
    with app_clients() as open_client:
        client = open_client(tw_server.create_app(os.path.join(HELLO, "app.py")))
        with client.websocket_connect("/ws") as ws:
            first = recv_until(ws, lambda f: f.get("type") == "server_mutation")
            field, button = component(first, "Your name"), component(first, "Greet")
            ws.send_text(event(field, "onchange", "Grace"))
            ws.send_text(event(button, "click", {}))
            notice = recv_until(ws, lambda f: f.get("func") == "notify")
            assert "Hello, Grace!" in json.dumps(notice["data"])
