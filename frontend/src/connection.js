// The one websocket of this tab (path /ws). A dropped connection is retried with backoff;
// every new connection is a new session on the server, so the page is cleared first.
import { nextTick } from 'vue'
import { applyMutation, resetStore, state } from './store.js'
import { runCommand } from './commands.js'
import { emitBinary, resetRuntime } from './runtime.js'
import { pageLoadedAfterReplace, resetPages } from './pages.js'
import { isBinary, toPlain } from './json.js'

let ws = null
let attempt = 0
let timer = null

function wsUrl() {
  if (window.TW_WS_URL) return window.TW_WS_URL
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:'
  return `${proto}//${location.host}/ws`
}

function handleText(text) {
  let msg
  try {
    msg = JSON.parse(text)
  } catch (e) {
    console.error('[tidewell] bad frame', e, text)
    return
  }
  if (msg.type === 'server_mutation') {
    const replaced = applyMutation(msg.mutations, msg.components)
    if (replaced) nextTick(pageLoadedAfterReplace)
  } else if (msg.type === 'server_command') {
    runCommand(msg.func, msg.data)
  } else {
    console.warn('[tidewell] unknown message type', msg.type)
  }
}

export function connect() {
  clearTimeout(timer)
  const sock = new WebSocket(wsUrl())
  sock.binaryType = 'arraybuffer'
  ws = sock
  sock.onopen = () => {
    attempt = 0
    if (state.everConnected) {
      resetStore()
      resetRuntime()
      resetPages()
    }
    state.everConnected = true
    state.connected = true
  }
  sock.onmessage = (ev) => {
    if (typeof ev.data === 'string') handleText(ev.data)
    else emitBinary(ev.data)
  }
  sock.onclose = () => {
    if (ws !== sock) return
    state.connected = false
    ws = null
    const delay = Math.min(10000, 500 * 2 ** attempt++) + Math.random() * 250
    timer = setTimeout(connect, delay)
  }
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
