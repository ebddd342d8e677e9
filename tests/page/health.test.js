// Feed health: the status dot and text, the LULD dot, the dimmed last picture and the footer's age
// of it, the counting texts and their one timer, and start-up from the back end's state.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, busyBook, backEndState } = require('./harness');

const env = usePage();

const GREEN = 'rgb(0, 200, 80)';
const AMBER = 'rgb(224, 160, 48)';
const RED = 'rgb(220, 50, 50)';
const GREY = 'rgb(136, 136, 136)';

// A feed-health payload with every key, in the back end's order.
function health(feed, state, over = {}) {
  return { feed, state, reason: null, http_status: null, since_last_message: null, retry_in: null, ...over };
}

const stateOf = backEndState;

// What the user sees of the relay feed's health.
const relayLook = (p) =>
  p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const age = $('data-age');
    const opacity = (id) => getComputedStyle($(id)).opacity + ' ' + getComputedStyle($(id)).filter;
    const title = $('status-text').getAttribute('title');
    return {
      text: $('status-text').textContent,
      tooltip: title === null || title === $('status-text').textContent ? title !== null : title,
      dot: $('status-dot').className,
      colour: getComputedStyle($('status-dot')).backgroundColor,
      dimmed: ['stats-bar', 'volume-bar', 'tob-area', 'book-container', 'tas-scroll'].map(opacity),
      undimmed: ['toolbar', 'luld-bar', 'footer', 'book-fixed-table'].map(opacity),
      age: age.hidden ? null : age.textContent,
      ageShown: getComputedStyle(age).display !== 'none',
    };
  });

const luldLook = (p) =>
  p.page.evaluate(() => {
    const dot = document.getElementById('luld-dot');
    return { dot: dot.className, colour: getComputedStyle(dot).backgroundColor, title: dot.getAttribute('title') };
  });

// Counts the page's running intervals (the page looks setInterval up when it calls it).
const trackIntervals = (p) =>
  p.page.evaluate(() => {
    window.__intervals = new Set();
    const set = window.setInterval.bind(window);
    const clear = window.clearInterval.bind(window);
    window.setInterval = (...args) => {
      const id = set(...args);
      window.__intervals.add(id);
      return id;
    };
    window.clearInterval = (id) => {
      window.__intervals.delete(id);
      return clear(id);
    };
  });
const runningIntervals = (p) => p.page.evaluate(() => window.__intervals.size);

// A connected page with a full picture: ladder, top of book, statistics, tape and LULD band.
async function livePage(options = {}) {
  const p = await env.open({ clock: true, ...options });
  await p.emit('feed-health', health('relay', 'connecting'));
  await p.emit('connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 20 });
  await p.emit('feed-health', health('relay', 'live', { since_last_message: 0 }));
  await p.emit('depth-update', busyBook(12, { minVenues: 1, maxVenues: 3 }));
  await p.emitAll(Array.from({ length: 8 }, (_, i) => ['trade-update', { time: `09:31:0${i}`, price: 12.5 + (i % 3) / 100, size: 100 * (i + 1), exchange: 'ARCA' }]));
  await p.emit('luld-update', { symbol: 'ABAT', limit_up: 13.75, limit_down: 11.25, indicator: null });
  return p;
}

const DIM = Array(5).fill('0.7 saturate(0.3)');
const FULL = Array(5).fill('1 none');
const UNDIMMED = Array(4).fill('1 none');

test('each relay state: status text, dot colour, dimmed last picture and the footer age; live looks exactly as before', async () => {
  const p = await livePage();
  const liveLook = { text: 'ABAT', tooltip: false, dot: 'connected', colour: GREEN, dimmed: FULL, undimmed: UNDIMMED, age: null, ageShown: false };
  assert.deepEqual(await relayLook(p), liveLook);
  const liveShot = await p.page.screenshot();

  const cases = [
    [health('relay', 'connecting'), 'Connecting\u2026', 'pending', AMBER, 'No data yet'],
    [health('relay', 'connecting', { since_last_message: 31 }), 'Connecting\u2026', 'pending', AMBER, 'Data 31s old'],
    [health('relay', 'stale', { since_last_message: 12 }), 'Stale 12s', 'pending', AMBER, 'Data 12s old'],
    [health('relay', 'reconnecting', { reason: 'connection refused', since_last_message: 20, retry_in: 5 }), 'Reconnecting in 5s: connection refused', 'pending', AMBER, 'Data 20s old'],
    [health('relay', 'reconnecting', { reason: 'closed by relay', retry_in: 0 }), 'Reconnecting\u2026: closed by relay', 'pending', AMBER, 'No data yet'],
    [health('relay', 'refused', { http_status: 401 }), 'Key refused (401)', 'failed', RED, 'No data yet'],
    [health('relay', 'refused', { http_status: 403, since_last_message: 7 }), 'Key refused (403)', 'failed', RED, 'Data 7s old'],
    [health('relay', 'invalid_url'), 'Invalid URL', 'failed', RED, 'No data yet'],
    [health('relay', 'live', { since_last_message: 0 }), 'ABAT', 'connected', GREEN, null],
    [health('relay', 'disconnected'), 'Disconnected', 'disconnected', GREY, null],
  ];
  for (const [payload, text, dot, colour, age] of cases) {
    await p.emit('feed-health', payload);
    const dimmed = age !== null;
    assert.deepEqual(
      await relayLook(p),
      // Until live, the tooltip repeats the whole text, which a narrow toolbar may cut short.
      { text, tooltip: dot !== 'connected', dot, colour, dimmed: dimmed ? DIM : FULL, undimmed: UNDIMMED, age, ageShown: dimmed },
      JSON.stringify(payload),
    );
  }

  // Live again: not a pixel differs from the first live screen.
  await p.emit('feed-health', health('relay', 'stale', { since_last_message: 15 }));
  await p.emit('feed-health', health('relay', 'live', { since_last_message: 0 }));
  assert.deepEqual(await relayLook(p), liveLook);
  assert.equal(await p.pixelsDiffering(await p.page.screenshot(), liveShot), 0, 'the live screen after a stale spell differs from before it');
  // The comparison sees a change as small as the dimming of the statistics bar alone.
  await p.emit('feed-health', health('relay', 'stale', { since_last_message: 15 }));
  const staleShot = await p.page.screenshot();
  await p.emit('feed-health', health('relay', 'live', { since_last_message: 0 }));
  await p.page.evaluate(() => (document.getElementById('stats-bar').style.opacity = '0.7'));
  assert.ok((await p.pixelsDiffering(await p.page.screenshot(), liveShot)) > 100);
  assert.ok((await p.pixelsDiffering(staleShot, liveShot)) > 10000, 'the dimming is plain to see');
  await p.page.evaluate(() => (document.getElementById('stats-bar').style.opacity = ''));

  // A disconnect leaves the last picture as it was, undimmed, whatever the feed said last.
  await p.emit('feed-health', health('relay', 'reconnecting', { reason: 'no data for 20s', retry_in: 5, since_last_message: 20 }));
  await p.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 20 });
  assert.deepEqual(await relayLook(p), { text: 'Disconnected', tooltip: false, dot: 'disconnected', colour: GREY, dimmed: FULL, undimmed: UNDIMMED, age: null, ageShown: false });
  await noProblems(p);
});

test('connect and disconnect: no flash of another state while the connection events arrive', async () => {
  const p = await env.open({ answers: { connect: { defer: true } } });
  await p.page.fill('#symbol-input', 'abc');
  await p.page.press('#symbol-input', 'Enter');
  // The back end's order: the relay feed is connecting before the connection is reported.
  await p.emit('feed-health', health('relay', 'connecting'));
  assert.deepEqual([await p.text('#status-text'), await p.className('#status-dot')], ['Connecting\u2026', 'disconnected']);
  await p.emit('connection-status', { connected: true, symbol: 'ABC', ibkr_rows: 20 });
  await p.settle('connect', { result: null });
  assert.deepEqual([await p.text('#status-text'), await p.className('#status-dot'), await p.text('#connect-btn')], ['Connecting\u2026', 'pending', 'Disconnect']);
  await p.emit('feed-health', health('relay', 'live', { since_last_message: 0 }));
  assert.deepEqual([await p.text('#status-text'), await p.className('#status-dot')], ['ABC', 'connected']);

  await p.page.click('#connect-btn');
  await p.emit('feed-health', health('relay', 'disconnected'));
  await p.emit('connection-status', { connected: false, symbol: 'ABC', ibkr_rows: 20 });
  assert.deepEqual([await p.text('#status-text'), await p.className('#status-dot'), await p.text('#connect-btn')], ['Disconnected', 'disconnected', 'Connect']);
  await noProblems(p);
});

test('counting: stale and the data age count up, reconnecting counts down, and the one interval runs only while something counts', async () => {
  const p = await livePage();
  await trackIntervals(p);
  const texts = async () => [await p.text('#status-text'), (await relayLook(p)).age];
  // Each step: an event to send (or none), then ms of page time, then what is shown and how many intervals run.
  const steps = [
    [health('relay', 'stale', { since_last_message: 12 }), 0, ['Stale 12s', 'Data 12s old'], 1],
    [null, 1000, ['Stale 13s', 'Data 13s old'], 1],
    [null, 2000, ['Stale 15s', 'Data 15s old'], 1],
    [health('relay', 'reconnecting', { reason: 'closed by relay', since_last_message: 20, retry_in: 3 }), 0, ['Reconnecting in 3s: closed by relay', 'Data 20s old'], 1],
    [null, 1000, ['Reconnecting in 2s: closed by relay', 'Data 21s old'], 1],
    [null, 2000, ['Reconnecting\u2026: closed by relay', 'Data 23s old'], 1],
    [null, 5000, ['Reconnecting\u2026: closed by relay', 'Data 28s old'], 1],
    // Without a message yet, only the countdown counts; once it has passed, nothing does.
    [health('relay', 'reconnecting', { reason: 'connection refused', retry_in: 2 }), 0, ['Reconnecting in 2s: connection refused', 'No data yet'], 1],
    [null, 1000, ['Reconnecting in 1s: connection refused', 'No data yet'], 1],
    [null, 1000, ['Reconnecting\u2026: connection refused', 'No data yet'], 0],
    [health('relay', 'refused', { http_status: 401 }), 3000, ['Key refused (401)', 'No data yet'], 0],
    [health('relay', 'stale', { since_last_message: 10 }), 1000, ['Stale 11s', 'Data 11s old'], 1],
    [health('relay', 'live', { since_last_message: 0 }), 3000, ['ABAT', null], 0],
    [health('relay', 'stale', { since_last_message: 10 }), 0, ['Stale 10s', 'Data 10s old'], 1],
    [{ connection: false }, 3000, ['Disconnected', null], 0],
  ];
  for (const [event, ms, want, intervals] of steps) {
    if (event && event.connection === false) await p.emit('connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 20 });
    else if (event) await p.emit('feed-health', event);
    if (ms) await p.page.clock.runFor(ms);
    assert.deepEqual([await texts(), await runningIntervals(p)], [want, intervals], JSON.stringify([event, ms]));
  }
  await noProblems(p);
});

test('a counting status text does not overwrite an error the page wrote over it', async () => {
  const p = await livePage({ answers: { connect: { error: 'Symbol cannot be empty' } } });
  await p.emit('feed-health', health('relay', 'stale', { since_last_message: 12 }));
  await p.page.fill('#symbol-input', 'x');
  await p.page.press('#symbol-input', 'Enter');
  await p.flush();
  await p.page.clock.runFor(2000);
  assert.equal(await p.text('#status-text'), 'Error: Symbol cannot be empty');
  assert.equal((await relayLook(p)).age, 'Data 14s old');
  // The next report takes the text back.
  await p.emit('feed-health', health('relay', 'stale', { since_last_message: 15 }));
  assert.equal(await p.text('#status-text'), 'Stale 15s');
  await noProblems(p);
});

test('the LULD dot follows its feed\'s health and its tooltip says the state; the relay\'s look is its own', async () => {
  const p = await livePage();
  const cases = [
    [health('luld', 'connecting'), 'luld-dot pending', AMBER, 'LULD: connecting\u2026'],
    [health('luld', 'live', { since_last_message: 0 }), 'luld-dot connected', GREEN, 'LULD: live'],
    [health('luld', 'stale', { since_last_message: 12 }), 'luld-dot pending', AMBER, 'LULD: stale 12s'],
    [health('luld', 'reconnecting', { reason: 'connection refused', retry_in: 5 }), 'luld-dot pending', AMBER, 'LULD: reconnecting in 5s: connection refused'],
    [health('luld', 'refused', { http_status: 401 }), 'luld-dot failed', RED, 'LULD: key refused (401)'],
    [health('luld', 'invalid_url'), 'luld-dot failed', RED, 'LULD: invalid URL'],
    [health('luld', 'disconnected'), 'luld-dot disconnected', GREY, 'LULD: disconnected'],
  ];
  for (const [payload, dot, colour, title] of cases) {
    await p.emit('feed-health', payload);
    assert.deepEqual(await luldLook(p), { dot, colour, title }, JSON.stringify(payload));
    assert.deepEqual(await relayLook(p), { text: 'ABAT', tooltip: false, dot: 'connected', colour: GREEN, dimmed: FULL, undimmed: UNDIMMED, age: null, ageShown: false });
  }

  // The tooltip counts too.
  await p.emit('feed-health', health('luld', 'stale', { since_last_message: 12 }));
  await p.page.clock.runFor(2000);
  assert.equal((await luldLook(p)).title, 'LULD: stale 14s');
  await p.emit('feed-health', health('luld', 'reconnecting', { reason: 'closed by relay', retry_in: 2 }));
  await p.page.clock.runFor(1000);
  assert.equal((await luldLook(p)).title, 'LULD: reconnecting in 1s: closed by relay');
  await p.page.clock.runFor(1000);
  assert.equal((await luldLook(p)).title, 'LULD: reconnecting\u2026: closed by relay');

  // The connection event still hides the band, but no longer decides the dot.
  await p.emit('feed-health', health('luld', 'stale', { since_last_message: 11 }));
  await p.emit('luld-connection-status', { connected: true });
  assert.equal((await luldLook(p)).dot, 'luld-dot pending');
  await p.emit('luld-connection-status', { connected: false });
  assert.deepEqual(
    await p.page.evaluate(() => [getComputedStyle(document.getElementById('luld-bar')).display, document.getElementById('luld-up').textContent]),
    ['none', '--'],
  );
  assert.equal((await luldLook(p)).dot, 'luld-dot pending');
  await noProblems(p);
});

test('start-up sets the LULD switch from luld_enabled and both feeds from the state', async () => {
  const feeds = (relay, luld) => ({ relay: health('relay', ...relay), luld: health('luld', ...luld) });
  const cases = [
    {
      name: 'connected, relay stale, LULD live and enabled',
      state: stateOf({ symbol: 'ABAT', connected: true, luld_enabled: true, feeds: feeds(['stale', { since_last_message: 30 }], ['live', { since_last_message: 1 }]) }),
      want: { luld: true, text: 'Stale 30s', dot: 'pending', old: true, age: 'Data 30s old', luldDot: 'luld-dot connected', luldTitle: 'LULD: live' },
    },
    {
      name: 'connected, relay live, LULD off',
      state: stateOf({ symbol: 'ABAT', connected: true, luld_enabled: false, feeds: feeds(['live', { since_last_message: 0 }], ['disconnected', {}]) }),
      want: { luld: false, text: 'ABAT', dot: 'connected', old: false, age: null, luldDot: 'luld-dot disconnected', luldTitle: 'LULD: disconnected' },
    },
    {
      name: 'connected, key refused on both feeds',
      state: stateOf({ symbol: 'TSLA', connected: true, luld_enabled: true, feeds: feeds(['refused', { http_status: 401 }], ['refused', { http_status: 403 }]) }),
      want: { luld: true, text: 'Key refused (401)', dot: 'failed', old: true, age: 'No data yet', luldDot: 'luld-dot failed', luldTitle: 'LULD: key refused (403)' },
    },
    {
      name: 'not connected',
      state: stateOf({ symbol: 'TSLA', luld_enabled: true, feeds: feeds(['disconnected', {}], ['reconnecting', { reason: 'connection refused', retry_in: 4 }]) }),
      want: { luld: true, text: 'Disconnected', dot: 'disconnected', old: false, age: null, luldDot: 'luld-dot pending', luldTitle: 'LULD: reconnecting in 4s: connection refused' },
    },
  ];
  for (const c of cases) {
    const p = await env.open({ answers: { get_state: { result: c.state } } });
    await p.flush();
    const got = await p.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        luld: $('luld-checkbox').checked,
        text: $('status-text').textContent,
        dot: $('status-dot').className,
        old: $('main-content').classList.contains('picture-old'),
        age: $('data-age').hidden ? null : $('data-age').textContent,
        luldDot: $('luld-dot').className,
        luldTitle: $('luld-dot').getAttribute('title'),
      };
    });
    assert.deepEqual(got, c.want, c.name);
    // Adopting the switch is not a change of it: nothing is sent back.
    assert.deepEqual(await p.calls('set_luld_enabled'), [], c.name);
    await noProblems(p);
  }
});
