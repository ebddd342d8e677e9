// Quillmark market-depth page: start-up. The modules beside this one turn back-end events into texts,
// classes and table rows (ladder, tape, statistics, LULD bar, feed health, alerts log) and clicks and keys
// into back-end commands (toolbar, chart panel, settings and alerts dialogs, Alt+click alerts, keys). This
// one wires them to the back end's events and reads the back end's state once they all listen.

import { createChart } from './chart/chart.js';
import { wireAlertClicks } from './alert_clicks.js';
import { onAlert, wireAlertsDialog } from './alerts_dialog.js';
import { onChartVisibility, showChartStart, wireChartPanel } from './chart_panel.js';
import { groupPrice } from './price_groups.js';
import { $, setText } from './dom.js';
import { companyText } from './format.js';
import { invoke, listen } from './commands.js';
import { onReplayStatus, wireReplay } from './replay.js';
import { loadDisplaySettings, onPalette } from './display_settings.js';
import { applyConnected, isConnected, noteHealth, onFeedHealth, renderHealth, updateHealthTicker } from './health.js';
import { wireKeys } from './keys.js';
import { clearBook, showBook, startLadderWindow } from './ladder.js';
import { followTrade, hideLuldBand, onLuldConnectionStatus, onLuldUpdate } from './luld.js';
import { showKeyringNotice, showSettingsNotice, wireSettingsDialog } from './settings_dialog.js';
import { showOrderFlowStart, wireFlowColumns } from './flow_columns.js';
import { showJournalStatus, wireJournalNotice } from './journal_notice.js';
import { clearStats, showCvd, showStats, wireCvdReset } from './stats.js';
import { clearTape, onLargePrint, renderTrade, startTapeWindow } from './tape.js';
import { enableConnectButton, showStartControls, showStartSwitches, symbolInput, wireToolbar } from './toolbar.js';

const companyInfo = $('company-info');

// The chart of the last minutes, drawn from the back end's history while its panel is shown.
const chart = createChart({ canvas: $('chart-canvas'), legend: $('chart-legend'), invoke });
let chartGrouping = 1;

// The chart groups its prices as the ladder does: by the grouping the back end's depth updates carry.
function followGrouping(grouping) {
  if (grouping === chartGrouping) return;
  chartGrouping = grouping;
  chart.setGroupingStep(grouping === 1 ? null : (price, side) => groupPrice(price, side, grouping));
}

function onDepthUpdate(p) {
  showBook(p);
  showStats(p);
  followGrouping(p.grouping);
}

function onTrade(p) {
  renderTrade(p);
  followTrade();
}

function onCompanyInfo(p) {
  setText(companyInfo, companyText(p));
}

// Forgets the picture of the previous connection: a new connection starts from an empty book, tape,
// statistics, company line and band, so nothing of the old symbol is shown beside the new one.
function clearPicture() {
  clearBook();
  clearStats();
  clearTape();
  setText(companyInfo, '');
  hideLuldBand();
  chart.reset();
}

function onConnectionStatus(p) {
  // Sent once per connect: the back end has just started the connection from an empty book.
  if (p.connected === true) clearPicture();
  else chart.drawHeld(); // the feed's last notice came just before this
  applyConnected(p.connected === true, p.symbol);
  enableConnectButton();
}

async function init() {
  try {
    const state = await invoke('get_state');
    showSettingsNotice(state.settings_file);
    showKeyringNotice(state.keyring_locked);
    showJournalStatus(state.journal);
    showStartControls(state);
    followGrouping(state.grouping);
    noteHealth(state.feeds.relay);
    noteHealth(state.feeds.luld);
    if (state.connected === true) applyConnected(true, state.symbol);
    renderHealth(false);
    updateHealthTicker(true);
    if (state.company_info) onCompanyInfo(state.company_info);
    if (state.luld_band) onLuldUpdate(state.luld_band);
    showStartSwitches(state);
    showChartStart(state);
    showOrderFlowStart(state);
    if (state.order_flow) showCvd(state.order_flow.cvd);
    if (state.replay) onReplayStatus(state.replay);
  } catch (err) {
    console.error('init failed:', err);
  }
  if (!isConnected()) symbolInput.focus();
}

startLadderWindow();
startTapeWindow();
wireToolbar();
wireChartPanel();
onChartVisibility((shown) => (shown ? chart.show() : chart.hide()));
onPalette((colourBlind) => chart.setColourBlind(colourBlind));
window.addEventListener('resize', () => chart.resize());
wireSettingsDialog();
wireJournalNotice();
wireAlertsDialog();
wireAlertClicks();
wireKeys();
wireFlowColumns();
wireCvdReset();
wireReplay();

// Every listen() call is made here, while the page's modules first run and before anything is awaited: the
// page interface tells the shell that the page listens in a task after the first call (app/shell/bridge.js),
// and the shell then delivers the events it held.
const subscriptions = [
  listen('depth-update', onDepthUpdate),
  listen('connection-status', onConnectionStatus),
  listen('company-info', onCompanyInfo),
  listen('trade-update', onTrade),
  listen('large-print', onLargePrint),
  listen('luld-connection-status', onLuldConnectionStatus),
  listen('luld-update', onLuldUpdate),
  listen('feed-health', onFeedHealth),
  listen('settings-file', showSettingsNotice),
  listen('keyring', (p) => showKeyringNotice(p.locked)),
  listen('journal-status', showJournalStatus),
  listen('chart-column', (p) => chart.addColumn(p)),
  listen('chart-idle', (p) => chart.addIdle(p)),
  listen('alert', onAlert),
  listen('cvd-update', (p) => showCvd(p.cvd)),
  listen('replay-status', onReplayStatus),
];

// Read the back end's state once every listener is in place, so no change falls between the two.
Promise.allSettled(subscriptions).then(() => Promise.all([init(), loadDisplaySettings()]));
