// Screenshots of the real page for review, not a test: a busy screen (about 20 levels with 2–4
// venues each, a tape, statistics, the LULD bar), the same with the settings dialog open, and the
// smallest window.
//
//   node tests/page/screenshots.js [output folder, default build/page-screenshots]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { setup, busyBook } = require('./harness');

async function main() {
  const out = path.resolve(process.argv[2] || path.join(__dirname, '../../build/page-screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const env = await setup();
  const shots = [];
  try {
    for (const [name, viewport, dialog] of [
      ['busy-760x450', { width: 760, height: 450 }, false],
      ['settings-760x450', { width: 760, height: 450 }, true],
      ['busy-500x300', { width: 500, height: 300 }, false],
    ]) {
      const p = await env.open({ viewport });
      await p.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 20 });
      await p.emit('company-info', { long_name: 'American Battery Technology Company', industry: 'Basic Materials', category: 'Metal Mining' });
      await p.emitAll(
        Array.from({ length: 40 }, (_, i) => [
          'trade-update',
          { time: `09:31:${String(59 - i).padStart(2, '0')}`, price: 12.5 + ([0, 1, 1, -1, 2, 0, -2][i % 7]) / 100, size: 100 * (1 + ((i * 3) % 9)), exchange: ['ARCA', 'NSDQ', 'EDGX', '', 'IEX'][i % 5] },
        ]).reverse(),
      );
      await p.emit('depth-update', busyBook(20, { minVenues: 2, maxVenues: 4 }));
      await p.emit('luld-connection-status', { connected: true });
      await p.emit('luld-update', { symbol: 'ABAT', limit_up: 13.75, limit_down: 11.25, indicator: null });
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
