"""Drive the built front end against dev/server.py in headless Chromium (a manual check).

    /usr/bin/python3 frontend/dev/server.py --port 8765 &
    /usr/bin/python3 frontend/dev/check.py [--port 8765] [--shots /tmp]
"""
import argparse
import json
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.chrome.service import Service

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, default=8765)
ap.add_argument("--shots", default="/tmp")
args = ap.parse_args()
BASE = f"http://127.0.0.1:{args.port}"


def post(path, body=None):
    req = urllib.request.Request(BASE + path, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    return json.load(urllib.request.urlopen(req))


def push(*msgs):
    post("/push", list(msgs))


def log():
    return json.load(urllib.request.urlopen(BASE + "/log"))


def merge(comps):
    return {"type": "server_mutation", "mutations": {"mode": "merge"}, "components": comps}


def command(func, data):
    return {"type": "server_command", "func": func, "data": data}


def vrec(cid, template, data, parent=None, slot=None, page="main", **options):
    return {"id": cid, "type": "vuetify", "page": page, "parent": parent, "slot": slot, "handlers": None,
            "content": {"template": template, "options": {"data": data, "visible": True, **options}}}


def wait(cond, what, timeout=5):
    end = time.time() + timeout
    while time.time() < end:
        try:
            r = cond()
            if r:
                return r
        except Exception:
            pass
        time.sleep(0.05)
    raise AssertionError("timeout: " + what)


opts = webdriver.ChromeOptions()
opts.binary_location = "/usr/bin/chromium"
for a in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--window-size=1200,1000", f"--user-data-dir={tempfile.mkdtemp()}"]:
    opts.add_argument(a)
opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
ok = []


def check(name, cond, timeout=5):
    wait(cond, name, timeout)
    ok.append(name)
    print("ok", name)


css = lambda s: d.find_element(By.CSS_SELECTOR, s)
js = d.execute_script

try:
    urllib.request.urlopen(urllib.request.Request(BASE + "/log", method="DELETE"))
    d.get(BASE + "/")
    check("renders button", lambda: css('[data-cid="main_1"] .el-button').text == "Hello")
    check("element plus styling", lambda: css('[data-cid="main_1"] .el-button').value_of_css_property("background-color") == "rgba(64, 158, 255, 1)")
    check("vuetify chip styled", lambda: "v-chip" in css('[data-cid="main_1"] .v-chip').get_attribute("class")
          and css('[data-cid="main_1"] .v-chip').value_of_css_property("border-radius") != "0px")
    check("data-cid on el-input root", lambda: "el-input" in css('[data-cid="main_2"]').get_attribute("class"))
    check("visible false hidden", lambda: not css('[data-cid="main_9"]').is_displayed())
    check("hook:mounted ran once", lambda: js("return window.__mounted") == 1)
    check("_css injected", lambda: css(".redtext").value_of_css_property("color") == "rgba(255, 0, 0, 1)")
    check("_css_class on root", lambda: "outer-card" in css('[data-cid="main_3"]').get_attribute("class"))
    check("bare child in data-content", lambda: css('[data-cid="main_3"] [data-content="true"] [data-cid="main_4"]'))
    check("section child in #slot", lambda: css('#ab12cd34-header [data-cid="main_5"]'))
    check("unknown kind placeholder", lambda: css('[data-cid="main_6"]').text == "[nosuchkind]")
    check("compile error box", lambda: "Template error" in css('[data-cid="main_7"]').text)
    check("vue_file rendered", lambda: "single-file" in css('[data-cid="main_8"]').text)
    check("dialog child waits hidden", lambda: not css('[data-cid="main_11"]').is_displayed())
    check("mycell", lambda: css('[data-cid="main_12"] .el-tag').text == "x!")
    check("invoke_js row class", lambda: css('[data-cid="main_12"] tr.row-1'))
    check("header bar", lambda: css('.tw-header [data-cid="header_bar_1"]'))
    check("main pageLoaded after replace", lambda: {"type": "page_notify", "pagename": "main", "msg": "pageLoaded", "options": {}} in log())
    d.save_screenshot(f"{args.shots}/tw-1-initial.png")

    inp = css('[data-cid="main_2"] input')
    inp.send_keys("abc")
    css('[data-cid="main_1"] .el-button').click()
    check("click event sent", lambda: any(m.get("event") == "click" and m.get("value") == 1 and m.get("id") == "main_1" for m in log()))
    check("merge updates label", lambda: css('[data-cid="main_1"] .el-button').text == "Clicked 1")
    check("merge updates chip", lambda: css('[data-cid="main_1"] .v-chip').text == "2")
    check("notify shown as text", lambda: "<b>clicked</b> 1" in css(".el-notification").text)
    d.save_screenshot(f"{args.shots}/tw-2-clicked.png")

    r2 = lambda data: vrec("main_2", '<el-input v-model="data.text" placeholder=type style="width: 240px"></el-input>', data)
    push(merge({"main_2": r2({"text": "", "other": 5})}))
    time.sleep(0.3)
    check("typed text kept by merge of another key", lambda: inp.get_attribute("value") == "abc")
    push(merge({"main_2": r2({"text": "server", "other": 5})}))
    check("changed key written", lambda: inp.get_attribute("value") == "server")

    r3 = vrec("main_3", '<el-card @hook:mounted="invoke_js(\'_mounted\')" :class="data._css_class">'
                        '<template #header><div :id="data.hid">Header:</div></template>'
                        '<div data-content="true" :key="data.k"></div></el-card>',
              {"hid": "ab12cd34-header", "_mounted": "", "_css": ".redtext { color: red; }",
               "_css_class": "outer-card2", "k": 1})
    push(merge({"main_3": r3}))
    check("parent re-render keeps children", lambda: "outer-card2" in css('[data-cid="main_3"]').get_attribute("class")
          and css('[data-cid="main_3"] [data-content="true"] [data-cid="main_4"]') and css('#ab12cd34-header [data-cid="main_5"]'))
    r3b = json.loads(json.dumps(r3))
    r3b["content"]["options"]["data"]["k"] = 2  # re-creates the data-content element
    push(merge({"main_3": r3b}))
    check("children follow a re-created target", lambda: css('[data-cid="main_3"] [data-content="true"] [data-cid="main_4"]').is_displayed())
    push(merge({"main_13": vrec("main_13", "<i class='late'>late child</i>", {}, parent="main_3")}))
    check("sibling order = map order", lambda: [e.get_attribute("data-cid") for e in d.find_elements(By.CSS_SELECTOR, '[data-cid="main_3"] [data-content="true"] > [data-cid]')] == ["main_4", "main_13"])

    push(merge({"main_10": vrec("main_10", '<el-dialog v-model="data.open" title="Dialog"><div data-content="true"></div></el-dialog>', {"open": True})}))
    check("dialog child shown inside dialog", lambda: css('.el-dialog [data-cid="main_11"]').is_displayed())
    d.save_screenshot(f"{args.shots}/tw-3-dialog.png")
    css(".el-dialog__headerbtn").click()
    check("dialog closed", lambda: not css('[data-cid="main_11"]').is_displayed())

    push(command("call_method", {"cid": "main_12", "method": "eval_js", "args": {"extra": 10},
                                 "script": "window.__rows = inner_refs.myTableRef.data.length + extra"}))
    check("call_method eval_js", lambda: js("return window.__rows") == 12)
    push(command("call_method", {"cid": "main_12", "method": "eval_js", "args": {"rowIndex": 1},
                                 "script": "inner_refs.myTableRef.setCurrentRow(inner_refs.myTableRef.data[rowIndex]);"}))
    check("table setCurrent script", lambda: "current-row" in css('[data-cid="main_12"] tr.row-1').get_attribute("class"))
    push(command("call_method", {"cid": "main_99", "method": "eval_js", "args": {}, "script": "window.__early = data.v"}),
         merge({"main_99": vrec("main_99", "<span>late</span>", {"v": 7})}))
    check("call_method before mount is queued", lambda: js("return window.__early") == 7)
    push(command("call_method", {"cid": "main_8", "method": "bump", "x": 1}))
    check("call_method on single-file component", lambda: js("return window.__bumped && window.__bumped.x") == 1)
    css('[data-cid="main_8"] .el-button').click()
    check("forwardData", lambda: any(m.get("id") == "main_8" and m.get("event") == "sfc_click" and m.get("value") == 42 for m in log()))
    css('[data-cid="main_12"] tr.row-0 td').click()
    check("row click", lambda: any(m.get("event") == "onrowclick" and m["value"] == {"a": 1, "b": "x"} for m in log()))

    push(command("message", {"msg": "<i>toast</i>", "type": "success", "plain": False,
                             "dangerously_use_html_string": False, "custom_class": "", "duration": 3000,
                             "show_close": True, "offset": 16, "placement": "top", "grouping": False, "repeat_num": 1}))
    check("message shown as text", lambda: "<i>toast</i>" in css(".el-message").text)
    push(command("experimental_js", {"jscode": "window.__x = 5"}))
    check("experimental_js", lambda: js("return window.__x") == 5)
    push(command("experimental_js", {"jscode": "\n        if (window.ElMessage) {\n            ElMessage.closeAll();\n        }\n        "}))
    check("closeAll script", lambda: not d.find_elements(By.CSS_SELECTOR, ".el-message"))
    push(command("batch_process", {"show": [], "hide": ["main_1"]}))
    check("batch hide", lambda: not css('[data-cid="main_1"]').is_displayed())
    push(command("batch_process", {"show": ["main_1"], "hide": []}))
    check("batch show", lambda: css('[data-cid="main_1"]').is_displayed())

    push(command("openpage", {"pagename": "about", "pagetitle": "About", "reload": False}))
    check("openpage", lambda: css('[data-cid="second_about_1"]').text == "About page" and not d.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"]'))
    check("page notifications", lambda: [m["msg"] for m in log() if m.get("type") == "page_notify" and m["pagename"] == "about"] == ["pageLoaded", "activate"])
    push(command("openpage", {"pagename": "main", "pagetitle": "", "reload": False}))
    check("back to main keeps state", lambda: css('[data-cid="main_2"] input').get_attribute("value") == "server")
    push(command("openpage", {"pagename": "about", "pagetitle": "", "reload": False}))
    check("second visit: activate only", lambda: [m["msg"] for m in log() if m.get("type") == "page_notify" and m["pagename"] == "about"] == ["pageLoaded", "activate", "activate"])
    push(command("openpage", {"pagename": "main", "pagetitle": "", "reload": False}))

    post("/drop", {})
    check("reconnect renders a fresh session", lambda: css('[data-cid="main_1"] .el-button').text == "Hello"
          and css('[data-cid="main_2"] input').get_attribute("value") == "", timeout=8)
    d.save_screenshot(f"{args.shots}/tw-4-reconnected.png")

    # ---- edge cases: a replace mutation with a new set of records
    import base64
    notebox = """<template></template>
<script>
module.exports = {
  mounted() { const data = this.fetchData(); window.__boxes = (window.__boxes || 0) + 1;
    ElMessageBox.alert(data.message, data.title, {confirmButtonText: 'OK'}).then(() => {
      this.stagebridge.forwardData(this, eventname="onclose", true) }) }
}
</script>"""
    timer = """<template><div class="timer">{{ shown }}</div></template>
<script>
module.exports = {
  data() { return { shown: 'none', runs: 0 } },
  computed: { data_updated() { const data = this.fetchData(); const command = data ? data.command : null;
    if (command) { this.shown = command.method + ':' + data.minutes; delete data.command;
      this.stagebridge.consume_command(this.componentId) }
    return { data, command } } }
}
</script>"""
    sfc = lambda cid, src, data: {"id": cid, "type": "vue_file", "page": "main", "parent": None, "slot": None,
                                  "handlers": None, "content": {"vuefile": "data:text/plain;base64," + base64.b64encode(src.encode()).decode(), "data": data}}
    comps = [
        vrec("main_1", '<div><v-btn color="primary">vbtn</v-btn> <v-icon>mdi-home</v-icon> <i class="bi bi-alarm"></i> '
                       '<el-icon :size="20"><Search/></el-icon> <el-icon><upload-filled /></el-icon></div>', {}),
        vrec("main_2", '<div>{{ data.a.b.c }}</div>', {}),
        vrec("main_3", '<el-button class=errbtn \\@click="data.nope.x = 1">throws on click</el-button>', {}),
        vrec("main_4", '<span class=r1>root one</span><span class=r2>root two</span>', {}),
        vrec("main_5", '<el-popconfirm title="Sure?"><template #reference><div :id="data.sid" class=trigger>trigger:</div></template></el-popconfirm>', {"sid": "cd34ef56-ref_slot"}),
        vrec("main_6", '<el-button>in trigger</el-button>', {}, parent="main_5", slot="cd34ef56-ref_slot"),
        vrec("main_7", '<el-button-group><el-button>g1</el-button></el-button-group>', {}),
        vrec("main_8", '<el-button>g2</el-button>', {}, parent="main_7"),
        sfc("main_9", notebox, {"title": "T", "message": "box message", "type": ""}),
        sfc("main_10", timer, {"minutes": 1, "mode": "forward"}),
        vrec("main_11", '<div v-if="data.show" class=cond>conditional root</div>', {"show": False}),
        {"id": "main_14", "type": "html", "page": "main", "parent": None, "slot": None, "handlers": None,
         "content": {"html": "<style>.page-main .zz { color: rgb(0, 0, 255); }</style>", "visible": False, "is_root_style": True}},
        {"id": "main_15", "type": "html", "page": "main", "parent": None, "slot": None, "handlers": None,
         "content": {"html": "<b class=zz>html kind</b>", "visible": True, "is_root_style": False}},
        {"id": "main_16", "type": "echarts", "page": "main", "parent": None, "slot": None, "handlers": None,
         "content": {"option": {"xAxis": {"data": ["a", "b"]}, "yAxis": {}, "series": [{"type": "bar", "data": [3, 5]}]},
                     "width": "100%", "height": 200, "border": True}},
    ]
    push({"type": "server_mutation", "mutations": {"mode": "replace"}, "components": {c["id"]: c for c in comps}})
    check("replace drops old records", lambda: not d.find_elements(By.CSS_SELECTOR, '[data-cid="main_12"]'))
    check("vuetify btn + icons", lambda: css('[data-cid="main_1"] .v-btn').value_of_css_property("background-color") != "rgba(0, 0, 0, 0)"
          and css('[data-cid="main_1"] .mdi-home') and css('[data-cid="main_1"] .el-icon svg') and len(d.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"] .el-icon svg')) == 2)
    check("runtime render error is local", lambda: "Error in main_2" in css('[data-cid="main_2"]').text and css('[data-cid="main_1"]'))
    js("arguments[0].click()", css(".errbtn"))
    check("handler error keeps component", lambda: css(".errbtn").is_displayed())
    check("multi-root template wrapped", lambda: css('[data-cid="main_4"] .r1') and css('[data-cid="main_4"] .r2'))
    check("popconfirm trigger slot child", lambda: css('#cd34ef56-ref_slot [data-cid="main_6"]').is_displayed())
    check("group child in root", lambda: css('[data-cid="main_7"].el-button-group > [data-cid="main_8"]'))
    check("notebox opened once", lambda: "box message" in css(".el-message-box").text and js("return window.__boxes") == 1)
    time.sleep(0.5)
    check("notebox not re-mounted", lambda: js("return window.__boxes") == 1)
    css(".el-message-box .el-button--primary").click()
    check("notebox forwardData", lambda: any(m.get("id") == "main_9" and m.get("event") == "onclose" and m.get("value") is True for m in log()))
    check("conditional root wrapper exists", lambda: d.find_elements(By.CSS_SELECTOR, '[data-cid="main_11"]'))
    push(merge({"main_11": vrec("main_11", '<div v-if="data.show" class=cond>conditional root</div>', {"show": True})}))
    check("conditional root shown", lambda: css('[data-cid="main_11"] .cond').is_displayed())
    push(merge({"main_10": sfc("main_10", timer, {"minutes": 3, "mode": "forward", "command": {"method": "start"}})}))
    check("timer data_updated", lambda: css('[data-cid="main_10"] .timer').text == "start:3")
    push(merge({"main_10": sfc("main_10", timer, {"minutes": 3, "mode": "forward", "command": {"method": "stop"}})}))
    check("timer second command", lambda: css('[data-cid="main_10"] .timer').text == "stop:3")
    check("html kind + namespaced css", lambda: css('[data-cid="main_15"] .zz').value_of_css_property("color") == "rgba(0, 0, 255, 1)"
          and not css('[data-cid="main_14"]').is_displayed())
    check("echarts canvas", lambda: css('[data-cid="main_16"] canvas').size["height"] > 150, timeout=10)
    push(command("call_method", {"cid": "main_16", "method": "clear"}))
    d.save_screenshot(f"{args.shots}/tw-5-edge.png")
    errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
    print("console errors:", *[e["message"][:200] for e in errors], sep="\n  ")
    print(f"{len(ok)} checks passed")
except Exception:
    for e in d.get_log("browser"):
        print("  console:", e["level"], e["message"][:300])
    d.save_screenshot(f"{args.shots}/tw-failed.png")
    raise
finally:
    d.quit()
