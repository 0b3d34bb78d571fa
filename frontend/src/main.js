// The page of the main window and, with ?panel=side, of the side panel: the frame, the window
// shell and the start-up sequence, in that order. The markup calls no script by name: every
// control is bound by the part that owns it, and the parts import each other.
import './main.css';
import './look.css';
import './servers.css';
import './status_pages.css';
import './presets.css';
import './mods.css';
import { listen } from './bridge.js';
import { setUpPageFrame } from './page_frame.js';
import { pageState } from './page_state.js';
import { runMainStartup, runSideStartup } from './startup.js';
import { launchGame } from './launch.js';
import { refreshServerList, setUpServerBrowser } from './servers.js';
import { setUpFriends } from './friends.js';
import { reloadGameSettings } from './settings.js';
import { openSiteHome, setUpWindowShell, shellHooks } from './window_shell.js';
import { translatePage } from './language.js';
import { setUpLook, startLook } from './style.js';
import { listenToTasks } from './activity.js';
import { bindCatalogHandlers, bindCatalogPickers } from './mods.js';

const query = new URLSearchParams(location.search);
const role = query.get('panel') === 'side' ? 'side' : 'main';

// The look first: the page stays invisible until the stored theme is on.
startLook();
setUpPageFrame();
setUpLook();
setUpWindowShell({ role, tab: query.get('tab') || 'config' });
bindCatalogPickers();
// After the account's own listeners: the friends load follows every account load.
setUpFriends();

async function start() {
  if (role === 'side') {
    await runSideStartup();
    translatePage(pageState.preferences?.locale);
    return;
  }
  setUpServerBrowser();
  listenToTasks();
  // The mods page is the main window's only; the side panel reaches it through "open-mods-taxon".
  bindCatalogHandlers();
  listen('tray-launch-game', () => launchGame());
  document.getElementById('launch-game-btn')?.addEventListener('click', () => launchGame());
  // The user's re-read of the client settings refreshes the server list at the same time.
  const reloadSettingsAndServers = () => {
    refreshServerList();
    return reloadGameSettings();
  };
  await runMainStartup({
    defineLateFunctions() {
      shellHooks.reloadGameSettings = reloadSettingsAndServers;
      shellHooks.openOfficialSite = openSiteHome;
      document.getElementById('reload-game-settings')?.addEventListener('click', () => reloadSettingsAndServers());
    },
  });
}

start().finally(() => {
  document.documentElement.dataset.boot = 'ready';
});
