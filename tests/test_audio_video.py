"""tw_ui.audio and tw_ui.video: the "audio" and "video" records, their `myprops` handles
(src read and written on the live record) and the audio commands.

Records go to the template manager (no client id is set); pushes are counted by replacing
`props.update_cm`, commands by replacing the audio module's `send_message`."""
import importlib
import inspect

import pytest

import tidewell
from fakes import record_sends
from tidewell.tw_core import component as twcomponent, main as twmain, utils as twutils

A = importlib.import_module("tidewell.tw_ui.audio")
V = importlib.import_module("tidewell.tw_ui.video")
WD = importlib.import_module("tidewell.tw_ui.wavedeck")

pytestmark = pytest.mark.usefixtures("clean_manager")


@pytest.fixture
def sent(monkeypatch):
    return record_sends(monkeypatch, A)


@pytest.fixture
def urls(monkeypatch):
    # the audio module imports the conversion from tw_core.utils at call time
    monkeypatch.setattr(twutils, "convertPath2Url", lambda p: f"/tw-file/k/{p}")


def record(h):
    return twmain.cm.components[h.id]


def test_modules():
    assert A.__doc__ and V.__doc__ and tidewell.audio is A.audio and tidewell.video is V.video
    assert A.url_type is WD.url_type
    assert str(inspect.signature(A.audio)) == "(src='', minimal=False, show_wave=False, **kwargs)"
    assert str(inspect.signature(V.video)) == "(src='', **kwargs)"


def test_audio_record(urls, pushes, sent):
    h = A.audio()
    assert record(h)["type"] == "audio" and record(h)["handlers"] is None
    assert record(h)["content"] == {"src": "/tw-file/k/", "options": {"minimal": False, "show_wave": False,
                                                                       "src": "/tw-file/k/"}}
    h = A.audio("a.mp3", True, loop=1)
    opts = record(h)["content"]["options"]
    assert list(opts) == ["loop", "minimal", "show_wave", "src"] and opts["minimal"] is True
    assert record(h)["content"]["src"] is opts["src"]
    assert h.src == "/tw-file/k/a.mp3" == h._myprops__audio
    assert pushes == [] and sent == []


def test_audio_src_assignment(urls, pushes, sent):
    h = A.audio("a.mp3")
    h.src = "b.mp3"
    assert record(h)["content"]["options"]["src"] == "/tw-file/k/b.mp3"
    assert record(h)["content"]["src"] == "/tw-file/k/a.mp3"
    assert h._myprops__audio == "b.mp3" and pushes == [h.id] and sent == []
    assert h.src == "/tw-file/k/b.mp3"
    twmain.cm.components.pop(h.id)
    with pytest.raises(KeyError):
        h.src


def test_audio_commands(sent):
    h = A.audio()
    h.reload(), h.play(), h.pause(), h.stop(), h.seek(), h.seek(12.5)
    assert sent == [("call_method", {"cid": h.id, "method": m, **extra}) for m, extra in [
        ("reload", {}), ("play", {}), ("pause", {}), ("stop", {}), ("seek", {"seconds": 0}),
        ("seek", {"seconds": 12.5})]]
    with pytest.raises(TypeError):
        h.play(1)


def test_video(pushes):
    h = V.video()
    assert record(h)["type"] == "video" and record(h)["content"] == {"src": "", "options": {"src": ""}}
    h = V.video("https://cdn.example/v.mp4", width=640)
    assert record(h)["content"] == {"src": "https://cdn.example/v.mp4",
                                    "options": {"width": 640, "src": "https://cdn.example/v.mp4"}}
    h.src = "clip.mp4"
    assert record(h)["content"]["options"]["src"] == "clip.mp4" == h._myprops__video == h.src
    assert pushes == [h.id]
    with pytest.raises(TypeError):
        V.video("a", "b")


def test_each_call_makes_its_own_class():
    a, b, c = A.audio(), A.audio(), V.video()
    assert type(a) is not type(b) and type(a).__name__ == type(c).__name__ == "myprops"
    assert type(a).__qualname__ == "audio.<locals>.myprops" and type(c).__qualname__ == "video.<locals>.myprops"
    assert type(a).__bases__ == (twcomponent.props,)


@pytest.mark.parametrize("url", ["https://a.example/x.mp3", "http://a/x", "/tw-file/abc/x.wav",
                                 "data:audio/wav;base64,AAAA"])
def test_urls_pass_the_path_conversion_unchanged(url):
    assert twutils.convertPath2Url(url) == url
