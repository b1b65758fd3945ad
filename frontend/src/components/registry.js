// Component kinds: record "type" -> how to render it.
//
// A kind is { component, wrap?(record), hasContentMarker?(record), needs?(record), node? }:
//  - component: receives the props `record` and `cid`; its root element gets data-cid, the
//    record's class/style, and hosts the children (see ComponentNode.js);
//  - wrap(record): true when the component's root is not one element (a dialog, a fragment),
//    so that a wrapper <div> carries data-cid/class/style instead;
//  - hasContentMarker(record): true when the children of a bare-id container go into an element
//    marked data-content="true" (otherwise into the root element);
//  - needs(record): the names of the libraries (libs.js) the record needs rendered; the record
//    is rendered once they are loaded (and a frame of records waits briefly for them);
//  - node: rarely needed; a component (props `cid`) that renders the record with the node logic
//    of ComponentNode.js (`useNode`) itself, in place of ComponentNode + `component`;
//  - inline: for a kind whose records may be drawn inline by their parent (no node of their
//    own, ComponentNode.js): { qualifies(record), render(record, cid) }: whether the record may
//    be drawn inline now (read without tracking), and its vnode (null: it needs a node), whose
//    key, when it has one, tells its forms apart (a new key: its DOM is made anew).
import { h } from 'vue'

const kinds = new Map()

const no = () => false
const none = () => null

export function registerKind(type, spec) {
  kinds.set(type, { wrap: no, hasContentMarker: no, needs: none, node: null, inline: null, ...spec })
}

const Unknown = {
  name: 'TwUnknownKind',
  props: { record: Object, cid: String },
  setup(props) {
    return () => h('div', { class: 'tw-unknown' }, `[${props.record?.type ?? '?'}]`)
  },
}

const unknownKind = { component: Unknown, wrap: no, hasContentMarker: no, needs: none, node: null, inline: null }

export function getKind(type) {
  return kinds.get(type) || unknownKind
}
