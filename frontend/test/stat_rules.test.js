// The statistics' figures apart from the page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { favouriteMap, formatHours, formatSize, rankProgress, storageRows, visitedServerCount } from '../src/stat_rules.js';

const MIB = 1024 * 1024;

describe('sizes and hours', () => {
  const sizes = [
    [0, '0 Б'], [1023, '1023 Б'], [1024, '1 КБ'], [1535, '1 КБ'], [1536, '2 КБ'], [MIB - 1, '1024 КБ'],
    [MIB, '1.0 МБ'], [1572864, '1.5 МБ'], [null, '0 Б'], [-5, '0 Б'], ['x', '0 Б'],
  ];
  for (const [bytes, text] of sizes) it(`${bytes} bytes is ${text}`, () => assert.equal(formatSize(bytes), text));

  it('writes hours with one decimal', () => {
    assert.deepEqual([formatHours(0), formatHours(12.345), formatHours(undefined)], ['0.0 ч.', '12.3 ч.', '0.0 ч.']);
  });
});

describe('the storage rows', () => {
  const usage = {
    downloads: 0, screenshots: 3 * MIB, backup: 5 * MIB, installedFiles: 4, cacheBytes: 32 * MIB,
    cacheFolders: [], demoBytes: MIB, demoFiles: 2, shotFiles: 7,
  };

  it('draws small folders against 64 MiB: 32 MiB of cache fills half its bar', () => {
    const rows = storageRows(usage);
    assert.deepEqual(rows.map((row) => [row.title, row.figure, row.bar]), [
      ['Кэш серверов', '32.0 МБ', 50],
      ['Скриншоты и демки', '4.0 МБ', 6],
      ['Кастомные моды', '4 файлов', 0],
      ['Резервная копия оригиналов', '5.0 МБ', null],
    ]);
    assert.equal(rows[1].subtitle, '7 скриншотов, 2 демок');
  });

  it('scales against the largest value above 64 MiB, the backup included', () => {
    const rows = storageRows({ ...usage, backup: 256 * MIB });
    assert.deepEqual(rows.map((row) => row.bar), [13, 2, 0, null]);
    assert.deepEqual(storageRows({}).map((row) => row.bar), [0, 0, 0, null]);
  });
});

describe('the favourite map', () => {
  const cases = [
    { name: 'none recorded', stored: null, map: '—' },
    { name: 'unreadable', stored: '{de_dust2', map: '—' },
    { name: 'not an object', stored: '[3]', map: '—' },
    { name: 'empty', stored: '{}', map: '—' },
    { name: 'a tie goes to the one stored first', stored: '{"de_dust2":3,"de_inferno":3}', map: 'de_dust2' },
    { name: 'the highest count', stored: '{"de_dust2":3,"de_inferno":4}', map: 'de_inferno' },
    { name: 'counts that are no numbers are skipped', stored: '{"cs_office":"many","de_nuke":1}', map: 'de_nuke' },
  ];
  for (const c of cases) it(c.name, () => assert.equal(favouriteMap(c.stored), c.map));
});

describe('the rank progress', () => {
  it('a top-rank player past the rank start plus one has 0.0 hours left and a full bar', () => {
    assert.deepEqual(rankProgress({ rank: 6, intoHours: 50, needHours: 1 }), { hoursLeft: 0, percent: 100 });
  });
  it('is the share of the rank gathered', () => {
    assert.deepEqual(rankProgress({ intoHours: 2, needHours: 8 }), { hoursLeft: 6, percent: 25 });
  });
});

describe('the servers visited', () => {
  it('counts an address in both lists once across letter case', () => {
    const launcher = [{ address: 'Play.Example.org:27015' }, { address: '10.0.0.1:27015' }];
    const game = [{ address: 'play.example.org:27015' }, { address: '' }, null];
    assert.equal(visitedServerCount(launcher, game), 2);
    assert.equal(visitedServerCount(null, 'x'), 0);
  });
});
