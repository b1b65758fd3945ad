// The floor of the table render benchmark (bench_table.py): Element Plus's table alone, in a
// page of its own built from the front end's node_modules, with the rows and the table options
// tw.table gives it (8 columns, height 600px, automatic layout, a row-class function, a row-click
// listener, a new table for new rows as the render key makes it). The rows are made in the page,
// so no server, wire or store takes part. `?plain=1`: the same rows in a plain Vue table.
import { createApp, h, reactive } from 'vue'
import { ElTable, ElTableColumn } from 'element-plus/es/components/table/index.mjs'
import 'element-plus/es/components/table/style/css.mjs'
import 'element-plus/es/components/table-column/style/css.mjs'

const plain = new URLSearchParams(location.search).get('plain') === '1'
const KEYS = ['round', 'id', 'name', 'price', 'stock', 'city', 'day', 'ok']

// The rows of bench_table.py's app.
function rows(n, round) {
  const out = []
  for (let i = 0; i < n; i++) {
    out.push({
      round, id: i, name: `item ${i}`, price: i * 1.5, stock: i % 97, city: ['Oslo', 'Rome', 'Lima'][i % 3],
      day: `2026-01-${String(1 + (i % 28)).padStart(2, '0')}`, ok: i % 2 === 0,
    })
  }
  return out
}

const state = reactive({ rows: rows(1, 0), key: 0 })
const columns = KEYS.map((k) => ({ prop: k, label: k.charAt(0).toUpperCase() + k.slice(1) }))

function go(n) {
  state.key++
  state.rows = rows(n, state.key)
}

const buttons = () =>
  h('div', [1000, 10000].map((n) => h('button', { class: `go${n}`, onClick: () => go(n) }, String(n))))

const elTable = () =>
  h(
    ElTable,
    {
      key: state.key, data: state.rows, style: 'width: 100%', height: '600px', tableLayout: 'auto', border: false,
      stripe: false, highlightCurrentRow: false, showOverflowTooltip: false, emptyText: 'No Data',
      rowClassName: () => '', onRowClick: () => {},
    },
    () => columns.map((c) => h(ElTableColumn, { key: c.prop, prop: c.prop, label: c.label, sortable: false })),
  )

const plainTable = () =>
  h('table', { key: state.key, class: 'el-table__body' }, [
    h('tbody', state.rows.map((r, i) =>
      h('tr', { key: i, class: 'el-table__row' }, KEYS.map((k) => h('td', [h('div', { class: 'cell' }, String(r[k]))])))),
    ),
  ])

createApp({ render: () => h('div', [buttons(), plain ? plainTable() : elTable()]) }).mount('#app')
