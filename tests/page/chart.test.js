// The chart in a real engine: app/page/chart/*.js in Debian's chromium on a page of its own, with a fake
// back end holding a fixed history. Checks chosen pixels, the legend, the tooltip, what is fetched and
// what a live column redraws.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useChart, steadyHistory } = require('./chart_page');

const env = useChart();

const T0 = Date.UTC(2025, 0, 2, 14, 30);
// 2,800 beats (4 min 40 s): a steady book of 20 levels a side around 12.49 × 12.50, a bid wall of 50,000 at
// 12.44 for 40 s (under 1 % of the cells, so clipped to full colour with the book's 2,000s), a large print
// of 5,000 at 12.53 on an up tick at beat 2000, small prints at the ask, and a band 0.8 % above the last print.
const FIXTURE = {
  count: 2800,
  t0: T0,
  walls: [{ side: 'bid', price: 124400, from: 1000, to: 1400, size: 50000 }],
  prints: { 2000: [[125300, 5000, 1, 1]] },
  band: { up: 126000, down: 112500 },
};

const PALETTES = [
  { name: 'standard', colourBlind: false, bid: [0x00, 0xc8, 0x50], ask: [0xdc, 0x32, 0x32], near: [0xe0, 0xa0, 0x30] },
  { name: 'colour-blind safe', colourBlind: true, bid: [0x56, 0xb4, 0xe9], ask: [0xe6, 0x9f, 0x00], near: [0xf0, 0xe4, 0x42] },
];

const close = (a, b, tolerance = 3) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// The canvas's pixels [r, g, b] at CSS points (device pixels at scale 1).
function pixels(page, points) {
  return page.evaluate((list) => {
    const g = document.getElementById('chart').getContext('2d');
    return list.map(([x, y]) => Array.from(g.getImageData(Math.floor(x), Math.floor(y), 1, 1).data.slice(0, 3)));
  }, points);
}

// All the canvas's pixels (RGBA bytes).
async function whole(page) {
  const base64 = await page.evaluate(() => {
    const c = document.getElementById('chart');
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

const locate = (page, id, price) => page.evaluate(([i, p]) => window.__chart.locate(i, p), [id, price]);
const settled = (page) => page.evaluate(() => window.__chart.idle());
const calls = (page) => page.evaluate(() => window.__chartBackEnd.state.calls.map((c) => c.args));
// What the chart asks for to show the whole history of `newest` beats at the default five minutes: the range
// on its heat map, reduced to the map's width.
const wholeRange = (page, newest) =>
  page.evaluate(async (n) => {
    const geo = await import('/chart/geometry.js');
    const w = window.__chart.viewed().parts.heat.w;
    return { since: geo.sinceOf(geo.timeAxis(w, geo.DEFAULT_BEATS, n)), reduceTo: w };
  }, newest);

// A chart shown on a page whose back end holds `params`' history: with `first`, only the history up to it, the
// rest kept in window.__rest for the test to send live; with `zoomIn`, zoomed in as far as it goes.
async function openLive({ params, scale, first = null, zoomIn = false }) {
  const opened = await env.open({ generate: steadyHistory, params, scale });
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
  if (zoomIn) {
    const box = await page.locator('#chart').boundingBox();
    await page.mouse.move(box.x + 300, box.y + 150);
    await page.mouse.wheel(0, -5000); // as far as it goes
    await settled(page);
    await page.mouse.move(0, 0);
  }
  return opened;
}

async function shown(options = {}) {
  const opened = await env.open({ generate: steadyHistory, params: options.params ?? FIXTURE });
  await env.createChart(opened.page, options);
  await opened.page.evaluate(() => window.__chart.show());
  await settled(opened.page);
  return opened;
}

test('the history is drawn: the wall in the bid hue, the print as a ringed circle, the near band dashed; the legend names the scale', async () => {
  for (const palette of PALETTES) {
    const { page, problems } = await shown({ colourBlind: palette.colourBlind });
    const range = await wholeRange(page, 2800);
    assert.deepEqual(
      await calls(page),
      [{ since: null, reduceTo: range.reduceTo }, range],
      'the first reply tells the newest beat, the second brings the range on the map, reduced to its width',
    );

    const wall = await locate(page, 1200, 124400);
    const farAsk = await locate(page, 1200, 126900); // 2,000 shares, the 99th percentile
    const print = await locate(page, 2000, 125300);
    const [wallPx, farAskPx, centre, beside] = await pixels(page, [
      [wall.x, wall.y],
      [farAsk.x, farAsk.y],
      [print.x, print.y],
      [print.x + 14, print.y],
    ]);
    assert.ok(close(wallPx, palette.bid), `${palette.name}: the wall is full bid hue, got ${wallPx}`);
    // Lighter than the ordinary levels beside it (200 to 1,000 shares), in either palette.
    const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
    for (const price of [124800, 124500, 124100]) {
      const at = await locate(page, 1200, price);
      const [level] = await pixels(page, [[at.x, at.y]]);
      assert.ok(luminance(wallPx) > luminance(level) + 20, `${palette.name}: the wall ${wallPx} is lighter than ${level} at ${price}`);
    }
    assert.ok(close(farAskPx, palette.ask), `${palette.name}: a 2,000 ask is full ask hue, got ${farAskPx}`);
    assert.ok(close(centre, palette.bid), `${palette.name}: an up-tick print fills in the bid hue, got ${centre}`);
    assert.ok(!close(beside, palette.bid, 40), `${palette.name}: beside the circle the ask cells show, got ${beside}`);
    const ring = await pixels(page, [8, 9, 10, 11].map((dx) => [print.x + dx, print.y]));
    assert.ok(ring.some((p) => p.every((v) => v >= 180)), `${palette.name}: a large print has a light ring, got ${JSON.stringify(ring)}`);

    // The band 0.8 % above the last print: dashed in the near colour.
    const band = await locate(page, 2000, 126000);
    const row = await pixels(page, Array.from({ length: 280 }, (_, i) => [160 + i, band.y]));
    const onLine = row.map((p) => close(p, palette.near));
    const share = onLine.filter(Boolean).length / row.length;
    const changes = onLine.filter((v, i) => i > 0 && v !== onLine[i - 1]).length;
    assert.ok(share > 0.5 && share < 0.8, `${palette.name}: dashes cover ${share}`);
    assert.ok(changes > 60, `${palette.name}: ${changes} dash edges`);

    const legend = await page.evaluate(() => ({
      sizes: [...document.querySelectorAll('#legend .chart-legend-size')].map((s) => s.textContent),
      prints: document.querySelector('#legend .chart-legend-prints').textContent,
      bidRamp: document.querySelector('#legend .chart-legend-bid').style.background,
    }));
    assert.deepEqual(legend.sizes, ['100', '447', '2,000'], 'the smallest, the geometric middle and the 99th percentile');
    assert.match(legend.prints, /a full circle 5,000/);
    assert.ok(legend.bidRamp.includes(`rgb(${palette.bid.join(', ')})`), `${palette.name}: the ramp ends in the bid hue: ${legend.bidRamp}`);
    assert.deepEqual(problems, []);
  }
});

test('the legend reads whole at the default chart width and wider: no line cut, wrapped or over another', async () => {
  for (const width of [480, 760, 1240]) {
    const opened = await env.open({ width, generate: steadyHistory, params: FIXTURE });
    await env.createChart(opened.page);
    await opened.page.evaluate(() => window.__chart.show());
    await settled(opened.page);
    const { legend, lines } = await opened.page.evaluate(() => {
      const boxOf = (r) => [r.left, r.top, r.right, r.bottom];
      const selector = ['title', 'prints', 'line'].map((part) => '#legend .chart-legend-' + part).join(', ');
      const parts = [...document.querySelectorAll(selector)];
      return {
        legend: boxOf(document.getElementById('legend').getBoundingClientRect()),
        lines: parts.map((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const cut = el.scrollWidth > el.clientWidth;
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          return { text: el.innerText, cut, lines, box: boxOf(range.getBoundingClientRect()) };
        }),
      };
    });
    assert.equal(lines.length, 4);
    for (const [i, line] of lines.entries()) {
      const at = `${width} px: "${line.text}"`;
      assert.ok(!line.cut, `${at} is cut short`);
      assert.ok(line.lines <= (i === 0 ? 2 : 1), `${at} takes ${line.lines} lines`);
      const [l, t, r, b] = line.box;
      assert.ok(l >= legend[0] && r <= legend[2] + 0.5 && t >= legend[1] && b <= legend[3] + 0.5, `${at} ${line.box} outside the legend ${legend}`);
      for (const other of lines.slice(i + 1)) {
        const [l2, t2, r2, b2] = other.box;
        assert.ok(r <= l2 || r2 <= l || b <= t2 || b2 <= t, `${at} overlaps "${other.text}"`);
      }
    }
    assert.match(lines[1].text, /a full circle 5,000/);
    assert.deepEqual(opened.problems, []);
  }
});

test('hovering a cell shows its time, price, sizes and the prints there', async () => {
  const { page, problems } = await shown();
  const box = await page.locator('#chart').boundingBox();
  const cases = [
    { id: 1200, price: 124400, lines: [/^\d\d:\d\d:\d\d\.\d – \d\d:\d\d:\d\d\.\d$/, /^Price 12\.44$/, /^Bid 50,000 \(mean\) {2}Ask 0 \(mean\)$/] },
    { id: 2000, price: 125300, lines: [/^\d\d:\d\d:\d\d\.\d – \d\d:\d\d:\d\d\.\d$/, /^Price 12\.53$/, /^Bid 0 \(mean\) {2}Ask 400 \(mean\)$/, /^Print 5,000 @ 12\.53 ↑ large$/] },
  ];
  for (const { id, price, lines } of cases) {
    const at = await locate(page, id, price);
    await page.mouse.move(box.x + at.x, box.y + at.y);
    await settled(page);
    const text = await page.evaluate(() => document.querySelector('.chart-tip:not([hidden])')?.textContent ?? null);
    assert.ok(text !== null, 'a tooltip shows');
    const got = text.split('\n');
    assert.equal(got.length, lines.length, text);
    got.forEach((line, i) => assert.match(line, lines[i]));
  }
  // The hovered time is the time of the beats drawn there.
  const at = await locate(page, 1200, 124400);
  await page.mouse.move(box.x + at.x, box.y + at.y);
  await settled(page);
  const [from, to] = (await page.textContent('.chart-tip')).split('\n')[0].split(' – ');
  // New York time, five hours behind UTC in January.
  const clock = (ms) => new Date(ms - 5 * 3600e3).toISOString().slice(11, 21);
  assert.ok(from <= clock(T0 + 1199 * 100) && to >= clock(T0 + 1199 * 100), `beat 1200 lies in ${from} – ${to}`);
  // The crosshair over the picture: its price on the price axis, its time on the time axis, both on the
  // overlay (the picture under it is not drawn again).
  const crosshair = () =>
    page.evaluate(([x, y]) => {
      const { parts } = window.__chart.viewed();
      const g = document.querySelector('.chart-crosshair').getContext('2d');
      const lit = (px, py, w, h) => g.getImageData(px, py, w, h).data.some((v, i) => i % 4 === 3 && v > 0);
      return {
        price: lit(parts.priceAxis.x, Math.max(0, y - 3), parts.priceAxis.w, 6),
        time: lit(Math.max(0, x - 20), parts.timeAxis.y, 40, parts.timeAxis.h),
        elsewhere: lit(parts.priceAxis.x, y > 60 ? 0 : parts.heat.h - 20, parts.priceAxis.w, 20),
      };
    }, [Math.floor(at.x), Math.floor(at.y)]);
  assert.deepEqual(await crosshair(), { price: true, time: true, elsewhere: false });
  await page.mouse.move(box.x + box.width + 50, box.y);
  assert.equal(await page.evaluate(() => document.querySelector('.chart-tip').hidden), true, 'leaving the canvas hides it');
  assert.deepEqual(await crosshair(), { price: false, time: false, elsewhere: false }, 'and the crosshair');
  assert.deepEqual(problems, []);
});

test('live columns draw what a reload of the same history draws', async () => {
  // The live part moves the book up a tick, adds an ask wall, a print larger than any before (a full redraw)
  // and smaller prints, drawn in strips, one of them close enough to the band to redraw its label.
  const live = (first) => ({
    ...FIXTURE,
    count: first + 30,
    walls: [...FIXTURE.walls, { side: 'ask', price: 125600, from: first + 10, to: first + 20, size: 30000 }],
    prints: {
      [first + 22]: [[125200, 3000, -1, 1]],
      [first + 25]: [[125100, 100, 1, 0]],
      [first + 29]: [[125700, 200, 1, 0]], // 0.24 % under the band: its line and label turn critical
      [first + 28]: [[125300, 2000, 0, 0], [125100, 300, 1, 0]],
    },
    shift: { from: first + 15, ticks: 1 },
  });
  const cases = [
    // 10 s on the canvas, about 6 px a beat: strips, and two jumps back.
    { name: '10 s', scale: 1, zoomIn: true, first: 2700, fulls: 3 },
    { name: '10 s at two device pixels a CSS pixel', scale: 2, zoomIn: true, first: 2700, fulls: 3 },
    // 5 min, 5 beats a pixel, a history short enough to come unreduced: live columns merge into their pixel.
    { name: '5 min', scale: 1, zoomIn: false, first: 400, fulls: 1 },
  ];
  for (const { name, scale, zoomIn, first, fulls } of cases) {
    const pictures = [];
    for (const reload of [false, true]) {
      // The live chart starts from the history up to `first` and is sent the rest.
      const { page, problems } = await openLive({ params: live(first), scale, first: reload ? null : first, zoomIn });
      if (!reload) {
        await page.evaluate(async () => {
          window.__draws = [];
          for (const c of window.__rest) {
            window.__chartBackEnd.push(c);
            window.__chart.addColumn(c);
            await window.__chart.idle();
          }
        });
        const draws = await page.evaluate(() => window.__draws);
        const strips = draws.filter((d) => d.reason === 'column');
        assert.ok(strips.length >= 20, `${name}: most columns draw a strip: ${JSON.stringify(draws)}`);
        assert.ok(strips.every((d) => d.x1 - d.x0 <= 40 * scale), `${name}: a strip is a column and the reach of its circles`);
        const labels = draws.filter((d) => d.reason === 'labels');
        assert.ok(labels.length === 1 && labels[0].x1 < 200 * scale, `${name}: the band's label alone drawn again: ${JSON.stringify(labels)}`);
        const full = draws.filter((d) => d.full);
        const fitting = full.filter((d) => ['fit', 'ease', 'scale'].includes(d.reason));
        assert.equal(full.length - fitting.length, fulls, `${name}: the jumps and the larger print draw it all: ${JSON.stringify(full)}`);
        // The book moving up a level may move the fitted prices: eased, a frame every 100 ms for 600 ms, and the
        // colour scale of the cells then on view settled after it.
        assert.ok(fitting.length <= 14 && fitting.filter((d) => d.reason === 'fit').length <= 1, `${name}: ${JSON.stringify(fitting)}`);
      }
      pictures.push(await whole(page));
      assert.deepEqual(problems, []);
    }
    const [a, b] = pictures;
    let differing = 0;
    for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 2) differing++;
    assert.equal(a.length, 650 * 320 * 4 * scale * scale);
    assert.equal(differing, 0, `${name}: the same picture`);
  }
});

test('while beats come, each step of an easing is drawn in the frame of a beat\'s column, and it ends without them', async () => {
  // Zoomed in to 10 s, the book moving up a tick at the 6th live beat (between two jumps back) moves the fitted
  // prices, which ease.
  const first = 2700;
  const params = { ...FIXTURE, count: first + 60, shift: { from: first + 6, ticks: 1 } };
  const { page, problems } = await openLive({ params, scale: 1, first, zoomIn: true });
  await page.clock.install();
  // The draws and the columns in the order they came; the columns a beat apart in page time.
  await page.evaluate(() => {
    window.__log = [];
    const chart = window.__chart;
    const add = chart.addColumn.bind(chart);
    chart.addColumn = (c) => {
      window.__log.push({ column: c.id });
      add(c);
    };
    const drawn = window.__draws;
    drawn.push = (d) => window.__log.push(d);
  });
  // The beats stop two beats into the easing.
  for (let i = 0; i < 9; i++) {
    await page.evaluate((n) => {
      const c = window.__rest[n];
      window.__chartBackEnd.push(c);
      window.__chart.addColumn(c);
    }, i);
    await page.clock.runFor(100);
  }
  const beatsEnd = await page.evaluate(() => window.__log.length);
  await page.clock.runFor(3000);
  const log = await page.evaluate(() => window.__log);
  const steps = log.map((d, i) => [i, d, log[i - 1]]).filter(([, d]) => d.full && d.reason === 'ease');
  const during = steps.filter(([i]) => i < beatsEnd);
  const after = steps.filter(([i]) => i >= beatsEnd);
  assert.ok(during.length >= 1 && after.length >= 1, `the fitted prices eased, with beats and after: ${JSON.stringify(log)}`);
  for (const [, step, before] of during) assert.ok(before.column !== undefined, `drawn with a column: ${JSON.stringify(step)} after ${JSON.stringify(before)}`);
  // Without beats the steps go on, on their own timer.
  for (const [, step, before] of after) assert.equal(before.column, undefined, `on the timer: ${JSON.stringify(step)}`);
  assert.ok(after.length + during.length >= 4, `an easing of about six steps: ${JSON.stringify(steps)}`);
  assert.deepEqual(problems, []);
});

test('beats that repeat the one before are drawn from "chart-idle" notices: fewer events and strips, the same picture', async () => {
  // The fixture's book stands still between its prints and walls, so most beats repeat the one before. The
  // page is sent what the back end sends: a column when it shows something new, else a notice once every
  // ten beats, and a last one at the end. A stretch ends in a changed column (its gap filled first) or a notice.
  const live = (first, count) => ({
    ...FIXTURE,
    count: first + count,
    walls: [...FIXTURE.walls, { side: 'ask', price: 125600, from: first + 40, to: first + 75, size: 30000 }],
    prints: { [first + 33]: [[125100, 100, 1, 0]], [first + 90]: [[125300, 300, 0, 0]] },
    shift: { from: first + 60, ticks: 1 },
    printEvery: 1e9,
  });
  const cases = [
    // 10 s on the canvas, about 6 px a beat, with a jump back by a step.
    { name: '10 s', scale: 1, zoomIn: true, first: 2700, count: 150 },
    // 5 min, 5 beats a pixel, a history short enough to come unreduced: a notice's beats merge into the
    // pixels they end in.
    { name: '5 min', scale: 1, zoomIn: false, first: 200, count: 290 },
  ];
  for (const { name, scale, zoomIn, first, count } of cases) {
    const pictures = [];
    let sent = null;
    for (const reload of [false, true]) {
      const { page, problems } = await openLive({
        params: live(first, count),
        scale,
        first: reload ? null : first,
        zoomIn,
      });
      if (!reload) {
        sent = await page.evaluate(async () => {
          const same = (a, b) =>
            b.prints.length === 0 &&
            ['bids', 'asks', 'best_bid', 'best_ask', 'vwap', 'band'].every((k) => JSON.stringify(a[k]) === JSON.stringify(b[k]));
          window.__draws = [];
          const events = { columns: 0, idle: 0 };
          let before = window.__chartBackEnd.state.columns.at(-1);
          let told = before.id;
          for (const c of window.__rest) {
            window.__chartBackEnd.push(c);
            if (!same(before, c)) {
              window.__chart.addColumn(c);
              events.columns++;
              told = c.id;
            } else if (c.id - told >= 10) {
              window.__chart.addIdle({ id: c.id });
              events.idle++;
              told = c.id;
            }
            before = c;
            await window.__chart.idle();
          }
          if (told !== before.id) {
            window.__chart.addIdle({ id: before.id });
            events.idle++;
          }
          await window.__chart.idle();
          return { ...events, draws: window.__draws };
        });
        const strips = sent.draws.filter((d) => !d.full);
        assert.ok(sent.columns + sent.idle < count / 3, `${name}: a few events for ${count} beats: ${JSON.stringify(sent)}`);
        assert.ok(sent.idle >= 5, `${name}: the quiet stretches are told as notices: ${JSON.stringify(sent)}`);
        assert.ok(strips.length <= sent.columns + sent.idle + 2, `${name}: about a strip an event: ${JSON.stringify(sent.draws)}`);
      }
      pictures.push(await whole(page));
      assert.deepEqual(problems, []);
    }
    const [a, b] = pictures;
    let differing = 0;
    for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 2) differing++;
    assert.equal(a.length, 650 * 320 * 4 * scale * scale);
    assert.equal(differing, 0, `${name}: the same picture as a reload (${JSON.stringify({ columns: sent.columns, idle: sent.idle })})`);
  }
});

test('zoomed out, a notice that moves the picture by less than 5 pixels waits for the next, for 3 s, or for the end of the feed', async () => {
  // 5 min on the canvas, 5 beats a pixel: ten beats of a still book are two pixels.
  const { page, problems } = await openLive({ params: { ...FIXTURE, count: 300 }, first: 200 });
  await page.evaluate(() => {
    window.__rest = window.__rest.map((c) => ({ ...c, prints: [] }));
  });
  const drawnAfter = (ids, waitMs) =>
    page.evaluate(
      async ([list, ms]) => {
        window.__draws = [];
        for (const id of list) {
          window.__chartBackEnd.push({ ...window.__rest[id - 200], id });
          window.__chart.addIdle({ id });
        }
        await new Promise((resolve) => setTimeout(resolve, ms));
        return window.__draws.length;
      },
      [ids, waitMs],
    );
  assert.equal(await drawnAfter([209], 300), 0, 'two pixels: held back');
  assert.equal(await drawnAfter([219], 300), 0, 'four pixels: held back');
  assert.ok((await drawnAfter([229], 300)) >= 1, 'with the third notice, six pixels: drawn');
  assert.equal(await drawnAfter([239], 300), 0, 'two pixels again: held back');
  assert.ok((await drawnAfter([], 3500)) >= 1, 'drawn within 3 s without another notice');
  assert.equal(await drawnAfter([249], 300), 0);
  const atEnd = await page.evaluate(async () => {
    window.__draws = [];
    const started = performance.now();
    window.__chart.drawHeld();
    await window.__chart.idle();
    return { draws: window.__draws.length, ms: performance.now() - started };
  });
  assert.ok(atEnd.draws >= 1 && atEnd.ms < 1000, `the end of the feed draws what was held back at once: ${JSON.stringify(atEnd)}`);
  // The feed's last notice may come after the page heard that the feed ended: nothing follows to release it.
  assert.ok((await drawnAfter([259], 300)) >= 1, 'a notice after the end of the feed is drawn at once');
  assert.deepEqual(problems, []);
});

test('a wheel turn fetches the new range, a double-click the first again; while hidden nothing is drawn', async () => {
  const { page, problems } = await shown();
  const box = await page.locator('#chart').boundingBox();
  const range = await wholeRange(page, 2800);
  const shownWith = (await calls(page)).length;
  await page.mouse.move(box.x + 300, box.y + 150);
  await page.mouse.wheel(0, -100);
  await settled(page);
  let args = await calls(page);
  assert.equal(args.length, shownWith + 1);
  assert.equal(args[shownWith].reduceTo, range.reduceTo);
  assert.ok(args[shownWith].since > range.since, `a shorter range: since ${args[shownWith].since}`);
  await page.mouse.dblclick(box.x + 300, box.y + 150);
  await settled(page);
  args = await calls(page);
  assert.deepEqual(args[args.length - 1], range, 'back to the first view');

  // Hidden: live columns are ignored and nothing is drawn; shown again, the range is fetched afresh.
  const count = args.length;
  await page.evaluate(() => {
    window.__chart.hide();
    window.__draws = [];
    window.__chart.addColumn({ ...window.__chartBackEnd.state.columns[2799], id: 2801 });
  });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.deepEqual(await page.evaluate(() => window.__draws), []);
  assert.equal((await calls(page)).length, count);
  await page.evaluate(() => window.__chart.show());
  await settled(page);
  args = await calls(page);
  assert.deepEqual(args.slice(count), [range]);
  assert.ok(
    close(
      (await pixels(page, [[(await locate(page, 1200, 124400)).x, (await locate(page, 1200, 124400)).y]]))[0],
      PALETTES[0].bid,
    ),
  );

  // A new connection: an empty picture, then its first column.
  await page.evaluate(() => {
    window.__chart.reset();
    return window.__chart.idle();
  });
  const empty = await page.evaluate(() => {
    const c = document.getElementById('chart');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 40 || d[i + 1] > 40 || d[i + 2] > 40) lit++;
    return { lit, sizes: [...document.querySelectorAll('#legend .chart-legend-size')].map((s) => s.textContent) };
  });
  assert.ok(empty.lit < 1000, `only labels are left: ${empty.lit} lit pixels`);
  assert.deepEqual(empty.sizes, ['--', '--', '--']);
  await page.evaluate(() => {
    window.__chart.addColumn({ ...window.__chartBackEnd.state.columns[0], id: 1 });
    return window.__chart.idle();
  });
  const first = await locate(page, 1, 124400);
  const heatWidth = await page.evaluate(() => window.__chart.viewed().parts.heat.w);
  assert.ok(first.x > heatWidth * 0.85 && first.x < heatWidth, `the first column is drawn in the map's last step, at ${first.x}`);
  assert.deepEqual(problems, []);
});

test('regrouping sums a group\'s levels into one cell; null goes back to the feed\'s prices', async () => {
  const { page, problems } = await shown();
  const box = await page.locator('#chart').boundingBox();
  const tipAt = async (id, price) => {
    await settled(page); // drawn in the new grouping
    const at = await locate(page, id, price);
    await page.mouse.move(box.x + at.x, box.y + at.y);
    await settled(page);
    return (await page.textContent('.chart-tip')).split('\n').slice(1, 3);
  };
  // Five ticks a group: bids down to the group's floor, asks up to its ceiling.
  await page.evaluate(() => {
    window.__chart.setGroupingStep((price, side) => (side === 'bid' ? Math.floor(price / 500) * 500 : Math.ceil(price / 500) * 500));
  });
  assert.deepEqual(await tipAt(1200, 124000), ['Price 12.40', 'Bid 53,400 (mean)  Ask 0 (mean)'], 'the wall and four levels of 700 to 1,000');
  assert.deepEqual(await tipAt(1200, 125500), ['Price 12.55', 'Bid 0 (mean)  Ask 2,000 (mean)'], '200 to 600 at 12.51 to 12.55');
  const sizes = await page.evaluate(() => [...document.querySelectorAll('#legend .chart-legend-size')].map((s) => s.textContent));
  assert.notDeepEqual(sizes, ['100', '447', '2,000'], 'the scale is over the grouped cells');
  await page.evaluate(() => window.__chart.setGroupingStep(null));
  assert.deepEqual(await tipAt(1200, 124400), ['Price 12.44', 'Bid 50,000 (mean)  Ask 0 (mean)']);
  assert.deepEqual(problems, []);
});

test('a drag pans price from the cache without a fetch; a resize fetches at the new width', async () => {
  const { page, problems } = await shown();
  const box = await page.locator('#chart').boundingBox();
  const shownWith = (await calls(page)).length;
  const before = await locate(page, 1200, 124400);
  await page.mouse.move(box.x + 300, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 300, box.y + 130, { steps: 3 });
  await page.mouse.move(box.x + 300, box.y + 150, { steps: 2 });
  await page.mouse.up();
  await settled(page);
  const after = await locate(page, 1200, 124400);
  assert.equal(after.y - before.y, 50, 'the picture moved with the pointer, by whole rows');
  assert.equal((await calls(page)).length, shownWith, 'panning needs no fetch');
  const wall = await pixels(page, [[after.x, after.y]]);
  assert.ok(close(wall[0], PALETTES[0].bid), `the wall moved along: ${wall[0]}`);
  await page.mouse.dblclick(box.x + 300, box.y + 150);
  await settled(page);
  assert.deepEqual(await locate(page, 1200, 124400), before, 'a double-click follows the mid again');

  await page.evaluate(() => {
    const canvas = document.getElementById('chart');
    canvas.style.width = '400px';
    canvas.style.height = '200px';
    window.__chart.resize();
    return window.__chart.idle();
  });
  const args = await calls(page);
  assert.deepEqual(args[args.length - 1], await wholeRange(page, 2800));
  assert.ok(args[args.length - 1].reduceTo < 400 - 60, 'the heat map is the canvas without the book and the axis');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('chart').width, document.getElementById('chart').height]), [400, 200]);
  const moved = await locate(page, 1200, 124400);
  assert.ok(close((await pixels(page, [[moved.x, moved.y]]))[0], PALETTES[0].bid), 'drawn again at the new size');
  assert.deepEqual(problems, []);
});

test('the axes read New York clock times at round intervals where their beats start, and round prices of the step in force', async () => {
  const { page, problems } = await shown();
  const box = await page.locator('#chart').boundingBox();
  const labels = () => page.evaluate(() => window.__chart.viewed().labels);
  // A label's beat: the history starts at 09:30:00.0 New York time, a beat every 100 ms.
  const beatOf = (text) => {
    const [h, m, sec = 0] = text.split(':').map(Number);
    return Math.round(((h - 9) * 3600 + (m - 30) * 60 + sec) * 10) + 1;
  };
  const spans = [
    // Five minutes on the map: a label a minute.
    { name: '5 min', zoom: 0, pattern: /^09:3[1-4]$/, every: 600 },
    // Ten seconds: a label every two seconds, with the seconds.
    { name: '10 s', zoom: -5000, pattern: /^09:34:[0-4]\d$/, every: 20 },
  ];
  for (const { name, zoom, pattern, every } of spans) {
    if (zoom) {
      await page.mouse.move(box.x + 300, box.y + 150);
      await page.mouse.wheel(0, zoom);
      await settled(page);
    }
    const { times, prices: drawn } = await labels();
    const prices = [...drawn].sort((a, b) => a.y - b.y);
    assert.ok(times.length >= 3, `${name}: ${JSON.stringify(times)}`);
    for (const { x, text } of times) {
      assert.match(text, pattern, name);
      // Where the beat of that time starts: after the beat before it, at the latest where its own is drawn.
      const before = await locate(page, beatOf(text) - 1, 125000);
      const at = await locate(page, beatOf(text), 125000);
      assert.ok(x >= before.x - 0.5 && x <= at.x + 1, `${name}: ${text} at ${x}, the beats before and of it at ${before.x}, ${at.x}`);
    }
    const beats = times.map((t) => beatOf(t.text));
    assert.ok(beats.every((b, i) => i === 0 || b - beats[i - 1] === every), `${name}: round intervals ${beats}`);
    // Prices: round multiples of the cent rows, evenly apart, falling down the axis.
    const units = prices.map((p) => Math.round(Number(p.text) * 10000));
    const step = units[0] - units[1];
    assert.ok([100, 200, 500, 1000].includes(step), `${name}: a round step, ${step}`);
    assert.ok(units.every((u, i) => u % step === 0 && (i === 0 || units[i - 1] - u === step)), `${name}: ${units}`);
    assert.ok(prices.every((p, i) => i === 0 || p.y > prices[i - 1].y));
  }
  // Grouped by five ticks, the labels are multiples of the group.
  await page.evaluate(() => window.__chart.setGroupingStep((price, side) => (side === 'bid' ? Math.floor(price / 500) * 500 : Math.ceil(price / 500) * 500)));
  await settled(page);
  const grouped = (await labels()).prices.map((p) => Math.round(Number(p.text) * 10000));
  assert.ok(grouped.length >= 2 && grouped.every((u) => u % 500 === 0), `grouped: ${grouped}`);
  assert.deepEqual(problems, []);
});

test('the price axis fits the prices that held size on view with a margin; Ctrl+wheel and a drag on the axis zoom it, a double-click fits it again', async () => {
  const cases = [
    // 12.30 to 12.69 held size all along.
    { name: 'the steady book', farAsk: false, low: 123000, high: 126900 },
    // An ask at 13.20 for 30 s within the five minutes on view widens it.
    { name: 'a far ask for 30 s', farAsk: true, low: 123000, high: 132000 },
  ];
  for (const { name, farAsk, low, high } of cases) {
    const { page, problems } = await env.open({ generate: steadyHistory, params: FIXTURE });
    if (farAsk) {
      await page.evaluate(() => {
        const columns = window.__chartBackEnd.state.columns;
        for (const c of columns) if (c.id >= 1500 && c.id < 1800) c.asks.push([132000, 300]);
        window.__chartBackEnd.setColumns(columns);
      });
    }
    await env.createChart(page);
    await page.evaluate(() => window.__chart.show());
    await settled(page);
    const viewed = () => page.evaluate(() => window.__chart.viewed());
    const fitted = await viewed();
    const row = 100;
    assert.equal(fitted.fitted, true);
    // Three to five empty rows beyond the prices that held size, and half a row of the outer rows.
    assert.ok(fitted.bottom <= low - 3.5 * row && fitted.bottom >= low - 5.5 * row, `${name}: bottom ${fitted.bottom}`);
    assert.ok(fitted.top >= high + 3.5 * row && fitted.top <= high + 5.5 * row, `${name}: top ${fitted.top}`);
    const heat = fitted.parts.heat;
    assert.ok(Math.abs(((fitted.top - fitted.bottom) / row) * fitted.rowPx - heat.h) < 1e-6, `${name}: the rows fill the map`);

    // Ctrl+wheel up over the map: taller rows about the pointer, no longer fitted; a drag down on the price
    // axis: shorter rows; a double-click on the axis: fitted as before.
    const box = await page.locator('#chart').boundingBox();
    await page.mouse.move(box.x + 200, box.y + 100);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -200);
    await page.keyboard.up('Control');
    await settled(page);
    const zoomed = await viewed();
    assert.ok(!zoomed.fitted && Math.abs(zoomed.rowPx / fitted.rowPx - 1.5625) < 0.01, `${name}: zoomed ${zoomed.rowPx} from ${fitted.rowPx}`);
    assert.equal((await calls(page)).length, 2, `${name}: zooming price needs no fetch`);
    const axisX = box.x + (fitted.parts.priceAxis.x + 20) / fitted.dpr;
    await page.mouse.move(axisX, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(axisX, box.y + 160, { steps: 4 });
    await page.mouse.up();
    await settled(page);
    const dragged = await viewed();
    assert.ok(dragged.rowPx < zoomed.rowPx * 0.7, `${name}: a drag down the axis shows more prices: ${dragged.rowPx}`);
    await page.mouse.dblclick(axisX, box.y + 100);
    await settled(page);
    const again = await viewed();
    assert.deepEqual([again.fitted, again.top, again.bottom], [true, fitted.top, fitted.bottom], name);
    assert.deepEqual(problems, []);
  }
});

test('the current book as bars beside now: a bar per level on view, in its side\'s colours, as long as its place on the colour scale', async () => {
  const { page, problems } = await shown();
  const { parts, dpr } = await page.evaluate(() => window.__chart.viewed());
  const book = parts.book;
  // The bar at a price: how many pixels from the strip's left edge differ from the strip's background.
  const bar = (price) =>
    page.evaluate(
      async ([p, b]) => {
        const y = Math.floor((await window.__chart.locate(2800, p)).y);
        const g = document.getElementById('chart').getContext('2d');
        const px = g.getImageData(b.x, y, b.w, 1).data;
        let n = 0;
        while (n < b.w && (px[n * 4] !== 0x14 || px[n * 4 + 1] !== 0x14 || px[n * 4 + 2] !== 0x14)) n++;
        return { length: n, rgb: Array.from(px.slice(0, 3)) };
      },
      [price, book],
    );
  // The newest beat rests 100 shares at the best prices up to 2,000 twenty levels out.
  const longest = await bar(123000);
  const cases = [
    { price: 124000, size: 1000, side: PALETTES[0].bid },
    { price: 124900, size: 100, side: PALETTES[0].bid },
    { price: 125900, size: 1000, side: PALETTES[0].ask },
    { price: 126900, size: 2000, side: PALETTES[0].ask },
  ];
  assert.ok(longest.length >= book.w - 3 * dpr && longest.length < book.w, `the largest level is the longest bar: ${longest.length} of ${book.w}`);
  for (const { price, size, side } of cases) {
    const got = await bar(price);
    // The scale runs from 100 to 2,000 shares, logarithmic; the shortest bar is 12 % of the longest.
    const place = Math.log(size / 100) / Math.log(2000 / 100);
    const expected = longest.length * (0.12 + 0.88 * place);
    assert.ok(Math.abs(got.length - expected) <= 1.5, `${price}: ${got.length} px for ${size} shares, ${expected} expected`);
    const own = side === PALETTES[0].bid ? 1 : 0;
    assert.ok(got.rgb[own] > got.rgb[1 - own], `${price}: in its side's hue, ${got.rgb}`);
  }
  assert.deepEqual(problems, []);
});

test('the small prints of one pixel column are one bubble of their summed size, in the colour of the side that traded more', async () => {
  // Five minutes on view, five beats a pixel: beats 2000 to 2004 end in one pixel column.
  const params = {
    ...FIXTURE,
    printEvery: 1e9,
    prints: {
      2000: [[125000, 100, 1, 0]],
      2001: [[125000, 200, -1, 0]],
      2002: [[125000, 200, -1, 0]],
      2400: [[125000, 500, -1, 0]], // one print of the same size, alone
      2600: [[125000, 3000, 1, 1]], // the largest: the legend's full circle
    },
  };
  const { page, problems } = await shown({ params });
  // The bubble's width along its row, by its colour.
  const across = async (id) => {
    const at = await locate(page, id, 125000);
    const row = await pixels(page, Array.from({ length: 41 }, (_, i) => [at.x - 20 + i, at.y]));
    return { centre: row[20], width: row.filter((p) => close(p, PALETTES[0].ask, 40)).length };
  };
  const merged = await across(2001);
  const alone = await across(2400);
  assert.ok(close(merged.centre, PALETTES[0].ask), `sold more: the ask hue, got ${merged.centre}`);
  assert.ok(Math.abs(merged.width - alone.width) <= 1, `the size of one 500-share print: ${merged.width} and ${alone.width}`);
  assert.ok(merged.width >= 5, `larger than a dot: ${merged.width}`);
  assert.deepEqual(problems, []);
});
