// The chart panel left of the book, shown and hidden by the toolbar's Chart switch. The back end keeps
// whether it is shown (set_chart_visible) and the shell widens or narrows the window by the panel's width,
// so the ladder and the tape keep theirs. What the canvas shows is drawn elsewhere, started and stopped by
// the callbacks given to onChartVisibility.

import { $ } from './dom.js';
import { invoke } from './commands.js';
import { showCommandError } from './toolbar.js';

const chartCheckbox = $('chart-checkbox');
const chartPanel = $('chart-panel');

const visibilityCallbacks = [];
let shown = null; // whether the panel is shown; null until start-up has said
let chartInForce = false; // what the back end last confirmed
let chartRequests = 0; // set_chart_visible calls made; only the newest one's outcome counts

function showPanel(visible) {
  if (shown === visible) return;
  shown = visible;
  chartPanel.hidden = !visible;
  for (const callback of visibilityCallbacks) callback(visible);
}

// Calls `callback` with true or false each time the panel is shown or hidden, the first time at start-up;
// a callback given after start-up is told at once whether the panel is shown.
export function onChartVisibility(callback) {
  visibilityCallbacks.push(callback);
  if (shown !== null) callback(shown);
}

// The panel is hidden at once, before the window narrows, but shown only once the back end has answered,
// after it has widened the window, so the ladder is never squeezed for a moment. A refusal puts the switch
// and the panel back as they were.
async function requestChart(visible) {
  const request = ++chartRequests;
  if (!visible) showPanel(false);
  try {
    const answer = await invoke('set_chart_visible', { visible });
    chartInForce = answer.chart_visible;
  } catch (err) {
    showCommandError(err);
  }
  if (request !== chartRequests) return;
  chartCheckbox.checked = chartInForce;
  showPanel(chartInForce);
}

// The panel as the back end's state has it at start-up; the window already has its width.
export function showChartStart(state) {
  chartInForce = state.chart_visible;
  chartCheckbox.checked = chartInForce;
  showPanel(chartInForce);
}

export function wireChartPanel() {
  chartCheckbox.addEventListener('change', () => requestChart(chartCheckbox.checked));
}
