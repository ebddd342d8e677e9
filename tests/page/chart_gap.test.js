// Where the viewer was not running, in a real engine: a column after a gap (a restart, or the day's earlier
// connections restored) gets a hatched, dimmed band across the map and the delta's pane with a label saying how
// long, from the history alone: whole or reduced into buckets, and again after a reload.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useChart, steadyHistory } = require('./chart_page');

const env = useChart();

const T0 = Date.UTC(2025, 0, 2, 14, 30);

function pixels(page, x, y, w, h) {
  return page.evaluate(
    ([bx, by, bw, bh]) => {
      const data = document.getElementById('chart').getContext('2d').getImageData(bx, by, bw, bh).data;
      return Array.from({ length: bw * bh }, (_, i) => Array.from(data.slice(i * 4, i * 4 + 3)));
    },
    [Math.floor(x), Math.floor(y), w, h],
  );
}

const sum = (p) => p[0] + p[1] + p[2];
const grey = (p) => Math.max(...p) - Math.min(...p) < 45 && p[0] > 70;
const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);

async function shown(count, gapAt) {
  const params = { count, t0: T0, cvd: { per: 10, resets: [] }, gaps: { [gapAt]: 14 * 60 * 1000 } };
  const { page, problems } = await env.open({ generate: steadyHistory, params, width: 900, height: 420 });
  await env.createChart(page);
  await page.evaluate(() => window.__chart.show());
  await page.evaluate(() => window.__chart.idle());
  return { page, problems };
}

// The time axis: labels left of the seam read the times before the gap, right of it the times after (09:30 New
// York at beat 1, 100 ms a beat, 14 minutes without a viewer before beat `id`).
async function assertClock(page, id) {
  const { labels } = await page.evaluate(() => window.__chart.viewed());
  const seam = (await page.evaluate((i) => window.__chart.locate(i, 124000), id)).x;
  const clock = (ms) => new Date(ms).toISOString().slice(11, 19);
  const lastBefore = clock(Date.UTC(2025, 0, 2, 9, 30) + (id - 1) * 100);
  const firstAfter = clock(Date.UTC(2025, 0, 2, 9, 44) + (id - 1) * 100);
  const left = labels.times.filter((l) => l.x < seam);
  const right = labels.times.filter((l) => l.x > seam);
  assert.ok(left.length > 0 && right.length > 0, JSON.stringify(labels.times));
  assert.ok(left.every((l) => l.text <= lastBefore), `before the gap: ${JSON.stringify(left)} up to ${lastBefore}`);
  assert.ok(right.every((l) => l.text >= firstAfter.slice(0, l.text.length)), `after it: ${JSON.stringify(right)}`);
}

// The band at the seam before beat `id`, one row of the map at `price` and one of the pane: dimmed against the
// same row a little way off, hatched (greys among the dimmed), and nothing of it away from the seam.
async function assertBand(page, id, price) {
  const { parts } = await page.evaluate(() => window.__chart.viewed());
  const at = await page.evaluate(([i, p]) => window.__chart.locate(i, p), [id, price]);
  const seam = Math.round(at.x);
  for (const [name, y] of [['map', Math.floor(at.y)], ['pane', parts.pane.y + Math.floor(parts.pane.h / 4)]]) {
    const off = (await pixels(page, seam - 40, y, 1, 1))[0];
    const band = await pixels(page, seam - 3, y, 6, 1);
    const dim = band.filter((p) => sum(p) < 0.75 * sum(off) || sum(p) < 60).length;
    const hatched = band.filter((p) => Math.min(...p) > Math.min(...off) + 50).length;
    assert.ok(dim >= 2 && hatched >= 1, `${name}: the seam dimmed and hatched: ${JSON.stringify(band)} against ${off}`);
    const away = await pixels(page, seam - 60, y, 20, 1);
    assert.ok(away.every((p) => same(p, away[0])), `${name}: no band away from the seam: ${JSON.stringify(away)}`);
  }
  // The label beside the band (right of it, or left where the map ends too soon), under the top's labels: light
  // text on its dark box, where the rows show cells elsewhere.
  const label = [...(await pixels(page, seam - 100, 22, 94, 12)), ...(await pixels(page, seam + 6, 22, 94, 12))];
  assert.ok(label.filter((p) => grey(p) && p[0] > 100).length >= 20, 'the label "viewer off 14 min" drawn');
  const noLabel = await pixels(page, seam > 450 ? 20 : 700, 22, 90, 12);
  assert.ok(noLabel.filter((p) => grey(p) && p[0] > 100).length < 5, 'no label away from the gap');
}

for (const [name, count, gapAt] of [
  ['whole beats', 600, 400],
  ['reduced into buckets', 2800, 1500],
]) {
  test(`a gap without a viewer is marked on the chart (${name}), and a reload draws it again`, async () => {
    const { page, problems } = await shown(count, gapAt);
    await assertBand(page, gapAt, 124000);
    await assertClock(page, gapAt);
    // A reload: the chart made again from the same history.
    await page.evaluate(() => window.__chart.destroy());
    await env.createChart(page);
    await page.evaluate(() => window.__chart.show());
    await page.evaluate(() => window.__chart.idle());
    await assertBand(page, gapAt, 124000);
    assert.deepEqual(problems, []);
  });
}
