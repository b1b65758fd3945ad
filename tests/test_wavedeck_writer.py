"""tw_ui.wavedeck.AudioStreamWriter: peaks, recording, live gain, clipping, buffering into
chunks, mute and stop, and `finish` rewriting the recording as WAV (read back with `wave`).

The player is a recorder of the three calls the writer makes; the module's `time` is replaced
so the first piece's head-start pause is recorded instead of slept."""
import importlib
import struct
import types
import wave

import pytest

W = importlib.import_module("tidewell.tw_ui.wavedeck")


class Player:
    def __init__(self):
        self.calls = []

    def send_audio_metadata(self, sample_rate, channels):
        self.calls.append(("metadata", sample_rate, channels))

    def stream_binary(self, data):
        self.calls.append(("chunk", bytes(data)))

    def stop(self):
        self.calls.append(("stop",))

    def chunks(self):
        return [c[1] for c in self.calls if c[0] == "chunk"]


@pytest.fixture
def sleeps(monkeypatch):
    log = []
    monkeypatch.setattr(W, "time", types.SimpleNamespace(sleep=log.append))
    return log


@pytest.fixture
def player(sleeps):
    return Player()


def pcm(*samples):
    return struct.pack(f"<{len(samples)}h", *samples)


def samples(data):
    return list(struct.unpack(f"<{len(data) // 2}h", data))


def writer(player, rate=16000, channels=1):
    w = W.AudioStreamWriter(player)
    w.configure(rate, channels)
    return w


def read_wav(path):
    with wave.open(str(path), "rb") as r:
        return (r.getnchannels(), r.getsampwidth(), r.getframerate(), samples(r.readframes(r.getnframes())))


# ---------------------------------------------------------------- state and configuration

def test_fields_and_configure(player):
    w = W.AudioStreamWriter(player)
    assert list(vars(w)) == [
        "_player", "_sample_rate", "_channels", "_configured", "_pcm_buffer", "_buffer_size",
        "_initial_delay_sent", "_stopped", "_mute", "_realtime_normalize", "_target_peak",
        "_max_peak_seen", "_current_scale", "_output_file_handle", "_total_pcm_bytes",
        "_max_amplitude", "_pending_output_file"]
    assert (w._pcm_buffer, w._buffer_size, w._target_peak, w._current_scale) == (b"", 4096, 30000, 1.0)
    assert (w.configured, w.stopped, w.mute, w.sample_rate, w.channels) == (False, False, False, None, None)
    assert player.calls == []
    w.configure(22050, 2)
    w.configure(48000, 1)
    assert player.calls == [("metadata", 22050, 2), ("metadata", 48000, 1)]
    assert (w.configured, w.sample_rate, w.channels) == (True, 48000, 1)


def test_write_before_configure_and_bad_pieces(player):
    w = W.AudioStreamWriter(player)
    with pytest.raises(RuntimeError, match=r"^AudioStreamWriter 未配置，请先调用 configure\(sample_rate, channels\)$"):
        w.write(pcm(1))
    w.stop()
    assert w.write(pcm(1)) is None  # a stopped writer returns before the check
    w = writer(player)
    with pytest.raises(ValueError):
        w.write(b"\x01\x02\x03")
    with pytest.raises(TypeError):
        w.write("text")
    assert (w._max_amplitude, w._pcm_buffer, w._initial_delay_sent) == (0, b"", False)
    w.write(bytearray(pcm(5)))
    w.write(memoryview(pcm(-6)))
    assert samples(w._pcm_buffer) == [5 * 2, -6 * 2] and w._max_amplitude == 6


# ---------------------------------------------------------------- live gain, sample by sample

@pytest.mark.parametrize("first, expected, scale", [
    ((400, -500, 0, 3), [800, -1000, 0, 6], 2.0),            # peak 500: target 30.0, capped at 2.0
    ((20000, -3, 1), [20500, -3, 1], 1.025),                  # peak 20000: target 1.5
    ((32767, -100), [32767, -100], 0.95 + 0.05 * 30000 / 32767),  # below 1.0: unchanged
    ((-32768, 5), [-32768, 5], 0.95 + 0.05 * 30000 / 32768),   # -32768 counts as 32768
    ((0, 0), [0, 0], 1.0),                                    # silence updates nothing
])
def test_live_gain_of_a_first_piece(player, sleeps, first, expected, scale):
    w = writer(player)
    w.write(pcm(*first))
    assert samples(w._pcm_buffer) == expected
    assert w._current_scale == pytest.approx(scale)
    assert sleeps == [0.08] and w._initial_delay_sent is True


def test_clipping_and_truncation_after_a_quiet_start(player):
    w = writer(player)
    w.write(pcm(500))                          # scale 2.0
    w._pcm_buffer = b""
    w.write(pcm(20000, -20000, 7, -7, 3))      # target 1.5: scale 0.95 * 2 + 0.075 = 1.975
    assert w._current_scale == pytest.approx(1.975)
    assert samples(w._pcm_buffer) == [32767, -32767, 13, -13, 5]  # 13.825 -> 13, 5.925 -> 5
    assert w._max_peak_seen == 20000 and w._max_amplitude == 20000


def test_gain_is_off_while_realtime_normalize_is_false(player):
    w = writer(player)
    w._realtime_normalize = False
    w.write(pcm(100, -100))
    assert samples(w._pcm_buffer) == [100, -100] and (w._max_peak_seen, w._current_scale) == (0, 1.0)


# ---------------------------------------------------------------- buffering into chunks

def test_chunks_of_at_least_4096_bytes(player, sleeps):
    w = writer(player)
    w._realtime_normalize = False
    w.write(b"\x00" * 4094)
    assert player.chunks() == []
    w.write(b"\x00" * 2)
    w.write(b"\x01\x00" * 5000)
    w.write(b"\x02\x00" * 100)
    assert [len(c) for c in player.chunks()] == [4096, 10000]
    assert sleeps == [0.08]
    result = w.finish()
    assert [len(c) for c in player.chunks()] == [4096, 10000, 200]
    assert result == {"audio_path": None, "sample_rate": 16000, "channels": 1, "audio_bytes": 0}
    w.flush()
    assert len(player.chunks()) == 3  # nothing left to send


def test_empty_piece_counts_as_first_buffered_piece(player, sleeps):
    w = writer(player)
    w.write(b"")
    assert sleeps == [0.08] and (w._max_amplitude, w._total_pcm_bytes, w._max_peak_seen) == (0, 0, 0)
    w.write(pcm(1))
    assert sleeps == [0.08]


def test_stream_binary_failure_keeps_the_buffer(player):
    w = writer(player)

    def fail(data):
        raise OSError("gone")

    player.stream_binary = fail
    with pytest.raises(OSError):
        w.write(b"\x00\x00" * 2048)
    assert len(w._pcm_buffer) == 4096


# ---------------------------------------------------------------- mute and stop

def test_mute_records_but_sends_nothing(player, tmp_path):
    w = writer(player)
    w.write(pcm(500, 500))                         # buffered, scale 2.0
    w.set_output_file(tmp_path / "rec.raw")
    w.mute = 1
    assert w.mute is True and w._pcm_buffer == b"" and player.calls[-1] == ("stop",)
    w.mute = True
    w.write(pcm(9000, -9000))
    assert (w._max_amplitude, w._total_pcm_bytes, w._max_peak_seen, w._current_scale) == (9000, 4, 500, 2.0)
    assert w._pcm_buffer == b"" and player.calls.count(("stop",)) == 1
    w.mute = 0
    w.write(pcm(100))
    assert player.calls.count(("stop",)) == 1 and w._pcm_buffer != b""
    w._output_file_handle.flush()
    assert (tmp_path / "rec.raw").read_bytes() == pcm(9000, -9000, 100)


def test_stop_is_for_good(player, tmp_path):
    w = writer(player)
    w.set_output_file(tmp_path / "rec.raw")
    w.write(pcm(3))
    w.stop()
    assert w.stopped is True and w._pcm_buffer == b""
    w.write(pcm(4000))
    w.flush()
    assert w._total_pcm_bytes == 2 and w._max_amplitude == 3 and player.chunks() == []
    assert not w._output_file_handle.closed
    w.mute = True
    assert ("stop",) in player.calls  # mute still works as a flag and closes the stream


# ---------------------------------------------------------------- finish and the WAV file

def test_finish_normalises_the_recording(player, tmp_path):
    path = tmp_path / "rec.wav"
    w = writer(player, rate=22050, channels=2)
    w.set_output_file(str(path))
    w.write(pcm(7, -10000))
    w.write(pcm(0, 2))
    result = w.finish()
    assert result == {"audio_path": str(path), "sample_rate": 22050, "channels": 2, "audio_bytes": 8}
    assert list(result) == ["audio_path", "sample_rate", "channels", "audio_bytes"]
    assert read_wav(path) == (2, 2, 22050, [21, -30000, 0, 6])
    data = path.read_bytes()
    assert len(data) == 44 + 8 and data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt "


@pytest.mark.parametrize("pieces, normalize, target, expected", [
    ([(-32768, 32767, 1)], True, 30000, [-30000, 29999, 0]),   # the peak of -32768 is 32768
    ([(3, -4)], False, 30000, [3, -4]),                          # kept as recorded
    ([(0, 0, 0)], True, 30000, [0, 0, 0]),                       # silence: wrapped unchanged
    ([(100, -50)], True, 50000, [32767, -25000]),                # lifted, clipped at 32767
    ([(1000,), (-2000,)], True, 1000.0, [500, -1000]),           # lowered
])
def test_finish_wav_samples(player, tmp_path, pieces, normalize, target, expected):
    path = tmp_path / "out.wav"
    w = writer(player)
    w.set_output_file(path)
    for piece in pieces:
        w.write(pcm(*piece))
    w.finish(normalize=normalize, normalize_target=target)
    assert read_wav(path) == (1, 2, 16000, expected)


def test_peaks_before_the_recording_count_in_the_normalisation(player, tmp_path):
    w = writer(player)
    w.write(pcm(15000))
    w.set_output_file(tmp_path / "rec.wav")
    w.write(pcm(1000))
    w.finish()
    assert read_wav(tmp_path / "rec.wav")[3] == [2000]


def test_finish_without_a_recording(player, tmp_path):
    w = writer(player)
    w.write(pcm(5))
    assert w.finish() == {"audio_path": None, "sample_rate": 16000, "channels": 1, "audio_bytes": 0}
    target = tmp_path / "never.wav"
    assert w.finish(str(target))["audio_path"] == str(target) and not target.exists()


def test_set_output_file_none_keeps_recording_and_leaves_raw_pcm(player, tmp_path):
    path = tmp_path / "rec.raw"
    w = writer(player)
    w.set_output_file(path)
    w.write(pcm(1, 2))
    w.set_output_file(None)
    w.write(pcm(3))
    assert w.finish() == {"audio_path": None, "sample_rate": 16000, "channels": 1, "audio_bytes": 6}
    assert path.read_bytes() == pcm(1, 2, 3)


def test_a_new_output_file_closes_the_old_one_raw(player, tmp_path):
    w = writer(player)
    w.set_output_file(tmp_path / "a.raw")
    w.write(pcm(1))
    first = w._output_file_handle
    w.set_output_file(tmp_path / "b.wav")
    w.write(pcm(2))
    assert first.closed and (tmp_path / "a.raw").read_bytes() == pcm(1)
    w.finish(normalize=False)
    assert read_wav(tmp_path / "b.wav")[3] == [2]


def test_finish_to_another_path_reads_the_recording_not_that_file(player, tmp_path):
    recording, other = tmp_path / "rec.raw", tmp_path / "unrelated.wav"
    other.write_bytes(b"an unrelated file, not samples")
    w = writer(player)
    w.set_output_file(recording)
    w.write(pcm(100, -200))
    result = w.finish(str(other), normalize=False)
    assert result["audio_path"] == str(other) and result["audio_bytes"] == 4
    assert read_wav(other)[3] == [100, -200]
    assert recording.read_bytes() == pcm(100, -200)  # the recording stays as it was recorded


def test_second_finish_leaves_the_wav_intact(player, tmp_path):
    path = tmp_path / "rec.wav"
    w = writer(player)
    w.set_output_file(str(path))
    w.write(pcm(10000, -5))
    w.finish()
    first = path.read_bytes()
    assert w.finish() == {"audio_path": str(path), "sample_rate": 16000, "channels": 1, "audio_bytes": 4}
    assert path.read_bytes() == first and read_wav(path)[3] == [30000, -15]
    w.write(pcm(1))  # still streamed after finish, no longer recorded
    assert w._total_pcm_bytes == 4


@pytest.mark.parametrize("rate, channels", [(0, 1), (16000, 0), ("16000", 1), (16000, None)])
def test_unusable_format_fails_before_the_file_is_touched(player, tmp_path, rate, channels):
    path = tmp_path / "rec.raw"
    w = writer(player, rate, channels)
    w.set_output_file(path)
    w.write(pcm(1, 2))
    with pytest.raises(ValueError, match="WAV"):
        w.finish()
    assert path.read_bytes() == pcm(1, 2)
