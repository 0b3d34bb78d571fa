// server_view.js: the server browser's rows as plain data: a row built from its address, its
// directory entry and a fresh probe, a probe answer laid on it, the view filtered and sorted,
// the history tab's two lists merged, and the small stored values (hidden LAN servers, map
// plays) read and written. Nothing here touches the page.

export const PROBE_FRESH_MS = 30000;
export const DEFAULT_MOD = 'CS 1.6';
const UNMEASURED_PING = 100000;

const isText = (value) => typeof value === 'string' && value !== '';
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const lower = (address) => String(address).toLowerCase();

// Two ASCII letters become the pair of regional indicators that shows the country's flag.
export function flagOf(country) {
  if (typeof country !== 'string' || !/^[A-Za-z]{2}$/.test(country)) return '🌐';
  return [...country.toUpperCase()].map((letter) => String.fromCodePoint(0x1f1a5 + letter.charCodeAt(0))).join('');
}

export function freshProbe(cache, address, now) {
  const entry = cache.get(lower(address));
  return entry && now - entry.at < PROBE_FRESH_MS ? entry : null;
}

// The directory's entry for an address: the featured list first.
export function directoryEntry(directory, address) {
  const key = lower(address);
  return directory.featured.get(key) ?? directory.all.get(key) ?? null;
}

// Keyed by lower-cased address; entries without an address text are left out.
export function directoryMaps(answer) {
  const map = (list) => new Map((Array.isArray(list) ? list : [])
    .filter((entry) => entry && typeof entry.address === 'string')
    .map((entry) => [lower(entry.address), entry]));
  return { featured: map(answer?.data?.featured), all: map(answer?.data?.all) };
}

// `source`: {address, id, label}; `probe`: the fresh cache entry or null.
export function buildServerRow(source, tab, entry, probe, favorites) {
  const { address, id, label } = source;
  const popular = Array.isArray(entry?.popular_maps) ? entry.popular_maps : [];
  const crownedMap = isText(entry?.map) ? entry.map : '—';
  let name = isText(entry?.name) ? entry.name : (isText(probe?.name) ? probe.name : address);
  if (tab === 'history' && !entry && isText(label) && label !== address) name = label;
  let online = null;
  if (entry && entry.online !== undefined && entry.online !== null) online = Boolean(entry.online);
  else if (probe) online = probe.online;
  let players = '—';
  if (entry) players = String(entry.players_online ?? 0);
  else if (probe?.players !== undefined) players = probe.players;
  return {
    id,
    flag: flagOf(entry?.country),
    name,
    ip: address,
    mod: isText(entry?.mod) ? entry.mod : DEFAULT_MOD,
    players,
    map: isText(entry?.map) ? entry.map : (isText(probe?.map) ? probe.map : '—'),
    ping: probe ? probe.ping : 0,
    probed: Boolean(probe),
    reachable: probe ? probe.online : undefined,
    tab,
    online,
    favorite: tab !== 'favorites' && favorites.has(lower(address)),
    contact: trimmed(entry?.site) || trimmed(entry?.contacts),
    crowned: popular[0]?.map === crownedMap,
    crownSamples: popular[0]?.map === crownedMap ? (popular[0].samples ?? 0) : 0,
    owner: entry?.owner ?? '',
    rating: entry?.rating === null || entry?.rating === undefined ? '' : String(entry.rating),
    playersList: Array.isArray(entry?.players) ? entry.players : [],
    popularMaps: popular,
    fromDirectory: Boolean(entry),
  };
}

export function probeCacheEntry(result, now) {
  const entry = { at: now, ping: Number.isFinite(result.pingMs) ? result.pingMs : 0, online: result.online === true };
  if (isText(result.name)) entry.name = result.name;
  if (isText(result.map)) entry.map = result.map;
  if (Number.isFinite(result.players)) entry.players = String(result.players);
  return entry;
}

// A directory's own name, map, players and online flag stay: the probe only fills what it lacks.
export function applyProbeResult(row, result) {
  const online = result.online === true;
  row.probed = true;
  row.reachable = online;
  row.ping = online && Number.isFinite(result.pingMs) ? result.pingMs : 0;
  if (online) row.online = true;
  else if (row.online === null) row.online = false;
  if (row.fromDirectory) return;
  if (isText(result.name)) row.name = result.name;
  if (isText(result.map)) row.map = result.map;
  if (Number.isFinite(result.players)) {
    row.players = result.maxPlayers ? `${result.players}/${result.maxPlayers}` : String(result.players);
  }
  if (isText(result.game) && row.mod === DEFAULT_MOD) row.mod = result.game;
}

export const isDown = (row) => row.online === false || row.reachable === false;

// Made at the first sort: building it is about a millisecond of the page's way to its first call.
let collator = null;
const compareText = (a, b) => (collator ??= new Intl.Collator('ru')).compare(a, b);
const leadingInteger = (text) => {
  const value = Number.parseInt(String(text), 10);
  return Number.isNaN(value) ? 0 : value;
};
const SORT_KEYS = {
  name: (a, b) => compareText(a.name, b.name),
  map: (a, b) => compareText(a.map, b.map),
  mod: (a, b) => compareText(a.mod, b.mod),
  players: (a, b) => leadingInteger(a.players) - leadingInteger(b.players),
  ping: (a, b) => measuredPing(a) - measuredPing(b),
};
const measuredPing = (row) => (row.probed && row.ping !== 0 ? row.ping : UNMEASURED_PING);

// `filters`: {search, mod}; `sort`: {on, key, dir}. The search text is used as typed.
export function visibleServerView(rows, filters, sort) {
  const search = filters.search.toLowerCase();
  const mod = filters.mod.toLowerCase();
  let view = rows.filter((row) => [row.name, row.ip, row.map, row.mod].join(' ').toLowerCase().includes(search) &&
    (mod === 'all' || row.mod.toLowerCase() === mod));
  if (sort.on) {
    const compare = SORT_KEYS[sort.key] ?? SORT_KEYS.ping;
    view = [...view].sort(sort.dir === 'desc' ? (a, b) => compare(b, a) : compare);
  }
  return [...view.filter((row) => !isDown(row)), ...view.filter(isDown)];
}

// A column header: the same key again flips the direction; a new key starts with its own.
export function sortByHeader(sort, key) {
  if (sort.on && sort.key === key) return { on: true, key, dir: sort.dir === 'desc' ? 'asc' : 'desc' };
  return { on: true, key, dir: key === 'players' ? 'desc' : 'asc' };
}

// The sort choice: a new key keeps the direction.
export function sortByChoice(sort, key) {
  return { on: true, key: key || 'ping', dir: sort.dir ?? 'asc' };
}

export function pingLevel(row) {
  if (!row.probed || row.ping === 0) return 0;
  if (row.ping < 50) return 4;
  if (row.ping < 100) return 3;
  if (row.ping < 160) return 2;
  return 1;
}

export function pingText(row) {
  if (!row.probed) return '';
  return row.ping === 0 ? '—' : String(row.ping);
}

// Every row of a list gets its place from 1 as its id: the saved lists' own ids and the files'
// positions could meet in one list, and the context menu must find the row it opened on.
export function numberedSources(entries) {
  return entries.map((entry, index) => ({ address: entry.address, label: entry.label ?? '', id: index + 1 }));
}

// The client's shared history in file order, then the launcher's own, newest first; an address
// already listed (in any letter case) keeps its first place.
export function mergedHistory(fileEntries, launcherEntries) {
  const seen = new Set();
  const merged = [];
  for (const entry of [...fileEntries, ...launcherEntries]) {
    if (typeof entry?.address !== 'string' || seen.has(lower(entry.address))) continue;
    seen.add(lower(entry.address));
    merged.push(entry);
  }
  return merged;
}

// The stored hidden LAN set: anything but a JSON array of texts counts as empty.
export function readLanHidden(stored) {
  try {
    const value = JSON.parse(stored ?? '');
    return new Set(Array.isArray(value) ? value.filter((item) => typeof item === 'string') : []);
  } catch {
    return new Set();
  }
}

// The stored map plays with one more for `map`; an unreadable value starts over.
export function withMapPlay(stored, map) {
  let plays = {};
  try {
    const value = JSON.parse(stored ?? '');
    if (value && typeof value === 'object' && !Array.isArray(value)) plays = value;
  } catch {
    // starts over
  }
  const count = Number(plays[map]);
  return { ...plays, [map]: (Number.isFinite(count) ? count : 0) + 1 };
}

export function playTimeText(seconds) {
  const minutes = Math.floor((Number(seconds) || 0) / 60);
  if (minutes < 60) return `${minutes}м`;
  return `${Math.floor(minutes / 60)}ч ${String(minutes % 60).padStart(2, '0')}м`;
}
