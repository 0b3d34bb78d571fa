// Readable in the classic look, light and dark, in both languages: axe's whole rule set over
// every page and dialog finds nothing serious or critical; and the primary buttons' text reads
// on every accent the player can choose. The other themes: themes_ru and themes_en.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Harness } from './harness.mjs';
import { CLASSIC_LOOKS, LOOKS, findingsOnTour, openLook, seriousFindings } from './looks.mjs';
import { TOUR_SITE } from './views.mjs';

// The views whose colours were wrong once, kept as screenshots.
const SHOTS = new Set(['home', 'style popover', 'server information', 'sign-in', 'settings, general', 'settings, game',
  'settings, details', 'mods', 'statistics', 'friends with a search']);

const harness = new Harness();
before(async () => {
  await harness.start();
  harness.siteAnswers(TOUR_SITE);
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});

describe('the classic look, light and dark side by side', () => {
  for (const language of ['ru', 'en']) {
    it(`has no serious finding on any page or dialog in ${language}`, async () => {
      await harness.call('set_launcher_language', { language });
      assert.deepEqual(await findingsOnTour(harness, CLASSIC_LOOKS, { shots: SHOTS, label: `${language}-` }), {});
    });
  }
});

describe('the primary buttons on the accent', () => {
  const onButtons = (page) => seriousFindings(page, ['color-contrast'], [['.btn-primary']]);

  it('read on each accent of the style popover', async () => {
    await harness.call('set_launcher_language', { language: 'ru' });
    const found = {};
    for (const look of CLASSIC_LOOKS) {
      const page = await openLook(harness, look);
      await page.click('#style-btn');
      const swatches = await page.$$eval('#style-popover [data-accent]', (all) => all.map((swatch) => swatch.dataset.accent));
      assert.ok(swatches.length > 1, 'the popover offers accents');
      for (const accent of swatches) {
        await page.click(`#style-popover [data-accent="${accent}"]`);
        const seen = await onButtons(page);
        if (seen.length) found[`${look.name} / ${accent}`] = seen;
      }
      await page.close();
    }
    assert.deepEqual(found, {});
  });

  it('read on a stored accent: pale, near black or named', async () => {
    const found = {};
    for (const look of CLASSIC_LOOKS) {
      for (const accent of ['#f5f5f5', '#101010', 'gold', 'rgb(40 90 200)']) {
        const page = await openLook(harness, look, 'main', { 'orv.styleAccent': accent });
        const seen = await onButtons(page);
        if (seen.length) found[`${look.name} / ${accent}`] = seen;
        await page.close();
      }
    }
    assert.deepEqual(found, {});
  });
});

describe('the switches', () => {
  // axe reads texts only: an off switch whose knob is drawn in its track's colour passes it.
  it('draw an off switch\'s knob apart from its track in every look', async () => {
    await harness.call('set_launcher_language', { language: 'ru' });
    const found = {};
    for (const look of LOOKS) {
      const page = await openLook(harness, look);
      await page.click('[data-main-nav="settings"]');
      await page.click('[data-settings-tab="general"]');
      const faint = await page.$$eval('#settings-page .toggle:not(:checked):not(:disabled)', (toggles) => {
        const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
        const rgba = (colour) => {
          context.clearRect(0, 0, 1, 1);
          context.fillStyle = colour;
          context.fillRect(0, 0, 1, 1);
          return [...context.getImageData(0, 0, 1, 1).data];
        };
        const luminance = (channels) => channels.map((byte) => {
          const value = byte / 255;
          return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
        }).reduce((sum, value, index) => sum + value * [0.2126, 0.7152, 0.0722][index], 0);
        return toggles.filter((toggle) => toggle.checkVisibility()).flatMap((toggle) => {
          const style = getComputedStyle(toggle);
          const track = rgba(style.getPropertyValue('--tglbg')).slice(0, 3);
          // The knob is the switch's background, seen over its track where it is translucent.
          const [r, g, b, a] = rgba(style.backgroundColor);
          const knob = [r, g, b].map((channel, index) => channel * (a / 255) + track[index] * (1 - a / 255));
          const [light, dark] = [luminance(knob), luminance(track)].sort((x, y) => y - x);
          const ratio = (light + 0.05) / (dark + 0.05);
          return ratio < 3 ? [`${toggle.id}: ${ratio.toFixed(2)}`] : [];
        });
      });
      if (faint.length) found[look.name] = faint;
      await page.close();
    }
    assert.deepEqual(found, {});
  });
});
