"""HTML and CSS helpers, text widgets and the embedded page component in a real browser.

Every wait is explicit and ends as soon as its condition holds.
"""
import json
from urllib.parse import parse_qs, urlparse

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import tidestream as ts
from tidewell.tw_core import main as twmain
from tidewell.tw_core.clients import config

WAIT = 20

CONTENT_APP = r'''
import tidewell as tw

tw.title("Dashboard")
tw.html('<div id="raw"><b class="raw-bold">raw</b> <i>html</i></div>')
tw.write("Some **bold** text and a slot <span id=\"note\"></span> here")
tw.anchor_point("section-2")
tw.anchor_point('x"><img id="evil" src="data:,">')
with tw.group(tag="box") as box:
    tw.html('<p id="in-group">inside</p>')
'''


def wait_for(driver, css):
    return WebDriverWait(driver, WAIT).until(
        lambda d: (d.find_elements(By.CSS_SELECTOR, css) or [False])[0])


def test_html_title_write_anchor_and_group_render(serve_app, chrome):
    driver = chrome()
    driver.get(serve_app(CONTENT_APP))
    heading = wait_for(driver, ".page-main .tw-markdown h1")
    assert heading.text == "Dashboard"
    assert wait_for(driver, "#raw b.raw-bold").text == "raw"
    assert driver.find_element(By.CSS_SELECTOR, "#raw i").text == "html"
    # markdown rendered, HTML written in the text kept as an element with its id
    assert wait_for(driver, ".tw-markdown strong").text == "bold"
    assert driver.find_element(By.CSS_SELECTOR, ".tw-markdown span#note") is not None
    anchor = wait_for(driver, "span#section-2")
    assert anchor.tag_name == "span" and anchor.text == ""
    # an id holding markup is only an id
    assert driver.execute_script(
        "const e = document.getElementById(arguments[0]); return e && e.tagName", 'x"><img id="evil" src="data:,">'
    ) == "SPAN"
    assert driver.find_elements(By.CSS_SELECTOR, "#evil, .page-main img") == []
    # the group is a box holding the html block made inside it
    inner = wait_for(driver, "#in-group")
    owner = driver.execute_script(
        "const h = arguments[0].closest('.tw-html'); const g = h.parentElement.closest('[data-cid]');"
        "return g ? [g.tagName, g.getAttribute('data-cid') !== h.getAttribute('data-cid')] : null", inner)
    assert owner == ["DIV", True] and inner.is_displayed()


NAMESPACE_APP = r'''
import tidewell as tw
from tidewell import config

tw.css(".probe { color: rgb(200, 0, 0); }", use_namespace=True)
tw.vuetify('<div class="probe" id="probe-main">main</div>')

config.cp = "header_bar"
tw.vuetify('<div class="probe" id="probe-header">header</div>')

config.cp = "second_reports/daily"
tw.css(".probe { color: rgb(0, 0, 200); }", use_namespace=True)
tw.vuetify('<div class="probe" id="probe-daily">daily</div>')
config.cp = "main"


def go():
    tw.send_message("openpage", {"pagename": "reports/daily", "pagetitle": "", "reload": False})


tw.vuetify('<div><el-button class="go" \\@click="onserver(\'click\', 1)">go</el-button></div>',
           handlers={"click": go})
'''


def color_of(driver, css):
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e && getComputedStyle(e).color", css)


def test_namespaced_css_applies_to_the_current_page_only(serve_app, chrome):
    driver = chrome()
    driver.get(serve_app(NAMESPACE_APP))
    wait_for(driver, "#probe-main")
    wait_for(driver, "#probe-header")
    WebDriverWait(driver, WAIT).until(lambda d: color_of(d, "#probe-main") == "rgb(200, 0, 0)")
    assert color_of(driver, "#probe-header") not in ("rgb(200, 0, 0)", "rgb(0, 0, 200)")

    wait_for(driver, ".go").click()
    WebDriverWait(driver, WAIT).until(lambda d: color_of(d, "#probe-daily") == "rgb(0, 0, 200)")
    assert driver.find_element(By.CSS_SELECTOR, "main").get_attribute("id") == "second_reports___daily"
    assert driver.find_elements(By.CSS_SELECTOR, "#probe-main") == []
    assert color_of(driver, "#probe-header") not in ("rgb(200, 0, 0)", "rgb(0, 0, 200)")


@pytest.fixture
def prefixes():
    """prefixes(keys) -> the selector prefix that `css` writes on each page key."""
    def make(keys):
        out = {}
        try:
            for key in keys:
                config.cp = key
                handle = ts.css("x{}", use_namespace=True)
                text = twmain.cm.components[handle.id]["content"]["html"]
                out[key] = text[len("<style>"):-len("x {}</style>")].strip()
        finally:
            twmain.cm.reset()
            config.cp = "main"
        return out
    return make


def test_namespace_selectors_are_valid_and_match_the_page_element(serve_app, chrome, prefixes):
    keys = ["main", "header_bar", "second_demo", "second_reports___daily", "second_reports/daily",
            "second_my page.v2", "second_a:b#c(1)", "second_café", "second_x\\y\"z", "second_{x}[y]"]
    selectors = prefixes(keys)
    driver = chrome()
    driver.get(serve_app("import tidewell as tw\ntw.html('<p id=\"ready\">ready</p>')\n"))
    wait_for(driver, "#ready")
    result = driver.execute_script("""
        const out = {};
        for (const [key, sel] of Object.entries(arguments[0])) {
          const el = document.createElement('section');
          if (sel.startsWith('#')) el.id = key.replaceAll('/', '___');
          else el.className = sel.slice(1);
          document.body.appendChild(el);
          let found;
          try { found = [...document.querySelectorAll(sel)].includes(el); } catch (e) { found = 'throws: ' + e.message; }
          const escaped = sel.startsWith('#') ? '#' + CSS.escape(el.id) : sel;
          out[key] = [found, escaped === sel];
          el.remove();
        }
        return out;
    """, selectors)
    assert result == {key: [True, True] for key in keys}, (selectors, result)


EMBED_PAGE = """<!doctype html>
<html><body><pre id="log"></pre>
<script>
  const log = document.getElementById('log');
  window.addEventListener('message', (e) => {
    log.textContent += JSON.stringify({origin: e.origin, data: e.data}) + '\\n';
    if (e.data && e.data.msg === 'initial_data') {
      parent.postMessage({event: 'ready', value: location.search}, location.origin);
    }
  });
</script></body></html>
"""

PLUGIN_APP = r'''
import tidewell as tw

first = tw.component({path!r}, height=120, data={{"k": [1, "two"]}}, handlers={{"ready": lambda event: first.postMessage("pong", got=event.value)}})
second = tw.component({path!r}, height=120)


def send():
    first.postMessage("resize", w=3)


tw.vuetify('<div><el-button class="send" \\@click="onserver(\'click\', 1)">send</el-button></div>',
           handlers={{"click": send}})
'''


def frame_messages(driver, index):
    text = driver.execute_script(
        "const f = document.querySelectorAll('iframe.tw-plugin')[arguments[0]];"
        "const log = f && f.contentDocument && f.contentDocument.getElementById('log');"
        "return log ? log.textContent : null", index)
    return [json.loads(line) for line in (text or "").splitlines() if line]


def test_embedded_page_receives_post_message(serve_app, chrome, tmp_path):
    page = tmp_path / "embed.html"
    page.write_text(EMBED_PAGE)
    url = serve_app(PLUGIN_APP.format(path=str(page)))
    origin = "{0.scheme}://{0.netloc}".format(urlparse(url))
    driver = chrome()
    driver.get(url)
    WebDriverWait(driver, WAIT).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "iframe.tw-plugin")) == 2)
    ids = []
    for frame in driver.find_elements(By.CSS_SELECTOR, "iframe.tw-plugin"):
        src = urlparse(frame.get_attribute("src"))
        assert "{0.scheme}://{0.netloc}".format(src) == origin and src.path.endswith("/embed.html")
        ids.append(parse_qs(src.query)["componentId"][0])
    first, second = ids

    # after loading, the first frame gets its initial data, reports "ready", and gets the answer
    expected = [
        {"origin": origin, "data": {"componentType": "plugin", "componentId": first, "msg": "initial_data",
                                    "data": {"k": [1, "two"]}}},
        {"origin": origin, "data": {"componentType": "plugin", "componentId": first, "msg": "pong",
                                    "got": f"?componentId={first}"}},
    ]
    WebDriverWait(driver, WAIT).until(lambda d: len(frame_messages(d, 0)) >= 2)
    assert frame_messages(driver, 0) == expected

    wait_for(driver, ".send").click()
    expected.append({"origin": origin, "data": {"componentType": "plugin", "componentId": first,
                                                "msg": "resize", "w": 3}})
    WebDriverWait(driver, WAIT).until(lambda d: len(frame_messages(d, 0)) >= 3)
    assert frame_messages(driver, 0) == expected
    # the other frame got nothing: every message went to its own component's frame only
    assert frame_messages(driver, 1) == [] and second != first
