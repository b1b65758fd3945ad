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
// its record, and only nodes with children watch the document for their target elements. Most
// records of a big page need no node at all: they are drawn inline by runs of their siblings
// ("inline leaves", below).
// `useNode` is that logic; ComponentNode renders a kind's component inside it, and a kind may
// bring a node component of its own built on it (registry.js, `node`: the "vuetify" kind renders
// its template in the node itself, one component instance per record instead of two).
import {
  Teleport,
  cloneVNode,
  defineComponent,
  getCurrentInstance,
  h,
  nextTick,
  onBeforeUnmount,
  onErrorCaptured,
  onMounted,
  onUpdated,
  reactive,
  shallowRef,
  toRaw,
} from 'vue'
import { dataOf, onRecordRemoved, state, tree } from '../store.js'
import { awaitsCall, onApiWanted, setComponentCss } from '../runtime.js'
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
  let hadDecor = false // the last render gave the root class or style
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
    const css = data && typeof data === 'object' ? data._css : null
    if (typeof css === 'string' && css) {
      setComponentCss(cid, css)
      hadCss = true
    } else if (hadCss) {
      setComponentCss(cid, '')
      hadCss = false
    }
    const decor = decorOf(rec, cid, data)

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
    // (a clone also when class and style have just gone: a component compares the props its
    // template binds, and would keep the class and style it has otherwise)
    main = wrapped
      ? h('div', { key: 'wrap', class: ['tw-wrap', decor?.class], style: decor?.style, 'data-cid': cid }, [vnode])
      : decor || hadDecor
        ? cloneVNode(vnode, decor ?? NO_GROUPS)
        : vnode
    hadDecor = !!decor

    if (!hosting) return main
    const out = [main]
    if (g === NO_GROUPS || !ready) return out
    for (const slot in g) {
      const t = targetOf(slot, lastRoot)
      renderedTargets[slot] = t
      const tv = h(Teleport, { to: t || stash(), key: `tp:${slot}:${gens?.[slot] || 0}` }, nodesOf(g[slot]))
      teleports[slot] = tv
      out.push(tv)
    }
    return out
  }
}

/** Class and style of a record's root element (options "class", "style", "visible", data
 * "_css_class", a display forced by "batch_process"): only what there is, most have none. */
function decorOf(rec, cid, data) {
  const opts = rec.content?.options && typeof rec.content.options === 'object' ? rec.content.options : NO_GROUPS
  const extraClass = data && typeof data === 'object' ? data._css_class : null
  const display = state.display[cid]
  let decor = null
  if (opts.class || extraClass) decor = { class: [opts.class, extraClass] }
  if (opts.visible === false || opts.style || display !== undefined) {
    ;(decor ??= {}).style = [
      opts.visible === false ? { display: 'none' } : null,
      opts.style,
      display !== undefined ? { display } : null,
    ]
  }
  return decor
}

// ---- inline leaves ------------------------------------------------------------------------------
//
// A page may hold thousands of records that are nothing but their kind's element: a label, a
// line of text. A record whose kind can draw it inline (registry.js, `inline`), that has no
// children and has not been asked for methods is drawn by a run of inline leaves: one component
// for a stretch of such siblings (about 8, see `endsRun`), which renders their elements
// (data-cid, class and style on each, as a node puts them) without a component instance per
// record; its own CSS ("_css"), errors of its components (an error box in its place, as in a
// node) and a wrapper element for a component that renders no single element are the run's
// work. A run renders again when anything one of its records shows changes. Records with
// nodes are never in a run (a run made anew would make them anew, and what the user was doing
// in them with it); a record of a run that stops qualifying (another template) gets its node
// inside the run until its parent renders again. A record gets a node of its own at its
// parent's next render when its first child comes or when a method is called on it
// (runtime.js), and keeps it: its DOM is made anew once, and what it shows is in the store.
const withNode = reactive(new Set()) // ids that have had children or were asked for methods
onApiWanted((cid) => {
  if (cid != null && state.records[cid] && !withNode.has(cid)) withNode.add(cid)
})
onRecordRemoved((id) => {
  withNode.delete(id)
  runIds.delete(id)
  runOfRecord.delete(id)
  wrapIds.delete(id)
})

function mayInline(id) {
  const rec = state.records[id]
  if (!rec || withNode.has(id) || !getKind(rec.type).inline?.qualifies(rec)) return false
  if (!tree.children[id] && !awaitsCall(id)) return true
  toRaw(withNode).add(id) // its first child, or a call that came before it: this render gives it its node
  return false
}

// A run's record whose element is a component's: data-cid goes on the component's root element
// once it is there (as a node puts it), and a component that renders no single element gets a
// wrapper element for data-cid, class and style (`wrapIds`, kept from then on).
const wrapIds = new Set()
function placeCid(vnode) {
  const id = vnode.props['data-cid']
  const el = vnode.el
  if (el && el.nodeType === 1) {
    if (el.getAttribute('data-cid') !== id) el.setAttribute('data-cid', id)
  } else if (el && !wrapIds.has(id)) {
    wrapIds.add(id)
    runOfRecord.get(id)?.()
  }
}
const COMPONENT_HOOKS = { onVnodeMounted: placeCid, onVnodeUpdated: placeCid }
const runOfRecord = new Map() // id -> renders its run again

const InlineLeaves = defineComponent({
  name: 'TwInlineLeaves',
  props: { ids: { type: Array, required: true } },
  setup(props) {
    const inst = getCurrentInstance()
    const tick = shallowRef(0)
    const again = () => tick.value++
    // id -> { message, content }: a component of the record failed to render (shown as an error
    // box until the record gets new content, as a node does)
    const errors = new Map()

    function leaf(id) {
      const rec = state.records[id]
      if (!rec) return null
      runOfRecord.set(id, again)
      const err = errors.get(id)
      if (err && err.content !== rec.content) errors.delete(id)
      let v = null
      let message = errors.get(id)?.message
      if (message === undefined) {
        try {
          v = getKind(rec.type).inline?.render(rec, id)
          if (!v) return nodeOf(id)
        } catch (e) {
          console.error(`[tidewell] component ${id}:`, e, 'render')
          message = String(e?.message ?? e)
        }
      }
      const data = dataOf(rec)
      const css = data && typeof data === 'object' ? data._css : null
      setComponentCss(id, typeof css === 'string' ? css : '')
      const decor = decorOf(rec, id, data)
      if (message !== undefined) v = h(ErrorBox, { title: `Error in ${id}`, message })
      const key = v.key == null ? id : `${id}/${String(v.key)}`
      if (wrapIds.has(id)) {
        return h('div', { key, class: ['tw-wrap', decor?.class], style: decor?.style, 'data-cid': id }, [v])
      }
      const extra = { key, 'data-cid': id }
      if (v.shapeFlag & 6 /* a component */) Object.assign(extra, COMPONENT_HOOKS)
      return cloneVNode(v, decor ? Object.assign(extra, decor) : extra)
    }

    // An error of a component inside a record: as in a node (useNode), a render or setup that
    // throws leaves its component showing nothing, and the record is then shown as an error box.
    onErrorCaptured((err, from, info) => {
      console.error('[tidewell] component:', err, info)
      if (from) {
        nextTick(() => {
          const el = from.$el
          if (!el || el.nodeType !== Node.COMMENT_NODE || !el.isConnected) return
          const id = recordOf(from.$)
          if (id == null || errors.has(id)) return
          errors.set(id, { message: String(err?.message ?? err), content: state.records[id]?.content })
          again()
        })
      }
      return false
    })

    // the record of the run that holds component `c` (an internal instance)
    function recordOf(c) {
      while (c.parent && c.parent !== inst) c = c.parent
      const kids = inst.subTree?.children
      if (!Array.isArray(kids)) return null
      for (const v of kids) if (v?.component === c) return v.props?.['data-cid'] ?? null
      const el = c.vnode.el
      const host = (el?.nodeType === 1 ? el : el?.parentElement)?.closest('[data-cid]')
      const id = host?.getAttribute('data-cid')
      return id != null && props.ids.includes(id) ? id : null
    }

    return () => {
      void tick.value
      return props.ids.map(leaf)
    }
  },
})

// first id of a run -> its ids as last rendered: a parent that renders again with the same run
// hands it the same array, so the run does not render again for it
const runIds = new Map()

function runOf(ids) {
  const last = runIds.get(ids[0])
  if (last && last.length === ids.length && last.every((x, i) => x === ids[i])) ids = last
  else runIds.set(ids[0], ids)
  return h(InlineLeaves, { ids, key: `leaves:${ids[0]}` })
}

// A stretch of inline leaves is cut into runs of about 8 records, after each record whose id
// hashes to a multiple of 8 (and at 64 at the latest): a change renders the run of its record
// again, not the page, and a record that comes or goes moves the cuts of its own run only.
// (Runs of 32 made a click that changes one of 1,000 buttons take a third longer in the
// browser; runs of 8 cost no more on the first paint.)
const RUN_MAX = 64

function endsRun(id) {
  let x = 0x811c9dc5
  for (let i = 0; i < id.length; i++) x = Math.imul(x ^ id.charCodeAt(i), 0x01000193)
  return (x & 7) === 0
}

/** The vnodes of the sibling records `ids`: nodes, and runs of inline leaves. */
export function nodesOf(ids) {
  const out = []
  let run = null
  for (const id of ids) {
    if (!mayInline(id)) {
      if (run) out.push(runOf(run))
      run = null
      out.push(nodeOf(id))
      continue
    }
    ;(run ??= []).push(id)
    if (run.length >= RUN_MAX || endsRun(id)) {
      out.push(runOf(run))
      run = null
    }
  }
  if (run) out.push(runOf(run))
  return out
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
