// Cost of the chart's drawing in Debian's chromium (software canvas, as WebKitGTK draws on the CPU).
//
// A 1200 × 600 canvas, 30 minutes of history (18,000 beats, 50 levels a side, a book whose sizes persist and
// change a few levels a beat, prints most beats) from a fake back end that reduces it to the canvas's width
// as get_chart_history does. Prints:
//   full redraw          the chart's own drawing time of a whole canvas (script, image data, labels), and
//                        the page's main-thread time per redraw from Chromium's counters (adds compositing);
//   live column          per "chart-column" at 30 min, 5 min and 10 s on the canvas: the drawing time of a
//                        strip, how many columns needed a full redraw and why (a jump back, a print larger
//                        than the circles' measure, the mid leaving the middle, the colour scale easing), the
//                        mean drawing time over all columns, the mean damaged width, and the main-thread time
//                        per column;
//   the loop alone       the main-thread time per column of the same loop with the chart hidden (the
//                        measuring's own cost, to subtract).
//
//   node bench/page/chart_redraw.js [--redraws 30] [--columns 300] [--width 1200 --height 600]
'use strict';

const path = require('node:path');

const { chartEnv } = require(path.resolve(__dirname, '../../tests/page/chart_page.js'));

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return `median ${at(50).toFixed(2)} ms   p95 ${at(95).toFixed(2)} ms   mean ${mean.toFixed(2)} ms`;
}

// A market of `count` beats, made in the page: a mid that moves a tick now and then, `levels` levels a side
// whose sizes persist (a few change each beat, some prices hold walls), 0-3 prints a beat, a band ±5 %, and the
// order flow the back end keeps per beat: traded by side, stacked and pulled where a size changed, now and then
// printed beyond the size showing, the delta with a reset every 10 minutes.
function marketHistory({ count, levels, t0, seed }) {
  let a = seed >>> 0;
  const rnd = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const tick = 100;
  let bid = 1523400;
  const sizes = new Map();
  // The beat's order flow by price and side: [price, side, traded, stacked, pulled, hidden, beyond].
  let flow = new Map();
  const flowAt = (price, side) => {
    const key = price * 2 + side;
    if (!flow.has(key)) flow.set(key, [price, side, 0, 0, 0, 0, 0]);
    return flow.get(key);
  };
  const sizeAt = (price, side) => {
    const had = sizes.get(price);
    if (had === undefined || rnd() < 0.03) {
      const size = Math.round(100 * Math.exp(rnd() * 3)) * ((price / tick) % 37 === 0 ? 20 : 1);
      sizes.set(price, size);
      if (had !== undefined && size !== had) flowAt(price, side)[size > had ? 3 : 4] += Math.abs(size - had);
    }
    return sizes.get(price);
  };
  let cvd = 0;
  let last = bid;
  let turnover = 0;
  let volume = 0;
  const band = { up: Math.round((bid * 1.05) / tick) * tick, down: Math.round((bid * 0.95) / tick) * tick };
  const columns = [];
  for (let id = 1; id <= count; id++) {
    if (rnd() < 0.02) bid += (rnd() < 0.5 ? -1 : 1) * tick;
    const ask = bid + tick;
    const prints = [];
    flow = new Map();
    const n = rnd() < 0.6 ? 1 + Math.floor(rnd() * 3) : 0;
    for (let k = 0; k < n; k++) {
      const price = rnd() < 0.5 ? bid : ask;
      const size = 100 * Math.ceil(Math.exp(rnd() * 4));
      prints.push([price, size, Math.sign(price - last), size >= 3000 ? 1 : 0]);
      const traded = flowAt(price, price === ask ? 1 : 0);
      traded[2] += size;
      if (rnd() < 0.05) traded[6] += Math.round(size / 2); // printed beyond the size showing
      cvd += price === ask ? size : -size;
      last = price;
      turnover += price * size;
      volume += size;
    }
    const bids = Array.from({ length: levels }, (_, i) => [bid - i * tick, sizeAt(bid - i * tick, 0)]);
    const asks = Array.from({ length: levels }, (_, i) => [ask + i * tick, sizeAt(ask + i * tick, 1)]);
    const reset = id % 6000 === 0; // the user's reset of the delta, now and then
    if (reset) cvd = 0;
    columns.push({
      id,
      time: t0 + (id - 1) * 100,
      span: 1,
      bids,
      asks,
      best_bid: bid,
      best_ask: ask,
      vwap: volume ? Math.round(turnover / volume) : null,
      band,
      prints,
      flow: [...flow.values()].sort((x, y) => x[0] - y[0] || x[1] - y[1]),
      cvd,
      cvd_reset: reset,
    });
  }
  return columns;
}

// How many draws had each reason: "jump 23, print 4".
function reasons(draws) {
  const counts = new Map();
  for (const d of draws) counts.set(d.reason, (counts.get(d.reason) || 0) + 1);
  return [...counts].map(([r, n]) => `${r} ${n}`).join(', ') || 'none';
}

async function main() {
  const redraws = option('redraws', 30);
  const liveCount = option('columns', 300);
  const width = option('width', 1200);
  const height = option('height', 600);
  const kept = 18000;
  const env = await chartEnv();
  try {
    const { page, problems } = await env.open({
      width,
      height,
      generate: marketHistory,
      params: { count: kept + 3 * liveCount, levels: 50, t0: Date.UTC(2025, 0, 2, 14, 30), seed: 11 },
    });
    await page.evaluate((n) => {
      const all = window.__chartBackEnd.state.columns;
      window.__chartBackEnd.setColumns(all.slice(0, n));
      window.__live = all.slice(n);
      window.__chartBackEnd.state.copy = false;
    }, kept);
    await env.createChart(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const taskMs = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
    };
    const box = await page.locator('#chart').boundingBox();
    await page.evaluate(() => {
      window.__chart.show();
      return window.__chart.idle();
    });

    // Zoomed out to all 30 minutes.
    await page.mouse.move(box.x + width / 2, box.y + height / 2);
    await page.mouse.wheel(0, 5000);
    await page.evaluate(() => window.__chart.idle());
    await page.mouse.move(0, 0);
    const calls = await page.evaluate(() => window.__chartBackEnd.state.calls.map((c) => c.args));
    const reply = await page.evaluate((args) => window.__chartBackEnd.invoke('get_chart_history', args).then((r) => r.columns.length), calls[calls.length - 1]);
    console.log(`canvas ${width} x ${height}, ${kept} beats of history, 50 levels a side; the 30-minute view asked for ${JSON.stringify(calls[calls.length - 1])} and drew ${reply} columns`);

    // Full redraws from the cache (the palette switched back and forth: no fetch, the whole canvas).
    await page.evaluate(() => {
      window.__draws = [];
    });
    const before = await taskMs();
    for (let i = 0; i < redraws; i++) {
      await page.evaluate((on) => {
        window.__chart.setColourBlind(on);
        return window.__chart.idle();
      }, i % 2 === 0);
    }
    const fullTask = ((await taskMs()) - before) / redraws;
    const fulls = await page.evaluate(() => window.__draws.filter((d) => d.full).map((d) => d.ms));
    console.log(`full redraw, 30 min on the canvas (${fulls.length}):  drawing ${summary(fulls)}   main thread ${fullTask.toFixed(2)} ms a redraw`);

    // Live columns at three zooms, each column followed by its frame.
    const zooms = [
      { name: '30 min', wheel: 0 },
      { name: '5 min', dblclick: true },
      { name: '10 s', wheel: -5000 },
    ];
    let next = 0;
    for (const zoom of zooms) {
      if (zoom.dblclick) await page.mouse.dblclick(box.x + width / 2, box.y + height / 2);
      else if (zoom.wheel) {
        await page.mouse.move(box.x + width / 2, box.y + height / 2);
        await page.mouse.wheel(0, zoom.wheel);
      }
      await page.mouse.move(0, 0);
      await page.evaluate(() => window.__chart.idle());
      await page.evaluate(() => {
        window.__draws = [];
      });
      const start = await taskMs();
      for (let k = 0; k < liveCount; k += 10) {
        await page.evaluate(
          async ([from, to]) => {
            for (let i = from; i < to; i++) {
              const c = window.__live[i];
              window.__chartBackEnd.push(c);
              window.__chart.addColumn(c);
              await window.__chart.idle();
            }
          },
          [next + k, next + Math.min(liveCount, k + 10)],
        );
      }
      next += liveCount;
      const perColumn = ((await taskMs()) - start) / liveCount;
      const draws = await page.evaluate(() => window.__draws);
      const strips = draws.filter((d) => !d.full);
      const full = draws.filter((d) => d.full);
      const all = draws.reduce((n, d) => n + d.ms, 0) / liveCount;
      const damaged = draws.reduce((n, d) => n + (d.x1 - d.x0), 0) / liveCount;
      console.log(
        `live column, ${zoom.name} on the canvas (${liveCount}):  strip ${summary(strips.map((d) => d.ms))}, ` +
          `${full.length} full redraws (${reasons(full)}${full.length ? ', ' + (full.reduce((n, d) => n + d.ms, 0) / full.length).toFixed(1) + ' ms each' : ''}), all drawing ${all.toFixed(2)} ms a column, ${damaged.toFixed(1)} px of ${width} damaged a column, ` +
          `main thread ${perColumn.toFixed(2)} ms a column`,
      );
    }
    // The same loop with the chart hidden: what the measuring itself costs the main thread.
    await page.evaluate(() => window.__chart.hide());
    const start = await taskMs();
    for (let k = 0; k < liveCount; k += 10) {
      await page.evaluate(async ([from, to]) => {
        for (let i = from; i < to; i++) {
          window.__chart.addColumn(window.__live[i]);
          await new Promise((done) => requestAnimationFrame(() => done()));
        }
      }, [next + k - liveCount, next + Math.min(liveCount, k + 10) - liveCount]);
    }
    console.log(`the loop alone, chart hidden (${liveCount}):  main thread ${(((await taskMs()) - start) / liveCount).toFixed(2)} ms a column`);
    if (problems.length) console.log('page problems:', problems);
  } finally {
    await env.teardown();
  }
}

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = { marketHistory };
