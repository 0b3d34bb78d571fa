// release_rules.js: the release block's texts and what it shows, apart from the page: the offer
// keys that mark an offer as tried, the date texts, the detail line and the status line.
import { englishFor } from './dictionary.js';

export const RELEASE_TEXTS = {
  system: ['Система и версии', 'System and versions'],
  installed: ['Информация об установке', 'Installation information'],
  launcherVersion: ['Версия лаунчера', 'Launcher version'],
  launcherDate: ['Последнее обновление лаунчера', 'Last launcher update'],
  clientVersion: ['Версия клиента', 'Client version'],
  clientDate: ['Последнее обновление клиента', 'Last client update'],
  auto: ['Автоматические обновления', 'Automatic updates'],
  check: ['Проверить обновления', 'Check for updates'],
  history: ['Обновления', 'Updates'],
  notes: ['Последние опубликованные версии', 'Latest published releases'],
  launcher: ['Лаунчер', 'Launcher'],
  client: ['Клиент', 'Client'],
  waiting: ['Проверка…', 'Checking…'],
  applying: ['Применение обновления…', 'Applying update…'],
  current: ['Нет доступных обновлений', 'No updates available'],
  failed: ['Не все версии проверены', 'Some versions could not be checked'],
  available: ['Доступно обновление', 'Update available'],
  updateLauncher: ['Обновить лаунчер', 'Update launcher'],
  updateClient: ['Обновить клиент', 'Update client'],
  fallback: ['Выбранная ветка недоступна, используется stable.', 'The selected branch is unavailable; using stable.'],
  unmanaged: [
    'Для этой папки нет проверенной базовой версии. Существующие файлы не будут заменены.',
    'No verified baseline is known for this folder. Existing files will not be replaced.',
  ],
  launcherApplied: [
    'Проверенный установщик запущен. Версия обновится после запуска нового лаунчера.',
    'The verified installer has started. The version will change after the new launcher starts.',
  ],
  clientApplied: ['Клиент обновлён. Изменено файлов:', 'Client updated. Files changed:'],
  preserved: ['Сохранено локальных файлов:', 'Local files preserved:'],
};

export function releaseText(key, language) {
  return RELEASE_TEXTS[key][language === 'en' ? 1 : 0];
}

export function clientAppliedMessage(summary, language) {
  return `${releaseText('clientApplied', language)} ${summary?.changedFiles ?? 0}. `
    + `${releaseText('preserved', language)} ${summary?.preservedFiles ?? 0}.`;
}

export function offerKey(kind, offer) {
  return `${kind}:${kind === 'client' ? offer?.code ?? '' : ''}:${offer?.version ?? ''}`;
}

// Whole Unix seconds as decimal text; anything else is "—".
export function releaseDateText(stored, language) {
  if (typeof stored !== 'string' || !/^\d+$/.test(stored)) return '—';
  const date = new Date(Number(stored) * 1000);
  if (Number.isNaN(date.getTime())) return '—';
  return date.toLocaleString(language === 'en' ? 'en-GB' : 'ru-RU', { dateStyle: 'medium', timeStyle: 'short' });
}

export function launcherOfferOpen(block) {
  return Boolean(block.check?.launcherAvailable && !block.launcherApplied);
}

export function updateAvailable(block) {
  return launcherOfferOpen(block) || Boolean(block.check?.clientAvailable);
}

// The parts joined by one blank, empty ones left out.
export function releaseDetail(block, language) {
  const text = (key) => releaseText(key, language);
  const { check, status, message } = block;
  const quiet = !message && block.operation !== 'applying';
  const parts = [];
  if (quiet) {
    const offers = [];
    if (check?.launcher && !block.launcherApplied) offers.push(`${text('launcher')}: ${check.launcher.version}`);
    if (check?.client) offers.push(`${text('client')} ${check.client.code ?? ''}: ${check.client.version}`);
    parts.push(offers.join(' · '));
  }
  parts.push(message ?? '');
  if (check?.client && check.client.code !== status?.selectedBranch) parts.push(text('fallback'));
  if (status?.clientPresent && !status.clientManaged) parts.push(text('unmanaged'));
  // The launcher's sentences, in English where the dictionary knows them.
  const errors = Array.isArray(check?.errors) ? check.errors : [];
  if (quiet) parts.push(...errors.map((error) => (language === 'en' ? englishFor(String(error)) ?? error : error)));
  return parts.filter((part) => part).join(' ');
}

export function releaseStatusLine(block, language) {
  if (block.operation === 'checking') return releaseText('waiting', language);
  if (block.operation === 'applying') return releaseText('applying', language);
  if (updateAvailable(block)) return releaseText('available', language);
  if (block.check?.errors?.length) return releaseText('failed', language);
  if (block.check) return releaseText('current', language);
  return '—';
}
