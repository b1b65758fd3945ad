"""tw_ui.wavedeck: the "wavedeck" record, the WavedeckProps handle (properties, commands,
handler registration), the stream start, the remote relay and `url_type`.

Records go to the template manager (no client id is set); pushes are counted by replacing
`props.update_cm`, commands and frames by replacing the module's send functions. The relay
runs against a local HTTP server on 127.0.0.1 and, for the piece-by-piece rules, a stand-in
of `requests`."""
import importlib
import inspect
import sys
import types

import pytest

import tidewell
from fakes import http_files, record_sends
from tidewell.tw_core import component as twcomponent, main as twmain

W = importlib.import_module("tidewell.tw_ui.wavedeck")

pytestmark = pytest.mark.usefixtures("clean_manager")


@pytest.fixture
def sent(monkeypatch):
    return record_sends(monkeypatch, W)


@pytest.fixture
def urls(monkeypatch):
    monkeypatch.setattr(W, "convertPath2Url", lambda p: p if p.startswith("https:") else f"/tw-file/k/{p}")


def record(h):
    return twmain.cm.components[h.id]


def options(h):
    return record(h)["content"]["options"]


# ---------------------------------------------------------------- the module

def test_module_names_and_signatures(capsys):
    tw_core = importlib.import_module("tidewell.tw_core")
    assert (W.getcm, W.send_message, W.send_binary_message) == \
        (tw_core.getcm, tw_core.send_message, tw_core.send_binary_message)
    assert W.props is twcomponent.props and W.convertPath2Url is tw_core.convertPath2Url
    assert W.__doc__ and tidewell.wavedeck is W.wavedeck and tidewell.tw_ui.wavedeck is W.wavedeck
    assert str(inspect.signature(W.wavedeck)) == (
        "(src='', minimal=True, show_wave=False, stream_mode=False, stream_url='', "
        "visualizer_type='waveform', visualizer_color='#1976D2', onplay=None, onpause=None, "
        "onended=None, onerror=None, visible=True, **kwargs)")
    assert str(inspect.signature(W.AudioStreamWriter.finish)) == \
        "(self, output_file=None, normalize=True, normalize_target=30000)"
    assert "requests" not in W.__dict__ and "numpy" not in W.__dict__
    assert capsys.readouterr() == ("", "")


# ---------------------------------------------------------------- the record

def test_default_player(pushes, sent):
    h = W.wavedeck()
    rec = record(h)
    assert rec["type"] == "wavedeck" and rec["handlers"] == {}
    assert rec["content"] == {"src": "", "options": {
        "minimal": True, "showWave": False, "streamMode": False, "streamUrl": "",
        "visualizerType": "waveform", "visualizerColor": "#1976D2", "visible": True, "src": ""}}
    assert list(options(h)) == ["minimal", "showWave", "streamMode", "streamUrl", "visualizerType",
                                "visualizerColor", "visible", "src"]
    assert pushes == [] and sent == []


def test_options_from_keywords(urls):
    on_play, other = (lambda: None), (lambda: None)
    handlers = {"wavedeck-play": other, "custom": other}
    h = W.wavedeck("a.wav", stream_url="s.pcm", showWave=True, visualizerType="bars", label="L",
                   block=True, handlers=handlers, onplay=on_play, onended=None)
    opts = options(h)
    assert list(opts) == ["minimal", "showWave", "streamMode", "streamUrl", "visualizerType",
                          "visualizerColor", "visible", "label", "block", "handlers", "width", "src"]
    assert (opts["showWave"], opts["visualizerType"], opts["width"], opts["streamUrl"]) == \
        (True, "bars", "100%", "/tw-file/k/s.pcm")
    assert record(h)["content"]["src"] == opts["src"] == "/tw-file/k/a.wav" == h.src
    assert record(h)["handlers"] is handlers is opts["handlers"]
    assert handlers == {"wavedeck-play": on_play, "custom": other}


@pytest.mark.parametrize("kwargs, width", [
    ({"block": True, "width": 300}, 300), ({"block": False}, None), ({"block": 0}, None), ({}, None)])
def test_block_width(kwargs, width):
    assert options(W.wavedeck(**kwargs)).get("width") == width


def test_each_call_makes_its_own_handle_class():
    a, b = W.wavedeck(), W.wavedeck()
    assert type(a) is not type(b) and type(a).__name__ == type(b).__name__ == "WavedeckProps"
    assert type(a).__qualname__ == "wavedeck.<locals>.WavedeckProps" and type(a).__bases__ == (twcomponent.props,)
    assert a._WavedeckProps__audio == "" and a.id != b.id


# ---------------------------------------------------------------- properties

@pytest.mark.parametrize("name, key, missing, value, stored", [
    ("stream_mode", "streamMode", False, 1, 1),
    ("show_wave", "showWave", False, True, True),
    ("minimal", "minimal", True, False, False),
    ("label", "label", "", "Speech", "Speech"),
    ("stream_url", "streamUrl", "", "live.pcm", "/tw-file/k/live.pcm"),
])
def test_plain_properties(urls, pushes, sent, name, key, missing, value, stored):
    h = W.wavedeck()
    options(h).pop(key, None)
    assert getattr(h, name) == missing
    setattr(h, name, value)
    assert options(h)[key] == stored and getattr(h, name) == stored
    assert pushes == [h.id] and sent == []


def test_src_and_set_src(urls, pushes, sent):
    h = W.wavedeck()
    h.src = "b.wav"
    assert options(h)["src"] == "/tw-file/k/b.wav" and h._WavedeckProps__audio == "b.wav"
    assert pushes == [h.id] and sent == [("call_method", {"cid": h.id, "method": "reload"})]
    assert h.src == "/tw-file/k/b.wav" == h._WavedeckProps__audio
    h.setSrc("")
    assert options(h)["src"] == "" and h._WavedeckProps__audio == "/tw-file/k/b.wav"
    h.src = ""
    assert options(h)["src"] == "" and h._WavedeckProps__audio == ""
    assert len(pushes) == 3 and [m["method"] for _, m in sent] == ["reload"] * 3
    assert record(h)["content"]["src"] == ""  # the content's own "src" is the first one


def test_volume(pushes, sent):
    h = W.wavedeck()
    assert h.volume == 1.0
    h.volume = "0.5"
    assert options(h)["volume"] == 0.5 and h.volume == 0.5
    assert sent == [("call_method", {"cid": h.id, "method": "setVolume", "volume": 0.5})]
    with pytest.raises(ValueError):
        h.volume = "loud"
    assert options(h)["volume"] == 0.5 and len(sent) == 1 and pushes == [h.id]


def test_properties_of_a_dropped_record(pushes, sent):
    h = W.wavedeck()
    twmain.cm.components.pop(h.id)
    with pytest.raises(KeyError):
        h.label
    with pytest.raises(KeyError):
        h.volume = 0.3
    assert pushes == [] and sent == []


# ---------------------------------------------------------------- commands and handlers

def test_commands(sent):
    h = W.wavedeck()
    h.play(), h.pause(), h.stop(), h.close_stream(), h.seek(), h.seek(12), h.reload()
    cid = h.id
    assert [d for _, d in sent] == [
        {"cid": cid, "method": "play"}, {"cid": cid, "method": "pause"},
        {"cid": cid, "method": "close_stream"}, {"cid": cid, "method": "close_stream"},
        {"cid": cid, "method": "seek", "seconds": 0.0}, {"cid": cid, "method": "seek", "seconds": 12.0},
        {"cid": cid, "method": "reload"}]
    assert {f for f, _ in sent} == {"call_method"}
    with pytest.raises(TypeError):
        h.seek(1, 2)
    with pytest.raises(ValueError):
        h.seek("soon")
    assert len(sent) == 7
    h.send_audio_metadata(44100, 1)
    h.stream_binary(b"\x01\x02")
    assert sent[-2:] == [("audio_metadata", {"sample_rate": 44100, "channels": 1}), ("binary", b"\x01\x02")]
    w = h.stream_writer()
    assert isinstance(w, W.AudioStreamWriter) and w._player is h and h.stream_writer() is not w


def test_handler_registration():
    h = W.wavedeck()
    first, second, cb = (lambda e: 1), (lambda e: 2), (lambda: 0)
    assert h.on_play(first).on_play(second) is h
    assert h.on_pause(cb) is h and h.on_ended(cb) is h and h.on_error(cb) is h and h.on_stream_start(cb) is h
    assert record(h)["handlers"] == {"wavedeck-play": second, "wavedeck-pause": cb, "wavedeck-ended": cb,
                                     "wavedeck-error": cb, "wavedeck-stream-start": cb}
    record(h)["handlers"] = None
    h.on_ended(cb)
    assert record(h)["handlers"] == {"wavedeck-ended": cb}


def test_handlers_on_a_dropped_record(sent):
    h = W.wavedeck()
    twmain.cm.components.pop(h.id)
    assert h.on_play(print) is h
    h.play()
    assert sent == [("call_method", {"cid": h.id, "method": "play"})]


# ---------------------------------------------------------------- stream start

@pytest.mark.parametrize("url, clean", [
    ("`https://x.example/a.pcm`", "https://x.example/a.pcm"),
    ("  https://x.example/a.pcm\n", "https://x.example/a.pcm"),
    ("local.pcm,,", "/tw-file/k/local.pcm"),
    (" `a.pcm`,", "/tw-file/k/a.pcm`"),      # commas go after the backquotes were stripped
    ("``", ""), ("   ", ""), ("", ""),
])
def test_start_stream_cleans_the_url(urls, pushes, sent, url, clean):
    h = W.wavedeck()
    h.start_stream(url)
    assert options(h)["streamUrl"] == clean and options(h)["streamMode"] is True and pushes == [h.id]
    assert sent == [("call_method", {"cid": h.id, "action": "start_stream", "url": clean,
                                     "sample_rate": 48000, "channels": 2})]


def test_start_stream_params_and_real_urls(pushes, sent):
    h = W.wavedeck()
    h.start_stream("https://radio.example/live", 16000, 1, params={})
    assert sent[-1][1] == {"cid": h.id, "action": "start_stream", "url": "https://radio.example/live",
                           "sample_rate": 16000, "channels": 1, "params": {}}
    twmain.cm.components.pop(h.id)
    with pytest.raises(KeyError):
        h.start_stream("x")
    assert len(sent) == 1


@pytest.mark.parametrize("url, kind", [
    ("HTTPS://A.example/x", "http/https"), ("http://a", "http/https"), ("/tmp/a.wav", "file"),
    ("file:///tmp/a.wav", "file"), ("ftp://a/b", "file"), ("a.wav", "file")])
def test_url_type(url, kind):
    assert W.url_type(url) == kind


# ---------------------------------------------------------------- the relay

class FakeResponse:
    def __init__(self, pieces, status=200):
        self.pieces, self.status, self.closed = pieces, status, False

    def raise_for_status(self):
        if self.status >= 400:
            raise OSError(f"HTTP {self.status}")

    def iter_content(self, chunk_size):
        assert chunk_size == 4096
        yield from self.pieces

    def close(self):
        self.closed = True


@pytest.fixture
def fake_requests(monkeypatch):
    calls = []
    mod = types.SimpleNamespace(response=None)

    def get(url, **kwargs):
        calls.append((url, kwargs))
        return mod.response

    mod.get, mod.calls = get, calls
    monkeypatch.setitem(sys.modules, "requests", mod)
    return mod


@pytest.mark.parametrize("pieces, skip, out, progress", [
    ([b"a" * 20, b"b" * 20, b"c" * 20], True, [b"c" * 16], [60]),
    ([b"h" * 44, b"", b"d" * 3], True, [b"d" * 3], [47]),
    ([bytes(range(100)), b"z"], True, [bytes(range(44, 100)), b"z"], [100, 101]),
    ([b"r" * 5, b"", b"s"], False, [b"r" * 5, b"s"], [5, 6]),
])
def test_relay_pieces(sent, fake_requests, pieces, skip, out, progress):
    fake_requests.response = FakeResponse(pieces)
    got, counts = [], []
    h = W.wavedeck()
    assert h.stream_from_url(" u ", 16000, 1, skip, got.append, counts.append) is None
    assert fake_requests.calls == [(" u ", {"stream": True, "timeout": 300, "verify": True})]
    assert sent == [("audio_metadata", {"sample_rate": 16000, "channels": 1})] + [("binary", p) for p in out]
    assert got == out and counts == progress and fake_requests.response.closed


def test_relay_without_frontend_and_on_errors(sent, fake_requests):
    h = W.wavedeck()
    fake_requests.response = FakeResponse([b"x" * 50])
    got = []
    h.stream_from_url("u", push_to_frontend=False, chunk_callback=got.append)
    assert sent == [] and got == [b"x" * 6]
    fake_requests.response = FakeResponse([b"x" * 50], status=404)
    with pytest.raises(OSError, match="404"):
        h.stream_from_url("u", chunk_callback=got.append)
    assert sent == [("audio_metadata", {"sample_rate": 48000, "channels": 2})] and got == [b"x" * 6]
    assert fake_requests.response.closed

    def boom(piece):
        raise ValueError("stop here")

    fake_requests.response = FakeResponse([b"y" * 100, b"y" * 100])
    with pytest.raises(ValueError, match="stop here"):
        h.stream_from_url("u", chunk_callback=boom)
    assert sent[-1] == ("binary", b"y" * 56) and fake_requests.response.closed


@pytest.fixture
def http_body():
    """A local HTTP server answering GET /ok with 10000 bytes (and 404 elsewhere)."""
    body = bytes(i % 251 for i in range(10000))
    with http_files({"ok": body}) as base:
        yield base, body


def test_relay_over_http(sent, http_body):
    requests = pytest.importorskip("requests")
    base, body = http_body
    h = W.wavedeck()
    counts = []
    h.stream_from_url(base + "/ok", progress_callback=counts.append)
    chunks = [d for f, d in sent if f == "binary"]
    assert b"".join(chunks) == body[44:] and len(chunks[0]) == 4096 - 44
    assert all(len(c) <= 4096 for c in chunks) and counts[-1] == len(body)
    with pytest.raises(requests.HTTPError):
        h.stream_from_url(base + "/missing")
