// The presets UI's rules: the look a preset and the user's choices under it give, which
// wallpaper shows, the locks and their tooltips, and the texts that follow the preset state.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  chosenWallpaper, hasLookToApply, isPresetWallpaper, lockTooltip, presetLook, restoreAllText, retryText,
} from '../src/presets_rules.js';

const none = { theme: null, accent: null, wallpaper: null };

describe('presetLook', () => {
  const cases = [
    { name: 'the preset\'s own look', state: { theme: 'sapphire', accent: '#112233' }, stored: none, look: { theme: 'graphite', accent: '#112233' } },
    { name: 'no theme at all is classic', state: { theme: null, accent: null }, stored: none, look: { theme: 'classic', accent: null } },
    { name: 'an unknown theme is classic', state: { theme: 'dark', accent: null }, stored: none, look: { theme: 'classic', accent: null } },
    { name: 'the user\'s theme drops the preset\'s accent', state: { theme: 'sapphire', accent: '#112233' }, stored: { ...none, theme: 'gold' }, look: { theme: 'gold', accent: null } },
    { name: 'the user\'s accent beats the preset\'s', state: { theme: 'neon', accent: '#112233' }, stored: { ...none, accent: '#abcdef' }, look: { theme: 'neon', accent: '#abcdef' } },
    { name: 'both of the user\'s', state: { theme: 'neon', accent: '#112233' }, stored: { ...none, theme: 'cs16', accent: 'red' }, look: { theme: 'cs16', accent: 'red' } },
    { name: 'a stored theme goes through the preset table', state: { theme: 'neon', accent: null }, stored: { ...none, theme: 'sapphire' }, look: { theme: 'graphite', accent: null } },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(presetLook(c.state, c.stored), c.look));
});

describe('hasLookToApply', () => {
  const cases = [
    ['no state', null, false],
    ['no code', { code: null, pending: false }, false],
    ['an applied preset, even plain', { code: 'neon', pending: false, wallpapers: [false, false] }, true],
    ['a requested preset not prepared yet', { code: 'neon', pending: true, theme: null, accent: null, wallpapers: [false, false] }, false],
    ['a requested preset with a wallpaper', { code: 'neon', pending: true, theme: null, accent: null, wallpapers: [false, true] }, true],
    ['a requested preset with a theme', { code: 'neon', pending: true, theme: 'gold', accent: null, wallpapers: [] }, true],
  ];
  for (const [name, state, expected] of cases) it(name, () => assert.equal(hasLookToApply(state), expected));
});

describe('isPresetWallpaper', () => {
  const cases = [
    ['data:image/webp;base64,UklGRg==', true],
    ['data:image/webp;base64,', false],
    ['data:image/png;base64,iVBORw0KGgo=', false],
    ['https://example.test/w.webp', false],
    ['data:image/webp;base64,AAAA") , url("https://example.test/x', false],
    ['data:image/webp;base64,AAAA\n', false],
    [null, false],
    [{ toString: () => 'data:image/webp;base64,AAAA' }, false],
  ];
  for (const [answer, expected] of cases) it(JSON.stringify(String(answer)), () => assert.equal(isPresetWallpaper(answer), expected));
});

describe('chosenWallpaper', () => {
  const both = ['zero', 'one'];
  const cases = [
    ['no choice: slot 0 first', both, null, { slot: 0 }],
    ['no choice, only slot 1', [null, 'one'], null, { slot: 1 }],
    ['no choice, no picture', [null, null], null, { builtIn: 'classic' }],
    ['cs2 chosen', both, 'cs2', { slot: 1 }],
    ['classic chosen', both, 'classic', { slot: 0 }],
    ['anything else is slot 0', both, 'custom', { slot: 0 }],
    ['cs2 chosen without its picture', ['zero', null], 'cs2', { builtIn: 'cs2' }],
    ['classic chosen without its picture', [null, 'one'], 'classic', { builtIn: 'classic' }],
  ];
  for (const [name, pictures, choice, expected] of cases) it(name, () => assert.deepEqual(chosenWallpaper(pictures, choice), expected));
});

describe('locks and retry', () => {
  const missing = { code: 'neon', pending: true, clientPending: true };
  const pending = { code: 'neon', pending: true, clientPending: false };
  const applied = { code: 'neon', pending: false, clientPending: false };
  const cases = [
    ['client missing', missing, false, '', 'Доступно после загрузки клиента'],
    ['client missing after a failure', missing, false, 'Сервер недоступен', 'Сервер недоступен'],
    ['pending preset while the run runs', pending, true, '', 'Установка пресета…'],
    ['pending preset after the run', pending, false, 'Сервер недоступен', null],
    ['applied preset while busy', applied, true, '', null],
    ['no state', null, true, '', null],
  ];
  for (const [name, state, busy, error, tooltip] of cases) it(name, () => assert.equal(lockTooltip(state, busy, error), tooltip));

  it('the retry names the preset while it is pending, else the client', () => {
    assert.equal(retryText(pending), 'Повторить установку пресета');
    assert.equal(retryText({ code: null, pending: false, clientPending: true }), 'Повторить загрузку клиента');
  });

  it('the roll back of every mod names the preset only when one is applied', () => {
    assert.match(restoreAllText(applied), /^Личные модификации будут сняты\./);
    assert.match(restoreAllText(pending), /^Установленные модификации будут сняты/);
  });
});
