// The friends views against the real account commands and the loopback site: signed out, six
// online, the logout, the player search and its pause, the relation labels, a friend's profile
// with its connect, the removal, and hostile names in the list and the profile.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, recordSent, waitFor } from './harness.mjs';

const harness = new Harness();
const ME = { id: 'me-1', name: 'Игрок', email: 'player@example.test', privacy: { avatar_sync_enabled: false,
  messages_visibility: 'everyone', server_visibility: 'friends', nickname_history_visibility: 'friends', last_seen_visibility: 'everyone' } };
const COLORS = ['#ef4444', '#22c55e', '#3b82f6', '#eab308', '#a855f7', '#14b8a6'];
// Six friends online, the first with a name that is markup and an id that needs encoding; and
// an open request, which is no friend.
const FRIENDS = [
  { id: 'a/b?c&d', name: `<b>${hostile[0]}</b>`, status: 'accepted', presence: 'online', seen: 'в игре', rank: 'S', color: COLORS[0] },
  ...COLORS.slice(1).map((color, index) => ({ id: `f${index + 2}`, name: `Друг ${index + 2}`, presence: 'online', seen: 'онлайн', rank: 'A', color })),
  { id: 'p1', name: 'Заявка', status: 'pending', incoming: true, presence: 'offline', seen: 'вчера', rank: 'B', color: '#000' },
];
const PROFILE = {
  name: `<b>${hostile[0]}</b>`, presence: 'online', rank_name: 'Сержант', need_hours: 2, into_hours: 5, hours: 12.34,
  servers_visited: 7, modifications: null, preset: 'classic', nicknames: [hostile[1], 'второй'], nicknames_hidden: false,
  server_hidden: false, server: { address: '192.0.2.99:27015', map: 'de_dust2' },
};
const PLAYERS = {
  ok: [{ id: 'x1', name: 'Новый', rank: 'C' }],
  accepted: [{ id: 'x2', name: 'Свой', rank: 'C', relation: 'accepted' }],
  outgoing: [{ id: 'x3', name: 'Ждёт', rank: 'C', relation: 'outgoing' }],
  incoming: [{ id: 'x4', name: 'Зовёт', rank: 'C', relation: 'incoming' }],
  mapped: [{ id: 'f2', name: 'Друг 2', rank: 'A' }],
  nobody: [],
};
// The site's routes hold the friend's id only in its encoded form: a path built from the raw id
// finds nothing.
const FRIEND_PATH = `/api/v1/friends/${encodeURIComponent(FRIENDS[0].id)}`;
const SITE = [
  { method: 'POST', path: '/api/v1/auth/login', status: 200, body: { data: { access_token: 'friends-access', refresh_token: 'friends-refresh' } } },
  { method: 'POST', path: '/api/v1/auth/logout', status: 204, body: {} },
  { method: 'GET', path: '/api/v1/me', status: 200, body: { data: ME } },
  { method: 'GET', path: '/api/v1/friends', status: 200, body: { data: FRIENDS } },
  { method: 'POST', path: '/api/v1/friends', status: 201, body: { data: { status: 'pending' } } },
  { method: 'GET', path: `${FRIEND_PATH}/profile`, status: 200, body: { data: PROFILE } },
  { method: 'DELETE', path: FRIEND_PATH, status: 204, body: {} },
  ...Object.entries(PLAYERS).map(([query, data]) => ({ method: 'GET', path: `/api/v1/players?q=${query}`, status: 200, body: { data } })),
];
const asked = () => harness.site.requests;

const friendNames = (page) => page.$$eval('#friend-list .friend-name', (names) => names.map((name) => name.textContent));
const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const axeNames = async (page, selector) => (await new AxeBuilder({ page }).include(selector).disableRules(['color-contrast']).analyze())
  .violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`);

// The page opens on a session the launcher already holds.
async function openSignedIn(role = 'main', options = {}) {
  await harness.call('account_login', { loginName: 'player', password: 'secret-pass1' });
  const page = await harness.open(role, { tab: 'friends', ...options });
  if (role === 'main') await page.click('#open-friends-drawer');
  await waitFor(async () => (await friendNames(page)).length === 6, 'the friends');
  return page;
}

before(async () => {
  await harness.start();
  harness.site.routes.unshift(...SITE);
});
after(() => harness.close());

describe('the friends views', () => {
  it('signed out: the hint, zero counts, the "+" circle, and no friends request', async () => {
    const page = await harness.open('main');
    await page.click('#open-friends-drawer');
    await waitFor(async () => (await page.textContent('#friend-list')) === 'Авторизуйтесь чтобы искать и добавлять друзей', 'the hint');
    assert.equal(await page.textContent('#home-friend-count'), '0');
    assert.deepEqual(await page.$$eval('#home-friend-avatars .home-friend-avatar', (items) => items.map((item) => item.textContent)), ['+']);
    assert.equal(asked().includes('GET /api/v1/friends'), false);
    await harness.expectClean();
    await page.close();
  });

  it('six online: five avatars with the dot, 6 on every counter, names without markup characters; the logout leaves nothing', async () => {
    const page = await openSignedIn();
    assert.deepEqual(await friendNames(page), [`b${hostile[0].replace(/[&<>"']/g, '')}/b`, ...FRIENDS.slice(1, 6).map((f) => f.name)]);
    const avatars = await page.$$eval('#home-friend-avatars .home-friend-avatar', (items) => items.map((item) => ({
      letter: item.firstChild.textContent, dot: Boolean(item.querySelector('.home-friend-online')), color: item.style.backgroundColor,
    })));
    assert.equal(avatars.length, 5);
    assert.ok(avatars.every((avatar) => avatar.dot));
    assert.equal(avatars[0].letter, '<');
    assert.equal(avatars[1].color, 'rgb(34, 197, 94)');
    assert.equal(await page.textContent('#home-friend-count'), '6');
    assert.equal(await page.textContent('#drawer-badge'), '6');
    await harness.screenshot(page, 'friends-tab');

    // The logout ends the session: the account load that follows finds none.
    await harness.press(page, '#menu-logout');
    await waitFor(async () => (await page.textContent('#friend-list')) === 'Авторизуйтесь чтобы искать и добавлять друзей', 'the signed-out look');
    const body = await page.textContent('body');
    for (const friend of FRIENDS.slice(1)) assert.equal(body.includes(friend.name), false, friend.name);
    assert.equal(await page.textContent('#home-friend-count'), '0');
    assert.equal(await page.isVisible('#drawer-badge'), false);
    await harness.expectClean();
    await page.close();
  });

  it('the search waits 350 ms, sends nothing under two characters, labels each relation, and paints only the latest', async () => {
    const page = await openSignedIn('main', { clock: true, init: [recordSent] });
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const searches = () => asked().filter((request) => request.startsWith('GET /api/v1/players'));
    const before = searches().length;
    await page.fill('#friend-search-input', 'o');
    await page.clock.runFor(400);
    assert.equal(await page.isVisible('#friend-search-result'), false);
    await page.fill('#friend-search-input', 'ok');
    await page.clock.runFor(349);
    assert.equal(searches().length, before);
    await page.clock.runFor(1);
    await waitFor(async () => page.isVisible('#friend-add-button'), 'the result');
    assert.deepEqual(searches().slice(before), ['GET /api/v1/players?q=ok']);
    const cases = [['accepted', 'Уже у вас в друзьях'], ['outgoing', 'Заявка уже отправлена'],
      ['incoming', 'Этот игрок уже отправил вам заявку'], ['mapped', 'Уже у вас в друзьях'], ['nobody', 'Игрок с таким ником или ID не найден']];
    for (const [query, label] of cases) {
      await page.fill('#friend-search-input', query);
      await page.clock.runFor(350);
      await waitFor(async () => (await page.textContent('#friend-search-result')).includes(label), query);
      assert.equal(await page.isVisible('#friend-add-button'), false, query);
    }
    // An older search that answers last never paints over the latest.
    let release;
    const held = harness.site.routes.find((route) => route.path === '/api/v1/players?q=ok');
    held.until = new Promise((resolve) => { release = resolve; });
    await page.fill('#friend-search-input', 'ok');
    await page.clock.runFor(350);
    await page.fill('#friend-search-input', 'accepted');
    await page.clock.runFor(350);
    await waitFor(async () => (await page.textContent('#friend-search-result')).includes('Уже у вас в друзьях'), 'the latest');
    release();
    delete held.until;
    await waitFor(() => page.evaluate(() => window.__sent.filter((call) => call.args?.path === '/api/v1/players?q=ok')
      .at(-1).answered), 'the held answer');
    assert.equal(await page.isVisible('#friend-add-button'), false);

    await page.fill('#friend-search-input', 'ok');
    await page.clock.runFor(350);
    await waitFor(async () => page.isVisible('#friend-add-button'), 'the addable player');
    await page.click('#friend-add-button');
    await waitFor(async () => (await toasts(page)).includes('Заявка отправлена'), 'the request');
    assert.ok(asked().includes('POST /api/v1/friends'));
    assert.equal(await page.isVisible('#friend-search-result'), false);
    await page.clock.resume();
    await harness.expectClean();
    await page.close();
  });

  it('a profile shows the site\'s texts literally and connects to the friend\'s server without counting a map play', async () => {
    const page = await openSignedIn();
    await page.click('#friend-list .friend-row >> nth=0');
    await waitFor(async () => page.isVisible('#friend-profile-connect'), 'the profile');
    assert.ok(asked().includes(`GET ${FRIEND_PATH}/profile`));
    const lines = await page.$$eval('#friend-profile-body > *', (items) => items.map((item) => item.textContent));
    assert.deepEqual(lines, [PROFILE.name, 'В сети', 'Ранг: Сержант · до следующего 0.0 ч.', 'Наиграно: 12.3 ч.', 'Серверов: 7',
      'Модификации: —', 'Сборка: Classic', `Ники: ${hostile[1]}, второй`, 'Сейчас играет: 192.0.2.99:27015 · de_dust2 Подключиться']);
    assert.deepEqual(await axeNames(page, '#friend-profile-modal'), []);
    await harness.screenshot(page, 'friends-profile');
    const plays = await page.evaluate(() => window.localStorage.getItem('orv.mapPlays'));
    const mark = harness.calls.length;
    await page.click('#friend-profile-connect');
    await waitFor(() => harness.calls.slice(mark).some((call) => call.cmd === 'connect_server'), 'the connect');
    assert.deepEqual(harness.calls.slice(mark).filter((call) => ['prepare_game', 'connect_server'].includes(call.cmd)).map((call) => call.cmd),
      ['prepare_game', 'connect_server']);
    assert.equal(harness.calls.slice(mark).find((call) => call.cmd === 'connect_server').args.address, '192.0.2.99:27015');
    await waitFor(() => harness.launches().at(-1)?.includes(' +connect 192.0.2.99:27015'), 'the game started on the friend\'s server');
    assert.equal(await page.evaluate(() => window.localStorage.getItem('orv.mapPlays')), plays);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#friend-profile-modal'), false);
    await harness.expectClean();
    await page.close();
  });

  it('the removal sends DELETE to the encoded id and reloads', async () => {
    const page = await openSignedIn();
    await page.click('#friend-list .friend-row >> nth=0', { button: 'right' });
    assert.equal(await page.isVisible('#app-context-menu'), false);
    const loads = () => asked().filter((request) => request === 'GET /api/v1/friends').length;
    const loaded = loads();
    await page.click('#friend-remove');
    await waitFor(async () => (await toasts(page)).includes('Игрок удалён из друзей'), 'the removal');
    assert.ok(asked().includes(`DELETE ${FRIEND_PATH}`));
    assert.equal(loads(), loaded + 1);
    await harness.expectClean();
    await page.close();
  });

  for (const [dark, language] of [[false, 'ru'], [false, 'en'], [true, 'ru'], [true, 'en']]) {
    it(`side panel, ${dark ? 'dark' : 'light'} ${language}: its own load, named controls, and a friend's connect prepared as in the main window`, async () => {
      // The panel takes the stored language when it opens.
      await harness.call('set_launcher_language', { language });
      const page = await openSignedIn('side');
      await harness.call('set_launcher_language', { language: 'ru' });
      await harness.press(page, `[data-theme-mode="${dark ? 'dark' : 'light'}"]`);
      assert.deepEqual(await axeNames(page, '#right-drawer'), []);
      await harness.screenshot(page, `friends-side-${dark ? 'dark' : 'light'}-${language}`);
      const mark = harness.callsOf('side').length;
      await page.click('#friend-list .friend-row >> nth=0');
      await waitFor(async () => page.isVisible('#friend-profile-connect'), 'the profile');
      await harness.screenshot(page, `friends-profile-side-${dark ? 'dark' : 'light'}-${language}`);
      await page.click('#friend-profile-connect');
      await waitFor(() => harness.callsOf('side').slice(mark).some((call) => call.cmd === 'connect_server'), 'the connect');
      assert.deepEqual(harness.callsOf('side').slice(mark).filter((call) => ['read_preferences', 'prepare_game', 'connect_server'].includes(call.cmd))
        .map((call) => call.cmd), ['read_preferences', 'prepare_game', 'connect_server']);
      await harness.expectClean();
      await page.close();
    });
  }
});
