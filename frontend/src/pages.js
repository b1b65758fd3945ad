// Page switching and the page notifications of docs/architecture.md.
//
// A page name is what "openpage" sends: "main", "header_bar", a page of the pages folder
// ("about") or of one of its sub-folders ("reports/daily"). Its page key, the "page" of its
// records, is "main", "header_bar", or "second_" + the name with "/" written "___"
// ("second_reports___daily"); the page notifications name it "main" or by the name with "___"
// ("reports___daily"), which the server turns into the page module "pages.reports.daily".
//
// Notifications: "pageLoaded" the first time a page is shown in this connection and again when
// "openpage" asks for a reload; "activate" every time a page is opened (after "pageLoaded").
//
// Addresses: the page shown is in the URL's fragment ("#/about", "#/reports/daily"; the first
// page has none), so the app works under any path a proxy gives it. Opening a page adds a
// history entry; Back/Forward, a reload and a shared link open the page the URL names as a
// click on its menu row does (the server opens it and runs its hooks); a page without a menu
// row is asked of the server ("open_page"), which opens it when it is one of the app's pages.
// A URL naming no page of the app opens the first page, with a console line.
import { nextTick } from 'vue'
import { dropPage, liveData, state } from './store.js'
import { sendComponentEvent, sendOpenPage, sendPageNotify } from './outbox.js'
import { registerCommand } from './commands.js'

const loaded = new Set() // page keys that sent "pageLoaded" in this connection

const normalize = (name) => {
  name = String(name ?? 'main')
  if (name.endsWith('.py')) name = name.slice(0, -3)
  return name === '' ? 'main' : name
}

/** Page name as the server's openpage sends it -> page key of the records. */
export function pageKey(name) {
  name = normalize(name)
  if (name === 'main' || name === 'header_bar') return name
  return 'second_' + name.replaceAll('/', '___')
}

/** Page key -> the name the server's page notifications expect ("main", "about", "reports___daily"). */
export function notifyName(key) {
  return key === 'main' ? 'main' : key.replace(/^second_/, '')
}

function notify(key, reload) {
  const n = notifyName(key)
  if (!loaded.has(key) || reload) {
    loaded.add(key)
    sendPageNotify(n, 'pageLoaded')
  }
  sendPageNotify(n, 'activate')
}

// The server counts only true and 1 as a reload; so do we.
const isReload = (r) => r === true || r === 1

// ---------------------------------------------------------------- addresses

/** Page key -> the page name written in the URL ("about", "reports/daily"; "" for the first page). */
export function pathOf(key) {
  return key === 'main' ? '' : notifyName(key).replaceAll('___', '/')
}

/** The URL of a page: this document's path and query with the page's fragment. */
export function hrefOf(name) {
  const path = pathOf(pageKey(name))
  return location.pathname + location.search + (path ? '#/' + path.split('/').map(encodeURIComponent).join('/') : '')
}

/** The page name the URL names (null for none: the first page). */
export function urlPage() {
  const h = location.hash
  if (!h.startsWith('#/') || h.length <= 2) return null
  try {
    return decodeURIComponent(h.slice(2))
  } catch (e) {
    return h.slice(2)
  }
}

const routeOf = (eventData) => (eventData && typeof eventData === 'object' && typeof eventData.route === 'string' ? eventData.route : null)

/** For menu rows: the URL of the page a row opens (undefined for a row that opens none). */
export function rowHref(eventData) {
  const route = routeOf(eventData)
  return route === null ? undefined : hrefOf(route)
}

/** For menu rows: whether the row opens the page shown. */
export function rowCurrent(eventData) {
  const route = routeOf(eventData)
  return route !== null && pageKey(route) === state.page
}

function setUrl(key, replace) {
  const want = pathOf(key)
  if ((urlPage() ?? '') === want) return
  const url = hrefOf(want || 'main')
  if (replace) history.replaceState(history.state, '', url)
  else history.pushState(history.state, '', url)
}

/** The menu row (its component id) that opens page `key`, or null. */
function menuRowOf(key) {
  for (const id of state.order) {
    const route = routeOf(liveData(id)?.eventData)
    if (route !== null && state.records[id]?.handlers && pageKey(route) === key) return id
  }
  return null
}

// The address is followed once the connection's first state is complete (its menu rows known).
let firstStateShown = false
// The page key the server was asked to open for the address, until its answer.
let asked = null

/** Open the page the URL names, as its menu row would; a page without a row, by asking the server. */
function followUrl() {
  const name = urlPage()
  const key = name === null ? 'main' : pageKey(name)
  if (key === state.page) return
  const row = menuRowOf(key)
  if (row !== null) {
    sendComponentEvent(row, 'onclick', null, {})
  } else if (key === 'main') {
    setUrl('main', true)
    openPage('main')
  } else {
    // Only the server knows whether the page exists (its page modules, this session's records):
    // it answers with "openpage" or "unknown_page".
    asked = key
    sendOpenPage(name)
  }
}

// "unknown_page" {"pagename"}: the address's page is none of the app's; the first page is shown.
function unknownPage(d) {
  const name = d?.pagename
  if (typeof name !== 'string') return
  if (asked === pageKey(name)) asked = null
  if (urlPage() !== name) return // the address has moved on meanwhile
  console.warn(`[tidewell] the address names no page of this app (${JSON.stringify(name)}); showing the first page`)
  setUrl('main', true)
  if (state.page !== 'main') openPage('main')
}

registerCommand('unknown_page', unknownPage)

window.addEventListener('popstate', () => {
  if (firstStateShown) followUrl()
})

export function openPage(name, { reload = false, title = '' } = {}) {
  const key = pageKey(name)
  const again = isReload(reload)
  if (again) dropPage(key)
  if (title) document.title = String(title)
  if (state.page !== key) window.scrollTo(0, 0)
  state.page = key
  if (asked === key) asked = null // the address's page: the URL names it already
  else if (firstStateShown && asked === null) setUrl(key, false) // (else an answer for an older address)
  nextTick(() => notify(key, again))
}

// "openpage" {"pagename", "pagetitle", "reload"}
registerCommand('openpage', (d) => openPage(d.pagename, { reload: d.reload, title: d.pagetitle }))

// While the server sends the page as the script makes it (a long first run), the state is not
// complete: the page named by the URL is opened once the whole first state has arrived.
let partial = false

/** After the first "replace" mutation of a connection the main page counts as loaded and current. */
export function pageLoadedAfterReplace() {
  if (partial || loaded.has('main')) return
  notify('main', false)
  firstStateShown = true
  followUrl()
}

// "first_run" {"done": bool}: the first run's state comes in parts (false), or is complete (true).
registerCommand('first_run', (d) => {
  partial = !d?.done
  if (!partial) nextTick(pageLoadedAfterReplace)
})

export function resetPages() {
  loaded.clear()
  partial = false
  firstStateShown = false
  asked = null
}
