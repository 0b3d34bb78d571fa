// startup.js: the order in which the main window and the side panel start, the shared reload
// after the game folder's content changed, and the page state those read. The feature parts
// plug their steps into `startupSteps`; a step whose part is not built yet does nothing.
import { invoke } from './bridge.js';
import { prepareAndLaunch } from './launch.js';
import { errorText, notify } from './notify.js';

export const pageState = {
  preferences: null,
  clientOptions: null,
  storedClientOptions: null,
  // The last release status read; its clientPresent decides whether the client counts as installed.
  releaseStatus: null,
  clientInstalled: false,
  // Client-option writes wait while the main window's sequence runs.
  startupRunning: false,
  // The automatic launch happens at most once per page load.
  launchDirectlyDone: false,
  // Set while a preset bootstrap or a switch to the classic version runs.
  presetBusy: false,
  // Automatic updates are off and an update is available: the notices show it.
  launcherUpdateReady: false,
  // The last preset state read (the presets' part keeps it); the catalog marks its items.
  presetState: null,
};

const nothing = async () => {};

// Each entry is replaced by the part that owns the step.
export const startupSteps = {
  bindHandlers: nothing,
  bindReleaseBlock: nothing,
  installLanguageChange: nothing,
  startServerBrowser: nothing,
  presetBootstrap: nothing,
  applyLauncherLanguage: nothing,
  runReleaseCheck: nothing,
  refreshGamePathLabel: nothing,
  fillSettingsControls: nothing,
  bindSettingsWatch: nothing,
  loadAccount: nothing,
  loadFriends: nothing,
  loadSteamStatus: nothing,
  loadConfigLists: nothing,
  loadRank: nothing,
  loadStorageRows: nothing,
  loadStatsCounters: nothing,
  loadCatalogFirstPage: nothing,
  startNotices: nothing,
  fillStylePresets: nothing,
  reloadCatalog: nothing,
  reloadStorageRows: nothing,
  writePendingClientOptions: nothing,
  reloadPresetState: nothing,
};

const gameFolder = () => pageState.preferences?.gamePath ?? '';

async function readPreferences() {
  pageState.preferences = await invoke('read_preferences');
  return pageState.preferences;
}

export async function readClient() {
  pageState.clientOptions = await invoke('read_client', { path: gameFolder() });
  // What the backend holds: the page's own unwritten changes are what differs from it.
  pageState.storedClientOptions = JSON.parse(JSON.stringify(pageState.clientOptions));
  return pageState.clientOptions;
}

function setInput(id, value) {
  const input = document.getElementById(id);
  if (input) input.value = value;
}

export async function reloadLauncherState() {
  await readPreferences();
  await readClient();
  await startupSteps.applyLauncherLanguage(pageState.preferences.locale);
  await startupSteps.fillSettingsControls();
  if (gameFolder()) await invoke('watch_game_files', { path: gameFolder() });
  await startupSteps.runReleaseCheck({ automaticApply: false });
  for (const reload of [startupSteps.reloadCatalog, startupSteps.loadConfigLists, startupSteps.reloadStorageRows]) {
    reload().catch((error) => notify(errorText(error), 'error'));
  }
}

// Steps 8 to 18 of the main window; a failure that a step does not take itself ends them.
async function mainSequence(defineLateFunctions) {
  await readPreferences();
  await startupSteps.applyLauncherLanguage(pageState.preferences.locale);
  await startupSteps.runReleaseCheck({ automaticApply: true });
  await startupSteps.refreshGamePathLabel();
  await invoke('prepare_installation').catch(() => {});
  await readClient();
  await startupSteps.fillSettingsControls();
  const ip = document.getElementById('footer-ip');
  try {
    const address = await invoke('machine_ip');
    if (ip) ip.textContent = typeof address === 'string' && address ? address : '—';
  } catch {
    if (ip) ip.textContent = '—';
  }
  if (gameFolder()) await invoke('watch_game_files', { path: gameFolder() }).catch(() => {});
  defineLateFunctions();
  await startupSteps.bindSettingsWatch();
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
  for (const step of ['loadAccount', 'loadFriends', 'loadSteamStatus', 'loadConfigLists', 'loadRank',
    'loadStorageRows', 'loadStatsCounters', 'loadCatalogFirstPage']) {
    await startupSteps[step]();
  }
  startupSteps.startNotices();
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
  await startupSteps.bindHandlers();
  await startupSteps.bindReleaseBlock();
  await startupSteps.installLanguageChange();
  pageState.startupRunning = true;
  try {
    // The server browser starts with the first wait on the backend and runs alongside.
    startupSteps.startServerBrowser();
    await startupSteps.presetBootstrap().catch((error) => notify(errorText(error), 'error'));
    await mainSequence(defineLateFunctions);
  } catch (error) {
    notify(errorText(error), 'error');
  } finally {
    pageState.startupRunning = false;
    startupSteps.writePendingClientOptions();
  }
}

export async function runSideStartup() {
  try {
    await startupSteps.bindHandlers();
    await readPreferences();
    await readClient();
    await startupSteps.fillSettingsControls();
    await startupSteps.loadAccount();
    await startupSteps.loadFriends();
    await startupSteps.loadConfigLists();
  } catch (error) {
    notify(errorText(error), 'error');
  }
}
