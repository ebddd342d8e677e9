// Price groups as the back end forms them, for the chart's regrouping of its history: prices in units of
// $0.0001, a tick of $0.01 from $1 up and $0.0001 below; a bid goes to the group at or below its price, an
// ask to the group at or above it. Pure.

export function groupPrice(units, side, multiplier) {
  if (!(multiplier > 1)) return units;
  const step = (units >= 10000 ? 100 : 1) * multiplier;
  const floor = Math.floor(units / step) * step;
  return side === 'bid' || floor === units ? floor : floor + step;
}
