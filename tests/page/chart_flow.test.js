// The order flow on the chart in a real engine, from a fixed history: the session's volume profile beside the
// book (its point of control and value area at chosen pixels), the cumulative volume delta's pane, the marks
// of pulled and stacked size against size that traded, the hidden-size mark, and a reload drawing what the
// live columns drew.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useChart, steadyHistory } = require('./chart_page');

const env = useChart();

const T0 = Date.UTC(2025, 0, 2, 14, 30);
const SOLD = 0;
const BOUGHT = 1;

// Traded volume by price (sold into the bid, bought from the ask), spread over beats 100, 110, … and 2,100,
// 2,110, … so the profile is the columns' sum. With the 8,000 traded at 12.42 (below), 124,000 in all: the point
// of control 12.50 (50,000); from it the value area takes in 12.49 (20,000 against 15,000 above), 12.51 (15,000
// against 10,000), 12.48 (10,000 against 9,000): 95,000, the first at or above 70 %.
const VOLUME = [
  [124600, 2000, 0],
  [124700, 6000, 0],
  [124800, 10000, 0],
  [124900, 12000, 8000],
  [125000, 30000, 20000],
  [125100, 5000, 10000],
  [125200, 0, 9000],
  [125300, 0, 3000],
  [125400, 0, 1000],
];

// `at` moves the fixture's beats: the full one spans 2,800 beats, reduced to the map's width when fetched; a
// short one (`at` scaling by a quarter) comes unreduced, so that live columns merge as a fetch does.
function fixture(at = (id) => id, count = 2800) {
  const flow = {};
  const add = (id, row) => (flow[id] = (flow[id] || []).concat([row]));
  VOLUME.forEach(([price, sold, bought], i) => {
    // Half of each price's volume early, half late, so a history cut at beat 2,000 holds part of it.
    for (const [id, share] of [[100 + 10 * i, 0.5], [2100 + 10 * i, 0.5]]) {
      if (sold) add(at(id), [price, SOLD, sold * share, 0, 0, 0, 0]);
      if (bought) add(at(id), [price, BOUGHT, bought * share, 0, 0, 0, 0]);
    }
  });
  // A bid wall of 50,000 at 12.44 stacked at beat 1,000 and pulled whole at beat 1,400, no print there; a wall of
  // 8,000 at 12.42 stacked at 1,000 and traded through at 1,800 (prints of its size, sold; nothing pulled).
  add(at(1000), [124400, SOLD, 0, 50000, 0, 0, 0]);
  add(at(1400), [124400, SOLD, 0, 0, 50000, 0, 0]);
  add(at(1000), [124200, SOLD, 0, 8000, 0, 0, 0]);
  add(at(1800), [124200, SOLD, 8000, 0, 0, 0, 0]);
  // A venue flickering 1,000 shares at 12.47 within a beat: nets to nothing, no mark. A pull of 150 at 12.45: too
  // small to mark.
  add(at(1600), [124700, SOLD, 0, 1000, 1000, 0, 0]);
  add(at(1600), [124500, SOLD, 0, 0, 150, 0, 0]);
  // 3,000 of a 5,000 print at 12.53 found no size showing: hidden or reserve size.
  add(at(2000), [125300, BOUGHT, 5000, 0, 0, 2000, 3000]);
  return {
    count,
    t0: T0,
    walls: [
      { side: 'bid', price: 124400, from: at(1000), to: at(1400), size: 50000 },
      { side: 'bid', price: 124200, from: at(1000), to: at(1800), size: 8000 },
    ],
    prints: { [at(1800)]: [[124200, 8000, -1, 1]], [at(2000)]: [[125300, 5000, 1, 1]] },
    flow,
    // The delta rises 10 a beat and starts again at beat 1,500.
    cvd: { per: 10, resets: [at(1500)] },
  };
}

const settled = (page) => page.evaluate(() => window.__chart.idle());
const locate = (page, id, price) => page.evaluate(([i, p]) => window.__chart.locate(i, p), [id, price]);
const viewed = (page) => page.evaluate(() => window.__chart.viewed());

// The canvas's pixels [r, g, b] in the rectangle [x, x + w) × [y, y + h) (device pixels), row by row.
function block(page, x, y, w, h) {
  return page.evaluate(
    ([bx, by, bw, bh]) => {
      const data = document.getElementById('chart').getContext('2d').getImageData(bx, by, bw, bh).data;
      const rows = [];
      for (let j = 0; j < bh; j++) {
        rows.push(Array.from({ length: bw }, (_, i) => Array.from(data.slice((j * bw + i) * 4, (j * bw + i) * 4 + 3))));
      }
      return rows;
    },
    [Math.floor(x), Math.floor(y), w, h],
  );
}

const close = (a, b, tolerance = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
const light = (p) => p.every((v) => v >= 150);
const NEAR = [0xe0, 0xa0, 0x30];
const BID = [0x00, 0xc8, 0x50];
const ASK = [0xdc, 0x32, 0x32];

async function shown(params = fixture(), first = null) {
  const opened = await env.open({ generate: steadyHistory, params, width: 900, height: 420 });
  const { page } = opened;
  if (first !== null) {
    await page.evaluate((n) => {
      const all = window.__chartBackEnd.state.columns;
      window.__chartBackEnd.setColumns(all.slice(0, n));
      window.__rest = all.slice(n);
    }, first);
  }
  await env.createChart(page);
  await page.evaluate(() => window.__chart.show());
  await settled(page);
  return opened;
}

// The light pixels of a mark around (x, y), as offsets from their own middle.
async function markAt(page, x, y) {
  const r = 7;
  const rows = await block(page, x - r, y - r, 2 * r + 1, 2 * r + 1);
  const lit = [];
  rows.forEach((row, j) => row.forEach((p, i) => light(p) && lit.push([i, j])));
  if (!lit.length) return { count: 0, diagonal: 0, straight: 0 };
  const cx = lit.reduce((a, [i]) => a + i, 0) / lit.length;
  const cy = lit.reduce((a, [, j]) => a + j, 0) / lit.length;
  const off = lit.map(([i, j]) => [Math.abs(i - cx), Math.abs(j - cy)]);
  return {
    count: lit.length,
    diagonal: off.filter(([dx, dy]) => Math.min(dx, dy) >= 1).length / lit.length,
    straight: off.filter(([dx, dy]) => Math.min(dx, dy) < 1).length / lit.length,
  };
}

test('the profile beside the book: sold then bought by price, the point of control outlined, the value area shaded', async () => {
  const { page, problems } = await shown();
  const { parts } = await viewed(page);
  const { profile } = parts;
  const rowY = async (price) => Math.floor((await locate(page, 2800, price)).y);
  // Beside the bars (their far end), the strip's ground: shaded in the value area, plain outside it.
  const groundX = profile.x + profile.w - 6;
  const ground = {};
  for (const price of [124700, 124800, 125100, 125200]) {
    ground[price] = (await block(page, groundX, await rowY(price), 1, 1))[0][0];
  }
  const plain = ground[124700];
  assert.ok(close(ground[125200], plain, 2), `12.52 lies outside the value area like 12.47: ${ground[125200]} ${plain}`);
  for (const price of [124800, 125100]) {
    assert.ok(ground[price][0] > plain[0] + 8, `${price} lies in the value area, shaded lighter: ${ground[price]} against ${plain}`);
  }
  // The point of control's bar is the longest (the strip less a margin); sold first in the ask's hue, then bought
  // in the bid's, 3,000 : 2,000.
  const pocY = await rowY(125000);
  const bar = (await block(page, profile.x, pocY, profile.w, 1))[0];
  const soldEnd = bar.findIndex((p) => !close(p, ASK, 40));
  const boughtEnd = bar.findIndex((p, i) => i > soldEnd && !close(p, BID, 40));
  assert.ok(soldEnd > 0 && boughtEnd > soldEnd, `sold then bought: ${JSON.stringify(bar.slice(0, 12))}`);
  assert.ok(Math.abs(soldEnd / boughtEnd - 0.6) < 0.05, `sold is 3/5 of the bar: ${soldEnd} of ${boughtEnd}`);
  assert.ok(boughtEnd >= profile.w - 6, `the point of control's bar spans the strip: ${boughtEnd} of ${profile.w}`);
  // A price of 30 % of its volume, 30 % as long: 12.51's 15,000.
  const other = (await block(page, profile.x, await rowY(125100), profile.w, 1))[0];
  const otherEnd = other.findIndex((p) => !close(p, ASK, 40) && !close(p, BID, 40));
  assert.ok(Math.abs(otherEnd / boughtEnd - 0.3) < 0.06, `12.51's bar is 30 % of the point of control's: ${otherEnd} of ${boughtEnd}`);
  // The outline: light across the row's top edge, beside the bar too.
  const edge = (await block(page, profile.x, pocY - 8, profile.w, 16)).map((row) => row.filter(light).length);
  assert.ok(edge.filter((n) => n >= profile.w - 2).length >= 2, `the point of control's row outlined: ${edge}`);
  assert.deepEqual(problems, []);
});

test('the delta pane: the line rises with the delta over its area in the bid hue, starts again at the reset, which is flagged', async () => {
  const { page, problems } = await shown();
  const { parts } = await viewed(page);
  const { pane } = parts;
  // The line's row and the pane's colours in the pixel column of a beat.
  const column = async (id) => {
    const x = Math.floor((await locate(page, id, 125000)).x);
    const pixels = (await block(page, x, pane.y, 1, pane.h)).map((row) => row[0]);
    return { x, pixels, line: pixels.findIndex((p, j) => j > 1 && light(p)) };
  };
  const zeroRow = (await column(1502)).line; // the delta is 20 just after its reset: on the zero row
  const a = await column(1000); // 10,000
  const b = await column(1400); // 14,000
  const c = await column(2500); // 10,000 again after the reset
  for (const [name, col] of [['1000', a], ['1400', b], ['2500', c]]) {
    assert.ok(col.line >= 0 && col.line < zeroRow, `beat ${name}: the line above zero: ${col.line} against ${zeroRow}`);
    const under = col.pixels[Math.round((col.line + zeroRow) / 2)];
    assert.ok(under[1] > under[0] + 15, `beat ${name}: the area under a rising delta in the bid hue: ${under}`);
  }
  // Linear in the delta: 14,000 stands 1.4 times as high over zero as 10,000, and 10,000 after the reset as high.
  const height = (col) => zeroRow - col.line;
  assert.ok(Math.abs(height(b) / height(a) - 1.4) < 0.05, `heights ${height(b)} and ${height(a)}`);
  assert.ok(Math.abs(height(c) - height(a)) <= 1, `heights ${height(c)} and ${height(a)}`);
  // The reset: a line through the pane in the mark colour, a flag at its top.
  const reset = await column(1500);
  const flagged = reset.pixels.filter((p) => close(p, NEAR, 20)).length;
  assert.ok(flagged >= pane.h - 4, `the reset's line runs through the pane: ${flagged} of ${pane.h}`);
  assert.ok(!(await column(1300)).pixels.some((p) => close(p, NEAR, 20)), 'no reset line elsewhere');
  assert.deepEqual(problems, []);
});

test('a pulled wall ends in a cross, a stacked one begins with a plus, a wall traded through in its prints; flicker and small pulls unmarked', async () => {
  const { page, problems } = await shown();
  const at = (id, price) => locate(page, id, price);
  const pulled = await at(1400, 124400);
  const stacked = await at(1000, 124400);
  const traded = await at(1800, 124200);
  const flicker = await at(1600, 124700);
  const small = await at(1600, 124500);
  const cross = await markAt(page, pulled.x, pulled.y);
  assert.ok(cross.count >= 6 && cross.diagonal > 0.7, `a cross where the wall was pulled: ${JSON.stringify(cross)}`);
  const plus = await markAt(page, stacked.x, stacked.y);
  assert.ok(plus.count >= 6 && plus.straight > 0.7, `a plus where the wall was stacked: ${JSON.stringify(plus)}`);
  // Traded through: the sold print's bubble in the ask hue at its centre, no cross on it.
  const [[centre]] = await block(page, traded.x, traded.y, 1, 1);
  assert.ok(close(centre, ASK, 20), `the traded wall's print at its end: ${centre}`);
  const middle = (await block(page, traded.x - 3, traded.y - 3, 7, 7)).flat();
  assert.ok(middle.every((p) => close(p, ASK, 30)), `no mark on a wall that traded: ${JSON.stringify(middle)}`);
  for (const [name, p] of [['flicker', flicker], ['small pull', small]]) {
    const mark = await markAt(page, p.x, p.y);
    assert.equal(mark.count, 0, `${name}: no mark ${JSON.stringify(mark)}`);
  }
  assert.deepEqual(problems, []);
});

test('a print beyond the size showing is marked by a diamond in the hidden-size colour; other prints are not', async () => {
  const { page, problems } = await shown();
  const near = async (id, price) => {
    const p = await locate(page, id, price);
    const rows = await block(page, p.x - 8, p.y - 8, 17, 17);
    return rows.flat().filter((q) => close(q, NEAR, 24)).length;
  };
  assert.ok((await near(2000, 125300)) >= 8, 'the hidden-size diamond about the print');
  assert.equal(await near(1800, 124200), 0, 'the traded wall\'s print showed its size: no diamond');
  assert.deepEqual(problems, []);
});

test('live columns with order flow draw what a reload of the same history draws', async () => {
  const short = () => fixture((id) => Math.round(id / 4), 700);
  const { page, problems } = await shown(short(), 500);
  await page.evaluate(async () => {
    for (const column of window.__rest) {
      window.__chartBackEnd.push(column);
      window.__chart.addColumn(column);
      if (column.id % 50 === 0) await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    await window.__chart.idle();
  });
  const live = await block(page, 0, 0, 900, 420);
  const reloaded = await shown(short());
  const again = await block(reloaded.page, 0, 0, 900, 420);
  let differing = 0;
  live.forEach((row, j) => row.forEach((p, i) => p.some((v, k) => Math.abs(v - again[j][i][k]) > 2) && differing++));
  assert.equal(differing, 0, 'the same picture, profile, marks and delta included');
  assert.deepEqual(problems, []);
  assert.deepEqual(reloaded.problems, []);
});
