// The chart's colours, the page's own (styles.css: --bid-color, --ask-color, --bg-primary, --text-primary,
// --text-muted, --near-color, --critical-color, in :root and :root.colour-blind), and the ramps that turn a
// place on the size scale into a cell's colour. Pure, no document.

const PAGE = {
  bg: '#0e0e0e',
  panel: '#141414',
  border: '#2a2a2a',
  text: '#ececec',
  muted: '#888888',
};

export const PALETTES = {
  standard: {
    ...PAGE,
    bid: '#00c850',
    ask: '#dc3232',
    near: '#e0a030',
    critical: '#dc3232',
    vwap: '#b48cff',
  },
  // Okabe-Ito: blue/orange stay apart under the common colour-vision deficiencies.
  colourBlind: {
    ...PAGE,
    bid: '#56b4e9',
    ask: '#e69f00',
    near: '#f0e442',
    critical: '#d55e00',
    vwap: '#cc79a7',
  },
};

export const RAMP_STEPS = 256;
// The least-resting cell is still told from an empty one: the ramp starts at this share of the hue.
export const RAMP_FLOOR = 0.12;

export function paletteFor(colourBlind) {
  return colourBlind ? PALETTES.colourBlind : PALETTES.standard;
}

export function rgbOf(hex) {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function hexOf([r, g, b]) {
  return '#' + ((1 << 24) | (r << 16) | (g << 8) | b).toString(16).slice(1);
}

// `a` moved towards `b` by `share`.
export function mixRgb(a, b, share) {
  return a.map((v, i) => Math.round(v + (b[i] - v) * share));
}

// The colour of a cell at place t (0..1) on the size scale for a side's hue.
export function rampRgb(palette, side, t) {
  return mixRgb(rgbOf(palette.bg), rgbOf(palette[side]), RAMP_FLOOR + (1 - RAMP_FLOOR) * t);
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// An opaque colour as one 32-bit word of canvas image data.
export function packRgb([r, g, b]) {
  return LITTLE_ENDIAN
    ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
    : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}

// Everything the drawing needs as image words: each side's ramp, the background and the lines.
export function packedColours(palette) {
  const ramp = (side) =>
    Uint32Array.from({ length: RAMP_STEPS }, (_, i) => packRgb(rampRgb(palette, side, i / (RAMP_STEPS - 1))));
  const white = [255, 255, 255];
  return {
    bid: ramp('bid'),
    ask: ramp('ask'),
    bg: packRgb(rgbOf(palette.bg)),
    panel: packRgb(rgbOf(palette.panel)),
    border: packRgb(rgbOf(palette.border)),
    // The best prices in their side's hue and VWAP in its own, each with a light outline, so that they stand
    // out on cells of any colour, their own side's too; the spread a shade lighter than the background.
    bestBid: packRgb(rgbOf(palette.bid)),
    bestAsk: packRgb(rgbOf(palette.ask)),
    vwap: packRgb(rgbOf(palette.vwap)),
    outline: packRgb(mixRgb(rgbOf(palette.bg), white, 0.8)),
    spread: packRgb(mixRgb(rgbOf(palette.bg), white, 0.07)),
    now: packRgb(rgbOf(palette.muted)),
    band: { '': packRgb(rgbOf(palette.text)), near: packRgb(rgbOf(palette.near)), critical: packRgb(rgbOf(palette.critical)) },
    // Order flow: pulled and stacked marks light on any cell, the hidden-size mark in the ladder's colour for
    // it, each with a dark edge; the profile sold, bought and neither in the tape's colours, dimmer outside
    // the value area, which is shaded; the delta's area in the side's hue, its line light.
    marks: {
      pulled: packRgb(rgbOf(palette.text)),
      stacked: packRgb(mixRgb(rgbOf(palette.text), rgbOf(palette.bg), 0.3)),
      hidden: packRgb(rgbOf(palette.near)),
    },
    markEdge: packRgb([0, 0, 0]),
    profile: profileColours(palette, 0.85),
    profileDim: profileColours(palette, 0.4),
    valueArea: packRgb(mixRgb(rgbOf(palette.panel), white, 0.09)),
    poc: packRgb(mixRgb(rgbOf(palette.bg), white, 0.9)),
    cvdUp: packRgb(mixRgb(rgbOf(palette.bg), rgbOf(palette.bid), 0.3)),
    cvdDown: packRgb(mixRgb(rgbOf(palette.bg), rgbOf(palette.ask), 0.3)),
    cvdLine: packRgb(rgbOf(palette.text)),
    zero: packRgb(rgbOf(palette.muted)),
  };
}

// The profile's sold, bought and neither, `share` of the way from the panel to the tape's colours.
function profileColours(palette, share) {
  const panel = rgbOf(palette.panel);
  return [palette.ask, palette.bid, palette.muted].map((hex) => packRgb(mixRgb(panel, rgbOf(hex), share)));
}

// A print's fill by its tick, as the tape colours its rows: up in the bid hue, down in the ask hue, flat grey.
export function tickColour(palette, tick) {
  return tick > 0 ? palette.bid : tick < 0 ? palette.ask : palette.muted;
}

// The colour of a band's line and label for its proximity ('', 'near', 'critical').
export function bandColour(palette, proximity) {
  return proximity === 'critical' ? palette.critical : proximity === 'near' ? palette.near : palette.text;
}
