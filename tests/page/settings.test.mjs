// The settings page against the real write_client on the sandbox game folder: what each control
// puts into config.cfg and launcher.cfg, the volume that reaches the game, the binds dialog, the
// writes that never overlap and never lose an edit (during a write, during the start-up, from
// the other window), and the re-read when the client's files change.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, waitFor } from './harness.mjs';

const harness = new Harness();
let page;

const cfg = (name) => readFileSync(path.join(harness.game, 'cstrike', name), 'utf8');
const cvar = (text, name) => text.match(new RegExp(`^${name} "([^"]*)"$`, 'm'))?.[1] ?? null;
const callsNamed = (cmd, role = 'main') => harness.callsOf(role).filter((call) => call.cmd === cmd);
const writes = (role = 'main') => callsNamed('write_client', role);
const toasts = (on = page) => on.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const stored = () => harness.call('read_client', { path: '' });

async function showTab(tab) {
  await page.click('[data-main-nav="settings"]');
  await page.click(`[data-settings-tab="${tab}"]`);
}

// Resolves once the page holds no write on its way and nothing waits to be written.
async function settled(on = page) {
  await waitFor(async () => (await on.getAttribute('#settings-page', 'aria-busy')) !== 'true', 'the writes to settle');
}

before(async () => {
  await harness.start();
  page = await harness.open('main', { clock: true });
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});
beforeEach(() => {
  harness.failures.clear();
});

describe('controls write their lines', () => {
  const cases = [
    { tab: 'game', id: 'setting-raw-mouse', act: 'check', cvar: 'm_rawinput', value: '1' },
    { tab: 'game', id: 'setting-rate', act: 'check', cvar: 'rate', value: '100000' },
    { tab: 'game', id: 'setting-hud-hidden', act: 'check', cvar: 'hud_draw', value: '0' },
    { tab: 'game', id: 'setting-net-graph', act: 'check', cvar: 'net_graph', value: '1' },
    { tab: 'details', id: 'setting-roster', act: 'uncheck', cvar: 'cl_team_roster', value: '0' },
    { tab: 'details', id: 'setting-cross-alpha', act: 'check', cvar: 'cl_crosshair_translucent', value: '1' },
    { tab: 'details', id: 'setting-hand', act: 'select', option: '0', cvar: 'cl_righthand', value: '0' },
    { tab: 'details', id: 'setting-spectator', act: 'select', option: '0', cvar: 'cl_spectator_style', value: '0' },
    { tab: 'details', id: 'setting-cross-size', act: 'fill', option: '2', cvar: 'cl_crosshair_size', value: 'extra_small' },
  ];
  for (const c of cases) {
    it(`${c.id} sets ${c.cvar} to ${c.value}`, async () => {
      await showTab(c.tab);
      const before = writes().length;
      if (c.act === 'check') await page.check(`#${c.id}`);
      else if (c.act === 'uncheck') await page.uncheck(`#${c.id}`);
      else if (c.act === 'select') await page.selectOption(`#${c.id}`, c.option);
      else await page.fill(`#${c.id}`, c.option);
      await waitFor(() => cvar(cfg('config.cfg'), c.cvar) === c.value, `${c.cvar} in config.cfg`);
      await settled();
      assert.equal(writes().length, before + 1);
    });
  }

  it('extra FPS clears weather and shadows in one write', async () => {
    await showTab('game');
    await page.evaluate(() => {
      for (const id of ['setting-weather', 'setting-shadows']) document.getElementById(id).checked = true;
    });
    const before = writes().length;
    await page.check('#setting-extra-fps');
    assert.equal(await page.isVisible('#extra-fps-details'), true);
    await settled();
    assert.equal(writes().length, before + 1);
    assert.deepEqual(['extraFps', 'weather', 'shadows'].map((field) => writes().at(-1).args.options[field]), [true, false, false]);
    const text = cfg('config.cfg');
    assert.deepEqual([cvar(text, 'cl_minmodels'), cvar(text, 'cl_weather'), cvar(text, 'cl_shadows')], ['1', '0', '0']);
  });

  it('crosshair shapes are exclusive and the circle draws a ring', async () => {
    await showTab('details');
    await page.check('#setting-cross-dot');
    await settled();
    await page.check('#setting-cross-circle');
    await settled();
    assert.deepEqual(await Promise.all(['dot', 't', 'circle'].map((shape) => page.isChecked(`#setting-cross-${shape}`))), [false, false, true]);
    const { crosshairDot, crosshairT, crosshairCircle } = writes().at(-1).args.options;
    assert.deepEqual([crosshairDot, crosshairT, crosshairCircle], [false, false, true]);
    assert.equal(cvar(cfg('config.cfg'), 'cl_crosshair_type'), '2');
    const ring = await page.$$eval('#crosshair-preview > span', (parts) => parts.map((part) => part.style.borderRadius));
    assert.deepEqual(ring, ['50%']);
    await page.uncheck('#setting-cross-circle');
    await settled();
    assert.equal(await page.$$eval('#crosshair-preview > span', (parts) => parts.length), 4);
  });

  it('narrow mode turns 1920 × 1080 into "Как в клиенте" and writes 0 × 0', async () => {
    await showTab('game');
    await page.selectOption('#setting-resolution', '1920x1080');
    await settled();
    assert.deepEqual([(await stored()).width, (await stored()).height], [1920, 1080]);
    await page.selectOption('#setting-display-mode', 'narrow');
    await settled();
    assert.equal(await page.$eval('#setting-resolution', (select) => select.selectedOptions[0].textContent), 'Как в клиенте');
    const { width, height, displayWide } = await stored();
    assert.deepEqual({ width, height, displayWide }, { width: 0, height: 0, displayWide: false });
    await page.selectOption('#setting-display-mode', 'wide');
    await settled();
  });

  it('a declined launch-directly confirmation writes false; an accepted one writes true with its toast', async () => {
    await showTab('general');
    for (const [answer, expected] of [['dismiss', false], ['accept', true]]) {
      page.once('dialog', (dialog) => {
        assert.match(dialog.message(), /^При включении Orvanix будет открывать игровой клиент/);
        dialog[answer]();
      });
      const before = writes().length;
      await page.click('#setting-direct');
      await settled();
      assert.equal(await page.isChecked('#setting-direct'), expected);
      assert.equal(writes().length, before + 1);
      assert.equal(writes().at(-1).args.options.launchGameDirectly, expected);
    }
    await waitFor(async () => (await toasts()).includes('Запуск CS вместо лаунчера включено'), 'the toast');
    await page.uncheck('#setting-direct');
    await settled();
  });
});

describe('the volume', () => {
  it('0 → 35 sends one MP3Volume 0.35 120 ms after the last move, writing on release and after the push', async () => {
    await showTab('game');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const pushes = callsNamed('push_game_command').length;
    const before = writes().length;
    await page.evaluate(() => {
      const slider = document.getElementById('setting-volume');
      for (let value = 1; value <= 35; value += 1) {
        slider.value = String(value);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }
      slider.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.equal(await page.textContent('#settings-volume-value'), '35%');
    await page.clock.runFor(119);
    assert.equal(callsNamed('push_game_command').length, pushes);
    await page.clock.runFor(1);
    await waitFor(() => callsNamed('push_game_command').length === pushes + 1, 'the push');
    await page.clock.resume();
    await settled();
    assert.deepEqual(callsNamed('push_game_command').slice(pushes).map((call) => call.args), [{ command: 'MP3Volume 0.35' }]);
    assert.equal(writes().length, before + 2);
    assert.equal(cvar(cfg('config.cfg'), 'MP3Volume'), '0.35');
  });
});

describe('the binds dialog', () => {
  it('shows the later bind of a command, and saving two filled rows writes exactly two', async () => {
    const config = path.join(harness.game, 'cstrike', 'config.cfg');
    writeFileSync(config, `${cfg('config.cfg')}bind "space" "+jump"\nbind "j" "+jump"\nbind "mouse1" "+attack"\n`);
    await showTab('game');
    await page.click('#read-binds');
    await page.waitForSelector('#bind-dialog:not(.hidden)');
    assert.equal(await page.inputValue('#bind-list input[data-command="+jump"]'), 'j');
    assert.equal(await page.inputValue('#bind-list input[data-command="+attack"]'), 'mouse1');
    assert.equal(await page.$$eval('#bind-list input[data-command]', (fields) => fields.length), 25);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.command), '+jump');
    await harness.screenshot(page, 'settings-binds-dialog');
    const results = await new AxeBuilder({ page }).include('#bind-dialog').withRules(['label', 'button-name']).analyze();
    assert.deepEqual(results.violations.map((v) => v.id), []);
    await page.click('#bind-list button >> text=Паутинка');
    assert.equal(await page.inputValue('#bind-list input[data-command="+hook"]'), 'x');
    await page.fill('#bind-list input[data-command="+hook"]', '');
    await page.fill('#bind-list input[data-command="+attack"]', '  mouse2 ');
    await page.click('#bind-save');
    await settled();
    assert.equal(await page.isVisible('#bind-dialog'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'read-binds');
    assert.deepEqual(writes().at(-1).args.options.binds, [{ key: 'j', command: '+jump' }, { key: 'mouse2', command: '+attack' }]);
    const launcherBinds = cfg('launcher.cfg').split('\n').filter((line) => line.startsWith('bind '));
    assert.deepEqual(launcherBinds, ['bind "j" "+jump"', 'bind "mouse2" "+attack"']);
    await waitFor(async () => (await toasts()).includes('Клавиши записаны в клиент'), 'the toast');
  });

  it('a refused read shows its text and opens nothing', async () => {
    harness.fail('read_binds', 'Не удалось прочитать конфиг клиента');
    await page.click('#read-binds');
    await waitFor(async () => (await toasts()).includes('Не удалось прочитать конфиг клиента'), 'the toast');
    assert.equal(await page.isVisible('#bind-dialog'), false);
  });
});

describe('no write overlaps, no edit is lost', () => {
  it('a card reset during a write shows no toast, and what changed meanwhile is written after it', async () => {
    await showTab('game');
    const release = harness.hold('write_client');
    const before = writes().length;
    await page.check('#setting-windowed');
    await waitFor(() => writes().length === before + 1, 'the held write');
    await page.check('#setting-stretch');
    await page.click('[data-reset="performance"]');
    await page.check('#setting-raw-mouse');
    assert.equal(writes().length, before + 1);
    release();
    await settled();
    assert.equal(writes().length, before + 2);
    const { windowed, stretchAspect, rawMouse } = await stored();
    assert.deepEqual({ windowed, stretchAspect, rawMouse }, { windowed: true, stretchAspect: true, rawMouse: true });
    assert.ok(!(await toasts()).includes('Настройки блока возвращены'));
    await page.click('[data-reset="screen"]');
    await waitFor(async () => (await toasts()).includes('Настройки блока возвращены'), 'the reset toast');
    assert.deepEqual([(await stored()).windowed, (await stored()).stretchAspect], [false, false]);
  });

  it('"Сбросить вкладку" puts the visible tab back to its defaults and writes once', async () => {
    await showTab('details');
    await page.selectOption('#setting-hand', '0');
    await settled();
    const before = writes().length;
    await page.click('#settings-reset-tab');
    await settled();
    assert.equal(writes().length, before + 1);
    const written = writes().at(-1).args.options;
    assert.deepEqual([written.rightHand, written.crosshairColor, written.radarAdvanced, written.crosshairSize], [true, '#32fa32', true, 4]);
    await waitFor(async () => (await toasts()).includes('Настройки текущей вкладки возвращены к значениям по умолчанию'), 'the toast');
  });

  it('a failed write shows the backend\'s text and no confirmation; the next write carries the values', async () => {
    await showTab('game');
    harness.fail('write_client', 'Не удалось сохранить настройки клиента');
    await page.click('[data-reset="memory"]');
    await waitFor(async () => (await toasts()).includes('Не удалось сохранить настройки клиента'), 'the error');
    await page.check('#setting-net-graph');
    harness.failures.clear();
    await page.check('#setting-hud-hidden');
    await settled();
    const { netGraph, hudHidden } = await stored();
    assert.deepEqual({ netGraph, hudHidden }, { netGraph: true, hudHidden: true });
  });

  it('toggles during the start-up are written once it ends', async () => {
    const release = harness.hold('machine_ip');
    harness.calls = [];
    const other = await harness.open('main', { waitForBoot: false });
    await waitFor(() => callsNamed('machine_ip').length === 1, 'the held step');
    await other.evaluate(() => {
      for (const id of ['setting-rate', 'setting-windowed']) {
        const box = document.getElementById(id);
        box.checked = !box.checked;
        box.dispatchEvent(new Event('change', { bubbles: true }));
      }
    });
    const expected = await other.evaluate(() => ['setting-rate', 'setting-windowed'].map((id) => document.getElementById(id).checked));
    assert.equal(writes().length, 0);
    release();
    await other.waitForSelector('html[data-boot="ready"]');
    await settled(other);
    assert.equal(writes().length, 1);
    const { optimalRate, windowed } = await stored();
    assert.deepEqual([optimalRate, windowed], expected);
    await other.close();
  });

  it('the main window\'s volume survives the side panel\'s later "Сохранить"', async () => {
    const side = await harness.open('side');
    await showTab('game');
    await page.fill('#setting-volume', '60');
    await settled();
    await waitFor(async () => (await side.inputValue('#setting-volume')) === '60', 'the side panel to take the write');
    await side.click('#client-config-save');
    await settled(side);
    assert.equal(writes('side').at(-1).args.options.menuVolume, 60);
    assert.equal((await stored()).menuVolume, 60);
    await side.close();
  });
});

describe('the client\'s files change', () => {
  it('"game-settings-changed" is ignored during a write and re-reads after it', async () => {
    await showTab('game');
    // The page has the event once its stream delivered it and the page ran a task after it.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    let delivered = 0;
    cdp.on('Network.eventSourceMessageReceived', (message) => {
      if (message.eventName === 'game-settings-changed') delivered += 1;
    });
    const release = harness.hold('write_client');
    const before = writes().length;
    await page.click('#setting-rate');
    await waitFor(() => writes().length === before + 1, 'the held write');
    const reads = callsNamed('read_client').length;
    await harness.call('plugin:event|emit', { event: 'game-settings-changed', payload: null });
    await waitFor(() => delivered === 1, 'the event');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    release();
    await settled();
    assert.equal(callsNamed('read_client').length, reads);
    // The real watch: config.cfg changed outside the launcher. Within the launcher's own write's
    // quiet time the change is not reported, so it is made again until it is.
    const file = path.join(harness.game, 'cstrike', 'config.cfg');
    const flipped = cfg('config.cfg').replace(/^m_rawinput "([01])"$/m, (line, value) => `m_rawinput "${value === '1' ? '0' : '1'}"`);
    const wanted = cvar(flipped, 'm_rawinput') === '1';
    let changedAt = 0;
    await waitFor(() => {
      if (Date.now() - changedAt > 600) {
        writeFileSync(file, flipped);
        changedAt = Date.now();
      }
      return callsNamed('read_client').length > reads;
    }, 'the re-read');
    await waitFor(async () => (await page.isChecked('#setting-raw-mouse')) === wanted, 'the repaint');
    await cdp.detach();
  });

  it('the header button re-reads and confirms', async () => {
    const reads = callsNamed('read_client').length;
    await page.click('#reload-game-settings');
    await waitFor(async () => (await toasts()).includes('Настройки прочитаны из клиента'), 'the toast');
    assert.equal(callsNamed('read_client').length, reads + 1);
  });
});

describe('the page', () => {
  it('opens the game folder and shows Steam\'s status when the switch goes on', async () => {
    await showTab('general');
    await page.click('#pick-game-folder');
    await waitFor(async () => (await toasts()).includes('Открыта папка CS 1.6'), 'the folder toast');
    assert.deepEqual(harness.openedAddresses().slice(-1), [harness.game]);
    await page.check('#setting-steam');
    await waitFor(async () => (await page.textContent('#steam-integration-status')) === 'Steam не запущен', 'the status');
    await waitFor(async () => (await toasts()).includes('Интеграция Steam включено'), 'the toast');
    await page.uncheck('#setting-steam');
    await waitFor(async () => (await page.textContent('#steam-integration-status')) === 'Steam не используется', 'the status');
    await settled();
  });

  it('an installed client shows its folder, and its language follows the launcher\'s at once', async () => {
    harness.answers.set('get_release_status', { clientPresent: true });
    const other = await harness.open('main');
    harness.answers.delete('get_release_status');
    assert.equal(await other.textContent('#game-path-label'), harness.game);
    await other.click('[data-main-nav="settings"]');
    await other.click('[data-settings-tab="game"]');
    await other.selectOption('#setting-language', 'pl');
    await settled(other);
    assert.equal((await stored()).language, 'pl');
    await other.click('#lang-btn');
    await other.click('[data-lang-choice="en"]');
    await waitFor(async () => (await stored()).language === 'en', 'the client language');
    assert.equal(await other.inputValue('#setting-language'), 'en');
    await other.click('#lang-btn');
    await other.click('[data-lang-choice="ru"]');
    await waitFor(async () => (await stored()).language === 'ru', 'the client language back');
    await other.close();
  });

  it('screenshots of the tabs, light and dark, Russian and English; every control named', async () => {
    for (const tab of ['general', 'game', 'details']) {
      await showTab(tab);
      const results = await new AxeBuilder({ page }).include('#settings-page').withRules(['label', 'button-name', 'select-name']).analyze();
      assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), [], tab);
      await harness.screenshotLooks(page, `settings-${tab}`);
    }
  });
});
