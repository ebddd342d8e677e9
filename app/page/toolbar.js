// The toolbar's controls: symbol, connect button, depth slider, price grouping and the Stats, AOT and LULD
// switches.

import { $, setText } from './dom.js';
import { invoke, fireAndForget, errorText } from './commands.js';
import { isConnected } from './health.js';
import { showDepthOf } from './ladder.js';
import { hideLuldBand } from './luld.js';
import { showStatsBars } from './stats.js';

export const symbolInput = $('symbol-input');
const connectBtn = $('connect-btn');
const statusText = $('status-text');
const depthSlider = $('depth-slider');
const depthValue = $('depth-value');
const groupSelect = $('group-select');
const statsCheckbox = $('stats-checkbox');
const aotCheckbox = $('aot-checkbox');
const luldCheckbox = $('luld-checkbox');

const DEPTH_DEBOUNCE_MS = 300;

// The groupings offered, in ticks per ladder row, in the select's order.
const GROUPINGS = [...groupSelect.options].map((option) => Number(option.value));

let depthDebounceTimer = null;
let groupingInForce = 1; // the grouping the back end last confirmed
let groupingRequests = 0; // set_grouping calls made; only the newest one's outcome moves the select

export async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (symbol === '') return;
  symbolInput.value = symbol;
  setText(statusText, 'Connecting\u2026');
  connectBtn.disabled = true;
  // The old picture goes when the connection's "connection-status" arrives.
  try {
    await invoke('connect', { symbol, depth: Number(depthSlider.value) });
  } catch (err) {
    showCommandError(err);
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  try {
    await invoke('disconnect');
  } catch (err) {
    showCommandError(err);
  }
  connectBtn.disabled = false;
}

// A refused command's error, in the status text.
export function showCommandError(err) {
  setText(statusText, 'Error: ' + errorText(err));
}

// The answer to a connection event has come: the button may be used again.
export function enableConnectButton() {
  connectBtn.disabled = false;
}

// Shows a new depth at once from the stored levels and sends it to the back end once the
// changes have stopped for 300 ms.
function applyDepth(depth) {
  setText(depthValue, String(depth));
  showDepthOf(depth);
  clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    fireAndForget('set_depth', { depth });
  }, DEPTH_DEBOUNCE_MS);
}

export function adjustDepth(step) {
  const current = Number(depthSlider.value);
  const next = Math.min(Number(depthSlider.max), Math.max(Number(depthSlider.min), current + step));
  if (next === current) return;
  depthSlider.value = String(next);
  applyDepth(next);
}

// Asks the back end for a grouping. The select shows the choice at once; a refusal puts back the
// grouping in force. The ladder follows when the back end's depth updates carry the new grouping.
async function requestGrouping(multiplier) {
  const request = ++groupingRequests;
  try {
    const answer = await invoke('set_grouping', { multiplier });
    groupingInForce = answer.grouping;
  } catch (err) {
    showCommandError(err);
  }
  if (request === groupingRequests) groupSelect.value = String(groupingInForce);
}

// Steps the grouping to the next offered value up (+1) or down (-1); nothing past either end.
export function adjustGrouping(step) {
  const next = GROUPINGS[GROUPINGS.indexOf(Number(groupSelect.value)) + step];
  if (next === undefined) return;
  groupSelect.value = String(next);
  requestGrouping(next);
}

// The symbol, depth, grouping and LULD switch of the back end's state at start-up.
export function showStartControls(state) {
  if (state.symbol) symbolInput.value = state.symbol;
  depthSlider.value = String(state.depth);
  setText(depthValue, String(state.depth));
  groupingInForce = state.grouping;
  groupSelect.value = String(groupingInForce);
  luldCheckbox.checked = state.luld_enabled;
}

// The Stats and AOT switches of the back end's state at start-up.
export function showStartSwitches(state) {
  statsCheckbox.checked = state.stats_visible;
  showStatsBars(statsCheckbox.checked);
  aotCheckbox.checked = state.always_on_top;
}

export function wireToolbar() {
  connectBtn.addEventListener('click', () => {
    if (isConnected()) handleDisconnect();
    else handleConnect();
  });

  depthSlider.addEventListener('input', () => applyDepth(Number(depthSlider.value)));

  groupSelect.addEventListener('change', () => requestGrouping(Number(groupSelect.value)));

  statsCheckbox.addEventListener('change', () => {
    showStatsBars(statsCheckbox.checked);
    fireAndForget('set_stats_visible', { visible: statsCheckbox.checked });
  });

  aotCheckbox.addEventListener('change', () => {
    fireAndForget('set_always_on_top', { enabled: aotCheckbox.checked });
  });

  luldCheckbox.addEventListener('change', () => {
    fireAndForget('set_luld_enabled', { enabled: luldCheckbox.checked });
    if (!luldCheckbox.checked) hideLuldBand();
  });
}
