// Module tidewell.tw_ui.autocomplete: the text field with suggestions.
//
// `autocomplete(autocomplete_data, onselect=None)` registers a single-file
// component (through `loadvue`) that shows an Element Plus autocomplete.  Its
// suggestions are the data's "items" (objects with a text under "value"),
// filtered in the browser as the user types: an item is suggested when its
// text begins with the typed text, case ignored; an empty field suggests
// every item.  The picked item goes back to the server as the event
// "onSelect", which runs the script's `onselect` directly.  Nothing is
// filtered or fetched on the server.
//
// Loading takes `loadvue` from the `tw_core` namespace (a module global,
// looked up at call time); it prints nothing and registers nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kComponent{R"TW(<template>
  <div class="demo-autocomplete">
    <el-autocomplete
      v-model="state1"
      :fetch-suggestions="querySearch"
      clearable
      class="w-50"
      placeholder="Please enter search content"
      @select="handleSelect"
    />
  </div>
</template>
<script>
module.exports = {
  name: "AutoCompleteComponent",
  data() {
    return {
      state1: '',
      items: []
    };
  },
  mounted() {
    // the suggestions come from the back end, once
    const data = this.fetchData();
    if (data && data.items) {
      this.items = data.items;
    }
  },
  methods: {
    querySearch(queryString, cb) {
      const results = queryString ? this.items.filter(this.createFilter(queryString)) : this.items;
      cb(results);
    },
    createFilter(queryString) {
      return (item) => item.value.toLowerCase().indexOf(queryString.toLowerCase()) === 0;
    },
    handleSelect(item) {
      // the pick goes to the server
      console.log("Selected item:", item);
      this.stagebridge.forwardData(this, 'onSelect', item);
    }
  }
};
</script>
)TW"};

struct AutocompleteArgs : tw::Params {
    tw::Arg autocomplete_data{"autocomplete_data"};
    tw::Arg onselect{"onselect", nullptr};
};

Ref autocomplete(PyObject *fn, AutocompleteArgs &a) {
    Ref handlers = tw::truthy(a.onselect) ? tw::dict({{"onSelect"_n, a.onselect}}) : tw::dict();
    return tw::call_kw(tw::fn_global(fn, "loadvue"_n), {},
                       {{"template"_n, kComponent},
                        {"data"_n, a.autocomplete_data},
                        {"handlers"_n, handlers}});
}

}  // namespace

TW_MODULE(autocomplete, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`autocomplete`: a text field that suggests the items of a list as the user\n"
                           "types and reports the pick (\"onSelect\")."));
    tw::from_import(m, "..tw_core", {"loadvue"});
    tw::set_global(m, "vue_template_basic", kComponent);
    const tw::FnDef functions[] = {
        tw::fn<autocomplete>("autocomplete",
                             "A text field suggesting the \"items\" of `autocomplete_data` (objects with a\n"
                             "text under \"value\") that begin with the typed text; `onselect` receives\n"
                             "the picked item."),
    };
    tw::define(m, functions);
}
