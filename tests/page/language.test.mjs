// The launcher language in Chromium: the header's choice through the real command, the whole
// page's texts and placeholders there and back, the containers the dictionary never touches,
// texts set later, a refused change, and the side panel's start in the stored language.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, waitFor } from './harness.mjs';

const harness = new Harness();
let page;
before(async () => {
  await harness.start();
  // A catalog item named like a static text: the site's names are never translated.
  const catalog = { data: [{ id: 1, title: 'Главная', taxon: 'Настройки' }], meta: { current_page: 1, last_page: 1, total: 1 } };
  harness.siteAnswers([{ method: 'GET', path: '/api/v1/catalog/items', status: 200, body: catalog }]);
  page = await harness.open('main');
  // The server browser's first load and its six probes change the list's texts: they settle first.
  await waitFor(() => page.$$eval('#servers-list .ping-text', (texts) => texts.filter((text) => text.textContent !== '').length === 6),
    'the first probes');
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});

// Every text node under the body, and every placeholder, as they are now; the tooltip and the
// toasts come and go with the pointer and the results.
function pageTexts(target) {
  return target.evaluate(() => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.closest('#launcher-tooltip, #toast-container')) texts.push(node.nodeValue);
    }
    const placeholders = [...document.querySelectorAll('[placeholder]')].map((element) => element.getAttribute('placeholder'));
    return { texts, placeholders };
  });
}

async function choose(language) {
  await page.click('#lang-btn');
  await page.click(`[data-lang-choice="${language}"]`);
}

const shownLanguage = () => page.evaluate(() => ({
  lang: document.documentElement.lang,
  flag: document.getElementById('current-lang-flag').textContent,
  checks: [...document.querySelectorAll('.lang-check')].filter((check) => !check.classList.contains('invisible')).map((check) => check.dataset.lang),
  popover: document.getElementById('lang-popover').classList.contains('hidden') ? 'closed' : 'open',
}));

describe('the header language choice', () => {
  it('turns the page English and back, byte for byte, and leaves the outside texts alone', async () => {
    // Texts from servers, the site and the tasks, in containers the dictionary skips and no
    // repaint of a language switch rebuilds.
    await page.evaluate(() => {
      for (const id of ['servers-list', 'friend-list', 'activity-log']) {
        const box = document.getElementById(id) ?? document.body.appendChild(Object.assign(document.createElement('div'), { id }));
        const text = document.createElement('span');
        text.textContent = ' Главная ';
        box.append(text);
      }
    });
    const russian = await pageTexts(page);
    for (const round of [1, 2]) {
      await choose('en');
      await waitFor(async () => (await shownLanguage()).lang === 'en', 'English');
      assert.deepEqual(await shownLanguage(), { lang: 'en', flag: '🇬🇧', checks: ['en'], popover: 'closed' });
      assert.equal(await page.evaluate(() => document.querySelector('[data-main-nav="home"]').lastChild.nodeValue), ' Home ');
      assert.equal(await page.getAttribute('#player-nick-input', 'placeholder'), 'In-game name');
      assert.equal(await page.textContent('#launcher-status'), 'Ready to play');
      const outside = await page.evaluate(() => ['servers-list', 'friend-list', 'activity-log']
        .map((id) => document.getElementById(id).lastChild.textContent));
      assert.deepEqual(outside, [' Главная ', ' Главная ', ' Главная '], `round ${round}`);
      // The catalog's first page is asked again in English; its texts stay the site's.
      await waitFor(() => harness.site.requests.filter((line) => line.startsWith('GET /api/v1/catalog/items?page=1&locale=en')).length === round,
        'the English catalog');
      assert.deepEqual(await page.$$eval('#mods-grid .mods-card-name, #mods-detail-name, #mods-detail-type',
        (all) => all.map((node) => node.textContent)), ['Главная', 'Главная', 'Настройки']);
      assert.equal((await harness.call('read_preferences')).locale, 'en');

      await choose('ru');
      await waitFor(async () => (await shownLanguage()).lang === 'ru', 'Russian');
      assert.deepEqual(await shownLanguage(), { lang: 'ru', flag: '🇷🇺', checks: ['ru'], popover: 'closed' });
      assert.deepEqual(await pageTexts(page), russian, `round ${round}`);
    }
    assert.deepEqual(harness.callsOf('main').filter((call) => call.cmd === 'set_launcher_language').map((call) => call.args.language),
      ['en', 'ru', 'en', 'ru']);
  });

  it('translates a text, a figure and a label a script sets later at once, and gives their Russian back', async () => {
    await choose('en');
    await waitFor(async () => (await shownLanguage()).lang === 'en', 'English');
    const later = () => page.evaluate(() => ({
      status: document.getElementById('launcher-status').textContent,
      hours: document.getElementById('home-stat-hours').textContent,
      label: document.getElementById('drawer-close').getAttribute('aria-label'),
    }));
    await page.evaluate(() => {
      document.getElementById('launcher-status').textContent = 'ещё не установлен (ожидайте)';
      document.getElementById('home-stat-hours').textContent = '12.5 ч.';
      document.getElementById('drawer-close').setAttribute('aria-label', 'Закрыть панель');
    });
    assert.deepEqual(await later(), { status: 'not installed yet (please wait)', hours: '12.5 h', label: 'Close the panel' });
    await choose('ru');
    await waitFor(async () => (await shownLanguage()).lang === 'ru', 'Russian');
    assert.deepEqual(await later(), { status: 'ещё не установлен (ожидайте)', hours: '12.5 ч.', label: 'Закрыть панель' });
    // Written again in Russian while English is on: the new text is the one translated.
    await choose('en');
    await waitFor(async () => (await shownLanguage()).lang === 'en', 'English');
    await page.evaluate(() => { document.getElementById('launcher-status').firstChild.nodeValue = 'Готов к запуску'; });
    assert.equal((await later()).status, 'Ready to play');
    await choose('ru');
    await waitFor(async () => (await shownLanguage()).lang === 'ru', 'Russian');
    assert.equal((await later()).status, 'Готов к запуску');
  });

  it('takes any stored language but "ru" as English, and starts in it with its texts translated', async () => {
    const preferences = await harness.call('read_preferences');
    harness.answers.set('read_preferences', { ...preferences, locale: 'de' });
    const other = await harness.open('main');
    harness.answers.delete('read_preferences');
    assert.equal(await other.evaluate(() => document.documentElement.lang), 'en');
    // The dictionary's tables are built at the first lookup, which is the start's language step.
    assert.equal(await other.evaluate(() => document.querySelector('[data-main-nav="home"]').lastChild.nodeValue), ' Home ');
    assert.equal(await other.getAttribute('#player-nick-input', 'placeholder'), 'In-game name');
    await other.close();
  });

  it('shows a refused change as an error and changes nothing', async () => {
    const before = await pageTexts(page);
    harness.fail('set_launcher_language', 'Язык лаунчера не поддерживается');
    try {
      await choose('en');
      await waitFor(() => page.$$eval('#toast-container .page-toast-error p', (all) => all.map((item) => item.textContent).join('|')),
        'the error toast').then((shown) => assert.equal(shown, 'Язык лаунчера не поддерживается'));
      assert.deepEqual((await shownLanguage()).lang, 'ru');
      assert.deepEqual(await pageTexts(page), before);
      assert.equal((await harness.call('read_preferences')).locale, 'ru');
    } finally {
      harness.failures.delete('set_launcher_language');
    }
  });
});

describe('the side panel', () => {
  it('starts in the stored language', async () => {
    await harness.call('set_launcher_language', { language: 'en' });
    try {
      const side = await harness.open('side', { tab: 'config' });
      await waitFor(async () => (await side.textContent('#drawer-title')) === 'Configuration', 'the English title');
      await side.close();
    } finally {
      await harness.call('set_launcher_language', { language: 'ru' });
    }
  });
});
