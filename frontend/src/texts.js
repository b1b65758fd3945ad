// The long texts of this connection: template texts and component style texts go over a
// connection once, and records refer to them by a short key (docs/architecture.md, "Wire
// protocol", text keys). A "server_mutation" frame may carry
//   "texts": {key: text, ...}   the texts this connection has not been sent before,
//   "keyed": {id: bits, ...}    the records that hold a key instead of the text: bit 1 their
//                               content's "template", bit 2 the "_css" of their data dict.
// The texts are kept for the connection; a frame of mode "replace" (sent in full) starts them
// afresh, and so does a new connection. Keys are resolved as soon as a frame is read, so the
// rest of the front end sees the records as the server holds them; each text is one string
// shared by all its records (compiled once: components/template.js).
import { dataSlot } from './store.js'

export const TEMPLATE = 1
export const CSS = 2

const texts = new Map() // key -> text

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

/** Put the texts back into `components` (records by id) as `keyed` marks them. */
export function resolveKeys(components, keyed) {
  if (!keyed || typeof keyed !== 'object' || !components || typeof components !== 'object') return
  for (const id in keyed) {
    const bits = keyed[id]
    const content = components[id]?.content
    if (!content || typeof content !== 'object') continue
    if (bits & TEMPLATE) content.template = textOf(content.template, id)
    if (bits & CSS) {
      const slot = dataSlot(content)
      const data = slot && slot[0][slot[1]]
      if (data && typeof data === 'object') data._css = textOf(data._css, id)
    }
  }
}

/** Take in the texts of a frame just read and resolve its records' keys (in place). */
export function takeTexts(msg) {
  if (!msg || msg.type !== 'server_mutation') return
  if (msg.mutations?.mode === 'replace') texts.clear()
  const sent = msg.texts
  if (sent && typeof sent === 'object') {
    for (const key in sent) if (typeof sent[key] === 'string') texts.set(key, sent[key])
  }
  resolveKeys(msg.components, msg.keyed)
}
