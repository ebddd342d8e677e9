// What the chart is told: the visible range fetched from the back end's history (get_chart_history), the live
// "chart-column" events and the "chart-idle" notices. Functions of the chart's state (chart.js).
//
// The back end sends a beat only when it shows something new; the beats in between repeat the column before
// them, and "chart-idle" {id} says, about once a second on a quiet feed, up to which beat that holds. The
// chart draws those beats itself as that column without its prints, a second's worth at a time.

import * as geo from './geometry.js';
import { bandProximity } from './band.js';
import { labelsExtent } from './draw.js';
import { largestBubble, printReach } from './prints.js';
import { addToProfile, clearProfile, forgetCell, loadProfile, outsideRange } from './flow.js';
import { axisFor, movesFit } from './view.js';
import { markDamage, requestFull, settle, watchScale } from './render.js';

const MAX_REDUCE = 4096; // the largest reduceTo the back end takes
const HELD_MAX = 3000; // live columns held while a fetch is out; beyond, the next fetch brings them

// ---- Fetching the visible range ----

export function requestFetch(s) {
  const f = s.fetch;
  if (!s.shown || s.size.width === 0) return;
  if (f.busy) {
    f.again = true;
    return;
  }
  fetchVisible(s);
}

// Asks for the columns on the canvas, reduced to its width. The range depends on the newest id, which the
// reply tells: when the guess was off by a step or more, ask again for the range the reply implies.
async function fetchVisible(s) {
  const f = s.fetch;
  const gen = ++f.gen;
  f.busy = true;
  f.again = false;
  f.held = [];
  let guess = s.history.newest;
  let failed = false;
  try {
    for (let attempt = 0; ; attempt++) {
      const since = guess === null ? null : geo.sinceOf(axisFor(s, guess));
      const reduceTo = Math.min(MAX_REDUCE, Math.max(1, s.parts.heat.w));
      const reply = await s.invoke('get_chart_history', { since, reduceTo });
      if (gen !== f.gen) return;
      const newest = Number.isSafeInteger(reply?.newest) ? reply.newest : null;
      if (newest === null || (since ?? 0) === geo.sinceOf(axisFor(s, newest)) || attempt === 2) {
        apply(s, reply ?? {}, newest);
        break;
      }
      guess = newest;
    }
  } catch {
    failed = true; // the picture stays as it was; the next view change asks again
  } finally {
    if (gen === f.gen) {
      f.busy = false;
      const live = f.held;
      f.held = [];
      for (const item of live) {
        if (item.idle !== undefined) fillRepeats(s, item.idle);
        else addLive(s, item);
      }
      if (f.again && !failed) requestFetch(s);
      else if (failed) requestFull(s, 'fetch');
      settle(s);
    }
  }
}

function apply(s, reply, newest) {
  s.time = axisFor(s, newest);
  s.history.load({ ...reply, newest }, s.time);
  loadProfile(s.profile, reply.profile);
  const columns = reply.columns || [];
  const last = columns[columns.length - 1];
  const whole = reply.newest_column ?? ((last?.span || 1) === 1 ? last : null);
  s.lastBeat = whole && whole.id === newest ? whole : null;
  s.view.grid = null;
  requestFull(s, 'fetch');
}

// A live column or notice while a fetch is out is held until the reply is in; true when it was.
export function heldForFetch(s, item) {
  const f = s.fetch;
  if (!f.busy) return false;
  if (f.held.length < HELD_MAX) f.held.push(item);
  else f.again = true;
  return true;
}

// ---- Live columns ----

// `repeat`: the column repeats the newest whole beat (a "chart-idle"), so the current book stands as drawn.
export function addLive(s, column, repeat = false) {
  const { history } = s;
  if (history.newest !== null && column.id <= history.newest) {
    if (column.id !== 1) return;
    clearHistory(s); // ids start again: a new connection's first column came before its reset
  }
  const span = column.span || 1;
  if (history.newest !== null && column.id - span > history.newest) fillRepeats(s, column.id - span);
  addToProfile(s.profile, column);
  if (span === 1) s.lastBeat = column;
  // The newest column's band and proximity before this one (read now: a merge replaces the entry's column).
  const last = history.newestEntry();
  const before =
    last === null ? null : { band: last.col.band ?? null, proximity: bandProximity(last.col.band, last.lastPrice) };
  if (column.id > s.time.right) {
    // The canvas is full: jump back by whole steps and draw it all again.
    s.time = axisFor(s, column.id);
    history.relayout(s.time);
    history.add(column, s.time);
    requestFull(s, 'jump');
    return;
  }
  const entry = history.add(column, s.time);
  if (entry === null) return;
  const { frame } = s;
  const why = frame === null || frame.price === null ? 'first' : (s.draw.wantFull ?? fullDrawReason(s, entry, before));
  if (why !== null) {
    requestFull(s, why);
    return;
  }
  watchScale(s);
  // The column's pixels with "now" right of them, and as far as its bubbles reach (older bubbles over the
  // column are drawn again), and the current book beside the map.
  const reach = printReach(frame, entry);
  const centre = (entry.ps + entry.pe + 1) / 2;
  frame.nowX = entry.pe + 1;
  markDamage(s, Math.min(entry.ps, centre - reach), Math.max(entry.pe + 1 + frame.lineWidth, centre + reach), 'column');
  if (!repeat) s.draw.book = true;
  // Order flow in the column: the marks of its cell are gathered again.
  if (entry.col.flow && entry.col.flow.length) {
    const [c0, c1] = forgetCell(frame, entry.pe);
    markDamage(s, c0, c1, 'flow');
  }
  // The band's labels follow the newest column's proximity.
  if (before && bandProximity(entry.col.band, entry.lastPrice) !== before.proximity) {
    const old = labelsExtent(frame.labels, s.size.dpr);
    frame.labels = s.painter.labelsFor(frame, entry);
    for (const extent of [old, labelsExtent(frame.labels, s.size.dpr)]) if (extent) markDamage(s, extent[0], extent[1], 'labels');
  }
}

// The beats after the newest known up to `upTo` repeat the newest whole beat (without its prints): added as
// one column per pixel they end in (never across the canvas's right edge), as the live columns would have been.
export function fillRepeats(s, upTo) {
  const { history } = s;
  if (s.lastBeat === null || history.newest === null || upTo <= history.newest) return;
  // Beats already off the canvas's left edge are not drawn: start where the canvas does.
  let id = Math.max(history.newest + 1, geo.sinceOf(axisFor(s, upTo)) + 1);
  while (id <= upTo) {
    const axis = id > s.time.right ? axisFor(s, id) : s.time;
    const pe = geo.endPixel(axis, id);
    let end = id;
    while (end < upTo && end < axis.right && geo.endPixel(axis, end + 1) === pe) end++;
    const beat = s.lastBeat;
    const time = beat.time + (id - beat.id) * history.beatMs;
    addLive(s, { ...beat, id: end, time, span: end - id + 1, prints: [], flow: [], cvd_reset: false }, true);
    id = end + 1;
  }
}

// A notice that would move the picture by less than IDLE_MIN_PX device pixels is held back until the next one
// makes up that much, or for IDLE_HOLD_MS at most: a frame costs WebKit's CPU drawing about as much as the
// rest of a quiet feed together, and zoomed out a second of a still book is less than two pixels. So the
// right edge is never more than a few pixels, or IDLE_HOLD_MS, behind the back end.
const IDLE_MIN_PX = 5;
const IDLE_HOLD_MS = 3000;

export function holdOrFill(s, id) {
  const from = s.history.newest;
  const within = from !== null && id <= s.time.right && !s.ended;
  if (within && geo.endPixel(s.time, id) - geo.endPixel(s.time, from) < IDLE_MIN_PX) {
    if (s.heldIdle === null) s.heldIdle = { id, timer: s.win.setTimeout(() => releaseIdle(s), IDLE_HOLD_MS) };
    else s.heldIdle.id = id;
    return;
  }
  dropHeldIdle(s);
  fillRepeats(s, id);
}

export function releaseIdle(s) {
  const id = s.heldIdle?.id;
  s.heldIdle = null;
  if (id !== undefined && s.shown) fillRepeats(s, id);
  settle(s);
}

export function dropHeldIdle(s) {
  if (s.heldIdle !== null) s.win.clearTimeout(s.heldIdle.timer);
  s.heldIdle = null;
}

// Why a strip cannot show a new column, or null: a bubble larger than the bubbles' measure, a new band, the
// book reaching beyond the fitted prices far enough to move the fit.
function fullDrawReason(s, entry, before) {
  const { frame } = s;
  if (entry.col.gap > 0) return 'gap'; // its band reaches left of the column, and it has a label
  if (largestBubble(frame, entry, frame.parts.heat.h) > frame.maxPrint) return 'print';
  const was = before?.band ?? null;
  const now = entry.col.band ?? null;
  if ((was?.up ?? null) !== (now?.up ?? null) || (was?.down ?? null) !== (now?.down ?? null)) return 'band';
  if (frame.parts.pane.h > 0 && outsideRange(frame.cvd, entry.col.cvd)) return 'cvd';
  return movesFit(s, entry) ? 'fit' : null;
}

export function clearHistory(s) {
  s.history.reset();
  clearProfile(s.profile);
  s.lastBeat = null;
  s.fetch.gen++;
  s.fetch.busy = false;
  s.fetch.again = false;
  s.fetch.held = [];
  s.scale = null;
  s.easing = null;
  s.priceEase = null;
  s.fit = { held: null, range: null };
  s.view.grid = null;
  s.view.fit = true;
  s.view.price = null;
  s.time = axisFor(s, null);
}
