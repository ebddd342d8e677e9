// Display settings: the large-print size, the zoom and the colour-blind safe palette, kept by the back end
// in the settings file. The zoom is WebKit's zoom level, which the shell sets when the page sends set_zoom.

import { invoke, fireAndForget } from './commands.js';

const ZOOM_STEPS = [70, 80, 90, 100, 110, 125, 150, 175, 200]; // percent
const DEFAULT_ZOOM = 100;

export const display = {
  largePrintSize: null, zoomPercent: DEFAULT_ZOOM, colourBlindSafe: false, journalEnabled: true,
};

const paletteCallbacks = [];

// Calls `callback` with the colour-blind switch each time the palette is applied.
export function onPalette(callback) {
  paletteCallbacks.push(callback);
}

export function applyPalette(colourBlindSafe) {
  document.documentElement.classList.toggle('colour-blind', colourBlindSafe);
  for (const callback of paletteCallbacks) callback(colourBlindSafe);
}

// The next zoom step up (+1) or down (-1) from the current zoom, which may lie between steps.
function nextZoom(direction) {
  const current = display.zoomPercent;
  if (direction > 0) return ZOOM_STEPS.find((step) => step > current) ?? current;
  return [...ZOOM_STEPS].reverse().find((step) => step < current) ?? current;
}

export function setZoom(percent) {
  if (percent === display.zoomPercent) return;
  display.zoomPercent = percent;
  fireAndForget('set_zoom', { zoomPercent: percent });
}

// Ctrl with "+", "=", "-" or "0" (main keys or keypad): the zoom step it asks for, or null for other keys.
export function zoomKeyTarget(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '+' || e.key === '=') return nextZoom(1);
  if (e.key === '-') return nextZoom(-1);
  if (e.key === '0') return DEFAULT_ZOOM;
  return null;
}

export async function loadDisplaySettings() {
  try {
    const saved = await invoke('get_display_settings');
    if (!saved) return;
    display.largePrintSize = Number.isSafeInteger(saved.large_print_size) ? saved.large_print_size : null;
    display.colourBlindSafe = saved.colour_blind_safe === true;
    display.journalEnabled = saved.journal_enabled !== false;
    applyPalette(display.colourBlindSafe);
    // The view starts at 100 %; a saved zoom is set on it again.
    if (Number.isSafeInteger(saved.zoom_percent) && saved.zoom_percent !== DEFAULT_ZOOM) {
      display.zoomPercent = saved.zoom_percent;
      fireAndForget('set_zoom', { zoomPercent: saved.zoom_percent });
    }
  } catch (err) {
    console.error('get_display_settings failed:', err);
  }
}
