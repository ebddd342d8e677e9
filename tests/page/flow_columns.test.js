// The ladder's order-flow columns: off until switched on from the "Flow" panel, then the figures of each level
// in their cells on both sides (the venue's own "±" in its sub-row), coloured in the palette in force, the
// hidden-size mark with its tooltip, grouped rows with their groups' sums; and the volume delta in the bar.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, depth, level, backEndState } = require('./harness');

const env = usePage();

// Each ladder row as [class of each cell, text of each cell].
const rows = (p) =>
  p.page.$$eval('#book-body tr', (list) => list.map((row) => [...row.cells].map((c) => [c.className, c.textContent])));
const heads = (p) => p.page.$$eval('#book-fixed-table thead th', (list) => list.map((th) => th.innerText));

// A book with figures in every column: a bid level of two venues that pulls and is sold into beyond its size,
// an ask level bought from and stacked.
function flowBook(over = {}) {
  const bid = {
    ...level(12.34, [['ARCA', 300], ['NSDQ', 200]]),
    traded: 1200, hidden: 900, beyond: 400,
    flow: -500, venue_flow: { ARCA: -700, NSDQ: 200 },
    session: [3000, 1000, 0],
  };
  const ask = { ...level(12.35, [['EDGX', 400]]), traded: 100, flow: 300, venue_flow: { EDGX: 300 }, session: [0, 2000, 0] };
  return depth({ bids: [bid], asks: [ask], best_bid: 12.34, best_ask: 12.35, spread: 0.01, ...over });
}

// The colours of a pixel row of the first cell matching `selector` (by default its foot, where the session bar
// is; `fromTop` counts from its top instead), at fractions of its width.
async function barColours(p, selector, fractions, fromTop = null) {
  const png = await p.page.locator('#book-body ' + selector).first().screenshot();
  // Decoded in a blank page of the same browser: the page's own policy allows no data: fetches.
  const scratch = await p.page.context().newPage();
  return scratch.evaluate(
    async ([base64, at, top]) => {
      const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + base64)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return at.map((f) => {
        const y = top === null ? bitmap.height - 2 : top;
        const [r, gr, b] = g.getImageData(Math.floor(f * bitmap.width), y, 1, 1).data;
        return `rgb(${r},${gr},${b})`;
      });
    },
    [png.toString('base64'), fractions, fromTop],
  ).finally(() => scratch.close());
}

async function switchOn(p, ...ids) {
  await p.page.click('#flow-btn');
  for (const id of ids) await p.page.check(id);
  await p.flush();
}

test('the columns are off until switched on, and each shows its figures on its side of the book', async () => {
  const p = await env.open();
  await p.emit('depth-update', flowBook());
  // Off: the ladder is the book's seven columns, whatever the update carries.
  assert.deepEqual(await heads(p), ['Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size']);
  assert.deepEqual((await rows(p)).map((r) => r.length), [7, 7]);
  assert.equal(await p.text('#flow-btn'), 'Flow');

  await switchOn(p, '#col-traded', '#col-flow', '#col-session');
  assert.deepEqual((await p.calls('set_ladder_columns')).map((c) => c.args.columns), [
    ['traded'], ['traded', 'flow'], ['traded', 'flow', 'session'],
  ]);
  assert.equal(await p.text('#flow-btn'), 'Flow 3');
  // Short names in a ladder as narrow as the default window's, whole ones in a wider one.
  assert.deepEqual(await heads(p), [
    'Ses', '\u00b1', 'Trd', 'Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size', 'Trd', '\u00b1', 'Ses',
  ]);
  await p.page.setViewportSize({ width: 1400, height: 700 });
  assert.deepEqual(await heads(p), [
    'Session', '\u00b1', 'Traded', 'Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size', 'Traded', '\u00b1', 'Session',
  ]);
  // Drawn at once from the last update, the book's cells as before between them.
  assert.deepEqual(await rows(p), [
    [['bid-session', '4.0K'], ['bid-flow flow-down', '\u2212500'], ['bid-traded hidden-size', '1.2K'],
      ['bid-size', '300'], ['', 'ARCA'], ['bid-price', '12.34'], ['', '\u2502'], ['ask-price', '12.35'], ['', 'EDGX'],
      ['ask-size', '400'], ['ask-traded', '100'], ['ask-flow flow-up', '+300'], ['ask-session', '2.0K']],
    // The second venue's own change in its sub-row.
    [['bid-session', ''], ['bid-flow flow-up', '+200'], ['bid-traded', ''], ['bid-size', '200'], ['', 'NSDQ'],
      ['bid-price', ''], ['', '\u2502'], ['ask-price', ''], ['', ''], ['ask-size', ''], ['ask-traded', ''],
      ['ask-flow', ''], ['ask-session', '']],
  ]);

  // Off again, one at a time: only the others stay, and with none the ladder is as it was.
  for (const id of ['#col-flow', '#col-session']) await p.page.uncheck(id);
  await p.flush();
  assert.deepEqual(await heads(p), ['Traded', 'Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size', 'Traded']); // wide
  await p.page.uncheck('#col-traded');
  await p.flush();
  assert.deepEqual((await rows(p)).map((r) => r.length), [7, 7]);
  assert.deepEqual(await heads(p), ['Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size']);
  await noProblems(p);
});

test('the columns shown at start-up are those the back end keeps, and a refusal puts the boxes back', async () => {
  const p = await env.open({
    answers: { get_state: { result: backEndState({ ladder_columns: ['flow'], order_flow: { ...backEndState().order_flow, window_seconds: 12 } }) } },
  });
  await p.emit('depth-update', flowBook());
  assert.deepEqual(await heads(p), ['\u00b1', 'Size', 'Exch', 'Bid', '', 'Ask', 'Exch', 'Size', '\u00b1']);
  assert.equal(await p.page.inputValue('#flow-window'), '12');
  assert.equal(await p.page.isChecked('#col-flow'), true);

  await p.answer('set_ladder_columns', { error: 'The settings file /h/q.json cannot be written: No space left on device' });
  await p.page.click('#flow-btn');
  await p.page.click('#col-session');
  await p.flush();
  assert.equal(await p.page.isChecked('#col-session'), false);
  assert.equal(await p.text('#status-text'), 'Error: The settings file /h/q.json cannot be written: No space left on device');
  // A window outside 1-60 s is refused and the box shows the one in force.
  await p.page.fill('#flow-window', '90');
  await p.page.dispatchEvent('#flow-window', 'change');
  await p.flush();
  assert.equal(await p.text('#status-text'), 'Error: A window of 90 s cannot be used: choose 1 to 60 seconds');
  assert.equal(await p.page.inputValue('#flow-window'), '12');
  await noProblems(p);
});

test('stacked is green and pulled red, blue and orange in the colour-blind palette; the mark says what it means', async () => {
  const p = await env.open();
  await p.emit('depth-update', flowBook());
  await switchOn(p, '#col-traded', '#col-flow');
  const colours = () =>
    p.page.evaluate(() => ['.bid-flow.flow-down', '.ask-flow.flow-up'].map((s) => getComputedStyle(document.querySelector('#book-body ' + s)).color));
  assert.deepEqual(await colours(), ['rgb(220, 50, 50)', 'rgb(0, 200, 80)']);
  await p.page.evaluate(() => document.documentElement.classList.add('colour-blind'));
  assert.deepEqual(await colours(), ['rgb(230, 159, 0)', 'rgb(86, 180, 233)']);

  const traded = p.page.locator('#book-body td.bid-traded.hidden-size');
  assert.equal(
    await traded.getAttribute('title'),
    '1,200 sold into the bid in the last 5 s; 900 of it took no size that was showing. 400 printed beyond the size ' +
      'showing: hidden or reserve size',
  );
  assert.equal(await traded.evaluate((c) => getComputedStyle(c, '::after').content), '"\u25c6"');
  assert.equal(
    await p.page.locator('#book-body td.bid-flow.flow-down').getAttribute('title'),
    'Stacked minus pulled in the last 5 s: \u2212500 (ARCA \u2212700, NSDQ +200)',
  );
  // No mark where all that printed had been showing.
  assert.equal(await p.page.locator('#book-body td.ask-traded').first().getAttribute('class'), 'ask-traded');
  await noProblems(p);
});

test('a grouped row shows its group\'s sums; the session bar is split sold/bought over the largest session', async () => {
  const p = await env.open();
  await switchOn(p, '#col-session', '#col-traded');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.isHidden('#flow-panel'), true);
  assert.equal(await p.page.isHidden('#settings-overlay'), true, 'Escape closed the panel only');
  // The back end sums the figures over each group's prices (5 ticks here); the row shows them as sent.
  const bid = { ...level(12.3, [['ARCA', 900]]), traded: 700, session: [1500, 500, 0] };
  const ask = { ...level(12.35, [['EDGX', 100]]), session: [0, 1000, 0] };
  await p.emit('depth-update', depth({ bids: [bid], asks: [ask], best_bid: 12.33, best_ask: 12.35, spread: 0.02, grouping: 5 }));
  const [row] = await rows(p);
  assert.deepEqual(row.slice(0, 5), [['bid-session', '2.0K'], ['bid-traded', '700'], ['bid-size', '900'], ['', 'ARCA'], ['bid-price', '12.30']]);
  // The bars' pixels along the cells' foot: the bid's 2,000 (1,500 sold, 500 bought) is the longest, whole width;
  // the ask's 1,000, all bought, half of it.
  assert.deepEqual(await barColours(p, 'td.bid-session', [0.1, 0.7, 0.9]), ['rgb(220,50,50)', 'rgb(220,50,50)', 'rgb(0,200,80)']);
  assert.deepEqual(await barColours(p, 'td.ask-session', [0.1, 0.4, 0.7]), ['rgb(0,200,80)', 'rgb(0,200,80)', 'rgb(20,20,20)']);
  // A thin strip at the foot in either palette: above it the cell keeps the screen's dark ground.
  for (const colourBlind of [false, true]) {
    await p.page.evaluate((on) => document.documentElement.classList.toggle('colour-blind', on), colourBlind);
    const top = await barColours(p, 'td.bid-session', [0.1, 0.9], 2);
    assert.deepEqual(top, ['rgb(20,20,20)', 'rgb(20,20,20)'], `colour-blind: ${colourBlind}`);
  }
  assert.equal(
    await p.page.locator('#book-body td.ask-session').first().getAttribute('title'),
    '1,000 printed here this session: 0 sold at the bid, 1,000 bought at the ask',
  );
  await noProblems(p);
});

test('a beat with the same figures changes nothing in the ladder; a changed figure, tooltip and bar are drawn', async () => {
  const p = await env.open();
  await switchOn(p, '#col-traded', '#col-flow', '#col-session');
  await p.page.keyboard.press('Escape'); // the panel off the ask side's cells
  await p.emit('depth-update', flowBook());
  await p.flush();
  const watch = () =>
    p.page.evaluate(() => {
      window.ladderChanges = [];
      new MutationObserver((records) => {
        for (const r of records) {
          const cell = r.target.nodeType === Node.TEXT_NODE ? r.target.parentNode : r.target;
          window.ladderChanges.push(cell.className + ' ' + (r.attributeName || 'text'));
        }
      }).observe(document.getElementById('book-body'), {
        subtree: true, childList: true, attributes: true, characterData: true,
      });
    });
  const changes = () => p.page.evaluate(() => [...new Set(window.ladderChanges)].sort());
  await watch();
  await p.emit('depth-update', flowBook());
  await p.flush();
  assert.deepEqual(await changes(), []);

  // The ask's session grows past the bid's: both bars change length, the ask's figure and tooltip change; the
  // rest stays as it was.
  const grown = flowBook();
  grown.asks[0].session = [0, 6000, 2000];
  await p.page.evaluate(() => (window.ladderChanges = []));
  await p.emit('depth-update', grown);
  await p.flush();
  assert.deepEqual(await changes(), ['ask-session style', 'ask-session text', 'ask-session title', 'bid-session style']);
  assert.equal(await p.page.locator('#book-body td.ask-session').first().textContent(), '8.0K');
  assert.equal(
    await p.page.locator('#book-body td.ask-session').first().getAttribute('title'),
    '8,000 printed here this session: 0 sold at the bid, 6,000 bought at the ask, 2,000 between',
  );
  // The ask's 8,000 the whole width, three quarters bought then a quarter between; the bid's 4,000 half of it,
  // three quarters of that sold, and nothing after it.
  assert.deepEqual(await barColours(p, 'td.ask-session', [0.1, 0.7, 0.9]), ['rgb(0,200,80)', 'rgb(0,200,80)', 'rgb(119,119,119)']);
  assert.deepEqual(await barColours(p, 'td.bid-session', [0.1, 0.45, 0.7]), ['rgb(220,50,50)', 'rgb(0,200,80)', 'rgb(20,20,20)']);

  // No session figure any more: the bar goes.
  const none = flowBook();
  none.bids[0].session = [0, 0, 0];
  none.asks[0].session = [0, 0, 0];
  await p.emit('depth-update', none);
  await p.flush();
  assert.deepEqual(await barColours(p, 'td.bid-session', [0.1, 0.7]), ['rgb(20,20,20)', 'rgb(20,20,20)']);
  assert.equal(await p.page.locator('#book-body td.bid-session').first().textContent(), '');
  await noProblems(p);
});

test('the volume delta is shown signed and coloured, and Reset starts it again', async () => {
  const p = await env.open();
  await p.emit('cvd-update', { cvd: -12400, reset: false });
  assert.equal(await p.text('#stat-cvd'), '\u221212K');
  assert.equal(await p.className('#stat-cvd'), 'stat-value stat-bear');
  assert.match(await p.page.getAttribute('#stat-cvd', 'title'), /^Cumulative volume delta \u221212,400: bought .* every print, prints inside the spread by the tick rule/);
  await p.page.click('#cvd-reset');
  await p.flush();
  assert.equal((await p.calls('reset_cvd')).length, 1);
  assert.equal(await p.text('#stat-cvd'), '+0');
  await p.emit('cvd-update', { cvd: 2500, reset: false });
  assert.equal(await p.className('#stat-cvd'), 'stat-value stat-bull');
  // The cumulative book delta beside it is untouched.
  assert.equal(await p.text('#stat-delta'), '--');
  await noProblems(p);
});
