// The launcher's own page in Chromium against the headless host: it loads under its policy,
// its first bridge call is answered, a keyless call is refused, and an event the launcher sends
// reaches it. Needs ORVANIX_BIN (the launcher) and Debian's chromium on PATH; without either it
// fails rather than passing untested.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const DEADLINE_MS = 15000;

function findOnPath(program) {
  for (const folder of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(folder, program);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${program} is not on PATH`);
}

// The one address line, or a failure when the launcher ends or stays silent.
function readAddress(launcher) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address line in time')), DEADLINE_MS);
    createInterface({ input: launcher.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    launcher.once('exit', (code) => reject(new Error(`the launcher ended with ${code}`)));
  });
}

let folder;
let launcher;
let launcherStderr = '';
let address;
let browser;
let page;

before(async () => {
  const binary = process.env.ORVANIX_BIN;
  assert.ok(binary, 'ORVANIX_BIN names the launcher');
  folder = mkdtempSync(path.join(tmpdir(), 'orvanix-page-'));
  launcher = spawn(binary, ['--headless', '--port=0'], {
    env: {
      PATH: process.env.PATH,
      HOME: folder,
      XDG_DATA_HOME: path.join(folder, 'data'),
      XDG_CONFIG_HOME: path.join(folder, 'config'),
      XDG_CACHE_HOME: path.join(folder, 'cache'),
      LANG: 'ru_RU.UTF-8',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  launcher.stderr.on('data', (chunk) => { launcherStderr += chunk; });
  address = new URL(await readAddress(launcher));
  browser = await chromium.launchPersistentContext(path.join(folder, 'chromium'), {
    executablePath: findOnPath('chromium'),
    headless: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  // Before the page's own scripts: every refusal of the policy is recorded.
  await browser.addInitScript(() => {
    window.__policyRefusals = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyRefusals.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  page = browser.pages()[0] ?? await browser.newPage();
});

after(async () => {
  await browser?.close();
  if (launcher && launcher.exitCode === null) {
    const ended = new Promise((resolve) => launcher.once('exit', (code, signal) => resolve({ code, signal })));
    launcher.kill('SIGTERM');
    const { code } = await ended;
    assert.equal(code, 0, `SIGTERM ends the headless host with 0; its stderr: ${launcherStderr}`);
  }
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('the address line names the loopback page with a 64-digit key', () => {
  assert.equal(address.hostname, '127.0.0.1');
  assert.equal(address.pathname, '/index.html');
  assert.match(address.hash, /^#key=[0-9a-f]{64}$/);
});

test('the page loads under its policy and shows the answer of core_status', async () => {
  const response = await page.goto(address.href);
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /(^|; )script-src 'self'(;|$)/);
  assert.match(policy, /(^|; )object-src 'none'(;|$)/);
  await page.waitForFunction(
    () => document.getElementById('core-status')?.textContent.startsWith('Версия '),
    null, { timeout: DEADLINE_MS });
  const status = await page.textContent('#core-status');
  assert.ok(status.includes(path.join(folder, 'data', 'Orvanix')), status);
  assert.deepEqual(await page.evaluate(() => window.__policyRefusals), []);
  // The key is taken out of the visible address.
  assert.equal(new URL(page.url()).hash, '');
});

test('the policy refuses an inline script', async () => {
  const ran = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    await new Promise((resolve) => setTimeout(resolve, 0));
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
  assert.ok((await page.evaluate(() => window.__policyRefusals)).some((refusal) => refusal.startsWith('script-src')));
});

test('a call without the key, or with another, gets 403', async () => {
  const statuses = await page.evaluate(async () => {
    const post = (headers) => fetch('/ipc/core_status', { method: 'POST', headers, body: '{}' })
      .then((response) => response.status);
    return [await post({}), await post({ 'X-Orvanix-Key': '0'.repeat(64) })];
  });
  assert.deepEqual(statuses, [403, 403]);
});

test('an event the launcher sends reaches the page', async () => {
  const key = address.hash.slice('#key='.length);
  const deadline = Date.now() + DEADLINE_MS;
  // The page's event stream opens on its own time: send until the page shows the event.
  for (;;) {
    const sent = await fetch(new URL('/ipc/' + encodeURIComponent('plugin:event|emit'), address), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Orvanix-Key': key },
      body: JSON.stringify({ event: 'tray-launch-game', payload: null }),
    });
    assert.equal(sent.status, 200);
    const shown = await page.waitForFunction(
      () => document.getElementById('last-event')?.textContent === 'tray-launch-game',
      null, { timeout: 500 }).then(() => true, () => false);
    if (shown) break;
    assert.ok(Date.now() < deadline, 'the event did not reach the page in time');
  }
});
