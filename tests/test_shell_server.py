"""The server's side of the app shell, through the websocket: a component event whose work (its
handler, a worker job included) runs longer than 300 ms is announced ("event_busy" {"id"}) and
then answered when that work is over ("event_done" {"id"}, behind the state it sent), so the
page's busy feedback follows each event; a quicker one costs no frame.  And the page a browser's
address names is opened only when it is one of the app's pages or has records in the session."""
import json
import time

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
        time.sleep(1.0)
        out.t = "slow"

    def slower():
        time.sleep(1.3)
        out.t = "slower"

    def fast():
        out.t = "fast"

    def broken():
        time.sleep(0.5)
        raise ValueError("x")

    async def coro():
        await asyncio.sleep(0.5)
        out.t = "coro"

    async def quick():
        out.t = "quick"

    for name, fn in (("slow", slow), ("slower", slower), ("fast", fast), ("broken", broken),
                     ("coro", coro), ("quick", quick)):
        tw.vuetify(f"<b class={name}>{name}</b>", handlers={"click": fn})
"""}

BUSY = ("event_busy", "event_done")


def shown_text(frame, cid):
    """The "t" a state frame gives record `cid`, or None."""
    if frame.get("type") != "server_mutation":
        return None
    rec = frame["components"].get(cid)
    return rec["content"]["options"]["data"].get("t") if isinstance(rec, dict) else None


@needs_dispatch
def test_quick_events_send_nothing_more(app_client):
    client = app_client(EVENTS_APP)
    with client.websocket_connect("/ws") as ws:
        ids = ids_by_class(recv(ws))
        for name in ("fast", "quick"):
            click(ws, ids[name])
        click(ws, ids["fast"], event="nope")
        click(ws, "main_99")
        click(ws, ids["coro"])                      # the last, slow one ends the wait
        frames = recv_until(ws, is_command("event_done", id=ids["coro"]))
    busy = [(f["func"], f["data"]["id"]) for f in frames if f.get("func") in BUSY]
    assert busy == [("event_busy", ids["coro"]), ("event_done", ids["coro"])]


@needs_dispatch
def test_each_busy_event_is_answered_after_its_own_work(app_client):
    client = app_client(EVENTS_APP)
    with client.websocket_connect("/ws") as ws:
        ids = ids_by_class(recv(ws))
        # two workers at once, the first to start the last to end; a failing worker; a
        # coroutine (awaited: the next message waits for it)
        for name in ("slower", "slow", "broken", "coro"):
            click(ws, ids[name])
        frames, done = [], set()
        while len(done) < 4:
            frames.append(recv(ws))
            if is_command("event_done")(frames[-1]):
                done.add(frames[-1]["data"]["id"])
    busy = [(f["func"], f["data"]["id"]) for f in frames if f.get("func") in BUSY]
    # each announced once, then answered once
    for name in ("slower", "slow", "broken", "coro"):
        assert [kind for kind, cid in busy if cid == ids[name]] == list(BUSY), name
    ends = [cid for kind, cid in busy if kind == "event_done"]
    assert ends.index(ids["slow"]) < ends.index(ids["slower"])

    def first(predicate):
        return next(i for i, f in enumerate(frames) if predicate(f))

    # each answer comes behind the state its work sent
    for name in ("slow", "slower", "coro"):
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
