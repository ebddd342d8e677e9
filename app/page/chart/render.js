// When and what the chart draws: full redraws and strips on the next animation frame, the colour scale and
// the bubbles' measure over what is on view, and the easing of both scales. Functions of the chart's state
// (chart.js).
//
// Cost: new columns are drawn as narrow strips into the last step of the map, with the current book's bars
// beside it; the whole canvas is drawn again only when the view changes (show, zoom, pan, resize, regrouping,
// palette), when the map is full and jumps back by a step, when the book moves the fitted prices, and while a
// scale eases (at most ten times a second for about a second). Drawing waits for the next animation frame, so
// bursts cost one draw.

import { groupedEntry } from './grouping.js';
import { EASE_MS, easeScale, niceCeil, rampIndexer, sameScale, visibleScale } from './scale.js';
import { RAMP_STEPS } from './palette.js';
import { largestBubble } from './prints.js';
import { rowOf, visibleRows } from './geometry.js';
import { priceFor } from './view.js';
import { showHover } from './hover.js';
import { cvdRange, groupedProfile } from './flow.js';

const EASE_FRAME_MS = 100; // easing redraws at most ten times a second
const EASE_BEAT_SLACK_MS = 60; // how much longer a step waits for a beat's column
const SCALE_LOOK_MS = 1000;
// The reasons for a full redraw that ease the scales: the user's moves of the view, what they fetch, and
// the book moving the fitted prices.
const EASED = new Set(['view', 'pan', 'grouping', 'fetch', 'ease', 'fit']);

export function schedule(s) {
  if (s.shown && !s.draw.raf) s.draw.raf = s.win.requestAnimationFrame(() => onFrame(s));
}

export function requestFull(s, reason) {
  s.draw.wantFull = s.draw.wantFull ?? reason;
  schedule(s);
}

// Adds a strip to draw; strips that touch become one, strips apart stay apart (a column at the right and
// the labels at the left are two small strips, not the canvas between them).
export function markDamage(s, x0, x1, reason) {
  x0 = Math.max(0, Math.floor(x0));
  x1 = Math.min(s.parts.heat.w, Math.ceil(x1));
  if (x1 <= x0) return;
  const kept = [];
  for (const strip of s.draw.damage) {
    if (strip[1] < x0 || strip[0] > x1) kept.push(strip);
    else {
      x0 = Math.min(x0, strip[0]);
      x1 = Math.max(x1, strip[1]);
    }
  }
  kept.push([x0, x1, reason]);
  s.draw.damage = kept;
  schedule(s);
}

function onFrame(s) {
  const d = s.draw;
  const { win, onDrawn } = s;
  d.raf = 0;
  if (!s.shown) return settle(s);
  const t0 = win.performance.now();
  let drawn = false;
  if (d.wantFull !== null) {
    const reason = d.wantFull;
    d.wantFull = null;
    d.damage = [];
    d.book = false;
    drawFull(s, t0, reason);
    if (onDrawn) onDrawn({ full: true, reason, x0: 0, x1: s.size.width, ms: win.performance.now() - t0 });
    drawn = true;
  } else if (s.frame !== null && (d.damage.length || d.book)) {
    for (const [x0, x1, reason] of d.damage) {
      const start = win.performance.now();
      s.painter.drawStrip(s.frame, x0, x1);
      if (onDrawn) onDrawn({ full: false, reason, x0, x1, ms: win.performance.now() - start });
    }
    if (d.book) drawBeside(s, s.frame);
    d.damage = [];
    d.book = false;
    drawn = true;
  }
  if (s.hover.at !== null && (s.hover.moved || drawn)) showHover(s);
  s.hover.moved = false;
  if ((s.easing !== null || s.priceEase !== null) && !d.easeTimer) {
    d.easeSince = t0;
    // While beats come, the next step is drawn with a beat's column (easeWithColumn); the timer stands in for a
    // beat that does not come.
    d.easeTimer = win.setTimeout(() => {
      d.easeTimer = 0;
      requestFull(s, 'ease');
    }, EASE_FRAME_MS + EASE_BEAT_SLACK_MS);
  }
  settle(s);
}

// A live column while an easing step waits: the step is drawn with the column, in the beat's frame, rather than
// in a frame of its own between two beats; a column that comes less than half a step after the last one leaves
// the step to the next.
export function easeWithColumn(s) {
  const d = s.draw;
  if (!d.easeTimer || s.win.performance.now() - d.easeSince < EASE_FRAME_MS / 2) return;
  s.win.clearTimeout(d.easeTimer);
  d.easeTimer = 0;
  requestFull(s, 'ease');
}

// The colour scale's target and the bubbles' measure over the cells and prints on the map.
function survey(s, frame) {
  let count = 0;
  let maxPrint = 0;
  const [rMin, rMax] = frame.rows;
  const { price } = frame;
  for (const entry of s.history.entries) {
    const g = groupedEntry(entry, s.grouping);
    for (const levels of [g.bids, g.asks]) {
      for (const [group, value] of levels) {
        if (!(value > 0)) continue;
        const r = rowOf(price, group);
        if (r < rMin || r > rMax) continue;
        if (count === s.sizes.length) {
          const bigger = new Float64Array(s.sizes.length * 2);
          bigger.set(s.sizes);
          s.sizes = bigger;
        }
        s.sizes[count++] = value;
      }
    }
    const largest = largestBubble(frame, entry, frame.parts.heat.h);
    if (largest > maxPrint) maxPrint = largest;
  }
  // The bubbles' measure: the largest rounded up, so that only a bubble a step larger redraws it all.
  return { target: visibleScale(s.sizes, count), maxPrint: niceCeil(maxPrint) };
}

// Moves the scale towards `target`: eased over about a second when the user moved the view, else at once
// (the first drawing, and the chart's own moves: a jump back), which costs one full redraw instead of ten.
function stepScale(s, target, now, eased) {
  if (target === null || s.scale === null || !eased) {
    s.scale = target;
    s.easing = null;
    return;
  }
  if (!sameScale(s.easing ? s.easing.to : s.scale, target)) s.easing = { from: s.scale, to: target, start: now };
  if (s.easing === null) return;
  const elapsed = now - s.easing.start;
  if (elapsed >= EASE_MS) {
    s.scale = s.easing.to;
    s.easing = null;
  } else {
    s.scale = easeScale(s.easing.from, s.easing.to, elapsed);
  }
}

// What every strip of one full redraw draws with; strips of live columns reuse it.
function frameOf(s, price) {
  const { width, height, dpr } = s.size;
  const cssH = s.parts.heat.h / dpr;
  const newest = s.history.newestEntry();
  return {
    width,
    height,
    dpr,
    parts: s.parts,
    history: s.history,
    time: s.time,
    price,
    rows: price === null ? [0, -1] : visibleRows(price),
    grouping: s.grouping,
    colours: s.colours,
    palette: s.palette,
    indexer: rampIndexer(null, RAMP_STEPS),
    maxPrint: 0,
    maxRadius: Math.round(Math.min(16, Math.max(10, cssH / 45)) * dpr),
    minRadius: 2.5 * dpr,
    lineWidth: Math.max(1, Math.round(dpr)),
    outline: Math.max(1, Math.round(dpr)),
    dash: [Math.max(2, Math.round(6 * dpr)), Math.max(1, Math.round(4 * dpr))],
    labels: [],
    markMin: Infinity, // the least net change of size marked: three quarters up the colour scale
    markCells: null, // the marks by cell, as worked out (flow.js)
    cvd: cvdRange(s.history.entries),
    nowX: newest === null ? null : newest.pe + 1,
    bubbleKey: {},
  };
}

// The time of the newest beat known, for the time axis: { id, ms } of the beat it began, or null.
function timeRef(s) {
  const e = s.history.newestEntry();
  if (e === null) return null;
  return { id: e.col.id - (e.col.span || 1) + 1, ms: e.col.time };
}

function drawFull(s, now, reason) {
  const eased = EASED.has(reason);
  const price = priceFor(s, now, eased);
  const frame = frameOf(s, price);
  if (price !== null) {
    const { target, maxPrint } = survey(s, frame);
    frame.maxPrint = maxPrint;
    stepScale(s, target, now, eased);
  } else {
    stepScale(s, null, now, false);
  }
  frame.indexer = rampIndexer(s.scale, RAMP_STEPS);
  frame.markMin = s.scale === null ? Infinity : Math.max(1, Math.pow(s.scale.lo, 0.25) * Math.pow(s.scale.hi, 0.75));
  frame.labels = s.painter.labelsFor(frame, s.history.newestEntry());
  s.frame = frame;
  s.painter.drawStrip(frame, 0, s.parts.heat.w);
  drawBeside(s, frame);
  frame.axisLabels = s.painter.drawAxes(frame, timeRef(s), s.history.beatMs);
  s.legendView.update(s.scale, s.palette, frame.maxPrint);
}

// What stands beside the map and the pane: the current book, the session's profile, the newest delta.
function drawBeside(s, frame) {
  s.painter.drawBook(frame, s.lastBeat);
  s.painter.drawProfile(frame, groupedProfile(s.profile, frame.grouping));
  const newest = s.history.newestEntry();
  s.painter.drawPaneAxis(frame, newest === null ? null : (newest.col.cvd ?? 0));
}

// Live columns are drawn with the colour scale in force; once a second, and a second after the last column,
// the scale the visible cells now call for is looked at, and a change redraws the whole canvas with it. So
// the picture settles on what a fresh drawing of the same history shows (a reload draws the same).
function lookAtScale(s) {
  s.scaleTimer = null;
  s.scaleLookedAt = s.win.performance.now();
  const { frame } = s;
  if (!s.shown || frame === null || frame.price === null || s.scale === null || s.draw.wantFull !== null) return;
  const { target } = survey(s, frame);
  if (target !== null && !sameScale(target, s.scale)) requestFull(s, 'scale');
}

export function watchScale(s) {
  if (s.scaleTimer !== null) s.win.clearTimeout(s.scaleTimer);
  s.scaleTimer = null;
  if (s.win.performance.now() - s.scaleLookedAt >= SCALE_LOOK_MS) lookAtScale(s);
  else s.scaleTimer = s.win.setTimeout(() => lookAtScale(s), SCALE_LOOK_MS);
}

// Resolves the idle() waiters once nothing is being fetched, drawn or eased.
export function settle(s) {
  const d = s.draw;
  const easing = s.easing !== null || s.priceEase !== null || d.easeTimer;
  const busy = s.fetch.busy || d.raf || easing || d.wantFull !== null || d.damage.length;
  if (s.shown && (busy || s.heldIdle !== null)) return;
  const waiters = s.idleWaiters;
  s.idleWaiters = [];
  for (const done of waiters) done();
}

// Stops drawing: nothing scheduled, nothing eased.
export function stopDrawing(s) {
  const d = s.draw;
  if (s.scaleTimer !== null) s.win.clearTimeout(s.scaleTimer);
  s.scaleTimer = null;
  if (d.raf) s.win.cancelAnimationFrame(d.raf);
  if (d.easeTimer) s.win.clearTimeout(d.easeTimer);
  d.raf = 0;
  d.easeTimer = 0;
  d.wantFull = null;
  d.damage = [];
  d.book = false;
  s.frame = null;
  s.scale = null;
  s.easing = null;
  s.priceEase = null;
}
