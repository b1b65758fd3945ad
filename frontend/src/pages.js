// Page switching and the page notifications of docs/architecture.md.
import { nextTick } from 'vue'
import { state } from './store.js'
import { sendPageNotify } from './connection.js'

const loaded = new Set() // page keys that sent "pageLoaded" in this connection

/** Page name as the server's openpage sends it -> page key of the records. */
export function pageKey(name) {
  name = String(name ?? 'main')
  if (name.endsWith('.py')) name = name.slice(0, -3)
  if (name === '' || name === 'main') return 'main'
  if (name === 'header_bar') return 'header_bar'
  return 'second_' + name.replaceAll('/', '___')
}

/** Page key -> the name the server's page notifications expect ("main", "about", "reports___daily"). */
export function notifyName(key) {
  return key === 'main' ? 'main' : key.replace(/^second_/, '')
}

export function openPage(name, { reload = false, title = '' } = {}) {
  const key = pageKey(name)
  if (title) document.title = title
  state.page = key
  nextTick(() => {
    const n = notifyName(key)
    if (!loaded.has(key) || reload === true || reload === 1) {
      loaded.add(key)
      sendPageNotify(n, 'pageLoaded')
    }
    sendPageNotify(n, 'activate')
  })
}

/** After the first "replace" mutation of a connection the main page counts as loaded. */
export function pageLoadedAfterReplace() {
  if (loaded.has('main')) return
  loaded.add('main')
  sendPageNotify('main', 'pageLoaded')
}

export function resetPages() {
  loaded.clear()
}
