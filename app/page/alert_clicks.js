// Alt+click on a ladder price or a tape row sets a price alert at that price: either direction, every
// time, for the symbol the ladder and the tape show. The price is the one the row shows.

import { $ } from './dom.js';
import { invoke, errorText } from './commands.js';
import { pictureSymbol } from './health.js';
import { showToast } from './toast.js';

// The ladder's price columns (bid and ask) and the tape's.
const LADDER_PRICE_CELLS = [2, 4];
const TAPE_PRICE_CELL = 1;

// The price a cell shows, or null for an empty cell.
function priceOf(cell) {
  const text = cell ? cell.textContent.trim() : '';
  const price = text === '' ? NaN : Number(text);
  return Number.isFinite(price) && price > 0 ? { price, text } : null;
}

async function addPriceAlert({ price, text }) {
  const symbol = pictureSymbol();
  if (symbol === null) return;
  const alert = { kind: 'price', enabled: true, repeat: 'every', price, direction: 'either' };
  try {
    await invoke('add_alert', { symbol, alert });
    showToast('Alert set: ' + symbol + ' through ' + text);
  } catch (err) {
    showToast('No alert set: ' + errorText(err), true);
  }
}

function onLadderClick(e) {
  if (!e.altKey) return;
  const cell = e.target.closest('td');
  if (cell === null || !LADDER_PRICE_CELLS.includes(cell.cellIndex)) return;
  const price = priceOf(cell);
  if (price === null) return;
  e.preventDefault();
  addPriceAlert(price);
}

function onTapeClick(e) {
  if (!e.altKey) return;
  const row = e.target.closest('tr');
  const price = row === null ? null : priceOf(row.cells[TAPE_PRICE_CELL]);
  if (price === null) return;
  e.preventDefault();
  addPriceAlert(price);
}

export function wireAlertClicks() {
  $('book-body').addEventListener('click', onLadderClick);
  $('tas-body').addEventListener('click', onTapeClick);
}
