// client_config.js: the side panel's configuration tab: the client config to execute, the
// colour scheme picker filled from the client library, and the tab's save (with the hidden
// style choice). The avatar row is profile.js's; the write is settings.js's.
import { invoke } from './bridge.js';
import { errorText, notify } from './notify.js';
import { writeClientOptions } from './settings.js';
import { gameFolder, pageState } from './page_state.js';
import { byId } from './dom.js';

const picker = { schemes: [] };

function schemeKey(name) {
  let text = String(name ?? '').trim().toLowerCase().replaceAll('\\', '/');
  text = text.slice(text.lastIndexOf('/') + 1);
  if (text.endsWith('.res')) text = text.slice(0, -'.res'.length);
  if (text.startsWith('trackerscheme_')) text = text.slice('trackerscheme_'.length);
  return text;
}

function schemesMatch(left, right) {
  const key = schemeKey(left);
  return key !== '' && key === schemeKey(right);
}

// What the current button says when no listed scheme matches.
function unlistedSchemeText(gameScheme) {
  const text = String(gameScheme ?? '');
  if (!text) return 'Как в клиенте';
  return text.replace(/^trackerscheme_/i, '').replace(/\.res$/i, '');
}

function schemePreview(scheme) {
  const box = document.createElement('span');
  box.className = 'scheme-preview';
  box.style.backgroundColor = scheme.background;
  box.style.borderColor = scheme.accent;
  const strip = document.createElement('span');
  strip.className = 'scheme-preview-strip';
  strip.style.backgroundColor = scheme.accent;
  const small = document.createElement('span');
  small.className = 'scheme-preview-title';
  small.style.color = scheme.text;
  small.textContent = scheme.title;
  box.append(strip, small);
  const title = document.createElement('span');
  title.className = 'scheme-title';
  title.textContent = scheme.title;
  return [box, title];
}

export function paintCurrentScheme() {
  const current = byId('scheme-current');
  if (!current) return;
  const gameScheme = pageState.clientOptions?.gameScheme ?? '';
  const scheme = picker.schemes.find((entry) => schemesMatch(entry.file, gameScheme));
  if (scheme) current.replaceChildren(...schemePreview(scheme));
  else current.replaceChildren(unlistedSchemeText(gameScheme));
}

function showSchemeList(shown) {
  byId('scheme-list')?.classList.toggle('hidden', !shown);
  byId('scheme-current')?.setAttribute('aria-expanded', String(shown));
}

function readScheme(entry) {
  const colour = (value) => (typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : '#141414');
  return {
    file: String(entry?.file ?? ''),
    title: String(entry?.title ?? ''),
    background: colour(entry?.background),
    accent: colour(entry?.accent),
    text: colour(entry?.text),
  };
}

// The library was read (profile.js): the picker shows its schemes.
export function fillSchemePicker(libraryAnswer) {
  const list = byId('scheme-list');
  if (!list || !pageState.clientOptions) return;
  picker.schemes = (Array.isArray(libraryAnswer?.schemes) ? libraryAnswer.schemes : []).map(readScheme);
  list.replaceChildren(...picker.schemes.map((scheme) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'scheme-choice';
    button.dataset.file = scheme.file;
    button.append(...schemePreview(scheme));
    button.addEventListener('click', () => {
      pageState.clientOptions.gameScheme = scheme.file;
      paintCurrentScheme();
      showSchemeList(false);
      byId('scheme-current')?.focus();
    });
    return button;
  }));
  paintCurrentScheme();
}

async function saveClientConfig() {
  const options = pageState.clientOptions;
  if (!options) return;
  const config = byId('client-config-select')?.value ?? 'default';
  options.configExec = config === 'default' ? '' : config;
  options.avatar = byId('client-avatar-select')?.value || 'default';
  const code = byId('client-style-select')?.value ?? '';
  const backgroundOnly = byId('client-skip-models')?.checked ?? true;
  const path = gameFolder();
  const outcome = await writeClientOptions();
  if (code && path) {
    try {
      await invoke('apply_style_preset', { path, code, backgroundOnly });
      notify(backgroundOnly ? 'Фон стиля установлен' : 'Стиль клиента установлен', 'success');
    } catch (error) {
      notify(errorText(error), 'error');
    }
  } else if (!code && outcome === 'written') {
    notify('Конфигурация клиента сохранена', 'success');
  }
}

export function bindClientConfigHandlers() {
  byId('scheme-current')?.addEventListener('click', () => showSchemeList(byId('scheme-list')?.classList.contains('hidden')));
  byId('scheme-list')?.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    showSchemeList(false);
    byId('scheme-current')?.focus();
  });
  byId('client-config-save')?.addEventListener('click', saveClientConfig);
}
