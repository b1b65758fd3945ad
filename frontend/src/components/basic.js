import { computed, defineComponent, getCurrentInstance, h } from 'vue'
import { compileTemplate } from './template.js'
import { ensureLibs, libsVersion, missingLibs } from '../libs.js'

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

const cellDefs = new Map()

function cellDef(code) {
  let def = cellDefs.get(code)
  if (def) return def
  const c = compileTemplate(code)
  def = c.error
    ? { error: c.error }
    : defineComponent({
        needs: c.needs,
        name: 'TwCell',
        props: { item: null },
        render: c.render,
        setup(props) {
          const scope = templateScope(getCurrentInstance().proxy)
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
              return scope.data
            },
            onserver: (...a) => scope.onserver?.(...a),
            invoke_js: (...a) => scope.invoke_js?.(...a),
          }
        },
      })
  cellDefs.set(code, def)
  return def
}

/** `<mycell :item="row" :code="template text">`: a table cell rendered from template text. */
export const MyCell = defineComponent({
  name: 'mycell',
  props: { item: null, code: String },
  setup(props) {
    const def = computed(() => cellDef(props.code || ''))
    return () => {
      const d = def.value
      if (d.error) return h('span', { class: 'tw-error-inline', title: d.error }, '⚠ template error')
      if (missingLibs(d.needs)) {
        void libsVersion.value // rendered again when the libraries have arrived
        ensureLibs(d.needs)
        return null
      }
      return h(d, { item: props.item })
    }
  },
})
