// Large prints in the tape, the LULD band's distances and warning colours, the zoom keys beside the
// depth keys, the colour-blind safe palette and the dialog's display settings.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { usePage, noProblems, level, depth, connectEvents, luldOffEvents } = require('./harness');

const env = usePage();

const trade = (price, size, time = 't') => ['trade-update', { time, price, size, exchange: 'ARCA' }];
const verdict = (large, threshold, basis, prints) => ['large-print', { large, threshold, basis, prints }];

// Each tape row: its classes, the weight of its cells and the bar on its left edge.
const tapeRows = (p) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll('#tas-body tr')].map((row) => ({
      cls: row.className,
      weight: [...row.cells].map((c) => getComputedStyle(c).fontWeight),
      bar: getComputedStyle(row.cells[0]).boxShadow,
    })),
  );

const header = (p) =>
  p.page.evaluate(() => {
    const rule = document.getElementById('large-print-rule');
    return { title: document.getElementById('tas-header').textContent, rule: rule.textContent, words: rule.title };
  });

test('a large print is bold with a 3 px bar in its tick colour; the others keep their look', async () => {
  const p = await env.open();
  await p.emitAll([
    trade(10, 100), verdict(true, 100, 'fixed', 0), // flat
    trade(10.01, 50), verdict(false, 100, 'fixed', 1), // up, not large
    trade(10.02, 500), verdict(true, 100, 'fixed', 2), // up
    trade(10.0, 900), verdict(true, 100, 'fixed', 3), // down
  ]);
  const bold = ['700', '700', '700', '700'];
  const plain = ['400', '400', '400', '400'];
  assert.deepEqual(await tapeRows(p), [
    { cls: 'tas-down tas-large', weight: bold, bar: 'rgb(220, 50, 50) 3px 0px 0px 0px inset' },
    { cls: 'tas-up tas-large', weight: bold, bar: 'rgb(0, 200, 80) 3px 0px 0px 0px inset' },
    { cls: 'tas-up', weight: plain, bar: 'none' },
    { cls: 'tas-flat tas-large', weight: bold, bar: 'rgb(236, 236, 236) 3px 0px 0px 0px inset' },
  ]);
  // The row keeps its tick colours: text and background as any up row.
  const look = await p.page.evaluate(() => {
    const [large, plainUp] = [...document.querySelectorAll('#tas-body tr.tas-up')];
    const of = (row) => [getComputedStyle(row.cells[1]).color, getComputedStyle(row.cells[1]).backgroundColor];
    return [of(large), of(plainUp)];
  });
  assert.deepEqual(look[0], look[1]);
  await noProblems(p);
});

test('the tape header shows the rule in force, with the rule in words; a connect starts it again', async () => {
  const p = await env.open();
  assert.deepEqual(await header(p), { title: 'Time & Sales', rule: '', words: '' });
  const cases = [
    [verdict(false, null, 'learning', 12), 'learning\u2026', /once 50 prints are known \(12 so far\).*95th percentile.*last 500 prints/],
    [verdict(true, 2400, 'p95', 500), '\u2265 2,400 (p95 of 500)', /^Large print: 2,400 shares or more, the 95th percentile \(nearest rank\) of the sizes of the last 500 prints/],
    [verdict(false, 2400, 'p95', 137), '\u2265 2,400 (p95 of 137)', /of the last 137 prints/],
    [verdict(false, 1000, 'fixed', 3), '\u2265 1,000 (fixed)', /^Large print: 1,000 shares or more, the fixed size set in Settings\.$/],
    [verdict(true, 1234567, 'fixed', 500), '\u2265 1,234,567 (fixed)', /1,234,567 shares/],
  ];
  for (const [event, rule, words] of cases) {
    await p.emitAll([trade(10, 1), event]);
    const shown = await header(p);
    assert.equal(shown.rule, rule);
    assert.match(shown.words, words);
    assert.equal(shown.title, 'Time & Sales' + rule);
  }
  // In the default window the rule is read whole, for thresholds up to five digits.
  for (const event of [verdict(true, 12500, 'p95', 500), verdict(true, 99999, 'fixed', 500)]) {
    await p.emitAll([trade(10, 1), event]);
    const fit = await p.page.evaluate(() => {
      const rule = document.getElementById('large-print-rule');
      return { text: rule.textContent, scroll: rule.scrollWidth, shown: rule.clientWidth };
    });
    assert.ok(fit.scroll <= fit.shown, `"${fit.text}" is cut: ${fit.scroll} px in ${fit.shown} px`);
  }
  await p.page.fill('#symbol-input', 'abat');
  await p.page.press('#symbol-input', 'Enter');
  await p.emitAll(connectEvents('ABAT'));
  assert.deepEqual(await header(p), { title: 'Time & Sales', rule: '', words: '' });
  await noProblems(p);
});

// The LULD bar as the user reads it.
const luldLook = (p) =>
  p.page.evaluate(() => {
    const bar = document.getElementById('luld-bar');
    // The texts of the bar, left to right: its elements that hold text and are shown.
    const texts = [...bar.querySelectorAll('span')].filter((el) => !el.firstElementChild && !el.hidden);
    return {
      text: texts.map((el) => el.textContent).join(' '),
      cls: bar.className,
      background: getComputedStyle(bar).backgroundColor,
      colours: texts.map((el) => getComputedStyle(el).color),
    };
  });

const band = (up, down, indicator = null) => ['luld-update', { symbol: 'ABAT', limit_up: up, limit_down: down, indicator }];

test('LULD: before the first trade only the prices, then each band\'s distance and the indicator beside them', async () => {
  const p = await env.open();
  await p.emitAll([band(11.55, 10.45)]);
  const quiet = await luldLook(p);
  assert.deepEqual([quiet.text, quiet.cls, quiet.background], ['LU 11.55 | LD 10.45', '', 'rgb(20, 20, 20)']);

  await p.emitAll([trade(11.003, 100)]);
  assert.equal((await luldLook(p)).text, 'LU 11.55 (+4.97%) | LD 10.45 (-5.03%)');
  await p.emitAll([band(11.55, 10.45, 'Limit State')]);
  assert.equal((await luldLook(p)).text, 'LU 11.55 (+4.97%) | LD 10.45 (-5.03%) Limit State');
  await p.emitAll([band(11.55, 10.45, null)]);
  assert.equal((await luldLook(p)).text, 'LU 11.55 (+4.97%) | LD 10.45 (-5.03%)');

  // A band without a price (0) has no distance; a new connection forgets the trade and the old symbol's band.
  await p.emitAll([band(11.55, 0)]);
  assert.equal((await luldLook(p)).text, 'LU 11.55 (+4.97%) | LD 0.0000');
  await p.page.fill('#symbol-input', 'abat');
  await p.page.press('#symbol-input', 'Enter');
  await p.emitAll(connectEvents('ABAT'));
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('luld-bar')).display), 'none');
  await p.emitAll([band(11.55, 0)]);
  assert.equal((await luldLook(p)).text, 'LU 11.55 | LD 0.0000');

  // In the narrowest window the LD band goes onto a line of its own, whole, instead of being cut.
  await p.emitAll([trade(11.003, 100), band(113.55, 100.45, 'Limit State')]);
  await p.page.setViewportSize({ width: 500, height: 300 });
  const fits = await p.page.evaluate(() => {
    const bar = document.getElementById('luld-bar').getBoundingClientRect();
    return [...document.querySelectorAll('#luld-bar > span:not([hidden])')].every((el) => {
      const r = el.getBoundingClientRect();
      return r.left >= bar.left && r.right <= bar.right;
    });
  });
  assert.equal(fits, true);
  await p.page.setViewportSize({ width: 760, height: 450 });

  // Switching LULD off clears it all; the next band shows prices only until a trade.
  await p.emitAll(luldOffEvents());
  assert.equal(await p.page.$eval('#luld-bar', (e) => getComputedStyle(e).display), 'none');
  await p.emitAll([trade(100, 1), band(100.5, 99)]);
  assert.equal((await luldLook(p)).text, 'LU 100.50 (+0.50%) | LD 99.00 (-1.00%)');
  await noProblems(p);
});

test('LULD: amber within 1.00 % of a band, red within 0.25 %, both edges included', async () => {
  const p = await env.open();
  const NONE = ['', 'rgb(20, 20, 20)'];
  const AMBER = ['luld-near', 'rgb(224, 160, 48)'];
  const RED = ['luld-critical', 'rgb(220, 50, 50)'];
  const cases = [
    // [last trade, limit up, limit down, look]
    [100, 101.01, 90, NONE],
    [100, 101.0, 90, AMBER],
    [100, 100.26, 90, AMBER],
    [100, 100.25, 90, RED],
    [100, 110, 98.99, NONE],
    [100, 110, 99.0, AMBER],
    [100, 110, 99.74, AMBER],
    [100, 110, 99.75, RED],
    [11.0, 11.11, 10, AMBER], // 1.00 % as shown, though 0.11 / 11 is a hair below in floating point
    [100, 99.9, 90, RED], // a trade beyond the band
    [100, 100.6, 99.2, AMBER], // near both: the nearer decides
    [100, 100.6, 99.8, RED],
  ];
  for (const [last, up, down, [cls, background]] of cases) {
    await p.emitAll([trade(last, 1), band(up, down)]);
    const look = await luldLook(p);
    assert.deepEqual([look.cls, look.background], [cls, background], `${last} in ${down}..${up}: ${look.text}`);
  }
  // Every text on a warning bar is black on amber and white on red.
  await p.emitAll([trade(100, 1), band(100.9, 90, 'Limit State')]);
  assert.deepEqual(new Set((await luldLook(p)).colours), new Set(['rgb(0, 0, 0)']));
  await p.emitAll([trade(100, 1), band(100.1, 90, 'Limit State')]);
  assert.deepEqual(new Set((await luldLook(p)).colours), new Set(['rgb(255, 255, 255)']));
  await noProblems(p);
});

test('Ctrl + "+" / "=" / "-" / "0" zoom in steps wherever the focus is; the plain keys still change the depth', async () => {
  const p = await env.open({ clock: true });
  const zooms = async () => (await p.calls('set_zoom')).map((c) => c.args.zoomPercent);
  await p.page.locator('#book-container').click();
  for (const key of ['Control+Equal', 'Control+Shift+Equal', 'Control+NumpadAdd', 'Control+Minus', 'Control+Digit0', 'Control+Digit0']) {
    await p.page.keyboard.press(key);
  }
  assert.deepEqual(await zooms(), [110, 125, 150, 125, 100]);
  // From the symbol field too, typing nothing into it; the ends of the range stop the steps.
  await p.page.focus('#symbol-input');
  for (let i = 0; i < 10; i++) await p.page.keyboard.press('Control+Equal');
  for (let i = 0; i < 12; i++) await p.page.keyboard.press('Control+Minus');
  assert.deepEqual((await zooms()).slice(5), [110, 125, 150, 175, 200, 175, 150, 125, 110, 100, 90, 80, 70]);
  assert.equal(await p.page.inputValue('#symbol-input'), '');
  await p.page.clock.runFor(1000);
  assert.equal(await p.text('#depth-value'), '15');
  assert.deepEqual(await p.calls('set_depth'), []);

  // The plain keys: depth, exactly as before, and no zoom.
  const before = (await zooms()).length;
  await p.page.locator('#book-container').click();
  await p.page.keyboard.press('Equal');
  await p.page.keyboard.press('Shift+Equal');
  await p.page.keyboard.press('Minus');
  await p.page.clock.runFor(300);
  assert.equal(await p.text('#depth-value'), '16');
  assert.deepEqual(await p.calls('set_depth'), [{ command: 'set_depth', args: { depth: 16 } }]);
  assert.equal((await zooms()).length, before);
  await noProblems(p);
});

test('a saved zoom is set again at start-up, and the steps go on from it', async () => {
  // [saved zoom, set at start-up, then Ctrl+"=", Ctrl+"-", Ctrl+"-"]
  const cases = [
    [150, [150], [175, 150, 125]],
    [133, [133], [150, 125, 110]], // between steps (a file edited by hand)
    [100, [], [110, 100, 90]],
  ];
  for (const [saved, atStart, steps] of cases) {
    const p = await env.open({
      answers: {
        get_display_settings: {
          result: { large_print_size: null, zoom_percent: saved, colour_blind_safe: false, journal_enabled: true },
        },
      },
    });
    await p.page.waitForFunction(() => window.__bridge.callsOf('get_display_settings').length === 1);
    await p.flush();
    const zooms = async () => (await p.calls('set_zoom')).map((c) => c.args.zoomPercent);
    assert.deepEqual(await zooms(), atStart, `saved ${saved}`);
    for (const key of ['Control+Equal', 'Control+Minus', 'Control+Minus']) await p.page.keyboard.press(key);
    assert.deepEqual(await zooms(), atStart.concat(steps), `saved ${saved}`);
    await noProblems(p);
  }
});

// Relative luminance and contrast ratio (WCAG 2) of computed rgb() colours.
const CONTRAST = `
  const channel = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const luminance = (css) => { const [r, g, b] = css.match(/[\\d.]+/g).map(Number); return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b); };
  window.contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((m, n) => n - m); return (x + 0.05) / (y + 0.05); };
`;

// Every green/red pair, as computed: [bid or up or good, ask or down or bad].
const pairs = (p) =>
  p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const css = (el, prop) => getComputedStyle(el)[prop];
    const [up, down] = [document.querySelector('#tas-body tr.tas-up'), document.querySelector('#tas-body tr.tas-down')];
    return {
      'top of book': [css($('tob-bid'), 'color'), css($('tob-ask'), 'color')],
      'tick text': [css(up.cells[1], 'color'), css(down.cells[1], 'color')],
      'tick rows': [css(up.cells[1], 'backgroundColor'), css(down.cells[1], 'backgroundColor')],
      statistics: [css($('stat-pressure'), 'color'), css($('stat-zscore'), 'color')],
      'LULD band': [css($('luld-up'), 'color'), css($('luld-down'), 'color')],
      'status dot': [css($('status-dot'), 'backgroundColor'), css($('luld-dot'), 'backgroundColor')],
    };
  });

async function paintPairs(p) {
  await p.emitAll([
    ...connectEvents('ABAT'),
    ['depth-update', depth({ best_bid: 10, best_ask: 10.01, spread: 0.01, pressure: 2, pressure_z: -3 })],
    trade(10, 1), trade(10.01, 1), trade(10, 1),
    band(11, 9),
    ['feed-health', { feed: 'luld', state: 'refused', reason: null, http_status: 401, since_last_message: null, retry_in: null }],
  ]);
}

test('colour-blind safe: every green/red pair becomes blue/orange; the default keeps green/red', async () => {
  const GREEN = 'rgb(0, 200, 80)';
  const RED = 'rgb(220, 50, 50)';
  const BLUE = 'rgb(86, 180, 233)';
  const ORANGE = 'rgb(230, 159, 0)';
  const expected = {
    false: {
      'top of book': [GREEN, RED],
      'tick text': [GREEN, RED],
      'tick rows': ['rgba(0, 200, 80, 0.4)', 'rgba(220, 50, 50, 0.4)'],
      statistics: [GREEN, RED],
      'LULD band': [GREEN, RED],
      'status dot': [GREEN, RED],
    },
    true: {
      'top of book': [BLUE, ORANGE],
      'tick text': [BLUE, ORANGE],
      'tick rows': ['rgba(86, 180, 233, 0.3)', 'rgba(230, 159, 0, 0.3)'],
      statistics: [BLUE, ORANGE],
      'LULD band': [BLUE, ORANGE],
      'status dot': [BLUE, 'rgb(213, 94, 0)'],
    },
  };
  for (const safe of [false, true]) {
    const p = await env.open({
      answers: {
        get_display_settings: {
          result: { large_print_size: null, zoom_percent: 100, colour_blind_safe: safe, journal_enabled: true },
        },
      },
    });
    await p.page.waitForFunction(() => window.__bridge.callsOf('get_display_settings').length === 1);
    await p.flush();
    await paintPairs(p);
    assert.deepEqual(await pairs(p), expected[safe], `colour-blind safe ${safe}`);
    await noProblems(p);
  }
});

test('colour-blind safe: every text on the ladder bands, venues included, reaches 4.5:1', async () => {
  const p = await env.open();
  await p.page.evaluate(CONTRAST);
  const venues = [['ARCA', 300], ['', 100]];
  await p.emit('depth-update', depth({
    bids: Array.from({ length: 6 }, (_, i) => level(10 - i / 100, venues)),
    asks: Array.from({ length: 6 }, (_, i) => level(10.01 + i / 100, venues)),
  }));
  // The lowest contrast of any text on each band, with the text and band colours.
  const lowest = () =>
    p.page.evaluate(() => {
      const worst = {};
      for (const cell of document.querySelectorAll('#book-body td')) {
        if (cell.textContent === '') continue;
        const band = cell.parentElement.className;
        const [fg, bg] = [getComputedStyle(cell).color, getComputedStyle(cell).backgroundColor];
        const ratio = window.contrast(fg, bg);
        if (!worst[band] || ratio < worst[band].ratio) worst[band] = { ratio: Math.round(ratio * 100) / 100, fg, bg };
      }
      return worst;
    });
  // The default bands are as they were: venue names at #555 on cobalt fall far short.
  const before = await lowest();
  assert.equal(before['price-color-1'].bg, 'rgb(56, 94, 199)');
  assert.ok(before['price-color-1'].ratio < 2, JSON.stringify(before['price-color-1']));

  // Switched on in the settings dialog, applied once saved.
  await p.page.keyboard.press('Control+Comma');
  await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  await p.page.check('#settings-colour-blind');
  assert.equal(await p.page.evaluate(() => document.documentElement.classList.contains('colour-blind')), false);
  await p.page.click('#settings-save');
  await p.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
  const after = await lowest();
  assert.deepEqual(Object.keys(after).sort(), ['price-color-0', 'price-color-1', 'price-color-2', 'price-color-3', 'price-color-4', 'price-color-5']);
  for (const [bandName, { ratio, fg, bg }] of Object.entries(after)) assert.ok(ratio >= 4.5, `${bandName}: ${fg} on ${bg} is ${ratio}:1`);
  // Six bands, each its own colour.
  assert.equal(new Set(Object.values(after).map((w) => w.bg)).size, 6);

  // The warning bars' texts too.
  await p.emitAll([trade(100, 1), band(100.9, 90)]);
  const bars = [];
  for (const up of [100.9, 100.1]) {
    await p.emitAll([band(up, 90, 'Limit State')]);
    bars.push(await p.page.evaluate(() => {
      const bar = document.getElementById('luld-bar');
      const bg = getComputedStyle(bar).backgroundColor;
      const texts = [...bar.querySelectorAll('span')].filter((el) => !el.firstElementChild && !el.hidden);
      return Math.min(...texts.map((el) => window.contrast(getComputedStyle(el).color, bg)));
    }));
  }
  for (const ratio of bars) assert.ok(ratio >= 4.5, `LULD warning text at ${ratio}:1`);
  await noProblems(p);
});

test('settings dialog: the large-print size (empty for adaptive), the colour-blind and journal switches are saved with the rest', async () => {
  const p = await env.open({
    answers: {
      get_display_settings: {
        result: { large_print_size: 2500, zoom_percent: 100, colour_blind_safe: true, journal_enabled: false },
      },
    },
  });
  await p.page.waitForFunction(() => window.__bridge.callsOf('get_display_settings').length === 1);
  await p.flush();
  const open = async () => {
    await p.page.keyboard.press('Control+Comma');
    await p.page.waitForFunction(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
  };
  await open();
  assert.equal(await p.page.inputValue('#settings-large-print'), '2500');
  assert.equal(await p.page.isChecked('#settings-colour-blind'), true);
  assert.equal(await p.page.isChecked('#settings-journal'), false);

  const sent = async () => (await p.calls('save_settings')).map((c) => [c.args.largePrintSize, c.args.colourBlindSafe]);
  for (const [typed, size] of [[' 1,000 ', 1000], ['', null], ['12 500', 12500]]) {
    await p.page.fill('#settings-large-print', typed);
    await p.page.press('#settings-large-print', 'Enter');
    await p.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
    assert.deepEqual((await sent()).at(-1), [size, true], JSON.stringify(typed));
    await open();
    assert.equal(await p.page.inputValue('#settings-large-print'), size === null ? '' : String(size));
  }
  // Not a whole number from 1 up: nothing is sent, the dialog stays with the field in focus.
  const count = (await sent()).length;
  for (const typed of ['abc', '0', '1.5', '-200']) {
    await p.page.fill('#settings-large-print', typed);
    await p.page.click('#settings-save');
    assert.equal(await p.page.$eval('#settings-overlay', (e) => e.classList.contains('hidden')), false);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'settings-large-print');
  }
  assert.equal((await sent()).length, count);
  assert.equal(p.dialogs.length, 4);
  assert.match(p.dialogs[0].message, /^Large print size: a whole number of shares from 1 up, or empty/);

  // The switch off: the palette goes back to green/red once saved.
  await p.page.fill('#settings-large-print', '');
  await p.page.uncheck('#settings-colour-blind');
  await p.page.click('#settings-save');
  await p.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
  assert.deepEqual((await sent()).at(-1), [null, false]);
  assert.equal(await p.page.evaluate(() => document.documentElement.classList.contains('colour-blind')), false);
  assert.equal((await p.calls('save_settings')).at(-1).args.journalEnabled, false);

  // The journal's switch on: sent, and shown so when the dialog opens again.
  await open();
  await p.page.check('#settings-journal');
  await p.page.click('#settings-save');
  await p.page.waitForFunction(() => document.getElementById('settings-overlay').classList.contains('hidden'));
  assert.equal((await p.calls('save_settings')).at(-1).args.journalEnabled, true);
  await open();
  assert.equal(await p.page.isChecked('#settings-journal'), true);
  await noProblems(p);
});
