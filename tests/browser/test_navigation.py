"""The navigation menu in a real browser: a served app whose pages folder has root pages and a
sub-folder with a folder.yaml; a row click opens its page and moves the one highlight.  Also the
widget gallery (`examples/gallery`): every page of its menu opens without an error."""

import pytest

from conftest import page_key, serve_gallery, texts, wait_until

WAIT = 20  # seconds; every wait is explicit and ends as soon as its condition holds

APP = r'''
import tidewell as tw
from tw_modules.menu import create_sidebar

create_sidebar()
tw.vuetify('<div class="home-text">home page</div>')
'''


def page_source(name):
    return (f"'''\ntitle: {name.title()} page\n'''\nimport tidewell as tw\n\n\n"
            f"def onPageLoad():\n    tw.vuetify('<div class=\"page-text\">{name} content</div>')\n")


PAGES = {
    "about.py": "'''\ntitle: About\norder_name: 2\n'''\n" + page_source("about").split("'''\n", 2)[2],
    "contact.py": "'''\ntitle: Contact\norder_name: 1\n'''\n" + page_source("contact").split("'''\n", 2)[2],
    "secret.py": "'''\nhidden: true\n'''\n",
    "reports/folder.yaml": "alias: Reports\norder_name: 1\n",
    "reports/daily.py": page_source("daily"),
    "reports/__init__.py": "",
    "archive/old.py": page_source("old"),
}

ROWS = ("return [...document.querySelectorAll('.tw-sidebar .myitem')].map((e) => "
        "[e.innerText.trim(), e.getAttribute('aria-current'), e.getBoundingClientRect().height > 0])")
HIGHLIGHT = "page"   # the row of the page shown is marked aria-current="page"


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT, lambda d: f"rows: {d.execute_script(ROWS)}")


def click_row(driver, label):
    def press(d):
        for row in d.find_elements("css selector", ".tw-sidebar .myitem"):
            if row.text.strip() == label and row.is_displayed():
                row.click()
                return True
        return False
    wait(driver, press, f"the row {label!r}")


def highlighted(driver):
    return [label for label, colour, _ in driver.execute_script(ROWS) if colour == HIGHLIGHT]


def test_menu_of_a_pages_folder(serve_app, chrome, tmp_path, monkeypatch):
    # the served script's folder holds the pages (a value left by another test would win)
    monkeypatch.delenv("userscript_dir", raising=False)
    for name, text in PAGES.items():
        path = tmp_path / "pages" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    d = chrome()
    d.get(serve_app(APP))
    wait(d, lambda d: texts(d, ".home-text") == ["home page"], "the home page")
    # Home, the root pages in order (the hidden one left out), then one section per folder
    assert [r[0] for r in d.execute_script(ROWS)] == ["Home", "Contact", "About", "Daily page", "Old page"]
    assert texts(d, ".tw-sidebar .el-collapse-item__header") == ["Reports", "archive"]
    assert highlighted(d) == ["Home"]

    click_row(d, "About")
    wait(d, lambda d: texts(d, ".page-text") == ["about content"], "the about page")
    assert page_key(d) == "second_about"
    wait(d, lambda d: highlighted(d) == ["About"], "About highlighted")

    # a page of a sub-folder: open its section, click its row
    d.find_elements("css selector", ".tw-sidebar .el-collapse-item__header")[0].click()
    click_row(d, "Daily page")
    wait(d, lambda d: texts(d, ".page-text") == ["daily content"], "the daily page")
    assert page_key(d) == "second_reports___daily"
    wait(d, lambda d: highlighted(d) == ["Daily page"], "only Daily highlighted")

    click_row(d, "Home")
    wait(d, lambda d: page_key(d) == "main" and texts(d, ".home-text") == ["home page"], "home again")
    wait(d, lambda d: highlighted(d) == ["Home"], "only Home highlighted")
    # the sidebar stayed the same one sidebar on every page
    assert len(d.find_elements("css selector", ".tw-sidebar")) == 1


# ---------------------------------------------------------------- the gallery

@pytest.fixture
def gallery(tmp_path):
    yield from serve_gallery(tmp_path)


def test_every_gallery_page_opens(gallery, chrome):
    url, log = gallery
    d = chrome()
    d.get(url)
    wait(d, lambda d: len(d.execute_script(ROWS)) > 1, "the gallery menu")
    # open every folder section, so that all rows can be clicked
    for head in d.find_elements("css selector", ".tw-sidebar .el-collapse-item__header"):
        head.click()
    labels = [r[0] for r in d.execute_script(ROWS)]
    assert labels[0] == "Home" and len(labels) >= 3
    for label in labels[1:] + ["Home"]:
        click_row(d, label)
        wait(d, lambda d: highlighted(d) == [label], f"{label} highlighted")
        wait(d, lambda d: d.execute_script(
            "const m = document.querySelector('main[data-page] .tw-page-content');"
            " return !!m && m.innerText.trim().length > 0"), f"the content of {label}")
        assert not d.find_elements("css selector", ".tw-error, .tw-error-inline"), f"an error box on {label}"
    with open(log) as f:
        server_log = f.read()
    assert "Traceback" not in server_log and "App Error" not in server_log, server_log
    # every function the gallery gives a widget is wired to a handler
    assert "holds a function" not in server_log and "hold functions" not in server_log, server_log
