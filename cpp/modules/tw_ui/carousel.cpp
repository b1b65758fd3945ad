// Module tidewell.tw_ui.carousel: `carousel(**kwargs)`, a slide show (an
// Element Plus el-carousel with one el-carousel-item per slide).  Returns the
// widget handle, whose attribute `items` is the item manager
// (CarouselItemsManager): `items[i]` is the section context of slide i
// (`with c.items[0]:`); `add()` returns the last one and adds nothing.
//
// Slide i's slot id is "<8 hex digits>-item-<i>", the digits drawn anew for
// each slide; every section context has the index 0.  Every keyword other
// than `data`, `width` and `items` (the number of slides) is an option of
// the el-carousel under its kebab-case name (autoplay True and direction
// "horizontal" unless given).  The manager class is made anew on every call,
// as a class statement inside the function would be.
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

constinit ui::Template kCarouselTemplate{R"TW(
<el-carousel min-height="100px" :style="{width: data.width, textAlign: 'center'}" v-bind="data.options">
    <el-carousel-item v-for="(id, index) in data.item_ids" :key="id">
        <div :id="id" class="carousel-item-content"></div>
    </el-carousel-item>
</el-carousel>
)TW"};

constinit ui::Template kCarouselCss{R"TW(
.carousel-item-content {
    height: 100%;
    display: flex;
    align-items: center;
    justify-content: center;
}
/* Element Plus Carousel默认奇偶项背景色效果 */
.el-carousel__item:nth-child(2n) {
    background-color: #99a9bf;
}
.el-carousel__item:nth-child(2n + 1) {
    background-color: #d3dce6;
}
)TW"};

// ---------------------------------------------------------------- CarouselItemsManager

// __init__(self, parent_res, item_ids): one section context per slot id.
Ref manager_init(PyObject *fn, ui::ManagerInitArgs &a) {
    Ref items = ui::start_manager(a);
    Ref owner = tw::getattr(a.parent_res, "id"_n);
    Ref zero = tw::integer(0);
    for (Ref item_id : tw::iterate(a.item_ids)) tw::append(items, ui::section(fn, owner, zero, item_id));
    return tw::none();
}

// __getitem__(self, index): IndexError outside 0 .. len - 1 (no counting
// from the end), so iteration stops after the last slide.
Ref manager_getitem(PyObject *, ui::ManagerIndexArgs &a) { return ui::managed_item(a.self, a.index); }

using tw::SelfArgs;

// add(self): the last slide's section context, or None; adds nothing.
Ref manager_add(PyObject *, SelfArgs &a) { return ui::last_managed_item(a.self); }

// ---------------------------------------------------------------- carousel

struct CarouselArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref carousel(PyObject *fn, CarouselArgs &a) {
    PyObject *kw = a.kwargs;
    Ref data = ui::data_keyword(kw, true);
    tw::setitem(data, "_css"_n, kCarouselCss);
    Ref width = tw::dict_pop(kw, "width"_n, "200px"_n);
    Ref three = tw::integer(3);
    Ref items = tw::dict_pop(kw, "items"_n, three);
    const Py_ssize_t count = PyNumber_AsSsize_t(tw::steal(PyNumber_Index(items)).get(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) tw::throw_error();

    Ref options = tw::dict();
    ui::add_kebab(options, kw);
    if (!tw::dict_get(options, "autoplay"_n)) tw::setitem(options, "autoplay"_n, Py_True);
    if (!tw::dict_get(options, "direction"_n)) tw::setitem(options, "direction"_n, "horizontal"_n);
    tw::setitem(data, "options"_n, options);
    tw::setitem(data, "width"_n, width);
    tw::setitem(data, "items_count"_n, items);
    Ref item_ids = tw::list();
    for (Py_ssize_t i = 0; i < count; ++i)
        tw::append(item_ids, tw::str(ui::section_id(fn) + "-item-" + std::to_string(i)));
    tw::setitem(data, "item_ids"_n, item_ids);

    Ref res = ui::make_widget(fn, kCarouselTemplate, {}, tw::names<"data">(), {data});

    Ref ns = tw::dict({{"__init__"_n, tw::local<manager_init>(fn)},
                       {"__getitem__"_n, tw::local<manager_getitem>(fn)},
                       {"add"_n, tw::local<manager_add>(fn)}});
    Ref cls = tw::make_local_class(fn, "CarouselItemsManager"_n, "carousel.<locals>.CarouselItemsManager"_n, ns);
    tw::setattr(res, "items"_n, tw::call(cls, res, item_ids));
    return res;
}

}  // namespace

TW_MODULE(carousel, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`carousel`: a slide show whose slides are filled through the item manager\n"
                           "`items` of the handle."));
    ui::import_container_names(m);
    // The methods of the manager class that each call makes.
    const tw::FnDef locals[] = {
        tw::fn<manager_init>("CarouselItemsManager.__init__"),
        tw::fn<manager_getitem>("CarouselItemsManager.__getitem__"),
        tw::fn<manager_add>("CarouselItemsManager.add", "The last slide, or None when there is none; adds nothing."),
    };
    tw::define_with_locals(
        m,
        tw::fn<carousel>("carousel",
                         "A slide show; returns the handle, whose `items[i]` is the section context\n"
                         "of slide i (`with c.items[0]:`).  Keywords: items (3: the number of\n"
                         "slides), width (\"200px\"), data; every other keyword is an option of\n"
                         "the el-carousel (\"_\" written \"-\"; autoplay True and direction\n"
                         "\"horizontal\" unless given: height, interval, arrow, indicator_position,\n"
                         "type, loop, ...)."),
        locals);
}
