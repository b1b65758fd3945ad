'''
title: Feedback
order_name: 2
'''
"""Feedback widgets: dialog, askpop and notebox."""
import tidewell as tw


def onPageLoad():
    tw.markdown("## Feedback\nDialogs, confirmation bubbles and message boxes answer to the script.")
    answer = tw.text("answers appear here")

    tw.markdown("### dialog")

    def closed(event):
        answer.text = f"dialog closed, confirmed: {event.value}"

    dlg = tw.dialog("A dialog", width="40%", onclose=closed)
    with dlg:
        tw.text("The body of the dialog holds any widgets.")
        name = tw.vuetify('<el-input v-model="data.value" placeholder="your name"></el-input>', value="")

    async def open_dialog():
        dlg.open()

    tw.vuetify('<div><el-button type="primary" \\@click="onserver(\'click\')">Open the dialog</el-button></div>',
               handlers={"click": open_dialog})

    tw.markdown("### askpop")

    def confirmed():
        answer.text = "askpop: confirmed"

    def cancelled():
        answer.text = "askpop: cancelled"

    tw.askpop(title="Delete the item?", button_text="Delete", onconfirm=confirmed, oncancel=cancelled)
    pop = tw.askpop(title="Really?", button_text="", placement="right", onconfirm=confirmed, oncancel=cancelled)
    with pop.ref_slot:
        tw.vuetify('<el-tag type="warning" style="cursor: pointer">a trigger of the script\'s own</el-tag>')

    tw.markdown("### notebox")

    def boxed(event):
        answer.text = f"notebox answered: {event.value!r}"

    def show(kind):
        def handler():
            tw.notebox(title=f"A {kind or 'alert'} box", message="What do you say?", msg_type=kind, onclose=boxed)
        return handler

    for kind in ("", "confirm", "prompt"):
        tw.vuetify('<span><el-button \\@click="onserver(\'click\')">{{ data.label }}</el-button></span>',
                   label=f"notebox {kind or 'alert'}", handlers={"click": show(kind)})
