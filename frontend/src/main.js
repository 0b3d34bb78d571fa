// The page of the main window and, with ?panel=side, of the side panel: the frame, the window
// shell and the start-up sequence, in that order. The page-wide functions stay reachable by
// name for the parts that call them.
import './main.css';
import './look.css';
import './servers.css';
import './status_pages.css';
import './presets.css';
import './mods.css';
import { listen } from './bridge.js';
import { notify, showToast } from './notify.js';
import { closeModal, openModal, pageHooks, setUpPageFrame, switchMainPage, togglePopover } from './page_frame.js';
import { pageState, reloadLauncherState, runMainStartup, runSideStartup, startupSteps } from './startup.js';
import { connectToIp, launchGame } from './launch.js';
import { loadServerTab, refreshServerList, setUpServerBrowser } from './servers.js';
import { setUpFriends } from './friends.js';
import { bindAccountHandlers, loadAccount, onAccountChanged, toggleAuthState } from './account.js';
import {
  bindSettingsHandlers, bindSettingsWatch, fillSettingsControls, loadSteamStatus, refreshGamePathLabel,
  reloadGameSettings, settingsHooks, settingsShowTab, writeClientOptions, writePendingClientOptions,
} from './settings.js';
import {
  bindProfileHandlers, fillProfile, loadProfileList, offerSteamNick, paintAvatars, profileHooks, readClientLibrary,
} from './profile.js';
import { bindClientConfigHandlers, fillSchemePicker, paintCurrentScheme } from './client_config.js';
import { openSiteHome, setUpWindowShell, shellHooks, syncWindowCorners } from './window_shell.js';
import { applyLauncherLanguage, setLanguage, setUpLanguageChoice, translatePage } from './language.js';
import { setUpLook, startLook, styleFunctions } from './style.js';
import { listenToTasks, openActivityPage, paintLauncherTask, recordActivity, resetTaskLog } from './activity.js';
import {
  acceptFriendNotice, declineFriendNotice, markNoticeRead, openAllNotices, openNoticeLink, showNoticePage, startNotices,
} from './notices.js';
import {
  bindStatsHandlers, clearCacheAction, openFolderAction, openStatsModal, openStorageModal, refreshRank, refreshStorage,
  refreshVisitCounts, statsClearAllConfirm,
} from './stats.js';
import { bindReleaseBlock, runReleaseCheck } from './releases.js';
import { fillStylePresets, reloadPresetState, startPresets } from './presets.js';
import {
  bindCatalogHandlers, bindCatalogPickers, catalogFunctions, catalogView, fill_config_list, load_catalog, repaintCatalog,
} from './mods.js';

const query = new URLSearchParams(location.search);
const role = query.get('panel') === 'side' ? 'side' : 'main';

// The look first: the page stays invisible until the stored theme is on.
startLook();
setUpPageFrame();
setUpLook();
const drawer = setUpWindowShell({ role, tab: query.get('tab') || 'config' });
Object.assign(window, {
  notify, showToast, switchMainPage, togglePopover, openModal, closeModal, syncWindowCorners,
  reloadLauncherState, ...drawer, ...styleFunctions, translatePage, applyLauncherLanguage, connectToIp,
});

// The settings page, the account, the profile card and the configuration tab, in both windows.
function installClientPages() {
  Object.assign(settingsHooks, {
    fillProfile,
    paintAvatars: () => {
      paintAvatars();
      paintCurrentScheme();
    },
    readClientLibrary,
    offerSteamNick,
    loadProfileList,
  });
  profileHooks.libraryRead = fillSchemePicker;
  onAccountChanged(() => loadProfileList());
  const earlierHandlers = startupSteps.bindHandlers;
  Object.assign(startupSteps, {
    async bindHandlers() {
      await earlierHandlers();
      bindSettingsHandlers();
      bindProfileHandlers();
      bindClientConfigHandlers();
      bindAccountHandlers();
    },
    fillSettingsControls,
    refreshGamePathLabel,
    bindSettingsWatch,
    loadAccount,
    loadSteamStatus,
    async loadConfigLists() {
      await readClientLibrary();
      await fill_config_list();
    },
    writePendingClientOptions,
  });
  Object.assign(window, { writeClientOptions, fillSettingsControls, settingsShowTab, toggleAuthState });
}
installClientPages();
bindCatalogPickers();
// After the account's own listeners: the friends load follows every account load.
setUpFriends();

// The mods page: the main window's only; the side panel reaches it through "open-mods-taxon".
function installCatalog() {
  Object.assign(window, catalogFunctions);
  for (const name of ['guideMode', 'view']) {
    const flag = name === 'view' ? 'modsView' : 'modsGuideMode';
    Object.defineProperty(window, flag, { get: () => catalogView[name], configurable: true });
  }
  pageHooks.repaintCatalog = repaintCatalog;
  bindCatalogHandlers();
  Object.assign(startupSteps, {
    loadCatalogFirstPage: () => load_catalog(1),
    reloadCatalog: () => load_catalog(),
  });
}

// The task bar, the journal, the notices, the statistics and the releases: the main window's only.
function installStatusPages() {
  Object.assign(window, {
    paintLauncherTask, resetTaskLog, recordActivity, openActivityPage, openAllNotices, showNoticePage,
    markNoticeRead, openNoticeLink, acceptFriendNotice, declineFriendNotice, openStatsModal, openStorageModal,
    clearCacheAction, openFolderAction, statsClearAllConfirm,
  });
  const earlierHandlers = startupSteps.bindHandlers;
  Object.assign(startupSteps, {
    async bindHandlers() {
      await earlierHandlers();
      bindStatsHandlers();
    },
    loadRank: refreshRank,
    loadStorageRows: refreshStorage,
    reloadStorageRows: refreshStorage,
    loadStatsCounters: refreshVisitCounts,
    startNotices,
    bindReleaseBlock,
    runReleaseCheck: ({ automaticApply }) => runReleaseCheck(automaticApply),
  });
  listenToTasks();
}

// The preset edition: start-up step 7 and the style-preset list at the end; the main window's only.
function installPresets() {
  Object.assign(startupSteps, { presetBootstrap: startPresets, fillStylePresets, reloadPresetState });
}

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
  setUpServerBrowser();
  startupSteps.startServerBrowser = loadServerTab;
  installStatusPages();
  installPresets();
  installCatalog();
  listen('tray-launch-game', () => window.launchGame());
  document.getElementById('launch-game-btn')?.addEventListener('click', () => window.launchGame());
  // The user's re-read of the client settings refreshes the server list at the same time.
  const reloadSettingsAndServers = () => {
    refreshServerList();
    return reloadGameSettings();
  };
  await runMainStartup({
    defineLateFunctions() {
      shellHooks.reloadGameSettings = reloadSettingsAndServers;
      shellHooks.openOfficialSite = openSiteHome;
      window.reloadGameSettings = reloadSettingsAndServers;
      window.openOfficialSite = openSiteHome;
      document.getElementById('reload-game-settings')?.addEventListener('click', () => reloadSettingsAndServers());
    },
  });
}

start().finally(() => {
  document.documentElement.dataset.boot = 'ready';
});
