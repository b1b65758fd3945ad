"""Widget data dict with an item hook.

`AutoUpdateDict` here is the widget data dict of `tw_core.vuetify` (so a
handle keeps it as its data) that, after every item assignment, calls
`self._on_item_set(key, value)`.  Subclasses override the hook; it may store
items itself without being called again for them.
"""
from .vuetify import AutoUpdateDict as _WidgetData


class AutoUpdateDict(_WidgetData):
    _in_item_hook = False

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        if self._in_item_hook:
            return
        self._in_item_hook = True
        try:
            self._on_item_set(key, value)
        finally:
            self._in_item_hook = False

    def _on_item_set(self, key, value):
        """Called after `key` was stored; does nothing here."""
