// Module tidewell.tw_ui.wavedeck: the audio player with a server-fed PCM stream.
//
// `wavedeck(src="", minimal=True, show_wave=False, stream_mode=False,
// stream_url="", visualizer_type="waveform", visualizer_color="#1976D2",
// onplay=None, onpause=None, onended=None, onerror=None, visible=True,
// **kwargs)` registers one "wavedeck" component ({"src", "options"}) and
// returns its handle, an instance of `WavedeckProps` (a `props` subclass made
// anew on every call):
//
//   handle.src / stream_url / stream_mode / show_wave / volume / minimal / label
//                                   the live options; a write stores and pushes
//   handle.play() / pause() / stop() / seek(s) / reload() / close_stream()
//                                   "call_method" {"cid", "method", ...}
//   handle.start_stream(url, ...)   the browser fetches and plays `url` itself
//   handle.stream_from_url(url, ...) the server relays a remote WAV / PCM body
//   handle.stream_writer()          an AudioStreamWriter over this player
//   handle.on_play(cb) ...          the record's "wavedeck-*" handlers
//
// `AudioStreamWriter` takes 16-bit PCM from a producer thread: it measures the
// peak, records the raw piece, lifts quiet audio by a live gain, and sends
// the buffer as binary frames of 4096 bytes or more; `finish` rewrites the
// recording as a WAV file.  The sample work (peak, gain, clipping, 16-bit
// packing, the WAV header) runs here over the raw buffers.
//
// PCM chunks and "audio_metadata" carry no component id: the front end routes
// them (docs/architecture.md, "Wavedeck streams").
#include "tw/glue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

// ================================================================ sample work

// A bytes-like object's buffer, released at scope end.
struct Buffer {
    Py_buffer view{};
    // PyBUF_SIMPLE asks for one flat run of bytes, which is what data() and size() describe. If
    // the request fails and throws here, no Buffer exists, so the destructor never releases a view
    // that was not acquired.
    explicit Buffer(PyObject *o) { tw::check(PyObject_GetBuffer(o, &view, PyBUF_SIMPLE)); }
    ~Buffer() { PyBuffer_Release(&view); }
    // Two copies would release the same Py_buffer twice, so a Buffer stays in the scope that made
    // it.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    const unsigned char *data() const { return static_cast<const unsigned char *>(view.buf); }
    Py_ssize_t size() const { return view.len; }
};

// Samples are little-endian; on a little-endian machine a sample is a plain
// 16-bit load or store (memcpy: no alignment is assumed), which the compiler
// vectorises.
inline int16_t sample_at(const unsigned char *p, Py_ssize_t i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
#else
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    return static_cast<int16_t>(static_cast<uint16_t>(p[2 * i]) | (static_cast<uint16_t>(p[2 * i + 1]) << 8));
#endif
}

// The counterpart of sample_at. Both must keep the same byte order, because scale_into reads with
// one and writes with the other.
inline void put_sample(unsigned char *p, Py_ssize_t i, int16_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p + 2 * i, &v, 2);
#else
    // Going through the unsigned type gives negative samples a defined bit pattern: -2 becomes
    // 0xfffe and is stored as fe ff.
    const auto u = static_cast<uint16_t>(v);
    p[2 * i] = static_cast<unsigned char>(u & 0xff);
    p[2 * i + 1] = static_cast<unsigned char>(u >> 8);
#endif
}

// A piece of 16-bit samples: its byte length must be even.
Py_ssize_t sample_count(Py_ssize_t bytes) {
    // Four bytes give 2 samples, zero bytes give 0, five bytes raise. Only whole samples are
    // checked here, not whole frames of several channels.
    if (bytes % 2 != 0) tw::raise(PyExc_ValueError, "buffer size must be a multiple of element size");
    return bytes / 2;
}

// The largest absolute sample (-32768 counts as 32768).
long peak_of(const unsigned char *p, Py_ssize_t n) {
    // 32 bits wide so that negating -32768 fits. With no samples the result is 0, which the
    // callers treat as "nothing to scale by".
    int32_t peak = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const int32_t v = sample_at(p, i);
        const int32_t a = v < 0 ? -v : v;
        peak = a > peak ? a : peak;
    }
    return peak;
}

// Every sample times `scale`, clipped to -32767..32767, truncated toward zero.
void scale_into(const unsigned char *src, unsigned char *dst, Py_ssize_t n, double scale) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        // With a scale of 1.5 a sample of 1001 gives 1501.5 and is stored as 1501; with 2.0 a
        // sample of 20000 gives 40000 and is stored as 32767.
        const double v = static_cast<double>(sample_at(src, i)) * scale;
        // The clip has to come before the cast, since converting a double outside the int16_t
        // range is undefined behaviour.
        put_sample(dst, i, static_cast<int16_t>(v > 32767.0 ? 32767.0 : v < -32767.0 ? -32767.0 : v));
    }
}

// Shifts out the low byte first whatever the machine's own byte order, as WAV fields need: 44100
// (0xAC44) is stored as 44 ac 00 00.
void put_u32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

void put_u16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xff);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// A whole number in [lo, hi] for a WAV header field, or ValueError naming it.
unsigned long header_field(PyObject *v, const char *what, unsigned long lo, unsigned long hi) {
    // bool is a subclass of int in Python, so True would otherwise pass as a channel count of 1.
    // Floats are refused too, even whole ones such as 48000.0.
    if (!PyLong_Check(v) || PyBool_Check(v)) tw::raise(PyExc_ValueError, "WAV %s must be an int, not %R", what, v);
    const unsigned long long x = PyLong_AsUnsignedLongLong(v);
    // The all-ones value is both a possible result and the error marker, so PyErr_Occurred
    // decides. A negative or very large int raises OverflowError here, which is cleared and
    // reported as the same ValueError as a failed range check.
    if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        tw::raise(PyExc_ValueError, "WAV %s out of range: %R", what, v);
    }
    if (x < lo || x > hi) tw::raise(PyExc_ValueError, "WAV %s out of range: %R", what, v);
    return static_cast<unsigned long>(x);
}

// The canonical 44-byte PCM WAV file (format 1, 16 bits) around `pcm`, each
// sample scaled first when `scale` is set.
Ref wav_bytes(const Buffer &pcm, PyObject *channels, PyObject *rate, const double *scale) {
    // Every check that can reject the input runs before the output is allocated: channel count,
    // frame rate, even length, total size.
    const unsigned long nch = header_field(channels, "channel count", 1, 65535);
    const unsigned long fr = header_field(rate, "frame rate", 1, 0xffffffffUL);
    const Py_ssize_t n = sample_count(pcm.size());
    // The RIFF size field holds 36 plus the data length in 32 bits, so the data may take at most
    // 4294967295 - 36 = 4294967259 bytes.
    if (pcm.size() > 0xffffffffLL - 36) tw::raise(PyExc_ValueError, "recording too large for a WAV file");
    const auto len = static_cast<uint32_t>(pcm.size());
    // A null source leaves the bytes uninitialised, so the header writes and the body below must
    // together cover all 44 + size bytes. Writing into a bytes object is allowed only now, while
    // nothing else holds it.
    Ref out = tw::steal(PyBytes_FromStringAndSize(nullptr, 44 + pcm.size()));
    auto *p = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(out.get()));
    std::memcpy(p, "RIFF", 4);
    // This field counts everything after its own end, that is the 44 header bytes less the first
    // 8, plus the data: 1000 bytes of PCM give 1036.
    put_u32(p + 4, 36 + len);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    // The length of the format fields that follow, from offset 20 up to the "data" tag at 36.
    put_u32(p + 16, 16);
    put_u16(p + 20, 1);
    put_u16(p + 22, static_cast<uint16_t>(nch));
    put_u32(p + 24, static_cast<uint32_t>(fr));
    // Bytes per second, then bytes per frame: 48000 frames of 2 channels give 192000 and 4.
    put_u32(p + 28, static_cast<uint32_t>(fr * nch * 2));
    put_u16(p + 32, static_cast<uint16_t>(nch * 2));
    put_u16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put_u32(p + 40, len);
    // The scaled path needs no guard for an empty recording because its loop runs zero times. The
    // copy is guarded because an empty buffer may have a null pointer, which memcpy must not be
    // given.
    if (scale != nullptr) {
        scale_into(pcm.data(), p + 44, n, *scale);
    } else if (len > 0) {
        std::memcpy(p + 44, pcm.data(), len);
    }
    return out;
}

// ================================================================ AudioStreamWriter

// The writer's state lives in its instance dict under the field names below.
PyObject *fields_of(PyObject *self) { return tw::getattr(self, "__dict__"_n).release(); }

struct Fields {
    Ref d;
    // fields_of gives up its new reference and steal takes it over, so a Fields object keeps the
    // dict alive for as long as it is used.
    explicit Fields(PyObject *self) : d(tw::steal(fields_of(self))) {}
    // Returns a borrowed reference that lasts only while the dict holds that value. Before
    // replacing the key or calling out to Python, which might replace it, take a Ref::borrow, as
    // write and finish do for the file handle.
    PyObject *operator[](PyObject *key) const {
        PyObject *v = PyDict_GetItemWithError(d, key);
        if (v == nullptr) {
            // A null without an exception means the key is missing, and that becomes an
            // AttributeError naming it. An exception raised by the lookup itself is passed on
            // unchanged.
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, key);
            tw::throw_error();
        }
        return v;
    }
    void set(PyObject *key, tw::Handle v) const { tw::check(PyDict_SetItem(d, key, v)); }
    bool flag(PyObject *key) const { return tw::truthy((*this)[key]); }
    double real(PyObject *key) const {
        const double v = PyFloat_AsDouble((*this)[key]);
        // -1.0 is also a legal value, so only a pending exception marks a failure. whole() does
        // the same with -1.
        if (v == -1.0 && PyErr_Occurred()) tw::throw_error();
        return v;
    }
    // The send buffer as bytes (a bytes-like value stored there by other code is copied).
    Ref buffer() const {
        // The exact type check makes sure that callers receive a real bytes object, on which
        // PyBytes_GET_SIZE and PyBytes_AS_STRING are valid. The usual case costs no copy.
        PyObject *b = (*this)["_pcm_buffer"_n];
        return PyBytes_CheckExact(b) ? Ref::borrow(b) : tw::steal(PyBytes_FromObject(b));
    }
    long whole(PyObject *key) const {
        const long v = PyLong_AsLong((*this)[key]);
        if (v == -1 && PyErr_Occurred()) tw::throw_error();
        return v;
    }
};

Ref empty_bytes() { return tw::steal(PyBytes_FromStringAndSize(nullptr, 0)); }

struct PlayerArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg player{"player"};
};

Ref writer_init(PyObject *, PlayerArgs &a) {
    Ref d = tw::getattr(a.self, "__dict__"_n);
    // Fields raises for a missing key, so each key that the methods read must get its start value
    // here. Buffer size, target peak and the normalise switch have no setter in this class, but
    // they are read again on every write, so a changed attribute takes effect with the next piece.
    tw::update(d, {
                      {"_player"_n, a.player},
                      {"_sample_rate"_n, Py_None},
                      {"_channels"_n, Py_None},
                      {"_configured"_n, Py_False},
                      {"_pcm_buffer"_n, empty_bytes()},
                      {"_buffer_size"_n, tw::integer(4096)},
                      {"_initial_delay_sent"_n, Py_False},
                      {"_stopped"_n, Py_False},
                      {"_mute"_n, Py_False},
                      {"_realtime_normalize"_n, Py_True},
                      {"_target_peak"_n, tw::integer(30000)},
                      {"_max_peak_seen"_n, tw::integer(0)},
                      {"_current_scale"_n, tw::number(1.0)},
                      {"_output_file_handle"_n, Py_None},
                      {"_total_pcm_bytes"_n, tw::integer(0)},
                      {"_max_amplitude"_n, tw::integer(0)},
                      {"_pending_output_file"_n, Py_None},
                  });
    return tw::none();
}

struct ConfigureArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg sample_rate{"sample_rate"};
    tw::Arg channels{"channels"};
};

Ref configure(PyObject *, ConfigureArgs &a) {
    Fields f(a.self);
    // The values are stored as given; header_field checks them when finish builds the WAV header.
    f.set("_sample_rate"_n, a.sample_rate);
    f.set("_channels"_n, a.channels);
    // The format has to reach the browser before any chunk, since chunks carry none. The
    // configured flag is set only afterwards, so if this call throws on first use, write goes on
    // refusing pieces.
    tw::call_method(f["_player"_n], "send_audio_metadata"_n, a.sample_rate, a.channels);
    f.set("_configured"_n, Py_True);
    return tw::none();
}

Ref get_stopped(PyObject *, tw::SelfArgs &a) { return Ref::borrow(Fields(a.self)["_stopped"_n]); }
Ref get_configured(PyObject *, tw::SelfArgs &a) { return Ref::borrow(Fields(a.self)["_configured"_n]); }
Ref get_mute(PyObject *, tw::SelfArgs &a) { return Ref::borrow(Fields(a.self)["_mute"_n]); }
Ref get_sample_rate(PyObject *, tw::SelfArgs &a) { return Ref::borrow(Fields(a.self)["_sample_rate"_n]); }
Ref get_channels(PyObject *, tw::SelfArgs &a) { return Ref::borrow(Fields(a.self)["_channels"_n]); }

// Muting discards the buffered audio and closes the browser's stream once;
// unmuting sends nothing (the next pieces go out in the format announced last).
Ref set_mute(PyObject *, ui::SetterArgs &a) {
    Fields f(a.self);
    const bool muted = tw::truthy(a.value);
    // The earlier state is read before it is overwritten; otherwise the test below could not tell
    // a first mute from a repeated one, and each repeat would close the stream again.
    const bool was = f.flag("_mute"_n);
    f.set("_mute"_n, tw::boolean(muted));
    if (muted && !was) {
        // Without this, audio buffered before the mute would be sent by the next flush or after
        // unmuting.
        f.set("_pcm_buffer"_n, empty_bytes());
        tw::call_method(f["_player"_n], "stop"_n);
    }
    return tw::none();
}

// Shared by flush, write and finish. It sends whatever is buffered as one chunk, however short,
// and does nothing for an empty buffer or a stopped writer.
Ref flush_fields(const Fields &f) {
    Ref chunk = f.buffer();
    if (PyBytes_GET_SIZE(chunk.get()) == 0 || f.flag("_stopped"_n)) return tw::none();
    // Sending comes before clearing: if the player's call throws, the audio stays in the buffer
    // and goes out with a later flush.
    tw::call_method(f["_player"_n], "stream_binary"_n, chunk);
    f.set("_pcm_buffer"_n, empty_bytes());
    return tw::none();
}

Ref flush(PyObject *, tw::SelfArgs &a) { return flush_fields(Fields(a.self)); }

struct PieceArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg pcm_data{"pcm_data"};
};

Ref write(PyObject *fn, PieceArgs &a) {
    Fields f(a.self);
    // Tested before the configured flag, so a producer that keeps writing after stop gets no
    // error, even if configure was never called.
    if (f.flag("_stopped"_n)) return tw::none();
    if (!f.flag("_configured"_n)) {
        // (PyErr_Format takes ASCII formats only)
        PyErr_SetObject(PyExc_RuntimeError,
                        tw::str("AudioStreamWriter 未配置，请先调用 configure(sample_rate, channels)").get());
        tw::throw_error();
    }

    // Holds the producer's memory until write returns, so the pointer stays valid across the
    // Python calls below.
    const Buffer piece(a.pcm_data);
    // An odd-sized piece raises here, before the peak, the recording or the buffer has changed.
    const Py_ssize_t n = sample_count(piece.size());
    const long peak = peak_of(piece.data(), n);
    // This peak covers every accepted piece, muted ones included, and is taken before any gain,
    // because finish uses it to normalise the raw recording. _max_peak_seen is separate: it
    // follows only pieces that reach the live gain.
    if (n > 0 && peak > f.whole("_max_amplitude"_n)) f.set("_max_amplitude"_n, tw::integer(peak));

    PyObject *file = f["_output_file_handle"_n];
    if (file != Py_None) {
        // Owns a reference during the call, since the file's write runs Python code that could
        // replace the field.
        Ref keep = Ref::borrow(file);
        // The raw piece is recorded, not the lifted one, so the live gain never ends up in the WAV
        // file.
        tw::call_method(keep, "write"_n, a.pcm_data);
        // Counted only after the write has returned, so a piece whose write threw is not in the
        // total. The total is a Python int and cannot overflow.
        Ref total = tw::steal(PyNumber_Add(f["_total_pcm_bytes"_n], tw::integer(piece.size()).get()));
        f.set("_total_pcm_bytes"_n, total);
    }
    // Placed after the recording and before the gain: a muted piece is still measured and
    // recorded, but it moves neither the gain nor the send buffer.
    if (f.flag("_mute"_n)) return tw::none();

    // Live gain: only ever lifts, towards the target over the loudest piece so far.
    double scale = 1.0;
    bool gained = false;
    if (f.flag("_realtime_normalize"_n) && n > 0) {
        long seen = f.whole("_max_peak_seen"_n);
        // The peak seen only grows, so one loud piece lowers the target gain for the rest of the
        // writer's life.
        if (peak > seen) {
            seen = peak;
            f.set("_max_peak_seen"_n, tw::integer(seen));
        }
        if (seen > 0) {
            // Peaks under 1000 count as 1000, so near-silence cannot ask for a huge gain: with the
            // default target of 30000 the ratio is at most 30. A seen peak of 0 skips the step and
            // leaves the gain as it was.
            const double target = f.real("_target_peak"_n) / static_cast<double>(seen < 1000 ? 1000 : seen);
            // Each piece moves the gain a twentieth of the way to the target. From 1.0 with a peak
            // of 10000 the target is 3.0, so the gain becomes 0.95 + 0.15 = 1.10, then 1.195. The
            // step is per piece, not per second, so shorter pieces adapt faster.
            double current = 0.95 * f.real("_current_scale"_n) + 0.05 * target;
            // The capped value is the one stored, so the gain starts falling from 2.0 as soon as
            // loud audio arrives: a target of 1.0 gives 1.95 for the next piece.
            if (current > 2.0) current = 2.0;
            f.set("_current_scale"_n, tw::number(current));
            // A gain below 1.0 is remembered for the smoothing but not applied. For a first peak
            // of 32768 the target is about 0.916 and the gain about 0.996, and the piece is copied
            // unchanged.
            if (current > 1.0) {
                scale = current;
                gained = true;
            }
        }
    }

    Ref old = f.buffer();
    const Py_ssize_t had = PyBytes_GET_SIZE(old.get());
    // A new object is built for every piece, because the old bytes may be held elsewhere, for
    // example by whoever received them in stream_binary, and must not change.
    Ref joined = tw::steal(PyBytes_FromStringAndSize(nullptr, had + piece.size()));
    auto *out = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(joined.get()));
    std::memcpy(out, PyBytes_AS_STRING(old.get()), static_cast<size_t>(had));
    if (gained) {
        scale_into(piece.data(), out + had, n, scale);
    } else if (piece.size() > 0) {
        std::memcpy(out + had, piece.data(), static_cast<size_t>(piece.size()));
    }
    // Stored before the pause and the send, so the piece is already in the buffer if either of
    // them throws.
    f.set("_pcm_buffer"_n, joined);

    // Happens once per writer, at the first unmuted piece, and blocks the producer thread for 80
    // ms. Muting and unmuting do not bring the pause back.
    if (!f.flag("_initial_delay_sent"_n)) {
        // A short head start for the browser's player before the first chunk.
        tw::call_method(tw::fn_global(fn, "time"_n), "sleep"_n, tw::number(0.08).get());
        f.set("_initial_delay_sent"_n, Py_True);
    }
    // The whole buffer goes out, not a 4096-byte cut of it: pieces of 1920 bytes fill it to 1920,
    // 3840 and 5760, and the third write sends all 5760 as one chunk.
    if (PyBytes_GET_SIZE(joined.get()) >= f.whole("_buffer_size"_n)) flush_fields(f);
    return tw::none();
}

// Unsent audio is dropped, and no method clears the flag again. An open recording is left alone:
// finish still closes it and writes the WAV file.
Ref stop_writer(PyObject *, tw::SelfArgs &a) {
    Fields f(a.self);
    f.set("_stopped"_n, Py_True);
    f.set("_pcm_buffer"_n, empty_bytes());
    return tw::none();
}

// open(path, mode) through the module's globals (the builtin unless replaced).
Ref open_file(PyObject *fn, tw::Handle path, const char *mode) {
    return tw::call(tw::fn_global(fn, "open"_n), path, tw::str(mode));
}

Ref read_all(PyObject *fn, tw::Handle path) {
    Ref file = open_file(fn, path, "rb");
    // Declared outside the lambda so that the result outlives it; the file is closed before the
    // data is returned.
    Ref data;
    tw::try_finally([&] { data = tw::call_method(file, "read"_n); }, [&] { tw::call_method(file, "close"_n); });
    return data;
}

void write_all(PyObject *fn, tw::Handle path, tw::Handle data) {
    Ref file = open_file(fn, path, "wb");
    tw::try_finally([&] { tw::call_method(file, "write"_n, data); }, [&] { tw::call_method(file, "close"_n); });
}

struct FinishArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg output_file{"output_file", nullptr};
    tw::Arg normalize{"normalize", true};
    tw::Arg normalize_target{"normalize_target", 30000};
};

// The recording is read from the file this call closed (never from an
// unrelated file at the output path), and a second finish, which closes no
// recording, leaves the finished WAV as it is.
Ref finish(PyObject *fn, FinishArgs &a) {
    Fields f(a.self);
    // Sends the tail that never reached the buffer size. After stop, or while muted with an empty
    // buffer, this does nothing.
    flush_fields(f);
    // Stays empty when no recording is open, and the test further down then skips the WAV step.
    Ref recorded;  // path of the recording file closed now
    Ref file = Ref::borrow(f["_output_file_handle"_n]);
    if (!file.is_none()) {
        // A file made by open carries its path as "name". An object without that attribute leaves
        // `recorded` empty, so there is nothing to read back.
        recorded = tw::getattr_opt(file, "name"_n);
        // Cleared before the close, so a later finish finds no recording even if the close throws.
        f.set("_output_file_handle"_n, Py_None);
        // Closing writes out what the file object still buffers; reading the path back before this
        // could miss the end of the recording.
        tw::call_method(file, "close"_n);
    }
    // An explicit path wins over the one given to set_output_file. If both are empty no WAV is
    // written, but the dict is still returned.
    Ref out = tw::truthy(a.output_file) ? a.output_file.ref() : Ref::borrow(f["_pending_output_file"_n]);
    Ref total = Ref::borrow(f["_total_pcm_bytes"_n]);
    const bool any =
        tw::truthy(total) && tw::truthy(tw::steal(PyObject_RichCompare(total, tw::integer(0).get(), Py_GT)));
    if (tw::truthy(out) && recorded && any) {
        // The recording is read completely into memory before anything is written, because the
        // output path is often the recording's own path and opening it for writing empties it.
        Ref raw = read_all(fn, recorded);
        const Buffer pcm(raw);
        const long amplitude = f.whole("_max_amplitude"_n);
        Ref wav;
        if (tw::truthy(a.normalize) && amplitude > 0) {
            // Unlike the live gain this factor has no cap and may also lower the level: a peak of
            // 12000 gives 30000 / 12000 = 2.5, and a peak of 32768 gives about 0.916.
            Ref ratio = tw::steal(PyNumber_TrueDivide(a.normalize_target, tw::integer(amplitude).get()));
            const double scale = PyFloat_AsDouble(ratio);
            if (scale == -1.0 && PyErr_Occurred()) tw::throw_error();
            wav = wav_bytes(pcm, f["_channels"_n], f["_sample_rate"_n], &scale);
        } else {
            wav = wav_bytes(pcm, f["_channels"_n], f["_sample_rate"_n], nullptr);
        }
        // With the same path the raw PCM is replaced by the WAV file; with a different one the raw
        // recording stays where it is.
        write_all(fn, out, wav);
    }
    // "audio_bytes" counts the raw PCM without the 44-byte header: 384000 bytes at 48000 Hz in
    // stereo are 2 seconds.
    return tw::dict({
        {"audio_path"_n, out},
        {"sample_rate"_n, f["_sample_rate"_n]},
        {"channels"_n, f["_channels"_n]},
        {"audio_bytes"_n, total},
    });
}

struct OutputArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg output_file{"output_file"};
};

Ref set_output_file(PyObject *fn, OutputArgs &a) {
    Fields f(a.self);
    // An empty path only forgets the pending name; a recording that is already open keeps running
    // until finish closes it.
    f.set("_pending_output_file"_n, a.output_file);
    if (!tw::truthy(a.output_file)) return tw::none();
    // The new file is opened before the old one is let go, so if open throws, the handle field
    // still holds the earlier file.
    Ref file = open_file(fn, a.output_file, "wb");
    Ref previous = Ref::borrow(f["_output_file_handle"_n]);
    // The handle is swapped before the earlier file is closed, so the field never names a closed
    // file, even if that close throws.
    f.set("_output_file_handle"_n, file);
    if (!previous.is_none()) tw::call_method(previous, "close"_n);
    return tw::none();
}

Ref make_writer_class(PyObject *m) {
    const char *cls = "AudioStreamWriter";
    const tw::FnDef methods[] = {
        tw::fn<writer_init>("__init__", "A writer over the player handle `player`."),
        tw::fn<configure>("configure",
                          "Announce the format (16-bit PCM, `sample_rate` frames per second,\n"
                          "`channels` interleaved) to the browser."),
        tw::fn<write>("write",
                      "Take one piece of 16-bit little-endian PCM: measure, record, lift by the\n"
                      "live gain unless muted, and send once 4096 bytes are buffered."),
        tw::fn<flush>("flush", "Send the buffered audio now as one chunk."),
        tw::fn<stop_writer>("stop", "Stop for good: later pieces are neither recorded nor sent."),
        tw::fn<finish>("finish",
                       "Send the rest, close the recording and rewrite it as a 16-bit WAV file\n"
                       "(peak-normalised to `normalize_target` when `normalize`); returns\n"
                       "{\"audio_path\", \"sample_rate\", \"channels\", \"audio_bytes\"}."),
        tw::fn<set_output_file>("set_output_file", "Record the raw PCM into `output_file` from now on."),
    };
    Ref ns = tw::method_namespace(m, cls, methods);
    // Only mute gets a setter; the other values change through configure and stop.
    tw::update(
        ns,
        {
            {"stopped"_n, tw::make_property(m, cls, tw::fn<get_stopped>("stopped", "True once `stop` was called."))},
            {"configured"_n,
             tw::make_property(m, cls, tw::fn<get_configured>("configured", "True once `configure` was called."))},
            {"mute"_n, tw::make_property(m, cls, tw::fn<get_mute>("mute", "Live listening off (recording goes on)."),
                                         tw::fn<set_mute>("mute"))},
            {"sample_rate"_n,
             tw::make_property(m, cls, tw::fn<get_sample_rate>("sample_rate", "The configured sample rate."))},
            {"channels"_n,
             tw::make_property(m, cls, tw::fn<get_channels>("channels", "The configured channel count."))},
        });
    return tw::make_class(m, cls,
                          "Pushes 16-bit PCM from a producer thread to a wavedeck player, with live gain,\n"
                          "mute, and a recording rewritten as WAV by `finish`.",
                          ns);
}

// ================================================================ the player handle

// convertPath2Url(v) when v is true, else "".
Ref converted(PyObject *fn, tw::Handle v) {
    // None and "" both become "", so convertPath2Url is called only with a real value.
    if (!tw::truthy(v)) return Ref::borrow(""_n);
    return tw::call(tw::fn_global(fn, "convertPath2Url"_n), v);
}

Ref init_handle(PyObject *fn, ui::RecordArgs &a) {
    // This is the name Python gives a private attribute __audio of a class called WavedeckProps.
    // get_src and set_src use the same spelling, so all three must change together.
    ui::init_handle(fn, a.self, a.res, "_WavedeckProps__audio"_n);
    return tw::none();
}

// Looks the options up anew on every call, so a getter shows the current state of the record. The
// default applies only when the key is missing.
Ref option_or(PyObject *fn, PyObject *self, PyObject *key, PyObject *dflt) {
    Ref options = ui::live_options(fn, self);
    Ref v = tw::mapping_get(options, key);
    return v ? v : Ref::borrow(dflt);
}

Ref get_src(PyObject *fn, tw::SelfArgs &a) {
    Ref v = option_or(fn, a.self, "src"_n, ""_n);
    // Reading src also refreshes the private attribute from the options, which brings it up to
    // date after setSrc, since that method writes the options alone.
    tw::setattr(a.self, "_WavedeckProps__audio"_n, v);
    return tw::getattr(a.self, "_WavedeckProps__audio"_n);
}

Ref set_src(PyObject *fn, ui::SetterArgs &a) {
    ui::write_src(fn, a.self, converted(fn, a.value), "_WavedeckProps__audio"_n, a.value);
    // The reload goes last, so that the player loads the new source and not the earlier one.
    ui::send_method(fn, a.self, "reload"_n);
    return tw::none();
}

Ref get_stream_url(PyObject *fn, tw::SelfArgs &a) { return option_or(fn, a.self, "streamUrl"_n, ""_n); }

Ref set_stream_url(PyObject *fn, ui::SetterArgs &a) {
    Ref url = converted(fn, a.value);
    // Only the URL changes here: the streaming flag stays as it is and no command is sent.
    // start_stream is the call that sets both and starts playback.
    tw::setitem(ui::live_options(fn, a.self), "streamUrl"_n, url);
    tw::call_method(a.self, "update_cm"_n);
    return tw::none();
}

// The options stored unchanged: streamMode, showWave, minimal, label.
template <int K>
PyObject *plain_key() {
    // The number K chooses the option; the getter and setter of one property must use the same K
    // in handle_namespace, or one would read a key that the other never writes.
    if constexpr (K == 0) return "streamMode"_n;
    if constexpr (K == 1) return "showWave"_n;
    if constexpr (K == 2) return "minimal"_n;
    return "label"_n;
}

template <int K>
PyObject *plain_default() {
    // Used when the options lack the key. The values match the defaults of the wavedeck()
    // arguments.
    if constexpr (K == 0 || K == 1) return Py_False;
    if constexpr (K == 2) return Py_True;
    return ""_n;
}

template <int K>
Ref get_plain(PyObject *fn, tw::SelfArgs &a) {
    return option_or(fn, a.self, plain_key<K>(), plain_default<K>());
}

template <int K>
Ref set_plain(PyObject *fn, ui::SetterArgs &a) {
    // Stored without conversion, so a property reads back the same object that was assigned.
    tw::setitem(ui::live_options(fn, a.self), plain_key<K>(), a.value);
    tw::call_method(a.self, "update_cm"_n);
    return tw::none();
}

Ref get_volume(PyObject *fn, tw::SelfArgs &a) {
    Ref options = ui::live_options(fn, a.self);
    Ref v = tw::mapping_get(options, "volume"_n);
    return v ? v : tw::number(1.0);
}

Ref set_volume(PyObject *fn, ui::SetterArgs &a) {
    // Converted first, so a value that is not a number throws before anything is stored or sent.
    // An int 1 is stored as 1.0, and the range is not limited here.
    Ref volume = tw::steal(PyNumber_Float(a.value));
    tw::setitem(ui::live_options(fn, a.self), "volume"_n, volume);
    tw::call_method(a.self, "update_cm"_n);
    // The volume travels twice, as an option in the record, which get_volume reads back, and as a
    // direct command to the player.
    ui::send_method(fn, a.self, "setVolume"_n, {{"volume"_n, volume}});
    return tw::none();
}

Ref play(PyObject *fn, tw::SelfArgs &a) {
    ui::send_method(fn, a.self, "play"_n);
    return tw::none();
}

Ref pause(PyObject *fn, tw::SelfArgs &a) {
    ui::send_method(fn, a.self, "pause"_n);
    return tw::none();
}

// The writer stops the browser's stream through this, so it is "close_stream".
Ref stop(PyObject *fn, tw::SelfArgs &a) {
    ui::send_method(fn, a.self, "close_stream"_n);
    return tw::none();
}

struct SeekArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg seconds{"seconds", 0};
};

Ref seek(PyObject *fn, SeekArgs &a) {
    // Whole numbers are sent as floats: seek(90) sends 90.0, and seek() goes to 0.0.
    Ref seconds = tw::steal(PyNumber_Float(a.seconds));
    ui::send_method(fn, a.self, "seek"_n, {{"seconds"_n, seconds}});
    return tw::none();
}

Ref reload(PyObject *fn, tw::SelfArgs &a) {
    ui::send_method(fn, a.self, "reload"_n);
    return tw::none();
}

struct SrcArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg src{"src"};
};

Ref set_src_keep(PyObject *fn, SrcArgs &a) {
    Ref url = converted(fn, a.src);
    // Writes the options directly and, unlike the src property, does not set the private
    // attribute; get_src does that on the next read.
    tw::setitem(ui::live_options(fn, a.self), "src"_n, url);
    tw::call_method(a.self, "update_cm"_n);
    ui::send_method(fn, a.self, "reload"_n);
    return tw::none();
}

// A URL as a script may write it: spaces around, between backquotes, commas after.
Ref cleaned_url(tw::Handle url) {
    Ref text = tw::str_of(url);
    text = tw::call_method(text, "strip"_n);
    text = tw::call_method(text, "strip"_n, "`"_n);
    return tw::call_method(text, "rstrip"_n, ","_n);
}

struct StartArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg url{"url"};
    tw::Arg sample_rate{"sample_rate", 48000};
    tw::Arg channels{"channels", 2};
    tw::Arg params{"params", nullptr};
};

Ref start_stream(PyObject *fn, StartArgs &a) {
    Ref clean = cleaned_url(a.url);
    Ref url = converted(fn, clean);
    Ref options = ui::live_options(fn, a.self);
    tw::setitem(options, "streamUrl"_n, url);
    tw::setitem(options, "streamMode"_n, Py_True);
    // The record is pushed before the command, so it already names the stream and the streaming
    // mode when the start message goes out.
    tw::call_method(a.self, "update_cm"_n);
    // Built by hand instead of through send_method because this message names its command under
    // "action".
    Ref payload = tw::dict({
        {"cid"_n, tw::getattr(a.self, "id"_n)},
        {"action"_n, "start_stream"_n},
        {"url"_n, url},
        {"sample_rate"_n, a.sample_rate},
        {"channels"_n, a.channels},
    });
    // "params" is left out of the message when it is None; an empty dict is still sent.
    if (!a.params.is_none()) tw::setitem(payload, "params"_n, a.params);
    tw::call(tw::fn_global(fn, "send_message"_n), "call_method"_n, payload);
    return tw::none();
}

Ref close_stream(PyObject *fn, tw::SelfArgs &a) {
    ui::send_method(fn, a.self, "close_stream"_n);
    return tw::none();
}

struct DataArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg data{"data"};
};

Ref stream_binary(PyObject *fn, DataArgs &a) {
    // Nothing is added to the data, neither an id nor a format, so send_audio_metadata has to come
    // before the first chunk. AudioStreamWriter sends its buffer through this method.
    tw::call(tw::fn_global(fn, "send_binary_message"_n), a.data);
    return tw::none();
}

struct MetadataArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg sample_rate{"sample_rate"};
    tw::Arg channels{"channels"};
};

Ref metadata_payload(tw::Handle rate, tw::Handle channels) {
    // Shared by send_audio_metadata and stream_from_url, so both announce a stream with the same
    // keys.
    return tw::dict({{"sample_rate"_n, rate}, {"channels"_n, channels}});
}

Ref send_audio_metadata(PyObject *fn, MetadataArgs &a) {
    tw::call(tw::fn_global(fn, "send_message"_n), "audio_metadata"_n, metadata_payload(a.sample_rate, a.channels));
    return tw::none();
}

// Each call gives a new writer with its own buffer, gain, mute state and recording.
Ref stream_writer(PyObject *fn, tw::SelfArgs &a) { return tw::call(tw::fn_global(fn, "AudioStreamWriter"_n), a.self); }

struct RelayArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg url{"url"};
    tw::Arg sample_rate{"sample_rate", 48000};
    tw::Arg channels{"channels", 2};
    tw::Arg skip_wav_header{"skip_wav_header", true};
    tw::Arg chunk_callback{"chunk_callback", nullptr};
    tw::Arg progress_callback{"progress_callback", nullptr};
    tw::Arg push_to_frontend{"push_to_frontend", true};
};

// Relays a remote WAV (its 44-byte header dropped) or raw PCM body to the
// browser, piece by piece as it downloads; TLS certificates are verified.
Ref stream_from_url(PyObject *fn, RelayArgs &a) {
    // Imported on use, so only a relay needs the requests package.
    Ref requests = tw::import("requests");
    const bool push = tw::truthy(a.push_to_frontend);
    // The announced format comes from the arguments. The dropped WAV header is never parsed, so
    // the caller must pass the real rate and channel count.
    if (push)
        tw::call(tw::fn_global(fn, "send_message"_n), "audio_metadata"_n, metadata_payload(a.sample_rate, a.channels));
    // With stream=True the body is fetched as it is consumed and not held in memory as a whole. In
    // requests the timeout limits the connection and each wait for data, not the length of the
    // whole download.
    Ref response = tw::call_kw(tw::getattr(requests, "get"_n), {a.url},
                               {{"stream"_n, Py_True}, {"timeout"_n, tw::integer(300)}, {"verify"_n, Py_True}});
    tw::try_finally(
        [&] {
            // Checked inside the guarded part, so that the response is closed for an HTTP error
            // status too.
            tw::call_method(response, "raise_for_status"_n);
            Py_ssize_t skip = tw::truthy(a.skip_wav_header) ? 44 : 0;
            long long received = 0;
            const bool chunk_cb = tw::truthy(a.chunk_callback), progress_cb = tw::truthy(a.progress_callback);
            Ref pieces =
                tw::call_kw(tw::getattr(response, "iter_content"_n), {}, {{"chunk_size"_n, tw::integer(4096)}});
            Ref it = tw::steal(PyObject_GetIter(pieces));
            while (PyObject *raw = PyIter_Next(it)) {
                Ref piece(raw);
                const Py_ssize_t len = tw::size(piece);
                if (len == 0) continue;
                // Counts every downloaded byte, header included, so a first piece of 4096 bytes
                // reports 4096 as progress although only 4052 bytes of audio are passed on.
                received += len;
                if (skip > 0) {
                    // The header may arrive in several pieces. With two pieces of 30 bytes the
                    // first leaves 14 to skip and triggers no callback; the second passes on its
                    // last 16 bytes and reports 60.
                    if (len <= skip) {
                        skip -= len;
                        continue;
                    }
                    piece = tw::steal(PySequence_GetSlice(piece, skip, len));
                    skip = 0;
                }
                // Browser first, then the chunk callback, then progress, all on the calling
                // thread: a slow callback delays the download, and one that throws ends the relay.
                if (push) tw::call(tw::fn_global(fn, "send_binary_message"_n), piece);
                if (chunk_cb) tw::call(a.chunk_callback, piece);
                if (progress_cb) tw::call(a.progress_callback, tw::integer(received));
            }
            // PyIter_Next returns null both at the end and on an error, so without this check a
            // broken download would look like a finished one.
            if (PyErr_Occurred()) tw::throw_error();
        },
        [&] { tw::call_method(response, "close"_n); });
    return tw::none();
}

struct CallbackArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg callback{"callback"};
};

// record["handlers"][event] = callback (a new dict first when the record has
// none); a record that is gone changes nothing.  Returns the handle.
Ref register_handler(PyObject *fn, CallbackArgs &a, PyObject *event) {
    // The record is looked up by id at every call, not kept in the handle, so a component that has
    // been removed is noticed.
    Ref manager = tw::call(tw::fn_global(fn, "getcm"_n));
    Ref record = tw::call_method(tw::getattr(manager, "components"_n), "get"_n, tw::getattr(a.self, "id"_n));
    if (!record.is_none()) {
        Ref handlers = tw::mapping_get(record, "handlers"_n);
        if (!handlers || handlers.is_none()) {
            handlers = tw::dict();
            // The new dict is put into the record first; a callback added to an unattached dict
            // would be lost.
            tw::setitem(record, "handlers"_n, handlers);
        }
        // One callback per event: registering again replaces the earlier one.
        tw::setitem(handlers, event, a.callback);
    }
    // Returning the handle allows chains such as handle.on_play(f).on_ended(g).
    return a.self.ref();
}

// The first four event names must match those in wavedeck()'s table, where onplay, onpause,
// onended and onerror fill the same slots. The stream start event has no such argument and is set
// only here.
Ref on_play(PyObject *fn, CallbackArgs &a) { return register_handler(fn, a, "wavedeck-play"_n); }
Ref on_pause(PyObject *fn, CallbackArgs &a) { return register_handler(fn, a, "wavedeck-pause"_n); }
Ref on_ended(PyObject *fn, CallbackArgs &a) { return register_handler(fn, a, "wavedeck-ended"_n); }
Ref on_error(PyObject *fn, CallbackArgs &a) { return register_handler(fn, a, "wavedeck-error"_n); }
Ref on_stream_start(PyObject *fn, CallbackArgs &a) { return register_handler(fn, a, "wavedeck-stream-start"_n); }

// The class body of WavedeckProps, made once; each wavedeck() call makes a
// class of its own from it.
Ref handle_namespace(PyObject *m) {
    // The name Python would give a class defined inside the function wavedeck; the same string is
    // passed to local_handle when a handle is made.
    const char *cls = "wavedeck.<locals>.WavedeckProps";
    const tw::FnDef methods[] = {
        tw::fn<init_handle>("__init__"),
        tw::fn<play>("play", "Start playback."),
        tw::fn<pause>("pause", "Pause playback."),
        tw::fn<stop>("stop", "Close the browser's stream (method \"close_stream\")."),
        tw::fn<seek>("seek", "Jump to `seconds`."),
        tw::fn<reload>("reload", "Load the source again."),
        tw::fn<set_src_keep>("setSrc", "Set the source (path or URL) and reload."),
        tw::fn<start_stream>("start_stream",
                             "Mark the player as streaming and let the browser fetch and play\n"
                             "`url` itself."),
        tw::fn<close_stream>("close_stream", "Close the browser's stream."),
        tw::fn<stream_binary>("stream_binary", "Send one PCM chunk as a binary frame."),
        tw::fn<send_audio_metadata>("send_audio_metadata", "Announce the PCM format of the chunks that follow."),
        tw::fn<stream_writer>("stream_writer", "A new AudioStreamWriter into this player."),
        tw::fn<stream_from_url>("stream_from_url",
                                "Relay the remote WAV or raw PCM at `url` to the player, chunk\n"
                                "by chunk while it downloads (blocks until the end)."),
        tw::fn<on_play>("on_play", "Call `callback` on \"wavedeck-play\"; returns the handle."),
        tw::fn<on_pause>("on_pause", "Call `callback` on \"wavedeck-pause\"; returns the handle."),
        tw::fn<on_ended>("on_ended", "Call `callback` on \"wavedeck-ended\"; returns the handle."),
        tw::fn<on_error>("on_error", "Call `callback` on \"wavedeck-error\"; returns the handle."),
        tw::fn<on_stream_start>("on_stream_start", "Call `callback` on \"wavedeck-stream-start\"; returns the handle."),
    };
    Ref ns = tw::method_namespace(m, cls, methods);
    auto prop = [&](const tw::FnDef &get, const tw::FnDef &set) { return tw::make_property(m, cls, get, set); };
    tw::update(
        ns, {
                {"src"_n, prop(tw::fn<get_src>("src",
                                               "The player's source URL; assigning a path or URL\n"
                                               "converts it, pushes the record and reloads the player."),
                               tw::fn<set_src>("src"))},
                {"stream_url"_n, prop(tw::fn<get_stream_url>("stream_url", "The stream URL (option \"streamUrl\")."),
                                      tw::fn<set_stream_url>("stream_url"))},
                {"stream_mode"_n,
                 prop(tw::fn<get_plain<0>>("stream_mode", "Whether the player plays the server-fed stream."),
                      tw::fn<set_plain<0>>("stream_mode"))},
                {"show_wave"_n, prop(tw::fn<get_plain<1>>("show_wave", "Whether the waveform is shown."),
                                     tw::fn<set_plain<1>>("show_wave"))},
                {"volume"_n, prop(tw::fn<get_volume>("volume", "Playback volume (float, 1.0 when never set)."),
                                  tw::fn<set_volume>("volume"))},
                {"minimal"_n,
                 prop(tw::fn<get_plain<2>>("minimal", "Minimal player layout."), tw::fn<set_plain<2>>("minimal"))},
                {"label"_n, prop(tw::fn<get_plain<3>>("label", "The player's label."), tw::fn<set_plain<3>>("label"))},
            });
    return ns;
}

// ================================================================ wavedeck and url_type

struct UrlArgs : tw::Params {
    tw::Arg url{"url"};
};

Ref url_type(PyObject *fn, UrlArgs &a) {
    Ref parts = tw::call(tw::fn_global(fn, "urlparse"_n), a.url);
    Ref scheme = tw::getattr(parts, "scheme"_n);
    // urlparse lowercases the scheme, so an upper-case HTTP matches as well. Everything else
    // counts as "file": plain paths, a Windows drive letter (parsed as a scheme) and other schemes
    // such as ftp.
    const bool web = tw::equal(scheme, "http"_n) || tw::equal(scheme, "https"_n);
    return Ref::borrow(web ? "http/https"_n : "file"_n);
}

struct WavedeckArgs : tw::Params {
    tw::Arg src{"src", ""};
    tw::Arg minimal{"minimal", true};
    tw::Arg show_wave{"show_wave", false};
    tw::Arg stream_mode{"stream_mode", false};
    tw::Arg stream_url{"stream_url", ""};
    tw::Arg visualizer_type{"visualizer_type", "waveform"};
    tw::Arg visualizer_color{"visualizer_color", "#1976D2"};
    tw::Arg onplay{"onplay", nullptr};
    tw::Arg onpause{"onpause", nullptr};
    tw::Arg onended{"onended", nullptr};
    tw::Arg onerror{"onerror", nullptr};
    tw::Arg visible{"visible", true};
    tw::VarKw kwargs{"kwargs"};
};

// What the wavedeck function captures: the class body of its handles.
struct WavedeckCaptures : tw::Captures {
    tw::Capture body{"body"};
};

Ref wavedeck(PyObject *fn, WavedeckArgs &a) {
    PyObject *kwargs = a.kwargs;
    if (!tw::dict_get(kwargs, "minimal"_n)) tw::setitem(kwargs, "minimal"_n, a.minimal);
    // The keywords are merged over the options further down, so a caller's own "showWave" keyword
    // wins over the show_wave argument: show_wave=False with showWave=True ends as True.
    if (!tw::dict_get(kwargs, "showWave"_n)) tw::setitem(kwargs, "showWave"_n, a.show_wave);

    PyObject *given = tw::dict_get(kwargs, "handlers"_n);
    // A dict passed as "handlers" is extended in place, not copied.
    Ref handlers = given != nullptr ? Ref::borrow(given) : tw::dict();
    const std::pair<PyObject *, PyObject *> events[] = {
        {"wavedeck-play"_n, a.onplay},
        {"wavedeck-pause"_n, a.onpause},
        {"wavedeck-ended"_n, a.onended},
        {"wavedeck-error"_n, a.onerror},
    };
    // A callback argument overrides the entry for the same event in "handlers"; an empty one
    // leaves that entry alone.
    for (const auto &[event, callback] : events)
        if (tw::truthy(callback)) tw::setitem(handlers, event, callback);

    PyObject *block = tw::dict_get(kwargs, "block"_n);
    // A block player fills the line unless the caller has chosen a width.
    if (block != nullptr && tw::truthy(block) && !tw::dict_get(kwargs, "width"_n))
        tw::setitem(kwargs, "width"_n, "100%"_n);

    Ref src = converted(fn, a.src);
    Ref options = tw::dict({
        {"minimal"_n, a.minimal},
        {"showWave"_n, a.show_wave},
        {"streamMode"_n, a.stream_mode},
        {"streamUrl"_n, converted(fn, a.stream_url)},
        {"visualizerType"_n, a.visualizer_type},
        {"visualizerColor"_n, a.visualizer_color},
        {"visible"_n, a.visible},
    });
    // Later keys win, so a further keyword can replace any option set above, for example
    // "streamUrl", which is then taken without conversion.
    tw::check(PyDict_Update(options, kwargs));
    // Set after the merge, so the options and the component's content hold the same converted
    // source.
    tw::setitem(options, "src"_n, src);

    Ref content = tw::dict({{"src"_n, src}, {"options"_n, options}});
    Ref record = ui::add_component(fn, "wavedeck"_n, content, handlers);
    // The handle's class is built from the captured class body, so the methods and properties are
    // defined once and shared by all handles.
    return ui::local_handle(fn, "WavedeckProps"_n, "wavedeck.<locals>.WavedeckProps"_n,
                            tw::captures<WavedeckCaptures>(fn).body, record);
}

}  // namespace

TW_MODULE(wavedeck, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The wavedeck audio player: `wavedeck(src, ...)` places it and returns its handle;\n"
                           "`AudioStreamWriter` streams 16-bit PCM into it with live gain and a WAV recording;\n"
                           "`url_type(url)` tells web URLs from local paths."));
    // These imports put into the module's globals the names that the functions look up there
    // through fn_global at call time, so each must keep its exact spelling.
    tw::set_global(m, "time", tw::import("time"));
    tw::from_import(m, "urllib.parse", {"urlparse"});
    tw::from_import(m, "..tw_core", {"getcm", "send_message", "send_binary_message"});
    tw::from_import(m, "..tw_core.component", {"props"});
    tw::from_import(m, "..tw_core.utils", {"convertPath2Url"});

    // Has to be a module global, because stream_writer finds the class by this name.
    tw::set_global(m, "AudioStreamWriter", make_writer_class(m));
    const tw::FnDef functions[] = {
        tw::fn<url_type>("url_type", "\"http/https\" for an http or https URL, else \"file\"."),
    };
    tw::define(m, functions);
    Ref body = handle_namespace(m);
    // The class body must exist before wavedeck is defined, and its place in this list must match
    // its place in WavedeckCaptures.
    const tw::Handle leading[] = {body};
    tw::define_with_locals<WavedeckCaptures>(
        m,
        tw::fn<wavedeck>("wavedeck",
                         "Place the wavedeck audio player (a \"wavedeck\" component) playing `src` (a local\n"
                         "path or a URL) or a server-fed PCM stream; further keywords become options\n"
                         "(\"label\", \"volume\", \"width\", \"block\", \"handlers\", ...).  Returns the player\n"
                         "handle (WavedeckProps)."),
        {}, leading);
}
