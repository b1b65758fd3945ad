// Where the children of a component go (docs/architecture.md, "Front-end rendering rules").
import { CONTENT } from '../store.js'
import { OWNER_ATTR } from './template.js'

export const stash = () => document.getElementById('tw-stash')

/** The nearest component root (element carrying data-cid) that holds `el`. */
const ownerRootOf = (el) => el.closest('[data-cid]')

/**
 * The element of the owner `cid` (root element `root`) that receives the children of slot `key`,
 * or null while it does not exist (the children then wait, mounted, in the hidden stash).
 */
export function findTarget(root, key, hasContentMarker, cid) {
  if (!root) return null
  if (key === CONTENT) {
    if (!hasContentMarker) return root
    // Compiled templates tag their data-content element with the owner's id: found wherever
    // the content is rendered (a dialog appended to <body>), and only for this owner.
    const tagged = document.querySelector(`[data-content="true"][${OWNER_ATTR}="${CSS.escape(cid)}"]`)
    if (tagged) return tagged
    if (root.matches('[data-content="true"]')) return root
    for (const el of root.querySelectorAll('[data-content="true"]')) {
      if (ownerRootOf(el) === root) return el
    }
    return null
  }
  // The owner's own element of that id first: markdown slot ids ("slot_0", a slot's name) repeat
  // across components. Else document-wide: the section may be teleported out of the root
  // (popovers, dialogs).
  if (root.id === key) return root
  for (const el of root.querySelectorAll(`#${CSS.escape(key)}`)) {
    if (ownerRootOf(el) === root) return el
  }
  return document.getElementById(key)
}

// One observer for the whole document: a target may appear, vanish or be replaced by any
// re-render (a dialog opening, a tab pane rendering lazily, a keyed element re-created).
const syncers = new Set()
let observer = null
let running = false

function runAll() {
  if (running) return
  running = true
  try {
    for (const fn of syncers) fn()
  } finally {
    running = false
  }
}

export function registerSync(fn) {
  syncers.add(fn)
  if (!observer) {
    observer = new MutationObserver(runAll)
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['id', 'data-content'],
    })
  }
  return () => syncers.delete(fn)
}
