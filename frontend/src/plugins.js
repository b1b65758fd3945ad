// Everything templates may use: Element Plus (components, icons by name, services), Vuetify
// (all components and directives, MDI font), Bootstrap Icons, and a few globals.
import * as Vue from 'vue'
import ElementPlus, { ElMessage, ElMessageBox, ElNotification, ElLoading } from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import { createVuetify } from 'vuetify'
import * as vuetifyComponents from 'vuetify/components'
import * as vuetifyDirectives from 'vuetify/directives'
import { MyCell } from './components/basic.js'
import { stagebridge } from './runtime.js'

import 'vuetify/styles'
import 'element-plus/dist/index.css'
import '@mdi/font/css/materialdesignicons.css'
import 'bootstrap-icons/font/bootstrap-icons.css'

export function installPlugins(app) {
  app.use(ElementPlus)
  for (const [name, comp] of Object.entries(ElementPlusIcons)) app.component(name, comp)
  app.use(createVuetify({ components: vuetifyComponents, directives: vuetifyDirectives }))
  app.component('mycell', MyCell)

  const globals = app.config.globalProperties
  globals.stagebridge = stagebridge
  // Template expressions run against the component, not the window: expose a few globals.
  globals.window = window
  globals.document = document
  globals.ElMessage = ElMessage
  globals.ElMessageBox = ElMessageBox
  globals.ElNotification = ElNotification

  // Scripts (experimental_js, single-file components, invoke_js) see these as globals.
  Object.assign(window, { Vue, ElMessage, ElMessageBox, ElNotification, ElLoading, stagebridge })
}
