// The LULD band's proximity, by the page's LULD bar rule: amber within 1.00 % of a band, red within 0.25 %,
// measured from the last price in hundredths of a percent, rounded as the bar shows them. Pure.

export const NEAR = 100; // 1.00 %
export const CRITICAL = 25; // 0.25 %

// How far a band lies from the last price, in hundredths of a percent (positive above); null without either.
export function bandDistance(band, last) {
  if (!(last > 0) || !(band > 0)) return null;
  return Math.round(((band - last) / last) * 10000);
}

// '' , 'near' or 'critical' for a band ({up, down} or null) and the last price (or null).
export function bandProximity(band, last) {
  if (band === null || band === undefined) return '';
  const toUp = bandDistance(band.up, last);
  const toDown = bandDistance(band.down, last);
  const rooms = [toUp, toDown === null ? null : -toDown].filter((room) => room !== null);
  if (!rooms.length) return '';
  const room = Math.min(...rooms);
  return room <= CRITICAL ? 'critical' : room <= NEAR ? 'near' : '';
}
