// The one websocket of this tab (path /ws). A dropped connection is retried with backoff;
// every new connection is a new session on the server, so the page is cleared first.
//
// The first connection is opened by a small script in index.html while the front end is still
// loading (the server runs the script of the session meanwhile); it keeps the frames that arrive
// until connect() takes the socket over, once the app is mounted.
//
// Frames are applied one at a time, in the order they came. A frame whose records (or command)
// need libraries that are not loaded yet waits for them, for up to GATE_MS: a page's first state
// is rendered in one go when its libraries arrive in time, and is not held up longer by a slow
// one (that component renders when its library arrives).
import { nextTick } from 'vue'
import { applyMutation, resetStore, state } from './store.js'
import { commandNeeds, runCommand } from './commands.js'
import { emitBinary, resetRuntime } from './runtime.js'
import { pageLoadedAfterReplace, resetPages } from './pages.js'
import { setSocket } from './outbox.js'
import { ensureLibs, isReady } from './libs.js'
import { ElNotification } from './services.js'
import { getKind } from './components/registry.js'
import { answerArrived } from './shell.js'
import { resetTexts, resolveKeys, takeTexts } from './texts.js'

export const GATE_MS = 400

let ws = null
let attempt = 0
let timer = null

const queue = [] // { data: string | ArrayBuffer, msg?, gated? }
let waiting = false

// A deployment may set window.TW_WS_URL before the page's scripts run. It is read once, now,
// and only as a string: later an element of the page with that id (markdown keeps ids) would
// shadow it, and a reconnect must not follow a page element to another server.
const WS_URL_SET = typeof window.TW_WS_URL === 'string' ? window.TW_WS_URL : null

export function wsUrl() {
  if (WS_URL_SET) return WS_URL_SET
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:'
  return `${proto}//${location.host}/ws`
}

function parse(text) {
  try {
    return JSON.parse(text)
  } catch (e) {
    console.error('[tidewell] bad frame', e, text)
    return null
  }
}

/** The libraries a frame needs: those of its records' kinds, or of its command. */
function frameNeeds(msg) {
  if (msg.type === 'server_command') return commandNeeds(msg.func)
  if (msg.type !== 'server_mutation' || !msg.components || typeof msg.components !== 'object') return null
  const needs = new Set()
  for (const rec of Object.values(msg.components)) {
    if (!rec || typeof rec !== 'object') continue
    try {
      const n = getKind(rec.type).needs(rec)
      if (n) for (const lib of n) needs.add(lib)
    } catch (e) {
      console.error('[tidewell] record', rec.id, e)
    }
  }
  return needs.size ? needs : null
}

function apply(msg, text) {
  if (msg.type === 'server_mutation') {
    answerArrived()
    // A second parse of the frame gives the store its server copies of the data at once.
    const copies = parse(text)?.components
    resolveKeys(copies, msg)
    const replaced = applyMutation(msg.mutations, msg.components, copies && typeof copies === 'object' ? copies : null)
    if (replaced) nextTick(pageLoadedAfterReplace)
  } else if (msg.type === 'server_command') {
    runCommand(msg.func, msg.data)
  } else {
    console.warn('[tidewell] unknown message type', msg.type)
  }
}

function drain() {
  while (!waiting && queue.length) {
    const item = queue[0]
    if (typeof item.data !== 'string') {
      queue.shift()
      emitBinary(item.data)
      continue
    }
    if (item.msg === undefined) {
      item.msg = parse(item.data)
      try {
        takeTexts(item.msg) // (in the order the frames came)
      } catch (e) {
        console.error('[tidewell] frame texts', e)
      }
    }
    if (!item.msg) {
      queue.shift()
      continue
    }
    if (!item.gated) {
      item.gated = true
      const wait = ensureLibs(frameNeeds(item.msg))
      if (wait) {
        waiting = true
        Promise.race([wait, new Promise((r) => setTimeout(r, GATE_MS))]).then(() => {
          waiting = false
          drain()
        })
        return
      }
    }
    queue.shift()
    try {
      apply(item.msg, item.data)
    } catch (e) {
      console.error('[tidewell] frame failed', e, item.msg)
    }
  }
}

function receive(data) {
  queue.push({ data })
  if (!waiting) drain()
}

function opened() {
  attempt = 0
  resetTexts()
  if (state.everConnected) {
    // The old session's notifications (its errors, a script error that a save has mended) go
    // with it.
    if (isReady('ep:notification')) ElNotification.closeAll()
    queue.length = 0 // frames of the old session
    resetStore()
    resetRuntime()
    resetPages()
  }
  state.everConnected = true
  state.connected = true
}

/** Open the connection (the first time: take over the one index.html opened). */
export function connect() {
  clearTimeout(timer)
  const early = window.__twEarly
  window.__twEarly = null
  let sock
  if (early?.ws && !early.closed) {
    sock = early.ws
    for (const data of early.frames) queue.push({ data })
  } else {
    sock = new WebSocket(wsUrl())
    sock.binaryType = 'arraybuffer'
  }
  ws = sock
  setSocket(sock)
  sock.onopen = opened
  sock.onmessage = (ev) => receive(ev.data)
  sock.onclose = () => {
    if (ws !== sock) return
    state.connected = false
    ws = null
    setSocket(null)
    const delay = Math.min(10000, 500 * 2 ** attempt++) + Math.random() * 250
    timer = setTimeout(connect, delay)
  }
  if (sock.readyState === WebSocket.OPEN) opened()
  drain()
}
