// The statistics bars above the ladder and the footer below everything.

import { $, setText, setClass, setDisplay } from './dom.js';
import { fmtPrice, fmtShares, fmtVolume, signed } from './format.js';
import { invoke } from './commands.js';
import { orderFlow } from './flow_columns.js';
import { showCommandError } from './toolbar.js';

const statsBar = $('stats-bar');
const volumeBar = $('volume-bar');
const statPressure = $('stat-pressure');
const statZscore = $('stat-zscore');
const statDelta = $('stat-delta');
const statTicks = $('stat-ticks');
const statCvd = $('stat-cvd');
const cvdReset = $('cvd-reset');
const statVol = $('stat-vol');
const statVwap = $('stat-vwap');
const spreadDisplay = $('spread-display');
const updateCount = $('update-count');

// Puts all the statistics back to "--" without colour.
function resetStats() {
  for (const el of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap, statCvd]) {
    setText(el, '--');
    setClass(el, 'stat-value');
  }
}

function statClass(bull, bear) {
  if (bull) return 'stat-value stat-bull';
  if (bear) return 'stat-value stat-bear';
  return 'stat-value';
}

// Writes the statistics of one depth update; every colour test is strict.
function updateStats(p) {
  setText(statPressure, p.pressure.toFixed(2));
  setClass(statPressure, statClass(p.pressure > 1.05, p.pressure < 0.95));

  const z = p.pressure_z;
  if (z === null) {
    setText(statZscore, '--');
    setClass(statZscore, 'stat-value');
  } else {
    setText(statZscore, signed(z, 2));
    setClass(statZscore, statClass(z > 1, z < -1));
  }

  const delta = p.cumulative_delta;
  setText(statDelta, signed(delta, 1));
  setClass(statDelta, statClass(delta > 0.5, delta < -0.5));

  const up = p.upticks;
  const down = p.downticks;
  setText(statTicks, '\u2191' + up + ' \u2193' + down);
  setClass(statTicks, statClass(up > down + 2, down > up + 2));

  // Volume and VWAP keep their last text until a positive figure arrives.
  if (p.total_volume > 0) setText(statVol, fmtVolume(p.total_volume));
  if (p.vwap > 0) setText(statVwap, fmtPrice(p.vwap));
}

export function showStatsBars(visible) {
  const display = visible ? 'flex' : 'none';
  setDisplay(statsBar, display);
  setDisplay(volumeBar, display);
}

// The footer's texts, written with the rest of the update: the shell hands the page a beat's events
// together, so the ladder, the statistics and the footer change in one frame.
function writeFooter(spread, count, countTitle) {
  setText(spreadDisplay, spread);
  setText(updateCount, count);
  const title = countTitle ?? '';
  if (updateCount.title !== title) updateCount.title = title;
}

// The records the back end refused this connection, so the footer's counts add up: "Refused: 12" and,
// in the tooltip, why. Null when none were refused.
function refusedTexts(refused) {
  const reasons = [
    [refused.malformed, 'malformed'],
    [refused.other_symbol, 'for another symbol'],
    [refused.book_full, 'for book positions beyond the limit'],
    [refused.impossible_price, 'at an impossible price'],
  ].filter(([count]) => count > 0);
  if (reasons.length === 0) return null;
  const total = reasons.reduce((sum, [count]) => sum + count, 0);
  return {
    text: 'Refused: ' + total,
    title: total + ' records refused: ' + reasons.map(([count, why]) => count + ' ' + why).join(', '),
  };
}

// The statistics and footer of one depth update.
export function showStats(p) {
  updateStats(p);
  const refused = refusedTexts(p.refused);
  writeFooter(p.spread === null ? 'Spread: --' : 'Spread: $' + fmtPrice(p.spread),
    'Updates: ' + p.update_count + (refused ? ' \u00b7 ' + refused.text : ''), refused ? refused.title : '');
}

// Statistics and footer as before the first update.
export function clearStats() {
  resetStats();
  writeFooter('Spread: --', 'Updates: 0');
}

// The cumulative volume delta: bought minus sold volume of the prints the filter lets through, compact in the bar
// and whole in its tooltip, with the rules it counts by.
export function showCvd(cvd) {
  const whole = (cvd < 0 ? '\u2212' : '+') + fmtShares(Math.abs(cvd));
  setText(statCvd, (cvd < 0 ? '\u2212' : '+') + fmtVolume(Math.abs(cvd)));
  setClass(statCvd, statClass(cvd > 0, cvd < 0));
  const { cvdMinSize: min, cvdMaxSize: max } = orderFlow;
  const filter =
    min === null && max === null ? 'every print' : 'prints of ' + (min ?? 0) + (max === null ? ' shares up' : ' to ' + max + ' shares');
  statCvd.title =
    'Cumulative volume delta ' + whole + ': bought (at or above the ask) minus sold (at or below the bid) volume of ' +
    filter + ', prints inside the spread by the tick rule against the print before; from the connection, the last ' +
    'Reset' + (orderFlow.cvdResetAtOpen ? ' or 09:30 New York time' : '');
}

// The "Reset" beside the delta: it starts again from 0 (the back end marks it in the chart's history).
export function wireCvdReset() {
  cvdReset.addEventListener('click', async () => {
    try {
      showCvd((await invoke('reset_cvd')).cvd);
    } catch (err) {
      showCommandError(err);
    }
  });
}
