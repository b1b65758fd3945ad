"""Widget handle and data dict: the extension module against a pure-Python pair.

Measures, in nanoseconds per operation:

- widget_construct: `vuetify("<div>...</div>", label=..., value=...)`
- widget_attr_write: `w.value = i` (a data-key write that pushes the record)
- data_item_write:   `w.data["k"] = i` (dirty flag only)

Both implementations run against the same tiny component manager (no-op
`update_cm`).  `run()` returns the figures; running the file prints a table.
"""
import importlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from benchkit import FakeManager, best, props  # noqa: E402

V = importlib.import_module("tidewell.tw_core.vuetify")


# ---------------------------------------------------------------- shared fake manager

_cm = FakeManager()


def getcm():
    return _cm


def update_cm(cid):
    pass


# ---------------------------------------------------------------- pure-Python reference

class AutoUpdateDict(dict):
    def __init__(self, update_callback=None, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._needs_update = True
        self._update_callback = None

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        self._needs_update = True
        if self._update_callback:
            self._update_callback()

    def update(self, *args, **kwargs):
        super().update(*args, **kwargs)
        self._needs_update = True
        if self._update_callback:
            self._update_callback()

    def __getattr__(self, name):
        if name in self:
            return self[name]
        opts = self.get("options")
        if isinstance(opts, dict) and name in opts:
            return opts[name]
        raise AttributeError(f"'AutoUpdateDict' object has no attribute '{name}'")

    def __setattr__(self, name, value):
        if name.startswith("_") or name in self.__dict__:
            object.__setattr__(self, name, value)
            return
        opts = self.get("options")
        if isinstance(opts, dict):
            if name in opts:
                opts[name] = value
            else:
                hyphen = name.replace("_", "-")
                opts[hyphen if hyphen in opts else name] = value
        self[name] = value


_OPTION_ONLY = ("data", "bind", "handlers", "with_context", "visible", "class_")
_RESERVED = ("props", "resource", "id")


def _is_binding(v):
    return hasattr(v, "_state") and hasattr(v, "_attr_name")


class vuetify:
    def __init__(self, component_str, **kwargs):
        super().__init__()
        bindings = []
        for key, value in list(kwargs.items()):
            if _is_binding(value):
                bindings.append((key, value))
                kwargs[key] = value.value
        data = kwargs.get("data", {})
        if isinstance(data, dict):
            for key, value in list(data.items()):
                if _is_binding(value):
                    bindings.append((key, value))
                    data[key] = value.value
        css = kwargs.pop("css_class", "")
        if not css:
            css = kwargs.pop("className", "")
        if css:
            data["_css_class"] = css
        self._data = AutoUpdateDict(self._on_data_changed, data)
        for k, v in kwargs.items():
            if k not in _OPTION_ONLY:
                self._data[k] = v
        kwargs["data"] = self._data
        if "class_" in kwargs:
            kwargs["class"] = kwargs.pop("class_")
        kwargs["visible"] = kwargs.get("visible", True)
        handlers = kwargs.get("handlers")
        self._with_context = kwargs.get("with_context", True)
        self.resource = getcm().add_component(
            "vuetify", content={"template": component_str, "options": kwargs}, handlers=handlers)
        self.props = props(self.resource)
        self.id = self.resource["id"]
        for key, binding in bindings:
            if hasattr(binding, "bind_to"):
                binding.bind_to(self, key)
        bind = kwargs.get("bind")
        if bind is not None and hasattr(bind, "bind"):
            bind.bind(self)

    def __enter__(self):
        if not self._with_context:
            raise TypeError(f"'{type(self).__name__}' object does not support the 'with' statement")
        getcm().container_stack.append(self.id)

    def __exit__(self, exc_type, exc_val, exc_tb):
        if self._with_context:
            getcm().container_stack.pop()

    def start(self):
        self.__enter__()
        return self

    def end(self):
        self.__exit__(None, None, None)
        return self

    def _on_data_changed(self):
        self._data._needs_update = True

    def _check_data_update(self):
        if not hasattr(self, "_data") or not getattr(self._data, "_needs_update", False):
            return
        self._data._needs_update = False
        if hasattr(self, "resource") and hasattr(self, "id"):
            self.resource["content"]["options"]["data"] = self._data
            update_cm(self.id)

    @property
    def visible(self):
        self._check_data_update()
        return self._data["visible"]

    @property
    def data(self):
        self._check_data_update()
        return self._data

    @data.setter
    def data(self, value):
        if isinstance(value, AutoUpdateDict):
            self._data = value
        else:
            self._data = AutoUpdateDict(None, value)
        self.resource["content"]["options"]["data"] = self._data
        update_cm(self.id)

    prop = data

    @property
    def value(self):
        self._check_data_update()
        return self._data.get("value")

    def __getattr__(self, name):
        if name.startswith("_") or name in _RESERVED:
            raise AttributeError(f"'{type(self).__name__}' object has no attribute '{name}'")
        if name in self._data:
            return self._data[name]
        raise AttributeError(f"'{type(self).__name__}' object has no attribute '{name}'")

    def __setattr__(self, name, value):
        if name.startswith("_") or name in _RESERVED or callable(value):
            object.__setattr__(self, name, value)
            return
        if name in ("data", "prop"):
            object.__setattr__(self, name, value)
            return
        if name in self.__dict__:
            object.__setattr__(self, name, value)
            return
        for cls in type(self).__mro__:
            if name in cls.__dict__ and callable(cls.__dict__[name]):
                object.__setattr__(self, name, value)
                return
        self._data[name] = value
        self._check_data_update()


# ---------------------------------------------------------------- timing

def _cases(cls):
    tpl = "<v-btn :label='data.label' \\@click=\"onserver('click', 1)\">{{ data.value }}</v-btn>"

    def construct(n):
        # A page holds a bounded number of records: start a new one every
        # 500 widgets, so the collector's work on a growing heap does not
        # swamp the figure.
        for start in range(0, n, 500):
            for i in range(start, start + 500):
                cls(tpl, label="ok", value=i, css_class="b")
            _cm.components.clear()

    w = cls(tpl, label="ok", value=0)

    def attr_write(n):
        for i in range(n):
            w.value = i

    d = w.data

    def item_write(n):
        for i in range(n):
            d["k"] = i

    return {"widget_construct": (construct, 20_000),
            "widget_attr_write": (attr_write, 200_000),
            "data_item_write": (item_write, 500_000)}


def run(repeat=5):
    """Figures in ns per operation, C++ and Python, with the speed-up."""
    saved = V.getcm, V.update_cm, V.props
    V.getcm, V.update_cm, V.props = getcm, update_cm, props
    try:
        cpp = _cases(V.vuetify)
        py = _cases(vuetify)
        out = {}
        for key in cpp:
            fn_c, n = cpp[key]
            fn_p, _ = py[key]
            t_c = best(fn_c, n, repeat)
            t_p = best(fn_p, n, repeat)
            out[f"{key}_ns_cpp"] = round(t_c, 1)
            out[f"{key}_ns_py"] = round(t_p, 1)
            out[f"{key}_speedup_x"] = round(t_p / t_c, 2)
        return out
    finally:
        V.getcm, V.update_cm, V.props = saved
        _cm.components.clear()


def main():
    r = run()
    print(f"{'operation':<22}{'C++ ns/op':>12}{'Python ns/op':>15}{'speed-up':>10}")
    for key in ("widget_construct", "widget_attr_write", "data_item_write"):
        print(f"{key:<22}{r[key + '_ns_cpp']:>12.1f}{r[key + '_ns_py']:>15.1f}"
              f"{r[key + '_speedup_x']:>9.2f}x")


if __name__ == "__main__":
    main()
