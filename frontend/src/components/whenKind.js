// Kind "when": a container whose children are shown only while the block's condition holds.
// Content {"when_condition": bool, "options": {...}}; the server evaluates the condition each
// time it sends the record. The options "class" and "style" go on the block, but a false
// condition hides it whatever its style says.
import { defineComponent, h, mergeProps } from 'vue'
import { registerKind } from './registry.js'

const WhenKind = defineComponent({
  name: 'TwWhen',
  inheritAttrs: false,
  props: { record: Object, cid: String },
  setup(props, { attrs }) {
    return () => {
      const on = !!props.record?.content?.when_condition
      return h('div', mergeProps(attrs, { class: 'tw-when', style: on ? null : { display: 'none' } }))
    }
  },
})

registerKind('when', { component: WhenKind })
