// The page-test harness: the real headless launcher in temporary folders (a sandbox data and
// game folder whose cstrike.exe records each start, a recording xdg-open on PATH, the site
// origins on a loopback peer, site_peer.mjs, the game and master servers on loopback peers),
// one Chromium profile holding the main, side and toast pages, and every bridge call recorded
// in order. A test can give a call the answer it wants, or make a real command fail or hold it
// until the test lets it go. Needs ORVANIX_BIN (the launcher),
// ORVANIX_SERVER_PEERS (the peers program) and Debian's chromium on PATH; without them it fails
// rather than passing untested.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  accessSync, chmodSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startSitePeer } from './site_peer.mjs';

export const DEADLINE_MS = 15000;
// The build's own master server: the page must ask for it and no other.
export const BUILT_IN_MASTER = process.env.ORVANIX_MASTER_SERVER ?? '127.0.0.1:27010';
const here = path.dirname(fileURLToPath(import.meta.url));
export const hostile = JSON.parse(readFileSync(path.join(here, 'fixtures', 'hostile.json'), 'utf8')).texts;
// Where the suite's screenshots go (looked at, never compared).
const artefacts = process.env.ORVANIX_PAGE_ARTEFACTS ?? path.join(tmpdir(), 'orvanix-page-artefacts');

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

function writeExecutable(file, text) {
  writeFileSync(file, text);
  chmodSync(file, 0o755);
}

// The player's identity in the game folder's config: a nick that is markup, and a privilege
// password.
export const GAME_NICK = '<img src=x onerror=__sentinel=1>';
export const GAME_PASSWORD = 'page-pw';

// A game folder that preparing and launching accept.
function makeGameFolder(game) {
  mkdirSync(path.join(game, 'cstrike'), { recursive: true });
  writeExecutable(path.join(game, 'cstrike.exe'),
    '#!/bin/sh\n# Records each start: its arguments on one line.\nprintf \'%s\\n\' "$*" >> "$(dirname "$0")/launches.txt"\n');
  writeFileSync(path.join(game, 'cstrike', 'config.cfg'),
    `name "${GAME_NICK}"\nsetinfo "_pw" "${GAME_PASSWORD}"\nexec userconfig.cfg\n`);
  writeFileSync(path.join(game, 'velmora_engine_mini.dll'), 'engine library stand-in\n');
}

// The game servers the master peers list: the hostile names first, then plain ones on a few
// maps, answering after a few delays; the third never answers.
const SERVER_NAMES = [...hostile, ...Array.from({ length: 18 }, (_, index) => `Loopback ${index + 1}`)];
const MAPS = ['de_dust2', 'de_inferno', 'cs_office', 'de_nuke'];
const DELAYS_MS = [10, 60, 110, 200];
export const PEER_SERVERS = SERVER_NAMES.map((name, index) => ({
  name, map: MAPS[index % MAPS.length], players: index % 9, maxPlayers: 32, delayMs: DELAYS_MS[index % DELAYS_MS.length],
}));
PEER_SERVERS.splice(2, 0, { silent: true });

// The loopback game and master servers (tests/peers/server_peers_main.cpp). Masters: every
// game server above; one that never answers; one with an empty list.
export async function startServerPeers(config = { servers: PEER_SERVERS, masters: [{ list: 'servers' }, { silent: true }, { count: 0 }] }) {
  const binary = process.env.ORVANIX_SERVER_PEERS;
  assert.ok(binary, 'ORVANIX_SERVER_PEERS names the peers program');
  const program = spawn(binary, [JSON.stringify(config)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the peers program printed nothing in time')), DEADLINE_MS);
    createInterface({ input: program.stdout }).once('line', (text) => {
      clearTimeout(timer);
      resolve(text);
    });
    program.once('exit', (code) => reject(new Error(`the peers program ended with ${code}`)));
  });
  const { servers, masters } = JSON.parse(line);
  return {
    servers,
    masters,
    stop: () => new Promise((resolve) => {
      if (program.exitCode !== null) return resolve();
      program.once('exit', resolve);
      program.kill('SIGTERM');
    }),
  };
}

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

// Resolves when `condition` holds, polling on the event loop; fails at the deadline.
export async function waitFor(condition, what, deadline = DEADLINE_MS) {
  const end = Date.now() + deadline;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// For `open`'s init: every command the page sends, in the order it sends them, seen inside
// the page itself (window.__sent: cmd, args, and answered once its answer is in).
export function recordSent() {
  window.__sent = [];
  const send = window.fetch;
  window.fetch = (input, init) => {
    const url = String(input);
    if (!url.startsWith('/ipc/')) return send(input, init);
    const call = { cmd: decodeURIComponent(url.slice(5)), args: JSON.parse(init?.body ?? 'null'), answered: false };
    window.__sent.push(call);
    return send(input, init).then((response) => {
      response.clone().text().then(() => { call.answered = true; });
      return response;
    });
  };
}
export class Harness {
  // sandbox: a sandbox data and game folder (else the user's folders, with no game folder);
  // peers: the peers program's servers and masters, when not the usual ones.
  constructor({ sandbox = true, peers } = {}) {
    this.sandbox = sandbox;
    this.peersConfig = peers;
    this.calls = [];
    this.answers = new Map();  // command -> the answer the test gives in its place
    this.failures = new Map();  // command -> error text for the real one
    this.holds = new Map();  // command -> promise the real call waits for
    this.roles = new WeakMap();
    this.pages = [];
    // Masters the page asked for other than the built-in one.
    this.foreignMasters = [];
  }

  async start() {
    const binary = process.env.ORVANIX_BIN;
    assert.ok(binary, 'ORVANIX_BIN names the launcher');
    this.folder = mkdtempSync(path.join(tmpdir(), 'orvanix-page-'));
    this.game = path.join(this.folder, 'game');
    this.data = path.join(this.folder, 'data');
    makeGameFolder(this.game);
    mkdirSync(this.data);
    const bin = path.join(this.folder, 'bin');
    mkdirSync(bin);
    this.opened = path.join(this.folder, 'opened.txt');
    writeExecutable(path.join(bin, 'xdg-open'),
      `#!/bin/sh\n# Records what the launcher asked the desktop to open.\nprintf '%s\\n' "$*" >> '${this.opened}'\n`);
    // The site rule wants port 8000 for a local site: a namespace of its own keeps it free.
    assert.equal(process.env.ORVANIX_PAGE_NETNS, '1', 'page tests run through in-netns.sh');
    this.site = await startSitePeer(8000);
    this.fixtureRouteCount = this.site.routes.length;
    const origin = `http://localhost:${this.site.port}`;
    this.env = {
      PATH: `${bin}:${process.env.PATH}`,
      HOME: this.folder,
      XDG_DATA_HOME: path.join(this.folder, 'xdg-data'),
      XDG_CONFIG_HOME: path.join(this.folder, 'xdg-config'),
      XDG_CACHE_HOME: path.join(this.folder, 'xdg-cache'),
      LANG: 'ru_RU.UTF-8',
      ORVANIX_ORIGIN: origin,
      ORVANIX_BUILTIN_ORIGIN: origin,
      ORVANIX_UPDATE_ORIGIN: origin,
    };
    this.peers = await startServerPeers(this.peersConfig);
    // master_servers goes to this peer in place of the built-in master.
    this.master = this.peers.masters[0];
    await this.startLauncher(0);
    this.browser = await chromium.launchPersistentContext(path.join(this.folder, 'chromium'), {
      executablePath: findOnPath('chromium'),
      headless: true,
      viewport: { width: 1280, height: 760 },
      args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    await this.browser.addInitScript(() => {
      window.__policyRefusals = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        window.__policyRefusals.push(`${event.effectiveDirective} ${event.blockedURI}`);
      });
    });
    await this.browser.route(/\/ipc\/(?!events)/, (route) => this.answer(route));
    return this;
  }

  async startLauncher(port) {
    const args = ['--headless', `--port=${port}`];
    if (this.sandbox) args.push(`--data-dir=${this.data}`, `--game=${this.game}`);
    this.stderr = '';
    this.launcher = spawn(process.env.ORVANIX_BIN, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.launcher.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.address = new URL(await readAddress(this.launcher));
    this.key = this.address.hash.slice('#key='.length);
  }

  // The launcher ends and starts again on the same port and folders; the browser profile stays.
  async restartLauncher() {
    const port = Number(this.address.port);
    await this.stopLauncher();
    await this.startLauncher(port);
  }

  async stopLauncher() {
    if (!this.launcher || this.launcher.exitCode !== null) return;
    const ended = new Promise((resolve) => this.launcher.once('exit', (code) => resolve(code)));
    this.launcher.kill('SIGTERM');
    assert.equal(await ended, 0, `SIGTERM ends the headless host with 0; its stderr: ${this.stderr}`);
  }

  async close() {
    await this.browser?.close();
    await this.stopLauncher();
    this.site?.server.close();
    await this.peers?.stop();
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }

  async answer(route) {
    const request = route.request();
    const cmd = decodeURIComponent(new URL(request.url()).pathname.slice('/ipc/'.length));
    const body = request.postData();
    const page = request.frame()?.page();
    this.calls.push({ page: (page && this.roles.get(page)) ?? 'other', cmd, args: body ? JSON.parse(body) : null });
    const json = (status, value) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(value) });
    // A held call waits whoever answers it: the real command, a given answer or a failure.
    if (this.holds.has(cmd)) await this.holds.get(cmd);
    if (this.failures.has(cmd)) return json(400, this.failures.get(cmd));
    if (this.answers.has(cmd)) return json(200, this.answers.get(cmd));
    if (cmd === 'master_servers') {
      const args = JSON.parse(body);
      if (args.master !== BUILT_IN_MASTER) {
        this.foreignMasters.push(args.master);
        return json(400, `the page asked the master ${args.master}`);
      }
      return route.continue({ postData: JSON.stringify({ ...args, master: this.master }) }).catch(() => {});
    }
    return route.continue().catch(() => {});
  }

  // The site's answers of a test, in front of the fixture's (replacing the last test's own).
  siteAnswers(routes) {
    const own = this.site.routes;
    own.splice(0, own.length - this.fixtureRouteCount, ...routes);
  }

  // The real command answers this error text instead.
  fail(cmd, text) {
    this.failures.set(cmd, text);
  }

  // The command's answer waits until the returned function is called.
  hold(cmd) {
    let release;
    this.holds.set(cmd, new Promise((resolve) => { release = resolve; }));
    return () => {
      this.holds.delete(cmd);
      release();
    };
  }

  // A call straight to the launcher, past the browser and the answers a test gives.
  async call(cmd, args = {}) {
    const response = await fetch(new URL('/ipc/' + encodeURIComponent(cmd), this.address), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Orvanix-Key': this.key },
      body: JSON.stringify(args),
    });
    const value = JSON.parse(await response.text());
    if (response.status !== 200) throw new Error(value);
    return value;
  }

  callsOf(role) {
    return this.calls.filter((call) => call.page === role);
  }

  // role: "main", "side" or "toast"; with `clock` the page's timers run on Playwright's clock,
  // which the test may pause and move on.
  // `init` ([function, argument]) runs in the page before any of its scripts.
  async open(role, { tab, waitForBoot = true, clock = false, init = null } = {}) {
    const page = await this.browser.newPage();
    if (clock) await page.clock.install();
    if (init) await page.addInitScript(...init);
    this.roles.set(page, role);
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    this.pages.push(page);
    const address = new URL(this.address);
    if (role === 'toast') address.pathname = '/toast.html';
    if (role === 'side') address.search = `?panel=side&tab=${tab ?? 'config'}`;
    await page.goto(address.href);
    if (waitForBoot && role !== 'toast') await page.waitForSelector('html[data-boot="ready"]', { timeout: DEADLINE_MS });
    return page;
  }

  // No policy refusal, page error or sentinel in any open page, and no master but the built-in.
  async expectClean() {
    assert.deepEqual(this.foreignMasters, [], 'masters other than the built-in one');
    for (const page of this.pages) {
      if (page.isClosed()) continue;
      const seen = await page.evaluate(() => ({ refusals: window.__policyRefusals, sentinel: window.__sentinel ?? null }));
      assert.deepEqual(seen, { refusals: [], sentinel: null }, `${this.roles.get(page)} page`);
      assert.deepEqual(page.errors, [], `${this.roles.get(page)} page errors`);
    }
  }

  async screenshot(page, name) {
    mkdirSync(artefacts, { recursive: true });
    await page.screenshot({ path: path.join(artefacts, `${name}.png`) });
  }

  // Presses a control of the markup as its click does, shown or not (a closed popover's entries too).
  async press(page, selector) {
    await page.$eval(selector, (control) => control.click());
  }

  // The language as the player picks it in the header's popover (the main window's). The choice
  // asks for the catalog's first page again: its repaint is the last thing the choice changes.
  async chooseLanguage(page, language) {
    const repainted = page.evaluate(() => new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        observer.disconnect();
        resolve();
      }).observe(document.getElementById('mods-grid'), { childList: true, subtree: true });
    }));
    await this.press(page, `#lang-popover [data-lang-choice="${language}"]`);
    await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
    await repainted;
  }

  // Whether a click at the control's centre reaches it where it stands now, unscrolled: its centre
  // lies in the view and no other element covers it.
  reachable(page, selector) {
    return page.$eval(selector, (control) => {
      const box = control.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      if (box.width === 0 || x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return false;
      const top = document.elementFromPoint(x, y);
      return top !== null && (top === control || control.contains(top));
    });
  }

  // The page as it is, light and dark, in Russian and in English; then light and Russian again.
  async screenshotLooks(page, name) {
    const base = (isDark) => {
      document.documentElement.classList.toggle('dark', isDark);
      document.documentElement.setAttribute('data-theme', isDark ? 'dark' : 'light');
    };
    for (const dark of [false, true]) {
      for (const language of ['ru', 'en']) {
        await page.evaluate(base, dark);
        await this.chooseLanguage(page, language);
        await this.screenshot(page, `${name}-${dark ? 'dark' : 'light'}-${language}`);
      }
    }
    await page.evaluate(base, false);
    await this.chooseLanguage(page, 'ru');
  }

  launches() {
    const file = path.join(this.game, 'launches.txt');
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  openedAddresses() {
    return existsSync(this.opened) ? readFileSync(this.opened, 'utf8').split('\n').filter(Boolean) : [];
  }
}
