// settings.js: the settings page and the page's one writer of the client options: the controls
// and their fields, the writes that never overlap, the volume that reaches a running game, the
// card and tab resets, the binds dialog, the Steam status, the game folder line and the re-read
// after the client's files changed. Both windows hold a copy of the options; a write in one is
// sent to the other, which takes it without losing its own unsaved changes.
import { emit, invoke, listen } from './bridge.js';
import { inPageLanguage } from './dictionary.js';
import { errorText, notify } from './notify.js';
import { closeModal, openModal, pageHooks } from './page_frame.js';
import { gameFolder, pageState, readClient } from './page_state.js';
import { refreshRank, refreshStorage } from './stats.js';
import { byId } from './dom.js';

const CHECK = 'check';
const NUMBER = 'number';
const FLAG = 'flag';
const TEXT = 'text';

// Control id, field, kind. Resolution and display mode have rules of their own.
const CONTROLS = [
  ['setting-steam', 'steam', CHECK],
  ['setting-reopen', 'reopenLauncher', CHECK],
  ['setting-direct', 'launchGameDirectly', CHECK],
  ['setting-language', 'language', TEXT],
  ['setting-browser-tab', 'browserTab', TEXT],
  ['setting-browser-auto', 'browserAuto', CHECK],
  ['setting-rate', 'optimalRate', CHECK],
  ['setting-raw-mouse', 'rawMouse', CHECK],
  ['setting-extra-fps', 'extraFps', CHECK],
  ['setting-weather', 'weather', CHECK],
  ['setting-shadows', 'shadows', CHECK],
  ['setting-heap', 'heapMb', NUMBER],
  ['setting-hud-hidden', 'hudHidden', CHECK],
  ['setting-net-graph', 'netGraph', CHECK],
  ['setting-freq', 'freq', NUMBER],
  ['setting-windowed', 'windowed', CHECK],
  ['setting-stretch', 'stretchAspect', CHECK],
  ['setting-volume', 'menuVolume', NUMBER],
  ['setting-hud-color', 'hudColor', TEXT],
  ['setting-smoke-color', 'smokeColor', TEXT],
  ['setting-radar', 'radarAdvanced', FLAG],
  ['setting-roster', 'hudRoster', CHECK],
  ['setting-spectator', 'spectatorCs2', FLAG],
  ['setting-cross-color', 'crosshairColor', TEXT],
  ['setting-cross-size', 'crosshairSize', NUMBER],
  ['setting-cross-alpha', 'crosshairAlpha', CHECK],
  ['setting-cross-dynamic', 'crosshairDynamic', CHECK],
  ['setting-cross-dot', 'crosshairDot', CHECK],
  ['setting-cross-t', 'crosshairT', CHECK],
  ['setting-cross-circle', 'crosshairCircle', CHECK],
  ['setting-hand', 'rightHand', FLAG],
];
const CROSSHAIR_SHAPES = ['setting-cross-dot', 'setting-cross-t', 'setting-cross-circle'];

const WIDE_RESOLUTIONS = ['1280x720', '1366x768', '1600x900', '1920x1080', '2560x1440'];
const NARROW_RESOLUTIONS = ['640x480', '800x600', '1024x768', '1280x960', '1600x1200'];

const BLOCK_DEFAULTS = {
  steam: { steam: false },
  privacy: {},
  chats: {},
  account: {},
  launcher: { reopenLauncher: false, launchGameDirectly: false },
  language: { language: 'ru', browserTab: 'internet', browserAuto: true },
  performance: { optimalRate: false, rawMouse: false, extraFps: false, weather: false, shadows: false },
  memory: { heapMb: 0, hudHidden: false, netGraph: false },
  screen: { width: 0, height: 0, freq: 0, windowed: false, stretchAspect: false, displayWide: true },
  volume: { menuVolume: 0 },
  interface: { hudColor: '#ffb000', smokeColor: '#d2d2d2', radarAdvanced: true, hudRoster: true, spectatorCs2: true },
  crosshair: {
    crosshairColor: '#32fa32', crosshairSize: 4, crosshairAlpha: false, crosshairDynamic: false,
    crosshairDot: false, crosshairT: false, crosshairCircle: false, rightHand: true,
  },
};

const BIND_ACTIONS = [
  ['+jump', 'Прыжок'], ['+duck', 'Присесть'], ['+forward', 'Вперёд'], ['+back', 'Назад'],
  ['+moveleft', 'Влево'], ['+moveright', 'Вправо'], ['+speed', 'Тихий шаг'], ['+attack', 'Огонь'],
  ['+attack2', 'Прицел'], ['+reload', 'Перезарядка'], ['+use', 'Использовать'], ['slot1', 'Оружие 1'],
  ['slot2', 'Оружие 2'], ['slot3', 'Нож'], ['slot4', 'Гранаты'], ['slot5', 'Бомба'],
  ['lastinv', 'Прошлое оружие'], ['snapshot', 'Скриншот'], ['+showscores', 'Таблица'], ['buy', 'Закупка'],
  ['+voicerecord', 'Голос'], ['drop', 'Выбросить'], ['+hook', 'Паутинка'], ['+grab', 'Граб'],
  ['+setlaser', 'Лазер мина'],
];
const QUICK_BINDS = [['x', '+hook', 'Паутинка'], ['alt', '+grab', 'Граб'], ['z', '+setlaser', 'Лазер мина']];
const MAX_BINDS = 80;
const VOLUME_REST_MS = 120;

// Who sent a write to the other windows: a window ignores its own.
const pageId = Math.random().toString(36).slice(2);

const writer = { inFlight: false, pending: false };
const steam = { nick: '' };

// The profile widget's part: it imports this module, so it fills the table when it loads.
export const settingsHooks = {
  fillProfile: null,
  paintAvatars: null,
  readClientLibrary: null,
  offerSteamNick: null,
  loadProfileList: null,
};


export function steamNick() {
  return steam.nick;
}

function settingsToast(label, on) {
  notify(on ? `${label} включено` : `${label} выключено`, 'success');
}

function parseResolution(value) {
  const [width, height] = String(value).split('x');
  const number = (part) => (Number.isFinite(Number.parseInt(part, 10)) ? Number.parseInt(part, 10) : 0);
  return { width: number(width), height: number(height ?? '') };
}

function readControls(options) {
  for (const [id, field, kind] of CONTROLS) {
    const control = byId(id);
    if (!control) continue;
    if (kind === CHECK) options[field] = control.checked;
    else if (kind === NUMBER) options[field] = Number(control.value);
    else if (kind === FLAG) options[field] = control.value === '1';
    else options[field] = control.value;
  }
  const resolution = byId('setting-resolution');
  if (resolution) Object.assign(options, parseResolution(resolution.value));
  const mode = byId('setting-display-mode');
  if (mode) options.displayWide = mode.value !== 'narrow';
}

const same = (left, right) => JSON.stringify(left) === JSON.stringify(right);

// The newer options, with the fields that this page changed since `base` kept as the page has
// them; `kept` tells whether any was.
function rebaseOptions(current, base, newer) {
  const merged = { ...newer };
  let kept = false;
  for (const field of Object.keys(newer)) {
    if (current && base && !same(current[field], base[field])) {
      merged[field] = current[field];
      kept = kept || !same(current[field], newer[field]);
    }
  }
  return { merged, kept };
}

// The outcome is "written", "skipped" or "failed" (the failure already shown). A change that
// meets a write on its way, or the start-up, is written when that ends.
export async function writeClientOptions() {
  const options = pageState.clientOptions;
  if (!options) return 'skipped';
  readControls(options);
  if (writer.inFlight || pageState.startupRunning) {
    writer.pending = true;
    showBusy(true);
    return 'skipped';
  }
  writer.inFlight = true;
  writer.pending = false;
  showBusy(true);
  const sent = JSON.parse(JSON.stringify(options));
  let outcome = 'written';
  try {
    const answer = await invoke('write_client', { options: sent, path: gameFolder() });
    const { merged, kept } = rebaseOptions(pageState.clientOptions, sent, answer);
    pageState.clientOptions = merged;
    pageState.storedClientOptions = answer;
    writer.pending = writer.pending || kept;
    emit('client-options-written', { sender: pageId, options: answer }).catch(() => {});
  } catch (error) {
    notify(errorText(error), 'error');
    outcome = 'failed';
  } finally {
    writer.inFlight = false;
  }
  if (writer.pending) writeClientOptions();
  else showBusy(false);
  return outcome;
}

// Busy while a write is on its way or waits to go.
function showBusy(busy) {
  byId('settings-page')?.setAttribute('aria-busy', String(busy));
}

export function writePendingClientOptions() {
  if (writer.pending) writeClientOptions();
}

// Another window wrote: its values become this page's, but for what this page changed and has
// not written yet.
function takeOtherWindowsWrite(message) {
  if (!message || message.sender === pageId || !message.options || !pageState.clientOptions) return;
  const { merged } = rebaseOptions(pageState.clientOptions, pageState.storedClientOptions, message.options);
  pageState.clientOptions = merged;
  pageState.storedClientOptions = message.options;
  fillSettingsControls();
}

function fillResolutionList() {
  const select = byId('setting-resolution');
  if (!select) return;
  const narrow = byId('setting-display-mode')?.value === 'narrow';
  const list = narrow ? NARROW_RESOLUTIONS : WIDE_RESOLUTIONS;
  const options = [['0', 'Как в клиенте'], ...list.map((value) => [value, value.replace('x', ' × ')])];
  select.replaceChildren(...options.map(([value, label]) => {
    const item = document.createElement('option');
    item.value = value;
    item.textContent = label;
    return item;
  }));
  const { width, height } = pageState.clientOptions ?? {};
  const current = `${width}x${height}`;
  select.value = list.includes(current) ? current : '0';
}

export function fillSettingsControls() {
  const options = pageState.clientOptions;
  if (!options) return;
  for (const [id, field, kind] of CONTROLS) {
    const control = byId(id);
    if (!control) continue;
    if (kind === CHECK) control.checked = options[field] === true;
    else if (kind === FLAG) control.value = options[field] ? '1' : '0';
    else control.value = String(options[field] ?? '');
  }
  settingsHooks.fillProfile(options);
  byId('extra-fps-details')?.classList.toggle('hidden', options.extraFps !== true);
  const mode = byId('setting-display-mode');
  if (mode) mode.value = options.displayWide === false ? 'narrow' : 'wide';
  fillResolutionList();
  const volume = byId('settings-volume-value');
  if (volume) volume.textContent = `${options.menuVolume}%`;
  paintCrosshairPreview();
  settingsHooks.paintAvatars();
  refreshGamePathLabel();
}

function controlNumber(id, fallback) {
  const control = byId(id);
  return Number(control ? control.value : fallback) || 0;
}

function arm(preview, color, style) {
  const part = document.createElement('span');
  Object.assign(part.style, { background: color, ...style });
  preview.append(part);
}

function paintCrosshairPreview() {
  const preview = byId('crosshair-preview');
  const options = pageState.clientOptions ?? {};
  if (!preview) return;
  const size = controlNumber('setting-cross-size', options.crosshairSize);
  const thickness = Math.max(1, controlNumber('setting-cross-thick', options.crosshairThick));
  const gap = controlNumber('setting-cross-gap', options.crosshairGap) * 1.4;
  const color = byId('setting-cross-color')?.value ?? options.crosshairColor ?? '#32fa32';
  const length = 6 + size * 2.4;
  preview.replaceChildren();
  preview.style.color = color;
  const centre = (extent) => `calc(50% - ${extent / 2}px)`;
  if (byId('setting-cross-circle')?.checked ?? options.crosshairCircle) {
    arm(preview, 'transparent', {
      width: `${length}px`, height: `${length}px`, left: centre(length), top: centre(length),
      border: `${thickness}px solid ${color}`, borderRadius: '50%', boxSizing: 'border-box',
    });
    return;
  }
  if (byId('setting-cross-dot')?.checked ?? options.crosshairDot) {
    const side = 4 + thickness;
    arm(preview, color, { width: `${side}px`, height: `${side}px`, left: centre(side), top: centre(side) });
    return;
  }
  const horizontal = { width: `${length}px`, height: `${thickness}px`, top: centre(thickness) };
  const vertical = { width: `${thickness}px`, height: `${length}px`, left: centre(thickness) };
  arm(preview, color, { ...horizontal, left: `calc(50% + ${gap}px)` });
  arm(preview, color, { ...horizontal, left: `calc(50% - ${gap + length}px)` });
  arm(preview, color, { ...vertical, top: `calc(50% + ${gap}px)` });
  if (!(byId('setting-cross-t')?.checked ?? options.crosshairT)) {
    arm(preview, color, { ...vertical, top: `calc(50% - ${gap + length}px)` });
  }
}

export function refreshGamePathLabel() {
  pageState.clientInstalled = Boolean(gameFolder()) && pageState.releaseStatus?.clientPresent === true;
  const label = byId('game-path-label');
  if (label) label.textContent = pageState.clientInstalled ? gameFolder() : 'ещё не установлен (ожидайте)';
}

async function resetSettingsBlock(block) {
  if (!pageState.clientOptions) return;
  Object.assign(pageState.clientOptions, BLOCK_DEFAULTS[block] ?? {});
  fillSettingsControls();
  if ((await writeClientOptions()) === 'written') notify('Настройки блока возвращены', 'success');
}

// The visible tab's cards go back to their defaults and are written at once.
async function settingsResetCurrent() {
  const options = pageState.clientOptions;
  const panel = document.querySelector('[data-settings-panel]:not(.hidden)');
  if (!options || !panel) return;
  for (const button of panel.querySelectorAll('[data-reset]')) Object.assign(options, BLOCK_DEFAULTS[button.dataset.reset] ?? {});
  fillSettingsControls();
  if ((await writeClientOptions()) === 'written') {
    notify('Настройки текущей вкладки возвращены к значениям по умолчанию', 'success');
  }
}

export function settingsShowTab(tab, button) {
  for (const panel of document.querySelectorAll('[data-settings-panel]')) {
    panel.classList.toggle('hidden', panel.dataset.settingsPanel !== tab);
  }
  for (const other of document.querySelectorAll('[data-settings-tab]')) {
    other.classList.toggle('active', other.dataset.settingsTab === tab);
    other.setAttribute('aria-pressed', String(other.dataset.settingsTab === tab));
  }
  button?.classList.add('active');
  const scroll = byId('settings-scroll');
  if (scroll) scroll.scrollTop = 0;
}

function openBindsDialog(binds) {
  const keys = new Map();
  for (const bind of binds) keys.set(bind.command, bind.key);
  const rows = BIND_ACTIONS.map(([command, label]) => {
    const row = document.createElement('div');
    row.className = 'bind-row';
    const name = document.createElement('label');
    name.textContent = label;
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'bind-key';
    field.placeholder = 'клавиша';
    field.value = keys.get(command) ?? '';
    field.dataset.command = command;
    field.id = `bind-key-${command.replace(/[^a-z0-9]/g, '')}`;
    name.htmlFor = field.id;
    const shown = document.createElement('span');
    shown.className = 'settings-muted font-mono';
    shown.textContent = command;
    row.append(name, field, shown);
    return row;
  });
  const heading = document.createElement('h3');
  heading.className = 'mt-2 font-semibold';
  heading.textContent = 'Быстрые бинды для серверов';
  const quick = document.createElement('div');
  quick.className = 'flex gap-2';
  for (const [key, command, label] of QUICK_BINDS) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn btn-xs';
    button.textContent = label;
    button.addEventListener('click', () => {
      const field = document.querySelector(`#bind-list input[data-command="${command}"]`);
      if (field) field.value = key;
    });
    quick.append(button);
  }
  byId('bind-list')?.replaceChildren(...rows, heading, quick);
  openModal('bind-dialog');
  byId('bind-list')?.querySelector('input')?.focus();
}

async function readBinds() {
  if (!gameFolder()) {
    notify('Клиент CS 1.6 ещё не установлен', 'error');
    return;
  }
  try {
    const binds = await invoke('read_binds', { path: gameFolder() });
    openBindsDialog(Array.isArray(binds) ? binds.slice(0, MAX_BINDS) : []);
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

function closeBindsDialog() {
  closeModal('bind-dialog');
}

async function saveBinds() {
  if (!pageState.clientOptions) return;
  pageState.clientOptions.binds = [...document.querySelectorAll('#bind-list input[data-command]')]
    .map((field) => ({ key: field.value.trim(), command: field.dataset.command }))
    .filter((bind) => bind.key);
  closeBindsDialog();
  if ((await writeClientOptions()) === 'written') notify('Клавиши записаны в клиент', 'success');
}

export async function loadSteamStatus() {
  const status = byId('steam-integration-status');
  const on = byId('setting-steam')?.checked ?? pageState.clientOptions?.steam === true;
  const show = (text) => {
    if (status) status.textContent = text;
  };
  if (!on) {
    steam.nick = '';
    show('Steam не используется');
    await settingsHooks.loadProfileList();
    return;
  }
  const running = await invoke('steam_running').then((value) => value === true, () => false);
  const profile = await invoke('steam_profile').catch(() => ({ nick: '', avatar: false }));
  steam.nick = typeof profile?.nick === 'string' ? profile.nick : '';
  // The client's avatar is one of its own TGA files and the options keep no other value (a
  // "steam" avatar is stored as "default"): Steam's picture is never put in, nor announced.
  if (steam.nick) settingsHooks.offerSteamNick(steam.nick);
  if (running && steam.nick) show(`Steam запущен, ник «${steam.nick}» записан в профиль`);
  else if (running) show('Steam запущен, ник в loginusers.vdf не найден');
  else show('Steam не запущен');
  await settingsHooks.loadProfileList();
}

export async function readClientSettings() {
  if (!gameFolder()) return;
  await readClient();
  fillSettingsControls();
  await settingsHooks.readClientLibrary().catch(() => {});
  for (const step of [refreshStorage, refreshRank]) await step().catch(() => {});
}

export async function reloadGameSettings() {
  try {
    await readClientSettings();
    notify('Настройки прочитаны из клиента', 'success');
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

async function openGameFolder() {
  try {
    await invoke('reveal_folder', { kind: 'game' });
    notify('Открыта папка CS 1.6', 'success');
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

const volume = { timer: null };

function moveVolume() {
  const slider = byId('setting-volume');
  if (!slider || !pageState.clientOptions) return;
  pageState.clientOptions.menuVolume = Number(slider.value);
  const label = byId('settings-volume-value');
  if (label) label.textContent = `${slider.value}%`;
  clearTimeout(volume.timer);
  volume.timer = setTimeout(() => {
    invoke('push_game_command', { command: `MP3Volume ${(Number(slider.value) / 100).toFixed(2)}` }).catch(() => {});
    writeClientOptions();
  }, VOLUME_REST_MS);
}

// Step 14: the watch's listener, the refresh button and the volume slider.
export function bindSettingsWatch() {
  listen('game-settings-changed', () => {
    if (!writer.inFlight) readClientSettings().catch(() => {});
  });
  byId('setting-volume')?.addEventListener('input', moveVolume);
}

function onChange(id, handler) {
  byId(id)?.addEventListener('change', handler);
}

// Step 5, in either window.
export function bindSettingsHandlers() {
  const special = new Set(['setting-extra-fps', 'setting-steam', 'setting-direct', ...CROSSHAIR_SHAPES]);
  for (const [id] of CONTROLS) if (!special.has(id)) onChange(id, () => writeClientOptions());
  onChange('setting-resolution', () => writeClientOptions());
  onChange('setting-extra-fps', (event) => {
    byId('extra-fps-details')?.classList.toggle('hidden', !event.target.checked);
    if (event.target.checked) {
      for (const id of ['setting-weather', 'setting-shadows']) {
        const box = byId(id);
        if (box) box.checked = false;
      }
    }
    writeClientOptions();
  });
  onChange('setting-display-mode', () => {
    if (pageState.clientOptions) pageState.clientOptions.displayWide = byId('setting-display-mode').value !== 'narrow';
    fillResolutionList();
    writeClientOptions();
  });
  for (const id of CROSSHAIR_SHAPES) {
    onChange(id, (event) => {
      if (event.target.checked) {
        for (const other of CROSSHAIR_SHAPES) if (other !== id && byId(other)) byId(other).checked = false;
      }
      paintCrosshairPreview();
      writeClientOptions();
    });
  }
  for (const id of ['setting-cross-size', 'setting-cross-color']) byId(id)?.addEventListener('input', paintCrosshairPreview);
  onChange('setting-steam', (event) => {
    settingsToast('Интеграция Steam', event.target.checked);
    writeClientOptions();
    loadSteamStatus();
  });
  onChange('setting-direct', (event) => {
    const box = event.target;
    if (box.checked && !window.confirm(inPageLanguage('При включении Orvanix будет открывать игровой клиент вместо главного окна. Продолжить?'))) {
      box.checked = false;
    } else {
      settingsToast('Запуск CS вместо лаунчера', box.checked);
    }
    writeClientOptions();
  });
  for (const button of document.querySelectorAll('[data-reset]')) {
    button.addEventListener('click', () => resetSettingsBlock(button.dataset.reset));
  }
  for (const button of document.querySelectorAll('[data-settings-tab]')) {
    button.addEventListener('click', () => settingsShowTab(button.dataset.settingsTab, button));
  }
  byId('settings-reset-tab')?.addEventListener('click', settingsResetCurrent);
  byId('pick-game-folder')?.addEventListener('click', openGameFolder);
  byId('read-binds')?.addEventListener('click', readBinds);
  byId('bind-close')?.addEventListener('click', closeBindsDialog);
  byId('bind-save')?.addEventListener('click', saveBinds);
  listen('client-options-written', takeOtherWindowsWrite);
  pageHooks.settingsShowTab = settingsShowTab;
}
