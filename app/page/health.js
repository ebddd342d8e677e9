// The connection's status and the feeds' health. The back end reports each feed's health ("feed-health":
// connecting, live, stale, reconnecting, refused, invalid_url, disconnected). Green means live and nothing
// else. While the relay feed is connected but not live, the last picture (statistics, top of book, ladder,
// tape) stays readable but dimmed, and the footer says how old it is. Texts that count seconds are worked
// out from the report's figures and the time it arrived, by one 1 s interval that runs only while some
// shown text counts. Until get_state's answer, each feed is as a back end just started has it: disconnected.

import { $, setText, setClass } from './dom.js';
import { isCount } from './format.js';

const connectBtn = $('connect-btn');
const statusDot = $('status-dot');
const statusText = $('status-text');
const luldDot = $('luld-dot');
const dataAge = $('data-age');
const mainContent = $('main-content');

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

// The last report per feed with its arrival time.
const disconnected = (feed) => ({ feed, state: 'disconnected', reason: null, http_status: null, since_last_message: null, retry_in: null, at: performance.now() });
const feedHealth = { relay: disconnected('relay'), luld: disconnected('luld') };
let connected = false;
let connectedSymbol = null;
let shownStatus = null; // the status text the health display wrote last
let healthTicker = null;

export function isConnected() {
  return connected;
}

// The symbol of the last connection event: the one the ladder and the tape show, also after a disconnect.
export function pictureSymbol() {
  return connectedSymbol || null;
}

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
  return connected && OLD_PICTURE_STATES.has(h.state);
}

// "Replay 4× · 10:31:05.2" while a journal is replayed, null while live.
let replayText = null;

// Shows the replay's status in place of the live one (null: live again).
export function showReplayStatus(text) {
  replayText = text;
  statusText.classList.toggle('replay', text !== null);
  renderHealth(false);
}

// Draws both feeds' health. A tick leaves the status text alone when something else (a connect
// in flight, an error) has written it since.
export function renderHealth(fromTick) {
  const relay = feedHealth.relay;
  if (connected) {
    // A replay says so first, whatever its recorded feed's health.
    const health = relay.state === 'live' ? connectedSymbol || 'Connected' : healthWords(relay);
    const text = replayText === null ? health
      : replayText + (relay.state === 'live' ? '' : ' \u00B7 ' + healthWords(relay));
    setClass(statusDot, HEALTH_DOT[relay.state] ?? 'pending');
    if (!fromTick || statusText.textContent === shownStatus) setText(statusText, text);
    shownStatus = text;
  }
  // A long reason may not fit the toolbar: the tooltip has the whole text while the feed is not live.
  const tooltip = connected && relay.state !== 'live' ? shownStatus : null;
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
  setClass(luldDot, 'luld-dot ' + (HEALTH_DOT[luld.state] ?? 'pending'));
  const words = healthWords(luld);
  const title = 'LULD: ' + words.charAt(0).toLowerCase() + words.slice(1);
  if (luldDot.title !== title) luldDot.title = title;
}

// Runs the 1 s interval while something shown counts and stops it otherwise. A new report
// restarts it, so the count steps in time with the newest report.
export function updateHealthTicker(restart) {
  const relay = feedHealth.relay;
  const luld = feedHealth.luld;
  const counts =
    (connected && healthCounts(relay, relayShowsOldPicture())) || healthCounts(luld, false);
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
export function noteHealth(p) {
  feedHealth[p.feed] = { ...p, at: performance.now() };
}

export function onFeedHealth(p) {
  noteHealth(p);
  renderHealth(false);
  updateHealthTicker(true);
}

// Shows the relay connection as up or down: the status dot and text, and the connect button's label.
export function applyConnected(isConnected, symbol) {
  connected = isConnected;
  connectedSymbol = symbol;
  if (!isConnected) {
    setClass(statusDot, 'disconnected');
    setText(statusText, 'Disconnected');
  }
  setText(connectBtn, isConnected ? 'Disconnect' : 'Connect');
  connectBtn.classList.toggle('connected', isConnected);
  // While connected, the relay feed's health says how the connection is doing.
  renderHealth(false);
  updateHealthTicker(false);
}
