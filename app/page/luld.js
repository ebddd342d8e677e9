// The LULD bar: the limit up / limit down band, each band's distance from the last trade, and how near
// the trade has come to one.

import { $, setText, setClass, setDisplay } from './dom.js';
import { fmtPrice, bandDistance, fmtDistance } from './format.js';
import { lastTradePrice } from './tape.js';

const luldBar = $('luld-bar');
const luldUp = $('luld-up');
const luldDown = $('luld-down');
const luldUpDist = $('luld-up-dist');
const luldDownDist = $('luld-down-dist');
const luldIndicator = $('luld-indicator');

// LULD proximity: the room left to the nearer band, as shown (a trade beyond a band has none).
const LULD_NEAR = 100; // 1.00 %
const LULD_CRITICAL = 25; // 0.25 %

let luldBand = null; // the last band: { up, down, indicator }, or null while no band is shown

export function hideLuldBand() {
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

// Draws the band: the prices, and once a trade is known each band's distance from it, the bar amber
// within 1.00 % of a band and red within 0.25 %; the band's indicator beside it when the feed sends one.
function renderLuldBand() {
  const { up, down, indicator } = luldBand;
  setText(luldUp, fmtPrice(up));
  setText(luldDown, fmtPrice(down));
  const last = lastTradePrice();
  const toUp = bandDistance(up, last);
  const toDown = bandDistance(down, last);
  const rooms = [toUp, toDown === null ? null : -toDown].filter((room) => room !== null);
  const room = rooms.length ? Math.min(...rooms) : null;
  let proximity = '';
  if (room !== null && room <= LULD_CRITICAL) proximity = 'luld-critical';
  else if (room !== null && room <= LULD_NEAR) proximity = 'luld-near';
  showLuldExtras(toUp === null ? null : fmtDistance(toUp), toDown === null ? null : fmtDistance(toDown),
    typeof indicator === 'string' ? indicator : '', proximity);
}

// A new trade moves the shown band's distances.
export function followTrade() {
  if (luldBand !== null) renderLuldBand();
}

export function onLuldConnectionStatus(p) {
  // The dot follows the feed's health ("feed-health"); the link going down takes the band with it.
  if (!p.connected) hideLuldBand();
}

export function onLuldUpdate(p) {
  luldBand = { up: p.limit_up, down: p.limit_down, indicator: p.indicator };
  renderLuldBand();
  setDisplay(luldBar, 'flex');
}
