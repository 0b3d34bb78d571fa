// The front end's figures: the built page's sizes, raw and after Brotli, the Brotli ones against
// their Brotli budgets;
// the bytes the browser takes in before the page shows (`data-boot`); the median time to
// `data-boot` (with nothing stored, and with a stored theme and accent) and to the first
// contentful paint in Chromium against the headless host; the median time to the main page's
// first answered call in WebKitGTK on a virtual display; and the bridge's round trip, p50 and p99. Prints figures and never fails; a part that cannot run here
// says so.
//
//   node bench/frontend/frontend_bench.mjs [BUILD] [RUNS]     (default build, 9 runs)
//
// The sizes are read from BUILD/frontend-dist; the launcher is BUILD/orvanix (a build with the
// test hooks, for the WebKitGTK figure).
import { spawn } from 'node:child_process';
import { accessSync, constants as fsConstants, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', '..', 'tests', 'page', 'package.json'));
const { chromium } = require('playwright-core');

const DEADLINE_MS = 30000;
const [build = 'build', runsText = '9'] = process.argv.slice(2);
const runs = Math.max(1, Number.parseInt(runsText, 10) || 9);
const launcher = path.resolve(build, 'orvanix');
const KIB = 1024;
// After Brotli: the main script and the main sheet.
const BUDGETS = { js: 100 * KIB, css: 50 * KIB };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const kib = (bytes) => `${(bytes / KIB).toFixed(1)} KiB`;

function findOnPath(program) {
  for (const folder of (process.env.PATH ?? '').split(':')) {
    try {
      accessSync(path.join(folder, program), fsConstants.X_OK);
      return path.join(folder, program);
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${program} is not on PATH`);
}

function brotliSize(file) {
  return brotliCompressSync(readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

// Both figures of every file; the budgets are Brotli sizes, so only the Brotli figure is held
// against them.
function printSizes() {
  const dist = path.resolve(build, 'frontend-dist');
  const assets = path.join(dist, 'assets');
  const files = readdirSync(assets).filter((name) => /\.(js|css)$/.test(name));
  console.log('sizes: raw, and after Brotli 11 against the Brotli budget of the main page\'s own files');
  console.log(`  ${'file'.padEnd(32)} ${'raw'.padStart(11)} ${'Brotli'.padStart(11)} ${'budget'.padStart(11)}`);
  const line = (name, raw, compressed, budget) => {
    const verdict = budget === null ? '' : ` ${kib(budget).padStart(11)} ${compressed > budget ? 'OVER' : 'within'}`;
    console.log(`  ${name.padEnd(32)} ${kib(raw).padStart(11)} ${kib(compressed).padStart(11)}${verdict}`);
  };
  // The main page's script comes in pieces (main-HASH-0.js, -1.js, ...), held against the budget
  // together; the sheet is style-HASH.css.
  const mainScript = { raw: 0, compressed: 0 };
  for (const name of files.sort()) {
    const file = path.join(assets, name);
    const raw = statSync(file).size;
    const compressed = brotliSize(file);
    const isMainScript = name.startsWith('main-') && name.endsWith('.js');
    if (isMainScript) {
      mainScript.raw += raw;
      mainScript.compressed += compressed;
    }
    line(name, raw, compressed, name.startsWith('style-') && name.endsWith('.css') ? BUDGETS.css : null);
  }
  line('main script, all pieces', mainScript.raw, mainScript.compressed, BUDGETS.js);
}

function startHeadless(folder) {
  const child = spawn(launcher, ['--headless', '--port=0'], {
    env: { PATH: process.env.PATH, HOME: folder, XDG_DATA_HOME: path.join(folder, 'data'),
      XDG_CONFIG_HOME: path.join(folder, 'config'), XDG_CACHE_HOME: path.join(folder, 'cache'), LANG: 'ru_RU.UTF-8' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address line')), DEADLINE_MS);
    createInterface({ input: child.stdout }).once('line', (line) => { clearTimeout(timer); resolve(line); });
    child.once('exit', (code) => reject(new Error(`the launcher ended with ${code}`)));
  });
  return { child, address };
}

async function measureChromium() {
  const folder = mkdtempSync(path.join(tmpdir(), 'orvanix-bench-'));
  const { child, address } = startHeadless(folder);
  let browser;
  try {
    const url = await address;
    browser = await chromium.launch({ executablePath: findOnPath('chromium'), headless: true, args: ['--disable-gpu'] });
    // Each start as the player has it: nothing stored, and a stored theme with an accent.
    const starts = [['nothing stored', {}], ['theme and accent stored', { 'orv.stylePreset': 'dragon', 'orv.styleAccent': '#3fa34d' }]];
    for (const [what, stored] of starts) {
      const boot = [];
      const paint = [];
      let bytesBeforeBoot = 0;
      for (let run = 0; run < runs; run += 1) {
        const context = await browser.newContext();
        await context.addInitScript((entries) => {
          for (const [name, value] of Object.entries(entries)) window.localStorage.setItem(name, value);
        }, stored);
        const page = await context.newPage();
        await page.goto(url);
        await page.waitForSelector('html[data-boot="ready"]', { timeout: DEADLINE_MS });
        const figures = await page.evaluate(() => {
          const mark = performance.getEntriesByName('data-boot')[0].startTime;
          const fcp = performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN;
          const navigation = performance.getEntriesByType('navigation')[0];
          const early = performance.getEntriesByType('resource').filter((entry) => entry.responseEnd <= mark);
          const bytes = early.reduce((sum, entry) => sum + entry.decodedBodySize, navigation.decodedBodySize);
          return { mark, fcp, bytes };
        });
        boot.push(figures.mark);
        paint.push(figures.fcp);
        bytesBeforeBoot = figures.bytes;
        await context.close();
      }
      console.log(`${what}: bytes before data-boot: ${kib(bytesBeforeBoot)} (decoded)`);
      console.log(`${what}: Chromium, ${runs} loads: data-boot median ${median(boot).toFixed(1)} ms, first contentful paint median ${median(paint).toFixed(1)} ms`);
    }

    const context = await browser.newContext();
    const page = await context.newPage();
    const key = new URL(url).hash.slice('#key='.length);
    await page.goto(url);
    await page.waitForSelector('html[data-boot="ready"]', { timeout: DEADLINE_MS });
    const trips = await page.evaluate(async (invokeKey) => {
      const times = [];
      for (let i = 0; i < 500; i += 1) {
        const started = performance.now();
        await fetch('/ipc/core_status', { method: 'POST', headers: { 'X-Orvanix-Key': invokeKey }, body: '{}' }).then((r) => r.text());
        times.push(performance.now() - started);
      }
      return times;
    }, key);
    console.log(`bridge round trip (core_status, 500 calls, headless host): p50 ${percentile(trips, 0.5).toFixed(2)} ms, p99 ${percentile(trips, 0.99).toFixed(2)} ms`);
    await measureCatalog(browser, url);
  } catch (error) {
    console.log(`Chromium figures not measured: ${error.message}`);
  } finally {
    await browser?.close();
    child.kill('SIGTERM');
    rmSync(folder, { recursive: true, force: true });
  }
}

// The catalog's answers as the site gives them: 20 items with three pictures each, new addresses
// at each load so that no picture comes from the browser's cache.
const PICTURE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const SITE = 'http://localhost:8000';
let catalogLoads = 0;
function catalogAnswer(requestPath) {
  if (requestPath.startsWith('/api/v1/catalog/taxons')) {
    return { data: [{ code: 'weapon-models', name: 'Оружие', count: 20, children: [{ code: 'ak', name: 'AK-47' }] }] };
  }
  catalogLoads += 1;
  const data = Array.from({ length: 20 }, (_, index) => ({
    id: index + 1, public_id: `01HZX${String(index + 1).padStart(21, '0')}`, title: `Мод ${index + 1}`, taxon: 'Оружие',
    size: 40960 + index, downloads: index, sha256: 'ab'.repeat(32), file: '/files/mod.zip',
    description: `<p>Описание&nbsp;мода <b>${index + 1}</b></p>`,
    images: [1, 2, 3].map((picture) => `${SITE}/pictures/${catalogLoads}/${index + 1}-${picture}.png`),
  }));
  return { data, meta: { current_page: 1, last_page: 12, total: 230 } };
}

async function measureCatalog(browser, url) {
  const context = await browser.newContext();
  await context.route(/\/ipc\/public_call$/, (route) => {
    const requestPath = JSON.parse(route.request().postData()).path;
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(catalogAnswer(requestPath)) });
  });
  await context.route(`${SITE}/pictures/**`, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PICTURE }));
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('html[data-boot="ready"]', { timeout: DEADLINE_MS });
  // This bare launcher has no client, which locks the navigation: the catalog is timed all the same.
  await page.$eval('[data-main-nav="mods"]', (button) => {
    button.disabled = false;
    button.click();
  });
  const grid = [];
  const pictures = [];
  const detail = [];
  for (let run = 0; run < runs; run += 1) {
    const figures = await page.evaluate(async () => {
      const grid = document.getElementById('mods-grid');
      const repainted = new Promise((resolve) => {
        new MutationObserver((_, observer) => {
          if (!grid.querySelector('.mods-card')) return;
          observer.disconnect();
          resolve();
        }).observe(grid, { childList: true });
      });
      const started = performance.now();
      document.getElementById('mods-refresh').click();
      await repainted;
      const painted = performance.now() - started;
      // Pictures load lazily: the ones in view are what the player waits for.
      const images = [...document.querySelectorAll('#mods-grid img')]
        .filter((image) => image.getBoundingClientRect().top < window.innerHeight);
      await Promise.all(images.map((image) => (image.complete ? null : new Promise((resolve) => {
        image.addEventListener('load', resolve, { once: true });
        image.addEventListener('error', resolve, { once: true });
      }))));
      const loaded = performance.now() - started;
      const selections = [];
      for (const card of document.querySelectorAll('#mods-grid .mods-card')) {
        const before = performance.now();
        card.click();
        selections.push(performance.now() - before);
      }
      return { painted, loaded, selections, cards: document.querySelectorAll('#mods-grid .mods-card').length };
    });
    if (figures.cards !== 20) throw new Error(`the grid shows ${figures.cards} cards`);
    grid.push(figures.painted);
    pictures.push(figures.loaded);
    detail.push(...figures.selections);
  }
  console.log(`mods catalog, 20 items with pictures, ${runs} forced loads: grid and detail painted median ${median(grid).toFixed(1)} ms, `
    + `pictures in view loaded median ${median(pictures).toFixed(1)} ms; a card's detail p50 ${percentile(detail, 0.5).toFixed(2)} ms, `
    + `p99 ${percentile(detail, 0.99).toFixed(2)} ms`);
  await context.close();
}

// From the process's start to the trace's first answered call of the main page.
function desktopFirstAnswer() {
  const folder = mkdtempSync(path.join(tmpdir(), 'orvanix-bench-'));
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn('xvfb-run', ['-a', 'dbus-run-session', '--', launcher], {
      env: { PATH: process.env.PATH, HOME: folder, XDG_DATA_HOME: path.join(folder, 'data'),
        XDG_CONFIG_HOME: path.join(folder, 'config'), XDG_CACHE_HOME: path.join(folder, 'cache'),
        NO_AT_BRIDGE: '1', ORVANIX_TRACE_ANSWERS: '1' },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    const timer = setTimeout(() => finish(new Error('no answered call')), DEADLINE_MS);
    const finish = (outcome) => {
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* ended */ }
      child.once('exit', () => rmSync(folder, { recursive: true, force: true }));
      if (outcome instanceof Error) reject(outcome);
      else resolve(outcome);
    };
    createInterface({ input: child.stderr }).on('line', (line) => {
      if (/^orvanix: answered \S+ for main$/.test(line)) finish(performance.now() - started);
    });
  });
}

async function measureWebKit() {
  try {
    const times = [];
    for (let run = 0; run < Math.min(runs, 5); run += 1) times.push(await desktopFirstAnswer());
    console.log(`WebKitGTK, ${times.length} starts under xvfb-run: first answered call median ${median(times).toFixed(0)} ms`);
  } catch (error) {
    console.log(`WebKitGTK figure not measured: ${error.message}`);
  }
}

printSizes();
await measureChromium();
await measureWebKit();
