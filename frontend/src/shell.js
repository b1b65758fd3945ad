// The app shell's own state: the colour scheme, the side drawer of narrow screens and the busy
// feedback of events whose handler takes a while.
//
// Colour scheme: "auto" (the default) follows the system's; "light" and "dark" force one
// (`tw run --theme`, or the browser function "theme" of "system_api"). Dark mode is the class
// "dark" on <html> (Element Plus's dark CSS variables, our own styles), Vuetify's "dark" theme
// and ECharts' "dark" theme; index.html sets the class before the first paint.
//
// Busy feedback: an event whose answer has not come after BUSY_MS shows a thin progress bar at
// the top of the page and marks the widget that sent it (class "tw-busy", aria-busy, and the
// widget's own "loading" state where its data has one) until the next state frame arrives.
import { reactive } from 'vue'
import { liveData } from './store.js'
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

let timer = null
let pendingId = null
let marked = null // { el, id, loading: the button's own "loading" before we set it, or null } while shown

/** An event of component `id` went to the server. */
export function eventSent(id) {
  if (timer !== null || marked) return // one at a time: the first one's answer ends it
  pendingId = id
  timer = setTimeout(showBusy, BUSY_MS)
}

function showBusy() {
  timer = null
  shell.busy = true
  const id = pendingId
  const el = id === null ? null : document.querySelector(`[data-cid="${CSS.escape(id)}"]`)
  const data = liveData(id)
  marked = { el, id, loading: null }
  if (el) {
    el.classList.add('tw-busy')
    el.setAttribute('aria-busy', 'true')
  }
  // A button shows its own loading state (its template binds data.loading).
  if (el?.classList.contains('el-button') && data && typeof data === 'object' && !data.loading) {
    marked.loading = { had: 'loading' in data, value: data.loading }
    data.loading = true
  }
}

/** A state frame arrived: the handler's answer (called before it is applied). */
export function answerArrived() {
  if (timer !== null) {
    clearTimeout(timer)
    timer = null
  }
  pendingId = null
  if (!marked) return
  const { el, id, loading } = marked
  marked = null
  shell.busy = false
  if (el) {
    el.classList.remove('tw-busy')
    el.removeAttribute('aria-busy')
  }
  const data = liveData(id)
  if (loading && data && data.loading === true) {
    if (loading.had) data.loading = loading.value
    else delete data.loading
  }
}

// "event_done": the server's answer to an event that changed nothing on the page.
registerCommand('event_done', answerArrived)
