// The theme a preset's name gives: older names mapped, anything unknown classic.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { themeForPresetName } from '../src/themes.js';

describe('themeForPresetName', () => {
  const cases = [
    ['cs16', 'cs16'], ['sapphire', 'graphite'], ['graphite', 'graphite'], ['default', 'classic'],
    ['classic', 'classic'], ['neon', 'neon'], ['softpink', 'softpink'], ['Neon', 'classic'],
    ['', 'classic'], ['toString', 'classic'], ['__proto__', 'classic'], [null, 'classic'], [7, 'classic'],
  ];
  for (const [name, theme] of cases) {
    it(`${JSON.stringify(name)} gives ${theme}`, () => assert.equal(themeForPresetName(name), theme));
  }
});

