// language.js: the launcher language in the page: the dictionary applied to the page's texts,
// placeholders, tooltips and labels, to those the scripts set later as they are set, the header's
// language popover, and what follows a change. Every text keeps the Russian it was translated
// from, so any number of switches gives back the Russian texts exactly.
import { invoke } from './bridge.js';
import { englishFor } from './dictionary.js';
import { errorText, notify } from './notify.js';
import { load_catalog } from './mods.js';
import { refresh_notices, repaintNotices } from './notices.js';
import { paintReleaseBlock } from './releases.js';
import { writeClientOptions } from './settings.js';
import { clearSiteCache } from './site_cache.js';
import { gameFolder, pageState } from './page_state.js';
import { startupSteps } from './startup.js';

// Their texts come from servers and the site, never from the page; a part of the page's own
// inside them says so with translate="yes", and site or player data elsewhere with "no".
const EXCLUDED = ['servers-list', 'mods-grid', 'friend-list', 'release-notes', 'notice-list', 'notices-list', 'activity-log',
  // The catalog's names, types and descriptions outside its grid.
  'mods-category-list', 'mods-quick-categories', 'mods-collections', 'mods-grid-title', 'mods-current-category',
  'mods-current-subcategory', 'mods-detail-name', 'mods-detail-category', 'mods-detail-type', 'mods-detail-description',
  'mods-install-note-name'];
const CONTAINERS = EXCLUDED.map((id) => `#${id}`).join(', ');
const DATA = `${CONTAINERS}, [translate="no"]`;
// The tooltip repeats a text that was translated where it stands.
const SKIPPED = 'script, style, #launcher-tooltip';
const ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'data-tooltip'];
const FLAGS = { ru: '🇷🇺', en: '🇬🇧' };

// node (or element and attribute) -> { source: the Russian, shown: the English put there }
const translatedTexts = new WeakMap();
const translatedAttributes = new WeakMap();
const english = () => document.documentElement.lang === 'en';

function isOurs(element) {
  if (!element || element.closest(SKIPPED)) return false;
  const data = element.closest(DATA);
  if (!data) return true;
  const ours = element.closest('[translate="yes"]');
  return Boolean(ours && data.contains(ours));
}

// value: what stands now; record: what the last translation left. A value other than the
// translation left is a new text from a script.
function nextValue(value, record, toEnglish) {
  const source = record && value === record.shown ? record.source : value;
  if (!toEnglish) return { value: source, record: null };
  const trimmed = source.trim();
  const translation = trimmed ? englishFor(trimmed) : undefined;
  if (translation === undefined) return { value: source, record: null };
  const shown = source.replace(trimmed, () => translation);
  return { value: shown, record: { source, shown } };
}

function translateNode(node, toEnglish) {
  if (!isOurs(node.parentElement)) return;
  const next = nextValue(node.nodeValue, translatedTexts.get(node), toEnglish);
  if (next.record) translatedTexts.set(node, next.record);
  else translatedTexts.delete(node);
  if (node.nodeValue !== next.value) node.nodeValue = next.value;
}

function translateAttribute(element, name, toEnglish) {
  const value = element.getAttribute(name);
  // A container's own label is the page's, whatever it holds.
  if (value === null || !isOurs(element.matches(CONTAINERS) ? element.parentElement : element)) return;
  let records = translatedAttributes.get(element);
  const next = nextValue(value, records?.get(name), toEnglish);
  if (next.record) {
    if (!records) translatedAttributes.set(element, (records = new Map()));
    records.set(name, next.record);
  } else {
    records?.delete(name);
  }
  if (value !== next.value) element.setAttribute(name, next.value);
}

function translateTree(root, toEnglish) {
  if (root.nodeType === window.Node.TEXT_NODE) {
    translateNode(root, toEnglish);
    return;
  }
  if (root.nodeType !== window.Node.ELEMENT_NODE) return;
  const walker = document.createTreeWalker(root, window.NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) translateNode(node, toEnglish);
  const selector = ATTRIBUTES.map((name) => `[${name}]`).join(', ');
  for (const element of [root, ...root.querySelectorAll(selector)]) {
    for (const name of ATTRIBUTES) translateAttribute(element, name, toEnglish);
  }
}

export function translatePage(language) {
  const toEnglish = language === 'en';
  translateTree(document.body, toEnglish);
  const title = document.querySelector('title')?.firstChild;
  if (title) {
    const next = nextValue(title.nodeValue, translatedTexts.get(title), toEnglish);
    if (next.record) translatedTexts.set(title, next.record);
    title.nodeValue = next.value;
  }
}

// Texts the scripts set after the language was applied follow it at once; the observer's own
// writes find nothing left to do.
function followLaterTexts() {
  new MutationObserver((mutations) => {
    if (!english()) return;
    for (const mutation of mutations) {
      if (mutation.type === 'attributes') translateAttribute(mutation.target, mutation.attributeName, true);
      else if (mutation.type === 'characterData') translateNode(mutation.target, true);
      else for (const node of mutation.addedNodes) translateTree(node, true);
    }
  }).observe(document.body, {
    subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRIBUTES,
  });
}
// In both windows, before any script of theirs writes a text.
followLaterTexts();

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
  if (differs && gameFolder() && pageState.clientInstalled) writeClientOptions();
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
    entry.addEventListener('click', () => setLanguage(entry.dataset.langChoice));
  }
}

Object.assign(startupSteps, { applyLauncherLanguage, installLanguageChange: setUpLanguageChoice });
