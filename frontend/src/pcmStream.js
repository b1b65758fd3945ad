// Server-fed PCM audio of the wavedeck players, played gap-free through Web Audio.
//
// "audio_metadata" ({sample_rate, channels}) announces a stream; every binary frame after it is a
// chunk of signed 16-bit little-endian samples, channels interleaved. Neither carries a component
// id, so they are routed by one rule (docs/architecture.md, "Wavedeck streams"):
//   "audio_metadata" binds the stream to the wavedeck player that most recently received a
//   stream start ("start_stream" call) and is still on the page; without one, to the most recently
//   mounted wavedeck whose option "streamMode" is true; without one, to the most recently mounted
//   wavedeck. Every binary frame goes to the player the stream is bound to, until the next
//   "audio_metadata". Frames without a bound player are dropped.
// A chunk may end inside a sample or a frame: the leftover bytes are carried to the next chunk.
// Playback starts once PREBUFFER seconds are queued (or HOLD_MS after the first piece, for a
// stream shorter than that); each piece is scheduled right after the one before, so the pieces
// join without gaps. A piece that arrives after the queue ran dry counts as
// a gap and the stream buffers again before it goes on.
import { registerCommand } from './commands.js'
import { onBinary } from './runtime.js'

export const PREBUFFER = 0.15 // s of audio queued before playback starts
const START_DELAY = 0.03 // s between scheduling the first piece and its start
const HOLD_MS = 300 // a queue that stays below PREBUFFER this long plays anyway

let context = null

/** The page's AudioContext (made on first use; resumed when the browser suspended it). */
export function audioContext() {
  if (!context) context = new (window.AudioContext || window.webkitAudioContext)()
  if (context.state === 'suspended') context.resume().catch(() => {})
  return context
}

/** One player's stream: format, carried bytes, the queue of scheduled pieces and the statistics. */
export class PcmStream {
  constructor(onStart) {
    this.onStart = onStart
    this.gain = null
    this.volume = 1
    this.rate = 0
    this.channels = 0
    this.stats = { chunks: 0, bytes: 0, frames: 0, scheduledFrames: 0, gaps: 0, peak: 0, playing: false }
    this.reset()
  }

  /** The output node: a gain (the player's volume) in front of the destination. */
  output() {
    const ctx = audioContext()
    if (!this.gain) {
      this.gain = ctx.createGain()
      this.gain.gain.value = this.volume
      this.gain.connect(ctx.destination)
    }
    return this.gain
  }

  setVolume(v) {
    this.volume = Math.max(0, Math.min(1, Number(v) || 0))
    if (this.gain) this.gain.gain.value = this.volume
  }

  /** A new stream of this format: what was queued or carried is dropped. */
  open(rate, channels) {
    this.reset()
    this.rate = rate
    this.channels = channels
    Object.assign(this.stats, { sampleRate: rate, channels })
  }

  /** Stop what is queued; the format stays, so later chunks play in it. */
  close() {
    this.reset()
  }

  reset() {
    for (const src of this.sources ?? []) {
      try {
        src.stop()
      } catch {}
    }
    clearTimeout(this.waitTimer)
    this.waitTimer = null
    this.sources = new Set()
    this.carry = new Uint8Array(0)
    this.pending = []
    this.pendingSeconds = 0
    this.started = false
    this.nextTime = 0
    if (this.stats) this.stats.playing = false
  }

  push(buf) {
    if (!this.rate || !this.channels) return
    const bytes = new Uint8Array(buf)
    this.stats.chunks += 1
    this.stats.bytes += bytes.length
    let data = bytes
    if (this.carry.length) {
      data = new Uint8Array(this.carry.length + bytes.length)
      data.set(this.carry)
      data.set(bytes, this.carry.length)
    }
    const frameBytes = 2 * this.channels
    const frames = Math.floor(data.length / frameBytes)
    this.carry = data.slice(frames * frameBytes)
    if (!frames) return
    const ctx = audioContext()
    const audio = ctx.createBuffer(this.channels, frames, this.rate)
    const view = new DataView(data.buffer, data.byteOffset, frames * frameBytes)
    let peak = 0
    for (let c = 0; c < this.channels; c++) {
      const out = audio.getChannelData(c)
      for (let i = 0, o = 2 * c; i < frames; i++, o += frameBytes) {
        const s = view.getInt16(o, true)
        const a = s < 0 ? -s : s
        if (a > peak) peak = a
        out[i] = s / 32768
      }
    }
    this.stats.frames += frames
    this.stats.peak = peak
    this.queue(audio)
  }

  queue(audio) {
    const ctx = audioContext()
    if (this.started && this.nextTime < ctx.currentTime) {
      // the queue ran dry before this piece came: buffer again
      this.stats.gaps += 1
      this.started = false
    }
    if (!this.started) {
      this.pending.push(audio)
      this.pendingSeconds += audio.duration
      if (this.pendingSeconds >= PREBUFFER) this.startPending()
      // a short stream, or the tail of one, plays even when it never fills the buffer
      else if (!this.waitTimer) this.waitTimer = setTimeout(() => this.startPending(), HOLD_MS)
      return
    }
    this.schedule(audio)
  }

  startPending() {
    clearTimeout(this.waitTimer)
    this.waitTimer = null
    if (this.started || !this.pending.length) return
    this.started = true
    this.nextTime = audioContext().currentTime + START_DELAY
    const ready = this.pending
    this.pending = []
    this.pendingSeconds = 0
    for (const a of ready) this.schedule(a)
    this.stats.playing = true
    this.onStart?.()
  }

  schedule(audio) {
    const ctx = audioContext()
    const src = ctx.createBufferSource()
    src.buffer = audio
    src.connect(this.output())
    src.onended = () => this.sources.delete(src)
    src.start(this.nextTime)
    this.sources.add(src)
    this.nextTime += audio.duration
    this.stats.scheduledFrames += audio.length
  }
}

// ---- routing ---------------------------------------------------------------------------------

const players = [] // mounted wavedeck players, in mount order: { cid, streamMode(), stream }
let started = null // the player that last received a stream start
let bound = null // the player the current stream goes to

/** A mounted player takes part in the routing; returns its removal. */
export function addPlayer(player) {
  players.push(player)
  return () => {
    const i = players.indexOf(player)
    if (i >= 0) players.splice(i, 1)
    if (started === player) started = null
    if (bound === player) bound = null
  }
}

/** `player` received a stream start: later streams go to it. */
export function streamStarted(player) {
  started = player
}

function target() {
  if (started) return started
  for (let i = players.length - 1; i >= 0; i--) if (players[i].streamMode()) return players[i]
  return players[players.length - 1] ?? null
}

registerCommand('audio_metadata', (d) => {
  const rate = Number(d.sample_rate)
  const channels = Number(d.channels)
  bound = null
  if (!(rate >= 1000 && rate <= 768000) || !Number.isInteger(channels) || channels < 1 || channels > 32) {
    console.warn('[tidewell] audio_metadata: unusable format', d)
    return
  }
  bound = target()
  if (bound) bound.stream.open(rate, channels)
  else console.debug('[tidewell] audio_metadata: no wavedeck player on the page')
})

onBinary((buf) => {
  if (bound) bound.stream.push(buf)
})
