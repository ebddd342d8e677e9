// The current book beside the heat map: the newest beat whole as a bar per price, drawn into its own strip of
// the canvas (geometry.layout's book) whenever the book changes.

import { rowOf, rowSpan, visibleRows } from './geometry.js';
import { groupColumn } from './grouping.js';
import { RAMP_STEPS } from './palette.js';
import { fillRect } from './raster.js';

// The shortest bar of the current book, as a share of the strip: the smallest size on view.
export const BAR_FLOOR = 0.12;

// The current book (the newest beat whole) as bars per price beside the map, in the cells' colours, each as
// long as its place on the colour scale (a log scale: every level shows, a wall is the longest).
export function drawBook(pen, frame, column) {
  const { book } = frame.parts;
  if (book.w <= 0 || book.h <= 0) return;
  const image = pen.imageFor(book.w, book.h);
  const px = new Uint32Array(image.data.buffer);
  px.fill(frame.colours.panel);
  if (frame.price !== null && column !== null) {
    const g = bookOf(pen, frame, column);
    const [rMin, rMax] = visibleRows(frame.price);
    const inView = (levels) => levels.filter(([group, size]) => {
      const r = rowOf(frame.price, group);
      return size > 0 && r >= rMin && r <= rMax;
    });
    const bids = inView(g.bids);
    const asks = inView(g.asks);
    const gap = frame.price.rowPx >= 4 * frame.dpr ? 1 : 0;
    const room = book.w - Math.round(2 * frame.dpr);
    for (const [levels, ramp] of [[bids, frame.colours.bid], [asks, frame.colours.ask]]) {
      for (const [group, size] of levels) {
        const step = frame.indexer(size);
        if (step < 0) continue;
        const [top, bottom] = rowSpan(frame.price, rowOf(frame.price, group), book.h);
        const length = Math.max(1, Math.round(room * (BAR_FLOOR + ((1 - BAR_FLOOR) * step) / (RAMP_STEPS - 1))));
        fillRect(px, book.w, 0, length, top, Math.max(top + 1, bottom - gap), ramp[step]);
      }
    }
  }
  pen.ctx.putImageData(image, book.x, book.y);
}

// The newest beat grouped as the frame groups, kept on the pen while the beat and the grouping stay.
function bookOf(pen, frame, column) {
  const kept = pen.booked;
  if (kept === undefined || kept.column !== column || kept.gen !== frame.grouping.gen) {
    pen.booked = { column, gen: frame.grouping.gen, grouped: groupColumn(column, frame.grouping.fn) };
  }
  return pen.booked.grouped;
}
