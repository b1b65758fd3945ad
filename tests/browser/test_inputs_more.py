"""The further input widgets in a real browser: a toggle change that stays selected, an
autocomplete's suggestions and pick, an item pane's selection and action button, a tag closed, a
rating, a colour picked and a countdown that reports its end once.

One server for the module; each test loads the page anew (a new session). Every handler writes
what arrived into the status widget with an item write, which reaches the page only with the
refresh that follows the handler.
"""
import re
import shutil
import time
from pathlib import Path

import pytest
from selenium.common.exceptions import ElementClickInterceptedException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import free_port, run_server, stop_server, texts
from test_inputs import settled, status, wait, wait_status
ROOT = Path(__file__).resolve().parents[2]

APP = r'''
import itertools

import tidewell as tw

status = tw.vuetify('<div class="status">{{ data.text }}</div>', text="idle")
ends = itertools.count(1)


def show(text):
    status.data["text"] = text


def box(name):
    return tw.vuetify('<div class="box-' + name + '" data-content="true"></div>')


with box("toggle"):
    bar = tw.button_toggle([("Day", "d"), ("Week", "w"), ("Month", 3)], value="d",
                           onchange=lambda e: show(f"toggle {e.value!r} {bar._data['text']!r}"))

with box("group"):
    with tw.button_group():
        tw.button("Left", css_class="g-left", onclick=lambda: show("left"))
        tw.button("Right", css_class="g-right", onclick=lambda: show("right"))
    with tw.button_group(direction="vertical"):
        tw.button("Up")
        tw.button("Down")

with box("auto"):
    tw.autocomplete({"items": [{"value": "apple"}, {"value": "Apricot", "id": 7}, {"value": "banana"}]},
                    onselect=lambda e: show(f"picked {e.value!r}"))

with box("pane"):
    pane = tw.itempane([{"text": "Inbox", "icon": "mdi-inbox"}, {"text": "Sent", "icon": "mdi-send"},
                        {"text": "Spam <b>x</b>", "icon": "mdi-alert"}], "Folders", more=True,
                       onchange=lambda e: show(f"pane {e.value!r} {e.index} {pane._data['selected']}"),
                       onaction=lambda e: show(f"action {e.value!r}"))

with box("tag"):
    tw.tag("closable", closable=True, onclose=lambda e: show("tag closed"))

with box("rate"):
    stars = tw.rate(onchange=lambda e: show(f"rate {e.value!r} {stars._data['value']!r}"))

with box("hue"):
    hue = tw.huepicker(color="#409EFF", predefine=["#ff4500", "#90ee90"],
                       onchange=lambda e: show(f"hue {e.value!r} {hue._data['color']!r}"))

with box("timer"):
    clock = tw.timer(minutes=2 / 60, mode="countdown", ontimerend=lambda e: show(f"timer {e.value} {next(ends)}"))
    tw.button("Start", css_class="btn-start", onclick=lambda: clock.start())
    tw.button("Push", css_class="btn-push", onclick=lambda: (clock.update(), show("pushed")))

    def switch_mode(mode):
        # new settings and a command in one push: the settings are taken first
        clock.data.update(mode=mode, minutes=1)
        clock.reset()
        show(f"mode {mode}")

    tw.button("Up", css_class="btn-up", onclick=lambda: switch_mode("forward"))
    tw.button("Down", css_class="btn-down", onclick=lambda: switch_mode("countdown"))

tw.button("Gallery", css_class="btn-gallery", onclick=lambda: tw.openpage("more_inputs"))
'''


def displayed(driver, css, text=None):
    """The first element shown that `css` finds (with that text, when given), or None."""
    for element in driver.find_elements(By.CSS_SELECTOR, css):
        if element.is_displayed() and (text is None or element.text.strip() == text):
            return element
    return None


def click(driver, find, what):
    """Click what `find(driver)` gives once it stands still and nothing covers it (a drop-down
    still moving in)."""
    def clicked(d):
        element = find(d)
        if not element:
            return False
        before = element.rect
        time.sleep(0.15)
        if element.rect != before:
            return False
        try:
            element.click()
            return True
        except ElementClickInterceptedException:
            return False
    wait(driver, clicked, what)


@pytest.fixture(scope="module")
def url(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs_more")
    app = folder / "app.py"
    app.write_text(APP)
    (folder / "pages").mkdir()
    shutil.copy(ROOT / "examples" / "gallery" / "pages" / "more_inputs.py", folder / "pages" / "more_inputs.py")
    port = free_port()
    proc = run_server(app, port, str(folder / "server.log"))
    yield f"http://127.0.0.1:{port}"
    stop_server(proc)


@pytest.fixture
def page(url, module_chrome):
    driver = module_chrome
    driver.get(url)
    wait(driver, lambda d: status(d) == "idle" and texts(d, ".btn-push") == ["Push"], "the app")
    return driver


def test_a_toggle_change_arrives_and_stays_selected(page):
    def active(d):
        return texts(d, ".box-toggle .v-btn--active")

    wait(page, lambda d: active(d) == ["DAY"], "Day selected")
    page.find_elements(By.CSS_SELECTOR, ".box-toggle .v-btn")[1].click()
    wait_status(page, "toggle 'w' 'w'")
    settled(page, lambda d: active(d) == ["WEEK"], "Week selected")
    page.find_elements(By.CSS_SELECTOR, ".box-toggle .v-btn")[2].click()
    wait_status(page, "toggle 3 3")                                 # a number value arrives as a number
    settled(page, lambda d: active(d) == ["MONTH"], "Month selected")


GROUP_LOOK = """
const [row, column] = document.querySelectorAll('.box-group .el-button-group');
const right = row && row.querySelector(':scope > .el-button + .el-button');
return row && column && right && [getComputedStyle(right).marginLeft, getComputedStyle(column).flexDirection];
"""


def test_buttons_of_a_group_form_the_group(page):
    group = page.find_element(By.CSS_SELECTOR, ".box-group .el-button-group")
    assert [b.text for b in group.find_elements(By.CSS_SELECTOR, ":scope > .el-button")] == ["Left", "Right"]
    # the group's own style sheet is there, though the page's buttons loaded the button's code first
    wait(page, lambda d: d.execute_script(GROUP_LOOK) == ["0px", "column"], "the buttons joined, Up over Down")
    group.find_element(By.CSS_SELECTOR, ".g-right").click()
    wait_status(page, "right")


def test_autocomplete_suggests_by_prefix_and_reports_the_pick(page):
    field = page.find_element(By.CSS_SELECTOR, ".box-auto input")
    field.click()
    field.send_keys("AP")

    def suggestions(d):
        return [t for t in texts(d, ".el-autocomplete-suggestion li") if t]

    wait(page, lambda d: suggestions(d) == ["apple", "Apricot"], "the two suggestions of 'AP'")
    [e for e in page.find_elements(By.CSS_SELECTOR, ".el-autocomplete-suggestion li") if e.text == "Apricot"][0].click()
    wait_status(page, "picked {'value': 'Apricot', 'id': 7}")


def test_item_pane_selection_stays_and_the_action_carries_its_item(page):
    page.find_elements(By.CSS_SELECTOR, ".box-pane .v-list-item")[1].click()
    wait_status(page, "pane 'Sent' 1 1")
    settled(page, lambda d: texts(d, ".box-pane .v-list-item--active") == ["Sent"], "Sent highlighted")
    spam = page.find_elements(By.CSS_SELECTOR, ".box-pane .v-list-item")[2]
    ActionChains(page).move_to_element(spam).perform()
    button = wait(page, lambda d: d.find_elements(By.CSS_SELECTOR, ".box-pane .v-list-item .v-btn"), "the action button")
    button[0].click()
    wait_status(page, "action {'id': 2, 'text': 'Spam <b>x</b>'}")
    assert not page.find_elements(By.CSS_SELECTOR, ".box-pane b")          # the item's text stays text


def test_tag_closed(page):
    click(page, lambda d: d.find_element(By.CSS_SELECTOR, ".box-tag .el-tag__close"), "the close mark")
    wait_status(page, "tag closed")


def test_a_rating_and_a_colour_picked(page):
    page.find_elements(By.CSS_SELECTOR, ".box-rate .el-rate__item")[3].click()
    wait_status(page, "rate 4 4")
    settled(page, lambda d: d.find_element(By.CSS_SELECTOR, ".box-rate .el-rate").get_attribute("aria-valuenow") == "4",
            "four stars")
    page.find_element(By.CSS_SELECTOR, ".box-hue .el-color-picker__trigger").click()
    click(page, lambda d: displayed(d, ".el-color-predefine__color-selector"), "the first preset colour")
    click(page, lambda d: displayed(d, ".el-color-picker__panel button", "OK"), "OK")
    wait_status(page, "hue '#ff4500' '#ff4500'")


def test_a_two_second_countdown_reports_its_end_once(page):
    def shown(d):
        return re.search(r"\d+:\d\d", texts(d, ".box-timer")[0]).group(0)     # the time, not the total

    wait(page, lambda d: shown(d) == "00:02", "the full time before the start")
    page.find_element(By.CSS_SELECTOR, ".btn-start").click()
    wait(page, lambda d: shown(d) == "00:01", "the count down")
    wait_status(page, "timer countdown_end 1")
    assert shown(page) == "00:00"
    # a later push of the record, which still holds the start command, does not start it again
    page.find_element(By.CSS_SELECTOR, ".btn-push").click()
    wait_status(page, "pushed")
    time.sleep(3.5)
    assert status(page) == "pushed" and shown(page) == "00:00"
    # a mode change and a reset in one push: the reset runs in the new mode
    page.find_element(By.CSS_SELECTOR, ".btn-up").click()
    wait_status(page, "mode forward")
    wait(page, lambda d: "(Total: 01:00)" in texts(d, ".box-timer")[0], "the count-up's total")
    assert shown(page) == "00:00"
    page.find_element(By.CSS_SELECTOR, ".btn-down").click()
    wait_status(page, "mode countdown")
    wait(page, lambda d: shown(d) == "01:00", "the countdown's full time")


def test_gallery_page_of_the_further_input_widgets(page):
    page.find_element(By.CSS_SELECTOR, ".btn-gallery").click()
    area = "#second_more_inputs"
    kinds = (".v-btn-toggle", ".el-button-group", ".el-autocomplete", ".v-list", ".el-tag", ".el-check-tag", ".el-rate",
             ".el-color-picker")
    wait(page, lambda d: all(d.find_elements(By.CSS_SELECTOR, f"{area} {k}") for k in kinds),
         "every kind of widget on the page")
    wait(page, lambda d: any("00:15" in t for t in texts(d, area)), "the countdown's full time")
    assert not page.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")
    page.find_elements(By.CSS_SELECTOR, f"{area} .el-rate")[0].find_elements(By.CSS_SELECTOR, ".el-rate__item")[4].click()
    wait(page, lambda d: "rating: 5" in texts(d, f"{area} .gallery-out"), "the rating's handler")
