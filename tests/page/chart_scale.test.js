// The chart's colour scale, band rule and palette: pure modules, imported as the page imports them.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const chartModule = (name) => import(pathToFileURL(path.resolve(__dirname, '../../app/page/chart', name)).href);

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} vs ${expected}`);

test('percentile: the nearest rank, whatever the order', async () => {
  const { percentile } = await chartModule('scale.js');
  const ramp = Array.from({ length: 100 }, (_, i) => i + 1);
  const cases = [
    { values: [], p: 99, expected: null },
    { values: [7], p: 99, expected: 7 },
    { values: [5, 1, 3], p: 50, expected: 3 },
    { values: [5, 1, 3], p: 99, expected: 5 },
    { values: [4, 1, 3, 2], p: 50, expected: 2 },
    { values: ramp, p: 99, expected: 99 },
    { values: [...ramp].reverse(), p: 99, expected: 99 },
    { values: ramp, p: 1, expected: 1 },
    { values: ramp.concat([1e6]), p: 99, expected: 100 },
    { values: Array(300).fill(2).concat([9, 9, 9, 9]), p: 99, expected: 9 },
    { values: Array(500).fill(2).concat([9, 9, 9, 9]), p: 99, expected: 2 },
  ];
  for (const { values, p, expected } of cases) {
    assert.equal(percentile(Float64Array.from(values), values.length, p), expected, `${values.length} values, p${p}`);
  }
});

test('R10 rounding: the next preferred number up or down, 25 % apart', async () => {
  const { niceCeil, niceFloor } = await chartModule('scale.js');
  const cases = [
    { x: 1, up: 1, down: 1 },
    { x: 7, up: 8, down: 6.3 },
    { x: 99, up: 100, down: 80 },
    { x: 100, up: 100, down: 100 },
    { x: 2000, up: 2000, down: 2000 },
    { x: 2001, up: 2500, down: 2000 },
    { x: 3100, up: 3150, down: 2500 },
    { x: 8001, up: 10000, down: 8000 },
    { x: 1000, up: 1000, down: 1000 },
    { x: 0.5, up: 0.5, down: 0.5 },
    { x: 437.5, up: 500, down: 400 },
  ];
  for (const { x, up, down } of cases) {
    near(niceCeil(x), up, `up from ${x}`);
    near(niceFloor(x), down, `down from ${x}`);
  }
});

test('visible scale: the smallest size to the 99th percentile, rounded out, so that one wall is clipped', async () => {
  const { visibleScale } = await chartModule('scale.js');
  const book = Array.from({ length: 20 }, (_, i) => 100 * (i + 1)); // 100 … 2,000
  const cases = [
    { name: 'nothing rests', values: [], expected: null },
    { name: 'one size, rounded out', values: [300, 300], expected: { lo: 250, hi: 315 } },
    { name: 'means of merged columns, rounded out', values: [87.5, 1000, 1999.5], expected: { lo: 80, hi: 2000 } },
    { name: 'a book', values: book, expected: { lo: 100, hi: 2000 } },
    { name: 'a wall among 200 cells', values: [].concat(...Array(10).fill(book), [50000]), expected: { lo: 100, hi: 2000 } },
    { name: 'walls over 1 % of cells', values: book.concat([50000]), expected: { lo: 100, hi: 50000 } },
  ];
  for (const { name, values, expected } of cases) {
    assert.deepEqual(visibleScale(Float64Array.from(values), values.length), expected, name);
  }
});

test('ramp position: log scale from the smallest (0) to the percentile (1), clipped at both ends', async () => {
  const { rampPosition, rampIndexer } = await chartModule('scale.js');
  const scale = { lo: 100, hi: 10000 };
  const cases = [
    { size: 0, t: -1 },
    { size: -5, t: -1 },
    { size: 1, t: 0 },
    { size: 100, t: 0 },
    { size: 1000, t: 0.5 },
    { size: 10000, t: 1 },
    { size: 50000, t: 1 },
    { size: Math.sqrt(10) * 100, t: 0.25 },
  ];
  const index = rampIndexer(scale, 257);
  for (const { size, t } of cases) {
    near(rampPosition(size, scale), t, `size ${size}`);
    assert.equal(index(size), t < 0 ? -1 : Math.round(t * 256), `step of size ${size}`);
  }
  assert.equal(rampPosition(5, { lo: 300, hi: 300 }), 1, 'a scale of one size shows sizes in full');
  assert.equal(rampPosition(5, null), -1, 'no scale, nothing drawn');
});

test('easing moves both ends in the log domain over about a second', async () => {
  const { easeScale, sameScale, legendSizes, EASE_MS } = await chartModule('scale.js');
  const from = { lo: 10, hi: 1000 };
  const to = { lo: 1000, hi: 100000 };
  const cases = [
    { elapsed: -50, expected: from },
    { elapsed: 0, expected: from },
    { elapsed: EASE_MS / 2, expected: { lo: 100, hi: 10000 } },
    { elapsed: EASE_MS, expected: to },
    { elapsed: 5 * EASE_MS, expected: to },
  ];
  for (const { elapsed, expected } of cases) {
    const got = easeScale(from, to, elapsed);
    near(got.lo, expected.lo, `lo at ${elapsed} ms`);
    near(got.hi, expected.hi, `hi at ${elapsed} ms`);
  }
  const quarter = easeScale(from, to, EASE_MS / 4);
  assert.ok(quarter.lo > 10 && quarter.lo < 100, 'eased, not linear in time: slow at the start');
  assert.equal(sameScale({ lo: 100, hi: 2000 }, { lo: 100, hi: 2000 }), true);
  assert.equal(sameScale({ lo: 100, hi: 2000 }, { lo: 100, hi: 2500 }), false);
  assert.equal(sameScale(null, null), true);
  assert.deepEqual(legendSizes({ lo: 100, hi: 2000 }), [100, 447, 2000]);
  assert.equal(legendSizes(null), null);
});

test('band proximity follows the LULD bar: near within 1.00 %, critical within 0.25 %', async () => {
  const { bandProximity } = await chartModule('band.js');
  const band = { up: 1010000, down: 990000 }; // $101 and $99
  const cases = [
    { last: 1000000, expected: 'near' }, // 1.00 % either side
    { last: 996000, expected: 'near' }, // 1.41 % to the up band, 0.60 % to the down band
    { last: 1007500, expected: 'critical' }, // 0.25 % below the up band
    { last: 1007400, expected: 'near' }, // 0.26 %
    { last: 1020000, expected: 'critical' }, // beyond the band: no room
    { last: 1003000, expected: 'near' }, // 0.70 % below the up band
    { last: null, expected: '' }, // no print yet
  ];
  for (const { last, expected } of cases) assert.equal(bandProximity(band, last), expected, `last ${last}`);
  assert.equal(bandProximity(null, 1000000), '');
  assert.equal(bandProximity({ up: 2000000, down: 500000 }, 1000000), '');
});

test('palettes match the page: ramps run from near the background to the side hue', async () => {
  const { PALETTES, rampRgb, tickColour, RAMP_FLOOR } = await chartModule('palette.js');
  const fs = require('node:fs');
  const css = fs.readFileSync(path.resolve(__dirname, '../../app/page/styles.css'), 'utf8');
  const cssVar = (block, name) => {
    const start = css.indexOf(block);
    const body = css.slice(start, css.indexOf('}', start));
    return body.match(new RegExp('--' + name + ':\\s*(#[0-9a-f]{6})', 'i'))[1].toLowerCase();
  };
  const cases = [
    { palette: PALETTES.standard, block: ':root {' },
    { palette: PALETTES.colourBlind, block: ':root.colour-blind {' },
  ];
  for (const { palette, block } of cases) {
    for (const [key, name] of [['bid', 'bid-color'], ['ask', 'ask-color'], ['near', 'near-color'], ['critical', 'critical-color']]) {
      assert.equal(palette[key], cssVar(block, name), `${block} ${name}`);
    }
    assert.equal(palette.bg, cssVar(':root {', 'bg-primary'));
    const hex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
    assert.equal(hex(rampRgb(palette, 'bid', 1)), palette.bid);
    assert.equal(hex(rampRgb(palette, 'ask', 1)), palette.ask);
    const bg = [0x0e, 0x0e, 0x0e];
    const start = rampRgb(palette, 'bid', 0);
    const hue = [1, 3, 5].map((i) => parseInt(palette.bid.slice(i, i + 2), 16));
    start.forEach((v, i) => assert.ok(Math.abs(v - (bg[i] + (hue[i] - bg[i]) * RAMP_FLOOR)) <= 0.5));
    assert.deepEqual([tickColour(palette, 1), tickColour(palette, -1), tickColour(palette, 0)], [palette.bid, palette.ask, '#888888']);
  }
});
