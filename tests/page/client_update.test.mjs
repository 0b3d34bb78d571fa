// A client update applied for real: the game folder holds an official client with its baseline in
// the launcher's store, the loopback update server publishes the next release (a signed manifest
// and its archive), and the page's real check offers it and the real apply lays it; the page
// shows the summary of the real answer.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Harness, waitFor } from './harness.mjs';

const harness = new Harness();
const text = (page, id) => page.textContent(`#${id}`);
const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const taskBar = async (page) => [await text(page, 'loading-status-text'), await text(page, 'loading-percent'),
  await page.$eval('#loading-bar-container', (bar) => bar.classList.contains('task-running'))];
const idle = (page) => waitFor(async () => !(await page.isDisabled('#check-updates')), 'the block idle');

before(async () => {
  await harness.start();
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const ARCHIVE = '/downloads/client/stable/1.1.0/client.zip';

function writeFiles(root, files) {
  for (const [key, data] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, key)), { recursive: true });
    writeFileSync(path.join(root, key), data);
  }
}

// A manifest as the update server signs it: the revision is the SHA-256 of the compact text,
// members in order, "/" escaped (these texts are ASCII).
const signed = (manifest) => ({ ...manifest, revision: sha256(JSON.stringify(manifest).replace(/\//g, '\\/')) });

// The game folder holds the official 1.0.0 of "stable" (the harness's program, library and
// config, one map, one file the next release drops) with two files of the player's: an edited
// motd.txt and a userconfig.cfg. The update server publishes 1.1.0: the map changed, ten maps
// added, old.txt dropped (12 changes), and new config.cfg, motd.txt and userconfig.cfg, which
// stay the player's (3 kept).
function publishClientRelease() {
  const game = realpathSync(harness.game);
  const local = (key) => readFileSync(path.join(game, key));
  writeFiles(game, {
    'cstrike/maps/de_a.bsp': 'map 1', 'cstrike/old.txt': 'old', 'cstrike/motd.txt': 'my motd', 'cstrike/userconfig.cfg': 'bind x',
  });
  const unchanged = ['cstrike.exe', 'velmora_engine_mini.dll'];
  const files = {
    ...Object.fromEntries([...unchanged, 'cstrike/config.cfg'].map((key) => [key, sha256(local(key))])),
    'cstrike/maps/de_a.bsp': sha256('map 1'), 'cstrike/old.txt': sha256('old'), 'cstrike/motd.txt': sha256('motd 1'),
  };
  const baseline = { root: game, version: '1.0.0', branch: 'stable', updatedAt: '1', files };
  const release = {
    ...Object.fromEntries(unchanged.map((key) => [key, local(key)])),
    'cstrike/config.cfg': 'exec release.cfg\n', 'cstrike/motd.txt': 'motd 2', 'cstrike/userconfig.cfg': 'bind y',
    'cstrike/maps/de_a.bsp': 'map 2',
    ...Object.fromEntries(Array.from({ length: 10 }, (_, index) => [`cstrike/maps/de_new${index}.bsp`, `new map ${index}`])),
  };
  const staged = path.join(harness.folder, 'release-1.1.0');
  writeFiles(staged, release);
  const zip = path.join(harness.folder, 'client.zip');
  execFileSync('zip', ['-q', '-X', '-D', '-r', zip, '.'], { cwd: staged });
  const archive = readFileSync(zip);
  const manifest = {
    schema_version: 1,
    data: [{
      code: 'stable', version: '1.1.0', sha256: sha256(archive), size_bytes: archive.length, url: ARCHIVE,
      files: Object.entries(release).map(([key, data]) => ({ path: key, size: Buffer.byteLength(data) })),
    }],
  };
  harness.siteAnswers([
    { method: 'GET', path: '/manifests/v1/client-branch.json', status: 200, body: signed(manifest) },
    { method: 'GET', path: '/manifests/v1/launcher-update.json', status: 200, body: signed({ schema_version: 1, version: null }) },
    { method: 'GET', path: ARCHIVE, status: 200, bytes: archive },
  ]);
  const sql = `INSERT OR REPLACE INTO settings(key, value) VALUES ('official_client_baseline', '${JSON.stringify(baseline)}');`;
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(harness.data, 'launcher.db'), sql]);
  return game;
}

it('an official client is updated by hand: the real summary in the detail line and at 100 % after an earlier 100 %, the folder updated, the offer gone', async () => {
  await harness.call('set_release_preferences', { autoUpdate: false, branch: 'stable' });
  const game = publishClientRelease();
  const summary = 'Клиент обновлён. Изменено файлов: 12. Сохранено локальных файлов: 3.';
  const page = await harness.open('main');
  await idle(page);
  assert.deepEqual([await text(page, 'release-status'), await text(page, 'apply-client-update'), await text(page, 'client-version')],
    ['Доступно обновление', 'Обновить клиент · 1.1.0', 'VelmoraClient 1.0.0']);
  await harness.call('plugin:event|emit', { event: 'launcher-task', payload: { label: 'Раньше', percent: 100 } });
  await waitFor(async () => !(await taskBar(page))[2] && (await text(page, 'loading-status-text')) === 'Раньше', 'the earlier task hidden');
  await page.evaluate(() => {
    window.__labels = [];
    const label = document.getElementById('loading-status-text');
    new MutationObserver(() => window.__labels.push(label.textContent)).observe(label, { childList: true, characterData: true, subtree: true });
  });
  await page.click('[data-main-nav="stats"]');
  await page.click('#apply-client-update');
  await waitFor(async () => (await text(page, 'release-detail')) === summary, 'the summary', 60000);
  await idle(page);
  assert.deepEqual(await taskBar(page), [summary, '(100%)', true]);
  // The host's own last event of the run, however late it comes, leaves the answer shown.
  await harness.call('plugin:event|emit', { event: 'launcher-task', payload: { label: 'Клиент обновлён', percent: 100 } });
  await waitFor(async () => !(await taskBar(page))[2], 'the finished task hidden');
  const labels = await page.evaluate(() => window.__labels);
  assert.equal(labels.at(-1), summary, labels.join('|'));
  assert.equal(labels[0], 'Применение обновления клиента…');
  assert.deepEqual([await text(page, 'client-version'), await text(page, 'release-status'), await page.isHidden('#apply-client-update')],
    ['VelmoraClient 1.1.0', 'Нет доступных обновлений', true]);
  assert.deepEqual(['cstrike/maps/de_a.bsp', 'cstrike/maps/de_new9.bsp', 'cstrike/motd.txt', 'cstrike/userconfig.cfg']
    .map((key) => readFileSync(path.join(game, key), 'utf8')), ['map 2', 'new map 9', 'my motd', 'bind x']);
  assert.equal(existsSync(path.join(game, 'cstrike', 'old.txt')), false);
  assert.deepEqual(await toasts(page), []);
  await page.close();
});
