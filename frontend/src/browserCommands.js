// The browser commands of the page itself: notifications and toasts, scripts, the browser
// functions of "system_api", show/hide batches. (Commands of other parts register themselves
// where they are implemented: "call_method" in runtime.js, "openpage" in pages.js,
// "postMessage" in components/pluginKind.js, "audio_metadata" in pcmStream.js, "upload_token" in
// uploadAuth.js.)
import { registerCommand } from './commands.js'
import { ElMessage, ElNotification } from './services.js'
import { state } from './store.js'
import { setTheme } from './shell.js'

const text = (v) => (v === null || v === undefined ? '' : typeof v === 'string' ? v : JSON.stringify(v))

function notify(d) {
  ElNotification({
    title: text(d.title),
    message: text(d.msg ?? d.message),
    type: d.type || undefined,
    duration: d.duration ?? 4500,
    position: d.position || 'top-right',
    dangerouslyUseHTMLString: d.dangerouslyUseHTMLString === true,
  })
}

// Toast payload: the server's snake-case keys or the Element Plus option names. The text is
// shown as text unless the HTML flag is set.
function message(d) {
  const pick = (...keys) => keys.map((k) => d[k]).find((v) => v !== undefined)
  const opts = {
    message: text(pick('msg', 'message')),
    type: pick('type') || 'info',
    plain: pick('plain') === true,
    dangerouslyUseHTMLString: pick('dangerously_use_html_string', 'dangerouslyUseHTMLString') === true,
    customClass: pick('custom_class', 'customClass') || '',
    duration: pick('duration') ?? 3000,
    showClose: pick('show_close', 'showClose') === true,
    offset: pick('offset') ?? 16,
    placement: pick('placement') || 'top',
    grouping: pick('grouping') === true,
    repeatNum: pick('repeat_num', 'repeatNum') ?? 1,
  }
  ElMessage(opts)
}

function experimentalJs(d) {
  new Function(String(d.jscode ?? ''))()
}

// Browser functions reachable by name through "system_api" (payload: keyword args + "apiname").
export const systemApis = {
  reload: () => location.reload(),
  alert: (d) => window.alert(text(d.msg ?? d.message ?? d.text ?? '')),
  back: () => history.back(),
  forward: () => history.forward(),
  print: () => window.print(),
  open: (d) => window.open(d.url, d.target || '_blank'),
  goto: (d) => location.assign(d.url),
  scroll_to_top: () => window.scrollTo({ top: 0, behavior: 'smooth' }),
  scroll_to: (d) => document.getElementById(d.id)?.scrollIntoView({ behavior: 'smooth' }),
  set_title: (d) => (document.title = text(d.title)),
  copy: (d) => navigator.clipboard?.writeText(text(d.text)),
  log: (d) => console.log('[tidewell]', d),
  // The colour scheme: mode "light", "dark" or "auto" (the system's).
  theme: (d) => setTheme(d.mode),
}

function systemApi(d) {
  const fn = systemApis[d.apiname]
  if (fn) fn(d)
  else console.warn('[tidewell] unknown system_api', d.apiname, d)
}

// {"show": [ids], "hide": [ids]}: hide wins over show for an id named in both. The forced
// display holds until the record arrives with a changed style (store.js), from then on the
// record's style (where the server's show/hide wrote the display) rules.
function batchProcess(d) {
  for (const id of d.show || []) state.display[id] = ''
  for (const id of d.hide || []) state.display[id] = 'none'
}

registerCommand('notify', notify, ['ep:notification'])
registerCommand('message', message, ['ep:message'])
registerCommand('experimental_js', experimentalJs)
registerCommand('system_api', systemApi)
registerCommand('debug', (d) => console.log('[tidewell debug]', d))
registerCommand('batch_process', batchProcess)
