"""Code that loads when a page uses it (frontend/src/libs.js): a page whose chart or icon code
arrives late shows its other components first, in place, and the late ones once their code is
there; icon fonts load for icon classes wherever they come from."""
import os
import re

import pytest
from selenium.webdriver.common.by import By

from fake_backend import FakeBackend
from test_frontend import cids, css, mutation, page_notice, rec, styled, texts, until, vrec

STATIC = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "tidewell", "static")

LATE = 2.5  # s: how long the late code is held back (well beyond what a frame waits for it)


@pytest.fixture(scope="module")
def backend():
    fake = FakeBackend(STATIC)
    yield fake
    fake.stop()


@pytest.fixture
def browser(backend, module_chrome):
    driver = module_chrome
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})  # every file from the server
    yield driver
    backend.slow()


def load(backend, driver, *records):
    backend.reset(mutation("replace", *records))
    driver.get(backend.url)
    backend.wait_for(page_notice("main", "pageLoaded"), timeout=10)


def text_first_then(driver, backend, late_check, what):
    """The plain records are shown while the late code is held back; then `late_check` holds."""
    until(driver, lambda d: css(d, '[data-cid="main_1"]').text == "before"
          and css(d, '[data-cid="main_9"]').text == "after", "the plain records", timeout=LATE)
    assert not late_check(driver), f"{what} rendered before its code arrived"
    until(driver, late_check, what, timeout=LATE + 10)


CHART = rec("main_5", "echarts", {"option": {"xAxis": {"data": ["a", "b"]}, "yAxis": {},
                                             "series": [{"type": "bar", "data": [3, 5]}]},
                                  "height": 200})


def test_a_chart_whose_code_loads_late_renders_in_its_place(backend, browser):
    backend.slow(r"/echarts-[\w-]+\.js$", seconds=LATE)
    load(backend, browser, vrec("main_1", "<p>before</p>"), CHART, vrec("main_9", "<p>after</p>"))
    text_first_then(browser, backend, lambda d: d.find_elements(
        By.CSS_SELECTOR, '[data-cid="main_5"] canvas'), "the chart")
    assert css(browser, '[data-cid="main_5"] canvas').size["height"] > 150
    assert cids(browser, "main [data-cid]") == ["main_1", "main_5", "main_9"]
    assert backend.held, "the chart's code was not loaded late"


ICONS = vrec("main_5", '<div class=icons><el-icon :size="20"><Search/></el-icon>'
                       '<el-icon><upload-filled /></el-icon>'
                       '<i class="bi bi-alarm"></i><span class="mdi mdi-home"></span>'
                       '<v-icon class=vi>mdi-account</v-icon></div>')
BY_NAME = vrec("main_6", '<el-button class=ib :icon="data.icon">by name</el-button>', {"icon": "Edit"})
ICON_CODE = (r"/global-[\w-]+\.js$",  # Element Plus icons
             r"/components-[\w-]+\.js$",  # Vuetify components
             r"/materialdesignicons-[\w-]+\.css$", r"/bootstrap-icons-[\w-]+\.css$")


def icons_drawn(d):
    return (len(d.find_elements(By.CSS_SELECTOR, '[data-cid="main_5"] .el-icon svg')) == 2
            and d.find_elements(By.CSS_SELECTOR, '[data-cid="main_6"] .el-icon svg')
            and "bootstrap-icons" in styled(d, ".icons .bi-alarm", "fontFamily", "::before")
            and "Material Design Icons" in styled(d, ".icons .mdi-home", "fontFamily", "::before")
            and "Material Design Icons" in styled(d, ".icons .vi", "fontFamily", "::before"))


def test_icons_whose_code_loads_late_render_in_their_place(backend, browser):
    backend.slow(*ICON_CODE, seconds=LATE)
    load(backend, browser, vrec("main_1", "<p>before</p>"), ICONS, BY_NAME, vrec("main_9", "<p>after</p>"))
    text_first_then(browser, backend, icons_drawn, "the icons")
    assert cids(browser, "main [data-cid]") == ["main_1", "main_5", "main_6", "main_9"]
    for pattern in ICON_CODE:
        assert any(re.search(pattern, path) for path in backend.held), f"{pattern} was not loaded late"


def test_icon_classes_in_html_and_pushed_data_load_their_font(backend, browser):
    tpl = '<p><i :class="data.icon"></i>{{ data.icon }}</p>'
    load(backend, browser, vrec("main_1", tpl, {"icon": "none"}),
         rec("main_2", "html", {"html": '<i class="bi bi-house"></i>', "visible": True}))
    until(browser, lambda d: "bootstrap-icons" in styled(d, ".bi-house", "fontFamily", "::before"),
          "the font of an icon in HTML")
    backend.push(mutation("merge", vrec("main_1", tpl, {"icon": "mdi mdi-star"})))
    until(browser, lambda d: "Material Design Icons" in styled(d, ".mdi-star", "fontFamily", "::before"),
          "the font of an icon class that arrived in data")


def test_a_page_of_one_widget_a_thousand_times(backend, browser):
    tpl = '<el-button class=bw size=small>{{ data.label }}</el-button>'
    load(backend, browser, *[vrec(f"main_{i}", tpl, {"label": f"w{i}"}) for i in range(1, 1001)])
    until(browser, lambda d: len(d.find_elements(By.CSS_SELECTOR, "button.bw[data-cid]")) == 1000,
          "a thousand buttons", timeout=20)
    labels = browser.execute_script("return [...document.querySelectorAll('button.bw')].map(e => e.textContent)")
    assert labels == [f"w{i}" for i in range(1, 1001)]


NAMED = ('<div><el-icon class=named><component :is="data.icon" /></el-icon>'
         '<component :is="data.tag" class=tagged>tag</component></div>')


def test_a_component_named_at_run_time_loads_its_code_when_a_render_names_it(backend, browser):
    # (the button's icon places: an empty name loads no icon code)
    load(backend, browser, vrec("main_1", NAMED, {"icon": "", "tag": "h3"}))
    until(browser, lambda d: css(d, '[data-cid="main_1"] h3.tagged').text == "tag", "the native tag")
    loaded = "return performance.getEntriesByType('resource').some((e) => /\\/global-[\\w-]+\\.js$/.test(e.name))"
    assert not browser.execute_script(loaded), "the icon code loaded for a template that names no icon"
    backend.slow(r"/global-[\w-]+\.js$", seconds=0.5)
    backend.push(mutation("merge", vrec("main_1", NAMED, {"icon": "Edit", "tag": "h3"}),
                          vrec("main_2", NAMED, {"icon": "Search", "tag": "h4"})))
    until(browser, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".named svg")) == 2
          and css(d, '[data-cid="main_2"] h4.tagged'), "both icons once their code is there", timeout=10)
    assert browser.execute_script(loaded) and backend.held


def test_a_state_that_arrived_before_the_app_started_decides_what_loads(backend, browser):
    # the app's code comes late, so the page's state is there when it starts: a page of labels
    # loads no Element Plus code
    backend.slow(r"/index-[\w-]+\.js$", seconds=0.5)
    load(backend, browser, *[vrec(f"main_{i}", "<div class=lbl>{{ data.t }}</div>", {"t": f"w{i}"})
                             for i in range(1, 4)])
    until(browser, lambda d: texts(d, ".lbl") == ["w1", "w2", "w3"], "the labels")
    assert backend.held
    loaded = browser.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)")
    assert [n for n in loaded if re.search(r"/ep-[\w-]+\.(js|css)$", n)] == []
