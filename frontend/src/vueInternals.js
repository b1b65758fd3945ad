// What the front end relies on of Vue beyond its public API: one thing, kept here so that a Vue
// upgrade has one place to check. tests/test_vue_dependency.py fails when the installed Vue is not
// the version below (and checks the behaviour in Node); re-check this file, then raise it.
//
// Render functions compiled at run time. Vue's own run-time compile (`compile` of its full build)
// marks the render function it returns; a component whose render carries that mark renders
// against a scope in which a name the template does not define is undefined (only Vue's allowed
// globals, Math, JSON, Date, ..., reach the window), as a template compiled by Vue itself would
// see it. Our templates are compiled by @vue/compiler-dom with transforms of our own
// (components/template.js), so their render functions, and the node render that runs them
// (components/vuetifyKind.js), carry the same mark. Nothing of Vue's own is written.
export const VUE_VERSION = '3.5.47'

/** Mark `render` as compiled at run time (see above); returns it. */
export function markRuntimeCompiled(render) {
  render._rc = true
  return render
}
