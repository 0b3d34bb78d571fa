// page_frame.js: the frame every feature of the main page hangs in: the main pages, the header
// popovers, the floating tooltip and the dialogs' open and close.
import { popoverPosition, tooltipPosition } from './placement.js';

const MAIN_PAGES = {
  home: 'home-content',
  settings: 'settings-page',
  mods: 'mods-page',
  stats: 'stats-page',
  notices: 'notices-page',
  activity: 'activity-page',
};
export const POPOVERS = ['style-popover', 'profile-menu', 'lang-popover', 'notice-popover'];
const CONTEXT_MENUS = ['server-context-menu', 'friend-context-menu', 'app-context-menu'];

// What the feature parts do when their page is chosen. They import this module, so each fills
// its own entry.
export const pageHooks = {
  repaintCatalog: null,
  refreshStatsCounters: null,
  settingsShowTab: null,
};

function setShown(element, shown) {
  element?.classList.toggle('hidden', !shown);
}

export function switchMainPage(page, button) {
  for (const nav of document.querySelectorAll('[data-main-nav]')) {
    nav.classList.remove('nav-active');
    nav.removeAttribute('aria-current');
  }
  if (button) {
    button.classList.add('nav-active');
    button.setAttribute('aria-current', 'page');
  }
  const home = page === 'home';
  for (const [name, id] of Object.entries(MAIN_PAGES)) setShown(document.getElementById(id), name === page);
  const stats = document.getElementById('home-stats');
  setShown(stats, home && stats?.dataset.open === '1');
  setShown(document.getElementById('home-stats-toggle'), home);
  if (page === 'mods') pageHooks.repaintCatalog?.();
  if (page === 'stats') pageHooks.refreshStatsCounters?.();
  if (page === 'settings') pageHooks.settingsShowTab?.('general');
}

// The open dialogs, the last opened on top, each with what had the focus when it opened.
const openDialogs = [];

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusablesIn(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter((element) => !element.disabled && element.getClientRects().length > 0);
}

export function openModal(id) {
  const dialog = document.getElementById(id);
  if (!dialog) return;
  if (!openDialogs.some((open) => open.dialog === dialog)) openDialogs.push({ dialog, opener: document.activeElement });
  dialog.classList.remove('hidden');
  dialog.classList.add('flex');
  if (!dialog.contains(document.activeElement)) focusablesIn(dialog)[0]?.focus();
}

export function closeModal(id) {
  const dialog = document.getElementById(id);
  if (!dialog) return;
  dialog.classList.add('hidden');
  dialog.classList.remove('flex');
  const index = openDialogs.findIndex((open) => open.dialog === dialog);
  if (index < 0) return;
  const [{ opener }] = openDialogs.splice(index, 1);
  // Back to what opened it, when that still shows; a dialog that opened another leaves the focus there.
  if (dialog.contains(document.activeElement) || document.activeElement === document.body) {
    if (opener?.isConnected && opener.getClientRects().length > 0) opener.focus();
  }
}

// Tab and Shift+Tab go round the top dialog's controls and never reach the page behind it.
function keepTabInside(event) {
  const top = openDialogs.at(-1)?.dialog;
  if (event.key !== 'Tab' || !top) return;
  const controls = focusablesIn(top);
  event.preventDefault();
  if (!controls.length) return;
  const at = controls.indexOf(document.activeElement);
  const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : (at < 0 || at === controls.length - 1 ? 0 : at + 1);
  controls[next].focus();
}

function triggerOf(id) {
  return document.querySelector(`[data-popover="${id}"]`);
}

// Inside a panel with overflow hidden a popover would be cut off: they all live at body level.
function moveToBody(popover) {
  if (popover && popover.parentElement !== document.body) document.body.append(popover);
}

function hidePopover(id) {
  document.getElementById(id)?.classList.add('hidden');
  triggerOf(id)?.setAttribute('aria-expanded', 'false');
}

export function togglePopover(id, event) {
  const popover = document.getElementById(id);
  if (!popover) return;
  for (const other of POPOVERS) moveToBody(document.getElementById(other));
  const fromEvent = event?.currentTarget instanceof Element ? event.currentTarget : null;
  const trigger = fromEvent?.matches(`[data-popover="${id}"]`) ? fromEvent : triggerOf(id);
  for (const other of POPOVERS) if (other !== id) hidePopover(other);
  if (!popover.classList.contains('hidden')) {
    hidePopover(id);
    return;
  }
  Object.assign(popover.style, {
    position: 'fixed',
    zIndex: id === 'style-popover' ? '7000' : '7001',
    visibility: 'hidden',
    left: '0px',
    top: '0px',
  });
  popover.classList.remove('hidden');
  const measured = popover.getBoundingClientRect();
  const size = {
    width: measured.width || (id === 'style-popover' ? 290 : 176),
    height: measured.height || 260,
  };
  const view = { width: window.innerWidth, height: window.innerHeight };
  const { left, top } = popoverPosition(trigger?.getBoundingClientRect() ?? null, size, view);
  Object.assign(popover.style, { left: `${left}px`, top: `${top}px`, visibility: 'visible' });
  trigger?.setAttribute('aria-expanded', 'true');
  // Opened from the keyboard (a click with no pointer behind it): the keys go on inside it.
  if (event?.detail === 0) popover.querySelector('button, input, [tabindex]')?.focus();
}

// Escape: every popover and context menu goes, the top dialog closes, and the focus returns to
// the trigger of the popover it was in or to what opened the dialog.
function closeEverything() {
  const open = POPOVERS.find((id) => !document.getElementById(id)?.classList.contains('hidden'));
  for (const id of POPOVERS) hidePopover(id);
  for (const id of CONTEXT_MENUS) document.getElementById(id)?.classList.add('hidden');
  const top = openDialogs.at(-1)?.dialog;
  if (top) closeModal(top.id);
  if (open) triggerOf(open)?.focus();
}

function setUpPopovers() {
  for (const id of POPOVERS) moveToBody(document.getElementById(id));
  for (const trigger of document.querySelectorAll('[data-popover]')) {
    trigger.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      togglePopover(trigger.dataset.popover, event);
      if (trigger.id === 'header-bell') window.dispatchEvent(new CustomEvent('launcher-notices'));
    });
  }
  document.addEventListener('pointerdown', (event) => {
    for (const id of POPOVERS) {
      const popover = document.getElementById(id);
      if (!popover || popover.classList.contains('hidden')) continue;
      if (popover.contains(event.target) || triggerOf(id)?.contains(event.target)) continue;
      hidePopover(id);
    }
    for (const id of ['server-context-menu', 'friend-context-menu']) {
      const menu = document.getElementById(id);
      if (menu && !menu.contains(event.target)) menu.classList.add('hidden');
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeEverything();
    keepTabInside(event);
  });
}

// A title becomes the page's own tooltip; the browser's would show beside it.
function adoptTitle(element) {
  const text = element.getAttribute('title').trim();
  element.removeAttribute('title');
  if (!text) return;
  element.dataset.tooltip = text;
  // The title was an icon-only control's only name.
  if (!element.hasAttribute('aria-label') && !element.textContent.trim()) {
    element.setAttribute('aria-label', text);
  }
}

// One tooltip element for the whole page. It shows its trigger's current text, and a click hides
// it: what the click opens or changes is drawn without the old tooltip over it.
function setUpTooltips() {
  for (const element of document.querySelectorAll('[title]')) adoptTitle(element);
  const tooltip = document.createElement('div');
  tooltip.id = 'launcher-tooltip';
  tooltip.setAttribute('role', 'tooltip');
  tooltip.className = 'launcher-tooltip hidden';
  document.body.append(tooltip);
  let owner = null;
  const hide = () => {
    owner = null;
    tooltip.classList.add('hidden');
  };
  const show = (target) => {
    const element = target instanceof Element ? target.closest('[data-tooltip], [title]') : null;
    // Inserted with its title already set: no attribute change told the observer.
    if (element?.hasAttribute('title')) adoptTitle(element);
    const text = element?.dataset.tooltip ?? '';
    if (!text.trim()) {
      if (element === owner) hide();
      return;
    }
    owner = element;
    tooltip.textContent = text;
    tooltip.style.width = '';
    tooltip.classList.remove('hidden');
    const measured = tooltip.getBoundingClientRect();
    const view = { width: window.innerWidth, height: window.innerHeight };
    const place = tooltipPosition(element.getBoundingClientRect(), measured, view);
    Object.assign(tooltip.style, { left: `${place.left}px`, top: `${place.top}px`, width: `${place.width}px` });
  };
  // Titles and tooltips that scripts set later.
  new MutationObserver((records) => {
    for (const { target } of records) {
      if (target.hasAttribute('title')) adoptTitle(target);
      if (target === owner) show(owner);
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['title', 'data-tooltip'] });
  document.addEventListener('pointerover', (event) => show(event.target));
  document.addEventListener('focusin', (event) => show(event.target));
  document.addEventListener('pointerout', (event) => {
    if (owner && !owner.contains(event.relatedTarget)) hide();
  });
  document.addEventListener('click', hide, true);
  document.addEventListener('focusout', hide);
  document.addEventListener('scroll', hide, true);
  window.addEventListener('resize', hide);
}

function setUpPageLinks() {
  for (const nav of document.querySelectorAll('[data-main-nav]')) {
    nav.addEventListener('click', () => switchMainPage(nav.dataset.mainNav, nav));
  }
  for (const link of document.querySelectorAll('[data-main-page]')) {
    link.addEventListener('click', () => {
      for (const id of POPOVERS) hidePopover(id);
      const page = link.dataset.mainPage;
      switchMainPage(page, document.querySelector(`[data-main-nav="${page}"]`));
    });
  }
  for (const close of document.querySelectorAll('[data-close-modal]')) {
    close.addEventListener('click', () => closeModal(close.dataset.closeModal));
  }
  const taskBar = document.getElementById('loading-bar-container');
  taskBar?.addEventListener('click', () => switchMainPage('activity'));
  taskBar?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    switchMainPage('activity');
  });
}

// The page's inline parts: before the start-up sequence.
export function setUpPageFrame() {
  setUpTooltips();
  setUpPopovers();
  setUpPageLinks();
}
