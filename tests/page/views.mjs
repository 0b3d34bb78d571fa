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

// What the site answers on the tour: the sign-in and the account, two friends and one's profile,
// a player search, a notice and a small catalog. Every name in it is Latin.
const FRIENDS = [
  { id: 'f1', name: 'Walker', status: 'accepted', presence: 'online', seen: 'today', rank: 'S', color: '#22c55e' },
  { id: 'f2', name: 'Sleeper', status: 'accepted', presence: 'offline', seen: 'yesterday', rank: 'A', color: '#3b82f6' },
];
const PROFILE = {
  name: 'Walker', presence: 'online', rank_name: 'Sergeant', need_hours: 2, into_hours: 1, hours: 3.5, servers_visited: 2,
  modifications: 1, preset: 'classic', nicknames: ['Walker', 'Runner'], nicknames_hidden: false, server_hidden: false,
  server: { address: '192.0.2.9:27015', map: 'de_dust2' },
};
const CATALOG_ITEMS = [
  { id: 1, public_id: '01HZX000000000000000000001', title: 'Neon Rifle', taxon: 'Weapons', size: 40960, downloads: 12, description: '<p>Bright paint</p>' },
  { id: 2, public_id: '01HZX000000000000000000002', title: 'Quiet Steps', taxon: 'Sounds', size: 2048, downloads: 0 },
];
export const TOUR_SITE = [
  { method: 'POST', path: '/api/v1/auth/login', status: 200, body: { data: { access_token: 'walk-access', refresh_token: 'walk-refresh' } } },
  { method: 'GET', path: '/api/v1/me', status: 200, body: { data: { id: 'me-1', name: 'Wanderer', email: 'walk@example.test', privacy: {
    avatar_sync_enabled: false, messages_visibility: 'everyone', server_visibility: 'friends', nickname_history_visibility: 'friends',
    last_seen_visibility: 'everyone' } } } },
  { method: 'GET', path: '/api/v1/friends', status: 200, body: { data: FRIENDS } },
  { method: 'GET', path: '/api/v1/friends/f1/profile', status: 200, body: { data: PROFILE } },
  { method: 'GET', path: '/api/v1/players?q=found', status: 200, body: { data: [{ id: 'x1', name: 'Finder', rank: 'C' }] } },
  { method: 'GET', path: '/api/v1/news/notices', status: 200, body: { data: [{ id: 7, title: 'Season news', text: 'Fresh maps' }] } },
  { method: 'GET', path: '/api/v1/catalog/taxons', status: 200, body: { data: [{ code: 'weapons', name: 'Weapons', count: 1 }, { code: 'sounds', name: 'Sounds', count: 1 }] } },
  { method: 'GET', path: '/api/v1/catalog/items', status: 200, body: { data: CATALOG_ITEMS, meta: { current_page: 1, last_page: 1, total: 2 } } },
];

// Every page and dialog, with the site answering TOUR_SITE: the main page signed out, then
// signed in, then the side panel. Each walk ({ open, look }) takes the tour in pages of its own,
// side by side with the others: `open(role)` opens a page as the walk wants it and `look` sees
// every view. The pages of a part open one after another before any view is taken, as each reads
// the storage they share as it starts. A page error on the way fails the tour, as a closed page
// is past the harness's check.
export async function tour(harness, walks) {
  const openAll = async (role) => {
    const pages = [];
    for (const walk of walks) pages.push(await walk.open(role));
    return pages;
  };
  const leave = async (page) => {
    const errors = page.errors;
    await page.close();
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  };
  const signedOut = await openAll('main');
  await Promise.all(walks.map(async ({ look }, index) => {
    const page = signedOut[index];
    await waitFor(() => page.$$eval('#servers-list .server-row', (rows) => rows.length > 5), 'the server list');
    for (const view of SIGNED_OUT_VIEWS) await visit(page, view, look);
    await leave(page);
  }));
  await harness.call('account_login', { loginName: 'walker', password: 'walk-pass-12' });
  try {
    const signedIn = await openAll('main');
    await Promise.all(walks.map(async ({ look }, index) => {
      for (const view of SIGNED_IN_VIEWS) await visit(signedIn[index], view, look);
      await leave(signedIn[index]);
    }));
    // Every main page sends its look to every side panel (as the main window does to its own),
    // so the side panels open once no main page of another walk is left to restyle them.
    const sides = await openAll('side');
    await Promise.all(walks.map(async ({ look }, index) => {
      await look(sides[index], 'side panel');
      await leave(sides[index]);
    }));
  } finally {
    await harness.call('account_logout').catch(() => {});
  }
}
