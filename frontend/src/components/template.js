// Run-time compilation of the Vue templates that arrive from the server. Each template text is
// compiled once per page (per way of placing children), and the same pass works out what
// rendering it takes: the libraries its component tags and directives come from (libs.js), and
// whether its root needs a wrapper element.
import * as Vue from 'vue'
import {
  compile,
  createSimpleExpression,
  NodeTypes,
  ElementTypes,
  errorMessages,
  DOMErrorMessages,
} from '@vue/compiler-dom'
import { ensureLibs, libraryFor, libsVersion, missingLibs } from '../libs.js'
import { markRuntimeCompiled } from '../vueInternals.js'

const VUE2_HOOKS = { destroyed: 'unmounted', beforeDestroy: 'beforeUnmount' }

/**
 * Accept the spellings the server's templates use: `\@click` (backslash before the at sign)
 * and the Vue-2 lifecycle listeners `@hook:mounted` / `v-on:hook:mounted` (Vue 3: `@vue:mounted`).
 */
export function preprocess(src) {
  return String(src ?? '')
    .replace(/\\@/g, '@')
    .replace(/(@|v-on:)hook:([\w-]+)/g, (_, on, hook) => `${on}vue:${VUE2_HOOKS[hook] || hook}`)
}

// ---- the element that receives the children ------------------------------------------------
//
// Children of a bare-id container are teleported into the template's element marked
// data-content="true" (or into its root element when the template has no marker, see
// ComponentNode.js / placement.js). Two things make that element safe to share with Vue:
//  - when its only content is dynamic text, Vue would patch it by setting the element's text
//    content, which deletes the teleported children and the Teleport's anchors; the text is
//    wrapped in a <span> of its own so that only the span's text is patched;
//  - the marked element carries the owner's component id (data-tw-owner), so that the children
//    find it wherever the template's content is rendered (a dialog appended to <body>).

/** Name, in the render context, of the owner's component id (vuetifyKind.js, vueFileKind.js). */
export const OWNER_KEY = 'twContentOwner'
export const OWNER_ATTR = 'data-tw-owner'

const isBlank = (n) => (n.type === NodeTypes.TEXT && !n.content.trim()) || n.type === NodeTypes.COMMENT

function isContentMarker(node) {
  return node.props.some((p) =>
    p.type === NodeTypes.ATTRIBUTE
      ? p.name === 'data-content' && p.value?.content === 'true'
      : p.name === 'bind' && p.arg?.type === NodeTypes.SIMPLE_EXPRESSION && p.arg.isStatic &&
        p.arg.content === 'data-content',
  )
}

function tagOwner(node) {
  if (node.props.some((p) => (p.type === NodeTypes.ATTRIBUTE ? p.name : p.arg?.content) === OWNER_ATTR)) return
  node.props.push({
    type: NodeTypes.DIRECTIVE,
    name: 'bind',
    rawName: ':' + OWNER_ATTR,
    arg: createSimpleExpression(OWNER_ATTR, true, node.loc),
    exp: createSimpleExpression(OWNER_KEY, false, node.loc),
    modifiers: [],
    loc: node.loc,
  })
}

/** `<div>{{ a }} b</div>` -> `<div><span>{{ a }} b</span></div>`; other content stays as it is. */
function wrapText(node) {
  const kids = node.children
  if (!kids.length || !kids.some((n) => n.type === NodeTypes.INTERPOLATION)) return
  if (!kids.every((n) => n.type === NodeTypes.TEXT || n.type === NodeTypes.INTERPOLATION)) return
  node.children = [
    {
      type: NodeTypes.ELEMENT,
      ns: node.ns,
      tag: 'span',
      tagType: ElementTypes.ELEMENT,
      props: [],
      children: kids,
      isSelfClosing: false,
      codegenNode: undefined,
      loc: node.loc,
    },
  ]
}

/** Whether `node` is the single root element that ComponentNode uses without a wrapper. */
function isBareRoot(node, context) {
  const root = context.root
  return context.parent === root && root.children.filter((n) => !isBlank(n)).length === 1
}

function prepareTarget(node, context, rootMayHold) {
  if (node.type !== NodeTypes.ELEMENT) return
  const plain = node.tagType === ElementTypes.ELEMENT
  if (node.tagType !== ElementTypes.COMPONENT && !plain) return
  if (isContentMarker(node)) {
    tagOwner(node)
    if (plain) wrapText(node)
  } else if (rootMayHold && plain && !context.root.source.includes('data-content') && isBareRoot(node, context)) {
    wrapText(node)
  }
}

const targetsInMarkers = (node, context) => prepareTarget(node, context, false)
const targetsInMarkersOrRoot = (node, context) => prepareTarget(node, context, true)

// ---- uploads to the server -----------------------------------------------------------------
//
// An <el-upload action="/upload"> sends the session's upload token (uploadAuth.js) as a header,
// unless the template binds `headers` itself.
const UPLOAD_TAGS = new Set(['el-upload', 'ElUpload'])
const propName = (p) => (p.type === NodeTypes.ATTRIBUTE ? p.name : p.arg?.type === NodeTypes.SIMPLE_EXPRESSION ? p.arg.content : '')

function uploadHeaders(node) {
  if (node.type !== NodeTypes.ELEMENT || !UPLOAD_TAGS.has(node.tag)) return
  const action = node.props.find((p) => p.type === NodeTypes.ATTRIBUTE && p.name === 'action')
  if (action?.value?.content !== '/upload' || node.props.some((p) => propName(p) === 'headers')) return
  node.props.push({
    type: NodeTypes.DIRECTIVE,
    name: 'bind',
    rawName: ':headers',
    arg: createSimpleExpression('headers', true, node.loc),
    exp: createSimpleExpression('$twUpload.headers', false, node.loc),
    modifiers: [],
    loc: node.loc,
  })
}

const TRANSFORMS = {
  plain: [uploadHeaders],
  // the template of a kind whose root element is never the target (always wrapped)
  content: [uploadHeaders, targetsInMarkers],
  // "vuetify": the root element is the target when the template has no marker
  root: [uploadHeaders, targetsInMarkersOrRoot],
  // "vuetify" for a record that has had no children: nothing to prepare for them
  leaf: [uploadHeaders],
}

// ---- what the template takes ---------------------------------------------------------------

// Root components that render no element of their own in place (teleports, fragments).
const NO_ELEMENT_ROOT = new Set([
  'el-dialog', 'ElDialog', 'el-drawer', 'ElDrawer', 'el-popconfirm', 'ElPopconfirm', 'el-popover',
  'ElPopover', 'el-tooltip', 'ElTooltip', 'el-dropdown', 'ElDropdown', 'v-dialog', 'VDialog',
  'v-menu', 'VMenu', 'v-tooltip', 'VTooltip', 'v-overlay', 'VOverlay', 'v-snackbar', 'VSnackbar',
  'v-bottom-sheet', 'VBottomSheet', 'teleport', 'Teleport', 'transition', 'Transition',
  'transition-group', 'TransitionGroup', 'keep-alive', 'KeepAlive', 'component', 'slot', 'template',
])

// Vue's own components and directives: nobody's library.
const BUILT_IN_TAGS = new Set(['component', 'slot', 'template', 'transition', 'transition-group', 'keep-alive',
  'teleport', 'suspense', 'Transition', 'TransitionGroup', 'KeepAlive', 'Teleport', 'Suspense', 'Component'])
const BUILT_IN_DIRECTIVES = new Set(['bind', 'on', 'if', 'else', 'else-if', 'for', 'show', 'model', 'html', 'text',
  'slot', 'once', 'memo', 'pre', 'cloak', 'is'])

/**
 * Whether a template with these root nodes needs a wrapper element to carry data-cid/class/style:
 * true unless it has exactly one root element that is not conditional and is known to render an
 * element.
 */
function wrapsRoot(children) {
  const roots = children.filter((n) => !isBlank(n))
  const el = roots[0]
  return (
    roots.length !== 1 ||
    el.type !== NodeTypes.ELEMENT ||
    el.tagType === ElementTypes.TEMPLATE ||
    el.tagType === ElementTypes.SLOT ||
    NO_ELEMENT_ROOT.has(el.tag) ||
    el.props.some((p) => p.type === NodeTypes.DIRECTIVE && (p.name === 'if' || p.name === 'for'))
  )
}

const NAMED_AT_RUN_TIME = '' // the component name of a component named only at run time
const EP_TAG = /^(el-|El[A-Z])/
const ICON_PROP = /(^|-)icons?$/i
const namesIcon = (p) =>
  p.type === NodeTypes.ATTRIBUTE
    ? ICON_PROP.test(p.name)
    : p.name === 'bind' && p.arg?.type === NodeTypes.SIMPLE_EXPRESSION && ICON_PROP.test(p.arg.content)

// ---- templates drawn inline --------------------------------------------------------------------
//
// A template whose expressions name only `data`, `onserver`, `$event` and JavaScript's own
// globals, with one root element or component and no refs, `v-model`, `v-for`, named slots,
// lifecycle hooks or <mycell>, renders the same from a scope of those names alone: its
// records are drawn inline by their parent (ComponentNode.js, "inline leaves"), without a
// component instance of their own. Anything else, or anything this check does not know, is
// rendered by a node of its own.
const INLINE_DIRECTIVES = new Set(['bind', 'on', 'if', 'else-if', 'else', 'text', 'html', 'show'])
const INLINE_NAMES = new Set(['data', 'onserver', '$event', 'true', 'false', 'null', 'undefined', 'typeof',
  'instanceof', 'in', 'void', 'new', 'Math', 'String', 'Number', 'Boolean', 'JSON', 'Date', 'Array', 'Object',
  'parseInt', 'parseFloat', 'isNaN', 'isFinite', 'encodeURIComponent', 'decodeURIComponent'])
const QUOTED = /'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"/g
const NAME = /(^|[^.\w$])([A-Za-z_$][\w$]*)/g

/** Whether the expression `src` names nothing but INLINE_NAMES (property names aside). */
function namesOnlyInline(src) {
  const s = src.replace(QUOTED, '""')
  if (s.includes('`') || s.includes('/')) return false // template strings, regexps, comments: not read here
  for (const m of s.matchAll(NAME)) if (!INLINE_NAMES.has(m[2])) return false
  return true
}

function inlineProp(p) {
  if (p.type === NodeTypes.ATTRIBUTE) return p.name !== 'ref'
  if (!INLINE_DIRECTIVES.has(p.name) || (p.arg && (p.arg.type !== NodeTypes.SIMPLE_EXPRESSION || !p.arg.isStatic))) return false
  const arg = p.arg?.content
  if (p.name === 'bind' && arg === 'ref') return false
  if (p.name === 'on' && (!arg || arg.startsWith('vue:'))) return false
  return !p.exp || (p.exp.type === NodeTypes.SIMPLE_EXPRESSION && namesOnlyInline(p.exp.content))
}

/** A node transform that notes what the template takes into `found`. */
function collector(found) {
  const need = (kind, name) => {
    const lib = libraryFor(kind, name)
    if (lib) found.needs.add(lib)
  }
  return (node) => {
    if (node.type === NodeTypes.ROOT) {
      found.wrap = wrapsRoot(node.children)
      return
    }
    if (node.type === NodeTypes.INTERPOLATION) {
      const e = node.content
      if (e.type !== NodeTypes.SIMPLE_EXPRESSION || !namesOnlyInline(e.content)) found.inline = false
      return
    }
    if (node.type !== NodeTypes.ELEMENT) return
    if (node.tagType === ElementTypes.SLOT || !node.props.every(inlineProp)) found.inline = false
    if (node.tagType === ElementTypes.COMPONENT) {
      if (node.tag === 'mycell') found.usesCell = true
      if (node.tag === 'component' || node.tag === 'Component') {
        const is = node.props.find((p) => (p.type === NodeTypes.ATTRIBUTE ? p.name === 'is' : p.arg?.content === 'is'))
        const literal = is?.type === NodeTypes.DIRECTIVE && /^\s*(['"`])([\w-]+)\1\s*$/.exec(is.exp?.content ?? '')
        if (is?.type === NodeTypes.ATTRIBUTE && is.value) need('component', is.value.content)
        else if (literal) need('component', literal[2]) // :is="'el-button'"
        // any other :is names its component at run time: resolveNamedLate
      } else if (!BUILT_IN_TAGS.has(node.tag)) {
        need('component', node.tag)
        // Element Plus components take icons by name (icon="Search", :prefix-icon="data.icon"):
        // the names resolve among the globally registered icons.
        if (EP_TAG.test(node.tag) && node.props.some(namesIcon)) need('component', NAMED_AT_RUN_TIME)
      }
    }
    for (const p of node.props) {
      if (p.type === NodeTypes.DIRECTIVE && !BUILT_IN_DIRECTIVES.has(p.name)) need('directive', p.name)
    }
  }
}

// ---- components named at run time ------------------------------------------------------------
//
// `<component :is="data.icon">` (the button's icon places, most often empty) names its component
// only when it renders: its library loads when a render first names a component nobody knows
// yet, not before the template is shown. Meanwhile that place renders nothing, and the
// component renders again when the library has arrived. Native tags and names no library
// provides render as Vue renders them.
const NATIVE_TAG = /^[a-z][a-z0-9]*$/

function resolveNamedLate(component) {
  const found = Vue.resolveDynamicComponent(component)
  if (typeof found !== 'string' || !found || NATIVE_TAG.test(found)) return found
  const lib = libraryFor('component', found)
  if (!lib || !missingLibs([lib])) return found
  void libsVersion.value // rendered again when a library has arrived
  ensureLibs([lib])
  return Vue.Comment
}

// What compiled templates take from Vue.
const TEMPLATE_VUE = Object.freeze({ ...Vue, resolveDynamicComponent: resolveNamedLate })

const caches = { plain: new Map(), content: new Map(), root: new Map(), leaf: new Map() } // targets -> text -> result

// Production builds of Vue carry only error codes: add the place in the template.
function describe(errors, src) {
  const lines = String(src).split('\n')
  return errors
    .map((e) => {
      const text = errorMessages[e.code] || DOMErrorMessages[e.code] || e.message
      const at = e.loc?.start
      if (!at) return text
      const line = lines[at.line - 1] ?? ''
      const from = Math.max(0, at.column - 41)
      return `${text}\n  at line ${at.line}, column ${at.column}: ${line.slice(from, from + 80).trim()}`
    })
    .join('\n')
}

// A "vuetify" template names `data` at every binding; in a run-time compiled render each name
// is looked up through the component's proxy (`with (_ctx)`: its has and get traps, then the
// scope's getter that finds the record's live data). The render reads it once, into a local of
// the render that the template's expressions and slots find first; it is the same reactive
// object, so what the template reads and writes through it is tracked as before.
const WITH_CTX = 'with (_ctx) {'
const dataOnce = (code) => code.replace(WITH_CTX, `${WITH_CTX}\nlet data = _ctx.data`)

/**
 * Template text -> { render, needs, wrap, usesCell, inline } or { error }, cached by text. `targets`:
 * "plain" (a template that hosts no children), "content" (children go into its data-content
 * element), "root" (a "vuetify" template: into its data-content element, or into its root
 * element when it has none) or "leaf" (a "vuetify" template of a record without children).
 * `needs`: the libraries its tags and directives come from (null: none); `wrap`: it needs a
 * wrapper element (wrapsRoot); `usesCell`: it names <mycell>; `inline`: its records may be drawn
 * inline by their parent (above).
 */
export function compileTemplate(src, targets = 'plain') {
  const cache = caches[targets] || caches.plain
  let hit = cache.get(src)
  if (hit) return hit
  const errors = []
  const found = { needs: new Set(), wrap: false, usesCell: false, inline: true }
  let render
  try {
    const { code } = compile(preprocess(src), {
      hoistStatic: true,
      onError: (e) => errors.push(e),
      onWarn: () => {},
      whitespace: 'condense',
      nodeTransforms: [collector(found), ...(TRANSFORMS[targets] || TRANSFORMS.plain)],
      isCustomElement: typeof customElements !== 'undefined' ? (tag) => !!customElements.get(tag) : undefined,
    })
    const vuetify = targets === 'root' || targets === 'leaf'
    if (!errors.length) render = markRuntimeCompiled(new Function('Vue', vuetify ? dataOnce(code) : code)(TEMPLATE_VUE))
  } catch (e) {
    errors.push(e)
  }
  if (src.includes('$vuetify')) found.needs.add('vuetify') // Vuetify's global property
  hit =
    errors.length || typeof render !== 'function'
      ? { error: describe(errors, preprocess(src)) || 'cannot compile', needs: null, wrap: false }
      : {
          render,
          needs: found.needs.size ? [...found.needs] : null,
          wrap: found.wrap,
          usesCell: found.usesCell,
          inline: found.inline && !found.wrap && !found.usesCell,
        }
  cache.set(src, hit)
  return hit
}
