// Module tidewell.tw_ui.input: text fields.
//
// `input(*args, **kwargs)` draws one Element Plus input (a line, or with
// type "textarea" a box) with an optional label above it; `text_input` is
// the same function under another name and `textarea` gives it the defaults
// of a multi-line box.  The data key "value" follows the field.  Two events
// come back: "onchange" with the committed text and "onsubmit" with the
// field's text when Enter is released in it.  Each wrapper stores the text in
// the widget data, as a number when it reads as one (a password field keeps
// its text), and then calls the script's callback with the event, whose
// value is still the browser's text.  Events of a disabled field are dropped.
//
// Like a Python module it imports `vuetify` from the tw_core namespace at
// load and looks it up in its globals at call time; `text_input` and
// `textarea` call the module's own `input` the same way.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Handle;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kTemplate{
    R"TW(<div class="input-container" :style="data.block ? 'display: block; margin-bottom: 16px; width: 100%;' : 'display: block; margin-bottom: 16px;'">
  <div v-if="data.label" style="margin-bottom: 8px; font-weight: normal; font-size: smaller; color: #606266;">{{ data.label }}</div>
  <el-input v-model="data.value"
    :style="data.block ? 'width: 100%;' + (data.custom_style || '') : ((data.custom_width ? 'width: ' + data.custom_width + ';' : 'width: 240px;') + (data.custom_style || ''))"
    :placeholder="data.placeholder"
    :autosize = "data.autosize"
    :disabled = "data.disabled"
    :maxlength = "data.maxlength"
    :prefix-icon="data.prefix_icon"
    :rows = "data.rows"
    :show-word-limit = "data.show_word_limit"
    :clearable = "data.clearable"
    :show-password = "data.show_password"
    :size = "data.size"
    :suffix-icon="data.suffix_icon"
    :type = "data.type"
    :word-limit-position = "data.word_limit_position"
    \@change="(value) => onserver('onchange', value)"
    \@keyup.enter="(e) => onserver('onsubmit', data.value)" />
</div>)TW"};

// ---------------------------------------------------------------- the wrappers

// A text that reads as a number becomes that number: with a full stop as a
// float, else as a base-10 integer (both as float() and int() read them);
// any other value is kept.
Ref as_number(Handle value) {
    if (!PyUnicode_Check(value)) return Ref::borrow(value);
    PyObject *number = PyUnicode_FindChar(value, '.', 0, PyUnicode_GET_LENGTH(value.get()), 1) >= 0
                           ? PyFloat_FromString(value)
                           : PyLong_FromUnicodeObject(value, 10);
    if (number != nullptr) return Ref(number);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) tw::throw_error();
    PyErr_Clear();
    return Ref::borrow(value);
}

struct StoreCaptures : tw::Captures {
    tw::Capture cell{"cell"};
    tw::Capture callback{"callback"};  // the script's onchange or onsubmit
};

constexpr ui::Rules kRules{"input", ui::kDisabled};

// Store the text (a number when it reads as one; a password field keeps its
// text), then call the script's callback with the event.
Ref store_and_call(PyObject *fn, ui::EventArgs &a, PyObject *event_name) {
    auto c = tw::captures<StoreCaptures>(fn);
    auto ev = ui::accept(fn, c.cell, a.event, event_name, kRules);
    if (!ev) return tw::none();
    Ref type = tw::mapping_get(ev->data, "type"_n);
    const bool password = ui::data_flag(ev->data, "show_password"_n) || (type && tw::equal(type, "password"_n));
    tw::setitem(ev->data, "value"_n, password ? ev->value : as_number(ev->value));
    return ui::call_back(fn, c.callback, a.event);
}

Ref myonchange(PyObject *fn, ui::EventArgs &a) { return store_and_call(fn, a, "onchange"_n); }
Ref myonsubmit(PyObject *fn, ui::EventArgs &a) { return store_and_call(fn, a, "onsubmit"_n); }

// ---------------------------------------------------------------- input

struct InputArgs : tw::Params {
    tw::VarArgs args{"args"};
    tw::VarKw kwargs{"kwargs"};
};

// A binding's `value`, else the keyword itself.
Ref working_value(Handle v) {
    if (Ref inner = tw::getattr_opt(v, "value"_n)) return inner;
    return Ref::borrow(v);
}

// A binding whose state holds the text "default" is set to hold "".
void clear_default(Handle v) {
    Ref inner = tw::getattr_opt(v, "value"_n);
    if (inner && tw::equal(inner, "default"_n)) tw::setattr(v, "value"_n, ""_n);
}

Ref input(PyObject *fn, InputArgs &a) {
    PyObject *kwargs = a.kwargs;
    ui::check_keywords(fn, "input", kwargs,
                       {"data", "label", "title", "block", "autosize", "rows", "disabled", "value", "maxlength",
                        "placeholder", "icon", "prefix_icon", "show_password", "show_word_limit", "clearable",
                        "size", "suffix_icon", "type", "word_limit_position", "width", "style", "onchange",
                        "onsubmit"});
    PyObject *label = tw::kwarg(kwargs, "label"_n, tw::kwarg(kwargs, "title"_n, ""_n));
    PyObject *block = tw::kwarg(kwargs, "block"_n, Py_False);
    clear_default(block);

    Ref data = ui::data_keyword(kwargs);
    tw::setitem(data, "label"_n, label);
    tw::setitem(data, "block"_n, block);

    PyObject *autosize = tw::kwarg(kwargs, "autosize"_n, Py_False);
    Ref default_rows = tw::integer(2);
    PyObject *rows = tw::kwarg(kwargs, "rows"_n, default_rows);
    Ref size_setting = working_value(autosize);
    Ref rows_value = working_value(rows);
    if (PyList_Check(size_setting) && PyList_GET_SIZE(size_setting.get()) == 2) {
        tw::setitem(data, "autosize"_n,
                    tw::dict({{"minRows"_n, PyList_GET_ITEM(size_setting.get(), 0)},
                              {"maxRows"_n, PyList_GET_ITEM(size_setting.get(), 1)}}));
    } else if (size_setting.get() == Py_True) {
        Ref five = tw::integer(5);
        Ref most = tw::steal(PyNumber_Add(rows_value, five));
        tw::setitem(data, "autosize"_n, tw::dict({{"minRows"_n, rows_value}, {"maxRows"_n, most}}));
    } else {
        tw::setitem(data, "autosize"_n, autosize);
    }

    ui::take_keywords(data, kwargs,
                      {
                          {"disabled"_n, Py_False},
                          {"value"_n, ""_n},
                          {"maxlength"_n, ""_n},
                          {"placeholder"_n, "Please input"_n},
                      });
    PyObject *icon = tw::dict_get(kwargs, "icon"_n);
    tw::setitem(data, "prefix_icon"_n, icon ? icon : tw::kwarg(kwargs, "prefix_icon"_n, ""_n));
    tw::setitem(data, "rows"_n, rows);
    ui::take_keywords(data, kwargs,
                      {{"show_password"_n, Py_False}, {"show_word_limit"_n, Py_False}, {"clearable"_n, Py_True}});
    PyObject *size = tw::kwarg(kwargs, "size"_n, ""_n);
    clear_default(size);
    tw::setitem(data, "size"_n, size);
    tw::setitem(data, "suffix_icon"_n, tw::kwarg(kwargs, "suffix_icon"_n, ""_n));
    if (!tw::truthy(tw::getitem(data, "prefix_icon"_n)) && tw::truthy(tw::getitem(data, "suffix_icon"_n))) {
        tw::setitem(data, "prefix_icon"_n, icon ? icon : ""_n);
    }
    ui::take_keywords(data, kwargs, {{"type"_n, "text"_n}, {"word_limit_position"_n, "inside"_n}});

    Ref width = working_value(tw::kwarg(kwargs, "width"_n, ""_n));
    if (tw::truthy(width) && PyLong_Check(width)) width = tw::steal(PyUnicode_FromFormat("%Spx", width.get()));
    tw::setitem(data, "custom_width"_n, width);
    tw::setitem(data, "custom_style"_n, tw::kwarg(kwargs, "style"_n, ""_n));

    Ref cell = tw::new_cell();
    Ref onchange =
        tw::closure<StoreCaptures>(tw::local<myonchange>(fn), cell, tw::kwarg(kwargs, "onchange"_n, Py_None));
    Ref onsubmit =
        tw::closure<StoreCaptures>(tw::local<myonsubmit>(fn), cell, tw::kwarg(kwargs, "onsubmit"_n, Py_None));
    Ref handlers = tw::dict({{"onchange"_n, onchange}, {"onsubmit"_n, onsubmit}});
    return ui::make_widget(fn, kTemplate, cell, tw::names<"data", "handlers">(), {data, handlers});
}

// text_input(*args, **kwargs): input(*args, **kwargs)
Ref text_input(PyObject *fn, InputArgs &a) { return tw::call_star(tw::fn_global(fn, "input"_n), a.args, a.kwargs); }

// textarea(*args, **kwargs): input with type "textarea", block True and rows
// 3 unless given.
Ref textarea(PyObject *fn, InputArgs &a) {
    Ref three = tw::integer(3);
    const std::pair<PyObject *, PyObject *> defaults[] = {
        {"type"_n, "textarea"_n}, {"block"_n, Py_True}, {"rows"_n, three.get()}};
    for (auto [name, value] : defaults) {
        if (!tw::check(PyDict_Contains(a.kwargs, name))) tw::check(PyDict_SetItem(a.kwargs, name, value));
    }
    return tw::call_star(tw::fn_global(fn, "input"_n), a.args, a.kwargs);
}

}  // namespace

TW_MODULE(input, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`input`, `text_input` and `textarea`: text fields with an `onchange` and an\n"
                           "`onsubmit`."));
    tw::from_import(m, "..tw_core", {"vuetify"});

    const tw::FnDef locals[] = {
        tw::fn<myonchange>("myonchange",
                           "Store the committed text (a number when it reads as one)\n"
                           "and call `onchange` with the event."),
        tw::fn<myonsubmit>("myonsubmit",
                           "Store the submitted text (a number when it reads as one)\n"
                           "and call `onsubmit` with the event."),
    };
    tw::define_with_locals(m,
                           tw::fn<input>("input",
                                         "A text field with an optional label; `onchange` runs when its text is committed.\n"
                                         "\n"
                                         "Keywords: label (\"\"; also title), value (\"\"), placeholder (\"Please input\"),\n"
                                         "type (\"text\"; \"textarea\", \"password\", ...), disabled (False), clearable\n"
                                         "(True), show_password (False), maxlength (\"\"), show_word_limit (False),\n"
                                         "word_limit_position (\"inside\"), size (\"\"), icon / prefix_icon (\"\"),\n"
                                         "suffix_icon (\"\"), block (False: the full width), width (\"\": pixels or a\n"
                                         "CSS length), style (\"\": CSS text of the field), autosize (False; True, or\n"
                                         "[min_rows, max_rows], for a textarea), rows (2), onchange (None), onsubmit\n"
                                         "(None), data.\n"
                                         "Events: \"onchange\" (value: the text, when committed) stores it (a number\n"
                                         "when the text reads as one), then runs `onchange`; \"onsubmit\" (Enter\n"
                                         "released in the field; value: the text) stores it, then runs `onsubmit`."),
                           locals);
    const tw::FnDef functions[] = {
        tw::fn<text_input>("text_input",
                                         "A text field: the same as `input` (its keywords and events).\n"
                                         "\n"
                                         "Keywords: label (\"\"; also title), value (\"\"), placeholder (\"Please input\"),\n"
                                         "type (\"text\"), disabled (False), clearable (True), show_password (False),\n"
                                         "maxlength (\"\"), show_word_limit (False), word_limit_position (\"inside\"),\n"
                                         "size (\"\"), icon / prefix_icon (\"\"), suffix_icon (\"\"), block (False), width\n"
                                         "(\"\"), style (\"\"), autosize (False), rows (2), onchange (None), onsubmit\n"
                                         "(None), data.\n"
                                         "Events: \"onchange\" (the committed text) runs `onchange`; \"onsubmit\" (Enter\n"
                                         "released in the field) runs `onsubmit`."),
        tw::fn<textarea>("textarea",
                         "A text box of several lines: `input` with the type \"textarea\".\n"
                         "\n"
                         "Keywords as for `input`, with other defaults: type (\"textarea\"), block\n"
                         "(True: the full width), rows (3); also label (\"\"; also title), value (\"\"),\n"
                         "placeholder (\"Please input\"), disabled (False), clearable (True), maxlength\n"
                         "(\"\"), show_word_limit (False), word_limit_position (\"inside\"), size (\"\"),\n"
                         "width (\"\"), style (\"\"), autosize (False; True, or [min_rows, max_rows]),\n"
                         "onchange (None), onsubmit (None), data.\n"
                         "Events: \"onchange\" (the committed text) runs `onchange`; \"onsubmit\" runs\n"
                         "`onsubmit`."),
    };
    tw::define(m, functions);
}
