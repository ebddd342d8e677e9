// Texts from figures, and figures from texts: pure functions with no access to the document, so that
// node can import and test them without a browser.

// Price text: 2 decimals from 1 upwards, 4 below.
export function fmtPrice(n) {
  return n >= 1 ? n.toFixed(2) : n.toFixed(4);
}

// The price of a ladder row that groups `multiplier` ticks (a tick is $0.01 from 1 upwards, $0.0001
// below), with as many decimals as the row's step needs, and always the cents from $1 up: 5 ticks at
// $12.35 give "12.35", 10 give "12.30", 50 below 1 ($0.005) give "0.005". A price off its step's grid (a
// half penny quoted above $1) keeps the decimals it needs: "10.005", never a rounded neighbour.
export function fmtGroupedPrice(n, multiplier) {
  const ticks = Number.isSafeInteger(multiplier) && multiplier >= 1 ? multiplier : 1;
  let step = ticks * (n >= 1 ? 100 : 1); // in $0.0001
  let decimals = 4;
  while (decimals > 0 && step % 10 === 0) {
    step /= 10;
    decimals--;
  }
  if (n >= 1) decimals = Math.max(decimals, 2);
  const units = Math.round(n * 10000);
  while (decimals < 4 && units % 10 ** (4 - decimals) !== 0) decimals++;
  return n.toFixed(decimals);
}

// Volume text: millions with 1 decimal and "M", thousands with none and "K", else the whole number.
export function fmtVolume(v) {
  if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
  return v.toFixed(0);
}

// A whole number with thousands separators: 2400 gives "2,400".
export function fmtShares(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// A figure with its sign always shown: "+1.20", "-0.50".
export function signed(value, decimals) {
  return (value >= 0 ? '+' : '') + value.toFixed(decimals);
}

export const isCount = (value) => typeof value === 'number' && Number.isFinite(value);

// How far a band lies from the last trade, in hundredths of a percent of its price, rounded as shown:
// positive above the trade, negative below. Null without a trade or a band price.
export function bandDistance(band, last) {
  if (!(last > 0) || !(band > 0)) return null;
  return Math.round(((band - last) / last) * 10000);
}

export function fmtDistance(hundredths) {
  return '(' + (hundredths >= 0 ? '+' : '-') + (Math.abs(hundredths) / 100).toFixed(2) + '%)';
}

// The text of a level's summed venues: "+84 more".
export function moreVenuesText(more) {
  return '+' + more.venues + ' more';
}

export function companyText(info) {
  let text = String(info.long_name ?? '');
  const industry = String(info.industry ?? '');
  const category = String(info.category ?? '');
  if (industry !== '' || category !== '') text += ' | ' + industry + ' / ' + category;
  return text;
}

// The dialog's large-print size: null when empty, a whole number of shares from 1 up, or undefined when the
// text is neither. Thousands separators and blanks are allowed.
export function parseLargePrintSize(text) {
  const digits = text.replace(/[\s,_']/g, '');
  if (digits === '') return null;
  if (!/^\d+$/.test(digits)) return undefined;
  const size = Number(digits);
  return size >= 1 && Number.isSafeInteger(size) ? size : undefined;
}
