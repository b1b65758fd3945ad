// Kind "vuetify": content.template compiled at run time against the record's live data. One
// component definition per template text: a page of a thousand records of the same widget
// compiles its template once.
import { defineComponent, getCurrentInstance, h, onBeforeUnmount, provide } from 'vue'
import { OWNER_KEY, compileTemplate } from './template.js'
import { ErrorBox, SCOPE_KEY } from './basic.js'
import { registerKind } from './registry.js'
import { liveData } from '../store.js'
import { makeScope, refsView, registerApi, runScript, unregisterApi } from '../runtime.js'

const EMPTY = Object.freeze({})
const defs = new Map()

const templateOf = (record) => String(record?.content?.template ?? '')
const compiled = (record) => compileTemplate(templateOf(record), 'root')

/** The component definition of a template text; `cid` selects the record it renders. */
function templateDef(src) {
  let def = defs.get(src)
  if (def) return def
  const c = compileTemplate(src, 'root')
  def = c.error
    ? defineComponent({
        name: 'TwTemplateError',
        props: { record: Object, cid: String },
        setup: (props) => () => h(ErrorBox, { title: `Template error in ${props.cid}`, message: c.error }),
      })
    : defineComponent({
        name: 'TwTemplate',
        props: { record: Object, cid: String },
        render: c.render,
        setup(props) {
          const inst = getCurrentInstance()
          const cid = props.cid
          const refs = () => refsView(inst.refs)
          const scope = makeScope(cid, refs, () => inst.proxy)
          const ctx = {
            get data() {
              return liveData(cid) ?? EMPTY
            },
            get inner_refs() {
              return refs()
            },
            onserver: scope.onserver,
            invoke_js: scope.invoke_js,
            componentId: cid,
            [OWNER_KEY]: cid, // tags the element that receives the children
          }
          if (c.usesCell) provide(SCOPE_KEY, ctx)
          const api = {
            eval_js: (p) =>
              runScript(p.script, p.args, { inner_refs: refs(), data: ctx.data, onserver: scope.onserver, invoke_js: scope.invoke_js }, inst.proxy),
          }
          // Calls that arrive before the first render completes run after it (runtime.js).
          registerApi(cid, api)
          onBeforeUnmount(() => unregisterApi(cid, api))
          return ctx
        },
      })
  defs.set(src, def)
  return def
}

registerKind('vuetify', {
  component: defineComponent({
    name: 'TwVuetify',
    props: { record: Object, cid: String },
    setup: (props) => () => h(templateDef(templateOf(props.record)), { record: props.record, cid: props.cid }),
  }),
  resolve: (record) => templateDef(templateOf(record)),
  needs: (record) => compiled(record).needs,
  wrap: (record) => compiled(record).wrap,
  hasContentMarker: (record) => templateOf(record).includes('data-content'),
})
