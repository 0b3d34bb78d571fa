// stats.js: the statistics of the main window: the home cards and their fold button, the
// "Игровая статистика" dialog, the stats page's rank card and figures, and the "Кэш и
// хранилище" rows with the storage dialog that clears or reveals folders.
import { invoke } from './bridge.js';
import { inPageLanguage } from './dictionary.js';
import { errorText, notify } from './notify.js';
import { closeModal, openModal, pageHooks, switchMainPage } from './page_frame.js';
import { favouriteMap, formatHours, formatSize, rankProgress, storageRows, visitedServerCount } from './stat_rules.js';
import { gameFolder, pageState } from './page_state.js';
import { byId } from './dom.js';

const OPEN_KEY = 'orv.statsOpen';
const MAP_PLAYS_KEY = 'orv.mapPlays';
const NOT_INSTALLED = 'Клиент CS 1.6 ещё не установлен';
const CLEARED = 'Кэш очищен';

const DIALOGS = {
  cache: { title: 'Кэш серверов', path: 'cstrike_downloads' },
  shots: { title: 'Скриншоты и демки', path: 'cstrike_downloads/screenshots' },
};

let usage = null;  // the last measurement

const isShotsTitle = (title) => title.includes('Скрин') || title.includes('дем');
const isCacheTitle = (title) => title.includes('Кэш');

function setText(target, text) {
  const element = typeof target === 'string' ? byId(target) : target;
  if (element) element.textContent = text;
}

function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function boldPart(label, value) {
  const part = document.createElement('span');
  const strong = document.createElement('strong');
  strong.textContent = value;
  part.append(label, strong);
  return part;
}

export async function refreshRank() {
  let rank;
  try {
    rank = await invoke('rank_state');
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  const card = document.querySelector('.stats-rank-card');
  const number = card?.querySelector('.stats-rank-number');
  if (number) {
    number.textContent = String(rank?.rank ?? '—');
    number.style.color = /^#[0-9a-fA-F]{6}$/.test(rank?.color ?? '') ? rank.color : '';
  }
  if (typeof rank?.name === 'string' && rank.name) setText(card?.querySelector('.stats-rank-label'), rank.name);
  const total = formatHours(rank?.totalHours);
  for (const id of ['stats-played', 'home-played', 'home-stat-hours']) setText(id, total);
  setText('home-stat-week', formatHours(rank?.weekHours ?? 0));
  setText('home-stat-map', favouriteMap(readStored(MAP_PLAYS_KEY)));
  const { hoursLeft, percent } = rankProgress(rank);
  setText(card?.querySelector('.stats-rank-left'), formatHours(hoursLeft));
  card?.querySelector('.stats-rank-foot')?.replaceChildren(
    boldPart('Наиграно: ', total), ' · ', boldPart('До ранга: ', formatHours(hoursLeft)));
  const fill = card?.querySelector('.stats-progress-fill');
  if (fill) fill.style.width = `${percent}%`;
}

export async function refreshVisitCounts() {
  const none = () => [];
  const [mods, launcherHistory, gameHistory] = await Promise.all([
    invoke('installed_mods').catch(none),
    invoke('servers', { listName: 'history' }).catch(none),
    gameFolder() ? invoke('list_game_history', { path: gameFolder() }).catch(none) : [],
  ]);
  const servers = String(visitedServerCount(launcherHistory, gameHistory));
  setText('stats-servers', servers);
  setText('home-stat-servers', servers);
  const installed = Array.isArray(mods) ? mods.length : 0;
  setText('stats-mod-count', String(installed));
  setText('home-installed-count', `Установлено: ${installed}`);
}

function paintStorage() {
  const rows = storageRows(usage);
  document.querySelectorAll('.stats-storage-row').forEach((element, index) => {
    const row = rows[index];
    if (!row) return;
    setText(element.querySelector('.storage-row-size'), row.figure);
    if (index === 1) setText(element.querySelector('.storage-row-sub'), row.subtitle);
    const fill = element.querySelector('.storage-row-fill');
    if (fill) fill.style.width = `${row.bar}%`;
  });
  setText('home-cache-size', rows[0].figure);
  setText('home-shots-size', rows[1].figure);
}

export async function refreshStorage() {
  if (!pageState.preferences) return;
  try {
    usage = await invoke('measure_storage', { path: gameFolder() });
  } catch {
    return;
  }
  paintStorage();
}

function folderLine(text, ...buttons) {
  const line = document.createElement('div');
  line.className = 'storage-folder-line';
  const label = document.createElement('span');
  label.textContent = text;
  line.append(label, ...buttons);
  return line;
}

function actionButton(text, className, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = text;
  button.addEventListener('click', action);
  return button;
}

async function clearOneFolder(name) {
  try {
    await invoke('clear_cache_folder', { path: gameFolder(), name });
  } catch (error) {
    notify(errorText(error), 'error');
  }
  await refreshStorage();
  fillFolderList(byId('storage-modal-title')?.textContent ?? '');
}

async function revealFolder(kind) {
  try {
    await invoke('reveal_folder', { kind });
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

function fillFolderList(title) {
  const list = byId('storage-folder-list');
  if (!list) return;
  if (isShotsTitle(title)) {
    setText('storage-modal-path', 'cstrike_downloads/screenshots · cstrike_downloads/demos');
    const shots = storageRows(usage ?? {})[1];
    list.replaceChildren(
      folderLine(`Данные: ${shots.figure} · ${shots.subtitle}`),
      actionButton('Открыть папку скриншотов', 'btn btn-sm', () => revealFolder('screenshots')),
      actionButton('Открыть папку демок', 'btn btn-sm', () => revealFolder('demos')),
    );
    return;
  }
  if (!isCacheTitle(title)) return;
  setText('storage-modal-path', 'cstrike_downloads');
  const folders = Array.isArray(usage?.cacheFolders) ? usage.cacheFolders : [];
  if (!folders.length) {
    list.replaceChildren(folderLine('Папка кэша пуста'));
    return;
  }
  list.replaceChildren(...folders.map((folder) => folderLine(
    `${String(folder?.name ?? '')} · ${formatSize(folder?.bytes)}`,
    actionButton('Очистить', 'btn btn-xs btn-error', () => clearOneFolder(String(folder?.name ?? ''))),
  )));
}

export function openStorageModal(title, detail, path) {
  setText('storage-modal-title', title);
  setText('storage-modal-desc', `Данные: ${detail}. Расположение: ${path}.`);
  openModal('storage-modal');
  fillFolderList(title);
}

// Opened from a row or a home card: the detail is the size measured last.
function openStorageFor(kind) {
  const dialog = DIALOGS[kind];
  const figure = usage ? storageRows(usage)[kind === 'cache' ? 0 : 1].figure : '—';
  openStorageModal(dialog.title, figure, dialog.path);
}

export async function clearCacheAction() {
  const title = byId('storage-modal-title')?.textContent ?? '';
  const path = gameFolder();
  try {
    if (isShotsTitle(title)) {
      await invoke('clear_cache_folder', { path, name: 'screenshots' });
      await invoke('clear_cache_folder', { path, name: 'demos' });
    } else if (isCacheTitle(title)) {
      const folders = Array.isArray(usage?.cacheFolders) ? usage.cacheFolders : [];
      await Promise.all(folders.map((folder) => invoke('clear_cache_folder', { path, name: String(folder?.name ?? '') })));
    } else {
      return;
    }
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  notify(CLEARED, 'success');
  await refreshStorage();
  fillFolderList(title);
}

export async function openFolderAction() {
  if (!gameFolder()) {
    notify(NOT_INSTALLED, 'error');
    return;
  }
  const title = byId('storage-modal-title')?.textContent ?? '';
  if (isShotsTitle(title)) await revealFolder('screenshots');
  else if (isCacheTitle(title)) await revealFolder('cache');
}

export async function statsClearAllConfirm() {
  if (!window.confirm(inPageLanguage('Очистить кэш загрузок и скриншоты? Резервная копия оригиналов останется.'))) return;
  try {
    await invoke('wipe_downloads');
    if (gameFolder()) await invoke('wipe_screenshots', { path: gameFolder() });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  await refreshStorage();
  notify(CLEARED, 'success');
}

export function openStatsModal() {
  refreshRank();
  refreshVisitCounts();
  openModal('stats-modal');
}

function paintToggle(open) {
  const toggle = byId('home-stats-toggle');
  if (!toggle) return;
  const tooltip = open ? 'Свернуть статистику' : 'Развернуть статистику';
  toggle.classList.toggle('stats-toggle-open', open);
  toggle.setAttribute('aria-expanded', String(open));
  toggle.setAttribute('aria-label', tooltip);
  toggle.dataset.tooltip = tooltip;
}

function toggleHomeStats() {
  const strip = byId('home-stats');
  if (!strip) return;
  const open = strip.dataset.open !== '1';
  strip.dataset.open = open ? '1' : '0';
  try {
    window.localStorage.setItem(OPEN_KEY, strip.dataset.open);
  } catch {
    // the strip still folds for this page
  }
  const home = !byId('home-content')?.classList.contains('hidden');
  strip.classList.toggle('hidden', !(home && open));
  paintToggle(open);
}

export function bindStatsHandlers() {
  const strip = byId('home-stats');
  if (strip) {
    strip.dataset.open = readStored(OPEN_KEY) === '1' ? '1' : '0';
    const home = !byId('home-content')?.classList.contains('hidden');
    strip.classList.toggle('hidden', !(home && strip.dataset.open === '1'));
    paintToggle(strip.dataset.open === '1');
  }
  byId('home-stats-toggle')?.addEventListener('click', toggleHomeStats);
  for (const trigger of document.querySelectorAll('[data-storage-card]')) {
    trigger.addEventListener('click', () => openStorageFor(trigger.dataset.storageCard));
  }
  byId('home-stats-card')?.addEventListener('click', openStatsModal);
  byId('home-mods-card')?.addEventListener('click', () => switchMainPage('mods', document.querySelector('[data-main-nav="mods"]')));
  byId('storage-clear')?.addEventListener('click', clearCacheAction);
  byId('storage-reveal')?.addEventListener('click', openFolderAction);
  byId('stats-clear-all')?.addEventListener('click', statsClearAllConfirm);
  byId('stats-modal')?.addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeModal('stats-modal');
  });
}

// Choosing the stats page reads the rank and the storage again; the visit counts stay as the
// last read left them.
pageHooks.refreshStatsCounters = () => {
  refreshRank();
  refreshStorage();
};
