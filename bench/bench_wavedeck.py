"""`AudioStreamWriter.write`: the extension module (sample work over the raw buffer) against a
numpy implementation of the same rules (peak, live gain with its smoothing and cap, clipping to
-32767..32767, truncation to 16 bits, send buffer of 4096 bytes).

Measures one minute of 48 kHz stereo in 20 ms pieces (3,000 pieces of 3,840 bytes, a quiet
tone that the live gain lifts and that clips now and then) written into a fresh writer and
finished, in milliseconds, and how many times faster than real time that is. The player drops
the chunks; the first piece's head-start pause (80 ms, once per writer) is left out of both.
`run()` returns the figures; running the file prints a table.
"""
import importlib
import math
import struct
import sys
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import numpy as np  # noqa: E402

import tidewell  # noqa: E402,F401  (the short module names)
from benchkit import best  # noqa: E402

W = importlib.import_module("tidewell.tw_ui.wavedeck")

RATE, CHANNELS, PIECE_MS, SECONDS = 48000, 2, 20, 60
NO_PAUSE = types.SimpleNamespace(sleep=lambda s: None)


# ---------------------------------------------------------------- numpy reference

class NumpyWriter:
    """The writer's rules for streaming, with numpy doing the sample work."""

    def __init__(self, player):
        self._player = player
        self._configured = False
        self._pcm_buffer = b""
        self._buffer_size = 4096
        self._initial_delay_sent = False
        self._stopped = False
        self._mute = False
        self._realtime_normalize = True
        self._target_peak = 30000
        self._max_peak_seen = 0
        self._current_scale = 1.0
        self._output_file_handle = None
        self._total_pcm_bytes = 0
        self._max_amplitude = 0

    def configure(self, sample_rate, channels):
        self._sample_rate, self._channels = sample_rate, channels
        self._player.send_audio_metadata(sample_rate, channels)
        self._configured = True

    def write(self, pcm_data):
        if self._stopped:
            return
        if not self._configured:
            raise RuntimeError("AudioStreamWriter 未配置，请先调用 configure(sample_rate, channels)")
        samples = np.frombuffer(pcm_data, dtype=np.int16)
        peak = int(np.max(np.abs(samples.astype(np.int32)))) if samples.size else 0
        if samples.size:
            self._max_amplitude = max(self._max_amplitude, peak)
        if self._output_file_handle is not None:
            self._output_file_handle.write(pcm_data)
            self._total_pcm_bytes += len(pcm_data)
        if self._mute:
            return
        if self._realtime_normalize and samples.size:
            self._max_peak_seen = max(self._max_peak_seen, peak)
            if self._max_peak_seen > 0:
                target = self._target_peak / max(self._max_peak_seen, 1000)
                self._current_scale = min(0.95 * self._current_scale + 0.05 * target, 2.0)
                if self._current_scale > 1.0:
                    pcm_data = np.clip(samples * self._current_scale, -32767, 32767).astype(np.int16).tobytes()
        self._pcm_buffer += pcm_data
        if not self._initial_delay_sent:
            NO_PAUSE.sleep(0.08)
            self._initial_delay_sent = True
        if len(self._pcm_buffer) >= self._buffer_size:
            self.flush()

    def flush(self):
        if self._pcm_buffer and not self._stopped:
            self._player.stream_binary(self._pcm_buffer)
            self._pcm_buffer = b""

    def finish(self):
        self.flush()


# ---------------------------------------------------------------- the run

class Player:
    def __init__(self, keep=False):
        self.chunks = [] if keep else None

    def send_audio_metadata(self, sample_rate, channels):
        pass

    def stream_binary(self, data):
        if self.chunks is not None:
            self.chunks.append(data)

    def stop(self):
        pass


def pieces():
    """One minute of a quiet two-tone signal with a loud bar now and then (it clips once lifted)."""
    frames = RATE * PIECE_MS // 1000
    out = []
    for p in range(SECONDS * 1000 // PIECE_MS):
        level = 9000 if p % 50 else 22000
        samples = []
        for i in range(frames):
            t = (p * frames + i) / RATE
            samples.append(int(level * math.sin(2 * math.pi * 220 * t)))
            samples.append(int(level * math.sin(2 * math.pi * 330 * t)))
        out.append(struct.pack(f"<{len(samples)}h", *samples))
    return out


def stream(cls, data, player):
    w = cls(player)
    w.configure(RATE, CHANNELS)
    for piece in data:
        w.write(piece)
    w.finish()


def run(repeat=5):
    data = pieces()
    saved = W.time
    W.time = NO_PAUSE
    try:
        a, b = Player(keep=True), Player(keep=True)
        stream(W.AudioStreamWriter, data, a)
        stream(NumpyWriter, data, b)
        assert b"".join(a.chunks) == b"".join(b.chunks), "the two implementations disagree"
        assert [len(c) for c in a.chunks] == [len(c) for c in b.chunks]
        t_c = best(lambda n: [stream(W.AudioStreamWriter, data, Player()) for _ in range(n)], 1, repeat) / 1e6
        t_p = best(lambda n: [stream(NumpyWriter, data, Player()) for _ in range(n)], 1, repeat) / 1e6
    finally:
        W.time = saved
    return {
        "wavedeck_writer_60s_ms_cpp": round(t_c, 2),
        "wavedeck_writer_60s_ms_numpy": round(t_p, 2),
        "wavedeck_writer_realtime_x_cpp": round(SECONDS * 1000 / t_c, 1),
        "wavedeck_writer_speedup_x": round(t_p / t_c, 2),
    }


def main():
    r = run()
    print(f"{'60 s of 48 kHz stereo':<24}{'C++ ms':>10}{'numpy ms':>10}{'real time':>11}{'speed-up':>10}")
    print(f"{'writer, 20 ms pieces':<24}{r['wavedeck_writer_60s_ms_cpp']:>10.2f}"
          f"{r['wavedeck_writer_60s_ms_numpy']:>10.2f}{r['wavedeck_writer_realtime_x_cpp']:>10.0f}x"
          f"{r['wavedeck_writer_speedup_x']:>9.2f}x")


if __name__ == "__main__":
    main()
