"""Importing the package first installs the short module names (`tidestream`,
`tw_core`, ...) that several test modules import directly.  The test-only
probe modules of the glue library are built into build/probes."""
import os
import sys

import tidewell  # noqa: F401

PROBES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "probes")
if PROBES not in sys.path:
    sys.path.insert(0, PROBES)
