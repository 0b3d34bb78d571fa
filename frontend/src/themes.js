// themes.js: the thirteen looks as data (label, body class, the base each imposes, accent,
// success toast, preview colour of the extra ones) and the table that turns a preset's theme
// name into one of them. The style controller applies them; the style sheet paints them.

export const DEFAULT_ACCENT = '#596ff0';

// In the order of the extra-styles dialog after the popover's three.
export const THEMES = {
  classic: { label: 'Классика', bodyClass: '', base: 'light', accent: '#596ff0', toast: 'Классический стиль применён' },
  cs16: { label: 'CS 1.6', bodyClass: 'cs16-theme', base: 'light', accent: '#c4b550', toast: 'Стиль CS 1.6 применён' },
  graphite: { label: 'Графит', bodyClass: 'graphite-theme', base: 'dark', accent: '#38bdf8', toast: 'Стиль «Графит» применён' },
  gold: { label: 'Золото', bodyClass: 'gold-theme', base: 'light', accent: '#c9a227', toast: 'Стиль «Золото» применён', preview: '#eee8da' },
  dragon: { label: 'Red Dragon', bodyClass: 'dragon-theme', base: 'dark', accent: '#d12a2a', toast: 'Стиль Red Dragon применён', preview: '#1a1012' },
  matrix: { label: 'Matrix', bodyClass: 'matrix-theme', base: 'dark', accent: '#22c55e', toast: 'Стиль Matrix применён', preview: '#07140c' },
  cs2: { label: 'CS 2', bodyClass: 'cs2-theme', base: 'dark', accent: '#f59e0b', toast: 'Стиль CS 2 применён', preview: '#151b24' },
  dota: { label: 'Dota 2', bodyClass: 'dota-theme', base: 'dark', accent: '#ef4444', toast: 'Стиль Dota 2 применён', preview: '#1b1218' },
  standoff: { label: 'Standoff 2', bodyClass: 'standoff-theme', base: 'dark', accent: '#2dd4bf', toast: 'Стиль Standoff 2 применён', preview: '#17201c' },
  softpink: { label: 'Нежный розовый', bodyClass: 'softpink-theme', base: 'light', accent: '#ec4899', toast: 'Стиль «Нежный розовый» применён', preview: '#fbf1f6' },
  arctic: { label: 'Арктика', bodyClass: 'arctic-theme', base: 'light', accent: '#38bdf8', toast: 'Стиль «Арктика» применён', preview: '#eef7fb' },
  ember: { label: 'Ember', bodyClass: 'ember-theme', base: 'dark', accent: '#fb923c', toast: 'Стиль Ember применён', preview: '#1c120e' },
  neon: { label: 'Neon', bodyClass: 'neon-theme', base: 'dark', accent: '#a3e635', toast: 'Стиль Neon применён', preview: '#0b1220' },
};

export const THEME_CLASSES = Object.values(THEMES).map((theme) => theme.bodyClass).filter(Boolean);
export const EXTRA_THEMES = Object.keys(THEMES).filter((name) => THEMES[name].preview);

export const isThemeName = (name) => typeof name === 'string' && Object.hasOwn(THEMES, name);

// A preset names its look with one of these; "sapphire" and "default" are older names.
const PRESET_THEME_NAMES = {
  sapphire: 'graphite',
  default: 'classic',
};

export function themeForPresetName(name) {
  if (typeof name !== 'string') return 'classic';
  if (Object.hasOwn(PRESET_THEME_NAMES, name)) return PRESET_THEME_NAMES[name];
  return isThemeName(name) ? name : 'classic';
}

