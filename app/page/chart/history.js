// The page's cache of chart columns for the visible time range, laid out on pixel columns: what the back
// end sent for the range, and the live columns since, merged where several end in the same pixel. Sizes of
// a merged column are means over its beats (absent = 0), as the back end's reduced buckets are, so that a
// reload draws what the live chart drew. Pure, no document.

import { endPixel, pixelRange } from './geometry.js';

const byPriceDown = (a, b) => b[0] - a[0];
const byPriceUp = (a, b) => a[0] - b[0];

// One column for consecutive `columns` (oldest first): each price's size is the mean over all their beats,
// prints are summed by price and tick (large if any was, in the order of their last print), the gaps without a
// viewer summed, and the best prices, VWAP and band are the last column's.
export function mergeColumns(columns) {
  const first = columns[0];
  const last = columns[columns.length - 1];
  let span = 0;
  for (const c of columns) span += c.span || 1;
  const side = (key, order) => {
    const sums = new Map();
    for (const c of columns) {
      const beats = c.span || 1;
      for (const [price, size] of c[key] || []) sums.set(price, (sums.get(price) || 0) + size * beats);
    }
    return [...sums].map(([price, total]) => [price, total / span]).sort(order);
  };
  const prints = new Map();
  for (const c of columns) {
    for (const [price, size, tick, large] of c.prints || []) {
      const key = price + ':' + tick;
      const had = prints.get(key);
      prints.delete(key);
      prints.set(key, had ? [price, had[1] + size, tick, had[3] | large] : [price, size, tick, large]);
    }
  }
  // Order flow summed per price and side, as the back end's buckets sum it; the delta is the last beat's.
  const flows = new Map();
  let reset = false;
  let gap = 0;
  for (const c of columns) {
    reset = reset || c.cvd_reset === true;
    gap += c.gap || 0;
    for (const f of c.flow || []) {
      const key = f[0] * 4 + f[1];
      const had = flows.get(key);
      if (had === undefined) flows.set(key, f.slice());
      else for (let k = 2; k < f.length; k++) had[k] = (had[k] || 0) + f[k];
    }
  }
  return {
    id: last.id,
    time: first.time,
    span,
    flow: [...flows.values()].sort((a, b) => a[0] - b[0] || a[1] - b[1]),
    cvd: last.cvd ?? 0,
    cvd_reset: reset,
    ...(gap > 0 ? { gap } : {}),
    bids: side('bids', byPriceDown),
    asks: side('asks', byPriceUp),
    best_bid: last.best_bid ?? null,
    best_ask: last.best_ask ?? null,
    vwap: last.vwap ?? null,
    band: last.band ?? null,
    prints: [...prints.values()],
  };
}

// The price of a column's last print, or null.
export function lastPrintPrice(column) {
  const prints = column.prints;
  return prints && prints.length ? prints[prints.length - 1][0] : null;
}

// Pixel entries { col, ps, pe, lastPrice } of columns (oldest first) on a time axis: columns ending in the
// same pixel merged, columns off the canvas left out. lastPrice carries the last print forward.
export function layoutColumns(columns, axis) {
  const entries = [];
  let run = [];
  let lastPrice = null;
  const close = () => {
    if (!run.length) return;
    const entry = entries[entries.length - 1];
    entry.col = run.length === 1 ? run[0] : mergeColumns(run);
    run = [];
  };
  for (const col of columns) {
    const pe = endPixel(axis, col.id);
    if (pe < 0 || pe >= axis.width) continue;
    const prev = entries[entries.length - 1];
    if (prev && pe < prev.pe) continue;
    lastPrice = lastPrintPrice(col) ?? lastPrice;
    if (prev && pe === prev.pe) {
      run.push(col);
      prev.lastPrice = lastPrice;
      continue;
    }
    close();
    const ps = Math.max(pixelRange(axis, col.id, col.span || 1)[0], prev ? prev.pe + 1 : 0);
    entries.push({ col: null, ps: Math.min(ps, pe), pe, lastPrice, grouped: null, groupGen: -1 });
    run.push(col);
  }
  close();
  return entries;
}

export class ChartHistory {
  constructor() {
    this.entries = [];
    this.newest = null; // the newest beat id known, kept as a guess for the next fetch after the cache is dropped
    this.beatMs = 100;
  }

  // A new connection: nothing known.
  reset() {
    this.entries = [];
    this.newest = null;
  }

  // Frees the cache; the next fetch brings it back.
  drop() {
    this.entries = [];
  }

  // Replaces the cache with a get_chart_history reply.
  load(reply, axis) {
    this.beatMs = reply.beat_ms > 0 ? reply.beat_ms : 100;
    this.newest = Number.isSafeInteger(reply.newest) ? reply.newest : null;
    this.entries = layoutColumns(reply.columns || [], axis);
  }

  // Lays the cached columns out again on another axis (a jump, a zoom, a resize); merged columns stay merged,
  // and a column that stays whole keeps what was worked out for drawing it.
  relayout(axis) {
    const kept = new Map(this.entries.map((e) => [e.col, e]));
    this.entries = layoutColumns(this.entries.map((e) => e.col), axis);
    for (const e of this.entries) {
      const old = kept.get(e.col);
      if (old) {
        e.grouped = old.grouped;
        e.groupGen = old.groupGen;
      }
    }
  }

  // Adds a live column newer than any known; returns the entry that now holds it, or null when it is not drawn.
  add(column, axis) {
    if (this.newest !== null && column.id <= this.newest) return null;
    this.newest = column.id;
    const pe = endPixel(axis, column.id);
    if (pe < 0 || pe >= axis.width) return null;
    const prev = this.entries[this.entries.length - 1];
    const lastPrice = lastPrintPrice(column) ?? (prev ? prev.lastPrice : null);
    if (prev && prev.pe === pe) {
      prev.col = mergeColumns([prev.col, column]);
      prev.lastPrice = lastPrice;
      prev.grouped = null;
      return prev;
    }
    const ps = Math.max(pixelRange(axis, column.id, column.span || 1)[0], prev ? prev.pe + 1 : 0);
    const entry = { col: column, ps: Math.min(ps, pe), pe, lastPrice, grouped: null, groupGen: -1 };
    this.entries.push(entry);
    return entry;
  }

  newestEntry() {
    return this.entries.length ? this.entries[this.entries.length - 1] : null;
  }

  // The index of the first entry ending at or after pixel x (entries.length when none does).
  firstEndingFrom(x) {
    let lo = 0;
    let hi = this.entries.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.entries[mid].pe < x) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The entry holding beat `id`, or null.
  entryOfBeat(id) {
    let lo = 0;
    let hi = this.entries.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.entries[mid].col.id < id) lo = mid + 1;
      else hi = mid;
    }
    const e = this.entries[lo];
    return e && e.col.id - (e.col.span || 1) < id ? e : null;
  }

  // The entry drawn at pixel column x, or null.
  entryAt(x) {
    const e = this.entries[this.firstEndingFrom(x)];
    return e && e.ps <= x ? e : null;
  }

  // The index range [from, to) of entries with a pixel in [x0, x1).
  range(x0, x1) {
    const from = this.firstEndingFrom(x0);
    let to = from;
    while (to < this.entries.length && this.entries[to].ps < x1) to++;
    return [from, to];
  }
}
