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
//  - "echarts", "marked": the chart library and the Markdown renderer.
import { addResolver, defineLibrary, isReady, loadLibrary } from './libs.js'
import { vuetifyMixins } from './plugins.js'

// ---- Element Plus, one component folder at a time --------------------------------------------

const epCode = import.meta.glob('/node_modules/element-plus/es/components/*/index.mjs')
const epStyle = import.meta.glob('/node_modules/element-plus/es/components/*/style/css.mjs')
const folderOf = (path) => path.split('/').at(-2) === 'style' ? path.split('/').at(-3) : path.split('/').at(-2)

const epFolders = new Map() // folder -> { code, style }
for (const [path, load] of Object.entries(epCode)) epFolders.set(folderOf(path), { code: load, style: null })
for (const [path, load] of Object.entries(epStyle)) {
  const f = epFolders.get(folderOf(path))
  if (f) f.style = load
}

function installExports(app, mod) {
  for (const v of Object.values(mod)) {
    if (v && (typeof v === 'object' || typeof v === 'function') && typeof v.install === 'function') app.use(v)
  }
}

for (const [folder, { code, style }] of epFolders) {
  defineLibrary(`ep:${folder}`, async (app) => {
    const [mod] = await Promise.all([code(), style ? style() : null])
    installExports(app, mod)
    return mod
  })
}

defineLibrary('element-plus', async (app) => {
  const [mod] = await Promise.all([import('element-plus'), ...[...epFolders.values()].map((f) => f.style?.())])
  installExports(app, mod)
  return mod
})

const hyphenate = (s) => s.replace(/\B([A-Z])/g, '-$1').toLowerCase()

/** The component folder of a tag ("el-table-column", "ElTableColumn") or null. */
function epFolder(tag) {
  let name = tag.startsWith('el-') ? tag.slice(3) : /^El[A-Z]/.test(tag) ? hyphenate(tag.slice(2)) : null
  while (name) {
    if (epFolders.has(name)) return name
    const cut = name.lastIndexOf('-')
    name = cut > 0 ? name.slice(0, cut) : null
  }
  return null
}

const EP_DIRECTIVES = { loading: 'loading', 'infinite-scroll': 'infinite-scroll', popover: 'popover' }

addResolver((kind, name) => {
  if (kind === 'component') {
    const folder = epFolder(name)
    return folder ? `ep:${folder}` : null
  }
  const folder = EP_DIRECTIVES[hyphenate(name)]
  return folder && epFolders.has(folder) ? `ep:${folder}` : null
})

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
defineLibrary('marked', () => import('marked'))

