"""Layout and feedback widgets in a real browser: widgets placed into panes, columns, card
sections, collapse items, a container and a dialog; a dialog opened from a coroutine handler
and closed in the browser; the confirmation bubble's confirm and cancel; a message box's answer.
"""
from selenium.webdriver.common.by import By

from conftest import shown, texts, wait_until

WAIT = 20  # seconds; every wait is explicit and ends as soon as its condition holds

APP = r'''
import tidewell as tw

status = tw.vuetify('<div class="status">{{ data.text }}</div>', text="idle")


def button(name, handler):
    tw.vuetify('<div><el-button class="btn-' + name + '" \\@click="onserver(\'click\')">' + name
               + '</el-button></div>', handlers={"click": handler})


def widget(cls, text):
    tw.vuetify('<span class="' + cls + '">' + text + '</span>')


left, right = tw.panes(2, labels=["<b class=\'injected\'>L</b>", "R"])
with right:
    widget("w-pane-right", "in the right pane")
with left:
    widget("w-pane-left", "in the left pane")

c0, c1, c2 = tw.columns(3)
with c1:
    widget("w-col-1", "in column 1")

card = tw.card(header_class="head-x")
with card.footer:
    widget("w-card-footer", "card footer")
with card:
    widget("w-card-body", "card body")
with card.header:
    widget("w-card-header", "card header")

acc = tw.collapse(items=["one", "two"], expand_icon_position="left")
with acc.items[1].header:
    widget("w-acc-title", "extra title")
with acc.items[1].content:
    widget("w-acc-body", "collapse body")

with tw.container(display="flex", justify="space-between", border=False):
    widget("w-flex-a", "a")
    widget("w-flex-b", "b")


def dialog_closed(event):
    status.text = "dialog closed " + str(event.value)


dlg = tw.dialog("The dialog", onclose=dialog_closed)
with dlg:
    widget("w-dialog-body", "dialog body")


async def open_dialog():
    dlg.open()


def refresh_now():
    status.text = "refreshed"          # a worker: the whole page state follows it


button("open", open_dialog)
button("refresh", refresh_now)


def confirmed():
    status.text = "confirmed"


def cancelled():
    status.text = "cancelled"


pop = tw.askpop(title="Sure?", button_text="", onconfirm=confirmed, oncancel=cancelled)
with pop.ref_slot:
    widget("w-pop-trigger", "ask me")


def answered(event):
    status.text = "box " + repr(event.value)


def prompt_box():
    tw.notebox("A prompt", "Say something", "prompt", onclose=answered)


def confirm_box():
    tw.notebox("A question", "Sure?", "confirm", onclose=answered)


button("prompt", prompt_box)
button("confirm", confirm_box)
'''


def wait(driver, condition, what):
    return wait_until(driver, condition, what, WAIT, lambda d: f"status: {texts(d, '.status')}")


def click(driver, css):
    def press(d):
        found = [e for e in d.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()]
        if not found:
            return False
        found[0].click()
        return True
    wait(driver, press, f"a visible {css}")


def status_is(driver, text):
    wait(driver, lambda d: texts(d, ".status") == [text], f"status {text!r}")


def open_app(serve_app, chrome):
    driver = chrome()
    driver.get(serve_app(APP))
    wait(driver, lambda d: texts(d, ".btn-confirm") == ["confirm"] and texts(d, ".w-card-header") == ["card header"],
         "the page")
    return driver


def test_children_land_in_their_sections(serve_app, chrome):
    d = open_app(serve_app, chrome)
    # panes: each widget in its own pane, after the caption tab (shown as text)
    panes = "document.querySelectorAll('.panes-container .col-container')"
    assert d.execute_script(f"return {panes}.length") == 2
    assert d.execute_script(f"return !!{panes}[0].querySelector('.w-pane-left') && "
                            f"!{panes}[0].querySelector('.w-pane-right') && !!{panes}[1].querySelector('.w-pane-right')")
    assert texts(d, ".pane-label") == ["<b class='injected'>L</b>", "R"] and not d.find_elements(By.CSS_SELECTOR, ".injected")
    # columns: the middle one, between two dividers
    cols = "document.querySelectorAll('.column-container .col-container')"
    assert d.execute_script(f"return [...{cols}].map((c) => !!c.querySelector('.w-col-1'))") == [False, True, False]
    assert len(d.find_elements(By.CSS_SELECTOR, ".column-container .column-divider")) == 2
    # card: header, body and footer areas; the header class reached the header area
    assert texts(d, ".el-card__header .card-section .w-card-header") == ["card header"]
    assert texts(d, ".el-card__body [data-content] .w-card-body") == ["card body"]
    assert texts(d, ".el-card__footer .card-section .w-card-footer") == ["card footer"]
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".el-card__header.head-x"), "the header class")
    # collapse: the second item's title row (after its title) and body
    items = "document.querySelectorAll('.el-collapse-item')"
    assert d.execute_script(f"return {items}.length") == 2
    title = f"{items}[1].querySelector('.el-collapse-item__header [id^=title_]')"
    # the title, then the widget, on one line
    assert d.execute_script(f"return {title}.innerText").split() == ["two", "extra", "title"]
    assert d.execute_script(f"return {title}.getBoundingClientRect().height") <= 48      # one header row
    assert d.execute_script(f"return {title}.querySelector('.w-acc-title') !== null")
    assert d.execute_script(f"return !!{items}[1].querySelector('.collapse-item-content .w-acc-body') && "
                            f"!{items}[0].querySelector('.w-acc-body')")
    # the icon position reached Element Plus
    assert d.find_elements(By.CSS_SELECTOR, ".el-collapse.el-collapse-icon-position-left")
    # container: a flex row of its children
    a, b = (d.find_element(By.CSS_SELECTOR, c).rect for c in (".w-flex-a", ".w-flex-b"))
    assert a["y"] == b["y"] and b["x"] - a["x"] > 300
    # the askpop trigger section holds the script's own trigger
    assert texts(d, "[id$='-ref_slot'] .w-pop-trigger") == ["ask me"]
    # the dialog's body waits out of sight until the dialog is opened
    assert not shown(d, ".w-dialog-body")
    assert d.execute_script("return getComputedStyle(document.body).overflow") != "hidden"


def test_dialog_opened_from_a_coroutine_and_closed_in_the_browser(serve_app, chrome):
    d = open_app(serve_app, chrome)
    click(d, ".btn-open")
    wait(d, lambda d: shown(d, ".el-dialog .w-dialog-body"), "the open dialog with its body")
    assert texts(d, ".el-dialog__title") == ["The dialog"]
    click(d, ".el-dialog .dialog-footer .el-button--primary")            # Confirm
    status_is(d, "dialog closed True")
    wait(d, lambda d: not shown(d, ".el-dialog"), "the dialog to close")
    # a refresh of the whole page leaves it closed
    click(d, ".btn-refresh")
    status_is(d, "refreshed")
    assert not shown(d, ".el-dialog")
    # opened again, then closed by its Cancel button
    click(d, ".btn-open")
    wait(d, lambda d: shown(d, ".el-dialog .w-dialog-body"), "the dialog opened again")
    click(d, ".el-dialog .dialog-footer .el-button:not(.el-button--primary)")
    status_is(d, "dialog closed False")
    click(d, ".btn-refresh")
    status_is(d, "refreshed")
    assert not shown(d, ".el-dialog")


def test_askpop_confirm_and_cancel(serve_app, chrome):
    d = open_app(serve_app, chrome)
    for button, answer in (("primary", "confirmed"), ("secondary", "cancelled"), ("primary", "confirmed")):
        click(d, ".w-pop-trigger")

        def both_buttons(d):
            found = [b for b in d.find_elements(By.CSS_SELECTOR, ".el-popconfirm__action .el-button")
                     if b.is_displayed()]
            return found if len(found) == 2 else False
        buttons = wait(d, both_buttons, "the bubble's buttons")
        assert [t for t in texts(d, ".el-popconfirm__main") if t] == ["Sure?"]
        assert [b.text for b in buttons] == ["取消", "确认"]
        (buttons[1] if button == "primary" else buttons[0]).click()
        status_is(d, answer)
        wait(d, lambda d: not shown(d, ".el-popconfirm"), "the bubble to close")
        click(d, ".btn-refresh")
        status_is(d, "refreshed")


def test_notebox_answers(serve_app, chrome):
    d = open_app(serve_app, chrome)
    click(d, ".btn-prompt")
    wait(d, lambda d: shown(d, ".el-message-box input"), "the prompt")
    assert texts(d, ".el-message-box__title") == ["A prompt"]
    d.find_element(By.CSS_SELECTOR, ".el-message-box input").send_keys("hello there")
    click(d, ".el-message-box__btns .el-button--primary")
    status_is(d, "box 'hello there'")
    wait(d, lambda d: not shown(d, ".el-message-box"), "the prompt to close")
    click(d, ".btn-confirm")
    wait(d, lambda d: shown(d, ".el-message-box"), "the confirmation")
    click(d, ".el-message-box__btns .el-button:not(.el-button--primary)")
    status_is(d, "box False")
