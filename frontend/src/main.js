// Boot: the app with its shell and kinds, then the websocket (which index.html may have opened
// already; its frames are applied from now on).
import { createApp } from 'vue'
import { App } from './components/App.js'
import { installPlugins } from './plugins.js'
import { loadLibrary, setApp } from './libs.js'
import { watchIconClasses } from './libraries.js'
import { connect } from './connection.js'
import { rowCurrent, rowHref } from './pages.js'
import './browserCommands.js'
import './components/vuetifyKind.js'
import './components/vueFileKind.js'
import './components/htmlKind.js'
import './components/markdownKind.js'
import './components/echartsKind.js'
import './components/pluginKind.js'
import './components/sidebarKind.js'
import './components/whenKind.js'
import './components/testitKind.js'
import './components/mediaKinds.js'
import './pcmStream.js'
import './uploadAuth.js'
// Element Plus's dark colours (html.dark), small enough to come with the first load.
import 'element-plus/theme-chalk/dark/css-vars.css'
import './style.css'

if (!document.getElementById('tw-stash')) {
  const s = document.createElement('div')
  s.id = 'tw-stash'
  s.hidden = true
  document.body.appendChild(s)
}

const app = createApp(App)
setApp(app)
// Nearly every page shows Element Plus components: while the server still runs the session's
// script, its shared code starts loading with the button, its most used component (and the icon
// the button's template names), instead of after the first state has arrived. A state that has
// arrived already says what the page needs (connection.js loads that).
const early = window.__twEarly
const stateArrived = early?.frames?.some((f) => typeof f === 'string' && f.slice(0, 64).includes('"server_mutation"'))
if (!stateArrived) {
  for (const lib of ['ep:button', 'ep:icon']) loadLibrary(lib).catch(() => {})
}
installPlugins(app)
// For the menu rows' templates: the URL of the page a row opens, and whether it is shown.
app.config.globalProperties.$twRowHref = rowHref
app.config.globalProperties.$twRowCurrent = rowCurrent
app.config.errorHandler = (err, _inst, info) => console.error('[tidewell]', err, info)
app.mount('#app')
connect()
watchIconClasses()
