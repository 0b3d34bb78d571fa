// window_shell.js: what the page does as a frameless window: its title bar, buttons and resize
// grips, the keyboard guard, the side panel (from the main window, and as the panel itself),
// the toast window, the look sent between windows and the general context menu. Where the host
// has no windows (the headless one) the drawer shows inside the page and toasts stay in it.
import { emit, hostHasWindows, invoke, listen, windowCall } from './bridge.js';
import { buildSettings } from './build_settings.js';
import { errorText, notify, setToastSink, showInPageToast, showToast } from './notify.js';
import { contextMenuPosition, dockedPanelBounds, sidePanelHeight, toastWindowBounds } from './placement.js';

const CREATE_WAIT_MS = 1200;
const THEME_RESEND_MS = 500;
const THEME_DEBOUNCE_MS = 40;
const TOAST_RESEND_MS = 400;

// Filled by the start-up and the feature parts; the shell only calls them.
export const shellHooks = {
  reloadGameSettings: null,
  openOfficialSite: null,
  reloadFriends: () => {},
};

const quietly = (promise) => promise.then(() => {}, () => {});

function withDeadline(promise, ms) {
  return Promise.race([
    promise,
    new Promise((resolve, reject) => setTimeout(() => reject(new Error('window creation timed out')), ms)),
  ]);
}

async function windowExists(label) {
  const labels = await windowCall('get_all_windows');
  return Array.isArray(labels) && labels.includes(label);
}

// One creation at a time per window: a second request while the first runs waits for it
// rather than asking for a window of the same label again.
function creatingOnce(create) {
  let running = null;
  return (...args) => {
    running ??= create(...args).finally(() => { running = null; });
    return running;
  };
}

// Keys that would reload the page or open the web view's tools. Registered before any other
// handler, in the capture phase, so nothing sees them first.
function setUpKeyboardGuard(isMain) {
  document.addEventListener('keydown', (event) => {
    const key = String(event.key ?? '').toLowerCase();
    const command = event.ctrlKey || event.metaKey;
    const reload = key === 'f5' || (command && !event.shiftKey && key === 'r');
    const tools = key === 'f12' || (command && event.shiftKey && ['i', 'j', 'c'].includes(key)) ||
      (command && key === 'u');
    if (!reload && !tools) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (reload && isMain) shellHooks.reloadGameSettings?.();
  }, true);
}

export function themeSnapshot() {
  const root = document.documentElement;
  return {
    htmlClass: root.className,
    dataTheme: root.getAttribute('data-theme') ?? 'light',
    htmlStyle: root.getAttribute('style') ?? '',
    bodyClass: [...document.body.classList]
      .filter((name) => !['panel-side', 'drawer-inline', 'panel-toast'].includes(name))
      .join(' '),
  };
}

export function applyThemeSnapshot(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return;
  const root = document.documentElement;
  const body = document.body;
  const kept = ['panel-side', 'panel-toast'].filter((name) => body.classList.contains(name));
  root.className = String(snapshot.htmlClass ?? '');
  root.setAttribute('data-theme', String(snapshot.dataTheme ?? 'light'));
  root.setAttribute('style', String(snapshot.htmlStyle ?? ''));
  body.className = [String(snapshot.bodyClass ?? ''), ...kept].join(' ').trim();
}

export function syncWindowCorners(rounded) {
  return quietly(invoke('set_window_corners', { rounded: Boolean(rounded) }));
}

const INTERACTIVE = 'button, a, input, select, textarea, [role="button"], [contenteditable="true"]';

function makeDragRegion(region) {
  if (!region || !hostHasWindows) return;
  region.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest(INTERACTIVE)) return;
    if (event.detail === 2) {
      quietly(windowCall('toggle_maximize'));
      return;
    }
    quietly(windowCall('start_dragging'));
  });
}

const GRIPS = [
  ['n', 'North', { top: '0', left: '10px', right: '10px', height: '6px' }, 'ns-resize'],
  ['s', 'South', { bottom: '0', left: '10px', right: '10px', height: '6px' }, 'ns-resize'],
  ['e', 'East', { right: '0', top: '10px', bottom: '10px', width: '6px' }, 'ew-resize'],
  ['w', 'West', { left: '0', top: '10px', bottom: '10px', width: '6px' }, 'ew-resize'],
  ['ne', 'NorthEast', { top: '0', right: '0', width: '12px', height: '12px' }, 'nesw-resize'],
  ['nw', 'NorthWest', { top: '0', left: '0', width: '12px', height: '12px' }, 'nwse-resize'],
  ['se', 'SouthEast', { bottom: '0', right: '0', width: '12px', height: '12px' }, 'nwse-resize'],
  ['sw', 'SouthWest', { bottom: '0', left: '0', width: '12px', height: '12px' }, 'nesw-resize'],
];

function makeResizeGrips() {
  if (document.querySelector('.resize-grip')) return;
  for (const [edge, direction, box, cursor] of GRIPS) {
    const grip = document.createElement('div');
    grip.className = `resize-grip resize-grip-${edge}`;
    grip.setAttribute('aria-hidden', 'true');
    Object.assign(grip.style, { position: 'fixed', zIndex: '5000', cursor, ...box });
    grip.addEventListener('mousedown', (event) => {
      event.preventDefault();
      quietly(windowCall('start_resize_dragging', { direction }));
    });
    document.body.append(grip);
  }
}

function bindWindowButtons() {
  const actions = { 'win-minimize': 'minimize', 'win-maximize': 'toggle_maximize', 'win-close': 'close' };
  for (const [id, operation] of Object.entries(actions)) {
    document.getElementById(id)?.addEventListener('click', () => quietly(windowCall(operation)));
  }
}

// The native frame comes back on some changes of the page's look; the backend takes it off again.
function watchFrame(onLookChange) {
  const observer = new MutationObserver(() => {
    quietly(invoke('suppress_window_border'));
    onLookChange?.();
  });
  observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'style'] });
}

function showDrawerTab(tab) {
  const friends = tab === 'friends';
  document.getElementById('drawer-friends')?.classList.toggle('hidden', !friends);
  document.getElementById('drawer-config')?.classList.toggle('hidden', friends);
  const title = document.getElementById('drawer-title');
  if (title) title.textContent = friends ? 'Друзья' : 'Конфигурация';
  if (!friends) document.getElementById('drawer-badge')?.classList.add('hidden');
}

// The main window's side of the side panel.
function mainWindowPanel() {
  const panel = { attached: true, wanted: false, docking: false, dockRequested: false, tab: 'config' };

  const showInlineDrawer = (on) => {
    document.getElementById('right-drawer')?.classList.toggle('hidden', !on);
    document.getElementById('right-drawer')?.classList.toggle('flex', on);
    document.body.classList.toggle('drawer-inline', on);
    const main = document.getElementById('launcher-main-window');
    if (main) for (const property of ['width', 'min-width', 'max-width']) main.style.removeProperty(property);
    quietly(invoke('suppress_window_border'));
  };

  const isMaximized = () => windowCall('is_maximized').then((value) => value === true, () => false);

  const createSidePanel = creatingOnce(async (tab) => {
    const [size, scale] = await Promise.all([
      windowCall('outer_size').catch(() => null),
      windowCall('scale_factor').catch(() => 1),
    ]);
    const query = new URLSearchParams(location.search);
    query.set('panel', 'side');
    query.set('tab', tab);
    await withDeadline(windowCall('create', {
      label: 'side',
      url: `${location.pathname}?${query}`,
      title: tab === 'friends' ? 'Друзья' : 'Конфигурация',
      width: 320,
      height: sidePanelHeight(size?.height, scale),
      minWidth: 300,
      minHeight: 420,
      decorations: false,
      transparent: true,
      shadow: true,
      resizable: true,
      visible: false,
    }), CREATE_WAIT_MS);
    setTimeout(() => quietly(emit('launcher-theme', themeSnapshot())), THEME_RESEND_MS);
  });

  const ensureSidePanel = async (tab) => {
    panel.tab = tab;
    if (await windowExists('side')) {
      quietly(emit('side-tab', tab));
      quietly(emit('launcher-theme', themeSnapshot()));
      return;
    }
    await createSidePanel(tab);
  };

  const dockSidePanel = async () => {
    if (!panel.wanted || !panel.attached || panel.docking) return;
    panel.docking = true;
    try {
      if (!(await windowExists('side'))) return;
      if (await isMaximized()) {
        await quietly(windowCall('hide', { label: 'side' }));
        showInlineDrawer(true);
        showDrawerTab(panel.tab);
        return;
      }
      showInlineDrawer(false);
      const [position, size, scale, panelSize] = await Promise.all([
        windowCall('outer_position'),
        windowCall('outer_size'),
        windowCall('scale_factor').catch(() => 1),
        windowCall('outer_size', { label: 'side' }),
      ]);
      const bounds = dockedPanelBounds({ ...position, ...size }, panelSize.width, Number(scale));
      await windowCall('set_position', { label: 'side', x: bounds.x, y: bounds.y });
      await windowCall('set_size', { label: 'side', width: bounds.width, height: bounds.height });
      await quietly(windowCall('show', { label: 'side' }));
    } catch {
      // A window that went away or will not move: the next report docks it again.
    } finally {
      panel.docking = false;
    }
  };

  const requestDock = () => {
    if (!panel.attached || panel.dockRequested) return;
    panel.dockRequested = true;
    requestAnimationFrame(() => {
      panel.dockRequested = false;
      dockSidePanel();
    });
  };

  const openSidePanel = async (tab) => {
    panel.tab = tab;
    if (!hostHasWindows || (await isMaximized())) {
      if (hostHasWindows) await quietly(windowCall('hide', { label: 'side' }));
      panel.wanted = true;
      showInlineDrawer(true);
      showDrawerTab(tab);
      return;
    }
    panel.attached = true;
    panel.wanted = true;
    await ensureSidePanel(tab);
    await dockSidePanel();
    await quietly(windowCall('show', { label: 'side' }));
    await quietly(windowCall('set_focus', { label: 'side' }));
  };

  const openRightDrawer = async (tab = 'config') => {
    panel.tab = tab;
    try {
      await openSidePanel(tab);
      if (document.body.classList.contains('drawer-inline')) showDrawerTab(tab);
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  const closeRightDrawer = async () => {
    document.getElementById('right-drawer')?.classList.add('hidden');
    panel.wanted = false;
    if (hostHasWindows) await quietly(windowCall('hide', { label: 'side' }));
    showInlineDrawer(false);
  };

  const flipAttached = () => {
    panel.attached = !panel.attached;
    if (panel.attached) dockSidePanel();
  };

  const toggleDetachDrawer = () => {
    flipAttached();
    showToast(panel.attached ? 'Окно прикреплено' : 'Окно откреплено', 'info');
  };

  if (hostHasWindows) {
    listen('side-attach-toggle', flipAttached);
    listen('window-destroyed', (report) => {
      if (report?.label === 'side') showInlineDrawer(false);
    });
    for (const name of ['window-moved', 'window-resized']) {
      listen(name, (report) => {
        if (report?.label === 'main') requestDock();
      });
    }
  }
  // The panel's window and page come with its first opening, not at start-up: each costs the
  // shared web process a second copy of the page and its start-up calls.
  return { openRightDrawer, closeRightDrawer, toggleDetachDrawer };
}

// The side panel window's own page.
function sidePanelPage(initialTab) {
  let tab = initialTab || 'config';
  const body = document.body;
  body.classList.add('panel-side');
  document.getElementById('launcher-main-window')?.classList.add('hidden');
  const drawer = document.getElementById('right-drawer');
  drawer?.classList.remove('hidden');
  drawer?.classList.add('flex');

  const openRightDrawer = (next = 'config') => {
    tab = next;
    showDrawerTab(next);
    if (next === 'friends') shellHooks.reloadFriends();
  };
  const closeRightDrawer = () => {
    drawer?.classList.add('hidden');
    return quietly(windowCall('close'));
  };
  const toggleDetachDrawer = () => quietly(emit('side-attach-toggle', null));

  listen('side-tab', (next) => openRightDrawer(typeof next === 'string' && next ? next : tab));
  listen('launcher-theme', applyThemeSnapshot);
  openRightDrawer(tab);
  return { openRightDrawer, closeRightDrawer, toggleDetachDrawer };
}

// The main window's toasts go to the toast window, which shows them even while the main window
// is hidden; any failure on the way falls back to the toast inside the page.
function toastWindow() {
  const createToastWindow = creatingOnce(() => withDeadline(windowCall('create', {
      label: 'toast',
      url: '/toast.html',
      title: 'Orvanix',
      width: 360,
      height: 118,
      decorations: false,
      transparent: true,
      shadow: false,
      resizable: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      // It shows while the player types elsewhere: it never takes the focus from them.
      focus: false,
      focusable: false,
      visible: false,
    }), CREATE_WAIT_MS));

  const ensureToastWindow = async () => {
    if (!(await windowExists('toast'))) await createToastWindow();
  };

  const placeToastWindow = async () => {
    const monitor = await windowCall('primary_monitor', { label: 'toast' });
    const bounds = toastWindowBounds(monitor);
    if (bounds) {
      await windowCall('set_size', { label: 'toast', width: bounds.width, height: bounds.height });
      await windowCall('set_position', { label: 'toast', x: bounds.x, y: bounds.y });
    }
    await windowCall('show', { label: 'toast' });
  };

  return async (message, kind) => {
    try {
      await ensureToastWindow();
      await placeToastWindow();
      const root = document.documentElement;
      const toast = {
        message,
        kind,
        theme: themeSnapshot(),
        accent: getComputedStyle(root).getPropertyValue('--accent-color').trim(),
        dark: root.classList.contains('dark'),
        language: root.lang,
      };
      await emit('os-toast', toast);
      // A window created just now may not listen yet.
      setTimeout(() => quietly(emit('os-toast', toast)), TOAST_RESEND_MS);
    } catch {
      showInPageToast(message, kind);
    }
  };
}

// Outside pages open in the system browser only, never inside a launcher window.
async function openOutside(url) {
  try {
    await invoke('open_external_url', { url });
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

export const openSiteHome = () => openOutside(buildSettings.siteHomePage);

function bindOutsideLinks() {
  for (const link of document.querySelectorAll('a[data-outside]')) {
    const url = buildSettings[link.dataset.outside];
    link.href = url;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openOutside(url);
    });
  }
}

const OWN_MENUS = ['#servers-list', '.server-row', '#server-context-menu', '#friend-list', '.friend-row',
  '#friend-context-menu', '#style-popover', '#lang-popover', '#profile-menu'].join(', ');

async function readClipboardText() {
  try {
    return (await navigator.clipboard.readText()) ?? '';
  } catch {
    return '';
  }
}

function setUpContextMenu() {
  const menu = document.getElementById('app-context-menu');
  if (!menu) return;
  const hide = () => menu.classList.add('hidden');
  document.addEventListener('click', hide);
  document.addEventListener('contextmenu', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(OWN_MENUS)) return;
    event.preventDefault();
    const editable = target?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
    const items = [['Назад', () => history.back()]];
    if (shellHooks.reloadGameSettings) items.push(['Обновить', () => shellHooks.reloadGameSettings()]);
    if (editable) {
      const edit = (command) => () => {
        editable.focus();
        document.execCommand(command);
      };
      items.push(
        ['Вырезать', edit('cut')],
        ['Копировать', edit('copy')],
        ['Вставить', edit('paste')],
        ['Вставить как обычный текст', async () => {
          const text = await readClipboardText();
          editable.focus();
          document.execCommand('insertText', false, text);
        }],
        ['Выделить всё', edit('selectAll')],
      );
    }
    items.push(['Открыть наш сайт', () => (shellHooks.openOfficialSite ?? openSiteHome)()]);
    menu.replaceChildren(...items.map(([label, act]) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitem');
      item.className = 'context-menu-item';
      item.textContent = label;
      item.addEventListener('click', (click) => {
        click.stopPropagation();
        hide();
        act();
      });
      return item;
    }));
    const place = contextMenuPosition({ x: event.clientX, y: event.clientY },
      { width: window.innerWidth, height: window.innerHeight });
    Object.assign(menu.style, { position: 'fixed', left: `${place.left}px`, top: `${place.top}px`, minWidth: '190px' });
    menu.classList.remove('hidden');
  });
}

function bindDrawerButtons(drawer) {
  for (const button of document.querySelectorAll('[data-drawer-tab]')) {
    button.addEventListener('click', () => drawer.openRightDrawer(button.dataset.drawerTab));
  }
  document.getElementById('drawer-close')?.addEventListener('click', () => drawer.closeRightDrawer());
  document.getElementById('drawer-detach')?.addEventListener('click', () => drawer.toggleDetachDrawer());
}

// Step 1 of each page's start: the keyboard guard first, then the window it lives in.
// Answers the drawer entry points of this window.
// This window's drawer: the docked panel's entry points in the main window, the panel's own in the panel.
let drawer = null;

export const openRightDrawer = (tab) => drawer?.openRightDrawer(tab);

export function setUpWindowShell({ role, tab }) {
  const isMain = role === 'main';
  setUpKeyboardGuard(isMain);
  if (isMain) {
    setToastSink(hostHasWindows ? toastWindow() : showInPageToast);
    syncWindowCorners(!document.body.classList.contains('sharp-corners'));
    const main = document.getElementById('launcher-main-window');
    if (main) for (const property of ['flex', 'width', 'min-width', 'max-width']) main.style.removeProperty(property);
    makeDragRegion(document.querySelector('#launcher-main-window > header'));
    let themeTimer = null;
    watchFrame(() => {
      clearTimeout(themeTimer);
      themeTimer = setTimeout(() => quietly(emit('launcher-theme', themeSnapshot())), THEME_DEBOUNCE_MS);
    });
    quietly(emit('launcher-theme', themeSnapshot()));
    drawer = mainWindowPanel();
  } else {
    setToastSink(showInPageToast);
    makeDragRegion(document.getElementById('drawer-header'));
    watchFrame(null);
    drawer = sidePanelPage(tab);
  }
  if (hostHasWindows) makeResizeGrips();
  bindWindowButtons();
  bindDrawerButtons(drawer);
  setUpContextMenu();
  bindOutsideLinks();
  return drawer;
}
