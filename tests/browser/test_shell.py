"""The app shell in a real browser, on the widget gallery: pages are addresses (Back, Forward,
reload, a shared link, an unknown page), the menu in the tab order, the phone layout (no
sideways scroll, the drawer), busy feedback, dark mode; and on small apps of their own
`tw run --reload`, a forced colour scheme and a handler's parameter-count line.  Screenshots of
every gallery page at 1280 and 390 px wide are kept in build/screenshots/."""
import os
import time

import pytest

from conftest import ROOT, free_port, page_key, run_server, serve_gallery, stop_server, texts, wait_until

WAIT = 20
SHOTS = os.path.join(ROOT, "build", "screenshots")

ROWS = ("return [...document.querySelectorAll('.tw-sidebar .myitem')].map((e) => "
        "[e.textContent.trim(), e.getAttribute('aria-current'), e.getAttribute('href')])")
SIDEWAYS = "return document.documentElement.scrollWidth - document.documentElement.clientWidth"


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT,
                      lambda d: f"page {page_key(d)!r}, url {d.current_url}, rows {d.execute_script(ROWS)}")


def content(driver):
    return driver.execute_script(
        "const m = document.querySelector('main[data-page] .tw-page-content'); return m ? m.innerText : ''")


def current(driver):
    return [label for label, cur, _ in driver.execute_script(ROWS) if cur == "page"]


def warnings(driver):
    return [e["message"] for e in driver.get_log("browser")]


@pytest.fixture(scope="module")
def gallery(tmp_path_factory):
    yield from serve_gallery(tmp_path_factory.mktemp("gallery"))


@pytest.fixture
def d(module_chrome):
    module_chrome.set_window_size(1280, 900)
    module_chrome.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    module_chrome.get_log("browser")   # drop what earlier tests left
    return module_chrome


def open_app(driver, url):
    driver.get(url)
    wait(driver, lambda d: len(d.execute_script(ROWS)) > 3 and current(d), "the gallery menu")


def test_pages_are_addresses(gallery, d):
    url, _ = gallery
    open_app(d, url)
    assert current(d) == ["Home"]
    rows = {label: href for label, _, href in d.execute_script(ROWS)}
    assert rows["Charts"].endswith("/#/charts") and rows["Home"] == "/"
    for label, key in (("Text", "second_text"), ("Charts", "second_charts"), ("Inputs", "second_inputs")):
        d.find_element("link text", label).click()
        wait(d, lambda d: page_key(d) == key and current(d) == [label], f"the page {label}")
        assert d.current_url == url + "#/" + key.removeprefix("second_")
    d.back()
    wait(d, lambda d: page_key(d) == "second_charts" and current(d) == ["Charts"], "Back: charts")
    d.back()
    wait(d, lambda d: page_key(d) == "second_text", "Back: text")
    d.forward()
    wait(d, lambda d: page_key(d) == "second_charts" and d.current_url.endswith("#/charts"), "Forward")
    # a reload opens the page of the address, its page hook run as on a click
    d.refresh()
    wait(d, lambda d: page_key(d) == "second_charts" and current(d) == ["Charts"] and
         "Charts" in content(d), "the reloaded charts page")
    # a shared link, opened in a new tab
    d.switch_to.new_window("tab")
    try:
        d.get(url + "#/inputs")
        wait(d, lambda d: page_key(d) == "second_inputs" and "button" in content(d).lower(), "the shared link")
    finally:
        d.close()
        d.switch_to.window(d.window_handles[0])
    # an address naming no page: the first page, and a console line
    d.get(url + "#/no-such-page")
    wait(d, lambda d: page_key(d) == "main" and current(d) == ["Home"], "the first page")
    wait(d, lambda d: d.current_url == url, "the address of the first page")
    assert any("no-such-page" in m and "first page" in m for m in warnings(d))


def test_tab_reaches_every_menu_row(gallery, d):
    url, _ = gallery
    open_app(d, url)
    labels = [label for label, _, _ in d.execute_script(ROWS)]
    d.execute_script("document.activeElement && document.activeElement.blur(); window.focus()")
    body = d.find_element("tag name", "body")
    reached = []
    for _ in range(len(labels) + 30):
        body.send_keys("\ue004") if not reached else d.switch_to.active_element.send_keys("\ue004")
        el = d.switch_to.active_element
        if "myitem" in (el.get_attribute("class") or ""):
            reached.append(el.text.strip())
            # a visible focus ring
            assert d.execute_script("return getComputedStyle(arguments[0]).outlineStyle", el) != "none"
            assert d.execute_script("return getComputedStyle(arguments[0]).cursor", el) == "pointer"
        if reached and "myitem" not in (el.get_attribute("class") or ""):
            break
    assert reached == labels
    # Enter on a focused row opens its page
    d.switch_to.active_element.send_keys("\ue004")
    rows = d.find_elements("css selector", ".tw-sidebar .myitem")
    rows[1].send_keys("\ue007")
    wait(d, lambda d: current(d) == [labels[1]], "the row opened by Enter")


def test_phone_layout_and_screenshots(gallery, d):
    url, log = gallery
    os.makedirs(SHOTS, exist_ok=True)
    open_app(d, url)
    pages = [(label, href) for label, _, href in d.execute_script(ROWS)]
    for width, height in ((1280, 900), (390, 844)):
        d.set_window_size(width, height)
        for label, href in pages:
            d.get(url + (href[1:] if href.startswith("/#") else ""))
            key = "main" if href == "/" else "second_" + href.split("#/")[1]
            wait(d, lambda d: page_key(d) == key and content(d).strip(), f"{label} at {width} px")
            time.sleep(0.6)   # charts and lazy components settle
            assert d.execute_script(SIDEWAYS) <= 0, f"{label} scrolls sideways at {width} px"
            name = label.lower().replace(" ", "-")
            d.save_screenshot(os.path.join(SHOTS, f"{name}-{width}.png"))
    # at phone width the menu is a drawer behind a button
    d.set_window_size(390, 844)
    d.get(url)
    wait(d, lambda d: current(d) == ["Home"], "the first page at 390 px")
    toggle = d.find_element("css selector", ".tw-drawer-toggle")
    assert toggle.is_displayed() and not d.find_element("css selector", ".tw-side--left").is_displayed()
    toggle.click()
    wait(d, lambda d: d.find_element("link text", "Charts").is_displayed(), "the open drawer")
    assert toggle.get_attribute("aria-expanded") == "true"
    d.find_element("link text", "Charts").click()
    wait(d, lambda d: page_key(d) == "second_charts" and
         not d.find_element("css selector", ".tw-side--left").is_displayed(), "charts, drawer closed")
    with open(log) as f:
        assert "Traceback" not in f.read()


BUSY = ("return [!!document.querySelector('.tw-progress'), "
        "[...document.querySelectorAll('.el-button.is-loading')].map((b) => b.innerText.trim())]")


def test_busy_feedback_and_dark_mode(gallery, d):
    url, _ = gallery
    d.get(url + "#/shell")
    wait(d, lambda d: "Run a 2 s handler" in content(d), "the app shell page")
    # a fast handler shows no bar
    d.find_element("xpath", "//button[contains(., 'Follow the system')]").click()
    seen = False
    end = time.monotonic() + 1.0
    while time.monotonic() < end:
        seen = seen or d.execute_script(BUSY)[0]
        time.sleep(0.05)
    assert not seen
    # a slow one: the bar and the button's loading state until its answer, then neither
    d.find_element("xpath", "//button[contains(., 'Run a 2 s handler')]").click()
    start = time.monotonic()
    wait(d, lambda d: d.execute_script(BUSY) == [True, ["Run a 2 s handler"]], "the busy feedback")
    assert time.monotonic() - start < 1.5
    wait(d, lambda d: "finished at" in content(d) and d.execute_script(BUSY) == [False, []], "the answer")

    # dark mode follows the system's scheme
    dark = "return [document.documentElement.classList.contains('dark'), " \
           "!!document.querySelector('.v-application.v-theme--dark')]"
    assert d.execute_script(dark) == [False, False]
    d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                      {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    wait(d, lambda d: d.execute_script(dark) == [True, True], "dark mode")
    bg = d.execute_script("return getComputedStyle(document.querySelector('.v-application')).backgroundColor")
    assert bg != "rgb(255, 255, 255)"
    d.set_window_size(1280, 900)
    d.save_screenshot(os.path.join(SHOTS, "app-shell-dark-1280.png"))
    # the page's switch forces light while the system is dark
    d.find_element("css selector", ".el-switch").click()   # on: dark
    d.find_element("css selector", ".el-switch").click()   # off: light
    wait(d, lambda d: d.execute_script(dark) == [False, False], "light forced")


# ---------------------------------------------------------------- apps of their own

APP = r'''import tidewell as tw
tw.vuetify('<div class="version">version {n}</div>')

def three(a, b, c):
    pass

tw.button("three", onclick=three)
tw.vuetify('<button class="raw-three" \\@click="onserver(\'click\')">raw three</button>', handlers={"click": three})
'''


@pytest.fixture(scope="module")
def reloading(tmp_path_factory):
    folder = tmp_path_factory.mktemp("reloading")
    app = folder / "app.py"
    app.write_text(APP.replace("{n}", "1"))
    port = free_port()
    log = str(folder / "server.log")
    proc = run_server(app, port, log, ["--reload", "--theme", "dark"])
    try:
        yield f"http://127.0.0.1:{port}/", app, log
    finally:
        stop_server(proc)


def log_text(log):
    with open(log) as f:
        return f.read()


def test_reload_on_save_and_recovery(reloading, d):
    url, app, log = reloading
    d.get(url)
    wait(d, lambda d: texts(d, ".version") == ["version 1"], "version 1")
    # a forced scheme wins over the system's
    assert d.execute_script("return document.documentElement.classList.contains('dark')")
    app.write_text(APP.replace("{n}", "2"))
    start = time.monotonic()
    wait(d, lambda d: texts(d, ".version") == ["version 2"], "version 2 after the save")
    assert time.monotonic() - start < 5
    app.write_text("import tidewell as tw\ntw.vuetify('<div>broken'\n")
    wait(d, lambda d: "Script error" in d.execute_script(
        "return [...document.querySelectorAll('.el-notification')].map((n) => n.innerText).join(' ')"),
        "the script error in the page")
    assert "does not compile" in log_text(log) and "SyntaxError" in log_text(log)
    assert texts(d, ".version") == ["version 2"]          # the last good version stays
    app.write_text(APP.replace("{n}", "3"))
    wait(d, lambda d: texts(d, ".version") == ["version 3"], "version 3 after the mend")
    # the mended error's notice went with the old session
    wait(d, lambda d: "Script error" not in d.execute_script(
        "return [...document.querySelectorAll('.el-notification')].map((n) => n.innerText).join(' ')"),
        "the script error's notice closed")


def test_parameter_count_line(reloading, d):
    url, app, log = reloading
    d.get(url)
    wait(d, lambda d: d.find_elements("xpath", "//button[contains(., 'three')]"), "the button")
    # a widget's handler: none or the event; a handler of the event dispatcher: also (state, value)
    for css, rule in ((".el-button", "takes none or the event"),
                      (".raw-three", "takes none, the event, or the session state and the value")):
        d.find_element("css selector", css).click()
        wait(d, lambda d: rule in log_text(log), f"the parameter-count line of {css}")
        line = next(x for x in log_text(log).splitlines() if rule in x)
        assert f"event handler three ({app}:4) takes 3 parameters and is not called" in line
    # one error that says the rule, never the chained TypeErrors of the tries
    assert "During handling of the above exception" not in log_text(log)


SLOW_START = r'''import time
import tidewell as tw
tw.vuetify('<div class="early">made first</div>')
time.sleep(1.5)
tw.vuetify('<div class="late">made after 1.5 s</div>')
'''


def test_a_long_first_run_shows_what_it_made_so_far(serve_app, d):
    url = serve_app(SLOW_START)
    d.get(url)
    start = time.monotonic()
    wait(d, lambda d: texts(d, ".early") == ["made first"], "the widget made before the slow part")
    assert not texts(d, ".late") and time.monotonic() - start < 1.4
    wait(d, lambda d: texts(d, ".late") == ["made after 1.5 s"] and texts(d, ".early") == ["made first"],
         "the full page")
