"""The front end's modules (frontend/src) import each other without a circle: each module's
static imports can be loaded before it; the built first load takes in no Element Plus code."""
import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "frontend", "src")
# `import x from './a.js'`, `import './a.js'`, `export { x } from './a.js'` (not `import('./a.js')`)
STATIC_IMPORT = re.compile(r"""^\s*(?:import|export)\b[^'"()]*?['"](\.{1,2}/[^'"]+)['"]""", re.M)


def module_graph():
    graph = {}
    for folder, _, names in os.walk(SRC):
        for name in names:
            if name.endswith(".js"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                graph[path] = {os.path.normpath(os.path.join(folder, m))
                               for m in STATIC_IMPORT.findall(text) if m.endswith(".js")}
    return graph


def find_circle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for dep in sorted(graph.get(node, ())):
            if state.get(dep) == "open":
                return stack[stack.index(dep):] + [dep]
            if dep not in state and (found := visit(dep)):
                return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state and (found := visit(node)):
            return [os.path.relpath(p, SRC) for p in found]
    return None


def test_the_graph_is_read():
    graph = module_graph()
    main = os.path.join(SRC, "main.js")
    assert os.path.join(SRC, "connection.js") in graph[main]
    assert all(dep in graph for deps in graph.values() for dep in deps), "an import names no module"


def test_no_import_circle():
    assert find_circle(module_graph()) is None


STATIC = os.path.join(ROOT, "tidewell", "static")
BUILT_IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*["']\./([\w.-]+\.js)["']""")  # not import("...")


def test_the_first_load_takes_in_no_element_plus_code():
    # (a page of labels needs none; a page of buttons loads it beside the app's start)
    index = os.path.join(STATIC, "index.html")
    if not os.path.isfile(index):
        pytest.skip("the front end is not built")
    with open(index, encoding="utf-8") as f:
        html = f.read()
    todo = re.findall(r'<script type="module"[^>]*src="/static/assets/([^"]+)"', html)
    todo += re.findall(r'rel="modulepreload"[^>]*href="/static/assets/([^"]+)"', html)
    assert todo, "no entry in index.html"
    first = set()
    while todo:
        name = todo.pop()
        if name not in first:
            first.add(name)
            with open(os.path.join(STATIC, "assets", name), encoding="utf-8") as f:
                todo += BUILT_IMPORT.findall(f.read())
    assert any(name.startswith("vue-") for name in first)
    assert sorted(name for name in first if name.startswith("ep-")) == []
