// One component record on the page, and (recursively) its children.
//
// The record's kind renders the record; its root element gets data-cid, the options "class"
// and "style", data "_css_class", and is hidden when the option "visible" is false (a wrapper
// <div> carries these when the kind's root is not one element). The children are rendered by
// this node too, through one <Teleport> per slot into the target element inside the kind's DOM
// (placement.js); so they survive re-renders of the parent and keep the order of the records.
// A node that has never had children renders the kind's vnode alone; from its first child on
// it renders a fragment (the kind's vnode, then the teleports) and keeps doing so. The kind's
// DOM is made anew once, when the first child arrives (the record's data is in the store:
// nothing the user entered is lost), and a page of leaves has no fragment anchors.
//
// A page may hold thousands of nodes: a node without children keeps no reactive state beyond
// its record, and only nodes with children watch the document for their target elements.
// `useNode` is that logic; ComponentNode renders a kind's component inside it, and a kind may
// bring a node component of its own built on it (registry.js, `node`: the "vuetify" kind renders
// its template in the node itself, one component instance per record instead of two).
import {
  Teleport,
  cloneVNode,
  defineComponent,
  h,
  nextTick,
  onBeforeUnmount,
  onErrorCaptured,
  onMounted,
  onUpdated,
  reactive,
  shallowRef,
} from 'vue'
import { dataOf, state, tree } from '../store.js'
import { setComponentCss } from '../runtime.js'
import { ensureLibs, libsVersion, missingLibs } from '../libs.js'
import { getKind } from './registry.js'
import { findTarget, registerSync, stash } from './placement.js'
import { ErrorBox } from './basic.js'

const NO_GROUPS = Object.freeze({})

/**
 * The node logic for the record `cid`, for the setup of a node component. Returns
 * `render(inner)`, the node's render: `inner(record, kind, sync, hosting)` gives the vnode of the
 * record itself (a component or element vnode; the node adds class and style or wraps it, and
 * sets data-cid on its element once in the page; a component vnode passes `sync` as
 * onVnodeUpdated, so that its own re-renders are followed), or throws a render error (shown in
 * its place). `hosting`: the record has had children (it may render a lighter form before).
 * `unmounted`, when given, runs when the node goes (one hook for the node and its kind).
 */
export function useNode(cid, unmounted = null) {
  const tick = shallowRef(0) // bumped to render again: see the flags below
  let forceWrap = false // the kind rendered no single root element
  let ready = false // own DOM mounted and children to place
  let hosting = false // has had children: renders a fragment from then on
  let gens = null // slot -> generation, bumped to re-create a wiped teleport (reactive, on demand)
  let error = null // { message, content }: the render error of this content
  let main = null // the vnode of the kind (or of the wrapper) in the last render
  let wrapped = false
  let pending = false // waiting for libraries: nothing rendered
  let kind = null
  let hadCss = false
  let unregister = null
  const renderedTargets = {} // slot -> target used by the last render (null: stash)
  const teleports = {} // slot -> Teleport vnode of the last render

  // slot -> ids of the children (the store replaces the object only when they change)
  const groupsOf = () => tree.children[cid] || NO_GROUPS

  const rootEl = () => {
    const el = main?.el
    return el && el.nodeType === 1 ? el : null
  }

  // (during a render, the root element of the last one: the new vnode has none yet)
  const targetOf = (key, root) => findTarget(root, key, !!kind.hasContentMarker(state.records[cid]), cid)

  function sync() {
    if (pending || !main || !state.records[cid]) return
    if (!wrapped && main.el && main.el.nodeType !== 1) {
      forceWrap = true // the kind rendered no single root element: wrap it
      tick.value++
      return
    }
    const root = rootEl()
    if (!root) return
    if (root.getAttribute('data-cid') !== cid) root.setAttribute('data-cid', cid)
    const g = groupsOf()
    let changed = false
    let any = false
    for (const key in g) {
      any = true
      if (targetOf(key, root) !== (renderedTargets[key] ?? null)) changed = true
      const tv = teleports[key]
      if (tv?.target && tv.targetAnchor && tv.targetAnchor.parentNode !== tv.target) {
        gens ??= reactive({})
        gens[key] = (gens[key] || 0) + 1 // the target's content was replaced under us
      }
    }
    if (any) {
      unregister ??= registerSync(sync)
      if (!ready) {
        ready = true
        changed = true
      }
    } else if (unregister) {
      unregister()
      unregister = null
    }
    if (changed) tick.value++
  }

  onMounted(sync)
  onUpdated(sync)
  onBeforeUnmount(() => {
    unregister?.()
    unmounted?.()
  })

  function caught(err, info, log = false) {
    if (log) console.error(`[tidewell] component ${cid}:`, err, info)
    error = { message: String(err?.message ?? err), content: state.records[cid]?.content }
  }

  // An error of a component inside this record. A render or setup that throws leaves its
  // component showing nothing (an empty comment in its place): once the rendering is over, such
  // a component is shown as an error box in place of the record. An event handler or a hook that
  // throws leaves its component as it was, and the record stays.
  onErrorCaptured((err, from, info) => {
    console.error(`[tidewell] component ${cid}:`, err, info)
    if (from) {
      nextTick(() => {
        const el = from.$el
        if (!error && el && el.nodeType === Node.COMMENT_NODE && el.isConnected) {
          caught(err, info)
          tick.value++
        }
      })
    }
    return false
  })

  return function render(inner) {
    void tick.value
    const rec = state.records[cid]
    if (!rec) return null
    kind = getKind(rec.type)
    const needs = kind.needs(rec)
    if (needs && missingLibs(needs)) {
      void libsVersion.value // rendered again when a library has arrived
      ensureLibs(needs)
      pending = true
      main = null
      return null
    }
    pending = false
    const lastRoot = rootEl()
    if (error && error.content !== rec.content) error = null // new content, new chance

    const data = dataOf(rec)
    const isObj = data && typeof data === 'object'
    const css = isObj ? data._css : null
    if (typeof css === 'string' && css) {
      setComponentCss(cid, css)
      hadCss = true
    } else if (hadCss) {
      setComponentCss(cid, '')
      hadCss = false
    }
    const opts = rec.content?.options && typeof rec.content.options === 'object' ? rec.content.options : {}
    const extraClass = isObj ? data._css_class : null
    const display = state.display[cid]
    // class and style of the root: only what there is (most records have none)
    let decor = null
    if (opts.class || extraClass) decor = { class: [opts.class, extraClass] }
    if (opts.visible === false || opts.style || display !== undefined) {
      ;(decor ??= {}).style = [
        opts.visible === false ? { display: 'none' } : null,
        opts.style,
        display !== undefined ? { display } : null,
      ]
    }

    const g = groupsOf()
    if (g !== NO_GROUPS) hosting = true
    let vnode = null
    if (!error) {
      try {
        vnode = inner(rec, kind, sync, hosting)
      } catch (e) {
        caught(e, 'render', true)
      }
    }
    if (error) vnode = h(ErrorBox, { key: 'error', title: `Error in ${cid}`, message: error.message })
    wrapped = forceWrap || (!error && !!kind.wrap(rec))
    main = wrapped
      ? h('div', { key: 'wrap', class: ['tw-wrap', decor?.class], style: decor?.style, 'data-cid': cid }, [vnode])
      : decor
        ? cloneVNode(vnode, decor)
        : vnode

    if (!hosting) return main
    const out = [main]
    if (g === NO_GROUPS || !ready) return out
    for (const slot in g) {
      const t = targetOf(slot, lastRoot)
      renderedTargets[slot] = t
      const tv = h(
        Teleport,
        { to: t || stash(), key: `tp:${slot}:${gens?.[slot] || 0}` },
        g[slot].map((id) => nodeOf(id)),
      )
      teleports[slot] = tv
      out.push(tv)
    }
    return out
  }
}

/** The node component of a record: its kind's own, or ComponentNode. */
export function nodeFor(record) {
  return getKind(record?.type).node || ComponentNode
}

/** The vnode of the node of record `id`. */
export const nodeOf = (id) => h(nodeFor(state.records[id]), { cid: id, key: id })

export const ComponentNode = defineComponent({
  name: 'TwNode',
  props: { cid: { type: String, required: true } },
  setup(props) {
    const cid = props.cid
    const render = useNode(cid)
    const inner = (rec, kind, sync) => h(kind.component, { record: rec, cid, key: String(rec.type), onVnodeUpdated: sync })
    return () => render(inner)
  },
})
