// Kind "vuetify": content.template compiled at run time against the record's live data.
import { computed, defineComponent, getCurrentInstance, h, onBeforeUnmount, onMounted, provide } from 'vue'
import { OWNER_KEY, compileTemplate, needsWrapper } from './template.js'
import { ErrorBox, SCOPE_KEY } from './basic.js'
import { registerKind } from './registry.js'
import { liveData } from '../store.js'
import { makeScope, refsView, registerApi, runScript, unregisterApi } from '../runtime.js'

const EMPTY = Object.freeze({})
const defs = new Map()

/** One component definition per template text; `cid` selects the record it renders. */
function templateDef(src) {
  let def = defs.get(src)
  if (def) return def
  const c = compileTemplate(src, 'root')
  def = c.error
    ? { error: c.error }
    : defineComponent({
        name: 'TwTemplate',
        props: { cid: String },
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
          provide(SCOPE_KEY, ctx)
          const api = {
            eval_js: (p) =>
              runScript(p.script, p.args, { inner_refs: refs(), data: ctx.data, onserver: scope.onserver, invoke_js: scope.invoke_js }, inst.proxy),
          }
          onMounted(() => registerApi(cid, api))
          onBeforeUnmount(() => unregisterApi(cid, api))
          return ctx
        },
      })
  defs.set(src, def)
  return def
}

const VuetifyKind = defineComponent({
  name: 'TwVuetify',
  props: { record: Object, cid: String },
  setup(props) {
    const def = computed(() => templateDef(String(props.record?.content?.template ?? '')))
    return () =>
      def.value.error
        ? h(ErrorBox, { title: `Template error in ${props.cid}`, message: def.value.error })
        : h(def.value, { cid: props.cid })
  },
})

const templateOf = (record) => String(record?.content?.template ?? '')

registerKind('vuetify', {
  component: VuetifyKind,
  wrap: (record) => needsWrapper(templateOf(record)),
  hasContentMarker: (record) => templateOf(record).includes('data-content'),
})
