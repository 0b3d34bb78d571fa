// style.js: the style controller: the light and dark base, the thirteen themes, the accent, the
// corner mode and the wallpaper, the style popover and the extra-styles dialog, and the start
// that applies the stored theme before the page shows. Tokens go through the style object,
// never through style text, so no value can reach the sheet as a rule of its own.
import { closeModal, openModal } from './page_frame.js';
import { showToast } from './notify.js';
import { DEFAULT_ACCENT, EXTRA_THEMES, THEMES, THEME_CLASSES, isThemeName } from './themes.js';
import { syncWindowCorners } from './window_shell.js';
import { byId } from './dom.js';

const STORED_THEME = 'orv.stylePreset';
const STORED_ACCENT = 'orv.styleAccent';
const WALLPAPER_LIMIT = 1024 * 1024;
const WALLPAPER_TYPES = ['image/png', 'image/webp'];
const MORE_STYLES = 'styles-more-modal';

const root = () => document.documentElement;

let customWallpaper = null;

function setTokens(element, tokens) {
  for (const [name, value] of Object.entries(tokens)) element.style.setProperty(name, value);
}

function setRadiusTokens(ui, card, button) {
  setTokens(root(), { '--ui-radius': ui, '--card-radius': card, '--btn-radius': button });
}

function markCards(name) {
  for (const card of document.querySelectorAll('[data-theme-card]')) {
    const current = card.dataset.themeCard === name;
    card.setAttribute('aria-pressed', String(current));
    card.classList.toggle('theme-card-active', current);
  }
}

function markSwatches(colour) {
  for (const swatch of document.querySelectorAll('[data-accent]')) {
    const current = swatch.dataset.accent.toLowerCase() === colour.toLowerCase();
    swatch.setAttribute('aria-pressed', String(current));
    swatch.classList.toggle('swatch-active', current);
  }
}

// Black, not a softer dark: on a mid-tone accent only black or white reaches 4.5:1.
const DARK_TEXT = '#000000';

// Relative luminance of a colour as the screen draws it, whatever way the colour is written.
function luminance(colour) {
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return 0;
  context.fillStyle = colour;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b] = [...context.getImageData(0, 0, 1, 1).data].map((byte) => {
    const value = byte / 255;
    return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// White or the dark text on the accent, whichever stands out more from it.
function textOnAccent(colour) {
  const light = luminance(colour);
  const onWhite = 1.05 / (light + 0.05);
  const onDark = (light + 0.05) / (luminance(DARK_TEXT) + 0.05);
  return onWhite >= onDark ? '#ffffff' : DARK_TEXT;
}

export function setAccent(colour) {
  const value = String(colour);
  const accent = { '--accent-color': value, '--accent-hover': value, '--accent': value, '--accent-content': textOnAccent(value) };
  setTokens(root(), { ...accent, '--accent-light': `color-mix(in srgb, ${value} 13%, transparent)` });
  // The body's values outweigh a theme's own accent, which its class sets on the body.
  setTokens(document.body, accent);
  markSwatches(value);
}

function setWallpaperOpacity(opacity) {
  const wallpaper = byId('launcher-wallpaper');
  if (wallpaper) wallpaper.style.opacity = String(opacity);
}

function setBase(dark) {
  root().classList.toggle('dark', dark);
  root().setAttribute('data-theme', dark ? 'dark' : 'light');
  byId('theme-icon-sun')?.classList.toggle('hidden', !dark);
  byId('theme-icon-moon')?.classList.toggle('hidden', dark);
}

function clearThemeClasses() {
  document.body.classList.remove(...THEME_CLASSES, 'sharp-corners');
}

function leaveTheme() {
  clearThemeClasses();
  // A square window left by "Острые" would sit under corners the shell is told are round.
  root().style.removeProperty('--window-radius');
  root().dataset.preset = 'classic';
  setRadiusTokens('12px', '11px', '9px');
  setAccent(DEFAULT_ACCENT);
  markCards('classic');
}

const systemPrefersDark = () => Boolean(window.matchMedia?.('(prefers-color-scheme: dark)').matches);

export function setThemeMode(mode) {
  leaveTheme();
  const dark = mode === 'dark' || (mode === 'system' && systemPrefersDark());
  setBase(dark);
  setWallpaperOpacity(dark ? 0.12 : 0.2);
  // Leaving "CS 1.6" rounds the page again: the native corners follow.
  syncWindowCorners(true);
}

export function toggleDarkMode() {
  setThemeMode(root().classList.contains('dark') ? 'light' : 'dark');
}

function applyTheme(name, { quiet, syncCorners }) {
  if (!quiet) writeStored(STORED_THEME, String(name));
  const themeName = isThemeName(name) ? name : 'classic';
  const theme = THEMES[themeName];
  clearThemeClasses();
  if (theme.bodyClass) document.body.classList.add(theme.bodyClass);
  const sharp = themeName === 'cs16';
  if (sharp) document.body.classList.add('sharp-corners');
  root().dataset.preset = themeName;
  if (sharp) setRadiusTokens('3px', '3px', '3px');
  else setRadiusTokens('12px', '11px', '9px');
  setAccent(theme.accent);
  const dark = theme.base === 'dark';
  setBase(dark);
  if (themeName === 'classic') setWallpaperOpacity(dark ? 0.12 : 0.2);
  else setWallpaperOpacity(0.08);
  markCards(themeName);
  if (syncCorners) syncWindowCorners(!sharp);
  closeMoreStyles();
  if (!quiet) showToast(theme.toast, 'success');
}

export function applyPresetStyle(name, quiet = false) {
  applyTheme(name, { quiet: Boolean(quiet), syncCorners: true });
}

export function setRadius(kind) {
  const sharp = kind === 'sharp';
  document.body.classList.toggle('sharp-corners', sharp);
  setTokens(root(), sharp
    ? { '--window-radius': '0px', '--ui-radius': '3px', '--card-radius': '3px', '--btn-radius': '3px' }
    : { '--window-radius': '16px', '--ui-radius': '13px', '--card-radius': '11px', '--btn-radius': '9px' });
  syncWindowCorners(!sharp);
}

function showWallpaper(address) {
  const wallpaper = byId('launcher-wallpaper');
  if (wallpaper) wallpaper.style.backgroundImage = `url("${address}")`;
}

function releaseCustomWallpaper() {
  if (customWallpaper) URL.revokeObjectURL(customWallpaper);
  customWallpaper = null;
}

// Quiet when the page itself falls back to a built-in wallpaper: the user changed nothing.
export function setWallpaper(kind, quiet = false) {
  releaseCustomWallpaper();
  showWallpaper(kind === 'classic' ? './cs16-fon.webp' : './cs2-fon.webp');
  if (!quiet) showToast('Обои лаунчера изменены', 'success');
}

export function uploadCustomWallpaper(event) {
  const file = event?.target?.files?.[0];
  if (!file) return;
  if (!WALLPAPER_TYPES.includes(file.type) || file.size > WALLPAPER_LIMIT) {
    showToast('Выберите PNG или WEBP размером до 1 МБ', 'error');
    return;
  }
  releaseCustomWallpaper();
  customWallpaper = URL.createObjectURL(file);
  showWallpaper(customWallpaper);
  showToast('Предпросмотр пользовательского фона обновлён', 'success');
}

export function resetLauncherStyle() {
  clearThemeClasses();
  for (const token of ['--accent-color', '--accent-hover', '--accent']) document.body.style.removeProperty(token);
  for (const token of ['--ui-radius', '--card-radius', '--btn-radius']) root().style.removeProperty(token);
  setThemeMode('light');
  setWallpaper('classic');
  showToast('Настройки стиля сброшены', 'success');
}

function makeThemeCard(name) {
  const theme = THEMES[name];
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'theme-card theme-card-extra';
  card.dataset.themeCard = name;
  const preview = document.createElement('span');
  preview.className = 'theme-card-preview';
  preview.style.backgroundColor = theme.preview;
  const icon = document.createElement('i');
  icon.className = 'fa-solid fa-window-maximize';
  icon.setAttribute('aria-hidden', 'true');
  icon.style.color = theme.accent;
  preview.append(icon);
  const label = document.createElement('span');
  label.className = 'theme-card-label';
  label.textContent = theme.label;
  card.append(preview, label);
  card.addEventListener('click', () => lookActions.applyPresetStyle(name));
  return card;
}

export function openMoreStyles() {
  const grid = byId('styles-more-grid');
  if (grid && !grid.childElementCount) grid.append(...EXTRA_THEMES.map(makeThemeCard));
  markCards(root().dataset.preset || 'classic');
  openModal(MORE_STYLES);
  grid?.querySelector('[data-theme-card]')?.focus();
}

export function closeMoreStyles() {
  const dialog = byId(MORE_STYLES);
  if (!dialog || dialog.classList.contains('hidden')) return;
  closeModal(MORE_STYLES);
  byId('styles-more-open')?.focus();
}

function readStored(key) {
  return window.localStorage.getItem(key);
}

function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage refused: the theme still applies, only the next start will not know it.
  }
}

// Before the page shows, in every window: the stored theme and accent, quietly. The shell
// synchronises the native corners itself once it is set up.
export function startLook() {
  if (!root().dataset.preset) root().dataset.preset = 'classic';
  try {
    const theme = readStored(STORED_THEME);
    if (isThemeName(theme)) applyTheme(theme, { quiet: true, syncCorners: false });
    const accent = readStored(STORED_ACCENT);
    if (accent && window.CSS?.supports('color', accent)) setAccent(accent);
  } catch {
    // Unreadable storage leaves the default look; the page shows all the same.
  }
  root().dataset.boot = 'visible';
  // For the front end's benchmark: when the page first showed.
  window.performance?.mark('data-boot');
}

// What four of the controls do. The presets part stands in front of them while a preset is
// applied; it imports this module, so it fills the table rather than being imported here.
export const lookActions = { applyPresetStyle, setAccent, setWallpaper, resetLauncherStyle };

export function setUpLook() {
  const on = (selector, handler) => {
    for (const element of document.querySelectorAll(selector)) element.addEventListener('click', () => handler(element));
  };
  on('[data-theme-mode]', (button) => setThemeMode(button.dataset.themeMode));
  on('[data-radius]', (button) => setRadius(button.dataset.radius));
  on('#style-popover [data-theme-card]', (button) => lookActions.applyPresetStyle(button.dataset.themeCard));
  on('[data-accent]', (button) => lookActions.setAccent(button.dataset.accent));
  on('[data-wallpaper]', (button) => lookActions.setWallpaper(button.dataset.wallpaper));
  on('#style-reset', () => lookActions.resetLauncherStyle());
  on('#styles-more-open', () => openMoreStyles());
  on('#styles-more-close', () => closeMoreStyles());
  on('#dark-mode-btn', () => toggleDarkMode());
  byId('wallpaper-file')?.addEventListener('change', (event) => uploadCustomWallpaper(event));
  byId(MORE_STYLES)?.addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeMoreStyles();
  });
  for (const swatch of document.querySelectorAll('[data-accent]')) {
    swatch.style.backgroundColor = swatch.dataset.accent;
  }
}
