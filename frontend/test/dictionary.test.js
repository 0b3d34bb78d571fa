// The dictionary's keys against the page: a key that no static text, attribute, script text or
// text the launcher sends spells the same way (say "Темная" where the page says "Тёмная") never
// applies; and the texts with figures or names in them, translated whole.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dictionaryTables, englishFor } from '../src/dictionary.js';

const { english: ENGLISH_DICTIONARY, placeholders: PLACEHOLDER_DICTIONARY, templates: TEMPLATE_DICTIONARY } = dictionaryTables();

const html = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
const scripts = readdirSync(new URL('../src/', import.meta.url))
  .filter((name) => name.endsWith('.js') && name !== 'dictionary.js')
  .map((name) => readFileSync(new URL(`../src/${name}`, import.meta.url), 'utf8'));
// Texts the launcher sends: the rank names and the update server's refusals.
const launcher = ['profiles/play_time.cpp', 'releases/release_manifests.cpp', 'releases/client_archive.cpp']
  .map((file) => readFileSync(new URL(`../../core/${file}`, import.meta.url), 'utf8')).join('\n');

const HOLE = '\u0000';
const staticTexts = new Set([...html.matchAll(/>([^<>]+)</g)].map((match) => match[1].trim()).filter(Boolean));
const attributes = new Set([...html.matchAll(/(?:placeholder|title|aria-label|data-tooltip)="([^"]*)"/g)].map((match) => match[1]));
const placeholders = new Set([...html.matchAll(/placeholder="([^"]*)"/g)].map((match) => match[1]));
const scriptTexts = new Set(scripts.flatMap((text) => [...text.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)].map((match) => match[1].trim())));
const scriptTemplates = new Set(scripts.flatMap((text) => [...text.matchAll(/`((?:[^`\\]|\\.)*)`/g)]
  .map((match) => match[1].replace(/\$\{[^}]*\}/g, HOLE))));
const spelled = (key) => staticTexts.has(key) || attributes.has(key) || scriptTexts.has(key) || scriptTemplates.has(key)
  || launcher.includes(`"${key}"`);
// A text with holes: the script's template, or the launcher's sentence up to its first figure.
const templateSpelled = (key) => scriptTemplates.has(key.replace(/\{[#*]\}/g, HOLE))
  || launcher.includes(`"${key.slice(0, key.search(/\{[#*]\}/))}"`);

// Texts of the pages still to be built (server browser, friends, catalog, releases).
// Each leaves this list when its page brings it; a listed text the page already has fails.
const NOT_ON_THE_PAGE_YET = new Set([
  'Название сервера', 'Обновить настройки клиента и список серверов',
  'Найти друга', 'Игрок не найден',
]);

describe('the dictionary', () => {
  it('has only keys the page spells', () => {
    const unknown = [...ENGLISH_DICTIONARY.keys()].filter((key) => !spelled(key) && !NOT_ON_THE_PAGE_YET.has(key));
    assert.deepEqual(unknown, []);
    const unknownPlaceholders = [...PLACEHOLDER_DICTIONARY.keys()]
      .filter((key) => !placeholders.has(key) && !NOT_ON_THE_PAGE_YET.has(key));
    assert.deepEqual(unknownPlaceholders, []);
    const unknownTemplates = TEMPLATE_DICTIONARY.map(([key]) => key)
      .filter((key) => !templateSpelled(key));
    assert.deepEqual(unknownTemplates, []);
  });

  it('lists as still to come only texts the page does not have', () => {
    const arrived = [...NOT_ON_THE_PAGE_YET].filter((key) => spelled(key) || placeholders.has(key));
    assert.deepEqual(arrived, []);
  });

  it('keys are trimmed texts, and every entry has its English', () => {
    for (const [key, english] of [...ENGLISH_DICTIONARY, ...PLACEHOLDER_DICTIONARY, ...TEMPLATE_DICTIONARY]) {
      assert.equal(key, key.trim(), key);
      assert.ok(english.trim() && english !== key, key);
    }
  });

  it('translates a text with figures or names whole, the names left as they came', () => {
    const cases = [
      { name: 'a fixed text', text: 'Открыть CS', want: 'Open CS' },
      { name: 'a placeholder', text: 'Ник в CS', want: 'In-game name' },
      { name: 'a figure with a unit', text: '12.5 ч.', want: '12.5 h' },
      { name: 'two figures', text: '1ч 05м', want: '1h 05m' },
      { name: 'a text of ours inside', text: 'Тени включено', want: 'Shadows: on' },
      { name: 'texts of ours nested', text: 'Данные: 0 Б · 0 скриншотов, 0 демок', want: 'Data: 0 B · 0 screenshots, 0 demos' },
      { name: 'a rank name inside', text: 'Ветеран · до следующего 3.0 ч.', want: 'Veteran · 3.0 h to the next' },
      { name: 'a name that is no text of ours', text: 'Установлен: Сталкер', want: 'Installed: Сталкер' },
      { name: 'a word ending like a unit', text: 'Ником', want: undefined },
      { name: 'a unit without its figure', text: 'abc ч.', want: undefined },
      { name: 'a text of nobody', text: 'Привет', want: undefined },
    ];
    for (const c of cases) assert.equal(englishFor(c.text), c.want, c.name);
  });
});
