// Page refresh: the server mutation message with a session's pending
// mutations and its active component records, and what each connection
// remembers of the records it was sent.
//
// `refresh_page` (and its second name `refresh`) queues it through
// `send_message` for the client of the calling context; the coroutine
// `refresh_page_as` writes it at once to the websocket stored in a given
// session state, bypassing the queue.  Both send the payload that
// `page_state` builds.
//
// Record memory (docs/architecture.md, "Wire protocol"): a socket object
// whose attribute `sent_records` holds a `SentRecords` gets every server
// mutation frame through `append_mutation_frame`, which remembers, per
// record id, a digest of the record's JSON text, the record's place in the
// browser's order, the shape of the record's objects (see Shape) and the
// write stamps of its data, as the browser holds them after that frame.  A
// "replace" refresh then goes out as a "delta" frame: only the records that
// are new, whose text changed or whose data the script wrote since, the ids
// that went, and the order only when it is not "previous order minus the
// removed, plus the new appended".  A record whose shape is the one
// remembered is known unchanged without being encoded again, so the cost of
// a refresh follows what changed, not the size of the page.  The first
// "replace" of a connection, and the first after `forget()`, goes out in
// full.  A socket without a memory gets every frame as it is.
//
// Writes the browser must take: the data dict of a widget stamps every key
// the script writes (`_written`, tw_core.vuetify's AutoUpdateDict).  A frame
// that carries a record names, in its mutations under "written", the data
// keys written since this connection last got that record; the browser
// writes those into its live data even when the value is the one it was sent
// last (the user may have changed it since: v-model).
//
// The wire form of a record: a long template text (a record's
// `content.template`) or style text (the `_css` of its data dict) goes over a
// connection once.  The record is encoded with a key in its place (a digest of
// the text), and without the members that go without saying (an "id" that is
// its components key, "parent" and "slot" when both are null); the frame
// carries under "texts" the texts this connection has not been sent since its
// last full "replace", and says per record what its wire form holds (bits:
// under "keyedRest" those of most records, under "keyed" the others).  The
// digest of a record is that of its wire text with its bits: a key follows its
// text, so the digest still changes exactly when the record's JSON text does.
#include "common.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ts {

using namespace tw::literals;
using tw::Ref;

namespace {

// ------------------------------------------------------------------ digests

// 128 bits of a record's JSON text, keyed with random numbers per process, so
// that texts which collide cannot be prepared in advance (a collision would
// keep a changed record from being sent).
struct Digest {
    std::uint64_t a = 0, b = 0;
    bool operator==(const Digest &) const = default;
};

inline std::uint64_t load64(const unsigned char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t mum(std::uint64_t x, std::uint64_t y) {
    const unsigned __int128 r = static_cast<unsigned __int128>(x) * y;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

const std::uint64_t *digest_keys() {
    static const auto keys = [] {
        std::random_device rd;
        std::array<std::uint64_t, 4> k{};
        for (auto &v : k) v = (static_cast<std::uint64_t>(rd()) << 32 | rd()) | 1;
        return k;
    }();
    return keys.data();
}

// `bits`: what the text stands for beyond itself (a record's wire form: its
// bits under "keyed"), so that two records with one wire text differ.
Digest digest(std::string_view text, int bits = 0) {
    const std::uint64_t *k = digest_keys();
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t n = text.size();
    std::uint64_t a = k[0] ^ n, b = k[1] + n + static_cast<std::uint64_t>(bits);
    for (; n >= 16; p += 16, n -= 16) {
        const std::uint64_t x = load64(p), y = load64(p + 8);
        a = mum(a ^ x, k[2] ^ y);
        b = mum(b ^ y, k[3] ^ x);
    }
    unsigned char tail[16] = {};
    std::memcpy(tail, p, n);
    const std::uint64_t x = load64(tail), y = load64(tail + 8);
    a = mum(a ^ x ^ n, k[2] ^ y);
    b = mum(b ^ y, k[3] ^ x ^ n);
    return {mum(a ^ k[1], b ^ k[2]), mum(b ^ k[3], a ^ k[0])};
}

// ------------------------------------------------------------------ the memory

// What walks meet in a record.
enum class Kind { kFixed, kTrue, kDict, kList, kTuple, kOther };

// One container of a record (or the record itself when it is none).
struct Node {
    Ref object;
    std::uint64_t version = 0;  // a dict's version tag, a list's or tuple's size
    Kind kind = Kind::kFixed;
};

// The shape of a record: its containers, each held strongly (so that no
// address is reused while it is remembered) with its dict version tag or its
// size, and the items of its lists (held too).  Values whose JSON text is
// fixed by the object (str, int, float, None, True, False, and anything the
// encoder writes as `true`) need no more: the container that holds them
// vouches for them.  A write that stamps a key of a widget's data dict also
// changes the dict's version tag (tw_core.vuetify), so a written record never
// passes for unchanged.  A record holding something else (a dict subclass
// with its own items(), a list or tuple subclass with its own iterator:
// Python code decides what they encode) has no shape: it is encoded at every
// refresh, its digest decides.
struct Shape {
    std::vector<Node> nodes;
    std::vector<Ref> items;
    bool valid = false;
};

struct Entry {
    Digest digest;
    Shape shape;
    Ref key;                          // the components key it was last met under
    const std::string *id = nullptr;  // its id text (the map's key)
    std::uint64_t pos = 0;            // rank in the browser's order
    std::uint64_t pass = 0;           // the last refresh that met it
    std::size_t slot = 0;             // its place in Memory::walk
};

// What a refresh checks of one record, in the order of the last refresh, in
// one place: the components key and the record it was last met as, and (when
// its shape is dicts and tuples only, at most kInlineDicts dicts) those dicts
// with their version tags, so that an unchanged record costs a few loads that
// do not wait for each other.  The entry holds every object named here.
constexpr std::uint32_t kInlineDicts = 6, kNoInline = ~0u;
struct Slot {
    PyObject *key = nullptr;
    PyObject *record = nullptr;
    Entry *entry = nullptr;
    std::uint32_t count = kNoInline;
    std::array<std::pair<PyObject *, std::uint64_t>, kInlineDicts> dicts{};
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Record id (the JSON text of its key, quotes included) -> what the browser holds.
using Entries = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

struct Memory {
    Entries entries;
    // The entries in the order of the last refresh: a refresh whose
    // components hold the same key objects in the same order finds each
    // entry without making its id text (see Slot).
    std::vector<Slot> walk;
    // Record id -> a copy of its data's write stamps as last sent (null: it
    // had none), for every record the browser got; kept by forget(): the
    // browser keeps the records it is not told to drop, and a write since
    // must still reach it.
    std::unordered_map<std::string, Ref, TextHash, std::equal_to<>> stamps;
    std::uint64_t next_pos = 0;
    std::uint64_t pass = 0;
    bool primed = false;  // a "replace" has gone out in full
    bool busy = false;    // a frame is being encoded against it
    // The keys (JSON text) of the texts the browser holds: those sent since
    // the last full "replace" (the browser starts afresh with every frame of
    // mode "replace"; it may hold more, never fewer).
    std::unordered_set<std::string> texts;
    // Str objects keyed lately (held, so no address is reused) -> their key
    // and JSON text: the records of a page share a few template objects.
    std::unordered_map<PyObject *, std::pair<Ref, std::pair<std::string, std::string>>> text_cache;

    void forget() {
        walk.clear();
        Entries().swap(entries);
        next_pos = 0;
        primed = false;
    }
};

struct SentRecordsObject {
    PyObject_HEAD Memory *memory;
};

void sent_records_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    delete reinterpret_cast<SentRecordsObject *>(self)->memory;
    type->tp_free(self);
    Py_DECREF(type);
}

// The memory holds the objects of the records' shapes: the collector sees them.
int sent_records_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    const Memory *memory = reinterpret_cast<SentRecordsObject *>(self)->memory;
    if (memory == nullptr) return 0;
    for (const auto &[id, e] : memory->entries) {
        Py_VISIT(e.key.get());
        for (const Node &n : e.shape.nodes) Py_VISIT(n.object.get());
        for (const Ref &o : e.shape.items) Py_VISIT(o.get());
    }
    for (const auto &[id, copy] : memory->stamps) Py_VISIT(copy.get());
    return 0;
}

int sent_records_clear(PyObject *self) {
    Memory *memory = reinterpret_cast<SentRecordsObject *>(self)->memory;
    if (memory != nullptr && !memory->busy) {
        memory->forget();
        decltype(memory->stamps)().swap(memory->stamps);
    }
    return 0;
}

PyObject *sent_records_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "SentRecords() takes no arguments");
        return nullptr;
    }
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    try {
        reinterpret_cast<SentRecordsObject *>(self)->memory = new Memory();
    } catch (const std::bad_alloc &) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

bool is_sent_records(PyObject *o) { return Py_TYPE(o)->tp_dealloc == sent_records_dealloc; }

Memory &memory_of(PyObject *self, const char *method) {
    if (!is_sent_records(self)) {
        tw::raise(PyExc_TypeError, "descriptor '%s' requires a 'SentRecords' object but received a '%.100s'", method,
                  Py_TYPE(self)->tp_name);
    }
    return *reinterpret_cast<SentRecordsObject *>(self)->memory;
}

Py_ssize_t sent_records_len(PyObject *self) {
    return static_cast<Py_ssize_t>(reinterpret_cast<SentRecordsObject *>(self)->memory->entries.size());
}

PyType_Slot sent_records_slots[] = {
    {Py_tp_doc, const_cast<char *>("What one connection was last sent of each record: a digest of the record's JSON\n"
                                   "text and its place in the browser's order.  A socket object carries it as\n"
                                   "`sent_records`; the send path keeps it up to date with every server mutation\n"
                                   "frame it encodes for that socket, and sends a \"replace\" refresh as a \"delta\"\n"
                                   "frame once a first \"replace\" has gone out in full.")},
    {Py_tp_new, reinterpret_cast<void *>(sent_records_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(sent_records_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(sent_records_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(sent_records_clear)},
    {Py_mp_length, reinterpret_cast<void *>(sent_records_len)},
    {0, nullptr},
};

PyType_Spec sent_records_spec = {"tidewell.tidestream.SentRecords", static_cast<int>(sizeof(SentRecordsObject)), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, sent_records_slots};

// forget(self): the browser's copy is unknown from now on (it dropped
// records by itself: "openpage" with reload); the next "replace" goes out in
// full.
Ref forget(PyObject *, SelfArgs &a) {
    Memory &memory = memory_of(a.self, "forget");
    // (Python code run by the encoding of a record could get here.)
    if (memory.busy) tw::raise(PyExc_RuntimeError, "forget() while a frame is being encoded against the records");
    memory.forget();
    return tw::none();
}

// ids(self): the remembered record ids in the browser's order.
Ref ids(PyObject *fn, SelfArgs &a) {
    const Memory &memory = memory_of(a.self, "ids");
    std::vector<const Entries::value_type *> sorted;
    sorted.reserve(memory.entries.size());
    for (const auto &e : memory.entries) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto *x, auto *y) { return x->second.pos < y->second.pos; });
    std::string text = "[";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) text += ", ";
        text += sorted[i]->first;
    }
    text += "]";
    return tw::call_method(tw::fn_global(fn, "json"_n), "loads"_n, tw::str(text));
}

// ------------------------------------------------------------------ shapes

constexpr int kShapeDepth = 100;  // deeper trees have no shape

// Dict subclasses that json.dumps reads as the dicts they are (items() is
// dict's own), held strongly so that their addresses stay theirs.
bool plain_dict_type(PyTypeObject *tp) {
    static std::vector<Ref> known;
    for (const Ref &t : known) {
        if (t.get() == reinterpret_cast<PyObject *>(tp)) return true;
    }
    static PyObject *const dict_items = tw::compat::type_lookup(&PyDict_Type, "items"_n);
    if (tw::compat::type_lookup(tp, "items"_n) != dict_items) return false;
    if (known.size() < 16) known.push_back(Ref::borrow(reinterpret_cast<PyObject *>(tp)));
    return true;
}

Kind kind_of(PyObject *o) {
    if (PyUnicode_Check(o) || PyLong_Check(o) || PyFloat_Check(o) || o == Py_None) return Kind::kFixed;
    if (PyDict_CheckExact(o)) return Kind::kDict;
    if (PyList_CheckExact(o)) return Kind::kList;
    if (PyTuple_CheckExact(o)) return Kind::kTuple;
    if (PyDict_Check(o)) return plain_dict_type(Py_TYPE(o)) ? Kind::kDict : Kind::kOther;
    if (PyList_Check(o)) return Py_TYPE(o)->tp_iter == PyList_Type.tp_iter ? Kind::kList : Kind::kOther;
    if (PyTuple_Check(o)) return Py_TYPE(o)->tp_iter == PyTuple_Type.tp_iter ? Kind::kTuple : Kind::kOther;
    return Kind::kTrue;  // callables, sets, bytes, objects: json.dumps(..., default=lambda o: True)
}

// The write stamps a data dict keeps (`_written` in its instance dict, an
// exact dict), borrowed, or null.
PyObject *stamps_of(PyObject *o) {
    if (PyDict_CheckExact(o)) return nullptr;
    PyObject **slot = tw::compat::dict_ptr(o);
    if (slot == nullptr || *slot == nullptr) return nullptr;
    PyObject *w = PyDict_GetItemWithError(*slot, "_written"_n);
    if (w == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    return PyDict_CheckExact(w) ? w : nullptr;
}

// Records the shape of `o`; false when it has none.  Runs no Python code.
bool take(PyObject *o, Shape &s, int depth) {
    if (depth > kShapeDepth) return false;
    const Kind kind = kind_of(o);
    switch (kind) {
        case Kind::kFixed:
        case Kind::kTrue:
            if (depth == 0) s.nodes.push_back({Ref::borrow(o)});  // a record that is no container
            return true;
        case Kind::kOther: return false;
        case Kind::kDict: {
            s.nodes.push_back({Ref::borrow(o), tw::compat::dict_version(o), Kind::kDict});
            Py_ssize_t pos = 0;
            PyObject *k, *v;
            while (PyDict_Next(o, &pos, &k, &v)) {
                if (kind_of(k) != Kind::kFixed || !take(v, s, depth + 1)) return false;
            }
            return true;
        }
        case Kind::kList:
        case Kind::kTuple: {
            const bool list = kind == Kind::kList;
            const Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
            s.nodes.push_back({Ref::borrow(o), static_cast<std::uint64_t>(n), kind});
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject *item = list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
                if (list) s.items.push_back(Ref::borrow(item));
                if (!take(item, s, depth + 1)) return false;
            }
            return true;
        }
    }
    return false;
}

Shape shape_of(PyObject *record) {
    Shape s;
    if (!take(record, s, 0)) return Shape{};
    s.valid = true;
    return s;
}

// Has `record` the JSON text it had when its shape was taken?  Every
// container of the shape still holds the very objects it held (a dict the
// same version tag, a list the same items; a tuple cannot change), so the
// tree is the one the shape was taken of.  Runs no Python code and reads no
// object but the containers.
bool unchanged(PyObject *record, const Shape &s) {
    if (!s.valid || s.nodes.empty() || s.nodes.front().object.get() != record) return false;
    std::size_t at = 0;  // the next list item in s.items
    for (const Node &n : s.nodes) {
        PyObject *o = n.object.get();
        switch (n.kind) {
            case Kind::kDict:
                if (tw::compat::dict_version(o) != n.version) return false;
                break;
            case Kind::kList: {
                const auto size = static_cast<Py_ssize_t>(n.version);
                if (PyList_GET_SIZE(o) != size) return false;
                for (Py_ssize_t i = 0; i < size; ++i) {
                    if (PyList_GET_ITEM(o, i) != s.items[at + static_cast<std::size_t>(i)].get()) return false;
                }
                at += static_cast<std::size_t>(size);
                break;
            }
            default: break;
        }
    }
    return true;
}

Slot slot_of(Entry &e) {
    Slot s;
    s.key = e.key.get();
    s.entry = &e;
    const Shape &shape = e.shape;
    if (!shape.valid || shape.nodes.empty()) return s;
    s.record = shape.nodes.front().object.get();
    std::uint32_t count = 0;
    for (const Node &n : shape.nodes) {
        if (n.kind == Kind::kList || (n.kind == Kind::kDict && count == kInlineDicts)) return s;
        if (n.kind == Kind::kDict) s.dicts[count++] = {n.object.get(), n.version};
    }
    s.count = count;
    return s;
}

bool slot_unchanged(const Slot &s, PyObject *record) {
    if (s.record != record) return false;
    if (s.count == kNoInline) return unchanged(record, s.entry->shape);
    for (std::uint32_t i = 0; i < s.count; ++i) {
        if (tw::compat::dict_version(s.dicts[i].first) != s.dicts[i].second) return false;
    }
    return true;
}

// Asks for the dicts of a slot checked soon: their loads then overlap.
constexpr std::size_t kAhead = 8;
inline void prefetch(const Slot &s) {
    const std::uint32_t count = s.count == kNoInline ? 0 : s.count;
    for (std::uint32_t i = 0; i < count; ++i) __builtin_prefetch(s.dicts[i].first);
}

// The walk follows the entries in `order` (none when one entry comes twice).
void rebuild_walk(Memory &memory, const std::vector<Entry *> &order) {
    memory.walk.clear();
    memory.walk.reserve(order.size());
    for (Entry *e : order) {
        if (e->slot < memory.walk.size() && memory.walk[e->slot].entry == e) {
            memory.walk.clear();  // one id twice: no walk
            return;
        }
        e->slot = memory.walk.size();
        memory.walk.push_back(slot_of(*e));
    }
}

// ------------------------------------------------------------------ writes

// The write stamps of the data the browser keeps live for a record
// (content.options.data, else content.data), borrowed, or null.
PyObject *record_stamps(PyObject *record) {
    if (!PyDict_Check(record)) return nullptr;
    PyObject *content = PyDict_GetItemWithError(record, "content"_n);
    if (content == nullptr || !PyDict_Check(content)) return PyErr_Clear(), nullptr;
    PyObject *data = nullptr;
    PyObject *options = PyDict_GetItemWithError(content, "options"_n);
    if (options != nullptr && PyDict_Check(options)) data = PyDict_GetItemWithError(options, "data"_n);
    if (data == nullptr) {
        PyErr_Clear();
        data = PyDict_GetItemWithError(content, "data"_n);
        if (data == nullptr) return PyErr_Clear(), nullptr;
    }
    return PyDict_Check(data) ? stamps_of(data) : nullptr;
}

// What a frame says of the writes to one record's data.
struct Writes {
    std::string keys;     // JSON texts of the keys written since the connection last got the record, ","-separated
    Ref stamps;           // the stamps to remember once the frame is made (null: the data has none)
    bool update = false;  // remember `stamps`
};

// The keys of `record`'s data written since this connection last got it
// (none for a record it never got: the browser takes it whole).
Writes writes_of(const Memory &memory, std::string_view id, PyObject *record) {
    Writes w;
    PyObject *now = record_stamps(record);
    if (now != nullptr && PyDict_GET_SIZE(now) == 0) now = nullptr;
    auto it = memory.stamps.find(id);
    if (it == memory.stamps.end()) {
        w.update = true;
    } else if (now == nullptr) {
        w.update = static_cast<bool>(it->second);
    } else {
        PyObject *before = it->second.get();
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(now, &pos, &k, &v)) {
            PyObject *seen = before != nullptr ? PyDict_GetItemWithError(before, k) : nullptr;
            if (seen == v) continue;
            if (seen == nullptr && PyErr_Occurred()) tw::throw_error();
            std::string text;
            tw::json::Writer writer(text);
            writer.key(k);
            if (!writer.ok()) {  // a key JSON cannot name: the browser has no such key
                PyErr_Clear();
                continue;
            }
            if (!w.keys.empty()) w.keys += ',';
            w.keys.append(text, 0, text.size() - 1);  // without ":"
        }
        w.update = !w.keys.empty() || before == nullptr;
    }
    if (w.update && now != nullptr) w.stamps = tw::steal(PyDict_Copy(now));
    return w;
}

// ------------------------------------------------------------------ frames

// One nesting level counted against the recursion limit, as json.dumps
// counts a dict it walks into.
// ------------------------------------------------------------------ the wire form of a record

bool read_as_dict(PyObject *components);

constexpr Py_ssize_t kKeyedLength = 64;  // shorter texts go as they are
constexpr std::size_t kTextCache = 64;
// What the wire form of a record holds in place of the record's own text (its
// bits under "keyed"): the content's template as a key, the data's style text
// as a key, no "id" (it was the record's key), no "parent" and "slot" (both
// were null).
constexpr int kTemplateBit = 1, kCssBit = 2, kIdBit = 4, kPlaceBit = 8;
constexpr int kBitValues = 16;

// The texts of one frame: those new to the connection, and the bits of every
// record it sends.  The memory takes the new texts once the frame is made.
struct FrameTexts {
    const std::unordered_set<std::string> *known = nullptr;  // what the browser holds (null: nothing)
    std::unordered_set<std::string> added_keys;
    std::vector<std::pair<std::string, std::string>> added;  // key, text (JSON texts)
    std::vector<std::pair<const std::string *, int>> keyed;  // record id text, bits (0 included)
    bool odd_keys = false;  // a components key that is no exact str (two may share an id text)
    struct Mark {
        std::size_t added, keyed;
    };
    Mark mark() const { return {added.size(), keyed.size()}; }
    // The record encoded since `m` is not sent after all.
    void drop(Mark m) {
        for (; added.size() > m.added; added.pop_back()) added_keys.erase(added.back().first);
        keyed.resize(m.keyed);
    }
    void need(const std::string &key, const std::string &text) {
        if (known != nullptr && known->count(key)) return;
        if (added_keys.insert(key).second) added.emplace_back(key, text);
    }
};

// The key (JSON text) of the str `s`, its JSON text noted in `ft` when the
// browser lacks it.
std::string text_key(Memory &memory, FrameTexts &ft, PyObject *s) {
    auto it = memory.text_cache.find(s);
    if (it == memory.text_cache.end()) {
        std::string text;
        if (!tw::json::append_string(text, s)) tw::throw_error();
        const Digest d = digest(text);
        char key[24];
        std::snprintf(key, sizeof key, "\"%016llx\"", static_cast<unsigned long long>(d.a));
        if (memory.text_cache.size() >= kTextCache) memory.text_cache.clear();
        it = memory.text_cache
                 .emplace(s, std::make_pair(Ref::borrow(s), std::make_pair(std::string(key), std::move(text))))
                 .first;
    }
    const auto &[key, text] = it->second.second;
    ft.need(key, text);
    return key;
}

// d[name] of the exact dict `d`: borrowed, null when absent.
PyObject *item(PyObject *d, const char *name) {
    Ref k = tw::steal(PyUnicode_FromString(name));
    return tw::dict_get(d, k);
}

// d[name] when it is an exact str long enough to be keyed.
PyObject *long_text(PyObject *d, const char *name) {
    PyObject *s = item(d, name);
    return s != nullptr && PyUnicode_CheckExact(s) && PyUnicode_GET_LENGTH(s) >= kKeyedLength ? s : nullptr;
}

// A value of the record replaced by its key: the dicts from the record down
// to it and the names under which each holds the next.
struct Swap {
    std::array<PyObject *, 4> dicts{};
    std::array<const char *, 4> names{};
    int depth = 0;
    PyObject *text = nullptr;
    std::string key;
};

// Where the record `v` has texts to key (as the front end finds them: the
// content's "template"; the "_css" of the data dict, `content.options.data`
// when the options hold "data", else `content.data`).  Only exact strs, in
// dicts that json.dumps reads as the dicts they are (a widget's data dict is a
// subclass that leaves items() alone): what else is encoded is up to Python
// code.
int plan(PyObject *v, Swap &tpl, Swap &css) {
    if (!read_as_dict(v)) return 0;
    PyObject *c = item(v, "content");
    if (c == nullptr || !read_as_dict(c)) return 0;
    int bits = 0;
    if (PyObject *t = long_text(c, "template")) {
        tpl = {{v, c}, {"content", "template"}, 2, t, {}};
        bits |= kTemplateBit;
    }
    PyObject *o = item(c, "options");
    PyObject *holder = nullptr;
    if (o != nullptr && PyDict_Check(o)) {
        if (!read_as_dict(o)) return bits;
        if (item(o, "data") != nullptr) holder = o;
    }
    if (holder == nullptr && item(c, "data") != nullptr) holder = c;
    if (holder == nullptr) return bits;
    PyObject *data = item(holder, "data");
    if (!read_as_dict(data)) return bits;
    if (PyObject *t = long_text(data, "_css")) {
        css = holder == o ? Swap{{v, c, o, data}, {"content", "options", "data", "_css"}, 4, t, {}}
                          : Swap{{v, c, data}, {"content", "data", "_css"}, 3, t, {}};
        bits |= kCssBit;
    }
    return bits;
}

// The members of the record (read as the dict it is) that go without saying:
// its "id" when that is the very str of its components key (the front end
// puts the key back), "parent" and "slot" when both are None.
struct Omit {
    PyObject *record = nullptr;
    PyObject *id = nullptr;  // the "id" value left out
    bool place = false;      // "parent": null and "slot": null left out
};

int plan_omit(PyObject *v, PyObject *key, Omit &omit) {
    int bits = 0;
    PyObject *own = tw::dict_get(v, "id"_n);
    if (own != nullptr && PyUnicode_CheckExact(own) &&
        (own == key || (PyUnicode_CheckExact(key) && PyUnicode_Compare(own, key) == 0))) {
        omit.id = own;
        bits |= kIdBit;
    }
    if (tw::dict_get(v, "parent"_n) == Py_None && tw::dict_get(v, "slot"_n) == Py_None) {
        omit.place = true;
        bits |= kPlaceBit;
    }
    if (bits) omit.record = v;
    return bits;
}

bool is_name(PyObject *k, const char *name) {
    return PyUnicode_Check(k) && PyUnicode_CompareWithASCIIString(k, name) == 0;
}

// Is the member (k, v) of the record one that `omit` leaves out?
bool leaves_out(const Omit &omit, PyObject *k, PyObject *v) {
    if (omit.id != nullptr && v == omit.id && is_name(k, "id")) return true;
    return omit.place && v == Py_None && (is_name(k, "parent") || is_name(k, "slot"));
}

// The same for the JSON encoder (`context`: the Omit).
bool omitted(void *context, PyObject *k, PyObject *v) { return leaves_out(*static_cast<const Omit *>(context), k, v); }

// The dict `d` (level `level` of the swaps' paths, read as the dict it is)
// as JSON, the values of `swaps` as their keys, the members `omit` names
// left out.
void write_swapped(tw::json::Writer &w, PyObject *d, int level, const std::vector<const Swap *> &swaps,
                   const Omit &omit) {
    Ref items = tw::steal(PyDict_Items(d));  // (encoding a value may run Python code)
    w.begin_object();
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n && w.ok(); ++i) {
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        PyObject *k = PyTuple_GET_ITEM(pair, 0), *v = PyTuple_GET_ITEM(pair, 1);
        if (level == 0 && d == omit.record && leaves_out(omit, k, v)) continue;
        w.key(k);
        const Swap *hit = nullptr;
        bool descend = false;
        for (const Swap *s : swaps) {
            if (s->dicts[level] != d || !PyUnicode_Check(k) ||
                PyUnicode_CompareWithASCIIString(k, s->names[level]) != 0) {
                continue;
            }
            if (level + 1 == s->depth) {
                if (v == s->text) hit = s;
            } else if (s->dicts[level + 1] == v) {
                descend = true;
            }
        }
        if (hit != nullptr) {
            w.raw(hit->key);
        } else if (descend) {
            write_swapped(w, v, level + 1, swaps, omit);
        } else {
            w.value(v);
        }
    }
    w.end_object();
}

// Appends the wire form of the record `v` (components key `key`, id text
// `id`): its long texts as keys, what goes without saying left out; returns
// its bits.
int append_record(std::string &out, Memory &memory, FrameTexts &ft, const std::string &id, PyObject *key, PyObject *v) {
    Swap tpl, css;
    Omit omit;
    const int bits = read_as_dict(v) ? plan(v, tpl, css) | plan_omit(v, key, omit) : 0;
    if (!PyUnicode_CheckExact(key)) ft.odd_keys = true;
    ft.keyed.emplace_back(&id, bits);
    if (bits == 0) {
        if (!tw::json::append(out, v)) tw::throw_error();
        return 0;
    }
    if (!(bits & (kTemplateBit | kCssBit))) {
        if (!tw::json::append_without(out, v, omitted, &omit)) tw::throw_error();
        return bits;
    }
    std::vector<const Swap *> swaps;
    if (bits & kTemplateBit) {
        tpl.key = text_key(memory, ft, tpl.text);
        swaps.push_back(&tpl);
    }
    if (bits & kCssBit) {
        css.key = text_key(memory, ft, css.text);
        swaps.push_back(&css);
    }
    const std::size_t start = out.size();
    tw::json::Writer w(out);
    write_swapped(w, v, 0, swaps, omit);
    if (!w.ok()) {
        out.resize(start);
        tw::throw_error();
    }
    return bits;
}

void append_bits(std::string &out, int bits) {
    if (bits >= 10) out += '1';
    out += static_cast<char>('0' + bits % 10);
}

// What a frame says beside its records: ",\"texts\":{key:text,...}" (the
// texts new to the connection), ",\"keyedRest\":bits" (the bits most of its
// records have, when not 0) and ",\"keyed\":{id:bits,...}" (the records with
// other bits), or what of it there is.  An id text that comes twice (the
// browser keeps the last record under it) is named again after it was named.
void append_texts(std::string &out, const FrameTexts &ft) {
    if (!ft.added.empty()) {
        out += ",\"texts\":{";
        for (std::size_t i = 0; i < ft.added.size(); ++i) {
            if (i) out += ',';
            out += ft.added[i].first;
            out += ':';
            out += ft.added[i].second;
        }
        out += '}';
    }
    std::array<std::size_t, kBitValues> count{};
    for (const auto &[id, bits] : ft.keyed) ++count[bits];
    int rest = 0;
    for (int b = 1; b < kBitValues; ++b) {
        if (count[b] > count[rest]) rest = b;
    }
    if (rest != 0) {
        out += ",\"keyedRest\":";
        append_bits(out, rest);
    }
    std::unordered_set<std::string_view> named;  // (only when ids may repeat)
    bool any = false;
    for (const auto &[id, bits] : ft.keyed) {
        if (bits == rest && (named.empty() || !named.count(*id))) continue;
        out += any ? "," : ",\"keyed\":{";
        any = true;
        out += *id;
        out += ':';
        append_bits(out, bits);
        if (ft.odd_keys) named.insert(*id);
    }
    if (any) out += '}';
}

// Once a frame is made: the texts the browser now holds.
void remember_texts(Memory &memory, FrameTexts &ft) {
    for (auto &[key, text] : ft.added) memory.texts.insert(std::move(key));
}

class Level {
public:
    Level() {
        if (Py_EnterRecursiveCall(" while encoding a JSON object")) tw::throw_error();
    }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;
    ~Level() { Py_LeaveRecursiveCall(); }
};

// Does json.dumps read `components` as the dict it is (a dict whose items()
// is dict's own)?
bool read_as_dict(PyObject *components) {
    if (!PyDict_Check(components)) return false;
    if (PyDict_CheckExact(components)) return true;
    static PyCFunction dict_items = [] {
        Ref probe = tw::getattr(tw::dict().get(), "items"_n);
        return PyCFunction_GET_FUNCTION(probe.get());
    }();
    Ref items_method = tw::getattr_opt(components, "items"_n);
    return items_method && PyCFunction_Check(items_method.get()) &&
           PyCFunction_GET_SELF(items_method.get()) == components &&
           PyCFunction_GET_FUNCTION(items_method.get()) == dict_items;
}

// The (key, value) pairs of `components` in order, or false when json.dumps
// would not read it as the dict it is (not a dict, or a dict subclass with an
// items() of its own).
bool snapshot(PyObject *components, std::vector<std::pair<Ref, Ref>> &items) {
    if (!read_as_dict(components)) return false;
    items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(components)));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(components, &pos, &k, &v)) items.emplace_back(Ref::borrow(k), Ref::borrow(v));
    return true;
}

// The JSON text of a dict key.
void append_key(std::string &out, PyObject *key) {
    if (PyUnicode_Check(key)) {
        if (!tw::json::append_string(out, key)) tw::throw_error();
        return;
    }
    std::string text;
    tw::json::Writer w(text);
    w.key(key);
    if (!w.ok()) tw::throw_error();
    out.append(text, 0, text.size() - 1);  // without ":"
}

constexpr std::string_view kHead = "{\"type\":\"server_mutation\",\"mutations\":";
constexpr std::string_view kComponents = ",\"components\":{";

// One record of the walk.
struct Met {
    Entry *entry = nullptr;            // the remembered entry, or null for a new record
    const std::string *key = nullptr;  // its id text (the entry's key, or in `fresh`)
    PyObject *key_object = nullptr;    // its key in the components (borrowed from their snapshot)
    Digest digest{};
    Shape shape;
    Writes writes;
    bool encoded = false;  // digest, shape and writes are new
};

Met &meet(std::vector<Met> &met, Entry *entry, const std::string *key, PyObject *key_object) {
    Met &m = met.emplace_back();
    m.entry = entry;
    m.key = key;
    m.key_object = key_object;
    if (entry != nullptr) m.digest = entry->digest;
    return m;
}

// The entry is now known under `key_object`, with its id text `id`.
void name_entry(Entry &e, const std::string &id, PyObject *key_object) {
    e.id = &id;
    if (e.key.get() != key_object) e.key = Ref::borrow(key_object);
}

// Appends the encoded record `v` (id text `key`) to `body` and fills in what
// the memory learns from it.
void encode_record(std::string &body, Memory &memory, FrameTexts &ft, const std::string &key, PyObject *v, Met &m) {
    body += key;
    body += ':';
    const std::size_t value_at = body.size();
    const int bits = append_record(body, memory, ft, key, m.key_object, v);
    m.digest = digest(std::string_view(body).substr(value_at), bits);
    m.shape = shape_of(v);
    m.writes = writes_of(memory, key, v);
    m.encoded = true;
}

// ",\"written\":{id:[keys],...}" for the records whose data was written
// since the connection last got them, or nothing.
void append_written(std::string &out, const std::vector<Met> &met) {
    bool any = false;
    for (const Met &m : met) {
        if (!m.encoded || m.writes.keys.empty()) continue;
        out += any ? "," : ",\"written\":{";
        any = true;
        out += *m.key;
        out += ":[";
        out += m.writes.keys;
        out += ']';
    }
    if (any) out += '}';
}

// The mutations text with the writes added before its closing brace.
void append_mutations(std::string &out, std::string_view mutations, const std::vector<Met> &met) {
    out += mutations.substr(0, mutations.size() - 1);
    append_written(out, met);
    out += '}';
}

// Once a frame is made: the stamps the browser now holds.
void remember_writes(Memory &memory, std::vector<Met> &met) {
    for (Met &m : met) {
        if (m.encoded && m.writes.update) memory.stamps[*m.key] = std::move(m.writes.stamps);
    }
}

// The full frame as json.dumps gives it (plus the writes), written to `out`:
// its records are met in `met` (id texts in `fresh`).
void full_frame(std::string &out, std::string_view mutations, Memory &memory, FrameTexts &ft,
                const std::vector<std::pair<Ref, Ref>> &items, std::vector<std::string> &fresh, std::vector<Met> &met) {
    std::string body;
    {
        Level frame, components;
        fresh.reserve(items.size());
        met.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) body += ',';
            std::string key;
            append_key(key, items[i].first);
            fresh.push_back(std::move(key));
            encode_record(body, memory, ft, fresh.back(), items[i].second,
                          meet(met, nullptr, &fresh.back(), items[i].first.get()));
        }
    }
    out += kHead;
    append_mutations(out, mutations, met);
    out += kComponents;
    out += body;
    out += '}';
    append_texts(out, ft);
    out += '}';
}

// After a full "replace": the memory holds exactly the records of the frame.
void remember_all(Memory &memory, std::vector<Met> &met) {
    Entries entries;
    entries.reserve(met.size());
    std::uint64_t pos = 0;
    std::vector<Entry *> order;
    order.reserve(met.size());
    for (Met &m : met) {
        auto [it, added] = entries.try_emplace(*m.key);
        it->second.digest = m.digest;  // a repeated id: the last text, the first place
        it->second.shape = std::move(m.shape);
        name_entry(it->second, it->first, m.key_object);
        if (added) it->second.pos = pos++;
        order.push_back(&it->second);
    }
    remember_writes(memory, met);
    for (auto it = memory.stamps.begin(); it != memory.stamps.end();) {
        it = entries.count(it->first) ? std::next(it) : memory.stamps.erase(it);
    }
    memory.entries.swap(entries);  // (the nodes move with the swap: `order` stays valid)
    memory.walk.clear();
    if (memory.entries.size() == order.size()) rebuild_walk(memory, order);
    memory.next_pos = pos;
    memory.primed = true;
}

// After a "merge": the records of the frame are added or brought up to
// date; new ones go to the end of the order.
void remember_some(Memory &memory, std::vector<Met> &met) {
    remember_writes(memory, met);
    for (Met &m : met) {
        auto [it, added] = memory.entries.try_emplace(*m.key);
        it->second.digest = m.digest;
        it->second.shape = std::move(m.shape);
        name_entry(it->second, it->first, m.key_object);
        if (added) {
            it->second.pos = memory.next_pos++;
            it->second.slot = memory.walk.size();  // not in the walk: the next refresh goes the long way
        } else if (it->second.slot < memory.walk.size() && memory.walk[it->second.slot].entry == &it->second) {
            memory.walk[it->second.slot] = slot_of(it->second);
        }
    }
}

// A "delta" frame: the ids that go, the whole order when `order` is given
// (the ids of its records), the writes of `met`, the records in `body`.
// `out` is left as it was when it fails.
void append_delta(std::string &out, const std::vector<const std::string *> &removed, const std::vector<Met> *order,
                  const std::vector<Met> &met, const std::string &body, const FrameTexts &ft) {
    const std::size_t start = out.size();
    try {
        out += kHead;
        out += "{\"mode\":\"delta\",\"removed\":[";
        for (std::size_t i = 0; i < removed.size(); ++i) {
            if (i) out += ',';
            out += *removed[i];
        }
        out += ']';
        if (order != nullptr) {
            out += ",\"order\":[";
            for (std::size_t i = 0; i < order->size(); ++i) {
                if (i) out += ',';
                out += *(*order)[i].key;
            }
            out += ']';
        }
        append_written(out, met);
        out += '}';
        out += kComponents;
        out += body;
        out += '}';
        append_texts(out, ft);
        out += '}';
    } catch (...) {
        out.resize(start);
        throw;
    }
}

// The "delta" frame of a refresh whose components hold the very keys of the
// last one in the same order (nothing added, removed or moved), written to
// `out`; false (nothing done) for any other.  Only the records whose slot
// does not vouch for them are met at all.
// `components` is read in place (no reference taken) until the records to
// encode are known: the check runs no Python code.
bool steady_delta(std::string &out, Memory &memory, PyObject *components) {
    if (!read_as_dict(components)) return false;
    const auto n = static_cast<std::size_t>(PyDict_GET_SIZE(components));
    if (n != memory.walk.size() || n != memory.entries.size()) return false;
    std::vector<std::size_t> dirty;
    std::vector<std::pair<Ref, Ref>> items;  // the records to encode
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    for (std::size_t i = 0; PyDict_Next(components, &pos, &k, &v); ++i) {
        if (i + kAhead < n) prefetch(memory.walk[i + kAhead]);
        const Slot &s = memory.walk[i];
        if (s.key != k) return false;
        if (!slot_unchanged(s, v)) {
            dirty.push_back(i);
            items.emplace_back(Ref::borrow(k), Ref::borrow(v));
        }
    }
    std::string body;
    std::vector<Met> met;
    met.reserve(dirty.size());
    FrameTexts ft;
    ft.known = &memory.texts;
    {
        Level frame, components;
        for (std::size_t j = 0; j < dirty.size(); ++j) {
            Entry &e = *memory.walk[dirty[j]].entry;
            Met &m = meet(met, &e, e.id, items[j].first.get());
            const std::size_t mark = body.size();
            const FrameTexts::Mark texts_mark = ft.mark();
            if (mark) body += ',';
            encode_record(body, memory, ft, *e.id, items[j].second.get(), m);
            if (m.digest == e.digest && m.writes.keys.empty()) {  // not sent
                body.resize(mark);
                ft.drop(texts_mark);
            }
        }
    }
    append_delta(out, {}, nullptr, met, body, ft);
    remember_writes(memory, met);
    remember_texts(memory, ft);
    for (std::size_t j = 0; j < dirty.size(); ++j) {
        Entry &e = *met[j].entry;
        e.digest = met[j].digest;
        e.shape = std::move(met[j].shape);
        memory.walk[dirty[j]] = slot_of(e);
    }
    return true;
}

// The "delta" frame of a "replace" refresh, written to `out`; false (out
// unchanged, memory unchanged) when the components name one id twice (two
// keys with one JSON text), which only a full frame says as json.dumps does.
// A remembered record whose shape is unchanged is neither encoded nor sent;
// any other is encoded, and sent when its text changed or its data was
// written since this connection last got it.
bool delta_frame(std::string &out, Memory &memory, const std::vector<std::pair<Ref, Ref>> &items) {
    const std::uint64_t pass = ++memory.pass;
    std::string body;
    std::vector<std::string> fresh;
    fresh.reserve(items.size());  // stable addresses
    std::unordered_set<std::string_view> fresh_ids;
    std::vector<Met> met;
    met.reserve(items.size());
    FrameTexts ft;
    ft.known = &memory.texts;
    bool reordered = false, any_new = false;
    std::size_t known = 0;
    std::uint64_t last_pos = 0;
    {
        Level frame, components;
        std::string key;
        for (std::size_t i = 0; i < items.size(); ++i) {
            PyObject *k = items[i].first.get(), *v = items[i].second.get();
            // The entry met at this place last time, under this very key;
            // else the one of the key's id text.
            Entry *e = i < memory.walk.size() && memory.walk[i].key == k ? memory.walk[i].entry : nullptr;
            if (e == nullptr) {
                key.clear();
                append_key(key, k);
                auto it = memory.entries.find(std::string_view(key));
                if (it != memory.entries.end()) {
                    e = &it->second;
                    name_entry(*e, it->first, k);
                }
            }
            if (e != nullptr) {
                if (e->pass == pass) return false;
                e->pass = pass;
                if (any_new || (known && e->pos < last_pos)) reordered = true;
                last_pos = e->pos;
                ++known;
                Met &m = meet(met, e, e->id, k);
                if (unchanged(v, e->shape)) continue;  // not encoded, not sent
                const std::size_t mark = body.size();
                const FrameTexts::Mark texts_mark = ft.mark();
                if (mark) body += ',';
                encode_record(body, memory, ft, *e->id, v, m);
                if (m.digest == e->digest && m.writes.keys.empty()) {
                    body.resize(mark);  // the same text, nothing written: not sent
                    ft.drop(texts_mark);
                }
            } else {
                fresh.push_back(key);
                if (!fresh_ids.insert(fresh.back()).second) return false;
                any_new = true;
                if (!body.empty()) body += ',';
                encode_record(body, memory, ft, fresh.back(), v, meet(met, nullptr, &fresh.back(), k));
            }
        }
    }
    std::vector<const Entries::value_type *> removed;
    if (known != memory.entries.size()) {
        for (const auto &e : memory.entries) {
            if (e.second.pass != pass) removed.push_back(&e);
        }
    }
    std::sort(removed.begin(), removed.end(), [](auto *x, auto *y) { return x->second.pos < y->second.pos; });

    std::vector<const std::string *> removed_ids;
    removed_ids.reserve(removed.size());
    for (const auto *e : removed) removed_ids.push_back(&e->first);
    append_delta(out, removed_ids, reordered ? &met : nullptr, met, body, ft);

    // The frame is made: the memory now follows it.
    remember_writes(memory, met);
    remember_texts(memory, ft);
    for (Met &m : met) {
        if (m.entry != nullptr && m.encoded) {
            m.entry->digest = m.digest;
            m.entry->shape = std::move(m.shape);
        }
    }
    for (const auto *e : removed) {
        memory.stamps.erase(e->first);
        memory.entries.erase(e->first);
    }
    if (reordered) memory.next_pos = 0;
    std::vector<Entry *> order;
    order.reserve(met.size());
    for (Met &m : met) {
        Entry *e = m.entry;
        if (e == nullptr) {
            auto it = memory.entries.try_emplace(*m.key).first;
            e = &it->second;
            e->digest = m.digest;
            e->shape = std::move(m.shape);
            name_entry(*e, it->first, m.key_object);
            e->pass = pass;
            e->pos = memory.next_pos++;
        } else if (reordered) {
            e->pos = memory.next_pos++;
        }
        order.push_back(e);
    }
    rebuild_walk(memory, order);
    return true;
}

}  // namespace

// ------------------------------------------------------------------ the send path's entry

void append_mutation_frame(std::string &out, PyObject *socket, PyObject *mutations, PyObject *components) {
    Ref holder = tw::getattr_opt(socket, "sent_records"_n);
    if (!holder || !is_sent_records(holder.get())) {
        if (!tw::json::append_frame_mutation(out, mutations, components)) tw::throw_error();
        return;
    }
    Memory &memory = *reinterpret_cast<SentRecordsObject *>(holder.get())->memory;
    // (Python code run by the encoding of a record could start another one.)
    if (memory.busy) tw::raise(PyExc_RuntimeError, "a frame is already being encoded for this socket");
    struct Busy {
        Memory &m;
        explicit Busy(Memory &memory) : m(memory) { m.busy = true; }
        ~Busy() { m.busy = false; }
    } busy(memory);

    std::string mutations_text;
    {
        Level frame;
        if (!tw::json::append(mutations_text, mutations)) tw::throw_error();
    }
    const bool replace = mutations_text == "{\"mode\":\"replace\"}";
    const bool merge = mutations_text == "{\"mode\":\"merge\"}";
    if (replace && memory.primed && steady_delta(out, memory, components)) return;
    std::vector<std::pair<Ref, Ref>> items;
    if ((!replace && !merge) || !snapshot(components, items)) {
        // A frame the memory cannot follow: sent as it is, and the next
        // "replace" goes out in full.
        if (!tw::json::append_frame_mutation(out, mutations, components)) tw::throw_error();
        memory.forget();
        memory.texts.clear();  // (it may say "replace")
        return;
    }
    if (replace && memory.primed && delta_frame(out, memory, items)) return;

    const std::size_t start = out.size();
    std::vector<std::string> fresh;
    std::vector<Met> met;
    FrameTexts ft;  // a full "replace": the browser starts its texts afresh
    if (!replace) ft.known = &memory.texts;
    try {
        full_frame(out, mutations_text, memory, ft, items, fresh, met);
    } catch (...) {
        out.resize(start);
        throw;
    }
    if (replace) memory.texts.clear();
    remember_texts(memory, ft);
    if (replace) {
        remember_all(memory, met);
    } else {
        remember_some(memory, met);
    }
}

namespace {

// The payload of a refresh: {"mutations": state.mutations(), "components":
// get_active_components(state[, taskid])}.
struct PageState {
    Ref mutations, components;
};

// `g`: the module dict, whose globals are read at call time.
PageState page_state(PyObject *g, PyObject *state, PyObject *taskid) {
    PyObject *active = tw::global(g, "get_active_components"_n);
    Ref components = taskid != nullptr ? tw::call(active, state, taskid) : tw::call(active, state);
    Ref mutations = tw::call_method(state, "mutations"_n);
    return {std::move(mutations), std::move(components)};
}

struct RefreshArgs : tw::Params {
    tw::Arg pagename{"pagename", ""};
    tw::VarKw kwargs{"kwargs"};
};

Ref refresh_page(PyObject *fn, RefreshArgs &a) {
    PyObject *g = tw::fn_globals(fn);
    PyObject *taskid = tw::dict_get(a.kwargs, "taskid"_n);
    Ref state = Ref::borrow(tw::dict_get(a.kwargs, "session_state"_n));
    if (!state) state = tw::call_method(tw::global(g, "session"_n), "get_session_state"_n);
    PageState page = page_state(g, state, taskid != nullptr ? taskid : Py_None);
    tw::call(tw::global(g, "send_message"_n), "server_mutation"_n,
             tw::dict({{"mutations"_n, page.mutations}, {"components"_n, page.components}}));
    return tw::none();
}

Ref refresh(PyObject *fn, RefreshArgs &a) {
    tw::call_star(tw::fn_global(fn, "refresh_page"_n), tw::tuple({a.pagename}), a.kwargs);
    return tw::none();
}

struct RefreshAsArgs : tw::Params {
    tw::Arg state{"state"};
    tw::Arg pagename{"pagename", ""};
};

tw::Coro refresh_page_as(Ref fn, RefreshAsArgs a) {
    Ref sending;  // the only reference kept across the await
    {
        Ref socket = tw::getitem(a.state, "socket"_n);
        PageState page = page_state(tw::fn_globals(fn), a.state, nullptr);
        std::string buf;
        append_mutation_frame(buf, socket, page.mutations, page.components);
        Ref text = tw::steal(tw::json::ascii_to_str(buf));
        sending = tw::call_method(socket, "send_text"_n, text);
    }
    co_await sending;
    co_return tw::none();
}

}  // namespace

void define_refresh(tw::Handle m) {
    const tw::FnDef functions[] = {
        tw::fn<refresh>("refresh", "Same as refresh_page."),
        tw::fn<refresh_page>("refresh_page",
                             "Send the page state (pending mutations and active components) of the\n"
                             "session to the calling context's client.\n\n"
                             "Keywords: `taskid` (passed to get_active_components) and `session_state`\n"
                             "(default: the calling session's state); others are ignored."),
        tw::fn<refresh_page_as>("refresh_page_as",
                                "Write the page state of `state` directly to its websocket, state[\"socket\"]\n"
                                "(as a \"delta\" frame when the socket remembers what it was sent)."),
    };
    tw::define(m, functions);

    Ref type = tw::make_type(m, &sent_records_spec);
    const tw::FnDef methods[] = {
        tw::fn<forget>("forget",
                       "Forget what the browser holds (it dropped records by itself); the next\n"
                       "\"replace\" refresh goes out in full."),
        tw::fn<ids>("ids", "The remembered record ids, in the browser's order."),
    };
    tw::define_methods(m, type, "SentRecords", methods);
    tw::set_global(m, "SentRecords", type);
}

}  // namespace ts
