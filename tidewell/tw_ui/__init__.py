"""Widget functions of tidewell.

Each widget module is imported when it exists (one that is not built yet is
simply absent; one that exists and fails to import raises), and its widget
functions are bound here under the names user scripts use (`tw.button`, ...).
"""
import importlib
import importlib.util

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

# Names the package offers without a widget behind them yet.
_UNAVAILABLE = ("wave_audio", "empty", "grid", "htmlview", "image", "link", "menu",
                "overlay", "row", "col", "center")


def _built(module):
    return importlib.util.find_spec(f"{__name__}.{module}") is not None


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
_modules = {}
for _module in dict.fromkeys(m for m, _ in _WIDGETS.values()):
    if _built(_module):
        _modules[_module] = importlib.import_module(f"{__name__}.{_module}")

__all__ = []
_widget = None
for _name, (_module, _attr) in _WIDGETS.items():
    if _module in _modules:
        # A name the module does not define (button_group and button_toggle of
        # the button module) is a placeholder that says it is not available.
        _widget = getattr(_modules[_module], _attr, None)
        globals()[_name] = _unavailable(_name) if _widget is None else _widget
        __all__.append(_name)

for _name in _UNAVAILABLE:
    globals()[_name] = _unavailable(_name)
__all__ += list(_UNAVAILABLE) + ["text", "space"]

del _module, _name, _attr, _widget
