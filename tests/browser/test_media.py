"""Media widgets in a real browser (one server and one Chromium for the module; Chromium may
play without a user gesture, to a fake audio output): a PCM stream pushed by the writer and
scheduled gap-free, the gain changed live, chunks cut inside samples, mute and unmute, a remote
WAV relayed (from a local HTTP server), a stream started by URL, an audio player playing a
local file, an upload reaching Python with its server record, an upload over the size limit
refused with 413, and the gallery's media page."""
import json
import os
import shutil
import tempfile

import pytest
from selenium.webdriver.common.by import By

from fakes import http_files

from conftest import ROOT, chrome_options, free_port, run_server, stop_server, texts, wait_until

WAIT = 20
LIMIT = 4000  # bytes of one uploaded file (the server's --upload-max-bytes)

APP = r'''
import json, math, os, struct, wave
import tidewell as tw

def tone(n, level, rate=16000):
    return struct.pack(f"<{n}h", *(int(level * 30000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(n)))

deck = tw.wavedeck(stream_mode=True, label="stream")
state = {}

def start(event):
    w = deck.stream_writer()
    state["w"] = w
    w.configure(16000, 1)
    for _ in range(50):                       # 1 s of tone in 20 ms pieces, faster than real time
        w.write(tone(320, 0.8))
    w.finish()
    out.text = "sent"

def quieter(event):
    w = state["w"]
    deck.volume = 0.25
    for _ in range(50):
        w.write(tone(320, 0.05))
    w.flush()
    out.text = "quieter"

def odd(event):
    # stereo frames cut at awkward places: inside a sample, inside a frame
    data = b"".join(struct.pack("<2h", 1000 + i % 7, -2000 - i % 5) for i in range(6000))
    deck.send_audio_metadata(24000, 2)
    at = 0
    for size in (1001, 3, 2, 2999, 7, 4000, 5, 1):
        deck.stream_binary(data[at:at + size])
        at += size
    deck.stream_binary(data[at:])
    out.text = "odd"

def mute_cycle(event):
    w = deck.stream_writer()
    w.configure(8000, 1)
    for _ in range(20):
        w.write(tone(160, 0.5, 8000))
    w.mute = True                             # the browser's stream is closed
    for _ in range(20):
        w.write(tone(160, 0.5, 8000))         # recorded only
    w.mute = False                            # no new announcement: the last format holds
    for _ in range(50):
        w.write(tone(160, 0.5, 8000))
    w.finish()
    out.text = "cycled"

def short(event):
    deck.send_audio_metadata(8000, 1)
    deck.stream_binary(tone(400, 0.5, 8000))  # 50 ms: less than the player buffers before it starts
    out.text = "short"

def relay(event):
    deck.stream_from_url(os.environ.get("TW_REMOTE", ""), 16000, 1)
    out.text = "relayed"

def by_url(event):
    deck.start_stream(path)

out = tw.vuetify('<div id="out">{{ data.text }}</div>', text="")
tw.vuetify('<div><el-button id="start" \\@click="onserver(\'start\', 1)">start</el-button>'
           '<el-button id="quieter" \\@click="onserver(\'quieter\', 1)">quieter</el-button>'
           '<el-button id="play" \\@click="onserver(\'play\', 1)">play</el-button>'
           '<el-button id="odd" \\@click="onserver(\'odd\', 1)">odd</el-button>'
           '<el-button id="url" \\@click="onserver(\'url\', 1)">url</el-button>'
           '<el-button id="cycle" \\@click="onserver(\'cycle\', 1)">cycle</el-button>'
           '<el-button id="short" \\@click="onserver(\'short\', 1)">short</el-button>'
           '<el-button id="relay" \\@click="onserver(\'relay\', 1)">relay</el-button></div>',
           handlers={"start": start, "quieter": quieter, "play": lambda e: player.play(), "odd": odd,
                     "url": by_url, "cycle": mute_cycle, "short": short, "relay": relay})
deck.on_stream_start(lambda e: setattr(out, "text", "started " + e.value["url"].rsplit("/", 1)[-1]))

path = os.path.join(os.environ.get("TW_MEDIA_DIR", "."), "beep.wav")
if not os.path.exists(path):
    with wave.open(path, "wb") as f:
        f.setnchannels(1); f.setsampwidth(2); f.setframerate(16000); f.writeframes(tone(48000, 0.5))
player = tw.audio(path)

got = tw.vuetify('<div id="got">{{ data.text }}</div>', text="")
def arrived(event):
    got.text = json.dumps(event.value)
tw.upload(onsuccess=arrived)
'''

STREAM = "const e = document.querySelector('.tw-wavedeck'); return e && e.twStream"


@pytest.fixture(scope="module")
def media_dir():
    d = tempfile.mkdtemp(prefix="tw-media-test-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="module")
def remote():
    """A local HTTP server on 127.0.0.1 with a WAV body to relay: 0.5 s of 16 kHz mono."""
    import math
    import struct

    pcm = struct.pack("<8000h", *(int(12000 * math.sin(2 * math.pi * 300 * i / 16000)) for i in range(8000)))
    body = b"RIFF" + b"\0" * 40 + pcm  # the relay drops the first 44 bytes whatever they are
    with http_files({"tone.wav": body}) as base:
        yield base + "/tone.wav"


@pytest.fixture(scope="module")
def server(media_dir, remote):
    app = os.path.join(media_dir, "app.py")
    with open(app, "w") as f:
        f.write(APP.replace('os.environ.get("TW_MEDIA_DIR", ".")', repr(media_dir))
                .replace('os.environ.get("TW_REMOTE", "")', repr(remote)))
    port = free_port()
    proc = run_server(app, port, os.path.join(media_dir, "server.log"), ["--upload-max-bytes", str(LIMIT)])
    yield f"http://127.0.0.1:{port}"
    stop_server(proc)


@pytest.fixture(scope="module")
def driver():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="tw-chrome-")
    options = chrome_options(profile)
    options.add_argument("--autoplay-policy=no-user-gesture-required")
    options.add_argument("--use-fake-ui-for-media-stream")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield d
    d.quit()
    shutil.rmtree(profile, ignore_errors=True)


def page_state(d):
    return f"stream {d.execute_script(STREAM)}; texts {texts(d, '#out, #got')}"


def until(d, cond, what, seconds=WAIT):
    return wait_until(d, cond, what, seconds, page_state)


@pytest.fixture
def page(server, driver):
    driver.get(server)
    until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#start") and d.execute_script(STREAM), "the page")
    return driver


def test_stream_arrives_gap_free_and_gain_changes_live(page):
    page.find_element(By.CSS_SELECTOR, "#start").click()
    until(page, lambda d: texts(d, "#out") == ["sent"], "the stream handler")
    stats = until(page, lambda d: (lambda s: s if s["scheduledFrames"] >= 16000 else None)(d.execute_script(STREAM)),
                  "1 s of samples scheduled")
    assert stats["sampleRate"] == 16000 and stats["channels"] == 1 and stats["live"] is True
    assert stats["frames"] == stats["scheduledFrames"] == 16000 and stats["bytes"] == 32000
    assert stats["gaps"] == 0 and stats["peak"] >= 24000
    assert stats["volume"] == 1
    page.find_element(By.CSS_SELECTOR, "#quieter").click()
    stats = until(page, lambda d: (lambda s: s if s["scheduledFrames"] >= 32000 else None)(d.execute_script(STREAM)),
                  "the quieter second")
    assert stats["peak"] < 24000 * 0.2 and stats["volume"] == 0.25
    assert page.execute_script("return document.querySelector('.tw-wavedeck').textContent").count("Live stream") == 1


def test_chunks_cut_inside_samples_and_frames(page):
    page.find_element(By.CSS_SELECTOR, "#odd").click()
    stats = until(page, lambda d: (lambda s: s if s["scheduledFrames"] >= 6000 else None)(d.execute_script(STREAM)),
                  "6000 frames scheduled")
    assert stats["frames"] == 6000 and stats["bytes"] == 24000 and stats["chunks"] == 9
    assert (stats["sampleRate"], stats["channels"], stats["gaps"]) == (24000, 2, 0)
    assert stats["peak"] == 2004  # the right channel's loudest sample, read whole


def test_playback_resumes_after_mute_in_the_last_format(page):
    page.find_element(By.CSS_SELECTOR, "#cycle").click()
    until(page, lambda d: texts(d, "#out") == ["cycled"], "the mute cycle")
    # before the mute: one chunk of 13 pieces (2080 frames) went out, the 7 pieces buffered
    # after it were discarded by the mute; after it the 50 pieces (8000 frames) play at 8000 Hz
    stats = until(page, lambda d: (lambda s: s if s["scheduledFrames"] >= 10080 else None)(d.execute_script(STREAM)),
                  "the stream after unmuting")
    assert (stats["sampleRate"], stats["channels"], stats["frames"], stats["live"]) == (8000, 1, 10080, True)


def test_a_stream_shorter_than_the_buffer_plays(page):
    page.find_element(By.CSS_SELECTOR, "#short").click()
    stats = until(page, lambda d: (lambda s: s if s["scheduledFrames"] == 400 else None)(d.execute_script(STREAM)),
                  "the short stream scheduled")
    assert stats["live"] is True and stats["gaps"] == 0


def test_remote_audio_relayed_to_the_player(page):
    page.find_element(By.CSS_SELECTOR, "#relay").click()
    until(page, lambda d: texts(d, "#out") == ["relayed"], "the relay")
    stats = until(page, lambda d: (lambda s: s if s["scheduledFrames"] >= 8000 else None)(d.execute_script(STREAM)),
                  "the relayed audio scheduled")
    assert (stats["sampleRate"], stats["channels"], stats["frames"], stats["bytes"]) == (16000, 1, 8000, 16000)
    assert stats["peak"] == 12000


def test_stream_start_by_url(page):
    page.find_element(By.CSS_SELECTOR, "#url").click()
    until(page, lambda d: texts(d, "#out") == ["started beep.wav"], "the stream-start event")
    until(page, lambda d: d.execute_script(
        "const a = document.querySelector('.tw-wavedeck audio');"
        "return a.currentSrc.endsWith('/beep.wav') && !a.paused && a.currentTime > 0.1"), "the stream playing")


def test_audio_player_plays_a_local_file(page):
    src = page.execute_script("return document.querySelector('.tw-audio audio').getAttribute('src')")
    assert src.startswith("/tw-file/") and src.endswith("/beep.wav")
    page.find_element(By.CSS_SELECTOR, "#play").click()
    until(page, lambda d: d.execute_script(
        "const a = document.querySelector('.tw-audio audio'); return !a.paused && a.currentTime > 0.2"),
        "the audio player playing")


def choose_file(d, path):
    d.find_element(By.CSS_SELECTOR, ".el-upload input[type=file]").send_keys(path)


def test_upload_arrives_with_its_server_record(page, media_dir):
    path = os.path.join(media_dir, "notes.txt")
    with open(path, "wb") as f:
        f.write(b"hello from the browser")
    choose_file(page, path)
    until(page, lambda d: texts(d, "#got") != [""], "the upload's server record")
    record = json.loads(texts(page, "#got")[0])
    assert set(record) == {"id", "name", "size", "path"}
    assert record["name"] == "notes.txt" and record["size"] == 22
    assert os.path.basename(record["path"]).startswith(record["id"])
    with open(record["path"], "rb") as f:
        assert f.read() == b"hello from the browser"


def test_upload_over_the_size_limit_is_refused(page, media_dir):
    page.execute_script("""
        window.__statuses = [];
        const send = XMLHttpRequest.prototype.send;
        XMLHttpRequest.prototype.send = function (...a) {
            this.addEventListener('loadend', () => window.__statuses.push(this.status));
            return send.apply(this, a);
        };""")
    path = os.path.join(media_dir, "big.bin")
    with open(path, "wb") as f:
        f.write(b"x" * (LIMIT + 1))
    choose_file(page, path)
    until(page, lambda d: d.execute_script("return window.__statuses"), "the upload's answer")
    assert page.execute_script("return window.__statuses") == [413]
    assert texts(page, "#got") == [""]


GALLERY_MAIN = r'''
import tidewell as tw

tw.vuetify('<div><el-button class="go" \\@click="onserver(\'go\')">media</el-button></div>',
           handlers={"go": lambda: tw.openpage("media")})
'''


def test_gallery_media_page(driver, tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    shutil.copy(os.path.join(ROOT, "examples", "gallery", "pages", "media.py"), pages / "media.py")
    shutil.copytree(os.path.join(ROOT, "examples", "gallery", "media"), tmp_path / "media")
    app = tmp_path / "app.py"
    app.write_text(GALLERY_MAIN)
    port = free_port()
    proc = run_server(app, port, str(tmp_path / "server.log"))
    try:
        driver.get(f"http://127.0.0.1:{port}")
        until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".go"), "the main page")
        driver.find_element(By.CSS_SELECTOR, ".go").click()
        kinds = (".tw-wavedeck", ".tw-audio audio", ".tw-video video", ".el-upload", ".el-slider")
        until(driver, lambda d: all(d.find_elements(By.CSS_SELECTOR, f"#second_media {k}") for k in kinds),
              "every media widget on the page")
        assert not driver.find_elements(By.CSS_SELECTOR, ".tw-error, .tw-error-inline")
        driver.find_element(By.CSS_SELECTOR, "#second_media .gallery-start").click()
        until(driver, lambda d: (d.execute_script(STREAM) or {}).get("scheduledFrames", 0) > 24000,
              "the live tone streaming")
        assert driver.execute_script(
            "return document.querySelector('#second_media .tw-video video').readyState") >= 1
        driver.find_element(By.CSS_SELECTOR, "#second_media .gallery-stop").click()
        until(driver, lambda d: any("recorded" in t for t in texts(d, "#second_media .gallery-out")),
              "the recording", 30)
        src = driver.execute_script(
            "return document.querySelectorAll('#second_media .tw-wavedeck audio')[1].getAttribute('src')")
        assert src.startswith("/tw-file/") and src.endswith(".wav")
        driver.execute_script("document.querySelectorAll('#second_media .tw-wavedeck audio')[1].play()")
        until(driver, lambda d: any(t.startswith("playing ") and t.endswith(".wav")
                                    for t in texts(d, "#second_media .gallery-out")), "the player's play event")
    finally:
        stop_server(proc)
