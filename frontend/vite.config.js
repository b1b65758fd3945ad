import { defineConfig } from 'vite'
import { readdirSync, readFileSync, existsSync } from 'node:fs'
import { readdir, readFile, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { promisify } from 'node:util'
import zlib from 'node:zlib'

// The server serves tidewell/static/index.html at "/" and the directory at "/static/".
const backend = process.env.TW_BACKEND || '127.0.0.1:8501'
const outDir = '../tidewell/static'

// ---- chunks ------------------------------------------------------------------------------------
// Element Plus loads one component folder at a time (src/libraries.js). Each folder is a chunk
// of its own, the code its components share one more: a page of buttons loads the button folder,
// the icon folder and the shared code, not the library.
const EP_FOLDER = /\/node_modules\/element-plus\/es\/components\/([^/]+)\//
const EP_CSS = /\/node_modules\/element-plus\/theme-chalk\/el-([^/]+)\.css$/
const EP_SHARED = /\/node_modules\/(element-plus\/(es\/(utils|hooks|constants|locale|directives|_virtual)\/|es\/version|theme-chalk\/)|@vueuse|lodash-es|lodash-unified|@floating-ui|@popperjs|@sxzz|@ctrl|memoize-one|normalize-wheel-es|@element-plus\/icons-vue\/dist\/index)/

const VUE = /\/node_modules\/(vue|@vue\/[^/]+)\//

// folders whose code imports each other: one chunk
const EP_TOGETHER = { 'date-picker-panel': 'time-picker', calendar: 'time-picker' }

// Element Plus's dark colours come with the first load (src/main.js): in the first load's own
// chunk, so that the first load does not take in (and run) the shared Element Plus code.
const EP_DARK_VARS = /\/node_modules\/element-plus\/theme-chalk\/dark\/css-vars\.css$/

function manualChunks(id) {
  if (VUE.test(id)) return 'vue' // its own chunk, else a lazy chunk could take it in
  if (EP_DARK_VARS.test(id)) return undefined
  const folder = EP_FOLDER.exec(id)
  if (folder) return `ep-${EP_TOGETHER[folder[1]] ?? folder[1]}`
  const css = EP_CSS.exec(id)
  if (css) return `ep-${css[1]}`
  if (EP_SHARED.test(id)) return 'ep-shared'
  return undefined
}

// ---- which Element Plus folder holds which component ------------------------------------------------
// "virtual:tw-element-plus" exports { ElButton: "button", ElTableColumn: "table", ElAside:
// "container", ... } (component name -> the folder whose index exports it) for src/libraries.js.
const EP_COMPONENTS = 'node_modules/element-plus/es/components'

function elementPlusMap() {
  const id = 'virtual:tw-element-plus'
  return {
    name: 'tidewell-element-plus-map',
    resolveId: (source) => (source === id ? '\0' + id : null),
    load(source) {
      if (source !== '\0' + id) return null
      const map = {}
      for (const folder of readdirSync(EP_COMPONENTS).sort()) {
        const index = join(EP_COMPONENTS, folder, 'index.mjs')
        if (!existsSync(index)) continue
        for (const list of readFileSync(index, 'utf8').matchAll(/^export \{([^}]*)\}/gm)) {
          for (const name of list[1].split(',').map((n) => n.trim())) {
            if (/^El[A-Z]\w*$/.test(name) && !(name in map)) map[name] = folder
          }
        }
      }
      return `export default ${JSON.stringify(map)}`
    },
  }
}

// ---- precompression -------------------------------------------------------------------------------
// Every file worth it gets a brotli (x.br) and a gzip (x.gz) copy beside it; the server sends the
// one the browser accepts (tidewell/assets.py).
const COMPRESSIBLE = /\.(js|mjs|css|html|svg|json|txt|map|ttf|eot)$/
const brotli = promisify(zlib.brotliCompress)
const gzip = promisify(zlib.gzip)

async function* files(dir) {
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = join(dir, e.name)
    if (e.isDirectory()) yield* files(p)
    else yield p
  }
}

function precompress() {
  return {
    name: 'tidewell-precompress',
    apply: 'build',
    async closeBundle() {
      const jobs = []
      for await (const path of files(outDir)) {
        if (!COMPRESSIBLE.test(path)) continue
        jobs.push(
          (async () => {
            const data = await readFile(path)
            if (data.length < 512) return
            const [br, gz] = await Promise.all([
              brotli(data, {
                params: {
                  [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
                  [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
                  [zlib.constants.BROTLI_PARAM_MODE]: /\.(ttf|eot)$/.test(path)
                    ? zlib.constants.BROTLI_MODE_FONT
                    : zlib.constants.BROTLI_MODE_TEXT,
                },
              }),
              gzip(data, { level: 9 }),
            ])
            // a copy that saves less than a tenth is not worth a variant
            if (br.length < data.length * 0.9) await writeFile(path + '.br', br)
            if (gz.length < data.length * 0.9) await writeFile(path + '.gz', gz)
          })(),
        )
      }
      await Promise.all(jobs)
    },
  }
}

export default defineConfig({
  base: '/static/',
  plugins: [elementPlusMap(), precompress()],
  resolve: {
    // Templates arrive from the server as text: we need Vue's runtime template compiler.
    alias: [{ find: /^vue$/, replacement: 'vue/dist/vue.esm-bundler.js' }],
  },
  define: {
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir,
    emptyOutDir: true,
    chunkSizeWarningLimit: 5000,
    reportCompressedSize: false,
    rollupOptions: { output: { manualChunks } },
  },
  server: {
    // `npm run dev` against a running `tw run` server.
    proxy: {
      '/ws': { target: `ws://${backend}`, ws: true },
      '/tw-file': `http://${backend}`,
      '/upload': `http://${backend}`,
    },
  },
})
