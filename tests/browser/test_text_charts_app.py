"""Text and chart widgets of a served app in a real browser: markdown with widgets in its slot
sections, `write` of a dict and a data frame, text from a user that must not run, one chart
of each plot kind, a chart click reaching Python, `update_option` from a button, and an html
block whose handler receives the click."""
import pytest
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 20

TEXT_APP = r'''
import importlib
import pandas as pd
import tidewell as tw

doc = tw.markdown("""# Report

| city | n |
|------|---|
| Oslo | 3 |

First: {slot#first#Put a widget here}

Second: {slot}
""")
def pressed():
    got.n = got.n + 1

with doc.slot("first"):
    tw.vuetify('<b id="in-first">one</b>')
with doc.slot():
    got = tw.vuetify('<div><el-button id="in-second" \\@click="onserver(\'go\')">go</el-button>'
                     '<span id="pressed">{{ data.n }}</span></div>', n=0, handlers={"go": pressed})

tw.write({"name": "Ada", "n": 3})
tw.write(pd.DataFrame({"city": ["Oslo", "Rome"], "people": [700, 2800]}))
tw.write('user: <img id="evil" src="data:," onerror="window.__pwned = 1"> '
         '<script>window.__pwned = 2</script> <a id="bad" href="javascript:window.__pwned=3">x</a>')

html = importlib.import_module("tidewell.tw_ui.markdown").html
seen = tw.vuetify('<div id="html-seen">{{ data.v }}</div>', v="none")
def on_html(event):
    seen.v = event.value["id"]
html('<button id="hb" type="button">hit</button>', handlers={"click": on_html})
'''


def wait(driver, cond, timeout=WAIT):
    return WebDriverWait(driver, timeout, poll_frequency=0.05, ignored_exceptions=(
        NoSuchElementException, StaleElementReferenceException)).until(cond)


def element(driver, css):
    return wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, css))


def test_markdown_slots_write_and_safety(serve_app, chrome):
    driver = chrome()
    driver.get(serve_app(TEXT_APP))
    doc = element(driver, ".tw-markdown h1").find_element(By.XPATH, "..")
    assert [td.text for td in doc.find_elements(By.CSS_SELECTOR, "table td")] == ["Oslo", "3"]
    assert doc.find_element(By.CSS_SELECTOR, "#first #in-first").text == "one"
    button = doc.find_element(By.CSS_SELECTOR, "#slot_0 #in-second")
    button.click()
    wait(driver, lambda d: d.find_element(By.ID, "pressed").text == "1")
    # write of a dict and of a data frame: their text forms
    texts = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".tw-markdown")]
    assert any("{'name': 'Ada', 'n': 3}" in t for t in texts)
    frame = [t for t in texts if "Rome" in t]
    assert frame and "city" in frame[0] and "2800" in frame[0]
    # text from a user runs nothing
    evil = element(driver, "#evil")
    assert evil.get_attribute("onerror") is None
    assert driver.find_elements(By.CSS_SELECTOR, ".tw-markdown script") == []
    driver.find_element(By.ID, "bad").click()
    # the html block's handler receives the click
    element(driver, "#hb").click()
    wait(driver, lambda d: d.find_element(By.ID, "html-seen").text == "hb")
    assert driver.execute_script("return window.__pwned === undefined")


CHART_APP = r'''
import tidewell as tw

line = tw.plot.line(data={"a": 1, "b": 3, "c": 2}, title="Line", width="500px", height="300px")
bar = tw.plot.bar(x=["x", "y"], y=[5, 7], color="#DD8452", width="500px", height="300px")
scatter = tw.plot.scatter(x=[1, 2, 3, 4], y=[4, 3, 2, 1], hue_data=["p", "q", "p", "q"],
                          width="500px", height="300px")
pie = tw.plot.pie({"tea": 3, "coffee": 5}, title="Drinks", width="400px", height="300px",
                  legend=False)
raw = tw.echarts({"xAxis": {"type": "category", "data": ["m", "n"]}, "yAxis": {},
                  "series": [{"type": "line", "data": [1, 2]}]}, height="250px")

clicked = tw.vuetify('<div id="clicked">{{ data.v }}</div>', v="none")
def on_click(event):
    clicked.v = event.value["name"]
pie.on_click(on_click)

def swap():
    bar.update_option({"xAxis": {"type": "category", "data": ["u", "v", "w"]}, "yAxis": {},
                       "series": [{"type": "bar", "data": [1, 2, 3]}, {"type": "bar", "data": [3, 2, 1]}]})

tw.vuetify('<el-button id="swap" \\@click="onserver(\'swap\')">swap</el-button>', handlers={"swap": swap})
'''

CHARTS = """return [...document.querySelectorAll('.tw-echarts')].map(el => {
  const c = el.twChart; if (!c) return null;
  const o = c.getOption();
  return {canvas: !!el.querySelector('canvas'), series: o.series.map(s => s.type + ':' + (s.name || '')),
          data: o.series.map(s => s.data)};
})"""


def test_plots_click_and_update_option(serve_app, chrome):
    driver = chrome()
    driver.get(serve_app(CHART_APP))
    charts = wait(driver, lambda d: (lambda c: len(c) == 5 and all(c) and c)(d.execute_script(CHARTS)))
    assert all(c["canvas"] for c in charts)
    assert [c["series"] for c in charts] == [
        ["line:数据"], ["bar:数据"], ["scatter:p", "scatter:q"], ["pie:数据"], ["line:"]]
    assert charts[0]["data"] == [[1, 3, 2]]
    # a click on the pie reaches the script
    pie = driver.find_elements(By.CSS_SELECTOR, ".tw-echarts")[3]
    ActionChains(driver).move_to_element_with_offset(pie, 0, 30).click().perform()
    wait(driver, lambda d: d.find_element(By.ID, "clicked").text in ("tea", "coffee"))
    # a button replaces the bar chart's option
    element(driver, "#swap").click()
    wait(driver, lambda d: d.execute_script(CHARTS)[1]["series"] == ["bar:", "bar:"])
    assert driver.execute_script(CHARTS)[1]["data"] == [[1, 2, 3], [3, 2, 1]]


GALLERY_PAGES = ["text", "charts"]


@pytest.mark.parametrize("page", GALLERY_PAGES)
def test_gallery_page_renders(serve_app, chrome, page):
    """Each of our gallery pages, served as the main page of a small app of its own."""
    import os
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.path.join(root, "examples", "gallery", "pages", f"{page}.py")
    source = open(path, encoding="utf-8").read() + "\n\nonPageLoad()\n"
    driver = chrome()
    driver.get(serve_app(source))
    if page == "text":
        element(driver, ".tw-markdown h1")
        element(driver, ".tw-markdown table")
        element(driver, ".tw-markdown .slot-container [data-cid]")
    else:
        charts = wait(driver, lambda d: (lambda c: len(c) >= 5 and all(c) and c)(d.execute_script(CHARTS)))
        assert all(c["canvas"] for c in charts)
    errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
