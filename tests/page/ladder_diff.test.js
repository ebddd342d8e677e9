// The ladder after a long run of depth updates: every update leaves exactly the rows a fresh build
// from the same levels would make, keeps the rows it already had and writes only the cells that
// changed, and the ladder window still puts every row in view at its place.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, depth, level, random } = require('./harness');

const env = usePage();

const VENUES = ['ARCA', 'NSDQ', 'EDGX', 'BATS', 'IEX', 'MEMX', ''];
const MAX_LEVELS = 50;

// A seeded run of books, each a small or large step from the one before: sizes change, venues join
// and leave a level (down to none), levels are added and removed anywhere, a side grows, shrinks or
// empties, prices move and cross below 1, and now and then the book is sent again unchanged or
// replaced by a new one. Some levels also have venues summed beyond those named ("+N more").
function bookRun(count, seed) {
  const rand = random(seed);
  const pick = (n) => Math.floor(rand() * n);
  const size = () => (rand() < 0.3 ? 1 + pick(99) : 100 * (1 + pick(50)));
  const venues = () => {
    const n = rand() < 0.05 ? 0 : 1 + pick(4);
    return Array.from({ length: n }, () => [VENUES[pick(VENUES.length)], size()]);
  };
  const side = (n) => Array.from({ length: n }, venues);
  let mid = 12.5;
  let bids = side(8);
  let asks = side(8);
  const tick = () => (mid < 1 ? 0.0005 : 0.01);
  const anySide = () => (rand() < 0.5 ? bids : asks);
  const anyLevel = (s) => s[pick(s.length)];

  const steps = [
    [30, () => {
      for (let k = 1 + pick(3); k > 0; k--) {
        const l = anyLevel(anySide());
        if (l && l.length) l[pick(l.length)][1] = size();
      }
    }],
    [10, () => anyLevel(anySide())?.push([VENUES[pick(VENUES.length)], size()])],
    [10, () => {
      const l = anyLevel(anySide());
      if (l && l.length) l.splice(pick(l.length), 1);
    }],
    [8, () => {
      const s = anySide();
      s.splice(pick(s.length + 1), 0, venues());
    }],
    [8, () => {
      const s = anySide();
      if (s.length) s.splice(pick(s.length), 1);
    }],
    [8, () => {
      for (const s of rand() < 0.5 ? [bids, asks] : [anySide()]) s.push(...side(1 + pick(12)));
    }],
    [8, () => {
      for (const s of rand() < 0.5 ? [bids, asks] : [anySide()]) s.splice(Math.max(0, s.length - 1 - pick(12)));
    }],
    [6, () => {
      mid += (pick(7) - 3) * tick();
    }],
    [3, () => {
      mid = mid < 1 ? 12.5 + pick(100) / 100 : 0.3 + pick(600) / 1000;
    }],
    [2, () => {
      bids = [];
    }],
    [2, () => {
      asks = [];
    }],
    [1, () => {
      bids = [];
      asks = [];
    }],
    [3, () => {}],
    [3, () => {
      bids = side(pick(MAX_LEVELS + 1));
      asks = side(pick(MAX_LEVELS + 1));
    }],
  ];
  const total = steps.reduce((n, [weight]) => n + weight, 0);

  const books = [];
  for (let k = 0; k < count; k++) {
    let roll = pick(total);
    const [, step] = steps.find(([weight]) => (roll -= weight) < 0);
    step();
    bids.splice(MAX_LEVELS);
    asks.splice(MAX_LEVELS);
    const price = (i, sign) => Number((mid + sign * tick() * (i + 1)).toFixed(4));
    books.push(
      depth({
        bids: bids.map((v, i) => level(price(i, -1), v.map((e) => [...e]), moreOf(v, i))),
        asks: asks.map((v, i) => level(price(i, 1), v.map((e) => [...e]), moreOf(v, -1 - i))),
        update_count: k + 1,
      }),
    );
  }
  return books;
}

// Summed venues for about one level in 40, decided by the level's own venues and place: an unchanged
// level keeps them, a changed one may gain or lose them, and the run is otherwise what it was before
// levels had them.
function moreOf(venues, place) {
  let h = place >>> 0;
  for (const ch of JSON.stringify(venues)) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return h % 40 === 0 ? { venues: 2 + ((h >>> 8) % 200), size: 1 + ((h >>> 4) % 90000) } : undefined;
}

// Installed in the page: the ladder built from scratch as the page would build it anew, every row of a
// tbody described as text (each node with its attributes in order, each text node quoted, so an
// empty text node or an empty class attribute shows), and an observer of every change to the ladder.
function installReference() {
  const priceText = (n) => (n >= 1 ? n.toFixed(2) : n.toFixed(4));
  const cell = (row, text, cls) => {
    const td = document.createElement('td');
    if (text !== '') td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  };
  const build = ({ bids, asks }) => {
    const body = document.createElement('tbody');
    for (let i = 0; i < Math.max(bids.length, asks.length); i++) {
      const bid = bids[i];
      const ask = asks[i];
      // Each side's sub-rows: its named venues, then its summed ones as [size, text, more].
      const entries = (l) => (l ? [...l.exchanges.map(([v, n]) => [String(n), v || 'L1', false]), ...(l.more ? [[String(l.more.size), `+${l.more.venues} more`, true]] : [])] : []);
      const bidEntries = entries(bid);
      const askEntries = entries(ask);
      for (let s = 0; s < Math.max(bidEntries.length, askEntries.length, 1); s++) {
        const row = document.createElement('tr');
        row.className = 'price-color-' + (i % 6);
        const b = bidEntries[s];
        const a = askEntries[s];
        cell(row, b ? b[0] : '', b && b[2] ? 'bid-size more-venues' : 'bid-size');
        cell(row, b ? b[1] : '', b && b[2] ? 'more-venues' : '');
        cell(row, s === 0 && bid ? priceText(bid.price) : '', 'bid-price');
        cell(row, '\u2502', '');
        cell(row, s === 0 && ask ? priceText(ask.price) : '', 'ask-price');
        cell(row, a ? a[1] : '', a && a[2] ? 'more-venues' : '');
        cell(row, a ? a[0] : '', a && a[2] ? 'ask-size more-venues' : 'ask-size');
        body.appendChild(row);
      }
    }
    return body;
  };
  const describe = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.data);
    if (node.nodeType !== Node.ELEMENT_NODE) return node.nodeName;
    const attributes = [...node.attributes].map((a) => a.name + '=' + JSON.stringify(a.value)).join(' ');
    return node.nodeName.toLowerCase() + '[' + attributes + '](' + [...node.childNodes].map(describe).join(', ') + ')';
  };
  // Each row: its own attributes and each of its child nodes, described.
  const rowsOf = (body) =>
    [...body.childNodes].map((row) => ({
      row: row.nodeType === Node.ELEMENT_NODE ? [...row.attributes].map((a) => a.name + '=' + JSON.stringify(a.value)).join(' ') : describe(row),
      cells: [...row.childNodes].map(describe),
    }));

  const body = document.getElementById('book-body');
  const observer = new MutationObserver(() => {});
  observer.observe(body, { subtree: true, childList: true, attributes: true, characterData: true });

  // Sends updates in one task, as the shell delivers a batch, and reports the ladder against the
  // reference built from the last, which of the rows kept from the last report the page changed and
  // how, and where the rows in view are drawn.
  window.__ladderStep = (payloads) => {
    const scrolledBefore = document.getElementById('book-container').scrollTop;
    observer.takeRecords();
    const keptBefore = [...body.children];
    const wantBefore = window.__ladderWant ?? [];
    for (const payload of payloads) window.__bridge.emit('depth-update', payload);
    const records = observer.takeRecords();
    const got = rowsOf(body);
    const want = rowsOf(build(payloads[payloads.length - 1]));
    window.__ladderWant = want;

    // Rows present before and after must be the same elements; then every change the page made to
    // one of them, as "row:class" or "row:cell", against the changes the reference says are due.
    const kept = Math.min(keptBefore.length, body.children.length, wantBefore.length, want.length);
    const replaced = [];
    for (let r = 0; r < kept; r++) if (body.children[r] !== keptBefore[r]) replaced.push(r);
    const changed = new Set();
    for (const record of records) {
      if (record.target === body) continue; // rows added or removed at the end, the window's padding
      let node = record.target;
      let child = null;
      while (node.parentNode !== body) {
        if (node.parentNode === null) break;
        child = node;
        node = node.parentNode;
      }
      const r = keptBefore.indexOf(node);
      if (node.parentNode !== body || r < 0 || r >= kept) continue; // inside a row added or removed
      if (child === null) changed.add(record.type === 'attributes' ? r + ':' + record.attributeName : r + ':cells');
      else changed.add(r + ':' + [...node.childNodes].indexOf(child));
    }
    const due = new Set();
    for (let r = 0; r < kept; r++) {
      if (wantBefore[r].row !== want[r].row) due.add(r + ':class');
      want[r].cells.forEach((c, i) => {
        if (wantBefore[r].cells[i] !== c) due.add(r + ':' + i);
      });
    }
    const order = (set) => [...set].sort();

    return {
      got,
      want,
      replaced,
      changed: order(changed),
      due: order(due),
      height: body.getBoundingClientRect().height,
      // A shorter ladder may have pulled the scroll position up; the window follows on the scroll event.
      pulledUp: document.getElementById('book-container').scrollTop !== scrolledBefore,
      misplaced: window.__ladderMisplaced(),
    };
  };

  // The rows in view that are hidden or not at their places.
  window.__ladderMisplaced = () => {
    const box = document.getElementById('book-container');
    const origin = box.getBoundingClientRect().top - box.scrollTop + body.offsetTop;
    const misplaced = [];
    for (let r = 0; r < body.children.length; r++) {
      if ((r + 1) * 17 <= box.scrollTop || r * 17 >= box.scrollTop + box.clientHeight) continue;
      const row = body.children[r];
      const top = row.getClientRects().length > 0 ? row.getBoundingClientRect().top - origin : 'hidden';
      if (top !== r * 17) misplaced.push({ row: r, top });
    }
    return misplaced;
  };
}

const nextFrames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Scrolls the ladder to `fraction` of its range and lets the page see the scroll.
async function scrollLadder(page, fraction) {
  await page.evaluate((f) => {
    const box = document.getElementById('book-container');
    box.scrollTop = Math.round(f * (box.scrollHeight - box.clientHeight));
  }, fraction);
  await nextFrames(page);
}

test('a long run of depth updates: each leaves the ladder a fresh build would make, changing only the cells that differ', async () => {
  const p = await env.open();
  await p.page.evaluate(installReference);
  const books = bookRun(600, 20251216);
  const rand = random(7);

  // What the run covers, so a change to it cannot quietly drop a case.
  const seen = {
    grew: 0,
    shrank: 0,
    same: 0,
    bidsOnly: 0,
    asksOnly: 0,
    empty: 0,
    below1: 0,
    venueL1: 0,
    noVenues: 0,
    more: 0,
    deep: 0,
    scrolled: 0,
    batched: 0,
    pulledUp: 0,
  };
  let rowsBefore = 0;
  for (let k = 0, checks = 0; k < books.length; checks++) {
    // Now and then the ladder is scrolled somewhere else first, so rows above and below the view are hidden.
    if (checks % 17 === 8) {
      await scrollLadder(p.page, rand() < 0.3 ? 1 : rand());
      seen.scrolled += 1;
    }
    // Mostly one update at a time; sometimes two or three in one task, checked after the last.
    const batch = books.slice(k, k + (rand() < 0.15 ? 2 + Math.floor(rand() * 2) : 1));
    k += batch.length;
    const what = `update ${k}` + (batch.length > 1 ? ` (the last of ${batch.length} in one task)` : '');
    const step = await p.page.evaluate((payloads) => window.__ladderStep(payloads), batch);
    if (step.pulledUp) {
      await nextFrames(p.page);
      step.misplaced = await p.page.evaluate(() => window.__ladderMisplaced());
      seen.pulledUp += 1;
    }
    assert.deepEqual(step.got, step.want, what + ': the ladder differs from a fresh build');
    if (batch.length === 1) {
      assert.deepEqual(step.replaced, [], what + ': rows kept from the last update were replaced');
      assert.deepEqual(step.changed, step.due, what + ': cells changed other than those that differ');
    } else {
      seen.batched += 1;
    }
    assert.equal(step.height, step.want.length * 17, what + ': the ladder is not as tall as all its rows');
    assert.deepEqual(step.misplaced, [], what + ': rows in view hidden or out of place' + (step.pulledUp ? ' once scrolled up' : ''));

    const book = batch[batch.length - 1];
    const rows = step.want.length;
    if (rows > rowsBefore) seen.grew += 1;
    if (rows < rowsBefore) seen.shrank += 1;
    if (k > 1 && JSON.stringify([book.bids, book.asks]) === JSON.stringify([books[k - 2].bids, books[k - 2].asks]))
      seen.same += 1;
    if (book.bids.length && !book.asks.length) seen.bidsOnly += 1;
    if (!book.bids.length && book.asks.length) seen.asksOnly += 1;
    if (!book.bids.length && !book.asks.length) seen.empty += 1;
    const levels = [...book.bids, ...book.asks];
    if (levels.some((l) => l.price < 1)) seen.below1 += 1;
    if (levels.some((l) => l.exchanges.some(([venue]) => venue === ''))) seen.venueL1 += 1;
    if (levels.some((l) => l.exchanges.length === 0)) seen.noVenues += 1;
    if (levels.some((l) => l.more)) seen.more += 1;
    if (rows > 60) seen.deep += 1;
    rowsBefore = rows;
  }
  for (const [name, count] of Object.entries(seen)) assert.ok(count >= 5, `the run has only ${count} updates of kind "${name}"`);
  assert.deepEqual(await p.problems(), []);
});
