"""Toast messages in a real browser: toasts sent while the script runs for a new session and from
button handlers, text versus HTML, and closing them all."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 20  # seconds; every wait below is explicit and ends as soon as its condition holds

# Toasts stay until closed (duration 0); each carries a class of its own to be found by.
TOASTS_APP = r'''
import tidewell as tw
from tidewell.tw_api.message import close_all_messages, message_warning

# Sent while the script runs for the new session, before its page state.
tw.message("<b class='html-inner'>bold toast</b>", dangerously_use_html_string=True, duration=0,
           custom_class="toast-html")
tw.message("<i class='text-inner'>tags as text</i>", duration=0, custom_class="toast-text")
tw.message.success("page loaded", duration=0, custom_class="toast-loaded")


def on_show(event):
    message_warning(f"from a handler {event.value}", duration=0, custom_class="toast-handler")


def on_close(event):
    close_all_messages()


tw.vuetify('<div><el-button class="btn-show" \\@click="onserver(\'click\', 7)">show</el-button></div>',
           handlers={"click": on_show})
tw.vuetify('<div><el-button class="btn-close" \\@click="onserver(\'click\', 0)">close</el-button></div>',
           handlers={"click": on_close})
'''


def toast(driver, cls):
    """Wait until the toast with that class is on screen; return it."""
    def find(d):
        found = [t for t in d.find_elements(By.CSS_SELECTOR, f".el-message.{cls}") if t.is_displayed()]
        return found[0] if found else False
    try:
        return WebDriverWait(driver, WAIT).until(find)
    except Exception:
        shown = [t.get_attribute("class") for t in driver.find_elements(By.CSS_SELECTOR, ".el-message")]
        raise AssertionError(f"no toast .{cls} on screen; toasts: {shown}") from None


def content(t):
    return t.find_element(By.CSS_SELECTOR, ".el-message__content")


def test_toasts_show_text_or_html_and_close_all(serve_app, chrome):
    url = serve_app(TOASTS_APP)
    driver = chrome()
    driver.get(url)
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".btn-close"))

    # the toasts of the script's run for this session arrived
    loaded = toast(driver, "toast-loaded")
    assert content(loaded).text == "page loaded"
    assert "el-message--success" in loaded.get_attribute("class")

    # the HTML flag renders markup; without it the tags are shown as text
    html = toast(driver, "toast-html")
    inner = html.find_elements(By.CSS_SELECTOR, "b.html-inner")
    assert len(inner) == 1 and inner[0].text == "bold toast"
    assert "el-message--info" in html.get_attribute("class")
    text = toast(driver, "toast-text")
    assert content(text).text == "<i class='text-inner'>tags as text</i>"
    assert not driver.find_elements(By.CSS_SELECTOR, ".text-inner")

    # a toast from a button handler (run in a worker thread of the server)
    driver.find_element(By.CSS_SELECTOR, ".btn-show").click()
    handler = toast(driver, "toast-handler")
    assert content(handler).text == "from a handler 7"
    assert "el-message--warning" in handler.get_attribute("class")
    assert len(driver.find_elements(By.CSS_SELECTOR, ".el-message")) == 4

    # closeAll from another handler removes every toast
    driver.find_element(By.CSS_SELECTOR, ".btn-close").click()
    try:
        WebDriverWait(driver, WAIT).until(lambda d: not d.find_elements(By.CSS_SELECTOR, ".el-message"))
    except Exception:
        left = [t.text for t in driver.find_elements(By.CSS_SELECTOR, ".el-message")]
        raise AssertionError(f"toasts still open after closeAll: {left}") from None

    # the page goes on: a new toast shows after closing all
    driver.find_element(By.CSS_SELECTOR, ".btn-show").click()
    assert content(toast(driver, "toast-handler")).text == "from a handler 7"
