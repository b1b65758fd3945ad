// Kind "markdown": content {"markdown", "options"}. The text is rendered as Markdown (GitHub
// flavour); HTML written in the text is kept as HTML, so the slot elements the server writes
// (<span id="...">) keep their ids and the children of the component's sections are placed
// into them. Option "className" adds classes to the root element. The renderer is a library of
// its own (libs.js), loaded before the first markdown record is rendered.
import { computed, defineComponent, h } from 'vue'
import { libraryValue } from '../libs.js'
import { registerKind } from './registry.js'

let renderer = null

export function renderMarkdown(text) {
  renderer ??= new (libraryValue('marked').Marked)({ gfm: true, async: false })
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

const NEEDS = ['marked']

registerKind('markdown', { component: MarkdownKind, needs: () => NEEDS })
