// Module tidewell.tw_core.filekeys: expiring keys for local media files.
//
// `FileKeyMap` hands out opaque keys for local files, so that a file can be
// referred to by a key instead of its path for a limited time.  A key is the
// hex MD5 of "<path>_<modification time>" for a file that exists (the same
// file, untouched, always gets the same key), or a random UUID for a path
// that does not exist.  Each key records the path, the moment it expires and
// whether the file is temporary; a temporary file is removed together with
// its key.  `file_key_map` is the one map of the process.
//
// Ownership of a temporary file: when the same path is registered again
// under a new key (the file changed), the file belongs to the key registered
// last.  Deleting an older key then leaves both the file and the path's
// latest-key entry alone, and a temporary file that is already gone counts
// as removed, so neither `delete` nor the expiry sweep stops on it.
//
// Like a Python module it imports `os`, `time`, `uuid` and `hashlib` at load
// and looks them up in the module dict at every use.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;

namespace {

Ref global(PyObject *fn, PyObject *name) { return tw::borrow(tw::fn_global(fn, name)); }

// FileKeyMap.__init__(self, cleanup_interval=600)
struct InitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg cleanup_interval{"cleanup_interval", 600};
};

Ref map_init(PyObject *, InitArgs &a) {
    tw::setattr(a.self, "_map"_n, tw::dict());
    tw::setattr(a.self, "_filemap"_n, tw::dict());
    tw::setattr(a.self, "cleanup_interval"_n, a.cleanup_interval);
    return tw::none();
}

// The key of `media_file`: the hex MD5 of f"{media_file}_{mtime}" when
// something exists at the path, else str(uuid.uuid4()).
Ref file_key(PyObject *fn, PyObject *media_file) {
    Ref path = tw::getattr(global(fn, "os"_n), "path"_n);
    if (tw::truthy(tw::call_method(path, "exists"_n, media_file))) {
        Ref mtime = tw::call_method(path, "getmtime"_n, media_file);
        // f"{media_file}_{mtime}"
        Ref shown_path = tw::steal(PyObject_Format(media_file, nullptr));
        Ref shown_time = tw::steal(PyObject_Format(mtime, nullptr));
        Ref text = tw::steal(PyUnicode_FromFormat("%U_%U", shown_path.get(), shown_time.get()));
        Ref data = tw::steal(PyUnicode_AsUTF8String(text));
        Ref digest = tw::call_method(global(fn, "hashlib"_n), "md5"_n, data);
        return tw::call_method(digest, "hexdigest"_n);
    }
    return tw::str_of(tw::call_method(global(fn, "uuid"_n), "uuid4"_n));
}

// FileKeyMap.add(self, media_file, expiration_time=1200, temp=False)
struct AddArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg media_file{"media_file"};
    tw::Arg expiration_time{"expiration_time", 1200};
    tw::Arg temp{"temp", false};
};

Ref map_add(PyObject *fn, AddArgs &a) {
    Ref key = file_key(fn, a.media_file);
    Ref map = tw::getattr(a.self, "_map"_n);
    if (tw::contains(map, key)) return key;
    Ref now = tw::call_method(global(fn, "time"_n), "time"_n);
    Ref expiry = tw::steal(PyNumber_Add(now, a.expiration_time));
    tw::setitem(map, key, tw::tuple({a.media_file, expiry, a.temp}));
    tw::setitem(tw::getattr(a.self, "_filemap"_n), a.media_file, key);
    return key;
}

struct KeyArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg key{"key"};
};

// FileKeyMap.get(self, key)
Ref map_get(PyObject *, KeyArgs &a) { return tw::call_method(tw::getattr(a.self, "_map"_n), "get"_n, a.key); }

// Item i of a sequence (entry[0], pair[1], ...).
Ref item(tw::Handle seq, Py_ssize_t i) { return tw::getitem(seq, tw::integer(i)); }

// FileKeyMap.delete(self, key)
Ref map_delete(PyObject *fn, KeyArgs &a) {
    Ref map = tw::getattr(a.self, "_map"_n);
    Ref entry = tw::mapping_get(map, a.key);
    if (!entry) return tw::none();
    Ref path = item(entry, 0);
    Ref temp = item(entry, 2);

    // The path's file and its latest-key entry belong to the key registered
    // last for it.
    Ref filemap = tw::getattr(a.self, "_filemap"_n);
    Ref last = tw::mapping_get(filemap, path);
    const bool latest = last && tw::equal(last, a.key);

    if (latest && tw::equal(temp, Py_True)) {
        try {
            tw::call_method(global(fn, "os"_n), "remove"_n, path);
        } catch (tw::Error &e) {
            if (!e.matches(PyExc_FileNotFoundError)) throw;  // already gone: nothing to remove
        }
    }
    tw::call_method(map, "pop"_n, a.key, Py_None);
    if (latest) tw::call_method(filemap, "pop"_n, path, Py_None);
    return tw::none();
}

// FileKeyMap._cleanup_expired_keys(self)
using tw::SelfArgs;

Ref map_cleanup(PyObject *fn, SelfArgs &a) {
    Ref now = tw::call_method(global(fn, "time"_n), "time"_n);
    Ref expired = tw::list();
    Ref items = tw::call_method(tw::getattr(a.self, "_map"_n), "items"_n);
    for (tw::Ref pair : tw::iterate(items)) {
        Ref key = item(pair, 0);
        Ref expiry = item(item(pair, 1), 1);
        if (tw::check(PyObject_RichCompareBool(expiry, now, Py_LT))) tw::append(expired, key);
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(expired.get()); ++i)
        tw::call_method(a.self, "delete"_n, PyList_GET_ITEM(expired.get(), i));
    return tw::none();
}

}  // namespace

TW_MODULE(filekeys, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`FileKeyMap` and `file_key_map`: expiring keys that stand for local media files."));
    tw::set_global(m, "os", tw::import("os"));
    tw::set_global(m, "time", tw::import("time"));
    tw::set_global(m, "uuid", tw::import("uuid"));
    tw::set_global(m, "hashlib", tw::import("hashlib"));

    Ref cls = tw::make_class(m, "FileKeyMap",
                             "Expiring keys for local media files: a key stands for a path until it\n"
                             "expires; a temporary file is removed together with its key.",
                             tw::dict());
    const tw::FnDef methods[] = {
        tw::fn<map_init>("__init__"),
        tw::fn<map_add>("add", "Return the key of `media_file`, registering it when it is new."),
        tw::fn<map_get>("get", "The entry (path, expiry, temp) registered under `key`, or None."),
        tw::fn<map_delete>("delete",
                           "Forget `key`; a temporary file goes with the key registered last for\n"
                           "its path."),
        tw::fn<map_cleanup>("_cleanup_expired_keys", "Delete every key whose expiry has passed."),
    };
    tw::define_methods(m, cls, "FileKeyMap", methods);
    tw::set_global(m, "FileKeyMap", cls);
    tw::set_global(m, "file_key_map", tw::call(cls));
}
