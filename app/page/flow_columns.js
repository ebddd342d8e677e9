// The ladder's order-flow columns ("Traded", "±", "Session") and the cumulative volume delta's settings: which
// are shown, their window and minimum change, and the delta's size filter and resets, all kept by the back end.
// The "Flow" button at the right end of the top-of-book row opens the panel that sets them.

import { $, setText } from './dom.js';
import { invoke } from './commands.js';
import { showCommandError } from './toolbar.js';

// The columns from the price outwards, as the ladder lays them out on each side.
export const COLUMN_ORDER = ['traded', 'flow', 'session'];
const HEADS = { traded: 'Traded', flow: '\u00b1', session: 'Session' };
const SHORT_HEADS = { traded: 'Trd', flow: '\u00b1', session: 'Ses' };
const TITLES = {
  traded: 'Volume printed at this price on this side in the window; \u25c6 where more printed than was showing',
  flow: 'Size added (stacked) minus size taken away without trading (pulled) in the window; per venue in its sub-rows',
  session: 'Volume printed at this price since the connection opened; the bar: sold at the bid, bought at the ask',
};

// What the back end keeps, as it last said.
export const orderFlow = {
  shown: new Set(),
  windowSeconds: 5,
  minChange: 0,
  cvdMinSize: null,
  cvdMaxSize: null,
  cvdResetAtOpen: false,
};

const changeListeners = [];

// Calls `callback()` each time the shown columns change.
export function onColumnsChanged(callback) {
  changeListeners.push(callback);
}

// The shown columns in the order of their cells, from the price outwards.
export function shownColumns() {
  return COLUMN_ORDER.filter((name) => orderFlow.shown.has(name));
}

// The header's text and tooltip of a column.
export const columnHead = (name) => ({ text: HEADS[name], short: SHORT_HEADS[name], title: TITLES[name] });

const flowBtn = $('flow-btn');
const flowPanel = $('flow-panel');
const boxes = { traded: $('col-traded'), flow: $('col-flow'), session: $('col-session') };
const windowInput = $('flow-window');
const minChangeInput = $('flow-min-change');
const cvdMinInput = $('cvd-min');
const cvdMaxInput = $('cvd-max');
const openResetBox = $('cvd-open-reset');

function showColumns(names) {
  const next = new Set(names);
  const same = next.size === orderFlow.shown.size && [...next].every((n) => orderFlow.shown.has(n));
  orderFlow.shown = next;
  for (const name of COLUMN_ORDER) boxes[name].checked = next.has(name);
  setText(flowBtn, next.size === 0 ? 'Flow' : 'Flow ' + next.size);
  if (!same) changeListeners.forEach((callback) => callback());
}

const sizeText = (size) => (size === null ? '' : String(size));

function showSettings() {
  windowInput.value = String(orderFlow.windowSeconds);
  minChangeInput.value = String(orderFlow.minChange);
  cvdMinInput.value = sizeText(orderFlow.cvdMinSize);
  cvdMaxInput.value = sizeText(orderFlow.cvdMaxSize);
  openResetBox.checked = orderFlow.cvdResetAtOpen;
}

// The columns and settings get_state reports.
export function showOrderFlowStart(state) {
  const of = state.order_flow ?? {};
  orderFlow.windowSeconds = of.window_seconds ?? 5;
  orderFlow.minChange = of.min_change ?? 0;
  orderFlow.cvdMinSize = of.cvd_min_size ?? null;
  orderFlow.cvdMaxSize = of.cvd_max_size ?? null;
  orderFlow.cvdResetAtOpen = of.cvd_reset_at_open === true;
  showSettings();
  showColumns(state.ladder_columns ?? []);
}

// A command, and on a refusal its reason in the status line and the controls back as the back end keeps them.
async function ask(command, args, apply) {
  try {
    apply(await invoke(command, args));
  } catch (err) {
    showCommandError(err);
  }
  showSettings();
  showColumns([...orderFlow.shown]);
}

// A whole number typed in a box; null when it is empty, NaN when it is not a number.
function typedNumber(input) {
  const text = input.value.trim();
  if (text === '') return null;
  return /^-?\d+$/.test(text) ? Number(text) : NaN;
}

export function wireFlowColumns() {
  flowBtn.addEventListener('click', () => {
    flowPanel.hidden = !flowPanel.hidden;
    if (flowPanel.hidden) return;
    // Under the button, its right edge on the button's, inside the window.
    const at = flowBtn.getBoundingClientRect();
    flowPanel.style.top = at.bottom + 4 + 'px';
    flowPanel.style.left = Math.max(4, at.right - flowPanel.offsetWidth) + 'px';
  });
  // The panel closes with Escape or a click anywhere else.
  // (Escape closes only the panel while it is open: caught before the page's keys, which open the settings.)
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || flowPanel.hidden) return;
      flowPanel.hidden = true;
      e.stopPropagation();
    },
    true,
  );
  document.addEventListener('pointerdown', (e) => {
    if (!flowPanel.hidden && !flowPanel.contains(e.target) && e.target !== flowBtn) flowPanel.hidden = true;
  });
  for (const name of COLUMN_ORDER) {
    boxes[name].addEventListener('change', () => {
      const columns = COLUMN_ORDER.filter((n) => boxes[n].checked);
      ask('set_ladder_columns', { columns }, (r) => showColumns(r.ladder_columns));
    });
  }
  windowInput.addEventListener('change', () =>
    ask('set_flow_window', { seconds: typedNumber(windowInput) }, (r) => {
      orderFlow.windowSeconds = r.window_seconds;
    }),
  );
  minChangeInput.addEventListener('change', () =>
    ask('set_flow_min_change', { shares: typedNumber(minChangeInput) ?? 0 }, (r) => {
      orderFlow.minChange = r.min_change;
    }),
  );
  const sendFilter = () =>
    ask('set_cvd_filter', { minSize: typedNumber(cvdMinInput), maxSize: typedNumber(cvdMaxInput) }, (r) => {
      orderFlow.cvdMinSize = r.minSize;
      orderFlow.cvdMaxSize = r.maxSize;
    });
  cvdMinInput.addEventListener('change', sendFilter);
  cvdMaxInput.addEventListener('change', sendFilter);
  openResetBox.addEventListener('change', () =>
    ask('set_cvd_reset_at_open', { enabled: openResetBox.checked }, (r) => {
      orderFlow.cvdResetAtOpen = r.cvd_reset_at_open;
    }),
  );
}
