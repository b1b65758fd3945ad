"""The widget gallery: `make run` (or `tw run examples/gallery/app.py`).

Every page of `pages/` shows one widget family with its main options; the
navigation menu on the left is built from that folder by `create_sidebar`.
"""
import tidewell as tw
from tw_modules.menu import create_sidebar

create_sidebar()

tw.markdown("""
# tidewell widget gallery

Pick a widget family in the menu on the left.  Every page is one Python file
in `examples/gallery/pages/`; each widget there shows its main options, and
its handlers write what arrived from the browser into the page.
""")
