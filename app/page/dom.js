// Element look-up and writes that touch the document only when something changed. Everything the feed
// sends enters the document as text (textContent), never as markup.

export const $ = (id) => document.getElementById(id);

// Appends a cell holding `text` to `row`; the class is set only when one is given.
export function td(row, text, cls) {
  const cell = document.createElement('td');
  if (text !== '') cell.textContent = text;
  if (cls) cell.className = cls;
  row.appendChild(cell);
  return cell;
}

// Writes only what changed: an unchanged text or class costs the browser no style or layout work.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function setClass(el, cls) {
  if (el.className !== cls) el.className = cls;
}

export function setDisplay(el, display) {
  if (el.style.display !== display) el.style.display = display;
}
