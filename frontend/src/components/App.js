// The page shell: the header bar's records, then the current page's records, in map order.
// Sidebars at the top level of a page go into the side column of their position, inside the
// page element; a "shared" sidebar is shown on every page.
//
// Narrow screens (below 768 px, style.css): the left side column is a drawer behind a menu
// button at the top of the page, over the page with a backdrop; it closes on a page change,
// on Escape and on a click beside it.
import { computed, defineComponent, h, watch } from 'vue'
import { VApp } from 'vuetify/components/VApp'
import { state, tree } from '../store.js'
import { nodesOf } from './ComponentNode.js'
import { sidebarPosition, sidebarShared, sidebarWidth } from './sidebarKind.js'
import { shell } from '../shell.js'

// The element holding a page carries the namespace of the server's `css(..., use_namespace=True)`:
// class "page-main" / "page-header-bar", or for a sub-page the id equal to its page key.
const pageId = (key) => (key.startsWith('second_') ? key : undefined)
function pageClass(key) {
  if (key.startsWith('second_')) return null
  let ns = key.replace(/[^a-zA-Z0-9]/g, '-')
  if (!/^[a-zA-Z]/.test(ns)) ns = 'page-' + ns
  return 'page-' + ns
}

const nodes = nodesOf

const isSidebar = (id) => state.records[id]?.type === 'sidebar'

function sideColumn(side, ids) {
  if (!ids.length) return null
  const width = ids.map((id) => sidebarWidth(state.records[id])).find((w) => w) || null
  return h(
    'div',
    {
      class: ['tw-side', `tw-side--${side}`, side === 'left' && shell.drawer ? 'tw-side--open' : null],
      id: side === 'left' ? 'tw-drawer' : undefined,
      style: width ? { '--tw-side-width': width } : null,
    },
    nodes(ids),
  )
}

const closeDrawer = () => (shell.drawer = false)

function drawerToggle() {
  return h(
    'div',
    { class: 'tw-topbar' },
    h(
      'button',
      {
        type: 'button',
        class: 'tw-drawer-toggle',
        'aria-controls': 'tw-drawer',
        'aria-expanded': shell.drawer ? 'true' : 'false',
        'aria-label': shell.drawer ? 'Close menu' : 'Open menu',
        onClick: () => (shell.drawer = !shell.drawer),
      },
      h('span', { class: 'tw-drawer-toggle__bars', 'aria-hidden': 'true' }),
    ),
  )
}

window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && shell.drawer) closeDrawer()
})

export const App = defineComponent({
  name: 'TwApp',
  setup() {
    watch(() => state.page, closeDrawer)
    const header = computed(() => (state.page === 'header_bar' ? [] : tree.roots.header_bar || []))
    const layout = computed(() => {
      const roots = tree.roots
      const own = roots[state.page] || []
      const side = { left: [], right: [] }
      // Shared sidebars of other pages come first, in the order of the records.
      for (const [page, ids] of Object.entries(roots)) {
        if (page === state.page) continue
        for (const id of ids) {
          if (isSidebar(id) && sidebarShared(state.records[id])) side[sidebarPosition(state.records[id])].push(id)
        }
      }
      const content = []
      for (const id of own) {
        if (isSidebar(id)) side[sidebarPosition(state.records[id])].push(id)
        else content.push(id)
      }
      return { side, content }
    })
    return () => {
      const { side, content } = layout.value
      const hasSide = side.left.length > 0 || side.right.length > 0
      return h(VApp, { class: 'tw-app' }, () => [
        shell.busy ? h('div', { class: 'tw-progress', role: 'progressbar', 'aria-label': 'Working' }) : null,
        side.left.length ? drawerToggle() : null,
        shell.drawer && side.left.length ? h('div', { class: 'tw-drawer-backdrop', onClick: closeDrawer }) : null,
        header.value.length ? h('header', { class: 'tw-header page-header-bar' }, nodes(header.value)) : null,
        h(
          'main',
          { class: ['tw-main', pageClass(state.page), hasSide ? 'tw-main--sides' : null], id: pageId(state.page), 'data-page': state.page },
          // The same three places whether or not there are sidebars: the page's components are
          // never re-created because a sidebar came or went.
          [sideColumn('left', side.left), h('div', { class: 'tw-page-content' }, nodes(content)), sideColumn('right', side.right)],
        ),
        !state.connected && state.everConnected
          ? h('div', { class: 'tw-status', role: 'status' }, 'Connection lost, reconnecting…')
          : null,
      ])
    }
  },
})
