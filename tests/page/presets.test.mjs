// The preset edition on the page: the start-up's preset step before the preferences, the locks
// while the client is missing or the preset is being installed, the retry after a failed run, the
// task bar painted from the host's events, the preset's look under the user's own choices (kept
// over a restart, "Сбросить" back to the preset's), its wallpapers, the switch back to the classic
// version, and the hidden style-preset list. The preset's look and wallpapers come from the real
// preset_state and preset_wallpaper over a sandbox store that holds an applied preset, which the
// real switch takes off; the bootstrap's answer is the test's own.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const LOCKED = ['#launch-game-btn', '#reload-game-settings', '[data-main-nav="settings"]', '[data-main-nav="mods"]'];
const CLIENT_LOCK = 'Доступно после загрузки клиента';

const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const journal = (page) => page.$$eval('#activity-log li span', (lines) => lines.map((line) => line.textContent));
const bar = (page) => page.evaluate(() => ({
  running: document.getElementById('loading-bar-container').classList.contains('task-running'),
  label: document.getElementById('loading-status-text').textContent,
}));
const task = (harness, label, percent) => harness.call('plugin:event|emit', { event: 'launcher-task', payload: { label, percent } });
const names = (calls) => calls.map((call) => call.cmd);
// The server browser and the notices call alongside; these are the calls of the presets and the reload.
const ALONGSIDE = new Set(['avatar_png', 'public_call', 'servers', 'list_game_history', 'master_servers', 'probe_server_info']);
const ownCalls = (calls) => calls.filter((call) => !call.cmd.startsWith('plugin:') && !ALONGSIDE.has(call.cmd));
// Every text the task bar's label showed from now on.
const watchLabels = (page) => page.evaluate(() => {
  window.__labels = [];
  const label = document.getElementById('loading-status-text');
  new MutationObserver(() => window.__labels.push(label.textContent)).observe(label, { childList: true, characterData: true, subtree: true });
});
async function clickInPopover(page, selector) {
  if (!(await page.isVisible('#style-popover'))) await page.click('#style-btn');
  await page.click(`#style-popover ${selector}`);
}

// Each locked control: disabled, marked, and its tooltip.
const locks = (page) => page.evaluate((selectors) => selectors.map((selector) => {
  const control = document.querySelector(selector);
  return { disabled: control.disabled, marked: Boolean(control.querySelector('.preset-lock-mark')), tooltip: control.dataset.tooltip ?? null };
}), LOCKED);
const locked = (tooltip) => LOCKED.map(() => ({ disabled: true, marked: true, tooltip }));
const OWN_TOOLTIPS = [null, 'Обновить настройки игры', null, null];
const unlocked = OWN_TOOLTIPS.map((tooltip) => ({ disabled: false, marked: false, tooltip }));

const button = (page, id) => page.$eval(`#${id}`, (element) => ({
  shown: !element.classList.contains('hidden'), text: element.textContent, tooltip: element.dataset.tooltip ?? null, disabled: element.disabled,
}));

function state(fields) {
  return { code: null, pending: false, clientPending: false, theme: null, accent: null, items: [], wallpapers: [false, false], ...fields };
}

// The store's settings as the launcher reads them; a value null removes the setting.
function writeSettings(harness, settings) {
  const folder = mkdtempSync(path.join(harness.folder, 'settings-'));
  const statements = Object.entries(settings).map(([key, value], index) => {
    if (value === null) return `DELETE FROM settings WHERE key = '${key}';`;
    const file = path.join(folder, String(index));
    writeFileSync(file, value);
    return `INSERT OR REPLACE INTO settings (key, value) VALUES ('${key}', CAST(readfile('${file}') AS TEXT));`;
  });
  execFileSync('sqlite3', [path.join(harness.data, 'launcher.db'), '.timeout 5000', statements.join('\n')]);
  rmSync(folder, { recursive: true });
}

function signManifest(harness, manifest) {
  const list = path.join(harness.folder, 'manifests.json');
  writeFileSync(list, JSON.stringify([manifest]));
  return execFileSync('python3', [path.join(here, '..', 'core', 'presets', 'sign_manifests.py'), list], { encoding: 'utf8' }).trim();
}

// An applied preset "neon" in the sandbox store: the "sapphire" theme, an accent, one mandatory
// mod, and a wallpaper for slot 1 only.
const APPLIED_ACCENT = '#3366ff';
function applyPresetInStore(harness) {
  const manifest = {
    schema_version: 1, preset: 'neon', launcher_theme: 'sapphire', accent: APPLIED_ACCENT, items: [],
  };
  writeSettings(harness, { runtime_preset: 'neon', preset_manifest: signManifest(harness, manifest) });
  const folder = path.join(harness.data, 'preset_wallpapers', 'neon');
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'wallpaper-1.webp');
  execFileSync('convert', ['-size', '260x245', 'gradient:#1e3a8a-#38bdf8', `webp:${file}`]);
  return `data:image/webp;base64,${readFileSync(file).toString('base64')}`;
}

const look = (page) => page.evaluate(() => ({
  preset: document.documentElement.dataset.preset,
  dark: document.documentElement.classList.contains('dark'),
  accent: document.body.style.getPropertyValue('--accent-color'),
  wallpaper: document.getElementById('launcher-wallpaper').style.backgroundImage,
  cs2Choice: document.querySelector('#style-popover [data-wallpaper="cs2"]').style.backgroundImage,
  classicChoice: document.querySelector('#style-popover [data-wallpaper="classic"] img').getAttribute('src'),
}));
const stored = (page, key) => page.evaluate((name) => localStorage.getItem(name), key);

describe('the preset step of the start-up', () => {
  const harness = new Harness();
  before(() => harness.start());
  after(async () => {
    await harness.expectClean();
    await harness.close();
  });
  beforeEach(() => {
    harness.calls = [];
    harness.failures.clear();
    for (const cmd of ['preset_state', 'prepare_preset_appearance']) harness.answers.delete(cmd);
    harness.answers.set('bootstrap_preset', state({}));
  });

  it('without a preset still calls the bootstrap, first, and paints no task text and no toast', async () => {
    harness.calls = [];
    const page = await harness.open('main');
    // The server browser's own read of the preferences goes first, alongside.
    const calls = names(ownCalls(harness.callsOf('main'))).toSpliced(1, 1);
    assert.deepEqual(calls.slice(0, 5), ['set_window_corners', 'preset_state', 'prepare_preset_appearance', 'bootstrap_preset', 'read_preferences']);
    assert.deepEqual(await bar(page), { running: false, label: 'Ожидание' });
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(await locks(page), unlocked);
    assert.equal((await button(page, 'preset-retry')).shown, false);
    assert.equal((await button(page, 'preset-to-classic')).shown, false);
    assert.deepEqual(await journal(page), ['Клиент установлен', 'Подготовка клиента']);
    await page.close();
  });

  it('the side panel runs none of it', async () => {
    harness.calls = [];
    const page = await harness.open('side');
    assert.deepEqual(names(harness.callsOf('side')).filter((cmd) => cmd.includes('preset')), []);
    await page.close();
  });

  it('client missing: locked until the run ends; a failed download keeps them with its text and offers the retry', async () => {
    const missing = state({ clientPending: true });
    harness.answers.set('preset_state', missing);
    harness.answers.set('prepare_preset_appearance', missing);
    const failure = 'Не удалось скачать архив клиента';
    harness.fail('bootstrap_preset', failure);
    const release = harness.hold('bootstrap_preset');
    harness.calls = [];
    const page = await harness.open('main', { waitForBoot: false });
    await waitFor(() => harness.callsOf('main').some((call) => call.cmd === 'bootstrap_preset'), 'the held bootstrap');
    assert.deepEqual(await locks(page), locked(CLIENT_LOCK));
    assert.deepEqual(await bar(page), { running: true, label: 'Подготовка загрузки клиента…' });
    // The download's end turns into unpacking, and a late download label does not come back.
    // The page's event stream opens on its own time: send until it shows.
    await waitFor(async () => {
      await task(harness, 'Загрузка клиента… 57%', 57);
      return (await bar(page)).label === 'Загрузка клиента… 57%';
    }, 'the download label');
    await watchLabels(page);
    await harness.call('plugin:event|emit', { event: 'client-bootstrap-progress', payload: [2048, 2048] });
    await task(harness, 'Загрузка клиента… 96%', 96);
    await task(harness, 'Применение пресета', 96);
    await waitFor(async () => (await bar(page)).label === 'Применение пресета', 'the next stage');
    assert.deepEqual(await page.evaluate(() => window.__labels), ['Распаковка клиента…', 'Применение пресета']);
    assert.equal(await page.textContent('#loading-percent'), '(96%)');
    release();
    await page.waitForSelector('html[data-boot="ready"]');
    await page.click('[data-main-nav="stats"]');
    assert.deepEqual(await locks(page), locked(failure));
    assert.deepEqual(await button(page, 'preset-retry'), { shown: true, text: 'Повторить загрузку клиента', tooltip: failure, disabled: false });
    assert.deepEqual(await bar(page), { running: true, label: failure });
    assert.ok((await toasts(page)).includes(failure));
    assert.equal((await journal(page))[0], failure);

    // The retry, now with the client in place: everything unlocks and the launcher reloads.
    harness.failures.delete('bootstrap_preset');
    const mark = harness.callsOf('main').length;
    await page.click('#preset-retry');
    await waitFor(async () => (await toasts(page)).includes('Клиент установлен'), 'the success toast');
    assert.deepEqual(await locks(page), unlocked);
    assert.equal((await button(page, 'preset-retry')).shown, false);
    assert.equal((await bar(page)).running, false);
    const retried = names(ownCalls(harness.callsOf('main').slice(mark)));
    assert.deepEqual(retried.slice(0, 4), ['prepare_preset_appearance', 'bootstrap_preset', 'read_preferences', 'read_client']);
    await page.close();
  });

  it('a pending preset with a client: "Установка пресета…" while it runs, unlocked after; a failed run offers the preset again', async () => {
    const pending = state({ code: 'neon', pending: true });
    harness.answers.set('preset_state', pending);
    harness.answers.set('prepare_preset_appearance', pending);
    harness.answers.set('bootstrap_preset', state({ code: 'neon' }));
    const release = harness.hold('bootstrap_preset');
    const page = await harness.open('main', { waitForBoot: false });
    await waitFor(() => harness.callsOf('main').some((call) => call.cmd === 'bootstrap_preset'), 'the held bootstrap');
    assert.deepEqual(await locks(page), locked('Установка пресета…'));
    assert.deepEqual(await bar(page), { running: true, label: 'Установка пресета neon…' });
    assert.equal((await button(page, 'preset-retry')).disabled, true);
    release();
    await page.waitForSelector('html[data-boot="ready"]');
    assert.deepEqual(await locks(page), unlocked);
    assert.ok((await toasts(page)).includes('Пресет установлен'));
    assert.deepEqual((await journal(page)).slice(0, 3), ['Проверка клиента…', 'Пресет neon установлен', 'Манифест пресета neon получен']);
    assert.equal((await bar(page)).running, false);
    assert.equal((await button(page, 'preset-to-classic')).shown, true);
    await page.close();

    harness.answers.set('bootstrap_preset', state({}));
    harness.fail('bootstrap_preset', 'Закройте CS 1.6 перед установкой пресета.');
    const failed = await harness.open('main');
    assert.deepEqual(await button(failed, 'preset-retry'),
      { shown: true, text: 'Повторить установку пресета', tooltip: 'Закройте CS 1.6 перед установкой пресета.', disabled: false });
    assert.deepEqual(await locks(failed), unlocked, 'the client is there: nothing stays locked');
    // A preset not applied yet keeps no choices of its own: the theme controller acts as always.
    await clickInPopover(failed, '[data-theme-card="cs16"]');
    await waitFor(async () => (await toasts(failed)).includes('Стиль CS 1.6 применён'), 'the theme\'s own toast');
    assert.deepEqual([await stored(failed, 'orv.stylePreset'), await stored(failed, 'orv.presetStyle.neon.theme')], ['cs16', null]);
    await failed.close();
  });

  it('a failed appearance does not stop the bootstrap', async () => {
    harness.fail('prepare_preset_appearance', 'Размер изображения пресета не совпал');
    harness.calls = [];
    const page = await harness.open('main');
    assert.deepEqual(names(harness.callsOf('main')).filter((cmd) => cmd.includes('preset')),
      ['preset_state', 'prepare_preset_appearance', 'preset_state', 'bootstrap_preset']);
    assert.deepEqual(await toasts(page), []);
    await page.close();
  });

  it('fills the hidden style-preset list with the site\'s codes, as text', async () => {
    harness.siteAnswers([{ method: 'GET', path: '/api/v1/presets', status: 200, body: { data: ['neon', hostile[0], 7, ''] } }]);
    const page = await harness.open('main');
    const options = await page.$$eval('#client-style-select option', (all) => all.map((option) => [option.value, option.textContent]));
    assert.deepEqual(options, [['', 'Стандартный'], ['neon', 'neon'], [hostile[0], hostile[0]]]);
    assert.equal(await page.isChecked('#client-skip-models'), true);
    harness.siteAnswers([]);
    await page.close();
  });
});

describe('an applied preset', () => {
  const harness = new Harness();
  let picture;
  let appliedState;
  before(async () => {
    await harness.start();
    picture = applyPresetInStore(harness);
    appliedState = await harness.call('preset_state');
    harness.answers.set('bootstrap_preset', appliedState);
  });
  after(async () => {
    await harness.expectClean();
    await harness.close();
  });
  beforeEach(() => {
    harness.failures.clear();
    harness.answers.delete('preset_wallpaper');
  });

  it('the store holds it as the page expects', () => {
    assert.deepEqual(appliedState, state({ code: 'neon', theme: 'sapphire', accent: APPLIED_ACCENT, wallpapers: [false, true] }));
  });

  it('"sapphire" wears graphite with the preset\'s accent and its slot-1 wallpaper, which the popover shows', async () => {
    harness.calls = [];
    const page = await harness.open('main');
    assert.deepEqual(await look(page), {
      preset: 'graphite', dark: true, accent: APPLIED_ACCENT, wallpaper: `url("${picture}")`, cs2Choice: `url("${picture}")`,
      classicChoice: '/fon_launcher/classic.webp',
    });
    assert.deepEqual(harness.callsOf('main').filter((call) => call.cmd === 'preset_wallpaper').map((call) => call.args),
      [{ slot: 1 }, { slot: 1 }]);
    assert.deepEqual([await stored(page, 'orv.stylePreset'), await stored(page, 'orv.styleAccent')], ['graphite', APPLIED_ACCENT]);
    assert.deepEqual(await toasts(page), []);
    await harness.screenshotLooks(page, 'preset-look-home');
    await page.click('[data-main-nav="stats"]');
    await page.evaluate(() => document.getElementById('preset-to-classic').scrollIntoView());
    await harness.screenshotLooks(page, 'preset-look-stats');
    await page.close();
  });

  it('a wallpaper answer that is no WebP data address is ignored', async () => {
    for (const answer of ['https://example.test/wallpaper.webp', 'data:image/png;base64,iVBORw0KGgo=', `data:image/webp;base64,AAAA") , url("https://example.test/x`]) {
      harness.answers.set('preset_wallpaper', answer);
      const page = await harness.open('main');
      const seen = await look(page);
      assert.deepEqual([seen.wallpaper, seen.cs2Choice], ['url("./cs16-fon.webp")', ''], answer);
      await page.close();
    }
  });

  it('the user\'s theme under the preset: no toast, kept over a restart; "Сбросить" brings the preset\'s look back', async () => {
    const page = await harness.open('main');
    await clickInPopover(page, '[data-theme-card="cs16"]');
    assert.deepEqual(await toasts(page), [], 'no toast for the theme');
    await clickInPopover(page, '[data-accent="#c83d3d"]');
    await clickInPopover(page, '[data-wallpaper="classic"]');
    assert.deepEqual(await toasts(page), ['Обои лаунчера изменены']);
    assert.deepEqual([await stored(page, 'orv.presetStyle.neon.theme'), await stored(page, 'orv.presetStyle.neon.accent'),
      await stored(page, 'orv.presetStyle.neon.wallpaper')], ['cs16', '#c83d3d', 'classic']);
    await page.close();

    await harness.restartLauncher();
    const again = await harness.open('main');
    const seen = await look(again);
    assert.deepEqual([seen.preset, seen.accent, seen.wallpaper], ['cs16', '#c83d3d', 'url("./cs16-fon.webp")']);
    await clickInPopover(again, '#style-reset');
    await waitFor(async () => (await toasts(again)).includes('Стиль пресета восстановлен'), 'the reset toast');
    const reset = await look(again);
    assert.deepEqual([reset.preset, reset.accent, reset.wallpaper], ['graphite', APPLIED_ACCENT, `url("${picture}")`]);
    assert.equal(await stored(again, 'orv.presetStyle.neon.theme'), null);
    await again.close();
  });

  it('the switch asks first, from the keyboard too; "no" sends nothing, a refusal is a toast', async () => {
    const page = await harness.open('main');
    await page.click('[data-main-nav="stats"]');
    const results = await new AxeBuilder({ page }).include('.stats-system-panel').include('header').include('footer')
      .withRules(['button-name', 'aria-allowed-attr', 'nested-interactive']).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    const questions = [];
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      dialog.dismiss();
    });
    const mark = harness.callsOf('main').length;
    await page.focus('#preset-to-classic');
    await page.keyboard.press('Enter');
    await waitFor(() => questions.length === 1, 'the question');
    assert.match(questions[0], /^Перейти на классическую версию\? Моды и обои пресета будут сняты/);
    assert.deepEqual(names(harness.callsOf('main').slice(mark)), []);
    page.removeAllListeners('dialog');
    page.on('dialog', (dialog) => dialog.accept());
    const refusal = 'Закройте CS 1.6 перед переходом на стандартную версию.';
    harness.fail('switch_preset_to_classic', refusal);
    await page.click('#preset-to-classic');
    await waitFor(async () => (await toasts(page)).includes(refusal), 'the refusal');
    assert.equal((await look(page)).preset, 'graphite');
    assert.equal(await page.isEnabled('#preset-to-classic'), true);
    await page.close();
  });

  // Last: the preset is left.
  it('the switch to the classic version drops the preset\'s look for this run and the next', async () => {
    const page = await harness.open('main');
    await page.evaluate(() => localStorage.setItem('orv.presetStyle.neon.theme', 'gold'));
    await page.click('[data-main-nav="stats"]');
    page.on('dialog', (dialog) => dialog.accept());
    // The player's settings from before the preset, as the bootstrap keeps them beside it: the
    // switch puts them back and takes the preset off.
    writeSettings(harness, { preset_baseline: JSON.stringify({
      accent: '#f4c430', locale: 'ru', branch: 'stable', nickname: 'Player', launcher_locale: null, client_locale: null, scheme: null,
    }) });
    const mark = harness.callsOf('main').length;
    await page.click('#preset-to-classic');
    await waitFor(async () => (await toasts(page)).includes('Стандартная версия восстановлена'), 'the success toast');
    const calls = ownCalls(harness.callsOf('main').slice(mark));
    assert.deepEqual(calls.slice(0, 3).map((call) => [call.cmd, call.args]),
      [['switch_preset_to_classic', { confirmed: true }], ['preset_state', {}], ['read_preferences', {}]]);
    const seen = await look(page);
    assert.deepEqual([seen.preset, seen.dark, seen.wallpaper, seen.cs2Choice], ['classic', false, '', '']);
    assert.equal(await stored(page, 'orv.presetStyle.neon.theme'), null);
    assert.equal((await button(page, 'preset-to-classic')).shown, false);
    await page.close();
    // The store names no preset any more, and the declined preset's wallpaper is gone.
    assert.equal((await harness.call('preset_state')).code, null);
    assert.equal(existsSync(path.join(harness.data, 'preset_wallpapers', 'neon', 'wallpaper-1.webp')), false);

    harness.answers.set('bootstrap_preset', state({}));
    const again = await harness.open('main');
    assert.equal((await look(again)).preset, 'classic');
    await again.close();
  });
});
