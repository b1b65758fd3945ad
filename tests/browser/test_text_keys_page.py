"""Text keys as the browser applies them (docs/architecture.md, "Wire protocol"): a tab whose
connection sends each template and style text once, records holding keys, shows exactly the
page of a tab whose connection sends every text in full; and a page of a thousand buttons holds
one <style> element for their one style text.

The same app runs on two servers: one as it is, one whose connections remember nothing (every
frame goes out as given, texts in full). One tab on each clicks the same steps: widgets added
with templates and styles the connection has and has not got, a record given another template,
widgets removed, a reload (a new connection starts its texts afresh)."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import logged_app, logged_frames
from test_refresh_state import click

WAIT = 30

APP = r'''
import tidewell as tw
from tidewell.tw_core.main import getcm

step = tw.vuetify('<div id="step">{{ data.n }}</div>', n=0)
buttons = [tw.button("b%d" % i, icon="Search" if i == 1 else "", onclick=lambda event: None) for i in range(3)]
extra = []


def records():
    return getcm().components


def done():
    records()[step.id]["content"]["options"]["data"]["n"] += 1    # the closing refresh carries it


def on_more(event):
    extra.append(tw.button("more %d" % len(extra), type="primary"))   # a known template and style
    extra.append(tw.switch(active_text="on"))                          # a new template
    extra.append(tw.checkbox("agree", checked=True))
    done()


def on_retemplate(event):
    rec = records()[buttons[2].id]
    rec["content"] = dict(rec["content"], template=records()[extra[1].id]["content"]["template"])
    done()


def on_less(event):
    records().pop(buttons[0].id)
    records().pop(extra[0].id)
    done()


for name, handler in [("more", on_more), ("retemplate", on_retemplate), ("less", on_less)]:
    tw.vuetify('<button class="%s" \\@click="onserver(\'click\', 1)">%s</button>' % (name, name),
               handlers={"click": handler})
'''

MANY = r'''
import tidewell as tw

for i in range(1000):
    tw.button("w%d" % i, onclick=lambda event: None)
tw.button("other", style="color: red", css_class="last")
'''


def page_state(driver):
    """The rendered page and the style elements of the components."""
    return driver.execute_script(
        "const app = document.querySelector('.tw-app');"
        "return [app ? app.innerHTML.replace(/el-id-\\d+-\\d+/g, 'el-id') : null,"
        "        [...document.querySelectorAll('style[data-tw-css]')].map(s => s.textContent)]")


def frames(log):
    return [(t, k) for _, t, k in logged_frames(log)]


def test_a_tab_with_text_keys_shows_the_page_of_a_tab_with_full_texts(serve_app, chrome, tmp_path):
    keyed_url, full_url = serve_app(logged_app(APP, False)), serve_app(logged_app(APP, True))
    tabs = {"keyed": chrome(), "full": chrome()}
    tabs["keyed"].get(keyed_url)
    tabs["full"].get(full_url)

    def ready(tab, step):
        WebDriverWait(tab, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "button.less")
                                       and d.find_element(By.CSS_SELECTOR, "#step").text == str(step))

    def same_page(what):
        states = {name: page_state(tab) for name, tab in tabs.items()}
        assert states["keyed"] == states["full"], f"after {what}"
        return states["keyed"]

    for tab in tabs.values():
        ready(tab, 0)
    html, styles = same_page("the first state")
    assert html.count('class="el-button') >= 3 and len(styles) == 1
    for n, name in enumerate(("more", "retemplate", "less"), 1):
        for tab in tabs.values():
            click(tab, name, n)
        html, styles = same_page(name)
    assert "more 0" not in html and ">b0<" not in html and html.count("el-switch__core") == 2
    assert len(styles) == 1
    for tab in tabs.values():   # a new connection (a new session): its texts start afresh
        tab.refresh()
        ready(tab, 0)
    same_page("the reload")
    for tab in tabs.values():
        click(tab, "more", 1)
    same_page("more after the reload")

    keyed, full = frames(tmp_path / "server0.log"), frames(tmp_path / "server1.log")
    assert keyed[0] == (True, True) and all(k for _, k in keyed[1:] if _)   # texts only with keys
    assert not any(t or k for t, k in full)


def test_a_thousand_buttons_share_one_style_element(serve_app, chrome):
    tab = chrome()
    tab.get(serve_app(MANY))
    WebDriverWait(tab, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".last"))
    count, styles, first = tab.execute_script(
        "return [document.querySelectorAll('.mybutton').length,"
        "        [...document.querySelectorAll('style[data-tw-css]')].map(s => s.textContent),"
        "        getComputedStyle(document.querySelector('.last')).color]")
    assert count == 1001
    assert len(styles) == 1 and ".mybutton.is-link:hover" in styles[0]
    assert first == "rgb(255, 0, 0)"
