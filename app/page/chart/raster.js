// Rasterising into a strip's image data: rectangles, lines and discs on 32-bit pixel words, with the edges of
// discs blended byte by byte. A strip holds the pixel columns [x0, x0 + w) of the canvas; what is drawn depends
// on canvas coordinates only, so a strip drawn alone is the same as that part of a full redraw. Pure.

// Fills rows [y0, y1) of columns [xa, xb) (strip coordinates) with one colour.
export function fillRect(px, w, xa, xb, y0, y1, colour) {
  if (xb <= xa) return;
  if (xb - xa === 1) {
    for (let i = y0 * w + xa, end = y1 * w; i < end; i += w) px[i] = colour;
  } else {
    for (let y = y0; y < y1; y++) px.fill(colour, y * w + xa, y * w + xb);
  }
}

// A horizontal line at y over [xa, xb), `lw` thick; dashed lines are dashed on the canvas's own pixel grid.
export function hline(px, w, h, xa, xb, y, lw, colour, dash, x0) {
  const top = y - (lw >> 1);
  for (let yy = Math.max(0, top); yy < Math.min(h, top + lw); yy++) {
    const row = yy * w;
    for (let x = xa; x < xb; x++) if (dash === null || (x + x0) % dash[0] < dash[1]) px[row + x] = colour;
  }
}

// A vertical join at x from y to y2, `lw` thick but not beyond xEnd (its own column's pixels, so that it looks
// the same drawn in its column's strip as in a full redraw).
export function vline(px, w, h, x, xEnd, y, y2, lw, colour) {
  const top = Math.max(0, Math.min(y, y2) - (lw >> 1));
  const bottom = Math.min(h, Math.max(y, y2) - (lw >> 1) + lw);
  for (let xx = Math.max(0, x); xx < Math.min(xEnd, x + lw); xx++) {
    for (let yy = top; yy < bottom; yy++) px[yy * w + xx] = colour;
  }
}

// Blends colour [r, g, b] at `alpha` into pixel i of the strip's bytes.
export function blend(bytes, i, [r, g, b], alpha) {
  const o = i * 4;
  bytes[o] += (r - bytes[o]) * alpha;
  bytes[o + 1] += (g - bytes[o + 1]) * alpha;
  bytes[o + 2] += (b - bytes[o + 2]) * alpha;
}

// A disc of radius r at (cx, cy) with a ring of `ringWidth` on its edge, rasterised here with coverage from
// each pixel centre's distance, so that a strip draws exactly the pixels a full redraw draws there. Pixels
// well inside take the fill as it is; only the edge is blended.
export function disc(bytes, words, w, h, x0, cx, cy, r, fill, fillWord, ring, ringAlpha, ringWidth) {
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
