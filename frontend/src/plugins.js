// What the app has from the start: the Vuetify core (theme, defaults, <v-app>; its components
// and directives load with the first template that names one: libraries.js), the component
// mycell, and the globals that templates and scripts use. Element Plus components load one
// folder at a time as templates name them; its services stand ready under their usual names
// (services.js).
import * as Vue from 'vue'
import { reactive } from 'vue'
import { createVuetify } from 'vuetify'
import { MyCell } from './components/basic.js'
import { stagebridge } from './runtime.js'
import { ElLoading, ElMessage, ElMessageBox, ElNotification } from './services.js'
import { onTheme, shell } from './shell.js'
import { uploadAuth } from './uploadAuth.js'

/** The global mixins Vuetify's install added (see installPlugins). */
export const vuetifyMixins = []

/** `$vuetify` as the mixin gives it at the top of the app (set by installPlugins). */
export let appVuetify = null

import 'vuetify/styles'

/**
 * A view of `app` for a plugin's install that holds back the global mixins it adds (into
 * `held`) and passes everything else to the app.
 */
function holdingMixins(app, held) {
  const view = new Proxy(app, {
    get(target, key) {
      if (key === 'mixin') {
        return (mixin) => {
          held.push(mixin)
          return view
        }
      }
      return Reflect.get(target, key)
    },
  })
  return view
}

export function installPlugins(app) {
  // Vuetify's install adds a global mixin (the computed `$vuetify`) that every component
  // instance of the page would pay for; it is held back and comes with Vuetify's components
  // (libraries.js), before any template that names `$vuetify` or a Vuetify component is rendered.
  const vuetify = createVuetify({ theme: { defaultTheme: shell.dark ? 'dark' : 'light' } })
  app.use({ install: (a) => vuetify.install(holdingMixins(a, vuetifyMixins)) })
  onTheme((dark) => (vuetify.theme.global.name.value = dark ? 'dark' : 'light'))
  appVuetify = () =>
    reactive({
      defaults: vuetify.defaults,
      display: vuetify.display,
      theme: vuetify.theme,
      icons: vuetify.icons,
      locale: vuetify.locale,
      date: vuetify.date.instance,
    })
  app.component('mycell', MyCell)

  const globals = app.config.globalProperties
  globals.stagebridge = stagebridge
  globals.$twUpload = uploadAuth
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
