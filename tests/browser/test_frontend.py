"""The browser front end against a protocol-level fake backend: frames pushed to the tab, the
messages it sends back, and what it renders (docs/architecture.md, wire protocol and rendering
rules); the last test checks the same server-copy diffing with a real app under `tw run`.
One Chromium serves the whole module; each test loads the page it needs."""
import base64
import itertools
import random
import re

import pytest
from selenium.common.exceptions import (NoAlertPresentException, NoSuchElementException,
                                        StaleElementReferenceException, TimeoutException)
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


# ---------------------------------------------------------------- frames and records


def rec(cid, type, content, parent=None, slot=None, page="main"):
    return {"id": cid, "type": type, "page": page, "parent": parent, "slot": slot,
            "handlers": None, "content": content}


def vrec(cid, template, data=None, parent=None, slot=None, page="main", **options):
    """A "vuetify" record as the server makes it."""
    return rec(cid, "vuetify", {"template": template,
                                "options": {"data": data or {}, "visible": True, **options}},
               parent, slot, page)


def sfc(cid, source, data):
    url = "data:text/plain;base64," + base64.b64encode(source.encode()).decode()
    return rec(cid, "vue_file", {"vuefile": url, "data": data})


def mutation(mode, *records):
    return {"type": "server_mutation", "mutations": {"mode": mode},
            "components": {r["id"]: r for r in records}}


def merge(*records):
    return mutation("merge", *records)


def command(func, **data):
    return {"type": "server_command", "func": func, "data": data}


def sent(**fields):
    """Matches a browser message that has these fields."""
    return lambda m: isinstance(m, dict) and all(k in m and m[k] == v for k, v in fields.items())


def page_notice(pagename, msg=None):
    return lambda m: (isinstance(m, dict) and m.get("type") == "page_notify"
                      and m["pagename"] == pagename and msg in (None, m["msg"]))


# ---------------------------------------------------------------- browser helpers


def css(driver, selector):
    return driver.find_element(By.CSS_SELECTOR, selector)


def texts(driver, selector):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, selector)]


def cids(driver, selector):
    return [e.get_attribute("data-cid") for e in driver.find_elements(By.CSS_SELECTOR, selector)]


def until(driver, cond, what, timeout=5):
    """Wait for cond(driver) to be true; a timeout names `what` and the console errors."""
    wait = WebDriverWait(driver, timeout, poll_frequency=0.05, ignored_exceptions=(
        NoSuchElementException, StaleElementReferenceException, NoAlertPresentException))
    try:
        return wait.until(cond)
    except TimeoutException:
        errors = [e["message"][:300] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        raise AssertionError(f"timed out waiting for: {what}; console errors: {errors}") from None


def show(backend, driver, *records):
    """Load the app with these records as the session's first "replace"."""
    backend.reset(mutation("replace", *records))
    driver.get(backend.url)
    backend.wait_for(page_notice("main", "pageLoaded"))


def show_once(backend, driver, key, records):
    """show(), unless the tab still shows the page that an earlier call with `key` loaded."""
    if driver.execute_script("return window.__twPageKey") != key:
        show(backend, driver, *records)
        driver.execute_script("window.__twPageKey = arguments[0]", key)


_barrier = itertools.count(1)


def settle(backend, driver):
    """Return once the tab has handled every frame pushed so far (and rendered what they did)."""
    n = next(_barrier)
    backend.push(command("experimental_js", jscode=f"window.__settled = {n}"))
    until(driver, lambda d: d.execute_script("return window.__settled") == n, "the tab to catch up")


# ---------------------------------------------------------------- rendering rules

SFC_HELLO = """
<template>
  <div class="sfc">{{ fetchData().msg }} #{{ n }}</div>
</template>
<script>
module.exports = {
  data() { return { n: 0 } },
  methods: { bump(payload) { this.n += 1; window.__bumped = payload } }
}
</script>
<style>.sfc { color: teal; }</style>
"""

TABLE = vrec(
    "main_12",
    '<div><el-table :data="data.rows" ref="myTableRef" highlight-current-row '
    ':row-class-name="(row, rowIndex) =>{{{{ return invoke_js(\'row_class_name\', row, rowIndex) }}}}" '
    '\\@row-click="(row, column, event) => onserver(\'onrowclick\', row)">'
    '<el-table-column v-for="col in data.columns" :key="col.prop" :prop="col.prop" '
    ':label="col.label">'
    '<template #default="scope" v-if="col.customTemplate">'
    '<mycell :item="scope.row" :code="col.customTemplate"></mycell></template>'
    '</el-table-column></el-table></div>',
    {"rows": [{"a": 1, "b": "x"}, {"a": 2, "b": "y"}],
     "columns": [{"prop": "a", "label": "A"},
                 {"prop": "b", "label": "B", "customTemplate": "<el-tag>{{ item.b }}!</el-tag>"}],
     "row_class_name": "function({row, rowIndex}) { return 'row-' + rowIndex }"})

RENDER_PAGE = [
    vrec("main_1", '<div><el-button type=primary>{{ data.label }}</el-button>'
                   '<v-chip color=primary class="ml-2">{{ data.n }}</v-chip></div>',
         {"label": "Hello", "n": 1}),
    vrec("main_2", '<el-input v-model="data.text" placeholder=type></el-input>', {"text": ""}),
    vrec("main_3", '<el-card @hook:mounted="invoke_js(\'_mounted\')">'
                   '<template #header><div :id="data.hid">Header:</div></template>'
                   '<div data-content="true"></div></el-card>',
         {"hid": "ab12cd34-header", "_mounted": "window.__mounted = (window.__mounted || 0) + 1",
          "_css": ".redtext { color: red; }", "_css_class": "outer-card"}),
    vrec("main_4", '<span class=redtext>child in body</span>', parent="main_3"),
    vrec("main_5", '<b>child in header</b>', parent="main_3", slot="ab12cd34-header"),
    vrec("main_6", '<span class=r1>root one</span><span class=r2>root two</span>'),
    vrec("main_7", '<el-button-group><el-button>g1</el-button></el-button-group>'),
    vrec("main_8", '<el-button>g2</el-button>', parent="main_7"),
    vrec("main_9", '<div class="hidden-one">you must not see me</div>', visible=False),
    vrec("main_10", '<el-dialog v-model="data.open" title="Dialog">'
                    '<div data-content="true"></div></el-dialog>', {"open": False}),
    vrec("main_11", '<p class="in-dialog">inside the dialog</p>', parent="main_10"),
    TABLE,
    vrec("main_13", '<p>styled</p>', **{"class": "opt-class", "style": "color: rgb(0, 128, 0)"}),
    vrec("main_14", '<el-popconfirm title="Sure?"><template #reference>'
                    '<div :id="data.sid" class=trigger>trigger:</div></template></el-popconfirm>',
         {"sid": "cd34ef56-ref_slot"}),
    vrec("main_15", '<el-button>in trigger</el-button>', parent="main_14", slot="cd34ef56-ref_slot"),
    vrec("main_16", '<div v-if="data.show" class=cond>conditional root</div>', {"show": False}),
    sfc("main_17", SFC_HELLO, {"msg": "single-file ✓"}),
    vrec("main_18", '<div><v-btn color="primary">vbtn</v-btn> <v-icon>mdi-home</v-icon> '
                    '<i class="bi bi-alarm"></i> <el-icon :size="20"><Search/></el-icon> '
                    '<el-icon><upload-filled /></el-icon></div>'),
    rec("main_19", "html", {"html": "<style>.page-main .zz { color: rgb(0, 0, 255); }</style>",
                            "visible": False, "is_root_style": True}),
    rec("main_20", "html", {"html": "<b class=zz>html kind</b>", "visible": True,
                            "is_root_style": False}),
    rec("main_21", "echarts", {"option": {"xAxis": {"data": ["a", "b"]}, "yAxis": {},
                                          "series": [{"type": "bar", "data": [3, 5]}]},
                               "width": "100%", "height": 200, "border": True}),
    rec("main_22", "nosuchkind", {}),
    vrec("second_about_1", '<h2>About page</h2>', page="second_about"),
    vrec("header_bar_1", '<div class="hb">header bar</div>', page="header_bar"),
]


def styled(driver, selector, prop, pseudo=None):
    return driver.execute_script("return getComputedStyle(arguments[0], arguments[1])[arguments[2]]",
                                 css(driver, selector), pseudo, prop)


RENDER_CHECKS = {
    "Element Plus styles, unquoted attribute values": lambda d:
        css(d, '[data-cid="main_1"] .el-button').text == "Hello"
        and styled(d, '[data-cid="main_1"] .el-button', "backgroundColor") == "rgb(64, 158, 255)",
    "Vuetify styles": lambda d: styled(d, '[data-cid="main_1"] .v-chip', "borderRadius") != "0px",
    "data-cid on the template's own root element": lambda d:
        "el-input" in css(d, '[data-cid="main_2"]').get_attribute("class"),
    "@hook:mounted runs once": lambda d: d.execute_script("return window.__mounted") == 1,
    "data _css is injected": lambda d: styled(d, ".redtext", "color") == "rgb(255, 0, 0)",
    "data _css_class on the root": lambda d:
        "outer-card" in css(d, '[data-cid="main_3"]').get_attribute("class"),
    "bare-id child in the data-content element": lambda d:
        css(d, '[data-cid="main_3"] [data-content="true"] > [data-cid="main_4"]').is_displayed(),
    "section child in the element whose id is the slot": lambda d:
        css(d, '#ab12cd34-header > [data-cid="main_5"]').is_displayed(),
    "several roots get a wrapper": lambda d:
        css(d, '[data-cid="main_6"] > .r1') and css(d, '[data-cid="main_6"] > .r2'),
    "child of a template without data-content goes into its root": lambda d:
        css(d, '[data-cid="main_7"].el-button-group > [data-cid="main_8"]').is_displayed(),
    "option visible=false hides": lambda d: not css(d, '[data-cid="main_9"]').is_displayed(),
    "child of an unopened dialog waits hidden in the stash": lambda d:
        css(d, '#tw-stash [data-cid="main_11"]') and not css(d, '[data-cid="main_11"]').is_displayed(),
    "mycell renders a cell template": lambda d: css(d, '[data-cid="main_12"] .el-tag').text == "x!",
    "invoke_js calls a function held as source text": lambda d: css(d, '[data-cid="main_12"] tr.row-1'),
    "options class and style": lambda d:
        "opt-class" in css(d, '[data-cid="main_13"]').get_attribute("class")
        and styled(d, '[data-cid="main_13"]', "color") == "rgb(0, 128, 0)",
    "section child in a popconfirm trigger": lambda d:
        css(d, '#cd34ef56-ref_slot > [data-cid="main_15"]').is_displayed(),
    "a v-if root gets a wrapper": lambda d:
        d.find_elements(By.CSS_SELECTOR, '[data-cid="main_16"].tw-wrap'),
    "vue_file: template, fetchData() and <style>": lambda d:
        css(d, '[data-cid="main_17"] .sfc').text == "single-file ✓ #0"
        and styled(d, '[data-cid="main_17"] .sfc', "color") == "rgb(0, 128, 128)",
    "Vuetify button and the icon sets": lambda d:
        styled(d, '[data-cid="main_18"] .v-btn', "backgroundColor") != "rgba(0, 0, 0, 0)"
        and "Material Design Icons" in styled(d, ".mdi-home", "fontFamily", "::before")
        and "bootstrap-icons" in styled(d, ".bi-alarm", "fontFamily", "::before")
        and len(d.find_elements(By.CSS_SELECTOR, '[data-cid="main_18"] .el-icon svg')) == 2,
    "html kind; a hidden root style still applies in the page namespace": lambda d:
        styled(d, 'main.page-main [data-cid="main_20"] .zz', "color") == "rgb(0, 0, 255)"
        and not css(d, '[data-cid="main_19"]').is_displayed(),
    "echarts draws its canvas": lambda d: css(d, '[data-cid="main_21"] canvas').size["height"] > 150,
    "unknown kind shows a placeholder": lambda d: css(d, '[data-cid="main_22"]').text == "[nosuchkind]",
    "header bar records render in the header": lambda d:
        css(d, '.tw-header.page-header-bar [data-cid="header_bar_1"]').is_displayed(),
    "records of another page are not shown": lambda d:
        css(d, '[data-cid="main_1"]')
        and not d.find_elements(By.CSS_SELECTOR, '[data-cid="second_about_1"]'),
}


@pytest.mark.parametrize("check", RENDER_CHECKS.values(), ids=RENDER_CHECKS.keys())
def test_records_render_by_the_rules(backend, browser, check):
    show_once(backend, browser, "render", RENDER_PAGE)
    settle(backend, browser)
    until(browser, check, "the rendering rule", timeout=10)


# ---------------------------------------------------------------- browser to server

EVENT_PAGE = [
    vrec("main_1", '<div><el-button class=plain \\@click="onserver(\'click\', data.n)">plain</el-button>'
                   '<el-button class=with-data @click="onserver(\'pick\', \'a\', {k: data.n})">data'
                   '</el-button>'
                   '<input class=keys @keyup="onserver(\'key\', $event)">'
                   '<el-button class=bytes @click="invoke_js(\'_bytes\')">bytes</el-button></div>',
         {"n": 1, "_bytes": "onserver('bytes', new Uint8Array([1, 2, 3]))"}),
    TABLE,
]

EVENTS = {
    "onserver(event, value) sends data {}": (
        lambda d: css(d, ".plain").click(),
        sent(type="component_event", id="main_1", event="click", value=1, data={})),
    "onserver(event, value, data)": (
        lambda d: css(d, ".with-data").click(),
        sent(id="main_1", event="pick", value="a", data={"k": 1})),
    "a DOM event value is sent as a small dict": (
        lambda d: css(d, ".keys").send_keys("q"),
        lambda m: isinstance(m, dict) and m.get("event") == "key"
        and {"type": "keyup", "key": "q", "value": "q"}.items() <= m["value"].items()),
    "a reactive row through an arrow-function handler": (
        lambda d: css(d, '[data-cid="main_12"] tr.row-0 td').click(),
        sent(id="main_12", event="onrowclick", value={"a": 1, "b": "x"}, data={})),
}


@pytest.mark.parametrize("action, expected", EVENTS.values(), ids=EVENTS.keys())
def test_template_events_reach_the_server(backend, browser, action, expected):
    show_once(backend, browser, "events", EVENT_PAGE)
    until(browser, lambda d: action(d) or True, "the control to act on")
    assert len(backend.wait_for(expected)) == 1


def test_a_binary_value_follows_its_event_as_one_binary_frame(backend, browser):
    show(backend, browser, *EVENT_PAGE)
    until(browser, lambda d: css(d, ".bytes").click() or True, "the button")
    [event] = backend.wait_for(sent(event="bytes", binary=True))
    [frame] = backend.wait_for(lambda m: isinstance(m, bytes))
    assert backend.log.index(frame) == backend.log.index(event) + 1 and frame == b"\x01\x02\x03"


# ---------------------------------------------------------------- server copies and the tree

INPUT = '<div><el-input v-model="data.text"></el-input><span class=other>{{ data.other }}</span></div>'


@pytest.mark.parametrize("mode, data, value", [
    ("merge", {"text": "", "other": 5}, "abc"),
    ("replace", {"text": "", "other": 5}, "abc"),
    ("merge", {"text": "server", "other": 5}, "server"),
], ids=["merge of another key keeps typed text", "replace of another key keeps typed text",
        "a key the server changed is written"])
def test_updates_write_only_keys_the_server_changed(backend, browser, mode, data, value):
    show(backend, browser, vrec("main_1", INPUT, {"text": "", "other": 0}))
    field = until(browser, lambda d: css(d, '[data-cid="main_1"] input'), "the input")
    field.send_keys("abc")
    until(browser, lambda d: field.get_attribute("value") == "abc", "the typed text")
    backend.push(mutation(mode, vrec("main_1", INPUT, data)))
    until(browser, lambda d: css(d, ".other").text == "5", "the pushed key")
    assert field.get_attribute("value") == value


def test_children_stay_placed_while_their_parents_change(backend, browser):
    card = ('<el-card :class="data.look"><template #header><div :id="data.hid">Header:</div>'
            '</template><div data-content="true" :key="data.k"></div></el-card>')
    dialog = '<el-dialog v-model="data.open" title="Dialog"><div data-content="true"></div></el-dialog>'
    cond = '<div v-if="data.show" class=cond>conditional root</div>'
    card_data = {"hid": "ab12cd34-header", "look": "one", "k": 1}
    show(backend, browser,
         vrec("main_1", card, card_data),
         vrec("main_2", '<span>body child</span>', parent="main_1"),
         vrec("main_3", '<b>header child</b>', parent="main_1", slot="ab12cd34-header"),
         vrec("main_4", dialog, {"open": False}),
         vrec("main_5", '<p>inside the dialog</p>', parent="main_4"),
         vrec("main_6", cond, {"show": False}))
    body = '[data-cid="main_1"] [data-content="true"] > [data-cid]'
    in_header = lambda d: css(d, '#ab12cd34-header > [data-cid="main_3"]').is_displayed()
    until(browser, lambda d: cids(d, body) == ["main_2"] and in_header(d), "the children")

    backend.push(merge(vrec("main_1", card, {**card_data, "look": "two"})))
    until(browser, lambda d: "two" in css(d, '[data-cid="main_1"]').get_attribute("class"),
          "the new class")
    settle(backend, browser)
    assert cids(browser, body) == ["main_2"] and in_header(browser), "a re-render lost the children"

    backend.push(merge(vrec("main_1", card, {**card_data, "k": 2})))  # a new data-content element
    until(browser, lambda d: cids(d, body) == ["main_2"] and css(d, body).is_displayed()
          and in_header(d), "the children in the re-created target")

    backend.push(merge(vrec("main_7", '<i>late child</i>', parent="main_1")))
    until(browser, lambda d: cids(d, body) == ["main_2", "main_7"], "siblings in record order")

    backend.push(merge(vrec("main_4", dialog, {"open": True})))
    until(browser, lambda d: css(d, '.el-dialog [data-cid="main_5"]').is_displayed(),
          "the child in the open dialog")
    css(browser, ".el-dialog__headerbtn").click()
    until(browser, lambda d: not css(d, '[data-cid="main_5"]').is_displayed(), "the dialog to close")

    backend.push(merge(vrec("main_6", cond, {"show": True})))
    until(browser, lambda d: css(d, '[data-cid="main_6"] .cond').is_displayed(), "the v-if root")


@pytest.mark.parametrize("template", [
    '<el-input class="sh" v-model="data.text"></el-input>',  # a node of its own
    '<el-tag class="sh">{{ data.text }}</el-tag>',  # drawn inline
    '<el-tag class="sh" :data-x="record && null">{{ data.text }}</el-tag>',  # the same in a node
], ids=["input", "inline tag", "tag in a node"])
def test_a_hidden_component_is_shown_again_without_its_class(backend, browser, template):
    show(backend, browser, vrec("main_1", template, {"text": "a"}))
    until(browser, lambda d: css(d, ".sh").is_displayed(), "the component")
    backend.push(merge(vrec("main_1", template, {"text": "a", "_css_class": "gone"}, visible=False)))
    until(browser, lambda d: not css(d, ".sh").is_displayed(), "the component hidden")
    backend.push(merge(vrec("main_1", template, {"text": "a"}, visible=True)))
    until(browser, lambda d: css(d, ".sh").is_displayed() and "gone" not in css(d, ".sh").get_attribute("class"),
          "the component shown again, without the class it had")


# ---------------------------------------------------------------- inline leaves

# Templates whose records are drawn inline by their parent, and one that takes a node of its own.
INLINE_TEMPLATES = [
    '<div class="lbl">{{ data.text }}</div>',
    '<p :title="data.text" \\@click="onserver(\'click\', data.n)"><b v-if="data.n % 2">odd</b>'
    '<i v-else>even</i> {{ data.text }}</p>',
    '<span :class="{hot: data.n > 5}" :style="{color: data.color}" v-html="data.html"></span>',
    '<div :hidden="data.n === 3"><span>{{ String(data.n) }}</span> {{ data.text }}</div>',
    '<el-button :type="data.n > 5 ? \'primary\' : \'default\'" \\@click="onserver(\'click\', data.n)">'
    '<template v-if="data.n % 2"><i class="bi-star"></i></template>{{ data.text }}</el-button>',
]
CLICKABLE = (1, 4)
FIELD = '<div class="box"><input class="inp" v-model="data.text"></div>'


def twin(template):
    """The same template, but naming `record`: its records always get a node of their own."""
    return re.sub(r"^<([\w-]+)", r'<\1 :data-twin="record && null"', template)


def test_an_inline_record_makes_the_dom_of_a_new_template_anew(backend, browser):
    label = '<div class="one">{{ data.text }}</div>'
    shown = '<div class="two" v-show="data.n !== 3">{{ data.text }}</div>'
    show(backend, browser, vrec("main_1", label, {"text": "a", "n": 3}))
    until(browser, lambda d: css(d, '[data-cid="main_1"].one').is_displayed(), "the label")
    # the same element type, but the new template's directive must take hold of its element
    backend.push(merge(vrec("main_1", shown, {"text": "a", "n": 3})))
    until(browser, lambda d: browser.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"].two')
          and not css(d, ".two").is_displayed(), "the new template, hidden by its v-show")
    backend.push(merge(vrec("main_1", shown, {"text": "a", "n": 4})))
    until(browser, lambda d: css(d, ".two").is_displayed(), "shown by its v-show")


@pytest.mark.parametrize("seed", range(1, 9))
def test_inline_leaves_render_what_nodes_render(backend, browser, seed):
    """Random histories of what the server and the user do, applied to records drawn inline
    ("a") and to their twins that have nodes of their own ("b"): each pair shows the same DOM."""
    rnd = random.Random(seed)
    n = 8
    state = {i: {"t": rnd.randrange(len(INLINE_TEMPLATES)), "n": i, "text": f"t{i}", "opts": {},
                 "child": False} for i in range(n)}

    def pair(i):
        st = state[i]
        data = {"text": st["text"], "n": st["n"], "color": rnd.choice(["red", "blue"]),
                "html": f"<em>{st['text']}</em>"}
        if st.get("cls"):
            data["_css_class"] = st["cls"]
        if st.get("css"):
            data["_css"] = st["css"]
        tpl = FIELD if st["t"] == -1 else INLINE_TEMPLATES[st["t"]]
        out = [vrec(f"main_a{i}", tpl, data, **st["opts"]),
               vrec(f"main_b{i}", twin(tpl), data, **st["opts"])]
        if st["child"]:
            out += [vrec(f"main_a{i}c", '<em class="kid">{{ data.k }}</em>', {"k": i}, parent=f"main_a{i}"),
                    vrec(f"main_b{i}c", '<em class="kid">{{ data.k }}</em>', {"k": i}, parent=f"main_b{i}")]
        return out

    field = vrec("main_f", FIELD, {"text": ""})
    first = [pair(i) for i in range(n)]
    show(backend, browser, *[p[0] for p in first[:n // 2]], field, *[p[0] for p in first[n // 2:]],
         *[p[1] for p in first])
    box = until(browser, lambda d: css(d, '[data-cid="main_f"] .inp'), "the field")
    typed = ""
    history = []
    # the DOM of each pair, attributes in name order, empty text nodes and styles left out
    dom = """const norm = (s) => s.replace(/main_[ab](\\d)/g, 'main_$1')
             const ser = (n) => n.nodeType === 3 ? (n.data ? JSON.stringify(n.data) : '')
               : n.nodeType !== 1 ? `<!--${n.data}-->`
               : `<${n.tagName} ${[...n.attributes].filter((a) => a.name !== 'style' || a.value)
                   .map((a) => `${a.name}="${a.value}"`).sort().join(' ')}>`
                 + [...n.childNodes].map(ser).join('') + `</${n.tagName}>`
             const get = (c) => document.querySelector(`[data-cid="${c}"]`)
             const out = []
             for (let i = 0; i < arguments[0]; i++) {
               const a = get('main_a' + i), b = get('main_b' + i)
               out.push([i, a && norm(ser(a)), b && norm(ser(b))])
             }
             return out"""
    order = """return [...document.querySelectorAll('[data-cid]')].map((e) => e.dataset.cid)
                 .filter((c) => /^main_[ab]\\d$/.test(c))"""
    for step in range(30):
        i = rnd.randrange(n)
        st = state[i]
        op = rnd.choice(["text", "template", "options", "class", "css", "child", "again", "method",
                         "type", "click"])
        frames = []
        if op == "text":
            st["text"], st["n"] = rnd.choice(["x", "<b>y</b>", "", "z z"]), rnd.randrange(10)
        elif op == "template":
            st["t"] = rnd.choice([-1, *range(len(INLINE_TEMPLATES))])
        elif op == "options":
            st["opts"] = rnd.choice([{}, {"visible": False}, {"style": "margin: 3px"}, {"class": "k1 k2"}])
        elif op == "class":
            st["cls"] = rnd.choice([None, "extra"])
        elif op == "css":
            st["css"] = rnd.choice([None, ".lbl { color: teal }"])
        elif op == "child":
            if st["child"]:
                frames.append({"type": "server_mutation", "components": {},
                               "mutations": {"mode": "delta", "removed": [f"main_a{i}c", f"main_b{i}c"]}})
            st["child"] = not st["child"]
        elif op == "again":  # the pair leaves the page and comes back (at its end)
            gone = [f"main_a{i}", f"main_b{i}", f"main_a{i}c", f"main_b{i}c"]
            frames.append({"type": "server_mutation", "components": {},
                           "mutations": {"mode": "delta", "removed": gone}})
        elif op == "method":  # a method call for a record: it gets a node of its own
            frames.append(command("call_method", cid=f"main_a{i}", method="nothing", args={}))
        elif op == "type":
            typed += rnd.choice("ab")
            box.send_keys(typed[-1])
        history.append((step, op, i, dict(st)))
        frames.append(merge(*pair(i)))
        backend.push(*frames)
        settle(backend, browser)
        if op == "click" and st["t"] in CLICKABLE and st["opts"].get("visible") is not False:
            for side in "ab":
                css(browser, f'[data-cid="main_{side}{i}"]').click()
            for side in "ab":
                backend.wait_for(sent(type="component_event", id=f"main_{side}{i}", event="click",
                                      value=st["n"]))
        for j, a, b in browser.execute_script(dom, n):
            assert a is not None and a == b, \
                f"step {step} ({op} on {i}): pair {j} differs; its history: {[h for h in history if h[2] == j]}"
        got = [c.replace("main_", "") for c in browser.execute_script(order)]
        assert [c[1:] for c in got if c[0] == "a"] == [c[1:] for c in got if c[0] == "b"], got
        assert box.get_attribute("value") == typed, "the field lost what was typed"
        sheets = browser.execute_script("return document.querySelectorAll('style[data-tw-css]').length")
        assert sheets == (1 if any(x.get("css") for x in state.values()) else 0)


@pytest.mark.parametrize("template, target", [
    ('<div><p>x</p><div data-content="true">{{ data.note }}</div></div>',
     '[data-cid="main_1"] [data-content="true"]'),
    ('<div>{{ data.note }}</div>', '[data-cid="main_1"]'),
], ids=["data-content element", "root element"])
def test_children_survive_a_text_update_of_their_target(backend, browser, template, target):
    show(backend, browser, vrec("main_1", template, {"note": "a"}),
         vrec("main_2", '<span class=kid>child</span>', parent="main_1"))
    until(browser, lambda d: css(d, ".kid").is_displayed(), "the child")
    backend.push(merge(vrec("main_1", template, {"note": "b"})))
    settle(backend, browser)
    assert css(browser, target).text.startswith("b")
    assert browser.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"] .kid'), "the child is gone"


def test_a_leaf_is_its_element_alone_until_a_child_comes(backend, browser):
    label = '<div class="lbl">{{ data.note }}</div>'
    field = '<div class="box"><input class="inp" v-model="data.text"></div>'
    show(backend, browser, vrec("main_1", label, {"note": "a"}), vrec("main_2", field, {"text": ""}))
    box = until(browser, lambda d: css(d, ".inp"), "the input")
    # no element or node made for children that never came: the label is a <div> with its text,
    # the page holds the two records' elements and nothing else (but the empty anchors of a
    # run of inline leaves)
    nodes = """const el = document.querySelector(arguments[0])
               return [...el.childNodes].map((n) => n.nodeType === 1 ? n.tagName : n.nodeType === 3 ? 'text:' + n.data : n.nodeType)"""
    assert browser.execute_script(nodes, '[data-cid="main_1"]') == ["text:a"]
    assert [n for n in browser.execute_script(nodes, ".tw-page-content") if n != "text:"] == ["DIV", "DIV"]
    box.send_keys("typed")
    until(browser, lambda d: box.get_attribute("value") == "typed", "the typed text")

    backend.push(merge(vrec("main_3", '<span class=kid1>first child</span>', parent="main_1"),
                       vrec("main_4", '<span class=kid2>second child</span>', parent="main_2")))
    until(browser, lambda d: css(d, '[data-cid="main_1"] .kid1').is_displayed()
          and css(d, '[data-cid="main_2"] .kid2').is_displayed(), "the first children")
    assert css(browser, ".inp").get_attribute("value") == "typed", "the typed text is lost"
    backend.push(merge(vrec("main_1", label, {"note": "b"})))  # a text update of the new host
    settle(backend, browser)
    assert css(browser, ".lbl").text.startswith("b")
    assert browser.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"] .kid1'), "the child is gone"


@pytest.mark.parametrize("slot", [
    "ee11ff22-body",
    None,
], ids=["section child", "bare-id child"])
def test_children_follow_a_dialog_appended_to_body(backend, browser, slot):
    dialog = ('<el-dialog v-model="data.open" title="D" append-to-body>'
              '<div data-content="true"></div><div id="ee11ff22-body"></div></el-dialog>')
    show(backend, browser, vrec("main_1", dialog, {"open": False}),
         vrec("main_2", '<span class=kid>child</span>', parent="main_1", slot=slot))
    backend.push(merge(vrec("main_1", dialog, {"open": True})))
    until(browser, lambda d: css(d, ".el-dialog").is_displayed(), "the open dialog")
    assert not browser.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"] .el-dialog'), "not moved out"
    settle(backend, browser)
    assert browser.find_elements(By.CSS_SELECTOR, '.el-dialog [data-cid="main_2"]'), "not in the dialog"


# Templates a record shows one after the other: static parts, v-once parts (kept in a render
# cache) and template refs, with a child in the content element throughout.
SWITCHED = [
    '<div><p class=st>static A</p><p class=dyn>{{ data.n }}</p><div data-content="true"></div></div>',
    '<div><p class=st>static B</p><b class=st>more B</b><p class=dyn>{{ data.n }}</p>'
    '<div data-content="true"></div></div>',
    '<div><p v-once class=st>once C {{ data.n }}</p><p class=dyn ref=r>{{ data.n }}</p>'
    '<div data-content="true"></div></div>',
    '<div><p v-once class=st>once D {{ data.n }}</p><i class=st>D</i><p class=dyn ref=r>{{ data.n }}</p>'
    '<div data-content="true"></div></div>',
]
SWITCHED_SHOWS = [["static A"], ["static B", "more B"], ["once C {n}"], ["once D {n}", "D"]]


def test_a_record_shows_each_template_it_is_given(backend, browser):
    show(backend, browser, vrec("main_1", SWITCHED[0], {"n": 0}),
         vrec("main_2", '<span class=kid>child</span>', parent="main_1"))
    shown, since = 0, 0  # the template on show, and the n it came with (what v-once keeps)
    for n, i in enumerate([1, 2, 3, 0, 2, 1, 3, 3], start=1):
        backend.push(merge(vrec("main_1", SWITCHED[i], {"n": n})))
        shown, since = i, (since if i == shown else n)
        want = [t.format(n=since) for t in SWITCHED_SHOWS[i]]
        until(browser, lambda d: texts(d, '[data-cid="main_1"] .st') == want
              and texts(d, '[data-cid="main_1"] .dyn') == [str(n)], f"template {i} with n={n}")
        assert texts(browser, '[data-cid="main_1"] [data-content="true"] .kid') == ["child"]
        if "ref=r" in SWITCHED[i]:
            backend.push(command("call_method", cid="main_1", method="eval_js",
                                 script="window.__ref = inner_refs.r && inner_refs.r.textContent"))
            until(browser, lambda d: d.execute_script("return window.__ref") == str(n), "the template's ref")


def test_a_template_naming_vuetify_renders_after_others(backend, browser):
    show(backend, browser, vrec("main_1", '<el-button>first</el-button>'))
    until(browser, lambda d: css(d, '[data-cid="main_1"]').text == "first", "the first record")
    backend.push(merge(vrec("main_2", '<span class=vt>{{ typeof $vuetify.display.mobile }}</span>')))
    until(browser, lambda d: css(d, ".vt").text == "boolean", "$vuetify in the template")


def test_replace_is_the_complete_set_and_a_reconnect_starts_over(backend, browser):
    show(backend, browser, vrec("main_1", INPUT, {"text": "", "other": 0}),
         vrec("main_2", '<p class=second>second</p>', {"_css": ".probe { color: rgb(1, 2, 3); }"}))
    backend.push(merge(vrec("main_3", '<p class="third probe">third</p>')))
    until(browser, lambda d: styled(d, ".third", "color") == "rgb(1, 2, 3)", "the merged record")
    backend.push(mutation("replace", vrec("main_1", INPUT, {"text": "", "other": 1}),
                          vrec("main_4", '<p class="fourth probe">fourth</p>')))
    until(browser, lambda d: cids(d, "main [data-cid]") == ["main_1", "main_4"],
          "only the records of the replace")
    assert styled(browser, ".fourth", "color") != "rgb(1, 2, 3)", "the _css of a removed record stayed"
    css(browser, '[data-cid="main_1"] input').send_keys("typed")

    backend.drop()  # the tab reconnects: a new session, greeted with the first "replace" again
    until(browser, lambda d: cids(d, "main [data-cid]") == ["main_1", "main_2"]
          and css(d, ".other").text == "0" and css(d, "input").get_attribute("value") == "",
          "a fresh page after the reconnect", timeout=10)
    backend.wait_for(page_notice("main", "pageLoaded"), count=2)



def test_a_reconnect_is_not_led_elsewhere_by_a_page_element(backend, browser):
    # an element named like the deployment's websocket setting shadows it on `window`
    show(backend, browser, vrec("main_1", '<a id="TW_WS_URL" class=lure href="ws://127.0.0.1:9/ws">x</a>'))
    assert browser.execute_script("return window.TW_WS_URL && window.TW_WS_URL.tagName") == "A"
    backend.drop()
    backend.wait_for(page_notice("main", "pageLoaded"), count=2, timeout=10)
    until(browser, lambda d: cids(d, "main [data-cid]") == ["main_1"], "the page after the reconnect")


# ---------------------------------------------------------------- commands

def accept_alert(driver):
    alert = driver.switch_to.alert
    text = alert.text
    alert.accept()
    return text


COMMANDS = {
    "notify shows text": [(
        command("notify", title="T", msg="<b>bold</b> news", type="success", duration=0,
                position="top-right", dangerouslyUseHTMLString=False),
        lambda d: "<b>bold</b> news" in css(d, ".el-notification").text)],
    "notify with the HTML flag shows HTML": [(
        command("notify", title="T", msg="<b>bold</b> news", dangerouslyUseHTMLString=True),
        lambda d: css(d, ".el-notification__content b").text == "bold")],
    "system_api set_title": [(
        command("system_api", apiname="set_title", title="New title"),
        lambda d: d.title == "New title")],
    "system_api alert": [(
        command("system_api", apiname="alert", msg="hello"), lambda d: accept_alert(d) == "hello")],
    "a failing or unknown command does not stop later frames": [
        (command("experimental_js", jscode="throw new Error('boom')"), None),
        (command("no_such_command"), None),
        (command("system_api", apiname="no_such_api"), None),
        (merge(vrec("main_1", '<p class=target>{{ data.v }}</p>', {"v": "after"})),
         lambda d: css(d, ".target").text == "after")],
}


@pytest.mark.parametrize("steps", COMMANDS.values(), ids=COMMANDS.keys())
def test_commands(backend, browser, steps):
    show(backend, browser, vrec("main_1", '<p class=target>target</p>'))
    for frame, check in steps:
        backend.push(frame)
        if check:
            until(browser, check, f"the effect of {frame}")


def test_call_method(backend, browser):
    show(backend, browser, TABLE, sfc("main_8", SFC_HELLO, {"msg": "hi"}))
    call = lambda cid, method, **payload: command("call_method", cid=cid, method=method, **payload)
    js = browser.execute_script
    steps = [
        ("eval_js gets its args and the props of a template ref",
         [call("main_12", "eval_js", args={"extra": 10},
               script="window.__rows = inner_refs.myTableRef.data.length + extra")],
         lambda d: js("return window.__rows") == 12),
        ("eval_js calls a method a template ref exposes",
         [call("main_12", "eval_js", args={"rowIndex": 1},
               script="inner_refs.myTableRef.setCurrentRow(inner_refs.myTableRef.data[rowIndex]);")],
         lambda d: "current-row" in css(d, '[data-cid="main_12"] tr.row-1').get_attribute("class")),
        ("a call before the component is mounted waits for it",
         [call("main_99", "eval_js", args={}, script="window.__early = data.v"),
          merge(vrec("main_99", "<span>late</span>", {"v": 7}))],
         lambda d: js("return window.__early") == 7),
        ("a method of a single-file component, with the payload",
         [call("main_8", "bump", x=1)],
         lambda d: js("return window.__bumped && window.__bumped.x") == 1
         and css(d, ".sfc").text == "hi #1"),
    ]
    for what, frames, check in steps:
        backend.push(*frames)
        until(browser, check, what)


# ---------------------------------------------------------------- pages

def test_openpage_switches_pages_and_notifies_the_server(backend, browser):
    show(backend, browser, vrec("main_1", INPUT, {"text": "", "other": 0}),
         vrec("second_about_1", '<h2>About</h2>', page="second_about"),
         vrec("header_bar_1", '<div class="hb">header bar</div>', page="header_bar"))
    about = page_notice("about")
    until(browser, lambda d: css(d, '[data-cid="main_1"] input'), "the input").send_keys("kept")

    backend.push(command("openpage", pagename="about", pagetitle="About", reload=False))
    until(browser, lambda d: css(d, 'main#second_about [data-cid="second_about_1"]').text == "About"
          and not d.find_elements(By.CSS_SELECTOR, '[data-cid="main_1"]')
          and css(d, '.tw-header [data-cid="header_bar_1"]').is_displayed()
          and d.title == "About", "the about page")
    assert [m["msg"] for m in backend.wait_for(about, count=2)] == ["pageLoaded", "activate"]

    backend.push(command("openpage", pagename="main", pagetitle="", reload=False))
    until(browser, lambda d: css(d, 'main.page-main [data-cid="main_1"] input').get_attribute("value")
          == "kept", "main again, with its state")
    assert backend.wait_for(page_notice("main", "activate"))
    backend.push(command("openpage", pagename="about", pagetitle="", reload=False))
    assert [m["msg"] for m in backend.wait_for(about, count=3)] == ["pageLoaded", "activate", "activate"]
    backend.push(command("openpage", pagename="about", pagetitle="", reload=True))
    assert [m["msg"] for m in backend.wait_for(about, count=5)][3:] == ["pageLoaded", "activate"]


# ---------------------------------------------------------------- single-file components

NOTEBOX = """<template></template>
<script>
module.exports = {
  mounted() { const data = this.fetchData(); window.__boxes = (window.__boxes || 0) + 1;
    ElMessageBox.alert(data.message, data.title, {confirmButtonText: 'OK'}).then(() => {
      this.stagebridge.forwardData(this, eventname="onclose", true) }) }
}
</script>"""

TIMER = """<template><div class="timer">{{ shown }}</div></template>
<script>
module.exports = {
  data() { return { shown: 'none' } },
  computed: { data_updated() { const data = this.fetchData(); const command = data ? data.command : null;
    if (command) { this.shown = command.method + ':' + data.minutes; delete data.command;
      this.stagebridge.consume_command(this.componentId) }
    return { data, command } } }
}
</script>"""


def test_single_file_components_see_their_data_and_talk_back(backend, browser):
    show(backend, browser, sfc("main_1", NOTEBOX, {"title": "T", "message": "box message"}),
         sfc("main_2", TIMER, {"minutes": 1}))
    until(browser, lambda d: "box message" in css(d, ".el-message-box").text, "the message box")
    backend.push(merge(sfc("main_1", NOTEBOX, {"title": "T", "message": "box message"})))
    settle(backend, browser)
    assert browser.execute_script("return window.__boxes") == 1, "the component was mounted again"
    css(browser, ".el-message-box .el-button--primary").click()
    backend.wait_for(sent(type="component_event", id="main_1", event="onclose", value=True))

    for method in ("start", "stop"):
        backend.push(merge(sfc("main_2", TIMER, {"minutes": 3, "command": {"method": method}})))
        until(browser, lambda d: css(d, ".timer").text == f"{method}:3", f"the {method} command")


# ---------------------------------------------------------------- faults stay local

def test_a_broken_record_shows_an_error_box_in_its_place_only(backend, browser):
    bad_sfc = "<template><div>x</div></template><script>module.exports = {{{</script>"
    deep = '<div class=deep>{{ data.a.b.c }}</div>'
    throwing = '<el-button class=errbtn \\@click="data.nope.x = 1">{{ data.label }}</el-button>'
    show(backend, browser,
         vrec("main_1", '<p class=ok1>before</p>'),
         vrec("main_2", '<div>{{ data.x </div>'),
         vrec("main_3", deep),
         vrec("main_4", throwing, {"label": "throws"}),
         sfc("main_5", bad_sfc, {}),
         vrec("main_6", '<p class=ok2>after</p>'),
         vrec("main_7", '<el-card class=slotted>{{ data.a.b }}</el-card>'))
    until(browser, lambda d: "Template error in main_2" in css(d, '[data-cid="main_2"]').text
          and "Error in main_3" in css(d, '[data-cid="main_3"]').text
          and "Error in main_7" in css(d, '[data-cid="main_7"]').text
          and "Component error in main_5" in css(d, '[data-cid="main_5"]').text
          and css(d, ".ok1").is_displayed() and css(d, ".ok2").is_displayed()
          and css(d, ".errbtn").is_displayed(), "the error boxes and their neighbours")
    browser.execute_script("arguments[0].click()", css(browser, ".errbtn"))
    backend.push(merge(vrec("main_4", throwing, {"label": "still here"}),
                       vrec("main_3", deep, {"a": {"b": {"c": "fixed"}}})))
    until(browser, lambda d: css(d, ".errbtn").text == "still here" and css(d, ".deep").text == "fixed",
          "a handler error to keep the component and new content to clear the render error")


# ---------------------------------------------------------------- against the real server

PUSH_AFTER_TYPING_APP = r'''
import tidewell as tw


def bump(event):
    w.n = event.value


def set_text(event):
    w.text = "from python"


w = tw.vuetify('<div><el-input class="typed" v-model="data.text"></el-input>'
               '<el-button class="bump" \\@click="onserver(\'bump\', 1)">bump</el-button>'
               '<el-button class="set" \\@click="onserver(\'set\', 0)">set</el-button>'
               '<span class="n">{{ data.n }}</span></div>',
               text="", n=0, handlers={"bump": bump, "set": set_text})
'''


def test_typed_text_survives_a_push_from_python(serve_app, module_chrome):
    driver = module_chrome
    driver.get(serve_app(PUSH_AFTER_TYPING_APP))
    field = until(driver, lambda d: css(d, ".typed input"), "the input", timeout=20)
    field.send_keys("abc")
    until(driver, lambda d: field.get_attribute("value") == "abc", "the typed text")
    css(driver, ".bump").click()
    until(driver, lambda d: css(d, ".n").text == "1", "the key the handler set")
    assert field.get_attribute("value") == "abc"
    css(driver, ".set").click()
    until(driver, lambda d: field.get_attribute("value") == "from python", "the text the handler set")
