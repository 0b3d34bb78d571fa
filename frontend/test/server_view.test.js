// The server browser's rows as data: how a row is built and probed, what the view keeps and in
// which order, the merged history and the small stored values.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyProbeResult, buildServerRow, directoryMaps, flagOf, mergedHistory, pingLevel, pingText, playTimeText,
  readLanHidden, sortByChoice, sortByHeader, visibleServerView, withMapPlay,
} from '../src/server_view.js';

const noFavorites = new Set();
const row = (address, fields = {}, id = 1) =>
  Object.assign(buildServerRow({ address, id, label: '' }, 'internet', null, null, noFavorites), fields);
const allMods = { search: '', mod: 'all' };
const unsorted = { on: false, key: 'ping', dir: null };

describe('a row', () => {
  it('without a directory entry shows its address and dashes until probed, then what the server reports', () => {
    const r = row('127.0.0.1:27015');
    assert.deepEqual([r.name, r.players, r.map, r.mod, r.online, pingText(r), pingLevel(r)],
      ['127.0.0.1:27015', '—', '—', 'CS 1.6', null, '', 0]);
    applyProbeResult(r, { online: true, pingMs: 42, name: 'Арена', map: 'de_dust2', players: 7, maxPlayers: 32, game: 'Counter-Strike' });
    assert.deepEqual([r.name, r.players, r.map, r.mod, r.online, pingText(r), pingLevel(r)],
      ['Арена', '7/32', 'de_dust2', 'Counter-Strike', true, '42', 4]);
  });

  it('with a directory entry keeps its name, map, players and online flag over a silent probe', () => {
    const directory = directoryMaps({ data: { featured: [], all: [{ address: '10.0.0.1:27015', name: 'Каталог', map: 'de_nuke', players_online: 3, online: true, site: '  ', contacts: ' t.me/x ', popular_maps: [{ map: 'de_nuke', samples: 9 }] }] } });
    const entry = directory.all.get('10.0.0.1:27015');
    const r = buildServerRow({ address: '10.0.0.1:27015', id: 1 }, 'internet', entry, null, new Set(['10.0.0.1:27015']));
    applyProbeResult(r, { online: false });
    assert.deepEqual([r.name, r.map, r.players, r.online, r.reachable, r.contact, r.crowned, r.crownSamples, r.favorite],
      ['Каталог', 'de_nuke', '3', true, false, 't.me/x', true, 9, true]);
  });

  it('shows a history label as its name, and is never a favourite in the favourites tab', () => {
    const history = buildServerRow({ address: '1.2.3.4:27015', id: 1, label: 'Мой сервер' }, 'history', null, null, noFavorites);
    assert.equal(history.name, 'Мой сервер');
    const favorite = buildServerRow({ address: '1.2.3.4:27015', id: 1 }, 'favorites', null, null, new Set(['1.2.3.4:27015']));
    assert.equal(favorite.favorite, false);
  });

  it('takes a flag from two letters only', () => {
    const cases = [['ru', '🇷🇺'], ['De', '🇩🇪'], ['RUS', '🌐'], ['', '🌐'], [undefined, '🌐'], ['r1', '🌐']];
    for (const [code, flag] of cases) assert.equal(flagOf(code), flag, String(code));
  });

  it('lights the ping bars by the measured time', () => {
    const cases = [[false, 0, 0, ''], [true, 0, 0, '—'], [true, 49, 4, '49'], [true, 99, 3, '99'], [true, 159, 2, '159'], [true, 160, 1, '160']];
    for (const [probed, ping, level, text] of cases) {
      assert.deepEqual([pingLevel({ probed, ping }), pingText({ probed, ping })], [level, text], `${probed} ${ping}`);
    }
  });
});

describe('the view', () => {
  const rows = [
    row('10.0.0.1:27015', { name: 'Бета', mod: 'public', players: '5/32', probed: true, ping: 80, map: 'de_dust2' }, 1),
    row('10.0.0.2:27016', { name: 'альфа', mod: 'CSDM', players: '12/20', probed: true, ping: 0, map: 'cs_office' }, 2),
    row('10.0.0.3:27015', { name: 'Гамма', mod: 'PUBLIC', players: '—', probed: false, map: 'de_inferno' }, 3),
    row('10.0.0.4:27017', { name: 'Дельта', mod: 'Zombie', players: '1/10', probed: true, ping: 30, reachable: false }, 4),
    row('10.0.0.5:27018', { name: 'Ёж', mod: 'Surf', players: '30/32', probed: true, ping: 20, online: false }, 5),
    row('10.0.0.6:27019', { name: 'Вега', mod: 'Surf', players: '2/32', probed: true, ping: 140 }, 6),
  ];
  const cases = [
    { name: 'source order, down rows last', filters: allMods, sort: unsorted, want: [1, 2, 3, 6, 4, 5] },
    { name: 'search on the port', filters: { search: '27015', mod: 'all' }, sort: unsorted, want: [1, 3] },
    { name: 'the search text is used untrimmed', filters: { search: ' 27015', mod: 'all' }, sort: unsorted, want: [] },
    { name: 'search in any case, over name and map', filters: { search: 'АЛЬФА', mod: 'all' }, sort: unsorted, want: [2] },
    { name: 'the mod filter in any case', filters: { search: '', mod: 'Public' }, sort: unsorted, want: [1, 3] },
    { name: 'ping up: unmeasured and 0 last', filters: allMods, sort: { on: true, key: 'ping', dir: 'asc' }, want: [1, 6, 2, 3, 5, 4] },
    { name: 'ping down: down rows stay last', filters: allMods, sort: { on: true, key: 'ping', dir: 'desc' }, want: [2, 3, 6, 1, 4, 5] },
    { name: 'players down by the leading number', filters: allMods, sort: { on: true, key: 'players', dir: 'desc' }, want: [2, 1, 6, 3, 5, 4] },
    { name: 'name up in Russian order', filters: allMods, sort: { on: true, key: 'name', dir: 'asc' }, want: [2, 1, 6, 3, 4, 5] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.deepEqual(visibleServerView(rows, c.filters, c.sort).map((r) => r.id), c.want);
    });
  }

  it('a header sorts its own way first and flips on a second click; the choice keeps the direction', () => {
    let sort = unsorted;
    const seen = [];
    for (const key of ['players', 'players', 'ping', 'ping', 'name']) {
      sort = sortByHeader(sort, key);
      seen.push(`${key} ${sort.dir}`);
    }
    assert.deepEqual(seen, ['players desc', 'players asc', 'ping asc', 'ping desc', 'name asc']);
    assert.deepEqual(sortByChoice(unsorted, 'map'), { on: true, key: 'map', dir: 'asc' });
    assert.deepEqual(sortByChoice({ on: true, key: 'ping', dir: 'desc' }, 'mod'), { on: true, key: 'mod', dir: 'desc' });
  });
});

describe('the history tab', () => {
  it('lists an address of both lists once, at its first place, in any letter case', () => {
    const file = [{ id: 1, address: '10.0.0.1:27015' }, { id: 2, address: 'Host.Lan:27015' }];
    const launcher = [{ id: 7, address: 'host.lan:27015', label: 'x' }, { id: 3, address: '10.0.0.9:27015' }, { id: 4, address: '10.0.0.1:27015' }];
    assert.deepEqual(mergedHistory(file, launcher).map((entry) => entry.address), ['10.0.0.1:27015', 'Host.Lan:27015', '10.0.0.9:27015']);
  });
});

describe('stored values', () => {
  it('reads the hidden LAN set from a JSON array of texts only', () => {
    const cases = [['["a:1", 2, "b:2"]', ['a:1', 'b:2']], ['{"a":1}', []], ['not json', []], [null, []]];
    for (const [stored, want] of cases) assert.deepEqual([...readLanHidden(stored)], want, String(stored));
  });

  it('counts a map play on top of what is stored, starting over on an unreadable value', () => {
    assert.deepEqual(withMapPlay('{"de_dust2":2,"cs_office":1}', 'de_dust2'), { de_dust2: 3, cs_office: 1 });
    assert.deepEqual(withMapPlay('[1]', 'de_dust2'), { de_dust2: 1 });
    assert.deepEqual(withMapPlay('{', 'de_dust2'), { de_dust2: 1 });
  });

  it('writes play times as minutes, or hours and two-digit minutes', () => {
    const cases = [[59, '0м'], [600, '10м'], [3600, '1ч 00м'], [3900, '1ч 05м'], ['x', '0м']];
    for (const [seconds, want] of cases) assert.equal(playTimeText(seconds), want, String(seconds));
  });
});
