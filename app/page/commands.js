// The back end's commands and events, through the interface the shell injects before the page's scripts
// run (app/shell/bridge.js).

const bridge = window.quillmark;

export function invoke(command, args) {
  return bridge.invoke(command, args ?? {});
}

// Commands whose outcome the page does not act on.
export function fireAndForget(command, args) {
  invoke(command, args).catch((err) => console.warn(command + ' failed:', err));
}

// Command errors arrive as plain strings; anything else is turned into readable text.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// Calls `handler` with the payload of every `event`; a promise of the function that stops it.
export function listen(event, handler) {
  return bridge.listen(event, (e) => handler(e.payload));
}
