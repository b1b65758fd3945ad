// What rendered components offer to templates and commands: onserver, invoke_js, scripts run
// for "call_method", the single-file components' stagebridge, per-component CSS.
import { nextTick } from 'vue'
import { sendComponentEvent } from './outbox.js'
import { registerCommand } from './commands.js'
import { consumeKey, liveData, onRecordRemoved } from './store.js'

// ---- component methods (the "call_method" command) -------------------------------------------

const apis = new Map() // cid -> { name: fn(payload) }
let pending = [] // calls that arrived before their component was mounted
const PENDING_MS = 15000

export function registerApi(cid, api) {
  apis.set(cid, api)
  if (!pending.length) return
  const now = Date.now()
  const due = pending.filter((p) => p.cid === cid && now - p.t < PENDING_MS)
  pending = pending.filter((p) => p.cid !== cid && now - p.t < PENDING_MS)
  for (const p of due) nextTick(() => invokeApi(api, p.payload))
}

export function unregisterApi(cid, api) {
  if (apis.get(cid) === api) apis.delete(cid)
}

function invokeApi(api, payload) {
  const name = payload.method ?? payload.action
  const fn = api[name]
  if (typeof fn !== 'function') {
    console.warn(`[tidewell] component ${payload.cid} has no method "${name}"`)
    return
  }
  try {
    const r = fn(payload)
    if (r && typeof r.catch === 'function') r.catch((e) => console.error('[tidewell] call_method', e))
  } catch (e) {
    console.error(`[tidewell] call_method ${name} on ${payload.cid} failed`, e)
  }
}

let wanted = null

/** Whether a call for `cid` waits for its component. */
export const awaitsCall = (cid) => pending.length > 0 && pending.some((p) => p.cid === cid)

/** `fn(cid)` is told of a call for a component that has no methods (yet): a record drawn inline
 * gets a node of its own, which takes the call once mounted (ComponentNode.js). */
export function onApiWanted(fn) {
  wanted = fn
}

/** Payload {"cid", "method" | "action", ...}. Queued until the component is mounted. */
export function callMethod(payload) {
  const api = apis.get(payload?.cid)
  if (api) nextTick(() => invokeApi(api, payload))
  else {
    pending.push({ cid: payload?.cid, payload, t: Date.now() })
    wanted?.(payload?.cid)
  }
}

registerCommand('call_method', callMethod)

// ---- template refs ----------------------------------------------------------------------------

const refWrappers = new WeakMap()

// Components that `expose` a public API (Element Plus's table among them) hide their props from
// template refs; scripts written against `inner_refs.myTableRef.data` still find them this way.
function wrapRef(v) {
  if (!v || typeof v !== 'object' || !('$props' in v)) return v
  let w = refWrappers.get(v)
  if (!w) {
    w = new Proxy(v, {
      get(o, key) {
        const r = Reflect.get(o, key)
        if (r === undefined && typeof key === 'string') {
          const props = o.$props
          if (props && key in props) return props[key]
        }
        return r
      },
    })
    refWrappers.set(v, w)
  }
  return w
}

/** `inner_refs`: the component's template refs. */
export function refsView(refs) {
  return new Proxy(refs, { get: (t, k) => wrapRef(Reflect.get(t, k)) })
}

// ---- scripts ------------------------------------------------------------------------------

const IDENT = /^[A-Za-z_$][\w$]*$/

/** Run `script` with each entry of `args` as a named variable, plus the given scope names. */
export function runScript(script, args, scope, self) {
  const a = args && typeof args === 'object' ? args : {}
  const names = Object.keys(a).filter((k) => IDENT.test(k) && !(k in scope))
  const scopeNames = Object.keys(scope)
  const fn = new Function(...names, ...scopeNames, String(script ?? ''))
  return fn.apply(self, [...names.map((k) => a[k]), ...scopeNames.map((k) => scope[k])])
}

const jsCache = new Map()
const JS_PARAMS = ['data', 'inner_refs', 'onserver', 'invoke_js', 'args']

/**
 * JavaScript source text held under a data key: either a function expression (called with the
 * arguments) or a script body (run with `data`, `inner_refs`, `onserver`, `invoke_js`, `args`).
 */
function compileJs(src) {
  let entry = jsCache.get(src)
  if (entry) return entry
  try {
    entry = { expr: true, fn: new Function(...JS_PARAMS, `return (${src}\n)`) }
  } catch {
    try {
      entry = { expr: false, fn: new Function(...JS_PARAMS, src) }
    } catch (e) {
      entry = { error: e }
    }
  }
  jsCache.set(src, entry)
  return entry
}

/** The functions a "vuetify" template sees: onserver(event, value[, data]), invoke_js(name, ...args). */
export function makeScope(cid, getRefs, self) {
  const scope = {
    onserver(event, value, data) {
      sendComponentEvent(cid, event, value, data)
    },
    invoke_js(name, ...args) {
      const data = liveData(cid)
      const src = data ? data[name] : undefined
      if (src === undefined || src === null || src === '') return undefined
      if (typeof src !== 'string') return src
      const c = compileJs(src)
      if (c.error) {
        console.error(`[tidewell] invoke_js("${name}") in ${cid}: bad script`, c.error)
        return undefined
      }
      try {
        const ctx = self()
        const r = c.fn.call(ctx, data, getRefs(), scope.onserver, scope.invoke_js, args)
        return c.expr && typeof r === 'function' ? r.apply(ctx, args) : r
      } catch (e) {
        console.error(`[tidewell] invoke_js("${name}") in ${cid} failed`, e)
        return undefined
      }
    },
  }
  return scope
}

// ---- single-file components -----------------------------------------------------------------

function cidOf(component) {
  for (let c = component; c; c = c.$parent) {
    if (c.componentId !== undefined) return c.componentId
  }
  return undefined
}

export const stagebridge = {
  forwardData(component, event, value, data) {
    const cid = typeof component === 'string' ? component : cidOf(component)
    if (cid === undefined) {
      console.warn('[tidewell] forwardData: no component id', component)
      return
    }
    sendComponentEvent(cid, event, value, data)
  },
  consume_command(cid, key = 'command') {
    if (cid && typeof cid === 'object') cid = cidOf(cid)
    consumeKey(cid, key)
  },
}

// ---- per-component CSS (data "_css") --------------------------------------------------------
//
// One <style> element per distinct text in the page, shared by every component that brings that
// text (a page of a thousand buttons has one), and removed when the last of them goes.

const sheets = new Map() // css text -> { el, users }
const cssOf = new Map() // cid -> the css text it uses

function release(css) {
  const sheet = sheets.get(css)
  if (!sheet || --sheet.users > 0) return
  sheet.el.remove()
  sheets.delete(css)
}

export function setComponentCss(cid, css) {
  const old = cssOf.get(cid)
  if (old === css || (!css && old === undefined)) return
  if (old !== undefined) {
    cssOf.delete(cid)
    release(old)
  }
  if (!css) return
  cssOf.set(cid, css)
  let sheet = sheets.get(css)
  if (!sheet) {
    const el = document.createElement('style')
    el.dataset.twCss = ''
    el.textContent = css
    document.head.appendChild(el)
    sheets.set(css, (sheet = { el, users: 0 }))
  }
  sheet.users++
}

onRecordRemoved((cid) => setComponentCss(cid, ''))

// ---- binary frames (wavedeck PCM chunks) -----------------------------------------------------

const binaryListeners = new Set()

export function onBinary(fn) {
  binaryListeners.add(fn)
  return () => binaryListeners.delete(fn)
}

export function emitBinary(buf) {
  if (!binaryListeners.size) console.debug('[tidewell] binary frame without listener', buf.byteLength)
  for (const fn of binaryListeners) fn(buf)
}

export function resetRuntime() {
  pending = []
}
