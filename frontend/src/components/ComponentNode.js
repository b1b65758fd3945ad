// One component record on the page, and (recursively) its children.
//
// The record's kind renders the record; its root element gets data-cid, the options "class"
// and "style", data "_css_class", and is hidden when the option "visible" is false (a wrapper
// <div> carries these when the kind's root is not one element). The children are rendered by
// this node too, through one <Teleport> per slot into the target element inside the kind's DOM
// (placement.js); so they survive re-renders of the parent and keep the order of the records.
import {
  Teleport,
  computed,
  defineComponent,
  h,
  onBeforeUnmount,
  onErrorCaptured,
  onMounted,
  onUpdated,
  reactive,
  ref,
  watch,
  watchEffect,
} from 'vue'
import { dataOf, state, tree } from '../store.js'
import { setComponentCss } from '../runtime.js'
import { getKind } from './registry.js'
import { findTarget, registerSync, stash } from './placement.js'
import { ErrorBox } from './basic.js'

const RENDER_ERROR = /render function|setup function|#runtime-[01]$/

export const ComponentNode = defineComponent({
  name: 'TwNode',
  props: { cid: { type: String, required: true } },
  setup(props) {
    const cid = props.cid
    const record = computed(() => state.records[cid])
    const kind = computed(() => getKind(record.value?.type))
    const groups = computed(() => tree.value.children[cid] || {})
    const innerRef = ref(null)
    const wrapRef = ref(null)
    const forceWrap = ref(false)
    const ready = ref(false) // own DOM mounted: children may be placed
    const tick = ref(0) // bumped when a target element changed
    const gens = reactive({}) // slot -> generation, bumped to re-create a wiped teleport
    const error = ref(null)
    const renderedTargets = {} // slot -> target used by the last render (null: stash)
    const teleports = {} // slot -> Teleport vnode of the last render

    const wrap = computed(() => forceWrap.value || !!kind.value.wrap(record.value))

    function rootEl() {
      if (wrap.value) return wrapRef.value
      const el = innerRef.value?.$el
      return el && el.nodeType === 1 ? el : null
    }

    const targetOf = (key) => findTarget(rootEl(), key, !!kind.value.hasContentMarker(record.value), cid)

    function sync() {
      if (!record.value) return
      if (!wrap.value && innerRef.value) {
        const el = innerRef.value.$el
        if (!el || el.nodeType !== 1) {
          forceWrap.value = true // the kind rendered no single root element: wrap it
          return
        }
      }
      const root = rootEl()
      if (!root) return
      if (root.getAttribute('data-cid') !== cid) root.setAttribute('data-cid', cid)
      let changed = false
      for (const key of Object.keys(groups.value)) {
        if (targetOf(key) !== (renderedTargets[key] ?? null)) changed = true
        const tv = teleports[key]
        if (tv?.target && tv.targetAnchor && tv.targetAnchor.parentNode !== tv.target) {
          gens[key] = (gens[key] || 0) + 1 // the target's content was replaced under us
        }
      }
      if (changed) tick.value++
      if (!ready.value) ready.value = true
    }

    let unregister = null
    onMounted(() => {
      unregister = registerSync(sync)
      sync()
    })
    onUpdated(sync)
    onBeforeUnmount(() => unregister?.())

    onErrorCaptured((err, _inst, info) => {
      console.error(`[tidewell] component ${cid}:`, err, info)
      if (RENDER_ERROR.test(String(info))) error.value = String(err?.message ?? err)
      return false
    })
    watch(
      () => record.value?.content,
      () => (error.value = null),
    )

    watchEffect(() => {
      const d = dataOf(record.value)
      const css = d && typeof d === 'object' ? d._css : null
      setComponentCss(cid, typeof css === 'string' ? css : '')
    })

    return () => {
      void tick.value
      const rec = record.value
      if (!rec) return null
      const k = kind.value
      const data = dataOf(rec)
      const opts = rec.content?.options && typeof rec.content.options === 'object' ? rec.content.options : {}
      const cls = [opts.class, data && typeof data === 'object' ? data._css_class : null]
      const display = state.display[cid]
      const style = [
        opts.visible === false ? { display: 'none' } : null,
        opts.style,
        display !== undefined ? { display } : null,
      ]
      const [type, innerProps, innerKey] = error.value
        ? [ErrorBox, { title: `Error in ${cid}`, message: error.value }, 'error']
        : [k.component, { record: rec, cid }, String(rec.type)]
      const main = wrap.value
        ? h('div', { key: 'wrap', ref: wrapRef, class: ['tw-wrap', ...cls], style, 'data-cid': cid }, [
            h(type, { ...innerProps, ref: innerRef, key: innerKey }),
          ])
        : h(type, { ...innerProps, ref: innerRef, key: 'main:' + innerKey, class: cls, style })
      const out = [main]
      if (ready.value) {
        for (const [key, ids] of Object.entries(groups.value)) {
          const t = targetOf(key)
          renderedTargets[key] = t
          const tv = h(
            Teleport,
            { to: t || stash(), key: `tp:${key}:${gens[key] || 0}` },
            ids.map((id) => h(ComponentNode, { cid: id, key: id })),
          )
          teleports[key] = tv
          out.push(tv)
        }
      }
      return out
    }
  },
})
