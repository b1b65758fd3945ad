// Kind "markdown": content {"markdown", "options"}. The text is rendered as Markdown (GitHub
// flavour); HTML written in the text is kept as markup, then the result goes through an HTML
// sanitiser (DOMPurify): ordinary markup, ids, classes and data-* attributes stay, scripts,
// event-handler attributes and javascript: URLs go, so a text from a user cannot run code.
// Nor can it restyle or cover the page: <style> elements go, and so do the attributes that
// would show an element in the top layer, above everything (popover, popovertarget, command,
// commandfor); style attributes stay, and the block contains what they do (markdownKind.css).
// The slot elements the server writes (<span id="...">, <span class="slot-container" id="..."
// data-tip="...">) keep their ids and the children of the component's sections are placed into
// them; an empty named slot shows its tip. Option "className" adds classes to the root element.
// The renderer and the sanitiser are a library of their own (libs.js, "marked"), loaded before
// the first markdown record is rendered.
import { computed, defineComponent, h } from 'vue'
import { libraryValue } from '../libs.js'
import { registerKind } from './registry.js'
import './markdownKind.css'

let renderer = null

let purify = null

// By default the sanitiser drops an id whose value names a property of `document` (a slot
// called "title" or "body" would lose its element). An id clobbers `document` only on the
// elements below, so those keep the default check; every other element keeps its id.
const NAMED_BY_ID = new Set(['IMG', 'OBJECT', 'EMBED', 'FORM', 'IFRAME'])

// What Markdown text may not hold, on top of the sanitiser's defaults.
const FORBID_TAGS = ['style']
const FORBID_ATTR = ['popover', 'popovertarget', 'popovertargetaction', 'command', 'commandfor']

// A private sanitiser instance: its hook and settings affect no other user of DOMPurify.
function sanitiser() {
  if (!purify) {
    purify = libraryValue('marked').DOMPurify(window)
    purify.setConfig({ FORBID_TAGS, FORBID_ATTR })
    purify.addHook('uponSanitizeAttribute', (node, ev) => {
      if (ev.attrName === 'id' && !NAMED_BY_ID.has(node.nodeName)) ev.forceKeepAttr = true
    })
  }
  return purify
}

/** Markdown text -> sanitised HTML. */
export function renderMarkdown(text) {
  renderer ??= new (libraryValue('marked').Marked)({ gfm: true, async: false })
  const html = renderer.parse(text === null || text === undefined ? '' : String(text))
  return sanitiser().sanitize(html)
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
