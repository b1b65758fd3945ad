'''
title: Inputs
order_name: 5
'''
"""Input widgets: buttons, selects, text fields, checkboxes, sliders, radios, switches and
number fields, each with a handler that shows what arrived."""
import time

import tidewell as tw

SECTION = ('<div class="gallery-section" style="margin-bottom: 24px">'
           '<h3 style="margin: 8px 0">{{ data.title }}</h3><div data-content="true"></div></div>')
OUT = '<div class="gallery-out" style="color: #606266; margin: 4px 0 12px">{{ data.text }}</div>'


def section(title):
    return tw.vuetify(SECTION, title=title)


def output(text="nothing yet"):
    return tw.vuetify(OUT, text=text)


def stored(widget):
    value = widget.data["value"]
    return f"stored as {type(value).__name__}: {value!r}"


def row():
    """A line of its own for the widgets placed inside it."""
    return tw.vuetify('<div style="margin: 8px 0 16px" data-content="true"></div>')


def onPageLoad():
    tw.markdown("## Inputs\nButtons, choices, text, numbers, switches and sliders; each handler writes what "
                "arrived from the browser under its widgets.")
    with section("Buttons"):
        clicks = output()
        count = {"n": 0}

        def on_click():
            count["n"] += 1
            clicks.text = f"clicked {count['n']} time(s)"

        tw.button("Primary", type="primary", css_class="gallery-primary", onclick=on_click)
        tw.button("Search", icon="Search", plain=True, onclick=lambda e: setattr(clicks, "text", "search"))
        tw.button("Bootstrap icon", icon="bi-house", rightIcon="ArrowRight", type="success", round=True,
                  onclick=lambda: setattr(clicks, "text", "house"))
        tw.button("Link style", link=True, type="primary", onclick=lambda: setattr(clicks, "text", "link"))
        locked = tw.button("Disabled", disabled=True, onclick=lambda: setattr(clicks, "text", "never shown"))
        tw.button("Toggle the disabled one", text=True,
                  onclick=lambda: locked.enabled() if locked.prop.get("disabled") else locked.disabled())

        slow = tw.button("Two steps with loading", type="warning", style="margin-top: 8px")

        def step_one(event):
            # the page is refreshed between two steps: the button shows its loading state
            slow.loading("Working...")
            return "first step done"

        def step_two(result):
            time.sleep(0.8)
            slow.loading(False)
            clicks.text = f"{result}, then the second"

        slow.click(step_one).then(step_two)
        with row():
            tw.button("Block button", block=True, onclick=lambda: setattr(clicks, "text", "block"))

    with section("Pickbox"):
        picked = output()
        fruits = tw.State(fruits=["apple", "pear", "plum"])
        tw.pickbox(["red", "green", "blue"], label="Single choice", value="green", clearable=True,
                   onchange=lambda e: setattr(picked, "text", f"single: {e.value!r}"))
        multi = tw.pickbox([("Apple", "a"), ("Pear", "p"), ("Plum", "l"), ("Fig", "f")], label="Several choices",
                           multiple=True, all_selectable=True, all_text="Everything", collapse_tags=True,
                           value=[], onchange=lambda e: setattr(picked, "text", f"multiple: {e.value!r}"))
        tw.pickbox(fruits.fruits, label="Options from a state attribute", filterable=True,
                   onchange=lambda e: setattr(picked, "text", f"from state: {e.value!r}"))

        def more_fruit():
            fruits.fruits = fruits.fruits.value + [f"fruit {len(fruits.fruits.value) + 1}"]
            picked.text = f"options now: {fruits.fruits.value}"

        tw.button("Add an option", onclick=more_fruit)
        tw.button("Show the labels of the several choices",
                  onclick=lambda: setattr(picked, "text", f"value label: {multi.value_label}"))

    with section("Text"):
        typed = output()
        tw.text_input(label="Name (Enter submits)", placeholder="Your name", clearable=True,
                      onchange=lambda e: setattr(typed, "text", f"changed: {e.value!r}"),
                      onsubmit=lambda e: setattr(typed, "text", f"submitted: {e.value!r}"))
        # The event carries the text as typed; the widget's data holds what it stored.
        numeric = tw.input(label="Number-looking text is kept as a number", width=200,
                           onchange=lambda e: setattr(typed, "text", stored(numeric)))
        tw.input(label="Password", show_password=True,
                 onchange=lambda e: setattr(typed, "text", f"password of {len(e.value)} characters"))
        tw.textarea(label="Notes", autosize=True, maxlength=200, show_word_limit=True,
                    onchange=lambda e: setattr(typed, "text", f"{len(e.value)} characters of notes"))

    with section("Checkboxes"):
        ticked = output()
        tw.checkbox("I agree", onchange=lambda e: setattr(ticked, "text", f"agree: {e.value}"))
        tw.checkbox("Bordered", True, border=True, onchange=lambda e: setattr(ticked, "text", f"bordered: {e.value}"))
        for extra in ("Milk", "Sugar"):   # made in a loop, one a line
            tw.checkbox(extra, block=True, onchange=lambda e, x=extra: setattr(ticked, "text", f"{x}: {e.value}"))
        tw.checkboxes(["Mon", "Tue", ("Wednesday", "Wed"), {"value": "Thu", "label": "Thu (closed)", "disabled": True}],
                      model_value=["Mon"], max=2,
                      onchange=lambda e: setattr(ticked, "text", f"days: {e.value}"))

    with section("Slider"):
        moved = output()
        level = tw.slider("Volume", value=30, show_input=True,
                          onchange=lambda e: setattr(moved, "text", f"volume: {e.value}"))
        level.change(lambda e: e.value * 2).then(lambda doubled: setattr(moved, "text", f"doubled by a chain: {doubled}"))
        with row():
            tw.slider("Range", range=True, value=[20, 60], step=10, show_stops=True, marks={0: "0", 50: "50", 100: "100"},
                      onchange=lambda e: setattr(moved, "text", f"range: {e.value}"))

    with section("Radio, switch and number"):
        chosen = output()
        with row():
            tw.radio(["Small", "Medium", "Large"], "Medium", border=True,
                     onchange=lambda e: setattr(chosen, "text", f"size: {e.value}"))
        with row():
            tw.switch(active_text="On", inactive_text="Off", active_color="#13ce66", inactive_color="#ff4949",
                      onchange=lambda e: setattr(chosen, "text", f"switch: {e.value}"))
        with row():
            tw.numfield(value=1.5, step=0.5, min=0, max=10, controls_position="right",
                        onchange=lambda e: setattr(chosen, "text", f"number: {e.value}"))
