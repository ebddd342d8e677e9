// The ladder's and the tape's scroll bars where they take no room, as WebKitGTK's overlay ones (and headless
// chromium's hidden ones) do: hidden while the pointer is elsewhere (the engine would otherwise show and fade them
// by itself as the areas become scrollable), the engine's own while the pointer is over the area and until it has
// faded after the pointer left, and never moving a row. One whose gutter takes room (the ladder's here) is kept.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, busyBook, backEndEvent, connectEvents } = require('./harness');

const env = usePage();
const AREAS = ['book-container', 'tas-scroll'];

// A ladder and a tape that both scroll.
async function fill(p) {
  const prints = [];
  for (let n = 0; n < 60; n++) {
    prints.push(['trade-update', backEndEvent('trade-update', { time: `t${n}`, price: 12 + (n % 5) / 100, size: n + 1, exchange: 'ARCA' })]);
  }
  await p.emitAll([...connectEvents('ABAT'), ['depth-update', busyBook(30)], ...prints]);
}

// Per area: its scroll bar's width style, whether it scrolls, and where its first rows' cells are.
function look(p) {
  return p.page.evaluate((areas) => areas.map((id) => {
    const area = document.getElementById(id);
    const cells = [...area.querySelectorAll('tbody tr:nth-child(-n+3) td')].map((c) => {
      const r = c.getBoundingClientRect();
      return [r.left, r.top, r.width];
    });
    return { id, bar: getComputedStyle(area).scrollbarWidth, scrolls: area.scrollHeight > area.clientHeight, cells };
  }), AREAS);
}

async function pointAt(p, id) {
  const box = await p.page.locator('#' + id).boundingBox();
  await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

test('a scroll bar that takes no room is hidden while the pointer is away, one that takes room is kept; no row moves', async () => {
  const p = await env.open({ clock: true });
  await fill(p);
  await p.page.mouse.move(5, 5); // over the toolbar
  const byId = async () => Object.fromEntries((await look(p)).map((a) => [a.id, a]));
  const away = await byId();
  for (const area of Object.values(away)) assert.ok(area.scrolls, `${area.id} scrolls`);
  assert.equal(away['tas-scroll'].bar, 'none', 'the tape away from the pointer');
  assert.equal(away['book-container'].bar, 'auto', 'the ladder, whose gutter takes room');

  await pointAt(p, 'tas-scroll');
  let now = await byId();
  assert.equal(now['tas-scroll'].bar, 'auto', 'the tape under the pointer');
  assert.deepEqual(now['tas-scroll'].cells, away['tas-scroll'].cells, 'the tape rows stay where they were');
  // Left: still the engine's while it fades; pointed at again before the end, the hiding that was due does not
  // come; left again, hidden once it has faded.
  await p.page.mouse.move(5, 5);
  await p.page.clock.runFor(3000);
  assert.equal((await byId())['tas-scroll'].bar, 'auto', 'the tape while its scroll bar fades');
  await pointAt(p, 'tas-scroll');
  await p.page.clock.runFor(2000);
  assert.equal((await byId())['tas-scroll'].bar, 'auto', 'the tape pointed at again');
  await p.page.mouse.move(5, 5);
  await p.page.clock.runFor(4000);
  now = await byId();
  assert.equal(now['tas-scroll'].bar, 'none', 'the tape after the fade');
  assert.deepEqual(now, away, 'every row where it was');

  await pointAt(p, 'book-container');
  now = await byId();
  assert.equal(now['book-container'].bar, 'auto', 'the ladder under the pointer');
  assert.deepEqual(now['book-container'].cells, away['book-container'].cells, 'the ladder rows stay where they were');
  await noProblems(p);
});
