// The chart panel: the toolbar's Chart switch asks the back end to show or hide it, the panel sits left of
// the book while the ladder and the tape keep their widths, start-up shows it as the back end's state has
// it, and a refusal puts the switch back.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, busyBook, backEndState, connectEvents } = require('./harness');

const env = usePage();

const WIDE = { width: 1240, height: 450 }; // the 760 px window widened by the shell for the chart
const NARROW = { width: 760, height: 450 };

const stateWith = (over) => ({ get_state: { result: backEndState(over) } });

// Boxes of the parts of the screen, rounded to half pixels; null for what is not shown.
const geometry = (p) =>
  p.page.evaluate(() => {
    const box = (selector) => {
      const el = document.querySelector(selector);
      const r = el.getBoundingClientRect();
      if (el.getClientRects().length === 0) return null;
      return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 2) / 2);
    };
    const selectors = ['#chart-panel', '#chart-canvas', '#chart-legend', '#book-side', '#book-fixed-table', '#tob-area', '#book-container', '#book-body tr', '#tas-panel', '#footer'];
    return Object.fromEntries(selectors.map((s) => [s, box(s)]));
  });

// Records every call of the panel's visibility callbacks in window.__shown.
const watchVisibility = (p) =>
  p.page.evaluate(async () => {
    window.__shown = [];
    const panel = await import('./chart_panel.js');
    panel.onChartVisibility((visible) => window.__shown.push(visible));
  });

const shownCalls = (p) => p.page.evaluate(() => window.__shown);
const switchOn = (p) => p.page.isChecked('#chart-checkbox');

async function fill(p) {
  await p.emitAll(connectEvents('ABAT'));
  await p.emit('depth-update', busyBook(20, { minVenues: 2, maxVenues: 4 }));
}

test('the Chart switch sends set_chart_visible and shows the panel left of the book, the ladder and tape at their usual widths', async () => {
  // Today's layout: the 760 px window without the chart.
  const today = await env.open({ viewport: NARROW });
  await fill(today);
  const before = await geometry(today);
  assert.equal(before['#chart-panel'], null);
  await noProblems(today);

  const p = await env.open({ viewport: NARROW });
  await fill(p);
  await watchVisibility(p);
  assert.deepEqual(await shownCalls(p), [false]);
  assert.equal(await p.page.locator('#chart-checkbox').locator('xpath=..').textContent(), 'Chart');

  await p.page.click('#chart-checkbox');
  await p.page.setViewportSize(WIDE); // the shell widens the window
  await p.flush();
  assert.deepEqual(await p.calls('set_chart_visible'), [{ command: 'set_chart_visible', args: { visible: true } }]);
  assert.equal(await switchOn(p), true);
  const wide = await geometry(p);
  const [panelLeft, panelTop, panelWidth, panelHeight] = wide['#chart-panel'];
  assert.equal(panelLeft, 0);
  assert.ok(panelWidth >= 420, `panel ${panelWidth} px wide`);
  // The book side starts where the panel ends; it and the tape keep their widths and heights.
  assert.equal(wide['#book-side'][0], panelWidth);
  for (const part of ['#book-side', '#book-fixed-table', '#tob-area', '#book-container', '#book-body tr', '#tas-panel']) {
    assert.deepEqual(wide[part].slice(1), before[part].slice(1), part);
    assert.equal(wide[part][0], before[part][0] + panelWidth, part);
  }
  assert.equal(wide['#tas-panel'][0] + wide['#tas-panel'][2], 1240);
  // The panel is as tall as the book side; the legend strip and the canvas fill it.
  assert.deepEqual([panelTop, panelHeight], [wide['#book-side'][1], wide['#book-side'][3]]);
  const [legendLeft, legendTop, legendWidth, legendHeight] = wide['#chart-legend'];
  const [canvasLeft, canvasTop, canvasWidth, canvasHeight] = wide['#chart-canvas'];
  assert.deepEqual([legendLeft, legendTop, canvasLeft], [0, panelTop, 0]);
  assert.ok(legendHeight > 0 && legendHeight <= 40, `legend ${legendHeight} px high`);
  assert.equal(canvasTop, legendTop + legendHeight);
  assert.equal(canvasTop + canvasHeight, panelTop + panelHeight);
  // The panel's right border is its own; everything left of it is canvas and legend.
  assert.deepEqual([legendWidth, canvasWidth], [panelWidth - 1, panelWidth - 1]);
  assert.deepEqual(await shownCalls(p), [false, true]);

  // Hiding it, and the shell narrowing the window again, gives back today's layout exactly.
  await p.page.click('#chart-checkbox');
  await p.flush();
  assert.equal((await geometry(p))['#chart-panel'], null, 'hidden before the window narrows');
  await p.page.setViewportSize(NARROW);
  assert.deepEqual(await geometry(p), before);
  assert.deepEqual((await p.calls('set_chart_visible')).map((c) => c.args), [{ visible: true }, { visible: false }]);
  assert.deepEqual(await shownCalls(p), [false, true, false]);
  await noProblems(p);
});

test('start-up shows the panel when the back end says it is shown, without asking for it', async () => {
  const p = await env.open({ viewport: WIDE, answers: stateWith({ chart_visible: true }) });
  await fill(p);
  await watchVisibility(p);
  assert.equal(await switchOn(p), true);
  const got = await geometry(p);
  assert.deepEqual(got['#chart-panel'].slice(0, 3), [0, got['#book-side'][1], 480]);
  assert.equal(got['#book-side'][2], 520);
  assert.equal(got['#tas-panel'][2], 240);
  assert.deepEqual(await p.calls('set_chart_visible'), []);
  assert.deepEqual(await shownCalls(p), [true]);
  await noProblems(p);
});

test('the chart takes the width the book and tape leave; the splitter moves it, and the width is kept', async () => {
  const BIG = { width: 1600, height: 900 };
  const p = await env.open({ viewport: BIG, answers: stateWith({ chart_visible: true }) });
  await fill(p);
  let got = await geometry(p);
  assert.deepEqual([got['#chart-panel'][2], got['#book-side'][2], got['#tas-panel'][2]], [840, 520, 240]);
  assert.equal(got['#chart-panel'][3], got['#book-side'][3], 'the chart is as tall as the book side');
  const canvasPixels = () => p.page.evaluate(() => {
    const c = document.getElementById('chart-canvas');
    return [c.width, c.height, c.clientWidth, c.clientHeight];
  });

  // A drag of 100 px to the left: the book side 100 px wider, the chart narrower, kept once let go.
  const grip = await p.page.locator('#chart-splitter').boundingBox();
  const cases = [
    { dx: -100, book: 620 },
    { dx: -5000, book: 1600 - 240 - 240 }, // the chart keeps its least width
    { dx: 5000, book: 260 }, // the book side keeps its least width
  ];
  for (const { dx, book } of cases) {
    const at = (await p.page.locator('#chart-splitter').boundingBox()).x + grip.width / 2;
    await p.page.mouse.move(at, grip.y + 200);
    await p.page.mouse.down();
    await p.page.mouse.move(at + dx / 2, grip.y + 200, { steps: 3 });
    await p.page.mouse.move(at + dx, grip.y + 200, { steps: 3 });
    await p.page.mouse.up();
    await p.flush();
    got = await geometry(p);
    assert.equal(got['#book-side'][2], book, `a drag of ${dx} px`);
    assert.equal(got['#chart-panel'][2] + book + 240, 1600);
    const calls = await p.calls('set_book_width');
    assert.deepEqual(calls[calls.length - 1].args, { width: book });
    const [w, h, cw, ch] = await canvasPixels();
    assert.deepEqual([w, h], [cw, ch], 'the canvas draws at its new size');
  }
  await noProblems(p);

  // Start-up places the splitter where it was kept; at the window's first size the chart then gets the rest.
  const again = await env.open({ viewport: WIDE, answers: stateWith({ chart_visible: true, book_width: 400 }) });
  await fill(again);
  got = await geometry(again);
  assert.deepEqual([got['#chart-panel'][2], got['#book-side'][2]], [600, 400]);
  await noProblems(again);
});

test('a refused set_chart_visible shows the error and puts the switch and the panel back', async () => {
  for (const startShown of [false, true]) {
    const p = await env.open({
      viewport: startShown ? WIDE : NARROW,
      answers: { ...stateWith({ chart_visible: startShown }), set_chart_visible: { error: 'no chart without a window' } },
    });
    await watchVisibility(p);
    await p.page.click('#chart-checkbox');
    await p.flush();
    assert.deepEqual(await p.calls('set_chart_visible'), [{ command: 'set_chart_visible', args: { visible: !startShown } }]);
    assert.equal(await switchOn(p), startShown, `started ${startShown ? 'shown' : 'hidden'}`);
    assert.equal(await p.page.isVisible('#chart-panel'), startShown);
    assert.equal(await p.text('#status-text'), 'Error: no chart without a window');
    // Hiding takes effect at once, so a refused hide shows the panel again.
    assert.deepEqual(await shownCalls(p), startShown ? [true, false, true] : [false]);
    await noProblems(p);
  }
});

test('the toolbar keeps one line with "Disconnected" whole from 752 px up, and wraps below', async () => {
  for (const [width, oneLine] of [[760, true], [752, true], [751, false], [500, false]]) {
    const p = await env.open({ viewport: { width, height: 450 } });
    const got = await p.page.evaluate(() => {
      const status = document.getElementById('status-text');
      const tops = [...document.getElementById('toolbar').children].filter((e) => !e.classList.contains('spacer')).map((e) => e.getBoundingClientRect());
      return {
        text: status.textContent,
        whole: status.scrollWidth <= status.clientWidth,
        lines: new Set(tops.map((r) => Math.round(r.top + r.height / 2))).size,
        right: Math.max(...tops.map((r) => r.right)),
      };
    });
    assert.deepEqual(got.text, 'Disconnected');
    assert.equal(got.whole, true, `width ${width}`);
    assert.equal(got.lines === 1, oneLine, `width ${width}: ${got.lines} lines`);
    assert.ok(got.right <= width, `width ${width}`);
    await noProblems(p);
  }
});

test('"chart-idle" reaches the chart: the beats it covers are drawn as the last column, without another fetch', async () => {
  // A still book of 100 beats, 10 levels a side around 12.49 × 12.50.
  const column = (id) => ({
    id,
    time: Date.UTC(2025, 0, 2, 14, 30) + 100 * (id - 1),
    span: 1,
    bids: Array.from({ length: 10 }, (_, i) => [124900 - 100 * i, 100 * (i + 1)]),
    asks: Array.from({ length: 10 }, (_, i) => [125000 + 100 * i, 100 * (i + 1)]),
    best_bid: 124900,
    best_ask: 125000,
    vwap: 124950,
    band: null,
    prints: [],
  });
  const columns = Array.from({ length: 100 }, (_, i) => column(i + 1));
  const reply = { beat_ms: 100, newest: 100, newest_column: columns[99], columns };
  const p = await env.open({
    viewport: WIDE,
    answers: { ...stateWith({ chart_visible: true }), get_chart_history: { result: reply } },
  });
  // Pixels in the bid's hue on the chart's canvas, once the drawing has had a few frames.
  const bidPixels = () =>
    p.page.evaluate(async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(r));
      const c = document.getElementById('chart-canvas');
      // The heat map alone, without the current book's bars beside it.
      const w = Number(c.dataset.heatWidth);
      const px = c.getContext('2d').getImageData(0, 0, w, c.height).data;
      let n = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 1] > px[i] + 60) n++;
      return n;
    });
  await p.page.waitForFunction(() => window.__bridge.callsOf('get_chart_history').length === 1);
  const before = await bidPixels();
  assert.ok(before > 100, `the history is drawn: ${before} bid pixels`);
  await p.emit('chart-idle', { id: 300 });
  const after = await bidPixels();
  // 200 beats more of the same book: three times the width, give or take a pixel column.
  assert.ok(after > 2.5 * before && after < 3.5 * before, `${before} bid pixels before the notice, ${after} after`);
  assert.equal((await p.calls('get_chart_history')).length, 1);
  await noProblems(p);
});
