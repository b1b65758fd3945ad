"""A write from the script always reaches the page, whatever the user changed there.

The user types into a bound field (v-model: the server does not know); the handler that takes the
text clears the field by writing "" (the value the server sent last). The field must be empty
afterwards, round after round, on a fresh tab, for synchronous and coroutine handlers: a template
with `el-input v-model` and a Go button, and the text input widget submitted with Enter (a plain and
an `async def` callback) or cleared by a button."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import serve_source, texts, wait_until

WAIT = 30

APP = r'''
import asyncio
import time

import tidewell as tw

got = tw.vuetify('<div id="got">{{ data.items.join("|") }}</div>', items=[])


def note(text):
    got.items = got.items + [text]


FORM = ('<div class="{name}"><el-input v-model="data.text"></el-input>'
        '<el-button class="go" \\@click="onserver(\'go\', data.text)">Go</el-button></div>')


def go_sync(event):
    note("tpl-sync:" + event.value)
    form_sync.text = ""


async def go_async(event):
    note("tpl-async:" + event.value)
    form_async.text = ""


form_sync = tw.vuetify(FORM.format(name="tpl-sync"), text="", handlers={"go": go_sync})
form_async = tw.vuetify(FORM.format(name="tpl-async"), text="", handlers={"go": go_async})


def add(event):
    note("entry-enter:" + str(event.value))
    entry.value = ""


async def add_async(event):
    note("entry-enter-async:" + str(event.value))
    entry_enter_async.value = ""


# The field's text reaches the server with its change event (when the field loses the focus to
# the button), which the widget stores in a worker of its own: the clearing handlers wait for it.
def clear_sync(event):
    for _ in range(500):
        if entry_sync.value:
            break
        time.sleep(0.01)
    note("entry-button-sync:" + str(entry_sync.value))
    entry_sync.value = ""


async def clear_async(event):
    for _ in range(500):
        if entry_async.value:
            break
        await asyncio.sleep(0.01)
    note("entry-button-async:" + str(entry_async.value))
    entry_async.value = ""


def area(name):
    return tw.vuetify(f'<div class="{name}"><div data-content="true"></div></div>')


with area("entry-enter"):
    entry = tw.text_input(onsubmit=add)
with area("entry-enter-async"):
    entry_enter_async = tw.text_input(onsubmit=add_async)
with area("entry-button-sync"):
    entry_sync = tw.text_input()
    tw.button("Clear", onclick=clear_sync)
with area("entry-button-async"):
    entry_async = tw.text_input()
    tw.vuetify('<button class="clear" \\@click="onserver(\'clear\', 1)">Clear</button>',
               handlers={"clear": clear_async})
'''


@pytest.fixture(scope="module")
def url(tmp_path_factory):
    yield from serve_source(tmp_path_factory.mktemp("refresh-writes"), APP)


def page_state(driver):
    return f"got={texts(driver, '#got')}, fields={driver.execute_script(VALUES)}"


VALUES = "return [...document.querySelectorAll('input')].map((e) => e.value)"
FIELD = "const e = document.querySelector(arguments[0] + ' input'); return e ? e.value : null"


def act(driver, name):
    """Submit what was typed into the field of area `name` the way that area takes it."""
    if name.startswith("tpl-"):
        driver.find_element(By.CSS_SELECTOR, f".{name} button.go").click()
    elif name.startswith("entry-enter"):
        driver.find_element(By.CSS_SELECTOR, f".{name} input").send_keys(Keys.ENTER)
    else:
        driver.find_element(By.CSS_SELECTOR, f".{name} button").click()


@pytest.mark.parametrize("name", ["tpl-sync", "tpl-async", "entry-enter", "entry-enter-async", "entry-button-sync",
                                  "entry-button-async"])
def test_the_handler_clears_what_the_user_typed(url, module_chrome, name):
    driver = module_chrome
    driver.get(url)                                            # a fresh tab: a new session
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, f".{name} input"), f"the field of {name}",
               WAIT, page_state)
    expected = []
    for typed in ("abc", "def", "ghi"):
        field = driver.find_element(By.CSS_SELECTOR, f".{name} input")
        field.send_keys(typed)
        wait_until(driver, lambda d: d.execute_script(FIELD, f".{name}") == typed, f"{typed!r} typed", WAIT,
                   page_state)
        act(driver, name)
        expected.append(f"{name}:{typed}")                     # the handler gets only this round's text
        wait_until(driver, lambda d: texts(d, "#got") == ["|".join(expected)], f"the handler of {name}", WAIT,
                   page_state)
        wait_until(driver, lambda d: d.execute_script(FIELD, f".{name}") == "", f"{name} cleared", WAIT,
                   page_state)
