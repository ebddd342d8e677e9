// Render cost of one "depth-update" on the real page in Debian's chromium.
//
// Each update is delivered through the fake bridge exactly as the shell delivers it, then the page
// is left to draw one frame. Per update it prints median, p95 and mean of:
//   handler + style + layout  the handler's script time (ladder rebuilt in a fragment and swapped
//                             in, top of book, statistics; performance.now()) plus all style
//                             recalculation and layout of the frame that shows it, taken from
//                             Chromium's own counters in main-thread CPU time, so other load on
//                             the machine shifts them little;
//   main-thread total         everything the page's thread did for the update (adds paint,
//                             compositing and the bridge's own call);
//   handler + forced layout   handler and a synchronous layout, wall clock (the usual quick measure;
//                             it does not see the rows laid out later in the frame).
// --naive lays the ladder out as a plain table with no containment and every row drawn, for comparison.
//
//   node bench/page/render_cost.js [--updates 300] [--levels 50] [--width 760 --height 450] [--naive]
'use strict';

const path = require('node:path');

const { setup, busyBook } = require(path.resolve(__dirname, '../../tests/page/harness.js'));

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

async function main() {
  const updates = option('updates', 300);
  const levels = option('levels', 50);
  const warmup = 20;
  const viewport = { width: option('width', 760), height: option('height', 450) };
  const env = await setup();
  try {
    const { page } = await env.open({ viewport });
    const naive = process.argv.includes('--naive');
    if (naive) {
      await page.addStyleTag({
        content: `#book-table { display: table; } #book-table colgroup { display: table-column-group; }
          #book-body { display: table-row-group; padding: 0 !important; } #book-body tr { display: table-row !important; }
          #book-body td { display: table-cell; } #book-container { contain: none; }`,
      });
    }
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const metrics = async () => {
      const { metrics: list } = await cdp.send('Performance.getMetrics');
      return Object.fromEntries(list.map((m) => [m.name, m.value * 1000]));
    };

    // Varying books: sizes, venues and prices change from one update to the next, as on a live feed.
    const books = Array.from({ length: 16 }, (_, k) => {
      const book = busyBook(levels, { mid: 12.5 + k * 0.01, minVenues: 2, maxVenues: 3 });
      book.update_count += k;
      return book;
    });
    await page.evaluate((list) => {
      window.__books = list;
    }, books);
    const rows = books[0].bids.reduce((n, l, i) => n + Math.max(l.exchanges.length, books[0].asks[i].exchanges.length), 0);

    // One update, then one drawn frame. Returns the handler's script time and, when `forced`,
    // the wall-clock time of handler plus a synchronous layout.
    const step = (i, emit, forced) =>
      page.evaluate(
        ({ i, emit, forced }) =>
          new Promise((resolve) => {
            let script = 0;
            let wall = 0;
            if (emit) {
              const t0 = performance.now();
              window.__bridge.emit('depth-update', window.__books[i % window.__books.length]);
              script = performance.now() - t0;
              if (forced) void document.getElementById('book-body').getBoundingClientRect().height;
              wall = performance.now() - t0;
            }
            requestAnimationFrame(() => setTimeout(() => resolve({ script, wall }), 0));
          }),
        { i, emit, forced },
      );

    const measure = async (count, emit, forced) => {
      const costs = { work: [], total: [], wall: [] };
      for (let i = 0; i < count + warmup; i++) {
        const before = await metrics();
        const { script, wall } = await step(i, emit, forced);
        const after = await metrics();
        if (i < warmup) continue;
        const delta = (name) => after[name] - before[name];
        costs.work.push(script + delta('RecalcStyleDuration') + delta('LayoutDuration'));
        costs.total.push(delta('TaskDuration'));
        costs.wall.push(wall);
      }
      return costs;
    };

    const idle = await measure(100, false, false);
    const busy = await measure(updates, true, false);
    const forced = await measure(Math.min(updates, 200), true, true);
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

    const load = require('node:os').loadavg()[0].toFixed(1);
    console.log(
      `chromium ${page.context().browser().version()}, ${viewport.width}x${viewport.height}, ` +
        `${levels} levels a side with 2-3 venues (${rows} ladder rows), ${updates} updates` +
        `${naive ? ', naive table layout' : ''}, load average ${load}`,
    );
    console.log(`handler + style + layout, per update:   ${summary(busy.work)}`);
    console.log(`main-thread total, per update:          ${summary(busy.total)}`);
    console.log(`handler + forced layout (wall clock):   ${summary(forced.wall)}`);
    console.log(
      `(an idle frame without an update: style + layout ${median(idle.work).toFixed(2)} ms, ` +
        `main-thread total ${median(idle.total).toFixed(2)} ms; included above)`,
    );
  } finally {
    await env.teardown();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
