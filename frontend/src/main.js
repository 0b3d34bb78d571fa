// The page of the main window and, with ?panel=side, of the side panel: the frame, the window
// shell and the start-up sequence, in that order. The page-wide functions stay reachable by
// name for the parts that call them.
import './main.css';
import './look.css';
import { listen } from './bridge.js';
import { notify, showToast } from './notify.js';
import { closeModal, openModal, setUpPageFrame, switchMainPage, togglePopover } from './page_frame.js';
import {
  launchGame, pageState, reloadGameSettings, reloadLauncherState, runMainStartup, runSideStartup, startupSteps,
} from './startup.js';
import { openSiteHome, setUpWindowShell, shellHooks, syncWindowCorners } from './window_shell.js';
import { applyLauncherLanguage, setLanguage, setUpLanguageChoice, translatePage } from './language.js';
import { setUpLook, startLook, styleFunctions } from './style.js';

const query = new URLSearchParams(location.search);
const role = query.get('panel') === 'side' ? 'side' : 'main';

// The look first: the page stays invisible until the stored theme is on.
startLook();
setUpPageFrame();
setUpLook();
const drawer = setUpWindowShell({ role, tab: query.get('tab') || 'config' });
Object.assign(window, {
  notify, showToast, switchMainPage, togglePopover, openModal, closeModal, syncWindowCorners,
  reloadLauncherState, ...drawer, ...styleFunctions, translatePage, applyLauncherLanguage,
});

async function start() {
  if (role === 'side') {
    await runSideStartup();
    translatePage(pageState.preferences?.locale);
    return;
  }
  window.setLanguage = setLanguage;
  startupSteps.applyLauncherLanguage = applyLauncherLanguage;
  startupSteps.installLanguageChange = setUpLanguageChoice;
  window.launchGame = launchGame;
  listen('tray-launch-game', () => window.launchGame());
  document.getElementById('launch-game-btn')?.addEventListener('click', () => window.launchGame());
  await runMainStartup({
    defineLateFunctions() {
      shellHooks.reloadGameSettings = reloadGameSettings;
      shellHooks.openOfficialSite = openSiteHome;
      window.reloadGameSettings = reloadGameSettings;
      window.openOfficialSite = openSiteHome;
      document.getElementById('reload-game-settings')?.addEventListener('click', () => reloadGameSettings());
    },
  });
}

start().finally(() => {
  document.documentElement.dataset.boot = 'ready';
});
