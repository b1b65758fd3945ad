'''
title: Text
order_name: 3
'''
# Text widgets: markdown (tables, code, lists) with slot sections that hold other widgets,
# `write` of any mix of values, and a raw HTML block whose handler receives its clicks.
import importlib

import pandas as pd

import tidewell as tw

# The raw-HTML component of the text widgets (`tw.html` is the page API's twin).
html = importlib.import_module("tidewell.tw_ui.markdown").html

REPORT = """
# Markdown

Markdown text with **bold**, *italic*, `code` and [a link](https://example.org).

| fruit  | price | stock |
|--------|------:|------:|
| apple  |  1.20 |    14 |
| banana |  0.80 |     3 |

1. ordered
2. lists
   - and nested ones

```python
tw.markdown("Put a widget {slot#here#right here}")   # placeholders in code stay text
```

**Named slot with a tip**: {slot#counter#The counter goes here}

**Anonymous slot**: {slot}

**An empty slot shows its tip**: {slot#empty#Nothing was put here}
"""

STATUS = '<div class="text-body-2 my-2" style="color: #606266">{{ data.msg }}</div>'
BUTTON = ('<el-button size="small" :type="data.kind" \\@click="onserver(\'press\')">'
          '{{ data.label }}</el-button>')


def onPageLoad():
    doc = tw.markdown(REPORT)

    counter = None

    def bump():
        counter.n += 1
        counter.msg = f"pressed {counter.n} time(s)"

    with doc.slot("counter"):
        tw.vuetify(BUTTON, label="Press me", kind="primary", handlers={"press": bump})
        counter = tw.vuetify(STATUS, msg="not pressed yet", n=0)

    with doc.slot("slot_0"):  # the anonymous placeholder's generated id
        tw.write("*A text written into the anonymous slot.*")

    tw.write("""
    ## write

    `write` shows texts, numbers, lists, dicts and data frames as one Markdown block:
    """)
    tw.write("Total:", 3, "items", [1, 2, 3], {"a": 1, "b": [2, 3]})
    frame = pd.DataFrame({"city": ["Oslo", "Rome", "Lima"], "people": [700, 2800, 10000]})
    tw.write("A data frame shows as its text form:", frame)
    tw.space()
    tw.md("`md` is a short name of `markdown`; `space()` above left a small gap.")
    tw.write("Inside a fenced block that text keeps its columns:", f"\n```\n{frame}\n```")

    tw.write("""
    ## Text from users

    What a user types is shown as Markdown; markup that could run code (scripts, `on...`
    attributes, `javascript:` links) is removed. Try `<img src=x onerror=alert(1)>`.
    """)
    preview = tw.markdown("{slot#preview#The preview appears here}")

    def show(value):
        with preview.slot("preview"):
            tw.write(value)

    tw.vuetify('<div class="d-flex ga-2 my-2" style="max-width: 640px">'
               '<el-input v-model="data.text" placeholder="Markdown text"></el-input>'
               '<el-button \\@click="onserver(\'show\', data.text)">Show</el-button></div>',
               text="**Hello** <img src=x onerror=alert(1)>",
               handlers={"show": lambda state, value: show(value)})

    tw.write("## html\n\nA raw HTML block (trusted markup only) whose handler gets its clicks:")
    seen = tw.vuetify(STATUS, msg="click a coloured box")

    def clicked(event):
        seen.msg = f"clicked {event.value.get('id')} ({event.value.get('dataset')})"

    html('<div style="display: flex; gap: 8px">'
         '<div id="box-red" data-colour="red" style="width: 60px; height: 40px; background: #f56c6c; cursor: pointer"></div>'
         '<div id="box-green" data-colour="green" style="width: 60px; height: 40px; background: #67c23a; cursor: pointer"></div>'
         '</div>', handlers={"click": clicked})
