// mods_rules.js: the catalog's rules apart from the page: the site's request paths, the taxon
// tree split into subcategories and collections, catalog items as the page holds them (bounded,
// pictures only http(s) addresses), the highlighted taxon, the pager, the local filter, the
// preset's fallback catalog and the side panel's config names.

export const PAGE_SIZE = 20;
export const ITEMS_LIFETIME_MS = 45000;
export const TAXONS_LIFETIME_MS = 120000;
export const INSTALLED_IDS_LIMIT = 40;
// The site's answers are outside input: lists and texts are cut before the page holds them.
const ITEMS_LIMIT = 100;
const TAXONS_LIMIT = 200;
const PICTURES_LIMIT = 24;
const TEXT_LIMIT = 300;
export const DESCRIPTION_LIMIT = 20000;
const ADDRESS_LIMIT = 2048;

const ICONS = {
  'weapon-models': 'fa-gun',
  'player-models': 'fa-users',
  maps: 'fa-map',
  configs: 'fa-sliders',
  graffiti: 'fa-spray-can',
  textures: 'fa-images',
  sounds: 'fa-volume-high',
  'fon-cs': 'fa-photo-film',
  bots: 'fa-robot',
  'other-models': 'fa-cubes',
  'for-servers': 'fa-server',
};
const FOLDER_ICON = 'fa-folder-open';

export function categoryIcon(code) {
  return Object.hasOwn(ICONS, code) ? ICONS[code] : FOLDER_ICON;
}

export function catalogLocale(preferences) {
  return preferences?.locale === 'en' ? 'en' : 'ru';
}

export function catalogItemsPath({ page, locale, taxon, search }) {
  let path = `/api/v1/catalog/items?page=${page}&locale=${locale}`;
  if (taxon) path += `&taxon=${encodeURIComponent(taxon)}`;
  if (search.length >= 2) path += `&q=${encodeURIComponent(search)}`;
  return path;
}

export function taxonsPath(locale) {
  return `/api/v1/catalog/taxons?locale=${locale}`;
}

export function installedItemsPath(locale, owners) {
  const ids = owners.slice(0, INSTALLED_IDS_LIMIT).join(',');
  return `/api/v1/catalog/items?page=1&locale=${locale}&ids=${encodeURIComponent(ids)}`;
}

const text = (value, limit = TEXT_LIMIT) => (typeof value === 'string' ? value.slice(0, limit) : '');
const idText = (value) => {
  if (typeof value === 'string') return value.slice(0, TEXT_LIMIT);
  if (Number.isSafeInteger(value)) return String(value);
  return '';
};
const count = (value) => (Number.isFinite(Number(value)) && Number(value) > 0 ? Math.floor(Number(value)) : 0);
const listOf = (value, limit) => (Array.isArray(value) ? value.slice(0, limit) : []);

// Nothing but an absolute http(s) address becomes a picture: no "javascript:", data or relative
// address reaches an image source.
export function isPictureAddress(value) {
  if (typeof value !== 'string' || value.length > ADDRESS_LIMIT || !/^https?:\/\//i.test(value)) return false;
  try {
    const address = new URL(value);
    return address.protocol === 'http:' || address.protocol === 'https:';
  } catch {
    return false;
  }
}

export function sizeText(bytes) {
  if (bytes === null) return '—';
  return `${Math.max(1, Math.round(bytes / 1024))} КБ`;
}

// A child list is a list or an object of nodes; only nodes with a text code count.
function taxonNodes(children) {
  const nodes = Array.isArray(children) ? children : (children && typeof children === 'object' ? Object.values(children) : []);
  return nodes.slice(0, TAXONS_LIMIT).filter((node) => typeof node?.code === 'string' && node.code);
}

const taxonEntry = (node) => ({ code: text(node.code), name: text(node.name) || text(node.code) });

// Categories in the site's order, and by category code its subcategories and its collections
// (its own and those of its subcategories); deeper levels are not read.
export function splitTaxons(data) {
  const categories = [];
  const children = {};
  const collections = {};
  for (const top of taxonNodes(listOf(data, TAXONS_LIMIT))) {
    const entry = taxonEntry(top);
    const subs = [];
    const groups = [];
    for (const child of taxonNodes(top.children)) {
      if (child.kind === 'collection') {
        groups.push(taxonEntry(child));
        continue;
      }
      subs.push(taxonEntry(child));
      for (const grandchild of taxonNodes(child.children)) {
        if (grandchild.kind === 'collection') groups.push(taxonEntry(grandchild));
      }
    }
    categories.push({ ...entry, icon: categoryIcon(entry.code), count: String(count(top.count)) });
    children[entry.code] = subs;
    collections[entry.code] = groups;
  }
  return { categories, children, collections };
}

// A catalog item is the preset's when its public id is one of the preset's, or its catalog id
// equals one as text.
export function isPresetItem(item, presetItems) {
  return presetItems.some((preset) => (item.publicId && item.publicId === preset.publicId)
    || (item.id !== '' && preset.id !== null && preset.id !== undefined && item.id === String(preset.id)));
}

export function itemPictures(item) {
  return item.images.length ? item.images : (item.image ? [item.image] : []);
}

// `describe` turns the site's description (which may hold markup) into plain text.
export function buildCatalogItem(raw, position, { installed, presetItems, describe }) {
  const id = idText(raw?.id);
  const publicId = text(raw?.public_id) || id;
  const size = Number(raw?.size);
  const bytes = Number.isFinite(size) && size >= 0 && raw?.size !== null && raw?.size !== '' ? size : null;
  const sha = text(raw?.sha256);
  const item = {
    position,
    publicId,
    id,
    name: text(raw?.title),
    type: text(raw?.taxon) || 'Файл',
    sizeText: sizeText(bytes),
    description: describe(text(raw?.description, DESCRIPTION_LIMIT)) || 'Описание не заполнено',
    downloads: count(raw?.downloads),
    installed: Boolean(publicId) && installed.has(publicId),
    downloaded: false,
    presetMod: false,
    sha256: /^[0-9a-f]{64}$/i.test(sha) ? sha : '',
    fileUrl: text(raw?.file, ADDRESS_LIMIT),
    bytes,
    image: isPictureAddress(raw?.image) ? raw.image : '',
    images: listOf(raw?.images, PICTURES_LIMIT).filter(isPictureAddress),
  };
  item.presetMod = isPresetItem(item, presetItems);
  return item;
}

export function buildCatalogItems(data, page, context) {
  return listOf(data, ITEMS_LIMIT).map((raw, index) => buildCatalogItem(raw, (page - 1) * PAGE_SIZE + index + 1, context));
}

// Downloaded: installed, or its archive is among the cached digests.
export function markDownloaded(items, cachedDigests) {
  const cached = new Set(listOf(cachedDigests, ITEMS_LIMIT).filter((digest) => typeof digest === 'string')
    .map((digest) => digest.toLowerCase()));
  for (const item of items) item.downloaded = item.installed || (item.sha256 !== '' && cached.has(item.sha256.toLowerCase()));
}

// The meta of a catalog answer; the requested page stands in when the site names none.
export function catalogMeta(meta, requestedPage) {
  const page = count(meta?.current_page) || requestedPage;
  return { api: true, page, lastPage: Math.max(1, count(meta?.last_page) || 1), total: count(meta?.total) };
}

// Which category, subcategory and collection a taxon code highlights.
export function highlightOf(activeTaxon, categories, children, collections) {
  const none = { category: 'all', subcategory: '', collection: 'all' };
  if (!activeTaxon || activeTaxon === 'all') return none;
  if (categories.some((category) => category.code === activeTaxon)) return { ...none, category: activeTaxon };
  for (const category of categories) {
    if ((collections[category.code] ?? []).some((entry) => entry.code === activeTaxon)) {
      return { ...none, category: category.code, collection: activeTaxon };
    }
  }
  for (const category of categories) {
    if ((children[category.code] ?? []).some((entry) => entry.code === activeTaxon)) {
      return { ...none, category: category.code, subcategory: activeTaxon };
    }
  }
  return { ...none, category: activeTaxon };
}

// The numbered buttons: at most five around the page, then "…" and the last when there are more.
export function pagerEntries(page, pages) {
  const first = Math.min(Math.max(1, page - 2), Math.max(1, pages - 4));
  const entries = [];
  for (let number = first; number <= Math.min(pages, first + 4); number += 1) entries.push(number);
  if (pages > 5) entries.push('…', pages);
  return entries;
}

export function filterItems(items, filter, typed) {
  const needle = typed.trim().toLowerCase();
  return items.filter((item) => {
    if (filter === 'installed' && !item.installed) return false;
    if (filter === 'downloaded' && !item.downloaded) return false;
    if (filter === 'available' && item.downloaded) return false;
    if (!needle) return true;
    return [item.name, item.type, item.description].some((value) => value.toLowerCase().includes(needle));
  });
}

// With the site down: the applied preset's installed mods, a category per role.
export function presetFallbackCatalog(presetItems, installedOwners) {
  const installed = new Set(installedOwners);
  const mine = presetItems.filter((preset) => installed.has(preset.publicId));
  const roles = [...new Set(mine.map((preset) => preset.role))];
  const items = mine.map((preset, index) => ({
    position: index + 1,
    publicId: preset.publicId,
    id: idText(preset.id),
    name: preset.title || preset.publicId,
    type: preset.role,
    sizeText: '—',
    description: 'Модификация пресета',
    downloads: 0,
    installed: true,
    downloaded: true,
    presetMod: true,
    sha256: '',
    fileUrl: '',
    bytes: null,
    image: '',
    images: [],
  }));
  return {
    categories: roles.map((role) => ({ code: role, name: role, icon: FOLDER_ICON, count: '' })),
    items,
    meta: { api: true, page: 1, lastPage: 1, total: items.length, activeTaxon: 'all', children: {}, collections: {} },
  };
}

// The name a config is offered by: below "cstrike/" when it lies there, else its file name.
export function configName(path) {
  const slashed = path.replace(/\\/g, '/');
  const at = slashed.toLowerCase().indexOf('cstrike/');
  if (at >= 0) return slashed.slice(at + 'cstrike/'.length);
  return slashed.slice(slashed.lastIndexOf('/') + 1);
}

// The installed configs of the catalog's first config page: {value, title}, in the site's order.
export function configOptions(items, files) {
  const names = new Map();
  for (const file of listOf(files, 400)) {
    if (typeof file?.owner !== 'string' || typeof file?.path !== 'string') continue;
    if (!names.has(file.owner) && file.path.toLowerCase().endsWith('.cfg')) names.set(file.owner, configName(file.path));
  }
  const options = [];
  for (const raw of listOf(items, ITEMS_LIMIT)) {
    const owner = text(raw?.public_id) || idText(raw?.id);
    const name = names.get(owner);
    if (owner && name) options.push({ value: name, title: text(raw?.title) });
  }
  return options;
}
