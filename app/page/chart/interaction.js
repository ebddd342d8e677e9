// The chart's pointer: the wheel zooms time and Ctrl+wheel price, a drag on the map pans price and a drag on
// the price axis zooms it, a double-click resets the view (on the price axis, the price alone), hovering
// asks about a cell. Positions are handed on in the canvas's device pixels, with the pointer's client
// position for a tooltip.

const LINE_PX = 33; // a wheel "line" in pixels, for devices that scroll by lines

// Wires the handlers { zoom(deltaY), zoomPrice(deltaY, y), pan(dy), dragAxis(dy), onPriceAxis(x),
// reset(), resetPrice(), hover(x, y, clientX, clientY), leave() }; returns a function that unwires them.
export function attachInteraction(canvas, handlers) {
  let dragY = null;
  let dragAxis = false;
  const scale = () => (canvas.clientWidth > 0 ? canvas.width / canvas.clientWidth : 1);
  const deviceX = (event) => Math.floor(event.offsetX * scale());

  const onWheel = (event) => {
    event.preventDefault();
    const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? canvas.clientHeight : 1;
    if (event.deltaY === 0) return;
    if (event.ctrlKey) handlers.zoomPrice(event.deltaY * unit, Math.floor(event.offsetY * scale()));
    else handlers.zoom(event.deltaY * unit);
  };
  const onDown = (event) => {
    if (event.button !== 0) return;
    dragY = event.clientY;
    dragAxis = handlers.onPriceAxis(deviceX(event));
    canvas.setPointerCapture?.(event.pointerId);
    handlers.leave();
  };
  const onMove = (event) => {
    if (dragY !== null) {
      const dy = event.clientY - dragY;
      dragY = event.clientY;
      if (dy !== 0) (dragAxis ? handlers.dragAxis : handlers.pan)(dy * scale());
      return;
    }
    const k = scale();
    handlers.hover(Math.floor(event.offsetX * k), Math.floor(event.offsetY * k), event.clientX, event.clientY);
  };
  const onUp = (event) => {
    if (dragY === null) return;
    dragY = null;
    canvas.releasePointerCapture?.(event.pointerId);
  };
  const onLeave = () => {
    if (dragY === null) handlers.leave();
  };
  const onDoubleClick = (event) => {
    event.preventDefault();
    if (handlers.onPriceAxis(deviceX(event))) handlers.resetPrice();
    else handlers.reset();
  };

  canvas.addEventListener('wheel', onWheel, { passive: false });
  canvas.addEventListener('pointerdown', onDown);
  canvas.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerup', onUp);
  canvas.addEventListener('pointercancel', onUp);
  canvas.addEventListener('pointerleave', onLeave);
  canvas.addEventListener('dblclick', onDoubleClick);
  return () => {
    canvas.removeEventListener('wheel', onWheel);
    canvas.removeEventListener('pointerdown', onDown);
    canvas.removeEventListener('pointermove', onMove);
    canvas.removeEventListener('pointerup', onUp);
    canvas.removeEventListener('pointercancel', onUp);
    canvas.removeEventListener('pointerleave', onLeave);
    canvas.removeEventListener('dblclick', onDoubleClick);
  };
}
