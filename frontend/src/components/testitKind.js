// Kind "testit": the bridge between the browser's localStorage and the script. It shows nothing.
//
// It reports the entries as component events whose value is {type: EVENT, data: {key: value}}
// (values are the strings localStorage holds):
//  - "localStorage_sync" with every entry, when it is mounted and whenever an entry is removed;
//  - "localStorage_set" with the entries written (by another tab of this app, or through the
//    component's methods below);
//  - "localStorage_clear" when the storage was cleared.
// Methods for "call_method": "set" ({"data": {key: value}} or {"key", "value"}; a value that is
// not a string is stored as JSON), "remove" ({"key"} or {"keys": [...]}), "clear", "sync".
import { defineComponent, h, onBeforeUnmount, onMounted } from 'vue'
import { registerKind } from './registry.js'
import { registerApi, unregisterApi } from '../runtime.js'
import { sendComponentEvent } from '../outbox.js'

function storage() {
  try {
    return window.localStorage
  } catch {
    return null // storage disabled for this page
  }
}

export function entries() {
  const s = storage()
  const out = {}
  if (!s) return out
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i)
    if (k !== null) out[k] = s.getItem(k)
  }
  return out
}

const asText = (v) => (typeof v === 'string' ? v : JSON.stringify(v ?? null))

const TestitKind = defineComponent({
  name: 'TwLocalStorage',
  props: { record: Object, cid: String },
  setup(props) {
    const cid = props.cid
    const report = (type, data) => sendComponentEvent(cid, type, { type, data })
    const sync = () => report('localStorage_sync', entries())

    const api = {
      set(p) {
        const s = storage()
        if (!s) return
        const items = p.data && typeof p.data === 'object' ? p.data : p.key !== undefined ? { [p.key]: p.value } : {}
        const written = {}
        for (const [k, v] of Object.entries(items)) {
          s.setItem(k, asText(v))
          written[k] = s.getItem(k)
        }
        report('localStorage_set', written)
      },
      remove(p) {
        const s = storage()
        if (!s) return
        const keys = Array.isArray(p.keys) ? p.keys : p.key !== undefined ? [p.key] : []
        for (const k of keys) s.removeItem(String(k))
        sync()
      },
      clear() {
        storage()?.clear()
        report('localStorage_clear', {})
      },
      sync,
    }

    // Changes made by other tabs of this origin.
    function onStorage(ev) {
      if (ev.storageArea !== storage()) return
      if (ev.key === null) report('localStorage_clear', {})
      else if (ev.newValue === null) sync()
      else report('localStorage_set', { [ev.key]: ev.newValue })
    }

    onMounted(() => {
      window.addEventListener('storage', onStorage)
      registerApi(cid, api)
      sync()
    })
    onBeforeUnmount(() => {
      window.removeEventListener('storage', onStorage)
      unregisterApi(cid, api)
    })
    return () => h('span', { class: 'tw-localstorage', hidden: true })
  },
})

registerKind('testit', { component: TestitKind })
