"""Importing the package first installs the short module names (`tidestream`,
`tw_core`, ...) that several test modules import directly.  The test-only
probe modules of the glue library are built into build/probes."""
import os
import sys

import pytest

import tidewell  # noqa: F401

PROBES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "probes")
if PROBES not in sys.path:
    sys.path.insert(0, PROBES)


@pytest.fixture
def clean_manager():
    """The template manager, empty, on the main page (no client id is set),
    before and after the test."""
    from tidewell.tw_core import main as twmain
    from tidewell.tw_core.clients import config

    twmain.cm.reset()
    config.cp = "main"
    yield twmain.cm
    twmain.cm.reset()
    config.cp = "main"


@pytest.fixture
def pushes(monkeypatch):
    """The component ids that `props.update_cm` was called for (nothing is sent)."""
    from tidewell.tw_core import component

    log = []
    monkeypatch.setattr(component.props, "update_cm", lambda self: log.append(self.id))
    return log
