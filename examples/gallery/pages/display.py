'''
title: Display
order_name: 9
'''
"""Display widgets: icons, divider, descriptions, alert, badge, avatar, anchor, breadcrumb, affix."""
import tidewell as tw


def onPageLoad():
    tw.markdown("## Display\nIcons, lines, lists, banners and marks; the anchor scrolls to the parts of the page.")
    tw.anchor([{"href": "#gallery-icons", "title": "Icons"}, {"href": "#gallery-lists", "title": "Lists"},
               {"href": "#gallery-marks", "title": "Banners and marks"}])
    tw.breadcrumb(items=[{"name": "Gallery", "to": ""}, {"name": "Display", "to": ""}], separator=">")

    tw.anchor_point("gallery-icons")
    tw.markdown("### icons")
    state = tw.State(name="bi-emoji-smile", busy=False)
    with tw.container(display="flex", align="center", border=False, style="flex-wrap: wrap; row-gap: 8px;"):
        tw.icon("star-filled", color="warning", size=28)
        tw.icon("Search", color="primary", size=28, style="margin-left: 12px")
        tw.icon("loading", loading=True, size=28, style="margin-left: 12px")
        tw.icon("bi-house", color="success", size=28, style="margin-left: 12px")
        tw.icon("bi-arrow-repeat", loading=True, size=28, style="margin-left: 12px")
        tw.icon(state.name, loading=state.busy, color="danger", size=28, class_name="gallery-state-icon",
                style="margin-left: 12px")
        tw.icon_with_bg("bi-bell", color="primary", style="margin-left: 12px")

    def switch_icon():
        state.name = "circle-check" if state.name.value.startswith("bi-") else "bi-emoji-smile"
        state.busy = not state.busy.value
    tw.button("Switch the red icon", size="small", css_class="gallery-icon-button", onclick=switch_icon)

    tw.anchor_point("gallery-lists")
    tw.markdown("### divider and descriptions")
    tw.divider()
    tw.divider(border_style="dashed", style="height:1px; margin: 8px 0")
    tw.descriptions(title="A user", border=True)
    tw.descriptions(items=[("Widget", "descriptions"), ("Rows", "two")], direction="vertical")

    tw.anchor_point("gallery-marks")
    tw.markdown("### alert, badge and avatar")
    tw.alert("Saved", type="success", show_icon=True, description="Every keyword is an option of the el-alert.")
    tw.alert("Careful", type="warning", closable=False, effect="dark")
    with tw.container(display="flex", align="center", border=False, style="flex-wrap: wrap; row-gap: 8px;"):
        count = {"n": 3}
        mark = tw.badge(value=count["n"], max=9, type="danger")
        tw.avatar(text="TW", size=40, style="margin-left: 24px")
        tw.avatar(shape="square", size=40, text="sq", style="margin-left: 12px; background: #67C23A")

        def more():
            count["n"] += 1
            mark.options = {"value": count["n"], "max": 9, "type": "danger"}
        tw.button("Add to the badge", size="small", css_class="gallery-badge-button", onclick=more,
                  style="margin-left: 24px")

    tw.markdown("### affix")
    tw.affix(offset=80, children="<el-tag type='info'>pinned 80 px from the top while the page scrolls</el-tag>")
    tw.markdown("\n\n".join(f"Line {i + 1} of some text to scroll past." for i in range(12)))
