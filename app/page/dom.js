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
// it first fills). An overlay scroll bar takes no room, so hiding it while the pointer is away keeps every row
// where it is; over the area (to scroll, drag or look) the scroll bar is the engine's own, and it stays so while
// it fades out after the pointer has left. Scroll bars that take room are left alone.
const SCROLL_BAR_FADE_MS = 4000; // the overlay scroll bar's own delay and fade, with room to spare

// Whether this engine's scroll bars lie over the content, taking no room.
function overlayScrollBars() {
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;top:-100px;width:50px;height:50px;overflow:scroll;visibility:hidden';
  document.body.appendChild(probe);
  const overlay = probe.offsetWidth === probe.clientWidth;
  probe.remove();
  return overlay;
}

// Hides `area`'s overlay scroll bar while the pointer is elsewhere; where hiding it would give the area room (a
// gutter kept for a scroll bar that takes room), it is left alone.
export function quietScrollBar(area) {
  if (!overlayScrollBars()) return;
  const width = area.clientWidth;
  area.classList.add('scroll-bar-quiet');
  if (area.clientWidth !== width) {
    area.classList.remove('scroll-bar-quiet');
    return;
  }
  let timer = 0;
  const show = () => {
    clearTimeout(timer);
    area.classList.remove('scroll-bar-quiet');
  };
  area.addEventListener('pointerenter', show);
  // A pointer resting over the area since before the page was drawn has not entered it.
  area.addEventListener('wheel', show, { passive: true });
  area.addEventListener('pointerleave', () => {
    clearTimeout(timer);
    timer = setTimeout(() => area.classList.add('scroll-bar-quiet'), SCROLL_BAR_FADE_MS);
  });
}
