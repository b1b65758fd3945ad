"""The app shell in a real browser, on small apps of its own: the address of a page that has no
menu row (a hidden page opened by `openpage`, then reloaded; an app without a menu; a name of no
page), and busy feedback that follows every event (two slow handlers at once, a switch redrawn
while its handler runs)."""
import time

import pytest

from conftest import page_key, serve_source, wait_until

WAIT = 20

APP = r'''import time
import tidewell as tw
from tw_modules.menu import create_sidebar

create_sidebar()
tw.button("Open the hidden page", onclick=lambda: tw.openpage("secret"))


def one_second():
    time.sleep(1.0)


def two_seconds():
    time.sleep(2.0)


def slow_switch(event):
    time.sleep(1.5)


tw.button("One second", onclick=one_second)
tw.button("Two seconds", onclick=two_seconds)
tw.switch(onchange=slow_switch)
'''

ABOUT = """'''
title: About
'''
import tidewell as tw


def onPageLoad():
    tw.text("the about page")
"""

SECRET = """'''
title: Secret
hidden: true
'''
import tidewell as tw


def onPageLoad():
    tw.text("the secret page")
"""


@pytest.fixture(scope="module")
def app(tmp_path_factory):
    folder = tmp_path_factory.mktemp("shellapp")
    (folder / "pages").mkdir()
    (folder / "pages" / "about.py").write_text(ABOUT)
    (folder / "pages" / "secret.py").write_text(SECRET)
    for url in serve_source(folder, APP):
        yield url + "/"


@pytest.fixture
def d(module_chrome):
    module_chrome.set_window_size(1280, 900)
    module_chrome.get_log("browser")   # drop what earlier tests left
    return module_chrome


def content(driver):
    return driver.execute_script(
        "const m = document.querySelector('main[data-page] .tw-page-content'); return m ? m.innerText : ''")


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT,
                      lambda d: f"page {page_key(d)!r}, url {d.current_url}, content {content(d)[:200]!r}")


def on_page(key, text):
    return lambda d: page_key(d) == key and text in content(d)


def test_a_hidden_page_reloads_and_an_unknown_one_shows_the_first(app, d):
    d.get(app)
    wait(d, lambda d: d.find_elements("link text", "About"), "the menu")
    assert not d.find_elements("link text", "Secret")                 # a page without a menu row
    d.find_element("xpath", "//button[contains(., 'Open the hidden page')]").click()
    wait(d, on_page("second_secret", "the secret page"), "the hidden page")
    assert d.current_url == app + "#/secret"
    # a reload is a new session: the server knows the page and opens it, its hook run anew
    d.refresh()
    wait(d, on_page("second_secret", "the secret page"), "the hidden page after a reload")
    assert d.current_url == app + "#/secret"
    d.back()
    wait(d, lambda d: page_key(d) == "main" and "Open the hidden page" in content(d), "Back: the first page")
    d.forward()
    wait(d, on_page("second_secret", "the secret page"), "Forward: the hidden page")
    # a name of no page: the first page, the address replaced, one console line
    d.get(app + "#/no-such-page")
    wait(d, lambda d: page_key(d) == "main" and d.current_url == app, "the first page")
    lines = [e["message"] for e in d.get_log("browser") if "no-such-page" in e["message"]]
    assert len(lines) == 1 and "first page" in lines[0]


NO_MENU = '''import tidewell as tw
tw.text("the first page of an app without a menu")
'''


def test_an_app_without_a_menu_opens_the_page_of_its_address(serve_app, tmp_path, d):
    (tmp_path / "pages").mkdir()
    (tmp_path / "pages" / "about.py").write_text(ABOUT)
    url = serve_app(NO_MENU) + "/"
    d.get(url + "#/about")
    wait(d, on_page("second_about", "the about page"), "the about page by its address")
    d.get(url + "#/nothing")
    wait(d, lambda d: page_key(d) == "main" and "without a menu" in content(d) and d.current_url == url,
         "the first page")


# What the page shows of the busy feedback: the bar, and the marked widgets (a button by its
# text, anything else by its first class).
BUSY = ("return [!!document.querySelector('.tw-progress'), [...document.querySelectorAll('.tw-busy')]"
        ".filter((e) => e.getAttribute('aria-busy') === 'true')"
        ".map((e) => e.innerText.trim() || e.classList[0]).sort()]")


def timeline(driver, seconds):
    """[(seconds since the start, bar shown, marked widgets)] sampled for `seconds`."""
    start = time.monotonic()
    out = []
    while time.monotonic() - start < seconds:
        bar, marked = driver.execute_script(BUSY)
        out.append((time.monotonic() - start, bar, marked))
        time.sleep(0.03)
    return out


def test_overlapping_slow_handlers_each_keep_their_mark(app, d):
    d.get(app)
    wait(d, lambda d: "Two seconds" in content(d), "the main page")
    d.find_element("xpath", "//button[contains(., 'One second')]").click()
    d.find_element("xpath", "//button[contains(., 'Two seconds')]").click()
    samples = timeline(d, 2.8)
    states = [(bar, tuple(marked)) for _, bar, marked in samples]
    shorter, both, longer = ("One second",), ("One second", "Two seconds"), ("Two seconds",)
    # both marked (the one clicked first maybe a moment earlier), then the longer one alone,
    # then neither: never in another order
    seen = [s for i, s in enumerate(states) if i == 0 or s != states[i - 1]]
    if seen[1] == (True, shorter):
        del seen[1]
    assert seen == [(False, ()), (True, both), (True, longer), (False, ())], seen
    # the bar stays exactly while a widget is marked, and the shorter one ends about 1 s earlier
    assert all(bar == bool(marked) for _, bar, marked in samples)
    first = next(t for t, _, marked in samples if marked)
    alone = next(t for t, _, marked in samples if tuple(marked) == longer)
    end = next(t for t, _, marked in samples if t > alone and not marked)
    assert first < 0.8 and 0.5 < alone - first < 1.4 and 0.5 < end - alone < 1.5
    # a marked button shows its own loading state and takes no click meanwhile
    d.find_element("xpath", "//button[contains(., 'One second')]").click()
    wait(d, lambda d: d.execute_script(
        "return [...document.querySelectorAll('.el-button.is-loading')].map((b) => b.disabled)") == [True],
        "the loading button")
    wait(d, lambda d: d.execute_script(BUSY) == [False, []], "the answer")


def test_a_widget_redrawn_while_its_handler_runs_keeps_its_mark(app, d):
    d.get(app)
    wait(d, lambda d: d.find_elements("css selector", ".el-switch"), "the switch")
    switch = d.find_element("css selector", ".el-switch")
    switch.click()
    wait(d, lambda d: d.execute_script(BUSY) == [True, ["el-switch"]], "the switch marked")
    # it has no loading state of its own: a ring around it shows it is working
    assert d.execute_script("return getComputedStyle(document.querySelector('.el-switch')).outlineStyle") == "solid"
    # a second flip redraws the switch (its class list is written anew) while the first waits
    checked = "return document.querySelector('.el-switch').classList.contains('is-checked')"
    assert d.execute_script(checked)
    switch.click()
    wait(d, lambda d: not d.execute_script(checked), "the switch redrawn")
    samples = timeline(d, 0.6)
    assert all((bar, marked) == (True, ["el-switch"]) for _, bar, marked in samples), samples
    # marked until the answer of its second event
    wait(d, lambda d: d.execute_script(BUSY) == [False, []], "both answers")
    assert d.execute_script("return getComputedStyle(document.querySelector('.el-switch')).outlineStyle") == "none"


def test_a_switch_after_a_button_keeps_a_gap(app, d):
    d.get(app)
    wait(d, lambda d: d.find_elements("css selector", ".el-switch"), "the switch")
    gap = d.execute_script("""
        const s = document.querySelector('.el-switch'), b = s.previousElementSibling
        return b.classList.contains('el-button') ? s.getBoundingClientRect().left - b.getBoundingClientRect().right : null""")
    assert gap is not None and gap >= 8, gap
