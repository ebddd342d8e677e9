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

// WebKit's overlay scroll bar shows itself and fades out again, redrawn some 60 times a second for about three
// seconds, whenever its area becomes scrollable (the ladder whenever a thin book grows past its view, the tape as
// it first fills). Overlay scroll bars take no room, so hiding one while the pointer is away keeps every row where
// it is; over the area (to scroll, drag or look) the scroll bar is the engine's own, and it stays so while it
// fades out after the pointer has left.
const SCROLL_BAR_FADE_MS = 4000; // the overlay scroll bar's own delay and fade, with room to spare

// Hides `area`'s scroll bar while the pointer is elsewhere.
export function quietScrollBar(area) {
  let timer = 0;
  area.classList.add('scroll-bar-quiet');
  area.addEventListener('pointerenter', () => {
    clearTimeout(timer);
    area.classList.remove('scroll-bar-quiet');
  });
  area.addEventListener('pointerleave', () => {
    clearTimeout(timer);
    timer = setTimeout(() => area.classList.add('scroll-bar-quiet'), SCROLL_BAR_FADE_MS);
  });
}
