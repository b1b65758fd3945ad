// What the browser sends to the server: the open websocket of this tab (connection.js sets it)
// and the messages of the wire protocol. A leaf module: everything that sends imports it.
import { isBinary, toPlain } from './json.js'

let ws = null

/** The socket messages go to (null while there is none). Set by connection.js only. */
export function setSocket(sock) {
  ws = sock
}

export function send(obj) {
  if (!ws || ws.readyState !== WebSocket.OPEN) {
    console.warn('[tidewell] not connected; dropped', obj)
    return false
  }
  ws.send(JSON.stringify(obj))
  return true
}

/** A component event; a binary value (Blob, ArrayBuffer, typed array) follows as one binary frame. */
export function sendComponentEvent(id, event, value, data) {
  const msg = { type: 'component_event', id, event, value: null, data: data === undefined ? {} : toPlain(data) }
  if (isBinary(value)) {
    msg.binary = true
    msg.value = toPlain(value instanceof Blob ? value : { size: value.byteLength })
    if (send(msg)) ws.send(value)
    return
  }
  msg.value = toPlain(value)
  send(msg)
}

export function sendPageNotify(pagename, msg, options = {}) {
  send({ type: 'page_notify', pagename, msg, options: toPlain(options) ?? {} })
}

/** Ask the server to open the page an address names ("about", "reports/daily"). */
export function sendOpenPage(pagename) {
  send({ type: 'open_page', pagename })
}
