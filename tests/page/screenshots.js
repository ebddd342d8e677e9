// Screenshots of the real page for review, not a test: a busy screen (about 20 levels with 2–4
// venues each, a tape, statistics, the LULD bar), the same with the settings dialog open, the
// smallest window, the busy screen in each state of the relay feed's health (the last picture
// dimmed while the feed is not live) with the LULD feed in a state of its own, and the display
// settings: large prints by a fixed size, the LULD band near and very near, the colour-blind palette; and the
// chart panel shown in the window the shell widens for it (the chart itself not drawn here); the alerts dialog
// with a few alerts (one being edited, one refused) and log lines, at the usual and the smallest window; and the
// notice of a locked keyring.
//
//   node tests/page/screenshots.js [output folder, default build/page-screenshots]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { setup, busyBook, backEndState, connectEvents, luldConnectEvents } = require('./harness');

async function main() {
  const out = path.resolve(process.argv[2] || path.join(__dirname, '../../build/page-screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const env = await setup();
  const shots = [];
  try {
    const health = (feed, state, over = {}) => ['feed-health', { feed, state, reason: null, http_status: null, since_last_message: null, retry_in: null, ...over }];
    const verdicts = (threshold, basis) =>
      Array.from({ length: 40 }, (_, i) => {
        const size = 100 * (1 + ((39 - i) * 3) % 9);
        return ['large-print', { large: threshold !== null && size >= threshold, threshold, basis, prints: 460 + i }];
      });
    const chartShown = {
      get_state: { result: backEndState({ symbol: 'ABAT', chart_visible: true }) },
    };
    // Alerts of every kind, one disabled, and firings of the last minutes, the last three as events.
    const storedAlerts = {
      ABAT: [
        { id: 1, kind: 'price', enabled: true, repeat: 'every', price: 12.6, direction: 'up' },
        { id: 2, kind: 'price', enabled: false, repeat: 'once', price: 12.25, direction: 'down' },
        { id: 3, kind: 'luld', enabled: true, repeat: 'every', distance_percent: 1 },
        { id: 4, kind: 'large_print', enabled: true, repeat: 'every', min_size: 5000 },
        { id: 5, kind: 'feed', enabled: true, repeat: 'every', after_seconds: 15 },
      ],
    };
    const now = Date.now();
    const firings = [
      [1, 'price', 'ABAT crossed up through 12.60 at 12.61'],
      [4, 'large_print', 'ABAT large print 7,500 at 12.52 (ARCA)'],
      [5, 'feed', 'ABAT feed not live for 15s (stale)'],
      [5, 'feed', 'ABAT feed live again'],
      [1, 'price', 'ABAT crossed up through 12.60 at 12.62 (3 more)'],
    ].map(([id, kind, text], i) => ({ id, symbol: 'ABAT', kind, text, time: now - (5 - i) * 47000, repeats: 0 }));
    const alertsLog = { list_alerts: { result: { alerts: storedAlerts.ABAT, log: firings.slice(0, 2), muted: true } } };
    const display = (over) => ({
      get_display_settings: {
        result: { large_print_size: null, zoom_percent: 100, colour_blind_safe: false, ...over },
      },
    });
    for (const [name, viewport, dialog, feeds, options = {}] of [
      ['busy-760x450', { width: 760, height: 450 }, false, []],
      ['settings-760x450', { width: 760, height: 450 }, true, []],
      ['busy-500x300', { width: 500, height: 300 }, false, []],
      ['health-live', { width: 760, height: 450 }, false, [health('relay', 'live', { since_last_message: 0 }), health('luld', 'live', { since_last_message: 2 })]],
      ['health-connecting', { width: 760, height: 450 }, false, [health('relay', 'connecting', { since_last_message: 26 }), health('luld', 'connecting')]],
      ['health-stale', { width: 760, height: 450 }, false, [health('relay', 'stale', { since_last_message: 12 }), health('luld', 'stale', { since_last_message: 14 })]],
      ['health-reconnecting', { width: 760, height: 450 }, false, [health('relay', 'reconnecting', { reason: 'no data for 20s', since_last_message: 21, retry_in: 5 }), health('luld', 'live', { since_last_message: 1 })]],
      ['health-refused', { width: 760, height: 450 }, false, [health('relay', 'refused', { http_status: 401 }), health('luld', 'refused', { http_status: 401 })]],
      ['health-invalid-url', { width: 760, height: 450 }, false, [health('relay', 'invalid_url'), health('luld', 'invalid_url')]],
      ['health-stale-500x300', { width: 500, height: 300 }, false, [health('relay', 'stale', { since_last_message: 12 }), health('luld', 'live', { since_last_message: 3 })]],
      ['large-prints-fixed', { width: 760, height: 450 }, false, [], { verdicts: verdicts(700, 'fixed') }],
      ['large-prints-p95', { width: 760, height: 450 }, false, [], { verdicts: verdicts(800, 'p95') }],
      ['luld-near', { width: 760, height: 450 }, false, [], { band: [12.6, 11.25, 'A'] }],
      ['luld-very-near', { width: 760, height: 450 }, false, [], { band: [12.52, 11.25, 'A'] }],
      ['colour-blind', { width: 760, height: 450 }, false, [], { answers: display({ colour_blind_safe: true }), verdicts: verdicts(700, 'fixed'), band: [12.6, 11.25, 'A'] }],
      ['colour-blind-settings', { width: 760, height: 450 }, true, [], { answers: display({ colour_blind_safe: true, large_print_size: 700 }) }],
      ['chart-1240x450', { width: 1240, height: 450 }, false, [], { answers: chartShown }],
      ['alerts-760x450', { width: 760, height: 450 }, false, [], { answers: alertsLog, firings, edit: 3 }],
      ['alerts-500x300', { width: 500, height: 300 }, false, [], { answers: alertsLog, firings }],
      ['alerts-bell-760x450', { width: 760, height: 450 }, false, [], { bell: firings }],
      ['keyring-locked-760x450', { width: 760, height: 450 }, false, [], { answers: { get_state: { result: backEndState({ keyring_locked: true }) } } }],
    ]) {
      const p = await env.open({ viewport, answers: options.answers });
      await p.emitAll(connectEvents('ABAT'));
      await p.emit('company-info', { long_name: 'American Battery Technology Company', industry: 'Basic Materials', category: 'Metal Mining' });
      const trades = Array.from({ length: 40 }, (_, i) => [
        'trade-update',
        { time: `09:31:${String(59 - i).padStart(2, '0')}`, price: 12.5 + ([0, 1, 1, -1, 2, 0, -2][i % 7]) / 100, size: 100 * (1 + ((i * 3) % 9)), exchange: ['ARCA', 'NSDQ', 'EDGX', '', 'IEX'][i % 5] },
      ]).reverse();
      // Each trade followed by its verdict, when the shot has them.
      await p.emitAll(options.verdicts ? trades.flatMap((t, i) => [t, options.verdicts[i]]) : trades);
      await p.emit('depth-update', busyBook(20, { minVenues: 2, maxVenues: 4 }));
      await p.emitAll(luldConnectEvents());
      const [up, down, indicator] = options.band ?? [13.75, 11.25, null];
      await p.emit('luld-update', { symbol: 'ABAT', limit_up: up, limit_down: down, indicator });
      await p.emitAll(feeds);
      if (options.bell) await p.emitAll(options.bell.map((f) => ['alert', f]));
      if (options.firings) {
        await p.emitAll(options.firings.slice(2).map((f) => ['alert', f]));
        await p.page.click('#alerts-btn');
        await p.page.waitForFunction(() => document.querySelectorAll('#alerts-list li').length > 0);
        if (options.edit) {
          await p.page.click(`#alerts-list li[data-id="${options.edit}"] .alert-edit`);
          await p.page.fill('#alert-distance', '60');
          await p.answer('update_alert', { error: 'distance_percent 60 is outside 0.01 to 50' });
          await p.page.click('#alert-submit');
          await p.page.waitForFunction(() => !document.getElementById('alerts-error').hidden);
        }
      }
      if (dialog) {
        await p.page.keyboard.press('Control+Comma');
        await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
      }
      const file = path.join(out, name + '.png');
      await p.page.screenshot({ path: file });
      shots.push(file);
    }
  } finally {
    await env.teardown();
  }
  for (const file of shots) console.log(file);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
