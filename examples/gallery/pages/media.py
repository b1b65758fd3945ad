'''
title: Media
order_name: 6
'''
"""Media widgets: a tone generated in Python and streamed live into a wavedeck player (level
slider, mute switch), its recording saved as WAV and played back, an audio and a video player on
local files, and an upload box that lists what arrived on the server."""
import atexit
import math
import os
import shutil
import struct
import tempfile
import threading
import time
import wave

import tidewell as tw
from tidewell.tw_core.utils import convertPath2Url

HERE = os.path.dirname(os.path.abspath(__file__))
CLIP = os.path.join(HERE, "..", "media", "clip.webm")
RATE = 24000          # frames per second of the live tone (stereo)
PIECE = RATE // 50    # frames in 20 ms
SECONDS = 6           # length of one live run

SECTION = ('<div class="gallery-section" style="margin-bottom: 24px">'
           '<h3 style="margin: 8px 0">{{ data.title }}</h3><div data-content="true"></div></div>')
OUT = '<div class="gallery-out" style="color: #606266; margin: 4px 0 12px">{{ data.text }}</div>'
ROW = '<div style="display: flex; flex-wrap: wrap; gap: 12px; align-items: center; margin: 8px 0" data-content="true"></div>'
ARRIVED = ('<div class="gallery-arrived" style="margin: 8px 0">'
           '<div v-if="!data.items.length" style="color: #909399">nothing has arrived yet</div>'
           '<div v-for="f in data.items" :key="f.id" style="display: flex; gap: 12px; font-size: 14px">'
           '<b>{{ f.name }}</b><span>{{ f.size }} bytes</span>'
           '<code style="color: #909399">id {{ f.id.slice(0, 8) }}…</code></div></div>')

_folder = None
_folder_lock = threading.Lock()


def folder():
    """This process's folder of generated sound files (deleted at exit)."""
    global _folder
    with _folder_lock:
        if _folder is None:
            _folder = tempfile.mkdtemp(prefix="tw-gallery-media-")
            atexit.register(shutil.rmtree, _folder, True)
    return _folder


def chime():
    """A two-second chime as a WAV file, made once per process."""
    path = os.path.join(folder(), "chime.wav")
    if not os.path.exists(path):
        rate = 22050
        frames = bytearray()
        for i in range(2 * rate):
            t = i / rate
            v = sum(math.sin(2 * math.pi * f * t) for f in (523.25, 659.25, 783.99)) / 3
            frames += struct.pack("<h", int(20000 * v * math.exp(-2.2 * t)))
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(bytes(frames))
    return path


def tone_piece(start, level, freq=440.0):
    """20 ms of a stereo tone from frame `start`: the left channel `freq`, the right a fifth up."""
    amp = 30000 * level
    out = []
    for i in range(start, start + PIECE):
        t = i / RATE
        out.append(int(amp * math.sin(2 * math.pi * freq * t)))
        out.append(int(amp * math.sin(2 * math.pi * freq * 1.5 * t)))
    return struct.pack(f"<{len(out)}h", *out)


def section(title):
    return tw.vuetify(SECTION, title=title)


def output(text="nothing yet"):
    return tw.vuetify(OUT, text=text)


def row():
    return tw.vuetify(ROW)


def onPageLoad():
    tw.markdown("## Media\nA tone made in Python streams into the player while it is generated; its "
                "recording becomes a WAV file; local files play in the audio and video players; "
                "uploads arrive on the server.")

    with section("Live stream with a level control"):
        status = output("press Start: six seconds of tone, recorded as it streams")
        live = {"running": False, "level": 0.6, "writer": None}
        deck = tw.wavedeck(stream_mode=True, show_wave=True, minimal=False, label="Live tone",
                           visualizer_color="#409EFF")

        def start(event):
            if live["running"]:
                return
            live["running"] = True
            writer = deck.stream_writer()
            live["writer"] = writer
            writer.configure(RATE, 2)
            fd, path = tempfile.mkstemp(suffix=".wav", dir=folder())
            os.close(fd)
            writer.set_output_file(path)
            status.text = "streaming..."
            began = time.monotonic()
            n = 0
            while live["running"] and n < 50 * SECONDS:
                writer.write(tone_piece(n * PIECE, live["level"]))
                n += 1
                ahead = n * 0.02 - (time.monotonic() - began)
                if ahead > 0.25:          # keep a quarter second ahead of real time
                    time.sleep(ahead - 0.25)
            result = writer.finish()
            live["running"] = False
            status.text = (f"recorded {result['audio_bytes']} bytes at {result['sample_rate']} Hz, "
                           f"{result['channels']} channels; the WAV plays below")
            playback.src = result["audio_path"]

        def stop(event):
            live["running"] = False

        def mute(event):
            if live["writer"] is not None:
                live["writer"].mute = event.value
            status.text = "muted: recording only" if event.value else "listening"

        with row():
            tw.button("Start", type="primary", css_class="gallery-start", onclick=start)
            tw.button("Stop", css_class="gallery-stop", onclick=stop)
            tw.switch(active_text="Mute", inactive_text="Listen", onchange=mute)
        tw.slider("Level", value=60, show_input=True, css_class="gallery-level",
                  onchange=lambda e: live.update(level=max(0, min(100, e.value)) / 100))

    with section("Recording played back"):
        played = output("the recording appears here when a live run ends")
        playback = tw.wavedeck(label="Recording (WAV)", minimal=True)
        playback.on_play(lambda e: setattr(played, "text", f"playing {os.path.basename(e.value.get('src', ''))}"))
        playback.on_ended(lambda: setattr(played, "text", "the recording has ended"))

    with section("Audio and video players"):
        heard = output("a chime, made as a WAV file when the page loads")
        chimes = tw.audio(chime())
        with row():
            tw.button("Play", size="small", onclick=lambda: (chimes.play(), setattr(heard, "text", "play")))
            tw.button("Pause", size="small", onclick=lambda: (chimes.pause(), setattr(heard, "text", "pause")))
            tw.button("From the start", size="small",
                      onclick=lambda: (chimes.seek(0), setattr(heard, "text", "seek to 0")))
        tw.video(convertPath2Url(CLIP), width=480)

    with section("Upload"):
        items = tw.vuetify(ARRIVED, items=[])

        def arrived(event):
            record = event.value
            items.items = items.items + [{"id": record["id"], "name": record["name"], "size": record["size"]}]

        tw.upload(drag=True, multiple=True, onsuccess=arrived)
