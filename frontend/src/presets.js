// presets.js: the preset edition on the page, main window only: the start-up's preset step (the
// preset's look first, then the bootstrap with the launch and the settings and mods entries
// locked), its retry, the switch back to the classic version, the user's own style choices kept
// per preset over the preset's look, the preset's wallpapers in the style popover, and the hidden
// style-preset list of the configuration tab. The rules themselves are presets_rules.js's.
import { invoke } from './bridge.js';
import { inPageLanguage } from './dictionary.js';
import { errorText, notify } from './notify.js';
import { failLauncherTask, hideLauncherTask, paintLauncherTask, recordActivity, resetTaskLog } from './activity.js';
import { pageState } from './page_state.js';
import { reloadLauncherState, startupSteps } from './startup.js';
import {
  applyPresetStyle as applyOwnStyle, resetLauncherStyle as resetOwnStyle, setAccent as setOwnAccent,
  lookActions, setWallpaper as setOwnWallpaper,
} from './style.js';
import {
  STYLE_PARTS, bootstrapTexts, chosenWallpaper, hasLookToApply, isAppliedPreset, isPresetWallpaper, isWorkNeeded,
  lockTooltip, presetLook, presetStyleKey, restoreAllText, retryText, wallpaperSlots,
} from './presets_rules.js';
import { byId } from './dom.js';

const SWITCH_QUESTION = 'Перейти на классическую версию? Моды и обои пресета будут сняты, стиль вернётся к классике. Личные файлы и загруженный клиент останутся.';
const BUILT_IN_CLASSIC = './cs16-fon.webp';
// Every control whose action needs the client: the launch, the header's settings re-read and the
// settings and mods pages.
const LOCKED = '[data-starts-game], #reload-game-settings, [data-main-nav="settings"], [data-main-nav="mods"]';


// The last PresetState received is pageState.presetState (the catalog marks its items); it is
// absent until the first answer.
const presets = {
  lastError: '',
  pictures: [null, null],  // the preset's wallpapers, slot 0 and slot 1
  locked: new Map(),  // control -> its own tooltip (or null), for the controls this part locked
  retry: null,
  leave: null,
};

function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key, value) {
  try {
    if (value == null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage refused: the look still applies, only the next start will not know it.
  }
}

const isColour = (value) => typeof value === 'string' && value !== '' && Boolean(window.CSS?.supports('color', value));

function readPresetStyle(code) {
  return Object.fromEntries(STYLE_PARTS.map((part) => [part, readStored(presetStyleKey(code, part))]));
}

function forgetPresetStyle(code) {
  for (const part of STYLE_PARTS) writeStored(presetStyleKey(code, part), null);
}

// Whose choices a wrapped style function keeps: the applied preset's, or nobody's.
const appliedCode = () => (isAppliedPreset(pageState.presetState) ? pageState.presetState.code : null);

async function readPresetState() {
  try {
    pageState.presetState = await invoke('preset_state');
  } catch {
    // The last state stays; with none the page behaves as without a preset.
  }
}

function setLauncherWallpaper(address) {
  const wallpaper = byId('launcher-wallpaper');
  if (!wallpaper) return;
  if (address) wallpaper.style.backgroundImage = `url("${address}")`;
  else wallpaper.style.removeProperty('background-image');
}

// The popover's two wallpaper buttons show the preset's pictures where it has them.
function paintWallpaperChoices() {
  const classic = document.querySelector('#style-popover [data-wallpaper="classic"] img');
  if (classic) {
    if (presets.pictures[0]) {
      classic.src = presets.pictures[0];
      classic.dataset.presetPicture = '1';
    } else if (classic.dataset.presetPicture) {
      classic.src = BUILT_IN_CLASSIC;
      delete classic.dataset.presetPicture;
    }
  }
  const cs2 = document.querySelector('#style-popover [data-wallpaper="cs2"]');
  if (!cs2) return;
  if (presets.pictures[1]) {
    cs2.style.backgroundImage = `url("${presets.pictures[1]}")`;
    cs2.style.backgroundSize = 'cover';
  } else {
    cs2.style.removeProperty('background-image');
    cs2.style.removeProperty('background-size');
  }
}

function paintWallpaper(choice) {
  const chosen = chosenWallpaper(presets.pictures, choice);
  if (chosen.builtIn) setOwnWallpaper(chosen.builtIn, true);
  else setLauncherWallpaper(presets.pictures[chosen.slot]);
}

async function readWallpaper(slot) {
  const answer = await invoke('preset_wallpaper', { slot });
  return isPresetWallpaper(answer) ? answer : null;
}

// The preset's theme, accent and wallpapers, under the user's own choices for this preset.
async function applyPresetLook(reset) {
  const state = pageState.presetState;
  if (!hasLookToApply(state)) return;
  if (reset) forgetPresetStyle(state.code);
  const stored = readPresetStyle(state.code);
  const look = presetLook(state, stored);
  writeStored('orv.stylePreset', look.theme);
  applyOwnStyle(look.theme, true);
  if (isColour(look.accent)) {
    writeStored('orv.styleAccent', look.accent);
    setOwnAccent(look.accent);
  }
  const slots = wallpaperSlots(state);
  const pictures = await Promise.all([0, 1].map((slot) => (slots.includes(slot) ? readWallpaper(slot) : null)));
  presets.pictures = pictures;
  paintWallpaperChoices();
  paintWallpaper(stored.wallpaper);
}

const applyLookQuietly = () => applyPresetLook(false).catch(() => {});

// Tooltips are the page frame's own (data-tooltip), not the browser's titles.
function setTooltip(element, text) {
  if (text) element.dataset.tooltip = text;
  else delete element.dataset.tooltip;
}

function lockControl(control, tooltip) {
  if (!presets.locked.has(control)) {
    presets.locked.set(control, control.dataset.tooltip ?? null);
    const mark = document.createElement('i');
    mark.className = 'fa-solid fa-lock preset-lock-mark';
    mark.setAttribute('aria-hidden', 'true');
    control.append(mark);
    control.classList.add('preset-locked');
  }
  control.disabled = true;
  setTooltip(control, tooltip);
}

function unlockControls() {
  for (const [control, ownTooltip] of presets.locked) {
    control.disabled = false;
    control.classList.remove('preset-locked');
    control.querySelector('.preset-lock-mark')?.remove();
    setTooltip(control, ownTooltip);
  }
  presets.locked.clear();
}

export function paintPresetControls() {
  const state = pageState.presetState;
  const { lastError } = presets;
  const busy = pageState.presetBusy;
  if (presets.leave) {
    presets.leave.classList.toggle('hidden', !state?.code);
    presets.leave.disabled = busy;
  }
  if (presets.retry) {
    presets.retry.classList.toggle('hidden', !isWorkNeeded(state));
    presets.retry.disabled = busy;
    presets.retry.textContent = retryText(state);
    setTooltip(presets.retry, lastError);
  }
  const tooltip = lockTooltip(state, busy, lastError);
  if (tooltip) for (const control of document.querySelectorAll(LOCKED)) lockControl(control, tooltip);
  else unlockControls();
  const restoreText = document.querySelector('#mods-restore-confirm p');
  if (restoreText) restoreText.textContent = restoreAllText(state);
}

export async function reloadPresetState() {
  await readPresetState();
  paintPresetControls();
  await applyPresetLook(true);
}

export async function runBootstrap() {
  if (pageState.presetBusy) return;
  pageState.presetBusy = true;
  paintPresetControls();
  resetTaskLog();
  const workNeeded = isWorkNeeded(pageState.presetState);
  if (workNeeded) paintLauncherTask(bootstrapTexts(pageState.presetState.code).start, 0);
  let failed = false;
  try {
    presets.lastError = '';
    try {
      pageState.presetState = await invoke('prepare_preset_appearance');
      recordActivity(bootstrapTexts(pageState.presetState?.code).prepared);
      await applyPresetLook(false);
    } catch (error) {
      // The look is a courtesy: the bootstrap runs all the same.
      presets.lastError = errorText(error);
      await readPresetState();
      await applyLookQuietly();
    }
    try {
      pageState.presetState = await invoke('bootstrap_preset');
      presets.lastError = '';
      await applyPresetLook(false);
      const texts = bootstrapTexts(pageState.presetState?.code);
      recordActivity(texts.done);
      if (workNeeded) {
        paintLauncherTask('Проверка клиента…', 98);
        await reloadLauncherState();
        notify(texts.toast, 'success');
      }
    } catch (error) {
      failed = true;
      const text = errorText(error);
      presets.lastError = text;
      await readPresetState();
      await applyLookQuietly();
      failLauncherTask(text);
      recordActivity(text);
      notify(text, 'error');
    }
  } finally {
    pageState.presetBusy = false;
    if (workNeeded && !failed) hideLauncherTask();
    paintPresetControls();
  }
}

// The preset's leftovers in the look go, so the next start shows the classic version too.
function wearClassicLook(accent) {
  presets.pictures = [null, null];
  paintWallpaperChoices();
  setLauncherWallpaper(null);
  writeStored('orv.stylePreset', 'classic');
  applyOwnStyle('classic', true);
  writeStored('orv.styleAccent', isColour(accent) ? accent : null);
  if (isColour(accent)) setOwnAccent(accent);
}

async function switchToClassic() {
  if (pageState.presetBusy || !window.confirm(inPageLanguage(SWITCH_QUESTION))) return;
  pageState.presetBusy = true;
  paintPresetControls();
  const left = pageState.presetState?.code;
  try {
    await invoke('switch_preset_to_classic', { confirmed: true });
    if (left) forgetPresetStyle(left);
    await readPresetState();
    const preferences = await invoke('read_preferences');
    wearClassicLook(preferences?.accent);
    await reloadLauncherState();
    notify('Стандартная версия восстановлена', 'success');
  } catch (error) {
    notify(errorText(error), 'error');
  } finally {
    pageState.presetBusy = false;
    paintPresetControls();
  }
}

// The theme controller's actions while a preset may be applied.
const presetStyleFunctions = {
  setWallpaper(choice) {
    const code = appliedCode();
    if (code) writeStored(presetStyleKey(code, 'wallpaper'), String(choice));
    const picture = presets.pictures[choice === 'cs2' ? 1 : 0];
    if (picture) setLauncherWallpaper(picture);
    else setOwnWallpaper(choice);
  },
  applyPresetStyle(name, quiet = false) {
    const code = appliedCode();
    if (!code || quiet) {
      applyOwnStyle(name, quiet);
      return;
    }
    writeStored(presetStyleKey(code, 'theme'), String(name));
    writeStored(presetStyleKey(code, 'accent'), null);
    applyOwnStyle(name, true);
  },
  setAccent(colour) {
    const code = appliedCode();
    if (code && isColour(colour)) writeStored(presetStyleKey(code, 'accent'), colour);
    setOwnAccent(colour);
  },
  async resetLauncherStyle() {
    if (!pageState.presetState?.code) {
      resetOwnStyle();
      return;
    }
    try {
      await applyPresetLook(true);
      notify('Стиль пресета восстановлен', 'success');
    } catch (error) {
      notify(errorText(error), 'error');
    }
  },
};

function makeButton(id, kind, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = id;
  button.className = `btn btn-sm ${kind} hidden`;
  button.addEventListener('click', action);
  return button;
}

function addStatsButtons() {
  const actions = byId('check-updates')?.parentElement;
  if (!actions) return;
  presets.retry = makeButton('preset-retry', 'btn-primary', () => runBootstrap());
  presets.leave = makeButton('preset-to-classic', 'btn-ghost', () => switchToClassic());
  presets.leave.textContent = 'Перейти на классическую версию';
  actions.append(presets.retry, presets.leave);
}

// Start-up step 7 of the main window.
export async function startPresets() {
  addStatsButtons();
  Object.assign(lookActions, presetStyleFunctions);
  await readPresetState();
  await runBootstrap();
}

// The configuration tab's hidden list of style presets: the site's codes, as text.
export async function fillStylePresets() {
  const select = byId('client-style-select');
  if (!select) return;
  let codes = [];
  try {
    const answer = await invoke('public_call', { path: '/api/v1/presets' });
    if (Array.isArray(answer?.data)) codes = answer.data.filter((code) => typeof code === 'string' && code);
  } catch {
    // No list: only "Стандартный".
  }
  const option = (value, text) => {
    const element = document.createElement('option');
    element.value = value;
    element.textContent = text;
    return element;
  };
  select.replaceChildren(option('', 'Стандартный'), ...codes.map((code) => option(code, code)));
}

Object.assign(startupSteps, { presetBootstrap: startPresets, fillStylePresets });
