// mods.js: the mods page: the catalog read from the site through the page's cache, its categories,
// rows, grid, pager and detail pane, the gallery and lightbox, the guide, the install with its
// progress, roll back, delete, the roll back of everything, the installed view, and the side
// panel's config list. Every site text is set as text; a description is read as text out of a
// document detached from the page, so nothing in it runs or loads.
import { emit, invoke, listen } from './bridge.js';
import { byId, element, ownText } from './dom.js';
import {
  DESCRIPTION_LIMIT, INSTALLED_IDS_LIMIT, ITEMS_LIFETIME_MS, TAXONS_LIFETIME_MS, buildCatalogItems, catalogItemsPath,
  catalogLocale, catalogMeta, configOptions, filterItems, highlightOf, installedItemsPath, itemPictures, markDownloaded,
  pagerEntries, presetFallbackCatalog, splitTaxons, taxonsPath,
} from './mods_rules.js';
import { inPageLanguage } from './dictionary.js';
import { errorText, notify } from './notify.js';
import { closeModal, openModal, pageHooks, switchMainPage } from './page_frame.js';
import { cached_public_call } from './site_cache.js';
import { gameFolder, pageState } from './page_state.js';
import { reloadPresetState } from './presets.js';
import { reloadLauncherState, startupSteps } from './startup.js';
import { recordActivity } from './activity.js';

const INSTALL_BAR_HIDE_MS = 700;
const LABEL_LIMIT = 200;
const TAXON_CODE_LIMIT = 120;
const GUIDE = [
  'Каталог берёт файлы с сайта. Перед изменением игры архив скачивается в папку загрузок и проверяется по контрольной сумме.',
  'Установка кладёт файлы в клиент и сохраняет оригиналы для отката. Кнопка «Откатить на стандартную» возвращает файлы выбранного мода. Она видна только пока мод установлен. «Удалить» убирает скачанный архив и видна, только если архив ещё лежит в загрузках.',
  'Конфиг с именем config.cfg или userconfig.cfg не заменяет ваши файлы: лаунчер кладёт его как configs/customconfig_ID.cfg и подключает строкой exec в userconfig.cfg. При откате строка и файл удаляются.',
  'Модели игроков требуют выключенных HD-моделей. Лаунчер выключает их сам и просит перезапустить CS 1.6, если игра была открыта.',
  'Избранное и история серверов пишутся в файлы клиента platform/config, чтобы игровой список и лаунчер видели одно и то же после открытия соответствующей вкладки в игре.',
];
const STATUS = {
  installed: ['Установлена', 'mods-status-installed'],
  downloaded: ['Скачана', 'mods-status-downloaded'],
  missing: ['Не скачана', 'mods-status-missing'],
};

const catalog = {
  page: 1,
  taxon: '',
  topCategory: '',
  categories: [],
  children: {},
  collections: {},
  items: [],
  meta: { api: false, page: 1, lastPage: 1, total: 0 },
  highlight: { category: 'all', subcategory: '', collection: 'all' },
  selected: null,
  pictureIndex: 0,
  expanded: { sub: false, collection: false },
  // Each load takes a number; only the latest one requested may paint.
  requested: 0,
  searched: '',
};
const catalogView = { guideMode: false, view: 'grid' };
let installsRunning = 0;

const setText = (id, text) => {
  const node = byId(id);
  if (node) node.textContent = text;
};
// An element that shows either a text of the page's own or one of the catalog's names.
const setNameText = (id, text, ours) => {
  const node = byId(id);
  if (!node) return;
  node.textContent = text;
  node.setAttribute('translate', ours ? 'yes' : 'no');
};
const OWN_CATEGORY_NAMES = new Set(['Все моды', 'Все файлы']);

// The applied preset's archives; none while a preset is still pending.
function presetItems() {
  const state = pageState.presetState;
  return state && !state.pending && Array.isArray(state.items) ? state.items : [];
}

// The description is read as text: its tags become blanks first, so the parser (whose document
// is detached from the page) builds no element and no attribute, and only decodes the character
// references. Nothing of it runs, loads or asks the page's policy.
export function descriptionText(source) {
  if (!source) return '';
  const untagged = String(source).slice(0, DESCRIPTION_LIMIT).replace(/<[^>]*>/g, ' ').replace(/</g, '&lt;');
  const parsed = new window.DOMParser().parseFromString(untagged, 'text/html');
  return parsed.body.textContent.replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
}

function button(className, action, text) {
  const node = element('button', className, text);
  node.type = 'button';
  node.addEventListener('click', action);
  return node;
}

function icon(name) {
  const node = element('i', `fa-solid ${name}`);
  node.setAttribute('aria-hidden', 'true');
  return node;
}

function leaveGuide() {
  catalogView.guideMode = false;
}

function searchText() {
  return byId('mods-search-input')?.value.trim() ?? '';
}

function setTypeFilter(value) {
  const select = byId('mods-type-filter');
  if (select) select.value = value;
}

export function modsSelected() {
  return catalog.items.find((item) => item.position === catalog.selected) ?? catalog.items[0] ?? null;
}

function context(installed) {
  return { installed: new Set(Array.isArray(installed) ? installed : []), presetItems: presetItems(), describe: descriptionText };
}

export async function load_catalog(page = catalog.page, force = false) {
  const number = ++catalog.requested;
  leaveGuide();
  let wanted = Math.max(1, Math.floor(Number(page)) || 1);
  if (catalog.meta.api) wanted = Math.min(wanted, catalog.meta.lastPage);
  const locale = catalogLocale(pageState.preferences);
  const search = searchText();
  catalog.searched = search;
  const path = catalogItemsPath({ page: wanted, locale, taxon: catalog.taxon, search });
  try {
    const [answer, taxons, installed] = await Promise.all([
      cached_public_call(path, ITEMS_LIFETIME_MS, force),
      cached_public_call(taxonsPath(locale), TAXONS_LIFETIME_MS, force),
      invoke('installed_mods'),
    ]);
    const tree = splitTaxons(taxons?.data);
    const items = buildCatalogItems(answer?.data, wanted, context(installed));
    const digests = items.filter((item) => item.sha256).map((item) => item.sha256);
    const cached = digests.length ? await invoke('cached_archives', { hashes: digests }).catch(() => []) : [];
    if (number !== catalog.requested) return;
    markDownloaded(items, cached);
    const meta = catalogMeta(answer?.meta, wanted);
    modsReplaceCatalog(tree.categories, items, {
      ...meta, activeTaxon: catalog.taxon || 'all', children: tree.children, collections: tree.collections,
    });
    setText('mods-total-count', String(meta.total));
    if (!catalog.taxon && search.length < 2) setText('mods-all-count', String(meta.total));
  } catch (error) {
    if (number !== catalog.requested) return;
    notify(errorText(error), 'error');
    const installed = await invoke('installed_mods').catch(() => []);
    if (number !== catalog.requested) return;
    const fallback = presetFallbackCatalog(presetItems(), Array.isArray(installed) ? installed : []);
    modsReplaceCatalog(fallback.categories, fallback.items, fallback.meta);
  }
}

export function modsReplaceCatalog(categories, items, meta) {
  catalog.meta = { api: Boolean(meta.api), page: meta.page || 1, lastPage: meta.lastPage || 1, total: meta.total ?? 0 };
  catalog.categories = categories;
  catalog.items = items;
  catalog.children = meta.children ?? {};
  catalog.collections = meta.collections ?? {};
  catalog.highlight = highlightOf(meta.activeTaxon, categories, catalog.children, catalog.collections);
  catalog.page = meta.page || 1;
  catalog.selected = items[0]?.position ?? null;
  catalog.pictureIndex = 0;
  repaintCatalog();
}

export function repaintCatalog() {
  paintCategories();
  paintRows();
  modsRenderGrid();
  paintDetail();
}

// Navigation.

function loadFirstPage() {
  leaveGuide();
  return load_catalog(1);
}

export function modsSelectCategory(code) {
  setTypeFilter('all');
  const chosen = code === 'all' ? '' : String(code);
  catalog.taxon = chosen;
  catalog.topCategory = chosen;
  return loadFirstPage();
}

export function modsSelectSubcategory(code) {
  setTypeFilter('all');
  catalog.taxon = code === 'all' ? catalog.topCategory : String(code);
  return loadFirstPage();
}

export function modsSelectCollection(code) {
  if (code !== 'all') return modsQueryTaxon(code);
  const category = catalog.highlight.category;
  return modsQueryTaxon(category === 'all' ? '' : category);
}

export function modsQueryTaxon(code) {
  if (!code || code === 'all' || catalog.categories.some((category) => category.code === code)) {
    return modsSelectCategory(code || 'all');
  }
  return modsSelectSubcategory(code);
}

// The main window's side of "open-mods-taxon": with a parent the type filter stays as it is.
function showTaxon(code, parent) {
  switchMainPage('mods', document.querySelector('[data-main-nav="mods"]'));
  if (!parent) return modsSelectCategory(code);
  catalog.topCategory = parent;
  catalog.taxon = code;
  return loadFirstPage();
}

const isTaxonCode = (value) => typeof value === 'string' && value.length > 0 && value.length <= TAXON_CODE_LIMIT;

export function modsGoPage(page) {
  return load_catalog(page);
}

export function modsPage(step) {
  return load_catalog(catalog.page + step);
}

export function modsRefresh() {
  return load_catalog(1, true);
}

export function modsToggleMore(row) {
  if (row !== 'sub' && row !== 'collection') return;
  catalog.expanded[row] = !catalog.expanded[row];
  paintRows();
}

export function modsSetView(view) {
  catalogView.view = view === 'list' ? 'list' : 'grid';
  for (const [id, name] of [['mods-grid-view', 'grid'], ['mods-list-view', 'list']]) {
    byId(id)?.classList.toggle('active', catalogView.view === name);
    byId(id)?.setAttribute('aria-pressed', String(catalogView.view === name));
  }
  modsRenderGrid();
}

export function modsSetFilter(value) {
  if (value === 'installed') {
    modsShowInstalled();
    return;
  }
  setTypeFilter(value);
  leaveGuide();
  modsRenderGrid();
}

// Painting.

function categoryName() {
  const code = catalog.highlight.category;
  if (code === 'all') return 'Все моды';
  return catalog.categories.find((category) => category.code === code)?.name ?? 'Все файлы';
}

function subcategoryName() {
  const code = catalog.highlight.subcategory;
  if (!code) return '';
  return (catalog.children[catalog.highlight.category] ?? []).find((entry) => entry.code === code)?.name ?? '';
}

function paintCategories() {
  const all = byId('mods-all-category');
  all?.classList.toggle('active', catalog.highlight.category === 'all');
  all?.setAttribute('aria-pressed', String(catalog.highlight.category === 'all'));
  const list = byId('mods-category-list');
  if (!list) return;
  list.replaceChildren(...catalog.categories.map((category) => {
    const active = category.code === catalog.highlight.category;
    const entry = button(`mods-category${active ? ' active' : ''}`, () => modsSelectCategory(category.code));
    entry.setAttribute('aria-pressed', String(active));
    entry.append(icon(category.icon), element('span', 'mods-category-name', category.name),
      element('span', 'mods-category-count', category.count));
    return entry;
  }));
}

function chip(text, active, action) {
  const entry = button(`mods-chip${active ? ' active' : ''}`, action, text);
  entry.setAttribute('aria-pressed', String(active));
  return entry;
}

function allChip(active, action) {
  return ownText(chip('Все', active, action));
}

function paintMore(id, expanded) {
  const toggle = byId(id);
  if (!toggle) return;
  toggle.replaceChildren(element('span', '', expanded ? 'Свернуть' : 'Ещё'), document.createTextNode(' '),
    icon(expanded ? 'fa-chevron-up' : 'fa-chevron-down'));
  toggle.setAttribute('aria-expanded', String(expanded));
}

function paintRows() {
  const category = catalog.highlight.category;
  const hidden = category === 'all';
  const subs = catalog.children[category] ?? [];
  const groups = catalog.collections[category] ?? [];
  byId('mods-sub-row')?.classList.toggle('hidden', hidden);
  byId('mods-collection-row')?.classList.toggle('hidden', hidden);
  byId('mods-sub-row')?.classList.toggle('expanded', catalog.expanded.sub);
  byId('mods-collection-row')?.classList.toggle('expanded', catalog.expanded.collection);
  byId('mods-quick-categories')?.replaceChildren(
    allChip(!catalog.highlight.subcategory, () => modsSelectSubcategory('all')),
    ...subs.map((entry) => chip(entry.name, entry.code === catalog.highlight.subcategory, () => modsSelectSubcategory(entry.code))),
  );
  const collectionChips = [
    allChip(catalog.highlight.collection === 'all', () => modsSelectCollection('all')),
    ...groups.map((entry) => chip(entry.name, entry.code === catalog.highlight.collection, () => modsSelectCollection(entry.code))),
  ];
  if (!groups.length) collectionChips.push(ownText(element('span', 'mods-row-empty', 'В этой категории подборок нет')));
  byId('mods-collections')?.replaceChildren(...collectionChips);
  paintMore('mods-sub-more', catalog.expanded.sub);
  paintMore('mods-collection-more', catalog.expanded.collection);
}

function statusOf(item) {
  if (item.installed) return 'installed';
  return item.downloaded ? 'downloaded' : 'missing';
}

function picture(address, className) {
  const image = element('img', className);
  image.loading = 'lazy';
  image.alt = '';
  image.decoding = 'async';
  // A picture that fails leaves the plain colour block behind it.
  image.addEventListener('error', () => image.remove(), { once: true });
  image.src = address;
  return image;
}

function card(item, selected) {
  const entry = button(`mods-card${selected ? ' selected' : ''}`, () => modsSelectItem(item.position));
  entry.setAttribute('aria-pressed', String(selected));
  const art = element('span', 'mods-card-art');
  const first = itemPictures(item)[0];
  if (first) art.append(picture(first, 'mods-card-picture'));
  const badges = { installed: 'Установлена', downloaded: 'Скачана', missing: 'Доступна' };
  const state = statusOf(item);
  const meta = element('span', 'mods-card-meta');
  meta.append(icon(item.downloaded ? 'fa-hard-drive' : 'fa-download'), element('span', '', `${item.type} · `),
    ownText(element('span', '', item.sizeText)));
  entry.append(art, ownText(element('span', `mods-badge mods-badge-${state}`, badges[state])), element('span', 'mods-card-name', item.name), meta);
  return entry;
}

export function modsRenderGrid() {
  if (catalogView.guideMode) return;
  const grid = byId('mods-grid');
  if (!grid) return;
  grid.classList.toggle('mods-grid-list', catalogView.view === 'list');
  const filter = byId('mods-type-filter')?.value ?? 'all';
  const shown = filterItems(catalog.items, filter, byId('mods-search-input')?.value ?? '');
  const selected = modsSelected()?.position;
  if (shown.length) grid.replaceChildren(...shown.map((item) => card(item, item.position === selected)));
  else grid.replaceChildren(ownText(element('p', 'mods-empty', 'В этой категории пока нет файлов. Выберите другую категорию или обновите каталог.')));
  const title = subcategoryName() || categoryName();
  setNameText('mods-grid-title', title, OWN_CATEGORY_NAMES.has(title));
  setText('mods-grid-count', String(catalog.meta.total));
  setText('mods-total-count', String(catalog.meta.total));
  setNameText('mods-current-category', categoryName(), OWN_CATEGORY_NAMES.has(categoryName()));
  // At the root the path is its first step alone.
  byId('mods-crumb-category')?.classList.toggle('hidden', catalog.highlight.category === 'all');
  setText('mods-current-subcategory', subcategoryName() ? `› ${subcategoryName()}` : '');
  paintPager();
}

function paintPager() {
  const pager = byId('mods-pager-buttons');
  if (!pager) return;
  const { page } = catalog;
  const { lastPage } = catalog.meta;
  const previous = button('mods-page-step', () => modsPage(-1));
  previous.append(icon('fa-chevron-left'));
  previous.setAttribute('aria-label', 'Предыдущая страница');
  previous.dataset.tooltip = 'Предыдущая страница';
  const next = button('mods-page-step', () => modsPage(1));
  next.append(icon('fa-chevron-right'));
  next.setAttribute('aria-label', 'Следующая страница');
  next.dataset.tooltip = 'Следующая страница';
  const entries = pagerEntries(page, lastPage);
  // The last page's own button after "…" is a jump, not the current page's mark.
  const gap = entries.indexOf('…');
  const numbers = entries.map((entry, index) => {
    if (entry === '…') return element('span', 'mods-page-gap', '…');
    const current = entry === page && (gap < 0 || index < gap);
    const number = button(`mods-page${current ? ' active' : ''}`, () => modsGoPage(entry), String(entry));
    if (current) number.setAttribute('aria-current', 'page');
    return number;
  });
  pager.replaceChildren(previous, ...numbers, next);
}

export function modsSelectItem(position) {
  // The repaint replaces the cards: the chosen one keeps the focus its click gave the old one.
  const focused = Boolean(document.activeElement?.closest('#mods-grid .mods-card'));
  catalog.selected = position;
  catalog.pictureIndex = 0;
  modsRenderGrid();
  paintDetail();
  if (focused) byId('mods-grid')?.querySelector('.mods-card.selected')?.focus();
}

function paintPreview(item) {
  const art = byId('mods-preview-art');
  if (!art) return;
  const pictures = itemPictures(item);
  art.replaceChildren();
  if (pictures.length) art.append(picture(pictures[catalog.pictureIndex % pictures.length], 'mods-preview-picture'));
  art.disabled = !pictures.length;
}

function paintGallery(item) {
  const gallery = byId('mods-gallery');
  if (!gallery) return;
  const pictures = itemPictures(item);
  gallery.classList.toggle('hidden', pictures.length < 2);
  if (pictures.length < 2) {
    gallery.replaceChildren();
    return;
  }
  const previous = button('mods-gallery-step', () => modsGalleryStep(-1), '‹');
  previous.setAttribute('aria-label', 'Предыдущая картинка');
  const next = button('mods-gallery-step', () => modsGalleryStep(1), '›');
  next.setAttribute('aria-label', 'Следующая картинка');
  const thumbs = pictures.map((address, index) => {
    const thumb = button(`mods-thumb${index === catalog.pictureIndex ? ' active' : ''}`, () => modsOpenLightbox(index));
    thumb.setAttribute('aria-label', `Картинка ${index + 1}`);
    thumb.append(picture(address, 'mods-thumb-picture'));
    return thumb;
  });
  gallery.replaceChildren(previous, ...thumbs, next);
}

function paintDetail() {
  const item = modsSelected();
  const details = byId('mods-details');
  details?.classList.toggle('mods-details-empty', !item);
  if (!item) {
    setNameText('mods-detail-name', 'Выберите файл', true);
    for (const id of ['mods-detail-category', 'mods-detail-status', 'mods-detail-description']) setText(id, '');
    byId('mods-preview-art')?.replaceChildren();
    byId('mods-gallery')?.classList.add('hidden');
    for (const id of ['mods-install-note', 'mods-restore-selected', 'mods-delete-selected']) byId(id)?.classList.add('hidden');
    return;
  }
  paintPreview(item);
  paintGallery(item);
  setNameText('mods-detail-name', item.name, false);
  setText('mods-detail-category', item.type);
  setText('mods-detail-size', item.sizeText);
  setText('mods-detail-type', item.type);
  setText('mods-detail-downloads', String(item.downloads));
  setText('mods-detail-description', item.description);
  const [label, look] = STATUS[statusOf(item)];
  const status = byId('mods-detail-status');
  if (status) {
    status.textContent = label;
    status.className = `badge badge-sm mods-status ${look}`;
    if (item.presetMod) status.dataset.tooltip = 'Входит в настройки пресета; восстановится при сбросе';
    else delete status.dataset.tooltip;
  }
  byId('mods-install-note')?.classList.toggle('hidden', !item.installed);
  setNameText('mods-install-note-name', `Установлен: ${item.name}`, true);
  setText('mods-primary-action', item.installed ? 'Переустановить' : 'Установить в CS');
  byId('mods-restore-selected')?.classList.toggle('hidden', !item.installed);
  byId('mods-delete-selected')?.classList.toggle('hidden', !(item.downloaded && !item.presetMod));
  window.dispatchEvent(new CustomEvent('mods-selection-change', { detail: item }));
}

// Gallery, lightbox and guide.

function cyclic(index, length) {
  return ((index % length) + length) % length;
}

export function modsGalleryStep(step) {
  const item = modsSelected();
  const pictures = item ? itemPictures(item) : [];
  if (!pictures.length) return;
  catalog.pictureIndex = cyclic(catalog.pictureIndex + step, pictures.length);
  document.querySelectorAll('#mods-gallery .mods-thumb').forEach((thumb, index) => {
    thumb.classList.toggle('active', index === catalog.pictureIndex);
  });
  paintPreview(item);
}

export function modsOpenLightbox(index) {
  const item = modsSelected();
  const pictures = item ? itemPictures(item) : [];
  if (!pictures.length) return;
  catalog.pictureIndex = cyclic(index, pictures.length);
  const image = byId('mods-lightbox-image');
  if (image) image.src = pictures[catalog.pictureIndex];
  openModal('mods-lightbox');
}

export function modsCloseLightbox() {
  closeModal('mods-lightbox');
}

function lightboxStep(step) {
  modsGalleryStep(step);
  modsOpenLightbox(catalog.pictureIndex);
}

export function modsShowGuide() {
  catalogView.guideMode = true;
  const grid = byId('mods-grid');
  if (!grid) return;
  grid.classList.remove('mods-grid-list');
  const article = ownText(element('article', 'mods-guide'));
  article.append(element('h2', 'mods-guide-title', 'Как ставить и снимать моды'), ...GUIDE.map((text) => element('p', '', text)));
  grid.replaceChildren(article);
}

// Actions.

function paintInstallBar(text, percent) {
  byId('loading-bar-container')?.classList.add('task-running');
  setText('loading-status-text', text);
  setText('loading-percent', `(${percent}%)`);
  const fill = byId('loading-progress-fill');
  if (fill) fill.style.width = `${Math.min(100, Math.max(0, percent))}%`;
}

const hasVerifiedArchive = (item) => Boolean(item.publicId && item.sha256 && item.fileUrl)
  && Number.isSafeInteger(item.bytes) && item.bytes > 0;

export async function modsPrimaryAction() {
  const item = modsSelected();
  if (!item) return;
  if (!hasVerifiedArchive(item)) {
    notify('У файла нет проверенного архива', 'error');
    return;
  }
  if (!pageState.clientInstalled) {
    notify('Клиент CS 1.6 ещё не установлен', 'error');
    return;
  }
  installsRunning += 1;
  paintInstallBar(`Установка: ${item.name}`, 0);
  let journalTens = 0;
  // The install paints its own bar: its percents are not clamped and may go back.
  const stop = listen('install-progress', (payload) => {
    const percent = Math.round(Number(payload?.percent));
    if (!Number.isFinite(percent)) return;
    const label = typeof payload?.label === 'string' ? payload.label.slice(0, LABEL_LIMIT) : '';
    const text = `${label}: ${item.name}`;
    paintInstallBar(text, percent);
    const tens = Math.floor(percent / 10) * 10;
    if (tens >= 10 && tens > journalTens) {
      journalTens = tens;
      recordActivity(text);
    }
  });
  try {
    const answer = await invoke('install_catalog_file', {
      path: gameFolder(), owner: item.publicId, fileUrl: item.fileUrl, sha256: item.sha256, size: item.bytes,
      backgroundOnly: false,
    });
    paintInstallBar('Готово', 100);
    // The headless host's events travel apart from its answers, so the last step's event may
    // come after the answer, when nobody listens any more.
    if (journalTens < 100) recordActivity(`Готово: ${item.name}`);
    recordActivity(`Мод установлен: ${item.name}`);
    notify('Мод установлен', 'success');
    if (answer?.playerModels === true) {
      notify('Для отображения моделей выключены HD-модели. Перезапустите клиент, если игра открыта', 'info');
    }
    load_catalog(catalog.page, true);
  } catch (error) {
    recordActivity(errorText(error));
    notify(errorText(error), 'error');
  } finally {
    stop();
    installsRunning -= 1;
    setTimeout(() => {
      if (!installsRunning) byId('loading-bar-container')?.classList.remove('task-running');
    }, INSTALL_BAR_HIDE_MS);
  }
}

export async function modsRestoreSelected() {
  const item = modsSelected();
  if (!item?.publicId || !gameFolder()) return;
  try {
    await invoke('uninstall_catalog_file', { path: gameFolder(), owner: item.publicId });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  load_catalog(catalog.page);
  recordActivity(`Откат: ${item.name}`);
  notify('Мод снят, оригинал восстановлен', 'success');
}

export async function modsDeleteSelected() {
  const item = modsSelected();
  if (!item?.publicId || !gameFolder()) return;
  if (!window.confirm(inPageLanguage(`Удалить «${item.name}» и его скачанный архив?`))) return;
  try {
    await invoke('uninstall_catalog_file', { path: gameFolder(), owner: item.publicId, archiveSha: item.sha256 || null });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  load_catalog(catalog.page);
  notify('Мод удалён', 'success');
}

export function modsRestoreAll() {
  openModal('mods-restore-confirm');
}

export function modsCloseRestoreConfirm() {
  closeModal('mods-restore-confirm');
}

export async function modsConfirmRestoreAll() {
  modsCloseRestoreConfirm();
  if (!gameFolder()) {
    notify('Клиент CS 1.6 ещё не установлен', 'error');
    return;
  }
  try {
    await invoke('restore_game', { path: gameFolder() });
    await reloadPresetState();
    await reloadLauncherState();
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  recordActivity('Оригинальные файлы восстановлены');
  notify('Оригинальные файлы восстановлены', 'success');
}

export function statsRestoreIntegrity() {
  if (!window.confirm(inPageLanguage('Восстановить оригинальные файлы CS 1.6? Установленные модификации будут удалены.'))) return;
  modsRestoreAll();
}

// The installed mods as the site describes them; owners past the first 40 are not listed.
export async function modsShowInstalled() {
  const number = ++catalog.requested;
  leaveGuide();
  setTypeFilter('installed');
  catalog.taxon = '';
  catalog.topCategory = '';
  try {
    const owners = await invoke('installed_mods');
    const installed = Array.isArray(owners) ? owners.filter((owner) => typeof owner === 'string') : [];
    const meta = { api: true, page: 1, lastPage: 1, activeTaxon: 'all' };
    if (!installed.length) {
      if (number !== catalog.requested) return;
      modsReplaceCatalog(catalog.categories, [], { ...meta, total: 0, children: catalog.children, collections: {} });
      return;
    }
    const path = installedItemsPath(catalogLocale(pageState.preferences), installed.slice(0, INSTALLED_IDS_LIMIT));
    // Asked anew every time, and never kept in the cache.
    const answer = await invoke('public_call', { path });
    if (number !== catalog.requested) return;
    const items = buildCatalogItems(answer?.data, 1, context(installed));
    for (const item of items) item.downloaded = true;
    modsReplaceCatalog(catalog.categories, items, { ...meta, total: items.length, children: {}, collections: {} });
  } catch (error) {
    if (number === catalog.requested) notify(errorText(error), 'error');
  }
}

export function openInstalledMods() {
  switchMainPage('mods', document.querySelector('[data-main-nav="mods"]'));
  return modsShowInstalled();
}

export function openModsTaxon(code, parent) {
  if (!isTaxonCode(code)) return;
  const from = isTaxonCode(parent) ? parent : null;
  if (new URLSearchParams(location.search).get('panel') === 'side') emit('open-mods-taxon', { code, parent: from }).catch(() => {});
  else showTaxon(code, from);
}

// The side panel's config list: the installed configs of the catalog's first config page.
export async function fill_config_list() {
  const [answer, files] = await Promise.all([
    invoke('public_call', { path: '/api/v1/catalog/items?page=1&locale=ru&taxon=configs' }).catch(() => null),
    invoke('mod_files').catch(() => []),
  ]);
  const select = byId('client-config-select');
  if (!select) return;
  const kept = pageState.clientOptions?.configExec || select.value;
  const options = configOptions(answer?.data, files);
  const option = (value, text) => {
    const node = element('option', '', text);
    node.value = value;
    return node;
  };
  select.replaceChildren(option('default', 'Стандартный'), ...options.map((entry) => option(entry.value, entry.title)));
  select.value = options.some((entry) => entry.value === kept) ? kept : 'default';
}

function bindClick(id, action) {
  byId(id)?.addEventListener('click', action);
}

// Both windows: the side panel's two catalog buttons.
export function bindCatalogPickers() {
  bindClick('client-pick-background', () => openModsTaxon('fon-cs'));
  bindClick('client-pick-music', () => openModsTaxon('menu-sounds', 'sounds'));
}

// The main window: the page's own controls and the window-to-window taxon event.
export function bindCatalogHandlers() {
  bindClick('mods-all-category', () => modsSelectCategory('all'));
  bindClick('mods-show-installed', () => modsSetFilter('installed'));
  bindClick('mods-restore-all', modsRestoreAll);
  bindClick('mods-show-guide', modsShowGuide);
  bindClick('mods-refresh', modsRefresh);
  bindClick('mods-grid-view', () => modsSetView('grid'));
  bindClick('mods-list-view', () => modsSetView('list'));
  bindClick('mods-sub-more', () => modsToggleMore('sub'));
  bindClick('mods-collection-more', () => modsToggleMore('collection'));
  bindClick('mods-preview-art', () => modsOpenLightbox(0));
  bindClick('mods-primary-action', modsPrimaryAction);
  bindClick('mods-restore-selected', modsRestoreSelected);
  bindClick('mods-delete-selected', modsDeleteSelected);
  bindClick('mods-lightbox-close', modsCloseLightbox);
  bindClick('mods-lightbox-prev', () => lightboxStep(-1));
  bindClick('mods-lightbox-next', () => lightboxStep(1));
  bindClick('mods-restore-cancel', modsCloseRestoreConfirm);
  bindClick('mods-restore-confirm-btn', modsConfirmRestoreAll);
  bindClick('stats-restore-integrity', statsRestoreIntegrity);
  bindClick('home-mods-card', openInstalledMods);
  for (const id of ['mods-lightbox', 'mods-restore-confirm']) {
    byId(id)?.addEventListener('click', (event) => {
      if (event.target === event.currentTarget) closeModal(id);
    });
  }
  const search = byId('mods-search-input');
  search?.addEventListener('input', () => {
    leaveGuide();
    modsRenderGrid();
  });
  search?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') load_catalog(1);
  });
  // Enter already loaded what the box holds.
  search?.addEventListener('change', () => {
    if (searchText() !== catalog.searched) load_catalog(1);
  });
  byId('mods-type-filter')?.addEventListener('change', (event) => modsSetFilter(event.target.value));
  listen('open-mods-taxon', (payload) => {
    if (isTaxonCode(payload?.code)) showTaxon(payload.code, isTaxonCode(payload.parent) ? payload.parent : null);
  });
}

Object.assign(startupSteps, {
  loadCatalogFirstPage: () => load_catalog(1),
  reloadCatalog: () => load_catalog(),
  fillModConfigList: fill_config_list,
});
pageHooks.repaintCatalog = repaintCatalog;
