// The mods page against the real catalog commands and a loopback site: the catalog's requests
// and cache, the taxon split, the pager, the marks, the site down, the installed view; a real
// install of a verified ZIP from a loopback file server into the sandbox game folder with its
// progress, its roll back to the original bytes and its delete; the refusals; the side panel's
// config list; "Восстановить целостность"; a hostile catalog shown literally; screenshots, axe
// and the keyboard.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const harness = new Harness();
let page;
let files;

// One stored ZIP: enough for the archive reader, and its bytes are known to the test.
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}
// A ZIP header: its length and its [offset, width, value] fields, little-endian.
function header(length, fields) {
  const bytes = Buffer.alloc(length);
  for (const [offset, width, value] of fields) bytes[width === 2 ? 'writeUInt16LE' : 'writeUInt32LE'](value, offset);
  return bytes;
}
function storedZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const nameBytes = Buffer.from(name);
    const data = Buffer.from(text);
    const crc = crc32(data);
    const local = header(30, [[0, 4, 0x04034b50], [4, 2, 20], [14, 4, crc], [18, 4, data.length], [22, 4, data.length],
      [26, 2, nameBytes.length]]);
    const central = header(46, [[0, 4, 0x02014b50], [4, 2, 20], [6, 2, 20], [16, 4, crc], [20, 4, data.length],
      [24, 4, data.length], [28, 2, nameBytes.length], [42, 4, offset]]);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = header(22, [[0, 4, 0x06054b50], [8, 2, entries.length], [10, 2, entries.length], [12, 4, directory.length],
    [16, 4, offset]]);
  return Buffer.concat([...locals, directory, end]);
}

const SOUND = 'cstrike/sound/weapons/ak47-1.wav';
const ARCHIVES = {
  ak: storedZip([[SOUND, 'modded sound bytes']]),
  player: storedZip([['cstrike/models/player/gign/gign.mdl', 'player model bytes']]),
  config: storedZip([['cstrike/cfgs/pro.cfg', 'cl_pro 1\n']]),
  configsFolder: storedZip([['configs/fast.cfg', 'cl_fast 1\n']]),
};
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The archives on loopback, as the catalog's file addresses name them.
function startFileServer() {
  const server = createServer((request, response) => {
    const name = request.url.replace('/files/', '').replace('.zip', '');
    const body = ARCHIVES[name];
    response.writeHead(body ? 200 : 404, { 'Content-Type': 'application/zip', 'Content-Length': body?.length ?? 0 });
    response.end(body ?? '');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
}

const SITE = 'http://localhost:8000';
// A catalog file id: 26 Crockford base-32 characters.
const publicId = (id) => `01HZX${String(id).padStart(21, '0')}`;
function item(id, title, extra = {}) {
  return { id, public_id: publicId(id), title, taxon: 'Оружие', size: 2048, downloads: id * 10,
    description: `<p>Описание&nbsp;${title}</p>`, image: `${SITE}/pictures/${id}.png`, images: [], ...extra };
}
const archiveItem = (id, title, name, extra = {}) => item(id, title, {
  sha256: sha(ARCHIVES[name]), file: `http://127.0.0.1:${files.port}/files/${name}.zip`, size: ARCHIVES[name].length, ...extra,
});

const TAXONS = [
  {
    code: 'weapon-models', name: 'Оружие', count: 120, children: [
      { code: 'ak', name: 'AK-47', children: [{ code: 'ak-gold', kind: 'collection', name: 'Золото' }] },
      { code: 'best', kind: 'collection', name: 'Лучшее' },
    ],
  },
  { code: 'sounds', name: 'Звуки', count: 5, children: { one: { code: 'menu-sounds', name: 'Меню' } } },
  { code: hostile[1], name: hostile[0], count: 1 },
];
let firstPage;
const items = (data, current = 1, last = 12, total = 230) => ({ data, meta: { current_page: current, last_page: last, total } });
const route = (query, body, status = 200) => ({ method: 'GET', path: `/api/v1/catalog/${query}`, status, body });

function siteRoutes() {
  firstPage = [
    archiveItem(1, 'AK Neon', 'ak', { images: [`${SITE}/pictures/1a.png`, `${SITE}/pictures/1b.png`, `${SITE}/pictures/1c.png`] }),
    item(2, 'Без архива'),
    archiveItem(3, 'Спецназ', 'player', { taxon: 'Модели игроков' }),
    item(4, hostile[0], {
      taxon: hostile[1], description: `<img src=x onerror="window.__sentinel='description'">Опасно <script>window.__sentinel='script'</script>${hostile[2]}`,
      image: "javascript:window.__sentinel='image'", images: ["javascript:window.__sentinel='images'", 'data:image/png;base64,AAAA'],
    }),
  ];
  return [
    route('taxons?locale=ru', { data: TAXONS }),
    route('taxons?locale=en', { data: TAXONS }),
    route('items?page=1&locale=ru', items(firstPage)),
    route('items?page=1&locale=en', items(firstPage)),
    route('items?page=12&locale=ru', items([item(221, 'Последняя')], 12)),
    route('items?page=1&locale=ru&q=ak', items([firstPage[0]], 1, 1, 1)),
    route('items?page=1&locale=ru&taxon=weapon-models', items([firstPage[0], firstPage[2]], 1, 1, 2)),
    route('items?page=1&locale=ru&taxon=ak', items([firstPage[0]], 1, 1, 1)),
    route('items?page=1&locale=ru&taxon=sounds', items([], 1, 1, 0)),
    route(`items?page=1&locale=ru&taxon=${encodeURIComponent(hostile[1])}`, items([firstPage[3]], 1, 1, 1)),
    route('items?page=1&locale=ru&taxon=configs', items([
      archiveItem(30, 'Про-конфиг', 'config'), archiveItem(31, 'Быстрый', 'configsFolder'), item(32, 'Не установлен'),
    ], 1, 1, 3)),
  ];
}

const siteAsked = () => harness.site.requests.filter((line) => line.startsWith('GET /api/v1/catalog/'));
const toasts = () => page.$$eval('#toast-container .page-toast-message', (all) => all.map((node) => node.textContent));
const clearToasts = () => page.evaluate(() => document.getElementById('toast-container').replaceChildren());
const activity = () => page.$$eval('#activity-log .activity-line span', (all) => all.map((node) => node.textContent).reverse());
const cardNames = () => page.$$eval('#mods-grid .mods-card-name', (all) => all.map((node) => node.textContent));
const texts = (selector) => page.$$eval(selector, (all) => all.map((node) => node.textContent.trim()));
const selectCard = (name) => page.locator('#mods-grid .mods-card')
  .filter({ has: page.locator('.mods-card-name', { hasText: name }) }).first().click();
const soundFile = () => path.join(harness.game, SOUND);
const storeSetting = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(harness.data, 'launcher.db'), sql]);
async function waitForToast(text) {
  await waitFor(async () => (await toasts()).includes(text), `the toast "${text}"`)
    .catch(async (error) => assert.fail(`${error.message}; shown: ${JSON.stringify(await toasts())}`));
}
async function showMods() {
  await page.click('[data-main-nav="mods"]');
  await waitFor(async () => (await cardNames()).length > 0, 'the grid');
}

before(async () => {
  files = await startFileServer();
  await harness.start();
  mkdirSync(path.dirname(soundFile()), { recursive: true });
  writeFileSync(soundFile(), 'original sound bytes');
  // The game folder chosen, so the client counts as installed and the mod commands have a path.
  storeSetting(`INSERT OR REPLACE INTO settings(key, value) VALUES ('game_path', '${harness.game}');`);
  harness.siteAnswers(siteRoutes());
  page = await harness.open('main', { clock: true });
});
after(async () => {
  await harness.expectClean();
  await harness.close();
  files?.server.close();
});

describe('the catalog', () => {
  it('shows the first page with its categories, counts, pager and detail, every site text as text', async () => {
    await showMods();
    assert.deepEqual(await cardNames(), ['AK Neon', 'Без архива', 'Спецназ', hostile[0]]);
    assert.deepEqual(await texts('#mods-category-list .mods-category-name'), ['Оружие', 'Звуки', hostile[0]]);
    assert.deepEqual(await texts('#mods-category-list .mods-category-count'), ['120', '5', '1']);
    assert.equal(await page.textContent('#mods-all-count'), '230');
    assert.equal(await page.textContent('#mods-total-count'), '230');
    assert.deepEqual(await texts('#mods-pager-buttons > *'), ['', '1', '2', '3', '4', '5', '…', '12', '']);
    assert.equal(await page.textContent('#mods-detail-name'), 'AK Neon');
    assert.equal(await page.innerText('#mods-page .mods-breadcrumb'), 'Все моды', 'the root has one step');
    assert.equal(await page.textContent('#mods-detail-description'), 'Описание AK Neon');
    assert.equal(await page.textContent('#mods-detail-size'), '1 КБ');
    assert.deepEqual(await texts('#mods-grid .mods-badge'), ['Доступна', 'Доступна', 'Доступна', 'Доступна']);
    // The pictures' addresses answer no picture: the colour block stays.
    await waitFor(async () => (await page.$$('#mods-grid img')).length === 0, 'failed pictures gone');
    await harness.screenshotLooks(page, 'mods-grid');
  });

  it('a hostile item shows its texts literally and loads no picture but http(s) ones', async () => {
    await selectCard(hostile[0]);
    // The grid is painted again: the focus stays on the chosen card.
    assert.equal(await page.evaluate(() => document.activeElement?.matches('#mods-grid .mods-card.selected')), true);
    assert.equal(await page.textContent('#mods-detail-name'), hostile[0]);
    assert.equal(await page.textContent('#mods-detail-type'), hostile[1]);
    assert.equal(await page.textContent('#mods-detail-description'),
      `Опасно window.__sentinel='script' <b> &amp; "кавычки" «ёлочки» ‘одиночные’`);
    const sources = await page.$$eval('#mods-page img, #mods-lightbox img', (all) => all.map((node) => node.getAttribute('src')));
    assert.ok(sources.every((source) => source === null || source.startsWith(SITE)), sources.join(' '));
    assert.equal(await page.evaluate(() => window.__sentinel ?? null), null);
    await page.locator('#mods-category-list .mods-category').filter({ hasText: hostile[0] }).click();
    await waitFor(async () => (await page.textContent('#mods-grid-title')) === hostile[0], 'the hostile category');
    assert.ok(siteAsked().includes(`GET /api/v1/catalog/items?page=1&locale=ru&taxon=${encodeURIComponent(hostile[1])}`));
    await page.click('#mods-all-category');
    await waitFor(async () => (await cardNames()).length === 4, 'all mods again');
  });

  it('one search character filters the page, Enter with one loads it unfiltered, two ask the site', async () => {
    const before = siteAsked().length;
    await page.fill('#mods-search-input', 'ц');
    assert.deepEqual(await cardNames(), ['Спецназ']);
    assert.equal(siteAsked().length, before, 'the local filter asks nothing');
    await page.clock.fastForward(46000);
    await page.press('#mods-search-input', 'Enter');
    await waitFor(() => siteAsked().length > before, 'the load');
    assert.deepEqual(siteAsked().slice(before), ['GET /api/v1/catalog/items?page=1&locale=ru']);
    await page.fill('#mods-search-input', 'ak');
    await page.press('#mods-search-input', 'Enter');
    await waitFor(() => siteAsked().includes('GET /api/v1/catalog/items?page=1&locale=ru&q=ak'), 'the search');
    await waitFor(async () => (await page.textContent('#mods-total-count')) === '1', 'the search answer');
    await page.fill('#mods-search-input', '');
    await page.press('#mods-search-input', 'Enter');
    await waitFor(async () => (await cardNames()).length === 4, 'the page again');
  });

  it('splits the taxons, takes a category again from the cache within 45 s, and modsRefresh asks again', async () => {
    await page.click('#mods-category-list .mods-category:has-text("Оружие")');
    await waitFor(async () => (await page.textContent('#mods-grid-title')) === 'Оружие', 'the category');
    assert.deepEqual(await texts('#mods-quick-categories .mods-chip'), ['Все', 'AK-47']);
    assert.deepEqual(await texts('#mods-collections > *'), ['Все', 'Золото', 'Лучшее']);
    assert.equal(await page.isVisible('#mods-sub-row'), true);
    await page.click('#mods-sub-more');
    assert.equal(await page.textContent('#mods-sub-more'), 'Свернуть ');
    await page.click('#mods-quick-categories .mods-chip:has-text("AK-47")');
    await waitFor(async () => (await page.textContent('#mods-current-subcategory')) === '› AK-47', 'the subcategory');
    assert.equal(await page.textContent('#mods-grid-title'), 'AK-47');
    await page.click('#mods-category-list .mods-category:has-text("Звуки")');
    await waitFor(async () => (await texts('#mods-collections > *')).includes('В этой категории подборок нет'), 'no collections');
    assert.equal(await page.textContent('#mods-grid .mods-empty'),
      'В этой категории пока нет файлов. Выберите другую категорию или обновите каталог.');
    const before = siteAsked().length;
    await page.click('#mods-category-list .mods-category:has-text("Оружие")');
    await waitFor(async () => (await cardNames()).length === 2, 'the category from the cache');
    assert.match(await page.innerText('#mods-page .mods-breadcrumb'), /^Все моды › Оружие/);
    assert.deepEqual(siteAsked().slice(before), [], 'within 45 s nothing is asked');
    await page.click('#mods-refresh');
    await waitFor(() => siteAsked().length >= before + 2, 'the forced load');
    assert.deepEqual(siteAsked().slice(before).sort(),
      ['GET /api/v1/catalog/items?page=1&locale=ru&taxon=weapon-models', 'GET /api/v1/catalog/taxons?locale=ru']);
    await page.click('#mods-all-category');
    await waitFor(async () => (await cardNames()).length === 4, 'all mods again');
    assert.equal(await page.isVisible('#mods-sub-row'), false);
  });

  it('pages to 12: the pager shows 8 to 12, "…" and 12, and the next button stays on 12', async () => {
    await page.click('#mods-pager-buttons .mods-page:text-is("12")');
    await waitFor(async () => (await cardNames())[0] === 'Последняя', 'page 12');
    assert.deepEqual(await texts('#mods-pager-buttons > *'), ['', '8', '9', '10', '11', '12', '…', '12', '']);
    assert.equal(await page.getAttribute('#mods-pager-buttons .mods-page.active', 'aria-current'), 'page');
    const before = siteAsked().length;
    await page.click('#mods-pager-buttons [aria-label="Следующая страница"]');
    await waitFor(async () => (await page.$$eval('#mods-pager-buttons .mods-page.active', (all) => all.map((node) => node.textContent))).join() === '12', 'still 12');
    assert.ok(siteAsked().slice(before).every((line) => line.includes('page=12')));
    await page.click('#mods-all-category');
    await waitFor(async () => (await cardNames()).length === 4, 'page 1');
  });

  it('a load older than the latest requested never paints', async () => {
    const release = harness.hold('installed_mods');
    await page.click('#mods-category-list .mods-category:has-text("Оружие")');
    await waitFor(() => harness.calls.some((call) => call.cmd === 'installed_mods' && call.page === 'main'), 'the held load');
    release();
    await page.click('#mods-all-category');
    await waitFor(async () => (await page.textContent('#mods-grid-title')) === 'Все моды', 'the latest');
    assert.deepEqual(await cardNames(), ['AK Neon', 'Без архива', 'Спецназ', hostile[0]]);
  });

  it('the gallery, the lightbox and the guide', async () => {
    await selectCard('AK Neon');
    assert.equal(await page.isVisible('#mods-gallery'), true);
    assert.equal((await page.$$('#mods-gallery .mods-thumb')).length, 3);
    await page.click('#mods-gallery .mods-gallery-step >> nth=0');
    assert.deepEqual(await page.$$eval('#mods-gallery .mods-thumb', (all) => all.map((node) => node.classList.contains('active'))),
      [false, false, true]);
    await page.click('#mods-gallery .mods-thumb >> nth=1');
    assert.equal(await page.getAttribute('#mods-lightbox-image', 'src'), `${SITE}/pictures/1b.png`);
    await page.click('#mods-lightbox-next');
    assert.equal(await page.getAttribute('#mods-lightbox-image', 'src'), `${SITE}/pictures/1c.png`);
    await harness.screenshotLooks(page, 'mods-lightbox');
    await page.click('#mods-lightbox', { position: { x: 5, y: 5 } });
    assert.equal(await page.isVisible('#mods-lightbox'), false);
    await harness.screenshotLooks(page, 'mods-detail');
    await page.click('#mods-show-guide');
    assert.equal(await page.textContent('#mods-grid .mods-guide-title'), 'Как ставить и снимать моды');
    assert.equal((await page.$$('#mods-grid .mods-guide p')).length, 5);
    await harness.screenshotLooks(page, 'mods-guide');
    await page.click('#mods-list-view');
    await page.click('#mods-refresh');
    await waitFor(async () => (await cardNames()).length === 4, 'the grid after the guide');
    assert.deepEqual([await page.$('#mods-grid .mods-guide'), await page.getAttribute('#mods-list-view', 'aria-pressed')], [null, 'true']);
    await harness.screenshotLooks(page, 'mods-list');
    await page.click('#mods-grid-view');
  });
});

describe('the actions', () => {
  it('an item without sha256 is refused before anything is called', async () => {
    await selectCard('Без архива');
    await clearToasts();
    await page.click('#mods-primary-action');
    await waitForToast('У файла нет проверенного архива');
    assert.ok(!harness.calls.some((call) => call.cmd === 'install_catalog_file'));
  });

  it('installs a verified ZIP for real: progress from the events, a journal line per new tens step, then rolls back to the original bytes', async () => {
    await page.evaluate(() => {
      window.__painted = [];
      new MutationObserver(() => window.__painted.push(document.getElementById('loading-percent').textContent))
        .observe(document.getElementById('loading-percent'), { childList: true, characterData: true, subtree: true });
    });
    await selectCard('AK Neon');
    await clearToasts();
    await page.click('#mods-primary-action');
    await waitForToast('Мод установлен');
    assert.equal(readFileSync(soundFile(), 'utf8'), 'modded sound bytes');
    const painted = await page.evaluate(() => window.__painted);
    for (const figure of ['(0%)', '(2%)', '(86%)', '(100%)']) assert.ok(painted.includes(figure), `${figure} in ${painted}`);
    const lines = await activity();
    assert.ok(lines.includes('Скачивание архива: AK Neon'), lines.join(' | '));
    assert.ok(lines.includes('Резервная копия и установка файлов: AK Neon') === false, 'no line for 86: its tens step was reached at 80');
    assert.deepEqual(lines.slice(-2), ['Готово: AK Neon', 'Мод установлен: AK Neon']);
    assert.ok(!lines.some((line) => line.startsWith('Подготовка загрузки')), 'no line below 10 %');
    assert.equal(new Set(lines).size, lines.length);
    const call = harness.calls.find((entry) => entry.cmd === 'install_catalog_file');
    assert.deepEqual(call.args, {
      path: harness.game, owner: publicId(1), fileUrl: firstPage[0].file, sha256: firstPage[0].sha256, size: ARCHIVES.ak.length,
      backgroundOnly: false,
    });
    await page.clock.runFor(700);
    await waitFor(async () => !(await page.isVisible('#loading-bar-container')), 'the bar hidden');
    await waitFor(async () => (await page.textContent('#mods-detail-status')) === 'Установлена', 'the installed mark');
    assert.equal(await page.textContent('#mods-primary-action'), 'Переустановить');
    assert.equal(await page.textContent('#mods-install-note-name'), 'Установлен: AK Neon');
    assert.equal(await page.isVisible('#mods-restore-selected'), true);
    assert.equal(await page.getAttribute('#mods-detail-status', 'data-tooltip'), null);

    await clearToasts();
    await page.click('#mods-restore-selected');
    await waitForToast('Мод снят, оригинал восстановлен');
    assert.equal(readFileSync(soundFile(), 'utf8'), 'original sound bytes');
    assert.ok((await activity()).includes('Откат: AK Neon'));
    // The archive stays in the downloads: downloaded, deletable.
    await waitFor(async () => (await page.textContent('#mods-detail-status')) === 'Скачана', 'the downloaded mark');
    assert.equal((await texts('#mods-grid .mods-badge'))[0], 'Скачана');
    assert.equal(await page.isVisible('#mods-delete-selected'), true);
    assert.equal(await page.isVisible('#mods-restore-selected'), false);
  });

  it('deletes the downloaded archive after asking', async () => {
    const asked = [];
    page.once('dialog', (dialog) => {
      asked.push(dialog.message());
      dialog.accept();
    });
    await clearToasts();
    await page.click('#mods-delete-selected');
    await waitForToast('Мод удалён');
    assert.deepEqual(asked, ['Удалить «AK Neon» и его скачанный архив?']);
    const call = harness.calls.filter((entry) => entry.cmd === 'uninstall_catalog_file').at(-1);
    assert.deepEqual(call.args, { path: harness.game, owner: publicId(1), archiveSha: firstPage[0].sha256 });
    await waitFor(async () => (await page.textContent('#mods-detail-status')) === 'Не скачана', 'the archive gone');
  });

  it('a player model brings the HD-model info toast', async () => {
    await selectCard('Спецназ');
    await clearToasts();
    await page.click('#mods-primary-action');
    await waitForToast('Мод установлен');
    await waitForToast('Для отображения моделей выключены HD-модели. Перезапустите клиент, если игра открыта');
  });

  it('the game running: the refusal in a toast and the journal, the bar hidden 700 ms later', async () => {
    harness.fail('install_catalog_file', 'Игра запущена. Закройте CS 1.6 перед установкой мода.');
    await selectCard('AK Neon');
    await clearToasts();
    // The page's clock runs ahead of this one since the search case moved it on.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.click('#mods-primary-action');
    await waitForToast('Игра запущена. Закройте CS 1.6 перед установкой мода.');
    harness.failures.delete('install_catalog_file');
    assert.equal((await activity()).at(-1), 'Игра запущена. Закройте CS 1.6 перед установкой мода.');
    assert.equal(await page.isVisible('#loading-bar-container'), true);
    assert.equal(await page.textContent('#loading-status-text'), 'Установка: AK Neon');
    await page.clock.runFor(699);
    assert.equal(await page.isVisible('#loading-bar-container'), true);
    await page.clock.runFor(1);
    await waitFor(async () => !(await page.isVisible('#loading-bar-container')), 'the bar hidden');
    await page.clock.resume();
  });

  it('"Восстановить целостность" asks twice before restore_game runs', async () => {
    await page.click('[data-main-nav="stats"]');
    const asked = [];
    page.once('dialog', (dialog) => {
      asked.push(dialog.message());
      dialog.accept();
    });
    const restoresBefore = harness.calls.filter((call) => call.cmd === 'restore_game').length;
    await page.click('#stats-restore-integrity');
    await waitFor(async () => page.isVisible('#mods-restore-confirm'), 'the dialog');
    assert.deepEqual(asked, ['Восстановить оригинальные файлы CS 1.6? Установленные модификации будут удалены.']);
    assert.equal(harness.calls.filter((call) => call.cmd === 'restore_game').length, restoresBefore);
    await harness.screenshotLooks(page, 'mods-restore-dialog');
    await page.click('#mods-restore-cancel');
    assert.equal(await page.isVisible('#mods-restore-confirm'), false);
    assert.equal(harness.calls.filter((call) => call.cmd === 'restore_game').length, restoresBefore);
    await page.click('[data-main-nav="mods"]');
    await page.click('#mods-restore-all');
    await clearToasts();
    await page.click('#mods-restore-confirm-btn');
    await waitFor(async () => (await toasts()).length > 0, 'the restore answer');
    const restore = harness.calls.filter((call) => call.cmd === 'restore_game').at(-1);
    assert.deepEqual(restore.args, { path: harness.game });
    assert.deepEqual(await toasts(), ['Оригинальные файлы восстановлены']);
    assert.ok((await activity()).includes('Оригинальные файлы восстановлены'));
    assert.equal(existsSync(path.join(harness.game, 'cstrike', 'models', 'player', 'gign', 'gign.mdl')), false);
    assert.deepEqual(await harness.call('installed_mods'), []);
  });
});

describe('the side panel\'s config list', () => {
  // The engine lays every archive below cstrike, so a file name alone is the rules' test's case.
  it('offers the installed catalog configs by their path below cstrike, under their titles', async () => {
    for (const [id, name] of [[30, 'config'], [31, 'configsFolder']]) {
      await harness.call('install_catalog_file', {
        path: harness.game, owner: publicId(id), fileUrl: `http://127.0.0.1:${files.port}/files/${name}.zip`,
        sha256: sha(ARCHIVES[name]), size: ARCHIVES[name].length, backgroundOnly: false,
      });
    }
    const side = await harness.open('side');
    await waitFor(async () => (await side.$$('#client-config-select option')).length === 3, 'the config list');
    assert.deepEqual(await side.$$eval('#client-config-select option', (all) => all.map((node) => [node.value, node.textContent])), [
      ['default', 'Стандартный'], ['cfgs/pro.cfg', 'Про-конфиг'], ['configs/fast.cfg', 'Быстрый'],
    ]);
    assert.ok(harness.site.requests.includes('GET /api/v1/catalog/items?page=1&locale=ru&taxon=configs'));
    await side.click('#client-pick-background');
    await waitFor(() => harness.calls.some((call) => call.page === 'side' && call.cmd === 'plugin:event|emit'
      && call.args?.event === 'open-mods-taxon'), 'the taxon event');
    // The main window opens the catalog there: a category alone, or a subcategory under its parent.
    await waitFor(() => harness.site.requests.includes('GET /api/v1/catalog/items?page=1&locale=ru&taxon=fon-cs'), 'the backgrounds');
    assert.equal(await page.isVisible('#mods-page'), true);
    await side.click('#client-pick-music');
    await waitFor(() => harness.site.requests.includes('GET /api/v1/catalog/items?page=1&locale=ru&taxon=menu-sounds'), 'the music');
    assert.deepEqual(harness.calls.filter((call) => call.cmd === 'plugin:event|emit' && call.args?.event === 'open-mods-taxon')
      .map((call) => call.args.payload), [{ code: 'fon-cs', parent: null }, { code: 'menu-sounds', parent: 'sounds' }]);
    await waitFor(async () => (await page.textContent('#mods-current-subcategory')) === '› Меню', 'the subcategory under its parent');
    assert.equal(await page.textContent('#mods-current-category'), 'Звуки');
    await side.close();
  });
});

describe('a window starting beside a long install', () => {
  it('toasts no busy store while a 2,000-file catalog install runs, and the install still answers', async () => {
    ARCHIVES.many = storedZip(Array.from({ length: 2000 }, (_, i) => [`cstrike/sound/many/f${String(i).padStart(4, '0')}.wav`, `bytes ${i}`]));
    const owner = publicId(60);
    const install = harness.call('install_catalog_file', {
      path: harness.game, owner, fileUrl: `http://127.0.0.1:${files.port}/files/many.zip`,
      sha256: sha(ARCHIVES.many), size: ARCHIVES.many.length, backgroundOnly: false,
    });
    const fresh = await harness.open('main');
    const shown = await fresh.$$eval('#toast-container .page-toast-message', (all) => all.map((node) => node.textContent));
    assert.deepEqual(await install, { files: 2000, playerModels: false });
    assert.ok(!shown.includes('База лаунчера занята'), JSON.stringify(shown));
    await fresh.close();
    await harness.call('uninstall_catalog_file', { path: harness.game, owner });
  });
});

describe('the installed view and the site down', () => {
  it('"Кастомные скины" opens the installed mods, asking the site for the first 40 ids only', async () => {
    for (let id = 100; id <= 140; id += 1) {
      await harness.call('install_catalog_file', {
        path: harness.game, owner: publicId(id), fileUrl: firstPage[0].file, sha256: firstPage[0].sha256,
        size: ARCHIVES.ak.length, backgroundOnly: false,
      });
    }
    const owners = await harness.call('installed_mods');
    assert.equal(owners.length, 43);
    const ids = encodeURIComponent(owners.slice(0, 40).join(','));
    harness.siteAnswers([route(`items?page=1&locale=ru&ids=${ids}`, items([archiveItem(100, 'Сотый', 'ak'), item(30, 'Про-конфиг')], 1, 1, 2)),
      ...siteRoutes()]);
    await page.click('[data-main-nav="home"]');
    if (!(await page.isVisible('#home-mods-card'))) await page.click('#home-stats-toggle');
    await page.click('#home-mods-card');
    await waitFor(async () => (await cardNames()).length === 2, 'the installed view');
    assert.ok(harness.site.requests.includes(`GET /api/v1/catalog/items?page=1&locale=ru&ids=${ids}`));
    assert.equal(await page.isVisible('#mods-page'), true);
    assert.equal(await page.inputValue('#mods-type-filter'), 'installed');
    assert.deepEqual(await cardNames(), ['Сотый', 'Про-конфиг']);
    assert.deepEqual(await texts('#mods-grid .mods-badge'), ['Установлена', 'Установлена']);
    assert.equal(await page.textContent('#mods-total-count'), '2');
    assert.equal(await page.isVisible('#mods-sub-row'), false);
    await harness.call('restore_game', { path: harness.game });
  });

  it('the site down: an error toast, then the applied preset\'s installed mods (none without a preset)', async () => {
    await page.selectOption('#mods-type-filter', 'all');
    harness.siteAnswers([route('items?page=1&locale=ru', { message: 'down' }, 503), ...siteRoutes()]);
    await clearToasts();
    await page.click('#mods-refresh');
    await waitFor(async () => (await toasts()).length > 0, 'the error toast');
    // The toast comes first; the fallback is painted after the installed mods are read.
    await waitFor(async () => (await cardNames()).length === 0, 'the fallback');
    assert.equal(await page.textContent('#mods-detail-name'), 'Выберите файл');
    assert.deepEqual(await texts('#mods-category-list .mods-category-name'), []);
    harness.siteAnswers(siteRoutes());
    await page.click('#mods-refresh');
    await waitFor(async () => (await cardNames()).length === 4, 'the catalog back');
  });
});

describe('access', () => {
  it('axe finds nothing on the mods page, and the keyboard reaches categories, grid, pager and detail buttons', async () => {
    await page.click('[data-main-nav="mods"]');
    await waitFor(async () => (await cardNames()).length === 4, 'the grid');
    const results = await new AxeBuilder({ page }).include('#mods-page').disableRules(['color-contrast']).analyze();
    assert.deepEqual(results.violations.map((violation) => violation.id), []);
    await page.focus('#mods-category-list .mods-category:has-text("Звуки")');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.textContent('#mods-grid-title')) === 'Звуки', 'the category by keyboard');
    await page.focus('#mods-all-category');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await cardNames()).length === 4, 'all by keyboard');
    await page.focus('#mods-grid .mods-card:nth-child(3)');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#mods-detail-name'), 'Спецназ');
    await page.focus('#mods-pager-buttons .mods-page:text-is("12")');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await cardNames())[0] === 'Последняя', 'page 12 by keyboard');
    await page.focus('#mods-pager-buttons [aria-label="Предыдущая страница"]');
    await page.keyboard.press('Enter');
    await waitFor(() => siteAsked().includes('GET /api/v1/catalog/items?page=11&locale=ru'), 'page 11 by keyboard');
    await page.click('#mods-all-category');
    await waitFor(async () => (await cardNames()).length === 4, 'page 1');
    await selectCard('Без архива');
    await clearToasts();
    await page.focus('#mods-primary-action');
    await page.keyboard.press('Enter');
    await waitForToast('У файла нет проверенного архива');
  });
});

describe('the applied preset', () => {
  // The preset's state as the bootstrap answers it, given by the test.
  const applied = {
    code: 'neon', pending: false, clientPending: false, theme: null, accent: null, wallpapers: [false, false],
    items: [{ publicId: publicId(3), id: 3, title: 'Спецназ пресета', role: 'models' }, { publicId: publicId(9), id: 9, title: 'Не установлен', role: 'maps' }],
  };
  let presetPage;
  const presetTexts = (selector) => presetPage.$$eval(selector, (all) => all.map((node) => node.textContent.trim()));

  before(async () => {
    await harness.call('install_catalog_file', {
      path: harness.game, owner: publicId(3), fileUrl: firstPage[2].file, sha256: firstPage[2].sha256, size: ARCHIVES.player.length,
      backgroundOnly: false,
    });
    harness.answers.set('bootstrap_preset', applied);
    presetPage = await harness.open('main');
    await presetPage.click('[data-main-nav="mods"]');
    await waitFor(async () => (await presetTexts('#mods-grid .mods-card-name')).length === 4, 'the catalog');
  });
  after(() => {
    harness.answers.delete('bootstrap_preset');
  });

  it('marks its installed mod: the tooltip names the preset and no delete button; another item has no tooltip', async () => {
    await presetPage.locator('#mods-grid .mods-card').filter({ hasText: 'Спецназ' }).click();
    assert.equal(await presetPage.textContent('#mods-detail-status'), 'Установлена');
    assert.equal(await presetPage.getAttribute('#mods-detail-status', 'data-tooltip'), 'Входит в настройки пресета; восстановится при сбросе');
    assert.equal(await presetPage.isVisible('#mods-restore-selected'), true);
    assert.equal(await presetPage.isVisible('#mods-delete-selected'), false);
    await presetPage.locator('#mods-grid .mods-card').filter({ hasText: 'AK Neon' }).click();
    assert.equal(await presetPage.getAttribute('#mods-detail-status', 'data-tooltip'), null);
  });

  it('with the site down lists only the preset\'s installed mods, as "Модификация пресета"', async () => {
    harness.siteAnswers([route('items?page=1&locale=ru', { message: 'down' }, 503), ...siteRoutes()]);
    await presetPage.click('#mods-refresh');
    await waitFor(async () => (await presetTexts('#mods-grid .mods-card-name')).join() === 'Спецназ пресета', 'the fallback');
    harness.siteAnswers(siteRoutes());
    assert.deepEqual(await presetTexts('#mods-category-list .mods-category-name'), ['models']);
    assert.equal(await presetPage.textContent('#mods-detail-description'), 'Модификация пресета');
    assert.equal(await presetPage.textContent('#mods-detail-size'), '—');
    assert.equal(await presetPage.textContent('#mods-total-count'), '1');
    assert.equal(await presetPage.isVisible('#mods-delete-selected'), false);
    assert.ok((await presetPage.$$eval('#toast-container .page-toast-message', (all) => all.length)) > 0, 'the error toast');
  });

  it('the backend refuses to roll back its mandatory mod, and the page says so (last: the store keeps the preset)', async () => {
    storeSetting(`INSERT OR REPLACE INTO settings(key, value) VALUES ('runtime_preset', 'neon');
      INSERT OR REPLACE INTO preset_items(preset, owner) VALUES ('neon', '${publicId(3)}');`);
    await presetPage.locator('#mods-grid .mods-card').filter({ hasText: 'Спецназ' }).click();
    await presetPage.click('#mods-restore-selected');
    await waitFor(async () => (await presetPage.$$eval('#toast-container .page-toast-message', (all) => all.map((node) => node.textContent)))
      .includes('Это обязательный мод пресета. Его нельзя изменить отдельно.'), 'the refusal');
    assert.equal(readFileSync(path.join(harness.game, 'cstrike', 'models', 'player', 'gign', 'gign.mdl'), 'utf8'), 'player model bytes');
  });
});
