// A stand-in for the shell's bridge, injected before the page's scripts run. It offers the page
// exactly what the shell does — window.quillmark.invoke(command, args) → Promise and
// window.quillmark.listen(event, handler) → Promise<unlisten> with handler({payload}) — and gives
// the tests a window.__bridge handle to record calls, script answers and fire events. Commands whose
// answer depends on their arguments are answered as the back end does unless a test scripts them.
//
// Loaded as an init script whose source is wrapped as `(config => { ... })(config)` by harness.js.
/* eslint-disable no-unused-vars */
function installFakeBridge(config) {
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const calls = [];
  const listeners = new Map();
  // command → { result } | { error } | { defer: true }
  // The start-up commands answer what the real back end answers (config.backEnd: backend_payloads.json's
  // "commands", written by the app test page_payloads_test); a test scripts another answer of the same shape.
  const answers = Object.assign(
    {
      get_state: { result: config.backEnd.get_state },
      get_settings: { result: config.backEnd.get_settings },
      get_display_settings: { result: config.backEnd.get_display_settings },
    },
    config.answers || {},
  );
  const deferred = [];

  const GROUPINGS = [1, 2, 5, 10, 25, 50, 100];
  const alertsBySymbol = new Map(config.alerts ? Object.entries(clone(config.alerts)) : []);
  const lastAlertId = new Map(
    [...alertsBySymbol].map(([symbol, list]) => [symbol, Math.max(0, ...list.map((a) => a.id))]),
  );
  const alertsOf = (symbol) => {
    if (!alertsBySymbol.has(symbol)) alertsBySymbol.set(symbol, []);
    return alertsBySymbol.get(symbol);
  };
  let alertsMuted = false;
  // command → (args) → { result } | { error }, the back end's own answer.
  const backEnd = {
    set_grouping: ({ multiplier }) =>
      GROUPINGS.includes(multiplier)
        ? { result: { grouping: multiplier } }
        : { error: `Grouping ${multiplier} is not offered: choose 1, 2, 5, 10, 25, 50 or 100 ticks` },
    set_chart_visible: ({ visible }) => ({ result: { chart_visible: visible } }),
    set_book_width: ({ width }) => ({ result: { book_width: width } }),
    // The order-flow commands, with the back end's refusals (app/orderflow/orderflow_settings.cpp).
    set_ladder_columns: ({ columns }) => {
      const known = ['traded', 'flow', 'session'];
      const unknown = (columns || []).find((c) => !known.includes(c));
      if (unknown !== undefined) {
        return { error: `There is no ladder column ${JSON.stringify(unknown)}: choose "traded", "flow" or "session"` };
      }
      return { result: { ladder_columns: known.filter((c) => columns.includes(c)) } };
    },
    set_flow_window: ({ seconds }) =>
      Number.isInteger(seconds) && seconds >= 1 && seconds <= 60
        ? { result: { window_seconds: seconds } }
        : { error: `A window of ${seconds} s cannot be used: choose 1 to 60 seconds` },
    set_flow_min_change: ({ shares }) => ({ result: { min_change: shares } }),
    set_cvd_filter: ({ minSize, maxSize }) =>
      minSize !== null && maxSize !== null && minSize > maxSize
        ? { error: `The minimum size ${minSize} is above the maximum size ${maxSize}` }
        : { result: { minSize, maxSize } },
    set_cvd_reset_at_open: ({ enabled }) => ({ result: { cvd_reset_at_open: enabled } }),
    reset_cvd: () => ({ result: { cvd: 0 } }),
    // Alerts kept per symbol, ids rising per symbol; the checks of the alerts themselves are the real back
    // end's (tests script a refusal where they need one).
    list_alerts: ({ symbol }) => ({ result: { alerts: alertsOf(symbol), log: [], muted: alertsMuted } }),
    add_alert: ({ symbol, alert }) => {
      const stored = { ...alert, id: (lastAlertId.get(symbol) ?? 0) + 1 };
      lastAlertId.set(symbol, stored.id);
      alertsOf(symbol).push(stored);
      return { result: stored };
    },
    update_alert: ({ symbol, alert }) => {
      const list = alertsOf(symbol);
      const index = list.findIndex((a) => a.id === alert.id);
      if (index < 0) return { error: `No alert ${alert.id} for ${symbol}` };
      list[index] = alert;
      return { result: alert };
    },
    remove_alert: ({ symbol, id }) => {
      const list = alertsOf(symbol);
      const index = list.findIndex((a) => a.id === id);
      if (index < 0) return { error: `No alert ${id} for ${symbol}` };
      list.splice(index, 1);
      return { result: null };
    },
    set_alerts_muted: ({ muted }) => {
      alertsMuted = muted;
      return { result: { muted } };
    },
  };

  window.quillmark = {
    invoke(command, args) {
      calls.push({ command, args: clone(args) });
      const answer = answers[command] || (backEnd[command] ? backEnd[command](args ?? {}) : { result: null });
      if (answer.defer) {
        return new Promise((resolve, reject) => deferred.push({ command, resolve, reject }));
      }
      if ('error' in answer) return Promise.reject(answer.error);
      return Promise.resolve(clone(answer.result));
    },
    listen(eventName, handler) {
      if (!listeners.has(eventName)) listeners.set(eventName, new Set());
      listeners.get(eventName).add(handler);
      return Promise.resolve(() => listeners.get(eventName).delete(handler));
    },
  };

  window.__bridge = {
    calls,
    // Every call of one command, in order.
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
    // Scripts a command's answer; null gives the command back to the back end's own answer.
    answer(command, answer) {
      if (answer === null) delete answers[command];
      else answers[command] = answer;
    },
    // Settles the oldest deferred call of a command.
    settle(command, outcome) {
      const index = deferred.findIndex((d) => d.command === command);
      if (index < 0) throw new Error('no deferred call of ' + command);
      const [d] = deferred.splice(index, 1);
      if ('error' in outcome) d.reject(outcome.error);
      else d.resolve(clone(outcome.result));
    },
    // Delivers an event as the shell does: a decoded copy of the payload in {payload}.
    emit(eventName, payload) {
      for (const handler of listeners.get(eventName) || []) handler({ payload: clone(payload) });
    },
    listenerCount(eventName) {
      return (listeners.get(eventName) || new Set()).size;
    },
  };
}
