// Control half of the page: connect and disconnect, depth control, switches, keys, the settings
// dialog and start-up from the back end's state.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, depth, level, backEndState, feedHealth, liveFeeds, connectEvents } = require('./harness');

const env = usePage();

// What the page asked for, without the reads of its start-up.
const STARTUP_READS = ['get_state', 'get_display_settings'];
const commands = async (p) => (await p.calls()).map((c) => c.command).filter((c) => !STARTUP_READS.includes(c));

// A depth update with `count` levels a side, one venue each, so rows = levels.
const ladderOf = (count) =>
  depth({
    bids: Array.from({ length: count }, (_, i) => level(20 - i / 100, [['ARCA', 100]])),
    asks: Array.from({ length: count }, (_, i) => level(20.01 + i / 100, [['NSDQ', 100]])),
  });

const rowCount = (p) => p.page.locator('#book-body tr').count();

const connectState = (p) =>
  p.page.evaluate(() => {
    const btn = document.getElementById('connect-btn');
    return { status: document.getElementById('status-text').textContent, button: btn.textContent, disabled: btn.disabled };
  });

test('Enter trims and upper-cases the symbol, connects with the slider depth and waits for the status event', async () => {
  const p = await env.open();
  await p.page.fill('#symbol-input', '  abc  ');
  await p.page.press('#symbol-input', 'Enter');
  await p.flush();
  assert.deepEqual(await p.calls('connect'), [{ command: 'connect', args: { symbol: 'ABC', depth: 15 } }]);
  assert.equal(await p.page.inputValue('#symbol-input'), 'ABC');
  // The call has succeeded, but only the event ends the "Connecting…" state.
  assert.deepEqual(await connectState(p), { status: 'Connecting\u2026', button: 'Connect', disabled: true });
  await p.emitAll(connectEvents('ABC'));
  assert.deepEqual(await connectState(p), { status: 'ABC', button: 'Disconnect', disabled: false });

  // Enter while connected switches symbols; it never disconnects.
  await p.page.fill('#symbol-input', 'tsla');
  await p.page.press('#symbol-input', 'Enter');
  await p.flush();
  assert.deepEqual(await commands(p), ['connect', 'connect']);
  assert.deepEqual((await p.calls('connect'))[1].args, { symbol: 'TSLA', depth: 15 });
  await noProblems(p);
});

test('a blank symbol sends nothing and changes nothing', async () => {
  const p = await env.open();
  for (const typed of ['', '   ']) {
    await p.page.fill('#symbol-input', typed);
    await p.page.press('#symbol-input', 'Enter');
    await p.page.click('#connect-btn');
  }
  await p.flush();
  assert.deepEqual(await commands(p), []);
  assert.deepEqual(await connectState(p), { status: 'Disconnected', button: 'Connect', disabled: false });
  await noProblems(p);
});

test('a new connection shows nothing of the old one: ladder, top of book, statistics, footer, tape, company, band', async () => {
  const p = await env.open();
  await p.emitAll(connectEvents('MSFT'));
  await p.emit('depth-update', depth({ ...ladderOf(3), best_bid: 20, spread: 0.01, update_count: 7, pressure: 2, pressure_z: 3, cumulative_delta: 4, upticks: 9, total_volume: 5000, vwap: 20 }));
  await p.emit('trade-update', { time: 't1', price: 10, size: 1, exchange: 'A' });
  await p.emit('company-info', { long_name: 'Microsoft', industry: 'Tech', category: 'Software' });
  await p.emit('luld-update', { symbol: 'MSFT', limit_up: 11, limit_down: 9, indicator: null });
  await p.page.fill('#symbol-input', 'abat');
  await p.page.click('#connect-btn');
  await p.flush();
  // Until the new connection is there, the old picture stays.
  assert.equal(await rowCount(p), 3);
  // The back end ends the old connection (its feed disconnected) before it reports the new one.
  await p.emitAll([['feed-health', feedHealth('relay', 'disconnected')], ...connectEvents('ABAT')]);
  await p.flush();
  assert.equal(await p.page.locator('#tas-body tr').count(), 0);
  const stats = await p.page.evaluate(() =>
    [...document.querySelectorAll('#stats-bar .stat-value, #volume-bar .stat-value')].map((e) => [e.textContent, e.className]),
  );
  assert.deepEqual(stats, Array(7).fill(['--', 'stat-value'])); // the volume delta's included
  assert.equal(await rowCount(p), 0);
  assert.deepEqual([await p.text('#tob-bid'), await p.text('#tob-ask'), await p.text('#tob-spread')], ['--', '--', '--']);
  assert.deepEqual([await p.text('#spread-display'), await p.text('#update-count')], ['Spread: --', 'Updates: 0']);
  assert.equal(await p.text('#company-info'), '');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('luld-bar')).display), 'none');
  // The first trade after the connect is flat, even above the last one before it.
  await p.emit('trade-update', { time: 't2', price: 11, size: 1, exchange: 'A' });
  assert.equal(await p.className('#tas-body tr'), 'tas-flat');
  await noProblems(p);
});

test('connect and disconnect failures show the error text and re-enable the button', async () => {
  const p = await env.open({ answers: { connect: { error: 'Connection refused' }, disconnect: { defer: true } } });
  await p.page.fill('#symbol-input', 'abat');
  await p.page.press('#symbol-input', 'Enter');
  await p.flush();
  assert.deepEqual(await connectState(p), { status: 'Error: Connection refused', button: 'Connect', disabled: false });

  // While connected the button disconnects; it is disabled for the length of the call.
  await p.emitAll(connectEvents('ABAT'));
  await p.page.click('#connect-btn');
  assert.deepEqual(await connectState(p), { status: 'ABAT', button: 'Disconnect', disabled: true });
  await p.settle('disconnect', { error: 'not connected' });
  await p.flush();
  assert.deepEqual(await connectState(p), { status: 'Error: not connected', button: 'Disconnect', disabled: false });

  // Success re-enables the button at once; text and look change only with the event.
  await p.page.click('#connect-btn');
  await p.settle('disconnect', { result: null });
  await p.flush();
  assert.deepEqual(await connectState(p), { status: 'Error: not connected', button: 'Disconnect', disabled: false });
  await p.emitAll([['feed-health', feedHealth('relay', 'disconnected')], ['connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 20 }]]);
  assert.deepEqual(await connectState(p), { status: 'Disconnected', button: 'Connect', disabled: false });
  assert.deepEqual(await commands(p), ['connect', 'disconnect', 'disconnect']);
  await noProblems(p);
});

test('dragging the slider redraws the ladder at every step and sends one set_depth, 300 ms after the last change', async () => {
  const p = await env.open({ clock: true });
  await p.emit('depth-update', ladderOf(50));
  // Record what the page shows after each change the drag makes (this listener runs after the page's).
  await p.page.evaluate(() => {
    window.__steps = [];
    document.getElementById('depth-slider').addEventListener('input', (e) => {
      window.__steps.push([Number(e.target.value), document.getElementById('depth-value').textContent, document.querySelectorAll('#book-body tr').length]);
    });
  });
  const box = await p.page.locator('#depth-slider').boundingBox();
  const xOf = (value) => box.x + 8 + ((value - 10) / 40) * (box.width - 16);
  const y = box.y + box.height / 2;
  await p.page.mouse.move(xOf(15), y);
  await p.page.mouse.down();
  for (let x = xOf(15); x <= xOf(40); x += 2) await p.page.mouse.move(x, y);
  // Settle exactly on 40, still holding the button.
  for (let i = 0; i < 20; i++) {
    const value = Number(await p.page.inputValue('#depth-slider'));
    if (value === 40) break;
    const current = xOf(value);
    await p.page.mouse.move(current + (value < 40 ? 1.2 : -1.2) * (i + 1) * 0.5, y);
  }
  await p.page.mouse.up();

  const steps = await p.page.evaluate(() => window.__steps);
  assert.ok(steps.length >= 8, `drag made only ${steps.length} changes`);
  for (const [value, shown, rows] of steps) assert.deepEqual([shown, rows], [String(value), value]);
  assert.equal(steps[steps.length - 1][0], 40);
  assert.equal(await p.page.inputValue('#depth-slider'), '40');

  await p.page.clock.runFor(299);
  assert.deepEqual(await p.calls('set_depth'), []);
  await p.page.clock.runFor(1);
  assert.deepEqual(await p.calls('set_depth'), [{ command: 'set_depth', args: { depth: 40 } }]);
  await p.page.clock.runFor(2000);
  assert.equal((await p.calls('set_depth')).length, 1);

  // Slider and keys share the one pending call: a key 200 ms after a drag step replaces it.
  await p.page.keyboard.press('ArrowRight');
  await p.page.clock.runFor(200);
  await p.page.keyboard.press('-');
  assert.equal(await rowCount(p), 40);
  await p.page.clock.runFor(299);
  assert.equal((await p.calls('set_depth')).length, 1);
  await p.page.clock.runFor(1);
  assert.deepEqual((await p.calls('set_depth')).slice(1), [{ command: 'set_depth', args: { depth: 40 } }]);
  await noProblems(p);
});

test('"+", "=" and "-" step the depth between 10 and 50 and share the slider\'s delayed set_depth', async () => {
  // Keys `gap` ms apart; the one set_depth comes 300 ms after the last change.
  const cases = [
    { start: 15, keys: ['+', '=', '+', '-'], gap: 250, want: 17 },
    { start: 50, keys: ['+', '='], gap: 0, want: null },
    { start: 10, keys: ['-'], gap: 0, want: null },
    { start: 49, keys: ['+', '+', '+'], gap: 0, want: 50 },
  ];
  for (const c of cases) {
    const p = await env.open({ clock: true, answers: { get_state: { result: backEndState({ depth: c.start }) } } });
    await p.emit('depth-update', ladderOf(50));
    await p.page.locator('#tob-area').click(); // focus leaves the symbol field
    for (const [i, key] of c.keys.entries()) {
      if (i > 0 && c.gap) await p.page.clock.runFor(c.gap);
      await p.page.keyboard.press(key);
    }
    const shown = c.want ?? c.start;
    assert.equal(await p.page.inputValue('#depth-slider'), String(shown), JSON.stringify(c));
    assert.equal(await p.text('#depth-value'), String(shown));
    if (c.want !== null) assert.equal(await rowCount(p), c.want);
    await p.page.clock.runFor(299);
    assert.deepEqual(await p.calls('set_depth'), [], JSON.stringify(c));
    await p.page.clock.runFor(1000);
    assert.deepEqual(await p.calls('set_depth'), c.want === null ? [] : [{ command: 'set_depth', args: { depth: c.want } }], JSON.stringify(c));
    await noProblems(p);
  }
});

test('keys typed into a text field are text, not depth steps', async () => {
  const p = await env.open({ clock: true });
  await p.page.focus('#symbol-input');
  await p.page.keyboard.type('a+b=c-');
  assert.equal(await p.page.inputValue('#symbol-input'), 'a+b=c-');
  // Typed text shows upper-case before the script cleans it.
  assert.equal(await p.page.$eval('#symbol-input', (e) => getComputedStyle(e).textTransform), 'uppercase');
  await p.page.keyboard.press('Escape');
  await p.page.clock.runFor(10);
  await p.page.focus('#settings-remote');
  await p.page.keyboard.type('-=+');
  await p.page.clock.runFor(1000);
  assert.equal(await p.text('#depth-value'), '15');
  assert.deepEqual(await p.calls('set_depth'), []);
  await noProblems(p);
});

test('switches: Stats shows and hides both bars, AOT and LULD are sent, LULD off hides the band at once', async () => {
  const p = await env.open({ answers: { set_luld_enabled: { defer: true } } });
  const bars = () => p.page.evaluate(() => ['stats-bar', 'volume-bar'].map((id) => getComputedStyle(document.getElementById(id)).display));
  assert.deepEqual(await bars(), ['flex', 'flex']);
  await p.page.click('#stats-checkbox');
  assert.deepEqual(await bars(), ['none', 'none']);
  await p.page.click('#stats-checkbox');
  assert.deepEqual(await bars(), ['flex', 'flex']);
  await p.page.click('#aot-checkbox');

  await p.page.click('#luld-checkbox');
  await p.emit('luld-update', { symbol: 'ABAT', limit_up: 13.2, limit_down: 10.8, indicator: null });
  assert.equal(await p.page.$eval('#luld-bar', (e) => getComputedStyle(e).display), 'flex');
  await p.page.click('#luld-checkbox');
  // The back end has not answered yet; the band is gone already.
  assert.deepEqual(
    await p.page.evaluate(() => [getComputedStyle(document.getElementById('luld-bar')).display, document.getElementById('luld-up').textContent, document.getElementById('luld-down').textContent]),
    ['none', '--', '--'],
  );
  assert.deepEqual(await p.calls().then((list) => list.filter((c) => !STARTUP_READS.includes(c.command))), [
    { command: 'set_stats_visible', args: { visible: false } },
    { command: 'set_stats_visible', args: { visible: true } },
    { command: 'set_always_on_top', args: { enabled: true } },
    { command: 'set_luld_enabled', args: { enabled: true } },
    { command: 'set_luld_enabled', args: { enabled: false } },
  ]);
  await noProblems(p);
});

test('settings dialog: Escape opens and closes, Ctrl+, reloads the fields, the veil and Cancel close without saving', async () => {
  const p = await env.open();
  const shown = () => p.page.$eval('#settings-overlay', (e) => !e.classList.contains('hidden'));
  const fields = () => p.page.evaluate(() => ['settings-remote', 'settings-luld', 'settings-apikey'].map((id) => document.getElementById(id).value));
  await p.answer('get_settings', { result: { remote: 'ws://a:1/api/ws/l2', api_key: 'K1', luld_ws_url: 'ws://a:1/api/ws/luld' } });

  await p.page.keyboard.press('Escape');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  assert.deepEqual(await fields(), ['ws://a:1/api/ws/l2', 'ws://a:1/api/ws/luld', 'K1']);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'settings-apikey');

  // Ctrl+, while open reloads from the back end, dropping unsaved edits.
  await p.page.fill('#settings-remote', 'edited');
  await p.page.keyboard.press('Control+Comma');
  await p.page.waitForFunction(() => document.getElementById('settings-remote').value !== 'edited');
  assert.deepEqual(await fields(), ['ws://a:1/api/ws/l2', 'ws://a:1/api/ws/luld', 'K1']);
  assert.equal((await p.calls('get_settings')).length, 2);

  // Tab cycles inside the dialog; closing gives the keyboard back to the symbol field.
  await p.page.focus('#settings-cancel');
  await p.page.keyboard.press('Tab');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'settings-remote');
  await p.page.keyboard.press('Shift+Tab');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'settings-cancel');
  await p.page.keyboard.press('Escape');
  assert.equal(await shown(), false);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'symbol-input');

  // A click inside the dialog keeps it open; a click on the veil closes it.
  await p.page.click('#settings-btn');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await p.page.click('.modal-header');
  assert.equal(await shown(), true);
  await p.page.mouse.click(5, 440);
  assert.equal(await shown(), false);

  await p.page.keyboard.press('Control+Comma');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await p.page.click('#settings-cancel');
  assert.equal(await shown(), false);
  assert.deepEqual(await p.calls('save_settings'), []);
  await noProblems(p);
});

test('save trims the URLs but not the key; success closes, failure alerts and keeps the dialog; Enter saves', async () => {
  const p = await env.open({ answers: { save_settings: { error: 'cannot write /home/u/.config/corvane/quillmark-gui.json' } } });
  await p.page.click('#settings-btn');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await p.page.fill('#settings-remote', '  ws://relay:30083/api/ws/l2 ');
  await p.page.fill('#settings-luld', '\tws://relay:30083/api/ws/luld  ');
  await p.page.fill('#settings-apikey', ' key with blanks ');
  await p.page.click('#settings-save');
  await p.page.waitForFunction(() => !document.getElementById('settings-save').disabled);
  assert.deepEqual(p.dialogs, [{ type: 'alert', message: 'Failed to save settings: cannot write /home/u/.config/corvane/quillmark-gui.json' }]);
  assert.equal(await p.page.$eval('#settings-overlay', (e) => e.classList.contains('hidden')), false);

  // Enter in a field saves like the button.
  await p.answer('save_settings', { defer: true });
  await p.page.press('#settings-apikey', 'Enter');
  assert.equal(await p.page.$eval('#settings-save', (e) => e.disabled), true);
  await p.settle('save_settings', { result: null });
  await p.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
  assert.equal(await p.page.$eval('#settings-save', (e) => e.disabled), false);

  const args = {
    remote: 'ws://relay:30083/api/ws/l2',
    apiKey: ' key with blanks ',
    luldWsUrl: 'ws://relay:30083/api/ws/luld',
    largePrintSize: null,
    colourBlindSafe: false,
    journalEnabled: true,
  };
  assert.deepEqual(await p.calls('save_settings'), [{ command: 'save_settings', args }, { command: 'save_settings', args }]);
  await noProblems(p);
});

test('settings: a failed get_settings still opens the dialog with the previous fields; the key toggle', async () => {
  const p = await env.open();
  await p.page.click('#settings-btn');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await p.page.fill('#settings-remote', 'kept');
  await p.page.keyboard.press('Escape');
  await p.answer('get_settings', { error: 'state unavailable' });
  await p.page.keyboard.press('Escape');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  assert.equal(await p.page.inputValue('#settings-remote'), 'kept');
  assert.ok(p.console.some((line) => line.startsWith('get_settings failed:') && line.includes('state unavailable')), p.console.join('\n'));

  const key = () => p.page.evaluate(() => [document.getElementById('settings-apikey').type, document.getElementById('apikey-toggle').title]);
  assert.deepEqual(await key(), ['password', 'Show/hide key']);
  await p.page.click('#apikey-toggle');
  assert.deepEqual(await key(), ['text', 'Hide key']);
  await p.page.click('#apikey-toggle');
  assert.deepEqual(await key(), ['password', 'Show key']);
  await noProblems(p);
});

test('Ctrl+W closes the window once, from the symbol field and from elsewhere', async () => {
  const p = await env.open();
  await p.page.focus('#symbol-input');
  await p.page.keyboard.press('Control+KeyW');
  await p.flush();
  assert.equal((await p.calls('close_window')).length, 1);
  await p.page.locator('#tob-area').click();
  await p.page.keyboard.press('Control+KeyW');
  await p.flush();
  assert.equal((await p.calls('close_window')).length, 2);
  await noProblems(p);
});

test('start-up adopts the back end state', async () => {
  const state = backEndState;
  const cases = [
    {
      name: 'connected, everything set',
      answer: { result: state({ symbol: 'ABAT', connected: true, feeds: liveFeeds(), depth: 25, company_info: { long_name: 'American Battery', industry: 'Materials', category: 'Metals' }, stats_visible: false, always_on_top: true }) },
      want: { symbol: 'ABAT', slider: '25', depthText: '25', dot: 'connected', status: 'ABAT', button: 'Disconnect', buttonClass: 'connected', company: 'American Battery | Materials / Metals', stats: false, bars: 'none', aot: true, luld: false, focus: false },
    },
    {
      name: 'connected without a symbol',
      answer: { result: state({ connected: true, feeds: liveFeeds(), symbol: '' }) },
      want: { symbol: '', slider: '15', depthText: '15', dot: 'connected', status: 'Connected', button: 'Disconnect', buttonClass: 'connected', company: '', stats: true, bars: 'flex', aot: false, luld: false, focus: false },
    },
    {
      name: 'disconnected after an earlier connection',
      answer: { result: state({ symbol: 'TSLA', depth: 10 }) },
      want: { symbol: 'TSLA', slider: '10', depthText: '10', dot: 'disconnected', status: 'Disconnected', button: 'Connect', buttonClass: '', company: '', stats: true, bars: 'flex', aot: false, luld: false, focus: true },
    },
    {
      name: 'get_state fails: load-time look',
      answer: { error: 'state unavailable' },
      want: { symbol: '', slider: '15', depthText: '15', dot: 'disconnected', status: 'Disconnected', button: 'Connect', buttonClass: '', company: '', stats: true, bars: 'flex', aot: false, luld: false, focus: true },
    },
  ];
  for (const c of cases) {
    const p = await env.open({ answers: { get_state: c.answer } });
    await p.flush();
    const got = await p.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        symbol: $('symbol-input').value,
        slider: $('depth-slider').value,
        depthText: $('depth-value').textContent,
        dot: $('status-dot').className,
        status: $('status-text').textContent,
        button: $('connect-btn').textContent,
        buttonClass: $('connect-btn').className,
        company: $('company-info').textContent,
        stats: $('stats-checkbox').checked,
        bars: getComputedStyle($('volume-bar')).display,
        aot: $('aot-checkbox').checked,
        luld: $('luld-checkbox').checked,
        focus: document.activeElement === $('symbol-input'),
      };
    });
    assert.deepEqual(got, c.want, c.name);
    if (c.answer.error) assert.ok(p.console.some((l) => l.startsWith('init failed:') && l.includes('state unavailable')), c.name);
    // Every event has its one listener.
    const listeners = await p.page.evaluate(() =>
      ['depth-update', 'connection-status', 'company-info', 'trade-update', 'luld-connection-status', 'luld-update'].map((e) => window.__bridge.listenerCount(e)),
    );
    assert.deepEqual(listeners, [1, 1, 1, 1, 1, 1]);
    await noProblems(p);
  }
});
