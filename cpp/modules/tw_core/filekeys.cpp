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

namespace py = pybind11;
using namespace tw::literals;

namespace {

py::object global(PyObject *fn, PyObject *name) { return tw::borrow(tw::fn_global(fn, name)); }

// FileKeyMap.__init__(self, cleanup_interval=600)
py::object map_init(PyObject *, tw::Args &a) {
    tw::setattr(a[0], "_map"_n, py::dict());
    tw::setattr(a[0], "_filemap"_n, py::dict());
    tw::setattr(a[0], "cleanup_interval"_n, a[1]);
    return py::none();
}

// The key of `media_file`: the hex MD5 of f"{media_file}_{mtime}" when
// something exists at the path, else str(uuid.uuid4()).
py::object file_key(PyObject *fn, py::handle media_file) {
    py::object path = tw::getattr(global(fn, "os"_n), "path"_n);
    if (tw::truthy(tw::call_method(path, "exists"_n, media_file))) {
        py::object mtime = tw::call_method(path, "getmtime"_n, media_file);
        // f"{media_file}_{mtime}"
        py::object shown_path = tw::steal(PyObject_Format(media_file.ptr(), nullptr));
        py::object shown_time = tw::steal(PyObject_Format(mtime.ptr(), nullptr));
        py::object text = tw::steal(PyUnicode_FromFormat("%U_%U", shown_path.ptr(), shown_time.ptr()));
        py::object data = tw::steal(PyUnicode_AsUTF8String(text.ptr()));
        py::object digest = tw::call_method(global(fn, "hashlib"_n), "md5"_n, data);
        return tw::call_method(digest, "hexdigest"_n);
    }
    return tw::steal(PyObject_Str(tw::call_method(global(fn, "uuid"_n), "uuid4"_n).ptr()));
}

// FileKeyMap.add(self, media_file, expiration_time=1200, temp=False)
py::object map_add(PyObject *fn, tw::Args &a) {
    py::handle self = a[0], media_file = a[1], expiration_time = a[2], temp = a[3];
    py::object key = file_key(fn, media_file);
    py::object map = tw::getattr(self, "_map"_n);
    if (tw::contains(map, key)) return key;
    py::object now = tw::call_method(global(fn, "time"_n), "time"_n);
    py::object expiry = tw::steal(PyNumber_Add(now.ptr(), expiration_time.ptr()));
    tw::setitem(map, key, py::make_tuple(media_file, expiry, temp));
    tw::setitem(tw::getattr(self, "_filemap"_n), media_file, key);
    return key;
}

// FileKeyMap.get(self, key)
py::object map_get(PyObject *, tw::Args &a) {
    return tw::call_method(tw::getattr(a[0], "_map"_n), "get"_n, a[1]);
}

// FileKeyMap.delete(self, key)
py::object map_delete(PyObject *fn, tw::Args &a) {
    py::handle self = a[0], key = a[1];
    py::object map = tw::getattr(self, "_map"_n);
    if (!tw::contains(map, key)) return py::none();
    py::object entry = tw::getitem(map, key);
    py::object path = tw::getitem(entry, py::int_(0));
    py::object temp = tw::getitem(entry, py::int_(2));

    // The path's file and its latest-key entry belong to the key registered
    // last for it.
    py::object filemap = tw::getattr(self, "_filemap"_n);
    bool latest = tw::contains(filemap, path) && tw::equal(tw::getitem(filemap, path), key);

    if (latest && tw::equal(temp, py::handle(Py_True))) {
        try {
            tw::call_method(global(fn, "os"_n), "remove"_n, path);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_FileNotFoundError)) throw;  // already gone: nothing to remove
        }
    }
    tw::call_method(map, "pop"_n, key, py::none());
    if (latest) tw::call_method(filemap, "pop"_n, path, py::none());
    return py::none();
}

// FileKeyMap._cleanup_expired_keys(self)
py::object map_cleanup(PyObject *fn, tw::Args &a) {
    py::handle self = a[0];
    py::object now = tw::call_method(global(fn, "time"_n), "time"_n);
    py::list expired;
    py::object items = tw::call_method(tw::getattr(self, "_map"_n), "items"_n);
    py::object it = tw::steal(PyObject_GetIter(items.ptr()));
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        py::object pair = py::reinterpret_steal<py::object>(raw);
        py::object key = tw::getitem(pair, py::int_(0));
        py::object expiry = tw::getitem(tw::getitem(pair, py::int_(1)), py::int_(1));
        if (tw::check(PyObject_RichCompareBool(expiry.ptr(), now.ptr(), Py_LT))) expired.append(key);
    }
    if (PyErr_Occurred()) tw::throw_error();
    for (py::handle key : expired) tw::call_method(self, "delete"_n, key);
    return py::none();
}

}  // namespace

TW_MODULE(filekeys, m) {
    m.attr("os") = tw::import("os");
    m.attr("time") = tw::import("time");
    m.attr("uuid") = tw::import("uuid");
    m.attr("hashlib") = tw::import("hashlib");

    py::dict ns;
    ns["__init__"] = tw::FunctionBuilder(m, "__init__")
                         .method("FileKeyMap")
                         .arg("cleanup_interval", py::int_(600))
                         .impl(map_init)
                         .build();
    ns["add"] = tw::FunctionBuilder(m, "add")
                    .method("FileKeyMap")
                    .doc("Return the key of `media_file`, registering it when it is new.")
                    .arg("media_file")
                    .arg("expiration_time", py::int_(1200))
                    .arg("temp", py::bool_(false))
                    .impl(map_add)
                    .build();
    ns["get"] = tw::FunctionBuilder(m, "get")
                    .method("FileKeyMap")
                    .doc("The entry (path, expiry, temp) registered under `key`, or None.")
                    .arg("key")
                    .impl(map_get)
                    .build();
    ns["delete"] = tw::FunctionBuilder(m, "delete")
                       .method("FileKeyMap")
                       .doc("Forget `key`; a temporary file goes with the key registered last for\n"
                            "its path.")
                       .arg("key")
                       .impl(map_delete)
                       .build();
    ns["_cleanup_expired_keys"] = tw::FunctionBuilder(m, "_cleanup_expired_keys")
                                      .method("FileKeyMap")
                                      .doc("Delete every key whose expiry has passed.")
                                      .impl(map_cleanup)
                                      .build();
    py::object cls = tw::make_class(m, "FileKeyMap",
                                    "Expiring keys for local media files: a key stands for a path until it\n"
                                    "expires; a temporary file is removed together with its key.",
                                    ns);
    m.attr("FileKeyMap") = cls;
    m.attr("file_key_map") = tw::call(cls);
}
