// presets_rules.js: the rules of the presets UI, apart from the page: which look a preset state
// and the user's own choices under it give, which wallpaper slot shows, when the launch and the
// settings and mods entries are locked and what their tooltips and the retry button say. Which
// catalog items are the preset's is the catalog's own rule.
import { themeForPresetName } from './themes.js';

const STYLE_PREFIX = 'orv.presetStyle.';
export const STYLE_PARTS = ['theme', 'accent', 'wallpaper'];

export const presetStyleKey = (code, part) => `${STYLE_PREFIX}${code}.${part}`;

export const isAppliedPreset = (state) => Boolean(state?.code) && !state.pending;

export const isWorkNeeded = (state) => Boolean(state?.pending || state?.clientPending);

const hasWallpaper = (state, slot) => Array.isArray(state?.wallpapers) && state.wallpapers[slot] === true;

// Nothing to wear without a code, nor for a requested preset whose look is not known yet.
export function hasLookToApply(state) {
  if (!state?.code) return false;
  if (!state.pending) return true;
  return Boolean(state.theme || state.accent || hasWallpaper(state, 0) || hasWallpaper(state, 1));
}

export const wallpaperSlots = (state) => [0, 1].filter((slot) => hasWallpaper(state, slot));

// The user's stored choices (texts or null) over the preset's own look. A theme of the user's
// own drops the preset's accent: that accent belongs to the preset's theme.
export function presetLook(state, stored) {
  const theme = themeForPresetName(stored.theme ?? state.theme ?? 'classic');
  const accent = stored.accent ?? (stored.theme == null ? state.accent ?? null : null);
  return { theme, accent: typeof accent === 'string' && accent ? accent : null };
}

// Only the backend's own WebP data address; anything else might load from elsewhere or run.
export function isPresetWallpaper(answer) {
  return typeof answer === 'string' && /^data:image\/webp;base64,[A-Za-z0-9+/]+={0,2}$/.test(answer);
}

// pictures: slot 0 and slot 1 (data addresses or null); choice: the stored wallpaper choice or
// null. Either the slot to paint, or the built-in wallpaper to fall back to.
export function chosenWallpaper(pictures, choice) {
  if (choice != null) {
    const slot = choice === 'cs2' ? 1 : 0;
    return pictures[slot] ? { slot } : { builtIn: choice === 'cs2' ? 'cs2' : 'classic' };
  }
  if (pictures[0]) return { slot: 0 };
  if (pictures[1]) return { slot: 1 };
  return { builtIn: 'classic' };
}

// The tooltip of a locked control, or null while nothing is locked.
export function lockTooltip(state, busy, lastError) {
  const clientPending = Boolean(state?.clientPending);
  if (!clientPending && !(busy && state?.pending)) return null;
  if (lastError) return lastError;
  return clientPending ? 'Доступно после загрузки клиента' : 'Установка пресета…';
}

export const retryText = (state) => (state?.pending ? 'Повторить установку пресета' : 'Повторить загрузку клиента');

export function restoreAllText(state) {
  return isAppliedPreset(state)
    ? 'Личные модификации будут сняты. Оригинальные файлы и настройки этой сборки восстановятся, затем обязательные моды пресета будут установлены снова.'
    : 'Установленные модификации будут сняты, а оригинальные ресурсы CS 1.6 восстановятся из резервных копий. Скачанные архивы этой сборки тоже удалятся.';
}

// What a bootstrap run says, for a preset code or for the client alone.
export function bootstrapTexts(code) {
  return code
    ? { start: `Установка пресета ${code}…`, prepared: `Манифест пресета ${code} получен`, done: `Пресет ${code} установлен`, toast: 'Пресет установлен' }
    : { start: 'Подготовка загрузки клиента…', prepared: 'Подготовка клиента', done: 'Клиент установлен', toast: 'Клиент установлен' };
}
