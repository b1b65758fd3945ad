'''
title: Counter
'''
import tidewell as tw


def onPageLoad():                     # runs when a tab first shows this page
    shown = tw.text("not clicked yet")
    clicks = {"n": 0}

    def count():
        clicks["n"] += 1
        shown.text = f"clicked {clicks['n']} time(s)"

    tw.button("Count", onclick=count)
