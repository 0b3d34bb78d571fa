// The notices against the real site commands and the loopback site: the site's news and the
// incoming friend requests in the bell's popover and on the notices page, its pages, the read
// marks across refreshes and restarts, the link rule, accepting and declining a request, and a
// refresh that a newer one overtook.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const harness = new Harness();
const USER_ID = '01HZX3K8Q4V7N2M5R9T6W1Y3BC';
const tokens = { data: { access_token: 'page-access', refresh_token: 'page-refresh' } };
const me = { data: { id: USER_ID, name: 'player', email: 'pl@example.org', privacy: {} } };

const newsItem = (index, fields = {}) => ({
  id: index, title: `Новость ${index}`, excerpt: `Кратко ${index}`, published_at: '2026-03-01T12:00:00Z', url: `/news/${index}`, ...fields,
});
const news = (items) => ({ method: 'GET', path: '/api/v1/news/notices', status: 200, body: { data: items } });
const friends = (entries) => ({ method: 'GET', path: '/api/v1/friends', status: 200, body: { data: entries } });
const request = (id, name) => ({ id, name, status: 'pending', incoming: true, since: '2026-03-02T08:30:00Z' });

const siteAnswers = (routes) => harness.siteAnswers(routes);
const asked = (prefix) => harness.site.requests.filter((line) => line.startsWith(prefix));
const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const popoverTitles = (page) => page.$$eval('#notice-list .notice-row strong', (items) => items.map((item) => item.textContent));
const pageTitles = (page) => page.$$eval('#notices-list .notice-row strong', (items) => items.map((item) => item.textContent));
const dotShown = (page) => page.evaluate(() => !document.getElementById('notice-dot').classList.contains('hidden'));

async function openBell(page) {
  if (await page.isHidden('#notice-popover')) await page.click('#header-bell');
}
async function closeBell(page) {
  if (await page.isVisible('#notice-popover')) await page.click('#header-bell');
}

before(async () => {
  await harness.start();
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});
beforeEach(() => {
  harness.failures.clear();
});

describe('signed out: the news', () => {
  it('31 notices: every one unread in the popover with the dot; three pager buttons and page 3 holds one', async () => {
    siteAnswers([news(Array.from({ length: 31 }, (_, index) => newsItem(index + 1)))]);
    const page = await harness.open('main');
    await openBell(page);
    await waitFor(async () => (await popoverTitles(page)).length === 31, 'the popover rows');
    assert.equal(await dotShown(page), true);
    assert.ok(asked('GET /api/v1/news/notices?locale=ru').length >= 1);
    // The list scrolls; the way to the page stays in view below it.
    assert.equal(await harness.reachable(page, '#notice-show-all'), true);
    await harness.screenshot(page, 'notices-popover-long');
    await page.click('#notice-show-all');
    assert.deepEqual([await page.isVisible('#notices-page'), await page.isHidden('#notice-popover')], [true, true]);
    const pager = () => page.$$eval('#notices-pager button', (buttons) => buttons.map((b) => [b.textContent, b.classList.contains('font-bold')]));
    assert.deepEqual(await pager(), [['1', true], ['2', false], ['3', false]]);
    assert.equal((await pageTitles(page)).length, 15);
    await page.click('#notices-pager button:nth-child(3)');
    assert.deepEqual(await pageTitles(page), ['Новость 31']);
    assert.deepEqual(await pager(), [['1', false], ['2', false], ['3', true]]);
    assert.match(await page.textContent('#notices-list .notice-time'), /2026/);
    await page.close();
  });

  it('reads the news through the minute cache; the language switch asks again in English', async () => {
    siteAnswers([news([newsItem(1)])]);
    const page = await harness.open('main');
    await waitFor(async () => (await page.$$('#notice-list .notice-row')).length === 1, 'the row');
    const before = asked('GET /api/v1/news/notices?locale=ru').length;
    for (let round = 0; round < 3; round += 1) {
      await page.click('#header-bell');
      await page.click('#header-bell');
    }
    await page.click('#lang-btn');
    await page.click('[data-lang-choice="en"]');
    await waitFor(() => asked('GET /api/v1/news/notices?locale=en').length === 1, 'the English news');
    // Refreshes run one after another, so the bell's had all asked whatever they asked before
    // the language switch's asked in English.
    assert.equal(asked('GET /api/v1/news/notices?locale=ru').length, before, 'the cache answered');
    siteAnswers([]);
    // Reading the news marks it read.
    await openBell(page);
    await page.click('#notice-list .notice-row[data-notice-id="news:1"] .notice-action');
    await openBell(page);
    assert.equal(await page.textContent('#notice-list'), 'No new notices');
    await closeBell(page);
    await page.click('#lang-btn');
    await page.click('[data-lang-choice="ru"]');
    await waitFor(async () => (await page.textContent('#notice-list')) === 'Новых уведомлений нет', 'Russian again');
    await page.close();
  });

  it('the minute timer brings each minute\'s news past the minute cache', async () => {
    siteAnswers([news([newsItem(51)])]);
    const page = await harness.open('main', { clock: true });
    await waitFor(async () => (await popoverTitles(page)).includes('Новость 51'), 'the first news');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    for (const id of [52, 53]) {
      siteAnswers([news([newsItem(id)])]);
      await page.clock.runFor(60000);
      await waitFor(async () => (await popoverTitles(page)).includes(`Новость ${id}`), `the news of the next minute (${id})`);
    }
    await page.clock.resume();
    await page.close();
  });

  it('puts the site\'s texts in as text', async () => {
    siteAnswers([news([newsItem(7, { title: hostile[0], excerpt: hostile[1] ?? hostile[0] })])]);
    const page = await harness.open('main');
    await waitFor(async () => (await popoverTitles(page)).includes(hostile[0]), 'the hostile title');
    await harness.screenshot(page, 'notices-hostile');
    await page.close();
  });

  it('read marks leave the popover, stay on the page, and survive refreshes and a restart', async () => {
    siteAnswers([news([newsItem(41), newsItem(42)])]);
    const page = await harness.open('main');
    await openBell(page);
    await waitFor(async () => (await popoverTitles(page)).length === 2, 'two rows');
    await page.click('#notice-list [data-notice-id="news:41"] .notice-action');
    await page.click('#notice-list [data-notice-id="news:42"] .notice-action');
    await waitFor(async () => (await page.textContent('#notice-list')) === 'Новых уведомлений нет', 'none unread');
    assert.equal(await dotShown(page), false);
    await page.click('#notice-show-all');
    assert.deepEqual(await pageTitles(page), ['Новость 41', 'Новость 42']);
    await harness.restartLauncher();
    const again = await harness.open('main');
    await waitFor(async () => (await pageTitles(again)).length === 2, 'the notices after the restart');
    assert.equal(await dotShown(again), false);
    assert.deepEqual((await again.evaluate(() => JSON.parse(localStorage.getItem('orv.noticeRead')))).slice(-2), ['news:41', 'news:42']);
    await page.close();
    await again.close();
  });

  it('opens only what the link rule allows, in the system browser', async () => {
    const links = [
      { url: 'javascript:window.__sentinel=1', opened: null },
      { url: '//elsewhere.example/x', opened: null },
      { url: '@elsewhere.example/x', opened: '/@elsewhere.example/x' },
      { url: '/news/5', opened: '/news/5' },
      { url: 'https://other.example/post', opened: 'https://other.example/post' },
    ];
    siteAnswers([news(links.map((link, index) => newsItem(index + 100, { url: link.url })))]);
    const page = await harness.open('main');
    await harness.press(page, '#notice-show-all');
    await waitFor(async () => (await pageTitles(page)).length === links.length, 'the rows');
    const preferences = await harness.call('read_preferences');
    const site = preferences.origin ? new URL(preferences.origin).origin : null;
    for (const [index, link] of links.entries()) {
      const opened = harness.openedAddresses().length;
      const errors = (await toasts(page)).filter((text) => text === 'Некорректная ссылка').length;
      await page.click(`#notices-list [data-notice-id="news:${index + 100}"] .notice-action`);
      if (link.opened === null) {
        await waitFor(async () => (await toasts(page)).filter((text) => text === 'Некорректная ссылка').length === errors + 1, link.url);
        assert.equal(harness.openedAddresses().length, opened, link.url);
      } else {
        await waitFor(() => harness.openedAddresses().length === opened + 1, link.url);
        const address = harness.openedAddresses().at(-1);
        if (link.opened.startsWith('/')) {
          assert.equal(new URL(address).pathname, link.opened, link.url);
          if (site) assert.equal(new URL(address).origin, site, link.url);
        } else {
          assert.equal(address, link.opened);
        }
      }
    }
    assert.equal(page.url().includes('elsewhere'), false);
    await page.close();
  });
});

describe('signed in: friend requests', () => {
  let page;
  before(async () => {
    siteAnswers([
      { method: 'POST', path: '/api/v1/auth/login', status: 200, body: tokens },
      { method: 'GET', path: '/api/v1/me', status: 200, body: me },
    ]);
    page = await harness.open('main');
    await page.click('#login-btn');
    await page.fill('#auth-login', 'player');
    await page.fill('#auth-password', 'secret-pass1');
    await page.click('#auth-dialog button[type="submit"]');
    await waitFor(async () => (await toasts(page)).includes('Вход выполнен'), 'the sign-in');
    await page.close();
  });

  it('shows open incoming requests only; accepting one sends its id percent-encoded and takes it out', async () => {
    const id = 'a/b?c';
    siteAnswers([
      { method: 'GET', path: '/api/v1/me', status: 200, body: me },
      friends([request(id, hostile[0]), { ...request('OUT', 'Bob'), incoming: false }, { ...request('OLD', 'Cid'), status: 'accepted' }]),
      { method: 'POST', path: '/api/v1/friends/a%2Fb%3Fc/accept', status: 200, body: { data: null } },
    ]);
    page = await harness.open('main');
    await openBell(page);
    await waitFor(async () => (await popoverTitles(page)).includes('Заявка в друзья'), 'the request');
    assert.deepEqual(await popoverTitles(page), ['Заявка в друзья']);
    assert.equal(await page.textContent('#notice-list .notice-text'), `${hostile[0]} хочет добавить вас`);
    await harness.screenshot(page, 'notices-popover-request');
    await waitFor(async () => (await page.textContent('#home-friend-count')) === '1', 'the one friend before');
    // Once accepted, the site lists the new friend beside the old one: the friends follow.
    harness.site.routes.splice(1, 1, friends([{ ...request('OLD', 'Cid'), status: 'accepted' }, { ...request(id, 'Ann'), status: 'accepted' }]));
    await page.click('#notice-list .notice-action:text("Принять")');
    await waitFor(async () => (await toasts(page)).includes('Заявка принята'), 'the toast');
    assert.equal(asked('POST /api/v1/friends/a%2Fb%3Fc/accept').length, 1);
    await waitFor(async () => (await page.textContent('#notice-list')) === 'Новых уведомлений нет', 'the popover without it');
    await waitFor(async () => (await page.textContent('#home-friend-count')) === '2', 'the friends reloaded');
    await page.close();
  });

  it('declining sends a DELETE; a failure is an error toast and keeps the request', async () => {
    siteAnswers([
      { method: 'GET', path: '/api/v1/me', status: 200, body: me },
      friends([request('U2', 'Dee')]),
      { method: 'DELETE', path: '/api/v1/friends/U2', status: 500, body: {} },
    ]);
    page = await harness.open('main');
    await openBell(page);
    await waitFor(async () => (await popoverTitles(page)).length === 1, 'the request');
    await page.click('#notice-list .notice-action:text("Отклонить")');
    await waitFor(async () => (await toasts(page)).includes('Сайт не смог выполнить запрос. Попробуйте ещё раз.'), 'the error');
    assert.deepEqual(await popoverTitles(page), ['Заявка в друзья']);
    harness.site.routes.splice(2, 1, { method: 'DELETE', path: '/api/v1/friends/U2', status: 204, body: {} });
    await page.click('#notice-list .notice-action:text("Отклонить")');
    await waitFor(async () => (await toasts(page)).includes('Заявка отклонена'), 'the toast');
    await waitFor(async () => (await popoverTitles(page)).length === 0, 'gone from the popover');
    await page.close();
  });

  it('a refresh overtaken by a newer one never paints; the newer one does', async () => {
    siteAnswers([{ method: 'GET', path: '/api/v1/me', status: 200, body: me }, friends([])]);
    page = await harness.open('main');
    await waitFor(async () => (await page.textContent('#notice-list')) === 'Новых уведомлений нет', 'the first refresh');
    await page.evaluate(() => {
      window.__painted = [];
      const list = document.getElementById('notice-list');
      new MutationObserver(() => window.__painted.push(list.textContent)).observe(list, { childList: true, subtree: true });
    });
    let letOldGo;
    const oldHeld = new Promise((resolve) => { letOldGo = resolve; });
    let calls = 0;
    await page.route('**/ipc/account_call', async (route) => {
      calls += 1;
      const entries = calls === 1 ? [request('OLD', 'Старый')] : [request('NEW', 'Новый')];
      if (calls === 1) await oldHeld;
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ data: entries }) });
    });
    await page.click('#header-bell');
    await waitFor(() => calls === 1, 'the held refresh');
    await page.click('#header-bell');
    letOldGo();
    await waitFor(async () => (await page.textContent('#notice-list')).includes('Новый'), 'the newer refresh');
    assert.equal((await page.evaluate(() => window.__painted)).some((text) => text.includes('Старый')), false);
    await page.unroute('**/ipc/account_call');
    await page.close();
  });

  it('screenshots of the popover and the notices page, light and dark, Russian and English; every control named', async () => {
    siteAnswers([
      { method: 'GET', path: '/api/v1/me', status: 200, body: me },
      friends([request('U5', 'Ann')]),
      news([newsItem(51), newsItem(52, { url: '' })]),
    ]);
    page = await harness.open('main');
    await openBell(page);
    await waitFor(async () => (await popoverTitles(page)).length === 3, 'the rows');
    const results = await new AxeBuilder({ page }).include('#notice-popover').include('#header-bell')
      .withRules(['button-name', 'aria-allowed-attr']).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    for (const view of ['popover', 'page']) {
      if (view === 'page') await page.click('#notice-show-all');
      await harness.screenshotLooks(page, `notices-${view}`);
    }
    await page.keyboard.press('Escape');
    await page.close();
  });
});
