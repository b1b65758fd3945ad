// Small helpers for the JSON values that travel over the websocket.
import { toRaw } from 'vue'

export const isPlainObject = (v) =>
  v !== null && typeof v === 'object' && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype

/** Structural equality of JSON values (objects, arrays, primitives). */
export function deepEqual(a, b) {
  if (a === b) return true
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false
  a = toRaw(a)
  b = toRaw(b)
  if (Array.isArray(a) !== Array.isArray(b)) return false
  if (Array.isArray(a)) {
    if (a.length !== b.length) return false
    for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false
    return true
  }
  const ka = Object.keys(a)
  if (ka.length !== Object.keys(b).length) return false
  for (const k of ka) if (!Object.prototype.hasOwnProperty.call(b, k) || !deepEqual(a[k], b[k])) return false
  return true
}

/** Deep copy of a JSON value (the server copies we diff against are never shared with live data). */
export function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(toRaw(v)))
}

function eventSummary(e) {
  const out = { type: e.type, isTrusted: e.isTrusted }
  for (const k of ['key', 'code', 'button', 'clientX', 'clientY', 'altKey', 'ctrlKey', 'shiftKey', 'metaKey']) {
    if (k in e) out[k] = e[k]
  }
  const t = e.target
  if (t && typeof t.value === 'string') out.value = t.value
  return out
}

/**
 * Turn an arbitrary browser value (DOM events, reactive proxies, component instances,
 * cyclic structures) into something JSON.stringify can write.
 */
export function toPlain(v, stack = []) {
  if (v === null || v === undefined) return null
  const t = typeof v
  if (t === 'string' || t === 'boolean') return v
  if (t === 'number') return Number.isFinite(v) ? v : null
  if (t === 'bigint') return v.toString()
  if (t === 'function' || t === 'symbol') return null
  v = toRaw(v)
  if (typeof Event !== 'undefined' && v instanceof Event) return eventSummary(v)
  if (typeof Node !== 'undefined' && v instanceof Node) return null
  if (typeof Window !== 'undefined' && v instanceof Window) return null
  if (v instanceof Date) return v.toISOString()
  if (typeof Blob !== 'undefined' && v instanceof Blob) return { name: v.name, size: v.size, type: v.type }
  if (v.$ && v.$el !== undefined) return null // a Vue component instance
  if (stack.includes(v) || stack.length > 32) return null
  stack.push(v)
  let out
  if (Array.isArray(v) || ArrayBuffer.isView(v)) out = Array.from(v, (x) => toPlain(x, stack))
  else if (v instanceof Map) out = Object.fromEntries([...v].map(([k, x]) => [String(k), toPlain(x, stack)]))
  else if (v instanceof Set) out = [...v].map((x) => toPlain(x, stack))
  else {
    out = {}
    for (const k of Object.keys(v)) {
      const x = v[k]
      if (typeof x !== 'function' && x !== undefined) out[k] = toPlain(x, stack)
    }
  }
  stack.pop()
  return out
}

export const isBinary = (v) =>
  (typeof Blob !== 'undefined' && v instanceof Blob) || v instanceof ArrayBuffer || ArrayBuffer.isView(v)
