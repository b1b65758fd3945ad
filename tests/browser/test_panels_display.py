"""Splitter, tabs, carousel, panel, icons, anchor and the other display widgets in a real browser:
widgets placed into splitter panels, tab panes (a pane not shown yet included) and carousel slides;
Element Plus icons by name, Bootstrap glyphs and their turning form, an icon that follows a state;
an anchor link that scrolls to its target; and the two gallery pages of these widgets.
"""

from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from conftest import free_port, run_server, serve_gallery, stop_server, texts, wait_until

WAIT = 20

APP = r'''
import tidewell as tw

status = tw.vuetify('<div class="status">{{ data.text }}</div>', text="idle")


def widget(cls, text):
    tw.vuetify('<span class="' + cls + '">' + text + '</span>')


def button(name, handler):
    tw.vuetify('<div><el-button class="btn-' + name + '" \\@click="onserver(\'click\')">' + name
               + '</el-button></div>', handlers={"click": handler})


left, right = tw.splitter(2, panel_sizes=["30%"], panel_mins=[50])
with right:
    widget("w-split-1", "right panel")
with left:
    widget("w-split-0", "left panel")

one, two, three = tw.tabs(["one", "two", "three"])
with two:
    widget("w-tab-1", "in the second tab")
    button("in-tab", lambda: setattr(status, "text", "clicked in tab two"))
with one:
    widget("w-tab-0", "in the first tab")

show = tw.carousel(items=3, autoplay=False, height="120px")
with show.items[1]:
    widget("w-slide-1", "second slide")
with show.items[0]:
    widget("w-slide-0", "first slide")

box = tw.panel(title="The panel", elevation=2)
with box:
    widget("w-panel", "in the panel")

state = tw.State(name="bi-x-circle", busy=False)
tw.icon(state.name, loading=state.busy, color="danger", class_name="follows")
tw.icon("star-filled", color="warning", class_name="ep-star")
tw.icon("bi-arrow-repeat", loading=True, class_name="bi-turning")
tw.icon_with_bg("bell", css_class="on-square")


def flip():
    state.name = "star-filled"
    state.busy = True
    status.text = "flipped"


button("flip", flip)
tw.alert("Saved", type="success", show_icon=True)
tw.badge(value=12, max=10)
tw.avatar(text="AB", size=40)
tw.descriptions(items=[("Name", "<b>not markup</b>")], border=True)
tw.divider(border_style="dashed", style="height:1px")
tw.breadcrumb(items=[{"name": "Home", "to": ""}, {"name": "Here", "to": ""}], separator_icon="ArrowRight")
tw.anchor([{"href": "#far-target", "title": "Go far"}, {"href": "nowhere", "title": "Nowhere"}])
tw.vuetify('<div style="height: 2500px">spacer</div>')
tw.vuetify('<div id="far-target" class="far">far target</div>')
tw.vuetify('<div style="height: 1500px"></div>')
'''


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    folder = tmp_path_factory.mktemp("panels")
    app = folder / "app.py"
    app.write_text(APP)
    port = free_port()
    proc = run_server(app, port, str(folder / "server.log"))
    yield f"http://127.0.0.1:{port}"
    stop_server(proc)


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT, lambda d: f"status: {texts(d, '.status')}")


def inside(driver, outer, inner):
    """For each element `outer` (in order): whether it holds an element `inner`."""
    return driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((e) => !!e.querySelector(arguments[1]))",
        outer, inner)


@pytest.fixture
def page(served, module_chrome):
    d = module_chrome
    d.get(served)
    wait(d, lambda d: texts(d, ".w-panel") == ["in the panel"] and d.find_elements(By.CSS_SELECTOR, ".el-anchor"),
         "the page")
    return d


def test_widgets_land_in_panels_panes_and_slides(page):
    d = page
    assert inside(d, ".el-splitter-panel", ".w-split-0") == [True, False]
    assert inside(d, ".el-splitter-panel", ".w-split-1") == [False, True]
    # the tab that is not shown holds its widgets already, hidden until it is chosen
    assert inside(d, ".el-tab-pane", ".w-tab-1") == [False, True, False]
    assert inside(d, ".el-tab-pane", ".w-tab-0") == [True, False, False]
    assert not d.find_element(By.CSS_SELECTOR, ".w-tab-1").is_displayed()
    d.find_element(By.CSS_SELECTOR, "#tab-1").click()
    wait(d, lambda d: d.find_element(By.CSS_SELECTOR, ".w-tab-1").is_displayed(), "the second tab")
    d.find_element(By.CSS_SELECTOR, ".btn-in-tab").click()
    wait(d, lambda d: texts(d, ".status") == ["clicked in tab two"], "the click in the second tab")
    assert inside(d, ".el-carousel__item", ".w-slide-0") == [True, False, False]
    assert inside(d, ".el-carousel__item", ".w-slide-1") == [False, True, False]
    assert inside(d, ".panel-content", ".w-panel") == [True]
    assert texts(d, "h2") == ["The panel"]
    assert not d.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")


def test_icons_and_an_icon_that_follows_a_state(page):
    d = page
    # an Element Plus icon by name: the icon component's svg inside the el-icon
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".el-icon.ep-star svg"), "the star icon")
    assert d.execute_script("return getComputedStyle(document.querySelector('.ep-star')).color") == \
        "rgb(230, 162, 60)"
    # a Bootstrap glyph turning, and one on its square
    spin = d.execute_script("const e = document.querySelector('i.bi-turning');"
                            " const s = getComputedStyle(e), b = getComputedStyle(e, '::before');"
                            " return [s.animationName, b.fontFamily]")
    assert spin[0] == "tw-bi-spin" and "bootstrap-icons" in spin[1]
    assert d.execute_script("return document.querySelector('.on-square i').className") == "bi bi-bell"
    # the state's icon: a Bootstrap glyph first, an Element Plus icon turning after the flip
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "i.bi.bi-x-circle.follows"), "the glyph of the state")
    assert d.execute_script("return getComputedStyle(document.querySelector('i.follows')).color") == \
        "rgb(245, 108, 108)"
    d.find_element(By.CSS_SELECTOR, ".btn-flip").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".el-icon.follows.is-loading svg"), "the flipped icon")
    assert not d.find_elements(By.CSS_SELECTOR, "i.bi.follows")


def test_display_widgets_and_an_anchor_link(page):
    d = page
    assert texts(d, ".el-alert .el-alert__title") == ["Saved"]
    assert texts(d, ".el-badge sup") == ["10+"]
    assert texts(d, ".el-avatar") == ["AB"]
    assert texts(d, ".el-descriptions td.el-descriptions__content") == ["<b>not markup</b>"]
    assert texts(d, ".el-breadcrumb__inner") == ["Home", "Here"]
    assert len(d.find_elements(By.CSS_SELECTOR, ".el-breadcrumb__separator svg")) == 2
    assert d.execute_script("return getComputedStyle(document.querySelector('.el-divider')).borderTopStyle") == \
        "dashed"
    assert d.execute_script("return window.scrollY") == 0
    links = d.find_elements(By.CSS_SELECTOR, ".el-anchor__link")
    links[1].click()                   # no such element: nothing happens
    links[0].click()

    def target_in_view(d):
        return d.execute_script("const r = document.querySelector('.far').getBoundingClientRect();"
                                " return window.scrollY > 1000 && r.top >= -5 && r.top < window.innerHeight")
    wait(d, target_in_view, "the anchor's target in view")
    assert not d.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")


# ---------------------------------------------------------------- the gallery pages

@pytest.fixture(scope="module")
def gallery(tmp_path_factory):
    yield from serve_gallery(tmp_path_factory.mktemp("gallery"))


def open_row(d, label):
    def press(d):
        for row in d.find_elements(By.CSS_SELECTOR, ".tw-sidebar .myitem"):
            if row.text.strip() == label and row.is_displayed():
                row.click()
                return True
        return False
    wait(d, press, f"the menu row {label}")


def test_gallery_pages(gallery, module_chrome):
    url, log = gallery
    d = module_chrome
    d.get(url)
    open_row(d, "Panels and tabs")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#second_panels .el-splitter-panel .gallery-splitter-button"),
         "the splitter's button")
    for kind in (".el-tabs", ".el-carousel", ".panel-content"):
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f"#second_panels {kind}"), kind)
    d.find_element(By.CSS_SELECTOR, "#second_panels .gallery-splitter-button").click()
    wait(d, lambda d: any("clicks: 1" in t for t in texts(d, "#second_panels .el-splitter-panel")), "the click count")
    d.find_element(By.CSS_SELECTOR, "#second_panels .gallery-panel-button").click()
    wait(d, lambda d: "A renamed panel" in texts(d, "#second_panels h2"), "the panel's new title")

    open_row(d, "Display")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#second_display i.gallery-state-icon"), "the state's icon")
    for kind in (".el-anchor", ".el-breadcrumb", ".el-descriptions", ".el-alert", ".el-badge", ".el-avatar",
                 ".el-divider", ".el-affix", ".el-icon svg"):
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f"#second_display {kind}"), kind)
    d.find_element(By.CSS_SELECTOR, "#second_display .gallery-icon-button").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#second_display .el-icon.gallery-state-icon.is-loading"),
         "the state's icon switched")
    d.find_element(By.CSS_SELECTOR, "#second_display .gallery-badge-button").click()
    wait(d, lambda d: texts(d, "#second_display .el-badge sup") == ["4"], "the badge's new value")
    assert not d.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")
    text = Path(log).read_text()
    assert "Traceback" not in text and "App Error" not in text, text
