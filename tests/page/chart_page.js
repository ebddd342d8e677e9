// The chart's test page: serves app/page/chart/* and a page holding only a canvas and a legend, under the
// window's content-security policy, with a fake back end that answers get_chart_history from a fixed
// history the way the contract says (since, reduceTo into equal-count buckets of rounded mean sizes, and the
// newest beat whole).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { CSP, PAGE_DIR, launchBrowser } = require('./harness');

const CHART_DIR = path.join(PAGE_DIR, 'chart');
const TYPES = { '.js': 'text/javascript', '.css': 'text/css' };

function chartHtml(width, height) {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="/chart/chart.css">
<style>body { margin: 0; padding: 10px; background: #0e0e0e; font-family: 'Consolas', 'Courier New', monospace; }
#chart { display: block; width: ${width}px; height: ${height}px; }
#legend { box-sizing: border-box; width: ${width}px; padding: 2px 8px; white-space: nowrap; }</style>
</head><body><canvas id="chart"></canvas><div id="legend"></div></body></html>`;
}

// Serves /chart.html?w=&h= and /chart/<module>.js|css; everything else is 404.
function startChartServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = { 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' };
    if (url.pathname === '/chart.html') {
      const width = Number(url.searchParams.get('w')) || 650;
      const height = Number(url.searchParams.get('h')) || 320;
      res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' }).end(chartHtml(width, height));
      return;
    }
    const match = /^\/chart\/([a-z_]+\.(?:js|css))$/.exec(url.pathname);
    const file = match && path.join(CHART_DIR, match[1]);
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Type': TYPES[path.extname(file)] }).end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })));
}

// The fake back end, injected before the page's scripts: window.__chartBackEnd.invoke(command, args).
function installChartBackEnd() {
  const state = { columns: [], calls: [], copy: true, cache: new Map() };
  const byDown = (a, b) => b[0] - a[0];
  const byUp = (a, b) => a[0] - b[0];
  function bucket(list) {
    const last = list[list.length - 1];
    const span = list.reduce((n, c) => n + c.span, 0);
    const mean = (key, order) => {
      const sums = new Map();
      for (const c of list) for (const [p, s] of c[key]) sums.set(p, (sums.get(p) || 0) + s * c.span);
      return [...sums].map(([p, t]) => [p, Math.round(t / span)]).sort(order);
    };
    const prints = new Map();
    for (const c of list) {
      for (const [p, s, tick, large] of c.prints) {
        const had = prints.get(p + ':' + tick);
        prints.set(p + ':' + tick, had ? [p, had[1] + s, tick, had[3] | large] : [p, s, tick, large]);
      }
    }
    const flows = new Map();
    for (const c of list) {
      for (const f of c.flow || []) {
        const had = flows.get(f[0] * 4 + f[1]);
        if (had) for (let k = 2; k < f.length; k++) had[k] += f[k];
        else flows.set(f[0] * 4 + f[1], f.slice());
      }
    }
    const gap = list.reduce((n, c) => n + (c.gap || 0), 0);
    return {
      id: last.id,
      time: list[0].time,
      span,
      ...(gap > 0 ? { gap } : {}),
      flow: [...flows.values()].sort((a, b) => a[0] - b[0] || a[1] - b[1]),
      cvd: last.cvd ?? 0,
      cvd_reset: list.some((c) => c.cvd_reset === true),
      bids: mean('bids', byDown),
      asks: mean('asks', byUp),
      best_bid: last.best_bid,
      best_ask: last.best_ask,
      vwap: last.vwap,
      band: last.band,
      prints: [...prints.values()],
    };
  }
  function history(since, reduceTo) {
    const key = since + '/' + reduceTo + '/' + state.columns.length;
    if (state.cache.has(key)) return state.cache.get(key);
    let columns = state.columns.filter((c) => c.id > since);
    const n = columns.length;
    if (reduceTo && n > reduceTo) {
      // Equal counts; the last bucket ends at the newest column.
      columns = Array.from({ length: reduceTo }, (_, k) =>
        bucket(columns.slice(Math.floor((k * n) / reduceTo), Math.floor(((k + 1) * n) / reduceTo))),
      );
    }
    const newestColumn = state.columns.length ? state.columns[state.columns.length - 1] : null;
    // The profile the columns kept so far add up to: their traded volume by price and side.
    const volume = new Map();
    for (const c of state.columns) {
      for (const [price, side, traded] of c.flow || []) {
        if (!volume.has(price)) volume.set(price, [price, 0, 0, 0]);
        volume.get(price)[side + 1] += traded;
      }
    }
    const profile = [...volume.values()].sort((a, b) => a[0] - b[0]);
    const reply = { beat_ms: 100, newest: newestColumn?.id ?? null, newest_column: newestColumn, columns, profile };
    state.cache.set(key, reply);
    return reply;
  }
  window.__chartBackEnd = {
    state,
    setColumns(columns) {
      state.columns = columns;
      state.cache.clear();
    },
    push(column) {
      state.columns.push(column);
    },
    invoke(command, args) {
      state.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command !== 'get_chart_history') return Promise.reject('unknown command ' + command);
      const reply = history(args.since ?? 0, args.reduceTo);
      return Promise.resolve(state.copy ? JSON.parse(JSON.stringify(reply)) : reply);
    },
  };
}

// A steady book (the same levels every beat) with walls and prints where asked; runs in the page or in node.
// Levels: `levels` a side, a tick apart from best bid `bid` and best ask one tick up, sized 100, 200, … by
// distance; `shift` moves the whole book by some ticks from a beat on. Prints: one of 100 shares at the best
// ask every `printEvery` beats with ticks cycling down, flat, up; `prints` replaces a beat's prints. Order flow:
// `flow` gives a beat's [[price, side, traded, stacked, pulled, hidden, beyond]…]; the delta rises by `cvd.per`
// a beat from 0 and starts again from 0 at each beat of `cvd.resets`. Gaps: `gaps` gives the ms the viewer was not
// running before a beat (its time and the later ones move on by as much).
function steadyHistory({
  first = 1,
  count,
  t0,
  levels = 20,
  bid = 124900,
  tick = 100,
  walls = [],
  prints = {},
  printEvery = 50,
  band = null,
  shift = null,
  flow = {},
  cvd = { per: 0, resets: [] },
  gaps = {},
}) {
  const columns = [];
  let delta = 0;
  let off = 0;
  for (let id = first; id < first + count; id++) {
    const reset = cvd.resets.includes(id);
    delta = reset ? 0 : delta + cvd.per;
    const up = shift && id >= shift.from ? shift.ticks * tick : 0;
    const bb = bid + up;
    const ba = bid + tick + up;
    const side = (name, best, dir) =>
      Array.from({ length: levels }, (_, i) => {
        const price = best + dir * i * tick;
        const wall = walls.find((w) => w.side === name && w.price === price && id >= w.from && id < w.to);
        return [price, wall ? wall.size : 100 * (i + 1)];
      });
    off += gaps[id] || 0;
    columns.push({
      id,
      time: t0 + (id - 1) * 100 + off,
      ...(gaps[id] ? { gap: gaps[id] + 100 } : {}),
      span: 1,
      bids: side('bid', bb, -1),
      asks: side('ask', ba, 1),
      best_bid: bb,
      best_ask: ba,
      vwap: bid + tick / 2,
      band,
      prints: prints[id] ?? (id % printEvery === 0 ? [[ba, 100, ((id / printEvery) % 3) - 1, 0]] : []),
      flow: flow[id] ?? [],
      cvd: delta,
      cvd_reset: reset,
    });
  }
  return columns;
}

// One browser and server for a test file; `open` gives a fresh page with a canvas of width × height CSS pixels
// at `scale` device pixels each, the fake back end holding `columns` (or what `generate(params)` makes there).
async function chartEnv() {
  const { server, base } = await startChartServer();
  const browser = await launchBrowser();
  const contexts = [];

  async function open({ width = 650, height = 320, columns = [], generate = null, params = null, scale = 1 } = {}) {
    const context = await browser.newContext({
      viewport: { width: width + 220, height: height + 160 },
      deviceScaleFactor: scale,
      timezoneId: 'UTC',
    });
    contexts.push(context);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (err) => problems.push('page error: ' + err.message));
    page.on('console', (msg) => {
      if (/Content Security Policy|Refused to/i.test(msg.text())) problems.push('csp: ' + msg.text());
    });
    await page.addInitScript(`(${installChartBackEnd})();`);
    await page.goto(`${base}/chart.html?w=${width}&h=${height}`);
    if (generate) await page.evaluate(`window.__chartBackEnd.setColumns((${generate})(${JSON.stringify(params)}))`);
    else await page.evaluate((list) => window.__chartBackEnd.setColumns(list), columns);
    return { page, problems, context };
  }

  // Creates the chart on the page's canvas (window.__chart; window.__draws records each draw).
  async function createChart(page, options = {}) {
    await page.evaluate(async (opts) => {
      const { createChart } = await import('/chart/chart.js');
      window.__draws = [];
      window.__chart = createChart({
        canvas: document.getElementById('chart'),
        legend: document.getElementById('legend'),
        invoke: (command, args) => window.__chartBackEnd.invoke(command, args),
        colourBlind: opts.colourBlind === true,
        onDrawn: (d) => window.__draws.push(d),
      });
    }, options);
  }

  async function teardown() {
    for (const context of contexts) await context.close().catch(() => {});
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }

  return { open, createChart, teardown };
}

// One chart page environment for a test file, started before its tests and closed after them.
function useChart() {
  const { before, after } = require('node:test');
  let env;
  before(async () => {
    env = await chartEnv();
  });
  after(async () => {
    await env.teardown();
  });
  return { open: (options) => env.open(options), createChart: (page, options) => env.createChart(page, options) };
}

module.exports = { chartEnv, useChart, steadyHistory, installChartBackEnd };
