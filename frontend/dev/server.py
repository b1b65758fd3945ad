"""Throw-away websocket server for checking the front end by hand (not the real server).

    /usr/bin/python3 frontend/dev/server.py [--port 8765]

Serves tidewell/static at "/" and "/static/", speaks the wire protocol of docs/architecture.md on
"/ws" with a fixed demo page, logs what the browser sends (GET /log), and broadcasts any JSON
message posted to /push (one message or a list) to every connected tab.
"""
import argparse
import asyncio
import base64
import copy
import json
import pathlib

import uvicorn
from starlette.applications import Starlette
from starlette.responses import FileResponse, JSONResponse
from starlette.routing import Mount, Route, WebSocketRoute
from starlette.staticfiles import StaticFiles

STATIC = pathlib.Path(__file__).resolve().parents[2] / "tidewell" / "static"

SFC = """
<template>
  <div class="sfc">{{ fetchData().msg }} <el-button @click="send">sfc button</el-button></div>
</template>
<script>
module.exports = {
  data() { return { n: 0 } },
  methods: {
    send() { this.stagebridge.forwardData(this, eventname="sfc_click", 42) },
    bump(args) { this.n += 1; window.__bumped = args }
  }
}
</script>
<style>.sfc { color: teal; }</style>
"""


def rec(cid, template, data, parent=None, slot=None, page="main", **options):
    return {
        "id": cid, "type": "vuetify", "page": page, "parent": parent, "slot": slot, "handlers": None,
        "content": {"template": template, "options": {"data": data, "visible": True, **options}},
    }


def demo():
    comps = [
        rec("main_1", '<div><el-button type=primary \\@click="onserver(\'click\', data.n)">{{ data.label }}</el-button>'
                      '<v-chip color="primary" class="ml-2">{{data.n}}</v-chip></div>', {"label": "Hello", "n": 1}),
        rec("main_2", '<el-input v-model="data.text" placeholder=type style="width: 240px"></el-input>',
            {"text": "", "other": 0}),
        rec("main_3", '<el-card @hook:mounted="invoke_js(\'_mounted\')" :class="data._css_class">'
                      '<template #header><div :id="data.hid">Header:</div></template>'
                      '<div data-content="true"></div></el-card>',
            {"hid": "ab12cd34-header", "_mounted": "window.__mounted = (window.__mounted || 0) + 1",
             "_css": ".redtext { color: red; }", "_css_class": "outer-card"}),
        rec("main_4", '<span class=redtext>child in body {{ data.k }}</span>', {"k": 0}, parent="main_3"),
        rec("main_5", '<b>child in header</b>', {}, parent="main_3", slot="ab12cd34-header"),
        {"id": "main_6", "type": "nosuchkind", "page": "main", "parent": None, "slot": None,
         "handlers": None, "content": {}},
        rec("main_7", '<div>{{ data.x </div>', {}),
        {"id": "main_8", "type": "vue_file", "page": "main", "parent": None, "slot": None, "handlers": None,
         "content": {"vuefile": "data:text/plain;base64," + base64.b64encode(SFC.encode()).decode(),
                     "data": {"msg": "single-file ✓"}}},
        rec("main_9", '<div class="hidden-one">you must not see me</div>', {}, visible=False),
        rec("main_10", '<el-dialog v-model="data.open" title="Dialog"><div data-content="true"></div></el-dialog>',
            {"open": False}),
        rec("main_11", '<p class="in-dialog">inside the dialog</p>', {}, parent="main_10"),
        rec("main_12", '<div><el-table :data="data.rows" ref="myTableRef" highlight-current-row '
                       ':row-class-name="(row, rowIndex) =>{{{{ return invoke_js(\'row_class_name\', row, rowIndex) }}}}" '
                       '\\@row-click="(row, column, event) => onserver(\'onrowclick\', row)">'
                       '<el-table-column v-for="col in data.columns" :key="col.prop" :prop="col.prop" :label="col.label">'
                       '<template #default="scope" v-if="col.customTemplate">'
                       '<mycell :item="scope.row" :code="col.customTemplate"></mycell></template>'
                       '</el-table-column></el-table></div>',
            {"rows": [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}],
             "columns": [{"prop": "a", "label": "A"},
                         {"prop": "b", "label": "B", "customTemplate": "<el-tag>{{ item.b }}!</el-tag>"}],
             "row_class_name": "function({row, rowIndex}) { return 'row-' + rowIndex }"}),
        rec("second_about_1", '<h2>About page</h2>', {}, page="second_about"),
        rec("header_bar_1", '<div class="hb">header bar</div>', {}, page="header_bar"),
    ]
    return {c["id"]: c for c in comps}


sockets = set()
received = []


async def ws_endpoint(ws):
    await ws.accept()
    sockets.add(ws)
    comps = demo()
    clicks = 0

    async def send(obj):
        await ws.send_text(json.dumps(obj, default=lambda o: True))

    await send({"type": "server_mutation", "mutations": {"mode": "replace"}, "components": comps})
    try:
        while True:
            msg = await ws.receive()
            if msg["type"] == "websocket.disconnect":
                break
            if msg.get("bytes") is not None:
                received.append({"binary": len(msg["bytes"])})
                continue
            data = json.loads(msg["text"])
            received.append(data)
            if data.get("type") == "component_event" and data["event"] == "click":
                clicks += 1
                c = copy.deepcopy(comps["main_1"])
                c["content"]["options"]["data"] = {"label": f"Clicked {clicks}", "n": data["value"] + 1}
                comps["main_1"] = c
                await send({"type": "server_mutation", "mutations": {"mode": "merge"}, "components": {"main_1": c}})
                await send({"type": "server_command", "func": "notify",
                            "data": {"title": "Click", "msg": f"<b>clicked</b> {clicks}", "type": "success",
                                     "duration": 4500, "position": "top-right", "dangerouslyUseHTMLString": False}})
    finally:
        sockets.discard(ws)


async def push(request):
    body = await request.json()
    for m in body if isinstance(body, list) else [body]:
        for ws in list(sockets):
            await ws.send_text(json.dumps(m))
        await asyncio.sleep(0.05)
    return JSONResponse({"sent": len(sockets)})


async def drop(request):
    for ws in list(sockets):
        await ws.close()
    return JSONResponse({"dropped": True})


async def log(request):
    if request.method == "DELETE":
        received.clear()
    return JSONResponse(received)


async def index(request):
    return FileResponse(STATIC / "index.html")


app = Starlette(routes=[
    Route("/", index), Route("/push", push, methods=["POST"]), Route("/log", log, methods=["GET", "DELETE"]), Route("/drop", drop, methods=["POST"]),
    WebSocketRoute("/ws", ws_endpoint), Mount("/static", StaticFiles(directory=STATIC)),
])

if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=8765)
    uvicorn.run(app, host="127.0.0.1", port=ap.parse_args().port, log_level="warning")
