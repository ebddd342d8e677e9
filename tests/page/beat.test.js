// One beat's events as the shell hands them to the page, together: every change they make is made while they
// are handled, so the beat is drawn in one frame (none is left for a later task or frame); every print is in
// the tape, newest first, with its tick and large mark; a beat that changes nothing changes nothing.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, busyBook, backEndEvent, connectEvents } = require('./harness');

const env = usePage();

// Runs in the page: hands it `events` in one task, as the shell does, and counts the document's changes made
// while they are handled (their task and its microtasks) and after (two frames, a timer and a posted message
// later, which covers a task or an animation frame the page may have left work for).
async function deliverBeat(events) {
  const counts = { inBeat: 0, after: 0 };
  let phase = 'inBeat';
  const observer = new MutationObserver((records) => (counts[phase] += records.length));
  observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  for (const [name, payload] of events) window.__bridge.emit(name, payload);
  await null;
  counts.inBeat += observer.takeRecords().length;
  phase = 'after';
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  await new Promise((done) => setTimeout(done, 0));
  await new Promise((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = done;
    channel.port2.postMessage(null);
  });
  counts.after += observer.takeRecords().length;
  observer.disconnect();
  return counts;
}

// `count` prints from print number `from` on, each followed by its large-print verdict as the back end sends
// them; prices wander so that the ticks go up, down and flat, and every seventh print is large.
function prints(from, count) {
  const events = [];
  for (let n = from; n < from + count; n++) {
    const price = 12 + ((n * 5) % 9) / 100 - (n % 4 === 0 ? 0.01 : 0);
    events.push(['trade-update', backEndEvent('trade-update', { time: `t${n}`, price, size: n, exchange: 'ARCA' })]);
    events.push(['large-print', backEndEvent('large-print', { large: n % 7 === 0, threshold: 700, basis: 'fixed', prints: 0 })]);
  }
  return events;
}

// The tape rows the prints of `events` make, newest first, the newest `keep` of them: [class, time, price, size].
function tapeOf(events, keep) {
  const rows = [];
  let last = null;
  for (let i = 0; i < events.length; i++) {
    const [name, p] = events[i];
    if (name !== 'trade-update') continue;
    const tick = last === null || p.price === last ? 'tas-flat' : p.price > last ? 'tas-up' : 'tas-down';
    last = p.price;
    const large = events[i + 1]?.[0] === 'large-print' && events[i + 1][1].large;
    rows.unshift([large ? tick + ' tas-large' : tick, p.time, p.price.toFixed(2), String(p.size)]);
  }
  return rows.slice(0, keep);
}

const readTape = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#tas-body tr')].map((r) => [r.className, ...[...r.cells].slice(0, 3).map((c) => c.textContent)]),
  );

const band = backEndEvent('luld-update', { limit_up: 13.5, limit_down: 11.2, indicator: 'B' });

test('a beat is drawn in one frame with every print in the tape in order; a beat that repeats the last one changes nothing', async () => {
  const p = await env.open();
  await p.emitAll(connectEvents('ABAT'));
  const book = busyBook(15);
  const cases = [
    {
      name: 'a busy beat: the band, a depth update and 20 prints with their verdicts',
      events: [['luld-update', band], ['depth-update', book], ...prints(1, 20)],
      tape: (events) => tapeOf(events, 200),
    },
    {
      name: 'the same book and band again: nothing to change',
      events: [['luld-update', band], ['depth-update', book]],
      unchanged: true,
    },
    {
      name: 'a burst of 1,000 prints in one beat: the tape keeps its newest 200',
      events: [...prints(21, 1000), ['depth-update', { ...book, update_count: book.update_count + 1 }]],
      // The 20 prints of the first beat have left the tape; its ticks follow on from them.
      tape: (events, earlier) => tapeOf([...earlier, ...events], 200),
    },
  ];
  let earlier = [];
  for (const c of cases) {
    const counts = await p.page.evaluate(deliverBeat, c.events);
    if (c.unchanged) assert.deepEqual(counts, { inBeat: 0, after: 0 }, c.name);
    else assert.ok(counts.inBeat > 0 && counts.after === 0, `${c.name}: ${JSON.stringify(counts)}`);
    if (c.tape) assert.deepEqual(await readTape(p.page), c.tape(c.events, earlier), c.name);
    earlier = earlier.concat(c.events.filter(([name]) => name === 'trade-update' || name === 'large-print'));
  }
  // What the beats drew: the last update's footer, statistics and top of book, and the band's distance from the
  // last print.
  assert.equal(await p.text('#update-count'), `Updates: ${book.update_count + 1}`);
  assert.equal(await p.text('#stat-pressure'), '1.12');
  assert.equal(await p.text('#tob-bid'), book.best_bid.toFixed(2));
  assert.match(await p.text('#luld-up-dist'), /^\(\+\d+\.\d\d%\)$/);
  await noProblems(p);
});

test('the tape lays out only the rows down to its view; its scroll range and every row scrolled to are as with all shown', async () => {
  const p = await env.open();
  await p.emitAll(prints(1, 200));
  const look = () =>
    p.page.evaluate(() => {
      const scroll = document.getElementById('tas-scroll');
      const rows = [...document.querySelectorAll('#tas-body tr')];
      const inView = rows.filter((r) => {
        const box = r.getBoundingClientRect();
        const view = scroll.getBoundingClientRect();
        return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
      });
      return {
        range: scroll.scrollHeight,
        laidOut: rows.filter((r) => r.getBoundingClientRect().height > 0).length,
        inView: inView.map((r) => r.cells[0].textContent),
      };
    });
  const all = (show) =>
    p.page.evaluate((on) => {
      for (const sheet of document.querySelectorAll('head > style')) {
        if (sheet.textContent.includes('#tas-body')) sheet.disabled = on;
      }
      // Every row shown, the spacer that stands for the hidden ones goes.
      const spacer = document.getElementById('tas-spacer');
      if (on) spacer.dataset.display = spacer.style.display;
      spacer.style.display = on ? 'none' : spacer.dataset.display;
    }, show);
  for (const at of ['top', 'middle', 'bottom']) {
    await p.page.evaluate((where) => {
      const scroll = document.getElementById('tas-scroll');
      scroll.scrollTop = where === 'top' ? 0 : where === 'middle' ? scroll.scrollHeight / 2 : scroll.scrollHeight;
    }, at);
    await p.flush();
    await p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const windowed = await look();
    await all(true);
    const whole = await look();
    await all(false);
    // At the top, where the newest prints come in, about a view and a margin of rows; further down, every row
    // down to the view's end and a margin.
    if (at === 'top') assert.ok(windowed.laidOut < 60, `${at}: ${windowed.laidOut} rows laid out`);
    assert.equal(whole.laidOut, 200, at);
    const seen = ({ range, inView }) => ({ range, inView });
    assert.deepEqual(seen(windowed), seen(whole), at);
  }
  await noProblems(p);
});
