"""Widget functions of tidewell.

Every widget module is imported and its widget functions are bound here under
the names user scripts use (`tw.button`, ...); a module that is missing or
fails to import raises.  The names in `_UNAVAILABLE` have no widget behind
them: they are placeholders that say so when called.
"""
import importlib

# name in the package -> (module, attribute of the module)
_WIDGETS = {
    "affix": ("affix", "affix"),
    "anchor": ("anchor", "anchor"),
    "audio": ("audio", "audio"),
    "wavedeck": ("wavedeck", "wavedeck"),
    "autocomplete": ("autocomplete", "autocomplete"),
    "avatar": ("avatar", "avatar"),
    "badge": ("badge", "badge"),
    "breadcrumb": ("breadcrumb", "breadcrumb"),
    "button": ("button", "button"),
    "button_group": ("button", "button_group"),
    "button_toggle": ("button", "button_toggle"),
    "card": ("card", "card"),
    "section": ("card", "section"),
    "container": ("card", "container"),
    "carousel": ("carousel", "carousel"),
    "checkbox": ("checkbox", "checkbox"),
    "checkboxes": ("checkbox", "checkboxes"),
    "huepicker": ("huepicker", "huepicker"),
    "collapse": ("collapse", "collapse"),
    "columns": ("columns", "columns"),
    "panes": ("panes", "panes"),
    "descriptions": ("descriptions", "descriptions"),
    "dialog": ("dialog", "dialog"),
    "divider": ("divider", "divider"),
    "icon": ("icon", "icon"),
    "icon_with_bg": ("icon", "icon_with_bg"),
    "input": ("input", "input"),
    "text_input": ("input", "text_input"),
    "textarea": ("input", "textarea"),
    "numfield": ("numfield", "numfield"),
    "itempane": ("itempane", "itempane"),
    "markdown": ("markdown", "markdown"),
    "md": ("markdown", "md"),
    "notebox": ("notebox", "notebox"),
    "panel": ("panel", "panel"),
    "askpop": ("askpop", "askpop"),
    "radio": ("radio", "radio"),
    "rate": ("rate", "rate"),
    "pickbox": ("pickbox", "pickbox"),
    "slider": ("slider", "slider"),
    "splitter": ("splitter", "splitter"),
    "switch": ("switch", "switch"),
    "table": ("table", "table"),
    "tableprior": ("tableprior", "table"),
    "tabs": ("tabs", "tabs"),
    "timer": ("timer", "timer"),
    "video": ("video", "video"),
    "upload": ("upload", "upload"),
    "alert": ("alert", "alert"),
    "write": ("write", "write"),
    "plot": ("plot", "plot"),
    "tag": ("tag", "tag"),
    "echarts": ("echarts", "echarts"),
}

# Names the package offers without a widget behind them.
_UNAVAILABLE = ("wave_audio", "empty", "grid", "htmlview", "image", "link", "menu",
                "overlay", "row", "col", "center")


def _unavailable(name):
    def widget(*args, **kwargs):
        raise NotImplementedError(f"tw.{name} is not available in this version of tidewell")
    widget.__name__ = widget.__qualname__ = name
    widget.__doc__ = f"Placeholder: tw.{name} has no widget yet."
    return widget


def _widget_base():
    from ..tw_core import vuetify  # looked up at call time: an extension module
    return vuetify


def text(text_str, **kwargs):
    """A line of plain text (never markup)."""
    kwargs.setdefault("with_context", False)
    return _widget_base()("<div>{{ data.text }}</div>", text=text_str, **kwargs)


def space(css_class="", **kwargs):
    """A small vertical gap; `css_class` (e.g. "mb-4") sets its size instead."""
    kwargs.setdefault("with_context", False)
    if css_class:
        return _widget_base()("<div></div>", css_class=css_class, **kwargs)
    return _widget_base()('<div style="height: 4px"></div>', **kwargs)


# Import every module first, bind afterwards: importing a submodule sets the
# package attribute of its name to the module, which must not undo a binding.
_modules = {_module: importlib.import_module(f"{__name__}.{_module}")
            for _module in dict.fromkeys(m for m, _ in _WIDGETS.values())}

__all__ = []
for _name, (_module, _attr) in _WIDGETS.items():
    globals()[_name] = getattr(_modules[_module], _attr)
    __all__.append(_name)

for _name in _UNAVAILABLE:
    globals()[_name] = _unavailable(_name)
__all__ += list(_UNAVAILABLE) + ["text", "space"]

del _module, _name, _attr
