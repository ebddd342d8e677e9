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
export const DEFAULT_ROWS = 64; // price rows on the canvas's height
export const FOLLOW_BAND = 0.6; // the mid may wander over this share of the height before the axis follows it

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

// How many beats the canvas shows.
export function beatsShown(axis) {
  return axis.right - sinceOf(axis);
}

// The visible beats after a wheel turn of `deltaY` pixels (100 a notch): ×1.25 a notch, within 10 s and 30 min.
export function zoomBeats(beats, deltaY) {
  const next = Math.round(beats * Math.pow(1.25, deltaY / 100));
  return Math.min(MAX_BEATS, Math.max(MIN_BEATS, next));
}

// The price axis: rows of `rowUnits` price units, `rowPx` pixels high, row 0 centred on `center`.
export function priceAxis(height, rowUnits, center) {
  const rowPx = Math.max(2, Math.round(height / DEFAULT_ROWS));
  const base = Math.floor(height / 2) + Math.floor(rowPx / 2); // the bottom edge (exclusive) of row 0
  return { height, rowUnits, center, rowPx, base };
}

// The row of a price on the grid (rows count upwards from the centre).
export function rowOf(axis, price) {
  return Math.round((price - axis.center) / axis.rowUnits);
}

// The top pixel of a row.
export function rowTop(axis, row) {
  return axis.base - (row + 1) * axis.rowPx;
}

// The row drawn at pixel `y`.
export function rowAt(axis, y) {
  return Math.ceil((axis.base - y) / axis.rowPx) - 1;
}

// The pixel a price's line runs along: a row's middle for a price on the grid, in between otherwise.
export function yOf(axis, price) {
  const middle = rowTop(axis, 0) + Math.floor(axis.rowPx / 2);
  return Math.round(middle - ((price - axis.center) * axis.rowPx) / axis.rowUnits);
}

// The first and last rows with a pixel on the canvas.
export function visibleRows(axis) {
  return [rowAt(axis, axis.height - 1), rowAt(axis, 0)];
}

// A centre on the row grid through `ref` (a price on the grid), nearest to `price`.
export function centreOn(price, ref, rowUnits) {
  return ref + Math.round((price - ref) / rowUnits) * rowUnits;
}

// Whether the axis should follow `price`: it has left the middle FOLLOW_BAND of the height.
export function outsideFollowBand(axis, price) {
  const halfRows = axis.height / axis.rowPx / 2;
  return Math.abs(price - axis.center) / axis.rowUnits > halfRows * FOLLOW_BAND;
}

// The centre of a price axis that follows the mid through `anchors` (the mids of the current step's columns,
// oldest first): centred on the first, moved to a later one only when it leaves the middle band. A function
// of the history, so a reload centres where the live chart did. Null without anchors.
export function followCentre(anchors, height, grid) {
  if (!anchors.length) return null;
  const axis = priceAxis(height, grid.rowUnits, centreOn(anchors[0], grid.ref, grid.rowUnits));
  for (let i = 1; i < anchors.length; i++) {
    if (outsideFollowBand(axis, anchors[i])) axis.center = centreOn(anchors[i], grid.ref, grid.rowUnits);
  }
  return axis.center;
}
