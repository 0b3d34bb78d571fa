// The server browser against the real launcher and the loopback game and master servers: the
// first load and its probes, the directory's decoration, the context menu and the information
// dialog, the master's failures, the saved lists and the hidden LAN servers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, recordSent, waitFor } from './harness.mjs';

const harness = new Harness();
let servers;
const SILENT = 2;

const sent = (page, cmd) => page.evaluate((name) => window.__sent.filter((call) => call.cmd === name).map((call) => call.args), cmd);

async function rows(page) {
  return page.$$eval('#servers-list .server-row', (items) => items.map((item) => ({
    ip: item.dataset.ip,
    name: item.querySelector('.srv-name-text').textContent,
    players: item.querySelector('.srv-players').textContent,
    map: item.querySelector('.srv-map').textContent,
    ping: item.querySelector('.ping-text').textContent,
    level: item.querySelector('.ping-bars').dataset.level,
    flag: item.querySelector('.srv-flag').textContent,
    dot: item.querySelector('.srv-dot').className.replace('srv-dot ', ''),
    meta: item.querySelector('.srv-meta').textContent,
  })));
}
// The active tab chosen again loads it again.
const reloadTab = (page) => harness.press(page, '.srv-tab.active');
const rowOf = async (page, address) => (await rows(page)).find((row) => row.ip === address);
const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
// The accent colours on buttons are the theme's choice, checked with the look.
const axe = (page) => new AxeBuilder({ page }).disableRules(['color-contrast']);
const rowSelector = (address) => `#servers-list .server-row[data-ip="${address}"]`;

async function openMain(options = {}) {
  const page = await harness.open('main', { init: [recordSent], ...options });
  await waitFor(async () => (await rows(page)).length > 0, 'the first rows');
  return page;
}

async function contextAction(page, address, item) {
  await page.click(rowSelector(address), { button: 'right' });
  await page.click(`#server-context-menu >> text=${item}`);
}

before(async () => {
  await harness.start();
  servers = harness.peers.servers;
  harness.site.routes.unshift({
    method: 'GET',
    path: '/api/v1/servers/directory',
    status: 200,
    body: {
      data: {
        featured: [{ address: servers[1], name: '', country: 'ru', mod: 'Public', players_online: 4, online: true }],
        all: [
          { address: servers[1], name: 'Не тот: featured идёт первым' },
          {
            address: servers[3], name: hostile[2], country: 'RUS', mod: 'public', map: 'de_dust2', players_online: 2,
            online: true, owner: hostile[1], rating: 4.5, site: ' ', contacts: hostile[4],
            players: [{ nick: hostile[0], score: 12, time: 3900 }, { nick: hostile[1], score: 'x', time: 59 }],
            popular_maps: [{ map: 'de_dust2', samples: 17 }, { map: hostile[3], samples: 2 }],
          },
          { address: servers[4], mod: 'Zombie', online: false },
        ],
      },
    },
  });
});
after(() => harness.close());

describe('the internet tab', () => {
  it('lists the master\'s servers, probes the first six, then shows what each reported', async () => {
    const release = harness.hold('probe_server_info');
    const page = await openMain({ clock: true });
    const first = await rows(page);
    // The directory calls the fifth offline: it is down from the start, so last.
    const order = [...servers.slice(0, 4), ...servers.slice(5), servers[4]];
    assert.deepEqual(first.map((row) => row.ip), order);
    // Not in the directory, not probed yet: its address, dashes, no ping.
    assert.deepEqual(first[0], { ip: servers[0], name: servers[0], players: '—', map: '—', ping: '', level: '0', flag: '🌐', dot: 'srv-dot-unknown', meta: `${servers[0]} · CS 1.6` });
    release();
    await waitFor(async () => (await rowOf(page, servers[0])).ping !== '', 'the first probes');
    assert.deepEqual(await sent(page, 'probe_server_info'), [{ addresses: order.slice(0, 6) }]);
    const probed = await rows(page);
    const answered = probed.find((row) => row.ip === servers[0]);
    assert.match(answered.ping, /^\d+$/);
    assert.notEqual(answered.level, '0');
    assert.deepEqual(answered, { ...first[0], name: hostile[0], players: '0/32', map: 'de_dust2', ping: answered.ping,
      level: answered.level, dot: 'srv-dot-on', meta: `${servers[0]} · Counter-Strike` });
    // A directory row keeps its own texts (here none: the address) and players; its featured
    // entry wins over the general one.
    const listed = probed.find((row) => row.ip === servers[1]);
    assert.deepEqual([listed.name, listed.players, listed.flag, listed.meta], [servers[1], '4', '🇷🇺', `${servers[1]} · Public`]);
    assert.equal((await rowOf(page, servers[3])).flag, '🌐');
    assert.equal((await rowOf(page, servers[4])).flag, '🌐');
    // The silent server is unreachable: no bar, a dash, below every reachable row; the row the
    // directory calls offline is down too.
    const silent = probed.find((row) => row.ip === servers[SILENT]);
    assert.deepEqual([silent.ping, silent.level, silent.dot], ['—', '0', 'srv-dot-off']);
    assert.deepEqual(probed.slice(-2).map((row) => row.ip).sort(), [servers[SILENT], servers[4]].sort());

    // Scrolling probes what shows once the list has been still for 180 ms.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.$eval('#servers-list', (list) => { list.scrollTop = list.scrollHeight; });
    await page.clock.runFor(179);
    assert.equal((await sent(page, 'probe_server_info')).length, 1);
    await page.clock.runFor(1);
    const calls = await sent(page, 'probe_server_info');
    assert.equal(calls.length, 2);
    const visible = await page.$$eval('#servers-list .server-row', (items) => {
      const box = document.getElementById('servers-list').getBoundingClientRect();
      return items.filter((item) => {
        const own = item.getBoundingClientRect();
        return own.bottom > box.top && own.top < box.bottom;
      }).map((item) => item.dataset.ip);
    });
    // In the list's own order: the offline row at the bottom comes fifth there.
    const fresh = servers.filter((address) => visible.includes(address) && !order.slice(0, 6).includes(address));
    assert.deepEqual(calls[1].addresses, fresh.slice(0, 6));
    await page.clock.resume();
    await harness.expectClean();
    await page.close();
  });

  it('filters by the search and the mod in any case, and sorts by the headers', async () => {
    const page = await openMain();
    await waitFor(async () => (await rowOf(page, servers[0])).ping !== '', 'the probes');
    const port = servers[5].split(':')[1];
    await page.fill('#server-search', port);
    assert.deepEqual((await rows(page)).map((row) => row.ip), [servers[5]]);
    await page.fill('#server-search', '');
    await page.selectOption('#mod-filter', 'Public');
    assert.deepEqual((await rows(page)).map((row) => row.ip).sort(), [servers[1], servers[3]].sort());
    await page.selectOption('#mod-filter', 'all');
    await page.click('[data-server-sort="players"]');
    assert.equal(await page.inputValue('#ping-sort'), 'players');
    const players = (await rows(page)).filter((row) => !row.dot.includes('off')).map((row) => Number.parseInt(row.players, 10) || 0);
    assert.deepEqual(players, [...players].sort((a, b) => b - a));
    await page.click('#server-refresh');
    await waitFor(async () => (await toasts(page)).includes('Список серверов обновлён'), 'the refresh toast');
    assert.equal(await page.inputValue('#mod-filter'), 'all');
    // The header's re-read of the client settings loads the list again too, filters reset.
    await page.fill('#server-search', port);
    const asked = (await sent(page, 'master_servers')).length;
    await page.click('#reload-game-settings');
    await waitFor(async () => (await sent(page, 'master_servers')).length === asked + 1, 'the header refresh');
    assert.equal(await page.inputValue('#server-search'), '');
    await harness.expectClean();
    await page.close();
  });

  it('a silent master at the first load: the table says the list could not be loaded, and its retry loads it', async () => {
    harness.master = harness.peers.masters[1];
    try {
      const page = await harness.open('main', { init: [recordSent] });
      const unavailable = 'Не удалось загрузить список серверов: мастер-сервер не отвечает.';
      await waitFor(async () => (await page.textContent('#servers-list')).includes(unavailable), 'the message in the table');
      assert.equal(await harness.reachable(page, '#servers-list .srv-retry'), true);
      assert.deepEqual(await toasts(page), []);
      await harness.screenshot(page, 'servers-master-down');
      // The table holds the servers' texts, but these two are the page's own: they follow the language.
      const said = () => page.$$eval('#servers-list .srv-unavailable p, #servers-list .srv-retry', (all) => all.map((node) => node.textContent));
      await harness.chooseLanguage(page, 'en');
      assert.deepEqual(await said(), ['The server list could not be loaded: the master server does not answer.', 'Try again']);
      await harness.chooseLanguage(page, 'ru');
      assert.deepEqual(await said(), [unavailable, 'Повторить']);
      harness.master = harness.peers.masters[0];
      await page.click('#servers-list .srv-retry');
      await waitFor(async () => (await rows(page)).length > 0, 'the rows after the retry');
      await harness.expectClean();
      await page.close();
    } finally {
      harness.master = harness.peers.masters[0];
    }
  });

  it('a silent master: no toast, "Мастер недоступен", the rows stay; an empty list keeps them too', async () => {
    const page = await openMain();
    await waitFor(async () => (await rowOf(page, servers[SILENT])).ping === '—', 'the first probes');
    const before = (await rows(page)).map((row) => row.ip);
    harness.master = harness.peers.masters[2];
    await reloadTab(page);
    await waitFor(async () => (await page.evaluate(() => window.__sent.filter((call) => call.cmd === 'master_servers')))
      .at(-1).answered, 'the empty list');
    assert.deepEqual((await rows(page)).map((row) => row.ip), before);
    harness.master = harness.peers.masters[1];
    await reloadTab(page);
    await waitFor(async () => (await page.textContent('#launcher-status')) === 'Мастер недоступен', 'the status');
    assert.deepEqual((await rows(page)).map((row) => row.ip), before);
    assert.deepEqual(await toasts(page), []);
    harness.master = harness.peers.masters[0];
    await harness.expectClean();
    await page.close();
  });
});

describe('the context menu and the information dialog', () => {
  it('shows the directory\'s texts literally, probes again on "Обновить", and works from the keyboard', async () => {
    const page = await openMain();
    // A server already being probed is not asked again until that answer is in.
    await waitFor(async () => (await rowOf(page, servers[SILENT])).ping === '—', 'the first probes');
    await page.click(rowSelector(servers[3]), { button: 'right' });
    assert.equal(await page.isVisible('#app-context-menu'), false);
    assert.equal(await page.textContent('#server-fav-action'), 'В избранное');
    assert.equal(await page.isVisible('#server-drop-action'), false);
    await page.click('#server-info-action');
    const text = (id) => page.textContent(`#${id}`);
    assert.deepEqual([await text('server-info-name'), await page.inputValue('#server-info-ip'), await text('server-info-mod'),
      await text('server-info-map'), await text('server-info-players')], [hostile[2], servers[3], 'public', 'de_dust2', '2']);
    const cells = (id) => page.$$eval(`#${id} tr`, (lines) => lines.map((line) => [...line.cells].map((cell) => cell.textContent)));
    assert.deepEqual(await cells('server-info-players-body'), [[hostile[0], '12', '1ч 05м'], [hostile[1], '0', '0м']]);
    await page.click('[data-vgui-tab="cvars"]');
    assert.deepEqual(await cells('server-info-cvars-body'), [['Владелец', hostile[1]], ['Рейтинг', '4.5'],
      ['Сайт / контакт', hostile[4]], ['de_dust2', '17 игр'], [hostile[3], '2 игр']]);
    await harness.screenshot(page, 'servers-info-dialog');
    const probes = (await sent(page, 'probe_server_info')).length;
    await page.click('#server-info-refresh');
    await waitFor(async () => (await sent(page, 'probe_server_info')).length === probes + 1, 'the new probe');
    assert.deepEqual((await sent(page, 'probe_server_info')).at(-1), { addresses: [servers[3]] });
    const dialogAxe = await axe(page).include('#cs-server-info-modal').analyze();
    assert.deepEqual(dialogAxe.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cs-server-info-modal'), false);

    // The keyboard: a row takes the focus, Shift+F10 opens its menu on the first item, Enter
    // on "Информация о сервере" opens the dialog, Escape closes it.
    const order = (await rows(page)).map((row) => row.ip);
    await page.focus(rowSelector(order[1]));
    await page.keyboard.press('ArrowUp');
    // One Tab stop for the whole list: the arrows move it.
    assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.ip,
      document.querySelectorAll('#servers-list .server-row[tabindex="0"]').length]), [order[0], 1]);
    await page.keyboard.press('Shift+F10');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'server-connect-action');
    const menuAxe = await axe(page).include('#server-context-menu').analyze();
    assert.deepEqual(menuAxe.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#cs-server-info-modal'), true);
    assert.equal(await page.textContent('#server-info-name'), (await rowOf(page, order[0])).name);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cs-server-info-modal'), false);
    await harness.expectClean();
    await page.close();
  });
});

describe('the tabs', () => {
  it('are one Tab stop: the arrows move along them, round at the ends, and Enter opens one', async () => {
    const page = await openMain();
    const focused = () => page.evaluate(() => document.activeElement.dataset.serverTab ?? null);
    const stops = () => page.$$eval('.srv-tab', (tabs) => tabs.filter((tab) => tab.tabIndex === 0).map((tab) => tab.dataset.serverTab));
    assert.deepEqual(await stops(), ['internet']);
    await page.focus('#server-search');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'internet');
    const moves = [['ArrowRight', 'favorites'], ['End', 'lan'], ['ArrowRight', 'internet'], ['ArrowLeft', 'lan'],
      ['Home', 'internet'], ['ArrowRight', 'favorites']];
    for (const [key, tab] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focused(), tab, key);
    }
    await page.keyboard.press('Enter');
    await waitFor(async () => (await rows(page)).length === 0, 'the empty favourites tab');
    assert.deepEqual(await stops(), ['favorites']);
    assert.equal(await page.getAttribute('#server-tab-favorites', 'aria-selected'), 'true');
    await harness.expectClean();
    await page.close();
  });

  it('an internet load that answers after the switch to another tab never paints over it', async () => {
    const page = await openMain({ init: [recordSent] });
    const asked = (await sent(page, 'master_servers')).length;
    const release = harness.hold('master_servers');
    await reloadTab(page);
    await waitFor(async () => (await sent(page, 'master_servers')).length === asked + 1, 'the held load');
    await page.click('[data-server-tab="favorites"]');
    const empty = 'Серверы по заданным параметрам не найдены';
    await waitFor(async () => (await page.textContent('#servers-list')) === empty, 'the favourites tab');
    release();
    await waitFor(() => page.evaluate(() => window.__sent.filter((call) => call.cmd === 'master_servers').at(-1).answered), 'the late answer');
    assert.equal(await page.textContent('#servers-list'), empty);
    await harness.expectClean();
    await page.close();
  });
});

describe('the saved lists', () => {
  it('favourites: none without a game folder; added, shown in their tab and removed with one', async () => {
    const page = await openMain();
    const preferences = await harness.call('read_preferences');
    harness.answers.set('read_preferences', { ...preferences, gamePath: '' });
    await contextAction(page, servers[0], 'В избранное');
    await waitFor(async () => (await toasts(page)).includes('Сначала установите клиент CS 1.6'), 'the refusal');
    harness.answers.delete('read_preferences');
    assert.deepEqual(await sent(page, 'add_game_favorite'), []);

    // Probed in the internet tab first: the favourites tab's row takes the answer from the cache.
    await waitFor(async () => (await rowOf(page, servers[0])).ping !== '', 'the probes');
    await contextAction(page, servers[0], 'В избранное');
    await waitFor(async () => (await toasts(page)).includes('Сервер добавлен в избранное'), 'the addition');
    await waitFor(async () => (await page.textContent('[data-server-tab="favorites"] .tab-count')) === '1', 'the count');
    await waitFor(async () => page.isVisible(`${rowSelector(servers[0])} .srv-star`), 'the star');
    await page.click('[data-server-tab="favorites"]');
    await waitFor(async () => (await rows(page)).length === 1, 'the favourites tab');
    assert.equal((await rows(page))[0].name, hostile[0]);
    await contextAction(page, servers[0], 'Удалить из избранного');
    await waitFor(async () => (await toasts(page)).includes('Сервер убран из избранного'), 'the removal');
    await waitFor(async () => (await page.textContent('#servers-list')) === 'Серверы по заданным параметрам не найдены', 'the empty tab');
    await harness.expectClean();
    await page.close();
  });

  it('history: an address of both lists once, at its first place; removed from both', async () => {
    const [a, b, c] = ['192.0.2.10:27015', '192.0.2.20:27015', '192.0.2.30:27015'];
    const folder = path.join(harness.game, 'platform', 'config');
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, 'OrvanixSharedHistory.vdf'),
      `"OrvanixHistory"\n{\n\t"servers"\n\t{\n\t\t"0"\n\t\t{\n\t\t\t"address"\t"${a}"\n\t\t}\n\t\t"1"\n\t\t{\n\t\t\t"address"\t"${b}"\n\t\t}\n\t}\n}\n`);
    await harness.call('remember_server', { listName: 'history', address: c, label: hostile[0] });
    await harness.call('remember_server', { listName: 'history', address: b, label: b });
    const page = await openMain();
    await page.click('[data-server-tab="history"]');
    await waitFor(async () => (await rows(page)).length === 3, 'the history rows');
    assert.deepEqual((await rows(page)).map((row) => [row.ip, row.name]), [[a, a], [b, b], [c, hostile[0]]]);
    // The tab counts its rows, both lists together.
    assert.equal(await page.textContent('[data-server-tab="history"] .tab-count'), '3');
    await contextAction(page, b, 'Удалить из списка');
    await waitFor(async () => (await toasts(page)).includes('Сервер убран из истории'), 'the removal');
    await waitFor(async () => (await rows(page)).length === 2, 'the shorter history');
    assert.deepEqual(await sent(page, 'remove_game_history'), [{ path: harness.game, address: b }]);
    await harness.expectClean();
    await page.close();
  });

  it('LAN: a hidden server stays hidden in later lists and pages; an empty answer keeps the rows', async () => {
    const [a, b] = ['192.0.2.40:27015', '192.0.2.41:27015'];
    harness.answers.set('lan_servers', [a, b]);
    let page = await openMain();
    await page.click('[data-server-tab="lan"]');
    await waitFor(async () => (await rows(page)).length === 2, 'the LAN rows');
    await contextAction(page, a, 'Удалить из списка');
    await waitFor(async () => (await rows(page)).length === 1, 'the hidden row gone');
    assert.deepEqual(await toasts(page), ['Сервер убран из локальной сети']);
    assert.equal(await page.evaluate(() => window.localStorage.getItem('lan-hidden')), JSON.stringify([a]));
    harness.answers.set('lan_servers', []);
    const asked = (await sent(page, 'lan_servers')).length;
    await reloadTab(page);
    await waitFor(async () => (await page.evaluate(() => window.__sent.filter((call) => call.cmd === 'lan_servers')))
      .at(-1).answered && (await sent(page, 'lan_servers')).length === asked + 1, 'the empty answer');
    assert.deepEqual((await rows(page)).map((row) => row.ip), [b]);
    await page.close();

    harness.answers.set('lan_servers', [a, b]);
    await harness.restartLauncher();
    page = await openMain();
    await page.click('[data-server-tab="lan"]');
    await waitFor(async () => (await sent(page, 'lan_servers')).length === 1 && (await rows(page))[0]?.ip === b, 'the LAN tab');
    assert.deepEqual((await rows(page)).map((row) => row.ip), [b]);
    harness.answers.delete('lan_servers');
    await harness.expectClean();
    await page.close();
  });
});

describe('the home view', () => {
  for (const dark of [false, true]) {
    for (const language of ['ru', 'en']) {
      it(`${dark ? 'dark' : 'light'}, ${language}: a full list, named and labelled`, async () => {
        // The page starts in the stored language.
        await harness.call('set_launcher_language', { language });
        const page = await openMain();
        await harness.call('set_launcher_language', { language: 'ru' });
        await waitFor(async () => (await rowOf(page, servers[0])).ping !== '', 'the probes');
        await harness.press(page, `[data-theme-mode="${dark ? 'dark' : 'light'}"]`);
        assert.equal(await page.textContent('[data-server-tab="lan"]').then((t) => t.trim().split(' ')[0]), language === 'en' ? 'LAN' : 'Локальная');
        // The rows keep the servers' own texts in every language.
        assert.equal((await rowOf(page, servers[0])).name, hostile[0]);
        const look = `${dark ? 'dark' : 'light'}-${language}`;
        await harness.screenshot(page, `servers-home-${look}`);
        const viewAxe = await axe(page).include('#server-browser').analyze();
        assert.deepEqual(viewAxe.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
        await page.click(rowSelector(servers[3]), { button: 'right' });
        await page.click('#server-info-action');
        assert.equal(await page.textContent('#server-info-name'), hostile[2]);
        await harness.screenshot(page, `servers-info-dialog-${look}`);
        await page.keyboard.press('Escape');
        await harness.expectClean();
        await page.close();
      });
    }
  }
});
