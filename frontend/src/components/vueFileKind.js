// Kind "vue_file": a single-file component fetched from content.vuefile (data URL or served URL).
// Its <script> runs in sloppy mode and assigns the component options to module.exports. Before
// it runs, the libraries it names are loaded: those of its template's tags, of the tags written
// anywhere in its text (templates of nested components), and Element Plus as a whole when the
// script requires it.
import * as Vue from 'vue'
import { computed, defineComponent, h, shallowReactive, shallowRef, watch } from 'vue'
import { OWNER_KEY, compileTemplate } from './template.js'
import { ensureLibs, libraryFor, libraryValue } from '../libs.js'
import { ErrorBox } from './basic.js'
import { registerKind } from './registry.js'
import { liveData } from '../store.js'
import { refsView, registerApi, runScript, unregisterApi } from '../runtime.js'

/** Split the top-level blocks. The template block may hold nested <template> tags. */
export function splitSfc(text) {
  let rest = String(text)
  const take = (re) => {
    const out = []
    rest = rest.replace(re, (_, attrs, body) => (out.push({ attrs, body }), ''))
    return out
  }
  const scripts = take(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)
  const styles = take(/<style\b([^>]*)>([\s\S]*?)<\/style>/gi)
  const start = rest.search(/<template\b[^>]*>/i)
  const end = rest.lastIndexOf('</template>')
  let template = null
  if (start >= 0 && end > start) {
    const open = rest.slice(start).match(/^<template\b[^>]*>/i)[0]
    template = rest.slice(start + open.length, end)
  }
  return { template, script: scripts.map((s) => s.body).join('\n'), styles: styles.map((s) => s.body) }
}

const modules = { vue: () => Vue, 'element-plus': () => libraryValue('element-plus') }
const requireShim = (name) => {
  const m = modules[name]?.()
  if (m) return m
  throw new Error(`require("${name}") is not available`)
}

const TAG = /<((?:el|v)-[a-z][\w-]*|(?:El|V)[A-Z]\w*)/g
const REQUIRES_EP = /\brequire\s*\(\s*['"]element-plus['"]\s*\)/
const SERVICES = [
  [/\bElMessageBox\b|\$(?:msgbox|alert|confirm|prompt)\b/, 'ep:message-box'],
  [/\bElMessage\b|\$message\b/, 'ep:message'],
  [/\bElNotification\b|\$notify\b/, 'ep:notification'],
  [/\bElLoading\b|\$loading\b/, 'ep:loading'],
]

/** The libraries a single-file component's source text names. */
export function sfcNeeds(text) {
  const { template } = splitSfc(text)
  const needs = new Set(template != null ? compileTemplate(String(template), 'content').needs : null)
  for (const m of String(text).matchAll(TAG)) {
    const lib = libraryFor('component', m[1])
    if (lib) needs.add(lib)
  }
  if (REQUIRES_EP.test(text)) needs.add('element-plus')
  for (const [re, lib] of SERVICES) if (re.test(text)) needs.add(lib)
  return [...needs]
}

const injectedStyles = new Set()

/** Source text -> { options } or { error }. */
export function buildSfc(text, url) {
  const { template, script, styles } = splitSfc(text)
  const module = { exports: {} }
  if (script.trim()) {
    try {
      const src = script.replace(/\bexport\s+default\s+/, 'module.exports = ')
      new Function('module', 'exports', 'require', src)(module, module.exports, requireShim)
    } catch (e) {
      return { error: `script: ${e.message}` }
    }
  }
  let opts = module.exports && module.exports.default ? module.exports.default : module.exports
  opts = typeof opts === 'function' ? { setup: opts } : { ...(opts || {}) }
  const tpl = template ?? opts.template
  if (tpl != null && !opts.render) {
    const c = compileTemplate(String(tpl), 'content')
    if (c.error) return { error: `template: ${c.error}` }
    opts.render = c.render
    delete opts.template
  }
  if (!opts.render && !opts.setup) opts.render = () => null
  const css = styles.join('\n').trim()
  if (css && !injectedStyles.has(url)) {
    injectedStyles.add(url)
    const el = document.createElement('style')
    el.dataset.twVuefile = url.length > 80 ? url.slice(0, 80) : url
    el.textContent = css
    document.head.appendChild(el)
  }
  return { options: opts, hasContentMarker: String(tpl ?? '').includes('data-content') }
}

// url -> { loading } | { options, hasContentMarker } | { error }; reactive so that kinds re-check.
const sources = shallowReactive(new Map())

function load(url) {
  if (sources.has(url)) return
  sources.set(url, { loading: true })
  fetch(url)
    .then((r) => {
      if (!r.ok) throw new Error(`HTTP ${r.status}`)
      return r.text()
    })
    .then(async (text) => {
      await ensureLibs(sfcNeeds(text))
      sources.set(url, buildSfc(text, url))
    })
    .catch((e) => sources.set(url, { error: `cannot load ${url.slice(0, 120)}: ${e.message}` }))
}

/** What every single-file component gets: componentId, fetchData(), data_updated evaluation. */
function bridgeMixin(cid) {
  return {
    computed: {
      componentId: () => cid,
      [OWNER_KEY]: () => cid, // tags the element that receives the children
    },
    methods: {
      fetchData() {
        return liveData(cid)
      },
    },
    mounted() {
      // Components may watch their data through a computed "data_updated" that nothing reads:
      // keep it evaluated whenever the data changes.
      if (this.$options.computed && 'data_updated' in this.$options.computed) {
        this.$watch(() => this.data_updated, () => {}, { immediate: true })
      }
      this.__twApi = new Proxy(
        {
          eval_js: (p) =>
            runScript(p.script, p.args, { inner_refs: refsView(this.$refs), data: liveData(cid) }, this),
        },
        {
          get: (t, k) => t[k] ?? (typeof this[k] === 'function' ? (p) => this[k](p) : undefined),
        },
      )
      registerApi(cid, this.__twApi)
    },
    beforeUnmount() {
      unregisterApi(cid, this.__twApi)
    },
  }
}

const VueFileKind = defineComponent({
  name: 'TwVueFile',
  props: { record: Object, cid: String },
  setup(props) {
    const def = shallowRef(null)
    const url = computed(() => props.record?.content?.vuefile)
    watch(url, (u) => u && load(u), { immediate: true })
    const src = computed(() => (url.value ? sources.get(url.value) : { error: 'no vuefile in the record' }))
    watch(
      src,
      (s) => {
        if (!s || s.loading) def.value = null
        else if (s.error) def.value = { error: s.error }
        else def.value = defineComponent({ ...s.options, mixins: [...(s.options.mixins || []), bridgeMixin(props.cid)] })
      },
      { immediate: true },
    )
    return () => {
      const d = def.value
      if (!d) return null
      if (d.error) return h(ErrorBox, { title: `Component error in ${props.cid}`, message: d.error })
      return h(d, { key: url.value })
    }
  },
})

registerKind('vue_file', {
  component: VueFileKind,
  wrap: () => true,
  hasContentMarker: (record) => {
    const src = sources.get(record?.content?.vuefile)
    return !src || src.loading || !!src.hasContentMarker
  },
})
