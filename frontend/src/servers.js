// servers.js: the server browser of the home view: its four tabs, the loads behind them, the
// probes of what shows, the table, its context menu, the information dialog and the random
// server. Rows are data (server_view.js); every outside text goes in as text, and handlers find
// their row by its id, never by a text of it.
import { invoke } from './bridge.js';
import { buildSettings } from './build_settings.js';
import { englishFor } from './dictionary.js';
import { connectToIp, launchHooks, startGame } from './launch.js';
import { byId, element, ownText } from './dom.js';
import { errorText, notify } from './notify.js';
import { closeModal, openModal } from './page_frame.js';
import { contextMenuPosition } from './placement.js';
import { readGameFolder } from './page_state.js';
import {
  applyProbeResult, buildServerRow, directoryEntry, directoryMaps, freshProbe, isDown, mergedHistory,
  numberedSources, pingLevel, pingText, playTimeText, probeCacheEntry, readLanHidden, sortByChoice, sortByHeader,
  visibleServerView, PROBE_FRESH_MS,
} from './server_view.js';

const DIRECTORY_FRESH_MS = 120000;
const PROBE_BATCH = 6;
const SCROLL_PAUSE_MS = 180;
const LAN_HIDDEN_KEY = 'lan-hidden';
const MASTER_FAILURE = /мастер|master|timed out|не ответил/i;

const state = {
  activeTab: 'internet',
  source: [],
  sourceTab: null,
  counts: {},
  sort: { on: false, key: 'ping', dir: null },
  contextRow: null,
  infoRow: null,
  favorites: new Set(),
  probing: new Set(),
  probes: new Map(),
  directory: { featured: new Map(), all: new Map(), at: 0 },
  // Each load takes the next number; only the latest one paints.
  loadNumber: 0,
  focusRowId: null,
  scrollTimer: null,
};

const lower = (text) => String(text).toLowerCase();

// A small mark whose tooltip is its only name.
function withTooltip(node, text) {
  if (text) {
    ownText(node);
    node.dataset.tooltip = text;
    node.setAttribute('role', 'img');
    node.setAttribute('aria-label', text);
  }
  return node;
}

async function refreshDirectory(now) {
  const { directory } = state;
  if (now - directory.at < DIRECTORY_FRESH_MS && (directory.featured.size || directory.all.size)) return;
  let answer = null;
  try {
    answer = await invoke('public_call', { path: '/api/v1/servers/directory' });
  } catch {
    // An unreachable directory only leaves the rows undecorated; it is asked again next load.
  }
  Object.assign(directory, directoryMaps(answer), { at: now });
}

async function favoriteSet(path) {
  if (!path) return new Set();
  try {
    const entries = await invoke('servers', { listName: 'favorite', path });
    return new Set(entries.map((entry) => lower(entry.address)));
  } catch {
    return new Set();
  }
}

async function gameHistory(path) {
  if (!path) return [];
  try {
    return await invoke('list_game_history', { path });
  } catch {
    return [];
  }
}

async function tabSources(tab, path) {
  const addresses = (list) => list.map((address) => ({ address }));
  if (tab === 'internet') {
    return addresses(await invoke('master_servers', { master: buildSettings.masterServer, list: 'search' }));
  }
  if (tab === 'favorites') return path ? invoke('servers', { listName: 'favorite', path }) : [];
  if (tab === 'history') {
    const launcher = await invoke('servers', { listName: 'history' }).catch(() => []);
    return mergedHistory(await gameHistory(path), launcher);
  }
  const hidden = readLanHidden(window.localStorage.getItem(LAN_HIDDEN_KEY));
  return addresses((await invoke('lan_servers')).filter((address) => !hidden.has(lower(address))));
}

function rowsOf(tab, sources) {
  const now = Date.now();
  return numberedSources(sources).map((source) => buildServerRow(source, tab,
    directoryEntry(state.directory, source.address), freshProbe(state.probes, source.address, now), state.favorites));
}

function showMasterUnavailable() {
  const status = byId('launcher-status');
  if (!status) return;
  const ready = 'Готов к запуску';
  if (![ready, englishFor(ready)].includes(status.textContent.trim())) return;
  status.textContent = 'Мастер недоступен';
}

// A load that failed with nothing shown yet: the table says so and holds the retry.
function showListUnavailable() {
  const list = byId('servers-list');
  if (!list || state.source.length) return;
  const box = ownText(element('div', 'srv-empty srv-unavailable'));
  box.setAttribute('role', 'listitem');
  const retry = element('button', 'btn btn-sm srv-retry', 'Повторить');
  retry.type = 'button';
  retry.addEventListener('click', () => loadServerTab());
  box.append(element('p', '', 'Не удалось загрузить список серверов: мастер-сервер не отвечает.'), retry);
  list.replaceChildren(box);
}

export async function loadServerTab() {
  const tab = state.activeTab;
  const number = ++state.loadNumber;
  const isLatest = () => number === state.loadNumber;
  try {
    const path = await readGameFolder();
    const [, favorites, history] = await Promise.all([
      refreshDirectory(Date.now()), favoriteSet(path), path ? gameHistory(path) : null,
    ]);
    if (!isLatest()) return;
    state.favorites = favorites;
    state.counts.favorites = favorites.size;
    if (history) state.counts.history = history.length;
    updateServerTabCounts();
    const sources = await tabSources(tab, path);
    if (!isLatest()) return;
    const rows = rowsOf(tab, sources);
    if ((tab === 'internet' || tab === 'lan') && rows.length === 0 && state.sourceTab === tab) {
      probeServerRows(renderView().slice(0, PROBE_BATCH));
      return;
    }
    state.source = rows;
    state.sourceTab = tab;
    state.counts[tab] = rows.length;
    state.counts.favorites = favorites.size;
    const view = renderView();
    updateServerTabCounts();
    probeServerRows(view.slice(0, PROBE_BATCH));
  } catch (error) {
    if (!isLatest()) return;
    const text = errorText(error);
    if (MASTER_FAILURE.test(text)) {
      showMasterUnavailable();
      showListUnavailable();
    } else {
      notify(text, 'error');
    }
  }
}

// Rows whose probe is missing or old and not under way, at most six a call.
export async function probeServerRows(rows) {
  const now = Date.now();
  const chosen = [];
  for (const row of rows) {
    if (chosen.length === PROBE_BATCH) break;
    const key = lower(row.ip);
    if (state.probing.has(key) || chosen.some((other) => lower(other.ip) === key)) continue;
    const cached = state.probes.get(key);
    if (cached && now - cached.at < PROBE_FRESH_MS) continue;
    chosen.push(row);
  }
  if (chosen.length === 0) return;
  const keys = chosen.map((row) => lower(row.ip));
  for (const key of keys) state.probing.add(key);
  let answer = [];
  try {
    answer = await invoke('probe_server_info', { addresses: chosen.map((row) => row.ip) });
  } catch {
    // A failed call leaves every chosen row unanswered.
  } finally {
    for (const key of keys) state.probing.delete(key);
  }
  const results = new Map((Array.isArray(answer) ? answer : []).map((result) => [lower(result.address), result]));
  const at = Date.now();
  for (const key of keys) {
    state.probes.set(key, probeCacheEntry(results.get(key) ?? { online: false }, at));
  }
  for (const row of rows) {
    const key = lower(row.ip);
    if (results.has(key)) applyProbeResult(row, results.get(key));
    else if (keys.includes(key)) Object.assign(row, { probed: true, reachable: false, ping: 0 });
  }
  const list = byId('servers-list');
  const scroll = list?.scrollTop ?? 0;
  renderView();
  if (list) list.scrollTop = scroll;
  if (state.infoRow && rows.includes(state.infoRow)) fillServerInfo(state.infoRow);
}

export function visibleRows() {
  return visibleServerView(state.source, {
    search: byId('server-search')?.value ?? '',
    mod: byId('mod-filter')?.value || 'all',
  }, state.sort);
}

function renderView() {
  const view = visibleRows();
  renderServers(view);
  return view;
}

function statusDot(row) {
  const look = row.online === true ? 'on' : row.online === false ? 'off' : 'unknown';
  return withTooltip(element('span', `srv-dot srv-dot-${look}`), row.online === false ? 'Не в сети' : 'В сети');
}

function serverRowElement(row) {
  const item = element('div', 'server-row');
  item.dataset.ip = row.ip;
  item.dataset.rowId = String(row.id);
  item.setAttribute('role', 'listitem');
  if (isDown(row)) item.classList.add('server-row-down');

  const main = element('div', 'srv-cell srv-main');
  main.append(withTooltip(element('span', 'srv-flag', row.flag), row.flag === '🌐' ? '' : row.flag), statusDot(row));
  const texts = element('div', 'srv-texts');
  const name = element('div', 'srv-name');
  name.append(element('span', 'srv-name-text', row.name));
  if (row.favorite) name.append(withTooltip(element('i', 'fa-solid fa-star srv-star'), 'Ваш избранный сервер'));
  texts.append(name, element('div', 'srv-meta', [row.ip, row.mod, row.contact].filter(Boolean).join(' · ')));
  main.append(texts);

  const map = element('div', 'srv-cell srv-map');
  if (row.crowned) {
    const samples = Number.isFinite(Number(row.crownSamples)) ? Number(row.crownSamples) : 0;
    map.append(withTooltip(element('i', 'fa-solid fa-crown srv-crown'),
      `Самая популярная карта на данном сервере, ${samples} сыграно игр`));
  }
  map.append(element('span', '', row.map));

  const ping = element('div', 'srv-cell srv-ping');
  const bars = element('span', 'ping-bars');
  bars.dataset.level = String(pingLevel(row));
  bars.setAttribute('aria-hidden', 'true');
  bars.append(...[1, 2, 3, 4].map(() => element('i')));
  ping.append(bars, element('span', 'ping-text', pingText(row)));

  item.append(main, element('div', 'srv-cell srv-players', row.players), map, ping);
  return item;
}

// One row at a time takes the Tab stop (the arrows move between rows), and a row that had the
// focus keeps it across a new rendering.
function placeRowFocus(list, focusedId) {
  const items = [...list.querySelectorAll('.server-row')];
  const current = items.find((item) => item.dataset.rowId === state.focusRowId) ?? items[0];
  for (const item of items) {
    const stop = item === current ? 0 : -1;
    if (item.tabIndex !== stop || !item.hasAttribute('tabindex')) item.tabIndex = stop;
  }
  if (focusedId !== null && current?.dataset.rowId === focusedId) current.focus();
}

function moveRowFocus(list, from, key) {
  const items = [...list.querySelectorAll('.server-row')];
  const index = items.indexOf(from);
  const next = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: items.length - 1 }[key];
  if (next === undefined || !items[next]) return false;
  state.focusRowId = items[next].dataset.rowId;
  placeRowFocus(list, state.focusRowId);
  return true;
}

// A row's element is built again only when what it shows changed: a probe batch touches six
// rows of a list that may hold thousands.
const rowElements = new WeakMap();

function shownFields(row) {
  return JSON.stringify([row.id, row.flag, row.name, row.ip, row.mod, row.contact, row.players, row.map, row.ping,
    row.probed, row.online, row.reachable, row.favorite, row.crowned, row.crownSamples]);
}

function elementOf(row) {
  const fields = shownFields(row);
  const known = rowElements.get(row);
  if (known?.fields === fields) return known.element;
  const built = serverRowElement(row);
  rowElements.set(row, { fields, element: built });
  return built;
}

export function renderServers(view) {
  const list = byId('servers-list');
  if (!list) return;
  const focused = document.activeElement?.closest?.('#servers-list .server-row')?.dataset.rowId ?? null;
  if (view.length === 0) {
    const empty = ownText(element('div', 'srv-empty', 'Серверы по заданным параметрам не найдены'));
    empty.setAttribute('role', 'listitem');
    list.replaceChildren(empty);
    return;
  }
  const elements = view.map(elementOf);
  const current = list.children;
  if (current.length === elements.length && elements.every((item, index) => current[index].dataset.rowId === item.dataset.rowId)) {
    elements.forEach((item, index) => {
      if (current[index] !== item) current[index].replaceWith(item);
    });
  } else {
    list.replaceChildren(...elements);
  }
  placeRowFocus(list, focused);
}

export function updateServerTabCounts() {
  for (const button of document.querySelectorAll('.srv-tab')) {
    const count = state.counts[button.dataset.serverTab];
    const counter = button.querySelector('.tab-count');
    if (counter && count !== undefined) counter.textContent = String(count);
  }
}

// The active tab is the row of tabs' one Tab stop.
function markActiveTab(button) {
  for (const other of document.querySelectorAll('.srv-tab')) {
    other.classList.toggle('active', other === button);
    other.setAttribute('aria-selected', String(other === button));
    other.tabIndex = other === button ? 0 : -1;
  }
}

// The arrows move the focus along the tabs, round at the ends; Enter or Space opens one.
function moveTabFocus(event) {
  const tabs = [...document.querySelectorAll('.srv-tab')];
  const index = tabs.indexOf(document.activeElement);
  const next = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: tabs.length - 1 }[event.key];
  if (index < 0 || next === undefined) return;
  event.preventDefault();
  tabs[(next + tabs.length) % tabs.length].focus();
}

export function switchServerTab(button, tab) {
  markActiveTab(button);
  state.activeTab = tab;
  return loadServerTab();
}

export const filterServers = () => renderView();

export function sortServers() {
  state.sort = sortByChoice(state.sort, byId('ping-sort')?.value);
  renderView();
}

export function sortServersBy(key) {
  state.sort = sortByHeader(state.sort, key);
  const choice = byId('ping-sort');
  if (choice) choice.value = key;
  renderView();
}

export function refreshServerList() {
  const search = byId('server-search');
  if (search) search.value = '';
  const mod = byId('mod-filter');
  if (mod) mod.value = 'all';
  return loadServerTab();
}

export function resetServerFilters() {
  refreshServerList();
  notify('Список серверов обновлён', 'info');
}

// The rows whose boxes meet the list's visible box.
export function probeVisibleServers() {
  clearTimeout(state.scrollTimer);
  state.scrollTimer = setTimeout(() => {
    const list = byId('servers-list');
    if (!list) return;
    const box = list.getBoundingClientRect();
    const shown = new Set([...list.querySelectorAll('.server-row')].filter((item) => {
      const rowBox = item.getBoundingClientRect();
      return rowBox.bottom > box.top && rowBox.top < box.bottom;
    }).map((item) => item.dataset.ip));
    probeServerRows(state.source.filter((row) => shown.has(row.ip)));
  }, SCROLL_PAUSE_MS);
}

function rowById(id) {
  return state.source.find((row) => String(row.id) === String(id)) ?? null;
}

function closeServerContext() {
  byId('server-context-menu')?.classList.add('hidden');
}

export function openServerContext(event, id) {
  byId('app-context-menu')?.classList.add('hidden');
  const row = rowById(id);
  if (!row) return;
  state.contextRow = row;
  const menu = byId('server-context-menu');
  const favorite = byId('server-fav-action');
  if (favorite) favorite.textContent = state.activeTab === 'favorites' || row.favorite ? 'Удалить из избранного' : 'В избранное';
  byId('server-drop-action')?.classList.toggle('hidden', !['history', 'lan'].includes(state.activeTab));
  const place = contextMenuPosition({ x: event.clientX, y: event.clientY },
    { width: window.innerWidth, height: window.innerHeight }, { width: 220, height: 180 });
  Object.assign(menu.style, { position: 'fixed', left: `${place.left}px`, top: `${place.top}px` });
  menu.classList.remove('hidden');
  if (event.type === 'keydown') menu.querySelector('button')?.focus();
}

export function connectSelectedServer() {
  closeServerContext();
  const row = state.contextRow;
  if (row) connectToIp(row.ip, row.name);
}

export async function copyServerIp() {
  closeServerContext();
  const row = state.infoRow && !byId('cs-server-info-modal')?.classList.contains('hidden') ? state.infoRow : state.contextRow;
  if (!row) return;
  try {
    await navigator.clipboard.writeText(row.ip);
  } catch {
    // The toast still names the address to copy by hand.
  }
  notify(`IP скопирован: ${row.ip}`, 'info');
}

export async function toggleFavoriteServer() {
  closeServerContext();
  const row = state.contextRow;
  if (!row) return;
  try {
    const path = await readGameFolder();
    if (!path) {
      notify('Сначала установите клиент CS 1.6', 'error');
      return;
    }
    if (state.activeTab === 'favorites' || state.favorites.has(lower(row.ip))) {
      await invoke('remove_game_favorite', { path, address: row.ip });
      notify('Сервер убран из избранного', 'info');
    } else {
      await invoke('add_game_favorite', { path, address: row.ip });
      notify('Сервер добавлен в избранное', 'success');
    }
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  loadServerTab();
}

export async function removeListedServer() {
  closeServerContext();
  const row = state.contextRow;
  if (!row) return;
  try {
    if (state.activeTab === 'lan') {
      const hidden = readLanHidden(window.localStorage.getItem(LAN_HIDDEN_KEY));
      hidden.add(lower(row.ip));
      window.localStorage.setItem(LAN_HIDDEN_KEY, JSON.stringify([...hidden]));
      notify('Сервер убран из локальной сети', 'info');
    } else if (state.activeTab === 'history') {
      await invoke('remove_game_history', { path: await readGameFolder(), address: row.ip });
      notify('Сервер убран из истории', 'info');
    }
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  loadServerTab();
}

function tableLine(cells) {
  const line = element('tr');
  line.append(...cells.map((cell) => element('td', '', cell)));
  return line;
}

function singleLine(text, columns) {
  const line = element('tr');
  const cell = element('td', 'srv-info-none', text);
  cell.colSpan = columns;
  line.append(cell);
  return line;
}

function fillServerInfo(row) {
  const set = (id, text) => {
    const node = byId(id);
    if (node) node.textContent = text;
  };
  set('server-info-name', row.name || row.ip);
  const ip = byId('server-info-ip');
  if (ip) ip.value = row.ip;
  set('server-info-mod', row.mod);
  set('server-info-map', row.map || '—');
  set('server-info-players', row.players ? row.players.replaceAll('/', ' / ') : '—');
  set('server-info-ping', row.ping ? `${row.ping} мс` : '—');
  const players = row.playersList.map((player) => {
    const score = Number(player?.score);
    return tableLine([String(player?.nick ?? ''), String(Number.isFinite(score) ? score : 0), playTimeText(player?.time)]);
  });
  byId('server-info-players-body')?.replaceChildren(...(players.length ? players : [singleLine('Список игроков пока недоступен', 3)]));
  const facts = [['Владелец', row.owner], ['Рейтинг', row.rating], ['Сайт / контакт', row.contact]]
    .filter(([, value]) => value !== '' && value !== null && value !== undefined)
    .map(([label, value]) => tableLine([label, String(value)]));
  const maps = row.popularMaps.map((entry) => tableLine([String(entry?.map ?? ''), `${entry?.samples ?? 0} игр`]));
  byId('server-info-cvars-body')?.replaceChildren(...facts,
    ...(maps.length ? maps : [singleLine('Популярные карты за 30 дней появятся в мониторинге', 2)]));
}

export function switchVguiTab(tab) {
  for (const button of document.querySelectorAll('[data-vgui-tab]')) {
    const chosen = button.dataset.vguiTab === tab;
    button.classList.toggle('btn-primary', chosen);
    button.setAttribute('aria-selected', String(chosen));
  }
  byId('server-info-players-table')?.classList.toggle('hidden', tab !== 'players');
  byId('server-info-cvars-table')?.classList.toggle('hidden', tab !== 'cvars');
}

export function showServerInfoModal() {
  closeServerContext();
  const row = state.contextRow;
  if (!row) return;
  state.infoRow = row;
  fillServerInfo(row);
  switchVguiTab('players');
  openModal('cs-server-info-modal');
  byId('server-info-close')?.focus();
}

// The dialog's "Обновить": this server is probed again, whatever the age of its last probe.
function refreshServerInfo() {
  const row = state.infoRow;
  if (!row) return;
  state.probes.delete(lower(row.ip));
  probeServerRows([row]);
}

export async function connectRandomServer() {
  let addresses;
  try {
    addresses = await invoke('master_servers', { master: buildSettings.masterServer, list: 'gamemenu' });
  } catch (error) {
    const text = errorText(error);
    if (!MASTER_FAILURE.test(text)) notify(text, 'error');
    return;
  }
  if (!addresses.length) {
    notify('Список GameMenu пуст', 'error');
    return;
  }
  const address = addresses[Math.floor(Math.random() * addresses.length)];
  await startGame(address).catch((error) => notify(errorText(error), 'error'));
}

function rowOfEvent(event) {
  const item = event.target instanceof Element ? event.target.closest('.server-row') : null;
  return item ? item.dataset.rowId : null;
}

function bindList(list) {
  list.addEventListener('scroll', probeVisibleServers, { passive: true });
  list.addEventListener('dblclick', (event) => {
    const row = rowById(rowOfEvent(event));
    if (row) connectToIp(row.ip, row.name);
  });
  list.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const id = rowOfEvent(event);
    if (id !== null) openServerContext(event, id);
  });
  list.addEventListener('focusin', (event) => {
    const id = rowOfEvent(event);
    if (id !== null) state.focusRowId = id;
  });
  list.addEventListener('keydown', (event) => {
    const id = rowOfEvent(event);
    if (id === null) return;
    if (moveRowFocus(list, event.target.closest('.server-row'), event.key)) {
      event.preventDefault();
    } else if (event.key === 'Enter') {
      const row = rowById(id);
      if (row) connectToIp(row.ip, row.name);
    } else if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault();
      const box = event.target.getBoundingClientRect();
      openServerContext({ clientX: box.left + 24, clientY: box.bottom, detail: 0, type: 'keydown' }, id);
    }
  });
}

// The main window's browser: binds its controls, exposes the page-wide names, and answers the
// first load for the start-up to run alongside.
export function setUpServerBrowser() {
  launchHooks.rowFor = (address) => state.source.find((row) => row.ip === address) ?? null;
  for (const button of document.querySelectorAll('.srv-tab')) {
    button.addEventListener('click', () => switchServerTab(button, button.dataset.serverTab));
  }
  markActiveTab(document.querySelector('.srv-tab.active'));
  document.querySelector('.srv-tabs')?.addEventListener('keydown', moveTabFocus);
  byId('server-search')?.addEventListener('input', filterServers);
  byId('mod-filter')?.addEventListener('change', filterServers);
  byId('ping-sort')?.addEventListener('change', sortServers);
  byId('server-refresh')?.addEventListener('click', resetServerFilters);
  byId('random-server-btn')?.addEventListener('click', connectRandomServer);
  for (const header of document.querySelectorAll('[data-server-sort]')) {
    header.addEventListener('click', () => sortServersBy(header.dataset.serverSort));
  }
  const list = byId('servers-list');
  if (list) bindList(list);
  const actions = {
    'server-connect-action': connectSelectedServer,
    'server-info-action': showServerInfoModal,
    'server-copy-action': copyServerIp,
    'server-fav-action': toggleFavoriteServer,
    'server-drop-action': removeListedServer,
    'server-info-copy': copyServerIp,
    'server-info-refresh': refreshServerInfo,
  };
  for (const [id, act] of Object.entries(actions)) byId(id)?.addEventListener('click', act);
  for (const button of document.querySelectorAll('[data-vgui-tab]')) {
    button.addEventListener('click', () => switchVguiTab(button.dataset.vguiTab));
  }
  const dialog = byId('cs-server-info-modal');
  dialog?.addEventListener('click', (event) => {
    if (event.target === dialog) closeModal('cs-server-info-modal');
  });
  byId('server-info-connect')?.addEventListener('click', () => {
    closeModal('cs-server-info-modal');
    const row = state.infoRow;
    if (row) connectToIp(row.ip, row.name);
  });
}
