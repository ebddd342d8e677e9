// Alerts on the page: the bell's count of unseen alerts, the alerts dialog (the symbol's alerts, their
// commands and the back end's refusals, the mute switch, the log) and Alt+click on a ladder price or a tape
// row, which sets a price alert at that price.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, depth, level, connectEvents } = require('./harness');

const env = usePage();

const AT = Date.UTC(2025, 0, 2, 14, 30, 0);
const firing = (n, symbol = 'ABAT') => ({ id: 1 + (n % 3), symbol, kind: 'price', text: `${symbol} crossed up through 12.${String(n).padStart(2, '0')}`, time: AT + n * 1000, repeats: 0 });

const badge = (p) => p.page.evaluate(() => {
  const count = document.getElementById('alerts-count');
  return count.hidden || count.getBoundingClientRect().width === 0 ? null : count.textContent;
});
const dialogShown = (p) => p.page.$eval('#alerts-overlay', (e) => !e.classList.contains('hidden'));
const logRows = (p) => p.page.$$eval('#alerts-log li', (rows) => rows.map((r) => [r.querySelector('.log-time').textContent, r.querySelector('.log-text').textContent]));
const listRows = (p) => p.page.$$eval('#alerts-list li', (rows) => rows.map((r) => [Number(r.dataset.id), r.querySelector('.alert-enabled').checked, r.querySelector('.alert-text').textContent, r.querySelector('.alert-repeat').textContent]));

async function openDialog(p) {
  const before = (await p.calls('list_alerts')).length;
  await p.page.click('#alerts-btn');
  await p.page.waitForFunction((n) => window.__bridge.callsOf('list_alerts').length > n, before);
  await p.flush();
}

test('the bell counts alerts until the dialog is opened; the log shows the back end\'s and the new ones, newest first, the last 100', async () => {
  // The first firing is from the day before: its time has the date.
  const backLog = [{ ...firing(1, 'XYZ'), time: AT - 86400000 + 1000 }, firing(2)];
  const p = await env.open({ clock: true, timezoneId: 'UTC', answers: { list_alerts: { result: { alerts: [], log: backLog, muted: false } } } });
  await p.emitAll(connectEvents('ABAT'));
  assert.equal(await badge(p), null);
  // The second firing is in the back end's log and also came as an event: it is listed once.
  await p.emitAll([firing(2), firing(3), firing(4)].map((f) => ['alert', f]));
  assert.equal(await badge(p), '3');
  assert.equal(await p.page.getAttribute('#alerts-btn', 'title'), 'Alerts: 3 new');

  await openDialog(p);
  assert.equal(await badge(p), null);
  assert.deepEqual((await p.calls('list_alerts')).map((c) => c.args), [{ symbol: 'ABAT' }]);
  assert.deepEqual(await logRows(p), [
    ['14:30:04', 'ABAT crossed up through 12.04'],
    ['14:30:03', 'ABAT crossed up through 12.03'],
    ['14:30:02', 'ABAT crossed up through 12.02'],
    ['01-01 14:30:01', 'XYZ crossed up through 12.01'],
  ]);
  // While the dialog is open an alert goes straight to the top of the log and the bell stays clear.
  await p.emit('alert', firing(5, 'XYZ'));
  assert.deepEqual((await logRows(p))[0], ['14:30:05', 'XYZ crossed up through 12.05']);
  assert.equal(await badge(p), null);

  // Escape closes this dialog (it does not open the settings) and gives the keyboard back.
  await p.page.keyboard.press('Escape');
  assert.equal(await dialogShown(p), false);
  assert.equal(await p.page.$eval('#settings-overlay', (e) => e.classList.contains('hidden')), true);
  await p.emitAll(Array.from({ length: 120 }, (_, i) => ['alert', firing(10 + i)]));
  assert.equal(await badge(p), '99+');
  await openDialog(p);
  const rows = await logRows(p);
  assert.equal(rows.length, 100);
  assert.deepEqual([rows[0][1], rows[99][1]], ['ABAT crossed up through 12.129', 'ABAT crossed up through 12.30']);
  await noProblems(p);
});

test('the dialog adds alerts of each kind, shows the back end\'s refusals, enables, edits, removes and mutes', async () => {
  const p = await env.open();
  await p.page.fill('#symbol-input', 'abat');
  await openDialog(p);
  assert.equal(await p.text('#alerts-symbol-label'), 'ABAT alerts');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'alert-price');

  // form → the alert add_alert is sent, and the line it gets in the list
  const cases = [
    { fill: { '#alert-price': '12.34' }, select: { '#alert-direction': 'up', '#alert-repeat': 'once' },
      alert: { kind: 'price', enabled: true, repeat: 'once', price: 12.34, direction: 'up' }, line: 'Price up through 12.34' },
    { select: { '#alert-kind': 'luld' }, fill: { '#alert-distance': '2.5' },
      alert: { kind: 'luld', enabled: true, repeat: 'every', distance_percent: 2.5 }, line: 'Within 2.50% of a LULD band' },
    { select: { '#alert-kind': 'large_print' },
      alert: { kind: 'large_print', enabled: true, repeat: 'every', min_size: null }, line: 'Large print (the tape\u2019s rule)' },
    { select: { '#alert-kind': 'large_print' }, fill: { '#alert-min-size': '5,000' },
      alert: { kind: 'large_print', enabled: true, repeat: 'every', min_size: 5000 }, line: 'Large print \u2265 5,000' },
    { select: { '#alert-kind': 'feed' }, fill: { '#alert-after': '30' }, enter: '#alert-after',
      alert: { kind: 'feed', enabled: true, repeat: 'every', after_seconds: 30 }, line: 'Feed not live for 30s' },
  ];
  for (const [i, c] of cases.entries()) {
    for (const [selector, value] of Object.entries(c.select ?? {})) await p.page.selectOption(selector, value);
    for (const [selector, value] of Object.entries(c.fill ?? {})) await p.page.fill(selector, value);
    if (c.enter) await p.page.press(c.enter, 'Enter');
    else await p.page.click('#alert-submit');
    await p.page.waitForFunction((n) => document.querySelectorAll('#alerts-list li').length === n, i + 1);
    assert.deepEqual((await p.calls('add_alert')).at(-1).args, { symbol: 'ABAT', alert: c.alert }, c.line);
    assert.deepEqual((await listRows(p))[i], [i + 1, true, c.line, c.alert.repeat === 'once' ? 'once' : 'every time']);
  }

  // A refusal is shown word for word and leaves the list and the form as they were; a text that is no
  // number is not sent at all.
  await p.answer('add_alert', { error: 'price must be a level above 0, not 0' });
  await p.page.selectOption('#alert-kind', 'price');
  await p.page.fill('#alert-price', '0');
  await p.page.click('#alert-submit');
  await p.page.waitForFunction(() => !document.getElementById('alerts-error').hidden);
  assert.equal(await p.text('#alerts-error'), 'price must be a level above 0, not 0');
  assert.equal((await listRows(p)).length, 5);
  assert.equal(await p.page.inputValue('#alert-price'), '0');
  await p.page.fill('#alert-price', '12,3x');
  await p.page.click('#alert-submit');
  assert.equal(await p.text('#alerts-error'), 'Price: \u201C12,3x\u201D is not a number');
  assert.equal((await p.calls('add_alert')).length, 6);
  await p.answer('add_alert', null);

  // Disabling sends the whole alert with enabled false; a refused toggle puts the box back.
  await p.page.click('#alerts-list li[data-id="1"] .alert-enabled');
  await p.flush();
  assert.deepEqual((await p.calls('update_alert')).at(-1).args,
    { symbol: 'ABAT', alert: { kind: 'price', enabled: false, repeat: 'once', price: 12.34, direction: 'up', id: 1 } });
  assert.equal(await p.page.getAttribute('#alerts-list li[data-id="1"]', 'class'), 'alert-item alert-off');
  assert.equal(await p.page.isHidden('#alerts-error'), true);
  await p.answer('update_alert', { error: 'No alert 3 for ABAT' });
  await p.page.click('#alerts-list li[data-id="3"] .alert-enabled');
  await p.page.waitForFunction(() => !document.getElementById('alerts-error').hidden);
  assert.equal(await p.text('#alerts-error'), 'No alert 3 for ABAT');
  assert.deepEqual((await listRows(p)).map((r) => r[1]), [false, true, true, true, true]);
  await p.answer('update_alert', null);

  // Edit fills the form with the alert; Save sends it with its id and enabled as it was.
  await p.page.click('#alerts-list li[data-id="1"] .alert-edit');
  assert.deepEqual(await p.page.evaluate(() => ['alert-kind', 'alert-price', 'alert-direction', 'alert-repeat'].map((id) => document.getElementById(id).value)),
    ['price', '12.34', 'up', 'once']);
  assert.equal(await p.text('#alert-submit'), 'Save');
  await p.page.fill('#alert-price', '12.5');
  await p.page.selectOption('#alert-direction', 'either');
  await p.page.click('#alert-submit');
  await p.page.waitForFunction(() => document.getElementById('alert-submit').textContent === 'Add');
  assert.deepEqual((await p.calls('update_alert')).at(-1).args,
    { symbol: 'ABAT', alert: { kind: 'price', enabled: false, repeat: 'once', price: 12.5, direction: 'either', id: 1 } });
  assert.deepEqual((await listRows(p))[0], [1, false, 'Price through 12.50', 'once']);

  await p.page.click('#alerts-list li[data-id="2"] .alert-remove');
  await p.page.waitForFunction(() => document.querySelectorAll('#alerts-list li').length === 4);
  assert.deepEqual(await p.calls('remove_alert'), [{ command: 'remove_alert', args: { symbol: 'ABAT', id: 2 } }]);
  assert.deepEqual((await listRows(p)).map((r) => r[0]), [1, 3, 4, 5]);

  await p.page.click('#alerts-muted');
  await p.flush();
  assert.deepEqual((await p.calls('set_alerts_muted')).map((c) => c.args), [{ muted: true }]);
  assert.equal(await p.page.isChecked('#alerts-muted'), true);

  // The back end keeps them: the dialog opened again lists what it answers.
  await p.page.click('#alerts-close');
  await openDialog(p);
  assert.deepEqual((await listRows(p)).map((r) => r.slice(0, 3)), [
    [1, false, 'Price through 12.50'], [3, true, 'Large print (the tape\u2019s rule)'], [4, true, 'Large print \u2265 5,000'], [5, true, 'Feed not live for 30s']]);
  assert.equal(await p.page.isChecked('#alerts-muted'), true);
  await noProblems(p);
});

test('Alt+click on a ladder price or a tape row sets an alert at that price; other clicks set none', async () => {
  const p = await env.open({ clock: true });
  await p.emitAll(connectEvents('ABAT'));
  await p.emit('depth-update', depth({
    bids: [level(12.49, [['ARCA', 300], ['NSDQ', 200]]), level(12.48, [['EDGX', 100]])],
    asks: [level(12.51, [['IEX', 400]])],
  }));
  await p.emitAll([
    ['trade-update', { time: '09:31:00', price: 12.5, size: 100, exchange: 'ARCA' }],
    ['trade-update', { time: '09:31:01', price: 0.5123, size: 900, exchange: 'NSDQ' }],
  ]);
  const priceAlert = (price) => ({ symbol: 'ABAT', alert: { kind: 'price', enabled: true, repeat: 'every', price, direction: 'either' } });
  // [what is clicked, with Alt, the price of the alert set (null: none)]
  const cases = [
    ['#book-body tr:nth-child(1) td:nth-child(3)', true, 12.49],
    ['#book-body tr:nth-child(1) td:nth-child(5)', true, 12.51],
    ['#book-body tr:nth-child(3) td:nth-child(3)', true, 12.48],
    ['#tas-body tr:nth-child(1) td:nth-child(3)', true, 0.5123],
    ['#tas-body tr:nth-child(2) td:nth-child(1)', true, 12.5],
    ['#book-body tr:nth-child(1) td:nth-child(1)', true, null],
    ['#book-body tr:nth-child(2) td:nth-child(3)', true, null],
    ['#book-body tr:nth-child(1) td:nth-child(3)', false, null],
    ['#tas-body tr:nth-child(1) td:nth-child(2)', false, null],
  ];
  for (const [selector, alt, price] of cases) {
    const before = (await p.calls('add_alert')).length;
    await p.page.click(selector, { modifiers: alt ? ['Alt'] : [] });
    await p.flush();
    const sent = (await p.calls('add_alert')).slice(before).map((c) => c.args);
    assert.deepEqual(sent, price === null ? [] : [priceAlert(price)], selector + (alt ? ' with Alt' : ''));
  }
  assert.equal(await p.text('#toast'), 'Alert set: ABAT through 12.50');
  assert.equal(await p.page.isVisible('#toast'), true);
  await p.page.clock.runFor(3000);
  assert.equal(await p.page.isVisible('#toast'), false);

  await p.answer('add_alert', { error: 'ABAT is not a symbol the back end knows' });
  await p.page.click('#book-body tr:nth-child(1) td:nth-child(5)', { modifiers: ['Alt'] });
  await p.flush();
  assert.equal(await p.text('#toast'), 'No alert set: ABAT is not a symbol the back end knows');
  assert.equal(await p.page.getAttribute('#toast', 'class'), 'toast-failed');
  await noProblems(p);
});
