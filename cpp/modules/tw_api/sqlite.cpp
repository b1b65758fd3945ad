// Module tidewell.tw_api.sqlite: the SQLite helper of user scripts.
//
// `tideToolSql(dbfile)` (or `sqlite(dbfile)`) keeps one connection and one
// cursor on an existing SQLite file: `execute` runs a changing statement and
// reports failure by its result, `query` / `pd_query` / `loadTable` read
// data frames, `fetchData` lists of row tuples, `fetchTableNames` the table
// names, `read_csv` appends a CSV file to a table.  Only `commit` commits.
// Values always travel as parameters of the statement; table names that the
// helper writes into a statement itself are quoted identifiers.
//
// The module's globals `sqlite3`, `pd`, `os` and `write` are looked up when
// a method runs.
#include "tw/glue.hpp"

#include <string>

using namespace tw::literals;
using tw::Ref;

namespace {

constexpr const char *kModuleDoc =
    "SQLite 数据库工具。\n"
    "\n"
    "读取数据最方便的方法是 pd_query(sql, param)：它返回 pandas 的 DataFrame，\n"
    "再用 DataFrame 的 to_dict 转成 Python 数据。to_dict 的 orient 参数可选：\n"
    "  'dict'（默认）: {列名: {索引: 值}}\n"
    "  'list': {列名: [值, ...]}\n"
    "  'series': {列名: Series}\n"
    "  'split': {'index': [...], 'columns': [...], 'data': [[...], ...]}\n"
    "  'records': [{列名: 值}, ...]，每行一个字典，最适合表格组件\n"
    "  'index': {索引: {列名: 值}}\n";

constexpr const char *kClassDoc =
    "A simple database tool class that wraps sqlite; subclass it to reuse its methods.\n"
    "一个简单的数据库工具类，封装了 sqlite，可被继承以复用其方法。\n"
    "\n"
    "One instance holds one connection and one cursor (opened with the thread\n"
    "check off): it may be used from any thread, but never from two threads at\n"
    "the same time.  Values go into statements as parameters (placeholders);\n"
    "table names that the helper writes into a statement are quoted identifiers.";

// ---------------------------------------------------------------- module functions

struct MsgArgs : tw::Params {
    tw::Arg msg{"msg"};
};

// Published as `write`, the name under which `open_db` reports a missing file. `print` is fetched
// from the builtins on each call, so a replacement installed there takes effect.
Ref write_msg(PyObject *, MsgArgs &a) {
    tw::call(tw::global(PyEval_GetBuiltins(), "print"_n), a.msg);
    return tw::none();
}

struct FactoryArgs : tw::Params {
    tw::Arg cursor{"cursor"};
    tw::Arg row{"row"};
};

// {description[i][0]: row[i]} for each column in order.
Ref dict_factory(PyObject *, FactoryArgs &a) {
    // With a description naming `id` and `name` and the row (7, "Ann") the result is {"id": 7,
    // "name": "Ann"}. When two columns share a name, as a join can produce, the later one
    // overwrites the earlier.
    Ref out = tw::dict();
    Py_ssize_t i = 0;
    // Each description entry is a tuple whose first item is the column name; `i` steps through the
    // row in parallel.
    for (Ref column : tw::iterate(tw::getattr(a.cursor, "description"_n))) {
        Ref name = tw::getitem(column, tw::integer(0));
        tw::setitem(out, name, tw::steal(PySequence_GetItem(a.row, i++)));
    }
    return out;
}

struct DbArgs : tw::Params {
    tw::Arg dbfile{"dbfile", nullptr};
};

// None is passed on as it is, which leaves the new helper without a connection until `open` is
// called.
Ref sqlite(PyObject *fn, DbArgs &a) { return tw::call(tw::fn_global(fn, "tideToolSql"_n), a.dbfile); }

// ---------------------------------------------------------------- tideToolSql

struct InitArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg dbfile{"dbfile", nullptr};
};

Ref init(PyObject *, InitArgs &a) {
    // Set before `open` is tried, so that `query` can tell an unopened helper by `conn` being
    // None. `c` and `cursor` do not exist until an `open` succeeds.
    tw::setattr(a.self, "conn"_n, Py_None);
    // Called through the instance, so a subclass's own `open` is used. Its result is dropped: a
    // missing file still yields an object, with `conn` None.
    if (!a.dbfile.is_none()) tw::call_method(a.self, "open"_n, a.dbfile);
    return tw::none();
}

struct OpenArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg filename{"filename"};
};

Ref open_db(PyObject *fn, OpenArgs &a) {
    tw::setattr(a.self, "filename"_n, a.filename);
    Ref path = tw::getattr(tw::fn_global(fn, "os"_n), "path"_n);
    // `sqlite3.connect` would create a missing file, so existence is tested first. On this path
    // `filename` has already changed, while a connection from an earlier `open` stays in place.
    if (!tw::truthy(tw::call_method(path, "exists"_n, a.filename))) {
        Ref line = tw::steal(PyNumber_Add("not find file of "_n, a.filename));
        tw::call(tw::fn_global(fn, "write"_n), line);
        return tw::boolean(false);
    }
    Ref connect = tw::getattr(tw::fn_global(fn, "sqlite3"_n), "connect"_n);
    // With the check on, sqlite3 raises ProgrammingError when the connection is used in a thread
    // other than the one that opened it.
    Ref conn = tw::call_kw(connect, {tw::getattr(a.self, "filename"_n)}, {{"check_same_thread"_n, Py_False}});
    tw::setattr(a.self, "conn"_n, conn);
    Ref cursor = tw::call_method(conn, "cursor"_n);
    // Both attributes name one cursor object. The methods here read `c`, so assigning another
    // object to `cursor` does not redirect them.
    tw::setattr(a.self, "c"_n, cursor);
    tw::setattr(a.self, "cursor"_n, cursor);
    return tw::boolean(true);
}

Ref commit(PyObject *, tw::SelfArgs &a) {
    tw::call_method(tw::getattr(a.self, "conn"_n), "commit"_n);
    return tw::none();
}

// Needs an earlier successful `open`. Nothing is committed here, so changes in a still open
// transaction are lost. The attributes keep the closed objects: a later `query` raises instead of
// returning None.
Ref close_db(PyObject *, tw::SelfArgs &a) {
    tw::call_method(tw::getattr(a.self, "c"_n), "close"_n);
    tw::call_method(tw::getattr(a.self, "conn"_n), "close"_n);
    return tw::none();
}

struct CsvArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg csvfile{"csvfile"};
    tw::Arg table_name{"table_name", nullptr};
};

Ref read_csv(PyObject *fn, CsvArgs &a) {
    Ref table = Ref::borrow(a.table_name);
    // "/data/sales.eu.csv" has the base name "sales.eu.csv", and splitting off the last extension
    // gives the table "sales.eu".
    if (table.is_none()) {
        Ref path = tw::getattr(tw::fn_global(fn, "os"_n), "path"_n);
        Ref base = tw::call_method(path, "basename"_n, a.csvfile);
        table = tw::getitem(tw::call_method(path, "splitext"_n, base), tw::integer(0));
    }
    Ref frame = tw::call_method(tw::fn_global(fn, "pd"_n), "read_csv"_n, a.csvfile);
    Ref to_sql = tw::getattr(frame, "to_sql"_n);
    // "append" adds to an existing table and creates one that is absent. Without `index` False the
    // frame's row numbers would be written as an extra column.
    tw::call_kw(to_sql, {table, tw::getattr(a.self, "conn"_n)}, {{"if_exists"_n, "append"_n}, {"index"_n, Py_False}});
    return tw::none();
}

// "<name>" as an SQL identifier: enclosed in double quotes, each double
// quote inside doubled.  The name is never SQL text.
Ref quoted_identifier(PyObject *name) {
    // `my"t` becomes `"my""t"`. A dotted name such as `main.users` is quoted as one identifier,
    // not read as schema and table.
    Ref text = tw::str_of(name);
    Ref inner = tw::steal(PyUnicode_Replace(text, "\""_n, "\"\""_n, -1));
    return tw::steal(PyUnicode_FromFormat("\"%U\"", inner.get()));
}

struct TableArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg table_name{"table_name"};
};

Ref load_table(PyObject *, TableArgs &a) {
    // `rowid` is listed because `*` does not yield the implicit one. Identifiers cannot be bound
    // as parameters, hence the quoting.
    Ref sql = tw::steal(PyUnicode_FromFormat("SELECT rowid, * FROM %U", quoted_identifier(a.table_name).get()));
    return tw::call_method(a.self, "pd_query"_n, sql);
}

struct DropArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg tablename{"tablename"};
};

Ref drop_table(PyObject *, DropArgs &a) {
    Ref sql = tw::steal(PyUnicode_FromFormat("DROP TABLE IF EXISTS %U", quoted_identifier(a.tablename).get()));
    // Goes to the cursor directly, so a failure raises here, unlike in `execute`.
    tw::call_method(tw::getattr(a.self, "c"_n), "execute"_n, sql);
    return tw::none();
}

struct SqlArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg sql{"sql"};
    // None means that no parameters are given; the four methods sharing this struct treat the
    // other values differently.
    tw::Arg param{"param", nullptr};
};

// True when the connection has changed a row since it was opened; (False,
// the exception) when the statement fails.
Ref execute(PyObject *, SqlArgs &a) {
    Ref changed;
    try {
        Ref cursor = tw::getattr(a.self, "c"_n);
        if (a.param.is_none()) {
            tw::call_method(cursor, "execute"_n, a.sql);
        } else if (PyList_CheckExact(a.param.get())) {
            // Only an exact list means many rows: [(1, "a"), (2, "b")] runs the statement twice. A
            // tuple or dict supplies the values of a single run.
            tw::call_method(cursor, "executemany"_n, a.sql, a.param);
        } else {
            tw::call_method(cursor, "execute"_n, a.sql, a.param);
        }
        // The counter is cumulative: after one inserted row, an UPDATE that matches nothing still
        // sees 1 > 0 and gives True.
        Ref count = tw::getattr(tw::getattr(a.self, "conn"_n), "total_changes"_n);
        tw::setattr(a.self, "lastrowid"_n, tw::getattr(cursor, "lastrowid"_n));
        changed = tw::steal(PyObject_RichCompare(count, tw::integer(0).get(), Py_GT));
    } catch (tw::Error &e) {
        // KeyboardInterrupt and SystemExit are not subclasses of Exception and pass through.
        if (!e.matches(PyExc_Exception)) throw;
        // A non-empty tuple is truthy, so callers must compare the result with True, not merely
        // test it.
        return tw::tuple({Py_False, tw::exception_of(e)});
    }
    return changed;
}

struct ColumnArgs : tw::Params {
    tw::Arg x{"x"};
};

// One int64 column as an object column holding Python integers.
Ref as_object(PyObject *, ColumnArgs &a) {
    // The dtype passed is Python's `object`. Python's json module rejects numpy.int64 values but
    // accepts the plain integers this produces.
    return tw::call_method(a.x, "astype"_n, reinterpret_cast<PyObject *>(&PyBaseObject_Type));
}

// What `query` captures.
struct QueryCaptures : tw::Captures {
    // Filled at module load with one function object that all calls of `query` share.
    tw::Capture as_object{"as_object"};
};

// query(sql, param=None); captures {as_object}.
Ref query(PyObject *fn, SqlArgs &a) {
    Ref conn = tw::getattr(a.self, "conn"_n);
    // An unopened helper gives None, not an empty frame.
    if (conn.is_none()) return tw::none();
    Ref read = tw::getattr(tw::fn_global(fn, "pd"_n), "read_sql_query"_n);
    Ref frame =
        a.param.is_none() ? tw::call(read, a.sql, conn) : tw::call_kw(read, {a.sql, conn}, {{"params"_n, a.param}});
    // An integer column containing NULL normally arrives as float64, so it is not selected and
    // stays float.
    Ref selected =
        tw::call_kw(tw::getattr(frame, "select_dtypes"_n), {}, {{"include"_n, tw::list({tw::str("int64")})}});
    Ref labels = tw::getattr(selected, "columns"_n);
    if (tw::size(labels) == 0) return frame;
    Ref part = tw::getitem(frame, labels);
    // For columns `id` (int64), `name` and `score` (float64), only `id` is converted, column by
    // column, and assigned back under its label; column order is unchanged.
    tw::setitem(frame, labels, tw::call_method(part, "apply"_n, tw::captures<QueryCaptures>(fn).as_object));
    return frame;
}

// Dispatches through the instance, so overriding `query` also changes `pd_query` and `loadTable`.
Ref pd_query(PyObject *, SqlArgs &a) { return tw::call_method(a.self, "query"_n, a.sql, a.param); }

// Unlike `execute`, a list here holds the values of one statement, and errors raise. The cursor is
// shared with `execute`, so each call discards rows still pending on it.
Ref fetch_data(PyObject *, SqlArgs &a) {
    Ref cursor = tw::getattr(a.self, "c"_n);
    if (a.param.is_none()) {
        tw::call_method(cursor, "execute"_n, a.sql);
    } else {
        tw::call_method(cursor, "execute"_n, a.sql, a.param);
    }
    return tw::call_method(cursor, "fetchall"_n);
}

Ref fetch_table_names(PyObject *, tw::SelfArgs &a) {
    // Needs an open connection, since `query` otherwise returns None. Views and indexes are left
    // out, but SQLite's own `sqlite_sequence` appears once a table uses AUTOINCREMENT.
    Ref frame = tw::call_method(a.self, "query"_n, "select name from sqlite_master where type='table' order by name"_n);
    return tw::steal(PySequence_List(tw::getitem(frame, "name"_n).get()));
}

}  // namespace

TW_MODULE(sqlite, m) {
    tw::set_global(m, "__doc__", tw::str(kModuleDoc));
    // These globals are what the methods look up when they run, so replacing one later affects
    // existing instances too.
    tw::set_global(m, "sqlite3", tw::import("sqlite3"));
    tw::set_global(m, "pd", tw::import("pandas"));
    tw::set_global(m, "os", tw::import("os"));

    const tw::FnDef functions[] = {
        tw::fn<write_msg>("write", "Print `msg` on standard output."),
        tw::fn<dict_factory>("dict_factory", "A sqlite3 row factory: the row as {column name: value}."),
    };
    tw::define(m, functions);

    constexpr const char *cls = "tideToolSql";
    // Builds qualified names such as "tideToolSql.execute", as a Python class body would.
    auto method = [&](const tw::FnDef &def) {
        return tw::make_function(m, def, (std::string(cls) + "." + def.name).c_str());
    };
    // Created once, ahead of the namespace, because the closure of `query` needs it.
    Ref as_object_fn = tw::make_function(m, tw::fn<as_object>("as_object", "The column with dtype object."),
                                         "tideToolSql.query.<locals>.as_object");
    Ref ns = tw::dict({
        {"__init__"_n, method(tw::fn<init>("__init__", "Open `dbfile` when it is given."))},
        {"open"_n, method(tw::fn<open_db>("open", "Open an existing database file; False when it does not exist."))},
        {"commit"_n, method(tw::fn<commit>("commit", "Commit the open transaction."))},
        {"close"_n, method(tw::fn<close_db>("close", "关闭数据库"))},
        {"read_csv"_n, method(tw::fn<read_csv>("read_csv",
                                               "Append the rows of a CSV file to a table (named after the file\n"
                                               "unless `table_name` is given)."))},
        {"loadTable"_n, method(tw::fn<load_table>("loadTable", "The whole table (rowid first) as a data frame."))},
        {"dropTable"_n, method(tw::fn<drop_table>("dropTable", "Drop the table if it exists."))},
        {"execute"_n, method(tw::fn<execute>("execute", "执行插入、删除、修改语句，param 为 list、tuple 或 None"))},
        {"query"_n, tw::closure<QueryCaptures>(
                        method(tw::fn<query>("query", "Run a query; the result as a data frame.")), as_object_fn)},
        {"pd_query"_n, method(tw::fn<pd_query>("pd_query", "Run a query; the result as a data frame."))},
        {"fetchData"_n, method(tw::fn<fetch_data>("fetchData", "执行查询语句"))},
        {"fetchTableNames"_n, method(tw::fn<fetch_table_names>("fetchTableNames", "The table names, in order."))},
    });
    tw::set_global(m, cls, tw::make_class(m, cls, kClassDoc, ns));
    // May follow the class or precede it, as `sqlite` looks up `tideToolSql` at call time.
    tw::define(m, {tw::fn<sqlite>("sqlite", "tideToolSql(dbfile): the helper over `dbfile` (opened when given).")});
}
