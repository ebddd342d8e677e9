// Time and sales: the tape of trades, newest first, and the large prints marked in it.

import { $, quietScrollBar, td, setText } from './dom.js';
import { fmtPrice, fmtShares } from './format.js';

const tasBody = $('tas-body');
const largePrintRule = $('large-print-rule');

const MAX_TAS_ROWS = 200;

let lastPrice = null;
// The trades of the events being handled, oldest first, not yet in the tape: { p, tick, large, row }. The shell
// hands the page a beat's events together; they go into the tape at once when the handlers are done, the
// newest first, and of a burst longer than the tape only the rows it keeps are made.
let pendingTrades = [];
let lastTrade = null; // the last trade, until its large-print verdict has come

// The price of the last trade of this connection, or null before the first.
export function lastTradePrice() {
  return lastPrice;
}

// Adds one trade at the top of the tape, coloured by its tick against the previous trade.
export function renderTrade(p) {
  let tick = 'tas-flat';
  if (lastPrice !== null) {
    if (p.price > lastPrice) tick = 'tas-up';
    else if (p.price < lastPrice) tick = 'tas-down';
  }
  lastPrice = p.price;
  lastTrade = { p, tick, large: false, row: null };
  if (pendingTrades.push(lastTrade) === 1) queueMicrotask(showPendingTrades);
}

// Puts the pending trades at the top of the tape in one insertion and trims the tape to its length.
function showPendingTrades() {
  const kept = pendingTrades.slice(-MAX_TAS_ROWS);
  pendingTrades = [];
  if (kept.length === 0) return;
  const rows = document.createDocumentFragment();
  for (let i = kept.length - 1; i >= 0; i--) {
    const trade = kept[i];
    const row = document.createElement('tr');
    row.className = trade.large ? trade.tick + ' tas-large' : trade.tick;
    td(row, String(trade.p.time), '');
    td(row, fmtPrice(trade.p.price), trade.tick);
    td(row, String(trade.p.size), trade.tick);
    td(row, trade.p.exchange ? String(trade.p.exchange) : '', '');
    rows.appendChild(row);
    trade.row = row;
  }
  tasBody.insertBefore(rows, tasBody.firstChild);
  while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.lastElementChild.remove();
  fitTapeWindow();
}

// ---------------------------------------------------------------------------------------------
// Tape window. The tape keeps 200 rows and shows some 20. Rows more than TAS_MARGIN_ROWS below the
// view are display:none, so a print makes the browser lay out only the rows near the view, not all
// 200 moved down by it; a spacer row in the table's foot, as high as the hidden rows, keeps the scroll
// range. The spacer is inside the table, so the sticky header stays in view however far the tape is
// scrolled, even before the window has caught up with a jump to the end.
// The hidden rows carry an attribute rather than being counted by a positional selector: with one, every
// print put at the top made the browser style all 200 rows again.
// Every row but the first (which also holds half of the header's border) is TAS_ROW_HEIGHT high.

const TAS_ROW_HEIGHT = 17; // px, the height of `#tas-body td` in styles.css
const TAS_MARGIN_ROWS = 6;

const tasScroll = $('tas-scroll');
const tasTable = $('tas-table');
const tapeWindowStyle = document.createElement('style');
const tapeSpacer = document.createElement('tfoot');
tapeSpacer.id = 'tas-spacer';
tapeSpacer.innerHTML = '<tr><td colspan="4"></td></tr>';
let tapeViewHeight = window.innerHeight; // until the scroll area has been laid out
let tapeLast = -1; // the last row shown

// Marks the rows after the window's end. Rows come in at the top and leave at the bottom, so the marked rows are
// always the tape's tail: marking stops at the first row marked already.
function fitTapeWindow() {
  const rows = tasBody.rows;
  for (let i = tapeLast + 1; i < rows.length && !rows[i].hasAttribute('data-off'); i++) rows[i].setAttribute('data-off', '');
  fitTapeMargin();
}

function fitTapeMargin() {
  const hidden = Math.max(0, tasBody.childElementCount - tapeLast - 1);
  const height = hidden * TAS_ROW_HEIGHT + 'px';
  const row = tapeSpacer.firstElementChild;
  if (row.style.height !== height) row.style.height = height;
  const display = hidden > 0 ? '' : 'none';
  if (tapeSpacer.style.display !== display) tapeSpacer.style.display = display;
}

// Moves the window's end when the view's end has come within half a margin of it, or has left it by as much.
function updateTapeWindow() {
  const last = Math.ceil((tasScroll.scrollTop + tapeViewHeight) / TAS_ROW_HEIGHT) + TAS_MARGIN_ROWS;
  if (Math.abs(last - tapeLast) < TAS_MARGIN_ROWS / 2) return;
  // A longer window shows rows marked before; a shorter one marks more.
  const rows = tasBody.rows;
  for (let i = Math.min(last, rows.length - 1); i >= 0 && rows[i].hasAttribute('data-off'); i--) rows[i].removeAttribute('data-off');
  tapeLast = last;
  fitTapeWindow();
}

// Starts the window: its style sheet, and moving it as the tape scrolls or its view changes size.
export function startTapeWindow() {
  tapeWindowStyle.textContent = '#tas-body > tr[data-off] { display: none; }';
  document.head.appendChild(tapeWindowStyle);
  tasTable.appendChild(tapeSpacer);
  quietScrollBar(tasScroll);
  tasScroll.addEventListener('scroll', updateTapeWindow, { passive: true });
  new ResizeObserver((entries) => {
    tapeViewHeight = entries[entries.length - 1].contentRect.height;
    updateTapeWindow();
  }).observe(tasScroll);
  updateTapeWindow();
}

// ---------------------------------------------------------------------------------------------
// Large prints. Right after each "trade-update" the back end sends its verdict ("large-print"):
// whether that print is large, and the rule in force. A large print's row is bold with a bar in
// its tick colour on the left edge; the tape's header shows the rule, its tooltip the rule in words.

// The back end's window: it judges each print against the sizes of up to 500 earlier prints, once 50 are known.
const LARGE_PRINT_WINDOW = 500;
const LARGE_PRINT_MIN_PRINTS = 50;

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

export function onLargePrint(p) {
  if (p.large === true && lastTrade !== null) {
    if (lastTrade.row === null) lastTrade.large = true;
    else lastTrade.row.classList.add('tas-large');
  }
  lastTrade = null;
  const [text, words] = largePrintRuleText(p);
  setText(largePrintRule, text);
  if (largePrintRule.title !== words) largePrintRule.title = words;
}

// An empty tape with no last trade and no rule shown.
export function clearTape() {
  lastPrice = null;
  pendingTrades = [];
  tasBody.replaceChildren();
  fitTapeMargin();
  lastTrade = null;
  setText(largePrintRule, '');
  largePrintRule.removeAttribute('title');
}
