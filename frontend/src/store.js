// The browser's copy of the session's component records (docs/architecture.md, "Wire protocol").
//
// records[id] is the record as the server sent it, except that its data dict is the *live*
// data: reactive, written by templates (v-model, assignments) and by the server. For each record
// we keep the previous server copy of its data, so that a push writes only the keys the server
// really changed or wrote and keeps browser-side state (typed text, an open dialog) otherwise.
// A frame names under `mutations.written` ({id: [key, ...]}) the data keys the script wrote since
// this page last got the record: those are written even when the value is the one sent last (the
// user may have changed the page's copy since, and the script's write must win).
//
// Reactivity is kept to what changes: a record's own keys (an update replaces its "content"),
// its live data (deeply), the set of records and the tree. The rest of a record's content is
// plain: the server replaces it, nobody edits it in place.
import { reactive, shallowReactive, toRaw } from 'vue'
import { clone, deepEqual, isPlainObject } from './json.js'

export const CONTENT = '#content' // slot key of the children of a bare-id container

export const state = reactive({
  records: shallowReactive({}), // id -> record (each a shallowReactive object)
  order: [], // ids in the order of the server's components map
  page: 'main', // current page key
  display: {}, // id -> CSS display forced by "batch_process"
  connected: false,
  everConnected: false,
})

const serverData = new Map() // id -> deep copy of the data last received from the server
const removeHooks = new Set()

/** Called with the id of every record that leaves the store. */
export function onRecordRemoved(fn) {
  removeHooks.add(fn)
}

/** Where a record keeps its data dict: [holder, key] or null. */
export function dataSlot(content) {
  if (!content || typeof content !== 'object') return null
  const o = content.options
  if (o && typeof o === 'object' && 'data' in o) return [o, 'data']
  if ('data' in content) return [content, 'data']
  return null
}

/** The live data of a record (reactive when read through `state`). */
export function dataOf(record) {
  const s = record && dataSlot(record.content)
  return s ? s[0][s[1]] : undefined
}

export function liveData(id) {
  return dataOf(state.records[id])
}

const live = (v) => (v !== null && typeof v === 'object' ? reactive(v) : v)

let treeDirty = true

function removeRecord(id) {
  treeDirty = true
  delete state.records[id]
  delete state.display[id]
  serverData.delete(id)
  for (const fn of removeHooks) fn(id)
}

/**
 * The server copy of a record's data: taken from `copy` (the same record from a second parse of
 * the frame, which nothing else holds) when there is one, else a deep copy.
 */
function serverCopy(data, copy) {
  if (copy && typeof copy === 'object') {
    const s = dataSlot(copy.content)
    return s ? s[0][s[1]] : undefined
  }
  return clone(data)
}

/** Merge a server record into the one already shown (same id and type); `written`: the data
 * keys the script wrote (an array, or undefined). */
function updateRecord(old, rec, copy, written) {
  const id = rec.id
  const slotNew = dataSlot(rec.content)
  const incoming = slotNew ? slotNew[0][slotNew[1]] : undefined
  const prev = serverData.get(id)
  const current = dataOf(old)
  const forced = Array.isArray(written) && written.length ? new Set(written.map(String)) : null
  let next
  if (isPlainObject(incoming) && current && typeof current === 'object' && !Array.isArray(current) && isPlainObject(prev)) {
    for (const k of Object.keys(incoming)) {
      if (forced?.has(k) || !Object.prototype.hasOwnProperty.call(prev, k) || !deepEqual(incoming[k], prev[k])) {
        current[k] = incoming[k]
      }
    }
    for (const k of Object.keys(prev)) {
      if (!Object.prototype.hasOwnProperty.call(incoming, k)) delete current[k]
    }
    next = current
  } else if (deepEqual(incoming, prev)) {
    next = current
  } else {
    next = live(incoming)
  }
  serverData.set(id, serverCopy(incoming, copy))
  if (slotNew) slotNew[0][slotNew[1]] = next
  for (const k of Object.keys(rec)) {
    if (k === 'content') continue
    if (!deepEqual(old[k], rec[k])) {
      if (k === 'parent' || k === 'slot' || k === 'page') treeDirty = true
      old[k] = rec[k]
    }
  }
  for (const k of Object.keys(old)) if (!(k in rec)) delete old[k]
  old.content = rec.content
}

const styleOf = (rec) => {
  const o = rec?.content?.options
  return o && typeof o === 'object' ? o.style : undefined
}

function putRecord(id, rec, copy, written) {
  if (!rec || typeof rec !== 'object') return
  rec.id = id
  const old = state.records[id]
  // A display forced by "batch_process" holds until the server sends the record with a new
  // style (the server's show/hide write the display into the style).
  if (id in state.display && (!old || !deepEqual(styleOf(old), styleOf(rec)))) delete state.display[id]
  if (old && old.type === rec.type) {
    updateRecord(old, rec, copy, written)
  } else {
    if (old) removeRecord(id)
    const s = dataSlot(rec.content)
    if (s) {
      serverData.set(id, serverCopy(s[0][s[1]], copy))
      s[0][s[1]] = live(s[0][s[1]])
    } else {
      serverData.set(id, undefined)
    }
    treeDirty = true
    state.records[id] = shallowReactive(rec)
  }
}

/**
 * Apply one "server_mutation" message. mode "replace": `components` is the complete set (in
 * page order); mode "delta": what differs from what this page holds: `components` the new and
 * changed records, `mutations.removed` the ids that go, `mutations.order` the whole order when
 * it is not the order held minus the removed ids with the new ones appended (in the order of
 * `components`); mode "merge" (or anything else): add or bring up to date the records given.
 * A "delta" leaves the page exactly as the "replace" of the same state would.
 *
 * Only an object is a record. Any other value under an id (a refresh that names a record
 * instead of sending it again) keeps the record this page has under that id: a "replace" keeps
 * it, at that place in the order; a "merge" leaves it as it is.
 *
 * `mutations.written` ({id: [key, ...]}, any mode) names the data keys the script wrote since
 * this page last got the record: they are written into the live data whatever the page holds.
 *
 * `copies`, when given, is `components` once more, parsed separately: the server copies of the
 * records' data are taken from it instead of being copied one by one.
 */
export function applyMutation(mutations, components, copies = null) {
  const comps = components && typeof components === 'object' ? components : {}
  const ids = Object.keys(comps)
  const mode = mutations && typeof mutations === 'object' ? mutations.mode : undefined
  const replace = mode === 'replace'
  const order = toRaw(state.order)
  if (replace) {
    const keep = new Set(ids)
    for (const id of order) if (!keep.has(id)) removeRecord(id)
  }
  let kept = order
  if (mode === 'delta' && Array.isArray(mutations.removed) && mutations.removed.length) {
    const gone = new Set(mutations.removed.map(String))
    for (const id of gone) if (id in toRaw(state.records)) removeRecord(id)
    kept = order.filter((id) => !gone.has(id))
  }
  const written = mutations && typeof mutations.written === 'object' ? mutations.written : null
  for (const id of ids) putRecord(id, comps[id], copies?.[id], written?.[id])
  if (replace) {
    if (ids.length !== order.length || ids.some((id, i) => id !== order[i])) treeDirty = true
    state.order = ids
  } else if (mode === 'delta' && Array.isArray(mutations.order)) {
    const next = mutations.order.map(String)
    if (next.length !== order.length || next.some((id, i) => id !== order[i])) treeDirty = true
    state.order = next
  } else {
    const known = new Set(kept)
    const added = ids.filter((id) => !known.has(id))
    if (added.length || kept !== order) {
      treeDirty = true
      state.order = added.length ? [...kept, ...added] : kept
    }
  }
  refreshTree()
  return replace
}

/** Drop the records of page `key` (the server dropped them: "openpage" with reload). */
export function dropPage(key) {
  const gone = state.order.filter((id) => state.records[id]?.page === key)
  if (!gone.length) return
  for (const id of gone) removeRecord(id)
  const set = new Set(gone)
  state.order = state.order.filter((id) => !set.has(id))
  refreshTree()
}

/** Forget everything: a new connection is a new session. */
export function resetStore() {
  for (const id of [...state.order]) removeRecord(id)
  for (const id of Object.keys(state.records)) removeRecord(id)
  state.order = []
  state.page = 'main'
  state.display = {}
  treeDirty = true
  refreshTree()
}

/** Drop a key from a component's live data (the single-file components' consume_command). */
export function consumeKey(id, key) {
  const d = liveData(id)
  if (d && typeof d === 'object' && key in d) delete d[key]
}

/**
 * The records as a tree: `roots[pageKey]` the ids of the records without (a present) owner,
 * `children[ownerId][slot]` the ids of an owner's children grouped by slot (CONTENT for a
 * bare-id container, else the section's DOM id), each in map order. Kept up to date by the
 * store itself; an entry is replaced only when it changed, so a component re-renders only when
 * its own children changed.
 */
export const tree = { roots: shallowReactive({}), children: shallowReactive({}) }

const sameIds = (a, b) => a === b || (!!a && !!b && a.length === b.length && a.every((x, i) => x === b[i]))

function sameGroups(a, b) {
  if (a === b) return true
  if (!a || !b) return false
  const ka = Object.keys(a)
  return ka.length === Object.keys(b).length && ka.every((k) => sameIds(a[k], b[k]))
}

function sync(target, next, same) {
  for (const k of Object.keys(target)) if (!(k in next)) delete target[k]
  for (const k of Object.keys(next)) if (!same(target[k], next[k])) target[k] = next[k]
}

function refreshTree() {
  if (!treeDirty) return
  treeDirty = false
  const recs = toRaw(state.records)
  const roots = {}
  const children = {}
  for (const id of toRaw(state.order)) {
    const r = recs[id] && toRaw(recs[id])
    if (!r) continue
    const parent = r.parent
    if (parent != null && parent !== id && recs[parent]) {
      const key = r.slot != null && r.slot !== '' ? String(r.slot) : CONTENT
      const groups = (children[parent] ??= {})
      ;(groups[key] ??= []).push(id)
    } else {
      ;(roots[r.page ?? 'main'] ??= []).push(id)
    }
  }
  sync(tree.roots, roots, sameIds)
  sync(tree.children, children, sameGroups)
}
