// The chart's axes: clock times at round intervals under the heat map, prices at round multiples of the row
// step beside it. Where the ticks go and what they read (pure), and their drawing on the canvas.

import { endPixel, priceOfRow, rowOf, visibleRows, yOf } from './geometry.js';
import { fmtPrice } from './text.js';

const SECOND = 1000;
const MINUTE = 60 * SECOND;
// Intervals between time labels: every one divides an hour, so New York's round times are the epoch's too.
const TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600].map((s) => s * SECOND);
const PRICE_STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000];

const formats = new Map();
// A time of day in New York, "HH:MM:SS" or "HH:MM".
export function fmtNewYork(ms, seconds) {
  let format = formats.get(seconds);
  if (format === undefined) {
    format = new Intl.DateTimeFormat('en-GB', {
      timeZone: 'America/New_York',
      hour: '2-digit',
      minute: '2-digit',
      ...(seconds ? { second: '2-digit' } : {}),
      hourCycle: 'h23',
    });
    formats.set(seconds, format);
  }
  return format.format(ms);
}

// The beat at time `ms` on a history whose beat `refId` began at `refMs`, `beatMs` apart (fractional).
function beatAt(ms, refId, refMs, beatMs) {
  return refId + (ms - refMs) / beatMs;
}

// The time labels of a time axis: [{ x, text }] at round intervals at least `minPx` apart, the pixel column
// where the beat of that time ends. `ref` is { id, ms }: a beat and when it began; null without a history.
// `seams` ([{ id, extraMs }], by rising id): beats after which the viewer was not running, so the clock jumps
// by `extraMs` at beat `id`; the labels of each stretch read its own times.
export function timeTicks(axis, ref, beatMs, minPx, seams = []) {
  if (ref === null || !(beatMs > 0) || axis.width <= 0) return { every: null, ticks: [] };
  const pxPerMs = axis.stepPx / (axis.stepBeats * beatMs);
  const every = TIME_STEPS.find((s) => s * pxPerMs >= minPx) ?? TIME_STEPS[TIME_STEPS.length - 1];
  const seconds = every < MINUTE;
  const leftBeat = axis.right - axis.width * (axis.stepBeats / axis.stepPx);
  const ticks = [];
  // The stretches between seams, newest first, each with the time its beats start from.
  let right = axis.right;
  const refId = ref.id;
  let refMs = ref.ms;
  for (let k = seams.length; k >= 0 && right >= leftBeat; k--) {
    const from = k > 0 ? Math.max(leftBeat, seams[k - 1].id) : leftBeat;
    if (from <= right) {
      const fromMs = refMs + (from - refId) * beatMs;
      const toMs = refMs + (right - refId) * beatMs;
      for (let t = Math.ceil(fromMs / every) * every; t <= toMs; t += every) {
        // A label names the moment its beat starts: the end of the beat before.
        const x = endPixel(axis, Math.round(beatAt(t, refId, refMs, beatMs)) - 1) + 1;
        if (x >= 0 && x < axis.width) ticks.push({ x, text: fmtNewYork(t, seconds) });
      }
    }
    if (k === 0) break;
    // Before the seam the clock reads earlier by the time without a viewer.
    refMs -= seams[k - 1].extraMs;
    right = seams[k - 1].id - 1;
  }
  ticks.sort((a, b) => a.x - b.x);
  if (seams.length === 0) return { every, ticks };
  // Beside a seam two stretches' labels may crowd: the newer keeps its place.
  const kept = [];
  for (let i = ticks.length - 1; i >= 0; i--) {
    if (kept.length === 0 || kept[kept.length - 1].x - ticks[i].x >= minPx) kept.push(ticks[i]);
  }
  return { every, ticks: kept.reverse() };
}

// The seams of a history's entries for `timeTicks`: the first beat of each column after a gap, and the time
// the gap adds to the beat's own.
export function seamsOf(entries, beatMs) {
  const seams = [];
  for (const e of entries) {
    if (e.col.gap > beatMs) seams.push({ id: e.col.id - (e.col.span || 1) + 1, extraMs: e.col.gap - beatMs });
  }
  return seams;
}

// The price labels of a price axis: [{ y, price }] at multiples of a round number of rows, at least `minPx`
// apart, so that the labels are round prices of the step in force.
export function priceTicks(axis, minPx) {
  const every = PRICE_STEPS.find((n) => n * axis.rowPx >= minPx) ?? PRICE_STEPS[PRICE_STEPS.length - 1];
  const unit = every * axis.rowUnits;
  const [rMin, rMax] = visibleRows(axis);
  const ticks = [];
  const first = Math.ceil(priceOfRow(axis, rMin) / unit) * unit;
  for (let price = first; price <= priceOfRow(axis, rMax); price += unit) {
    if (rowOf(axis, price) < rMin) continue;
    ticks.push({ y: yOf(axis, price), price });
  }
  return { every, ticks };
}

// The price axis right of the book's bars and the time axis under the map, with round labels; returns the
// labels drawn, { prices: [{ y, text }], times: [{ x, text }] }.
export function drawAxes(pen, frame, timeRef, beatMs) {
  const { ctx } = pen;
  const drawn = { prices: [], times: [] };
  const { priceAxis, timeAxis, heat } = frame.parts;
  const { dpr, palette } = frame;
  ctx.save();
  ctx.fillStyle = palette.panel;
  ctx.fillRect(priceAxis.x, priceAxis.y, priceAxis.w, priceAxis.h);
  ctx.fillRect(0, timeAxis.y, frame.width, frame.height - timeAxis.y);
  ctx.fillStyle = palette.border;
  ctx.fillRect(priceAxis.x, 0, Math.max(1, Math.round(dpr)), heat.h);
  ctx.fillRect(0, timeAxis.y, frame.width, Math.max(1, Math.round(dpr)));
  ctx.font = pen.font(dpr);
  ctx.fillStyle = palette.muted;
  const tick = Math.round(3 * dpr);
  if (frame.price !== null) {
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    for (const { y, price } of priceTicks(frame.price, 22 * dpr).ticks) {
      if (y < 6 * dpr || y > heat.h - 6 * dpr) continue;
      ctx.fillText(fmtPrice(price), priceAxis.x + 4 * dpr, y);
      drawn.prices.push({ y, text: fmtPrice(price) });
    }
  }
  ctx.textBaseline = 'top';
  ctx.textAlign = 'center';
  const labelW = ctx.measureText('00:00:00').width;
  const seams = seamsOf(frame.history.entries, beatMs);
  for (const { x, text } of timeTicks(frame.time, timeRef, beatMs, labelW + 16 * dpr, seams).ticks) {
    if (x < labelW / 2 || x > heat.w - labelW / 2) continue;
    ctx.fillRect(x, timeAxis.y, Math.max(1, Math.round(dpr)), tick);
    ctx.fillText(text, x, timeAxis.y + tick + dpr);
    drawn.times.push({ x, text });
  }
  ctx.restore();
  return drawn;
}

