// Module tidewell.tw_ui.collapse: `collapse(**kwargs)`, an Element Plus
// collapse with one collapsible item per title.
//
// Every item has two sections: its title row and its body.  The returned
// widget handle carries the item manager `items` (a CollapseItemsManager):
// `items[i].header` and `items[i].content` are the section contexts of item
// i (`with res.items[1].content:`).  Item i has the id "<8 hex digits>-
// collapse-<i>" (its own random digits); its body's slot id is that id, its
// title row's "title_" + the id.  Which item is open is decided in the
// browser alone; nothing is sent back.
//
// The manager class (and each item's class) is made anew on every call, as a
// class statement inside the function would be.
//
// Loading imports `uuid` and takes `vuetify` and `inner_context` from the
// `tw_core` namespace (module globals, looked up at call time); it prints
// nothing and registers nothing.
#include "tw/glue.hpp"

#include <string>

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

// The icon position is bound under its kebab-case name, the one Element Plus
// reads.
constinit ui::Template kTemplate{R"TW(
<el-collapse v-model="data.value" :accordion="data.accordion" :expand-icon-position="data.expand_icon_position">
    <!-- 折叠面板项 -->
    <el-collapse-item v-for="(title, index) in data.titles_list" :key="data.item_ids[index]" :title="title" :name="index.toString()">
        <template v-slot:title>
            <div :id="`title_${data.item_ids[index]}`" style="display: flex; align-items: center; gap: 8px; min-width: 0;">{{ title }}</div>
        </template>
        <!-- 内容区域 -->
        <div :id="data.item_ids[index]" class="collapse-item-content"></div>
    </el-collapse-item>
</el-collapse>
)TW"};

constinit ui::Template kNoBorder{R"TW(
/* 移除Collapse面板头部的底边和顶边 */
.no_border, .el-collapse, .el-collapse-item__header {
    border-bottom: none !important;
    border-top: none !important;
}
)TW"};

// ---------------------------------------------------------------- CollapseItemsManager

// __init__(self, parent_res, item_ids): one item per id, each an instance of
// a class of its own with `title`, `header` and `content`.
Ref manager_init(PyObject *fn, ui::ManagerInitArgs &a) {
    Ref items = ui::start_manager(a);
    Ref owner = tw::getattr(a.parent_res, "id"_n);
    Ref zero = tw::integer(0);
    long long i = 0;
    for (const Ref &item_id : tw::iterate(a.item_ids)) {
        Ref cls = tw::make_local_class(fn, "CollapseItem"_n,
                                       "collapse.<locals>.CollapseItemsManager.__init__.<locals>.CollapseItem"_n, {});
        Ref item = tw::call(cls);
        tw::setattr(item, "title"_n, tw::str("title_" + std::to_string(i)));
        Ref title_slot = tw::steal(PyUnicode_Concat("title_"_n, item_id));
        tw::setattr(item, "header"_n, ui::section(fn, owner, zero, title_slot));
        tw::setattr(item, "content"_n, ui::section(fn, owner, zero, item_id));
        tw::append(items, item);
        ++i;
    }
    return tw::none();
}

// __getitem__(self, index): IndexError outside 0 .. len - 1 (no counting
// from the end), so iteration stops after the last item.
Ref manager_getitem(PyObject *, ui::ManagerIndexArgs &a) { return ui::managed_item(a.self, a.index); }

struct AddArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg title{"title", "新面板"};
};

// add(self, title="新面板"): the last item, or None; adds nothing.
Ref manager_add(PyObject *, AddArgs &a) { return ui::last_managed_item(a.self); }

using tw::SelfArgs;

Ref manager_len(PyObject *, SelfArgs &a) { return tw::integer(tw::size(tw::getattr(a.self, "items"_n))); }

// ---------------------------------------------------------------- collapse

struct CollapseArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref default_titles() { return tw::list({tw::str("默认标题")}); }

Ref collapse(PyObject *fn, CollapseArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw);
    Ref items = Ref::borrow(tw::dict_get(kw, "items"_n));
    if (!items) items = default_titles();
    PyObject *border = tw::kwarg(kw, "border"_n, Py_True);
    ui::take_keywords(data, kw, {{"accordion"_n, Py_False}, {"value"_n, ""_n}, {"expand_icon_position"_n, "right"_n}});
    Ref item_ids = tw::list();
    Ref titles = tw::list();
    long long i = 0;
    for (const Ref &title : tw::iterate(items)) {
        tw::append(item_ids, tw::str(ui::section_id(fn) + "-collapse-" + std::to_string(i)));
        tw::append(titles, title);
        ++i;
    }
    tw::setitem(data, "item_ids"_n, item_ids);
    tw::setitem(data, "titles_list"_n, titles);
    tw::setitem(data, "item_count"_n, tw::integer(tw::size(items)));
    if (!tw::truthy(border)) tw::setitem(data, "_css"_n, kNoBorder);

    Ref res = ui::make_widget(fn, kTemplate, {}, tw::names<"data">(), {data});

    Ref ns = tw::dict({{"__init__"_n, tw::local<manager_init>(fn)},
                       {"__getitem__"_n, tw::local<manager_getitem>(fn)},
                       {"add"_n, tw::local<manager_add>(fn)},
                       {"__len__"_n, tw::local<manager_len>(fn)}});
    Ref cls = tw::make_local_class(fn, "CollapseItemsManager"_n, "collapse.<locals>.CollapseItemsManager"_n, ns);
    tw::setattr(res, "items"_n, tw::call(cls, res, item_ids));
    return res;
}

}  // namespace

TW_MODULE(collapse, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`collapse`: collapsible items, each with a title section and a content\n"
                           "section, reached through the item manager `items` of the handle."));
    ui::import_container_names(m);

    const tw::FnDef locals[] = {
        tw::fn<manager_init>("CollapseItemsManager.__init__", nullptr),
        tw::fn<manager_getitem>("CollapseItemsManager.__getitem__", nullptr),
        tw::fn<manager_add>("CollapseItemsManager.add", "The last item, or None when there is none; adds nothing."),
        tw::fn<manager_len>("CollapseItemsManager.__len__", nullptr),
    };
    tw::define_with_locals(
        m,
        tw::fn<collapse>("collapse",
                         "Collapsible items; `items[i].header` and `items[i].content` are their sections.\n"
                         "\n"
                         "Keywords: items ([\"默认标题\"]), accordion (False), value (\"\": the open\n"
                         "item(s) by position as text), expand_icon_position (\"right\"), border\n"
                         "(True), data.  Sends no events."),
        locals);
}
