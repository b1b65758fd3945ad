"""The widget gallery (examples/gallery/, `make run`) shows every widget function of the package
that is built."""
import glob
import os
import re

import tidewell.tw_ui as tw_ui

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_the_gallery_shows_every_built_widget():
    source = "".join(open(path).read() for path in glob.glob(os.path.join(ROOT, "examples", "gallery", "**", "*.py"),
                                                             recursive=True))
    built = [name for name in tw_ui.__all__ if not (getattr(tw_ui, name).__doc__ or "").startswith("Placeholder")]
    missing = [name for name in built if not re.search(rf"\btw\.{name}\b", source)]
    assert not missing, f"widget functions the gallery does not show: {missing}"
