// The app shell's own state: the colour scheme, the side drawer of narrow screens and the busy
// feedback of events whose handler takes a while.
//
// Colour scheme: "auto" (the default) follows the system's; "light" and "dark" force one
// (`tw run --theme`, or the browser function "theme" of "system_api"). Dark mode is the class
// "dark" on <html> (Element Plus's dark CSS variables, our own styles), Vuetify's "dark" theme
// and ECharts' "dark" theme; index.html sets the class before the first paint.
//
// Busy feedback: an event whose answer has not come after BUSY_MS shows a thin progress bar at
// the top of the page and marks the widget that sent it (class "tw-busy", aria-busy, and a
// button's own "loading" state) until that event's answer arrives.
import { reactive, watch } from 'vue'
import { liveData, state } from './store.js'
import { registerCommand } from './commands.js'

export const BUSY_MS = 300

export const shell = reactive({
  theme: 'auto',
  dark: false,
  drawer: false, // the side drawer of narrow screens is open
  busy: false,
})

// (The module also loads outside a browser: the template check runs under Node.)
const media = typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null
const themeHooks = new Set()

/** `fn(dark)` now and at every change of the colour scheme. */
export function onTheme(fn) {
  themeHooks.add(fn)
  fn(shell.dark)
  return () => themeHooks.delete(fn)
}

function applyTheme() {
  const dark = shell.theme === 'dark' || (shell.theme === 'auto' && !!media?.matches)
  const root = typeof document !== 'undefined' ? document.documentElement : null
  root?.classList.toggle('dark', dark)
  if (root) root.style.colorScheme = dark ? 'dark' : 'light'
  if (dark === shell.dark) return
  shell.dark = dark
  for (const fn of themeHooks) fn(dark)
}

export function setTheme(mode) {
  shell.theme = mode === 'light' || mode === 'dark' ? mode : 'auto'
  applyTheme()
}

media?.addEventListener?.('change', applyTheme)
applyTheme()

// ---------------------------------------------------------------- busy feedback
//
// Every event is followed until its own answer, the server's "event_done" {"id"} (sent once the
// event's handler is over, worker job included, behind the state frame that job sent). Each
// sending widget counts its events waiting for an answer; a widget whose oldest waiting event
// went out BUSY_MS ago is marked until the last of its events is answered, and the bar shows
// while any widget is marked. A widget may be redrawn while it waits (its class rewritten, its
// element replaced): while anything is marked, a MutationObserver puts the marks back.

const waiting = new Map() // component id -> { sent: [times], timer, mark: null | { loading } }
let observer = null

/** An event of component `id` went to the server. */
export function eventSent(id) {
  let w = waiting.get(id)
  if (!w) waiting.set(id, (w = { sent: [], timer: null, mark: null }))
  w.sent.push(performance.now())
  if (w.sent.length === 1) schedule(id, w)
}

// The mark of widget `id` once its oldest waiting event is BUSY_MS old.
function schedule(id, w) {
  clearTimeout(w.timer)
  w.timer = setTimeout(() => {
    w.timer = null
    if (waiting.get(id) === w && !w.mark) mark(id, w)
  }, Math.max(0, w.sent[0] + BUSY_MS - performance.now()))
}

const elementOf = (id) => document.querySelector(`[data-cid="${CSS.escape(id)}"]`)

function mark(id, w) {
  w.mark = { loading: null }
  const el = elementOf(id)
  const data = liveData(id)
  // A button shows its own loading state (its template binds data.loading).
  if (el?.classList.contains('el-button') && data && typeof data === 'object' && !data.loading) {
    w.mark.loading = { had: 'loading' in data, value: data.loading }
    data.loading = true
  }
  showMark(el)
  shell.busy = true
  if (!observer && typeof MutationObserver === 'function') {
    observer = new MutationObserver(remark)
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'data-cid'] })
  }
}

function showMark(el) {
  if (!el) return
  if (!el.classList.contains('tw-busy')) el.classList.add('tw-busy')
  if (el.getAttribute('aria-busy') !== 'true') el.setAttribute('aria-busy', 'true')
}

// After a redraw: every marked widget's element carries its mark again.
function remark() {
  for (const [id, w] of waiting) if (w.mark) showMark(elementOf(id))
}

function unmark(id, w) {
  const el = elementOf(id)
  if (el) {
    el.classList.remove('tw-busy')
    el.removeAttribute('aria-busy')
  }
  const { loading } = w.mark
  w.mark = null
  const data = liveData(id)
  if (loading && data && data.loading === true) {
    if (loading.had) data.loading = loading.value
    else delete data.loading
  }
}

function settled() {
  for (const w of waiting.values()) if (w.mark) return
  shell.busy = false
  observer?.disconnect()
  observer = null
}

/** "event_done" {"id"}: one event of component `id` is over. */
function eventDone(d) {
  const id = d?.id
  const w = typeof id === 'string' ? waiting.get(id) : undefined
  if (!w) return
  w.sent.shift()
  if (w.sent.length) {
    if (!w.mark) schedule(id, w)
    return
  }
  clearTimeout(w.timer)
  waiting.delete(id)
  if (w.mark) {
    unmark(id, w)
    settled()
  }
}

registerCommand('event_done', eventDone)

// A lost connection answers nothing more: its events are over.
watch(
  () => state.connected,
  (connected) => {
    if (connected) return
    for (const [id, w] of waiting) {
      clearTimeout(w.timer)
      if (w.mark) unmark(id, w)
    }
    waiting.clear()
    settled()
  },
)
