// The catalog's rules apart from the page: request paths, the taxon split, items from hostile
// answers, the highlight, the pager, the local filter, the preset fallback and config names.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildCatalogItems, catalogItemsPath, catalogMeta, configName, configOptions, filterItems, highlightOf,
  installedItemsPath, isPictureAddress, markDownloaded, pagerEntries, presetFallbackCatalog, splitTaxons,
} from '../src/mods_rules.js';

const SHA = 'ab'.repeat(32);
const plain = (text) => text;
const context = (installed = [], presetItems = []) => ({ installed: new Set(installed), presetItems, describe: plain });

describe('request paths', () => {
  const cases = [
    ['page only', { page: 1, locale: 'ru', taxon: '', search: '' }, '/api/v1/catalog/items?page=1&locale=ru'],
    ['one search character stays local', { page: 1, locale: 'ru', taxon: '', search: 'a' }, '/api/v1/catalog/items?page=1&locale=ru'],
    ['two characters are asked', { page: 2, locale: 'en', taxon: '', search: 'ak' }, '/api/v1/catalog/items?page=2&locale=en&q=ak'],
    ['taxon and search are encoded', { page: 1, locale: 'ru', taxon: 'a&b=c', search: 'x y#' },
      '/api/v1/catalog/items?page=1&locale=ru&taxon=a%26b%3Dc&q=x%20y%23'],
  ];
  for (const [name, query, path] of cases) it(name, () => assert.equal(catalogItemsPath(query), path));

  it('the installed view asks for at most 40 ids, joined and encoded', () => {
    const owners = Array.from({ length: 45 }, (_, index) => `id${index}`);
    const path = installedItemsPath('ru', owners);
    const ids = decodeURIComponent(path.split('&ids=')[1]).split(',');
    assert.equal(ids.length, 40);
    assert.deepEqual([ids[0], ids[39]], ['id0', 'id39']);
    assert.ok(path.startsWith('/api/v1/catalog/items?page=1&locale=ru&ids=id0%2Cid1%2C'));
  });
});

describe('the taxon split', () => {
  it('children as a list or an object; collections of the category and of its subcategories; deeper levels and codeless nodes ignored', () => {
    const tree = splitTaxons([
      {
        code: 'weapon-models', name: 'Оружие', count: 7, children: [
          { code: 'ak', name: 'AK-47', children: { a: { code: 'ak-gold', kind: 'collection', name: 'Золото' }, b: { code: 'ak-x' } } },
          { code: 'best', kind: 'collection', name: 'Лучшее' },
          { name: 'no code' },
          { code: 42 },
        ],
      },
      { code: 'sounds', children: { first: { code: 'menu-sounds', name: 'Меню' } } },
      { name: 'top without code' },
    ]);
    assert.deepEqual(tree.categories, [
      { code: 'weapon-models', name: 'Оружие', icon: 'fa-gun', count: '7' },
      { code: 'sounds', name: 'sounds', icon: 'fa-volume-high', count: '0' },
    ]);
    assert.deepEqual(tree.children['weapon-models'], [{ code: 'ak', name: 'AK-47' }]);
    assert.deepEqual(tree.collections['weapon-models'], [{ code: 'ak-gold', name: 'Золото' }, { code: 'best', name: 'Лучшее' }]);
    assert.deepEqual(tree.children.sounds, [{ code: 'menu-sounds', name: 'Меню' }]);
    assert.deepEqual(tree.collections.sounds, []);
  });

  it('an answer that is no list gives no categories, and an unknown code gets the folder', () => {
    assert.deepEqual(splitTaxons({ code: 'x' }).categories, []);
    assert.equal(splitTaxons([{ code: '__proto__' }]).categories[0].icon, 'fa-folder-open');
  });
});

describe('catalog items', () => {
  it('number by page, fall back on id and "Файл", and mark installed and preset items', () => {
    const items = buildCatalogItems([
      { id: 5, public_id: 'P5', title: 'AK', taxon: 'Оружие', size: 1536, sha256: SHA, file: '/f/ak.zip', downloads: 3 },
      { id: 6, title: 'No public id', size: 100 },
      { id: 7, public_id: 'P7', title: 'Preset by id' },
    ], 3, context(['P5', '6'], [{ publicId: 'other', id: 7 }]));
    assert.deepEqual(items.map((item) => [item.position, item.publicId, item.type, item.sizeText, item.installed, item.presetMod]), [
      [41, 'P5', 'Оружие', '2 КБ', true, false],
      [42, '6', 'Файл', '1 КБ', true, false],
      [43, 'P7', 'Файл', '—', false, true],
    ]);
    assert.equal(items[1].description, 'Описание не заполнено');
  });

  it('keep only http(s) pictures, a digest of 64 hex digits, and cut long lists', () => {
    const [item] = buildCatalogItems([{
      id: 1, title: 'x', sha256: 'not-a-digest', image: 'javascript:alert(1)',
      images: ['https://site.test/a.png', 'javascript:window.__sentinel=1', 'data:image/png;base64,AA', '/relative.png',
        'HTTP://site.test/b.png', 42, 'ftp://site.test/c.png'],
    }], 1, context());
    assert.equal(item.sha256, '');
    assert.equal(item.image, '');
    assert.deepEqual(item.images, ['https://site.test/a.png', 'HTTP://site.test/b.png']);
    assert.equal(buildCatalogItems(Array.from({ length: 500 }, (_, id) => ({ id })), 1, context()).length, 100);
    assert.equal(isPictureAddress(`https://site.test/${'a'.repeat(3000)}`), false);
  });

  it('downloaded: installed, or the digest cached in either letter case', () => {
    const items = buildCatalogItems([
      { id: 1, public_id: 'A', sha256: SHA.toUpperCase() },
      { id: 2, public_id: 'B', sha256: 'cd'.repeat(32) },
      { id: 3, public_id: 'C' },
    ], 1, context(['C']));
    markDownloaded(items, [SHA, 17]);
    assert.deepEqual(items.map((item) => item.downloaded), [true, false, true]);
  });

  it('meta: the requested page stands in, the last page is at least 1', () => {
    assert.deepEqual(catalogMeta({ current_page: 4, last_page: 12, total: 230 }, 1), { api: true, page: 4, lastPage: 12, total: 230 });
    assert.deepEqual(catalogMeta(null, 2), { api: true, page: 2, lastPage: 1, total: 0 });
  });
});

describe('the highlight of a taxon code', () => {
  const categories = [{ code: 'weapon-models' }, { code: 'sounds' }];
  const children = { 'weapon-models': [{ code: 'ak' }], sounds: [{ code: 'menu-sounds' }] };
  const collections = { 'weapon-models': [{ code: 'best' }], sounds: [] };
  const cases = [
    ['all', 'all', { category: 'all', subcategory: '', collection: 'all' }],
    ['empty', '', { category: 'all', subcategory: '', collection: 'all' }],
    ['a category', 'sounds', { category: 'sounds', subcategory: '', collection: 'all' }],
    ['a collection', 'best', { category: 'weapon-models', subcategory: '', collection: 'best' }],
    ['a subcategory', 'menu-sounds', { category: 'sounds', subcategory: 'menu-sounds', collection: 'all' }],
    ['unknown', 'maps', { category: 'maps', subcategory: '', collection: 'all' }],
  ];
  for (const [name, code, highlight] of cases) {
    it(name, () => assert.deepEqual(highlightOf(code, categories, children, collections), highlight));
  }
});

describe('the pager', () => {
  const cases = [
    [1, 1, [1]],
    [1, 3, [1, 2, 3]],
    [3, 5, [1, 2, 3, 4, 5]],
    [1, 12, [1, 2, 3, 4, 5, '…', 12]],
    [6, 12, [4, 5, 6, 7, 8, '…', 12]],
    [12, 12, [8, 9, 10, 11, 12, '…', 12]],
  ];
  for (const [page, pages, entries] of cases) {
    it(`page ${page} of ${pages}`, () => assert.deepEqual(pagerEntries(page, pages), entries));
  }
});

describe('the local filter', () => {
  const items = [
    { name: 'AK Gold', type: 'Оружие', description: 'Блестит', installed: true, downloaded: true },
    { name: 'Map', type: 'Карты', description: 'de_dust', installed: false, downloaded: true },
    { name: 'Sound', type: 'Звуки', description: '', installed: false, downloaded: false },
  ];
  const names = (filter, text) => filterItems(items, filter, text).map((item) => item.name);
  it('by type filter', () => {
    assert.deepEqual(names('installed', ''), ['AK Gold']);
    assert.deepEqual(names('downloaded', ''), ['AK Gold', 'Map']);
    assert.deepEqual(names('available', ''), ['Sound']);
  });
  it('by text in lower case over name, type and description, one character enough', () => {
    assert.deepEqual(names('all', 'g'), ['AK Gold']);
    assert.deepEqual(names('all', 'КАРТ'), ['Map']);
    assert.deepEqual(names('all', 'блест'), ['AK Gold']);
  });
});

describe('the preset fallback', () => {
  it('lists the preset items that are installed, a category per role, as preset mods', () => {
    const fallback = presetFallbackCatalog([
      { publicId: 'A', id: 1, title: 'Скин', role: 'models' },
      { publicId: 'B', id: 2, title: null, role: 'sounds' },
      { publicId: 'C', id: 3, title: 'Not installed', role: 'maps' },
      { publicId: 'D', id: null, title: '', role: 'models' },
    ], ['A', 'B', 'D', 'someone-else']);
    assert.deepEqual(fallback.categories.map((category) => category.code), ['models', 'sounds']);
    assert.deepEqual(fallback.items.map((item) => [item.position, item.name, item.type, item.description, item.presetMod, item.downloaded]), [
      [1, 'Скин', 'models', 'Модификация пресета', true, true],
      [2, 'B', 'sounds', 'Модификация пресета', true, true],
      [3, 'D', 'models', 'Модификация пресета', true, true],
    ]);
    assert.deepEqual(fallback.meta, { api: true, page: 1, lastPage: 1, total: 3, activeTaxon: 'all', children: {}, collections: {} });
  });
});

describe('config names', () => {
  it('below cstrike, else the file name; the first .cfg of each installed owner', () => {
    assert.equal(configName('cstrike/configs/pro.cfg'), 'configs/pro.cfg');
    assert.equal(configName('Cstrike\\my.CFG'), 'my.CFG');
    assert.equal(configName('valve/other/x.cfg'), 'x.cfg');
    const options = configOptions([
      { id: 1, public_id: 'A', title: '<b>Pro</b>' },
      { id: 2, title: 'By id' },
      { id: 3, public_id: 'C', title: 'No cfg' },
      { id: 4, public_id: 'D', title: 'Not installed' },
    ], [
      { owner: 'A', path: 'cstrike/sound/a.wav' },
      { owner: 'A', path: 'cstrike/configs/pro.cfg' },
      { owner: 'A', path: 'cstrike/configs/later.cfg' },
      { owner: '2', path: 'userconfig2.cfg' },
      { owner: 'C', path: 'cstrike/maps/x.bsp' },
      { owner: 7, path: 'x.cfg' },
    ]);
    assert.deepEqual(options, [{ value: 'configs/pro.cfg', title: '<b>Pro</b>' }, { value: 'userconfig2.cfg', title: 'By id' }]);
  });
});
