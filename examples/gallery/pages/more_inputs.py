'''
title: More inputs
order_name: 6
'''
"""More input widgets: button groups and toggle bars, suggestions while typing, item lists,
tags, star ratings, colours and timers, each with a handler that shows what arrived."""
import tidewell as tw

SECTION = ('<div class="gallery-section" style="margin-bottom: 24px">'
           '<h3 style="margin: 8px 0">{{ data.title }}</h3><div data-content="true"></div></div>')
OUT = '<div class="gallery-out" style="color: #606266; margin: 4px 0 12px">{{ data.text }}</div>'
ROW = ('<div :style="{display: \'flex\', flexWrap: \'wrap\', gap: \'8px\', alignItems: data.align, margin: \'8px 0 16px\'}" '
       'data-content="true"></div>')
LABELLED = ('<div style="display: flex; flex-wrap: wrap; gap: 4px 12px; align-items: center; margin: 4px 0">'
            '<span style="min-width: 120px; color: #909399">{{ data.label }}</span><div data-content="true"></div></div>')

FRUITS = ["apple", "apricot", "avocado", "banana", "blackberry", "blueberry", "cherry", "Clementine", "grape"]
FOLDERS = [{"text": "Inbox", "icon": "mdi-inbox"}, {"text": "Starred", "icon": "mdi-star-outline"},
           {"text": "Sent", "icon": "mdi-send"}, {"text": "Trash", "icon": "mdi-delete-outline"}]


def section(title):
    return tw.vuetify(SECTION, title=title)


def output(text="nothing yet"):
    return tw.vuetify(OUT, text=text)


def row(align="center"):
    """A wrapping line of its own for the widgets placed inside it."""
    return tw.vuetify(ROW, align=align)


def labelled(label):
    """A line with a label before the widget placed inside it."""
    return tw.vuetify(LABELLED, label=label)


def onPageLoad():
    tw.markdown("## More inputs\nButton groups and toggles, suggestions while typing, item lists, tags, ratings, "
                "colours and timers; each handler writes what arrived from the browser under its widgets.")

    with section("Button groups and toggles"):
        toggled = output()
        with row():
            with tw.button_group():
                tw.button("Previous", icon="ArrowLeft", type="primary",
                          onclick=lambda: setattr(toggled, "text", "previous"))
                tw.button("Next", rightIcon="ArrowRight", type="primary",
                          onclick=lambda: setattr(toggled, "text", "next"))
            with tw.button_group(direction="vertical"):
                tw.button("Up", onclick=lambda: setattr(toggled, "text", "up"))
                tw.button("Down", onclick=lambda: setattr(toggled, "text", "down"))
        with row():
            tw.button_toggle([("Day", "day"), ("Week", "week"), ("Month", "month")], value="week",
                             onchange=lambda e: setattr(toggled, "text", f"period: {e.value}"))
        with row():
            tw.button_toggle(["Bold", "Italic", "Underline"], value=["Bold"], multiple=True, rounded="lg",
                             onchange=lambda e: setattr(toggled, "text", f"styles: {e.value}"))

    with section("Autocomplete"):
        picked = output("type a letter, or click the field for every fruit")
        with tw.vuetify('<div class="gallery-suggest" data-content="true"></div>',
                        _css=".gallery-suggest .el-autocomplete.w-50 { width: 300px !important; }\n"
                             ".gallery-suggest .el-input.w-50 { width: 100% !important; }"):
            tw.autocomplete({"items": [{"value": f, "initial": f[0].upper()} for f in FRUITS]},
                            onselect=lambda e: setattr(picked, "text", f"picked: {e.value['value']} "
                                                                       f"(initial {e.value['initial']})"))

    with section("Item pane"):
        chosen = output("pick a folder; the dots on the row under the pointer are its action")
        with row(align="flex-start"):
            tw.itempane(FOLDERS, "Folders", more=True, width=240,
                        onchange=lambda e: setattr(chosen, "text", f"opened {e.value} (row {e.index})"),
                        onaction=lambda e: setattr(chosen, "text", f"action on {e.value['text']}"))
            tw.itempane(FOLDERS[:2], width=180, border=False,
                        onchange=lambda e: setattr(chosen, "text", f"borderless: {e.value}"))

    with section("Tags"):
        tagged = output()
        with row():
            for kind in ("primary", "success", "info", "warning", "danger"):
                tw.tag(kind, type=kind, closable=True,
                       onclose=lambda e, kind=kind: setattr(tagged, "text", f"close mark of {kind}"))
            tw.tag("dark and round", effect="dark", round=True,
                   onclick=lambda e: setattr(tagged, "text", "clicked the dark tag"))
            tw.tag("a check tag", checked=True, onclick=lambda e: setattr(tagged, "text", "clicked the check tag"))

    with section("Rate"):
        rated = output()
        with labelled("whole stars"):
            tw.rate(value=3, onchange=lambda e: setattr(rated, "text", f"rating: {e.value}"))
        with labelled("half stars"):
            tw.rate(allow_half=True, show_score=True, score_template="{value} of 5", text_color="#ff9900",
                    onchange=lambda e: setattr(rated, "text", f"half stars: {e.value}"))
        with labelled("with texts"):
            tw.rate(show_text=True, texts=["poor", "fair", "good", "very good", "excellent"],
                    colors=["#99A9BF", "#F7BA2A", "#FF9900"],
                    onchange=lambda e: setattr(rated, "text", f"with texts: {e.value}"))
        with labelled("disabled"):
            tw.rate(value=4, disabled=True)

    with section("Hue picker"):
        hued = output()
        with row():
            swatch = tw.vuetify('<div :style="{width: \'120px\', height: \'24px\', borderRadius: \'4px\', '
                                'background: data.color, border: \'1px solid #dcdfe6\'}"></div>', color="#409EFF")

            def on_colour(event):
                hued.text = f"colour: {event.value}"
                swatch.color = event.value or "transparent"

            tw.huepicker(color="#409EFF", predefine=["#ff4500", "#ff8c00", "#ffd700", "#90ee90", "#00ced1"],
                         onchange=on_colour)
            tw.huepicker(color="rgba(19, 206, 102, 0.8)", show_alpha=True, size="large", onchange=on_colour)

    with section("Timers"):
        timed = output()
        up = tw.timer(minutes=1, ontimerend=lambda e: setattr(timed, "text", f"count-up ended: {e.value}"))
        with row():
            tw.button("Start", type="primary", onclick=lambda: up.start())
            tw.button("Stop", onclick=lambda: up.stop())
            tw.button("Reset", onclick=lambda: up.reset())
        down = tw.timer(minutes=0.25, mode="countdown",
                        ontimerend=lambda e: setattr(timed, "text", f"countdown ended: {e.value}"))
        with row():
            tw.button("Start the 15 s countdown", type="warning", onclick=lambda: down.start())
            tw.button("Reset", onclick=lambda: down.reset())
