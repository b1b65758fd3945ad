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
import { nextTick } from 'vue'
import { dropPage, state } from './store.js'
import { sendPageNotify } from './outbox.js'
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

export function openPage(name, { reload = false, title = '' } = {}) {
  const key = pageKey(name)
  const again = isReload(reload)
  if (again) dropPage(key)
  if (title) document.title = String(title)
  if (state.page !== key) window.scrollTo(0, 0)
  state.page = key
  nextTick(() => notify(key, again))
}

// "openpage" {"pagename", "pagetitle", "reload"}
registerCommand('openpage', (d) => openPage(d.pagename, { reload: d.reload, title: d.pagetitle }))

/** After the first "replace" mutation of a connection the main page counts as loaded and current. */
export function pageLoadedAfterReplace() {
  if (loaded.has('main')) return
  notify('main', false)
}

export function resetPages() {
  loaded.clear()
}
