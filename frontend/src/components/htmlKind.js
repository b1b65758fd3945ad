// Kind "html": content {"html", "visible", "is_root_style"}. Raw HTML (style sheets included:
// an invisible html component still applies its <style>).
import { defineComponent, h } from 'vue'
import { registerKind } from './registry.js'

const HtmlKind = defineComponent({
  name: 'TwHtml',
  props: { record: Object, cid: String },
  setup(props) {
    return () => {
      const c = props.record?.content || {}
      return h('div', {
        class: 'tw-html',
        style: c.visible || c.visible === undefined ? null : { display: 'none' },
        innerHTML: c.html === null || c.html === undefined ? '' : String(c.html),
      })
    }
  },
})

registerKind('html', { component: HtmlKind })
