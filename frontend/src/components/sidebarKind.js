// Kind "sidebar": a side panel; its children render inside it. Content {"options": {...}} with
// "position" ("left", the default, or "right"), "shared" (shown on every page, not only on the
// page that made it), "width" (of the side column; default 260px), "style", "class".
//
// A sidebar at the top level of a page goes into the side column of its position (App.js); a
// sidebar inside a container stays where it is, as a panel of its own.
import { defineComponent, h } from 'vue'
import { registerKind } from './registry.js'

const optionsOf = (record) => {
  const o = record?.content?.options
  return o && typeof o === 'object' ? o : {}
}

export const sidebarPosition = (record) => (optionsOf(record).position === 'right' ? 'right' : 'left')

export const sidebarShared = (record) => !!optionsOf(record).shared

export function sidebarWidth(record) {
  const w = optionsOf(record).width
  if (w === undefined || w === null || w === '') return null
  return typeof w === 'number' ? `${w}px` : String(w)
}

const SidebarKind = defineComponent({
  name: 'TwSidebar',
  props: { record: Object, cid: String },
  setup(props) {
    return () => h('aside', { class: ['tw-sidebar', `tw-sidebar--${sidebarPosition(props.record)}`] })
  },
})

registerKind('sidebar', { component: SidebarKind })
