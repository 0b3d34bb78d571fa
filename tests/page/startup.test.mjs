// The order in which the main window and the side panel start, read from the bridge calls each
// page made, with the real launcher behind them.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { GAME_NICK, GAME_PASSWORD, Harness, hostile, waitFor } from './harness.mjs';

// The avatar thumbnails are read alongside, whenever the controls are painted; the server
// browser's first load runs alongside the sequence: its commands and its one read of the
// preferences are left out, and so are the notices' news, read at the end without being waited for.
const ALONGSIDE = new Set(['avatar_png', 'public_call', 'servers', 'list_game_history', 'master_servers', 'probe_server_info']);
function programCalls(harness, role) {
  const calls = harness.callsOf(role).filter((call) => !call.cmd.startsWith('plugin:') && !ALONGSIDE.has(call.cmd));
  if (role !== 'main') return calls;
  const browserRead = calls.findIndex((call) => call.cmd === 'read_preferences');
  return browserRead < 0 ? calls : calls.toSpliced(browserRead, 1);
}
// Step 16's rank, storage and counters, after the account and the configuration lists.
const STATISTICS = ['rank_state', 'measure_storage', 'installed_mods'];
// Step 7, the preset step, before the preferences.
const PRESET_STEP = ['preset_state', 'prepare_preset_appearance', 'bootstrap_preset'];
// The side panel's config list reads the mods' files; the catalog's first page, the installed mods.
const CONFIG_LIST = 'mod_files';
const CATALOG = 'installed_mods';
const names = (calls) => calls.map((call) => call.cmd);
const sideReads = (harness) => names(programCalls(harness, 'side')).filter((name) => name !== 'suppress_window_border');

async function toastTexts(page) {
  return page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
}

describe('start-up with a game folder', () => {
  const harness = new Harness();
  before(() => harness.start());
  after(() => harness.close());

  const cases = [
    {
      name: 'normal',
      setUp: () => {},
      calls: ['set_window_corners', ...PRESET_STEP, 'read_preferences', 'get_release_status', 'check_releases', 'prepare_installation',
        'read_client', 'machine_ip', 'watch_game_files', 'client_identity', 'account_call', 'client_library', CONFIG_LIST, ...STATISTICS,
        CATALOG],
      async check(page) {
        // The site was asked for real: the installation registered, the address and the style
        // presets read (beside the server directory, the release manifests, the news and the
        // catalog, which the same loopback peer answers).
        const alongside = ['GET /manifests/', 'GET /api/v1/news/', 'GET /api/v1/catalog/'];
        const account = harness.site.requests.filter((line) => !line.includes('/servers/directory')
          && !alongside.some((start) => line.startsWith(start)));
        assert.deepEqual(account, ['POST /api/v1/installations/register', 'GET /api/v1/ip', 'GET /api/v1/presets']);
        assert.equal(await page.textContent('#footer-ip'), '198.51.100.23');
        assert.equal(await page.inputValue('#player-nick-input'), GAME_NICK);
        assert.equal(await page.inputValue('#player-pw-input'), GAME_PASSWORD);
        assert.deepEqual(await toastTexts(page), []);
      },
    },
    {
      name: 'read_preferences fails',
      setUp: () => harness.fail('read_preferences', hostile[0]),
      calls: ['set_window_corners', ...PRESET_STEP, 'read_preferences'],
      async check(page) {
        // The server browser's load reads the preferences too, and shows its own failure.
        await waitFor(async () => (await toastTexts(page)).length === 2, 'both failures');
        assert.deepEqual(await toastTexts(page), [hostile[0], hostile[0]]);
        assert.equal(await page.$eval('#toast-container [role="alert"]', (item) => item.querySelector('strong').textContent),
          'Не удалось выполнить');
      },
    },
    {
      name: 'read_client fails: steps 12 to 18 are skipped',
      setUp: () => harness.fail('read_client', 'Игра не найдена в папке'),
      calls: ['set_window_corners', ...PRESET_STEP, 'read_preferences', 'get_release_status', 'check_releases', 'prepare_installation',
        'read_client'],
      async check(page) {
        assert.deepEqual(await toastTexts(page), ['Игра не найдена в папке']);
        assert.equal(await page.textContent('#footer-ip'), '—');
      },
    },
    {
      name: 'machine_ip and client_identity failing are ignored',
      setUp: () => {
        harness.fail('machine_ip', 'Сайт недоступен');
        harness.fail('client_identity', 'Не удалось прочитать конфиг клиента');
      },
      calls: ['set_window_corners', ...PRESET_STEP, 'read_preferences', 'get_release_status', 'check_releases', 'prepare_installation',
        'read_client', 'machine_ip', 'watch_game_files', 'client_identity', 'account_call', 'client_library', CONFIG_LIST, ...STATISTICS,
        CATALOG],
      async check(page) {
        assert.equal(await page.textContent('#footer-ip'), '—');
        // The options read at step 11 already carry the client's nick.
        assert.equal(await page.inputValue('#player-nick-input'), GAME_NICK);
        assert.deepEqual(await toastTexts(page), []);
      },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      harness.failures.clear();
      c.setUp();
      harness.calls = [];
      const page = await harness.open('main');
      assert.deepEqual(names(programCalls(harness, 'main')), c.calls);
      await c.check(page);
      await harness.expectClean();
      await harness.screenshot(page, `startup-${c.name.split(':')[0].replaceAll(' ', '-')}`);
      await page.close();
    });
  }

  it('side panel: preferences, client, account and library only, no bootstrap, release check, watch or launch', async () => {
    harness.failures.clear();
    harness.calls = [];
    const page = await harness.open('side', { tab: 'friends' });
    // The panel's body class changes as it starts: the frame fix follows, beside the reads.
    assert.deepEqual(sideReads(harness), ['read_preferences', 'read_client', 'account_call', 'client_library', CONFIG_LIST]);
    assert.ok(names(programCalls(harness, 'side')).includes('suppress_window_border'));
    assert.equal(await page.isVisible('#drawer-friends'), true);
    assert.equal(await page.textContent('#drawer-title'), 'Друзья');
    assert.equal(await page.isVisible('#launcher-main-window'), false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('panel-side')), true);
    await harness.expectClean();
    await harness.screenshot(page, 'startup-side-panel');
    await page.close();
  });

  it('side panel: the first failure ends its reads and shows as text', async () => {
    harness.failures.clear();
    harness.fail('read_client', hostile[2]);
    harness.calls = [];
    const page = await harness.open('side');
    assert.deepEqual(sideReads(harness), ['read_preferences', 'read_client']);
    assert.deepEqual(await toastTexts(page), [hostile[2]]);
    await harness.expectClean();
    await page.close();
  });

  it('F5 reads the client settings again only once the sequence has defined the reload', async () => {
    harness.failures.clear();
    const release = harness.hold('read_preferences');
    harness.calls = [];
    const page = await harness.open('main', { waitForBoot: false });
    await waitFor(() => harness.callsOf('main').some((call) => call.cmd === 'read_preferences'), 'the held read');
    await page.keyboard.press('F5');
    release();
    await page.waitForSelector('html[data-boot="ready"]');
    assert.equal(names(programCalls(harness, 'main')).filter((name) => name === 'read_client').length, 1);
    await page.keyboard.press('F5');
    await waitFor(() => names(programCalls(harness, 'main')).filter((name) => name === 'read_client').length === 2, 'the reload');
    await harness.expectClean();
    await page.close();
  });

  it('choosing the stats page reads the rank and the storage again, and leaves the visit counts', async () => {
    harness.failures.clear();
    const page = await harness.open('main');
    const shown = () => page.evaluate(() => ({
      played: document.getElementById('stats-played').textContent,
      cache: document.querySelector('.stats-storage-row .storage-row-size').textContent,
      mods: document.getElementById('stats-mod-count').textContent,
    }));
    const before = await shown();
    harness.answers.set('rank_state', { rank: 2, name: 'Сержант', totalHours: 12.3, intoHours: 2, needHours: 10, weekHours: 1, color: '#112233' });
    harness.answers.set('measure_storage', { downloads: 0, screenshots: 0, backup: 0, installedFiles: 0, cacheBytes: 2048,
      cacheFolders: [], demoBytes: 0, demoFiles: 0, shotFiles: 0 });
    harness.answers.set('installed_mods', [{ publicId: 'one' }, { publicId: 'two' }]);
    try {
      const mark = programCalls(harness, 'main').length;
      await page.click('[data-main-nav="stats"]');
      await waitFor(async () => (await shown()).cache === '2 КБ', 'the new measurement');
      await waitFor(async () => (await shown()).played === '12.3 ч.', 'the new rank');
      assert.deepEqual(names(programCalls(harness, 'main').slice(mark)).sort(), ['measure_storage', 'rank_state']);
      assert.equal((await shown()).mods, before.mods);
    } finally {
      for (const cmd of ['rank_state', 'measure_storage', 'installed_mods']) harness.answers.delete(cmd);
    }
    await harness.expectClean();
    await harness.screenshot(page, 'startup-stats-page-refresh');
    await page.close();
  });

  // Last: it changes the stored options.
  it('launch directly: prepared for the built-in master and started once per page, last', async () => {
    harness.failures.clear();
    const options = await harness.call('read_client', { path: harness.game });
    await harness.call('write_client', { path: harness.game, options: { ...options, launchGameDirectly: true } });
    harness.calls = [];
    const page = await harness.open('main');
    const calls = programCalls(harness, 'main');
    assert.deepEqual(names(calls).slice(-2), ['prepare_game', 'launch_game']);
    assert.deepEqual(calls.at(-2).args, { path: harness.game, master: process.env.ORVANIX_MASTER_SERVER ?? '127.0.0.1:27010' });
    assert.deepEqual(calls.at(-1).args, { path: harness.game });
    await waitFor(() => harness.launches().length === 1, 'the game to start');
    assert.match(harness.launches()[0], /^\+exec launcher\.cfg/);
    // A later reload of the launcher's state does not start it again.
    // The restore of the original files reloads it (the restore itself answered by a stand-in).
    harness.answers.set('restore_game', null);
    await harness.press(page, '#mods-restore-all');
    await harness.press(page, '#mods-restore-confirm-btn');
    await waitFor(() => names(programCalls(harness, 'main')).filter((name) => name === 'read_client').length === 2, 'the reload');
    harness.answers.delete('restore_game');
    assert.equal(names(programCalls(harness, 'main')).filter((name) => name === 'launch_game').length, 1);
    // The tray's launch reaches the main window only, which starts the game as its button does.
    const side = await harness.open('side');
    await harness.call('plugin:event|emit', { event: 'tray-launch-game', payload: null });
    await waitFor(() => harness.launches().length === 2, 'the tray launch');
    assert.deepEqual(names(programCalls(harness, 'side')).filter((name) => name.includes('game')), []);
    await harness.expectClean();
    await side.close();
    await page.close();
  });
});

describe('start-up without a game folder', () => {
  const harness = new Harness({ sandbox: false });
  before(() => harness.start());
  after(() => harness.close());

  it('reads the stored options with an empty path and skips the watch, identity and launch', async () => {
    const page = await harness.open('main');
    const calls = programCalls(harness, 'main');
    // No client anywhere, and the update server publishes none: the bootstrap fails, the page reads
    // the preset state again for its retry and the sequence goes on without a client.
    assert.deepEqual(names(calls), ['set_window_corners', ...PRESET_STEP, 'preset_state', 'read_preferences', 'get_release_status',
      'check_releases', 'prepare_installation', 'read_client', 'machine_ip', 'account_call', CONFIG_LIST, ...STATISTICS, CATALOG]);
    assert.deepEqual(calls.findLast((call) => call.cmd === 'read_client').args, { path: '' });
    await harness.expectClean();
    await page.close();
  });
});
