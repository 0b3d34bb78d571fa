// stat_rules.js: the statistics' figures apart from the page: sizes and hours as the player
// reads them, the storage bars' scale, the favourite map, the rank's progress and the number of
// servers visited.

const KIB = 1024;
const MIB = 1024 * 1024;
const BAR_SCALE_FLOOR = 64 * MIB;

const count = (value) => (Number.isFinite(Number(value)) && Number(value) > 0 ? Number(value) : 0);

export function formatSize(bytes) {
  const value = count(bytes);
  if (value < KIB) return `${value} Б`;
  if (value < MIB) return `${Math.round(value / KIB)} КБ`;
  return `${(value / MIB).toFixed(1)} МБ`;
}

export function formatHours(hours) {
  return `${count(hours).toFixed(1)} ч.`;
}

// The four rows of "Кэш и хранилище", in their fixed order, with each bar's width in percent
// (null: the row has no bar). Small folders are drawn against 64 MiB, not against each other.
export function storageRows(usage) {
  const shots = count(usage.screenshots) + count(usage.demoBytes);
  const values = [count(usage.cacheBytes), shots, count(usage.installedFiles) * KIB, count(usage.backup)];
  const scale = Math.max(BAR_SCALE_FLOOR, ...values);
  const bar = (value) => Math.min(100, Math.round((value / scale) * 100));
  return [
    {
      title: 'Кэш серверов', subtitle: 'Загруженные ресурсы серверов', figure: formatSize(usage.cacheBytes),
      bar: bar(values[0]), action: 'cache',
    },
    {
      title: 'Скриншоты и демки',
      subtitle: `${count(usage.shotFiles)} скриншотов, ${count(usage.demoFiles)} демок`,
      figure: formatSize(shots), bar: bar(values[1]), action: 'shots',
    },
    {
      title: 'Кастомные моды', subtitle: 'Скачанные модели и ресурсы', figure: `${count(usage.installedFiles)} файлов`,
      bar: bar(values[2]), action: 'mods',
    },
    {
      title: 'Резервная копия оригиналов', subtitle: 'Защищённые стандартные файлы CS', figure: formatSize(usage.backup),
      bar: null, action: null,
    },
  ];
}

// The map with the most connects; among equal counts the one stored first.
export function favouriteMap(stored) {
  let plays;
  try {
    plays = JSON.parse(stored ?? 'null');
  } catch {
    return '—';
  }
  if (!plays || typeof plays !== 'object' || Array.isArray(plays)) return '—';
  let best = null;
  for (const [map, value] of Object.entries(plays)) {
    const times = Number(value);
    if (!Number.isFinite(times)) continue;
    if (!best || times > best.times) best = { map, times };
  }
  return best ? best.map : '—';
}

// Hours still to go (never below 0) and the bar's share, at most a full bar.
export function rankProgress(rank) {
  const into = count(rank?.intoHours);
  const need = count(rank?.needHours);
  return {
    hoursLeft: Math.max(0, need - into),
    percent: need > 0 ? Math.min(100, (into / need) * 100) : 100,
  };
}

// Addresses over both history lists, each once whatever its letter case.
export function visitedServerCount(...lists) {
  const addresses = new Set();
  for (const list of lists) {
    for (const entry of Array.isArray(list) ? list : []) {
      if (typeof entry?.address === 'string' && entry.address) addresses.add(entry.address.toLowerCase());
    }
  }
  return addresses.size;
}
