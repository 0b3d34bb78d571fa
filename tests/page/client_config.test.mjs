// The side panel's configuration tab and the client avatar: which scheme the picker shows for
// the stored name, that choosing one writes nothing until "Сохранить", the avatar lists and
// thumbnails, the upload through the real store_avatar and its limit, and the tab with no game
// folder at all. Names from the library (schemes, avatar files) are shown as text.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

// One red pixel.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const GREY = 'rgb(141, 141, 141)';

const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const thumb = (page, id) => page.$eval(`#${id}`, (element) => ({ image: element.style.backgroundImage !== '', colour: getComputedStyle(element).backgroundColor }));
const selects = (page) => Promise.all(['mini-avatar-select', 'client-avatar-select'].map((id) => page.inputValue(`#${id}`)));

// What the real client_library lists: three schemes and two avatars, one of each named as markup.
// The avatar a1b2c3d4.tga is no picture.
function writeLibrary(game) {
  const schemes = path.join(game, 'cstrike', 'resource', 'schemes');
  const avatars = path.join(game, 'platform', 'userdata', 'default_avatars');
  mkdirSync(schemes, { recursive: true });
  mkdirSync(avatars, { recursive: true });
  const scheme = (background, accent, text) => `"WindowBG" "${background}"\r\n"BorderBright" "${accent}"\r\n"MenuColor" "${text}"\r\n`;
  writeFileSync(path.join(schemes, 'TrackerScheme_Dark.res'), scheme('27 29 34 255', '255 176 0 255', '244 244 244 255'));
  writeFileSync(path.join(schemes, 'TrackerScheme_Forest.res'), scheme('36 54 31 255', '143 209 106 255', '232 245 224 255'));
  writeFileSync(path.join(schemes, "TrackerScheme_<img src=x onerror=window.__sentinel='scheme'>.res"), scheme('32 32 32 255', '200 61 61 255', '255 255 255 255'));
  writeFileSync(path.join(avatars, 'a1b2c3d4.tga'), 'not a picture');
  writeFileSync(path.join(avatars, "<svg onload=window.__sentinel='avatar'>.tga"), 'not a picture');
}

describe('with a game folder', () => {
  const harness = new Harness();
  const callsNamed = (cmd, role = 'side') => harness.callsOf(role).filter((call) => call.cmd === cmd);
  const storeOptions = async (fields) => {
    const options = await harness.call('read_client', { path: harness.game });
    await harness.call('write_client', { path: harness.game, options: { ...options, ...fields } });
  };
  const openSide = async () => {
    const page = await harness.open('side');
    await page.waitForSelector('#scheme-list button', { state: 'attached' });
    return page;
  };
  before(async () => {
    await harness.start();
    writeLibrary(harness.game);
  });
  after(async () => {
    await harness.expectClean();
    await harness.close();
  });
  beforeEach(() => harness.failures.clear());

  describe('the scheme the picker shows', () => {
    const cases = [
      { name: 'other letter case', gameScheme: 'trackerscheme_dark.RES', preview: 'Dark' },
      { name: 'a folder part and backslashes', gameScheme: 'resource\\TRACKERSCHEME_FOREST.RES', preview: 'Forest' },
      { name: 'an unlisted scheme', gameScheme: 'TrackerScheme_Old.res', text: 'Old' },
      { name: 'none', gameScheme: '', text: 'Как в клиенте' },
    ];
    // The page reads the stored name as the client has it: an answer of read_client with it.
    for (const c of cases) {
      it(c.name, async () => {
        const options = await harness.call('read_client', { path: harness.game });
        harness.answers.set('read_client', { ...options, gameScheme: c.gameScheme });
        const page = await openSide();
        harness.answers.delete('read_client');
        const current = await page.$eval('#scheme-current', (button) => ({
          previews: [...button.querySelectorAll('.scheme-preview-title')].map((title) => title.textContent),
          text: button.textContent,
        }));
        if (c.preview) assert.deepEqual(current.previews, [c.preview]);
        else assert.deepEqual(current, { previews: [], text: c.text });
        await page.close();
      });
    }
  });

  it('lists every scheme and avatar name as text, with named controls', async () => {
    const page = await openSide();
    await page.click('#scheme-current');
    assert.equal(await page.getAttribute('#scheme-current', 'aria-expanded'), 'true');
    const titles = await page.$$eval('#scheme-list .scheme-title', (all) => all.map((title) => title.textContent));
    // In the library's order, sorted byte by byte; a title has blanks for the name's "_".
    assert.deepEqual(titles, ["<img src=x onerror=window.  sentinel='scheme'>", 'Dark', 'Forest']);
    const avatars = await page.$$eval('#client-avatar-select option', (all) => all.map((item) => item.textContent));
    assert.deepEqual(avatars, ['Стандартный', "<svg onload=window.__sentinel='avatar'>.tga", 'a1b2c3d4.tga']);
    const results = await new AxeBuilder({ page }).include('#drawer-config').withRules(['label', 'button-name', 'select-name']).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    await page.close();
    // The panel takes the stored language when it opens.
    for (const language of ['ru', 'en']) {
      await harness.call('set_launcher_language', { language });
      const shown = await openSide();
      await shown.click('#scheme-current');
      for (const dark of [false, true]) {
        await shown.evaluate((isDark) => document.documentElement.classList.toggle('dark', isDark), dark);
        await harness.screenshot(shown, `config-tab-${dark ? 'dark' : 'light'}-${language}`);
      }
      await shown.close();
    }
    await harness.call('set_launcher_language', { language: 'ru' });
  });

  it('choosing a scheme and closing writes nothing; "Сохранить" writes it with the standard config as empty', async () => {
    await storeOptions({ configExec: 'old.cfg' });
    const { gameScheme: before } = await harness.call('read_client', { path: '' });
    let page = await openSide();
    await page.click('#scheme-current');
    await page.click('#scheme-list button[data-file="TrackerScheme_Forest.res"]');
    assert.equal(await page.isVisible('#scheme-list'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scheme-current');
    await page.close();
    assert.equal(callsNamed('write_client').length, 0);
    assert.equal((await harness.call('read_client', { path: '' })).gameScheme, before);
    page = await openSide();
    await page.click('#scheme-current');
    await page.click('#scheme-list button[data-file="TrackerScheme_Forest.res"]');
    await page.click('#client-config-save');
    await waitFor(async () => (await toasts(page)).includes('Конфигурация клиента сохранена'), 'the toast');
    const { gameScheme, configExec } = callsNamed('write_client').at(-1).args.options;
    assert.deepEqual({ gameScheme, configExec }, { gameScheme: 'TrackerScheme_Forest.res', configExec: '' });
    await page.close();
  });

  it('an avatar the library does not list shows "Стандартный" in both selects; the stock one has its picture', async () => {
    await storeOptions({ avatar: 'gone.tga' });
    const page = await harness.open('main');
    await waitFor(async () => (await page.$$eval('#mini-avatar-select option', (all) => all.length)) === 3, 'the library');
    assert.deepEqual(await selects(page), ['default', 'default']);
    await waitFor(async () => (await thumb(page, 'mini-avatar-thumb')).image, 'the stock picture');
    await page.selectOption('#mini-avatar-select', 'a1b2c3d4.tga');
    assert.deepEqual(await selects(page), ['a1b2c3d4.tga', 'a1b2c3d4.tga']);
    // No picture: the thumbnail stays grey.
    await waitFor(() => callsNamed('avatar_png', 'main').some((call) => call.args.file === 'a1b2c3d4.tga'), 'the read');
    await waitFor(async () => !(await thumb(page, 'mini-avatar-thumb')).image, 'the grey');
    assert.equal((await thumb(page, 'mini-avatar-thumb')).colour, GREY);
    await page.click('#mini-avatar-save');
    await waitFor(async () => (await toasts(page)).includes('Аватар записан в клиент'), 'the toast');
    assert.equal(callsNamed('write_client', 'main').at(-1).args.options.avatar, 'a1b2c3d4.tga');
    await harness.screenshot(page, 'home-profile-and-configuration');
    await page.close();
  });

  it('an upload stores the picture and writes its name; over 8 MiB is refused before its bytes are sent', async () => {
    const page = await openSide();
    await page.setInputFiles('#avatar-file', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(8 * 1024 * 1024 + 1) });
    await waitFor(async () => (await toasts(page)).includes('Картинка аватара должна быть не больше 8 МБ'), 'the refusal');
    assert.equal(callsNamed('store_avatar').length, 0);
    await page.setInputFiles('#avatar-file', { name: hostile[1], mimeType: 'image/png', buffer: PNG });
    await waitFor(async () => (await toasts(page)).includes('Аватар записан в клиент'), 'the toast');
    const name = await harness.call('store_avatar', { path: harness.game, bytes: [...PNG] });
    assert.match(name, /^[0-9a-f]{8}\.tga$/);
    assert.equal(callsNamed('write_client').at(-1).args.options.avatar, name);
    assert.ok(existsSync(path.join(harness.game, 'platform', 'userdata', 'default_avatars', name)));
    await page.click('#avatar-reset');
    await waitFor(async () => (await toasts(page)).includes('Аватар сброшен на стандартный'), 'the reset');
    assert.equal(callsNamed('write_client').at(-1).args.options.avatar, 'default');
    await page.close();
  });
});

describe('without a game folder', () => {
  const harness = new Harness({ sandbox: false });
  before(() => harness.start());
  after(async () => {
    await harness.expectClean();
    await harness.close();
  });

  it('the thumbnails are grey and an upload does nothing', async () => {
    const page = await harness.open('side');
    for (const id of ['mini-avatar-thumb', 'client-avatar-thumb']) assert.deepEqual(await thumb(page, id), { image: false, colour: GREY });
    await page.setInputFiles('#avatar-file', { name: 'a.png', mimeType: 'image/png', buffer: PNG });
    // The save after it goes out; the upload before it never did.
    await page.click('#client-config-save');
    await waitFor(() => harness.callsOf('side').some((call) => call.cmd === 'write_client'), 'the save');
    assert.deepEqual(harness.callsOf('side').filter((call) => ['store_avatar', 'avatar_png', 'client_library'].includes(call.cmd)), []);
    await page.close();
  });
});
