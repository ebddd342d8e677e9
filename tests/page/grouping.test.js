// Price grouping: the toolbar's select and the "[" and "]" keys ask the back end for a grouping, a refusal
// puts back the one in force, and the ladder shows grouped rows' prices with the decimals of their step.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, depth, level, backEndState } = require('./harness');

const env = usePage();

const OFFERED = ['1', '2', '5', '10', '25', '50', '100'];

// get_state as the back end sends it, with `over` replacing fields.
const stateWith = (over) => ({ get_state: { result: backEndState(over) } });

const groupingsSent = async (p) => (await p.calls('set_grouping')).map((c) => c.args.multiplier);
const selected = (p) => p.page.inputValue('#group-select');

test('the select offers 1x to 100x and sends each choice; a refusal shows the error and puts back the grouping in force', async () => {
  const p = await env.open();
  const options = await p.page.$$eval('#group-select option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, OFFERED.map((v) => [v, v + '\u00D7']));
  assert.match(await p.page.getAttribute('#group-select', 'title'), /^Price grouping: ticks per ladder row \(\$0\.01 at or above \$1, \$0\.0001 below\)/);
  assert.equal(await selected(p), '1');

  await p.page.selectOption('#group-select', '5');
  await p.flush();
  assert.deepEqual(await groupingsSent(p), [5]);
  assert.equal(await selected(p), '5');

  // A grouping the back end does not offer is refused with its reason.
  await p.page.$eval('#group-select', (select) => select.add(new Option('3\u00D7', '3')));
  await p.page.selectOption('#group-select', '3');
  await p.flush();
  assert.deepEqual(await groupingsSent(p), [5, 3]);
  assert.equal(await selected(p), '5');
  assert.equal(await p.text('#status-text'), 'Error: Grouping 3 is not offered: choose 1, 2, 5, 10, 25, 50 or 100 ticks');

  // The same for a refusal of an offered grouping, and of one asked for by key.
  await p.answer('set_grouping', { error: 'not connected' });
  await p.page.selectOption('#group-select', '100');
  await p.flush();
  assert.equal(await selected(p), '5');
  await p.page.locator('#tob-area').click();
  await p.page.keyboard.press('[');
  await p.flush();
  assert.deepEqual(await groupingsSent(p), [5, 3, 100, 2]);
  assert.equal(await selected(p), '5');
  assert.equal(await p.text('#status-text'), 'Error: not connected');
  await noProblems(p);
});

test('"[" and "]" step through the offered groupings from the one at start-up and stop at the ends', async () => {
  const cases = [
    { start: 1, keys: [']', ']', ']'], sent: [2, 5, 10], shown: '10' },
    { start: 10, keys: ['[', '[', '[', '[', '['], sent: [5, 2, 1], shown: '1' },
    { start: 50, keys: [']', ']', '[', ']'], sent: [100, 50, 100], shown: '100' },
    { start: 1, keys: ['['], sent: [], shown: '1' },
    { start: 100, keys: [']'], sent: [], shown: '100' },
  ];
  for (const c of cases) {
    const p = await env.open({ answers: stateWith({ grouping: c.start }) });
    assert.equal(await selected(p), String(c.start), JSON.stringify(c));
    await p.page.locator('#tob-area').click(); // focus leaves the symbol field
    for (const key of c.keys) await p.page.keyboard.press(key);
    await p.flush();
    assert.deepEqual(await groupingsSent(p), c.sent, JSON.stringify(c));
    assert.equal(await selected(p), c.shown, JSON.stringify(c));
    await noProblems(p);
  }
});

test('"[" and "]" typed into a text field are text, not grouping steps', async () => {
  const p = await env.open();
  await p.page.focus('#symbol-input');
  await p.page.keyboard.type('a[b]');
  assert.equal(await p.page.inputValue('#symbol-input'), 'a[b]');
  await p.page.keyboard.press('Escape');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await p.page.focus('#settings-remote');
  await p.page.keyboard.type(']]');
  await p.flush();
  assert.deepEqual(await groupingsSent(p), []);
  assert.equal(await selected(p), '1');
  await noProblems(p);
});

test('grouped rows show their prices with the decimals of their step; the top of book stays exact', async () => {
  // [grouping, bid prices, ask prices, the ladder's bid and ask texts]
  const cases = [
    [25, [12.25, 12], [12.5, 12.75], ['12.25', '12.00'], ['12.50', '12.75']],
    [25, [0.0025, 0.005], [0.0075, 0.01], ['0.0025', '0.0050'], ['0.0075', '0.0100']],
    [50, [0.005, 0.01], [1.5, 2], ['0.005', '0.010'], ['1.50', '2.00']],
    [100, [0.87, 0.86], [1, 2], ['0.87', '0.86'], ['1.00', '2.00']],
    [10, [12.3, 12.2], [12.4, 12.5], ['12.30', '12.20'], ['12.40', '12.50']],
    [1, [12.3, 0.5], [12.31, 12.32], ['12.30', '0.5000'], ['12.31', '12.32']],
    [1, [10.005, 10], [10.015, 10.02], ['10.005', '10.00'], ['10.015', '10.02']],
  ];
  const p = await env.open();
  for (const [grouping, bids, asks, bidTexts, askTexts] of cases) {
    await p.emit('depth-update', depth({
      bids: bids.map((price) => level(price, [['ARCA', 100]])),
      asks: asks.map((price) => level(price, [['NSDQ', 100]])),
      best_bid: 12.34,
      best_ask: 12.35,
      spread: 0.01,
      grouping,
    }));
    const ladder = await p.page.$$eval('#book-body tr', (rows) => rows.map((r) => [r.cells[2].textContent, r.cells[4].textContent]));
    assert.deepEqual(ladder, bidTexts.map((bid, i) => [bid, askTexts[i]]), `grouping ${grouping}`);
    assert.deepEqual([await p.text('#tob-bid'), await p.text('#tob-spread'), await p.text('#tob-ask')], ['12.34', '0.0100', '12.35']);
  }

  // A new depth redraws the kept levels with their grouping.
  await p.emit('depth-update', depth({
    bids: Array.from({ length: 12 }, (_, i) => level(Math.round(120 - i) / 10, [['ARCA', 100]])),
    asks: Array.from({ length: 12 }, (_, i) => level(Math.round(121 + i) / 10, [['NSDQ', 100]])),
    grouping: 10,
  }));
  await p.page.locator('#tob-area').click();
  for (let i = 0; i < 5; i++) await p.page.keyboard.press('-');
  const prices = await p.page.$$eval('#book-body tr', (rows) => rows.map((r) => r.cells[2].textContent));
  assert.deepEqual(prices, ['12.00', '11.90', '11.80', '11.70', '11.60', '11.50', '11.40', '11.30', '11.20', '11.10']);
  await noProblems(p);
});
