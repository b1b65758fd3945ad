"""The widget gallery end to end: one browser session visits every page of its menu; each page
renders with no browser console error, and a control of the page runs its Python handler, whose
change shows on the page."""

import pytest

from conftest import serve_gallery
from test_navigation import ROWS, click_row, highlighted, wait

# menu label -> (text of a button on the page, text the page shows once its handler ran)
ROUND_TRIPS = {
    "Layout": ("Click", "clicks: 1"),
    "Feedback": ("Open the dialog", "The body of the dialog holds any widgets."),
    "Text": ("Press me", "pressed 1 time(s)"),
    "Charts": ("new data", "draw 2"),
    "Inputs": ("Primary", "clicked 1 time(s)"),
    "Tables": ("first row", "row 1 is the current row"),
    "Media": ("Pause", "pause"),
    "Display": ("Add to the badge", "4"),
    "App shell": ("Run a 2 s handler", "the slow handler finished at"),
    "Panels and tabs": ("Rename the panel", "A renamed panel"),
    "More inputs": ("Next", "next"),
}

PRESS = """
const [label] = arguments;
const main = document.querySelector('main[data-page]');
const found = [...main.querySelectorAll('button, .el-button')].find(
    (b) => b.innerText.trim() === label && b.getClientRects().length > 0);
if (!found) return false;
found.scrollIntoView({block: 'center'});
found.click();
return true;"""
SHOWS = "return document.body.innerText.includes(arguments[0])"
# Pages whose answer is not a text of its own: how to find it.
ANSWERS = {
    "Display": "return [...document.querySelectorAll('main[data-page] .el-badge sup')]"
               ".some((b) => b.innerText.trim() === arguments[0])",
}


@pytest.fixture(scope="module")
def gallery(tmp_path_factory):
    yield from serve_gallery(tmp_path_factory.mktemp("gallery"))


def console_errors(driver):
    return [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def test_every_gallery_page_renders_and_answers(gallery, module_chrome):
    url, log = gallery
    d = module_chrome
    d.get(url)
    wait(d, lambda d: len(d.execute_script(ROWS)) > 1, "the gallery menu")
    for head in d.find_elements("css selector", ".tw-sidebar .el-collapse-item__header"):
        head.click()
    labels = [r[0] for r in d.execute_script(ROWS)][1:]
    assert sorted(labels) == sorted(ROUND_TRIPS), "a gallery page without its round trip here (or one gone)"
    errors = {}                                        # the first page's entry has the first load's too
    for label in [*labels, "Home"]:
        click_row(d, label)
        wait(d, lambda d: highlighted(d) == [label], f"{label} highlighted")
        wait(d, lambda d: d.execute_script(
            "const m = document.querySelector('main[data-page] .tw-page-content');"
            " return !!m && m.innerText.trim().length > 0"), f"the content of {label}")
        if label in ROUND_TRIPS:
            button, answer = ROUND_TRIPS[label]
            wait(d, lambda d: d.execute_script(PRESS, button), f"the button {button!r} on {label}")
            shows = ANSWERS.get(label, SHOWS)
            wait(d, lambda d: d.execute_script(shows, answer), f"{answer!r} on {label} after its handler ran")
            if label == "Feedback":                    # the dialog it opened closes with Escape
                from selenium.webdriver.common.action_chains import ActionChains
                from selenium.webdriver.common.keys import Keys
                ActionChains(d).send_keys(Keys.ESCAPE).perform()
                wait(d, lambda d: d.execute_script(SHOWS, "dialog closed"), "the dialog closed")
        assert not d.find_elements("css selector", ".tw-error, .tw-error-inline"), f"an error box on {label}"
        found = console_errors(d)
        if found:
            errors[label] = found
    assert not errors, f"browser console errors: {errors}"
    with open(log) as f:
        server_log = f.read()
    assert "Traceback" not in server_log and "App Error" not in server_log, server_log
