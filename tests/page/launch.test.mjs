// Every way the page starts the game, read from the commands each start sent: the footer button,
// a row's connect, the random server, the tray, and what a missing folder, a failed preparation
// or a second click on the way change.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, BUILT_IN_MASTER, waitFor } from './harness.mjs';

const harness = new Harness();
const GAME_COMMANDS = new Set(['read_preferences', 'prepare_game', 'launch_game', 'connect_server']);
let page;
let servers;

// The start's commands since `mark`, the browser's own reads of the preferences left out by
// counting only from the click on.
const traceSince = (mark) => harness.callsOf('main').slice(mark).filter((call) => GAME_COMMANDS.has(call.cmd));
const toasts = () => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const mapPlays = () => page.evaluate(() => JSON.parse(window.localStorage.getItem('orv.mapPlays') ?? '{}'));

// The toast a start ends with comes just before the start lets another one in: each start here
// waits for its own.
async function startTraced(act, settled) {
  const mark = harness.callsOf('main').length;
  await page.$eval('#toast-container', (container) => container.replaceChildren());
  await act();
  await waitFor(async () => settled(traceSince(mark), await toasts()), 'the start to settle');
  return traceSince(mark);
}

before(async () => {
  await harness.start();
  servers = harness.peers.servers;
  page = await harness.open('main');
  await waitFor(() => page.$eval('#servers-list', (list) => list.querySelector('.server-row .srv-map')?.textContent === 'de_dust2'),
    'the first probes');
});
after(() => harness.close());

describe('startGame', () => {
  it('without a game folder: only read_preferences, and the folder hint', async () => {
    const preferences = await harness.call('read_preferences');
    harness.answers.set('read_preferences', { ...preferences, gamePath: '' });
    const trace = await startTraced(() => page.click('#launch-game-btn'),
      (calls, shown) => shown.includes('Укажите папку CS 1.6 в настройках'));
    harness.answers.delete('read_preferences');
    assert.deepEqual(trace.map((call) => call.cmd), ['read_preferences']);
  });

  it('a failed preparation: nothing after it, its text shown', async () => {
    harness.fail('prepare_game', 'Сначала подготовьте игру');
    const trace = await startTraced(() => page.click('#launch-game-btn'),
      (calls, shown) => shown.includes('Сначала подготовьте игру'));
    harness.failures.delete('prepare_game');
    assert.deepEqual(trace.map((call) => call.cmd), ['read_preferences', 'prepare_game']);
  });

  it('the footer button prepares for the built-in master and starts the stand-in game', async () => {
    const launched = harness.launches().length;
    const trace = await startTraced(() => page.click('#launch-game-btn'), (calls, shown) => shown.includes('Клиент запущен'));
    assert.deepEqual(trace.map((call) => [call.cmd, call.args]), [
      ['read_preferences', {}], ['prepare_game', { path: harness.game, master: BUILT_IN_MASTER }], ['launch_game', { path: harness.game }],
    ]);
    await waitFor(() => harness.launches().length === launched + 1, 'the game to start');
    assert.match(harness.launches().at(-1), /^\+exec launcher\.cfg/);
  });

  it('a second click while a start is on its way is dropped', async () => {
    const release = harness.hold('prepare_game');
    await page.$eval('#toast-container', (container) => container.replaceChildren());
    const mark = harness.callsOf('main').length;
    await page.click('#launch-game-btn');
    await waitFor(() => traceSince(mark).some((call) => call.cmd === 'prepare_game'), 'the held preparation');
    await page.click('#launch-game-btn');
    release();
    await waitFor(async () => (await toasts()).includes('Клиент запущен'), 'the launch');
    // The dropped click sent nothing: the second click's read would come before the launch.
    assert.deepEqual(traceSince(mark).map((call) => call.cmd), ['read_preferences', 'prepare_game', 'launch_game']);
  });

  it('two connects to a de_dust2 row count two plays; a "—" row counts none', async () => {
    const before = (await mapPlays()).de_dust2 ?? 0;
    const dust = await page.$eval('#servers-list', (list) => [...list.querySelectorAll('.server-row')]
      .find((row) => row.querySelector('.srv-map').textContent === 'de_dust2').dataset.ip);
    for (let time = 1; time <= 2; time += 1) {
      const launched = harness.launches().length;
      const trace = await startTraced(() => page.dblclick(`#servers-list .server-row[data-ip="${dust}"]`),
        (calls, shown) => shown.includes(`Подключение к ${dust}`));
      assert.deepEqual(trace.at(-1).args, { path: harness.game, address: dust, label: dust });
      assert.equal((await mapPlays()).de_dust2, before + time);
      await waitFor(() => harness.launches().length === launched + 1, 'the game to start');
      const line = harness.launches().at(-1);
      assert.ok(line.startsWith('+exec launcher.cfg ') && line.includes(` +connect ${dust}`), line);
    }
    const plays = await mapPlays();
    const unprobed = await page.$eval('#servers-list', (list) => [...list.querySelectorAll('.server-row')]
      .find((row) => row.querySelector('.srv-map').textContent === '—').dataset.ip);
    const trace = await startTraced(() => page.dblclick(`#servers-list .server-row[data-ip="${unprobed}"]`),
      (calls, shown) => shown.includes(`Подключение к ${unprobed}`));
    assert.equal(trace.at(-1).args.address, unprobed);
    // A friend's server, which the list does not show, counts none either (the friends' tests).
    assert.deepEqual(await mapPlays(), plays);
  });

  it('the random server: a game-menu address connected, an empty list refused with nothing started', async () => {
    const trace = await startTraced(() => page.click('#random-server-btn'),
      (calls, shown) => shown.some((text) => text.startsWith('Подключение к ')));
    assert.ok(servers.includes(trace.at(-1).args.address), trace.at(-1).args.address);
    harness.master = harness.peers.masters[2];
    const empty = await startTraced(() => page.click('#random-server-btn'), (calls, shown) => shown.includes('Список GameMenu пуст'));
    harness.master = harness.peers.masters[0];
    assert.deepEqual(empty, []);
  });

  it('the tray starts the game once, from the main window only', async () => {
    const side = await harness.open('side');
    const launched = harness.launches().length;
    const sideMark = harness.callsOf('side').length;
    const trace = await startTraced(() => harness.call('plugin:event|emit', { event: 'tray-launch-game', payload: null }),
      (calls, shown) => shown.includes('Клиент запущен'));
    assert.deepEqual(trace.map((call) => call.cmd), ['read_preferences', 'prepare_game', 'launch_game']);
    await waitFor(() => harness.launches().length === launched + 1, 'the tray launch');
    assert.deepEqual(harness.callsOf('side').slice(sideMark).filter((call) => GAME_COMMANDS.has(call.cmd)), []);
    await harness.expectClean();
    await side.close();
  });
});
