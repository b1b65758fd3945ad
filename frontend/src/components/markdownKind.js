// Kind "markdown": content {"markdown", "options"}. The text is rendered as Markdown (GitHub
// flavour); HTML written in the text is kept as HTML, so the slot elements the server writes
// (<span id="...">) keep their ids and the children of the component's sections are placed
// into them. Option "className" adds classes to the root element.
import { computed, defineComponent, h } from 'vue'
import { Marked } from 'marked'
import { registerKind } from './registry.js'

const renderer = new Marked({ gfm: true, async: false })

export function renderMarkdown(text) {
  return renderer.parse(text === null || text === undefined ? '' : String(text))
}

const MarkdownKind = defineComponent({
  name: 'TwMarkdown',
  props: { record: Object, cid: String },
  setup(props) {
    const html = computed(() => renderMarkdown(props.record?.content?.markdown))
    return () => {
      const opts = props.record?.content?.options
      const extra = opts && typeof opts === 'object' && typeof opts.className === 'string' ? opts.className : null
      return h('div', { class: ['tw-markdown', extra], innerHTML: html.value })
    }
  },
})

registerKind('markdown', { component: MarkdownKind })
