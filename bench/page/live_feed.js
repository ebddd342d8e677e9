// A live feed's run of depth updates for the render benchmarks: a book of `levels` levels a side
// with 1-3 venues each, and from one update to the next 1-3 levels changed, the top of the book
// more often than the depth. Mostly a venue's size changes (the venues of a level stay sorted by
// size, largest first); now and then a venue joins or leaves a level. Seeded, so every run and
// every engine sees the same updates.
'use strict';

const path = require('node:path');

const { busyBook, random } = require(path.resolve(__dirname, '../../tests/page/harness.js'));

const VENUES = ['ARCA', 'NSDQ', 'EDGX', 'BATS', 'IEX', 'MEMX', ''];

function liveFeed(count, levels, seed = 1) {
  const rand = random(seed);
  const pick = (n) => Math.floor(rand() * n);
  const book = busyBook(levels, { minVenues: 1, maxVenues: 3 });
  const updates = [];
  for (let k = 0; k < count; k++) {
    const changes = 1 + pick(3);
    for (let c = 0; c < changes; c++) {
      const side = rand() < 0.5 ? book.bids : book.asks;
      const r = rand();
      const level = side[Math.floor(r * r * levels)];
      const venues = level.exchanges;
      const what = rand();
      if (what < 0.1 && venues.length < 3) {
        const free = VENUES.filter((v) => !venues.some(([name]) => name === v));
        venues.push([free[pick(free.length)], 100 * (1 + pick(40))]);
      } else if (what < 0.2 && venues.length > 1) {
        venues.splice(pick(venues.length), 1);
      } else {
        venues[pick(venues.length)][1] = 100 * (1 + pick(40));
      }
      venues.sort((a, b) => b[1] - a[1]);
      level.total_size = venues.reduce((sum, [, size]) => sum + size, 0);
    }
    book.update_count += 1;
    book.pressure = Math.round((0.8 + rand() * 0.4) * 100) / 100;
    updates.push(JSON.parse(JSON.stringify(book)));
  }
  return updates;
}

// Ladder rows of one update: each level has as many rows as its longer venue list.
function ladderRows(book) {
  const count = Math.max(book.bids.length, book.asks.length);
  let rows = 0;
  for (let i = 0; i < count; i++) {
    rows += Math.max(book.bids[i]?.exchanges.length ?? 0, book.asks[i]?.exchanges.length ?? 0, 1);
  }
  return rows;
}

module.exports = { liveFeed, ladderRows };
