// Where the page puts the side panel, the toast window, popovers, tooltips and the context
// menu, from the sizes it measured.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  contextMenuPosition, dockedPanelBounds, popoverPosition, sidePanelHeight, toastWindowBounds, tooltipPosition,
} from '../src/placement.js';

const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
const view = { width: 1280, height: 760 };

describe('side panel docking', () => {
  const main = { x: 100, y: 50, width: 1280, height: 760 };
  const cases = [
    { name: 'scale 1', panel: 320, scale: 1, want: { x: 1385, y: 50, width: 320, height: 760 } },
    { name: 'scale 2 doubles the gap', panel: 640, scale: 2, want: { x: 1390, y: 50, width: 640, height: 760 } },
    { name: 'fractional scale rounds the gap', panel: 400, scale: 1.5, want: { x: 1388, y: 50, width: 400, height: 760 } },
    { name: 'a narrow panel widens to 320', panel: 200, scale: 1, want: { x: 1385, y: 50, width: 320, height: 760 } },
    { name: 'an unreadable scale counts as 1', panel: 320, scale: 0, want: { x: 1385, y: 50, width: 320, height: 760 } },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(dockedPanelBounds(main, c.panel, c.scale), c.want));
  }

  it('creates the panel as tall as the main window in logical pixels, at least 420', () => {
    const heights = [[1520, 2, 760], [600, 2, 420], [undefined, 1, 680], [0, 1, 680], [760, 0, 760]];
    for (const [outer, scale, want] of heights) assert.equal(sidePanelHeight(outer, scale), want, `${outer}@${scale}`);
  });
});

describe('toast window', () => {
  const monitor = (x, y, width, height, scaleFactor) => ({
    scaleFactor, workArea: { position: { x, y }, size: { width, height } },
  });
  const cases = [
    { name: 'bottom right of the work area', monitor: monitor(0, 0, 1920, 1040, 1), want: { x: 1544, y: 906, width: 360, height: 118 } },
    { name: 'scaled twice', monitor: monitor(0, 0, 3840, 2080, 2), want: { x: 3088, y: 1812, width: 720, height: 236 } },
    { name: 'a work area off the origin', monitor: monitor(1920, 30, 1280, 994, 1), want: { x: 2824, y: 890, width: 360, height: 118 } },
    { name: 'scale 0 counts as 1', monitor: monitor(0, 0, 1920, 1040, 0), want: { x: 1544, y: 906, width: 360, height: 118 } },
    { name: 'no monitor leaves the window where it is', monitor: null, want: null },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(toastWindowBounds(c.monitor), c.want));
});

describe('popover', () => {
  const size = { width: 176, height: 260 };
  const cases = [
    { name: 'under the trigger, right edges aligned', trigger: box(900, 20, 32, 32), want: { left: 756, top: 60 } },
    { name: 'kept 8 px inside the right edge', trigger: box(1270, 20, 32, 32), want: { left: 1096, top: 60 } },
    { name: 'kept 8 px inside the left edge', trigger: box(10, 20, 32, 32), want: { left: 8, top: 60 } },
    { name: 'above a trigger near the bottom', trigger: box(900, 600, 32, 32), want: { left: 756, top: 332 } },
    { name: 'never above the top', trigger: box(900, 200, 32, 520), want: { left: 756, top: 8 } },
    { name: 'without a trigger', trigger: null, want: { left: 1092, top: 12 } },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(popoverPosition(c.trigger, size, view), c.want));
});

describe('tooltip', () => {
  const cases = [
    { name: 'centred above', element: box(600, 300, 40, 30), measured: { width: 120, height: 24 }, want: { left: 560, top: 267, width: 120 } },
    { name: 'below an element at the top edge', element: box(600, 4, 40, 30), measured: { width: 120, height: 24 }, want: { left: 560, top: 43, width: 120 } },
    { name: 'narrow text takes 110 px', element: box(600, 300, 40, 30), measured: { width: 50, height: 24 }, want: { left: 565, top: 267, width: 110 } },
    { name: 'long text at most 240 px', element: box(600, 300, 40, 30), measured: { width: 500, height: 60 }, want: { left: 500, top: 231, width: 240 } },
    { name: 'kept 8 px from the left', element: box(0, 300, 20, 30), measured: { width: 200, height: 24 }, want: { left: 8, top: 267, width: 200 } },
    { name: 'kept 8 px from the right', element: box(1260, 300, 20, 30), measured: { width: 200, height: 24 }, want: { left: 1072, top: 267, width: 200 } },
    { name: 'below, but not past the bottom', element: box(600, 2, 40, 750), measured: { width: 120, height: 24 }, want: { left: 560, top: 728, width: 120 } },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(tooltipPosition(c.element, c.measured, view), c.want));
});

describe('context menu', () => {
  const cases = [
    { name: 'at the pointer', pointer: { x: 300, y: 200 }, want: { left: 300, top: 200 } },
    { name: 'no further right than the width minus 210', pointer: { x: 1200, y: 200 }, want: { left: 1070, top: 200 } },
    { name: 'no lower than the height minus 220', pointer: { x: 300, y: 700 }, want: { left: 300, top: 540 } },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(contextMenuPosition(c.pointer, view), c.want));
});
