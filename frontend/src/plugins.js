// What the app has from the start: the Vuetify core (theme, defaults, <v-app>; its components
// and directives load with the first template that names one: libraries.js), the component
// mycell, and the globals that templates and scripts use. Element Plus components load one
// folder at a time as templates name them; its services stand ready under their usual names
// (services.js).
import * as Vue from 'vue'
import { createVuetify } from 'vuetify'
import { MyCell } from './components/basic.js'
import { stagebridge } from './runtime.js'
import { ElLoading, ElMessage, ElMessageBox, ElNotification } from './services.js'
import { onTheme, shell } from './shell.js'

/** The global mixins Vuetify's install added (see installPlugins). */
export const vuetifyMixins = []

import 'vuetify/styles'

export function installPlugins(app) {
  const vuetify = createVuetify({ theme: { defaultTheme: shell.dark ? 'dark' : 'light' } })
  app.use(vuetify)
  onTheme((dark) => (vuetify.theme.global.name.value = dark ? 'dark' : 'light'))
  // Vuetify's install adds a global mixin (the computed `$vuetify`) that every component
  // instance of the page would pay for; it comes back with Vuetify's components (libraries.js),
  // before any template that names `$vuetify` or a Vuetify component is rendered.
  vuetifyMixins.push(...app._context.mixins.splice(0))
  app.component('mycell', MyCell)

  const globals = app.config.globalProperties
  globals.stagebridge = stagebridge
  // Template expressions run against the component, not the window: expose a few globals.
  globals.window = window
  globals.document = document
  globals.ElMessage = ElMessage
  globals.ElMessageBox = ElMessageBox
  globals.ElNotification = ElNotification
  // What Element Plus's full install offers to templates; replaced by the services themselves
  // when their code is loaded.
  Object.assign(globals, {
    $message: ElMessage,
    $notify: ElNotification,
    $msgbox: ElMessageBox,
    $alert: ElMessageBox.alert,
    $confirm: ElMessageBox.confirm,
    $prompt: ElMessageBox.prompt,
    $loading: ElLoading.service,
  })

  // Scripts (experimental_js, single-file components, invoke_js) see these as globals.
  Object.assign(window, { Vue, ElMessage, ElMessageBox, ElNotification, ElLoading, stagebridge })
}
