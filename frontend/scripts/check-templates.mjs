// Compiles the templates the widgets make, as the browser would (tests/test_widget_templates.py).
//
//   node scripts/check-templates.mjs < items.json
//
// stdin: [{ "name": widget and options, "kind": "template" | "sfc", "text": source }]. A
// "template" is a "vuetify" record's content.template, compiled by the front end's own
// compileTemplate (src/components/template.js) with the kind's settings; an "sfc" is a single-file
// component: its blocks checked by Vue's SFC parser, its <template> taken and compiled as the
// "vue_file" kind does. stdout: [{ "name", "error" }] for each item that does not compile.
import { compile } from '@vue/compiler-dom'
import { parse } from 'vue/compiler-sfc'
import { compileTemplate, preprocess } from '../src/components/template.js'
import { splitSfc } from '../src/components/vueFileKind.js'

// Where a JavaScript expression of the template is wrong: the browser's compile step finds out
// only when its code does not parse; Node's build of the compiler parses each expression.
function expressionErrors(src) {
  const found = []
  try {
    compile(preprocess(src), { prefixIdentifiers: true, onError: (e) => found.push(e), onWarn: () => {} })
  } catch (e) {
    found.push(e)
  }
  return found.map((e) => (e.loc ? `${e.message} (line ${e.loc.start.line}, column ${e.loc.start.column})` : e.message))
}

function compiled(src, targets) {
  const error = compileTemplate(src, targets).error
  if (!error) return null
  const more = expressionErrors(src).filter((m) => !error.includes(m))
  return more.length ? `${error}\n${more.join('\n')}` : error
}

function check(item) {
  if (item.kind === 'sfc') {
    const { errors } = parse(item.text, { filename: 'widget.vue' })
    if (errors.length) return errors.map((e) => String(e.message ?? e)).join('\n')
    const { template } = splitSfc(item.text)
    return template == null ? null : compiled(template, 'content')
  }
  return compiled(item.text, 'root')
}

let input = ''
for await (const chunk of process.stdin) input += chunk
const failures = []
for (const item of JSON.parse(input)) {
  let error
  try {
    error = check(item)
  } catch (e) {
    error = `the check itself failed: ${e?.stack ?? e}`
  }
  if (error) failures.push({ name: item.name, error })
}
process.stdout.write(JSON.stringify(failures))
