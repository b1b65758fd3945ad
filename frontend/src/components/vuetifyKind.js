// Kind "vuetify": content.template compiled at run time against the record's live data. Each
// template text is compiled once per page; the kind renders it in its own node component
// (TemplateNode: the node logic of ComponentNode.js and the template in one component instance
// per record, so a page of a thousand widgets makes a thousand instances, not two thousand).
// The node renders the first template its record shows; a record whose template changes shows
// each later template in a component instance of its own (TemplateBody, one per template text):
// the parts a render keeps in its component's render cache (static subtrees, v-once) then never
// meet another template's code, and the new template's DOM is made anew instead of being
// patched as if it were the old one.
import { defineComponent, getCurrentInstance, h, onBeforeUnmount, toRaw } from 'vue'
import { OWNER_KEY, compileTemplate } from './template.js'
import { ErrorBox, templateScopes } from './basic.js'
import { useNode } from './ComponentNode.js'
import { registerKind } from './registry.js'
import { liveData, onRecordRemoved, state } from '../store.js'
import { makeScope, refsView, registerApi, runScript, unregisterApi } from '../runtime.js'
import { markRuntimeCompiled } from '../vueInternals.js'
import { missingLibs } from '../libs.js'

const EMPTY = Object.freeze({})

const templateOf = (record) => String(record?.content?.template ?? '')

// record content -> { src, c, forHost }: what the node asks for, once per content object (a
// page of a thousand records asks for each several times while it renders). `c` is the template
// compiled for a record that has had no children (no element made for children that never
// come: `<div>{{ data.text }}</div>` is one element, not a <div> around a <span>); `forHost()`
// the same template compiled for a record that hosts children (compiled when one first does).
// Both take the same libraries and the same wrapping. A node whose first child comes after its
// first render shows the hosting form as a later template (TemplateBody, below).
const infos = new WeakMap()
function info(record) {
  const content = record?.content
  let i = content && typeof content === 'object' ? infos.get(content) : undefined
  if (!i) {
    const src = templateOf(record)
    let root = null
    i = { src, c: compileTemplate(src, 'leaf'), forHost: () => (root ??= compileTemplate(src, 'root')) }
    if (content && typeof content === 'object') infos.set(content, i)
  }
  return i
}

const renders = new WeakMap() // component instance -> its render

// The component's render: the template's compiled render function run by the node (see setup).
// Marked as run-time compiled, so that templates see their scope as Vue's own compile gives it.
const render = markRuntimeCompiled(function (...args) {
  return renders.get(this.$)(args)
})

const bodyKeys = new WeakMap() // compiled template -> the key of its TemplateBody

// A later template of a record (props: the compiled template and what the node shares).
const TemplateBody = defineComponent({
  name: 'TwTemplateBody',
  props: { twTemplate: { type: Object, required: true }, twNode: { type: Object, required: true } },
  render: markRuntimeCompiled(function (...args) {
    return this.twTemplate.render.apply(this, args)
  }),
  setup(props) {
    const self = getCurrentInstance().proxy
    const node = props.twNode
    node.body = self // its template refs are the record's inner_refs
    onBeforeUnmount(() => {
      if (node.body === self) node.body = null
    })
    return node.ctx
  },
})

const TemplateNode = defineComponent({
  name: 'TwTemplate',
  props: { cid: { type: String, required: true } },
  render,
  setup(props) {
    const inst = getCurrentInstance()
    const cid = props.cid
    let api = null
    const node = useNode(cid, () => unregisterApi(cid, api))
    // the scope a TemplateBody shares; `body`: the one rendering the template, if one does
    const shared = { ctx: null, body: null }
    const refs = () => refsView((shared.body ?? inst.proxy).$refs)
    const scope = makeScope(cid, refs, () => inst.proxy)
    const ctx = {
      get data() {
        return liveData(cid) ?? EMPTY
      },
      get inner_refs() {
        return refs()
      },
      get record() {
        return state.records[cid]
      },
      onserver: scope.onserver,
      invoke_js: scope.invoke_js,
      componentId: cid,
      [OWNER_KEY]: cid, // tags the element that receives the children
    }
    shared.ctx = ctx
    templateScopes.set(inst.proxy, ctx) // what <mycell> templates inside see
    api = {
      eval_js: (p) =>
        runScript(p.script, p.args, { inner_refs: refs(), data: ctx.data, onserver: scope.onserver, invoke_js: scope.invoke_js }, inst.proxy),
    }
    // Calls that arrive before the first render completes run after it (runtime.js).
    registerApi(cid, api)

    let first = null // the compiled template this node renders itself
    const inner = (rec, args, sync, hosting) => {
      const i = info(rec)
      const c = hosting ? i.forHost() : i.c
      if (c.error) return h(ErrorBox, { title: `Template error in ${cid}`, message: c.error })
      first ??= c
      if (c === first) return c.render.apply(args[0], args)
      let key = bodyKeys.get(c)
      if (!key) bodyKeys.set(c, (key = Symbol('template')))
      return h(TemplateBody, { key, twTemplate: c, twNode: shared, onVnodeUpdated: sync })
    }
    renders.set(inst, (args) => node((rec, _kind, sync, hosting) => inner(rec, args, sync, hosting)))
    return ctx
  },
})

// ---- records drawn inline ------------------------------------------------------------------------
//
// A record whose template is `inline` (template.js), once the libraries the template takes are
// loaded, is drawn by its parent's run of inline leaves (ComponentNode.js): its template renders
// from a scope of `data` and `onserver` alone, with a render cache of its own (Vue keeps the
// template's static parts there), made anew when the record shows another template.
const inlineScopes = new Map() // cid -> { ctx, c, cache, gen, listeners }
onRecordRemoved((cid) => inlineScopes.delete(cid))

// A compiled template that can be drawn inline now.
const drawsInline = (c) => !!c.inline && !(c.needs && missingLibs(c.needs))

// Whether the record qualifies now; read without tracking: its parent does not render again
// for it (the run that draws the record follows what it shows, see inlineVNode).
const inlines = (rec) => drawsInline(info(toRaw(rec)).c)

// The record drawn inline, or null when it no longer qualifies (its run gives it a node).
function inlineVNode(rec, cid) {
  const i = info(rec)
  if (!drawsInline(i.c)) return null
  let s = inlineScopes.get(cid)
  if (!s) {
    const scope = makeScope(cid, () => EMPTY, () => null)
    const ctx = {
      get data() {
        return liveData(cid) ?? EMPTY
      },
      onserver: scope.onserver,
    }
    inlineScopes.set(cid, (s = { ctx, c: null, cache: null, gen: -1, listeners: null }))
  }
  if (s.c !== i.c) {
    s.c = i.c
    s.cache = []
    s.gen++
    s.listeners = null
  }
  // Keyed by the template: another template's DOM is made anew, not patched as if it were the
  // old one (directives such as v-show only take hold of an element they mount on).
  const v = i.c.render.call(s.ctx, s.ctx, s.cache)
  v.key = v.key == null ? s.gen : `${s.gen}:${String(v.key)}`
  if (v.shapeFlag & 6) steady(v, s)
  return v
}

// A run renders all its records again when one of them changes. A component at the root of a
// record then gets props equal to those it has, but for its listeners (new functions every
// render) and its slots: the listeners are handed over as functions of their own for the record
// (each calls the listener of the latest render), and slots the compiler marked stable are said
// to be, so that the component renders again only when what it shows has changed (as it does
// in a node, whose template Vue patches knowing both).
function steady(v, s) {
  const p = v.props
  if (p) {
    for (const k in p) {
      const fn = p[k]
      if (typeof fn !== 'function' || !/^on[A-Z]/.test(k) || k.startsWith('onVnode')) continue
      const own = (s.listeners ??= {})
      let l = own[k]
      if (fn === l?.call) continue // a vnode kept by the template's render cache
      if (!l) {
        own[k] = l = { latest: fn, call: null }
        l.call = (...args) => l.latest(...args)
      }
      l.latest = fn
      p[k] = l.call
    }
  }
  const slots = v.children
  if (slots && typeof slots === 'object' && !Array.isArray(slots) && slots._ === 1) slots.$stable = true
}

registerKind('vuetify', {
  node: TemplateNode,
  inline: { qualifies: inlines, render: inlineVNode },
  needs: (record) => info(record).c.needs,
  wrap: (record) => info(record).c.wrap,
  hasContentMarker: (record) => info(record).src.includes('data-content'),
})
