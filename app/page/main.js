'use strict';
// Quillmark market-depth page script. The display half turns back-end events into texts, classes and
// table rows; the control half turns clicks and keys into back-end commands. Everything the feed
// sends enters the document as text (textContent), never as markup.

const bridge = window.quillmark;

const $ = (id) => document.getElementById(id);

const symbolInput = $('symbol-input');
const connectBtn = $('connect-btn');
const statusDot = $('status-dot');
const statusText = $('status-text');
const depthSlider = $('depth-slider');
const depthValue = $('depth-value');
const statsCheckbox = $('stats-checkbox');
const aotCheckbox = $('aot-checkbox');
const luldCheckbox = $('luld-checkbox');
const luldDot = $('luld-dot');
const settingsBtn = $('settings-btn');
const settingsOverlay = $('settings-overlay');
const settingsRemote = $('settings-remote');
const settingsLuld = $('settings-luld');
const settingsApiKey = $('settings-apikey');
const apiKeyToggle = $('apikey-toggle');
const settingsLargePrint = $('settings-large-print');
const settingsColourBlind = $('settings-colour-blind');
const settingsSave = $('settings-save');
const settingsCancel = $('settings-cancel');
const companyInfo = $('company-info');
const statsBar = $('stats-bar');
const volumeBar = $('volume-bar');
const statPressure = $('stat-pressure');
const statZscore = $('stat-zscore');
const statDelta = $('stat-delta');
const statTicks = $('stat-ticks');
const statVol = $('stat-vol');
const statVwap = $('stat-vwap');
const tobBid = $('tob-bid');
const tobSpread = $('tob-spread');
const tobAsk = $('tob-ask');
const luldBar = $('luld-bar');
const luldUp = $('luld-up');
const luldDown = $('luld-down');
const luldUpDist = $('luld-up-dist');
const luldDownDist = $('luld-down-dist');
const luldIndicator = $('luld-indicator');
const largePrintRule = $('large-print-rule');
const bookBody = $('book-body');
const tasBody = $('tas-body');
const spreadDisplay = $('spread-display');
const updateCount = $('update-count');
const dataAge = $('data-age');
const mainContent = $('main-content');

// ---------------------------------------------------------------------------------------------
// Display half: state, formats and renderers.

const MAX_TAS_ROWS = 200;
const NUM_PRICE_COLORS = 6;

let connected = false;
let lastTradePrice = null;
let lastBids = [];
let lastAsks = [];
let lastTradeRow = null; // the tape row of the last trade, until its large-print verdict has come
let luldBand = null; // the last band: { up, down, indicator }, or null while no band is shown

// Price text: 2 decimals from 1 upwards, 4 below.
function fmtPrice(n) {
  return n >= 1 ? n.toFixed(2) : n.toFixed(4);
}

// Volume text: millions with 1 decimal and "M", thousands with none and "K", else the whole number.
function fmtVolume(v) {
  if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
  return v.toFixed(0);
}

// Appends a cell holding `text` to `row`; the class is set only when one is given.
function td(row, text, cls) {
  const cell = document.createElement('td');
  if (text !== '') cell.textContent = text;
  if (cls) cell.className = cls;
  row.appendChild(cell);
  return cell;
}

// Writes only what changed: an unchanged text or class costs the browser no style or layout work.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function setClass(el, cls) {
  if (el.className !== cls) el.className = cls;
}

function setDisplay(el, display) {
  if (el.style.display !== display) el.style.display = display;
}

// A new ladder row: seven cells, each column's class set once; the separator's glyph never changes.
function newLadderRow() {
  const row = document.createElement('tr');
  td(row, '', 'bid-size');
  td(row, '', '');
  td(row, '', 'bid-price');
  td(row, '\u2502', '');
  td(row, '', 'ask-price');
  td(row, '', '');
  td(row, '', 'ask-size');
  return row;
}

// Gives a ladder cell `text`; an empty text leaves the cell without a text node, as td() does.
function setCellText(cell, text) {
  const node = cell.firstChild;
  if (node === null) {
    if (text !== '') cell.textContent = text;
  } else if (text === '') {
    node.remove();
  } else if (node.data !== text) {
    node.data = text;
  }
}

// Gives a ladder cell its class; no class leaves the cell without the attribute, as td() does.
function setCellClass(cell, cls) {
  if (cls === '') {
    if (cell.hasAttribute('class')) cell.removeAttribute('class');
  } else if (cell.className !== cls) {
    cell.className = cls;
  }
}

// The text of a level's summed venues: "+84 more".
function moreVenuesText(more) {
  return '+' + more.venues + ' more';
}

// Draws the ladder: level i pairs the i-th bid with the i-th ask, one sub-row per venue, and after the
// named venues one muted "+N more" sub-row when the back end summed the rest of a level's venues. The
// rows and cells of the last update are kept and only what differs is written, so the browser styles and
// lays out only the cells that changed; rows are added or removed at the end as the ladder grows or shrinks.
function renderBook(bids, asks) {
  const rows = bookBody.rows;
  let r = 0;
  const count = Math.max(bids.length, asks.length);
  for (let i = 0; i < count; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidVenues = bid ? bid.exchanges : [];
    const askVenues = ask ? ask.exchanges : [];
    const bidMore = bid && bid.more ? bid.more : null;
    const askMore = ask && ask.more ? ask.more : null;
    const subRows = Math.max(bidVenues.length + (bidMore ? 1 : 0), askVenues.length + (askMore ? 1 : 0), 1);
    const band = 'price-color-' + (i % NUM_PRICE_COLORS);
    for (let s = 0; s < subRows; s++, r++) {
      const row = r < rows.length ? rows[r] : bookBody.appendChild(newLadderRow());
      if (row.className !== band) row.className = band;
      const cells = row.cells;
      const b = bidVenues[s];
      const a = askVenues[s];
      const bMore = bidMore !== null && s === bidVenues.length;
      const aMore = askMore !== null && s === askVenues.length;
      setCellText(cells[0], b ? String(b[1]) : bMore ? String(bidMore.size) : '');
      setCellText(cells[1], b ? b[0] || 'L1' : bMore ? moreVenuesText(bidMore) : '');
      setCellText(cells[2], s === 0 && bid ? fmtPrice(bid.price) : '');
      setCellText(cells[4], s === 0 && ask ? fmtPrice(ask.price) : '');
      setCellText(cells[5], a ? a[0] || 'L1' : aMore ? moreVenuesText(askMore) : '');
      setCellText(cells[6], a ? String(a[1]) : aMore ? String(askMore.size) : '');
      setCellClass(cells[0], bMore ? 'bid-size more-venues' : 'bid-size');
      setCellClass(cells[1], bMore ? 'more-venues' : '');
      setCellClass(cells[5], aMore ? 'more-venues' : '');
      setCellClass(cells[6], aMore ? 'ask-size more-venues' : 'ask-size');
    }
  }
  while (rows.length > r) bookBody.lastElementChild.remove();
  fitLadderPadding();
}

// ---------------------------------------------------------------------------------------------
// Ladder window. A deep book has far more rows than the ladder shows (50 levels with 2-3 venues
// is about 150 rows; some 20 fit in the view). Every update still writes what changed in every row,
// but rows more than LADDER_MARGIN_ROWS outside the view are display:none, so the browser styles
// and lays out only the rows near the view. All rows are LADDER_ROW_HEIGHT high, so padding of
// the hidden rows' height keeps every row at its place and the scroll range unchanged.

const LADDER_ROW_HEIGHT = 17; // px, the height of `#book-body tr` in styles.css
const LADDER_MARGIN_ROWS = 6;

const bookContainer = $('book-container');
const ladderWindowStyle = document.createElement('style');
document.head.appendChild(ladderWindowStyle);

let ladderViewHeight = window.innerHeight; // until the container has been laid out
let ladderFirst = 0; // first shown row index
let ladderLast = -1; // last shown row index; rows beyond the book need no rule

function fitLadderPadding() {
  const rows = bookBody.childElementCount;
  const above = Math.min(ladderFirst, rows);
  const below = Math.max(0, rows - ladderLast - 1);
  const top = above * LADDER_ROW_HEIGHT + 'px';
  const bottom = below * LADDER_ROW_HEIGHT + 'px';
  if (bookBody.style.paddingTop !== top) bookBody.style.paddingTop = top;
  if (bookBody.style.paddingBottom !== bottom) bookBody.style.paddingBottom = bottom;
}

// Moves the window when the rows in view have come within half a margin of one of its edges, or
// when it has grown by as much (a taller view before, a shorter one now).
function updateLadderWindow(scrollTop) {
  const firstInView = Math.floor(scrollTop / LADDER_ROW_HEIGHT);
  const lastInView = Math.ceil((scrollTop + ladderViewHeight) / LADDER_ROW_HEIGHT);
  const first = Math.max(0, firstInView - LADDER_MARGIN_ROWS);
  const last = lastInView + LADDER_MARGIN_ROWS;
  const slack = LADDER_MARGIN_ROWS / 2;
  if (Math.abs(first - ladderFirst) < slack && Math.abs(last - ladderLast) < slack) return;
  ladderFirst = first;
  ladderLast = last;
  // nth-child counts from 1: hide rows 1..ladderFirst and everything after ladderLast + 1.
  const hidden = ['#book-body > tr:nth-child(n+' + (ladderLast + 2) + ')'];
  if (ladderFirst > 0) hidden.push('#book-body > tr:nth-child(-n+' + ladderFirst + ')');
  ladderWindowStyle.textContent = hidden.join(',\n') + ' { display: none; }';
  fitLadderPadding();
}

bookContainer.addEventListener('scroll', () => updateLadderWindow(bookContainer.scrollTop), { passive: true });
new ResizeObserver((entries) => {
  ladderViewHeight = entries[entries.length - 1].contentRect.height;
  updateLadderWindow(bookContainer.scrollTop);
}).observe(bookContainer);
updateLadderWindow(0);

// Puts all six statistics back to "--" without colour.
function resetStats() {
  for (const el of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
    setText(el, '--');
    setClass(el, 'stat-value');
  }
}

function statClass(bull, bear) {
  if (bull) return 'stat-value stat-bull';
  if (bear) return 'stat-value stat-bear';
  return 'stat-value';
}

function signed(value, decimals) {
  return (value >= 0 ? '+' : '') + value.toFixed(decimals);
}

// Writes the statistics of one depth update; every colour test is strict.
function updateStats(p) {
  setText(statPressure, p.pressure.toFixed(2));
  setClass(statPressure, statClass(p.pressure > 1.05, p.pressure < 0.95));

  const z = p.pressure_z;
  if (z === null || z === undefined) {
    setText(statZscore, '--');
    setClass(statZscore, 'stat-value');
  } else {
    setText(statZscore, signed(z, 2));
    setClass(statZscore, statClass(z > 1, z < -1));
  }

  const delta = p.cumulative_delta;
  setText(statDelta, signed(delta, 1));
  setClass(statDelta, statClass(delta > 0.5, delta < -0.5));

  const up = p.upticks;
  const down = p.downticks;
  setText(statTicks, '\u2191' + up + ' \u2193' + down);
  setClass(statTicks, statClass(up > down + 2, down > up + 2));

  // Volume and VWAP keep their last text until a positive figure arrives.
  if (p.total_volume > 0) setText(statVol, fmtVolume(p.total_volume));
  if (p.vwap > 0) setText(statVwap, fmtPrice(p.vwap));
}

// The footer's texts are written in a task of their own, right after the one that drew the update.
// WebKit repaints the bounding box of everything that changed in a frame: the update count at the
// right end of the footer, in the frame of the ladder on the left, made it repaint the whole middle
// of the window, time and sales included (half as many pixels again, ten times a second). A message
// channel's task, unlike a timer, runs at once and is not held back by a paused page clock.
const footerChannel = new MessageChannel();
let footerTexts = null;
footerChannel.port1.onmessage = () => {
  setText(spreadDisplay, footerTexts.spread);
  setText(updateCount, footerTexts.count);
  const title = footerTexts.countTitle ?? '';
  if (updateCount.title !== title) updateCount.title = title;
  footerTexts = null;
};

function writeFooterSoon(spread, count, countTitle) {
  if (footerTexts === null) footerChannel.port2.postMessage(null);
  footerTexts = { spread, count, countTitle };
}

// The records the back end refused this connection, so the footer's counts add up: "Refused: 12" and,
// in the tooltip, why. Null when none were refused.
function refusedTexts(refused) {
  if (refused === null || typeof refused !== 'object') return null;
  const reasons = [
    [refused.malformed, 'malformed'],
    [refused.other_symbol, 'for another symbol'],
    [refused.book_full, 'for book positions beyond the limit'],
  ].filter(([count]) => isCount(count) && count > 0);
  if (reasons.length === 0) return null;
  const total = reasons.reduce((sum, [count]) => sum + count, 0);
  return {
    text: 'Refused: ' + total,
    title: total + ' records refused: ' + reasons.map(([count, why]) => count + ' ' + why).join(', '),
  };
}

function onDepthUpdate(p) {
  lastBids = p.bids;
  lastAsks = p.asks;
  renderBook(p.bids, p.asks);
  setText(tobBid, p.best_bid === null || p.best_bid === undefined ? '--' : fmtPrice(p.best_bid));
  setText(tobAsk, p.best_ask === null || p.best_ask === undefined ? '--' : fmtPrice(p.best_ask));
  const noSpread = p.spread === null || p.spread === undefined;
  setText(tobSpread, noSpread ? '--' : p.spread.toFixed(4));
  updateStats(p);
  const refused = refusedTexts(p.refused);
  writeFooterSoon(noSpread ? 'Spread: --' : 'Spread: $' + fmtPrice(p.spread),
    'Updates: ' + p.update_count + (refused ? ' \u00b7 ' + refused.text : ''), refused ? refused.title : '');
}

// Adds one trade at the top of the tape, coloured by its tick against the previous trade.
function renderTrade(p) {
  let tick = 'tas-flat';
  if (lastTradePrice !== null) {
    if (p.price > lastTradePrice) tick = 'tas-up';
    else if (p.price < lastTradePrice) tick = 'tas-down';
  }
  lastTradePrice = p.price;

  const row = document.createElement('tr');
  row.className = tick;
  td(row, String(p.time), '');
  td(row, fmtPrice(p.price), tick);
  td(row, String(p.size), tick);
  td(row, p.exchange ? String(p.exchange) : '', '');
  tasBody.insertBefore(row, tasBody.firstChild);
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.lastElementChild.remove();
  lastTradeRow = row;
  if (luldBand !== null) renderLuldBand();
}

// ---------------------------------------------------------------------------------------------
// Large prints. Right after each "trade-update" the back end sends its verdict ("large-print"):
// whether that print is large, and the rule in force. A large print's row is bold with a bar in
// its tick colour on the left edge; the tape's header shows the rule, its tooltip the rule in words.

// The back end's window: it judges each print against the sizes of up to 500 earlier prints, once 50 are known.
const LARGE_PRINT_WINDOW = 500;
const LARGE_PRINT_MIN_PRINTS = 50;

// A whole number with thousands separators: 2400 gives "2,400".
function fmtShares(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function largePrintRuleText(p) {
  if (p.basis === 'fixed') return ['\u2265 ' + fmtShares(p.threshold) + ' (fixed)',
    'Large print: ' + fmtShares(p.threshold) + ' shares or more, the fixed size set in Settings.'];
  if (p.basis === 'p95') return ['\u2265 ' + fmtShares(p.threshold) + ' (p95 of ' + p.prints + ')',
    'Large print: ' + fmtShares(p.threshold) + ' shares or more, the 95th percentile (nearest rank) of the sizes of ' +
    'the last ' + p.prints + ' prints on this connection. A fixed size can be set in Settings.'];
  return ['learning\u2026',
    'Large prints are marked once ' + LARGE_PRINT_MIN_PRINTS + ' prints are known (' + p.prints + ' so far): then a ' +
    'print at or above the 95th percentile of the sizes of the last ' + LARGE_PRINT_WINDOW + ' prints is large. ' +
    'A fixed size can be set in Settings.'];
}

function onLargePrint(p) {
  if (p.large === true && lastTradeRow !== null) lastTradeRow.classList.add('tas-large');
  lastTradeRow = null;
  const [text, words] = largePrintRuleText(p);
  setText(largePrintRule, text);
  if (largePrintRule.title !== words) largePrintRule.title = words;
}

function resetLargePrints() {
  lastTradeRow = null;
  setText(largePrintRule, '');
  largePrintRule.removeAttribute('title');
}

function applyConnected(isConnected, symbol) {
  connected = isConnected;
  connectedSymbol = symbol;
  setClass(statusDot, isConnected ? 'connected' : 'disconnected');
  setText(statusText, isConnected ? symbol || 'Connected' : 'Disconnected');
  setText(connectBtn, isConnected ? 'Disconnect' : 'Connect');
  connectBtn.classList.toggle('connected', isConnected);
  // With the relay feed's health known, the dot and text say how the connection is doing.
  renderHealth(false);
  updateHealthTicker(false);
}

// Forgets the picture of the previous connection: a new connection starts from an empty book, tape,
// statistics, company line and band, so nothing of the old symbol is shown beside the new one.
function clearPicture() {
  lastBids = [];
  lastAsks = [];
  renderBook([], []);
  for (const el of [tobBid, tobSpread, tobAsk]) setText(el, '--');
  resetStats();
  writeFooterSoon('Spread: --', 'Updates: 0');
  lastTradePrice = null;
  tasBody.replaceChildren();
  resetLargePrints();
  setText(companyInfo, '');
  hideLuldBand();
}

function onConnectionStatus(p) {
  // Sent once per connect: the back end has just started the connection from an empty book.
  if (p.connected === true) clearPicture();
  applyConnected(p.connected === true, p.symbol);
  connectBtn.disabled = false;
}

function companyText(info) {
  let text = String(info.long_name ?? '');
  const industry = String(info.industry ?? '');
  const category = String(info.category ?? '');
  if (industry !== '' || category !== '') text += ' | ' + industry + ' / ' + category;
  return text;
}

function onCompanyInfo(p) {
  setText(companyInfo, companyText(p));
}

function hideLuldBand() {
  luldBand = null;
  setDisplay(luldBar, 'none');
  setText(luldUp, '--');
  setText(luldDown, '--');
  showLuldExtras(null, null, '', '');
}

// The distance text of one band, hidden while there is none.
function showDistance(el, text) {
  setText(el, text ?? '');
  if (el.hidden !== (text === null)) el.hidden = text === null;
}

function showLuldExtras(upText, downText, indicator, proximity) {
  showDistance(luldUpDist, upText);
  showDistance(luldDownDist, downText);
  showDistance(luldIndicator, indicator === '' ? null : indicator);
  setClass(luldBar, proximity);
}

// How far a band lies from the last trade, in hundredths of a percent of its price, rounded as shown:
// positive above the trade, negative below. Null without a trade or a band price.
function bandDistance(band, last) {
  if (!(last > 0) || !(band > 0)) return null;
  return Math.round(((band - last) / last) * 10000);
}

function fmtDistance(hundredths) {
  return '(' + (hundredths >= 0 ? '+' : '-') + (Math.abs(hundredths) / 100).toFixed(2) + '%)';
}

// LULD proximity: the room left to the nearer band, as shown (a trade beyond a band has none).
const LULD_NEAR = 100; // 1.00 %
const LULD_CRITICAL = 25; // 0.25 %

// Draws the band: the prices, and once a trade is known each band's distance from it, the bar amber
// within 1.00 % of a band and red within 0.25 %; the band's indicator beside it when the feed sends one.
function renderLuldBand() {
  const { up, down, indicator } = luldBand;
  setText(luldUp, fmtPrice(up));
  setText(luldDown, fmtPrice(down));
  const toUp = bandDistance(up, lastTradePrice);
  const toDown = bandDistance(down, lastTradePrice);
  const rooms = [toUp, toDown === null ? null : -toDown].filter((room) => room !== null);
  const room = rooms.length ? Math.min(...rooms) : null;
  let proximity = '';
  if (room !== null && room <= LULD_CRITICAL) proximity = 'luld-critical';
  else if (room !== null && room <= LULD_NEAR) proximity = 'luld-near';
  showLuldExtras(toUp === null ? null : fmtDistance(toUp), toDown === null ? null : fmtDistance(toDown),
    typeof indicator === 'string' ? indicator : '', proximity);
}

function onLuldConnectionStatus(p) {
  const isConnected = p.connected === true;
  // Once the LULD feed's health is known, the dot follows that instead.
  if (feedHealth.luld === null) setClass(luldDot, isConnected ? 'luld-dot connected' : 'luld-dot disconnected');
  if (!isConnected) hideLuldBand();
}

function onLuldUpdate(p) {
  luldBand = { up: p.limit_up, down: p.limit_down, indicator: p.indicator };
  renderLuldBand();
  setDisplay(luldBar, 'flex');
}

// ---------------------------------------------------------------------------------------------
// Feed health. The back end reports each feed's health ("feed-health": connecting, live, stale,
// reconnecting, refused, invalid_url, disconnected). Green means live and nothing else. While the
// relay feed is connected but not live, the last picture (statistics, top of book, ladder, tape)
// stays readable but dimmed, and the footer says how old it is. Texts that count seconds are
// worked out from the report's figures and the time it arrived, by one 1 s interval that runs
// only while some shown text counts. A page that never hears of a feed's health (an older back
// end) shows that feed from the connection events alone.

const HEALTH_DOT = {
  connecting: 'pending',
  live: 'connected',
  stale: 'pending',
  reconnecting: 'pending',
  refused: 'failed',
  invalid_url: 'failed',
  disconnected: 'disconnected',
};
// Relay states in which the screen still shows what arrived before.
const OLD_PICTURE_STATES = new Set(['connecting', 'stale', 'reconnecting', 'refused', 'invalid_url']);

const feedHealth = { relay: null, luld: null }; // last report per feed with its arrival time, or null
let connectedSymbol = null;
let shownStatus = null; // the status text the health display wrote last
let healthTicker = null;

const isCount = (value) => typeof value === 'number' && Number.isFinite(value);

// Whole seconds since the report arrived (a tick a few ms early still counts as the next second).
function secondsSince(h) {
  return Math.floor((performance.now() - h.at) / 1000 + 0.05);
}

// Seconds since the feed's last message, now; null when none has arrived.
function dataAgeOf(h) {
  return isCount(h.since_last_message) ? h.since_last_message + secondsSince(h) : null;
}

// Seconds until the next attempt, now; null when not known, 0 or less once it is due.
function retryLeftOf(h) {
  return isCount(h.retry_in) ? h.retry_in - secondsSince(h) : null;
}

// The state in words: the relay's status text, and the LULD dot's tooltip.
function healthWords(h) {
  switch (h.state) {
    case 'connecting':
      return 'Connecting\u2026';
    case 'live':
      return 'Live';
    case 'stale': {
      const age = dataAgeOf(h);
      return age === null ? 'Stale: no data yet' : 'Stale ' + age + 's';
    }
    case 'reconnecting': {
      const left = retryLeftOf(h);
      const words = left !== null && left > 0 ? 'Reconnecting in ' + left + 's' : 'Reconnecting\u2026';
      return h.reason ? words + ': ' + h.reason : words;
    }
    case 'refused':
      return isCount(h.http_status) ? 'Key refused (' + h.http_status + ')' : 'Key refused';
    case 'invalid_url':
      return 'Invalid URL';
    case 'disconnected':
      return 'Disconnected';
    default:
      return String(h.state);
  }
}

// Whether any text shown for this report changes with time.
function healthCounts(h, showsAge) {
  if (h.state === 'stale' && isCount(h.since_last_message)) return true;
  if (h.state === 'reconnecting' && retryLeftOf(h) > 0) return true;
  return showsAge && isCount(h.since_last_message);
}

function relayShowsOldPicture() {
  const h = feedHealth.relay;
  return connected && h !== null && OLD_PICTURE_STATES.has(h.state);
}

// Draws both feeds' health. A tick leaves the status text alone when something else (a connect
// in flight, an error) has written it since.
function renderHealth(fromTick) {
  const relay = feedHealth.relay;
  if (relay !== null && connected) {
    const text = relay.state === 'live' ? connectedSymbol || 'Connected' : healthWords(relay);
    setClass(statusDot, HEALTH_DOT[relay.state] ?? 'pending');
    if (!fromTick || statusText.textContent === shownStatus) setText(statusText, text);
    shownStatus = text;
  }
  // A long reason may not fit the toolbar: the tooltip has the whole text while the feed is not live.
  const tooltip = relay !== null && connected && relay.state !== 'live' ? shownStatus : null;
  if (tooltip === null) statusText.removeAttribute('title');
  else if (statusText.title !== tooltip) statusText.title = tooltip;

  const old = relayShowsOldPicture();
  mainContent.classList.toggle('picture-old', old);
  if (old) {
    const age = dataAgeOf(relay);
    setText(dataAge, age === null ? 'No data yet' : 'Data ' + age + 's old');
  }
  if (dataAge.hidden === old) dataAge.hidden = !old;

  const luld = feedHealth.luld;
  if (luld !== null) {
    setClass(luldDot, 'luld-dot ' + (HEALTH_DOT[luld.state] ?? 'pending'));
    const words = healthWords(luld);
    const title = 'LULD: ' + words.charAt(0).toLowerCase() + words.slice(1);
    if (luldDot.title !== title) luldDot.title = title;
  }
}

// Runs the 1 s interval while something shown counts and stops it otherwise. A new report
// restarts it, so the count steps in time with the newest report.
function updateHealthTicker(restart) {
  const relay = feedHealth.relay;
  const luld = feedHealth.luld;
  const counts =
    (relay !== null && connected && healthCounts(relay, relayShowsOldPicture())) ||
    (luld !== null && healthCounts(luld, false));
  if (healthTicker !== null && (!counts || restart)) {
    clearInterval(healthTicker);
    healthTicker = null;
  }
  if (counts && healthTicker === null) {
    healthTicker = setInterval(() => {
      renderHealth(true);
      updateHealthTicker(false);
    }, 1000);
  }
}

// Keeps a feed's report with its arrival time.
function noteHealth(p) {
  if (p.feed !== 'relay' && p.feed !== 'luld') return false;
  feedHealth[p.feed] = { ...p, at: performance.now() };
  return true;
}

function onFeedHealth(p) {
  if (!noteHealth(p)) return;
  renderHealth(false);
  updateHealthTicker(true);
}

// ---------------------------------------------------------------------------------------------
// Control half: commands, controls, keys, settings dialog and start-up.

const DEPTH_DEBOUNCE_MS = 300;

let depthDebounceTimer = null;
let focusBeforeSettings = null;
let pointerDownOnVeil = false;

function invoke(command, args) {
  return bridge.invoke(command, args ?? {});
}

// Commands whose outcome the page does not act on.
function fireAndForget(command, args) {
  invoke(command, args).catch((err) => console.warn(command + ' failed:', err));
}

// Command errors arrive as plain strings; anything else is turned into readable text.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ---------------------------------------------------------------------------------------------
// Display settings: the large-print size, the zoom and the colour-blind safe palette, kept by the
// back end in the settings file. The zoom is WebKit's zoom level, which the shell sets when the page
// sends set_zoom.

const ZOOM_STEPS = [70, 80, 90, 100, 110, 125, 150, 175, 200]; // percent
const DEFAULT_ZOOM = 100;

const display = { largePrintSize: null, zoomPercent: DEFAULT_ZOOM, colourBlindSafe: false };

function applyPalette(colourBlindSafe) {
  document.documentElement.classList.toggle('colour-blind', colourBlindSafe);
}

// The next zoom step up (+1) or down (-1) from the current zoom, which may lie between steps.
function nextZoom(direction) {
  const current = display.zoomPercent;
  if (direction > 0) return ZOOM_STEPS.find((step) => step > current) ?? current;
  return [...ZOOM_STEPS].reverse().find((step) => step < current) ?? current;
}

function setZoom(percent) {
  if (percent === display.zoomPercent) return;
  display.zoomPercent = percent;
  fireAndForget('set_zoom', { zoomPercent: percent });
}

// Ctrl with "+", "=", "-" or "0" (main keys or keypad): the zoom step it asks for, or null for other keys.
function zoomKeyTarget(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '+' || e.key === '=') return nextZoom(1);
  if (e.key === '-') return nextZoom(-1);
  if (e.key === '0') return DEFAULT_ZOOM;
  return null;
}

async function loadDisplaySettings() {
  try {
    const saved = await invoke('get_display_settings');
    if (!saved) return;
    display.largePrintSize = Number.isSafeInteger(saved.large_print_size) ? saved.large_print_size : null;
    display.colourBlindSafe = saved.colour_blind_safe === true;
    applyPalette(display.colourBlindSafe);
    // The view starts at 100 %; a saved zoom is set on it again.
    if (Number.isSafeInteger(saved.zoom_percent) && saved.zoom_percent !== DEFAULT_ZOOM) {
      display.zoomPercent = saved.zoom_percent;
      fireAndForget('set_zoom', { zoomPercent: saved.zoom_percent });
    }
  } catch (err) {
    console.error('get_display_settings failed:', err);
  }
}

// The dialog's large-print size: null when empty, a whole number of shares from 1 up, or undefined when the
// text is neither. Thousands separators and blanks are allowed.
function parseLargePrintSize(text) {
  const digits = text.replace(/[\s,_']/g, '');
  if (digits === '') return null;
  if (!/^\d+$/.test(digits)) return undefined;
  const size = Number(digits);
  return size >= 1 && Number.isSafeInteger(size) ? size : undefined;
}

// ---------------------------------------------------------------------------------------------
// Settings file notice. When the back end could not use the saved settings file (get_state's
// settings_file at start-up) or moved it aside before a save (the "settings-file" event), an amber bar
// at the top says which file, why and what happens to changes. Null hides it; so does its × button,
// until the next notice.

const settingsNotice = $('settings-notice');
const settingsNoticeText = $('settings-notice-text');

function showSettingsNotice(notice) {
  const message = notice && typeof notice.message === 'string' ? notice.message : '';
  setText(settingsNoticeText, message);
  settingsNotice.hidden = message === '';
}

$('settings-notice-close').addEventListener('click', () => {
  settingsNotice.hidden = true;
});

async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (symbol === '') return;
  symbolInput.value = symbol;
  setText(statusText, 'Connecting\u2026');
  connectBtn.disabled = true;
  // The old picture goes when the connection's "connection-status" arrives.
  try {
    await invoke('connect', { symbol, depth: Number(depthSlider.value) });
  } catch (err) {
    setText(statusText, 'Error: ' + errorText(err));
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  try {
    await invoke('disconnect');
  } catch (err) {
    setText(statusText, 'Error: ' + errorText(err));
  }
  connectBtn.disabled = false;
}

// Shows a new depth at once from the stored levels and sends it to the back end once the
// changes have stopped for 300 ms.
function applyDepth(depth) {
  setText(depthValue, String(depth));
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
  clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    fireAndForget('set_depth', { depth });
  }, DEPTH_DEBOUNCE_MS);
}

function adjustDepth(step) {
  const current = Number(depthSlider.value);
  const next = Math.min(Number(depthSlider.max), Math.max(Number(depthSlider.min), current + step));
  if (next === current) return;
  depthSlider.value = String(next);
  applyDepth(next);
}

function settingsShown() {
  return !settingsOverlay.classList.contains('hidden');
}

async function openSettings() {
  if (!settingsShown()) focusBeforeSettings = document.activeElement;
  try {
    const settings = await invoke('get_settings');
    settingsRemote.value = settings.remote ?? '';
    settingsLuld.value = settings.luld_ws_url ?? '';
    settingsApiKey.value = settings.api_key ?? '';
  } catch (err) {
    console.error('get_settings failed:', err);
  }
  settingsLargePrint.value = display.largePrintSize === null ? '' : String(display.largePrintSize);
  settingsColourBlind.checked = display.colourBlindSafe;
  settingsOverlay.classList.remove('hidden');
  settingsApiKey.focus();
}

function closeSettings() {
  const wasShown = settingsShown();
  settingsOverlay.classList.add('hidden');
  // Give the keyboard back to whatever had it before the dialog opened.
  if (wasShown && focusBeforeSettings && focusBeforeSettings !== document.body && focusBeforeSettings.isConnected) {
    focusBeforeSettings.focus();
  }
  focusBeforeSettings = null;
}

async function saveSettings() {
  if (settingsSave.disabled) return;
  const largePrintSize = parseLargePrintSize(settingsLargePrint.value);
  if (largePrintSize === undefined) {
    alert('Large print size: a whole number of shares from 1 up, or empty for the 95th percentile of recent prints');
    settingsLargePrint.focus();
    return;
  }
  const colourBlindSafe = settingsColourBlind.checked;
  settingsSave.disabled = true;
  try {
    await invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApiKey.value,
      luldWsUrl: settingsLuld.value.trim(),
      largePrintSize,
      colourBlindSafe,
    });
    display.largePrintSize = largePrintSize;
    display.colourBlindSafe = colourBlindSafe;
    applyPalette(colourBlindSafe);
    closeSettings();
  } catch (err) {
    alert('Failed to save settings: ' + errorText(err));
  }
  settingsSave.disabled = false;
}

function toggleApiKey() {
  const masked = settingsApiKey.type === 'password';
  settingsApiKey.type = masked ? 'text' : 'password';
  apiKeyToggle.title = masked ? 'Hide key' : 'Show key';
}

function isSettingsField(el) {
  return el === settingsRemote || el === settingsLuld || el === settingsApiKey || el === settingsLargePrint;
}

function onSymbolKeyDown(e) {
  if (e.key === 'Enter') {
    handleConnect();
  } else if (e.ctrlKey && e.key === 'w') {
    e.preventDefault();
    fireAndForget('close_window');
  }
}

function onDocumentKeyDown(e) {
  // Zoom keys work wherever the focus is; without Ctrl the same keys change the depth below.
  const zoom = zoomKeyTarget(e);
  if (zoom !== null) {
    e.preventDefault();
    setZoom(zoom);
    return;
  }
  if (e.ctrlKey && e.key === ',') {
    e.preventDefault();
    openSettings();
    return;
  }
  if (e.key === 'Escape') {
    if (settingsShown()) closeSettings();
    else openSettings();
    return;
  }
  // The symbol field handles its own Ctrl+W, and keys typed into a text field are text.
  if (e.target === symbolInput) return;
  if (e.ctrlKey && e.key === 'w') {
    e.preventDefault();
    fireAndForget('close_window');
    return;
  }
  if (isSettingsField(e.target) || settingsShown() || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === '+' || e.key === '=') adjustDepth(1);
  else if (e.key === '-') adjustDepth(-1);
}

// Enter saves from any field of the dialog; Tab cycles inside the dialog instead of wandering
// to the controls behind the veil.
function onDialogKeyDown(e) {
  if (e.key === 'Enter' && isSettingsField(e.target)) {
    e.preventDefault();
    saveSettings();
  } else if (e.key === 'Tab') {
    const focusable = [settingsRemote, settingsLuld, settingsApiKey, apiKeyToggle, settingsLargePrint, settingsColourBlind,
      settingsSave, settingsCancel]
      .filter((el) => !el.disabled);
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  }
}

function showStatsBars(visible) {
  const display = visible ? 'flex' : 'none';
  setDisplay(statsBar, display);
  setDisplay(volumeBar, display);
}

async function init() {
  try {
    const state = await invoke('get_state');
    showSettingsNotice(state.settings_file);
    if (state.symbol) symbolInput.value = state.symbol;
    depthSlider.value = String(state.depth);
    setText(depthValue, String(state.depth));
    if (typeof state.luld_enabled === 'boolean') luldCheckbox.checked = state.luld_enabled;
    if (state.feeds) {
      for (const feed of ['relay', 'luld']) if (state.feeds[feed]) noteHealth({ ...state.feeds[feed], feed });
    }
    if (state.connected === true) applyConnected(true, state.symbol);
    renderHealth(false);
    updateHealthTicker(true);
    if (state.company_info) onCompanyInfo(state.company_info);
    if (state.luld_band) onLuldUpdate(state.luld_band);
    statsCheckbox.checked = state.stats_visible !== false;
    showStatsBars(statsCheckbox.checked);
    aotCheckbox.checked = state.always_on_top === true;
  } catch (err) {
    console.error('init failed:', err);
  }
  if (!connected) symbolInput.focus();
}

// ---------------------------------------------------------------------------------------------
// Wiring.

symbolInput.addEventListener('keydown', onSymbolKeyDown);
document.addEventListener('keydown', onDocumentKeyDown);
settingsOverlay.addEventListener('keydown', onDialogKeyDown);

connectBtn.addEventListener('click', () => {
  if (connected) handleDisconnect();
  else handleConnect();
});

depthSlider.addEventListener('input', () => applyDepth(Number(depthSlider.value)));

statsCheckbox.addEventListener('change', () => {
  showStatsBars(statsCheckbox.checked);
  fireAndForget('set_stats_visible', { visible: statsCheckbox.checked });
});

aotCheckbox.addEventListener('change', () => {
  fireAndForget('set_always_on_top', { enabled: aotCheckbox.checked });
});

luldCheckbox.addEventListener('change', () => {
  fireAndForget('set_luld_enabled', { enabled: luldCheckbox.checked });
  if (!luldCheckbox.checked) hideLuldBand();
});

settingsBtn.addEventListener('click', () => openSettings());
settingsCancel.addEventListener('click', () => closeSettings());
settingsSave.addEventListener('click', () => saveSettings());
apiKeyToggle.addEventListener('click', toggleApiKey);

// Only a click that both starts and ends on the veil closes the dialog, so a text selection
// dragged out of a field does not.
settingsOverlay.addEventListener('mousedown', (e) => {
  pointerDownOnVeil = e.target === settingsOverlay;
});
settingsOverlay.addEventListener('click', (e) => {
  if (pointerDownOnVeil && e.target === settingsOverlay) closeSettings();
  pointerDownOnVeil = false;
});

const subscriptions = [
  bridge.listen('depth-update', (e) => onDepthUpdate(e.payload)),
  bridge.listen('connection-status', (e) => onConnectionStatus(e.payload)),
  bridge.listen('company-info', (e) => onCompanyInfo(e.payload)),
  bridge.listen('trade-update', (e) => renderTrade(e.payload)),
  bridge.listen('large-print', (e) => onLargePrint(e.payload)),
  bridge.listen('luld-connection-status', (e) => onLuldConnectionStatus(e.payload)),
  bridge.listen('luld-update', (e) => onLuldUpdate(e.payload)),
  bridge.listen('feed-health', (e) => onFeedHealth(e.payload)),
  bridge.listen('settings-file', (e) => showSettingsNotice(e.payload)),
];

// Read the back end's state once every listener is in place, so no change falls between the two.
Promise.allSettled(subscriptions).then(() => Promise.all([init(), loadDisplaySettings()]));
