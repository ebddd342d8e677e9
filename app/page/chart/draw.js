// Drawing the chart onto its canvas, one vertical strip at a time: the whole canvas is the widest strip, a
// live column the narrowest (its pixels plus the reach of a print's circle). A strip is drawn completely —
// cells, lines and circles into image data of the strip's own, labels clipped to it — so a strip drawn alone
// is the same as that part of a full redraw, and only the strip is damaged.

import { rowOf, rowTop, yOf } from './geometry.js';
import { groupedEntry } from './grouping.js';
import { bandProximity } from './band.js';
import { bandColour, packRgb, rgbOf, tickColour } from './palette.js';
import { fmtPrice, fmtSpan } from './text.js';

// The values an entry's lines run through, in drawing order (the band under VWAP under the best prices).
const LINES = [
  {
    value: (e) => e.col.band?.up ?? null,
    colour: (c, e) => c.band[bandProximity(e.col.band, e.lastPrice)],
    dashed: true,
  },
  {
    value: (e) => e.col.band?.down ?? null,
    colour: (c, e) => c.band[bandProximity(e.col.band, e.lastPrice)],
    dashed: true,
  },
  { value: (e) => e.col.vwap ?? null, colour: (c) => c.vwap, dashed: false },
  { value: (e, g) => g.bestBid, colour: (c) => c.bestBid, dashed: false },
  { value: (e, g) => g.bestAsk, colour: (c) => c.bestAsk, dashed: false },
];

function fillRect(px, w, xa, xb, y0, y1, colour) {
  if (xb - xa === 1) {
    for (let i = y0 * w + xa, end = y1 * w; i < end; i += w) px[i] = colour;
  } else {
    for (let y = y0; y < y1; y++) px.fill(colour, y * w + xa, y * w + xb);
  }
}

// The cells of one side's grouped levels in the strip's pixels [xa, xb).
function paintCells(px, w, frame, levels, ramp, xa, xb) {
  const { price, indexer, height } = frame;
  const [rMin, rMax] = frame.rows;
  for (const [group, size] of levels) {
    const r = rowOf(price, group);
    if (r < rMin || r > rMax) continue;
    const step = indexer(size);
    if (step < 0) continue;
    const top = rowTop(price, r);
    fillRect(px, w, xa, xb, Math.max(0, top), Math.min(height, top + price.rowPx), ramp[step]);
  }
}

// A horizontal line at y over [xa, xb), `lw` thick; dashed lines are dashed on the canvas's own pixel grid.
function hline(px, w, h, xa, xb, y, lw, colour, dash, x0) {
  const top = y - (lw >> 1);
  for (let yy = Math.max(0, top); yy < Math.min(h, top + lw); yy++) {
    const row = yy * w;
    for (let x = xa; x < xb; x++) if (dash === null || (x + x0) % dash[0] < dash[1]) px[row + x] = colour;
  }
}

// A vertical join at x from y to y2, `lw` thick but not beyond xEnd (its own column's pixels, so that it looks
// the same drawn in its column's strip as in a full redraw).
function vline(px, w, h, x, xEnd, y, y2, lw, colour) {
  const top = Math.max(0, Math.min(y, y2) - (lw >> 1));
  const bottom = Math.min(h, Math.max(y, y2) - (lw >> 1) + lw);
  for (let xx = x; xx < Math.min(xEnd, x + lw); xx++) for (let yy = top; yy < bottom; yy++) px[yy * w + xx] = colour;
}

// Blends colour [r, g, b] at `alpha` into pixel i of the strip's bytes.
function blend(bytes, i, [r, g, b], alpha) {
  const o = i * 4;
  bytes[o] += (r - bytes[o]) * alpha;
  bytes[o + 1] += (g - bytes[o + 1]) * alpha;
  bytes[o + 2] += (b - bytes[o + 2]) * alpha;
}

// A disc of radius r at (cx, cy) with a ring of `ringWidth` on its edge, rasterised here with coverage from
// each pixel centre's distance, so that a strip draws exactly the pixels a full redraw draws there. Pixels
// well inside take the fill as it is; only the edge is blended.
function disc(bytes, words, w, h, x0, cx, cy, r, fill, fillWord, ring, ringAlpha, ringWidth) {
  const half = ringWidth / 2;
  const outer = r + half + 0.5; // beyond, neither fill nor ring covers a pixel centre
  const solid = Math.max(0, r - half - 0.5); // within, the fill covers it whole and the ring not at all
  const outer2 = outer * outer;
  const solid2 = solid * solid;
  const ya = Math.max(0, Math.ceil(cy - outer - 0.5));
  const yb = Math.min(h, Math.floor(cy + outer - 0.5) + 1);
  for (let y = ya; y < yb; y++) {
    const dy = y + 0.5 - cy;
    const span = Math.sqrt(Math.max(0, outer2 - dy * dy));
    const xa = Math.max(x0, Math.ceil(cx - span - 0.5));
    const xb = Math.min(x0 + w, Math.floor(cx + span - 0.5) + 1);
    for (let x = xa; x < xb; x++) {
      const dx = x + 0.5 - cx;
      const d2 = dx * dx + dy * dy;
      const i = y * w + (x - x0);
      if (d2 <= solid2) {
        words[i] = fillWord;
        continue;
      }
      const d = Math.sqrt(d2);
      const inside = r - d + 0.5;
      const onRing = half - Math.abs(d - r) + 0.5;
      if (inside > 0) blend(bytes, i, fill, inside >= 1 ? 1 : inside);
      if (onRing > 0) blend(bytes, i, ring, (onRing >= 1 ? 1 : onRing) * ringAlpha);
    }
  }
}

// Prints as discs, area in proportion to size against the largest visible print (rounded up to an R10
// number), filled by tick; a large print has a light ring, others a dark edge that keeps them apart from
// cells of their own hue. Within a column the larger are drawn first, so the smaller show on top.
function paintPrints(bytes, words, w, frame, x0, x1) {
  const { history, grouping, price, palette, maxPrint, maxRadius, minRadius, dpr, height: h } = frame;
  if (!(maxPrint > 0)) return;
  const reach = maxRadius + 2 * dpr;
  const light = rgbOf(palette.text);
  const dark = [0, 0, 0];
  const fills = {};
  for (const tick of [1, -1, 0]) {
    const rgb = rgbOf(tickColour(palette, tick));
    fills[tick] = { rgb, word: packRgb(rgb) };
  }
  const [from, to] = history.range(x0 - reach, x1 + reach);
  for (let i = from; i < to; i++) {
    const e = history.entries[i];
    const cx = (e.ps + e.pe + 1) / 2;
    if (cx + reach < x0 || cx - reach > x1) continue;
    for (const p of groupedEntry(e, grouping).prints) {
      const cy = yOf(price, p.group) + 0.5;
      if (cy < -reach || cy > h + reach) continue;
      const r = Math.min(maxRadius, Math.max(minRadius, maxRadius * Math.sqrt(p.size / maxPrint)));
      const fill = fills[p.tick] ?? fills[0];
      if (p.large) disc(bytes, words, w, h, x0, cx, cy, r, fill.rgb, fill.word, light, 1, 2 * dpr);
      else disc(bytes, words, w, h, x0, cx, cy, r, fill.rgb, fill.word, dark, 0.75, dpr);
    }
  }
}

// How far an entry's circles reach out from its centre, in pixels (0 without prints on the canvas's rows).
export function printReach(frame, entry) {
  const { maxPrint, maxRadius, minRadius, dpr } = frame;
  let size = 0;
  for (const p of groupedEntry(entry, frame.grouping).prints) if (p.size > size) size = p.size;
  if (!(size > 0) || !(maxPrint > 0)) return 0;
  const r = Math.min(maxRadius, Math.max(minRadius, maxRadius * Math.sqrt(size / maxPrint)));
  return Math.ceil(r + dpr + 1.5);
}

export function createPainter(canvas) {
  const ctx = canvas.getContext('2d', { alpha: false });
  const images = new Map(); // strip width → image data, reused

  function imageFor(w, h) {
    let image = images.get(w);
    if (!image || image.height !== h) {
      if (images.size > 8) images.clear();
      image = ctx.createImageData(w, h);
      images.set(w, image);
    }
    return image;
  }

  function font(dpr) {
    return Math.round(11 * dpr) + "px Consolas, 'Courier New', monospace";
  }

  // Draws the strip of pixel columns [x0, x1) from `frame` (see chart.js).
  function drawStrip(frame, x0, x1) {
    x0 = Math.max(0, Math.floor(x0));
    x1 = Math.min(frame.width, Math.ceil(x1));
    if (x1 <= x0 || frame.height <= 0) return;
    const { height: h, history, colours, grouping, price, lineWidth: lw } = frame;
    const w = x1 - x0;
    const image = imageFor(w, h);
    const px = new Uint32Array(image.data.buffer);
    px.fill(colours.bg);
    const entries = history.entries;

    if (price !== null) {
      const [from, to] = history.range(x0, x1);
      for (let i = from; i < to; i++) {
        const e = entries[i];
        const g = groupedEntry(e, grouping);
        const xa = Math.max(e.ps, x0) - x0;
        const xb = Math.min(e.pe + 1, x1) - x0;
        paintCells(px, w, frame, g.bids, colours.bid, xa, xb);
        paintCells(px, w, frame, g.asks, colours.ask, xa, xb);
      }
      const dash = [frame.dash[0], frame.dash[1]];
      for (const line of LINES) {
        for (let i = from; i < to; i++) {
          const e = entries[i];
          const v = line.value(e, groupedEntry(e, grouping));
          if (v === null) continue;
          const y = yOf(price, v);
          if (y < -lw || y > h + lw) continue;
          const colour = line.colour(colours, e);
          hline(
            px,
            w,
            h,
            Math.max(e.ps, x0) - x0,
            Math.min(e.pe + 1, x1) - x0,
            y,
            lw,
            colour,
            line.dashed ? dash : null,
            x0,
          );
          const prev = i > 0 ? entries[i - 1] : null;
          if (prev && prev.pe + 1 === e.ps && e.ps >= x0) {
            const pv = line.value(prev, groupedEntry(prev, grouping));
            if (pv !== null && pv !== v)
              vline(px, w, h, e.ps - x0, Math.min(e.pe + 1, x1) - x0, yOf(price, pv), y, lw, colour);
          }
        }
      }
    }
    if (price !== null) paintPrints(image.data, px, w, frame, x0, x1);
    ctx.putImageData(image, x0, 0);

    ctx.save();
    ctx.beginPath();
    ctx.rect(x0, 0, w, h);
    ctx.clip();
    drawLabels(frame, x0, x1);
    ctx.restore();
  }

  function drawLabels(frame, x0, x1) {
    const { labels, dpr } = frame;
    if (!labels.length) return;
    ctx.font = font(dpr);
    ctx.textBaseline = 'middle';
    const pad = 2 * dpr;
    const boxH = Math.round(13 * dpr);
    for (const label of labels) {
      if (label.x + label.width + pad < x0 || label.x - pad > x1) continue;
      ctx.fillStyle = 'rgba(14, 14, 14, 0.8)';
      ctx.fillRect(label.x - pad, label.y - boxH / 2, label.width + 2 * pad, boxH);
      ctx.fillStyle = label.colour;
      ctx.fillText(label.text, label.x, label.y);
    }
  }

  // The labels of a frame: prices down the left edge at round rows, the span shown, and each band of the
  // newest column with its price in the colour of its proximity. Each with its measured width.
  function labelsFor(frame, newest, beatsShown, beatMs) {
    const { price, palette, dpr, height: h } = frame;
    const labels = [];
    ctx.font = font(dpr);
    const add = (text, x, y, colour) => labels.push({ text, x, y, colour, width: ctx.measureText(text).width });
    let right = 0;
    if (price !== null) {
      const steps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];
      const every = steps.find((s) => s * price.rowPx >= 36 * dpr) ?? 1000;
      const [rMin, rMax] = frame.rows;
      for (let r = rMin; r <= rMax; r++) {
        const at = price.center + r * price.rowUnits;
        if ((((Math.round(at / price.rowUnits)) % every) + every) % every !== 0) continue;
        const y = yOf(price, at);
        if (y < 8 * dpr || y > h - 8 * dpr) continue;
        add(fmtPrice(at), 3 * dpr, y, palette.muted);
      }
    }
    for (const l of labels) right = Math.max(right, l.x + l.width);
    const x = right + 10 * dpr;
    add('last ' + fmtSpan(beatsShown * beatMs), x, 9 * dpr, palette.muted);
    const band = newest?.col.band;
    if (price !== null && band) {
      const colour = bandColour(palette, bandProximity(band, newest.lastPrice));
      const offset = 9 * dpr;
      for (const [name, value, dy] of [['LULD up ', band.up, -offset], ['LULD down ', band.down, offset]]) {
        const y = yOf(price, value) + dy;
        if (value > 0 && y > 0 && y < h) add(name + fmtPrice(value), x, y, colour);
      }
    }
    return labels;
  }

  return { drawStrip, labelsFor };
}

// The pixel columns the labels cover: [x0, x1), or null without labels.
export function labelsExtent(labels, dpr) {
  if (!labels.length) return null;
  let x0 = Infinity;
  let x1 = -Infinity;
  for (const l of labels) {
    x0 = Math.min(x0, l.x - 2 * dpr);
    x1 = Math.max(x1, l.x + l.width + 2 * dpr);
  }
  return [x0, x1];
}
