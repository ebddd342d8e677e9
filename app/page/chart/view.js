// The chart's view: the canvas's size and parts, the time axis (visible beats), and the price axis — fitted to
// the book by default, eased when the fit moves; zoomed and panned by hand until a reset. Functions of the
// chart's state (chart.js).

import * as geo from './geometry.js';
import { groupedEntry, rowGridOf } from './grouping.js';
import { requestFetch } from './feed.js';
import { requestFull } from './render.js';

export const PRICE_EASE_MS = 600;
const LOOK_BACK = 50; // entries searched back for a row grid when the newest column has too few levels

// The canvas's backing store follows its box in device pixels; true when that changed.
export function measure(s) {
  const { canvas, win } = s;
  const dpr = win.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * dpr);
  const height = Math.round(canvas.clientHeight * dpr);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const changed = width !== s.size.width || height !== s.size.height || dpr !== s.size.dpr;
  s.size = { width, height, dpr };
  s.parts = geo.layout(width, height, dpr);
  // Where the heat map ends, for tools and tests that look at the canvas from outside.
  if (canvas.dataset.heatWidth !== String(s.parts.heat.w)) canvas.dataset.heatWidth = String(s.parts.heat.w);
  return changed;
}

// The time axis of the heat map with `newest` (an id or null) in its last step.
export function axisFor(s, newest) {
  return geo.timeAxis(s.parts.heat.w, s.view.beats, newest);
}

// The view moved in time (a zoom, a resize): lays the cache out again, draws it and fetches the new range.
export function viewChanged(s) {
  s.time = axisFor(s, s.history.newest);
  s.history.relayout(s.time);
  requestFull(s, 'view');
  requestFetch(s);
}

// The row grid of the newest column's grouped levels, looking back a little when it has too few.
function newestGrid(s) {
  const entries = s.history.entries;
  for (let i = entries.length - 1; i >= Math.max(0, entries.length - LOOK_BACK); i--) {
    const grid = rowGridOf(groupedEntry(entries[i], s.grouping));
    if (grid !== null) return grid;
  }
  return null;
}

// The lowest and highest prices that held size in an entry, { low, high }, or null.
function heldRange(entry, grouping) {
  const g = groupedEntry(entry, grouping);
  let low = null;
  let high = null;
  const take = (price) => {
    if (low === null || price < low) low = price;
    if (high === null || price > high) high = price;
  };
  for (const levels of [g.bids, g.asks]) {
    // Levels run best first: the far ends are last, the near ends first (skipping means that rounded to 0).
    for (let i = levels.length - 1; i >= 0; i--) if (levels[i][1] > 0) { take(levels[i][0]); break; }
    for (let i = 0; i < levels.length; i++) if (levels[i][1] > 0) { take(levels[i][0]); break; }
  }
  return low === null ? null : { low, high };
}

// The prices that held size on the canvas, { low, high } or null.
function heldOnCanvas(s) {
  let low = null;
  let high = null;
  for (const e of s.history.entries) {
    const r = heldRange(e, s.grouping);
    if (r === null) continue;
    if (low === null || r.low < low) low = r.low;
    if (high === null || r.high > high) high = r.high;
  }
  return low === null ? null : { low, high };
}

// The fitted range of the prices that held size from `held` on the grid, or null.
function fitOf(grid, held) {
  return held === null || grid === null ? null : geo.fitRange(held.low, held.high, grid);
}

const sameRange = (a, b) => (a === null || b === null ? a === b : a.lo === b.lo && a.hi === b.hi);

// The price axis of a full redraw at `now`: the fit's (eased towards when `eased` and it moved), or the one
// set by hand, on the heat map's height. Null until the book has a price. Also keeps what the fit was
// worked out from, so that a live column can tell whether it moves it.
export function priceFor(s, now, eased) {
  const height = s.parts.heat.h;
  if (s.view.grid === null) s.view.grid = newestGrid(s);
  // Until the book has two levels a side, rows of a cent.
  const grid = s.view.grid ?? { rowUnits: 100, ref: 0 };
  s.fit.held = heldOnCanvas(s);
  s.fit.range = fitOf(grid, s.fit.held);
  if (!s.view.fit) {
    const manual = s.view.price;
    if (manual === null) return null;
    if (manual.height !== height || manual.rowUnits !== grid.rowUnits || manual.ref !== grid.ref) {
      s.view.price = geo.refitAxis(manual, height, grid);
    }
    s.priceEase = null;
    return s.view.price;
  }
  if (s.fit.range === null) {
    s.priceEase = null;
    // A book without levels for a moment keeps the prices on view; an empty history shows none.
    const kept = s.history.entries.length ? (s.frame?.price ?? null) : null;
    return kept !== null && kept.height === height ? kept : null;
  }
  const target = geo.axisForRange(height, grid, s.fit.range);
  const from = s.frame?.price ?? null;
  const comparable =
    from !== null && from.height === height && from.rowUnits === grid.rowUnits && from.ref === grid.ref;
  if (!eased || !comparable) {
    s.priceEase = null;
    return target;
  }
  if (s.priceEase === null || !sameRange(s.priceEase.range, s.fit.range)) {
    if (from.bottom === target.bottom && from.rowPx === target.rowPx) return target;
    s.priceEase = { from, to: target, range: s.fit.range, start: now };
  }
  const share = (now - s.priceEase.start) / PRICE_EASE_MS;
  if (share >= 1) {
    s.priceEase = null;
    return target;
  }
  return geo.easeAxis(s.priceEase.from, target, share);
}

// Whether a live entry moves the fit: it held a price beyond what the fit was worked out from, and the
// fitted range of the two together differs.
export function movesFit(s, entry) {
  if (!s.view.fit || s.fit.held === null || s.view.grid === null) return false;
  const r = heldRange(entry, s.grouping);
  if (r === null || (r.low >= s.fit.held.low && r.high <= s.fit.held.high)) return false;
  const held = { low: Math.min(r.low, s.fit.held.low), high: Math.max(r.high, s.fit.held.high) };
  return !sameRange(fitOf(s.view.grid, held), s.fit.range);
}

// ---- The user's moves ----

export function zoomTime(s, deltaY) {
  const beats = geo.zoomBeats(s.view.beats, deltaY);
  if (beats === s.view.beats) return;
  s.view.beats = beats;
  viewChanged(s);
}

// The price axis from now on set by hand, starting from the one on the canvas.
function byHand(s) {
  if (s.frame === null || s.frame.price === null) return null;
  if (s.view.fit) {
    s.view.fit = false;
    s.view.price = s.frame.price;
  }
  return s.view.price;
}

export function panPrice(s, dy) {
  const axis = byHand(s);
  if (axis === null) return;
  s.view.price = geo.panAxis(axis, dy);
  requestFull(s, 'pan');
}

// Zooms price by `factor` (above 1: taller rows) about the pixel y of the map.
export function zoomPrice(s, factor, y) {
  const axis = byHand(s);
  if (axis === null) return;
  s.view.price = geo.zoomAxis(axis, factor, y);
  requestFull(s, 'pan');
}

// The price axis fitted to the book again.
export function resetPrice(s) {
  s.view.fit = true;
  s.view.price = null;
  requestFull(s, 'pan');
}

// The first view: five minutes, the price fitted to the book.
export function resetView(s) {
  s.view.beats = geo.DEFAULT_BEATS;
  s.view.fit = true;
  s.view.price = null;
  viewChanged(s);
}
