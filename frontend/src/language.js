// language.js: the launcher language in the page: the dictionary applied to the static texts
// and placeholders, the header's language popover, and what follows a change. Every node keeps
// the text it first held, so any number of switches gives back the Russian texts exactly.
import { invoke } from './bridge.js';
import { ENGLISH_DICTIONARY, PLACEHOLDER_DICTIONARY } from './dictionary.js';
import { errorText, notify } from './notify.js';
import { load_catalog } from './mods.js';
import { refresh_notices, repaintNotices } from './notices.js';
import { paintReleaseBlock } from './releases.js';
import { writeClientOptions } from './settings.js';
import { clearSiteCache } from './site_cache.js';
import { pageState } from './startup.js';

// Their texts come from servers and the site, never from the page.
const EXCLUDED = ['servers-list', 'mods-grid', 'friend-list', 'release-notes', 'notice-list', 'notices-list', 'activity-log',
  // The catalog's names, types and descriptions outside its grid.
  'mods-category-list', 'mods-quick-categories', 'mods-collections', 'mods-grid-title', 'mods-current-category',
  'mods-current-subcategory', 'mods-detail-name', 'mods-detail-category', 'mods-detail-type', 'mods-detail-description',
  'mods-install-note-name'];
const FLAGS = { ru: '🇷🇺', en: '🇬🇧' };

const sourceTexts = new WeakMap();

function isExcluded(node) {
  const parent = node.parentElement;
  if (!parent || parent.closest('script, style')) return true;
  return EXCLUDED.some((id) => parent.closest(`#${id}`));
}

function translateText(node, english) {
  if (!sourceTexts.has(node)) sourceTexts.set(node, node.nodeValue);
  const source = sourceTexts.get(node);
  const trimmed = source.trim();
  if (!trimmed) return;
  if (!english) {
    if (node.nodeValue !== source) node.nodeValue = source;
    return;
  }
  const translation = ENGLISH_DICTIONARY.get(trimmed);
  if (translation !== undefined) node.nodeValue = source.replace(trimmed, () => translation);
}

export function translatePage(language) {
  const english = language === 'en';
  const walker = document.createTreeWalker(document.body, window.NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (isExcluded(node) ? window.NodeFilter.FILTER_REJECT : window.NodeFilter.FILTER_ACCEPT),
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) translateText(node, english);
  for (const element of document.querySelectorAll('[placeholder]')) {
    if (!element.hasAttribute('data-i18n-placeholder')) {
      element.setAttribute('data-i18n-placeholder', element.getAttribute('placeholder'));
    }
    const source = element.getAttribute('data-i18n-placeholder');
    const translation = english ? PLACEHOLDER_DICTIONARY.get(source) : undefined;
    element.setAttribute('placeholder', translation ?? source);
  }
}

export function applyLauncherLanguage(requested) {
  const language = requested === 'ru' ? 'ru' : 'en';
  document.documentElement.setAttribute('lang', language);
  const flag = document.getElementById('current-lang-flag');
  if (flag) flag.textContent = FLAGS[language];
  for (const check of document.querySelectorAll('.lang-check')) {
    check.classList.toggle('invisible', check.dataset.lang !== language);
  }
  translatePage(language);
  const select = document.getElementById('setting-language');
  if (select && select.value !== language) select.value = language;
  // The client's own language follows: written at once to an installed client, else sent with
  // the next write.
  const options = pageState.clientOptions;
  if (!options) return;
  const differs = options.language !== language;
  options.language = language;
  if (differs && pageState.preferences?.gamePath && pageState.clientInstalled) writeClientOptions();
}

export async function setLanguage(language) {
  let stored;
  try {
    stored = await invoke('set_launcher_language', { language });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  if (pageState.preferences) pageState.preferences.locale = stored;
  applyLauncherLanguage(stored);
  // Site answers are in the language they were asked in.
  clearSiteCache();
  paintReleaseBlock();
  document.getElementById('lang-popover')?.classList.add('hidden');
  document.querySelector('[data-popover="lang-popover"]')?.setAttribute('aria-expanded', 'false');
  load_catalog(1, true);
  repaintNotices();
  refresh_notices();
}

export function setUpLanguageChoice() {
  for (const entry of document.querySelectorAll('#lang-popover [data-lang-choice]')) {
    entry.addEventListener('click', () => window.setLanguage(entry.dataset.langChoice));
  }
}
