"""A served app in a real browser: widgets, pushes from Python, sessions."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

LIVE_APP = r'''
import contextvars, threading, time
import tidewell as tw

w = tw.vuetify('<div><h3 id="title">{{ data.title }}</h3><span id="label">{{ data.label }}</span></div>',
               title="Hello from Python", label="waiting")

def later():
    time.sleep(0.5)
    w.label = "changed"

threading.Thread(target=contextvars.copy_context().run, args=(later,), daemon=True).start()
'''

SESSION_APP = r'''
import uuid
import tidewell as tw

tw.vuetify('<div class="token">{{ data.token }}</div>', token=uuid.uuid4().hex)
'''


def text_of(driver, css, timeout=20):
    wait = WebDriverWait(driver, timeout)
    return wait.until(lambda d: (d.find_elements(By.CSS_SELECTOR, css) or [None])[0]
                      and d.find_element(By.CSS_SELECTOR, css).text or False)


def test_widget_data_and_a_push_from_python(serve_app, chrome):
    url = serve_app(LIVE_APP)
    driver = chrome()
    driver.get(url)
    assert text_of(driver, "#title") == "Hello from Python"
    WebDriverWait(driver, 20).until(
        lambda d: d.find_element(By.CSS_SELECTOR, "#label").text == "changed")


def test_each_browser_session_has_its_own_widgets(serve_app, chrome):
    url = serve_app(SESSION_APP)
    first, second = chrome(), chrome()
    first.get(url)
    second.get(url)
    tokens = [text_of(d, ".token") for d in (first, second)]
    assert all(len(t) == 32 for t in tokens) and tokens[0] != tokens[1]
    for driver in (first, second):
        assert len(driver.find_elements(By.CSS_SELECTOR, ".token")) == 1
    # a reload is a new session with a new token
    first.refresh()
    WebDriverWait(first, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".token")
                                   and d.find_element(By.CSS_SELECTOR, ".token").text not in ("", tokens[0]))
