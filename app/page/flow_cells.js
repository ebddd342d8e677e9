// What each order-flow cell of the ladder shows, from a level of a "depth-update" (figures the back end left out
// are 0): its text, its classes and its tooltip. The figures are the back end's, summed over a grouped row's prices.

import { fmtShares, fmtVolume } from './format.js';
import { orderFlow } from './flow_columns.js';

const EMPTY = { text: '', title: '' };
const signedShares = (n) => (n > 0 ? '+' : '\u2212') + fmtShares(Math.abs(n));

// A figure in the few characters a narrow column holds: 950, 1.8K, 12K, 1.2M (whole in the tooltip).
export function compact(n) {
  if (n < 1000) return String(n);
  if (n < 10000) return (n / 1000).toFixed(1) + 'K';
  return fmtVolume(n);
}
const signedCompact = (n) => (n > 0 ? '+' : '\u2212') + compact(Math.abs(n));
const inWindow = () => ' in the last ' + orderFlow.windowSeconds + ' s';

// "Traded": the volume printed on this side at this price in the window, on the level's first sub-row; marked
// `hidden-size` where more printed than was showing (hidden or reserve size).
export function tradedCell(side, level, s) {
  const cls = side + '-traded';
  const traded = (s === 0 && level && level.traded) || 0;
  if (traded === 0) return { ...EMPTY, cls };
  const hidden = level.hidden || 0;
  const beyond = level.beyond || 0;
  let title = fmtShares(traded) + (side === 'bid' ? ' sold into the bid' : ' bought from the ask') + inWindow();
  if (hidden > 0) title += '; ' + fmtShares(hidden) + ' of it took no size that was showing';
  if (beyond > 0) {
    title += '. ' + fmtShares(beyond) + ' printed beyond the size showing: hidden or reserve size';
  }
  return { text: compact(traded), cls: beyond > 0 ? cls + ' hidden-size' : cls, title };
}

// "±": stacked minus pulled in the window, the level's on its first sub-row (each venue's in the tooltip), a
// venue's own on the sub-row that names it.
export function flowCell(side, level, s, venue) {
  const cls = side + '-flow';
  if (!level) return { ...EMPTY, cls };
  const venues = level.venue_flow || {};
  let change = 0;
  let title = '';
  if (s === 0) {
    change = level.flow || 0;
    const parts = Object.entries(venues).map(([name, n]) => (name || 'L1') + ' ' + signedShares(n));
    if (change !== 0 || parts.length > 0) {
      title = 'Stacked minus pulled' + inWindow() + ': ' + (change === 0 ? '0' : signedShares(change));
      if (parts.length > 0) title += ' (' + parts.join(', ') + ')';
    }
  } else if (venue !== null && level.exchanges.findIndex(([name]) => name === venue) === s) {
    change = venues[venue] || 0;
    if (change !== 0) title = (venue || 'L1') + ' stacked minus pulled' + inWindow() + ': ' + signedShares(change);
  }
  if (change === 0) return { text: '', cls, title };
  return { text: signedCompact(change), cls: cls + (change > 0 ? ' flow-up' : ' flow-down'), title };
}

const sessionTotal = (level) => (level && level.session ? level.session[0] + level.session[1] + level.session[2] : 0);

// The largest session volume of the levels drawn: the bars' full length.
export function sessionScale(bids, asks) {
  let most = 0;
  for (const level of bids) most = Math.max(most, sessionTotal(level));
  for (const level of asks) most = Math.max(most, sessionTotal(level));
  return most;
}

// "Session": the volume printed at this price since the connection opened, with a thin bar behind it as long as
// its share of the largest drawn, sold at the bid in one colour, bought at the ask in the other.
export function sessionCell(side, level, s, scale) {
  const cls = side + '-session';
  const total = s === 0 ? sessionTotal(level) : 0;
  if (total === 0 || scale <= 0) return { ...EMPTY, cls, bar: '' };
  const [atBid, atAsk, inside] = level.session;
  const length = (100 * total) / scale;
  const sold = (length * atBid) / total;
  const bought = (length * atAsk) / total;
  const pct = (n) => n.toFixed(1) + '%';
  const bar =
    'linear-gradient(to right, var(--flow-down) 0 ' + pct(sold) + ', var(--flow-up) ' + pct(sold) + ' ' +
    pct(sold + bought) + ', var(--flow-inside) ' + pct(sold + bought) + ' ' + pct(length) + ', transparent ' +
    pct(length) + ')';
  let title = fmtShares(total) + ' printed here this session: ' + fmtShares(atBid) + ' sold at the bid, ' +
    fmtShares(atAsk) + ' bought at the ask';
  if (inside > 0) title += ', ' + fmtShares(inside) + ' between';
  return { text: compact(total), cls, title, bar };
}
