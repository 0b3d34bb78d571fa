// Every page and dialog of the main window, each reached the way a player reaches it and left
// again, so that a test can look at each in turn: the tour the language walk and the contrast
// check share. Its selectors never read a text, so the tour runs the same in both languages.
import { waitFor } from './harness.mjs';

const clickAndWait = async (page, selector, shown) => {
  await page.click(selector);
  await page.waitForSelector(shown, { state: 'visible' });
};
const click = (selector) => (page) => page.click(selector);
const escape = (page) => page.keyboard.press('Escape');
const nothing = async () => {};
const PAGES = { home: '#home-content', settings: '#settings-page', mods: '#mods-page', stats: '#stats-page' };
const nav = (name) => (page) => clickAndWait(page, `[data-main-nav="${name}"]`, PAGES[name]);
const authMode = (index) => async (page) => {
  await page.click('#login-btn');
  if (index !== null) await page.click(`#auth-dialog .auth-link >> nth=${index}`);
  await page.waitForSelector('#auth-dialog .auth-heading');
};
const openSettings = async (page) => {
  await nav('settings')(page);
  await page.click('[data-settings-tab="general"]');
};
const rightClickServer = (page) => page.click('#servers-list .server-row >> nth=0', { button: 'right' });

// name: what the view is; open: shows it; close: leaves it for the next view.
export const SIGNED_OUT_VIEWS = [
  { name: 'home', open: nav('home'), close: nothing },
  { name: 'home statistics', open: click('#home-stats-toggle'), close: nothing },
  { name: 'statistics dialog', open: (page) => clickAndWait(page, '#home-stats-card', '#stats-modal'), close: click('[data-close-modal="stats-modal"]') },
  { name: 'home statistics folded', open: click('#home-stats-toggle'), close: nothing },
  { name: 'style popover', open: (page) => clickAndWait(page, '#style-btn', '#style-popover'), close: nothing },
  { name: 'more styles', open: (page) => clickAndWait(page, '#styles-more-open', '#styles-more-modal'), close: click('#styles-more-close') },
  { name: 'language popover', open: (page) => clickAndWait(page, '#lang-btn', '#lang-popover'), close: escape },
  { name: 'notice popover', open: (page) => clickAndWait(page, '#header-bell', '#notice-popover'), close: escape },
  { name: 'server context menu', open: rightClickServer, close: escape },
  {
    name: 'server information',
    open: async (page) => {
      await rightClickServer(page);
      await clickAndWait(page, '#server-info-action', '#cs-server-info-modal');
    },
    close: click('#server-info-close'),
  },
  { name: 'sign-in', open: authMode(null), close: click('#auth-cancel') },
  { name: 'password recovery', open: authMode(0), close: click('#auth-cancel') },
  { name: 'registration', open: authMode(1), close: click('#auth-cancel') },
  { name: 'settings, general', open: openSettings, close: nothing },
  { name: 'settings, game', open: click('[data-settings-tab="game"]'), close: nothing },
  { name: 'binds', open: (page) => clickAndWait(page, '#read-binds', '#bind-dialog'), close: click('#bind-close') },
  { name: 'settings, details', open: click('[data-settings-tab="details"]'), close: nothing },
  { name: 'mods', open: nav('mods'), close: nothing },
  {
    name: 'mod detail',
    open: async (page) => {
      await page.click('#mods-grid .mods-card >> nth=0');
      await page.waitForSelector('#mods-detail-name:not(:empty)');
    },
    close: nothing,
  },
  { name: 'mods guide', open: click('#mods-show-guide'), close: nothing },
  { name: 'mods roll-back question', open: (page) => clickAndWait(page, '#mods-restore-all', '#mods-restore-confirm'), close: click('#mods-restore-cancel') },
  { name: 'statistics', open: nav('stats'), close: nothing },
  { name: 'release history', open: (page) => clickAndWait(page, '#open-release-history', '#stats-history-modal'), close: click('[data-close-modal="stats-history-modal"]') },
  { name: 'storage dialog', open: (page) => clickAndWait(page, '#stats-page [data-storage-card="cache"]', '#storage-modal'), close: click('#storage-modal [data-close-modal="storage-modal"]') },
  {
    name: 'notices',
    open: async (page) => {
      await clickAndWait(page, '#header-bell', '#notice-popover');
      await clickAndWait(page, '#notice-show-all', '#notices-page');
    },
    close: nothing,
  },
  // The task bar shows only while a task runs; its click opens the journal all the same.
  {
    name: 'activity',
    open: async (page) => {
      await page.$eval('#loading-bar-container', (bar) => bar.click());
      await page.waitForSelector('#activity-page', { state: 'visible' });
    },
    close: nothing,
  },
  { name: 'configuration drawer', open: (page) => clickAndWait(page, '#open-config-drawer', '#drawer-config'), close: click('#drawer-close') },
  { name: 'friends drawer', open: (page) => clickAndWait(page, '#open-friends-drawer', '#drawer-friends'), close: click('#drawer-close') },
];

// After a sign-in: the account's parts, the friends and a friend's profile.
export const SIGNED_IN_VIEWS = [
  { name: 'signed-in settings', open: openSettings, close: nav('home') },
  { name: 'profile menu', open: (page) => clickAndWait(page, '#profile-btn', '#profile-menu'), close: escape },
  {
    name: 'friends with a search',
    open: async (page) => {
      await clickAndWait(page, '#open-friends-drawer', '#drawer-friends');
      await waitFor(() => page.$$eval('#friend-list .friend-row', (rows) => rows.length > 0), 'the friends');
      await page.fill('#friend-search-input', 'found');
      await page.waitForSelector('#friend-search-result', { state: 'visible' });
    },
    close: nothing,
  },
  {
    name: 'friend profile',
    open: async (page) => {
      await page.click('#friend-list .friend-row >> nth=0');
      await page.waitForSelector('#friend-profile-connect', { state: 'visible' });
    },
    close: async (page) => {
      await page.click('#friend-profile-close');
      await page.click('#drawer-close');
    },
  },
];

// Opens the view, lets `look` see it, and leaves it; a view that cannot be reached says which.
export async function visit(page, view, look) {
  try {
    await view.open(page);
    await look(page, view.name);
    await view.close(page);
  } catch (error) {
    error.message = `${view.name}: ${error.message}`;
    throw error;
  }
}
