// Drawing the chart onto its canvas. The heat map is drawn one vertical strip at a time: the whole map is the
// widest strip, a live column the narrowest (its pixels plus the reach of a bubble). A strip is drawn
// completely — cells, the spread, lines, "now", bubbles into image data of the strip's own, labels clipped to
// it — so a strip drawn alone is the same as that part of a full redraw, and only the strip is damaged. The
// current book's bars (book.js), the session's profile, the delta's pane (flow.js) and the axes (axes.js) are
// drawn on their own, beside and under the map; the pane's strip with the map's.

import { rowOf, rowSpan, topPrice, yOf } from './geometry.js';
import { groupedEntry } from './grouping.js';
import { bandDistance, bandProximity } from './band.js';
import { bandColour } from './palette.js';
import { fillRect, hline, vline } from './raster.js';
import { paintPrints } from './prints.js';
import { drawAxes } from './axes.js';
import { drawBook } from './book.js';
import { fmtPrice, fmtShares } from './text.js';
import { paintMarks, paintPane, paintProfile } from './flow.js';
import { gapLabels, paintGaps } from './gap.js';

// The values an entry's lines run through, in drawing order (the band under VWAP under the best prices);
// solid lines have a light outline that keeps them apart from the cells under them.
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

// The cells of one side's grouped levels in the strip's pixels [xa, xb).
function paintCells(px, w, h, frame, levels, ramp, xa, xb) {
  const { price, indexer } = frame;
  const [rMin, rMax] = frame.rows;
  for (const [group, size] of levels) {
    const r = rowOf(price, group);
    if (r < rMin || r > rMax) continue;
    const step = indexer(size);
    if (step < 0) continue;
    const [top, bottom] = rowSpan(price, r, h);
    fillRect(px, w, xa, xb, top, bottom, ramp[step]);
  }
}

// The spread: the rows between the best bid's and the best ask's lines, lighter than the empty background, so
// that it shows as a lane once rows are a few pixels high (cells drawn after it cover it where size rests).
function paintSpread(px, w, h, frame, g, xa, xb) {
  if (g.bestBid === null || g.bestAsk === null || g.bestAsk <= g.bestBid) return;
  const top = Math.max(0, yOf(frame.price, g.bestAsk));
  const bottom = Math.min(h, yOf(frame.price, g.bestBid) + 1);
  if (bottom - top >= 3) fillRect(px, w, xa, xb, top, bottom, frame.colours.spread);
}

function paintCellsOf(px, w, h, frame, x0, x1, from, to) {
  const { history, grouping, colours } = frame;
  for (let i = from; i < to; i++) {
    const e = history.entries[i];
    const g = groupedEntry(e, grouping);
    const xa = Math.max(e.ps, x0) - x0;
    const xb = Math.min(e.pe + 1, x1) - x0;
    paintSpread(px, w, h, frame, g, xa, xb);
    paintCells(px, w, h, frame, g.bids, colours.bid, xa, xb);
    paintCells(px, w, h, frame, g.asks, colours.ask, xa, xb);
  }
}

// Each line through its entries' pixels, joined where it moves between neighbouring entries.
function paintLines(px, w, h, frame, x0, x1, from, to) {
  const { history, grouping, price, lineWidth: lw, colours } = frame;
  const entries = history.entries;
  const dash = [frame.dash[0], frame.dash[1]];
  for (const line of LINES) {
    for (const outline of line.dashed ? [false] : [true, false]) {
      const thick = outline ? lw + 2 * frame.outline : lw;
      for (let i = from; i < to; i++) {
        const e = entries[i];
        const v = line.value(e, groupedEntry(e, grouping));
        if (v === null) continue;
        const y = yOf(price, v);
        if (y < -thick || y > h + thick) continue;
        const colour = outline ? colours.outline : line.colour(colours, e);
        const xa = Math.max(e.ps, x0) - x0;
        const xb = Math.min(e.pe + 1, x1) - x0;
        hline(px, w, h, xa, xb, y, thick, colour, line.dashed ? dash : null, x0);
        const prev = i > 0 ? entries[i - 1] : null;
        if (prev && prev.pe + 1 === e.ps && e.ps >= x0) {
          const pv = line.value(prev, groupedEntry(prev, grouping));
          if (pv !== null && pv !== v) vline(px, w, h, e.ps - x0, xb, yOf(price, pv), y, thick, colour);
        }
      }
    }
  }
}

// "Now": a thin line just right of the newest column.
function paintNow(px, w, h, frame, x0, x1) {
  const x = frame.nowX;
  if (x === null || x < x0 || x >= x1) return;
  fillRect(px, w, x - x0, x - x0 + frame.lineWidth, 0, h, frame.colours.now);
}

// Draws the strip of the heat map's pixel columns [x0, x1) from `frame` (see render.js).
export function drawStrip(pen, frame, x0, x1) {
  const { ctx } = pen;
  const { heat } = frame.parts;
  x0 = Math.max(0, Math.floor(x0));
  x1 = Math.min(heat.w, Math.ceil(x1));
  const h = heat.h;
  if (x1 <= x0 || h <= 0) return;
  const w = x1 - x0;
  const image = pen.imageFor(w, h);
  const px = new Uint32Array(image.data.buffer);
  px.fill(frame.colours.bg);
  if (frame.price !== null) {
    const [from, to] = frame.history.range(x0, x1);
    paintCellsOf(px, w, h, frame, x0, x1, from, to);
    paintLines(px, w, h, frame, x0, x1, from, to);
    paintNow(px, w, h, frame, x0, x1);
    paintPrints(image.data, px, w, h, frame, x0, x1);
    paintMarks(px, w, h, frame, x0, x1);
  }
  paintGaps(image.data, w, h, frame, x0);
  ctx.putImageData(image, x0, 0);
  const { pane } = frame.parts;
  if (pane.h > 0) {
    const paneImage = pen.imageFor(w, pane.h);
    paintPane(new Uint32Array(paneImage.data.buffer), w, pane.h, frame, x0, x1);
    paintGaps(paneImage.data, w, pane.h, frame, x0, pane.y);
    ctx.putImageData(paneImage, x0, pane.y);
  }

  ctx.save();
  ctx.beginPath();
  ctx.rect(x0, 0, w, h);
  ctx.clip();
  drawLabels(ctx, frame, x0, x1);
  ctx.restore();
}

function drawLabels(ctx, frame, x0, x1) {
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

// The labels over the map: where the viewer was not running (gap.js); each band of the newest column with its
// price in the colour of its proximity; a band off the visible prices as an arrow at that edge with its distance
// from the last price. Each with its measured width.
export function labelsFor(pen, frame, newest) {
  const { ctx } = pen;
  const { price, palette, dpr } = frame;
  const h = frame.parts.heat.h;
  ctx.font = font(dpr);
  const labels = gapLabels(frame, (text) => ctx.measureText(text).width);
  const band = newest?.col.band;
  if (price === null || !band) return labels;
  const add = (text, x, y, colour) => labels.push({ text, x, y, colour, width: ctx.measureText(text).width });
  const x = 4 * dpr;
  const colour = bandColour(palette, bandProximity(band, newest.lastPrice));
  const offset = 9 * dpr;
  const top = topPrice(price);
  for (const [name, value, dy, arrow] of [['LULD up ', band.up, -offset, '\u25b2 '], ['LULD down ', band.down, offset, '\u25bc ']]) {
    if (!(value > 0)) continue;
    const y = yOf(price, value) + dy;
    if (value > top || value < price.bottom) {
      const away = bandDistance(value, newest.lastPrice);
      const distance = away === null ? '' : ' (' + (away > 0 ? '+' : '') + (away / 100).toFixed(2) + ' %)';
      add(arrow + name + fmtPrice(value) + distance, x, value > top ? offset : h - offset, colour);
    } else if (y > 0 && y < h) {
      add(name + fmtPrice(value), x, y, colour);
    }
  }
  return labels;
}

// The session's volume profile beside the book's bars, on the same rows (`grouped`: flow.groupedProfile).
function drawProfile(pen, frame, grouped) {
  const { profile } = frame.parts;
  if (profile.w <= 0 || profile.h <= 0) return;
  const image = pen.imageFor(profile.w, profile.h);
  const px = new Uint32Array(image.data.buffer);
  px.fill(frame.colours.panel);
  paintProfile(px, profile.w, profile.h, frame, grouped);
  pen.ctx.putImageData(image, profile.x, profile.y);
}

// Right of the delta's pane: the ends of its range, and between them "CVD" with the newest value.
function drawPaneAxis(pen, frame, cvd) {
  const { ctx } = pen;
  const { paneAxis, pane } = frame.parts;
  if (paneAxis.h <= 0) return;
  const { dpr, palette } = frame;
  ctx.save();
  ctx.fillStyle = palette.panel;
  ctx.fillRect(paneAxis.x, paneAxis.y, paneAxis.w, paneAxis.h);
  if (frame.cvd === null) {
    ctx.restore();
    return;
  }
  ctx.fillStyle = palette.border;
  ctx.fillRect(paneAxis.x, pane.y, paneAxis.w, Math.max(1, Math.round(dpr)));
  ctx.font = font(dpr);
  ctx.textAlign = 'left';
  const x = paneAxis.x + 4 * dpr;
  const signed = (v) => (v < 0 ? '\u2212' : v > 0 ? '+' : '') + fmtShares(Math.abs(v));
  ctx.textBaseline = 'top';
  ctx.fillStyle = palette.muted;
  ctx.fillText(signed(frame.cvd.hi), x, pane.y + 2 * dpr);
  ctx.textBaseline = 'bottom';
  ctx.fillText(signed(frame.cvd.lo), x, pane.y + pane.h - 2 * dpr);
  if (cvd !== null) {
    ctx.textBaseline = 'middle';
    ctx.fillStyle = cvd > 0 ? palette.bid : cvd < 0 ? palette.ask : palette.text;
    ctx.fillText('CVD ' + signed(cvd), x, pane.y + pane.h / 2);
  }
  ctx.restore();
}

// The canvas's 2D context and the image data reused for its strips: what the drawing functions draw with.
export function createPainter(canvas) {
  const ctx = canvas.getContext('2d', { alpha: false });
  const images = new Map(); // "width×height" → image data, reused
  const pen = {
    ctx,
    font,
    imageFor(w, h) {
      const key = w + 'x' + h;
      let image = images.get(key);
      if (!image) {
        if (images.size > 8) images.clear();
        image = ctx.createImageData(w, h);
        images.set(key, image);
      }
      return image;
    },
  };
  return {
    drawStrip: (frame, x0, x1) => drawStrip(pen, frame, x0, x1),
    drawBook: (frame, column) => drawBook(pen, frame, column),
    drawProfile: (frame, grouped) => drawProfile(pen, frame, grouped),
    drawPaneAxis: (frame, cvd) => drawPaneAxis(pen, frame, cvd),
    drawAxes: (frame, timeRef, beatMs) => drawAxes(pen, frame, timeRef, beatMs),
    labelsFor: (frame, newest) => labelsFor(pen, frame, newest),
    font,
  };
}

// The page's font at the canvas's scale.
function font(dpr) {
  return Math.round(11 * dpr) + "px Consolas, 'Courier New', monospace";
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
