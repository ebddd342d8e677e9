// Display half of the page: how each back-end event is drawn.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, depth, level, backEndState, feedHealth, liveFeeds, connectEvents, luldConnectEvents, luldOffEvents } = require('./harness');

const env = usePage();

const SEP = '\u2502';

// Every ladder row as { band, cells: [texts], classes: [class attribute or null] }.
function readLadder(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#book-body tr')].map((row) => ({
      band: row.className,
      cells: [...row.cells].map((c) => c.textContent),
      classes: [...row.cells].map((c) => c.getAttribute('class')),
    })),
  );
}

test('a level draws one sub-row per venue: sizes, venues (empty venue as L1), the price on the first sub-row only', async () => {
  const p = await env.open();
  await p.emit(
    'depth-update',
    depth({ bids: [level(12.34, [['A', 300], ['', 100]])], asks: [level(12.36, [['B', 200]])] }),
  );
  const rows = await readLadder(p.page);
  assert.deepEqual(
    rows.map((r) => r.cells),
    [
      ['300', 'A', '12.34', SEP, '12.36', 'B', '200'],
      ['100', 'L1', '', SEP, '', '', ''],
    ],
  );
  const classes = ['bid-size', null, 'bid-price', null, 'ask-price', null, 'ask-size'];
  assert.deepEqual(rows.map((r) => r.classes), [classes, classes]);
  assert.deepEqual(rows.map((r) => r.band), ['price-color-0', 'price-color-0']);
  await noProblems(p);
});

test('summed venues draw one muted "+N more" sub-row after the named ones, in the level\'s band', async () => {
  const p = await env.open();
  const plain = ['bid-size', null, 'bid-price', null, 'ask-price', null, 'ask-size'];
  const bidMore = ['bid-size more-venues', 'more-venues', 'bid-price', null, 'ask-price', null, 'ask-size'];
  const askMore = ['bid-size', null, 'bid-price', null, 'ask-price', 'more-venues', 'ask-size more-venues'];
  const cases = [
    {
      name: 'bid level with more, ask level without',
      bids: [level(12.34, [['A', 300], ['', 100]], { venues: 84, size: 5000 })],
      asks: [level(12.36, [['B', 200]])],
      cells: [
        ['300', 'A', '12.34', SEP, '12.36', 'B', '200'],
        ['100', 'L1', '', SEP, '', '', ''],
        ['5000', '+84 more', '', SEP, '', '', ''],
      ],
      classes: [plain, plain, bidMore],
      bands: ['price-color-0', 'price-color-0', 'price-color-0'],
    },
    {
      name: 'on the second level the ask side\'s more faces a named bid venue',
      bids: [level(12.34, [['A', 300]]), level(12.33, [['C', 70], ['D', 60], ['E', 50]])],
      asks: [level(12.36, [['B', 200]]), level(12.37, [['F', 900]], { venues: 2, size: 15 })],
      cells: [
        ['300', 'A', '12.34', SEP, '12.36', 'B', '200'],
        ['70', 'C', '12.33', SEP, '12.37', 'F', '900'],
        ['60', 'D', '', SEP, '', '+2 more', '15'],
        ['50', 'E', '', SEP, '', '', ''],
      ],
      classes: [plain, plain, askMore, plain],
      bands: ['price-color-0', 'price-color-1', 'price-color-1', 'price-color-1'],
    },
    {
      name: 'a level of no named venues but summed ones (both sides)',
      bids: [level(1, [], { venues: 20, size: 2000 })],
      asks: [level(1.01, [], { venues: 3, size: 30 })],
      cells: [['2000', '+20 more', '1.00', SEP, '1.01', '+3 more', '30']],
      classes: [['bid-size more-venues', 'more-venues', 'bid-price', null, 'ask-price', 'more-venues', 'ask-size more-venues']],
      bands: ['price-color-0'],
    },
    {
      name: 'the next update without summed venues leaves no trace of them',
      bids: [level(12.34, [['A', 300], ['', 100], ['G', 1]])],
      asks: [level(12.36, [['B', 200]])],
      cells: [
        ['300', 'A', '12.34', SEP, '12.36', 'B', '200'],
        ['100', 'L1', '', SEP, '', '', ''],
        ['1', 'G', '', SEP, '', '', ''],
      ],
      classes: [plain, plain, plain],
      bands: ['price-color-0', 'price-color-0', 'price-color-0'],
    },
  ];
  for (const c of cases) {
    await p.emit('depth-update', depth({ bids: c.bids, asks: c.asks }));
    const rows = await readLadder(p.page);
    assert.deepEqual(rows.map((r) => r.cells), c.cells, c.name);
    assert.deepEqual(rows.map((r) => r.classes), c.classes, c.name);
    assert.deepEqual(rows.map((r) => r.band), c.bands, c.name);
  }

  // Muted beside a named venue and size: the venue names' grey, in italics; black on colour-blind bands.
  await p.emit('depth-update', depth({ bids: [level(12.34, [['A', 300]], { venues: 84, size: 5000 })] }));
  const look = () =>
    p.page.evaluate(() => {
      const [named, more] = document.querySelectorAll('#book-body tr');
      const style = (cell) => getComputedStyle(cell).color + ' ' + getComputedStyle(cell).fontStyle;
      return {
        named: [style(named.cells[0]), style(named.cells[1])],
        more: [style(more.cells[0]), style(more.cells[1])],
      };
    });
  assert.deepEqual(await look(), {
    named: ['rgb(0, 0, 0) normal', 'rgb(85, 85, 85) normal'],
    more: ['rgb(85, 85, 85) italic', 'rgb(85, 85, 85) italic'],
  });
  await p.page.evaluate(() => document.documentElement.classList.add('colour-blind'));
  assert.deepEqual(await look(), {
    named: ['rgb(0, 0, 0) normal', 'rgb(0, 0, 0) normal'],
    more: ['rgb(0, 0, 0) italic', 'rgb(0, 0, 0) italic'],
  });
  await noProblems(p);
});

test('levels pair best with best, bands rotate every six levels, missing sides stay empty', async () => {
  const p = await env.open();
  const one = (price, venue = 'ARCA', size = 100) => level(price, [[venue, size]]);
  const cases = [
    {
      name: 'eight levels a side: band 0 comes back at level 6',
      bids: Array.from({ length: 8 }, (_, i) => one(10 - i / 100)),
      asks: Array.from({ length: 8 }, (_, i) => one(10.01 + i / 100)),
      bands: ['price-color-0', 'price-color-1', 'price-color-2', 'price-color-3', 'price-color-4', 'price-color-5', 'price-color-0', 'price-color-1'],
    },
    {
      name: 'three bids, one ask: asks of levels 1 and 2 empty',
      bids: [one(9.99), one(9.98), one(9.97)],
      asks: [one(10.01, 'NSDQ', 700)],
      cells: [
        ['100', 'ARCA', '9.99', SEP, '10.01', 'NSDQ', '700'],
        ['100', 'ARCA', '9.98', SEP, '', '', ''],
        ['100', 'ARCA', '9.97', SEP, '', '', ''],
      ],
    },
    {
      name: 'no bids, two asks',
      bids: [],
      asks: [one(0.5, 'IEX', 5), one(0.51, '', 9)],
      cells: [
        ['', '', '', SEP, '0.5000', 'IEX', '5'],
        ['', '', '', SEP, '0.5100', 'L1', '9'],
      ],
    },
    {
      name: 'a level with no venues on either side is one row with its prices',
      bids: [level(5, [])],
      asks: [level(5.01, [])],
      cells: [['', '', '5.00', SEP, '5.01', '', '']],
    },
    {
      name: 'a longer ask venue list sets the sub-row count',
      bids: [one(1, 'A', 1)],
      asks: [level(1.01, [['B', 3], ['C', 2], ['D', 1]])],
      cells: [
        ['1', 'A', '1.00', SEP, '1.01', 'B', '3'],
        ['', '', '', SEP, '', 'C', '2'],
        ['', '', '', SEP, '', 'D', '1'],
      ],
    },
    { name: 'empty book: empty ladder', bids: [], asks: [], cells: [] },
  ];
  for (const c of cases) {
    await p.emit('depth-update', depth({ bids: c.bids, asks: c.asks }));
    const rows = await readLadder(p.page);
    if (c.cells) assert.deepEqual(rows.map((r) => r.cells), c.cells, c.name);
    if (c.bands) assert.deepEqual(rows.map((r) => r.band), c.bands, c.name);
  }
  await noProblems(p);
});

test('top of book and footer: price formats, 4-decimal spread, nulls as "--"', async () => {
  const p = await env.open();
  const cases = [
    { over: { best_bid: 12.3456, best_ask: 12.36, spread: 0.0144, update_count: 7 }, tob: ['12.35', '0.0144', '12.36'], footer: ['Spread: $0.0144', 'Updates: 7'] },
    { over: { best_bid: 0.5, best_ask: 1, spread: 0.5, update_count: 8 }, tob: ['0.5000', '0.5000', '1.00'], footer: ['Spread: $0.5000', 'Updates: 8'] },
    { over: { best_bid: 101.5, best_ask: 103, spread: 1.5, update_count: 9 }, tob: ['101.50', '1.5000', '103.00'], footer: ['Spread: $1.50', 'Updates: 9'] },
    { over: { best_bid: 10, best_ask: null, spread: null, update_count: 10 }, tob: ['10.00', '--', '--'], footer: ['Spread: --', 'Updates: 10'] },
    { over: { best_bid: null, best_ask: null, spread: null, update_count: 0 }, tob: ['--', '--', '--'], footer: ['Spread: --', 'Updates: 0'] },
  ];
  for (const c of cases) {
    await p.emit('depth-update', depth(c.over));
    const texts = await p.page.evaluate(() =>
      ['tob-bid', 'tob-spread', 'tob-ask', 'spread-display', 'update-count'].map((id) => document.getElementById(id).textContent),
    );
    assert.deepEqual(texts, [...c.tob, ...c.footer], JSON.stringify(c.over));
  }
  await noProblems(p);
});

test('statistics: texts, and bull/bear classes that are strict at the thresholds', async () => {
  const p = await env.open();
  const ids = ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks', 'stat-vol', 'stat-vwap'];
  const plain = 'stat-value';
  const bull = 'stat-value stat-bull';
  const bear = 'stat-value stat-bear';
  // Each case: payload fields → expected [text, class] per element, in the order of `ids`.
  const cases = [
    {
      over: {
        pressure: 1.05,
        pressure_z: 1,
        cumulative_delta: 0.5,
        upticks: 5,
        downticks: 3,
        total_volume: 0,
        vwap: 0,
      },
      want: [
        ['1.05', plain],
        ['+1.00', plain],
        ['+0.5', plain],
        ['\u21915 \u21933', plain],
        ['--', plain],
        ['--', plain],
      ],
    },
    {
      over: {
        pressure: 1.0501,
        pressure_z: 1.004,
        cumulative_delta: 0.51,
        upticks: 6,
        downticks: 3,
        total_volume: 2345678,
        vwap: 12.4731,
      },
      want: [
        ['1.05', bull],
        ['+1.00', bull],
        ['+0.5', bull],
        ['\u21916 \u21933', bull],
        ['2.3M', plain],
        ['12.47', plain],
      ],
    },
    {
      over: {
        pressure: 0.95,
        pressure_z: -1,
        cumulative_delta: -0.5,
        upticks: 3,
        downticks: 5,
        total_volume: 0,
        vwap: 0,
      },
      // Volume and VWAP keep their last positive figures.
      want: [
        ['0.95', plain],
        ['-1.00', plain],
        ['-0.5', plain],
        ['\u21913 \u21935', plain],
        ['2.3M', plain],
        ['12.47', plain],
      ],
    },
    {
      over: {
        pressure: 0.9499,
        pressure_z: -2.345,
        cumulative_delta: -0.6,
        upticks: 3,
        downticks: 6,
        total_volume: 999,
        vwap: 0.5,
      },
      want: [
        ['0.95', bear],
        ['-2.35', bear],
        ['-0.6', bear],
        ['\u21913 \u21936', bear],
        ['999', plain],
        ['0.5000', plain],
      ],
    },
    {
      over: {
        pressure: 1,
        pressure_z: null,
        cumulative_delta: 0,
        upticks: 0,
        downticks: 0,
        total_volume: 1500,
        vwap: 1,
      },
      want: [
        ['1.00', plain],
        ['--', plain],
        ['+0.0', plain],
        ['\u21910 \u21930', plain],
        ['2K', plain],
        ['1.00', plain],
      ],
    },
    {
      over: {
        pressure: 2,
        pressure_z: 0,
        cumulative_delta: 123.45,
        upticks: 12,
        downticks: 9,
        total_volume: 1e6,
        vwap: 2,
      },
      want: [
        ['2.00', bull],
        ['+0.00', plain],
        ['+123.5', bull],
        ['\u219112 \u21939', bull],
        ['1.0M', plain],
        ['2.00', plain],
      ],
    },
  ];
  for (const c of cases) {
    await p.emit('depth-update', depth(c.over));
    const got = await p.page.evaluate(
      (list) => list.map((id) => [document.getElementById(id).textContent, document.getElementById(id).className]),
      ids,
    );
    assert.deepEqual(got, c.want, JSON.stringify(c.over));
  }
  await noProblems(p);
});

test('tape: flat first trade, up/down against the previous trade, newest on top, fields as sent', async () => {
  const p = await env.open();
  const trades = [
    { time: '09:30:00.123', price: 10, size: 100, exchange: 'ARCA' },
    { time: '09:30:00.200', price: 10.05, size: 200, exchange: 'NSDQ' },
    { time: '09:30:00.300', price: 10.05, size: 50, exchange: '' },
    { time: '09:30:01', price: 9.9, size: 7, exchange: 'IEX' },
    { time: 'T+5', price: 0.5, size: 1, exchange: 'EDGX' },
  ];
  await p.emitAll(trades.map((t) => ['trade-update', t]));
  const rows = await p.page.evaluate(() =>
    [...document.querySelectorAll('#tas-body tr')].map((r) => ({
      cls: r.className,
      cells: [...r.cells].map((c) => c.textContent),
      classes: [...r.cells].map((c) => c.getAttribute('class')),
    })),
  );
  const expect = [
    ['tas-down', ['T+5', '0.5000', '1', 'EDGX']],
    ['tas-down', ['09:30:01', '9.90', '7', 'IEX']],
    ['tas-flat', ['09:30:00.300', '10.05', '50', '']],
    ['tas-up', ['09:30:00.200', '10.05', '200', 'NSDQ']],
    ['tas-flat', ['09:30:00.123', '10.00', '100', 'ARCA']],
  ];
  assert.deepEqual(rows.map((r) => [r.cls, r.cells]), expect);
  assert.deepEqual(rows.map((r) => r.classes), expect.map(([tick]) => [null, tick, tick, null]));
  await noProblems(p);
});

test('tape keeps the newest 200 trades', async () => {
  const p = await env.open();
  await p.emitAll(Array.from({ length: 205 }, (_, i) => ['trade-update', { time: `t${i + 1}`, price: 10, size: i + 1, exchange: 'X' }]));
  const times = await p.page.evaluate(() => [...document.querySelectorAll('#tas-body tr')].map((r) => r.cells[0].textContent));
  assert.equal(times.length, 200);
  assert.equal(times[0], 't205');
  assert.equal(times[199], 't6');
  await noProblems(p);
});

test('connection-status sets dot, status text and button; a disconnect leaves the last picture in place', async () => {
  const p = await env.open();
  const cases = [
    [{ connected: true, symbol: 'ABAT', ibkr_rows: 20 }, ['connected', 'ABAT', 'Disconnect', 'connected']],
    [{ connected: true, symbol: null, ibkr_rows: 20 }, ['connected', 'Connected', 'Disconnect', 'connected']],
    [{ connected: true, symbol: '', ibkr_rows: 20 }, ['connected', 'Connected', 'Disconnect', 'connected']],
    [{ connected: false, symbol: 'ABAT', ibkr_rows: 20 }, ['disconnected', 'Disconnected', 'Connect', '']],
  ];
  for (const [payload, want] of cases) {
    await p.page.evaluate(() => (document.getElementById('connect-btn').disabled = true));
    // As the back end sends them: the relay feed connecting, the connection, the feed live; or the feed
    // disconnected, then the connection down.
    await p.emitAll(payload.connected ? connectEvents(payload.symbol) : [['feed-health', feedHealth('relay', 'disconnected')], ['connection-status', payload]]);
    const got = await p.page.evaluate(() => {
      const btn = document.getElementById('connect-btn');
      return [document.getElementById('status-dot').className, document.getElementById('status-text').textContent, btn.textContent, btn.className, btn.disabled];
    });
    assert.deepEqual(got, [...want, false], JSON.stringify(payload));
    if (payload.connected) {
      await p.emit('depth-update', depth({ bids: [level(10, [['A', 1]])], best_bid: 10, update_count: 3 }));
      await p.emit('company-info', { long_name: 'Acme', industry: '', category: '' });
      await p.emit('trade-update', { time: 't', price: 10, size: 1, exchange: 'A' });
    }
  }
  // After the disconnect: ladder, top of book, footer, company line and tape are unchanged.
  assert.equal(await p.page.locator('#book-body tr').count(), 1);
  assert.equal(await p.text('#tob-bid'), '10.00');
  assert.equal(await p.text('#update-count'), 'Updates: 3');
  assert.equal(await p.text('#company-info'), 'Acme');
  assert.equal(await p.page.locator('#tas-body tr').count(), 1);
  await noProblems(p);
});

test('company line forms', async () => {
  const p = await env.open();
  const cases = [
    [{ long_name: 'Acme Corp', industry: 'Technology', category: 'Software' }, 'Acme Corp | Technology / Software'],
    [{ long_name: 'Acme Corp', industry: '', category: '' }, 'Acme Corp'],
    [{ long_name: 'Acme Corp', industry: '', category: 'ETF' }, 'Acme Corp |  / ETF'],
    [{ long_name: 'Acme Corp', industry: 'Mining', category: '' }, 'Acme Corp | Mining / '],
    [{ long_name: '', industry: '', category: '' }, ''],
  ];
  for (const [payload, want] of cases) {
    await p.emit('company-info', payload);
    assert.equal(await p.text('#company-info'), want);
  }
  await noProblems(p);
});

test('LULD band: shown by an update whatever the switch, hidden and reset when its feed disconnects', async () => {
  const p = await env.open();
  const bar = () =>
    p.page.evaluate(() => [
      getComputedStyle(document.getElementById('luld-bar')).display,
      document.getElementById('luld-up').textContent,
      document.getElementById('luld-down').textContent,
      document.getElementById('luld-dot').className,
    ]);
  assert.deepEqual(await bar(), ['none', '--', '--', 'luld-dot disconnected']);
  assert.equal(await p.page.isChecked('#luld-checkbox'), false);

  await p.emit('luld-update', { symbol: 'ABAT', limit_up: 12.5, limit_down: 0, indicator: null });
  assert.deepEqual(await bar(), ['flex', '12.50', '0.0000', 'luld-dot disconnected']);

  await p.emitAll(luldConnectEvents());
  assert.deepEqual(await bar(), ['flex', '12.50', '0.0000', 'luld-dot connected']);

  await p.emit('luld-update', { symbol: 'ABAT', limit_up: 0.75, limit_down: 0.5, indicator: 'A' });
  assert.deepEqual(await bar(), ['flex', '0.7500', '0.5000', 'luld-dot connected']);

  await p.emitAll(luldOffEvents());
  assert.deepEqual(await bar(), ['none', '--', '--', 'luld-dot disconnected']);
  await noProblems(p);
});

test('the footer counts the records the back end refused, and says why in its tooltip', async () => {
  const p = await env.open();
  const cases = [
    [{ malformed: 0, other_symbol: 0, book_full: 0, impossible_price: 0 }, 'Updates: 7', ''],
    [{ malformed: 2, other_symbol: 1, book_full: 9002, impossible_price: 0 }, 'Updates: 7 \u00b7 Refused: 9005',
      '9005 records refused: 2 malformed, 1 for another symbol, 9002 for book positions beyond the limit'],
    [{ malformed: 0, other_symbol: 3, book_full: 0, impossible_price: 0 }, 'Updates: 7 \u00b7 Refused: 3', '3 records refused: 3 for another symbol'],
    [{ malformed: 1, other_symbol: 0, book_full: 0, impossible_price: 4 }, 'Updates: 7 \u00b7 Refused: 5',
      '5 records refused: 1 malformed, 4 at an impossible price'],
  ];
  for (const [refused, text, title] of cases) {
    await p.emit('depth-update', depth({ update_count: 7, refused }));
    await p.flush();
    const got = await p.page.evaluate(() => {
      const el = document.getElementById('update-count');
      return [el.textContent, el.title];
    });
    assert.deepEqual(got, [text, title], JSON.stringify(refused));
  }
  await noProblems(p);
});

test('a page that loads while a band is in force shows it at once', async () => {
  const band = { symbol: 'ABAT', limit_up: 5.5, limit_down: 4.5, indicator: 'A' };
  const p = await env.open({
    answers: {
      get_state: {
        result: backEndState({ symbol: 'ABAT', connected: true, luld_enabled: true, luld_band: band,
          feeds: liveFeeds(feedHealth('luld', 'live', { since_last_message: 0 })) }),
      },
    },
  });
  await p.flush();
  const shown = await p.page.evaluate(() => [getComputedStyle(document.getElementById('luld-bar')).display,
    document.getElementById('luld-up').textContent, document.getElementById('luld-down').textContent]);
  assert.deepEqual(shown, ['flex', '5.50', '4.50']);
  await noProblems(p);
});
