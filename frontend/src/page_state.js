// page_state.js: what the page knows between its parts: the last preferences and client options
// read, and the flags the start-up and the feature parts share.
import { invoke } from './bridge.js';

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

// The game folder is `gamePath` of the last preferences read: every read goes through here, so
// the page holds one copy of it.
export const gameFolder = () => pageState.preferences?.gamePath ?? '';

export async function readPreferences() {
  pageState.preferences = await invoke('read_preferences');
  return pageState.preferences;
}

// For the parts that read the folder afresh before each action.
export async function readGameFolder() {
  await readPreferences();
  return gameFolder();
}

export async function readClient() {
  pageState.clientOptions = await invoke('read_client', { path: gameFolder() });
  // What the backend holds: the page's own unwritten changes are what differs from it.
  pageState.storedClientOptions = JSON.parse(JSON.stringify(pageState.clientOptions));
  return pageState.clientOptions;
}
