// Where the chart draws a beat and a price: arithmetic on the canvas's device pixels, no document.
//
// Time runs left to right with the newest beat near the right edge. The right edge is a whole number of
// steps (an eighth of the visible beats), so new beats fill the last eighth from left to right and the
// picture jumps back by one step when it is full: one full redraw per step instead of a shift every beat.
// A step is a whole number of pixels too, so a beat keeps its pixel column across a jump.

export const MIN_BEATS = 100; // 10 s at one beat per 100 ms
export const MAX_BEATS = 18000; // 30 min, all the back end keeps
export const DEFAULT_BEATS = 3000; // 5 min
export const STEP_PARTS = 8;

// The time axis for `beats` visible beats on `width` pixels, with `newest` (an id or null) in its last step.
export function timeAxis(width, beats, newest) {
  const stepBeats = Math.max(1, Math.ceil(beats / STEP_PARTS));
  const stepPx = Math.max(1, Math.round(width / STEP_PARTS));
  const right = newest === null ? stepBeats : Math.max(stepBeats, Math.ceil(newest / stepBeats) * stepBeats);
  return { width, beats, stepBeats, stepPx, right };
}

// The pixel column holding the end of beat `b`; negative once the beat is off the left edge.
export function endPixel(axis, b) {
  return axis.width - 1 - Math.floor(((axis.right - b) * axis.stepPx) / axis.stepBeats);
}

// The id after which beats are on the canvas: what to ask the back end for ("since").
export function sinceOf(axis) {
  return Math.max(0, axis.right - Math.ceil((axis.width * axis.stepBeats) / axis.stepPx));
}

// The pixel columns [ps, pe] of a column of `span` beats ending with beat `id`: at least its end pixel.
export function pixelRange(axis, id, span) {
  const pe = endPixel(axis, id);
  return [Math.max(0, Math.min(endPixel(axis, id - span) + 1, pe)), pe];
}

// The visible beats after a wheel turn of `deltaY` pixels (100 a notch): ×1.25 a notch, within 10 s and 30 min.
export function zoomBeats(beats, deltaY) {
  const next = Math.round(beats * Math.pow(1.25, deltaY / 100));
  return Math.min(MAX_BEATS, Math.max(MIN_BEATS, next));
}

// The canvas's parts, in device pixels: the heat map at the top left; right of it the current book's bars
// beside "now", the session's volume profile beside them (the same rows, so the two read as one picture) and the
// price axis; under the map the cumulative volume delta's pane (its scale and value right of it) and the time
// axis. Every part but the heat map has a size of its own.
export function layout(width, height, dpr) {
  const axisW = Math.round(54 * dpr);
  const bookW = Math.round(Math.min(80, Math.max(36, width / dpr / 14)) * dpr);
  const profileW = Math.round(Math.min(90, Math.max(36, width / dpr / 13)) * dpr);
  const timeH = Math.round(16 * dpr);
  // The delta's pane: a sixth of the height, from 40 to 110 CSS pixels; none on a canvas too low for both.
  const paneH = height / dpr >= 200 ? Math.round(Math.min(110, Math.max(40, height / dpr / 6)) * dpr) : 0;
  const heatW = Math.max(1, width - axisW - bookW - profileW);
  const heatH = Math.max(1, height - timeH - paneH);
  return {
    width,
    height,
    heat: { x: 0, y: 0, w: heatW, h: heatH },
    book: { x: heatW, y: 0, w: bookW, h: heatH },
    profile: { x: heatW + bookW, y: 0, w: profileW, h: heatH },
    priceAxis: { x: heatW + bookW + profileW, y: 0, w: axisW, h: heatH },
    pane: { x: 0, y: heatH, w: heatW, h: paneH },
    paneAxis: { x: heatW, y: heatH, w: width - heatW, h: paneH },
    timeAxis: { x: 0, y: heatH + paneH, w: heatW, h: timeH },
  };
}

// The price axis: rows of `rowUnits` price units on a grid through `ref`, `rowPx` pixels high (any real number),
// the price `bottom` at the bottom edge of `height` pixels. Row r holds the price ref + r × rowUnits; rows are
// counted from ref upwards. Row edges are rounded to whole pixels, so neighbouring rows meet without a gap.
export function priceAxis(height, rowUnits, ref, bottom, rowPx) {
  return { height, rowUnits, ref, bottom, rowPx };
}

// The y of a place on the axis, `h` rows from ref (a row's middle at whole h, its edges at halves), unrounded.
function yAt(axis, h) {
  return axis.height - ((axis.ref + h * axis.rowUnits - axis.bottom) / axis.rowUnits) * axis.rowPx;
}

// The price at the top edge of the axis.
export function topPrice(axis) {
  return axis.bottom + (axis.height / axis.rowPx) * axis.rowUnits;
}

// The row of a price on the grid.
export function rowOf(axis, price) {
  return Math.round((price - axis.ref) / axis.rowUnits);
}

// The price of a row.
export function priceOfRow(axis, row) {
  return axis.ref + row * axis.rowUnits;
}

// The top pixel of a row; the row ends where the row under it starts (rowTop(axis, row - 1)).
export function rowTop(axis, row) {
  return Math.round(yAt(axis, row + 0.5));
}

// The row drawn at pixel `y`.
export function rowAt(axis, y) {
  const u = (axis.height - (y + 0.5)) / axis.rowPx + (axis.bottom - axis.ref) / axis.rowUnits;
  return Math.ceil(u - 0.5) + 0; // + 0: row 0, never -0
}

// The pixel a price's line runs along: a row's middle for a price on the grid, in between otherwise.
export function yOf(axis, price) {
  return Math.floor(yAt(axis, (price - axis.ref) / axis.rowUnits));
}

// The price at pixel y (unrounded), for the pointer.
export function priceAtY(axis, y) {
  return axis.bottom + ((axis.height - (y + 0.5)) / axis.rowPx) * axis.rowUnits;
}

// The rows [top, bottom) of row r, at least a pixel, within the map.
export function rowSpan(axis, r, h) {
  const top = rowTop(axis, r);
  const bottom = Math.max(top + 1, rowTop(axis, r - 1));
  return [Math.max(0, top), Math.min(h, bottom)];
}

// The first and last rows with a pixel on the canvas.
export function visibleRows(axis) {
  return [rowAt(axis, axis.height - 1), rowAt(axis, 0)];
}

// ---- Fitting the price axis to the book ----

export const FIT_MARGIN_ROWS = 3; // empty rows kept above and below the prices that held size
export const MIN_FIT_ROWS = 16; // a book of a few levels is not drawn in rows taller than this many make
const NICE_ROWS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000];

// The range [lo, hi] (prices on the grid) of the rows the axis shows for the prices that held size between
// `low` and `high`: a margin of a few rows, both ends rounded out to a multiple of a round number of rows about
// a twenty-fourth of the range, so that the book moving by a level leaves it as it is. Null without prices.
export function fitRange(low, high, grid) {
  if (low === null || high === null || !(high >= low)) return null;
  const { rowUnits } = grid;
  // Rows counted from the grid's own offset, not from its reference price (which moves with the book), so
  // that the rounding gives the same range whichever level the grid was taken from.
  const base = ((grid.ref % rowUnits) + rowUnits) % rowUnits;
  const a = Math.floor((low - base) / rowUnits) - FIT_MARGIN_ROWS;
  const b = Math.ceil((high - base) / rowUnits) + FIT_MARGIN_ROWS;
  const q = NICE_ROWS.find((n) => n * 24 >= b - a) ?? NICE_ROWS[NICE_ROWS.length - 1];
  let lo = Math.floor(a / q) * q;
  let hi = Math.ceil(b / q) * q;
  if (hi - lo + 1 < MIN_FIT_ROWS) {
    const mid = Math.round((lo + hi) / 2);
    lo = mid - MIN_FIT_ROWS / 2;
    hi = lo + MIN_FIT_ROWS - 1;
  }
  return { lo: base + lo * rowUnits, hi: base + hi * rowUnits };
}

// The axis that shows the rows lo..hi (prices on the grid) whole on `height` pixels; at least a pixel a row,
// centred on their middle when they do not fit.
export function axisForRange(height, grid, range) {
  const rows = Math.round((range.hi - range.lo) / grid.rowUnits) + 1;
  const rowPx = Math.max(1, height / rows);
  const middle = (range.lo + range.hi) / 2;
  const bottom = middle - (height / rowPx / 2) * grid.rowUnits;
  return priceAxis(height, grid.rowUnits, grid.ref, bottom, rowPx);
}

// The axis `share` (0..1) of the way from `from` to `to` (both on one grid), eased at both ends.
export function easeAxis(from, to, share) {
  const x = Math.min(1, Math.max(0, share));
  const s = x * x * (3 - 2 * x);
  const lerp = (a, b) => a + (b - a) * s;
  const top = lerp(topPrice(from), topPrice(to));
  const bottom = lerp(from.bottom, to.bottom);
  return priceAxis(to.height, to.rowUnits, to.ref, bottom, (to.height / (top - bottom)) * to.rowUnits);
}

// The axis zoomed by `factor` (above 1: fewer rows, taller) about the pixel y, within a pixel a row and
// MIN_FIT_ROWS / 4 rows on the height.
export function zoomAxis(axis, factor, y) {
  const at = priceAtY(axis, y);
  const rowPx = Math.min(axis.height / (MIN_FIT_ROWS / 4), Math.max(1, axis.rowPx * factor));
  const bottom = at - ((axis.height - (y + 0.5)) / rowPx) * axis.rowUnits;
  return priceAxis(axis.height, axis.rowUnits, axis.ref, bottom, rowPx);
}

// The axis moved by dy pixels (down: higher prices come into view from the top).
export function panAxis(axis, dy) {
  return priceAxis(axis.height, axis.rowUnits, axis.ref, axis.bottom + (dy / axis.rowPx) * axis.rowUnits, axis.rowPx);
}

// The same view of prices on another height or grid (a resize, a regrouping): the middle price and the
// number of price units on the height kept.
export function refitAxis(axis, height, grid) {
  const span = ((axis.height / axis.rowPx) * axis.rowUnits);
  const middle = axis.bottom + span / 2;
  const rowPx = Math.max(1, (height / span) * grid.rowUnits);
  return priceAxis(height, grid.rowUnits, grid.ref, middle - (height / rowPx / 2) * grid.rowUnits, rowPx);
}
