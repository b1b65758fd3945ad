// The page shell: the header bar's records, then the current page's records, in map order.
// Sidebars at the top level of a page go into the side column of their position, inside the
// page element; a "shared" sidebar is shown on every page.
import { computed, defineComponent, h } from 'vue'
import { VApp } from 'vuetify/components/VApp'
import { state, tree } from '../store.js'
import { nodeOf } from './ComponentNode.js'
import { sidebarPosition, sidebarShared, sidebarWidth } from './sidebarKind.js'

// The element holding a page carries the namespace of the server's `css(..., use_namespace=True)`:
// class "page-main" / "page-header-bar", or for a sub-page the id equal to its page key.
const pageId = (key) => (key.startsWith('second_') ? key : undefined)
function pageClass(key) {
  if (key.startsWith('second_')) return null
  let ns = key.replace(/[^a-zA-Z0-9]/g, '-')
  if (!/^[a-zA-Z]/.test(ns)) ns = 'page-' + ns
  return 'page-' + ns
}

const nodes = (ids) => ids.map(nodeOf)

const isSidebar = (id) => state.records[id]?.type === 'sidebar'

function sideColumn(side, ids) {
  if (!ids.length) return null
  const width = ids.map((id) => sidebarWidth(state.records[id])).find((w) => w) || null
  return h('div', { class: ['tw-side', `tw-side--${side}`], style: width ? { width, flexBasis: width } : null }, nodes(ids))
}

export const App = defineComponent({
  name: 'TwApp',
  setup() {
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
