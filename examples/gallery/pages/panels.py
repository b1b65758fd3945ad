'''
title: Panels and tabs
order_name: 8
'''
"""Layout widgets with sections of their own: splitter, tabs, carousel and panel."""
import tidewell as tw


def onPageLoad():
    tw.markdown("## Panels and tabs\nSplitters, tabs and carousels place the widgets of each `with` block "
                "into one of their sections; a panel is a framed box.")

    tw.markdown("### splitter")
    left, right = tw.splitter(2, panel_sizes=["35%"], panel_mins=[120], height="140px")
    with left:
        tw.text("Drag the divider: this panel keeps at least 120 px.")
    with right:
        moved = tw.text("clicks: 0")
        count = {"n": 0}

        def clicked():
            count["n"] += 1
            moved.text = f"clicks: {count['n']}"
        tw.button("Click me", size="small", css_class="gallery-splitter-button", onclick=clicked)
    top, bottom = tw.splitter(layout="vertical", height="180px", collapsible=True)
    with top:
        tw.text("Stacked panels (layout \"vertical\"), collapsible.")
    with bottom:
        tw.text("The second panel.")

    tw.markdown("### tabs")
    first, second, third = tw.tabs(["Overview", "Details", "More"], type="border-card")
    with first:
        tw.text("The first tab is shown; the others render when chosen.")
    with second:
        said = tw.text("The second tab holds a button.")
        tw.button("Say hello", type="primary", css_class="gallery-tab-button",
                  onclick=lambda: setattr(said, "text", "Hello from the second tab."))
    with third:
        tw.text("A third pane.")
    for i, pane in enumerate(tw.tabs(["Left one", "Left two"], tab_position="left", active_name="1")):
        with pane:
            tw.text(f"Tabs on the left, pane {i + 1}; the second opens first.")

    tw.markdown("### carousel")
    slides = tw.carousel(items=3, width="100%", height="150px", interval=4000, indicator_position="outside")
    for i, slide in enumerate(slides.items):
        with slide:
            tw.text(f"Slide {i + 1}")

    tw.markdown("### panel")
    box = tw.panel(title="A panel", elevation=2, color="#fafafa", width="100%")
    with box:
        tw.text("Rounded corners, a shadow graded by the elevation, a title line.")
        tw.button("Rename the panel", size="small", css_class="gallery-panel-button",
                  onclick=lambda: setattr(box, "title", "A renamed panel"))
    with tw.panel(border=False, css_class="ma-2", radius=0, color="#f0f9eb", height=60, width=300):
        tw.text("No border, square corners, 300 px wide.")
