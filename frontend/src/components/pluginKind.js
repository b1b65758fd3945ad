// Kind "plugin": an embedded page. Content {"src", "width", "height", "style"}; the record may
// carry "initial_data".
//
// Messages in both directions go to and come from this component's own frame only, and only
// with the frame's exact origin:
//  - the "postMessage" command (postToPlugin) posts its payload {"componentType",
//    "componentId", "msg", ...} to the frame; messages that arrive before the frame has loaded
//    its page (or before the component is mounted) wait for it, for up to 15 s;
//  - after each load of the frame, a record with "initial_data" posts
//    {"componentType": "plugin", "componentId", "msg": "initial_data", "data": initial_data};
//  - the embedded page reports an event with
//    parent.postMessage({event: NAME, value: V, data: {...}}, <the app's origin>): it reaches the
//    component's handlers as the component event NAME with value V (and front data `data`).
// A frame whose page has no origin of its own (data: or about: URLs, "null") gets no messages.
import { defineComponent, h, onBeforeUnmount, onMounted, ref, toRaw, watch } from 'vue'
import { registerKind } from './registry.js'
import { sendComponentEvent } from '../outbox.js'
import { registerCommand } from '../commands.js'
import { toPlain } from '../json.js'

const PENDING_MS = 15000
const frames = new Map() // cid -> { el, origin, loaded, initialData }
let pending = [] // { cid, payload, t }: messages for frames that cannot take them yet

const size = (v, dflt) => (v === undefined || v === null || v === '' ? dflt : typeof v === 'number' ? `${v}px` : String(v))

/** The origin a frame loading `src` has, or null when it has none that a message could name. */
export function frameOrigin(src) {
  try {
    const u = new URL(String(src ?? ''), location.href)
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return null
    return u.origin
  } catch {
    return null
  }
}

function deliver(entry, payload) {
  if (!entry.origin) {
    console.warn('[tidewell] postMessage: the embedded page has no origin to address; dropped', payload)
    return
  }
  entry.el.contentWindow?.postMessage(toPlain(payload), entry.origin)
}

function flush(cid) {
  const entry = frames.get(cid)
  if (!entry || !entry.loaded) return
  const now = Date.now()
  const due = pending.filter((p) => p.cid === cid && now - p.t < PENDING_MS)
  pending = pending.filter((p) => p.cid !== cid && now - p.t < PENDING_MS)
  for (const p of due) deliver(entry, p.payload)
}

/** The "postMessage" command: hand the payload to the frame of component "componentId". */
export function postToPlugin(payload) {
  const cid = String(payload?.componentId ?? '')
  const entry = frames.get(cid)
  if (entry && entry.loaded) deliver(entry, payload)
  else pending.push({ cid, payload, t: Date.now() })
}

// Events of the embedded pages: accepted only from a frame of ours, with that frame's origin.
window.addEventListener('message', (ev) => {
  for (const [cid, entry] of frames) {
    if (!entry.el.contentWindow || ev.source !== entry.el.contentWindow) continue
    if (!entry.origin || ev.origin !== entry.origin) return
    const m = ev.data
    if (!m || typeof m !== 'object' || typeof m.event !== 'string' || !m.event) return
    const data = m.data && typeof m.data === 'object' && !Array.isArray(m.data) ? m.data : {}
    sendComponentEvent(cid, m.event, m.value === undefined ? null : m.value, data)
    return
  }
})

const PluginKind = defineComponent({
  name: 'TwPlugin',
  props: { record: Object, cid: String },
  setup(props) {
    const el = ref(null)
    const cid = props.cid
    let entry = null

    function onLoad() {
      if (!entry) return
      entry.loaded = true
      const init = props.record?.initial_data
      if (init !== undefined && init !== null) {
        deliver(entry, { componentType: 'plugin', componentId: cid, msg: 'initial_data', data: toRaw(init) })
      }
      flush(cid)
    }

    onMounted(() => {
      entry = { el: el.value, origin: frameOrigin(props.record?.content?.src), loaded: false }
      frames.set(cid, entry)
    })
    watch(
      () => props.record?.content?.src,
      (src) => {
        if (!entry) return
        entry.origin = frameOrigin(src)
        entry.loaded = false // the frame navigates; messages wait for its load event
      },
    )
    onBeforeUnmount(() => {
      if (frames.get(cid) === entry) frames.delete(cid)
      entry = null
    })

    return () => {
      const c = props.record?.content || {}
      return h('iframe', {
        ref: el,
        class: 'tw-plugin',
        src: c.src == null ? 'about:blank' : String(c.src),
        style: [{ width: size(c.width, '100%'), height: size(c.height, '400px') }, c.style ?? null],
        onLoad,
      })
    }
  },
})

registerKind('plugin', { component: PluginKind })

// {"componentType", "componentId", "msg", ...}: posted to the embedded page of that component.
registerCommand('postMessage', postToPlugin)
