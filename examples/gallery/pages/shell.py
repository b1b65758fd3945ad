'''
title: App shell
order_name: 9
'''
"""The app around the widgets: colour scheme, busy feedback, page addresses."""
import time

import tidewell as tw


def onPageLoad():
    tw.markdown("## App shell\nWhat the app does around its widgets.")

    tw.markdown("### Colour scheme\nThe app follows the system's light or dark scheme; "
                "`tw run --theme light|dark|auto` forces one, and a script can switch it.")
    scheme = tw.text("scheme: the system's")

    def dark(event):
        mode = "dark" if event.value else "light"
        tw.system_api("theme", mode=mode)
        scheme.text = f"scheme: {mode}"

    def follow_system():
        tw.system_api("theme", mode="auto")
        scheme.text = "scheme: the system's"

    tw.switch(active_text="Dark", inactive_text="Light", onchange=dark)
    tw.button("Follow the system", plain=True, onclick=follow_system)

    tw.markdown("### Busy feedback\nA handler that takes a while: after about 300 ms a thin bar "
                "runs at the top of the page and the button shows it is working.")
    done = tw.text("not run yet")

    def slow():
        time.sleep(2)
        done.text = f"the slow handler finished at {time.strftime('%H:%M:%S')}"

    tw.button("Run a 2 s handler", type="primary", onclick=slow)

    tw.markdown("### Page addresses\nEvery page has its own address: Back and Forward move "
                "between the pages visited, and a link opens its page directly, in this tab or "
                "a new one.\n\n"
                "- [Charts](#/charts)\n- [Inputs](#/inputs)\n- [The first page](#/)")
