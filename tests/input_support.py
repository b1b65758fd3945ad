"""What the tests of the input widgets share.

The widgets register their records with the template manager `cm` (no client
id is set) on the main page; each test starts with it empty.  Record pushes
are recorded: `update_cm` is a module attribute of `tw_core.vuetify` (the
flush of a widget handle) and of `tw_core.eventlink` (an event chain's
`build`), looked up at call time.
"""
import importlib
import os
import sys

import pytest

import tidewell  # noqa: F401  (module aliases)
from tidewell.tw_core import main as twmain
from tidewell.tw_core.base import Event

from fakes import Recorder  # noqa: F401  (the tests of the input widgets import it from here)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
V = importlib.import_module("tidewell.tw_core.vuetify")
E = importlib.import_module("tidewell.tw_core.eventlink")


def widget_module(name):
    """The extension module `tidewell.tw_ui.<name>` (the package binds the
    widget function under the same name, so the module is read from
    sys.modules)."""
    importlib.import_module("tidewell.tw_ui")
    return sys.modules[f"tidewell.tw_ui.{name}"]


class Env:
    def __init__(self):
        self.pushed = []

    def update_cm(self, cid):
        self.pushed.append(cid)

    @staticmethod
    def records():
        return list(twmain.cm.components.values())

    @staticmethod
    def record(handle):
        return twmain.cm.components[handle.id]

    @staticmethod
    def options(handle):
        return twmain.cm.components[handle.id]["content"]["options"]

    @staticmethod
    def handler(handle, name):
        return twmain.cm.components[handle.id]["handlers"][name]

    def fire(self, handle, name, value, data=None):
        """Call the handler registered under `name` the way the dispatcher
        does for a one-parameter callable: with an `Event`."""
        return self.handler(handle, name)(Event(value=value, data={} if data is None else data))


@pytest.fixture
def env(monkeypatch, clean_manager):
    e = Env()
    monkeypatch.setattr(V, "update_cm", e.update_cm)
    monkeypatch.setattr(E, "update_cm", e.update_cm)
    return e


@pytest.fixture
def steps_refresh(monkeypatch):
    """Page refreshes between chain steps are recorded, not sent."""
    log = []
    import tidestream
    monkeypatch.setattr(tidestream, "refresh", lambda: log.append("refresh"))
    return log


def assert_template_holds(template, pieces):
    for piece in pieces:
        assert piece in template, piece


def handled_seeing(monkeypatch, module, look):
    """Replace `handle_event_data` of `module` by one that notes `look()` (what
    the widget holds when the event is handled) and returns ("handled", value,
    eventData); the notes."""
    seen = []

    def handle_event_data(event, eventData):
        seen.append(look())
        return ("handled", event.value, eventData)

    monkeypatch.setattr(module, "handle_event_data", handle_event_data)
    return seen


def recording_event_data(monkeypatch, module, log):
    """Replace `handle_event_data` of `module` by one that logs its call and
    returns a new event marked as handled (value kept, data noted)."""

    def handle_event_data(event, eventData):
        log.append(("handle_event_data", event, eventData))
        return Event(value=event.value, data={"handled": True, "eventData": eventData})

    monkeypatch.setattr(module, "handle_event_data", handle_event_data)
    return handle_event_data
