"""The table widgets in a real browser (one served app for the module): a data frame with
date columns, custom cells and row classes; a row click reaching Python with the row; the
selection commands; `updateData` replacing the rows; the paged table's page change reaching
Python; and the gallery's tables page."""
import pytest
from selenium.webdriver.common.by import By

from conftest import open_gallery_page, serve_source, texts, wait_until

WAIT = 20

APP = r'''
import datetime
import pandas as pd
import tidewell as tw

status = tw.vuetify('<div id="status">{{ data.msg }}</div>', msg="ready")

def clicked(event):
    status.msg = "row " + str(event.value.get("name")) + " " + str(event.value.get("day"))

frame = pd.DataFrame({
    "name": ["ann", "bo", "cy"],
    "day": [datetime.date(2024, 1, 2), datetime.date(2024, 2, 3), datetime.date(2024, 3, 4)],
    "stamp": pd.to_datetime(["2024-01-02 10:30", "2024-02-03", None]),
    "n": [5, 50, 500],
})
t = tw.table(frame, show_selection=True, highlight_current_row=True, onrowclick=clicked,
             row_class_name="({ row }) => row.n > 20 ? 'big-row' : ''",
             columns=[{"prop": "name", "label": "Name"}, {"prop": "day", "label": "Day"},
                      {"prop": "stamp", "label": "Stamp"},
                      {"prop": "n", "label": "N", "customTemplate": '<b class="cell-n">#{{ item.n }}</b>'}])

def press(state, what):
    if what == "current":
        t.setCurrent(1)
    elif what == "all":
        t.toggleAllSelection()
    elif what == "clear":
        t.clearSelection()
    elif what == "update":
        t.updateData([{"city": "Oslo", "people": 700}, {"city": "Rome", "people": 2800}])
    status.msg = "pressed " + what

tw.vuetify('<div><el-button v-for="b in data.b" :key="b" :class="\'do-\' + b" '
           '\\@click="onserver(\'press\', b)">{{ b }}</el-button></div>',
           b=["current", "all", "clear", "update"], handlers={"press": press})

def paged(change):
    if change["type"] == "current":
        rows = [{"i": (change["value"] - 1) * 5 + k} for k in range(5)]
        pages.updateData(rows, total=23, current_page=change["value"])
    status.msg = "page " + change["type"] + " " + str(change["value"])

pages = tw.tableprior([{"i": k} for k in range(5)], total=23, page_size=5, page_sizes=[5, 10],
                      onpagechange=paged, layout="sizes, prev, pager, next")

# Custom cells that read the table's data, and whose template the script replaces.
def cell_columns(template):
    return [{"prop": "k", "label": "K"}, {"prop": "v", "label": "V", "customTemplate": template}]

custom = tw.table([{"k": 1, "v": "a"}, {"k": 2, "v": "b"}], testme="T",
                  columns=cell_columns('<b class="cell-v">{{ item.v }}/{{ data.testme }}</b>'))

def retemplate(state, value):
    custom.data["columns"] = cell_columns('<i class="cell-w">{{ row.v }}?{{ scope.row.k }}</i>')

tw.vuetify('<el-button class="do-retemplate" \\@click="onserver(\'go\', 1)">retemplate</el-button>',
           handlers={"go": retemplate})
'''


@pytest.fixture(scope="module")
def app_url(tmp_path_factory):
    yield from serve_source(tmp_path_factory.mktemp("tables"), APP)


@pytest.fixture
def page(app_url, module_chrome):
    module_chrome.get(app_url)
    wait(module_chrome, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".el-table__body tr.el-table__row")) >= 8, "both tables")
    return module_chrome


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT, lambda d: f"status: {texts(d, '#status')}")


def first_table_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('.el-table')][0].querySelectorAll('.el-table__body tr.el-table__row')")


def cells(driver, row):
    return [c.text for c in row.find_elements(By.CSS_SELECTOR, "td")]


def test_data_frame_with_dates_custom_cells_and_row_classes(page):
    rows = first_table_rows(page)
    assert [cells(page, r)[1:] for r in rows] == [
        ["ann", "2024-01-02", "2024-01-02T10:30:00", "#5"],
        ["bo", "2024-02-03", "2024-02-03T00:00:00", "#50"],
        ["cy", "2024-03-04", "", "#500"],
    ]
    assert len(page.find_elements(By.CSS_SELECTOR, ".cell-n")) == 3
    assert ["big-row" in r.get_attribute("class") for r in rows] == [False, True, True]
    assert not page.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")


def test_row_click_reaches_python_with_the_row(page):
    first_table_rows(page)[1].find_elements(By.CSS_SELECTOR, "td")[1].click()
    wait(page, lambda d: texts(d, "#status") == ["row bo 2024-02-03"], "the clicked row in Python")


def checked(driver):
    return [r.find_element(By.CSS_SELECTOR, ".el-checkbox").get_attribute("class").count("is-checked")
            for r in first_table_rows(driver)]


def test_selection_commands(page):
    page.find_element(By.CSS_SELECTOR, ".do-current").click()
    wait(page, lambda d: ["current-row" in r.get_attribute("class") for r in first_table_rows(d)]
         == [False, True, False], "row 2 as the current row")
    page.find_element(By.CSS_SELECTOR, ".do-all").click()
    wait(page, lambda d: checked(d) == [1, 1, 1], "every row selected")
    page.find_element(By.CSS_SELECTOR, ".do-clear").click()
    wait(page, lambda d: checked(d) == [0, 0, 0], "the selection cleared")


def test_update_data_replaces_the_rows(page):
    page.find_element(By.CSS_SELECTOR, ".do-update").click()
    wait(page, lambda d: [cells(d, r)[1:] for r in first_table_rows(d)] == [["Oslo", "700"], ["Rome", "2800"]],
         "the new rows")
    headers = page.execute_script(
        "return [...[...document.querySelectorAll('.el-table')][0].querySelectorAll('thead th')]"
        ".map((e) => e.innerText.trim())")
    assert headers == ["", "City", "People"]


def test_page_change_reaches_python(page):
    pager = page.find_elements(By.CSS_SELECTOR, ".el-pagination .el-pager li")
    assert [p.text for p in pager] == ["1", "2", "3", "4", "5"]
    pager[2].click()
    wait(page, lambda d: texts(d, "#status") == ["page current 3"], "the page change in Python")
    second = ("return [...[...document.querySelectorAll('.el-table')][1].querySelectorAll('.el-table__body td')]"
              ".map((e) => e.innerText.trim())")
    wait(page, lambda d: d.execute_script(second) == ["10", "11", "12", "13", "14"], "page 3's rows")
    assert "is-active" in page.find_elements(By.CSS_SELECTOR, ".el-pagination .el-pager li")[2].get_attribute("class")
    page.find_element(By.CSS_SELECTOR, ".el-pagination .el-select").click()
    option = wait(page, lambda d: [o for o in d.find_elements(By.CSS_SELECTOR, ".el-select-dropdown__item")
                                   if o.text.strip() == "10/page" and o.is_displayed()], "the page sizes")[0]
    option.click()
    wait(page, lambda d: texts(d, "#status") == ["page size 10"], "the size change in Python")


def test_custom_cells_see_the_table_data_and_follow_a_new_template(page):
    def cells_of(d, selector):
        return [e.text for e in d.find_elements(By.CSS_SELECTOR, selector)]

    assert cells_of(page, ".cell-v") == ["a/T", "b/T"]
    page.find_element(By.CSS_SELECTOR, ".do-retemplate").click()
    wait(page, lambda d: cells_of(d, ".cell-w") == ["a?1", "b?2"] and not cells_of(d, ".cell-v"),
         "the cells in their new template")
    assert not page.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")


def test_gallery_page_of_the_tables(serve_app, module_chrome, tmp_path):
    driver = module_chrome
    open_gallery_page(serve_app, driver, tmp_path, "tables")
    wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#second_tables .el-table")) == 2
         and d.find_elements(By.CSS_SELECTOR, "#second_tables .el-pagination"), "both tables of the page")
    assert not driver.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")
    driver.find_elements(By.CSS_SELECTOR, "#second_tables .el-table__body tr.el-table__row")[0].click()
    wait(driver, lambda d: any(t.startswith("clicked part 1") for t in texts(d, "#second_tables .text-body-2")),
         "the row click's handler")
    driver.find_elements(By.CSS_SELECTOR, "#second_tables .el-pager li")[1].click()
    wait(driver, lambda d: any(t.startswith("page 2,") for t in texts(d, "#second_tables .text-body-2")),
         "the page change's handler")
