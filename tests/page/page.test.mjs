// The launcher's own pages in Chromium against the headless host: they load under the policy,
// keyless calls are refused, events reach them, the toast page shows what it is sent, a restart
// keeps port and profile.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const harness = new Harness();
before(() => harness.start());
after(() => harness.close());

describe('the page under its policy', () => {
  it('the address line names the loopback page with a 64-digit key', () => {
    assert.equal(harness.address.hostname, '127.0.0.1');
    assert.equal(harness.address.pathname, '/index.html');
    assert.match(harness.address.hash, /^#key=[0-9a-f]{64}$/);
  });

  it('loads with the policy header, takes the key out of the address and refuses an inline script', async () => {
    const page = await harness.browser.newPage();
    const response = await page.goto(harness.address.href);
    const policy = response.headers()['content-security-policy'];
    assert.match(policy, /(^|; )script-src 'self'(;|$)/);
    assert.match(policy, /(^|; )object-src 'none'(;|$)/);
    await page.waitForSelector('html[data-boot="ready"]');
    assert.equal(new URL(page.url()).hash, '');
    assert.deepEqual(await page.evaluate(() => window.__policyRefusals), []);
    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      await new Promise((resolve) => setTimeout(resolve, 0));
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    assert.ok((await page.evaluate(() => window.__policyRefusals)).some((refusal) => refusal.startsWith('script-src')));
    await page.close();
  });

  it('a call without the key, or with another, gets 403', async () => {
    const page = await harness.open('main');
    const statuses = await page.evaluate(async () => {
      const post = (headers) => fetch('/ipc/core_status', { method: 'POST', headers, body: '{}' })
        .then((response) => response.status);
      return [await post({}), await post({ 'X-Orvanix-Key': '0'.repeat(64) })];
    });
    assert.deepEqual(statuses, [403, 403]);
    await page.close();
  });
});

describe('the toast page', () => {
  it('shows each message as text, the latest only, with the title of its kind in the sent language', async () => {
    const page = await harness.open('toast');
    const cases = [
      { kind: 'error', message: hostile[0], title: 'Ошибка' },
      { kind: 'success', message: hostile[1], title: 'Готово' },
      { kind: 'warning', message: hostile[3], title: 'Внимание' },
      { kind: 'loud', message: hostile[4], title: '' },
      // The main window sends its language; the message comes already in it.
      { kind: 'error', message: 'Failed to save', title: 'Error', language: 'en' },
      { kind: 'success', message: hostile[2], title: 'Done', language: 'en' },
    ];
    for (const c of cases) {
      // The page's event stream opens on its own time: send until it shows.
      await waitFor(async () => {
        await harness.call('plugin:event|emit', { event: 'os-toast', payload: { message: c.message, kind: c.kind, theme: { dataTheme: 'dark' }, dark: true, language: c.language } });
        return (await page.textContent('#toast-message')) === c.message;
      }, `the toast ${c.kind}`);
      assert.equal(await page.textContent('#toast-title'), c.title);
      assert.equal(await page.isVisible('#toast-title'), c.title !== '');
      assert.equal(await page.getAttribute('#toast-card', 'data-kind'), c.kind === 'loud' ? 'info' : c.kind);
    }
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await harness.screenshot(page, 'toast-page');
    await harness.expectClean();
    await page.close();
  });
});

describe('the side panel', () => {
  it('shows the tab and takes the look that the main window sends, keeping its own classes', async () => {
    const page = await harness.open('side');
    const snapshot = { htmlClass: 'dark', dataTheme: 'dark', htmlStyle: '--accent-color: #ff5a36', bodyClass: 'sharp-corners' };
    await waitFor(async () => {
      await harness.call('plugin:event|emit', { event: 'launcher-theme', payload: snapshot });
      return page.evaluate(() => document.documentElement.classList.contains('dark'));
    }, 'the look');
    assert.deepEqual(await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      style: document.documentElement.getAttribute('style'),
      body: document.body.className,
    })), { theme: 'dark', style: '--accent-color: #ff5a36', body: 'sharp-corners panel-side' });
    const tabs = [['friends', 'Друзья'], ['', 'Друзья'], ['config', 'Конфигурация']];
    for (const [index, [tab, title]] of tabs.entries()) {
      await harness.call('plugin:event|emit', { event: 'side-tab', payload: tab });
      // Events arrive in order: once the look sent after the tab shows, the tab was handled.
      await harness.call('plugin:event|emit', { event: 'launcher-theme', payload: { ...snapshot, htmlClass: `dark mark-${index}` } });
      await waitFor(() => page.evaluate((mark) => document.documentElement.classList.contains(mark), `mark-${index}`), 'the mark');
      assert.equal(await page.textContent('#drawer-title'), title, `the tab ${tab || 'kept'}`);
    }
    await harness.expectClean();
    await page.close();
  });
});

describe('names and labels', () => {
  const rules = ['button-name', 'link-name', 'label', 'image-alt', 'input-button-name', 'aria-valid-attr-value',
    'aria-required-attr', 'aria-tooltip-name', 'document-title', 'html-has-lang'];
  for (const role of ['main', 'side', 'toast']) {
    it(`every control of the ${role} page has a name`, async () => {
      const page = await harness.open(role);
      if (role === 'main') {
        for (const id of ['lang-btn', 'header-bell']) {
          await page.click(`#${id}`);
          const results = await new AxeBuilder({ page }).withRules(rules).analyze();
          assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), [], id);
        }
      }
      const results = await new AxeBuilder({ page }).withRules(rules).analyze();
      assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
      await page.close();
    });
  }
});

// Last: the launcher starts again.
describe('a restart', () => {
  it('keeps the port and the browser profile, and the page starts again on it', async () => {
    const page = await harness.open('main');
    await page.evaluate(() => localStorage.setItem('orv.statsOpen', '1'));
    const port = harness.address.port;
    await harness.restartLauncher();
    assert.equal(harness.address.port, port);
    harness.calls = [];
    const again = await harness.open('main');
    assert.equal(await again.getAttribute('#home-stats', 'data-open'), '1');
    assert.ok(harness.callsOf('main').some((call) => call.cmd === 'read_client'));
    await harness.expectClean();
    await page.close();
    await again.close();
  });
});
