// The chart of the last minutes: resting size by price and time as a heat map, bid and ask in their own hues,
// with prints, the best prices, VWAP and the LULD band over it. Everything drawn comes from the back end's
// chart history (get_chart_history, "chart-column" and "chart-idle"), so a reload draws the same picture.
//
// The back end sends a beat only when it shows something new; the beats in between repeat the column before
// them, and "chart-idle" {id} says, about once a second on a quiet feed, up to which beat that holds. The
// chart draws those beats itself as that column without its prints, a second's worth at a time.
//
// Cost: new columns are drawn as narrow strips into the last step of the canvas; the whole canvas is drawn
// again only when the view changes (show, zoom, pan, resize, regrouping, palette), when the canvas is full and
// jumps back by a step, when the price axis follows the mid, and while the colour scale eases (at most ten
// times a second for about a second). Drawing waits for the next animation frame, so bursts cost one draw.

import { ChartHistory, anchorOf } from './history.js';
import * as geo from './geometry.js';
import { IDENTITY, groupedEntry, rowGridOf } from './grouping.js';
import { EASE_MS, easeScale, niceCeil, rampIndexer, sameScale, visibleScale } from './scale.js';
import { RAMP_STEPS, packedColours, paletteFor } from './palette.js';
import { bandProximity } from './band.js';
import { createPainter, labelsExtent, printReach } from './draw.js';
import { createLegend } from './legend.js';
import { createTooltip } from './tooltip.js';
import { attachInteraction } from './interaction.js';
import { cellText } from './text.js';

const MAX_REDUCE = 4096; // the largest reduceTo the back end takes
const EASE_FRAME_MS = 100; // easing redraws at most ten times a second
const HELD_MAX = 3000; // live columns held while a fetch is out; beyond, the next fetch brings them
const LOOK_BACK = 50; // entries searched back for a row grid when the newest column has too few levels

/// Creates the chart on `canvas`, with its legend in `legend`; `invoke(command, args)` is the page's bridge.
/// `onDrawn({full, reason, x0, x1, ms})`, when given, hears of each full redraw and strip (for measuring).
export function createChart({ canvas, legend, invoke, colourBlind = false, onDrawn = null }) {
  const win = canvas.ownerDocument.defaultView;
  const painter = createPainter(canvas);
  const legendView = createLegend(legend);
  const tooltip = createTooltip(canvas.ownerDocument);
  const history = new ChartHistory();

  let shown = false;
  let palette = paletteFor(colourBlind);
  let colours = packedColours(palette);
  let grouping = { fn: IDENTITY, gen: 0 };
  // The view: visible beats, whether the price axis follows the mid, its centre and row grid.
  const view = { beats: geo.DEFAULT_BEATS, follow: true, center: null, grid: null };
  let size = { width: 0, height: 0, dpr: 1 };
  let time = geo.timeAxis(0, view.beats, null);
  let scale = null;
  let easing = null; // { from, to, start }
  let frame = null; // what the last full redraw drew with; strips reuse it
  let sizes = new Float64Array(4096); // scratch for the visible cells' sizes

  let fetchGen = 0;
  let fetching = false;
  let refetch = false;
  let held = []; // live columns, and { idle: id } notices, that came while a fetch was out
  let lastBeat = null; // the newest beat known whole: what the beats not sent repeat

  let raf = 0;
  let easeTimer = 0;
  let wantFull = null; // why the whole canvas is to be drawn at the next frame, or null
  let damage = []; // strips [x0, x1) to draw at the next frame, apart from each other
  let hover = null; // { x, y, clientX, clientY }
  let hoverMoved = false;
  let panRest = 0;
  let idleWaiters = [];

  const axisFor = (newest) => geo.timeAxis(size.width, view.beats, newest);

  // The canvas's backing store follows its box in device pixels; true when that changed.
  function measure() {
    const dpr = win.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * dpr);
    const height = Math.round(canvas.clientHeight * dpr);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const changed = width !== size.width || height !== size.height || dpr !== size.dpr;
    size = { width, height, dpr };
    return changed;
  }

  // ---- Fetching the visible range ----

  function requestFetch() {
    if (!shown || size.width === 0) return;
    if (fetching) {
      refetch = true;
      return;
    }
    fetchVisible();
  }

  // Asks for the columns on the canvas, reduced to its width. The range depends on the newest id, which the
  // reply tells: when the guess was off by a step or more, ask again for the range the reply implies.
  async function fetchVisible() {
    const gen = ++fetchGen;
    fetching = true;
    refetch = false;
    held = [];
    let guess = history.newest;
    let failed = false;
    try {
      for (let attempt = 0; ; attempt++) {
        const since = guess === null ? null : geo.sinceOf(axisFor(guess));
        const reply = await invoke('get_chart_history', { since, reduceTo: Math.min(MAX_REDUCE, Math.max(1, size.width)) });
        if (gen !== fetchGen) return;
        const newest = Number.isSafeInteger(reply?.newest) ? reply.newest : null;
        if (newest === null || (since ?? 0) === geo.sinceOf(axisFor(newest)) || attempt === 2) {
          apply(reply ?? {}, newest);
          break;
        }
        guess = newest;
      }
    } catch {
      failed = true; // the picture stays as it was; the next view change asks again
    } finally {
      if (gen === fetchGen) {
        fetching = false;
        const live = held;
        held = [];
        for (const item of live) {
          if (item.idle !== undefined) fillRepeats(item.idle);
          else addLive(item);
        }
        if (refetch && !failed) requestFetch();
        else if (failed) requestFull('fetch');
        settle();
      }
    }
  }

  function apply(reply, newest) {
    time = axisFor(newest);
    history.load({ ...reply, newest }, time);
    const columns = reply.columns || [];
    const last = columns[columns.length - 1];
    const whole = reply.newest_column ?? ((last?.span || 1) === 1 ? last : null);
    lastBeat = whole && whole.id === newest ? whole : null;
    view.grid = null;
    requestFull('fetch');
  }

  // ---- Live columns ----

  function addLive(column) {
    if (history.newest !== null && column.id <= history.newest) {
      if (column.id !== 1) return;
      clearHistory(); // ids start again: a new connection's first column came before its reset
    }
    const span = column.span || 1;
    if (history.newest !== null && column.id - span > history.newest) fillRepeats(column.id - span);
    if (span === 1) lastBeat = column;
    // The newest column's band and proximity before this one (read now: a merge replaces the entry's column).
    const last = history.newestEntry();
    const before = last === null ? null : {
      band: last.col.band ?? null,
      proximity: bandProximity(last.col.band, last.lastPrice),
    };
    if (column.id > time.right) {
      // The canvas is full: jump back by whole steps and draw it all again.
      time = axisFor(column.id);
      history.relayout(time);
      history.add(column, time);
      requestFull('jump');
      return;
    }
    const entry = history.add(column, time);
    if (entry === null) return;
    const why = frame === null || frame.price === null ? 'first' : (wantFull ?? fullDrawReason(entry, before));
    if (why !== null) {
      requestFull(why);
      return;
    }
    watchScale();
    // The column's pixels, and as far as its circles reach (older circles over the column are drawn again).
    const reach = printReach(frame, entry);
    const centre = (entry.ps + entry.pe + 1) / 2;
    markDamage(Math.min(entry.ps, centre - reach), Math.max(entry.pe + 1, centre + reach), 'column');
    // The band's labels follow the newest column's proximity.
    if (before && bandProximity(entry.col.band, entry.lastPrice) !== before.proximity) {
      const old = labelsExtent(frame.labels, size.dpr);
      frame.labels = painter.labelsFor(frame, entry, geo.beatsShown(time), history.beatMs);
      for (const extent of [old, labelsExtent(frame.labels, size.dpr)]) if (extent) markDamage(extent[0], extent[1], 'labels');
    }
  }

  // The beats after the newest known up to `upTo` repeat the newest whole beat (without its prints): added as
  // one column per pixel they end in (never across the canvas's right edge), as the live columns would have been.
  function fillRepeats(upTo) {
    if (lastBeat === null || history.newest === null || upTo <= history.newest) return;
    // Beats already off the canvas's left edge are not drawn: start where the canvas does.
    let id = Math.max(history.newest + 1, geo.sinceOf(axisFor(upTo)) + 1);
    while (id <= upTo) {
      const axis = id > time.right ? axisFor(id) : time;
      const pe = geo.endPixel(axis, id);
      let end = id;
      while (end < upTo && end < axis.right && geo.endPixel(axis, end + 1) === pe) end++;
      addLive({
        ...lastBeat,
        id: end,
        time: lastBeat.time + (id - lastBeat.id) * history.beatMs,
        span: end - id + 1,
        prints: [],
      });
      id = end + 1;
    }
  }

  // A notice that would move the picture by less than IDLE_MIN_PX device pixels is held back until the next one
  // makes up that much, or for IDLE_HOLD_MS at most: a frame costs WebKit's CPU drawing about as much as the
  // rest of a quiet feed together, and zoomed out a second of a still book is less than two pixels. So the
  // right edge is never more than a few pixels, or IDLE_HOLD_MS, behind the back end.
  const IDLE_MIN_PX = 5;
  const IDLE_HOLD_MS = 3000;
  let heldIdle = null; // { id, timer } of a notice not drawn yet
  function holdOrFill(id) {
    const from = history.newest;
    const within = from !== null && id <= time.right;
    if (within && geo.endPixel(time, id) - geo.endPixel(time, from) < IDLE_MIN_PX) {
      if (heldIdle === null) heldIdle = { id, timer: win.setTimeout(releaseIdle, IDLE_HOLD_MS) };
      else heldIdle.id = id;
      return;
    }
    dropHeldIdle();
    fillRepeats(id);
  }
  function releaseIdle() {
    const id = heldIdle?.id;
    heldIdle = null;
    if (id !== undefined && shown) fillRepeats(id);
    settle();
  }
  function dropHeldIdle() {
    if (heldIdle !== null) win.clearTimeout(heldIdle.timer);
    heldIdle = null;
  }

  // Live columns are drawn with the colour scale in force; once a second, and a second after the last column,
  // the scale the visible cells now call for is looked at, and a change redraws the whole canvas with it. So
  // the picture settles on what a fresh drawing of the same history shows (a reload draws the same).
  const SCALE_LOOK_MS = 1000;
  let scaleLookedAt = -Infinity;
  let scaleTimer = null;

  function lookAtScale() {
    scaleTimer = null;
    scaleLookedAt = win.performance.now();
    if (!shown || frame === null || frame.price === null || scale === null || wantFull !== null) return;
    const { target } = survey(frame.price, frame.rows);
    if (target !== null && !sameScale(target, scale)) requestFull('scale');
  }

  function watchScale() {
    if (scaleTimer !== null) win.clearTimeout(scaleTimer);
    scaleTimer = null;
    if (win.performance.now() - scaleLookedAt >= SCALE_LOOK_MS) lookAtScale();
    else scaleTimer = win.setTimeout(lookAtScale, SCALE_LOOK_MS);
  }

  // Why a strip cannot show a new column, or null: a print larger than the circles' measure, a new band, the
  // mid leaving the price axis's middle while it follows the mid (geo.followCentre then moves the axis).
  function fullDrawReason(entry, before) {
    const [rMin, rMax] = frame.rows;
    for (const p of groupedEntry(entry, grouping).prints) {
      const r = geo.rowOf(frame.price, p.group);
      if (p.size > frame.maxPrint && r >= rMin && r <= rMax) return 'print';
    }
    const was = before?.band ?? null;
    const now = entry.col.band ?? null;
    if ((was?.up ?? null) !== (now?.up ?? null) || (was?.down ?? null) !== (now?.down ?? null)) return 'band';
    const anchor = anchorOf(entry.col);
    return view.follow && anchor !== null && geo.outsideFollowBand(frame.price, anchor) ? 'follow' : null;
  }

  function clearHistory() {
    history.reset();
    lastBeat = null;
    fetchGen++;
    fetching = false;
    refetch = false;
    held = [];
    scale = null;
    easing = null;
    view.center = null;
    view.grid = null;
    view.follow = true;
    time = axisFor(null);
  }

  // ---- Drawing ----

  function schedule() {
    if (shown && !raf) raf = win.requestAnimationFrame(onFrame);
  }

  function requestFull(reason) {
    wantFull = wantFull ?? reason;
    schedule();
  }

  // Adds a strip to draw; strips that touch become one, strips apart stay apart (a column at the right and
  // the labels at the left are two small strips, not the canvas between them).
  function markDamage(x0, x1, reason) {
    x0 = Math.max(0, Math.floor(x0));
    x1 = Math.min(size.width, Math.ceil(x1));
    if (x1 <= x0) return;
    const kept = [];
    for (const strip of damage) {
      if (strip[1] < x0 || strip[0] > x1) kept.push(strip);
      else {
        x0 = Math.min(x0, strip[0]);
        x1 = Math.max(x1, strip[1]);
      }
    }
    kept.push([x0, x1, reason]);
    damage = kept;
    schedule();
  }

  function onFrame() {
    raf = 0;
    if (!shown) return settle();
    const t0 = win.performance.now();
    let drawn = false;
    if (wantFull !== null) {
      const reason = wantFull;
      wantFull = null;
      damage = [];
      drawFull(t0, reason);
      if (onDrawn) onDrawn({ full: true, reason, x0: 0, x1: size.width, ms: win.performance.now() - t0 });
      drawn = true;
    } else if (damage.length && frame !== null) {
      for (const [x0, x1, reason] of damage) {
        const start = win.performance.now();
        painter.drawStrip(frame, x0, x1);
        if (onDrawn) onDrawn({ full: false, reason, x0, x1, ms: win.performance.now() - start });
      }
      damage = [];
      drawn = true;
    }
    if (hover !== null && (hoverMoved || drawn)) showHover();
    hoverMoved = false;
    if (easing !== null && !easeTimer) {
      easeTimer = win.setTimeout(() => {
        easeTimer = 0;
        requestFull('ease');
      }, EASE_FRAME_MS);
    }
    settle();
  }

  // The row grid of the newest column's grouped levels, looking back a little when it has too few.
  function newestGrid() {
    const entries = history.entries;
    for (let i = entries.length - 1; i >= Math.max(0, entries.length - LOOK_BACK); i--) {
      const grid = rowGridOf(groupedEntry(entries[i], grouping));
      if (grid !== null) return grid;
    }
    return null;
  }

  // The colour scale's target and the circles' measure over the cells and prints on the canvas.
  function survey(price, rows) {
    let count = 0;
    let maxPrint = 0;
    const [rMin, rMax] = rows;
    const inRows = (group) => {
      const r = geo.rowOf(price, group);
      return r >= rMin && r <= rMax;
    };
    for (const entry of history.entries) {
      const g = groupedEntry(entry, grouping);
      for (const levels of [g.bids, g.asks]) {
        for (const [group, value] of levels) {
          if (!(value > 0) || !inRows(group)) continue;
          if (count === sizes.length) {
            const bigger = new Float64Array(sizes.length * 2);
            bigger.set(sizes);
            sizes = bigger;
          }
          sizes[count++] = value;
        }
      }
      for (const p of g.prints) if (p.size > maxPrint && inRows(p.group)) maxPrint = p.size;
    }
    // The circles' measure: the largest print rounded up, so that only a print a step larger redraws it all.
    return { target: visibleScale(sizes, count), maxPrint: niceCeil(maxPrint) };
  }

  // Moves the scale towards `target`: eased over about a second when the user moved the view, else at once
  // (the first drawing, and the chart's own moves: a jump back, the axis following the mid), which costs
  // one full redraw instead of ten.
  function stepScale(target, now, eased) {
    if (target === null || scale === null || !eased) {
      scale = target;
      easing = null;
      return;
    }
    if (!sameScale(easing ? easing.to : scale, target)) easing = { from: scale, to: target, start: now };
    if (easing === null) return;
    const elapsed = now - easing.start;
    if (elapsed >= EASE_MS) {
      scale = easing.to;
      easing = null;
    } else {
      scale = easeScale(easing.from, easing.to, elapsed);
    }
  }

  // The reasons for a full redraw that ease the colour scale: the user's moves of the view, and what they fetch.
  const EASED = new Set(['view', 'pan', 'grouping', 'fetch', 'ease']);

  function drawFull(now, reason) {
    const { width, height, dpr } = size;
    if (view.grid === null) view.grid = newestGrid();
    // Until the book has two levels a side, rows of a cent.
    const rowGrid = view.grid ?? { rowUnits: 100, ref: 0 };
    if (view.follow) {
      view.center = geo.followCentre(history.anchorsAfter(time.right - time.stepBeats), height, rowGrid) ?? view.center;
    }
    if (view.center !== null) view.center = geo.centreOn(view.center, rowGrid.ref, rowGrid.rowUnits);
    const price = view.center === null ? null : geo.priceAxis(height, rowGrid.rowUnits, view.center);
    const rows = price === null ? [0, -1] : geo.visibleRows(price);
    const { target, maxPrint } = price === null ? { target: null, maxPrint: 0 } : survey(price, rows);
    stepScale(target, now, EASED.has(reason));
    frame = {
      width,
      height,
      dpr,
      history,
      time,
      price,
      rows,
      grouping,
      colours,
      palette,
      indexer: rampIndexer(scale, RAMP_STEPS),
      maxPrint,
      maxRadius: 10 * dpr,
      minRadius: 1.5 * dpr,
      lineWidth: Math.max(1, Math.round(dpr)),
      dash: [Math.max(2, Math.round(6 * dpr)), Math.max(1, Math.round(4 * dpr))],
      labels: [],
    };
    frame.labels = painter.labelsFor(frame, history.newestEntry(), geo.beatsShown(time), history.beatMs);
    painter.drawStrip(frame, 0, width);
    legendView.update(scale, palette, maxPrint);
  }

  // ---- Hover ----

  function showHover() {
    const { x, y, clientX, clientY } = hover;
    const entry = frame !== null && frame.price !== null ? history.entryAt(x) : null;
    if (entry === null) {
      tooltip.hide();
      return;
    }
    const at = frame.price.center + geo.rowAt(frame.price, y) * frame.price.rowUnits;
    const g = groupedEntry(entry, grouping);
    const sizeAt = (levels) => levels.find((level) => level[0] === at)?.[1] ?? 0;
    tooltip.show(
      cellText({
        column: entry.col,
        beatMs: history.beatMs,
        price: at,
        bidSize: sizeAt(g.bids),
        askSize: sizeAt(g.asks),
        prints: g.prints.filter((p) => p.group === at),
      }),
      clientX,
      clientY,
    );
  }

  // ---- The view ----

  function viewChanged() {
    time = axisFor(history.newest);
    history.relayout(time);
    requestFull('view');
    requestFetch();
  }

  const detach = attachInteraction(canvas, {
    zoom(deltaY) {
      if (!shown) return;
      const beats = geo.zoomBeats(view.beats, deltaY);
      if (beats === view.beats) return;
      view.beats = beats;
      viewChanged();
    },
    pan(dy) {
      if (!shown || frame === null || frame.price === null) return;
      panRest += dy;
      const rows = Math.trunc(panRest / frame.price.rowPx);
      if (rows === 0) return;
      panRest -= rows * frame.price.rowPx;
      view.follow = false;
      view.center += rows * frame.price.rowUnits;
      requestFull('pan');
    },
    reset() {
      if (!shown) return;
      view.beats = geo.DEFAULT_BEATS;
      view.follow = true;
      panRest = 0;
      viewChanged();
    },
    hover(x, y, clientX, clientY) {
      if (!shown) return;
      hover = { x, y, clientX, clientY };
      hoverMoved = true;
      schedule();
    },
    leave() {
      hover = null;
      tooltip.hide();
    },
  });

  // ---- Waiting ----

  function settle() {
    if (shown && (fetching || raf || easing !== null || easeTimer || wantFull !== null || damage.length)) return;
    if (shown && heldIdle !== null) return;
    const waiters = idleWaiters;
    idleWaiters = [];
    for (const done of waiters) done();
  }

  return {
    /// Fetches the visible range and draws it.
    show() {
      if (shown) return;
      shown = true;
      measure();
      time = axisFor(history.newest);
      requestFetch();
    },
    /// Stops drawing and frees the cached columns (the next show fetches them again).
    hide() {
      if (!shown) return;
      shown = false;
      dropHeldIdle();
      if (scaleTimer !== null) win.clearTimeout(scaleTimer);
      scaleTimer = null;
      fetchGen++;
      fetching = false;
      refetch = false;
      held = [];
      lastBeat = null;
      history.drop();
      frame = null;
      scale = null;
      easing = null;
      wantFull = null;
      damage = [];
      if (raf) win.cancelAnimationFrame(raf);
      if (easeTimer) win.clearTimeout(easeTimer);
      raf = 0;
      easeTimer = 0;
      hover = null;
      tooltip.hide();
      settle();
    },
    /// One "chart-column" event payload; ignored while hidden.
    addColumn(column) {
      if (!shown || !column || !Number.isSafeInteger(column.id)) return;
      dropHeldIdle(); // the column's gap, if any, is filled with it
      if (fetching) {
        if (held.length < HELD_MAX) held.push(column);
        else refetch = true;
        return;
      }
      addLive(column);
    },
    /// One "chart-idle" event payload: the beats up to `id` repeat the last column; ignored while hidden.
    addIdle(notice) {
      const id = notice?.id;
      if (!shown || !Number.isSafeInteger(id)) return;
      if (fetching) {
        if (held.length < HELD_MAX) held.push({ idle: id });
        else refetch = true;
        return;
      }
      holdOrFill(id);
    },
    /// The feed has ended: a notice held back is drawn now, since none follows it.
    drawHeld() {
      if (heldIdle !== null) {
        win.clearTimeout(heldIdle.timer);
        releaseIdle();
      }
    },
    /// A new connection: an empty history.
    reset() {
      dropHeldIdle();
      clearHistory();
      if (shown) requestFull('reset');
      settle();
    },
    setColourBlind(on) {
      palette = paletteFor(on);
      colours = packedColours(palette);
      if (shown) requestFull('palette');
      legendView.update(scale, palette, frame?.maxPrint ?? 0);
    },
    /// The canvas's box changed: draws it all again at the new size.
    resize() {
      if (!shown) return;
      measure();
      viewChanged();
    },
    /// Regroups prices for display: fn(price units, 'bid' | 'ask') → the group's price; null for none.
    setGroupingStep(fn) {
      grouping = { fn: typeof fn === 'function' ? fn : IDENTITY, gen: grouping.gen + 1 };
      view.grid = null;
      if (shown) requestFull('grouping');
    },
    /// Where beat `id` at `price` is drawn, in CSS pixels from the canvas's corner; null before a drawing.
    locate(id, price) {
      if (frame === null || frame.price === null) return null;
      const entry = history.entryOfBeat(id);
      const x = entry === null ? geo.endPixel(time, id) + 0.5 : (entry.ps + entry.pe + 1) / 2;
      return { x: x / size.dpr, y: (geo.yOf(frame.price, price) + 0.5) / size.dpr };
    },
    /// Resolves once nothing is being fetched, drawn or eased.
    idle() {
      return new Promise((resolve) => {
        idleWaiters.push(resolve);
        settle();
      });
    },
    /// Unwires the pointer and removes the tooltip.
    destroy() {
      this.hide();
      detach();
      tooltip.element.remove();
    },
  };
}
