// launch.js: every way the page starts the game ends in startGame: the client prepared for the
// built-in master server, then started, or started connected to a server. Connects to a row of
// the server list count a play of its map.
import { invoke } from './bridge.js';
import { buildSettings } from './build_settings.js';
import { errorText, notify } from './notify.js';
import { readGameFolder } from './page_state.js';
import { withMapPlay } from './server_view.js';

// Set by the server browser in the main window: the row shown for an address, or null.
export const launchHooks = { rowFor: () => null };

let starting = false;

export async function prepareAndLaunch(path) {
  await invoke('prepare_game', { path, master: buildSettings.masterServer });
  await invoke('launch_game', { path });
}

// A start while another is on its way is dropped, so two quick clicks never start two games.
// Failures are thrown as their text for the caller to show.
export async function startGame(address) {
  if (starting) return;
  starting = true;
  try {
    const path = await readGameFolder();
    if (!path) throw new Error('Укажите папку CS 1.6 в настройках');
    await invoke('prepare_game', { path, master: buildSettings.masterServer });
    if (address) {
      await invoke('connect_server', { path, address, label: address });
      notify(`Подключение к ${address}`, 'success');
    } else {
      await invoke('launch_game', { path });
      notify('Клиент запущен', 'success');
    }
  } finally {
    starting = false;
  }
}

const showFailure = (error) => notify(errorText(error), 'error');

export function launchGame() {
  return startGame().catch(showFailure);
}

function countMapPlay(address) {
  const map = launchHooks.rowFor(address)?.map;
  if (!map || map === '—') return;
  try {
    window.localStorage.setItem('orv.mapPlays', JSON.stringify(withMapPlay(window.localStorage.getItem('orv.mapPlays'), map)));
  } catch {
    // A full or refused storage only loses the count.
  }
}

// The name is the caller's; only the address is connected.
export function connectToIp(address) {
  if (starting) return Promise.resolve();
  countMapPlay(address);
  return startGame(address).catch(showFailure);
}
