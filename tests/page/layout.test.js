// Look and geometry of the page at the window's size, the style palette, and feed text that must
// stay text.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, depth, level, busyBook, connectEvents } = require('./harness');

const env = usePage();

const trades = (count) =>
  Array.from({ length: count }, (_, i) => ['trade-update', { time: `09:31:${String(i % 60).padStart(2, '0')}`, price: 12.5 + ((i * 7) % 5) / 100, size: 100 + i, exchange: ['ARCA', 'NSDQ', ''][i % 3] }]);

// A page with a full screen of everything.
async function busyPage(options) {
  const p = await env.open(options);
  await p.emitAll(connectEvents('ABAT'));
  await p.emit('company-info', { long_name: 'American Battery Technology Co', industry: 'Materials', category: 'Metals & Mining' });
  await p.emit('depth-update', busyBook(20, { minVenues: 2, maxVenues: 4 }));
  await p.emitAll(trades(60));
  await p.emit('luld-update', { symbol: 'ABAT', limit_up: 13.75, limit_down: 11.25, indicator: null });
  return p;
}

const rect = (p, selector) => p.page.$eval(selector, (e) => e.getBoundingClientRect().toJSON());

test('the page never scrolls; the ladder and the tape scroll under fixed headers', async () => {
  const p = await busyPage();
  const page = p.page;
  assert.deepEqual(
    await page.evaluate(() => [document.scrollingElement.scrollHeight, document.scrollingElement.scrollWidth]),
    [450, 760],
  );
  const fixed = ['#book-fixed-table', '#tob-area', '#luld-bar', '#tas-table thead th'];
  const before = await Promise.all(fixed.map((s) => rect(p, s)));
  const scrolled = await page.evaluate(() =>
    ['book-container', 'tas-scroll'].map((id) => {
      const el = document.getElementById(id);
      el.scrollTop = el.scrollHeight;
      return el.scrollTop > 0;
    }),
  );
  assert.deepEqual(scrolled, [true, true]);
  assert.deepEqual(await Promise.all(fixed.map((s) => rect(p, s))), before);
  // The tape's header row sits at the top of its scroll area.
  assert.equal((await rect(p, '#tas-table thead th')).top, (await rect(p, '#tas-scroll')).top);
  await noProblems(p);
});

test('the tape keeps 240px, the book takes the rest, and the header columns line up with the ladder', async () => {
  for (const width of [760, 500, 1280]) {
    const p = await busyPage({ viewport: { width, height: 450 } });
    const geometry = await p.page.evaluate(() => {
      const xs = (cells) =>
        [...cells].map((c) => {
          const r = c.getBoundingClientRect();
          return [Math.round(r.left * 2) / 2, Math.round(r.width * 2) / 2];
        });
      return {
        tape: document.getElementById('tas-panel').getBoundingClientRect().width,
        book: document.getElementById('book-side').getBoundingClientRect().width,
        header: xs(document.querySelectorAll('#book-fixed-table th')),
        row: xs(document.querySelector('#book-body tr').cells),
        separatorCentre: (() => { const r = document.querySelector('#book-body tr').cells[3].getBoundingClientRect(); return r.left + r.width / 2; })(),
        tobCentre: (() => { const r = document.getElementById('tob-spread').getBoundingClientRect(); return r.left + r.width / 2; })(),
      };
    });
    assert.equal(geometry.tape, 240, `width ${width}`);
    assert.equal(geometry.book, width - 240, `width ${width}`);
    assert.deepEqual(geometry.header, geometry.row, `width ${width}`);
    // Column widths keep the 18:13:14:2:14:13:18 proportions; a narrow window widens the prices.
    const total = geometry.row.reduce((sum, [, w]) => sum + w, 0);
    const shares = width < 680 ? [15, 13, 21, 2, 21, 13, 15] : [18, 13, 14, 2, 14, 13, 18];
    const sum = shares.reduce((a, b) => a + b, 0);
    geometry.row.forEach(([, w], i) => assert.ok(Math.abs(w / total - shares[i] / sum) < 0.01, `column ${i + 1} at width ${width}`));
    // Top-of-book spread sits over the ladder's centre line.
    assert.ok(Math.abs(geometry.separatorCentre - geometry.tobCentre) < 2, JSON.stringify(geometry));
    await noProblems(p);
  }
});

test('rows have one fixed height and long texts are cut on one line', async () => {
  const p = await env.open();
  const long = 'X'.repeat(60);
  await p.emitAll(connectEvents('S'.repeat(120)));
  await p.emit('depth-update', depth({
    bids: [level(123456.789, [[long, 123456789012], ['', 1]])],
    asks: [level(0.0001, [['A', 5]])],
  }));
  await p.emit('company-info', { long_name: long, industry: long, category: long });
  await p.emit('trade-update', { time: '2025-01-02T14:30:00.123456789Z', price: 123456.78, size: 123456789, exchange: long });
  await p.emit('trade-update', { time: '09:30:00', price: 1, size: 1, exchange: 'A' });
  const got = await p.page.evaluate(() => {
    const cut = (el) => ({ oneLine: el.getBoundingClientRect().height <= 21, overflowing: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' });
    return {
      rowHeights: [...document.querySelectorAll('#book-body tr')].map((r) => r.getBoundingClientRect().height),
      // The tape's first row also holds half of the collapsed border under the header.
      longTradeHeight: document.querySelectorAll('#tas-body tr')[1].getBoundingClientRect().height,
      cells: [...document.querySelectorAll('#book-body tr')[0].cells].map((c) => c.getBoundingClientRect().height),
      venue: cut(document.querySelectorAll('#book-body tr')[0].cells[1]),
      status: cut(document.getElementById('status-text')),
      company: cut(document.getElementById('company-info')),
      tapeVenue: cut(document.querySelectorAll('#tas-body tr')[1].cells[3]),
      settingsRight: document.getElementById('settings-btn').getBoundingClientRect().right,
    };
  });
  assert.deepEqual([...got.rowHeights, got.longTradeHeight], [17, 17, 17]);
  assert.deepEqual(got.cells, Array(7).fill(17));
  for (const key of ['venue', 'status', 'company', 'tapeVenue']) assert.deepEqual(got[key], { oneLine: true, overflowing: true, ellipsis: true }, key);
  assert.ok(got.settingsRight <= 760, 'the toolbar keeps its right-hand controls in the window');
  await noProblems(p);
});

test('at every window width a price below 1,000, a four-digit size and a four-letter venue fit their ladder cells whole', async () => {
  for (const width of [500, 560, 620, 680, 760, 1200]) {
    const p = await env.open({ viewport: { width, height: 300 } });
    await p.emit('depth-update', depth({
      bids: [level(12.49, [['NSDQ', 1600], ['ARCA', 9999]])],
      asks: [level(987.65, [['MEMX', 2900]])],
    }));
    const cut = await p.page.evaluate(() => {
      const textWidth = (cell) => {
        const range = document.createRange();
        range.selectNodeContents(cell);
        return range.getBoundingClientRect().width;
      };
      const cells = [...document.querySelectorAll('#book-body tr td'), ...document.querySelectorAll('#book-fixed-table thead th')];
      return cells
        .filter((cell) => cell.textContent !== '\u2502')
        .filter((cell) => {
          const style = getComputedStyle(cell);
          const room = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          return textWidth(cell) > room + 0.5;
        })
        .map((cell) => cell.textContent);
    });
    assert.deepEqual(cut, [], `cut at ${width} px`);
    await noProblems(p);
  }
});

test('colours, fonts and sizes follow the palette', async () => {
  const p = await busyPage();
  await p.emit('depth-update', { ...busyBook(8), pressure: 2, cumulative_delta: -5 });
  const rows = [
    ['body', 'background-color', 'rgb(14, 14, 14)'],
    ['body', 'color', 'rgb(236, 236, 236)'],
    ['body', 'font-size', '13px'],
    ['#toolbar', 'background-color', 'rgb(28, 28, 28)'],
    ['#symbol-input', 'font-size', '18px'],
    ['#symbol-input', 'font-weight', '700'],
    ['#status-dot', 'background-color', 'rgb(0, 200, 80)'],
    ['#connect-btn', 'color', 'rgb(220, 50, 50)'],
    ['#luld-dot', 'background-color', 'rgb(136, 136, 136)'],
    ['#company-info', 'color', 'rgb(200, 144, 42)'],
    ['#stats-bar', 'background-color', 'rgb(20, 20, 20)'],
    ['#stat-pressure', 'color', 'rgb(0, 200, 80)'],
    ['#stat-delta', 'color', 'rgb(220, 50, 50)'],
    ['#stat-vol', 'color', 'rgb(236, 236, 236)'],
    ['.stat-sep', 'color', 'rgb(42, 42, 42)'],
    ['#tob-bid', 'color', 'rgb(0, 200, 80)'],
    ['#tob-ask', 'color', 'rgb(220, 50, 50)'],
    ['#tob-bid', 'font-size', '15px'],
    ['#tob-area', 'border-bottom', '2px solid rgb(58, 58, 58)'],
    ['#luld-up', 'color', 'rgb(0, 200, 80)'],
    ['#luld-down', 'color', 'rgb(220, 50, 50)'],
    ['#book-body tr:nth-child(1) td.bid-price', 'color', 'rgb(0, 0, 0)'],
    ['#book-body tr:nth-child(1) td:nth-child(2)', 'color', 'rgb(85, 85, 85)'],
    ['#book-body tr:nth-child(1) td:nth-child(2)', 'font-size', '11px'],
    ['#book-body tr:nth-child(1) td:nth-child(4)', 'color', 'rgb(153, 153, 153)'],
    ['#book-body tr:nth-child(1) td:nth-child(6)', 'font-size', '11px'],
    ['#book-body tr:nth-child(1) td:nth-child(7)', 'text-align', 'left'],
    ['#book-body tr:nth-child(1) td:nth-child(1)', 'text-align', 'right'],
    ['#tas-body tr.tas-up td.tas-up', 'color', 'rgb(0, 200, 80)'],
    ['#tas-body tr.tas-up td', 'background-color', 'rgba(0, 200, 80, 0.4)'],
    ['#tas-body tr.tas-down td', 'background-color', 'rgba(220, 50, 50, 0.4)'],
    ['#tas-body tr.tas-flat td', 'background-color', 'rgba(0, 0, 0, 0)'],
    ['#tas-body tr.tas-flat td.tas-flat', 'color', 'rgb(236, 236, 236)'],
    ['#tas-body td:first-child', 'color', 'rgb(136, 136, 136)'],
    ['#tas-panel', 'width', '240px'],
    ['#footer', 'font-size', '11px'],
    ['.modal-overlay', 'z-index', '100'],
  ];
  const got = await p.page.evaluate(
    (list) => list.map(([s, prop]) => getComputedStyle(document.querySelector(s)).getPropertyValue(prop)),
    rows,
  );
  assert.deepEqual(got.map((v, i) => [rows[i][0], rows[i][1], v]), rows);
  // The six bands, in order, on the first cell of each level.
  const bands = await p.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].filter((r) => r.cells[2].textContent).map((r) => getComputedStyle(r.cells[0]).backgroundColor));
  assert.deepEqual(bands, ['rgb(47, 151, 85)', 'rgb(56, 94, 199)', 'rgb(199, 170, 37)', 'rgb(160, 56, 151)', 'rgb(37, 161, 179)', 'rgb(199, 94, 47)', 'rgb(47, 151, 85)', 'rgb(56, 94, 199)']);
  assert.match(await p.page.evaluate(() => getComputedStyle(document.body).fontFamily), /^Consolas, "Courier New", monospace$/);
  await noProblems(p);
});

test('the open dialog is centred and its veil covers the whole page, toolbar included', async () => {
  const p = await busyPage();
  await p.page.keyboard.press('Control+Comma');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  const got = await p.page.evaluate(() => {
    const overlay = document.getElementById('settings-overlay');
    const dialog = document.querySelector('.modal-dialog').getBoundingClientRect();
    return {
      corners: [[2, 2], [758, 2], [2, 448], [758, 448], [380, 20]].map(
        ([x, y]) => document.elementFromPoint(x, y) === overlay,
      ),
      dialog: [dialog.width, Math.round(dialog.left + dialog.width / 2), Math.round(dialog.top + dialog.height / 2)],
    };
  });
  assert.deepEqual(got.corners, [true, true, true, true, true]);
  assert.deepEqual(got.dialog, [420, 380, 225]);
  await noProblems(p);
});

test('a depth update is complete in the first frame drawn after it', async () => {
  // Page timers stand still, so nothing the script schedules can finish the drawing before the
  // first capture; the browser's own frame work (rows coming into view) still runs.
  const p = await busyPage({ clock: true });
  await p.page.screenshot();
  await p.emit('depth-update', busyBook(50, { mid: 13, minVenues: 2, maxVenues: 3 }));
  const first = await p.page.screenshot();
  await p.page.clock.runFor(1000);
  await p.page.waitForTimeout(200);
  const later = await p.page.screenshot();
  if (!first.equals(later)) {
    require('node:fs').writeFileSync('/tmp/quillmark-first-frame.png', first);
    require('node:fs').writeFileSync('/tmp/quillmark-later-frame.png', later);
  }
  assert.ok(first.equals(later), 'the screen changed after the first frame (see /tmp/quillmark-first-frame.png)');
  await noProblems(p);
});

test('a deep ladder shows every row in view at its place, wherever it is scrolled and however tall the window', async () => {
  const p = await env.open();
  const book = busyBook(50, { minVenues: 2, maxVenues: 3 });
  const rowCount = book.bids.reduce((n, l, i) => n + Math.max(l.exchanges.length, book.asks[i].exchanges.length), 0);
  await p.emit('depth-update', book);

  // Rows that overlap the ladder's view, each with its offset from the first row's place and
  // whether it is drawn; and the scroll range, which must be that of every row drawn.
  const inView = () =>
    p.page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const box = document.getElementById('book-container');
      const body = document.getElementById('book-body');
      const origin = box.getBoundingClientRect().top - box.scrollTop + body.offsetTop;
      const height = box.clientHeight;
      const rows = [...body.rows].map((row, i) => ({
        i,
        drawn: row.getClientRects().length > 0,
        top: row.getBoundingClientRect().top - origin,
      }));
      const expected = rows.filter((r) => (r.i + 1) * 17 > box.scrollTop && r.i * 17 < box.scrollTop + height);
      return { count: body.rows.length, scrollHeight: box.scrollHeight - body.offsetTop, rows: expected };
    });
  const check = async (what) => {
    const seen = await inView();
    assert.equal(seen.count, rowCount, what);
    assert.equal(seen.scrollHeight, rowCount * 17, what);
    assert.ok(seen.rows.length >= 10, what);
    for (const row of seen.rows) assert.deepEqual(row, { i: row.i, drawn: true, top: row.i * 17 }, what);
  };
  const scrollTo = (y) => p.page.$eval('#book-container', (box, top) => { box.scrollTop = top; }, y);

  await check('top');
  for (const y of [40, 700, 1200, 10000, 300, 0]) {
    await scrollTo(y);
    await check(`scrolled to ${y}`);
  }
  await scrollTo(900);
  await p.emit('depth-update', busyBook(50, { mid: 13, minVenues: 2, maxVenues: 3 }));
  await check('an update while scrolled');
  await p.page.mouse.move(200, 300);
  for (let i = 0; i < 8; i++) await p.page.mouse.wheel(0, 120);
  await check('after wheel scrolling');
  await p.page.setViewportSize({ width: 760, height: 1000 });
  await check('a taller window');
  await p.page.setViewportSize({ width: 760, height: 450 });
  await scrollTo(0);
  await check('back to the top in a shorter window');
  await noProblems(p);
});

test('feed texts are shown as text, never as markup', async () => {
  const p = await env.open();
  const evil = '<img src=x onerror=alert(1)>';
  await p.emitAll(connectEvents(evil));
  await p.emit('depth-update', depth({ bids: [level(10, [[evil, 100]])], asks: [level(10.01, [['<b>bold</b>', 5]])] }));
  await p.emit('trade-update', { time: '<i>now</i>', price: 10, size: 1, exchange: evil });
  await p.emit('company-info', { long_name: evil, industry: '<script>alert(2)</script>', category: '&amp;' });
  await p.page.waitForTimeout(100);
  const got = await p.page.evaluate(() => ({
    venue: document.querySelector('#book-body tr').cells[1].textContent,
    askVenue: document.querySelector('#book-body tr').cells[5].textContent,
    tape: [...document.querySelector('#tas-body tr').cells].map((c) => c.textContent),
    company: document.getElementById('company-info').textContent,
    status: document.getElementById('status-text').textContent,
    injected: document.querySelectorAll('img, b, i, script:not([src])').length,
  }));
  assert.deepEqual(got, {
    venue: '<img src=x onerror=alert(1)>',
    askVenue: '<b>bold</b>',
    tape: ['<i>now</i>', '10.00', '1', '<img src=x onerror=alert(1)>'],
    company: '<img src=x onerror=alert(1)> | <script>alert(2)</script> / &amp;',
    status: '<img src=x onerror=alert(1)>',
    injected: 0,
  });
  assert.deepEqual(p.dialogs, []);
  await noProblems(p);
});
