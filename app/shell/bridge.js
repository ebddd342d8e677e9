// The page's interface to the back end, injected before the page's own script runs:
//   window.quillmark.invoke(command, args) -> Promise of the command's result, rejected with its error string
//   window.quillmark.listen(event, handler) -> Promise of a function that removes the handler;
//   the handler is called with { event, id, payload } for every event of that name, in order.
// The shell holds events until the page listens: once the page's first round of listen calls is done (the
// script that made them has finished), the interface tells the shell so, and the held events follow in order.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'quillmark')) return;

  const channel = window.webkit.messageHandlers.quillmark;
  const listeners = new Map();  // event name -> Map(listener id -> handler)
  let nextId = 1;
  let announced = false;

  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then(
      (reply) => {
        const outcome = JSON.parse(reply);
        if (outcome.ok) return outcome.value;
        throw outcome.error;
      },
      (error) => {
        throw String((error && error.message) || error);
      });
  };

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    if (!announced) {
      announced = true;
      // After the current script, so that every listener it registers is in place first.
      setTimeout(() => channel.postMessage(JSON.stringify({ listening: true })).catch(() => {}), 0);
    }
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
    });
  };

  // Called by the shell with [[event, payload], ...] in the order the back end emitted them.
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const [id, handler] of [...handlers]) {
        if (!handlers.has(id)) continue;  // removed by an earlier handler of this event
        try {
          handler({ event, id, payload });
        } catch (error) {
          // One failing handler must not keep the others from their event.
          setTimeout(() => { throw error; });
        }
      }
    }
  };

  const fixed = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, 'quillmark', { value: Object.freeze({ invoke, listen }), ...fixed });
  Object.defineProperty(window, '__quillmark_deliver', { value: deliver, ...fixed });
})();
