// The statistics against the real storage, rank, mods and history commands on a prepared game
// folder: the storage rows and their bars, the storage dialog that lists, clears and reveals
// folders, "Очистить весь кэш", the rank card from a stored play time, the favourite map, the
// servers visited across both history lists, and the home cards' fold state across a restart.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const MIB = 1024 * 1024;
let harness = new Harness();
let page;

const downloads = (...parts) => path.join(harness.game, 'cstrike_downloads', ...parts);
function sizedFile(file, bytes) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, '');
  truncateSync(file, bytes);
}
// The play time as the background worker stores it: total seconds, and seconds per day number.
function storePlayTime(totalSeconds, todaySeconds) {
  const today = Math.floor(Date.now() / 86400000);
  const sql = `INSERT OR REPLACE INTO settings(key, value) VALUES ('playtime_seconds', '${totalSeconds}'), ('playtime_days', '${today}:${todaySeconds}');`;
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(harness.data, 'launcher.db'), sql]);
}

const toasts = () => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const rows = () => page.$$eval('.stats-storage-row', (all) => all.map((row) => [
  row.querySelector('strong').textContent, row.querySelector('.storage-row-size').textContent,
  row.querySelector('.storage-row-fill')?.style.width ?? null,
]));
const folderLines = () => page.$$eval('#storage-folder-list .storage-folder-line span', (items) => items.map((item) => item.textContent));
const text = (selector) => page.textContent(selector);
const showStats = () => page.click('[data-main-nav="stats"]');
// The header's refresh measures again; its toast comes once the rows are repainted.
async function reloadFromClient() {
  await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
  await page.click('#reload-game-settings');
  await waitFor(async () => (await toasts()).includes('Настройки прочитаны из клиента'), 'the reload');
}

before(async () => {
  await harness.start();
  sizedFile(downloads('maps', 'de_big.bsp'), 32 * MIB);
  sizedFile(downloads('sound', 'a.wav'), 1023);
  sizedFile(downloads('models', 'b.mdl'), 1024);
  sizedFile(downloads(hostile[0].replace(/\//g, '_'), 'c.txt'), 10);
  sizedFile(downloads('screenshots', 'shot.png'), 1572864);
  sizedFile(downloads('demos', 'one.dem'), 0);
  page = await harness.open('main');
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});

describe('the storage rows', () => {
  it('fill from the measurement: 32 MiB of cache fills half its bar against 64 MiB', async () => {
    await showStats();
    await waitFor(async () => (await rows())[0][1] !== '0 Б', 'the measurement');
    assert.deepEqual(await rows(), [
      ['Кэш серверов', '32.0 МБ', '50%'],
      ['Скриншоты и демки', '1.5 МБ', '2%'],
      ['Кастомные моды', '0 файлов', '0%'],
      ['Резервная копия оригиналов', '0 Б', null],
    ]);
    assert.equal(await text('.stats-storage-row .storage-row-sub'), '1 скриншотов, 1 демок');
    await harness.screenshot(page, 'stats-page');
  });

  it('the cache dialog lists the folders as text with their sizes and clears one from disk', async () => {
    await page.click('.stats-storage-row [data-storage-card="cache"]');
    assert.equal(await text('#storage-modal-title'), 'Кэш серверов');
    assert.equal(await text('#storage-modal-desc'), 'Данные: 32.0 МБ. Расположение: cstrike_downloads.');
    assert.equal(await text('#storage-modal-path'), 'cstrike_downloads');
    const lines = await folderLines();
    assert.deepEqual([...lines].sort(), [`${hostile[0].replace(/\//g, '_')} · 10 Б`, 'maps · 32.0 МБ', 'models · 1 КБ', 'sound · 1023 Б'].sort());
    await harness.screenshot(page, 'stats-cache-dialog');
    const results = await new AxeBuilder({ page }).include('#storage-modal').withRules(['button-name', 'aria-dialog-name']).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    await page.click('#storage-folder-list .storage-folder-line:has(span:text-is("sound · 1023 Б")) button');
    await waitFor(async () => (await folderLines()).includes('sound · 0 Б'), 'the cleared folder');
    assert.deepEqual(readdirSync(downloads('sound')), []);
    assert.ok(existsSync(downloads('maps', 'de_big.bsp')));
  });

  it('"Очистить кэш (удалить файлы)" clears every cache folder, keeps screenshots, and the dialog stays', async () => {
    // A name the backend refuses to clear is reported; the other folders are cleared all the same.
    await page.click('#storage-clear');
    await waitFor(async () => (await toasts()).includes('Некорректная папка кэша'), 'the refusal');
    await waitFor(() => !existsSync(downloads('maps', 'de_big.bsp')), 'the cleared maps');
    assert.deepEqual([existsSync(downloads('models', 'b.mdl')), existsSync(downloads('screenshots', 'shot.png'))], [false, true]);
    rmSync(downloads(hostile[0].replace(/\//g, '_')), { recursive: true });
    await page.keyboard.press('Escape');
    await reloadFromClient();
    await page.click('.stats-storage-row [data-storage-card="cache"]');
    await page.click('#storage-clear');
    await waitFor(async () => (await toasts()).includes('Кэш очищен'), 'the toast');
    assert.deepEqual((await folderLines()).sort(), ['maps · 0 Б', 'models · 0 Б', 'sound · 0 Б']);
    assert.equal(await page.isVisible('#storage-modal'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#storage-modal'), true);
  });

  it('with no cache folders says "Папка кэша пуста"', async () => {
    for (const name of ['maps', 'sound', 'models']) rmSync(downloads(name), { recursive: true });
    await reloadFromClient();
    await page.click('.stats-storage-row [data-storage-card="cache"]');
    assert.deepEqual(await folderLines(), ['Папка кэша пуста']);
    await page.click('#storage-modal [data-close-modal="storage-modal"]');
  });

  it('the screenshots dialog shows both folders and reveals each', async () => {
    await page.click('.stats-storage-row [data-storage-card="shots"]');
    assert.equal(await text('#storage-modal-path'), 'cstrike_downloads/screenshots · cstrike_downloads/demos');
    assert.deepEqual(await folderLines(), ['Данные: 1.5 МБ · 1 скриншотов, 1 демок']);
    await harness.screenshot(page, 'stats-shots-dialog');
    const opened = harness.openedAddresses().length;
    await page.click('#storage-folder-list button:text("Открыть папку демок")');
    await waitFor(() => harness.openedAddresses().length === opened + 1, 'the demos folder');
    assert.match(harness.openedAddresses().at(-1), /cstrike_downloads\/demos$/);
    await page.click('#storage-reveal');
    await waitFor(() => harness.openedAddresses().length === opened + 2, 'the screenshots folder');
    assert.match(harness.openedAddresses().at(-1), /cstrike_downloads\/screenshots$/);
    await page.keyboard.press('Escape');
  });

  it('"Очистить весь кэш" asks first; yes empties the downloads and the screenshots', async () => {
    sizedFile(path.join(harness.data, 'downloads', 'mods', 'm.zip'), 100);
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#stats-clear-all');
    assert.ok(existsSync(downloads('screenshots', 'shot.png')), 'declined');
    page.once('dialog', (dialog) => {
      assert.equal(dialog.message(), 'Очистить кэш загрузок и скриншоты? Резервная копия оригиналов останется.');
      dialog.accept();
    });
    await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
    await page.click('#stats-clear-all');
    await waitFor(async () => (await toasts()).includes('Кэш очищен'), 'the toast');
    assert.deepEqual([existsSync(downloads('screenshots', 'shot.png')), existsSync(path.join(harness.data, 'downloads', 'mods', 'm.zip'))], [false, false]);
    await waitFor(async () => (await rows())[1][1] === '0 Б', 'the rows again');
  });
});

describe('the figures', () => {
  it('the rank of a top player: 0.0 hours left and a full bar; the week and the favourite map', async () => {
    storePlayTime(350 * 3600, 3 * 3600);
    await page.evaluate(() => localStorage.setItem('orv.mapPlays', JSON.stringify({ de_dust2: 3, de_inferno: 3, cs_office: 1 })));
    await harness.press(page, '#home-stats-card');
    await waitFor(async () => (await text('#home-stat-hours')) === '350.0 ч.', 'the rank');
    assert.deepEqual(await Promise.all(['#home-stat-week', '#home-stat-map'].map(text)), ['3.0 ч.', 'de_dust2']);
    await harness.screenshot(page, 'stats-modal');
    await page.click('#stats-modal [data-close-modal="stats-modal"]');
    await showStats();
    assert.deepEqual(await Promise.all(['.stats-rank-number', '.stats-rank-label', '.stats-rank-foot', '#stats-played'].map(text)),
      ['6', 'Легенда CS', 'Наиграно: 350.0 ч. · До ранга: 0.0 ч.', '350.0 ч.']);
    assert.equal(await page.$eval('.stats-progress-fill', (fill) => fill.style.width), '100%');
    assert.equal(await page.$eval('.stats-rank-number', (number) => number.style.color), 'rgb(201, 78, 89)');
  });

  it('a rank_state failure is an error toast', async () => {
    harness.fail('rank_state', 'Не удалось прочитать время игры');
    await harness.press(page, '#home-stats-card');
    await waitFor(async () => (await toasts()).includes('Не удалось прочитать время игры'), 'the toast');
    harness.failures.clear();
    await page.keyboard.press('Escape');
  });

  it('counts a history address once across both lists and letter case', async () => {
    const entry = (index, address) => `\t\t"${index}"\n\t\t{\n\t\t\t"address"\t"${address}"\n\t\t}\n`;
    mkdirSync(path.join(harness.game, 'platform', 'config'), { recursive: true });
    writeFileSync(path.join(harness.game, 'platform', 'config', 'OrvanixSharedHistory.vdf'),
      `"OrvanixHistory"\n{\n\t"version"\t"1"\n\t"servers"\n\t{\n${entry(1, 'play.example.org:27015')}${entry(2, '10.0.0.9:27015')}\t}\n}\n`);
    await harness.call('remember_server', { listName: 'history', address: 'PLAY.example.org:27015', label: 'x' });
    assert.equal((await harness.call('list_game_history', { path: harness.game })).length, 2);
    await harness.press(page, '#home-stats-card');
    await waitFor(async () => (await text('#home-stat-servers')) === '2', 'the count');
    assert.equal(await text('#stats-servers'), '2');
    await page.keyboard.press('Escape');
  });
});

describe('the home cards', () => {
  it('fold and unfold with the footer button; the strip stays closed after a restart unless left open', async () => {
    await page.click('[data-main-nav="home"]');
    await page.evaluate(() => localStorage.removeItem('orv.statsOpen'));
    const fresh = await harness.open('main');
    assert.equal(await fresh.isHidden('#home-stats'), true);
    assert.equal(await fresh.getAttribute('#home-stats-toggle', 'aria-label'), 'Развернуть статистику');
    await fresh.click('#home-stats-toggle');
    assert.equal(await fresh.isVisible('#home-stats'), true);
    assert.equal(await fresh.getAttribute('#home-stats-toggle', 'aria-label'), 'Свернуть статистику');
    await harness.screenshot(fresh, 'stats-home-cards');
    await fresh.click('#home-stats-toggle');
    await harness.restartLauncher();
    const again = await harness.open('main');
    assert.equal(await again.isHidden('#home-stats'), true);
    await fresh.close();
    await again.close();
  });

  it('screenshots of the stats page and its dialogs, light and dark, Russian and English', async () => {
    page = await harness.open('main');
    await showStats();
    for (const view of ['page', 'storage', 'stats']) {
      if (view === 'storage') await page.click('.stats-storage-row [data-storage-card="cache"]');
      if (view === 'stats') {
        await page.keyboard.press('Escape');
        await harness.press(page, '#home-stats-card');
      }
      await harness.screenshotLooks(page, `stats-${view}`);
    }
    await page.keyboard.press('Escape');
  });
});

// Last: a launcher without a game folder.
describe('without a game folder', () => {
  it('"Посмотреть расположение" says the client is not installed', async () => {
    await harness.close();
    harness = new Harness({ sandbox: false });
    await harness.start();
    page = await harness.open('main');
    await showStats();
    await page.click('.stats-storage-row [data-storage-card="cache"]');
    await page.click('#storage-reveal');
    await waitFor(async () => (await toasts()).includes('Клиент CS 1.6 ещё не установлен'), 'the toast');
    assert.deepEqual(harness.openedAddresses(), []);
  });
});
