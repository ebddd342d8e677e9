// A small tooltip that follows the pointer over the chart; its text enters the document as text only.

export function createTooltip(doc) {
  const el = doc.createElement('div');
  el.className = 'chart-tip';
  el.hidden = true;
  // What it needs to work at all, whatever the style sheet; chart.css gives it its looks.
  Object.assign(el.style, { position: 'fixed', pointerEvents: 'none', whiteSpace: 'pre', zIndex: '50' });
  let attached = false;

  // Shows `text` near the client position (x, y), kept inside the window.
  function show(text, x, y) {
    if (!attached) {
      doc.body.append(el);
      attached = true;
    }
    if (el.textContent !== text) el.textContent = text;
    el.hidden = false;
    const view = doc.defaultView;
    const left = Math.min(x + 14, view.innerWidth - el.offsetWidth - 4);
    const top = y + 14 + el.offsetHeight > view.innerHeight ? y - 10 - el.offsetHeight : y + 14;
    el.style.left = Math.max(0, left) + 'px';
    el.style.top = Math.max(0, top) + 'px';
  }

  function hide() {
    el.hidden = true;
  }

  return { show, hide, element: el };
}
