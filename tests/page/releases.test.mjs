// The release block: the real status and preference commands, the real check against an update
// server that has nothing (the loopback site), and checks that offer releases. An offered client
// update needs an official baseline of the game folder, which only a client install records, so
// those checks take the real status and add the offers. The two apply commands run for real and
// meet the same update server publishing nothing: the page shows their refusals (an applied
// client update is client_update.test.mjs's). The automatic rules run on the page's clock: client
// first, then launcher, each offer once.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, waitFor } from './harness.mjs';

const harness = new Harness();
const LAUNCHER = { version: '1.6.0', notes: 'Новый лаунчер\n<b>жирный</b>' };
const CLIENT = { version: '1.4.2', notes: null, code: 'stable' };
const refusal = (manifest) => `Официальный сервер не отдал обновление (HTTP 404 /manifests/v1/${manifest})`;
const CLIENT_REFUSED = refusal('client-branch.json');
const LAUNCHER_REFUSED = refusal('launcher-update.json');
const GAME_RUNNING = 'Игра запущена. Закройте CS 1.6 перед обновлением клиента.';
const THIRTY_MINUTES = 30 * 60 * 1000;

let offers = null;  // what the routed check adds to the real status; null: the real check
let checks = 0;

const applies = () => harness.callsOf('main').filter((call) => call.cmd.startsWith('apply_'))
  .map((call) => [call.cmd, call.args.version, call.args.automatic]);
const text = (page, id) => page.textContent(`#${id}`);
const shown = (page, id) => page.isVisible(`#${id}`);
const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const taskBar = async (page) => [await text(page, 'loading-status-text'), await text(page, 'loading-percent'),
  await page.$eval('#loading-bar-container', (bar) => bar.classList.contains('task-running'))];
const idle = (page) => waitFor(async () => !(await page.isDisabled('#check-updates')), 'the block idle');

async function preferences(autoUpdate, branch = 'stable') {
  await harness.call('set_release_preferences', { autoUpdate, branch });
}

before(async () => {
  await harness.start();
  await harness.browser.route(/\/ipc\/check_releases$/, async (route) => {
    checks += 1;
    if (!offers) return route.fallback();
    const status = await harness.call('get_release_status');
    // An offered update implies a client the launcher installed: a managed, older one.
    const check = {
      ...status, clientVersion: '1.4.0', clientBranch: 'stable', clientManaged: true, launcher: LAUNCHER, launcherAvailable: true, client: CLIENT, clientAvailable: true,
      branches: ['stable'], errors: [], ...offers,
    };
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(check) });
  });
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});
beforeEach(() => {
  harness.failures.clear();
  harness.calls = [];
  offers = {};
  checks = 0;
});

describe('the real check', () => {
  it('shows the running version, and an update server that has nothing as a failed check', async () => {
    offers = null;
    const page = await harness.open('main');
    await idle(page);
    const status = await harness.call('get_release_status');
    assert.equal(await text(page, 'launcher-version'), status.launcherVersion);
    assert.equal(await text(page, 'stats-launcher-version'), status.launcherVersion);
    assert.equal(await text(page, 'release-status'), 'Не все версии проверены');
    assert.notEqual(await text(page, 'release-detail'), '');
    assert.deepEqual([await page.isHidden('#apply-launcher-update'), await page.isHidden('#apply-client-update')], [true, true]);
    assert.equal(await text(page, 'release-notes'), '—');
    await page.close();
  });
});

describe('automatic updates on', () => {
  it('apply the client, then the launcher, refused only in the detail line and the task bar; a check 30 minutes later applies neither again', async () => {
    await preferences(true);
    const page = await harness.open('main', { clock: true });
    await waitFor(() => applies().length === 2, 'both applies');
    await idle(page);
    assert.deepEqual(applies(), [['apply_client_release', '1.4.2', true], ['apply_launcher_release', '1.6.0', true]]);
    const journal = await page.$$eval('#activity-log li span', (lines) => lines.map((line) => line.textContent));
    assert.ok(journal.includes('Обновление клиента 1.4.2') && journal.includes('Обновление лаунчера 1.6.0'), journal.join('|'));
    assert.ok((await text(page, 'release-detail')).startsWith(LAUNCHER_REFUSED));
    assert.deepEqual(await taskBar(page), [LAUNCHER_REFUSED, '(1%)', true]);
    assert.deepEqual((await toasts(page)).filter((toast) => toast.includes('HTTP 404')), []);
    assert.equal(await page.$eval('#apply-launcher-update', (button) => button.classList.contains('hidden')), false,
      'a refused launcher offer stays offered');
    const before = checks;
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.clock.runFor(THIRTY_MINUTES);
    await waitFor(() => checks > before, 'the timed check');
    await page.clock.resume();
    await idle(page);
    assert.equal(applies().length, 2);
    assert.doesNotMatch(await text(page, 'release-detail'), /HTTP 404/);
    await page.close();
  });

  it('with the game running the client apply shows only in the detail line and is tried at the next check; another refusal is not', async () => {
    await preferences(true);
    offers = { launcherAvailable: false, launcher: null };
    harness.fail('apply_client_release', GAME_RUNNING);
    const page = await harness.open('main');
    await waitFor(() => applies().length === 1, 'the refused apply');
    await idle(page);
    assert.ok((await text(page, 'release-detail')).startsWith(GAME_RUNNING));
    assert.equal((await toasts(page)).includes(GAME_RUNNING), false);
    harness.failures.clear();
    await page.click('[data-main-nav="stats"]');
    await page.click('#check-updates');
    await waitFor(() => applies().length === 2, 'the apply again');
    await idle(page);
    assert.ok((await text(page, 'release-detail')).startsWith(CLIENT_REFUSED));
    await page.click('#check-updates');
    await idle(page);
    assert.equal(applies().length, 2, 'the update server\'s refusal is not tried again');
    await page.close();
  });
});

describe('automatic updates off', () => {
  it('shows the apply buttons and the update notice, keeps header-update hidden, applies nothing by itself', async () => {
    await preferences(false, 'beta');
    offers = { clientUpdatedAt: '1700000000' };
    const page = await harness.open('main');
    await idle(page);
    assert.deepEqual(applies(), []);
    assert.equal(await text(page, 'apply-launcher-update'), 'Обновить лаунчер · 1.6.0');
    assert.equal(await text(page, 'apply-client-update'), 'Обновить клиент · 1.4.2');
    assert.equal(await shown(page, 'header-update'), false);
    assert.equal(await text(page, 'release-status'), 'Доступно обновление');
    assert.match(await text(page, 'release-detail'), /Выбранная ветка недоступна, используется stable\./);
    assert.match(await text(page, 'stats-client-updated'), /2023/);
    assert.deepEqual(await page.$$eval('#release-notes .history-entry', (entries) => entries.map((e) => e.textContent)),
      ['Лаунчер 1.6.0Новый лаунчер\n<b>жирный</b>', 'Клиент 1.4.2—']);
    await page.click('#header-bell');
    await waitFor(async () => (await page.$$eval('#notice-list strong', (t) => t.map((e) => e.textContent))).includes('Доступно обновление'), 'the notice');
    const seen = await page.evaluate(() => localStorage.getItem('orv.updateSeen'));
    assert.ok(seen && !Number.isNaN(Date.parse(seen)));
    await page.click('#notice-list [data-notice-id="update"] .notice-action');
    assert.deepEqual([await shown(page, 'stats-page'), await shown(page, 'notice-popover')], [true, false]);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'apply-launcher-update');
    await harness.screenshot(page, 'releases-offers');
    const results = await new AxeBuilder({ page }).include('.stats-system-panel').withRules(['button-name', 'label']).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);

    // A manual apply after an earlier run ended at 100 %: a new run, left shown with the refusal.
    await harness.call('plugin:event|emit', { event: 'launcher-task', payload: { label: 'Раньше', percent: 100 } });
    await waitFor(async () => (await text(page, 'loading-status-text')) === 'Раньше', 'the earlier task');
    await waitFor(async () => !(await taskBar(page))[2], 'the earlier task hidden');
    await page.click('#apply-client-update');
    await waitFor(async () => (await toasts(page)).includes(CLIENT_REFUSED), 'the refusal toast');
    await idle(page);
    assert.ok((await text(page, 'release-detail')).startsWith(CLIENT_REFUSED));
    assert.deepEqual(await taskBar(page), [CLIENT_REFUSED, '(1%)', true]);
    assert.deepEqual(applies(), [['apply_client_release', '1.4.2', false]]);
    assert.equal(await page.isVisible('#apply-client-update'), true, 'a refused client offer stays offered');

    // The notice keeps the time it was first seen, across a restart.
    await harness.restartLauncher();
    const again = await harness.open('main');
    await waitFor(async () => (await again.evaluate(() => window.localStorage.getItem('orv.updateSeen'))) === seen, 'the same time');
    await again.close();
    await page.close();
  });

  it('a manual launcher apply the update server refuses is an error toast and the detail line', async () => {
    await preferences(false);
    const page = await harness.open('main');
    await idle(page);
    await page.click('[data-main-nav="stats"]');
    await page.click('#apply-launcher-update');
    await waitFor(async () => (await toasts(page)).includes(LAUNCHER_REFUSED), 'the toast');
    await idle(page);
    assert.ok((await text(page, 'release-detail')).startsWith(LAUNCHER_REFUSED));
    assert.deepEqual(applies(), [['apply_launcher_release', '1.6.0', false]]);
    assert.equal(await page.isVisible('#apply-launcher-update'), true);
    await page.close();
  });

  it('switching automatic updates on checks at once and applies what is offered; switched off and on, the tried offers are forgotten', async () => {
    await preferences(false);
    const page = await harness.open('main');
    await idle(page);
    assert.deepEqual(applies(), []);
    await page.click('[data-main-nav="stats"]');
    await page.click('#release-auto-update');
    await waitFor(() => applies().length === 2, 'both applies');
    const saved = harness.callsOf('main').find((call) => call.cmd === 'set_release_preferences');
    assert.deepEqual(saved.args, { autoUpdate: true, branch: 'stable' });
    assert.deepEqual(applies().map(([cmd]) => cmd), ['apply_client_release', 'apply_launcher_release']);
    await idle(page);
    await page.click('#check-updates');
    await idle(page);
    assert.equal(applies().length, 2, 'a refused offer is tried once');
    await page.click('#release-auto-update');
    await idle(page);
    assert.equal(applies().length, 2, 'switched off, nothing is applied');
    await page.click('#release-auto-update');
    await waitFor(() => applies().length === 4, 'both applies again');
    assert.deepEqual(applies().slice(2).map(([cmd]) => cmd), ['apply_client_release', 'apply_launcher_release']);
    await page.close();
  });

  it('speaks the launcher language', async () => {
    await preferences(false);
    const page = await harness.open('main');
    await idle(page);
    await page.click('#lang-btn');
    await page.click('[data-lang-choice="en"]');
    await waitFor(async () => (await page.textContent('[data-release-text="system"]')) === 'System and versions', 'English');
    assert.deepEqual([await text(page, 'release-status'), await text(page, 'apply-client-update')], ['Update available', 'Update client · 1.4.2']);
    await page.click('[data-main-nav="stats"]');
    await harness.screenshot(page, 'releases-en');
    await page.click('#lang-btn');
    await page.click('[data-lang-choice="ru"]');
    await waitFor(async () => (await page.textContent('[data-release-text="system"]')) === 'Система и версии', 'Russian again');
    await page.close();
  });
});
