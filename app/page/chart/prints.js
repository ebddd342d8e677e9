// Prints as bubbles: area in proportion to size against the largest visible bubble (rounded up to an R10
// number), never smaller than a visible dot, bought (up tick) and sold (down tick) in the tape's colours, flat
// in grey. A large print keeps a bubble of its own with a light ring, others a dark edge once they are more
// than a dot (an edge on a dot reads as a ring); the other prints of one pixel column
// whose bubbles would lie on each other are one bubble of their summed size, in the colour of the side that
// traded more of it. Within a column the larger are drawn first, so the smaller show on top.

import { groupedEntry } from './grouping.js';
import { yOf } from './geometry.js';
import { packRgb, rgbOf, tickColour } from './palette.js';
import { disc } from './raster.js';

// A bubble's radius for `size` shares.
export function radiusOf(frame, size) {
  const { maxPrint, maxRadius, minRadius } = frame;
  if (!(maxPrint > 0)) return minRadius;
  return Math.min(maxRadius, Math.max(minRadius, maxRadius * Math.sqrt(size / maxPrint)));
}

// The tick of a merged bubble: the side that traded more, flat when neither did.
function tickOf(up, down) {
  return up > down ? 1 : down > up ? -1 : 0;
}

// The bubbles of an entry on the frame's price axis: { y, size, tick, large }, largest first. Worked out once
// per frame and column and kept on the entry.
export function bubblesOf(entry, frame) {
  const grouped = groupedEntry(entry, frame.grouping);
  if (entry.bubbles !== undefined && entry.bubbles.frame === frame.bubbleKey && entry.bubbles.of === grouped) {
    return entry.bubbles.list;
  }
  const list = [];
  const small = [];
  for (const p of grouped.prints) {
    const y = yOf(frame.price, p.group) + 0.5;
    if (p.large) list.push({ y, size: p.size, tick: p.tick, large: true });
    else small.push({ y, size: p.size, tick: p.tick });
  }
  // Small prints within two dots' height of the first of a run are one bubble at their size-weighted middle.
  small.sort((a, b) => a.y - b.y);
  const near = 2 * frame.minRadius;
  for (let i = 0; i < small.length; ) {
    let j = i;
    let size = 0;
    let moment = 0;
    let up = 0;
    let down = 0;
    while (j < small.length && small[j].y - small[i].y <= near) {
      const p = small[j++];
      size += p.size;
      moment += p.y * p.size;
      if (p.tick > 0) up += p.size;
      else if (p.tick < 0) down += p.size;
    }
    list.push({ y: size > 0 ? moment / size : small[i].y, size, tick: tickOf(up, down), large: false });
    i = j;
  }
  list.sort((a, b) => b.size - a.size);
  entry.bubbles = { frame: frame.bubbleKey, of: grouped, list };
  return list;
}

// How far an entry's bubbles reach out from its centre, in pixels (0 without prints).
export function printReach(frame, entry) {
  let size = 0;
  for (const b of bubblesOf(entry, frame)) if (b.size > size) size = b.size;
  if (!(size > 0)) return 0;
  return Math.ceil(radiusOf(frame, size) + frame.dpr + 1.5);
}

// The largest bubble of an entry within the rows drawn (0 for none).
export function largestBubble(frame, entry, h) {
  let size = 0;
  for (const b of bubblesOf(entry, frame)) if (b.size > size && b.y >= 0 && b.y < h) size = b.size;
  return size;
}

// Paints the bubbles reaching into the strip [x0, x1) of the heat map.
export function paintPrints(bytes, words, w, h, frame, x0, x1) {
  const { history, palette, maxRadius, dpr } = frame;
  if (!(frame.maxPrint > 0)) return;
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
    for (const b of bubblesOf(e, frame)) {
      if (b.y < -reach || b.y > h + reach) continue;
      const r = radiusOf(frame, b.size);
      const fill = fills[b.tick] ?? fills[0];
      if (b.large) disc(bytes, words, w, h, x0, cx, b.y, r, fill.rgb, fill.word, light, 1, 2 * dpr);
      else if (r >= 2 * frame.minRadius) disc(bytes, words, w, h, x0, cx, b.y, r, fill.rgb, fill.word, dark, 0.75, dpr);
      else disc(bytes, words, w, h, x0, cx, b.y, r, fill.rgb, fill.word, dark, 0, 0); // a dot: no edge
    }
  }
}
