"""Section contexts and reactive state in a real browser: widgets placed into the sections of a
container template, a state pushed from a button handler, and text typed into a bound input
reaching the state, its watcher and the other bound widgets."""
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 20  # seconds; every wait below is explicit and ends as soon as its condition holds

APP = r'''
import tidewell as tw
from tidewell.tw_core import inner_context

st = tw.State(count=0, name="")

heard = tw.vuetify('<div class="heard">{{ data.text }}</div>', text="nobody yet")


@st.watch("name")
def greet(value):
    heard.text = f"hello {value}"


box = tw.vuetify('<div class="box"><div id="sec-left" class="left"></div>'
                 '<div id="sec-right" class="right"></div></div>')
left = inner_context(box.id, 0, "sec-left")
right = inner_context(box.id, 1, "sec-right")

with left:
    tw.vuetify('<span class="in-left">left widget</span>')
    tw.vuetify('<span class="count">{{ data.value }}</span>', value=st.count)

right.template('<span class="in-right">right widget</span>')


def add_one(event):
    st.count = st.get_value("count") + 1


with right:
    tw.vuetify('<el-button class="inc" @click="onserver(\'click\', 1)">+1</el-button>',
               handlers={"click": add_one})


def typed_name(event):
    name_input.value = event.value


def typed_count(event):
    count_input.value = event.value


name_input = tw.vuetify(
    '<el-input class="name-input" v-model="data.value" @change="onserver(\'change\', $event)"></el-input>',
    value=st.name, handlers={"change": typed_name})
name_view = tw.vuetify('<span class="name-view">{{ data.value }}</span>', value=st.name)
count_input = tw.vuetify(
    '<el-input class="count-input" v-model="data.value" @change="onserver(\'change\', $event)"></el-input>',
    value=st.count, handlers={"change": typed_count})
'''


def text(driver, css):
    found = driver.find_elements(By.CSS_SELECTOR, css)
    return found[0].text if found else None


def wait_text(driver, css, expected):
    try:
        WebDriverWait(driver, WAIT).until(lambda d: text(d, css) == expected)
    except Exception:
        raise AssertionError(f"{css} shows {text(driver, css)!r}, expected {expected!r}") from None


def open_app(serve_app, chrome):
    driver = chrome()
    driver.get(serve_app(APP))
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".count-input input"))
    return driver


def type_into(driver, css, value):
    # Select and overwrite in one go: clearing first would send a change with "" of its own
    # (which, typed into a number's input, makes the state that text).
    field = driver.find_element(By.CSS_SELECTOR, f"{css} input")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(value)
    field.send_keys(Keys.TAB)          # leaving the field fires the input's change event


def test_widgets_show_inside_their_sections(serve_app, chrome):
    driver = open_app(serve_app, chrome)
    wait_text(driver, ".box #sec-left .in-left", "left widget")
    wait_text(driver, ".box #sec-left .count", "0")
    wait_text(driver, ".box #sec-right .in-right", "right widget")
    assert driver.find_elements(By.CSS_SELECTOR, ".box #sec-right .inc")
    # nothing of one section landed in the other, and the widgets after the sections are outside
    assert not driver.find_elements(By.CSS_SELECTOR, "#sec-right .in-left, #sec-right .count")
    assert not driver.find_elements(By.CSS_SELECTOR, "#sec-left .in-right, #sec-left .inc")
    assert not driver.find_elements(By.CSS_SELECTOR, ".box .name-view, .box .heard")
    wait_text(driver, ".heard", "nobody yet")


def test_state_changed_by_a_handler_updates_the_page(serve_app, chrome):
    driver = open_app(serve_app, chrome)
    wait_text(driver, "#sec-left .count", "0")
    for n in (1, 2):
        driver.find_element(By.CSS_SELECTOR, ".inc").click()
        wait_text(driver, "#sec-left .count", str(n))
    # the input bound to the same value followed as well
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.CSS_SELECTOR, ".count-input input").get_attribute("value") == "2")


def test_typed_text_reaches_the_state_and_its_watchers(serve_app, chrome):
    driver = open_app(serve_app, chrome)
    type_into(driver, ".name-input", "Ann")
    wait_text(driver, ".name-view", "Ann")
    wait_text(driver, ".heard", "hello Ann")

    # typed into an input bound to a number: the state takes the number, so the handler's
    # "+ 1" afterwards counts on from it
    type_into(driver, ".count-input", "7")
    wait_text(driver, "#sec-left .count", "7")
    driver.find_element(By.CSS_SELECTOR, ".inc").click()
    wait_text(driver, "#sec-left .count", "8")

    type_into(driver, ".name-input", "Bo")
    wait_text(driver, ".heard", "hello Bo")
    wait_text(driver, ".name-view", "Bo")
