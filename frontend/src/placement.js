// placement.js: where the page puts its floating things and windows, as plain arithmetic on
// the sizes it measured, so each rule can be checked without a browser.

// The side panel beside the main window, in physical pixels: just right of its outer frame,
// the main window's height, never narrower than 320.
export function dockedPanelBounds(main, panelWidth, scale) {
  const s = scale > 0 ? scale : 1;
  return {
    x: main.x + main.width + Math.round(5 * s),
    y: main.y,
    width: Math.max(panelWidth, 320),
    height: main.height,
  };
}

// The side panel's logical height when it is created.
export function sidePanelHeight(mainOuterHeight, scale) {
  if (!(mainOuterHeight > 0)) return 680;
  const s = scale > 0 ? scale : 1;
  return Math.max(mainOuterHeight / s, 420);
}

// The toast window at the work area's bottom right, in physical pixels; null leaves it where it is.
export function toastWindowBounds(monitor) {
  if (!monitor?.workArea) return null;
  const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const width = Math.round(360 * scale);
  const height = Math.round(118 * scale);
  const margin = Math.round(16 * scale);
  const { position, size } = monitor.workArea;
  return {
    x: position.x + size.width - width - margin,
    y: position.y + size.height - height - margin,
    width,
    height,
  };
}

// A header popover under its trigger's right edge, kept inside the view; above the trigger when
// it would pass the bottom. `trigger` is a DOMRect-like box or null.
export function popoverPosition(trigger, size, view) {
  let left = trigger ? trigger.right - size.width : view.width - size.width - 12;
  let top = trigger ? trigger.bottom + 8 : 12;
  left = Math.min(Math.max(left, 8), view.width - size.width - 8);
  if (top + size.height > view.height - 8) {
    top = Math.max(8, (trigger ? trigger.top : 8) - size.height - 8);
  }
  return { left, top };
}

// A tooltip centred above its element, below it when there is no room above; never closer
// than 8 px to an edge of the view.
export function tooltipPosition(element, measured, view) {
  const width = Math.min(Math.max(measured.width, 110), 240);
  const centre = element.left + element.width / 2;
  const left = Math.min(Math.max(centre - width / 2, 8), view.width - width - 8);
  let top = element.top - measured.height - 9;
  if (top < 8) top = Math.min(view.height - measured.height - 8, element.bottom + 9);
  return { left, top, width };
}

// A context menu at the pointer, but no further right or lower than leaves it `room` (the
// general menu's, unless a menu says its own).
export function contextMenuPosition(pointer, view, room = { width: 210, height: 220 }) {
  return {
    left: Math.min(pointer.x, view.width - room.width),
    top: Math.min(pointer.y, view.height - room.height),
  };
}
