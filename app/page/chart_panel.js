// The chart panel left of the book, shown and hidden by the toolbar's Chart switch. The back end keeps
// whether it is shown (set_chart_visible) and the shell widens or narrows the window by the panel's first
// width, so the ladder and the tape keep theirs. While shown the chart takes all the width they leave; the
// splitter on its right edge moves the book side's width, which the back end keeps too (set_book_width).
// What the canvas shows is drawn elsewhere, started and stopped by the callbacks given to onChartVisibility.

import { $ } from './dom.js';
import { invoke } from './commands.js';
import { showCommandError } from './toolbar.js';

const chartCheckbox = $('chart-checkbox');
const chartPanel = $('chart-panel');
const splitter = $('chart-splitter');
const mainContent = $('main-content');

// The book side's width beside the chart, in page pixels, within what the back end keeps.
const MIN_BOOK = 260;
const MAX_BOOK = 4000;
const MIN_CHART = 240;
let bookWidth = 520;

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
  if (Number.isInteger(state.book_width)) setBookWidth(state.book_width);
  chartInForce = state.chart_visible;
  chartCheckbox.checked = chartInForce;
  showPanel(chartInForce);
}

function setBookWidth(width) {
  bookWidth = Math.min(MAX_BOOK, Math.max(MIN_BOOK, Math.round(width)));
  mainContent.style.setProperty('--book-width', bookWidth + 'px');
}

// A drag of the splitter moves the boundary with the pointer (right: a wider chart), never squeezing the chart
// below its least width; the width is kept once the pointer is let go.
function wireSplitter() {
  let drag = null; // { x, width } where the drag started
  splitter.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    // The splitter's width leaves out what the order-flow cells add on top of it.
    const side = chartPanel.nextElementSibling;
    const flow = side.classList.contains('flow-shown') ? parseFloat(side.style.getPropertyValue('--flow-width')) || 0 : 0;
    drag = { x: event.clientX, width: side.getBoundingClientRect().width - flow };
    splitter.classList.add('dragging');
    splitter.setPointerCapture?.(event.pointerId);
  });
  splitter.addEventListener('pointermove', (event) => {
    if (drag === null) return;
    const room = mainContent.clientWidth - $('tas-panel').offsetWidth - MIN_CHART;
    setBookWidth(Math.min(drag.width - (event.clientX - drag.x), Math.max(MIN_BOOK, room)));
  });
  const end = (event) => {
    if (drag === null) return;
    drag = null;
    splitter.classList.remove('dragging');
    splitter.releasePointerCapture?.(event.pointerId);
    invoke('set_book_width', { width: bookWidth }).catch(showCommandError);
  };
  splitter.addEventListener('pointerup', end);
  splitter.addEventListener('pointercancel', end);
}

export function wireChartPanel() {
  chartCheckbox.addEventListener('change', () => requestChart(chartCheckbox.checked));
  wireSplitter();
}
