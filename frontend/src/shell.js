// The app shell's own state: the colour scheme, the side drawer of narrow screens and the busy
// feedback of events whose handler takes a while.
//
// Colour scheme: "auto" (the default) follows the system's; "light" and "dark" force one
// (`tw run --theme`, or the browser function "theme" of "system_api"). Dark mode is the class
// "dark" on <html> (Element Plus's dark CSS variables, our own styles), Vuetify's "dark" theme
// and ECharts' "dark" theme; index.html sets the class before the first paint.
//
// Busy feedback: an event whose work runs longer than 300 ms shows a thin progress bar at the
// top of the page and marks the widget that sent it (class "tw-busy", aria-busy, and a button's
// own "loading" state) until that work is over; the server says when (see below).
import { reactive, watch } from 'vue'
import { liveData, state } from './store.js'
import { registerCommand } from './commands.js'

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
// The server follows every event: "event_busy" {"id"} once the event's work (its handler, a
// worker job included) has run 300 ms, "event_done" {"id"} when that work is over, behind the
// state it sent; an event over sooner sends neither. A widget is marked while any of its events
// is busy, and the bar shows while any widget is marked. A widget may be redrawn while it is
// marked (its class list written anew, its element replaced): while anything is marked, a
// MutationObserver puts the marks back.

const marks = new Map() // component id -> { n: its busy events, loading: a button's own state before }
let observer = null

const elementOf = (id) => document.querySelector(`[data-cid="${CSS.escape(id)}"]`)

const idOf = (d) => (d && typeof d === 'object' && typeof d.id === 'string' ? d.id : null)

/** "event_busy" {"id"}: an event of component `id` has been running for a while. */
function eventBusy(d) {
  const id = idOf(d)
  if (id === null) return
  const known = marks.get(id)
  if (known) {
    known.n++
    return
  }
  const m = { n: 1, loading: null }
  marks.set(id, m)
  const el = elementOf(id)
  const data = liveData(id)
  // A button shows its own loading state (its template binds data.loading).
  if (el?.classList.contains('el-button') && data && typeof data === 'object' && !data.loading) {
    m.loading = { had: 'loading' in data, value: data.loading }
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
  for (const id of marks.keys()) showMark(elementOf(id))
}

function unmark(id, m) {
  marks.delete(id)
  const el = elementOf(id)
  if (el) {
    el.classList.remove('tw-busy')
    el.removeAttribute('aria-busy')
  }
  const data = liveData(id)
  if (m.loading && data && data.loading === true) {
    if (m.loading.had) data.loading = m.loading.value
    else delete data.loading
  }
  if (marks.size) return
  shell.busy = false
  observer?.disconnect()
  observer = null
}

/** "event_done" {"id"}: a busy event of component `id` is over. */
function eventDone(d) {
  const id = idOf(d)
  const m = id === null ? undefined : marks.get(id)
  if (m && --m.n <= 0) unmark(id, m)
}

registerCommand('event_busy', eventBusy)
registerCommand('event_done', eventDone)

// A lost connection answers nothing more: its events are over.
watch(
  () => state.connected,
  (connected) => {
    if (!connected) for (const [id, m] of marks) unmark(id, m)
  },
)
