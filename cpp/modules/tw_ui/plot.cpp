// Module tidewell.tw_ui.plot: chart helpers.  `plot.line`, `plot.bar`,
// `plot.scatter` and `plot.pie` turn plain data (two sequences, a dict, a list
// of pairs or of values, slice dicts) into a complete ECharts option and show
// it through `echarts`, returning the chart handle.
//
//   line/bar   x, y | data: dict (keys, values), pairs (firsts, seconds),
//              values (positions, the list itself)
//   scatter    points [x, y] from the same inputs (x and y cut to the shorter);
//              `hue_data` (one group per point) makes one series per group in
//              the colours "#4C72B0", "#DD8452", "#55A868", repeating
//   pie        data: dict or list of {"name", "value"} dicts | labels, values
//
// The series name of a single series (and the one legend entry) is "数据";
// the default size is 800px x 400px.  Caller objects go into the option as
// they are (no copies), except the points and slices built here.
//
// Loading imports `echarts` from the sibling module (looked up at call time),
// defines the class `Plot` and makes its instance `plot`; it prints nothing.
#include "tw/glue.hpp"

#include <algorithm>

using namespace tw::literals;
using tw::Ref;

namespace {

// The colours of the groups of a scatter chart, in turn.
PyObject *group_colour(Py_ssize_t g) {
    switch (g % 3) {
        case 0: return "#4C72B0"_n;
        case 1: return "#DD8452"_n;
        default: return "#55A868"_n;
    }
}

PyObject *series_name() { return "数据"_n; }

bool is_list_or_tuple(PyObject *o) { return PyList_Check(o) || PyTuple_Check(o); }

// Every item of the list or tuple `seq` is a list or tuple of length 2 (true
// for an empty one).
bool all_pairs(PyObject *seq) {
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(seq); i < n; ++i) {
        PyObject *item = PySequence_Fast_GET_ITEM(seq, i);
        if (!is_list_or_tuple(item) || tw::size(item) != 2) return false;
    }
    return true;
}

Ref item_at(PyObject *seq, Py_ssize_t i) { return tw::steal(PySequence_GetItem(seq, i)); }

// list(d.keys()), list(d.values()) or list(d.items()) of a dict (a subclass's
// own methods are used).
Ref dict_view(PyObject *d, PyObject *method) {
    if (PyDict_CheckExact(d)) {
        if (method == "keys"_n) return tw::steal(PyDict_Keys(d));
        if (method == "values"_n) return tw::steal(PyDict_Values(d));
        return tw::steal(PyDict_Items(d));
    }
    return tw::steal(PySequence_List(tw::call_method(d, method).get()));
}

// ---------------------------------------------------------------- option blocks

Ref title_block(PyObject *title) {
    if (!tw::truthy(title)) return tw::dict();
    return tw::dict({{"text"_n, title}, {"left"_n, "center"_n}});
}

Ref axis_legend(PyObject *legend) {
    if (!tw::truthy(legend)) return tw::dict();
    return tw::dict({{"data"_n, tw::list({series_name()})}, {"bottom"_n, "0"_n}});
}

// {"<key>": color} when color is true, else {}.
Ref style_of(PyObject *color) {
    if (!tw::truthy(color)) return tw::dict();
    return tw::dict({{"color"_n, color}});
}

Ref show(PyObject *fn, PyObject *option, PyObject *width, PyObject *height) {
    return tw::call_kw(tw::fn_global(fn, "echarts"_n), {},
                       {{"option"_n, option}, {"width"_n, width}, {"height"_n, height}});
}

// ---------------------------------------------------------------- line and bar

// Categories and values from `data` (dict, pairs, values), else x and y as given.
void axis_data(PyObject *data, Ref &x, Ref &y) {
    if (data == Py_None) return;
    if (PyDict_Check(data)) {
        x = dict_view(data, "keys"_n);
        y = dict_view(data, "values"_n);
    } else if (is_list_or_tuple(data)) {
        if (all_pairs(data)) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(data);
            x = tw::steal(PyList_New(n));
            y = tw::steal(PyList_New(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject *pair = PySequence_Fast_GET_ITEM(data, i);
                PyList_SET_ITEM(x.get(), i, item_at(pair, 0).release());
                PyList_SET_ITEM(y.get(), i, item_at(pair, 1).release());
            }
        } else {
            const Py_ssize_t n = tw::size(data);
            x = tw::steal(PyList_New(n));
            for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(x.get(), i, tw::integer(i).release());
            y = Ref::borrow(data);
        }
    }
}

// The parameters line, bar and scatter share, first in each: self, x, y,
// data, x_label, y_label, title, color, width, height.
struct ChartArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg x{"x", nullptr};
    tw::Arg y{"y", nullptr};
    tw::Arg data{"data", nullptr};
    tw::Arg x_label{"x_label", nullptr};
    tw::Arg y_label{"y_label", nullptr};
    tw::Arg title{"title", nullptr};
    tw::Arg color{"color", nullptr};
    tw::Arg width{"width", "800px"};
    tw::Arg height{"height", "400px"};
};

struct LineArgs : ChartArgs {
    tw::Arg smooth{"smooth", false};
    tw::Arg grid{"grid", true};
    tw::Arg legend{"legend", true};
};

struct BarArgs : ChartArgs {
    tw::Arg grid{"grid", true};
    tw::Arg legend{"legend", true};
};

// The chart of one series over category axes: line and bar (`A` is LineArgs
// or BarArgs, each with a grid and a legend flag).
template <class A>
Ref category_chart(PyObject *fn, A &a, PyObject *type, PyObject *style_key, std::initializer_list<tw::Item> more) {
    Ref x = a.x.ref(), y = a.y.ref();
    axis_data(a.data, x, y);
    Ref series = tw::dict({{"name"_n, series_name()}, {"type"_n, type}, {"data"_n, y}});
    tw::update(series, more);
    tw::setitem(series, style_key, style_of(a.color));
    Ref option = tw::dict({
        {"title"_n, title_block(a.title)},
        {"tooltip"_n, tw::dict({{"trigger"_n, "axis"_n}})},
        {"legend"_n, axis_legend(a.legend)},
        {"xAxis"_n, tw::dict({{"type"_n, "category"_n}, {"data"_n, x}, {"name"_n, a.x_label}})},
        {"yAxis"_n, tw::dict({{"type"_n, "value"_n}, {"name"_n, a.y_label}})},
        {"grid"_n, tw::dict({{"show"_n, a.grid}})},
        {"series"_n, tw::list({series})},
    });
    return show(fn, option, a.width, a.height);
}

Ref line(PyObject *fn, LineArgs &a) { return category_chart(fn, a, "line"_n, "lineStyle"_n, {{"smooth"_n, a.smooth}}); }

Ref bar(PyObject *fn, BarArgs &a) { return category_chart(fn, a, "bar"_n, "itemStyle"_n, {}); }

// ---------------------------------------------------------------- scatter

// x[i] (a list or tuple read directly, anything else subscripted).
Ref index(PyObject *seq, Py_ssize_t i) {
    if (PyList_CheckExact(seq)) return Ref::borrow(PyList_GET_ITEM(seq, i));
    if (PyTuple_CheckExact(seq)) return Ref::borrow(PyTuple_GET_ITEM(seq, i));
    return tw::getitem(seq, tw::integer(i));
}

Ref point(tw::Handle x, tw::Handle y) { return tw::list({x, y}); }

Ref scatter_points(PyObject *data, PyObject *x, PyObject *y) {
    Ref points = tw::list();
    if (data != Py_None) {
        if (PyDict_Check(data)) {
            Ref items = dict_view(data, "items"_n);
            for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
                PyObject *kv = PyList_GET_ITEM(items.get(), i);
                tw::append(points, point(PyTuple_GET_ITEM(kv, 0), PyTuple_GET_ITEM(kv, 1)));
            }
        } else if (is_list_or_tuple(data)) {
            const bool pairs = all_pairs(data);
            for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(data); i < n; ++i) {
                PyObject *item = PySequence_Fast_GET_ITEM(data, i);
                if (pairs)
                    tw::append(points, tw::steal(PySequence_List(item)));
                else
                    tw::append(points, point(tw::integer(i), item));
            }
        }
    } else if (x != Py_None && y != Py_None) {
        const Py_ssize_t n = std::min(tw::size(x), tw::size(y));
        for (Py_ssize_t i = 0; i < n; ++i) tw::append(points, point(index(x, i), index(y, i)));
    }
    return points;
}

struct ScatterArgs : ChartArgs {
    tw::Arg grid{"grid", true};
    tw::Arg legend{"legend", true};
    tw::Arg hue{"hue", nullptr};  // accepted; no effect
    tw::Arg hue_data{"hue_data", nullptr};
};

Ref scatter(PyObject *fn, ScatterArgs &a) {
    Ref points = scatter_points(a.data, a.x, a.y);
    Ref legend = axis_legend(a.legend);
    Ref series = tw::list();
    Ref option = tw::dict({
        {"title"_n, title_block(a.title)},
        {"tooltip"_n, tw::dict({{"trigger"_n, "item"_n}})},
        {"legend"_n, legend},
        {"xAxis"_n, tw::dict({{"type"_n, "value"_n},
                              {"name"_n, a.x_label},
                              {"nameLocation"_n, "middle"_n},
                              {"nameGap"_n, tw::integer(30)},
                              {"scale"_n, Py_True},
                              {"boundaryGap"_n, Py_False}})},
        {"yAxis"_n, tw::dict({{"type"_n, "value"_n},
                              {"name"_n, a.y_label},
                              {"nameLocation"_n, "middle"_n},
                              {"nameGap"_n, tw::integer(40)},
                              {"nameRotate"_n, tw::integer(90)},
                              {"axisLabel"_n, tw::dict({{"rotate"_n, tw::integer(0)}})},
                              {"scale"_n, Py_True},
                              {"boundaryGap"_n, Py_False}})},
        {"grid"_n, tw::dict({{"show"_n, a.grid}})},
        {"series"_n, series},
    });

    const Py_ssize_t npoints = PyList_GET_SIZE(points.get());
    if (!a.hue_data.is_none() && tw::size(a.hue_data) == npoints) {
        // One series per group value, in order of first appearance.
        Ref groups = tw::dict();
        Py_ssize_t i = 0;
        for (const Ref &value : tw::iterate(a.hue_data)) {
            Ref members = Ref::borrow(tw::dict_get(groups, value));
            if (!members) {
                members = tw::list();
                tw::setitem(groups, value, members);
            }
            if (i >= npoints) tw::raise(PyExc_IndexError, "list index out of range");
            tw::append(members, PyList_GET_ITEM(points.get(), i));
            ++i;
        }
        PyObject *key = nullptr, *members = nullptr;
        Py_ssize_t pos = 0, g = 0;
        while (PyDict_Next(groups, &pos, &key, &members)) {
            Ref name = tw::str_of(key);
            tw::append(series, tw::dict({{"name"_n, name},
                                         {"type"_n, "scatter"_n},
                                         {"data"_n, members},
                                         {"itemStyle"_n, tw::dict({{"color"_n, group_colour(g)}})}}));
            ++g;
        }
        if (tw::truthy(a.legend)) tw::setitem(legend, "data"_n, tw::steal(PyDict_Keys(groups)));
    } else {
        tw::append(series, tw::dict({{"name"_n, series_name()},
                                     {"type"_n, "scatter"_n},
                                     {"data"_n, points},
                                     {"itemStyle"_n, style_of(a.color)}}));
    }
    return show(fn, option, a.width, a.height);
}

// ---------------------------------------------------------------- pie

Ref slice(tw::Handle name, tw::Handle value) { return tw::dict({{"name"_n, name}, {"value"_n, value}}); }

Ref pie_slices(PyObject *data, PyObject *labels, PyObject *values) {
    Ref slices = tw::list();
    if (data != Py_None) {
        if (PyDict_Check(data)) {
            Ref items = dict_view(data, "items"_n);
            for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
                PyObject *kv = PyList_GET_ITEM(items.get(), i);
                tw::append(slices, slice(PyTuple_GET_ITEM(kv, 0), PyTuple_GET_ITEM(kv, 1)));
            }
        } else if (is_list_or_tuple(data)) {
            for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(data); i < n; ++i) {
                PyObject *item = PySequence_Fast_GET_ITEM(data, i);
                if (PyDict_Check(item) && tw::contains(item, "name"_n) && tw::contains(item, "value"_n)) {
                    tw::append(slices, item);
                }
            }
        }
    } else if (tw::truthy(labels) && tw::truthy(values)) {
        // zip(labels, values)
        tw::Iterate value_items = tw::iterate(values);
        auto v = value_items.begin();
        for (const Ref &label : tw::iterate(labels)) {
            if (!(v != value_items.end())) break;
            tw::append(slices, slice(label, *v));
            ++v;
        }
    }
    return slices;
}

struct PieArgs : tw::Params {
    tw::Arg self{"self"};
    tw::Arg data{"data", nullptr};
    tw::Arg labels{"labels", nullptr};
    tw::Arg values{"values", nullptr};
    tw::Arg title{"title", nullptr};
    tw::Arg width{"width", "800px"};
    tw::Arg height{"height", "400px"};
    tw::Arg legend{"legend", true};
};

Ref pie(PyObject *fn, PieArgs &a) {
    Ref slices = pie_slices(a.data, a.labels, a.values);
    Ref legend = tw::truthy(a.legend) ? tw::dict({{"orient"_n, "vertical"_n}, {"left"_n, "left"_n}}) : tw::dict();
    Ref series = tw::dict({
        {"name"_n, series_name()},
        {"type"_n, "pie"_n},
        {"radius"_n, "55%"_n},
        {"center"_n, tw::list({"50%"_n, "60%"_n})},
        {"data"_n, slices},
    });
    Ref option = tw::dict({
        {"title"_n, title_block(a.title)},
        {"tooltip"_n, tw::dict({{"trigger"_n, "item"_n}, {"formatter"_n, "{a} <br/>{b}: {c} ({d}%)"_n}})},
        {"legend"_n, legend},
        {"series"_n, tw::list({series})},
    });
    return show(fn, option, a.width, a.height);
}

}  // namespace

TW_MODULE(plot, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Chart helpers: `plot.line`, `plot.bar`, `plot.scatter` and `plot.pie` make an\n"
                           "ECharts option from plain data and show it with `echarts`."));
    tw::from_import(m, ".echarts", {"echarts"});

    Ref cls = tw::make_class(m, "Plot",
                             "Chart helpers: each method builds an ECharts option from plain data,\n"
                             "shows it as a new chart and returns the chart handle.",
                             tw::dict());
    const tw::FnDef methods[] = {
        tw::fn<line>("line",
                     "A line chart of `y` over the categories `x`, or of `data` (a dict, pairs or\n"
                     "values).  Returns the chart handle."),
        tw::fn<bar>("bar",
                    "A bar chart of `y` over the categories `x`, or of `data` (a dict, pairs or\n"
                    "values).  Returns the chart handle."),
        tw::fn<scatter>("scatter",
                        "A scatter chart of the points (x[i], y[i]) or of `data` (a dict, pairs or\n"
                        "values); `hue_data` (one value per point) makes one series per group.\n"
                        "`hue` has no effect.  Returns the chart handle."),
        tw::fn<pie>("pie",
                    "A pie chart of `data` (a dict, or a list of {\"name\", \"value\"} dicts) or of\n"
                    "`labels` and `values`.  Returns the chart handle."),
    };
    tw::define_methods(m, cls, "Plot", methods);
    tw::set_global(m, "Plot", cls);
    tw::set_global(m, "plot", tw::call(cls));
}
