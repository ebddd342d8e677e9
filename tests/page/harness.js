// Shared test harness: serves the real page files from app/page over loopback HTTP under the
// window's content-security policy, drives Debian's chromium through playwright-core and injects
// the fake bridge before the page's scripts run.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const PAGE_DIR = path.resolve(__dirname, '../../app/page');
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline';";
const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
const FAKE_BRIDGE = fs.readFileSync(path.join(__dirname, 'fake-bridge.js'), 'utf8');
// What the real back end answers and sends, written by the app test page_payloads_test
// (QUILLMARK_WRITE_PAGE_PAYLOADS=1 rewrites it; the app test fails when the back end drifts from it).
const BACK_END = JSON.parse(fs.readFileSync(path.join(__dirname, 'backend_payloads.json'), 'utf8'));

// The keys of a payload as the page receives it, sorted: a key whose value is undefined is not sent.
const sentKeys = (o) => Object.keys(JSON.parse(JSON.stringify(o ?? {}))).sort();

// An event the back end sends, with its keys: a test may change the values, never the shape. A
// "settings-file" of null is real (the notice is gone), and so is a "replay-status" of null (live again).
function checkEvent(name, payload) {
  assert.ok(name in BACK_END.events, `the back end sends no event "${name}"`);
  if ((name === 'settings-file' || name === 'replay-status') && payload === null) return;
  assert.deepEqual(sentKeys(payload), sentKeys(BACK_END.events[name]), `"${name}" with keys the back end never sends`);
}

// A start-up command's scripted answer: a test may change the values, never the keys.
function checkAnswer(command, answer) {
  if (!(command in BACK_END.commands) || !answer || !('result' in answer)) return;
  assert.deepEqual(sentKeys(answer.result), sentKeys(BACK_END.commands[command]), `"${command}" answered with keys the back end never sends`);
}

// The page's files as the window embeds them, by path under app/page: the document, its style sheets and
// every script module.
function pageFiles() {
  const files = fs
    .readdirSync(PAGE_DIR, { recursive: true })
    .map((name) => name.split(path.sep).join('/'))
    .filter((name) => name.endsWith('.js') || name.endsWith('.css'));
  return ['index.html', ...files];
}

// Serves the page's files, each with the policy header; everything else is 404.
function startServer() {
  const served = new Set(pageFiles());
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname.replace(/^\//, '') || 'index.html';
    if (name === 'favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const file = path.join(PAGE_DIR, name);
    if (!served.has(name)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(file)],
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/index.html` }));
  });
}

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUILLMARK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// One browser and server per test file; `open` gives each test a fresh page.
async function setup() {
  const { server, url } = await startServer();
  const browser = await launchBrowser();
  const contexts = [];

  // Opens the page with the fake bridge. `answers` scripts command results before start-up; `alerts`
  // ({ SYMBOL: [alert with id…] }) are the alerts the fake back end starts with; `clock` installs Playwright's
  // fake clock before any page script runs; `timezoneId` sets the page's local time zone.
  async function open({
    answers = {},
    alerts = {},
    clock = false,
    viewport = { width: 760, height: 450 },
    waitInit = true,
    timezoneId,
  } = {}) {
    for (const [command, answer] of Object.entries(answers)) checkAnswer(command, answer);
    // Tests in a file run one after another: the previous test's page is done.
    while (contexts.length) await contexts.pop().close().catch(() => {});
    const context = await browser.newContext({ viewport, timezoneId });
    contexts.push(context);
    const page = await context.newPage();
    const problems = [];
    const consoleLines = [];
    const dialogs = [];
    page.on('pageerror', (err) => problems.push('page error: ' + err.message));
    page.on('console', (msg) => {
      consoleLines.push(msg.text());
      if (/Content Security Policy|Refused to/i.test(msg.text())) problems.push('csp: ' + msg.text());
    });
    page.on('dialog', (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      dialog.accept().catch(() => {});
    });
    await page.addInitScript(`${FAKE_BRIDGE}\ninstallFakeBridge(${JSON.stringify({ answers, alerts, backEnd: BACK_END.commands })});
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`);
    const start = Date.UTC(2025, 0, 2, 14, 30);
    if (clock) await page.clock.install({ time: start });
    await page.goto(url);
    if (waitInit) await page.waitForFunction(() => window.__bridge.callsOf('get_state').length === 1);
    // From here on page time moves only when the test runs the clock.
    if (clock) await page.clock.pauseAt(start + 60000);

    // Resolves once the tasks the page has posted so far have run (a message posted now is delivered
    // after them), so a test also sees what the page left for a later task.
    const postedTasksRun = () =>
      page.evaluate(
        () =>
          new Promise((done) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => done();
            channel.port2.postMessage(null);
          }),
      );
    const api = {
      page,
      console: consoleLines,
      dialogs,
      // Fires one back-end event at the page, and lets what it set off run.
      emit: async (name, payload) => {
        checkEvent(name, payload);
        await page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
        await postedTasksRun();
      },
      // Fires a series of events in one round trip.
      emitAll: async (events) => {
        for (const [name, payload] of events) checkEvent(name, payload);
        await page.evaluate((list) => list.forEach(([n, p]) => window.__bridge.emit(n, p)), events);
        await postedTasksRun();
      },
      calls: (command) => page.evaluate((c) => (c ? window.__bridge.callsOf(c) : window.__bridge.calls), command),
      answer: (command, answer) => {
        checkAnswer(command, answer);
        return page.evaluate(([c, a]) => window.__bridge.answer(c, a), [command, answer]);
      },
      settle: (command, outcome) => page.evaluate(([c, o]) => window.__bridge.settle(c, o), [command, outcome]),
      text: (selector) => page.locator(selector).textContent(),
      className: (selector) => page.locator(selector).getAttribute('class'),
      // Lets pending promise continuations of the page run.
      flush: () => page.evaluate(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); }),
      // How many pixels of two PNG screenshots differ by more than `tolerance` in some colour
      // channel (anti-aliasing of a repainted curve may move by a unit or two), decoded in a
      // scratch page of this context.
      pixelsDiffering: async (a, b, tolerance = 4) => {
        const scratch = await context.newPage();
        try {
          return await scratch.evaluate(
            async ([x, y, tol]) => {
              const decode = async (base64) => {
                const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + base64)).blob());
                const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
                const g = canvas.getContext('2d');
                g.drawImage(bitmap, 0, 0);
                return g.getImageData(0, 0, bitmap.width, bitmap.height);
              };
              const [one, two] = [await decode(x), await decode(y)];
              if (one.width !== two.width || one.height !== two.height) return Infinity;
              let count = 0;
              for (let i = 0; i < one.data.length; i += 4) {
                for (let c = 0; c < 3; c++) {
                  if (Math.abs(one.data[i + c] - two.data[i + c]) > tol) {
                    count++;
                    break;
                  }
                }
              }
              return count;
            },
            [a.toString('base64'), b.toString('base64'), tolerance],
          );
        } finally {
          await scratch.close();
        }
      },
      // Page errors, console CSP reports and policy violations seen so far.
      problems: async () => problems.concat(await page.evaluate(() => window.__violations.map((v) => 'csp: ' + v))),
    };
    return api;
  }

  async function teardown() {
    for (const context of contexts) await context.close().catch(() => {});
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }

  return { open, teardown, url };
}

// The set-up every test file shares: one browser and server for the file, started before its first
// test and closed after its last. `open` gives each test a fresh page (see setup).
function usePage() {
  const { before, after } = require('node:test');
  let env;
  before(async () => {
    env = await setup();
  });
  after(async () => {
    await env.teardown();
  });
  return { open: (options) => env.open(options) };
}

// Fails the test if the page saw an error or a content-security-policy violation.
async function noProblems(p) {
  assert.deepEqual(await p.problems(), []);
}

// ---- Payload builders ----

// A depth-update payload: the back end's, with an empty book and no trades yet; `over` replaces any field.
function depth(over = {}) {
  return {
    ...structuredClone(BACK_END.events['depth-update']),
    bids: [],
    asks: [],
    spread: null,
    best_bid: null,
    best_ask: null,
    update_count: 0,
    pressure: 1.0,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
    total_volume: 0,
    vwap: 0,
    grouping: 1,
    ...over,
  };
}

// Any other event's payload: the back end's, with `over` replacing any field.
function backEndEvent(name, over = {}) {
  return { ...structuredClone(BACK_END.events[name]), ...over };
}

// get_state as the back end answers it: the answer of a back end just started (not connected, both feeds
// disconnected), with `over` replacing any field.
function backEndState(over = {}) {
  return { ...structuredClone(BACK_END.commands.get_state), ...over };
}

// A "feed-health" payload of `feed` in `state`, nothing else known; `over` replaces any other field.
function feedHealth(feed, state, over = {}) {
  return backEndEvent('feed-health', { feed, state, reason: null, http_status: null, since_last_message: null, retry_in: null, ...over });
}

// get_state's "feeds" as the back end answers it while connected to a relay that sends: the relay live, the
// LULD feed as `luld` has it (off by default).
function liveFeeds(luld = feedHealth('luld', 'disconnected')) {
  return { relay: feedHealth('relay', 'live', { since_last_message: 0 }), luld };
}

// A connect as the back end reports it (app/connection/connect.cpp, app/connection/connection.cpp): the relay
// feed connecting, the connection to `symbol`, then the feed live with the relay's first message. For emitAll.
function connectEvents(symbol, ibkrRows = 20) {
  return [
    ['feed-health', feedHealth('relay', 'connecting')],
    ['connection-status', { connected: true, symbol, ibkr_rows: ibkrRows }],
    ['feed-health', feedHealth('relay', 'live', { since_last_message: 0 })],
  ];
}

// The LULD feed started as the back end reports it (app/connection/connection.cpp, app/connection/luld.cpp):
// connecting, the link up once subscribed, then live with the feed's first message. For emitAll.
function luldConnectEvents() {
  return [
    ['feed-health', feedHealth('luld', 'connecting')],
    ['luld-connection-status', { connected: true }],
    ['feed-health', feedHealth('luld', 'live', { since_last_message: 0 })],
  ];
}

// The LULD feed switched off as the back end reports it (set_luld_enabled false): the feed disconnected, then
// the link down. For emitAll.
function luldOffEvents() {
  return [
    ['feed-health', feedHealth('luld', 'disconnected')],
    ['luld-connection-status', { connected: false }],
  ];
}

// A level in the AggregatedLevel shape: level(12.34, [['ARCA', 300], ['', 200]]); with `more`
// ({ venues, size }) the level also has venues summed beyond those named.
function level(price, exchanges, more) {
  const named = exchanges.reduce((sum, [, size]) => sum + size, 0);
  if (!more) return { price, total_size: named, exchanges };
  return { price, total_size: named + more.size, exchanges, more };
}

// `count` levels per side from a mid price, with a rotating set of 1..maxVenues venues each.
function busyBook(count, { mid = 12.5, maxVenues = 3, minVenues = 1 } = {}) {
  const venues = ['ARCA', 'NSDQ', 'EDGX', 'BATS', 'IEX', 'MEMX', ''];
  const side = (sign) =>
    Array.from({ length: count }, (_, i) => {
      const n = minVenues + ((i * 7 + (sign > 0 ? 1 : 2)) % (maxVenues - minVenues + 1));
      const exchanges = Array.from({ length: n }, (_, v) => [
        venues[(i + v * 3 + (sign > 0 ? 0 : 2)) % venues.length],
        100 * ((i * 13 + v * 5) % 40 + 1),
      ]);
      exchanges.sort((a, b) => b[1] - a[1]);
      return level(Math.round((mid + sign * (0.01 + i * 0.01)) * 100) / 100, exchanges);
    });
  const bids = side(-1);
  const asks = side(1);
  return depth({
    bids,
    asks,
    best_bid: bids[0].price,
    best_ask: asks[0].price,
    spread: Math.round((asks[0].price - bids[0].price) * 10000) / 10000,
    update_count: 48213,
    pressure: 1.12,
    pressure_z: 1.43,
    cumulative_delta: -3.2,
    upticks: 8,
    downticks: 4,
    total_volume: 2345678,
    vwap: 12.4731,
  });
}

// A small seeded generator (mulberry32): numbers in [0, 1).
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

module.exports = {
  setup,
  usePage,
  noProblems,
  depth,
  level,
  busyBook,
  random,
  backEndEvent,
  backEndState,
  feedHealth,
  liveFeeds,
  connectEvents,
  luldConnectEvents,
  luldOffEvents,
  BACK_END,
  CSP,
  PAGE_DIR,
  pageFiles,
  launchBrowser,
};
