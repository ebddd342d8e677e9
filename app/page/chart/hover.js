// The pointer over the chart: a crosshair with the price and the time it points at on the axes, drawn on a
// transparent canvas laid over the chart's (so the picture under it is never drawn again for it), and the
// tooltip with what the hovered cell holds. Functions of the chart's state (chart.js).

import { groupedEntry } from './grouping.js';
import { priceOfRow, rowAt, yOf } from './geometry.js';
import { fmtNewYork } from './axes.js';
import { cellText, fmtPrice } from './text.js';

// The overlay canvas, placed over `canvas` in its offset parent.
export function createOverlay(canvas) {
  const doc = canvas.ownerDocument;
  const el = doc.createElement('canvas');
  el.className = 'chart-crosshair';
  Object.assign(el.style, { position: 'absolute', pointerEvents: 'none', left: '0px', top: '0px', width: '0px', height: '0px' });
  canvas.after(el);
  return el;
}

// Keeps the overlay over the chart's canvas at its size.
export function placeOverlay(s) {
  const { overlay, canvas } = s;
  const { width, height, dpr } = s.size;
  if (overlay.width !== width) overlay.width = width;
  if (overlay.height !== height) overlay.height = height;
  Object.assign(overlay.style, {
    left: canvas.offsetLeft + 'px',
    top: canvas.offsetTop + 'px',
    width: width / dpr + 'px',
    height: height / dpr + 'px',
  });
}

export function clearCrosshair(s) {
  if (s.crosshairDrawn) s.overlay.getContext('2d').clearRect(0, 0, s.overlay.width, s.overlay.height);
  s.crosshairDrawn = false;
}

// A label in a box on an axis: centred on (x, y), kept inside [lo, hi] along the axis it runs on.
function axisLabel(ctx, text, x, y, dpr, palette) {
  const w = ctx.measureText(text).width + 6 * dpr;
  const h = Math.round(14 * dpr);
  ctx.fillStyle = palette.text;
  ctx.fillRect(Math.round(x), Math.round(y - h / 2), Math.ceil(w), h);
  ctx.fillStyle = palette.bg;
  ctx.fillText(text, Math.round(x + 3 * dpr), Math.round(y));
}

function drawCrosshair(s, x, y, price, timeMs) {
  const { frame } = s;
  const { heat, priceAxis, timeAxis } = frame.parts;
  const { dpr, palette } = frame;
  const ctx = s.overlay.getContext('2d');
  ctx.clearRect(0, 0, s.overlay.width, s.overlay.height);
  s.crosshairDrawn = true;
  const lw = Math.max(1, Math.round(dpr));
  ctx.fillStyle = 'rgba(236, 236, 236, 0.55)';
  ctx.fillRect(0, y, priceAxis.x, lw);
  if (x < heat.w) ctx.fillRect(x, 0, lw, heat.h);
  ctx.font = s.painter.font(dpr);
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  axisLabel(ctx, fmtPrice(price), priceAxis.x + lw, Math.min(heat.h - 7 * dpr, Math.max(7 * dpr, y)), dpr, palette);
  if (timeMs !== null && x < heat.w) {
    const text = fmtNewYork(timeMs, true);
    const w = ctx.measureText(text).width + 6 * dpr;
    const left = Math.min(heat.w - w, Math.max(0, x - w / 2));
    axisLabel(ctx, text, left, timeAxis.y + timeAxis.h / 2, dpr, palette);
  }
}

// Shows the crosshair and the tooltip for the pointer's place, or hides them off the map.
export function showHover(s) {
  const { x, y, clientX, clientY } = s.hover.at;
  const { frame } = s;
  if (frame === null || frame.price === null || y >= frame.parts.heat.h || x >= frame.parts.priceAxis.x) {
    s.tooltip.hide();
    clearCrosshair(s);
    return;
  }
  const at = priceOfRow(frame.price, rowAt(frame.price, y));
  const entry = x < frame.parts.heat.w ? s.history.entryAt(x) : null;
  const timeMs = entry === null ? null : entry.col.time;
  drawCrosshair(s, x, yOf(frame.price, at), at, timeMs);
  if (entry === null) {
    s.tooltip.hide();
    return;
  }
  const g = groupedEntry(entry, s.grouping);
  const sizeAt = (levels) => levels.find((level) => level[0] === at)?.[1] ?? 0;
  s.tooltip.show(
    cellText({
      column: entry.col,
      beatMs: s.history.beatMs,
      price: at,
      bidSize: sizeAt(g.bids),
      askSize: sizeAt(g.asks),
      prints: g.prints.filter((p) => p.group === at),
    }),
    clientX,
    clientY,
  );
}

// The pointer left the chart.
export function hideHover(s) {
  s.hover.at = null;
  s.tooltip.hide();
  clearCrosshair(s);
}
