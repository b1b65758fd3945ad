// Kind "html": content {"html", "visible", "is_root_style"}. Raw HTML, shown as it is (style
// sheets included: an invisible html component still applies its <style>); never give it
// untrusted text.
//
// Events: for each name among the record's handlers, a DOM event of that name inside the block
// (a click, an input, a custom event dispatched by the block's own markup) is sent as the
// component event of that name. The value: the event summary (type, key, button, the target's
// value) plus the target element's "id", "tag" and "dataset", and a custom event's "detail".
import { defineComponent, h, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { registerKind } from './registry.js'
import { sendComponentEvent } from '../outbox.js'
import { toPlain } from '../json.js'

function eventValue(ev) {
  const out = toPlain(ev) || {}
  const t = ev.target
  if (t && t.nodeType === 1) {
    out.id = t.id || null
    out.tag = t.tagName.toLowerCase()
    out.dataset = { ...t.dataset }
  }
  if (typeof CustomEvent !== 'undefined' && ev instanceof CustomEvent) out.detail = toPlain(ev.detail)
  return out
}

const HtmlKind = defineComponent({
  name: 'TwHtml',
  props: { record: Object, cid: String },
  setup(props) {
    const el = ref(null)
    const bound = new Map() // event name -> listener on the root element

    const listener = (name) => (ev) => {
      if (name === 'submit') ev.preventDefault() // a handled form does not leave the page
      sendComponentEvent(props.cid, name, eventValue(ev))
    }

    function bind() {
      const root = el.value
      if (!root) return
      const hs = props.record?.handlers
      const names = new Set(hs && typeof hs === 'object' ? Object.keys(hs) : [])
      for (const [name, fn] of bound) {
        if (!names.has(name)) {
          root.removeEventListener(name, fn)
          bound.delete(name)
        }
      }
      for (const name of names) {
        if (bound.has(name) || !name) continue
        const fn = listener(name)
        root.addEventListener(name, fn)
        bound.set(name, fn)
      }
    }

    onMounted(bind)
    watch(() => props.record?.handlers, bind, { deep: true })
    onBeforeUnmount(() => {
      for (const [name, fn] of bound) el.value?.removeEventListener(name, fn)
      bound.clear()
    })

    return () => {
      const c = props.record?.content || {}
      return h('div', {
        ref: el,
        class: 'tw-html',
        style: c.visible || c.visible === undefined ? null : { display: 'none' },
        innerHTML: c.html === null || c.html === undefined ? '' : String(c.html),
      })
    }
  },
})

registerKind('html', { component: HtmlKind })
