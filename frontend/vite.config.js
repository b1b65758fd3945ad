import { defineConfig } from 'vite'

// The server serves tidewell/static/index.html at "/" and the directory at "/static/".
const backend = process.env.TW_BACKEND || '127.0.0.1:8501'

export default defineConfig({
  base: '/static/',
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
    outDir: '../tidewell/static',
    emptyOutDir: true,
    chunkSizeWarningLimit: 5000,
    reportCompressedSize: false,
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
