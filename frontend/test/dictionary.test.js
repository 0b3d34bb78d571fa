// The dictionary's keys against the page: a key that no static text, placeholder or script text
// of the page spells the same way (say "Темная" where the page says "Тёмная") never applies.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { ENGLISH_DICTIONARY, PLACEHOLDER_DICTIONARY } from '../src/dictionary.js';

const html = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
const scripts = readdirSync(new URL('../src/', import.meta.url))
  .filter((name) => name.endsWith('.js') && name !== 'dictionary.js')
  .map((name) => readFileSync(new URL(`../src/${name}`, import.meta.url), 'utf8'));

const staticTexts = new Set([...html.matchAll(/>([^<>]+)</g)].map((match) => match[1].trim()).filter(Boolean));
const placeholders = new Set([...html.matchAll(/placeholder="([^"]*)"/g)].map((match) => match[1]));
const scriptTexts = new Set(scripts.flatMap((text) => [...text.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)].map((match) => match[1])));

// Texts of the pages still to be built (server browser, friends, catalog, releases).
// Each leaves this list when its page brings it; a listed text the page already has fails.
const NOT_ON_THE_PAGE_YET = new Set([
  'Название сервера', 'Обновить настройки клиента и список серверов',
  'Найти друга', 'Игрок не найден',
]);

describe('the dictionary', () => {
  it('has only keys the page spells', () => {
    const unknown = [...ENGLISH_DICTIONARY.keys()]
      .filter((key) => !staticTexts.has(key) && !scriptTexts.has(key) && !NOT_ON_THE_PAGE_YET.has(key));
    assert.deepEqual(unknown, []);
    const unknownPlaceholders = [...PLACEHOLDER_DICTIONARY.keys()]
      .filter((key) => !placeholders.has(key) && !NOT_ON_THE_PAGE_YET.has(key));
    assert.deepEqual(unknownPlaceholders, []);
  });

  it('lists as still to come only texts the page does not have', () => {
    const arrived = [...NOT_ON_THE_PAGE_YET].filter((key) => staticTexts.has(key) || scriptTexts.has(key) || placeholders.has(key));
    assert.deepEqual(arrived, []);
  });

  it('keys are trimmed texts, and every entry has its English', () => {
    for (const [key, english] of [...ENGLISH_DICTIONARY, ...PLACEHOLDER_DICTIONARY]) {
      assert.equal(key, key.trim(), key);
      assert.ok(english.trim() && english !== key, key);
    }
  });
});
