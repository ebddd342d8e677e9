// The replay in the page: the bar and its controls (play/pause, speed, one beat on, the slider that seeks), the
// status that reads "Replay 4× · 10:31:05.2" in its own colour and never the live symbol, refusals said, the bar
// gone when the live feed takes over, and the "Replay…" list that starts a journaled session.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, connectEvents, backEndEvent } = require('./harness');

const env = usePage();

// 10:31:05.2 in New York on a winter day (UTC-5), 2027-01-04.
const AT = Date.UTC(2027, 0, 4, 15, 31, 5, 200);
const START = Date.UTC(2027, 0, 4, 14, 30);
const END = Date.UTC(2027, 0, 4, 21, 0);

function replayStatus(over = {}) {
  return backEndEvent('replay-status', { symbol: 'ABAT', day: '2027-01-04', playing: true, speed: 4, time: AT,
    start: START, end: END, ended: false, ...over });
}

const look = (p) =>
  p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      bar: !$('replay-bar').hidden && getComputedStyle($('replay-bar')).display !== 'none',
      status: $('status-text').textContent,
      colour: getComputedStyle($('status-text')).color,
      play: $('replay-play').textContent,
      speed: $('replay-speed').value,
      slider: [Number($('replay-slider').min), Number($('replay-slider').max), Number($('replay-slider').value)],
      time: $('replay-time').textContent,
      error: $('replay-error').textContent,
    };
  });

async function replaying(p, over = {}) {
  await p.emitAll([...connectEvents('ABAT'), ['replay-status', replayStatus(over)]]);
}

test('a replay reads as one: the bar, its speed and recorded New York time, in its own colour', async () => {
  const p = await env.open();
  await p.emitAll(connectEvents('ABAT'));
  const live = await look(p);
  assert.equal(live.bar, false);
  assert.equal(live.status, 'ABAT');
  await p.emit('replay-status', replayStatus());
  const shown = await look(p);
  assert.equal(shown.bar, true);
  assert.equal(shown.status, 'Replay 4\u00D7 \u00B7 10:31:05.2');
  assert.notEqual(shown.colour, live.colour);
  assert.equal(shown.play, 'Pause');
  assert.equal(shown.speed, '4');
  assert.deepEqual(shown.slider, [START, END, AT]);
  // A feed health report (the recorded feed live again) never turns the status back into the symbol.
  await p.emit('feed-health', backEndEvent('feed-health', { feed: 'relay', state: 'live', reason: null,
    http_status: null, since_last_message: 0, retry_in: null }));
  assert.equal((await look(p)).status, 'Replay 4\u00D7 \u00B7 10:31:05.2');
  // Paused at the end, as fast as it goes.
  await p.emit('replay-status', replayStatus({ playing: false, speed: null, time: END, ended: true }));
  const ended = await look(p);
  assert.equal(ended.status, 'Replay max \u00B7 16:00:00.0');
  assert.equal(ended.play, 'Play');
  assert.equal(ended.speed, 'max');
  assert.equal(ended.time, '16:00:00.0 (end)');
  await noProblems(p);
});

test('the bar\'s controls send replay_control with the back end\'s arguments', async () => {
  const p = await env.open();
  await replaying(p);
  await p.answer('replay_control', { result: replayStatus({ playing: false }) });
  await p.page.click('#replay-play');
  await p.flush();
  assert.equal((await look(p)).play, 'Play');
  await p.page.click('#replay-step');
  await p.page.selectOption('#replay-speed', '20');
  await p.page.selectOption('#replay-speed', 'max');
  await p.page.selectOption('#replay-speed', '0.25');
  // The slider seeks where it is let go.
  await p.page.evaluate((t) => {
    const s = document.getElementById('replay-slider');
    s.value = String(t);
    s.dispatchEvent(new Event('input'));
    s.dispatchEvent(new Event('change'));
  }, START + 3600 * 1000);
  await p.flush();
  assert.deepEqual((await p.calls('replay_control')).map((c) => c.args), [
    { action: 'pause' },
    { action: 'step' },
    { action: 'speed', speed: 20 },
    { action: 'speed', speed: 'max' },
    { action: 'speed', speed: 0.25 },
    { action: 'seek', timeMs: START + 3600 * 1000 },
  ]);
  await noProblems(p);
});

test('a refusal is said on the bar; the live feed taking over ends the replay\'s look', async () => {
  const p = await env.open();
  await replaying(p);
  await p.answer('replay_control', { error: 'Nothing is being replayed.' });
  await p.page.click('#replay-step');
  await p.flush();
  assert.equal((await look(p)).error, 'Nothing is being replayed.');
  await p.emit('replay-status', null);
  const live = await look(p);
  assert.equal(live.bar, false);
  assert.equal(live.status, 'ABAT');
  await noProblems(p);
});

test('"Replay…" lists the journaled days and starts the one picked', async () => {
  const p = await env.open();
  await p.answer('list_journals', { result: [
    { symbol: 'ABAT', day: '2027-01-04', bytes: 5 * 1024 * 1024, first: START, last: END },
    { symbol: 'AAPL', day: '2027-01-03', bytes: 300 * 1024, first: START - 86400000, last: AT - 86400000 },
  ] });
  await p.answer('start_replay', { result: replayStatus({ speed: 1 }) });
  await p.page.click('#replay-open');
  await p.flush();
  const rows = await p.page.locator('.replay-day').allTextContents();
  assert.deepEqual(rows, ['ABAT 2027-01-04 \u00B7 09:30:00\u201316:00:00 \u00B7 5.0 MiB',
    'AAPL 2027-01-03 \u00B7 09:30:00\u201310:31:05 \u00B7 300 KiB']);
  await p.page.locator('.replay-day').nth(1).click();
  await p.flush();
  assert.deepEqual((await p.calls('start_replay')).map((c) => c.args), [{ symbol: 'AAPL', day: '2027-01-03' }]);
  assert.equal(await p.page.locator('#replay-overlay').getAttribute('class'), 'modal-overlay hidden');
  assert.equal((await look(p)).bar, true);
  await noProblems(p);
});

test('the replay\'s status is read whole and no toolbar control is pushed out of sight', async () => {
  for (const width of [760, 900, 1240]) {
    const p = await env.open({ viewport: { width, height: 450 } });
    await replaying(p, { speed: 0.25 });
    const got = await p.page.evaluate(() => {
      const status = document.getElementById('status-text');
      const controls = [...document.getElementById('toolbar').children].filter((e) => !e.classList.contains('spacer'));
      return {
        text: status.textContent,
        whole: status.scrollWidth <= status.clientWidth,
        right: Math.max(...controls.map((e) => e.getBoundingClientRect().right)),
      };
    });
    assert.equal(got.text, 'Replay 0.25\u00D7 \u00B7 10:31:05.2');
    assert.equal(got.whole, true, `width ${width}`);
    assert.ok(got.right <= width, `width ${width}: a control ends at ${got.right}`);
    await noProblems(p);
  }
});
