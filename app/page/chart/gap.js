// Where the viewer was not running: a column that follows such a stretch carries "gap" (its length in ms), and
// the map and the delta's pane show a hatched, dimmed band at its left edge with a short label saying how long.
// Columns lie a beat apart on the time axis whatever their times, so the stretch itself takes no room: the band
// marks the seam. Drawn from the columns alone, so a reload and any zoom draw the same. Pure.

import { blend } from './raster.js';

// The band's width and its hatch's period, in CSS pixels.
const BAND_PX = 10;
const HATCH_PX = 4;
const DIM = [14, 14, 14];
const HATCH = [150, 150, 150];

// The band's pixel columns [x0, x1) for an entry whose column follows a gap.
export function gapBand(entry, dpr) {
  const w = Math.max(4, Math.round(BAND_PX * dpr));
  const x0 = entry.ps - (w >> 1);
  return [x0, x0 + w];
}

// "viewer off 42 s", "… 14 min", "… 2 h 05".
export function gapText(ms) {
  const s = Math.max(1, Math.round(ms / 1000));
  if (s < 60) return 'viewer off ' + s + ' s';
  const m = Math.round(s / 60);
  if (m < 60) return 'viewer off ' + m + ' min';
  return 'viewer off ' + Math.floor(m / 60) + ' h ' + String(m % 60).padStart(2, '0');
}

// Dims the band of every entry after a gap that falls in the strip [x0, x0 + w) of `h` rows (`bytes`: the strip's
// RGBA), with diagonal hatching on the canvas's own pixel grid (so strips drawn alone match a full redraw).
export function paintGaps(bytes, w, h, frame, x0, yOffset = 0) {
  const { dpr } = frame;
  const period = Math.max(3, Math.round(HATCH_PX * dpr));
  const line = Math.max(1, Math.round(dpr));
  for (const e of frame.history.entries) {
    if (!(e.col.gap > 0)) continue;
    const [b0, b1] = gapBand(e, dpr);
    const xa = Math.max(b0, x0) - x0;
    const xb = Math.min(b1, x0 + w) - x0;
    for (let x = xa; x < xb; x++) {
      for (let y = 0; y < h; y++) {
        const i = y * w + x;
        const onHatch = (x + x0 + y + yOffset) % period < line;
        blend(bytes, i, onHatch ? HATCH : DIM, onHatch ? 0.7 : 0.6);
      }
    }
  }
}

// The labels of the gaps on the map: right of each band below the band's labels at the top (left of it when the
// map ends too soon).
export function gapLabels(frame, measure) {
  const labels = [];
  const { dpr } = frame;
  const y = Math.round(28 * dpr);
  for (const e of frame.history.entries) {
    if (!(e.col.gap > 0)) continue;
    const text = gapText(e.col.gap);
    const width = measure(text);
    const [b0, b1] = gapBand(e, dpr);
    const right = b1 + 3 * dpr;
    const x = right + width + 2 * dpr <= frame.parts.heat.w ? right : Math.max(2 * dpr, b0 - 3 * dpr - width);
    labels.push({ text, x, y, colour: frame.palette.muted, width });
  }
  return labels;
}
