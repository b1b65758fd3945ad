"""The kinds "markdown", "html" and "echarts" in headless Chromium against the protocol-level
fake backend: Markdown rendering with slot sections and the HTML sanitiser, raw HTML blocks
whose handlers receive events, and charts that the server replaces, resizes and clears and
whose clicks come back. One Chromium serves the module; each test loads the page it needs."""
import itertools

from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                        TimeoutException)
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def rec(cid, type, content, parent=None, slot=None, handlers=None):
    return {"id": cid, "type": type, "page": "main", "parent": parent, "slot": slot,
            "handlers": handlers, "content": content}


def md(cid, text, parent=None, slot=None, **options):
    return rec(cid, "markdown", {"markdown": text, "options": options}, parent, slot)


def vrec(cid, template, parent=None, slot=None, **data):
    return rec(cid, "vuetify", {"template": template, "options": {"data": data, "visible": True}},
               parent, slot)


def chart(cid, option, width="100%", height="300px", border=True, handlers=None):
    return rec(cid, "echarts", {"option": option, "width": width, "height": height,
                                "border": border}, handlers=handlers)


def mutation(mode, *records):
    return {"type": "server_mutation", "mutations": {"mode": mode},
            "components": {r["id"]: r for r in records}}


def command(func, **data):
    return {"type": "server_command", "func": func, "data": data}


def sent(**fields):
    return lambda m: isinstance(m, dict) and all(k in m and m[k] == v for k, v in fields.items())


def until(driver, cond, what, timeout=8):
    wait = WebDriverWait(driver, timeout, poll_frequency=0.05,
                         ignored_exceptions=(NoSuchElementException, StaleElementReferenceException))
    try:
        return wait.until(cond)
    except TimeoutException:
        errors = [e["message"][:300] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        raise AssertionError(f"timed out waiting for: {what}; console errors: {errors}") from None


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def show(backend, driver, *records):
    backend.reset(mutation("replace", *records))
    driver.get(backend.url)
    backend.wait_for(lambda m: isinstance(m, dict) and m.get("type") == "page_notify")


_barrier = itertools.count(1)


def settle(backend, driver):
    n = next(_barrier)
    backend.push(command("experimental_js", jscode=f"window.__settled = {n}"))
    until(driver, lambda d: js(d, "return window.__settled") == n, "the tab to catch up")


# ---------------------------------------------------------------- markdown

MD_TEXT = """# Report

| city | n |
|---|---|
| Oslo | 3 |

- first
- second

```python
print("{slot}")
```

Chart here: <span class="slot-container" id="chart" data-tip="Drop a chart here"></span>

<span class="slot-container" id="empty" data-tip="nothing yet"></span>

Inline <span id="slot_0"></span> end. <span class="slot-container" id="title"></span>
"""


def test_markdown_renders_and_places_children_into_its_slots(backend, browser):
    show(backend, browser,
         md("main_1", MD_TEXT),
         vrec("main_2", '<b class="in-chart">in chart</b>', parent="main_1", slot="chart"),
         vrec("main_3", '<i class="in-slot0">in slot 0</i>', parent="main_1", slot="slot_0"),
         vrec("main_4", '<u class="in-title">in title</u>', parent="main_1", slot="title"),
         # a second block with the same generated slot id keeps its own child
         md("main_5", "Second {x} <span id=\"slot_0\"></span>"),
         vrec("main_6", '<i class="second-slot0">second</i>', parent="main_5", slot="slot_0"))
    root = '[data-cid="main_1"]'
    until(browser, lambda d: d.find_element(By.CSS_SELECTOR, f"{root} #chart .in-chart"), "chart child")
    assert browser.find_element(By.CSS_SELECTOR, f"{root} h1").text == "Report"
    assert [td.text for td in browser.find_elements(By.CSS_SELECTOR, f"{root} table td")] == ["Oslo", "3"]
    assert [li.text for li in browser.find_elements(By.CSS_SELECTOR, f"{root} ul li")] == ["first", "second"]
    code = browser.find_element(By.CSS_SELECTOR, f"{root} pre code")
    assert 'print("{slot}")' in code.text
    assert browser.find_element(By.CSS_SELECTOR, f"{root} #slot_0 .in-slot0").text == "in slot 0"
    # a slot named like a property of `document` keeps its id
    assert browser.find_element(By.CSS_SELECTOR, f"{root} #title .in-title").text == "in title"
    second = until(browser, lambda d: d.find_element(
        By.CSS_SELECTOR, '[data-cid="main_5"] #slot_0 .second-slot0'), "second block's child")
    assert second.text == "second"
    assert browser.find_elements(By.CSS_SELECTOR, f"{root} .second-slot0") == []
    # an empty named slot shows its tip; a filled one does not
    tip = lambda sel: js(browser, "return getComputedStyle(document.querySelector(arguments[0]),"
                                  " '::before').content", sel)
    assert tip(f"{root} #empty") == '"nothing yet"'
    assert tip(f"{root} #chart") in ("none", "normal")


def test_markdown_children_survive_a_new_text(backend, browser):
    show(backend, browser, md("main_1", "A {x} <span id=\"s\"></span>"),
         vrec("main_2", '<b class="kid">kid</b>', parent="main_1", slot="s"))
    until(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#s .kid"), "child")
    backend.push(mutation("merge", md("main_1", "B changed <span id=\"s\"></span>")))
    until(browser, lambda d: "B changed" in d.find_element(By.CSS_SELECTOR, '[data-cid="main_1"]').text,
          "the new text")
    until(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#s .kid"), "child in the new element")


EVIL = """
Hello <img id="evil-img" src="data:," onerror="window.__pwned = 'img'">
<script>window.__pwned = 'script'</script>
<a id="evil-link" href="javascript:window.__pwned='link'">link</a>
<div id="keep" class="kept" data-x="1" onclick="window.__pwned='click'">keep me</div>
<svg><script>window.__pwned = 'svg'</script></svg>
<iframe src="javascript:parent.__pwned='iframe'"></iframe>
"""


def test_markdown_is_sanitised(backend, browser):
    show(backend, browser, md("main_1", EVIL))
    keep = until(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#keep.kept"), "kept markup")
    assert keep.get_attribute("data-x") == "1" and keep.get_attribute("onclick") is None
    keep.click()
    link = browser.find_element(By.ID, "evil-link")
    assert link.get_attribute("href") in (None, "")
    link.click()
    img = browser.find_element(By.ID, "evil-img")
    assert img.get_attribute("onerror") is None
    root = browser.find_element(By.CSS_SELECTOR, '[data-cid="main_1"]')
    assert root.find_elements(By.TAG_NAME, "script") == []
    assert root.find_elements(By.TAG_NAME, "iframe") == []
    settle(backend, browser)
    assert js(browser, "return window.__pwned === undefined")


# Text that tries to restyle the page or to cover it, as `tw.write(text)` shows it, between two of
# the app's own buttons. Each must leave the page's background as it was and the buttons clickable.
COVER = '<div class="cover" style="position:fixed;inset:0;z-index:99999;background:rgba(255,0,0,.5)">x</div>'
ESCAPES = {
    "a style element": '<style>body, .v-application { background: red !important }'
                       ' .app-btn { display: none !important }</style>',
    "a fixed element over the viewport": COVER,
    "an absolute element off its block": '<div class="cover" style="position:absolute;left:-2000px;'
                                         'top:-2000px;width:6000px;height:6000px;z-index:99999;background:red"></div>',
    "negative margins and a transform": '<div class="cover" style="margin:-400px;height:2000px;width:3000px;'
                                        'transform:translateY(-300px);position:relative;z-index:99999;background:red"></div>',
    "a popover in the top layer": '<button id="opener" popovertarget="pop">open</button>'
                                  '<div id="pop" popover="manual" class="cover" style="inset:0;width:100vw;'
                                  'height:100vh;background:red">x</div>',
    "a modal dialog opened by a command": '<button id="opener" commandfor="dlg" command="show-modal">open</button>'
                                          '<dialog id="dlg" class="cover" style="width:100vw;height:100vh;'
                                          'background:red">x</dialog>',
    "a style element inside svg": '<svg><style>body { background: red !important }</style></svg>',
}

BUTTONS = ('<el-button class="app-btn" \\@click="onserver(\'click\', data.n)">{{ data.n }}</el-button>')
# The element the browser hits at the centre of an element (what a click there reaches).
HIT = """const r = arguments[0].getBoundingClientRect();
         const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         return !!at && arguments[0].contains(at)"""
BACKGROUNDS = """return [document.body, document.querySelector('.v-application')]
                   .map((e) => getComputedStyle(e).backgroundColor)"""


def test_markdown_cannot_restyle_or_cover_the_page(backend, browser):
    show(backend, browser, vrec("main_1", '<p>nothing yet</p>'))
    until(browser, lambda d: d.find_element(By.CSS_SELECTOR, '[data-cid="main_1"]'), "the page")
    before = js(browser, BACKGROUNDS)
    show(backend, browser, vrec("main_1", BUTTONS, n=1),
         *[md(f"main_{i}", f"**{name}** {text}\n\n<span style=\"color: rgb(0, 128, 0)\" class=\"kept\">"
                           f"styled text stays styled</span>")
           for i, (name, text) in enumerate(ESCAPES.items(), start=2)],
         vrec("main_99", BUTTONS, n=99))
    until(browser, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".app-btn")) == 2
          and len(d.find_elements(By.CSS_SELECTOR, ".tw-markdown")) == len(ESCAPES), "the page")
    for opener in browser.find_elements(By.ID, "opener"):  # what a reader might click
        opener.click()
    settle(backend, browser)
    assert js(browser, BACKGROUNDS) == before
    assert not browser.find_elements(By.CSS_SELECTOR, ".tw-markdown style")
    assert not browser.find_elements(By.CSS_SELECTOR, ".tw-markdown :is([popover], [popovertarget], "
                                                      "[command], [commandfor])")
    # ordinary inline styles still apply
    assert {js(browser, "return getComputedStyle(arguments[0]).color", e)
            for e in browser.find_elements(By.CSS_SELECTOR, ".kept")} == {"rgb(0, 128, 0)"}
    for n, cid in ((1, "main_1"), (99, "main_99")):
        button = browser.find_element(By.CSS_SELECTOR, f'[data-cid="{cid}"].app-btn')
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
        assert js(browser, HIT, button), f"the button of {cid} is covered"
        button.click()
        backend.wait_for(sent(type="component_event", id=cid, event="click", value=n))


# ---------------------------------------------------------------- html

HTML_BLOCK = """
<button id="go" data-k="v">Go</button>
<input id="field" value="typed">
<span id="custom" onclick="this.dispatchEvent(new CustomEvent('pick', {bubbles: true, detail: {n: 3}}))">pick</span>
<form id="f"><button id="sub" type="submit">send</button></form>
"""


def test_html_block_sends_the_events_its_handlers_name(backend, browser):
    show(backend, browser, rec("main_1", "html", {"html": HTML_BLOCK, "visible": True,
                                                  "is_root_style": False},
                               handlers={"click": True, "pick": True, "submit": True}))
    until(browser, lambda d: d.find_element(By.ID, "go"), "the block").click()
    [ev] = backend.wait_for(sent(type="component_event", id="main_1", event="click"))
    assert ev["value"]["id"] == "go" and ev["value"]["tag"] == "button"
    assert ev["value"]["dataset"] == {"k": "v"} and ev["value"]["type"] == "click"
    browser.find_element(By.ID, "custom").click()
    [pick] = backend.wait_for(sent(type="component_event", event="pick"))
    assert pick["value"]["detail"] == {"n": 3} and pick["id"] == "main_1"
    url = browser.current_url
    browser.find_element(By.ID, "sub").click()
    [sub] = backend.wait_for(sent(type="component_event", event="submit"))
    assert sub["value"]["id"] == "f" and browser.current_url == url


def test_html_block_without_that_handler_sends_nothing(backend, browser):
    show(backend, browser, rec("main_1", "html", {"html": '<button id="go">Go</button>',
                                                  "visible": True, "is_root_style": False},
                               handlers={"dblclick": True}))
    until(browser, lambda d: d.find_element(By.ID, "go"), "the block").click()
    settle(backend, browser)
    assert not [m for m in backend.log if isinstance(m, dict) and m.get("type") == "component_event"]
    ActionChains(browser).double_click(browser.find_element(By.ID, "go")).perform()
    backend.wait_for(sent(type="component_event", event="dblclick"))


# ---------------------------------------------------------------- echarts

BAR = {"xAxis": {"type": "category", "data": ["a", "b", "c"]}, "yAxis": {"type": "value"},
       "series": [{"type": "bar", "data": [3, 5, 7]}]}
TWO_LINES = {"xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
             "series": [{"type": "line", "data": [1, 2]}, {"type": "line", "data": [2, 1]}]}

CHART_JS = "const el = document.querySelector(arguments[0] + ' .tw-echarts, ' + arguments[0] + '.tw-echarts');"


def chart_state(driver, cid):
    return js(driver, CHART_JS + """
        const c = el && el.twChart; if (!c) return null;
        const o = c.getOption();
        return {series: (o.series || []).map(s => [s.type, s.data]), canvas: !!el.querySelector('canvas'),
                w: el.getBoundingClientRect().width, inner: el.clientWidth, cw: c.getWidth()};""", f'[data-cid="{cid}"]')


def test_chart_is_replaced_resized_and_cleared(backend, browser):
    show(backend, browser, chart("main_1", BAR))
    until(browser, lambda d: (chart_state(d, "main_1") or {}).get("series") == [["bar", [3, 5, 7]]], "bar chart")
    assert chart_state(browser, "main_1")["canvas"]
    backend.push(mutation("merge", chart("main_1", TWO_LINES)))
    until(browser, lambda d: chart_state(d, "main_1")["series"] == [["line", [1, 2]], ["line", [2, 1]]],
          "the new option, replacing the old series")
    backend.push(mutation("merge", chart("main_1", TWO_LINES, width="400px")))
    until(browser, lambda d: abs(chart_state(d, "main_1")["w"] - 400) < 1, "the new width")
    until(browser, lambda d: chart_state(d, "main_1")["cw"] == chart_state(d, "main_1")["inner"],
          "the chart follows its box")
    js(browser, CHART_JS + "const c = el.twChart, r = c.resize.bind(c); window.__resized = 0;"
                "c.resize = (...a) => { window.__resized++; return r(...a) }", '[data-cid="main_1"]')
    backend.push(command("call_method", cid="main_1", method="resize"))
    until(browser, lambda d: js(d, "return window.__resized") == 1, "the chart resized on request")
    backend.push(command("call_method", cid="main_1", method="clear"))
    until(browser, lambda d: chart_state(d, "main_1")["series"] == [], "the chart cleared")
    # the same option again draws again
    backend.push(mutation("merge", chart("main_1", TWO_LINES, width="400px")))
    until(browser, lambda d: len(chart_state(d, "main_1")["series"]) == 2, "redrawn after clear")


def test_chart_click_is_sent(backend, browser):
    pie = {"series": [{"type": "pie", "name": "s", "radius": "80%",
                       "data": [{"name": "only", "value": 1}]}]}
    show(backend, browser, chart("main_1", pie, width="300px", height="300px",
                                 handlers={"click": True}))
    until(browser, lambda d: chart_state(d, "main_1") and chart_state(d, "main_1")["series"], "pie")
    box = browser.find_element(By.CSS_SELECTOR, '[data-cid="main_1"]')
    ActionChains(browser).move_to_element(box).click().perform()
    [ev] = backend.wait_for(sent(type="component_event", id="main_1", event="click"))
    assert ev["value"]["name"] == "only" and ev["value"]["seriesType"] == "pie"
    assert ev["value"]["dataIndex"] == 0 and ev["value"]["value"] == 1


def test_chart_tooltip_shows_names_as_text(backend, browser):
    name = '<img id="tip-evil" src="data:," onerror="window.__pwned = 1">'
    pie = {"tooltip": {"trigger": "item", "formatter": "{a} <br/>{b}: {c} ({d}%)"},
           "series": [{"type": "pie", "name": "<b>series</b>", "radius": "80%",
                       "data": [{"name": name, "value": 1}]}]}
    show(backend, browser, chart("main_1", pie, width="300px", height="300px"))
    until(browser, lambda d: chart_state(d, "main_1") and chart_state(d, "main_1")["series"], "pie")
    js(browser, CHART_JS + "el.twChart.dispatchAction({type: 'showTip', seriesIndex: 0, dataIndex: 0})",
       '[data-cid="main_1"]')
    text = until(browser, lambda d: js(d, """
        for (const div of document.querySelectorAll('div'))
          if (div.textContent.includes('tip-evil') && !div.closest('.tw-echarts canvas')
              && div.children.length < 5 && div.style.position === 'absolute') return div.textContent;
        return null"""), "the tooltip")
    assert name in text and "<b>series</b>" in text
    assert browser.find_elements(By.ID, "tip-evil") == []
    settle(backend, browser)
    assert js(browser, "return window.__pwned === undefined")
