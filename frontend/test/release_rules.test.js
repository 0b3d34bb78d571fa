// The release block's texts apart from the page: offer keys, dates, the detail and status lines.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  RELEASE_TEXTS, clientAppliedMessage, offerKey, releaseDateText, releaseDetail, releaseStatusLine, releaseText,
  updateAvailable,
} from '../src/release_rules.js';

const status = { autoUpdate: false, selectedBranch: 'stable', clientPresent: true, clientManaged: true };
const launcher = { version: '1.6.0', notes: null };
const client = { version: '1.4.2', notes: 'fixes', code: 'stable' };
const check = (fields) => ({ ...status, launcher, client, launcherAvailable: true, clientAvailable: true, errors: [], ...fields });
const block = (fields) => ({ status, check: check(), operation: null, message: '', launcherApplied: false, ...fields });

describe('the release texts', () => {
  it('has both languages for every key', () => {
    for (const [key, [ru, en]] of Object.entries(RELEASE_TEXTS)) {
      assert.ok(ru && en && ru !== en, key);
      assert.deepEqual([releaseText(key, 'ru'), releaseText(key, 'en'), releaseText(key, 'de')], [ru, en, ru]);
    }
  });

  it('keys an offer by kind, the client branch and the version', () => {
    assert.equal(offerKey('client', client), 'client:stable:1.4.2');
    assert.equal(offerKey('launcher', { ...launcher, code: 'x' }), 'launcher::1.6.0');
  });

  it('writes the client summary, nulls as 0, in both languages', () => {
    assert.equal(clientAppliedMessage({ changedFiles: 12, preservedFiles: 3 }, 'ru'),
      'Клиент обновлён. Изменено файлов: 12. Сохранено локальных файлов: 3.');
    assert.equal(clientAppliedMessage({ changedFiles: null, preservedFiles: null }, 'en'),
      'Client updated. Files changed: 0. Local files preserved: 0.');
  });
});

describe('the date text', () => {
  const cases = [
    { name: 'Unix seconds', stored: '1700000000', dated: true },
    { name: 'empty', stored: '', dated: false },
    { name: 'a word', stored: 'вчера', dated: false },
    { name: 'negative', stored: '-5', dated: false },
    { name: 'missing', stored: null, dated: false },
    { name: 'beyond any date', stored: '99999999999999999999', dated: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const text = releaseDateText(c.stored, 'ru');
      if (c.dated) assert.match(text, /2023/);
      else assert.equal(text, '—');
    });
  }
  it('follows the language', () => {
    assert.notEqual(releaseDateText('1700000000', 'en'), releaseDateText('1700000000', 'ru'));
  });
});

describe('the detail line', () => {
  const cases = [
    { name: 'both offers', block: block(), detail: 'Лаунчер: 1.6.0 · Клиент stable: 1.4.2' },
    { name: 'the launcher applied this run is not offered', block: block({ launcherApplied: true }), detail: 'Клиент stable: 1.4.2' },
    { name: 'a message instead of the offers and errors', block: block({ message: 'Готово', check: check({ errors: ['e'] }) }), detail: 'Готово' },
    { name: 'no offers while applying', block: block({ operation: 'applying' }), detail: '' },
    {
      name: 'the branch fallback',
      block: block({ status: { ...status, selectedBranch: 'beta' } }),
      detail: 'Лаунчер: 1.6.0 · Клиент stable: 1.4.2 Выбранная ветка недоступна, используется stable.',
    },
    {
      name: 'an unmanaged folder, and the errors last',
      block: block({ status: { ...status, clientManaged: false }, check: check({ launcher: null, errors: ['Сервер недоступен'] }) }),
      detail: 'Клиент stable: 1.4.2 Для этой папки нет проверенной базовой версии. Существующие файлы не будут заменены. Сервер недоступен',
    },
    { name: 'a failed check shows its text', block: block({ check: null, message: 'Официальный сервер обновлений недоступен' }), detail: 'Официальный сервер обновлений недоступен' },
  ];
  for (const c of cases) it(c.name, () => assert.equal(releaseDetail(c.block, 'ru'), c.detail));

  it('in English', () => {
    assert.equal(releaseDetail(block({ status: { ...status, selectedBranch: 'beta' } }), 'en'),
      'Launcher: 1.6.0 · Client stable: 1.4.2 The selected branch is unavailable; using stable.');
  });
});

describe('the status line', () => {
  const cases = [
    { name: 'checking', block: block({ operation: 'checking' }), line: 'Проверка…' },
    { name: 'applying', block: block({ operation: 'applying' }), line: 'Применение обновления…' },
    { name: 'an update', block: block(), line: 'Доступно обновление' },
    { name: 'only the applied launcher', block: block({ launcherApplied: true, check: check({ clientAvailable: false }) }), line: 'Нет доступных обновлений' },
    { name: 'errors', block: block({ check: check({ launcherAvailable: false, clientAvailable: false, errors: ['x'] }) }), line: 'Не все версии проверены' },
    { name: 'no check', block: block({ check: null }), line: '—' },
  ];
  for (const c of cases) it(c.name, () => assert.equal(releaseStatusLine(c.block, 'ru'), c.line));

  it('an update is available while an offer is open', () => {
    assert.equal(updateAvailable(block({ launcherApplied: true })), true);
    assert.equal(updateAvailable(block({ launcherApplied: true, check: check({ clientAvailable: false }) })), false);
  });
});
