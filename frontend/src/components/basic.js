import { defineComponent, getCurrentInstance, h } from 'vue'
import { compileTemplate } from './template.js'
import { ensureLibs, libsVersion, missingLibs } from '../libs.js'
import { markRuntimeCompiled } from '../vueInternals.js'

export const ErrorBox = defineComponent({
  name: 'TwErrorBox',
  props: { title: String, message: String },
  setup(props) {
    return () =>
      h('div', { class: 'tw-error' }, [
        h('div', { class: 'tw-error__title' }, props.title || 'Error'),
        props.message ? h('pre', { class: 'tw-error__msg' }, props.message) : null,
      ])
  },
})

/** Component (its public instance) of a "vuetify" record -> its template's scope, which <mycell> shares. */
export const templateScopes = new WeakMap()

function templateScope(self) {
  for (let p = self?.$parent; p; p = p.$parent) {
    const s = templateScopes.get(p)
    if (s) return s
  }
  return {}
}

const cellDefs = new Map() // template text -> its compiled template (or { error })

function cellDef(code) {
  let def = cellDefs.get(code)
  if (!def) cellDefs.set(code, (def = compileTemplate(code)))
  return def
}

// What a cell template sees: its row (as `item`, `row` and `scope.row`), and the data, onserver
// and invoke_js of the template the table is in (found once, on first use).
function cellScope(inst, props) {
  let scope = null
  const outer = () => (scope ??= templateScope(inst.proxy))
  return {
    get item() {
      return props.item
    },
    get row() {
      return props.item
    },
    get scope() {
      return { row: props.item }
    },
    get data() {
      return outer().data
    },
    onserver: (...a) => outer().onserver?.(...a),
    invoke_js: (...a) => outer().invoke_js?.(...a),
    code: undefined, // the prop is the cell's template, not a name its template sees
  }
}

// A later template of a cell (props: the compiled template and the row); see MyCell.
const CellBody = defineComponent({
  name: 'TwCell',
  props: { twTemplate: { type: Object, required: true }, item: null },
  render: markRuntimeCompiled(function (...args) {
    return this.twTemplate.render.apply(this, args)
  }),
  setup(props) {
    return cellScope(getCurrentInstance(), props)
  },
})

const cellRenders = new WeakMap() // mycell instance -> its render

/**
 * `<mycell :item="row" :code="template text">`: a table cell rendered from template text, the
 * row given as data. A table has one per custom cell, so the cell renders its template in its
 * own component instance. A cell whose template text changes shows each later template in a
 * component instance of its own (CellBody): the parts a render keeps in its component's render
 * cache never meet another template's code.
 */
export const MyCell = defineComponent({
  name: 'mycell',
  props: { item: null, code: String },
  render: markRuntimeCompiled(function (...args) {
    return cellRenders.get(this.$)(args)
  }),
  setup(props) {
    const inst = getCurrentInstance()
    let first = null // the compiled template this cell renders itself
    cellRenders.set(inst, (args) => {
      const d = cellDef(props.code || '')
      if (d.error) return h('span', { class: 'tw-error-inline', title: d.error }, '⚠ template error')
      if (missingLibs(d.needs)) {
        void libsVersion.value // rendered again when the libraries have arrived
        ensureLibs(d.needs)
        return null
      }
      first ??= d
      if (d === first) return d.render.apply(args[0], args)
      return h(CellBody, { key: props.code, twTemplate: d, item: props.item })
    })
    return cellScope(inst, props)
  },
})
