// Interned names and small helpers shared by the parts of the module.
#include "common.hpp"

namespace twv {

// Fills one shared table of Python strings and tuples, so that later lookups reuse ready objects,
// and fetches the current manager through that table. init_names must succeed before
// current_manager runs, because the lookup key is itself an entry of N. The table owns its
// references, and nothing here releases them.
Names N;

int init_names() {
    static bool done = false;
    // A repeated call returns success at once and leaves the objects in N unchanged.
    if (done)
        return 0;
// Field and text are separate because some texts are C++ keywords: class_key holds "class" and
// template_ holds "template". A failed interning returns -1 from init_names with the Python
// exception still set.
#define TWV_NAME(field, text)                                                  \
    if (!(N.field = PyUnicode_InternFromString(text)))                          \
        return -1;
    TWV_NAME(_needs_update, "_needs_update")
    TWV_NAME(_update_callback, "_update_callback")
    TWV_NAME(_data, "_data")
    TWV_NAME(_with_context, "_with_context")
    TWV_NAME(resource, "resource")
    TWV_NAME(props, "props")
    TWV_NAME(id, "id")
    TWV_NAME(data, "data")
    TWV_NAME(prop, "prop")
    TWV_NAME(value, "value")
    TWV_NAME(visible, "visible")
    TWV_NAME(_check_data_update, "_check_data_update")
    TWV_NAME(_on_data_changed, "_on_data_changed")
    TWV_NAME(__enter__, "__enter__")
    TWV_NAME(__exit__, "__exit__")
    TWV_NAME(_state, "_state")
    TWV_NAME(_attr_name, "_attr_name")
    TWV_NAME(bind_to, "bind_to")
    TWV_NAME(bind, "bind")
    TWV_NAME(keys, "keys")
    TWV_NAME(get, "get")
    TWV_NAME(add_component, "add_component")
    TWV_NAME(container_stack, "container_stack")
    TWV_NAME(append, "append")
    TWV_NAME(pop, "pop")
    TWV_NAME(components, "components")
    TWV_NAME(update_cm, "update_cm")
    TWV_NAME(encode, "encode")
    TWV_NAME(decode, "decode")
    TWV_NAME(b64encode, "b64encode")
    TWV_NAME(options, "options")
    TWV_NAME(content, "content")
    TWV_NAME(handlers, "handlers")
    TWV_NAME(with_context, "with_context")
    TWV_NAME(class_, "class_")
    TWV_NAME(class_key, "class")
    TWV_NAME(css_class, "css_class")
    TWV_NAME(className, "className")
    TWV_NAME(_css_class, "_css_class")
    TWV_NAME(template_, "template")
    TWV_NAME(vuefile, "vuefile")
    TWV_NAME(component_str, "component_str")
    TWV_NAME(update_callback, "update_callback")
    TWV_NAME(self, "self")
    TWV_NAME(res, "res")
    TWV_NAME(getcm, "getcm")
    TWV_NAME(convertPath2Url, "convertPath2Url")
    TWV_NAME(base64, "base64")
    TWV_NAME(AutoUpdateDict, "AutoUpdateDict")
    TWV_NAME(myprops, "myprops")
    TWV_NAME(vuetify_kind, "vuetify")
    TWV_NAME(vue_file_kind, "vue_file")
    TWV_NAME(empty_str, "")
    TWV_NAME(utf8, "utf-8")
    TWV_NAME(data_url_prefix, "data:text/plain;base64,")
    TWV_NAME(underscore, "_")
    TWV_NAME(hyphen, "-")
#undef TWV_NAME
    if (!(N.empty_tuple = PyTuple_New(0)))
        return -1;
    // Needs both names already filled in; PyTuple_Pack takes its own references to them.
    if (!(N.kw_content_handlers = PyTuple_Pack(2, N.content, N.handlers)))
        return -1;
    // Set only after the last step, so a call that failed midway leaves it false and the next call
    // starts again from the first name.
    done = true;
    return 0;
}

// Returns a new reference that the caller must release, or null on failure. The callable is looked
// up in mdict on each call, so a replaced getcm takes effect at once; it is not released here,
// being treated as borrowed.
PyObject *current_manager(PyObject *mdict) {
    PyObject *getcm = global_get(mdict, N.getcm);
    return getcm ? PyObject_CallNoArgs(getcm) : nullptr;
}

}  // namespace twv
