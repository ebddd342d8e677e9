// Cost of the chart's drawing in the application's own WebKitGTK view (which draws on the CPU), driven through
// WebKitWebDriver as bench/page/render_cost_webkit.js does: the test build `quillmark-automation` (path from
// --binary or QUILLMARK_AUTOMATION) with its embedded page. The page's own bridge is frozen and its back end has
// no history, so a second chart is made from the page's own modules (import of ./chart/chart.js) on a canvas of
// --width × --height CSS pixels in a fixed container over the page, with an invoke that answers
// get_chart_history from 30 minutes of generated history (bench/page/chart_redraw.js's market, 18,000 beats
// of 100 ms, 50 levels a side, made in the page) as the contract says, the reply handed over as JSON text and
// parsed the way the shell's bridge does. Prints:
//   the reply            its size in bytes, reduced to the canvas's width and whole;
//   full redraw          30 minutes on the canvas, the chart hidden and shown again: show() to idle() (the
//                        fetch, the parse, laying the columns out, the wait for the animation frame, the
//                        drawing), the parse and the drawing alone, and the rendering of that frame after it
//                        (the rAF to the task after it, minus an idle frame's), which adds painting;
//   live column          one "chart-column" a beat at the default 5-minute view: the drawing time per column
//                        (strips alone, and all drawing with the full redraws), how many columns needed a full
//                        redraw and why, and the rendering of the frame after each;
//   quiet seconds        the book standing still after that: one "chart-idle" for ten repeating beats, as the
//                        back end sends a quiet feed's, with the drawing and damage per notice.
// Wall clock with WebKit's performance.now(), which is coarse (its step is printed: a strip's median of 1 ms is
// one step; means over many spans are fairer). Starts its own Xvfb when DISPLAY is not set.
//
//   node bench/page/chart_redraw_webkit.js [--binary build/release/app/shell/quillmark-automation]
//        [--redraws 20] [--columns 375] [--quiet 60] [--width 1200 --height 600]
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const { installChartBackEnd } = require(path.resolve(__dirname, '../../tests/page/chart_page.js'));
const { marketHistory } = require('./chart_redraw.js');

const DEFAULT_BINARY = path.resolve(__dirname, '../../build/release/app/shell/quillmark-automation');
const KEPT = 18000; // 30 minutes of beats, all the back end keeps

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

function summary(values) {
  if (values.length === 0) return 'none';
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return `median ${at(50).toFixed(2)} ms   p95 ${at(95).toFixed(2)} ms   mean ${mean.toFixed(2)} ms`;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// One figure, its label padded so that the figures line up.
const line = (label, text) => console.log(`  ${label.padEnd(41)} ${text}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How many draws had each reason: "jump 1, print 4".
function reasons(draws) {
  const counts = new Map();
  for (const d of draws) counts.set(d.reason, (counts.get(d.reason) || 0) + 1);
  return [...counts].map(([r, n]) => `${r} ${n}`).join(', ') || 'none';
}

async function webdriver(base, method, route, body) {
  const res = await fetch(base + route, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
  return json.value;
}

// Run in the page (the automation's scripts are not bound by the page's content-security policy): the fake
// back end with the history, the container, canvas and legend, and the chart on them as window.__bench.
const SETUP = `
  const [params, kept, width, height, done] = arguments;
  (async () => {
    const problems = [];
    window.addEventListener('error', (e) => problems.push(String(e.message)));
    window.addEventListener('unhandledrejection', (e) => problems.push('rejection: ' + String(e.reason)));
    const marketHistory = ${marketHistory};
    (${installChartBackEnd})();
    const backEnd = window.__chartBackEnd;
    const t0 = performance.now();
    const all = marketHistory(params);
    backEnd.setColumns(all.slice(0, kept));
    backEnd.state.copy = false;
    const generated = performance.now() - t0;

    // As the shell's bridge: the reply arrives later as JSON text ({ok, value}) and is parsed in the page.
    const texts = new WeakMap();
    const parses = [];
    const invoke = (command, args) => {
      let text;
      return backEnd.invoke(command, args).then((reply) => {
        text = texts.get(reply);
        if (text === undefined) texts.set(reply, (text = JSON.stringify({ ok: true, value: reply })));
        return new Promise((resolve) => setTimeout(resolve, 0));
      }).then(() => {
        const start = performance.now();
        const outcome = JSON.parse(text);
        const end = performance.now();
        parses.push({ ms: end - start, end, bytes: text.length, columns: outcome.value.columns.length });
        return outcome.value;
      });
    };

    const box = document.createElement('div');
    Object.assign(box.style, { position: 'fixed', left: '0', top: '0', zIndex: '1000', padding: '4px', background: '#0e0e0e' });
    const canvas = document.createElement('canvas');
    Object.assign(canvas.style, { display: 'block', width: width + 'px', height: height + 'px' });
    const legend = document.createElement('div');
    box.append(canvas, legend);
    document.body.appendChild(box);

    const { createChart } = await import('./chart/chart.js');
    const draws = [];
    const chart = createChart({
      canvas,
      legend,
      invoke,
      onDrawn: (d) => draws.push({ ...d, end: performance.now() }),
    });
    window.__bench = { chart, canvas, draws, parses, problems, live: all.slice(kept), backEnd };

    // The step of performance.now(): the smallest change seen while spinning.
    let step = Infinity;
    for (let i = 0, last = performance.now(); i < 2e6 && step > 0.001; i++) {
      const now = performance.now();
      if (now !== last) step = Math.min(step, now - last);
      last = now;
    }
    const whole = JSON.stringify({ ok: true, value: { beat_ms: 100, newest: kept, columns: backEnd.state.columns } }).length;
    done({ generated, whole, step, size: [innerWidth, innerHeight], ua: navigator.userAgent, dpr: devicePixelRatio });
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

// Shared by the measuring scripts: the rendering of a frame (rAF to the task after it).
const FRAME = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => { const t = performance.now(); setTimeout(() => r(performance.now() - t), 0); }));
  const afterTask = () => new Promise((r) => setTimeout(r, 0));`;

// Idle frames, the chart shown at the default view, then zoomed out to all 30 minutes.
const ZOOM_OUT = `
  const done = arguments[0];
  ${FRAME}
  (async () => {
    const { chart, canvas, backEnd } = window.__bench;
    const idle = [];
    for (let i = 0; i < 60; i++) idle.push(await frame());
    chart.show();
    await chart.idle();
    canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: 5000, deltaMode: 0, cancelable: true, bubbles: true }));
    await chart.idle();
    const calls = backEnd.state.calls;
    done({ idle, asked: calls[calls.length - 1].args });
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

// Full redraws: hidden and shown again, each a fetch, a parse and a drawing of the whole canvas.
const REDRAWS = `
  const [redraws, done] = arguments;
  ${FRAME}
  (async () => {
    const { chart, draws, parses } = window.__bench;
    const runs = [];
    for (let i = 0; i < redraws + 2; i++) {
      chart.hide();
      await frame();
      draws.length = 0;
      parses.length = 0;
      const t0 = performance.now();
      chart.show();
      await chart.idle();
      const t1 = performance.now();
      await afterTask();
      const t2 = performance.now();
      const full = draws.filter((d) => d.full);
      const parse = parses[parses.length - 1];
      // The first two warm up and are not counted.
      if (i >= 2) {
        runs.push({
          total: t1 - t0,
          render: t2 - t1,
          parse: parse.ms,
          toParsed: parse.end - t0,
          draw: full.reduce((n, d) => n + d.ms, 0),
          toDrawing: full.length ? full[0].end - full[0].ms - parse.end : NaN,
          fulls: full.length,
          fetches: parses.length,
          bytes: parse.bytes,
          columns: parse.columns,
        });
      }
    }
    done(runs);
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

// Back to the default view (a double-click), then one live column a beat, each followed by its frame.
const LIVE = `
  const [count, done] = arguments;
  ${FRAME}
  (async () => {
    const { chart, canvas, draws, live, backEnd } = window.__bench;
    canvas.dispatchEvent(new MouseEvent('dblclick', { cancelable: true, bubbles: true }));
    await chart.idle();
    const columns = [];
    for (let i = 0; i < count; i++) {
      draws.length = 0;
      const c = live[i];
      backEnd.push(c);
      chart.addColumn(c);
      await chart.idle();
      const t1 = performance.now();
      await afterTask();
      columns.push({ draws: draws.map(({ full, reason, x0, x1, ms }) => ({ full, reason, x0, x1, ms })), render: performance.now() - t1 });
    }
    done({ columns, asked: backEnd.state.calls[backEnd.state.calls.length - 1].args });
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

// After the live columns: `count` quiet seconds, each ten beats that repeat the last column (kept by the back
// end, not sent) and one "chart-idle" notice for them, each followed by its frame.
const QUIET = `
  const [count, done] = arguments;
  ${FRAME}
  (async () => {
    const { chart, draws, backEnd } = window.__bench;
    const seconds = [];
    for (let i = 0; i < count; i++) {
      const last = backEnd.state.columns[backEnd.state.columns.length - 1];
      for (let k = 1; k <= 10; k++) backEnd.push({ ...last, id: last.id + k, time: last.time + 100 * k, prints: [] });
      draws.length = 0;
      chart.addIdle({ id: last.id + 10 });
      await chart.idle();
      const t1 = performance.now();
      await afterTask();
      seconds.push({ draws: draws.map(({ full, reason, x0, x1, ms }) => ({ full, reason, x0, x1, ms })), render: performance.now() - t1 });
    }
    done({ seconds });
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

async function main() {
  const redraws = Number(option('redraws', 20));
  const liveCount = Number(option('columns', 375));
  const quietCount = Number(option('quiet', 60));
  const width = Number(option('width', 1200));
  const height = Number(option('height', 600));
  const binary = path.resolve(option('binary', process.env.QUILLMARK_AUTOMATION || DEFAULT_BINARY));
  if (!fs.existsSync(binary)) throw new Error(`no ${binary}: build the target quillmark-automation, or give --binary`);
  const children = [];
  let home = null;
  try {
    // The application reads no saved settings from a fresh home.
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-bench-'));
    const env = { ...process.env, HOME: home, NO_COLOR: '1' };
    if (!env.DISPLAY) {
      // Large enough for the window to grow around the canvas.
      env.DISPLAY = ':' + (150 + (process.pid % 50));
      children.push(spawn('Xvfb', [env.DISPLAY, '-screen', '0', `${Math.max(1280, width + 400)}x${Math.max(800, height + 400)}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' }));
      await sleep(1000);
    }
    const port = 4500 + (process.pid % 1000);
    children.push(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' }));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 50; i++) {
      try {
        await webdriver(base, 'GET', '/status');
        break;
      } catch {
        await sleep(100);
      }
    }
    const session = await webdriver(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    const sid = `/session/${session.sessionId}`;
    const run = async (script, args = []) => {
      const value = await webdriver(base, 'POST', `${sid}/execute/async`, { script, args });
      if (value && value.error) throw new Error('in the page: ' + value.error);
      return value;
    };
    // Generating the history and the runs take longer than WebDriver's default script timeout of 30 s.
    await webdriver(base, 'POST', `${sid}/timeouts`, { script: 600000 });
    try {
      await run('const done = arguments[0]; (function wait() { window.__quillmark_deliver ? done() : setTimeout(wait, 20); })()');
      // Grow the window until its page area holds the canvas, so that all of it is painted.
      for (let i = 0; i < 3; i++) {
        const inner = await run('arguments[0]([innerWidth, innerHeight])');
        const needW = width + 8;
        const needH = height + 60;
        if (inner[0] >= needW && inner[1] >= needH) break;
        const rect = await webdriver(base, 'GET', `${sid}/window/rect`);
        await webdriver(base, 'POST', `${sid}/window/rect`, {
          width: rect.width + Math.max(0, needW - inner[0]),
          height: rect.height + Math.max(0, needH - inner[1]),
        });
        await sleep(300);
      }

      const params = { count: KEPT + liveCount, levels: 50, t0: Date.UTC(2025, 0, 2, 14, 30), seed: 11 };
      const setup = await run(SETUP, [params, KEPT, width, height]);
      console.log(
        `WebKitGTK quillmark view (${/AppleWebKit\/[\d.]+/.exec(setup.ua)?.[0] ?? setup.ua}), page ${setup.size.join('x')} at ${setup.dpr}x, ` +
          `canvas ${width} x ${height}, ${KEPT} beats of history, 50 levels a side (made in ${(setup.generated / 1000).toFixed(1)} s), ` +
          `load average ${os.loadavg()[0].toFixed(1)}, binary ${path.relative(process.cwd(), binary) || binary}`,
      );
      console.log(`performance.now() steps by ${setup.step.toFixed(3)} ms (WebKit coarsens it): short spans below are that coarse`);

      const zoom = await run(ZOOM_OUT);
      const idleMedian = median(zoom.idle);
      const runs = await run(REDRAWS, [redraws]);
      const first = runs[0];
      console.log(
        `the 30-minute view asked for ${JSON.stringify(zoom.asked)}: a reply of ${first.columns} columns, ${first.bytes.toLocaleString('en')} bytes of JSON ` +
          `(unreduced, all 30 minutes: ${setup.whole.toLocaleString('en')} bytes)`,
      );
      const odd = runs.filter((r) => r.fulls !== 1 || r.fetches !== 1).length;
      console.log(`full redraw, 30 min on the canvas, hidden and shown again (${runs.length}${odd ? `, ${odd} with more than one fetch or drawing` : ''}):`);
      line('show() to idle():', summary(runs.map((r) => r.total)));
      line('show() to the reply parsed:', summary(runs.map((r) => r.toParsed)));
      line('JSON.parse of the reply alone:', summary(runs.map((r) => r.parse)));
      line("the reply parsed to the drawing's start:", summary(runs.map((r) => r.toDrawing)) + '   (laying the columns out, waiting for the frame)');
      line('the drawing alone (onDrawn):', summary(runs.map((r) => r.draw)));
      line("that frame's rendering, idle frame off:", summary(runs.map((r) => Math.max(0, r.render - idleMedian))));
      line('show() to the frame rendered:', summary(runs.map((r) => r.total + Math.max(0, r.render - idleMedian))));

      const live = await run(LIVE, [liveCount]);
      const draws = live.columns.flatMap((c) => c.draws);
      const strips = draws.filter((d) => !d.full);
      const full = draws.filter((d) => d.full);
      const perColumn = live.columns.map((c) => c.draws.reduce((n, d) => n + d.ms, 0));
      const damaged = draws.reduce((n, d) => n + (d.x1 - d.x0), 0) / live.columns.length;
      const withFull = live.columns.filter((c) => c.draws.some((d) => d.full)).length;
      console.log(`live column, 5 min on the canvas (the view asked for ${JSON.stringify(live.asked)}), ${live.columns.length} columns, one a beat:`);
      line(`a strip's drawing (${strips.length}):`, summary(strips.map((d) => d.ms)));
      line(
        'columns needing a full redraw:',
        `${withFull} (${reasons(full)}${full.length ? ', ' + (full.reduce((n, d) => n + d.ms, 0) / full.length).toFixed(1) + ' ms each' : ''})`,
      );
      line('all drawing per column:', `${summary(perColumn)}   ${damaged.toFixed(1)} px of ${width} damaged a column`);
      line("the frame's rendering, idle frame off:", summary(live.columns.map((c) => Math.max(0, c.render - idleMedian))));
      const quiet = await run(QUIET, [quietCount]);
      const quietDraws = quiet.seconds.flatMap((c) => c.draws);
      const quietFull = quietDraws.filter((d) => d.full);
      console.log(`quiet seconds, 5 min on the canvas, ${quiet.seconds.length} of them: one "chart-idle" for 10 repeating beats each:`);
      line('all drawing per notice:', `${summary(quiet.seconds.map((c) => c.draws.reduce((n, d) => n + d.ms, 0)))}   ` +
        `${(quietDraws.reduce((n, d) => n + (d.x1 - d.x0), 0) / quiet.seconds.length).toFixed(1)} px of ${width} damaged a notice`);
      line('notices needing a full redraw:', `${quiet.seconds.filter((c) => c.draws.some((d) => d.full)).length} (${reasons(quietFull)})`);
      line("the frame's rendering, idle frame off:", summary(quiet.seconds.map((c) => Math.max(0, c.render - idleMedian))));
      console.log(`(an idle frame's rendering: median ${idleMedian.toFixed(2)} ms)`);
      const problems = await run('arguments[0](window.__bench.problems)');
      if (problems.length) console.log('page problems:', problems);
    } finally {
      await webdriver(base, 'DELETE', sid).catch(() => {});
    }
  } finally {
    for (const child of children.reverse()) child.kill();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
