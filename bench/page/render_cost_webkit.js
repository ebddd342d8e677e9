// Render cost of one "depth-update" in WebKitGTK, the engine of the real window, driven through
// WebKitWebDriver (W3C WebDriver). By default the view is the application's own: the test build
// `quillmark-automation` (path from --binary or QUILLMARK_AUTOMATION), its embedded page, and the
// events handed to the page through the shell's own delivery function, exactly as the back end's
// events arrive. With --minibrowser the page files are served to WebKitGTK's MiniBrowser instead,
// with the fake bridge loaded from a script file ahead of main.js (no build needed; MiniBrowser
// composites on the GPU path, the application draws on the CPU, so its frame figures differ).
//
// Per update, wall clock with WebKit's coarse performance.now() (WebKit has no CPU-time counters
// for the page): the handler's script alone, the handler plus a forced synchronous style and
// layout, and the rendering of the next frame (rAF to the task after it, minus the same span of an
// idle frame), which adds painting. Prints median, p95 and mean, for two runs of updates: "varying
// books", every update a new book, and "live feed", each update changing 1-3 levels of the one before
// (bench/page/live_feed.js). Starts its own Xvfb when DISPLAY is not set.
//
//   node bench/page/render_cost_webkit.js [--binary build/release/app/shell/quillmark-automation]
//        [--minibrowser] [--updates 300] [--levels 50] [--naive] [--screenshot file.png]
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');

const { busyBook, CSP, PAGE_DIR, pageFiles } = require(path.resolve(__dirname, '../../tests/page/harness.js'));
const { liveFeed, ladderRows } = require('./live_feed.js');

const MINIBROWSER = process.env.QUILLMARK_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const DEFAULT_BINARY = path.resolve(__dirname, '../../build/release/app/shell/quillmark-automation');
const FAKE_BRIDGE = fs.readFileSync(path.resolve(__dirname, '../../tests/page/fake-bridge.js'), 'utf8');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return `median ${at(50).toFixed(2)} ms   p95 ${at(95).toFixed(2)} ms   mean ${mean.toFixed(2)} ms`;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page as the window serves it, plus bench.html: the same markup with the fake bridge loaded
// by a script file just before the page's modules (the policy forbids inline script).
function startServer() {
  const files = Object.fromEntries(pageFiles().map((name) => ['/' + name, fs.readFileSync(path.join(PAGE_DIR, name), 'utf8')]));
  files['/fake-bridge.js'] = `${FAKE_BRIDGE}\ninstallFakeBridge({});\n`;
  const start = '<script type="module" src="main.js">';
  if (!files['/index.html'].includes(start)) throw new Error('index.html no longer starts the page with ' + start);
  files['/bench.html'] = files['/index.html'].replace(start, '<script src="fake-bridge.js"></script>\n  ' + start);
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const body = files[new URL(req.url, 'http://127.0.0.1').pathname];
    if (body === undefined) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': types[path.extname(req.url)], 'Content-Security-Policy': CSP });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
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

async function main() {
  const updates = Number(option('updates', 300));
  const levels = Number(option('levels', 50));
  const naive = process.argv.includes('--naive');
  const screenshot = option('screenshot', null);
  const minibrowser = process.argv.includes('--minibrowser');
  const binary = path.resolve(option('binary', process.env.QUILLMARK_AUTOMATION || DEFAULT_BINARY));
  const children = [];
  let home = null;
  const server = await startServer();
  try {
    // The application reads no saved settings from a fresh home.
    home = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'quillmark-bench-'));
    const env = { ...process.env, HOME: home, NO_COLOR: '1' };
    if (!env.DISPLAY) {
      env.DISPLAY = ':' + (150 + (process.pid % 50));
      children.push(spawn('Xvfb', [env.DISPLAY, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' }));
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
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': minibrowser ? { binary: MINIBROWSER, args: ['--automation'] } : { binary, args: ['--automation'] } },
      },
    });
    const sid = `/session/${session.sessionId}`;
    const run = (script, args = []) => webdriver(base, 'POST', `${sid}/execute/async`, { script, args });
    // Both runs take longer than WebDriver's default script timeout of 30 s on a loaded machine.
    await webdriver(base, 'POST', `${sid}/timeouts`, { script: 600000 });
    try {
      if (minibrowser) await webdriver(base, 'POST', `${sid}/url`, { url: `http://127.0.0.1:${server.address().port}/bench.html` });
      else await run('const done = arguments[0]; (function wait() { window.__quillmark_deliver ? done() : setTimeout(wait, 20); })()');
      // Bring the page's own area to 760x450 (the application's window already is).
      for (let i = 0; minibrowser && i < 3; i++) {
        const inner = await run('arguments[0]([innerWidth, innerHeight])');
        const rect = await webdriver(base, 'GET', `${sid}/window/rect`);
        if (inner[0] === 760 && inner[1] === 450) break;
        await webdriver(base, 'POST', `${sid}/window/rect`, {
          width: rect.width + 760 - inner[0],
          height: rect.height + 450 - inner[1],
        });
        await sleep(300);
      }
      const books = Array.from({ length: 16 }, (_, k) =>
        busyBook(levels, { mid: 12.5 + k * 0.01, minVenues: 2, maxVenues: 3 }),
      );
      const feed = liveFeed(updates + 20, levels);
      const result = await run(
        `const [books, feed, updates, naive, minibrowser, done] = arguments;
         const emit = minibrowser ? (p) => window.__bridge.emit('depth-update', p) : (p) => window.__quillmark_deliver([['depth-update', p]]);
         if (naive) {
           const s = document.createElement('style');
           s.textContent = '#book-table{display:table}#book-table colgroup{display:table-column-group}#book-body{display:table-row-group}' +
             '#book-body{padding:0!important}#book-body tr{display:table-row!important}#book-body td{display:table-cell}#book-container{contain:none}';
           document.head.appendChild(s);
         }
         const frame = () => new Promise((r) => requestAnimationFrame(() => { const t = performance.now(); setTimeout(() => r(performance.now() - t), 0); }));
         // The first 20 updates of a run warm up and are not counted.
         const measure = async (list) => {
           const script = [], forced = [], render = [];
           for (let i = 0; i < updates + 20; i++) {
             await frame();
             const t0 = performance.now();
             emit(list[i % list.length]);
             const t1 = performance.now();
             void document.getElementById('book-body').getBoundingClientRect().height;
             const t2 = performance.now();
             const next = await frame();
             if (i >= 20) { script.push(t1 - t0); forced.push(t2 - t0); render.push(next); }
           }
           return { script, forced, render };
         };
         (async () => {
           const idle = [];
           for (let i = 0; i < 60; i++) idle.push(await frame());
           const varying = await measure(books);
           const live = await measure(feed);
           done({ idle, varying, live, size: [innerWidth, innerHeight], ua: navigator.userAgent });
         })();`,
        [books, feed, updates, naive, minibrowser],
      );
      const idleMedian = [...result.idle].sort((a, b) => a - b)[Math.floor(result.idle.length / 2)];
      const feedRows = feed.map(ladderRows);
      console.log(
        `WebKitGTK ${minibrowser ? 'MiniBrowser' : 'quillmark view'} (${/AppleWebKit\/[\d.]+/.exec(result.ua)?.[0] ?? result.ua}), ${result.size.join('x')}, ` +
          `${levels} levels a side, ${updates} updates a run${naive ? ', naive table layout' : ''}, ` +
          `load average ${require('node:os').loadavg()[0].toFixed(1)}`,
      );
      const print = (title, r) => {
        console.log(title);
        console.log(`  handler script only:                     ${summary(r.script)}`);
        console.log(`  handler + forced layout:                 ${summary(r.forced)}`);
        console.log(`  next frame's rendering, idle frame off:  ${summary(r.render.map((v) => Math.max(0, v - idleMedian)))}`);
      };
      print(`varying books, 2-3 venues a level (${ladderRows(books[0])} ladder rows), every update a new book:`, result.varying);
      print(
        `live feed, 1-3 venues a level (${Math.min(...feedRows)}-${Math.max(...feedRows)} ladder rows), 1-3 levels changed by each update:`,
        result.live,
      );
      console.log(`(an idle frame's rendering: median ${idleMedian.toFixed(2)} ms)`);
      if (screenshot) {
        fs.writeFileSync(screenshot, Buffer.from(await webdriver(base, 'GET', `${sid}/screenshot`), 'base64'));
        console.log(screenshot);
      }
    } finally {
      await webdriver(base, 'DELETE', sid).catch(() => {});
    }
  } finally {
    for (const child of children.reverse()) child.kill();
    server.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
