// The settings-file notice: the amber bar at the top of the page shows get_state's settings_file message and
// each "settings-file" event's, hides on null and on its × button, and takes its own room instead of covering
// the ladder.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, busyBook, backEndState, backEndEvent } = require('./harness');

const env = usePage();

const FILE = '/home/trader/.config/corvane/quillmark-gui.json';
const inPlace = {
  path: FILE,
  problem: 'zoom_percent is not a whole number from 70 to 200',
  message: `The settings file ${FILE} cannot be used: zoom_percent is not a whole number from 70 to 200. The viewer ` +
    'started with the command-line options and defaults instead. The file was left as it is; saving settings will ' +
    'first move it aside to quillmark-gui.json.unreadable-<time> in the same folder, or refuse to save if it cannot be moved.',
  moved_to: null,
};
const moved = {
  path: FILE,
  problem: 'zoom_percent is not a whole number from 70 to 200',
  message: `The settings file ${FILE} could not be used (zoom_percent is not a whole number from 70 to 200). It was ` +
    `moved, whole, to ${FILE}.unreadable-20261216T195012Z, and the settings are now saved in a new file.`,
  moved_to: `${FILE}.unreadable-20261216T195012Z`,
};
const markup = { ...moved, message: 'The settings file <b>/home/x</b> could not be used (<img src=x onerror=alert(1)>).' };

// What the notice shows, where it sits and what it leaves of the page.
const notice = (p) =>
  p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const bar = $('settings-notice').getBoundingClientRect();
    return {
      shown: !$('settings-notice').hidden && bar.height > 0,
      text: $('settings-notice-text').textContent,
      elements: $('settings-notice-text').children.length,
      top: bar.top,
      bottom: bar.bottom,
      toolbarTop: $('toolbar').getBoundingClientRect().top,
      ladderTop: $('book-container').getBoundingClientRect().top,
      background: getComputedStyle($('settings-notice')).backgroundColor,
      scroll: [document.scrollingElement.scrollHeight, document.scrollingElement.scrollWidth],
      view: [window.innerHeight, window.innerWidth],
    };
  });

const state = (settingsFile) => ({ result: backEndState({ settings_file: settingsFile }) });

test('start-up: get_state\'s settings_file message in an amber bar above the toolbar, pushing the ladder down', async () => {
  const cases = [
    { name: 'all is well', settingsFile: null, shown: false, text: '' },
    { name: 'a file left in place', settingsFile: inPlace, shown: true, text: inPlace.message },
    { name: 'narrow window, long message', settingsFile: inPlace, shown: true, text: inPlace.message, viewport: { width: 420, height: 300 } },
  ];
  for (const c of cases) {
    const p = await env.open({ answers: { get_state: state(c.settingsFile) }, viewport: c.viewport });
    await p.flush();
    await p.emit('depth-update', busyBook(20));
    const got = await notice(p);
    assert.equal(got.shown, c.shown, c.name);
    assert.equal(got.text, c.text, c.name);
    assert.deepEqual(got.scroll, got.view, `${c.name}: the page never scrolls`);
    if (c.shown) {
      assert.equal(got.top, 0, c.name);
      assert.equal(got.toolbarTop, got.bottom, `${c.name}: the toolbar follows the bar`);
      assert.ok(got.ladderTop >= got.bottom, `${c.name}: the ladder is not covered`);
      assert.ok(got.bottom <= got.view[0] * 0.35 + 1, `${c.name}: the bar leaves the ladder its room (${got.bottom} px)`);
      assert.equal(got.background, 'rgb(224, 160, 48)', c.name);
    } else {
      assert.equal(got.toolbarTop, 0, c.name);
    }
    await noProblems(p);
  }
});

test('"settings-file" events show, replace and hide the notice; the × hides it until the next one', async () => {
  const p = await env.open();
  const steps = [
    ['event', inPlace, true, inPlace.message],
    ['event', moved, true, moved.message],
    ['dismiss', null, false, moved.message],
    ['event', moved, true, moved.message],
    ['event', null, false, ''],
    ['event', markup, true, markup.message],
    ['dismiss', null, false, markup.message],
    ['event', null, false, ''],
  ];
  for (const [i, [action, payload, shown, text]] of steps.entries()) {
    if (action === 'event') await p.emit('settings-file', payload);
    else await p.page.click('#settings-notice-close');
    const got = await notice(p);
    assert.deepEqual([got.shown, got.text, got.elements], [shown, text, 0], `step ${i}: ${action}`);
  }
  assert.equal(await p.page.evaluate(() => window.__bridge.listenerCount('settings-file')), 1);
  await noProblems(p);
});

test('a locked keyring is said in the same bar, from get_state and the "keyring" event, beside a file notice', async () => {
  const LOCKED = 'The keyring is locked: unlock it, or enter the key in Settings';
  const p = await env.open({ answers: { get_state: { result: backEndState({ keyring_locked: true }) } } });
  await p.flush();
  assert.deepEqual([(await notice(p)).shown, (await notice(p)).text], [true, LOCKED], 'at start-up');
  const steps = [
    ['settings-file', inPlace, true, `${inPlace.message} ${LOCKED}`],
    ['keyring', { locked: false }, true, inPlace.message],
    ['settings-file', null, false, ''],
    ['keyring', { locked: true }, true, LOCKED],
    ['keyring', { locked: false }, false, ''],
  ];
  for (const [i, [name, payload, shown, text]] of steps.entries()) {
    await p.emit(name, payload);
    const got = await notice(p);
    assert.deepEqual([got.shown, got.text], [shown, text], `step ${i}: ${name}`);
  }
  await noProblems(p);
});

test('the journal\'s notice: a stop for a fault shows why in the amber bar; the user\'s switch and a running journal show none', async () => {
  const FILE = '/home/trader/.local/share/quillmark/journal/ABAT/2027-01-04.qmj';
  const status = (over) => backEndEvent('journal-status', { journaling: true, symbol: 'ABAT', file: FILE, reason: null, failure: false, ...over });
  const journalNotice = (p) => p.page.evaluate(() => ({
    shown: !document.getElementById('journal-notice').hidden,
    text: document.getElementById('journal-notice-text').textContent,
    background: getComputedStyle(document.getElementById('journal-notice')).backgroundColor,
  }));
  const full = status({ journaling: false, reason: `cannot write ${FILE}: No space left on device`, failure: true });
  // At start-up from get_state, then from each event.
  const p = await env.open({ answers: { get_state: { result: backEndState({ journal: full }) } } });
  await p.flush();
  const shown = await journalNotice(p);
  assert.equal(shown.shown, true);
  assert.equal(shown.text, `Journal of ABAT stopped: cannot write ${FILE}: No space left on device. The live view goes on; the rest of this session is not recorded.`);
  assert.equal(shown.background, await p.page.evaluate(() => getComputedStyle(document.getElementById('settings-notice')).backgroundColor));
  const cases = [
    { name: 'journaling again', payload: status({}), shown: false },
    { name: 'the disk too slow', payload: status({ journaling: false, reason: 'the disk cannot keep up with the feed', failure: true }), shown: true },
    { name: 'switched off in the settings', payload: status({ journaling: false, reason: 'journaling was switched off in the settings' }), shown: false },
    { name: 'markup in the reason stays text', payload: status({ journaling: false, reason: '<b>x</b>', failure: true }), shown: true },
  ];
  for (const c of cases) {
    await p.emit('journal-status', c.payload);
    const seen = await journalNotice(p);
    assert.equal(seen.shown, c.shown, c.name);
    if (c.shown) assert.ok(seen.text.includes(c.payload.reason), c.name);
  }
  assert.equal(await p.page.evaluate(() => document.getElementById('journal-notice-text').children.length), 0);
  await p.page.click('#journal-notice-close');
  assert.equal((await journalNotice(p)).shown, false);
  await noProblems(p);
});
