// The wire form of the records (docs/architecture.md, "Wire protocol", text keys): template
// texts and component style texts go over a connection once, records refer to them by a short
// key, and a record leaves out what goes without saying. A "server_mutation" frame may carry
//   "texts": {key: text, ...}   the texts this connection has not been sent before,
//   "keyedRest": bits           what the wire form of each of its records holds, unless
//   "keyed": {id: bits, ...}    names the record with its own bits:
//     bit 1  its content's "template" is a key;
//     bit 2  the "_css" of its data dict is a key;
//     bit 4  its "id" is left out (it is the record's key);
//     bit 8  its "parent" and "slot" are left out (both null).
// The texts are kept for the connection; a frame of mode "replace" (sent in full) starts them
// afresh, and so does a new connection. Records are made whole as soon as a frame is read, so
// the rest of the front end sees them as the server holds them; each text is one string shared
// by all its records (compiled once: components/template.js).
import { dataSlot } from './store.js'

export const TEMPLATE = 1
export const CSS = 2
export const ID = 4
export const PLACE = 8

const texts = new Map() // key -> text
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k)

/** Forget the texts (a new connection). */
export function resetTexts() {
  texts.clear()
}

function textOf(key, id) {
  const text = typeof key === 'string' ? texts.get(key) : undefined
  if (text !== undefined) return text
  console.error(`[tidewell] record ${id}: no text under the key`, key)
  return ''
}

function makeWhole(rec, id, bits) {
  if (!bits || !rec || typeof rec !== 'object') return
  if (bits & ID && !own(rec, 'id')) rec.id = id
  if (bits & PLACE) {
    if (!own(rec, 'parent')) rec.parent = null
    if (!own(rec, 'slot')) rec.slot = null
  }
  const content = rec.content
  if (!(bits & (TEMPLATE | CSS)) || !content || typeof content !== 'object') return
  if (bits & TEMPLATE) content.template = textOf(content.template, id)
  if (bits & CSS) {
    const slot = dataSlot(content)
    const data = slot && slot[0][slot[1]]
    if (data && typeof data === 'object') data._css = textOf(data._css, id)
  }
}

/** Make the records of `components` (by id: the frame's, or a second parse of them) whole, as
 * the frame `msg` says ("keyedRest", "keyed"). */
export function resolveKeys(components, msg) {
  if (!components || typeof components !== 'object' || !msg || typeof msg !== 'object') return
  const keyed = msg.keyed && typeof msg.keyed === 'object' ? msg.keyed : null
  const rest = Number.isInteger(msg.keyedRest) ? msg.keyedRest : 0
  if (rest) {
    for (const id in components) makeWhole(components[id], id, keyed && own(keyed, id) ? keyed[id] : rest)
  } else if (keyed) {
    for (const id in keyed) if (own(components, id)) makeWhole(components[id], id, keyed[id])
  }
}

/** Take in the texts of a frame just read and make its records whole (in place). */
export function takeTexts(msg) {
  if (!msg || msg.type !== 'server_mutation') return
  if (msg.mutations?.mode === 'replace') texts.clear()
  const sent = msg.texts
  if (sent && typeof sent === 'object') {
    for (const key in sent) if (typeof sent[key] === 'string') texts.set(key, sent[key])
  }
  resolveKeys(msg.components, msg)
}
