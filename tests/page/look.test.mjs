// The look in Chromium: the start from local storage, the style controller behind the popover
// and the extra-styles dialog, the custom wallpaper's limits, names and keys of both, and a
// screenshot of each theme and of both bases in both languages.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, waitFor } from './harness.mjs';

const harness = new Harness();
let page;
before(async () => {
  await harness.start();
  page = await harness.open('main');
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});

// Local storage as the test wants it before any page script runs (`null` makes it unreadable),
// and the look recorded at the moment the page turns visible.
function storageBefore(entries) {
  return [(stored) => {
    new MutationObserver((_, observer) => {
      if (!document.documentElement?.dataset.boot) return;
      window.__lookAtBoot = document.body.className;
      observer.disconnect();
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-boot'] });
    if (stored === null) {
      Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('refused', 'SecurityError'); } });
      return;
    }
    window.localStorage.clear();
    for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
  }, entries];
}

// What the style sheets read, with the toasts the page showed.
function look(target) {
  return target.evaluate(() => {
    const root = document.documentElement;
    return {
      dark: root.classList.contains('dark'),
      dataTheme: root.getAttribute('data-theme'),
      preset: root.dataset.preset,
      body: [...document.body.classList].filter((name) => name.endsWith('-theme') || name === 'sharp-corners').join(' '),
      accent: getComputedStyle(document.body).getPropertyValue('--accent-color').trim(),
      toasts: [...document.querySelectorAll('#toast-container .page-toast p')].map((item) => item.textContent),
    };
  });
}

// A theme as its card applies it: the popover's three there, the other ten in the dialog.
async function chooseTheme(name) {
  if (!(await page.$(`#style-popover [data-theme-card="${name}"]`))) await harness.press(page, '#styles-more-open');
  await harness.press(page, `[data-theme-card="${name}"]`);
}

// The swatches whose marks differ from "only the one of this colour is pressed".
const swatchMarks = (target, pressed) => target.$$eval('[data-accent]', (all, colour) => all
  .filter((swatch) => (swatch.getAttribute('aria-pressed') === 'true') !== (swatch.dataset.accent === colour)
    || swatch.classList.contains('swatch-active') !== (swatch.dataset.accent === colour))
  .map((swatch) => swatch.dataset.accent), pressed);

const clearToasts = (target) => target.evaluate(() => document.getElementById('toast-container').replaceChildren());
const cornerCalls = () => harness.callsOf('main').filter((call) => call.cmd === 'set_window_corners').map((call) => call.args.rounded);

describe('the start from local storage', () => {
  const light = { dark: false, dataTheme: 'light', preset: 'classic', body: '', accent: '#596ff0', toasts: [] };
  const cases = [
    { name: 'a dark theme with its accent, quietly', stored: { 'orv.stylePreset': 'dragon' },
      want: { dark: true, dataTheme: 'dark', preset: 'dragon', body: 'dragon-theme', accent: '#d12a2a', toasts: [] } },
    { name: 'an older preset name stored directly', stored: { 'orv.stylePreset': 'sapphire' }, want: light },
    { name: 'the square skin', stored: { 'orv.stylePreset': 'cs16' },
      want: { dark: false, dataTheme: 'light', preset: 'cs16', body: 'cs16-theme sharp-corners', accent: '#c4b550', toasts: [] } },
    { name: 'a stored accent over the theme', stored: { 'orv.stylePreset': 'matrix', 'orv.styleAccent': '#123456' },
      want: { dark: true, dataTheme: 'dark', preset: 'matrix', body: 'matrix-theme', accent: '#123456', toasts: [] } },
    { name: 'an accent that is no colour', stored: { 'orv.styleAccent': 'red;}body{display:none' }, want: light },
    { name: 'unreadable storage', stored: null, want: light },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const started = await harness.open('main', { init: storageBefore(c.stored) });
      try {
        assert.deepEqual(await look(started), c.want);
        assert.equal(await started.evaluate(() => window.__lookAtBoot.split(' ').filter((name) => name.endsWith('-theme')).join(' ')),
          c.want.body.replace(' sharp-corners', ''), 'the theme is on before the page shows');
      } finally {
        await started.close();
      }
    });
  }

  it('keeps the page unshown and not laid out until the controller has run', async () => {
    const display = () => page.evaluate(() => getComputedStyle(document.body).display);
    const boot = await page.evaluate(() => document.documentElement.dataset.boot);
    await page.evaluate(() => document.documentElement.removeAttribute('data-boot'));
    assert.equal(await display(), 'none');
    await page.evaluate((value) => { document.documentElement.dataset.boot = value; }, boot);
    assert.notEqual(await display(), 'none');
  });
});

describe('the style controller', () => {
  beforeEach(async () => {
    await page.keyboard.press('Escape');
    await clearToasts(page);
  });

  it('"Стандарт" follows the system scheme once; "Тёмная" leaves CS 1.6 and rounds the window again', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.click('#style-btn');
    await page.click('[data-theme-mode="system"]');
    assert.equal((await look(page)).dark, true);
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal((await look(page)).dark, true, 'no follow-up when the system changes');

    await page.click('#style-popover [data-theme-card="cs16"]');
    assert.deepEqual(await look(page), { dark: false, dataTheme: 'light', preset: 'cs16', body: 'cs16-theme sharp-corners', accent: '#c4b550', toasts: ['Стиль CS 1.6 применён'] });
    await waitFor(() => cornerCalls().at(-1) === false, 'square corners');
    await clearToasts(page);
    await page.click('[data-theme-mode="dark"]');
    assert.deepEqual(await look(page), { dark: true, dataTheme: 'dark', preset: 'classic', body: '', accent: '#596ff0', toasts: [] });
    await waitFor(() => cornerCalls().at(-1) === true, 'rounded corners after leaving the skin');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('launcher-main-window')).borderTopLeftRadius), '16px');
  });

  it('"Классика" imposes the light base', async () => {
    await harness.press(page, '[data-theme-mode="dark"]');
    await page.click('#style-btn');
    await page.click('#style-popover [data-theme-card="classic"]');
    assert.deepEqual(await look(page), { dark: false, dataTheme: 'light', preset: 'classic', body: '', accent: '#596ff0', toasts: ['Классический стиль применён'] });
  });

  it('"Сбросить" gives its two toasts in order, and the stored theme still applies after a restart', async () => {
    await chooseTheme('dragon');
    await harness.press(page, '[data-radius="sharp"]');
    await clearToasts(page);
    await page.click('#style-btn');
    await page.click('#style-reset');
    assert.deepEqual(await look(page), { dark: false, dataTheme: 'light', preset: 'classic', body: '', accent: '#596ff0',
      toasts: ['Обои лаунчера изменены', 'Настройки стиля сброшены'] });
    await harness.restartLauncher();
    const again = await harness.open('main');
    assert.deepEqual(await look(again), { dark: true, dataTheme: 'dark', preset: 'dragon', body: 'dragon-theme', accent: '#d12a2a', toasts: [] });
    // The old page's key went with the old launcher: the rest goes on in the new one.
    await page.close();
    page = again;
    await chooseTheme('classic');
  });

  it('marks the swatch of the accent, whatever its letter case, and leaves the stored theme alone', async () => {
    // An accent off the swatches comes from the storage, at the start.
    for (const [colour, pressed] of [['#C83D3D', '#c83d3d'], ['#010203', null]]) {
      const started = await harness.open('main', { init: storageBefore({ 'orv.styleAccent': colour }) });
      assert.deepEqual(await swatchMarks(started, pressed), [], colour);
      assert.equal((await look(started)).accent, colour);
      await started.close();
    }
    const stored = await page.evaluate(() => window.localStorage.getItem('orv.stylePreset'));
    await harness.press(page, '[data-accent="#b86a9d"]');
    assert.deepEqual(await swatchMarks(page, '#b86a9d'), []);
    assert.equal((await look(page)).accent, '#b86a9d');
    assert.equal(await page.evaluate(() => window.localStorage.getItem('orv.stylePreset')), stored);
    assert.deepEqual((await look(page)).toasts, []);
  });

  it('applies each theme with its base, accent, cards and toast, and stores the name as passed', async () => {
    const themes = [
      ['classic', '', false, '#596ff0', 'Классический стиль применён'],
      ['cs16', 'cs16-theme sharp-corners', false, '#c4b550', 'Стиль CS 1.6 применён'],
      ['graphite', 'graphite-theme', true, '#38bdf8', 'Стиль «Графит» применён'],
      ['gold', 'gold-theme', false, '#c9a227', 'Стиль «Золото» применён'],
      ['dragon', 'dragon-theme', true, '#d12a2a', 'Стиль Red Dragon применён'],
      ['matrix', 'matrix-theme', true, '#22c55e', 'Стиль Matrix применён'],
      ['cs2', 'cs2-theme', true, '#f59e0b', 'Стиль CS 2 применён'],
      ['dota', 'dota-theme', true, '#ef4444', 'Стиль Dota 2 применён'],
      ['standoff', 'standoff-theme', true, '#2dd4bf', 'Стиль Standoff 2 применён'],
      ['softpink', 'softpink-theme', false, '#ec4899', 'Стиль «Нежный розовый» применён'],
      ['arctic', 'arctic-theme', false, '#38bdf8', 'Стиль «Арктика» применён'],
      ['ember', 'ember-theme', true, '#fb923c', 'Стиль Ember применён'],
      ['neon', 'neon-theme', true, '#a3e635', 'Стиль Neon применён'],
    ];
    for (const [name, body, dark, accent, toast] of themes) {
      await clearToasts(page);
      // The popover's three from the popover, the other ten from the dialog.
      await page.click('#style-btn');
      if (!(await page.isVisible(`#style-popover [data-theme-card="${name}"]`))) {
        await page.click('#styles-more-open');
        await page.click(`#styles-more-grid [data-theme-card="${name}"]`);
        assert.equal(await page.isVisible('#styles-more-modal'), false, `${name}: the dialog closes`);
      } else {
        await page.click(`#style-popover [data-theme-card="${name}"]`);
      }
      assert.deepEqual(await look(page), { dark, dataTheme: dark ? 'dark' : 'light', preset: name, body, accent, toasts: [toast] }, name);
      assert.equal(await page.evaluate(() => window.localStorage.getItem('orv.stylePreset')), name);
      const opacity = await page.evaluate(() => getComputedStyle(document.getElementById('launcher-wallpaper')).opacity);
      assert.equal(opacity, { classic: '0.2', cs16: '0.06' }[name] ?? '0.08', `${name}: wallpaper`);
      await harness.screenshot(page, `theme-${name}`);
      await harness.press(page, '#styles-more-open');
      const pressed = await page.$$eval('[data-theme-card][aria-pressed="true"]', (all) => all.map((card) => card.dataset.themeCard));
      assert.deepEqual([...new Set(pressed)], [name], `${name}: the marked cards`);
      await page.keyboard.press('Escape');
    }
    await chooseTheme('classic');
  });
});

describe('the custom wallpaper', () => {
  // A 1x1 PNG; the other files need only their type and size.
  const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  const file = (name, mimeType, size) => ({ name, mimeType, buffer: Buffer.alloc(size, 7) });
  const wallpaper = () => page.evaluate(() => document.getElementById('launcher-wallpaper').style.backgroundImage);
  const address = (image) => /^url\("(blob:[^"]+)"\)$/.exec(image)?.[1];
  const loads = (blob) => page.evaluate((source) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve('kept');
    image.onerror = () => resolve('released');
    image.src = source;
  }), blob);

  it('takes a PNG or WebP up to 1 MiB, and lets the previous picture go', async () => {
    await harness.press(page, '[data-wallpaper="cs2"]');
    const refused = 'Выберите PNG или WEBP размером до 1 МБ';
    const shown = 'Предпросмотр пользовательского фона обновлён';
    const cases = [
      { name: 'one byte over', file: file('big.png', 'image/png', 1048577), toast: refused },
      { name: 'no picture type', file: file('note.webp', 'text/plain', 10), toast: refused },
      { name: 'exactly 1 MiB', file: file('wall.webp', 'image/webp', 1048576), toast: shown },
      { name: 'a picture', file: { name: 'a.png', mimeType: 'image/png', buffer: PNG }, toast: shown, picture: true },
      { name: 'the next picture', file: { name: 'b.png', mimeType: 'image/png', buffer: PNG }, toast: shown, picture: true },
    ];
    let previous = await wallpaper();
    let previousIsPicture = false;
    for (const c of cases) {
      await clearToasts(page);
      await page.setInputFiles('#wallpaper-file', c.file);
      assert.deepEqual((await look(page)).toasts, [c.toast], c.name);
      const now = await wallpaper();
      if (c.toast === refused) {
        assert.equal(now, previous, c.name);
        continue;
      }
      assert.ok(address(now), `${c.name}: ${now}`);
      if (c.picture) assert.equal(await loads(address(now)), 'kept', c.name);
      if (previousIsPicture) assert.equal(await loads(address(previous)), 'released', c.name);
      previous = now;
      previousIsPicture = Boolean(c.picture);
    }
    await page.setInputFiles('#wallpaper-file', []);
    assert.equal(await wallpaper(), previous, 'no file chosen changes nothing');
  });
});

describe('the popover and the dialog', () => {
  const rules = ['button-name', 'link-name', 'label', 'image-alt', 'input-button-name', 'aria-valid-attr-value',
    'aria-required-attr', 'aria-dialog-name', 'nested-interactive', 'duplicate-id'];

  it('name every swatch and card, and work from the keyboard; Escape closes', async () => {
    await page.keyboard.press('Escape');
    await page.focus('#style-btn');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.themeMode), 'system', 'the keys go into the popover');
    let results = await new AxeBuilder({ page }).include('#style-popover').withRules(rules).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    const names = await page.$$eval('#style-popover [data-accent]', (all) => all.map((swatch) => swatch.getAttribute('aria-label')));
    assert.deepEqual(names, ['Синий', 'Жёлтый', 'Красный', 'Фиолетовый', 'Зелёный', 'Розовый']);

    // Tab on to "Острые" and press it.
    for (let step = 0; step < 4; step += 1) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.radius), 'sharp');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.body.classList.contains('sharp-corners')), true);
    await harness.press(page, '[data-radius="rounded"]');

    await page.focus('#styles-more-open');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.themeCard), 'gold', 'the keys go into the dialog');
    results = await new AxeBuilder({ page }).include('#styles-more-modal').withRules(rules).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
    const cards = await page.$$eval('#styles-more-grid [data-theme-card]', (all) => all.map((card) => card.textContent.trim()));
    assert.deepEqual(cards, ['Золото', 'Red Dragon', 'Matrix', 'CS 2', 'Dota 2', 'Standoff 2', 'Нежный розовый', 'Арктика', 'Ember', 'Neon']);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal((await look(page)).preset, 'dragon');
    assert.equal(await page.isVisible('#styles-more-modal'), false);

    await harness.press(page, '#styles-more-open');
    await page.keyboard.press('Escape');
    assert.deepEqual([await page.isVisible('#styles-more-modal'), await page.isVisible('#style-popover')], [false, false]);
    await harness.press(page, '#styles-more-open');
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#styles-more-modal'), false, 'a click on the backdrop closes it');
    await chooseTheme('classic');
  });

  it('screenshots: both bases in both languages with the popover and the dialog open', async () => {
    for (const language of ['ru', 'en']) {
      await harness.chooseLanguage(page, language);
      for (const mode of ['light', 'dark']) {
        await page.keyboard.press('Escape');
        await harness.press(page, `[data-theme-mode="${mode}"]`);
        await page.click('#style-btn');
        await harness.screenshot(page, `style-popover-${mode}-${language}`);
        await page.click('#styles-more-open');
        await harness.screenshot(page, `styles-more-${mode}-${language}`);
      }
    }
    await page.keyboard.press('Escape');
    await harness.chooseLanguage(page, 'ru');
    await harness.press(page, '[data-theme-mode="light"]');
  });
});
