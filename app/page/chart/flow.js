// The order flow on the chart, all of it from the back end's history: the session's volume profile beside the
// current book (sold into the bid and bought from the ask, the point of control outlined, the 70 % value area
// shaded), marks on the heat map where size was pulled or stacked without trading and where a print took more
// than was showing, and the cumulative volume delta's line in the pane under the map. Pure, no document.
//
// A wall that traded away ends in bubbles (its prints); one that was pulled ends in a cross and no bubble. A
// venue that flickers size at the touch stacks and pulls the same shares within a pixel column, which nets to
// nothing there and draws no mark; only changes of at least the size three quarters up the colour scale are
// marked, so the marks are the walls, not the noise.

import { rowOf, rowSpan, yOf } from './geometry.js';
import { niceCeil } from './scale.js';
import { fillRect, hline, vline } from './raster.js';

// ---- The session's volume profile ----

export const VALUE_AREA = 0.7;

// The profile of a connection: traded volume by price, [sold into the bid, bought from the ask, neither].
export function createProfile() {
  return { prices: new Map(), version: 0, grouped: null };
}

// The profile a get_chart_history reply gives ([[price, at_bid, at_ask, inside]…]).
export function loadProfile(profile, rows) {
  profile.prices.clear();
  for (const row of rows || []) {
    if (Array.isArray(row) && row.length >= 4) profile.prices.set(row[0], [row[1] || 0, row[2] || 0, row[3] || 0]);
  }
  profile.version++;
}

// Adds a live column's traded flow; true when it traded anything.
export function addToProfile(profile, column) {
  let traded = false;
  for (const [price, side, volume] of column.flow || []) {
    if (!(volume > 0) || side < 0 || side > 2) continue;
    let figures = profile.prices.get(price);
    if (figures === undefined) profile.prices.set(price, (figures = [0, 0, 0]));
    figures[side] += volume;
    traded = true;
  }
  if (traded) profile.version++;
  return traded;
}

export function clearProfile(profile) {
  profile.prices.clear();
  profile.version++;
}

// The grouping's side for a flow side (0 bid, 1 ask, 2 neither: grouped as the bid's).
const SIDES = ['bid', 'ask', 'bid'];

// The profile under a grouping ({fn, gen}): { rows: [[group, sold, bought, inside]…] by rising price, poc, lo,
// hi } with the indexes of the point of control and the value area's ends; kept while profile and grouping stay.
export function groupedProfile(profile, grouping) {
  const kept = profile.grouped;
  if (kept !== null && kept.version === profile.version && kept.gen === grouping.gen) return kept;
  const sums = new Map();
  for (const [price, figures] of profile.prices) {
    for (let side = 0; side < 3; side++) {
      if (!(figures[side] > 0)) continue;
      const group = grouping.fn(price, SIDES[side]);
      let row = sums.get(group);
      if (row === undefined) sums.set(group, (row = [group, 0, 0, 0]));
      row[side + 1] += figures[side];
    }
  }
  const rows = [...sums.values()].sort((a, b) => a[0] - b[0]);
  profile.grouped = { version: profile.version, gen: grouping.gen, rows, ...valueArea(rows.map(totalOf)) };
  return profile.grouped;
}

export const totalOf = (row) => row[1] + row[2] + row[3];

// The point of control (the price with the most volume; of equals, the lowest) and the value area about it:
// from the point of control, the next price above or below with more volume is taken in (above on a tie) until
// the area holds VALUE_AREA of the volume. Indexes into `totals` (by rising price); all -1 without volume.
export function valueArea(totals) {
  let poc = -1;
  let sum = 0;
  for (let i = 0; i < totals.length; i++) {
    sum += totals[i];
    if (totals[i] > 0 && (poc < 0 || totals[i] > totals[poc])) poc = i;
  }
  if (poc < 0) return { poc: -1, lo: -1, hi: -1 };
  let lo = poc;
  let hi = poc;
  let held = totals[poc];
  while (held < VALUE_AREA * sum) {
    const above = hi + 1 < totals.length ? totals[hi + 1] : -1;
    const below = lo > 0 ? totals[lo - 1] : -1;
    if (above < 0 && below < 0) break;
    if (above >= below) held += totals[++hi];
    else held += totals[--lo];
  }
  return { poc, lo, hi };
}

// Paints the profile into its strip (w × h words): the value area's rows shaded across the strip, each price's
// bar from the book's side as long as its share of the point of control's volume, sold then bought then neither,
// dimmer outside the value area, the point of control's row outlined.
export function paintProfile(px, w, h, frame, grouped) {
  const { price, colours: c } = frame;
  if (price === null || grouped.poc < 0) return;
  const { rows, poc, lo, hi } = grouped;
  const room = w - Math.round(3 * frame.dpr);
  const most = totalOf(rows[poc]);
  const gap = price.rowPx >= 4 * frame.dpr ? 1 : 0;
  const [vaTop] = rowSpan(price, rowOf(price, rows[hi][0]), h);
  const [, vaBottom] = rowSpan(price, rowOf(price, rows[lo][0]), h);
  if (vaBottom > vaTop) fillRect(px, w, 0, w, Math.max(0, vaTop), Math.min(h, vaBottom), c.valueArea);
  for (let i = 0; i < rows.length; i++) {
    const [top, bottom] = rowSpan(price, rowOf(price, rows[i][0]), h);
    if (bottom <= 0 || top >= h) continue;
    const inArea = i >= lo && i <= hi;
    const fills = inArea ? c.profile : c.profileDim;
    let x = 0;
    let done = 0;
    for (let side = 0; side < 3; side++) {
      done += rows[i][side + 1];
      const end = Math.round((room * done) / most);
      if (end > x) fillRect(px, w, x, end, top, Math.max(top + 1, bottom - gap), fills[side]);
      x = Math.max(x, end);
    }
  }
  // The point of control: its row outlined across the strip.
  const [top, bottom] = rowSpan(price, rowOf(price, rows[poc][0]), h);
  const lw = frame.outline;
  const y0 = Math.max(0, top - lw);
  const y1 = Math.min(h, Math.max(bottom, top + 1) + lw);
  if (y1 > 0 && y0 < h) {
    fillRect(px, w, 0, w, y0, Math.min(h, y0 + lw), c.poc);
    fillRect(px, w, 0, w, Math.max(0, y1 - lw), y1, c.poc);
    fillRect(px, w, w - lw, w, y0, y1, c.poc);
  }
}

// ---- Marks of pulled, stacked and hidden size on the map ----

// Marks are gathered in cells of MARK_CELL CSS pixels of the map's width (on the canvas's own pixel grid, so a
// strip and a full redraw see the same cells): per cell, grouped price and side, the net of stacked minus
// pulled size over the cell's entries, drawn at the entry with the most of it; a print beyond the size showing
// likewise. So a price shows at most one mark of a kind a cell, and size stacked and pulled again within a cell
// nets out.
const MARK_CELL = 12;

export function markCell(frame, x) {
  return Math.floor(x / Math.round(MARK_CELL * frame.dpr));
}

// The pixel columns [x0, x1) of a cell.
export function cellSpan(frame, cell) {
  const w = Math.round(MARK_CELL * frame.dpr);
  return [cell * w, (cell + 1) * w];
}

// A cell's marks on the frame's price axis: [{ x, y, kind: 'pulled' | 'stacked' | 'hidden' }], worked out once per
// frame and kept until a live column lands in the cell (forgetCell).
export function marksOfCell(frame, cell) {
  const cache = frame.markCells ?? (frame.markCells = new Map());
  const kept = cache.get(cell);
  if (kept !== undefined) return kept;
  const list = [];
  const { history, price, grouping } = frame;
  const [c0, c1] = cellSpan(frame, cell);
  const [from, to] = history.range(c0, c1);
  const net = new Map(); // key → { change, best, x }
  const beyond = new Map();
  const keep = (map, key, amount, x) => {
    let m = map.get(key);
    if (m === undefined) map.set(key, (m = { change: 0, best: 0, x }));
    m.change += amount;
    if (Math.abs(amount) > m.best) {
      m.best = Math.abs(amount);
      m.x = x;
    }
  };
  for (let i = from; i < to; i++) {
    const e = history.entries[i];
    if (markCell(frame, e.pe) !== cell || price === null) continue;
    const x = (e.ps + e.pe + 1) / 2;
    for (const [p, side, , stacked, pulled, , over] of e.col.flow || []) {
      if (side !== 0 && side !== 1) continue;
      const group = grouping.fn(p, SIDES[side]);
      const change = (stacked || 0) - (pulled || 0);
      if (change !== 0) keep(net, group * 2 + side, change, x);
      if (over > 0) keep(beyond, group, over, x);
    }
  }
  const least = frame.markMin;
  for (const [key, m] of net) {
    if (!(Math.abs(m.change) >= least)) continue;
    const group = (key - (key & 1)) / 2;
    list.push({ x: m.x, y: yOf(price, group) + 0.5, kind: m.change < 0 ? 'pulled' : 'stacked' });
  }
  for (const [group, m] of beyond) list.push({ x: m.x, y: yOf(price, group) + 0.5, kind: 'hidden' });
  cache.set(cell, list);
  return list;
}

// A live column landed at pixel x: its cell's marks are worked out again; returns the pixels to draw again.
export function forgetCell(frame, x) {
  const cell = markCell(frame, x);
  frame.markCells?.delete(cell);
  const [c0, c1] = cellSpan(frame, cell);
  const reach = markRadius(frame);
  return [c0 - reach, c1 + reach];
}

// How far a mark reaches from its centre, in pixels.
export function markRadius(frame) {
  return Math.round(4 * frame.dpr) + 2 * Math.max(1, Math.round(frame.dpr));
}

// Whether pixel (dx, dy) from a mark's centre is on the mark's shape, `grow` pixels wider for its dark edge.
const within = (dx, dy, r) => Math.abs(dx) <= r && Math.abs(dy) <= r;
const SHAPES = {
  // A cross: the size went without a print.
  pulled: (dx, dy, a, t) => within(dx, dy, a + t) && Math.min(Math.abs(dx - dy), Math.abs(dx + dy)) <= t * 1.42,
  // A plus: size was added.
  stacked: (dx, dy, a, t) => within(dx, dy, a + t) && Math.min(Math.abs(dx), Math.abs(dy)) <= t,
  // A diamond's outline, as the ladder's hidden-size mark: more printed than was showing.
  hidden: (dx, dy, a, t) => Math.abs(Math.abs(dx) + Math.abs(dy) - (a + 1)) <= t * 1.42,
};

// Paints the marks reaching into the strip [x0, x1) of the map, over the bubbles.
export function paintMarks(px, w, h, frame, x0, x1) {
  const { colours } = frame;
  if (frame.price === null) return;
  const reach = markRadius(frame);
  const a = Math.round(3.5 * frame.dpr);
  const t = Math.max(0.5, 0.6 * frame.dpr);
  for (let cell = markCell(frame, Math.max(0, x0 - reach)), last = markCell(frame, x1 + reach); cell <= last; cell++) {
    for (const m of marksOfCell(frame, cell)) {
      if (m.y < -reach || m.y > h + reach || m.x + reach < x0 || m.x - reach > x1) continue;
      const shape = SHAPES[m.kind];
      const ya = Math.max(0, Math.floor(m.y - reach));
      const yb = Math.min(h, Math.ceil(m.y + reach));
      const xa = Math.max(x0, Math.floor(m.x - reach));
      const xb = Math.min(x1, Math.ceil(m.x + reach));
      const fill = colours.marks[m.kind];
      for (let y = ya; y < yb; y++) {
        const dy = y + 0.5 - m.y;
        for (let x = xa; x < xb; x++) {
          const dx = x + 0.5 - m.x;
          if (shape(dx, dy, a, t)) px[y * w + x - x0] = fill;
          else if (shape(dx, dy, a, t + frame.outline)) px[y * w + x - x0] = colours.markEdge;
        }
      }
    }
  }
}

// ---- The cumulative volume delta's pane ----

// The delta's range over the entries: { lo, hi } about 0, with a tenth of room and rounded out to R10 numbers,
// so a live beat redraws the whole pane only when the delta leaves it; null without entries.
export function cvdRange(entries) {
  if (!entries.length) return null;
  let lo = 0;
  let hi = 0;
  for (const e of entries) {
    const v = e.col.cvd ?? 0;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const room = Math.max(hi - lo, 100) * 0.1;
  return { lo: lo < 0 ? -niceCeil(-lo + room) : 0, hi: hi > 0 ? niceCeil(hi + room) : lo < 0 ? 0 : 100 };
}

// Whether a delta lies outside the range drawn.
export function outsideRange(range, cvd) {
  return range === null || (cvd ?? 0) < range.lo || (cvd ?? 0) > range.hi;
}

// The pane's row for a delta.
export function cvdY(range, h, v) {
  const pad = Math.min(4, Math.floor(h / 10));
  return pad + Math.round(((range.hi - v) / (range.hi - range.lo)) * (h - 1 - 2 * pad));
}

// Paints the pane's pixel columns [x0, x1) (w × h words): the zero line, the delta of each entry as a line with
// the area to zero in the side's hue (above: bought more), and a mark at each reset.
export function paintPane(px, w, h, frame, x0, x1) {
  const { history, colours: c, cvd: range, lineWidth: lw } = frame;
  px.fill(c.bg);
  if (range === null || h <= 0) return;
  fillRect(px, w, 0, w, 0, Math.min(h, lw), c.border); // the pane's edge under the map
  const zero = cvdY(range, h, 0);
  const [from, to] = history.range(x0, x1);
  const entries = history.entries;
  for (let i = from; i < to; i++) {
    const e = entries[i];
    const y = cvdY(range, h, e.col.cvd ?? 0);
    const xa = Math.max(e.ps, x0) - x0;
    const xb = Math.min(e.pe + 1, x1) - x0;
    if (y < zero) fillRect(px, w, xa, xb, y, zero, c.cvdUp);
    else if (y > zero) fillRect(px, w, xa, xb, zero + 1, y + 1, c.cvdDown);
  }
  hline(px, w, h, 0, w, zero, lw, c.zero, frame.dash, x0);
  for (let i = from; i < to; i++) {
    const e = entries[i];
    const y = cvdY(range, h, e.col.cvd ?? 0);
    const xa = Math.max(e.ps, x0) - x0;
    const xb = Math.min(e.pe + 1, x1) - x0;
    const prev = i > 0 ? entries[i - 1] : null;
    hline(px, w, h, xa, xb, y, lw, c.cvdLine, null, x0);
    if (prev && prev.pe + 1 === e.ps && e.ps >= x0 && !e.col.cvd_reset) {
      vline(px, w, h, e.ps - x0, xb, cvdY(range, h, prev.col.cvd ?? 0), y, lw, c.cvdLine);
    }
  }
  // Where the delta started again (the user's reset, the open): a line through the pane with a flag at its top,
  // drawn by every strip it reaches into.
  const flag = Math.round(5 * frame.dpr);
  const [rFrom, rTo] = history.range(x0 - flag, x1);
  for (let i = rFrom; i < rTo; i++) {
    const e = entries[i];
    if (!e.col.cvd_reset) continue;
    const x = e.ps - x0;
    fillRect(px, w, Math.max(0, x), Math.min(w, x + lw), 0, h, c.marks.hidden);
    for (let k = 0; k < flag; k++) {
      fillRect(px, w, Math.max(0, x), Math.min(w, x + flag - k), k, k + 1, c.marks.hidden);
    }

  }
}
