// The colour scale of resting sizes: none at the smallest visible size, full at the 99th percentile of the
// visible sizes (one wall is clipped instead of washing the rest out), logarithmic in between, both ends
// rounded out to R10 numbers, and eased when the view moves. Pure functions, no document.

export const SCALE_PERCENTILE = 99;
export const EASE_MS = 1000;

// The k-th smallest (0-based) of values[0..count), found by partitioning in place (Wirth's selection).
function select(values, count, k) {
  let lo = 0;
  let hi = count - 1;
  while (hi > lo) {
    const pivot = values[(lo + hi) >> 1];
    let i = lo;
    let j = hi;
    while (i <= j) {
      while (values[i] < pivot) i++;
      while (values[j] > pivot) j--;
      if (i <= j) {
        const t = values[i];
        values[i] = values[j];
        values[j] = t;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else break;
  }
  return values[k];
}

// The p-th percentile (nearest rank) of values[0..count): the smallest value with at least p % of the values
// at or below it. Reorders `values`; null when there are none.
export function percentile(values, count, p) {
  if (count <= 0) return null;
  const rank = Math.min(count, Math.max(1, Math.ceil((p / 100) * count)));
  return select(values, count, rank - 1);
}

// The R10 preferred numbers (×100), 25 % apart: the steps a scale's ends are rounded out to.
const R10 = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800];

function niceStep(x, up) {
  if (!(x > 0)) return x;
  const decade = Math.pow(10, Math.floor(Math.log10(x)) - 2);
  const steps = R10.map((r) => r * decade).concat([1000 * decade]);
  if (up) return steps.find((v) => v >= x) ?? steps[steps.length - 1];
  let below = steps[0] / 1.25;
  for (const v of steps) if (v <= x) below = v;
  return below;
}

// The smallest R10 number (1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8 × 10^k) at or above x.
export function niceCeil(x) {
  return niceStep(x, true);
}

// The largest R10 number at or below x.
export function niceFloor(x) {
  return niceStep(x, false);
}

// The scale of the visible sizes values[0..count) (all above 0): { lo, hi }, or null when nothing rests.
// The ends are rounded out to R10 numbers, so that a small change in what is visible leaves the scale as it
// is instead of easing (redrawing) the whole canvas. Reorders `values`.
export function visibleScale(values, count) {
  if (count <= 0) return null;
  let lo = Infinity;
  for (let i = 0; i < count; i++) if (values[i] < lo) lo = values[i];
  const hi = percentile(values, count, SCALE_PERCENTILE);
  return { lo: niceFloor(lo), hi: niceCeil(Math.max(lo, hi)) };
}

// Where a size lies on the scale, 0 (the smallest) to 1 (the percentile and above), on a log scale;
// -1 for nothing resting. A scale of one size shows every size in full.
export function rampPosition(size, scale) {
  if (!(size > 0) || scale === null) return -1;
  if (scale.hi <= scale.lo) return 1;
  const t = (Math.log(size) - Math.log(scale.lo)) / (Math.log(scale.hi) - Math.log(scale.lo));
  return t <= 0 ? 0 : t >= 1 ? 1 : t;
}

// A fast form of rampPosition for drawing: the size's step 0..steps-1 on the ramp, -1 for nothing.
export function rampIndexer(scale, steps) {
  if (scale === null) return () => -1;
  const top = steps - 1;
  if (scale.hi <= scale.lo) return (size) => (size > 0 ? top : -1);
  const lnLo = Math.log(scale.lo);
  const k = top / (Math.log(scale.hi) - lnLo);
  return (size) => {
    if (!(size > 0)) return -1;
    const i = Math.round((Math.log(size) - lnLo) * k);
    return i <= 0 ? 0 : i >= top ? top : i;
  };
}

// The scale `elapsed` ms into easing from `from` to `to`: both ends move smoothly in the log domain.
export function easeScale(from, to, elapsed, duration = EASE_MS) {
  const x = Math.min(1, Math.max(0, elapsed / duration));
  const s = x * x * (3 - 2 * x);
  const mix = (a, b) => Math.exp(Math.log(a) + (Math.log(b) - Math.log(a)) * s);
  return { lo: mix(from.lo, to.lo), hi: mix(from.hi, to.hi) };
}

// Whether two scales are the same (to rounding), so that there is nothing to ease.
export function sameScale(a, b) {
  if (a === null || b === null) return a === b;
  return Math.abs(Math.log(a.lo / b.lo)) < 1e-9 && Math.abs(Math.log(a.hi / b.hi)) < 1e-9;
}

// The sizes the legend names at the ramp's ends and middle (the middle of a log scale is the geometric mean).
export function legendSizes(scale) {
  if (scale === null) return null;
  return [Math.round(scale.lo), Math.round(Math.sqrt(scale.lo * scale.hi)), Math.round(scale.hi)];
}
