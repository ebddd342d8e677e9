// Prices regrouped for display: a grouping function maps a price and its side ('bid' or 'ask') to the price of
// its group; a group's cell rests the sum of its levels. The identity shows the feed's own prices. Pure.

export const IDENTITY = (price) => price;

// [group price, summed size] of a side's levels ([price, size], best first), best group first. The levels
// themselves under the identity; neighbouring levels summed in one pass when the groups keep their order.
export function groupLevels(levels, side, groupFn) {
  if (groupFn === IDENTITY) return levels;
  const runs = [];
  const better = side === 'bid' ? (a, b) => a > b : (a, b) => a < b;
  for (const [price, size] of levels) {
    const group = groupFn(price, side);
    const last = runs[runs.length - 1];
    if (last && last[0] === group) last[1] += size;
    else if (!last || better(last[0], group)) runs.push([group, size]);
    else return groupAnyOrder(levels, side, groupFn);
  }
  return runs;
}

function groupAnyOrder(levels, side, groupFn) {
  const sums = new Map();
  for (const [price, size] of levels) {
    const group = groupFn(price, side);
    sums.set(group, (sums.get(group) || 0) + size);
  }
  return [...sums].sort(side === 'bid' ? (a, b) => b[0] - a[0] : (a, b) => a[0] - b[0]);
}

// The side a print lies on: at or beyond a best price that side, inside the spread by the mid.
export function printSide(price, column) {
  const bid = column.best_bid;
  const ask = column.best_ask;
  if (ask !== null && ask !== undefined && price >= ask) return 'ask';
  if (bid !== null && bid !== undefined && price <= bid) return 'bid';
  if (bid !== null && bid !== undefined && ask !== null && ask !== undefined) return 2 * price >= bid + ask ? 'ask' : 'bid';
  return 'bid';
}

// A column as drawn under a grouping: grouped levels, the best prices' groups, prints with their group
// (largest first).
export function groupColumn(column, groupFn) {
  const group = (price, side) => (price === null || price === undefined ? null : groupFn(price, side));
  return {
    bids: groupLevels(column.bids || [], 'bid', groupFn),
    asks: groupLevels(column.asks || [], 'ask', groupFn),
    bestBid: group(column.best_bid, 'bid'),
    bestAsk: group(column.best_ask, 'ask'),
    prints: (column.prints || [])
      .map(([price, size, tick, large]) => ({
        group: groupFn(price, printSide(price, column)),
        price,
        size,
        tick,
        large: large === 1,
      }))
      .sort((a, b) => b.size - a.size),
  };
}

// The row height in price units for grouped levels: the commonest gap between neighbouring groups of a side,
// with a group price the rows run through; null without two groups on a side.
export function rowGridOf(grouped) {
  const counts = new Map();
  for (const levels of [grouped.bids, grouped.asks]) {
    for (let i = 1; i < levels.length; i++) {
      const gap = Math.abs(levels[i][0] - levels[i - 1][0]);
      if (gap > 0) counts.set(gap, (counts.get(gap) || 0) + 1);
    }
  }
  let best = null;
  for (const [gap, count] of counts)
    if (best === null || count > best[1] || (count === best[1] && gap < best[0])) best = [gap, count];
  if (best === null) return null;
  const ref = grouped.bids.length ? grouped.bids[0][0] : grouped.asks[0][0];
  return { rowUnits: best[0], ref };
}

// An entry's column as drawn under `grouping` ({fn, gen}), worked out once per grouping and kept on the entry.
export function groupedEntry(entry, grouping) {
  if (entry.grouped === null || entry.groupGen !== grouping.gen) {
    entry.grouped = groupColumn(entry.col, grouping.fn);
    entry.groupGen = grouping.gen;
  }
  return entry.grouped;
}
