// startup.js: the order in which the main window and the side panel start, and the shared reload
// after the game folder's content changed.
import { invoke } from './bridge.js';
import { prepareAndLaunch } from './launch.js';
import { errorText, notify } from './notify.js';
import { gameFolder, pageState, readClient, readPreferences } from './page_state.js';
import { bindAccountHandlers, loadAccount } from './account.js';
import { bindClientConfigHandlers } from './client_config.js';
import { startNotices } from './notices.js';
import { bindProfileHandlers, readClientLibrary } from './profile.js';
import { bindReleaseBlock, runReleaseCheck } from './releases.js';
import { loadServerTab } from './servers.js';
import {
  bindSettingsHandlers, bindSettingsWatch, fillSettingsControls, loadSteamStatus, refreshGamePathLabel,
  writePendingClientOptions,
} from './settings.js';
import { bindStatsHandlers, refreshRank, refreshStorage, refreshVisitCounts } from './stats.js';

// The steps of the parts that import this module for `reloadLauncherState` (the catalog, the
// presets and, through the catalog, the language): this module cannot import them, so each
// fills its own entries when it loads.
export const startupSteps = {
  presetBootstrap: null,
  fillStylePresets: null,
  applyLauncherLanguage: null,
  installLanguageChange: null,
  loadCatalogFirstPage: null,
  reloadCatalog: null,
  fillModConfigList: null,
};

async function loadConfigLists() {
  await readClientLibrary();
  await startupSteps.fillModConfigList();
}

function bindClientHandlers() {
  bindSettingsHandlers();
  bindProfileHandlers();
  bindClientConfigHandlers();
  bindAccountHandlers();
}

function setInput(id, value) {
  const input = document.getElementById(id);
  if (input) input.value = value;
}

export async function reloadLauncherState() {
  await readPreferences();
  await readClient();
  await startupSteps.applyLauncherLanguage(pageState.preferences.locale);
  fillSettingsControls();
  if (gameFolder()) await invoke('watch_game_files', { path: gameFolder() });
  await runReleaseCheck(false);
  for (const reload of [startupSteps.reloadCatalog, loadConfigLists, refreshStorage]) {
    reload().catch((error) => notify(errorText(error), 'error'));
  }
}

// Steps 8 to 18 of the main window; a failure that a step does not take itself ends them.
async function mainSequence(defineLateFunctions) {
  await readPreferences();
  await startupSteps.applyLauncherLanguage(pageState.preferences.locale);
  await runReleaseCheck(true);
  refreshGamePathLabel();
  await invoke('prepare_installation').catch(() => {});
  await readClient();
  fillSettingsControls();
  const ip = document.getElementById('footer-ip');
  try {
    const address = await invoke('machine_ip');
    if (ip) ip.textContent = typeof address === 'string' && address ? address : '—';
  } catch {
    if (ip) ip.textContent = '—';
  }
  if (gameFolder()) await invoke('watch_game_files', { path: gameFolder() }).catch(() => {});
  defineLateFunctions();
  bindSettingsWatch();
  if (gameFolder()) {
    try {
      const identity = await invoke('client_identity', { path: gameFolder() });
      if (identity?.nick) {
        setInput('player-nick-input', identity.nick);
        pageState.clientOptions.nickname = identity.nick;
      }
      if (identity?.password) {
        setInput('player-pw-input', identity.password);
        pageState.clientOptions.password = identity.password;
      }
    } catch {
      // The identity only prefills two fields.
    }
  }
  // The friends load follows the account's own.
  for (const step of [loadAccount, loadSteamStatus, loadConfigLists, refreshRank, refreshStorage, refreshVisitCounts,
    startupSteps.loadCatalogFirstPage]) {
    await step();
  }
  startNotices();
  await startupSteps.fillStylePresets().catch(() => {});
  if (pageState.clientOptions?.launchGameDirectly && gameFolder() && !pageState.launchDirectlyDone) {
    pageState.launchDirectlyDone = true;
    await prepareAndLaunch(gameFolder());
  }
}

// Steps 4 to 19; steps 1 to 3 (the window shell, the tray and taxon listeners) come before.
// `defineLateFunctions` runs at step 14, where reloadGameSettings and openOfficialSite appear.
export async function runMainStartup({ defineLateFunctions }) {
  const chats = [...document.querySelectorAll('#settings-page .settings-card')]
    .find((card) => card.textContent.includes('Чаты и звонки'));
  for (const control of chats?.querySelectorAll('input, select, button') ?? []) control.disabled = true;
  bindClientHandlers();
  bindStatsHandlers();
  bindReleaseBlock();
  startupSteps.installLanguageChange();
  pageState.startupRunning = true;
  try {
    // The server browser starts with the first wait on the backend and runs alongside.
    loadServerTab();
    await startupSteps.presetBootstrap().catch((error) => notify(errorText(error), 'error'));
    await mainSequence(defineLateFunctions);
  } catch (error) {
    notify(errorText(error), 'error');
  } finally {
    pageState.startupRunning = false;
    writePendingClientOptions();
  }
}

export async function runSideStartup() {
  try {
    bindClientHandlers();
    await readPreferences();
    await readClient();
    fillSettingsControls();
    await loadAccount();
    await loadConfigLists();
  } catch (error) {
    notify(errorText(error), 'error');
  }
}
