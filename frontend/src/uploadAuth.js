// The upload token of this tab's session: the server sends it ("upload_token") when the session
// opens, and every <el-upload action="/upload"> of a template sends it as a request header (the
// template compiler adds `:headers="$twUpload.headers"` to such an element: components/template.js).
// The server's "/upload" route takes files only with the token of a live session.
import { reactive } from 'vue'
import { registerCommand } from './commands.js'

export const TOKEN_HEADER = 'X-TW-Upload-Token'

/** Global property `$twUpload` of the app (plugins.js). */
export const uploadAuth = reactive({ headers: {} })

registerCommand('upload_token', (d) => {
  uploadAuth.headers = typeof d.token === 'string' ? { [TOKEN_HEADER]: d.token } : {}
})
