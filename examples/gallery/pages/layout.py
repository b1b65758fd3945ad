'''
title: Layout
order_name: 1
'''
"""Layout widgets: panes, columns, card / container / section and collapse."""
import tidewell as tw


def onPageLoad():
    tw.markdown("## Layout\nContainers place the widgets created inside their `with` blocks.")

    tw.markdown("### panes")
    left, right = tw.panes(2, labels=["first pane", "second pane"])
    with left:
        tw.text("Two framed panes of 12 grid units each, with captions.")
    with right:
        tw.text("Widgets go into a pane through its section context.")
    for pane, weight in zip(tw.panes([1, 2, 1], align="middle", gutter=10, border=False,
                                     background_color="#f5f7fa", style="padding: 8px;"), (1, 2, 1)):
        with pane:
            tw.text(f"weight {weight}, no frame, centred")

    tw.markdown("### columns")
    for i, col in enumerate(tw.columns(3)):
        with col:
            tw.text(f"column {i + 1} of a framed row with dividers")
    a, b = tw.columns([1, 3], show_divider=False, align="bottom")
    with a:
        tw.text("narrow, no divider")
    with b:
        tw.text("wide, content at the bottom")

    tw.markdown("### card, container, section")
    card = tw.card(shadow="hover", header_style="font-weight: bold;")
    with card.header:
        tw.text("Card header")
    with card:
        tw.text("The body receives the widgets of `with card:`.")
        clicks = tw.text("clicks: 0")
        count = {"n": 0}

        def clicked():
            count["n"] += 1
            clicks.text = f"clicks: {count['n']}"
        tw.vuetify('<div><el-button size="small" \\@click="onserver(\'click\')">Click</el-button></div>',
                   handlers={"click": clicked})
    with card.footer:
        tw.text("Card footer")

    with tw.container(display="flex", justify="space-between", align="center", rounded="lg"):
        tw.text("a flex container")
        tw.text("with two items")
    with tw.section("A section: its title shows when the pointer rests on it", elevation=2, border=False):
        tw.text("A section is a container with a title; this one is raised (elevation 2) and has no border.")

    tw.markdown("### collapse")
    acc = tw.collapse(items=["First item", "Second item", "Third item"], accordion=True, value="0")
    for i, item in enumerate(acc.items):
        with item.header:
            tw.text(f"  (item {i + 1})")
        with item.content:
            tw.text(f"Content of item {i + 1}; one item is open at a time.")
