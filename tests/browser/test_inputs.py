"""Input widgets in a real browser: a user's change reaches the script's callable with the value
the widget gives, and the page after the handler's refresh still shows it (no snap-back).

Every handler writes what arrived into the status widget with an item write, which reaches the
page only with the refresh that follows the handler; so once the status shows the new text, that
refresh has been applied, and the widget is checked then and once more a little later.
"""
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import open_gallery_page, texts, wait_until

WAIT = 20

APP = r'''
import tidewell as tw

status = tw.vuetify('<div class="status">{{ data.text }}</div>', text="idle")


def show(text):
    # an item write: the page gets it with the refresh that follows the handler
    status.data["text"] = text


def box(name):
    return tw.vuetify('<div class="box-' + name + '" data-content="true"></div>')


with box("chain"):
    chained = tw.button("Chain", css_class="btn-chain")
    chained.click(lambda e: show("step one") or "one").then(lambda v: show(f"chain {v} two"))

with box("text"):
    field = tw.text_input(label="Name", onsubmit=lambda e: show(f"submit {e.value!r} {field._data['value']!r}"),
                          onchange=lambda e: show(f"change {e.value!r} {field._data['value']!r}"))

with box("single"):
    single = tw.pickbox(["apple", "pear", "plum"], label="Fruit",
                        onchange=lambda e: show(f"single {e.value!r} {single._data['value_label']!r}"))

with box("multi"):
    multi = tw.pickbox([("Apple", "a"), ("Pear", "p"), ("Plum", "l")], multiple=True, all_selectable=True,
                       value=[], onchange=lambda e: show(f"multi {e.value!r} {multi._data['value_label']!r}"))

with box("checks"):
    checks = tw.checkboxes(["red", "green", "blue"],
                           onchange=lambda e: show(f"checks {e.value!r} {checks._data['model_value']!r}"))

with box("slider"):
    level = tw.slider("Level", value=10, onchange=lambda e: show(f"slider {e.value!r} {level._data['value']!r}"))

with box("radio"):
    choice = tw.radio(["one", "two"], "one", onchange=lambda e: show(f"radio {e.value!r}"))

with box("switch"):
    flag = tw.switch(onchange=lambda e: show(f"switch {e.value!r}"))

with box("number"):
    count = tw.numfield(value=1, onchange=lambda e: show(f"number {e.value!r}"))

with box("report"):
    tw.button("Report", css_class="btn-report",
              onclick=lambda: show(f"report {multi._data['value']!r} {multi._data['is_all_selected']!r}"))
'''

# Read in one script run, so that a node the page replaces meanwhile cannot go stale.
VALUES = "return [...document.querySelectorAll(arguments[0])].map((e) => e.value)"


def status(driver):
    return (texts(driver, ".status") or [None])[0]


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT, lambda d: f"status: {status(d)!r}")


def wait_status(driver, text):
    wait(driver, lambda d: status(d) == text, f"status {text!r}")


def settled(driver, check, what):
    """`check` holds now and still holds a little later (no late snap-back)."""
    wait(driver, lambda d: check(d), what)
    time.sleep(0.4)
    assert check(driver), f"{what} did not stay"


@pytest.fixture
def page(serve_app, module_chrome):
    url = serve_app(APP)
    driver = module_chrome
    driver.get(url)
    wait(driver, lambda d: status(d) == "idle" and texts(d, ".btn-report") == ["Report"], "the app")
    return driver


def visible_option(driver, text):
    """The drop-down item with this text in the open drop-down."""
    def find(d):
        for el in d.find_elements(By.CSS_SELECTOR, ".el-select-dropdown__item"):
            if el.is_displayed() and el.text.strip() == text:
                return el
        return False
    return wait(driver, find, f"drop-down item {text!r}")


def open_select(driver, box):
    driver.find_element(By.CSS_SELECTOR, f".box-{box} .el-select__wrapper").click()


def close_dropdowns(driver):
    driver.find_element(By.CSS_SELECTOR, ".status").click()
    wait(driver, lambda d: not any(e.is_displayed() for e in d.find_elements(By.CSS_SELECTOR, ".el-select-dropdown")),
         "the drop-down to close")


def test_button_click_runs_a_two_step_chain(page):
    page.find_element(By.CSS_SELECTOR, ".btn-chain").click()
    wait_status(page, "chain one two")


def test_a_buttons_css_class_is_put_once(page):
    classes = page.find_element(By.CSS_SELECTOR, ".btn-report").get_attribute("class").split()
    assert classes.count("btn-report") == 1 and "mybutton" in classes


def test_typing_and_enter_in_a_text_input(page):
    field = page.find_element(By.CSS_SELECTOR, ".box-text input")
    field.click()
    field.send_keys("hello")
    field.send_keys(Keys.ENTER)
    wait(page, lambda d: status(d) in ("submit 'hello' 'hello'", "change 'hello' 'hello'"), "the typed text")
    settled(page, lambda d: d.execute_script(VALUES, ".box-text input") == ["hello"], "the typed text in the field")
    # a text that reads as a number: the callable gets the text, the widget keeps the number
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("12")
    field.send_keys(Keys.ENTER)
    wait(page, lambda d: status(d) in ("submit '12' 12", "change '12' 12"), "the number")
    settled(page, lambda d: d.execute_script(VALUES, ".box-text input") == ["12"], "12 in the field")


def test_single_pick(page):
    open_select(page, "single")
    visible_option(page, "pear").click()
    wait_status(page, "single 'pear' {'value': 'pear', 'label': 'pear'}")
    settled(page, lambda d: texts(d, ".box-single .el-select__selected-item:not(.is-hidden)") == ["pear"]
            or "pear" in texts(d, ".box-single .el-select__wrapper")[0], "pear in the select")


def test_multiple_pick_and_select_all(page):
    open_select(page, "multi")
    visible_option(page, "Apple").click()
    wait_status(page, "multi ['a'] {'value': ['a'], 'label': ['Apple']}")
    visible_option(page, "Plum").click()
    wait_status(page, "multi ['a', 'l'] {'value': ['a', 'l'], 'label': ['Apple', 'Plum']}")

    def tags(d):
        return texts(d, ".box-multi .el-select__tags-text")

    settled(page, lambda d: tags(d)[:1] == ["Apple"], "the picked tags")
    header = wait(page, lambda d: [e for e in d.find_elements(By.CSS_SELECTOR, ".el-select-dropdown__header .el-checkbox")
                                   if e.is_displayed()], "the select-all checkbox")
    header[0].click()
    close_dropdowns(page)
    page.find_element(By.CSS_SELECTOR, ".btn-report").click()
    wait_status(page, "report ['a', 'p', 'l'] True")
    settled(page, lambda d: "Apple" in tags(d)
            and len(d.find_elements(By.CSS_SELECTOR, ".box-multi .el-select__selected-item")) >= 2,
            "all picked")


def test_ticking_checkboxes(page):
    boxes = page.find_elements(By.CSS_SELECTOR, ".box-checks .el-checkbox")
    boxes[0].click()
    wait_status(page, "checks ['red'] ['red']")
    boxes[2].click()
    wait_status(page, "checks ['red', 'blue'] ['red', 'blue']")

    def ticked(d):
        return texts(d, ".box-checks .el-checkbox.is-checked")

    settled(page, lambda d: ticked(d) == ["red", "blue"], "red and blue ticked")


def test_moving_a_slider(page):
    runway = page.find_element(By.CSS_SELECTOR, ".box-slider .el-slider__runway")
    width = runway.size["width"]
    ActionChains(page).move_to_element_with_offset(runway, int(width * 0.25), 0).click().perform()
    wait(page, lambda d: (status(d) or "").startswith("slider "), "the slider value")
    got = status(page).split()
    assert got[1] == got[2] and 70 <= int(got[1]) <= 80, got

    def shown(d):
        return d.execute_script(
            "const e = document.querySelector('.box-slider [role=slider]'); return e && e.getAttribute('aria-valuenow')")

    settled(page, lambda d: shown(d) == got[1], "the slider position")


def test_radio_switch_and_number_field(page):
    page.find_elements(By.CSS_SELECTOR, ".box-radio .el-radio")[1].click()
    wait_status(page, "radio 'two'")
    settled(page, lambda d: texts(d, ".box-radio .el-radio.is-checked") == ["two"], "two chosen")
    page.find_element(By.CSS_SELECTOR, ".box-switch .el-switch").click()
    wait_status(page, "switch True")
    settled(page, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".box-switch .el-switch.is-checked")) == 1,
            "the switch on")
    page.find_element(By.CSS_SELECTOR, ".box-number .el-input-number__increase").click()
    wait_status(page, "number 2")
    settled(page, lambda d: d.execute_script(VALUES, ".box-number input") == ["2"], "2 in the number field")


# ---------------------------------------------------------------- the gallery page

def test_gallery_page_of_the_input_widgets(serve_app, module_chrome, tmp_path):
    driver = module_chrome
    open_gallery_page(serve_app, driver, tmp_path, "inputs")
    kinds = (".el-button", ".el-select", ".el-input", ".el-checkbox", ".el-slider", ".el-radio-group", ".el-switch",
             ".el-input-number", "textarea")
    wait(driver, lambda d: all(d.find_elements(By.CSS_SELECTOR, f"#second_inputs {k}") for k in kinds),
         "every kind of input widget on the page")
    assert not driver.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")
    driver.find_element(By.CSS_SELECTOR, "#second_inputs .gallery-primary").click()
    wait(driver, lambda d: any("clicked" in t for t in texts(d, "#second_inputs .gallery-out")), "the button's handler")
