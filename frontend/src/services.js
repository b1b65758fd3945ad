// Element Plus's services (ElMessage, ElMessageBox, ElNotification, ElLoading) under their usual
// names for templates, scripts and commands, before their code is loaded: a call loads the
// service's component folder first and then makes the very same call. Once loaded, calls go
// straight to the service. What a call returns stands in for the service's result: a promise
// of it (ElMessageBox.alert(...).then(...) works), whose other methods wait for the result too
// (ElMessage(...).close(), ElLoading.service(...).close()).
import { isReady, libraryValue, loadLibrary } from './libs.js'

function deferredResult(promise) {
  return new Proxy(promise, {
    get(target, key) {
      if (key === 'then' || key === 'catch' || key === 'finally') return target[key].bind(target)
      if (typeof key === 'symbol') return target[key]
      return (...args) => target.then((r) => r?.[key]?.(...args))
    },
  })
}

/** The service `exportName` of library `lib` (or its member at `path`) as a lazy callable. */
function lazyService(lib, exportName, path = []) {
  const call = (args) => {
    let self = libraryValue(lib)
    let fn = self?.[exportName]
    for (const k of path) [self, fn] = [fn, fn?.[k]]
    return fn.apply(self, args)
  }
  const stub = function (...args) {
    if (isReady(lib)) return call(args)
    return deferredResult(loadLibrary(lib).then(() => call(args)))
  }
  return new Proxy(stub, {
    get(target, key) {
      if (typeof key === 'symbol' || key === 'prototype' || key === 'length' || key === 'name') return target[key]
      if (key === 'then') return undefined // not a promise itself
      if (isReady(lib) && !path.length) {
        const service = libraryValue(lib)[exportName]
        const v = service[key]
        if (typeof v !== 'function') return v
      }
      return lazyService(lib, exportName, [...path, key])
    },
  })
}

export const ElMessage = lazyService('ep:message', 'ElMessage')
export const ElMessageBox = lazyService('ep:message-box', 'ElMessageBox')
export const ElNotification = lazyService('ep:notification', 'ElNotification')
export const ElLoading = lazyService('ep:loading', 'ElLoading')
