// Kind "echarts": content {"option", "width", "height", "border"}. ECharts is a library of its
// own (libs.js), loaded before the first chart is rendered.
// Event "click" with the clicked item; call_method "resize" and "clear". Tooltips: ECharts
// writes series and data names into its tooltip HTML encoded (default markup and the string
// template formatter "{a} {b} {c}" alike), so names show as text.
import { defineComponent, h, onBeforeUnmount, onMounted, ref, toRaw, watch } from 'vue'
import { registerKind } from './registry.js'
import { registerApi, unregisterApi } from '../runtime.js'
import { sendComponentEvent } from '../outbox.js'
import { loadLibrary } from '../libs.js'
import { onTheme, shell } from '../shell.js'

const size = (v, dflt) => (v === undefined || v === null || v === '' ? dflt : typeof v === 'number' ? `${v}px` : String(v))

const EchartsKind = defineComponent({
  name: 'TwEcharts',
  props: { record: Object, cid: String },
  setup(props) {
    const el = ref(null)
    let chart = null
    let observer = null
    let disposed = false
    let applied = ''
    const apply = () => {
      const text = JSON.stringify(toRaw(props.record?.content?.option) || {})
      if (!chart || text === applied) return
      applied = text
      const option = JSON.parse(text)
      // The dark theme's own background would sit as a box on the page's.
      if (shell.dark && option && typeof option === 'object' && option.backgroundColor === undefined) option.backgroundColor = 'transparent'
      chart.setOption(option, true)
    }
    const api = {
      resize: () => chart?.resize(),
      // After a clear the same option must draw again when the script sets it once more.
      clear: () => {
        chart?.clear()
        applied = ''
      },
    }
    let offTheme = null
    // A chart is drawn in the colour scheme of the page: made anew with ECharts' "dark" theme
    // (or none) when the scheme changes.
    const init = (echarts, dark) => {
      chart?.dispose()
      applied = ''
      chart = echarts.init(el.value, dark ? 'dark' : null)
      // The instance, for debugging and the browser tests (chart.getOption(), dispatchAction).
      Object.defineProperty(el.value, 'twChart', { value: chart, configurable: true })
      apply()
      chart.on('click', (p) => {
        const { componentType, seriesType, seriesIndex, seriesName, name, dataIndex, data, value, color } = p
        sendComponentEvent(props.cid, 'click', { componentType, seriesType, seriesIndex, seriesName, name, dataIndex, data, value, color })
      })
    }
    onMounted(async () => {
      const echarts = await loadLibrary('echarts')
      if (disposed || !el.value) return
      offTheme = onTheme((dark) => init(echarts, dark))
      observer = new ResizeObserver(() => chart?.resize())
      observer.observe(el.value)
      registerApi(props.cid, api)
    })
    watch(
      () => props.record?.content?.option,
      apply,
      { deep: true },
    )
    onBeforeUnmount(() => {
      disposed = true
      offTheme?.()
      unregisterApi(props.cid, api)
      observer?.disconnect()
      chart?.dispose()
    })
    return () => {
      const c = props.record?.content || {}
      return h('div', {
        ref: el,
        class: 'tw-echarts',
        style: {
          width: size(c.width, '100%'),
          height: size(c.height, '400px'),
          border: c.border ? '1px solid var(--el-border-color-light, #e4e7ed)' : null,
          borderRadius: c.border ? '4px' : null,
          boxSizing: 'border-box',
        },
      })
    }
  },
})

const NEEDS = ['echarts']

registerKind('echarts', { component: EchartsKind, needs: () => NEEDS })
