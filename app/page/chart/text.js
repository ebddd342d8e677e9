// The chart's texts: prices in price units ($0.0001), sizes in shares, times in ms. Pure, no document.

// A price as the page shows it: 2 decimals from $1 up when it is a whole cent, else 4.
export function fmtPrice(units) {
  const dollars = units / 10000;
  return dollars >= 1 && units % 100 === 0 ? dollars.toFixed(2) : dollars.toFixed(4);
}

// A whole number of shares with thousands separators: 2400 gives "2,400".
export function fmtShares(n) {
  return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}


let newYork = null;
// New York's wall-clock time (the exchange's, as on the time axis) to a tenth of a second: "09:30:05.2".
export function fmtClock(ms) {
  if (newYork === null) newYork = new Intl.DateTimeFormat('en-GB', {
    timeZone: 'America/New_York',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
  return newYork.format(ms) + '.' + Math.floor((((ms % 1000) + 1000) % 1000) / 100);
}

const TICKS = { 1: '\u2191', '-1': '\u2193', 0: '=' };

// What a hovered cell holds, one fact a line: its time (a range for a merged column), price, the sizes
// resting there (means for a merged column) and the prints there.
export function cellText({ column, beatMs, price, bidSize, askSize, prints }) {
  const span = column.span || 1;
  const time = span > 1 ? fmtClock(column.time) + ' \u2013 ' + fmtClock(column.time + span * beatMs) : fmtClock(column.time);
  const mean = span > 1 ? ' (mean)' : '';
  const lines = [time, 'Price ' + fmtPrice(price), 'Bid ' + fmtShares(bidSize) + mean + '  Ask ' + fmtShares(askSize) + mean];
  for (const p of prints) {
    lines.push('Print ' + fmtShares(p.size) + ' @ ' + fmtPrice(p.price) + ' ' + TICKS[p.tick] + (p.large ? ' large' : ''));
  }
  return lines.join('\n');
}
