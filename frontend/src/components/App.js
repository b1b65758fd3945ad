// The page shell: the header bar's records, then the current page's records, in map order.
import { computed, defineComponent, h } from 'vue'
import { VApp } from 'vuetify/components'
import { state, tree } from '../store.js'
import { ComponentNode } from './ComponentNode.js'

// The element holding a page carries the namespace of the server's `css(..., use_namespace=True)`:
// class "page-main" / "page-header-bar", or for a sub-page the id equal to its page key.
const pageId = (key) => (key.startsWith('second_') ? key : undefined)
function pageClass(key) {
  if (key.startsWith('second_')) return null
  let ns = key.replace(/[^a-zA-Z0-9]/g, '-')
  if (!/^[a-zA-Z]/.test(ns)) ns = 'page-' + ns
  return 'page-' + ns
}

const nodes = (ids) => ids.map((id) => h(ComponentNode, { cid: id, key: id }))

export const App = defineComponent({
  name: 'TwApp',
  setup() {
    const header = computed(() => (state.page === 'header_bar' ? [] : tree.value.roots.header_bar || []))
    const page = computed(() => tree.value.roots[state.page] || [])
    return () =>
      h(VApp, { class: 'tw-app' }, () => [
        header.value.length ? h('header', { class: 'tw-header page-header-bar' }, nodes(header.value)) : null,
        h('main', { class: ['tw-main', pageClass(state.page)], id: pageId(state.page), 'data-page': state.page }, nodes(page.value)),
        !state.connected && state.everConnected
          ? h('div', { class: 'tw-status', role: 'status' }, 'Connection lost, reconnecting…')
          : null,
      ])
  },
})
