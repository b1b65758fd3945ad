// Libraries loaded when a page first needs them (docs: frontend/README.md, "Lazily loaded
// libraries"). A library has a name ("echarts", "vuetify", "ep:button", ...) and a loader that
// imports its code (a separate chunk of the build) and installs it into the app; the loader runs
// once. What a template or a record needs is worked out before it is rendered (template.js,
// kinds' `needs`): a render that finds a library missing starts loading it, shows nothing for
// that component and runs again when it has arrived (`libsVersion`).
import { shallowRef } from 'vue'

const libs = new Map() // name -> { load, state: 'idle' | 'loading' | 'ready' | 'failed', promise, value }
const resolvers = [] // (kind, name) -> library name | null, for component tags and directives
let app = null

/** Bumped each time a library finished loading: renders that waited for one read it. */
export const libsVersion = shallowRef(0)

export function setApp(a) {
  app = a
}

/** `load(app)` imports the library and installs it; its result is the library's value. */
export function defineLibrary(name, load) {
  if (!libs.has(name)) libs.set(name, { load, state: 'idle', promise: null, value: undefined })
}

export const isReady = (name) => libs.get(name)?.state === 'ready'

/** The value of a loaded library (the module, for most), else undefined. */
export const libraryValue = (name) => libs.get(name)?.value

/** Load a library (once); resolves to its value, rejects when it cannot be loaded. */
export function loadLibrary(name) {
  const lib = libs.get(name)
  if (!lib) return Promise.reject(new Error(`no library "${name}"`))
  if (!lib.promise) {
    lib.state = 'loading'
    lib.promise = Promise.resolve()
      .then(() => lib.load(app))
      .then(
        (value) => {
          lib.value = value
          lib.state = 'ready'
          libsVersion.value++
          return value
        },
        (err) => {
          lib.state = 'failed'
          libsVersion.value++ // waiting renders go ahead without it
          console.error(`[tidewell] library "${name}" could not be loaded`, err)
          throw err
        },
      )
  }
  return lib.promise
}

/** The names among `names` of libraries that are not loaded yet (null: none). */
export function missingLibs(names) {
  let out = null
  for (const n of names || []) {
    const s = libs.get(n)?.state
    if (s === 'idle' || s === 'loading') (out ??= []).push(n)
  }
  return out
}

/**
 * Start loading what `names` lacks. Returns null when nothing is missing, else a promise that
 * settles (never rejects) when every one of them has loaded or failed.
 */
export function ensureLibs(names) {
  const missing = missingLibs(names)
  if (!missing) return null
  return Promise.allSettled(missing.map(loadLibrary)).then(() => undefined)
}

// ---- what a template names -----------------------------------------------------------------

/**
 * `resolve(kind, name)` names the library that provides the component tag (kind "component")
 * or directive (kind "directive") `name` as a template writes it, or returns null. With
 * `evenWhenKnown` it is asked about names the app already knows too: a component registered by
 * another library's install (Element Plus's button registers the button group) may still lack
 * what its own library brings (the group's style sheet).
 */
export function addResolver(resolve, evenWhenKnown = false) {
  resolvers.push({ resolve, evenWhenKnown })
}

/** Whether the app already knows a component or directive by this name (as Vue resolves it). */
function known(kind, name) {
  if (!app) return false
  const has = (n) => (kind === 'component' ? app.component(n) : app.directive(n)) !== undefined
  if (has(name)) return true
  const camel = name.replace(/-(\w)/g, (_, c) => c.toUpperCase())
  return has(camel) || has(camel.charAt(0).toUpperCase() + camel.slice(1))
}

/**
 * The library providing a component tag or directive, or null (built in, nobody's, or known
 * and nothing of its library left to load).
 */
export function libraryFor(kind, name) {
  const isKnown = known(kind, name)
  for (const { resolve, evenWhenKnown } of resolvers) {
    if (isKnown && !evenWhenKnown) continue
    const lib = resolve(kind, name)
    if (lib) return isKnown && isReady(lib) ? null : lib
  }
  return null
}
