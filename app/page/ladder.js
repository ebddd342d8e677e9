// The ladder and the top of book above it.

import { $, quietScrollBar, td, setText } from './dom.js';
import { fmtGroupedPrice, fmtPrice, moreVenuesText } from './format.js';
import { columnHead, onColumnsChanged, orderFlow, shownColumns } from './flow_columns.js';
import { flowCell, sessionCell, sessionScale, tradedCell } from './flow_cells.js';

const bookBody = $('book-body');
const bookContainer = $('book-container');
const tobBid = $('tob-bid');
const tobSpread = $('tob-spread');
const tobAsk = $('tob-ask');

const NUM_PRICE_COLORS = 6;

// The levels of the last update and the ticks each of its rows groups, kept so a new depth can be shown at once.
let lastBids = [];
let lastAsks = [];
let lastGrouping = 1;

// The order-flow columns shown, from the price outwards; the cells of a row are the bid side's (outermost first),
// the seven of the book, then the ask side's.
let flowColumns = [];

// A new ladder row: seven cells and those of the order-flow columns shown, each column's class set once; the
// separator's glyph never changes.
function newLadderRow() {
  const row = document.createElement('tr');
  for (let c = flowColumns.length - 1; c >= 0; c--) td(row, '', 'bid-' + flowColumns[c]);
  td(row, '', 'bid-size');
  td(row, '', '');
  td(row, '', 'bid-price');
  td(row, '\u2502', '');
  td(row, '', 'ask-price');
  td(row, '', '');
  td(row, '', 'ask-size');
  for (const name of flowColumns) td(row, '', 'ask-' + name);
  return row;
}

// What an order-flow cell was last given, kept on the cell: a beat whose figures for it are the same as the last
// beat's writes nothing and builds no tooltip. The figures are a short key, cheaper to compare than the cell's
// text, tooltip and bar are to build; the window's length is in it as the tooltips name it.
function flowKey(name, level, s, venue, scale) {
  if (!level) return '';
  if (name === 'traded') {
    return s === 0 && level.traded ? level.traded + ',' + (level.hidden || 0) + ',' + (level.beyond || 0) : '';
  }
  if (name === 'flow') {
    const venues = level.venue_flow;
    // A venue's sub-row shows its own figure only on the first sub-row that names it.
    const own = s > 0 && venue !== null && level.exchanges.findIndex(([n]) => n === venue) === s;
    let key = s === 0 ? 'level ' + (level.flow || 0) : own ? 'venue ' + venue : '';
    if (venues) for (const v in venues) key += ',' + v + ':' + venues[v];
    return key;
  }
  const session = level.session;
  return s === 0 && session ? session[0] + ',' + session[1] + ',' + session[2] + '/' + scale : '';
}

// Writes one order-flow cell: text, class, tooltip and, on a session cell, its bar, each only when it differs from
// what the cell was last given (kept on the cell: no read of the cell's style, which serialises it).
function setFlowCell(cell, shown) {
  setCellText(cell, shown.text);
  setCellClass(cell, shown.cls);
  if ((cell.flowTitle ?? '') !== shown.title) {
    cell.flowTitle = shown.title;
    cell.title = shown.title;
  }
  if (shown.bar !== undefined && (cell.flowBar ?? '') !== shown.bar) {
    cell.flowBar = shown.bar;
    cell.style.backgroundImage = shown.bar;
  }
}

// The order-flow cells of one side's sub-row `s`: `first` is the index of the side's cell next to the book's.
function renderFlowCells(cells, first, step, side, level, s, venue, scale) {
  const window = orderFlow.windowSeconds;
  for (let c = 0; c < flowColumns.length; c++) {
    const cell = cells[first + c * step];
    const name = flowColumns[c];
    const key = window + '|' + flowKey(name, level, s, venue, scale);
    if (cell.flowKey === key) continue;
    cell.flowKey = key;
    if (name === 'traded') setFlowCell(cell, tradedCell(side, level, s));
    else if (name === 'flow') setFlowCell(cell, flowCell(side, level, s, venue));
    else setFlowCell(cell, sessionCell(side, level, s, scale));
  }
}

// The room one order-flow cell takes beside the chart: "+12.3K" and a border at the ladder's size.
const FLOW_CELL_PX = 52;

// The header's cells of the order-flow columns, on both sides of the seven of the book.
function renderFlowHeads() {
  const head = document.querySelector('#book-fixed-table thead tr');
  for (const old of head.querySelectorAll('th.flow-head')) old.remove();
  const th = (name, side) => {
    const cell = document.createElement('th');
    // The name in full, and a short one that a narrow ladder shows instead.
    const { text, short, title } = columnHead(name);
    for (const [label, cls] of [[text, 'head-long'], [short, 'head-short']]) {
      const span = document.createElement('span');
      span.textContent = label;
      span.className = cls;
      cell.appendChild(span);
    }
    cell.title = title;
    cell.className = side + '-side flow-head';
    return cell;
  };
  for (const name of flowColumns) head.insertBefore(th(name, 'bid'), head.firstElementChild);
  for (const name of flowColumns) head.appendChild(th(name, 'ask'));
  // The grid gets one track per order-flow cell; the book's seven keep their shares among themselves.
  const side = $('book-side');
  const tracks = flowColumns.map(() => 'minmax(0, 12fr)').join(' ');
  side.style.setProperty('--flow-tracks', tracks);
  // Beside the chart the book side widens by its order-flow cells, so the seven keep their width.
  side.style.setProperty('--flow-width', flowColumns.length * 2 * FLOW_CELL_PX + 'px');
  side.classList.toggle('flow-shown', flowColumns.length > 0);
}

// The columns shown changed: rows are built again with their cells, and the last levels drawn into them.
function followColumns() {
  flowColumns = shownColumns();
  renderFlowHeads();
  while (bookBody.firstChild) bookBody.firstChild.remove();
  renderBook(lastBids, lastAsks, lastGrouping);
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

// Draws the ladder: level i pairs the i-th bid with the i-th ask, one sub-row per venue, and after the
// named venues one muted "+N more" sub-row when the back end summed the rest of a level's venues. The
// rows and cells of the last update are kept and only what differs is written, so the browser styles and
// lays out only the cells that changed; rows are added or removed at the end as the ladder grows or shrinks.
// A row's price has the decimals of its step, `grouping` ticks.
function renderBook(bids, asks, grouping) {
  const rows = bookBody.rows;
  let r = 0;
  const off = flowColumns.length; // cells before the book's on the bid side
  const scale = off > 0 ? sessionScale(bids, asks) : 0;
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
      setCellText(cells[off], b ? String(b[1]) : bMore ? String(bidMore.size) : '');
      setCellText(cells[off + 1], b ? b[0] || 'L1' : bMore ? moreVenuesText(bidMore) : '');
      setCellText(cells[off + 2], s === 0 && bid ? fmtGroupedPrice(bid.price, grouping) : '');
      setCellText(cells[off + 4], s === 0 && ask ? fmtGroupedPrice(ask.price, grouping) : '');
      setCellText(cells[off + 5], a ? a[0] || 'L1' : aMore ? moreVenuesText(askMore) : '');
      setCellText(cells[off + 6], a ? String(a[1]) : aMore ? String(askMore.size) : '');
      setCellClass(cells[off], bMore ? 'bid-size more-venues' : 'bid-size');
      setCellClass(cells[off + 1], bMore ? 'more-venues' : '');
      setCellClass(cells[off + 5], aMore ? 'more-venues' : '');
      setCellClass(cells[off + 6], aMore ? 'ask-size more-venues' : 'ask-size');
      if (off > 0) {
        renderFlowCells(cells, off - 1, -1, 'bid', bid, s, b ? b[0] : null, scale);
        renderFlowCells(cells, off + 7, 1, 'ask', ask, s, a ? a[0] : null, scale);
      }
    }
  }
  while (rows.length > r) bookBody.lastElementChild.remove();
  fitLadderPadding();
}

// The ladder and top of book of one depth update. The top of book stays exact whatever the grouping.
export function showBook(p) {
  lastBids = p.bids;
  lastAsks = p.asks;
  lastGrouping = p.grouping;
  renderBook(p.bids, p.asks, p.grouping);
  setText(tobBid, p.best_bid === null ? '--' : fmtPrice(p.best_bid));
  setText(tobAsk, p.best_ask === null ? '--' : fmtPrice(p.best_ask));
  setText(tobSpread, p.spread === null ? '--' : p.spread.toFixed(4));
}

// Draws the last update's levels again, `depth` of them a side.
export function showDepthOf(depth) {
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth), lastGrouping);
}

// An empty ladder and top of book.
export function clearBook() {
  lastBids = [];
  lastAsks = [];
  lastGrouping = 1;
  renderBook([], [], 1);
  for (const el of [tobBid, tobSpread, tobAsk]) setText(el, '--');
}

// ---------------------------------------------------------------------------------------------
// Ladder window. A deep book has far more rows than the ladder shows (50 levels with 2-3 venues
// is about 150 rows; some 20 fit in the view). Every update still writes what changed in every row,
// but rows more than LADDER_MARGIN_ROWS outside the view are display:none, so the browser styles
// and lays out only the rows near the view. All rows are LADDER_ROW_HEIGHT high, so padding of
// the hidden rows' height keeps every row at its place and the scroll range unchanged.

const LADDER_ROW_HEIGHT = 17; // px, the height of `#book-body tr` in styles.css
const LADDER_MARGIN_ROWS = 6;

const ladderWindowStyle = document.createElement('style');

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

// Starts the window: its style sheet, and moving it as the ladder scrolls or its view changes size; and the
// order-flow columns, drawn as they are switched.
export function startLadderWindow() {
  onColumnsChanged(followColumns);
  document.head.appendChild(ladderWindowStyle);
  quietScrollBar(bookContainer);
  bookContainer.addEventListener('scroll', () => updateLadderWindow(bookContainer.scrollTop), { passive: true });
  new ResizeObserver((entries) => {
    ladderViewHeight = entries[entries.length - 1].contentRect.height;
    updateLadderWindow(bookContainer.scrollTop);
  }).observe(bookContainer);
  updateLadderWindow(0);
}
