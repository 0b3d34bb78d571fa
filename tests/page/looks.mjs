// The looks a player can choose, each opened from local storage as the page starts, and axe's
// serious and critical findings on what shows: what the contrast tests share.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { THEMES } from '../../frontend/src/themes.js';
import { Harness } from './harness.mjs';
import { TOUR_SITE, tour } from './views.mjs';

// Every theme on the base it imposes, and the classic one on the dark base as well.
export const LOOKS = [
  ...Object.entries(THEMES).map(([theme, { base }]) => ({ name: `${theme}-${base}`, theme, dark: false })),
  { name: 'classic-dark', theme: 'classic', dark: true },
];
export const CLASSIC_LOOKS = LOOKS.filter((look) => look.theme === 'classic');
// The rules whose findings change with the colours; the others see the same page in every look.
export const COLOUR_RULES = ['color-contrast', 'link-in-text-block'];

// Injected once per page: axe's page builder injects itself again at every check.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// A page of `role` in the look, with axe ready. The dark base is chosen in the main window's
// style popover; the side panel takes the stored theme only.
export async function openLook(harness, look, role = 'main', storage = {}) {
  const page = await harness.open(role, {
    tab: 'config',
    init: [(entries) => {
      window.localStorage.clear();
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    }, { 'orv.stylePreset': look.theme, ...storage }],
  });
  if (look.dark && role === 'main') {
    await page.click('#style-btn');
    await page.click('[data-theme-mode="dark"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#style-popover', { state: 'hidden' });
  }
  await page.evaluate(axeSource);
  return page;
}

// "rule: element (foreground on background)" for each serious or critical finding, over `rules`
// or axe's whole set; the floating tooltip follows the pointer and is left out.
export async function seriousFindings(page, rules = null, include = null) {
  // A colour between two states is neither: wait for transitions to end.
  await page.waitForFunction(() => document.getAnimations()
    .every((animation) => !(animation instanceof CSSTransition) || animation.playState !== 'running'));
  const results = await page.evaluate(([only, within]) => window.axe.run(
    { include: within ?? [['body']], exclude: [['#launcher-tooltip']] },
    { resultTypes: ['violations'], ...(only ? { runOnly: { type: 'rule', values: only } } : {}) }), [rules, include]);
  return results.violations.filter((violation) => ['serious', 'critical'].includes(violation.impact))
    .flatMap((violation) => violation.nodes.map((node) => {
      const data = node.any[0]?.data;
      const colours = data?.fgColor ? ` (${data.fgColor} on ${data.bgColor})` : '';
      return `${violation.id}: ${node.target.join(' ')}${colours}`;
    }));
}

// The tour in each of `looks` side by side, in the launcher's current language: the findings by
// look and view, and a screenshot of each view named in `shots`, its name starting with `label`.
export async function findingsOnTour(harness, looks, { rules = null, shots = new Set(), label = '' } = {}) {
  const found = {};
  await tour(harness, looks.map((look) => ({
    open: (role) => openLook(harness, look, role),
    look: async (page, view) => {
      const seen = await seriousFindings(page, rules);
      if (seen.length) found[`${look.name} / ${view}`] = seen;
      if (shots.has(view)) await harness.screenshot(page, `look-${label}${look.name}-${view.replace(/[^a-z]+/g, '-')}`);
    },
  })));
  return found;
}

// Every theme but the classic one, in one language: over every page and dialog, axe's colour rules
// find nothing serious or critical. The whole rule set runs over the same tour in the classic
// looks (contrast.test.mjs); what the other rules see does not change with the colours. One file
// a language, so the two run side by side.
export function checkThemes(language) {
  const shots = new Set(['home', 'server information', 'sign-in', 'settings, general', 'settings, game', 'mods', 'statistics']);
  const themes = LOOKS.filter((look) => look.theme !== 'classic');
  // Looks toured side by side, each in a page of its own.
  const atOnce = 6;
  const harness = new Harness();
  before(async () => {
    await harness.start();
    harness.siteAnswers(TOUR_SITE);
    await harness.call('set_launcher_language', { language });
  });
  after(async () => {
    await harness.expectClean();
    await harness.close();
  });
  describe(`every theme in ${language}`, () => {
    for (let first = 0; first < themes.length; first += atOnce) {
      const looks = themes.slice(first, first + atOnce);
      it(`${looks.map((look) => look.name).join(', ')}: no serious colour finding on any page or dialog`, async () => {
        assert.deepEqual(await findingsOnTour(harness, looks, { rules: COLOUR_RULES, shots, label: `${language}-` }), {});
      });
    }
  });
}
