// Run-time compilation of the Vue templates that arrive from the server.
import { compile } from 'vue'
import { parse, NodeTypes, ElementTypes, errorMessages, DOMErrorMessages } from '@vue/compiler-dom'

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

const cache = new Map()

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

/** Template text -> { render } or { error } (cached by text). */
export function compileTemplate(src) {
  let hit = cache.get(src)
  if (hit) return hit
  const errors = []
  let render
  try {
    render = compile(preprocess(src), {
      onError: (e) => errors.push(e),
      onWarn: () => {},
      whitespace: 'condense',
    })
  } catch (e) {
    errors.push(e)
  }
  hit = errors.length || typeof render !== 'function' ? { error: describe(errors, preprocess(src)) || 'cannot compile' } : { render }
  cache.set(src, hit)
  return hit
}

// Root components that render no element of their own in place (teleports, fragments).
const NO_ELEMENT_ROOT = new Set([
  'el-dialog', 'ElDialog', 'el-drawer', 'ElDrawer', 'el-popconfirm', 'ElPopconfirm', 'el-popover',
  'ElPopover', 'el-tooltip', 'ElTooltip', 'el-dropdown', 'ElDropdown', 'v-dialog', 'VDialog',
  'v-menu', 'VMenu', 'v-tooltip', 'VTooltip', 'v-overlay', 'VOverlay', 'v-snackbar', 'VSnackbar',
  'v-bottom-sheet', 'VBottomSheet', 'teleport', 'Teleport', 'transition', 'Transition',
  'transition-group', 'TransitionGroup', 'keep-alive', 'KeepAlive', 'component', 'slot', 'template',
])

const analysis = new Map()

/**
 * Whether a template needs a wrapper element to carry data-cid/class/style: true unless it has
 * exactly one root element that is not conditional and is known to render an element.
 */
export function needsWrapper(src) {
  let r = analysis.get(src)
  if (r !== undefined) return r
  try {
    const ast = parse(preprocess(src), { comments: false })
    const roots = ast.children.filter(
      (n) => !(n.type === NodeTypes.TEXT && !n.content.trim()) && n.type !== NodeTypes.COMMENT,
    )
    const el = roots[0]
    r =
      roots.length !== 1 ||
      el.type !== NodeTypes.ELEMENT ||
      el.tagType === ElementTypes.TEMPLATE ||
      el.tagType === ElementTypes.SLOT ||
      NO_ELEMENT_ROOT.has(el.tag) ||
      el.props.some((p) => p.type === NodeTypes.DIRECTIVE && (p.name === 'if' || p.name === 'for'))
  } catch {
    r = false // the compile error is shown in place of the component
  }
  analysis.set(src, r)
  return r
}
