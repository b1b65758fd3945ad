"""The front end uses Vue through its public API, except for what frontend/src/vueInternals.js
owns: that module names the Vue version it was written for, and these tests fail when the
installed Vue is another one (re-check the module, then raise the version), when what the module
relies on no longer holds, or when another module of frontend/src reaches into Vue's internals."""
import json
import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRONTEND = os.path.join(ROOT, "frontend")
SRC = os.path.join(FRONTEND, "src")
OWNER = os.path.join(SRC, "vueInternals.js")

# Vue's private names (app context, instance internals, the run-time compile mark) and the texts
# of its error reports, which only vueInternals.js may name.
INTERNAL = re.compile(r"\b_context\b|\brenderCache\b|\._rc\b|\bErrorTypeStrings\b|error-reference|#runtime-")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def test_the_installed_vue_is_the_version_vue_internals_was_written_for():
    written_for = re.search(r"export const VUE_VERSION = '([^']+)'", read(OWNER)).group(1)
    lock = json.loads(read(os.path.join(FRONTEND, "package-lock.json")))
    assert lock["packages"]["node_modules/vue"]["version"] == written_for, \
        "package-lock.json names another Vue: re-check frontend/src/vueInternals.js, then raise VUE_VERSION"
    installed = os.path.join(FRONTEND, "node_modules", "vue", "package.json")
    if os.path.exists(installed):
        assert json.loads(read(installed))["version"] == written_for


def test_no_other_module_reaches_into_vue():
    found = []
    for folder, _, names in os.walk(SRC):
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(".js") and path != OWNER:
                found += [f"{os.path.relpath(path, SRC)}: {m.group(0)}" for m in INTERNAL.finditer(read(path))]
    assert not found


# A template compiled by the front end and rendered by Vue (server-side, in Node): a name the
# template does not define is undefined, Vue's allowed globals work; without the mark the same
# render function fails on the unknown name, so the mark is what gives the template its scope.
SCOPE_CHECK = """
import { createSSRApp, defineComponent } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { compileTemplate } from './src/components/template.js'

const { render } = compileTemplate('<p>{{ Math.max(1, 2) }}|{{ String(nosuch) }}|{{ data.a }}</p>')
const show = async (r) => {
  const app = createSSRApp(defineComponent({ setup: () => ({ data: { a: 'ok' } }), render: r }))
  const errors = []
  app.config.errorHandler = (err) => { errors.push(err.name) }
  app.config.warnHandler = () => {}
  const html = await renderToString(app)
  return errors.length ? errors.join(',') : html
}
const unmarked = (...args) => render.apply(null, args)
console.log(JSON.stringify([await show(render), await show(unmarked)]))
"""


def test_what_vue_internals_relies_on_holds():
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(FRONTEND, "node_modules", "vue")):
        pytest.skip("Node.js or frontend/node_modules is missing (make setup)")
    res = subprocess.run([node, "--input-type=module", "-e", SCOPE_CHECK], cwd=FRONTEND, capture_output=True,
                         text=True, timeout=60, env=dict(os.environ, NODE_ENV="production"))
    assert res.returncode == 0, res.stderr[-3000:]
    assert json.loads(res.stdout) == ["<p>2|undefined|ok</p>", "ReferenceError"]
