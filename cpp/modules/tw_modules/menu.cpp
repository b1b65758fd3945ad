// Module tidewell.tw_modules.menu: the navigation menu of a multi-page app.
//
// The scan: `build_simple_menu(pages_path=None)` reads the pages folder
// beside the user script ("<userscript_dir>/pages", else "./pages") into
// (menu_dict, root_files): the root pages as (title, route) pairs, and per
// sub-folder (one level deep) its display name mapped to {title: route}.
// A page's header block (the first '''...''' of the file; keys title,
// order_name, hidden, read by `extract_yaml_header`) gives its title and
// place and can hide it; a folder's folder.yaml gives its display name
// ("alias") and place ("order_name").  Pages and folders are ordered by
// `normalize_order_name` of their order values: numbers first, in numeric
// order, then texts.  Pages are ".py" regular files other than
// "__init__.py", in the pages folder and in its sub-folders alike.  A
// folder.yaml that cannot be read or used (its alias a list or a mapping),
// and a sub-folder that cannot be listed, are reported on the console and
// the scan goes on.
//
// The sidebar: `create_sidebar()` builds a shared left sidebar with a "Home"
// row, a row per root page and an accordion section per sub-folder; a row
// (`list_item`) click highlights that row and opens its page.  Exactly one
// row of a session is highlighted at a time: each session keeps its own
// highlighted row, and moving the highlight is one step for concurrent
// clicks.  Widgets and session names are looked up on the package (`tw`)
// when used.
//
// Loading prints the banner "this is module menu" through `myprint` and
// imports the package as `tw`, `os`, `yaml` and `re` (module globals, looked
// up at call time).
#include "tw/glue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace tw::literals;
using tw::Ref;

namespace {

// A row is a link to its page's address when its event data names a route
// (so it is in the tab order, can be opened in a new tab and shared), else
// a button; `aria-current` marks the row of the page shown.
constexpr std::string_view kRowTemplate = R"TW(
<a class="myitem" :href="$twRowHref(data.eventData)" :role="$twRowHref(data.eventData) ? undefined : 'button'" :tabindex="$twRowHref(data.eventData) ? undefined : 0" :aria-current="$twRowCurrent(data.eventData) ? 'page' : undefined" :style="data.style" :data-align="data.align || undefined" \@click.prevent="onserver('onclick')" \@keydown.space.prevent="onserver('onclick')" \@keydown.enter="$twRowHref(data.eventData) || onserver('onclick')">
    <span class="myitem__label" v-if="data.prefix">{{data.prefix}}</span>
</a>
)TW";

constexpr std::string_view kRowCss = R"TW(
.myitem {
    display: flex;
    align-items: center;
    padding: 7px 10px;
    margin: 1px;
    border-radius: 8px;
    color: var(--el-text-color-regular, #606266);
    text-decoration: none;
    font-size: 14px;
    line-height: 1.5;
    cursor: pointer;
    transition: background-color 0.2s ease, color 0.2s ease;
}
.myitem[data-align="top"] { align-items: flex-start; }
.myitem[data-align="bottom"] { align-items: flex-end; }
.myitem:hover {
    background-color: var(--el-fill-color-light, #f5f7fa);
    color: var(--el-color-primary, #409eff);
}
.myitem:focus-visible {
    outline: 2px solid var(--el-color-primary, #409eff);
    outline-offset: 1px;
}
.myitem[aria-current="page"] {
    background-color: var(--el-color-primary-light-9, #ecf5ff) !important;
    color: var(--el-color-primary, #409eff);
    font-weight: 600;
}
.myitem:active {
    color: var(--el-color-primary-dark-2, #337ecc);
}
)TW";

constexpr std::string_view kHighlight = "background-color: var(--el-fill-color-light, #f2f3f5);";
constexpr std::string_view kPlain = "background-color: initial;";
constexpr std::string_view kSectionStyle = "padding-left: 10px; color: var(--el-text-color-secondary, #707276); font-weight: bold; font-size: 14px; white-space: nowrap;";

// print(text) with the builtin (or a module global of that name).
void console(PyObject *fn, const std::string &text) { tw::widgets::say(fn, tw::str(text)); }

using tw::widgets::text;

// str() of the exception an `except Exception as e` clause would catch; other
// exceptions go on.
std::string exception_text(tw::Error &e) {
    if (!e.matches(PyExc_Exception)) throw e;
    return text(tw::exception_of(e));
}

// ---------------------------------------------------------------- order keys

struct Key {
    double number;
    std::string text;
};

bool operator<(const Key &a, const Key &b) { return a.number < b.number || (a.number == b.number && a.text < b.text); }

Key numeric(double d) {
    if (d == std::floor(d)) {
        if (std::fabs(d) < 9.0e18) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(d));
            return {d, buf};
        }
        Ref whole = tw::steal(PyLong_FromDouble(d));
        return {d, text(tw::steal(PyObject_Format(whole, "03d"_n)))};
    }
    return {d, text(tw::repr_of(tw::number(d)))};
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The order key of an order value: (number, text).  Numbers (ints, bools,
// finite floats, texts that float() reads as a finite number) come first in
// numeric order, a whole number's text is its "03d" form; any other value is
// (inf, its text).
Key order_key(PyObject *v) {
    if (PyLong_Check(v)) {
        double d = PyLong_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) tw::throw_error();
        return numeric(d);
    }
    if (PyFloat_Check(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        if (std::isfinite(d)) return numeric(d);
        return {kInf, text(v)};
    }
    if (PyUnicode_Check(v)) {
        PyObject *f = PyFloat_FromString(v);
        if (f == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) tw::throw_error();
            PyErr_Clear();
            return {kInf, std::string(tw::utf8(v))};
        }
        double d = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
        if (std::isfinite(d)) return numeric(d);
        return {kInf, std::string(tw::utf8(v))};
    }
    return {kInf, text(v)};
}

struct OrderArgs : tw::Params {
    tw::Arg order_name{"order_name"};
};

Ref normalize_order_name(PyObject *, OrderArgs &a) {
    Key k = order_key(a.order_name);
    return tw::tuple({tw::number(k.number), tw::str(k.text)});
}

// ---------------------------------------------------------------- header blocks

struct PathArgs : tw::Params {
    tw::Arg file_path{"file_path"};
};

// The text of a file, read as open(path, "r", encoding="utf-8").read() does.
Ref read_text(PyObject *fn, tw::Handle path) {
    Ref f = tw::call_kw(tw::fn_global(fn, "open"_n), {path, "r"_n}, {{"encoding"_n, "utf-8"_n}});
    Ref text;
    tw::try_finally([&] { text = tw::call_method(f, "read"_n); }, [&] { tw::call_method(f, "close"_n); });
    return text;
}

Ref extract_yaml_header(PyObject *fn, PathArgs &a) {
    try {
        Ref content = read_text(fn, a.file_path);
        PyObject *re = tw::fn_global(fn, "re"_n);
        Ref match = tw::call_method(re, "search"_n, tw::str(R"('''\s*([\s\S]*?)\s*''')"), content);
        if (match.is_none()) return tw::none();
        Ref block = tw::str(tw::strip(tw::utf8(tw::call_method(match, "group"_n, tw::integer(1)))));
        Ref flags = tw::getattr(re, "IGNORECASE"_n);
        Ref result = tw::dict();
        auto find = [&](const char *pattern) -> Ref {
            Ref m = tw::call_method(re, "search"_n, tw::str(pattern), block, flags);
            if (m.is_none()) return Ref();
            return tw::str(tw::strip(tw::utf8(tw::call_method(m, "group"_n, tw::integer(1)))));
        };
        if (Ref title = find(R"(title:\s*(.+))")) tw::setitem(result, "title"_n, title);
        if (Ref order = find(R"(order_name:\s*(.+))")) tw::setitem(result, "order_name"_n, order);
        if (Ref hidden = find(R"(hidden:\s*(true|false))")) {
            tw::setitem(result, "hidden"_n, tw::boolean(tw::ascii_lower(tw::utf8(hidden)) == "true"));
        }
        if (PyDict_GET_SIZE(result.get()) == 0) return tw::none();
        return result;
    } catch (tw::Error &e) {
        console(fn, "解析文件头部信息时出错: " + exception_text(e));
        return tw::none();
    }
}

// ---------------------------------------------------------------- the scan

struct Entry {
    Key key;
    Ref title, route;  // page: title and route
    Ref display, sub;  // folder: display name and {title: route}
};

void sort_entries(std::vector<Entry> &v) {
    std::stable_sort(v.begin(), v.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
}

// The pages of one folder: ".py" regular files other than "__init__.py",
// without the hidden ones, in listing order.  `route_prefix` is "" for the
// pages folder, "<folder>/" for a sub-folder.
std::vector<Entry> pages_in(PyObject *fn, tw::Handle folder, const std::string &route_prefix) {
    PyObject *os = tw::fn_global(fn, "os"_n);
    Ref path = tw::getattr(os, "path"_n);
    Ref names = tw::call_method(os, "listdir"_n, folder);
    PyObject *extract = tw::fn_global(fn, "extract_yaml_header"_n);
    std::vector<Entry> out;
    for (tw::Ref name : tw::iterate(names)) {
        if (!PyUnicode_Check(name)) continue;
        std::string_view n = tw::utf8(name);
        if (n.size() < 3 || n.substr(n.size() - 3) != ".py" || n == "__init__.py") continue;
        Ref file = tw::call_method(path, "join"_n, folder, name);
        if (!tw::truthy(tw::call_method(path, "isfile"_n, file))) continue;
        Ref stem = tw::getitem(tw::call_method(path, "splitext"_n, name), tw::integer(0));
        Ref title = stem, order = stem;
        bool hidden = false;
        try {
            Ref header = tw::call(extract, file);
            if (PyDict_Check(header)) {
                Ref t = tw::mapping_get(header, "title"_n);
                title = t ? t : stem;
                if (Ref o = tw::mapping_get(header, "order_name"_n)) order = o;
                Ref h = tw::mapping_get(header, "hidden"_n);
                hidden = h && tw::truthy(h);
            }
        } catch (tw::Error &e) {
            console(fn, "读取 " + text(file) + " 头部信息时出错: " + exception_text(e));
        }
        if (hidden) continue;
        Ref route = tw::str(route_prefix + std::string(tw::utf8(tw::str_of(stem))));
        out.push_back({order_key(order), title, route, Ref(), Ref()});
    }
    if (PyErr_Occurred()) tw::throw_error();
    return out;
}

// ---------------------------------------------------------------- folder.yaml

// A folder.yaml names a section and its place: a few bytes.  Larger files are
// not read (a 7 MB file would hold the start-up for a minute), and aliases may
// not add more than a few nodes (an alias bomb of 12 KB expands to billions,
// which the first str() of a value would try to build).
constexpr long long kFolderYamlBytes = 64 * 1024;
constexpr long long kAliasNodes = 1000;

// The nodes of a composed YAML document counted with every alias expanded,
// up to `limit` (past it, or for an alias that contains itself, limit + 1).
// `seen` maps a node already counted to its count; -1 while it is counted.
long long expanded_nodes(tw::Handle node, PyObject *seen, long long limit) {
    Ref key = tw::steal(PyLong_FromVoidPtr(node.get()));
    if (Ref known = tw::mapping_get(seen, key)) {
        const long long n = PyLong_AsLongLong(known);
        return n < 0 ? limit + 1 : n;
    }
    tw::setitem(seen, key, tw::integer(-1));
    long long n = 1;
    Ref value = tw::getattr(node, "value"_n);
    if (PyList_Check(value.get())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.get()) && n <= limit; ++i) {
            PyObject *item = PyList_GET_ITEM(value.get(), i);
            if (PyTuple_Check(item)) {  // a mapping's (key node, value node)
                for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(item) && n <= limit; ++j) {
                    n += expanded_nodes(PyTuple_GET_ITEM(item, j), seen, limit);
                }
            } else {
                n += expanded_nodes(item, seen, limit);
            }
        }
    }
    if (n > limit) n = limit + 1;
    tw::setitem(seen, key, tw::integer(n));
    return n;
}

// The data of a folder.yaml (yaml.safe_load of it), after the checks above:
// ValueError for a file too large or aliases that expand too far.
Ref load_folder_yaml(PyObject *fn, PyObject *yaml, tw::Handle yaml_path) {
    PyObject *os = tw::fn_global(fn, "os"_n);
    Ref size = tw::call_method(tw::getattr(os, "path"_n), "getsize"_n, yaml_path);
    if (PyLong_AsLongLong(size) > kFolderYamlBytes) {
        tw::raise(PyExc_ValueError, "the file has %lld bytes, more than the %lld a folder.yaml may have; "
                  "the folder keeps its own name and place", PyLong_AsLongLong(size), kFolderYamlBytes);
    }
    Ref f = tw::call_kw(tw::fn_global(fn, "open"_n), {yaml_path, "r"_n}, {{"encoding"_n, "utf-8"_n}});
    Ref text;
    tw::try_finally([&] { text = tw::call_method(f, "read"_n, tw::integer(kFolderYamlBytes + 1)); },
                    [&] { tw::call_method(f, "close"_n); });
    // yaml.safe_load step by step, the document's nodes counted before they
    // become Python objects.
    Ref loader = tw::call(tw::getattr(yaml, "SafeLoader"_n), text);
    Ref data;
    tw::try_finally(
        [&] {
            Ref node = tw::call_method(loader, "get_single_node"_n);
            if (node.is_none()) {
                data = tw::none();
                return;
            }
            // A file of n bytes holds at most n + 1 nodes of its own: a count
            // within that plus kAliasNodes is complete, and what it adds to
            // the nodes seen is what the aliases add.
            const long long limit = kFolderYamlBytes + 1 + kAliasNodes;
            Ref seen = tw::dict();
            const long long all = expanded_nodes(node, seen, limit);
            if (all > limit || all - PyDict_GET_SIZE(seen.get()) > kAliasNodes) {
                tw::raise(PyExc_ValueError, "its aliases expand to more than %lld further values (or refer to "
                          "themselves); the folder keeps its own name and place", kAliasNodes);
            }
            data = tw::call_method(loader, "construct_document"_n, node);
        },
        [&] { tw::call_method(loader, "dispose"_n); });
    return data;
}

struct BuildArgs : tw::Params {
    tw::Arg pages_path{"pages_path", nullptr};
};

Ref build_simple_menu(PyObject *fn, BuildArgs &a) {
    Ref menu_dict = tw::dict();
    Ref root_files = tw::list();
    PyObject *os = tw::fn_global(fn, "os"_n);
    Ref path = tw::getattr(os, "path"_n);
    Ref pages = a.pages_path.ref();
    if (pages.is_none()) {
        Ref base = tw::call_method(tw::getattr(os, "environ"_n), "get"_n, "userscript_dir"_n, ""_n);
        pages = tw::truthy(base) ? tw::call_method(path, "join"_n, base, "pages"_n) : Ref::borrow("./pages"_n);
    }
    if (!tw::truthy(tw::call_method(path, "exists"_n, pages)) || !tw::truthy(tw::call_method(path, "isdir"_n, pages))) {
        return tw::tuple({menu_dict, root_files});
    }

    std::vector<Entry> root = pages_in(fn, pages, "");
    sort_entries(root);
    for (const Entry &e : root) tw::append(root_files, tw::tuple({e.title, e.route}));

    std::vector<Entry> folders;
    Ref names = tw::call_method(os, "listdir"_n, pages);
    PyObject *yaml = tw::fn_global(fn, "yaml"_n);
    for (tw::Ref name : tw::iterate(names)) {
        Ref item = tw::call_method(path, "join"_n, pages, name);
        if (!tw::truthy(tw::call_method(path, "isdir"_n, item))) continue;
        std::string_view n = tw::utf8(name);
        if ((!n.empty() && n[0] == '.') || n == "tw_system") continue;
        Ref display = name;
        Ref order = name;
        Ref yaml_path = tw::call_method(path, "join"_n, item, "folder.yaml"_n);
        if (tw::truthy(tw::call_method(path, "isfile"_n, yaml_path))) {
            try {
                Ref loaded = load_folder_yaml(fn, yaml, yaml_path);
                if (tw::truthy(loaded)) {
                    if (Ref alias = tw::mapping_get(loaded, "alias"_n)) {
                        // A list or a mapping cannot name a menu section.
                        if (PyObject_Hash(alias) == -1) tw::throw_error();
                        display = alias;
                    }
                    if (Ref o = tw::mapping_get(loaded, "order_name"_n)) order = tw::str_of(o);
                }
            } catch (tw::Error &e) {
                console(fn, "读取 " + text(yaml_path) + " 时出错: " + exception_text(e));
            }
        }
        std::vector<Entry> sub;
        try {
            sub = pages_in(fn, item, std::string(n) + "/");
        } catch (tw::Error &e) {
            if (!e.matches(PyExc_OSError)) throw;
            console(fn, "读取 " + text(item) + " 时出错: " + text(tw::exception_of(e)));
            continue;
        }
        if (sub.empty()) continue;
        sort_entries(sub);
        Ref sub_items = tw::dict();
        for (const Entry &e : sub) tw::setitem(sub_items, e.title, e.route);
        folders.push_back({order_key(order), Ref(), Ref(), display, sub_items});
    }
    sort_entries(folders);
    for (const Entry &e : folders) tw::setitem(menu_dict, e.display, e.sub);
    return tw::tuple({menu_dict, root_files});
}

// ---------------------------------------------------------------- rows

// What `list_item` captures (before its local function): the highlighted
// rows by component manager (weak keys), the lock.
struct ListItemCaptures : tw::Captures {
    tw::Capture highlighted{"highlighted"};
    tw::Capture lock{"lock"};
};

// What item_click captures: the row's onclick, the cell holding the row, and
// those of list_item.
struct ClickCaptures : tw::Captures {
    tw::Capture onclick{"onclick"};
    tw::Capture cell{"cell"};
    tw::Capture highlighted{"highlighted"};
    tw::Capture lock{"lock"};
};

// item_click(event): moves the highlight of the clicking session to this row,
// then calls `onclick` with the event.
Ref item_click(PyObject *fn, tw::widgets::EventArgs &a) {
    const auto [onclick, cell, highlighted, lock] = tw::captures<ClickCaptures>(fn);
    Ref row = tw::getitem(cell, tw::integer(0));
    Ref manager = tw::call(tw::getattr(tw::fn_global(fn, "tw"_n), "getcm"_n));
    tw::call_method(lock, "acquire"_n);
    tw::try_finally(
        [&] {
            Ref previous = tw::call_method(highlighted, "get"_n, manager);
            if (!previous.is_none() && previous.get() != row.get()) {
                tw::setitem(tw::getattr(previous, "data"_n), "style"_n, tw::name(kPlain));
            }
            tw::setitem(highlighted, manager, row);
            tw::setitem(tw::getattr(row, "data"_n), "style"_n, tw::name(kHighlight));
        },
        [&] { tw::call_method(lock, "release"_n); });
    tw::call(onclick, a.event);
    return tw::none();
}

struct ListItemArgs : tw::Params {
    tw::Arg prefix{"prefix"};
    tw::VarKw kwargs{"kwargs"};
};

Ref list_item(PyObject *fn, ListItemArgs &a) {
    PyObject *kw = a.kwargs;
    PyObject *onclick = tw::kwarg(kw, "onclick"_n, Py_None);
    PyObject *event_data = tw::kwarg(kw, "eventData"_n, Py_None);
    Ref data = tw::dict({
        {"style"_n, tw::kwarg(kw, "style"_n, ""_n)},
        {"align"_n, tw::kwarg(kw, "align"_n, ""_n)},
        {"prefix"_n, a.prefix},
        {"onclick"_n, onclick},
        {"eventData"_n, event_data},
        {"_css"_n, tw::name(kRowCss)},
    });
    Ref cell = tw::list({Py_None});
    Ref handlers = tw::dict();
    if (tw::truthy(onclick)) {
        const auto c = tw::captures<ListItemCaptures>(fn);
        tw::setitem(handlers, "onclick"_n,
                    tw::closure<ClickCaptures>(tw::local<item_click>(fn), onclick, cell, c.highlighted, c.lock));
    }
    Ref row = tw::call_kw(tw::getattr(tw::fn_global(fn, "tw"_n), "vuetify"_n), {tw::name(kRowTemplate)},
                          {{"data"_n, data}, {"handlers"_n, handlers}, {"eventData"_n, event_data}});
    tw::setitem(cell, tw::integer(0), row);
    return row;
}

// ---------------------------------------------------------------- the sidebar

// myclick(event): tw.openpage(event.data["route"])
Ref myclick(PyObject *fn, tw::widgets::EventArgs &a) {
    Ref route = tw::getitem(tw::getattr(a.event, "data"_n), "route"_n);
    tw::call(tw::getattr(tw::fn_global(fn, "tw"_n), "openpage"_n), route);
    return tw::none();
}

using tw::NoArgs;

Ref create_sidebar(PyObject *fn, NoArgs &) {
    Ref scan = tw::call(tw::fn_global(fn, "build_simple_menu"_n));
    Ref menu_dict = tw::getitem(scan, tw::integer(0));
    Ref root_files = tw::getitem(scan, tw::integer(1));
    Ref keys = tw::steal(PyMapping_Keys(menu_dict));
    Ref folders = tw::steal(PySequence_List(keys));
    if (!tw::truthy(menu_dict) && !tw::truthy(root_files)) return tw::none();

    PyObject *tw_ = tw::fn_global(fn, "tw"_n);
    Ref bar = tw::call_kw(
        tw::getattr(tw_, "sidebar"_n), {},
        {{"position"_n, "left"_n}, {"shared"_n, Py_True}, {"system_files"_n, Py_True}, {"style"_n, "width: 90%"_n}});
    Ref click = tw::closure<tw::NoCaptures>(tw::local<myclick>(fn));
    PyObject *list_item = tw::fn_global(fn, "list_item"_n);
    auto row = [&](tw::Handle label, tw::Handle route) {
        tw::call_kw(list_item, {label}, {{"onclick"_n, click}, {"eventData"_n, tw::dict({{"route"_n, route}})}});
        tw::call(tw::getattr(tw_, "space"_n));
    };
    tw::run_within(bar, [&] {
        row("Home"_n, "main"_n);
        for (tw::Ref pair : tw::iterate(root_files)) {
            row(tw::getitem(pair, tw::integer(0)), tw::getitem(pair, tw::integer(1)));
        }
        tw::call(tw::getattr(tw_, "space"_n), "mb-4"_n);
        const Py_ssize_t n = tw::size(folders);
        Ref titles = tw::steal(PyList_New(0));
        for (Py_ssize_t i = 0; i < n; ++i) tw::append(titles, ""_n);
        Ref acc = tw::call_kw(tw::getattr(tw_, "collapse"_n), {}, {{"items"_n, titles}, {"accordion"_n, Py_True}});
        Ref items = tw::getattr(acc, "items"_n);
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref display = tw::getitem(folders, tw::integer(i));
            Ref item = tw::getitem(items, tw::integer(i));
            Ref title = PyUnicode_Check(display) ? display : tw::str_of(display);
            tw::run_within(tw::getattr(item, "header"_n), [&] {
                tw::call_kw(tw::getattr(tw_, "text"_n), {title},
                            {{"style"_n, tw::name(kSectionStyle)}, {"css_class"_n, "el-text"_n}});
                return tw::none();
            });
            Ref pages = tw::getitem(menu_dict, display);
            tw::run_within(tw::getattr(item, "content"_n), [&] {
                Ref pairs = tw::steal(PyMapping_Items(pages));
                for (Py_ssize_t j = 0, m = tw::size(pairs); j < m; ++j) {
                    Ref pair = tw::getitem(pairs, tw::integer(j));
                    row(tw::getitem(pair, tw::integer(0)), tw::getitem(pair, tw::integer(1)));
                }
                return tw::none();
            });
        }
        return tw::none();
    });
    return bar;
}

}  // namespace

TW_MODULE(menu, m) {
    tw::set_global(m, "__doc__",
                   tw::str("The navigation menu: `create_sidebar` builds a left sidebar from the pages\n"
                           "folder beside the script (`build_simple_menu`), a row per page and a\n"
                           "collapsible section per sub-folder; a row click highlights the row and\n"
                           "opens its page."));
    tw::from_import(m, "..tw_core.print", {"myprint"});
    tw::call(tw::getattr(m, "myprint"_n), "this is module menu"_n);
    tw::set_global(m, "tw", tw::import("tidewell"));
    tw::set_global(m, "os", tw::import("os"));
    tw::set_global(m, "yaml", tw::import("yaml"));
    tw::set_global(m, "re", tw::import("re"));

    const tw::FnDef list_item_locals[] = {tw::fn<item_click>("item_click", nullptr)};
    Ref highlighted = tw::call(tw::import_attr("weakref", "WeakKeyDictionary"));
    Ref lock = tw::call(tw::import_attr("threading", "Lock"));
    const tw::Handle list_item_leading[] = {highlighted, lock};
    tw::define_with_locals<ListItemCaptures>(
        m,
        tw::fn<list_item>("list_item",
                          "A menu row showing `prefix`.  Keywords: style, align, onclick (called with\n"
                          "the event when the row is clicked, after the row is highlighted) and\n"
                          "eventData (the row's event data)."),
        list_item_locals, list_item_leading);

    const tw::FnDef functions[] = {
        tw::fn<normalize_order_name>("normalize_order_name",
                                     "The sort key (number, text) of an order value: numbers first, in\n"
                                     "numeric order, then texts."),
        tw::fn<build_simple_menu>("build_simple_menu",
                                  "Scan the pages folder: (menu_dict, root_files), the sub-folders' pages\n"
                                  "by folder display name and the root pages as (title, route) pairs."),
        tw::fn<extract_yaml_header>("extract_yaml_header",
                                    "The header block of a page file: a dict of title, order_name and\n"
                                    "hidden (those found), or None."),
    };
    tw::define(m, functions);

    const tw::FnDef sidebar_locals[] = {tw::fn<myclick>("myclick", nullptr)};
    tw::define_with_locals(
        m,
        tw::fn<create_sidebar>("create_sidebar",
                               "Build the navigation sidebar of the pages folder and return it (None\n"
                               "when there is no page)."),
        sidebar_locals);
}
