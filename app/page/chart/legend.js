// The chart's legend: each side's colour ramp with the sizes in shares at its ends and middle, and the
// print size of a full circle (the largest visible print rounded up). Writes only what changed.

import { rampRgb } from './palette.js';
import { legendSizes } from './scale.js';
import { fmtShares } from './text.js';

function element(doc, tag, className, text) {
  const el = doc.createElement(tag);
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function createLegend(root) {
  const doc = root.ownerDocument;
  root.replaceChildren();
  root.classList.add('chart-legend');
  const title = element(doc, 'div', 'chart-legend-title', 'Resting size, shares');
  const ramps = {};
  const rampRows = ['bid', 'ask'].map((side) => {
    const row = element(doc, 'div', 'chart-legend-row');
    row.append(element(doc, 'span', 'chart-legend-side', side === 'bid' ? 'Bid' : 'Ask'));
    ramps[side] = element(doc, 'span', 'chart-legend-ramp chart-legend-' + side);
    row.append(ramps[side]);
    return row;
  });
  const sizesRow = element(doc, 'div', 'chart-legend-sizes');
  const sizes = [0, 1, 2].map(() => element(doc, 'span', 'chart-legend-size', '--'));
  sizesRow.append(...sizes);
  const prints = element(doc, 'div', 'chart-legend-prints', '');
  // The order flow's marks, as the map and the profile draw them: in full, and in the few words a narrow
  // chart has room for (the full words in the line's tooltip).
  const flow = element(doc, 'div', 'chart-legend-flow');
  const flowLine = (full, short) => {
    const line = element(doc, 'span', 'chart-legend-line');
    line.title = full;
    line.append(element(doc, 'span', 'legend-full', full), element(doc, 'span', 'legend-short', short));
    return line;
  };
  flow.append(
    flowLine('\u00d7 pulled  + stacked  \u25c7 printed beyond the size showing', '\u00d7 pulled + stacked \u25c7 beyond showing'),
    flowLine('profile: point of control outlined, value area (70 %) shaded', 'profile: POC boxed, 70 % VA shaded'),
  );
  // The grid sits in the legend's box, which is the container its layout follows (chart.css).
  const grid = element(doc, 'div', 'chart-legend-grid');
  grid.append(title, ...rampRows, sizesRow, prints, flow);
  root.append(grid);
  const gradients = { bid: '', ask: '' };

  // Shows the scale ({lo, hi} or null), the palette's ramps and the size of a full circle (0 for none).
  function update(scale, palette, maxPrint) {
    for (const side of ['bid', 'ask']) {
      const css = 'linear-gradient(to right, rgb(' + rampRgb(palette, side, 0).join(', ') + '), rgb(' + rampRgb(palette, side, 1).join(', ') + '))';
      if (gradients[side] !== css) {
        ramps[side].style.background = css;
        gradients[side] = css;
      }
    }
    const values = legendSizes(scale);
    sizes.forEach((el, i) => setText(el, values === null ? '--' : fmtShares(values[i])));
    setText(prints, maxPrint > 0 ? '\u25cf prints by area, a full circle ' + fmtShares(maxPrint) : '');
    if (prints.title !== prints.textContent) prints.title = prints.textContent;
  }

  return { update };
}
