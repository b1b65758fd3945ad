// The libraries of libs.js: which exist, how each is loaded and installed, and which component
// tags and directives of a template each provides.
//
//  - "ep:<dir>": one Element Plus component folder (element-plus/es/components/<dir>) with its
//    CSS; <el-table-column> is "ep:table-column", <el-option> "ep:option". Installed with
//    app.use like the full install does (components, directives, $message and friends).
//  - "ep-icons": every Element Plus icon as a component by its name (<Search/>, <upload-filled/>).
//  - "element-plus": the whole of Element Plus (single-file components that require() it).
//  - "vuetify": every Vuetify component and directive (the Vuetify core, theme and <v-app> are
//    part of the first load: plugins.js), with the Material Design Icons font it draws with.
//  - "mdi", "bi": the icon fonts, loaded when an element with their classes is in the page.
//  - "echarts", "marked": the chart library and the Markdown renderer (with its sanitiser).
import { addResolver, defineLibrary, isReady, loadLibrary } from './libs.js'
import { appVuetify, vuetifyMixins } from './plugins.js'
import epComponents from 'virtual:tw-element-plus' // component name -> folder of its code

// ---- Element Plus, one component folder at a time --------------------------------------------
//
// A folder holds a component's code (index.mjs) and CSS (style/css.mjs); the parts of a component
// (el-table-column, el-option, el-aside, ...) have a folder with their CSS only, their code is in
// the folder of the whole (table, select, container): "ep:table-column" loads both.

const epCode = import.meta.glob('/node_modules/element-plus/es/components/*/index.mjs')
const epStyle = import.meta.glob('/node_modules/element-plus/es/components/*/style/css.mjs')
const folderOf = (path) => path.split('/components/')[1].split('/')[0]

const code = new Map(Object.entries(epCode).map(([p, load]) => [folderOf(p), load]))
const style = new Map(Object.entries(epStyle).map(([p, load]) => [folderOf(p), load]))

const hyphenate = (s) => s.replace(/\B([A-Z])/g, '-$1').toLowerCase()
const pascal = (s) => s.replace(/(^|-)(\w)/g, (_, __, c) => c.toUpperCase())

const isComponent = (v) => v && typeof v === 'object' && (typeof v.setup === 'function' || typeof v.render === 'function')

function installExports(app, mod) {
  for (const [name, v] of Object.entries(mod)) {
    if (v && (typeof v === 'object' || typeof v === 'function') && typeof v.install === 'function') app.use(v)
    // Parts whose install does nothing (ElButtonGroup, ElTableColumn, ...) are registered by
    // their parent's install; a template may name them first.
    if (/^El[A-Z]/.test(name) && isComponent(v) && !app.component(name)) app.component(name, v)
  }
}

for (const folder of new Set([...code.keys(), ...style.keys()])) {
  const home = code.has(folder) ? folder : epComponents['El' + pascal(folder)]
  if (!code.has(home)) continue // CSS only, of nothing a template can name
  defineLibrary(`ep:${folder}`, async (app) => {
    const [mod] = await Promise.all([code.get(home)(), style.get(home)?.(), home !== folder ? style.get(folder)?.() : null])
    installExports(app, mod)
    return mod
  })
}

defineLibrary('element-plus', async (app) => {
  const [mod] = await Promise.all([import('element-plus'), ...[...style.values()].map((load) => load())])
  installExports(app, mod)
  return mod
})

/** The library of an Element Plus tag ("el-table-column", "ElTableColumn"), or null. */
function epLibrary(tag) {
  const name = tag.startsWith('el-') ? 'El' + pascal(tag.slice(3)) : /^El[A-Z]/.test(tag) ? tag : null
  if (!name || !(name in epComponents)) return null
  const folder = hyphenate(name.slice(2))
  return `ep:${code.has(folder) || style.has(folder) ? folder : epComponents[name]}`
}

const EP_DIRECTIVES = { loading: 'ep:loading', 'infinite-scroll': 'ep:infinite-scroll', popover: 'ep:popover' }

// Asked about known names too: a part registered by its parent's install still needs its own
// style sheet (el-button-group after el-button).
addResolver((kind, name) => (kind === 'component' ? epLibrary(name) : EP_DIRECTIVES[hyphenate(name)] ?? null), true)

// ---- Element Plus icons ----------------------------------------------------------------------

defineLibrary('ep-icons', async (app) => {
  // The self-contained build: the icons Element Plus components use themselves stay in their
  // own (small) chunks.
  const { icons } = await import('@element-plus/icons-vue/global')
  for (const [name, comp] of Object.entries(icons)) app.component(name, comp)
  return icons
})

// ---- Vuetify -------------------------------------------------------------------------------

defineLibrary('vuetify', async (app) => {
  const [components, directives] = await Promise.all([
    import('vuetify/components'),
    import('vuetify/directives'),
    loadLibrary('mdi'), // Vuetify's own icons are MDI classes
  ])
  for (const [name, dir] of Object.entries(directives)) app.directive(name, dir)
  for (const [name, comp] of Object.entries(components)) app.component(name, comp)
  for (const m of vuetifyMixins.splice(0)) app.mixin(m)
  // A component whose options Vue merged before the mixin came (the node component of the first
  // records) finds `$vuetify` among the app's global properties.
  if (!('$vuetify' in app.config.globalProperties)) app.config.globalProperties.$vuetify = appVuetify()
  return components
})

const VUETIFY_DIRECTIVES = new Set(['click-outside', 'intersect', 'mutate', 'resize', 'ripple', 'scroll', 'touch', 'tooltip'])

addResolver((kind, name) => {
  if (kind === 'component') return /^v-[a-z]/.test(name) || /^V[A-Z]/.test(name) ? 'vuetify' : null
  return VUETIFY_DIRECTIVES.has(hyphenate(name)) ? 'vuetify' : null
})

// Any other component tag that nobody knows may name an Element Plus icon.
addResolver((kind) => (kind === 'component' ? 'ep-icons' : null))

// ---- icon fonts ------------------------------------------------------------------------------

defineLibrary('mdi', () => import('@mdi/font/css/materialdesignicons.css'))
defineLibrary('bi', () => import('bootstrap-icons/font/bootstrap-icons.css'))

const ICON_FONTS = [
  ['mdi', '.mdi, [class^="mdi-"], [class*=" mdi-"]'],
  ['bi', '.bi, [class^="bi-"], [class*=" bi-"]'],
]

/**
 * Load the icon fonts whose classes appear in the page, wherever the element came from (a
 * template, HTML, Markdown, a script): after DOM changes, one query per font that is not loaded
 * yet; stops watching once both are loaded.
 */
export function watchIconClasses(root = document.body) {
  let queued = false
  const scan = () => {
    queued = false
    const left = ICON_FONTS.filter(([lib]) => !isReady(lib))
    for (const [lib, selector] of left) if (root.querySelector(selector)) loadLibrary(lib).catch(() => {})
    if (!left.length) observer.disconnect()
  }
  const observer = new MutationObserver(() => {
    if (!queued) {
      queued = true
      setTimeout(scan, 0)
    }
  })
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] })
  scan()
}

// ---- kinds' libraries ------------------------------------------------------------------------

defineLibrary('echarts', () => import('echarts'))
// The Markdown renderer comes with the HTML sanitiser its output always goes through.
defineLibrary('marked', async () => {
  const [marked, purify] = await Promise.all([import('marked'), import('dompurify')])
  return { Marked: marked.Marked, DOMPurify: purify.default }
})

