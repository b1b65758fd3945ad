"""A multi-page tidewell app: `tw run examples/multipage/app.py`.

The pages live in `pages/` beside this script: `pages/about.py` and
`pages/reports/daily.py`.  The server imports each page file once and
registers it as a page module; a page's `onPageLoad` runs for each browser
session when the page is first shown there, and builds the page's widgets.
"""
import tidewell as tw

try:
    from tw_modules.menu import create_sidebar
except ImportError:
    create_sidebar = None
# The menu builds its rows with these widgets.
if not all(hasattr(tw, name) for name in ("collapse", "text", "space")):
    create_sidebar = None

PAGES = [("Home", "main"), ("About", "about"), ("Daily report", "reports/daily")]

MENU_ROW = r"""
<el-button text style="width: 100%; justify-content: flex-start; margin: 2px 0"
           \@click="onserver('onclick')">{{ data.label }}</el-button>
"""


def opener(route):
    return lambda: tw.openpage(route)


def plain_menu():
    """The navigation sidebar, built by hand (when the menu module is not there)."""
    with tw.sidebar(position="left", shared=True, style="width: 90%"):
        for label, route in PAGES:
            tw.vuetify(MENU_ROW, label=label, handlers={"onclick": opener(route)})


if create_sidebar is None or create_sidebar() is None:
    plain_menu()

tw.vuetify(r"""
<div>
  <h2>{{ data.title }}</h2>
  <p>Pick a page in the menu on the left. Each page is a Python file in the
     <code>pages</code> folder beside the script.</p>
  <el-button type="primary" \@click="onserver('go')">Open the about page</el-button>
</div>
""", title="Multi-page demo", handlers={"go": opener("about")})
