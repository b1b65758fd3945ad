"""Browser events end to end: a click in headless Chromium, the server's event dispatch, the
handler's widget changes and notifications back in the page."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 30  # seconds; every wait below is explicit and ends as soon as its condition holds

# One output widget and one button widget per handler kind.  Every handler counts its clicks
# in a module global (the script runs once per session, so the count is per session), writes
# what it did and on which thread into the output widget and sends a notification.
EVENTS_APP = r'''
import asyncio
import threading

import tidewell as tw

clicks = 0

out = tw.vuetify(
    '<div class="out"><span class="out-text">{{ data.text }}</span>'
    ' <span class="out-count">{{ data.count }}</span>'
    ' <span class="out-where">{{ data.where }}</span></div>',
    text="idle", count=0, where="")


def place():
    return "loop" if threading.current_thread() is threading.main_thread() else "worker"


def show(kind, value):
    global clicks
    clicks += 1
    out.text = f"{kind} {value}"
    out.count = clicks
    out.where = place()
    tw.notify("Done", f"it worked: {kind} {clicks}")


def on_sync(event):
    show("sync", event.value)


async def on_coroutine(event):
    await asyncio.sleep(0)
    show("coroutine", event.value)


def on_feedback(event):
    # "db" in the name: judged database-like, so it runs inline on the event loop
    show("inline", event.value)


def on_fail(event):
    raise ValueError(f"sync handler failed on {event.value}")


async def on_fail_coroutine(event):
    await asyncio.sleep(0)
    raise RuntimeError(f"coroutine handler failed on {event.value}")


def button(name, handler, n):
    tw.vuetify('<div><el-button class="btn-' + name + '"'
               ' \\@click="onserver(\'click\', data.n)">' + name + '</el-button></div>',
               n=n, handlers={"click": handler})


button("sync", on_sync, 11)
button("coroutine", on_coroutine, 22)
button("inline", on_feedback, 33)
button("fail", on_fail, 44)
button("fail-coroutine", on_fail_coroutine, 55)
'''

# Records every notification the page shows from the moment it is installed, so a test can
# count them even after Element Plus has closed them again.
WATCH_NOTIFICATIONS = r'''
if (!window.__twNotes) {
  window.__twNotes = [];
  new MutationObserver((records) => {
    for (const r of records) for (const node of r.addedNodes) {
      if (node.nodeType !== 1) continue;
      const found = node.matches('.el-notification') ? [node] : [...node.querySelectorAll('.el-notification')];
      for (const n of found) window.__twNotes.push({
        title: (n.querySelector('.el-notification__title') || {}).textContent || '',
        msg: (n.querySelector('.el-notification__content') || {}).textContent || '',
        error: !!n.querySelector('.el-notification--error'),
      });
    }
  }).observe(document.body, {childList: true, subtree: true});
}
'''


def open_app(driver, url):
    """Load the app and wait until the session's page is rendered."""
    driver.get(url)
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".btn-sync"))
    driver.execute_script(WATCH_NOTIFICATIONS)
    assert output(driver) == ("idle", "0", "")


def output(driver):
    return tuple(driver.find_element(By.CSS_SELECTOR, css).text
                 for css in (".out-text", ".out-count", ".out-where"))


def click(driver, name):
    driver.find_element(By.CSS_SELECTOR, f".btn-{name}").click()


def wait_output(driver, expected):
    try:
        WebDriverWait(driver, WAIT).until(lambda d: output(d) == expected)
    except Exception:
        raise AssertionError(f"output widget shows {output(driver)}, expected {expected}") from None


def visible_notification(driver, title, msg):
    """Wait until a notification with that title and message text is on screen; return it."""
    def find(d):
        for n in d.find_elements(By.CSS_SELECTOR, ".el-notification"):
            try:
                if (n.find_element(By.CSS_SELECTOR, ".el-notification__title").text == title
                        and n.find_element(By.CSS_SELECTOR, ".el-notification__content").text == msg
                        and n.is_displayed()):
                    return n
            except Exception:  # a notification closing while we look at it
                continue
        return False
    try:
        return WebDriverWait(driver, WAIT).until(find)
    except Exception:
        raise AssertionError(f"no notification {title!r} / {msg!r}; seen: {notes(driver)}") from None


def notes(driver):
    """Every notification shown since open_app, in order: (title, msg, is_error)."""
    return [(n["title"], n["msg"], n["error"]) for n in driver.execute_script("return window.__twNotes")]


# button, value it sends, where the handler must run
HANDLER_KINDS = [
    ("sync", 11, "worker"),       # synchronous: handed to a worker thread
    ("coroutine", 22, "loop"),    # async def: awaited on the event loop
    ("inline", 33, "loop"),       # synchronous but database-like: run inline on the loop
]


@pytest.mark.parametrize("kind,value,where", HANDLER_KINDS, ids=[k[0] for k in HANDLER_KINDS])
def test_handler_changes_a_widget_and_notifies(serve_app, chrome, kind, value, where):
    url = serve_app(EVENTS_APP)
    driver = chrome()
    open_app(driver, url)
    for n in (1, 2):
        click(driver, kind)
        wait_output(driver, (f"{kind} {value}", str(n), where))
        visible_notification(driver, "Done", f"it worked: {kind} {n}")
    assert notes(driver) == [("Done", f"it worked: {kind} 1", False),
                             ("Done", f"it worked: {kind} 2", False)]


# button, the exception's type and text shown in the "App Error" notification
FAILING = [
    ("fail", "ValueError: sync handler failed on 44"),
    ("fail-coroutine", "RuntimeError: coroutine handler failed on 55"),
]


@pytest.mark.parametrize("kind,text", FAILING, ids=[k[0] for k in FAILING])
def test_failing_handler_shows_app_error_and_server_keeps_serving(serve_app, chrome, kind, text):
    url = serve_app(EVENTS_APP)
    driver = chrome()
    open_app(driver, url)

    click(driver, kind)
    note = visible_notification(driver, "App Error", text)
    assert note.find_elements(By.CSS_SELECTOR, ".el-notification--error")
    assert output(driver) == ("idle", "0", "")

    # The same session goes on: another button's handler runs and its page is updated.  Frames
    # of one server are sent in order, so once this notification is in, any repeated error
    # report for the failed click would be in as well.
    click(driver, "coroutine")
    wait_output(driver, ("coroutine 22", "1", "loop"))
    visible_notification(driver, "Done", "it worked: coroutine 1")
    click(driver, "sync")
    wait_output(driver, ("sync 11", "2", "worker"))
    visible_notification(driver, "Done", "it worked: sync 2")
    assert notes(driver) == [("App Error", text, True),
                             ("Done", "it worked: coroutine 1", False),
                             ("Done", "it worked: sync 2", False)]

    # The failing handler can fail again without harm, and a new tab gets a working session.
    click(driver, kind)
    WebDriverWait(driver, WAIT).until(lambda d: notes(d)[-1:] == [("App Error", text, True)])
    fresh = chrome()
    open_app(fresh, url)
    click(fresh, "sync")
    wait_output(fresh, ("sync 11", "1", "worker"))
    assert output(driver) == ("sync 11", "2", "worker")


def test_two_sessions_only_change_their_own_widgets(serve_app, chrome):
    url = serve_app(EVENTS_APP)
    first, second = chrome(), chrome()
    open_app(first, url)
    open_app(second, url)

    click(first, "sync")
    wait_output(first, ("sync 11", "1", "worker"))
    click(first, "coroutine")
    wait_output(first, ("coroutine 22", "2", "loop"))
    visible_notification(first, "Done", "it worked: coroutine 2")

    # The second tab's own clicks work and count from its own start.  The server writes all
    # frames through one queue in order, so had any of the first tab's frames been sent here,
    # they would have arrived before these.
    click(second, "inline")
    wait_output(second, ("inline 33", "1", "loop"))
    click(second, "sync")
    wait_output(second, ("sync 11", "2", "worker"))
    visible_notification(second, "Done", "it worked: sync 2")
    assert notes(second) == [("Done", "it worked: inline 1", False),
                             ("Done", "it worked: sync 2", False)]

    # ... and the first tab was not touched by them.
    click(first, "coroutine")
    wait_output(first, ("coroutine 22", "3", "loop"))
    visible_notification(first, "Done", "it worked: coroutine 3")
    assert notes(first) == [("Done", "it worked: sync 1", False),
                            ("Done", "it worked: coroutine 2", False),
                            ("Done", "it worked: coroutine 3", False)]
    assert output(second) == ("sync 11", "2", "worker")
