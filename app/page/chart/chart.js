// The chart of the last minutes: resting size by price and time as a heat map, bid and ask in their own hues,
// with prints as bubbles, the best prices, VWAP and the LULD band over it, the current book as bars beside
// "now", a price axis and a New York time axis. Everything drawn comes from the back end's chart history
// (get_chart_history, "chart-column" and "chart-idle"), so a reload draws the same picture.
//
// The chart is one state object (below) and functions per concern that work on it: the view (view.js), what
// it is told (feed.js), when and what it draws (render.js, draw.js) and the pointer (hover.js, interaction.js).

import { ChartHistory } from './history.js';
import * as geo from './geometry.js';
import { IDENTITY } from './grouping.js';
import { packedColours, paletteFor } from './palette.js';
import { createPainter } from './draw.js';
import { createLegend } from './legend.js';
import { createTooltip } from './tooltip.js';
import { attachInteraction } from './interaction.js';
import { clearHistory, dropHeldIdle, heldForFetch, holdOrFill, addLive, releaseIdle, requestFetch } from './feed.js';
import { easeWithColumn, requestFull, schedule, settle, stopDrawing } from './render.js';
import { measure, axisFor, panPrice, resetPrice, resetView, viewChanged, zoomPrice, zoomTime } from './view.js';
import { createOverlay, hideHover, placeOverlay } from './hover.js';
import { clearProfile, createProfile } from './flow.js';

// The state of one chart: what it shows, what it knows, what it is doing.
function createState({ canvas, legend, invoke, colourBlind, onDrawn }) {
  const palette = paletteFor(colourBlind);
  return {
    win: canvas.ownerDocument.defaultView,
    canvas,
    invoke,
    onDrawn,
    painter: createPainter(canvas),
    legendView: createLegend(legend),
    tooltip: createTooltip(canvas.ownerDocument),
    overlay: createOverlay(canvas),
    crosshairDrawn: false,
    history: new ChartHistory(),
    profile: createProfile(), // the session's volume by price, as the history's reply and the live columns tell
    shown: false,
    palette,
    colours: packedColours(palette),
    grouping: { fn: IDENTITY, gen: 0 },
    size: { width: 0, height: 0, dpr: 1 },
    parts: geo.layout(0, 0, 1),
    // The view: visible beats; the price axis fitted to the book, or set by hand (price); the row grid.
    view: { beats: geo.DEFAULT_BEATS, fit: true, price: null, grid: null },
    time: geo.timeAxis(0, geo.DEFAULT_BEATS, null),
    fit: { held: null, range: null }, // the prices that held size on the canvas and their fitted range
    scale: null,
    easing: null, // the colour scale's { from, to, start }
    priceEase: null, // the price axis's { from, to, range, start }
    frame: null, // what the last full redraw drew with; strips reuse it
    sizes: new Float64Array(4096), // scratch for the visible cells' sizes
    fetch: { gen: 0, busy: false, again: false, held: [] }, // held: live columns and { idle } while a fetch is out
    lastBeat: null, // the newest beat known whole: what the beats not sent repeat, and the current book
    heldIdle: null, // { id, timer } of a "chart-idle" not drawn yet
    ended: false, // the feed has ended: no later notice would release a held one
    scaleLookedAt: -Infinity,
    scaleTimer: null,
    draw: { raf: 0, easeTimer: 0, easeSince: 0, wantFull: null, damage: [], book: false },
    hover: { at: null, moved: false, panRest: 0 },
    idleWaiters: [],
  };
}

/// Creates the chart on `canvas`, with its legend in `legend`; `invoke(command, args)` is the page's bridge.
/// `onDrawn({full, reason, x0, x1, ms})`, when given, hears of each full redraw and strip (for measuring).
export function createChart({ canvas, legend, invoke, colourBlind = false, onDrawn = null }) {
  const s = createState({ canvas, legend, invoke, colourBlind, onDrawn });
  const live = () => s.shown && s.frame !== null && s.frame.price !== null;

  const detach = attachInteraction(canvas, {
    zoom(deltaY) {
      if (s.shown) zoomTime(s, deltaY);
    },
    zoomPrice(deltaY, y) {
      if (live()) zoomPrice(s, Math.pow(1.25, -deltaY / 100), Math.min(y, s.parts.heat.h - 1));
    },
    pan(dy) {
      if (live()) panPrice(s, dy);
    },
    dragAxis(dy) {
      // Down makes the rows shorter (more prices on view), up taller, about the middle.
      if (live()) zoomPrice(s, Math.pow(1.01, -dy / s.size.dpr), Math.floor(s.parts.heat.h / 2));
    },
    onPriceAxis: (x) => x >= s.parts.priceAxis.x,
    reset() {
      if (s.shown) resetView(s);
    },
    resetPrice() {
      if (s.shown) resetPrice(s);
    },
    hover(x, y, clientX, clientY) {
      if (!s.shown) return;
      canvas.style.cursor = x >= s.parts.priceAxis.x ? 'ns-resize' : 'crosshair';
      s.hover.at = { x, y, clientX, clientY };
      s.hover.moved = true;
      schedule(s);
    },
    leave() {
      hideHover(s);
    },
  });

  // The canvas's box follows the panel (the window, the splitter): drawn again at its new size.
  const resizes = typeof s.win.ResizeObserver === 'function' ? new s.win.ResizeObserver(() => chart.resize()) : null;
  resizes?.observe(canvas);

  const chart = {
    /// Fetches the visible range and draws it.
    show() {
      if (s.shown) return;
      s.shown = true;
      measure(s);
      placeOverlay(s);
      s.time = axisFor(s, s.history.newest);
      requestFetch(s);
    },
    /// Stops drawing and frees the cached columns (the next show fetches them again).
    hide() {
      if (!s.shown) return;
      s.shown = false;
      dropHeldIdle(s);
      s.fetch.gen++;
      s.fetch.busy = false;
      s.fetch.again = false;
      s.fetch.held = [];
      s.lastBeat = null;
      s.history.drop();
      clearProfile(s.profile);
      stopDrawing(s);
      hideHover(s);
      settle(s);
    },
    /// One "chart-column" event payload; ignored while hidden.
    addColumn(column) {
      if (!s.shown || !column || !Number.isSafeInteger(column.id)) return;
      dropHeldIdle(s); // the column's gap, if any, is filled with it
      s.ended = false;
      if (heldForFetch(s, column)) return;
      addLive(s, column);
      easeWithColumn(s);
    },
    /// One "chart-idle" event payload: the beats up to `id` repeat the last column; ignored while hidden.
    addIdle(notice) {
      const id = notice?.id;
      if (!s.shown || !Number.isSafeInteger(id)) return;
      if (!heldForFetch(s, { idle: id })) holdOrFill(s, id);
    },
    /// The feed has ended: a notice held back is drawn now, and one that still comes at once, since none
    /// follows them.
    drawHeld() {
      s.ended = true;
      if (s.heldIdle !== null) {
        s.win.clearTimeout(s.heldIdle.timer);
        releaseIdle(s);
      }
    },
    /// A new connection: an empty history.
    reset() {
      dropHeldIdle(s);
      s.ended = false;
      clearHistory(s);
      if (s.shown) requestFull(s, 'reset');
      settle(s);
    },
    setColourBlind(on) {
      s.palette = paletteFor(on);
      s.colours = packedColours(s.palette);
      if (s.shown) requestFull(s, 'palette');
      s.legendView.update(s.scale, s.palette, s.frame?.maxPrint ?? 0);
    },
    /// The canvas's box changed: draws it all again at the new size (nothing when it kept its size).
    resize() {
      if (!s.shown || !measure(s)) return;
      placeOverlay(s);
      hideHover(s);
      viewChanged(s);
    },
    /// Regroups prices for display: fn(price units, 'bid' | 'ask') → the group's price; null for none.
    setGroupingStep(fn) {
      s.grouping = { fn: typeof fn === 'function' ? fn : IDENTITY, gen: s.grouping.gen + 1 };
      s.view.grid = null;
      if (s.shown) requestFull(s, 'grouping');
    },
    /// Where beat `id` at `price` is drawn, in CSS pixels from the canvas's corner; null before a drawing.
    locate(id, price) {
      const { frame } = s;
      if (frame === null || frame.price === null) return null;
      const entry = s.history.entryOfBeat(id);
      const x = entry === null ? geo.endPixel(s.time, id) + 0.5 : (entry.ps + entry.pe + 1) / 2;
      return { x: x / s.size.dpr, y: (geo.yOf(frame.price, price) + 0.5) / s.size.dpr };
    },
    /// What the canvas shows, for tests and tools: its parts in device pixels, the prices at the top and bottom
    /// of the map, whether they are fitted to the book, and the axes' labels.
    viewed() {
      const price = s.frame?.price ?? null;
      return {
        parts: s.parts,
        dpr: s.size.dpr,
        fitted: s.view.fit,
        top: price === null ? null : geo.topPrice(price),
        bottom: price === null ? null : price.bottom,
        rowPx: price === null ? null : price.rowPx,
        labels: s.frame?.axisLabels ?? { prices: [], times: [] },
      };
    },
    /// Resolves once nothing is being fetched, drawn or eased.
    idle() {
      return new Promise((resolve) => {
        s.idleWaiters.push(resolve);
        settle(s);
      });
    },
    /// Unwires the pointer and removes the tooltip and the crosshair.
    destroy() {
      this.hide();
      detach();
      resizes?.disconnect();
      s.tooltip.element.remove();
      s.overlay.remove();
    },
  };
  return chart;
}
