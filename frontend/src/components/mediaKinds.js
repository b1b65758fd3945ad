// Kinds "audio", "video" and "wavedeck": content {"src", "options"}; the player plays the URL the
// options hold under "src" (taking a changed one after a push).
//
// "audio": call_method "play", "pause", "stop", "seek" {seconds}, "reload".
// "video": the source only; options "width", "height", "poster", "autoplay", "loop", "muted",
//   "controls" (default true).
// "wavedeck": the player of a source URL and of the server-fed PCM stream (pcmStream.js), with a
//   waveform of the stream when "showWave". Methods "play", "pause", "seek" {seconds}, "reload",
//   "close_stream", "setVolume" {volume} and the stream start (action "start_stream" {url,
//   sample_rate, channels, params}: the player fetches `url` itself: a WAV or other audio file
//   through its audio element, raw PCM (params.format "pcm", optional params.skip_wav_header)
//   through its stream). Events "wavedeck-play", "wavedeck-pause", "wavedeck-ended",
//   "wavedeck-error" and "wavedeck-stream-start", each sent only when the record has a handler
//   for it; the value: {"src", "currentTime", "duration", "stream"} ({"url"} for a stream start).
//   The stream's statistics are on the root element as `twStream` (browser tests).
import { defineComponent, h, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { registerKind } from './registry.js'
import { registerApi, unregisterApi } from '../runtime.js'
import { sendComponentEvent } from '../outbox.js'
import { PcmStream, addPlayer, audioContext, streamStarted } from '../pcmStream.js'

const size = (v, dflt) => (v === undefined || v === null || v === '' ? dflt : typeof v === 'number' ? `${v}px` : String(v))
const optionsOf = (record) => {
  const o = record?.content?.options
  return o && typeof o === 'object' ? o : {}
}
const srcOf = (record) => {
  const s = optionsOf(record).src ?? record?.content?.src
  return typeof s === 'string' && s ? s : undefined
}
const seconds = (v) => {
  const n = Number(v)
  return Number.isFinite(n) && n >= 0 ? n : 0
}

/** The methods every media element offers through "call_method". */
function elementApi(el) {
  return {
    play: () => el.value?.play()?.catch((e) => console.warn('[tidewell] play', e)),
    pause: () => el.value?.pause(),
    stop: () => {
      if (!el.value) return
      el.value.pause()
      el.value.currentTime = 0
    },
    seek: (p) => {
      if (el.value) el.value.currentTime = seconds(p.seconds)
    },
    reload: () => el.value?.load(),
  }
}

const AudioKind = defineComponent({
  name: 'TwAudio',
  props: { record: Object, cid: String },
  setup(props) {
    const el = ref(null)
    const api = elementApi(el)
    onMounted(() => registerApi(props.cid, api))
    onBeforeUnmount(() => unregisterApi(props.cid, api))
    return () => {
      const o = optionsOf(props.record)
      return h('div', { class: ['tw-audio', o.minimal ? 'tw-audio--minimal' : null] }, [
        h('audio', { ref: el, controls: true, preload: 'metadata', src: srcOf(props.record), class: 'tw-audio__el' }),
      ])
    }
  },
})

const VideoKind = defineComponent({
  name: 'TwVideo',
  props: { record: Object, cid: String },
  setup(props) {
    return () => {
      const o = optionsOf(props.record)
      return h('div', { class: 'tw-video' }, [
        h('video', {
          controls: o.controls !== false,
          autoplay: o.autoplay === true,
          loop: o.loop === true,
          muted: o.muted === true,
          playsinline: true,
          poster: typeof o.poster === 'string' ? o.poster : undefined,
          preload: 'metadata',
          src: srcOf(props.record),
          class: 'tw-video__el',
          style: { width: size(o.width, '100%'), height: size(o.height, 'auto') },
        }),
      ])
    }
  },
})

// ---- wavedeck ------------------------------------------------------------------------------

/** The flat line of a waveform with no audio yet. */
function drawIdle(canvas, color) {
  const g = canvas.getContext('2d')
  g.clearRect(0, 0, canvas.width, canvas.height)
  g.strokeStyle = color
  g.globalAlpha = 0.35
  g.lineWidth = 2
  g.beginPath()
  g.moveTo(0, canvas.height / 2)
  g.lineTo(canvas.width, canvas.height / 2)
  g.stroke()
  g.globalAlpha = 1
}

function drawWave(canvas, analyser, color) {
  const ctx2d = canvas.getContext('2d')
  const data = new Uint8Array(analyser.fftSize)
  analyser.getByteTimeDomainData(data)
  const { width, height } = canvas
  ctx2d.clearRect(0, 0, width, height)
  ctx2d.strokeStyle = color
  ctx2d.lineWidth = 2
  ctx2d.beginPath()
  for (let i = 0; i < data.length; i++) {
    const x = (i / (data.length - 1)) * width
    const y = (data[i] / 255) * height
    if (i) ctx2d.lineTo(x, y)
    else ctx2d.moveTo(x, y)
  }
  ctx2d.stroke()
}

const WavedeckKind = defineComponent({
  name: 'TwWavedeck',
  props: { record: Object, cid: String },
  setup(props) {
    const root = ref(null)
    const el = ref(null)
    const canvas = ref(null)
    const live = ref(false)
    const fmt = ref('')
    let analyser = null
    let frame = 0
    let fetching = null

    const wants = (event) => {
      const hs = props.record?.handlers
      return !!(hs && typeof hs === 'object' && hs[event])
    }
    const emit = (event, value) => {
      if (wants(event)) sendComponentEvent(props.cid, event, value)
    }
    const mediaValue = (stream) => ({
      src: el.value?.currentSrc || srcOf(props.record) || '',
      currentTime: el.value?.currentTime ?? 0,
      duration: Number.isFinite(el.value?.duration) ? el.value.duration : null,
      stream,
    })

    const stream = new PcmStream(() => {
      live.value = true
      fmt.value = `${stream.rate} Hz · ${stream.channels} ch`
      emit('wavedeck-play', mediaValue(true))
      startWave()
    })
    const player = { cid: props.cid, streamMode: () => optionsOf(props.record).streamMode === true, stream }

    function startWave() {
      if (!optionsOf(props.record).showWave || !canvas.value || frame) return
      const ctx = audioContext()
      if (!analyser) {
        analyser = ctx.createAnalyser()
        analyser.fftSize = 1024
        stream.output().connect(analyser)
      }
      const loop = () => {
        frame = requestAnimationFrame(loop)
        if (canvas.value) drawWave(canvas.value, analyser, optionsOf(props.record).visualizerColor || '#1976D2')
      }
      loop()
    }

    const applyVolume = () => {
      const v = optionsOf(props.record).volume
      if (v === undefined || v === null) return
      const n = Math.max(0, Math.min(1, Number(v) || 0))
      if (el.value) el.value.volume = n
      stream.setVolume(n)
    }

    function stopFetch() {
      fetching?.abort()
      fetching = null
    }

    async function fetchPcm(url, rate, channels, skipHeader) {
      stopFetch()
      const abort = (fetching = new AbortController())
      stream.open(rate, channels)
      const res = await fetch(url, { signal: abort.signal })
      if (!res.ok || !res.body) throw new Error(`stream ${url}: HTTP ${res.status}`)
      const reader = res.body.getReader()
      let skip = skipHeader ? 44 : 0
      for (;;) {
        const { done, value } = await reader.read()
        if (done || abort.signal.aborted) break
        let piece = value
        if (skip) {
          const cut = Math.min(skip, piece.length)
          skip -= cut
          piece = piece.subarray(cut)
        }
        if (piece.length) stream.push(piece.slice().buffer)
      }
    }

    const api = {
      ...elementApi(el),
      close_stream: () => {
        stopFetch()
        stream.close()
        live.value = false
      },
      setVolume: (p) => {
        const n = Math.max(0, Math.min(1, Number(p.volume) || 0))
        if (el.value) el.value.volume = n
        stream.setVolume(n)
      },
      start_stream: async (p) => {
        const url = typeof p.url === 'string' ? p.url : ''
        streamStarted(player)
        audioContext()
        emit('wavedeck-stream-start', { url })
        if (!url) return
        const params = p.params && typeof p.params === 'object' ? p.params : {}
        if (params.format === 'pcm') {
          const rate = Number(p.sample_rate) || 48000
          const channels = Number(p.channels) || 2
          await fetchPcm(url, rate, channels, params.skip_wav_header === true).catch((e) => {
            if (e?.name !== 'AbortError') emit('wavedeck-error', { message: String(e?.message ?? e), stream: true })
          })
        } else if (el.value) {
          el.value.src = url
          await el.value.play().catch((e) => console.warn('[tidewell] stream start', e))
        }
      },
    }

    let removePlayer = null
    onMounted(() => {
      removePlayer = addPlayer(player)
      registerApi(props.cid, api)
      if (canvas.value) drawIdle(canvas.value, optionsOf(props.record).visualizerColor || '#1976D2')
      Object.defineProperty(root.value, 'twStream', {
        get: () => ({ ...stream.stats, live: live.value, volume: stream.volume }),
        configurable: true,
      })
      applyVolume()
    })
    watch(() => optionsOf(props.record).volume, applyVolume)
    watch(() => optionsOf(props.record).showWave, (on) => (on && live.value ? startWave() : null))
    onBeforeUnmount(() => {
      removePlayer?.()
      unregisterApi(props.cid, api)
      stopFetch()
      stream.close()
      cancelAnimationFrame(frame)
      stream.gain?.disconnect()
    })

    return () => {
      const o = optionsOf(props.record)
      const src = srcOf(props.record)
      const label = typeof o.label === 'string' || typeof o.label === 'number' ? String(o.label) : ''
      return h(
        'div',
        {
          ref: root,
          class: ['tw-wavedeck', o.minimal === false ? 'tw-wavedeck--full' : 'tw-wavedeck--minimal'],
          style: { width: size(o.width, undefined) },
        },
        [
          label ? h('div', { class: 'tw-wavedeck__label' }, label) : null,
          h('audio', {
            ref: el,
            controls: true,
            preload: 'metadata',
            src,
            class: 'tw-wavedeck__audio',
            style: src || !o.streamMode ? null : { display: 'none' },
            onPlay: () => emit('wavedeck-play', mediaValue(false)),
            onPause: () => emit('wavedeck-pause', mediaValue(false)),
            onEnded: () => emit('wavedeck-ended', mediaValue(false)),
            onError: () => src && emit('wavedeck-error', { ...mediaValue(false), message: el.value?.error?.message || 'cannot play the source' }),
          }),
          o.streamMode || live.value
            ? h('div', { class: 'tw-wavedeck__stream' }, [
                h('span', { class: ['tw-wavedeck__dot', live.value ? 'is-live' : null] }),
                live.value ? `Live stream · ${fmt.value}` : 'Stream: waiting for audio',
              ])
            : null,
          o.showWave ? h('canvas', { ref: canvas, class: 'tw-wavedeck__wave', width: 600, height: 64 }) : null,
        ],
      )
    }
  },
})

registerKind('audio', { component: AudioKind })
registerKind('video', { component: VideoKind })
registerKind('wavedeck', { component: WavedeckKind })
