// Browser commands ("server_command" messages): command name -> handler(payload). A leaf
// module: the modules that implement commands register them here (registerCommand), so that
// nothing here imports upwards.

/** Command name -> { run(payload), needs: [library names] | null }. */
const commands = new Map()

/**
 * Register the handler of a command. `needs` names the libraries (libs.js) the handler uses;
 * a frame with the command waits (briefly) for them, as a frame with records waits for the
 * libraries its records need (connection.js).
 */
export function registerCommand(name, run, needs = null) {
  commands.set(name, { run, needs })
}

export function commandNeeds(name) {
  return commands.get(name)?.needs ?? null
}

export function runCommand(func, data) {
  const cmd = commands.get(func)
  if (!cmd) {
    console.warn('[tidewell] unknown command', func, data)
    return
  }
  try {
    const r = cmd.run(data ?? {})
    if (r && typeof r.catch === 'function') r.catch((e) => console.error(`[tidewell] command ${func} failed`, e))
  } catch (e) {
    console.error(`[tidewell] command ${func} failed`, e)
  }
}
