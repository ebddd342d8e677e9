// Render cost of one "depth-update" on the real page in Debian's chromium.
//
// Each update is delivered through the fake bridge exactly as the shell delivers it, then the page
// is left to draw one frame. Two runs of updates: "varying books", where every update is a new book
// (sizes, venues and prices all differ from the one before), and "live feed", where each update
// changes 1-3 levels of the one before, as a busy feed does (bench/page/live_feed.js). Per update it
// prints median, p95 and mean of:
//   handler + style + layout  the handler's script time (ladder, top of book, statistics;
//                             performance.now()) plus all style recalculation and layout of the
//                             frame that shows it, taken from Chromium's own counters in
//                             main-thread CPU time, so other load on the machine shifts them little;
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
const { liveFeed, ladderRows } = require('./live_feed.js');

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

    // Varying books: sizes, venues and prices change from one update to the next. The live feed's
    // updates are sent once each, in order.
    const books = Array.from({ length: 16 }, (_, k) => {
      const book = busyBook(levels, { mid: 12.5 + k * 0.01, minVenues: 2, maxVenues: 3 });
      book.update_count += k;
      return book;
    });
    const forcedCount = Math.min(updates, 200);
    const feed = liveFeed(updates + forcedCount + 2 * warmup, levels);
    await page.evaluate(([varying, live]) => {
      window.__runs = { varying: { books: varying, next: 0 }, live: { books: live, next: 0 } };
    }, [books, feed]);
    const rows = ladderRows(books[0]);
    const feedRows = feed.map(ladderRows);

    // One update of the run (none for an idle frame), then one drawn frame. Returns the handler's
    // script time and, when `forced`, the wall-clock time of handler plus a synchronous layout.
    const step = (run, forced) =>
      page.evaluate(
        ({ run, forced }) =>
          new Promise((resolve) => {
            let script = 0;
            let wall = 0;
            if (run) {
              const { books, next } = window.__runs[run];
              window.__runs[run].next = next + 1;
              const t0 = performance.now();
              window.__bridge.emit('depth-update', books[next % books.length]);
              script = performance.now() - t0;
              if (forced) void document.getElementById('book-body').getBoundingClientRect().height;
              wall = performance.now() - t0;
            }
            requestAnimationFrame(() => setTimeout(() => resolve({ script, wall }), 0));
          }),
        { run, forced },
      );

    const measure = async (count, run, forced) => {
      const costs = { work: [], total: [], wall: [] };
      for (let i = 0; i < count + warmup; i++) {
        const before = await metrics();
        const { script, wall } = await step(run, forced);
        const after = await metrics();
        if (i < warmup) continue;
        const delta = (name) => after[name] - before[name];
        costs.work.push(script + delta('RecalcStyleDuration') + delta('LayoutDuration'));
        costs.total.push(delta('TaskDuration'));
        costs.wall.push(wall);
      }
      return costs;
    };

    const idle = await measure(100, null, false);
    const busy = await measure(updates, 'varying', false);
    const forced = await measure(forcedCount, 'varying', true);
    const liveBusy = await measure(updates, 'live', false);
    const liveForced = await measure(forcedCount, 'live', true);
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

    const load = require('node:os').loadavg()[0].toFixed(1);
    console.log(
      `chromium ${page.context().browser().version()}, ${viewport.width}x${viewport.height}, ` +
        `${levels} levels a side, ${updates} updates a run${naive ? ', naive table layout' : ''}, load average ${load}`,
    );
    console.log(`varying books, 2-3 venues a level (${rows} ladder rows), every update a new book:`);
    console.log(`  handler + style + layout, per update:   ${summary(busy.work)}`);
    console.log(`  main-thread total, per update:          ${summary(busy.total)}`);
    console.log(`  handler + forced layout (wall clock):   ${summary(forced.wall)}`);
    console.log(
      `live feed, 1-3 venues a level (${Math.min(...feedRows)}-${Math.max(...feedRows)} ladder rows), ` +
        `1-3 levels changed by each update:`,
    );
    console.log(`  handler + style + layout, per update:   ${summary(liveBusy.work)}`);
    console.log(`  main-thread total, per update:          ${summary(liveBusy.total)}`);
    console.log(`  handler + forced layout (wall clock):   ${summary(liveForced.wall)}`);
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
