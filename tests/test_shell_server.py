"""The server's side of the app shell, through the websocket: every component event is answered
("event_done" {"id"}) once its own work is over, behind the state that work sent, so the page's
busy feedback follows each event; and the page a browser's address names is opened only when it
is one of the app's pages or has records in the session."""
import json

import pytest

from test_server_faults import (  # noqa: F401  (fixtures are used by name)
    app_client, clean, click, ids_by_class, is_command, needs_dispatch, recv, recv_until,
)

EVENTS_APP = {"app.py": """
    import asyncio
    import time
    import tidewell as tw

    out = tw.vuetify("<p class=out>{{ data.t }}</p>", t="")

    def slow():
        time.sleep(0.5)
        out.t = "slow"

    def fast():
        out.t = "fast"

    def broken():
        raise ValueError("x")

    async def coro():
        await asyncio.sleep(0.05)
        out.t = "coro"

    for name, fn in (("slow", slow), ("fast", fast), ("broken", broken), ("coro", coro)):
        tw.vuetify(f"<b class={name}>{name}</b>", handlers={"click": fn})
"""}


def shown_text(frame, cid):
    """The "t" a state frame gives record `cid`, or None."""
    if frame.get("type") != "server_mutation":
        return None
    rec = frame["components"].get(cid)
    return rec["content"]["options"]["data"].get("t") if isinstance(rec, dict) else None


@needs_dispatch
def test_each_event_is_answered_once_after_its_own_work(app_client):
    client = app_client(EVENTS_APP)
    with client.websocket_connect("/ws") as ws:
        ids = ids_by_class(recv(ws))
        sent = [(ids["slow"], "click"), (ids["fast"], "click"), (ids["broken"], "click"),
                (ids["coro"], "click"), (ids["fast"], "nope"), ("main_99", "click")]
        for cid, event in sent:
            click(ws, cid, event=event)
        frames, answered = [], []
        while len(answered) < len(sent):
            frames.append(recv(ws))
            if is_command("event_done")(frames[-1]):
                answered.append(frames[-1]["data"]["id"])
    # one answer per event (a worker, a failing worker, a coroutine, an event without a handler,
    # an unknown component), the slow worker's last though it was sent first
    assert sorted(answered) == sorted(cid for cid, _ in sent) and answered[-1] == ids["slow"]

    def first(predicate):
        return next(i for i, f in enumerate(frames) if predicate(f))

    # each answer comes behind the state its work sent
    for name in ("fast", "coro", "slow"):
        state = first(lambda f: shown_text(f, ids["out"]) == name)
        assert state < first(is_command("event_done", id=ids[name])), name
    assert first(is_command("notify", msg="ValueError: x")) < first(is_command("event_done", id=ids["broken"]))


PAGES_APP = {
    "app.py": """
        import tidewell as tw
        from tidewell.tw_core.clients import config

        tw.vuetify("<p>home</p>")
        config.cp = "second_built"          # records on a page that has no page file
        tw.vuetify("<p>built by the script</p>")
        config.cp = "main"
    """,
    "pages/about.py": """
        import tidewell as tw

        def onPageLoad():
            tw.vuetify("<p class=about>about</p>")
    """,
    "pages/reports/daily.py": "import tidewell as tw\n",
}


@needs_dispatch
@pytest.mark.parametrize("name, opens", [
    ("about", "about"), ("about.py", "about"), ("reports/daily", "reports/daily"), ("built", "built"),
    ("main", "main"),
    ("nope", None), ("reports", None), ("../about", None), ("pages.about", None), ("pages/about", None),
    ("about/../about", None), ("__init__", None), ("x" * 5000, None), ("\udcff", None),
])
def test_the_page_an_address_names_opens_only_when_it_exists(app_client, capsys, name, opens):
    client = app_client(PAGES_APP)
    with client.websocket_connect("/ws") as ws:
        recv(ws)
        ws.send_text(json.dumps({"type": "open_page", "pagename": name}))
        answer = recv_until(ws, lambda f: f.get("func") in ("openpage", "unknown_page"))[-1]
        if opens is None:
            assert answer["func"] == "unknown_page" and answer["data"] == {"pagename": name}
        else:
            assert answer["func"] == "openpage" and answer["data"]["pagename"] == opens
        # the page it opened is loaded as after a menu click: its hook runs
        if opens == "about":
            ws.send_text(json.dumps({"type": "page_notify", "pagename": "about", "msg": "pageLoaded"}))
            frame = recv_until(ws, lambda f: f.get("type") == "server_mutation")[-1]
            assert [r["page"] for r in frame["components"].values()] == ["second_about"]
    # an unknown page is no error of the app: no notification, no console line
    assert "there is no page" not in capsys.readouterr().out


@needs_dispatch
def test_a_page_request_without_a_name_is_ignored(app_client, capsys):
    client = app_client(PAGES_APP)
    with client.websocket_connect("/ws") as ws:
        recv(ws)
        for bad in (None, ["about"], {"name": "about"}):
            ws.send_text(json.dumps({"type": "open_page", "pagename": bad}))
        ws.send_text(json.dumps({"type": "open_page", "pagename": "about"}))
        frames = recv_until(ws, lambda f: f.get("func") in ("openpage", "unknown_page"))
    assert frames[-1]["data"]["pagename"] == "about" and len(frames) == 1
    assert capsys.readouterr().out.count("ignored a page request without a page name") == 3
