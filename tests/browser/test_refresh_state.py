"""The refresh after a handler as the browser applies it: a tab that gets "delta" frames ends in
exactly the page a tab that gets every refresh in full shows.

The same app runs on two servers: one as it is (each connection remembers what it was sent, so
its refreshes are "delta" frames), one whose connections remember nothing (every refresh goes
out in full).  One tab on each clicks the same buttons in the same order; the synchronous
handlers add, change (pushed and silently), remove, reorder and retype records on two pages,
and after each click the two pages must be the same, typed text included."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import logged_app, logged_frames

WAIT = 30

APP = r'''
import tidewell as tw
from tidewell.tw_core.main import getcm

ITEM = '<div class="item"><span class="name">{{ data.name }}</span> <b class="n">{{ data.n }}</b></div>'

step = tw.vuetify('<div id="step">{{ data.n }}</div>', n=0)
note = tw.vuetify('<div class="note"><input class="typed" v-model="data.text"> <i>{{ data.label }}</i></div>',
                  text="", label="note")
box = tw.vuetify('<section class="box"><h4>{{ data.title }}</h4><div data-content="true"></div></section>',
                 title="box")
with box:
    a = tw.vuetify(ITEM, name="a", n=0)
    b = tw.vuetify(ITEM, name="b", n=0)
c = tw.vuetify(ITEM, name="c", n=0)
form = tw.vuetify('<div class="form"><input class="typed" v-model="data.text"></div>', text="")
extra = {}


def records():
    return getcm().components


def silently(widget, **data):
    """Change a record's data without pushing it: only the closing refresh carries it."""
    records()[widget.id]["content"]["options"]["data"].update(data)


def done():
    silently(step, n=records()[step.id]["content"]["options"]["data"]["n"] + 1)


def on_change(event):
    b.n = 1                                  # pushed at once ("merge"), then in the refresh again
    note.label = "note 1"                    # the typed text stays
    silently(c, n=10)
    box.title = "box 1"
    done()


def on_add(event):
    with box:
        extra["d"] = tw.vuetify(ITEM, name="d", n=4)
    extra["e"] = tw.vuetify(ITEM, name="e", n=5)
    records()[extra["e"].id]["page"] = "second_about"
    extra["f"] = tw.vuetify(ITEM, name="f", n=6)
    records()[extra["f"].id]["page"] = "second_about"
    done()


def on_remove(event):
    records().pop(a.id)
    extra["form"] = records().pop(form.id)
    silently(b, n=2)
    done()


def on_reorder(event):
    comps = records()
    comps[box.id] = comps.pop(box.id)           # the box (and its children) after c
    comps[b.id] = comps.pop(b.id)               # b after d inside the box
    comps[extra["e"].id] = comps.pop(extra["e"].id)
    done()


def on_retype(event):
    rec = records()[c.id]
    rec["type"] = "markdown"
    rec["content"] = {"markdown": "**c** is text now"}
    records()[extra["f"].id]["content"]["options"]["data"]["n"] = 60
    done()


def on_move(event):
    records()[b.id]["page"] = "second_about"
    records()[b.id]["parent"] = None
    done()


def on_again(event):
    # the form comes back under its id, as a rebuilt page makes it: a new record, no typed text
    again = dict(extra["form"], content={"template": extra["form"]["content"]["template"],
                                         "options": {"data": {"text": ""}}})
    records()[again["id"]] = again
    done()


def on_goto(event):
    tw.openpage(event.value)


for name, handler in [("change", on_change), ("add", on_add), ("remove", on_remove),
                      ("reorder", on_reorder), ("retype", on_retype), ("move", on_move),
                      ("again", on_again), ("goto", on_goto)]:
    tw.vuetify('<button class="%s" \\@click="onserver(\'click\', \'%s\')">%s</button>'
               % (name, "about" if name == "goto" else name, name),
               handlers={"click": handler})
'''


def page_state(driver):
    """The rendered page (header bar and current page) and the text typed into it."""
    return driver.execute_script(
        "const app = document.querySelector('.tw-app');"
        "return [app ? app.innerHTML : null,"
        "        [...document.querySelectorAll('input')].map(i => i.value)]")


def click(driver, name, step):
    driver.find_element(By.CSS_SELECTOR, f"button.{name}").click()
    if step is not None:
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "#step").text == str(step))


def frame_modes(log):
    return [mode for mode, _, _ in logged_frames(log)]


def test_delta_frames_leave_the_page_the_full_refresh_gives(serve_app, chrome, tmp_path):
    delta_url, full_url = serve_app(logged_app(APP, False)), serve_app(logged_app(APP, True))
    tabs = {"delta": chrome(), "full": chrome()}
    tabs["delta"].get(delta_url)
    tabs["full"].get(full_url)
    for tab in tabs.values():
        WebDriverWait(tab, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "button.goto"))
        tab.find_element(By.CSS_SELECTOR, ".note input").send_keys("typed here")
        tab.find_element(By.CSS_SELECTOR, ".form input").send_keys("in the form")

    def same_page(what):
        states = {name: page_state(tab) for name, tab in tabs.items()}
        assert states["delta"] == states["full"], f"after {what}"
        return states["delta"]

    first = same_page("the first state")
    assert first[1] == ["typed here", "in the form"]
    steps = ("change", "add", "remove", "reorder", "retype", "move", "again")
    for n, name in enumerate(steps, 1):
        for tab in tabs.values():
            click(tab, name, n)
        html, typed = same_page(name)
        # browser-side text stays while its record stays; the form's came back without it
        assert typed == {"change": ["typed here", "in the form"], "add": ["typed here", "in the form"],
                         "again": ["typed here", ""]}.get(name, ["typed here"])
    # what the steps did, as the page shows it
    names = [e.text for e in tabs["delta"].find_elements(By.CSS_SELECTOR, "main .item .name")]
    assert names == ["d"] and "c is text now" in tabs["delta"].find_element(By.CSS_SELECTOR, "main").text
    assert tabs["delta"].find_element(By.CSS_SELECTOR, ".box h4").text == "box 1"

    # the second page, held by both tabs all along
    for tab in tabs.values():
        click(tab, "goto", None)
        WebDriverWait(tab, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "main#second_about"))
    same_page("opening the second page")
    names = [e.text for e in tabs["delta"].find_elements(By.CSS_SELECTOR, "main .item .name")]
    assert names == ["f", "b", "e"]

    delta_modes, full_modes = frame_modes(tmp_path / "server0.log"), frame_modes(tmp_path / "server1.log")
    assert delta_modes[0] == "replace" and delta_modes.count("delta") == len(steps) + 1 and "replace" not in delta_modes[1:]
    assert "delta" not in full_modes and full_modes.count("replace") == len(steps) + 2
