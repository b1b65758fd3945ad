"""A multi-page tidewell app: `tw run examples/multipage/app.py`.

The pages live in `pages/` beside this script: `pages/about.py` and the
sub-folder `pages/reports/` (`daily.py`, `weekly.py`, and `folder.yaml`, which
names the folder's menu section and places it).  The server imports each page
file once and registers it as a page module; a page's `onPageLoad` runs for
each browser session when the page is first shown there, and builds the
page's widgets.

`create_sidebar` builds the navigation menu from the same folder: a "Home" row,
a row per page (title and order from the page's header block) and a
collapsible section per sub-folder.
"""
import tidewell as tw
from tw_modules.menu import create_sidebar

create_sidebar()


def go_about():
    tw.openpage("about")


tw.vuetify(r"""
<div>
  <h2>{{ data.title }}</h2>
  <p>Pick a page in the menu on the left. Each page is a Python file in the
     <code>pages</code> folder beside the script.</p>
  <el-button type="primary" \@click="onserver('go')">Open the about page</el-button>
</div>
""", title="Multi-page demo", handlers={"go": go_about})
