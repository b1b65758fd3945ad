"""Pages, show/hide and `when` in a real browser: a served app with a `pages/`
folder beside it, driven through headless Chromium.

- A button whose handler calls `tw.openpage("about")` opens the about page;
  the page module's `onPageLoad` builds its widget there.  `openpage` with
  reload drops the page's records and the hook builds them anew.
- `show`/`hide` with `batch_process` from a handler; the batch of one browser
  never reaches another.
- A `when` block's content shows only while its condition holds.
"""
from selenium.webdriver.common.by import By

from conftest import page_key, shown, texts, wait_until

WAIT = 20  # seconds; every wait is explicit and ends as soon as its condition holds

APP = r'''
import tidewell as tw

with tw.sidebar(position="left", shared=True):
    tw.vuetify('<div class="side-note">Pages</div>')


def button(name, handler):
    tw.vuetify('<div><el-button class="btn-' + name + '" \\@click="onserver(\'click\')">'
               + name + '</el-button></div>', handlers={"click": handler})


status = tw.vuetify('<div class="status">{{ data.text }}</div>', text="idle")
target = tw.vuetify('<div class="target">target</div>', style="color: green;")

flags = {"on": False}
with tw.when(lambda: flags["on"]):
    tw.vuetify('<div class="when-content">shown while on</div>')


def go_about():
    tw.openpage("about")


def hide_now():
    tw.hide(target)
    tw.batch_process()
    status.text = "hidden"


def show_now():
    tw.show(target)
    tw.batch_process()
    status.text = "shown"


def hide_later():
    tw.hide(target)          # noted in this session's batch only
    status.text = "noted"


def flush():
    tw.batch_process()
    status.text = "flushed"


def toggle():
    flags["on"] = not flags["on"]
    status.text = "on" if flags["on"] else "off"


button("about", go_about)
button("hide", hide_now)
button("show", show_now)
button("hide-later", hide_later)
button("flush", flush)
button("toggle", toggle)
'''

ABOUT = r'''
import tidewell as tw

loads = 0


def home():
    tw.openpage("main")


def again():
    tw.openpage("about", reload=True)


def onPageLoad():
    global loads
    loads += 1
    tw.vuetify('<div class="about-text">{{ data.text }}</div>', text=f"about, load {loads}")
    tw.vuetify('<div><el-button class="btn-home" \\@click="onserver(\'click\')">home</el-button></div>',
               handlers={"click": home})
    tw.vuetify('<div><el-button class="btn-again" \\@click="onserver(\'click\')">again</el-button></div>',
               handlers={"click": again})
'''


def serve(serve_app, tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    (pages / "about.py").write_text(ABOUT)
    return serve_app(APP)


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT, lambda d: f"page: {page_key(d)!r}, status: "
                      f"{texts(d, '.status')}, about: {texts(d, '.about-text')}")


def open_app(driver, url):
    driver.get(url)
    wait(driver, lambda d: texts(d, ".status") == ["idle"] and texts(d, ".btn-toggle") == ["toggle"],
         "the main page")


def click(driver, name):
    def press(d):
        found = d.find_elements(By.CSS_SELECTOR, f".btn-{name}")
        if not found:
            return False
        found[0].click()
        return True

    wait(driver, press, f"button {name}")


def status_is(driver, text):
    wait(driver, lambda d: texts(d, ".status") == [text], f"status {text!r}")


def target_displayed(driver):
    return shown(driver, ".target")


def test_a_handler_opens_a_page_that_its_hook_builds(serve_app, chrome, tmp_path):
    url = serve(serve_app, tmp_path)
    driver = chrome()
    open_app(driver, url)
    assert page_key(driver) == "main" and texts(driver, ".side-note") == ["Pages"]

    click(driver, "about")
    wait(driver, lambda d: texts(d, "main#second_about .about-text") == ["about, load 1"], "the about page")
    assert page_key(driver) == "second_about"
    assert not driver.find_elements(By.CSS_SELECTOR, ".target")          # the main page is not shown
    assert texts(driver, ".side-note") == ["Pages"]                       # the shared sidebar is

    # openpage with reload: the page's records are dropped and its hook builds them anew
    click(driver, "again")
    wait(driver, lambda d: texts(d, ".about-text") == ["about, load 2"], "the rebuilt about page")
    assert len(driver.find_elements(By.CSS_SELECTOR, ".btn-again")) == 1

    click(driver, "home")
    wait(driver, lambda d: page_key(d) == "main" and target_displayed(d), "the main page again")
    assert not driver.find_elements(By.CSS_SELECTOR, ".about-text")


def test_show_and_hide_from_a_handler(serve_app, chrome, tmp_path):
    url = serve(serve_app, tmp_path)
    driver = chrome()
    open_app(driver, url)
    assert target_displayed(driver)
    for name, shown in (("hide", False), ("show", True), ("hide", False)):
        click(driver, name)
        status_is(driver, "hidden" if not shown else "shown")
        wait(driver, lambda d: target_displayed(d) is shown, f"target shown={shown}")
    # the record arrives with the style that hide wrote, which rules from then on
    style = "return document.querySelector('.target').getAttribute('style') || ''"
    wait(driver, lambda d: "color: green" in d.execute_script(style) and "display: none" in d.execute_script(style),
         "the record's style")


def test_one_browsers_batch_never_reaches_another(serve_app, chrome, tmp_path):
    url = serve(serve_app, tmp_path)
    first, second = chrome(), chrome()
    open_app(first, url)
    open_app(second, url)
    click(first, "hide-later")                 # noted in the first session's batch, not sent
    status_is(first, "noted")
    click(second, "flush")                     # sends the second session's (empty) batch
    status_is(second, "flushed")
    assert target_displayed(second)
    click(first, "flush")
    status_is(first, "flushed")
    wait(first, lambda d: not target_displayed(d), "the first browser's target hidden")
    assert target_displayed(second)


def test_a_when_block_shows_only_while_its_condition_holds(serve_app, chrome, tmp_path):
    url = serve(serve_app, tmp_path)
    driver = chrome()
    open_app(driver, url)

    assert len(texts(driver, ".when-content")) == 1 and not shown(driver, ".when-content")
    for expected in ("on", "off", "on"):
        click(driver, "toggle")
        status_is(driver, expected)
        wait(driver, lambda d: shown(d, ".when-content") is (expected == "on"), f"when content {expected}")
