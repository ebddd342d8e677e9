// The chart's history cache, its time and price axes and the regrouping of prices: pure modules.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const chartModule = (name) => import(pathToFileURL(path.resolve(__dirname, '../../app/page/chart', name)).href);

// A column in the back end's shape; `over` replaces any field.
function column(id, over = {}) {
  return {
    id,
    time: 1735828200000 + (id - 1) * 100,
    span: 1,
    bids: [[1523400, 1200], [1523300, 500]],
    asks: [[1523500, 300]],
    best_bid: 1523400,
    best_ask: 1523500,
    vwap: 1523455,
    band: null,
    prints: [],
    ...over,
  };
}

test('merging columns: sizes are means over all beats (absent = 0), prints summed by price and tick', async () => {
  const { mergeColumns } = await chartModule('history.js');
  const a = column(10, {
    span: 3,
    bids: [[100, 30], [90, 60]],
    asks: [[110, 9]],
    prints: [[110, 5, 1, 0], [100, 7, -1, 0]],
  });
  const b = column(11, {
    bids: [[100, 10], [95, 20]],
    asks: [],
    best_bid: 100,
    best_ask: null,
    vwap: null,
    band: { up: 200, down: 50 },
    prints: [[110, 4, 1, 1], [110, 2, 0, 0]],
  });
  const m = mergeColumns([a, b]);
  assert.equal(m.id, 11, 'the last beat names the bucket');
  assert.equal(m.time, a.time, 'the first beat times it');
  assert.equal(m.span, 4);
  assert.deepEqual(m.bids, [[100, (30 * 3 + 10) / 4], [95, 20 / 4], [90, (60 * 3) / 4]], 'best first, weighted by span');
  assert.deepEqual(m.asks, [[110, 27 / 4]]);
  assert.deepEqual([m.best_bid, m.best_ask, m.vwap, m.band], [100, null, null, { up: 200, down: 50 }], 'the last column\'s');
  assert.deepEqual(m.prints, [[100, 7, -1, 0], [110, 9, 1, 1], [110, 2, 0, 0]], 'by price and tick, large if any was, last print last');
  assert.deepEqual(mergeColumns([a]).bids, a.bids, 'one column is itself');
});

test('time axis: the newest beat lies in the last step; ranges and pixels agree', async () => {
  const geo = await chartModule('geometry.js');
  const cases = [
    { width: 600, beats: 3000, newest: 2800, right: 3000, since: 0 },
    { width: 600, beats: 3000, newest: 3001, right: 3375, since: 375 },
    { width: 600, beats: 100, newest: 2700, right: 2704, since: 2600 },
    { width: 1200, beats: 18000, newest: 18000, right: 18000, since: 0 },
    { width: 1200, beats: 18000, newest: null, right: 2250, since: 0 },
    { width: 1000, beats: 700, newest: 5000, right: 5016, since: 4312 },
  ];
  for (const { width, beats, newest, right, since } of cases) {
    const axis = geo.timeAxis(width, beats, newest);
    const name = `${width} px, ${beats} beats, newest ${newest}`;
    assert.equal(axis.right, right, name);
    assert.equal(geo.sinceOf(axis), since, name);
    assert.equal(geo.endPixel(axis, axis.right), width - 1, 'the right edge ends the last pixel: ' + name);
    if (since > 0) {
      assert.ok(geo.endPixel(axis, since) < 0 && geo.endPixel(axis, since + 1) >= 0, 'since is the last beat off the canvas: ' + name);
    }
    if (newest !== null) {
      assert.ok(geo.endPixel(axis, newest) >= width - 1 - axis.stepPx, 'newest in the last step: ' + name);
      // A jump of one step moves every beat by a whole step of pixels.
      const next = geo.timeAxis(width, beats, axis.right + 1);
      assert.equal(geo.endPixel(axis, newest) - geo.endPixel(next, newest), axis.stepPx, 'a jump is a step: ' + name);
    }
  }
  const axis = geo.timeAxis(600, 100, 2704); // 6 px a beat
  assert.deepEqual(geo.pixelRange(axis, 2704, 1), [595, 599]);
  assert.deepEqual(geo.pixelRange(axis, 2703, 2), [583, 594]);
  assert.deepEqual(
    [geo.zoomBeats(3000, 100), geo.zoomBeats(3000, -100), geo.zoomBeats(200, -1000), geo.zoomBeats(17000, 500)],
    [3750, 2400, 100, 18000],
  );
});

test('layout: columns ending in one pixel are merged, columns off the canvas left out', async () => {
  const { layoutColumns } = await chartModule('history.js');
  const geo = await chartModule('geometry.js');
  const axis = geo.timeAxis(24, 48, 60); // 2 beats a pixel, beats 13 to 60 on the canvas
  const columns = [12, 13, 14, 15, 16, 17, 59, 60].map((id) =>
    column(id, { bids: [[100, id]], prints: id === 15 ? [[101, 1, 1, 0]] : [] }),
  );
  const entries = layoutColumns(columns, axis);
  assert.deepEqual(
    entries.map((e) => [e.col.id, e.col.span, e.ps, e.pe]),
    [[14, 2, 0, 0], [16, 2, 1, 1], [17, 1, 2, 2], [60, 2, 23, 23]],
    'beat 12 is off the canvas; 13 and 14 share pixel 0, 59 and 60 pixel 23',
  );
  assert.deepEqual(entries[0].col.bids, [[100, 13.5]]);
  assert.deepEqual(entries.map((e) => e.lastPrice), [null, 101, 101, 101], 'the last print carried forward');
  // Reduced buckets wider than a pixel cover every pixel of their beats.
  const wide = layoutColumns([column(30, { span: 10 }), column(40, { span: 10 })], axis);
  assert.deepEqual(wide.map((e) => [e.ps, e.pe]), [[4, 8], [9, 13]]);
});

test('the history merges live columns into their pixel and answers range queries', async () => {
  const { ChartHistory } = await chartModule('history.js');
  const geo = await chartModule('geometry.js');
  const axis = geo.timeAxis(24, 48, 60); // 2 beats a pixel
  const h = new ChartHistory();
  h.load({ beat_ms: 100, newest: 30, columns: [column(28, { span: 4 }), column(30, { span: 2 })] }, axis);
  assert.deepEqual(h.entries.map((e) => [e.ps, e.pe]), [[6, 7], [8, 8]]);
  const cases = [
    { id: 30, drawn: null, note: 'not newer than the newest' },
    { id: 31, drawn: [9, 9, 1] },
    { id: 32, drawn: [9, 9, 2], note: 'merged into pixel 9' },
    { id: 33, drawn: [10, 10, 1] },
    { id: 36, drawn: [11, 11, 1], note: 'after missed beats' },
  ];
  for (const { id, drawn, note } of cases) {
    const entry = h.add(column(id, { bids: [[100, id]] }), axis);
    assert.deepEqual(entry && [entry.ps, entry.pe, entry.col.span], drawn, `${id} ${note ?? ''}`);
  }
  assert.equal(h.newest, 36);
  assert.deepEqual(h.entries[2].col.bids, [[100, 31.5]], 'the mean of beats 31 and 32');
  assert.equal(h.entryAt(7).col.id, 28);
  assert.equal(h.entryAt(5), null);
  assert.equal(h.entryAt(12), null);
  assert.deepEqual(h.range(7, 10), [0, 3]);
  assert.deepEqual(h.range(0, 6), [0, 0]);
  assert.deepEqual(h.range(11, 24), [4, 5]);
  // A jump lays the cache out again by whole pixels: merged columns stay merged.
  const jumped = geo.timeAxis(24, 48, 61);
  h.relayout(jumped);
  assert.deepEqual(
    h.entries.map((e) => [e.col.id, e.ps, e.pe]),
    [[28, 3, 4], [30, 5, 5], [32, 6, 6], [33, 7, 7], [36, 8, 8]],
  );
  h.drop();
  assert.deepEqual([h.entries.length, h.newest], [0, 36], 'dropping the cache keeps the newest id as a guess');
  h.reset();
  assert.equal(h.newest, null);
});

test('the price axis: rows of any height meet without a gap, and a fit rounds the held prices out with a margin', async () => {
  const geo = await chartModule('geometry.js');
  // 7.3 px rows: each pixel in exactly one row, rows in order, every row 7 or 8 px high.
  const axis = geo.priceAxis(300, 100, 1523400, 1520000, 7.3);
  const rowsOf = Array.from({ length: 300 }, (_, y) => geo.rowAt(axis, y));
  assert.ok(rowsOf.every((r, y) => y === 0 || r === rowsOf[y - 1] || r === rowsOf[y - 1] - 1), 'rows fall down the canvas one by one');
  for (let r = rowsOf[299] + 1; r < rowsOf[0]; r++) {
    const top = geo.rowTop(axis, r);
    const bottom = geo.rowTop(axis, r - 1);
    assert.ok(bottom - top === 7 || bottom - top === 8, `row ${r}: ${top}..${bottom}`);
    assert.ok(rowsOf.slice(top, bottom).every((x) => x === r), `row ${r} owns its pixels`);
    assert.equal(geo.rowAt(axis, geo.yOf(axis, geo.priceOfRow(axis, r))), r, `row ${r}'s line is in it`);
  }
  assert.deepEqual(geo.visibleRows(axis), [rowsOf[299], rowsOf[0]]);

  const grid = { rowUnits: 100, ref: 1523400 };
  const cases = [
    // 12.30 to 12.69: 40 rows, three more a side, rounded out to even rows.
    { low: 123000, high: 126900, range: { lo: 122600, hi: 127200 } },
    // A level more at the top moves the top by a step of the rounding, two rows.
    { low: 123000, high: 127000, range: { lo: 122600, hi: 127400 } },
    // Rows counted from the grid's offset, whichever level the grid was taken from.
    { low: 123000, high: 126900, grid: { rowUnits: 100, ref: 125000 }, range: { lo: 122600, hi: 127200 } },
    // Rows of two price units through odd prices: the range on that grid, rounded out to five rows.
    { low: 5001, high: 5101, grid: { rowUnits: 2, ref: 5003 }, range: { lo: 4991, hi: 5111 } },
    // Two levels: never fewer than sixteen rows.
    { low: 1523400, high: 1523500, range: { lo: 1522700, hi: 1524200 } },
    { low: null, high: null, range: null },
  ];
  for (const { low, high, grid: g = grid, range } of cases) assert.deepEqual(geo.fitRange(low, high, g), range, `${low}..${high}`);
  // The fitted rows fill the height, the outer rows whole.
  const fitted = geo.axisForRange(300, grid, { lo: 122600, hi: 127200 });
  assert.equal(fitted.rowPx, 300 / 47);
  assert.equal(geo.rowAt(fitted, 0), geo.rowOf(fitted, 127200));
  assert.equal(geo.rowAt(fitted, 299), geo.rowOf(fitted, 122600));
  // Easing ends where it goes; zooming keeps the price under the pointer.
  assert.deepEqual(geo.easeAxis(axis, fitted, 1), { ...fitted, rowPx: fitted.rowPx });
  const zoomed = geo.zoomAxis(fitted, 2, 100);
  assert.ok(Math.abs(geo.priceAtY(zoomed, 100) - geo.priceAtY(fitted, 100)) < 1e-6);
  assert.equal(zoomed.rowPx, 2 * fitted.rowPx);
});

test('regrouping sums the sizes of a group\'s levels; rows take the groups\' height', async () => {
  const { groupColumn, rowGridOf, IDENTITY } = await chartModule('grouping.js');
  const byFive = (price, side) => (side === 'bid' ? Math.floor(price / 500) * 500 : Math.ceil(price / 500) * 500);
  const col = column(1, {
    bids: [[1523400, 100], [1523300, 200], [1523000, 50], [1522900, 1]],
    asks: [[1523500, 300], [1523600, 400], [1524100, 5]],
    prints: [[1523500, 10, 1, 0], [1523400, 20, -1, 1]],
  });
  const cases = [
    { fn: IDENTITY, bids: col.bids, asks: col.asks, grid: { rowUnits: 100, ref: 1523400 }, prints: [1523400, 1523500] },
    {
      fn: byFive,
      bids: [[1523000, 350], [1522500, 1]],
      asks: [[1523500, 300], [1524000, 400], [1524500, 5]],
      grid: { rowUnits: 500, ref: 1523000 },
      prints: [1523000, 1523500],
    },
  ];
  for (const { fn, bids, asks, grid, prints } of cases) {
    const g = groupColumn(col, fn);
    assert.deepEqual([g.bids, g.asks], [bids, asks]);
    assert.deepEqual(rowGridOf(g), grid);
    assert.deepEqual(g.prints.map((p) => p.group), prints, 'a print joins the group of its side; the larger first');
  }
  assert.equal(rowGridOf(groupColumn(column(1, { bids: [[100, 1]], asks: [[200, 1]] }), IDENTITY)), null);
  // Groups out of the levels' order (odd and even cents apart) are still each one sum, best first.
  const parity = (price) => (price % 200 === 0 ? 2000 : 1000);
  assert.deepEqual(groupColumn(col, parity).bids, [[2000, 150], [1000, 201]]);
});
