// The build's trimming of the icon sheet: which rules stay, and that the pages name their icons
// whole, as names the icon sheet has.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import postcss from 'postcss';
import {
  iconNamesIn, keepUsedIcons, pageSources, partialIconNamesIn, usedIconNames,
} from '../icon_rules.js';

const frontend = path.join(import.meta.dirname, '..');
const trim = (css, used) => postcss([keepUsedIcons(new Set(used))]).process(css, { from: undefined }).css;

describe('icon rules kept', () => {
  const cases = [
    { name: 'an unnamed icon goes', css: '.fa-gun{--fa:"a"}.fa-map{--fa:"b"}', used: ['fa-map'], want: '.fa-map{--fa:"b"}' },
    { name: 'a shared rule keeps the named selector', css: '.fa-gun,.fa-map:before{x:1}', used: ['fa-map'], want: '.fa-map:before{x:1}' },
    { name: 'a compound selector needs every class', css: '.fa-flip-horizontal.fa-flip-vertical{t:1}', used: ['fa-flip-horizontal'], want: '' },
    { name: 'rules naming no icon class stay', css: '.btn{a:1}:root{--fa-style:900}.fas{b:2}', used: [], want: '.btn{a:1}:root{--fa-style:900}.fas{b:2}' },
    { name: 'an emptied media query goes', css: '@media (x){.fa-spin{a:1}}.fa-map{b:1}', used: ['fa-map'], want: '.fa-map{b:1}' },
    { name: 'a media query keeps its named rule', css: '@media (x){.fa-spin{a:1}.fa-map{b:1}}', used: ['fa-map'], want: '@media (x){.fa-map{b:1}}' },
  ];
  for (const c of cases) it(c.name, () => assert.equal(trim(c.css, c.used), c.want));
});

describe('icon names in the page', () => {
  it('finds names in markup, calls, tables and templates, not font files', () => {
    const text = '<i class="fa-solid fa-house"></i> icon(\'fa-chevron-up\') { icon: "fa-circle-check" } '
      + '`fa-regular ${name}` href="/webfonts/fa-solid-900.woff2"';
    assert.deepEqual([...iconNamesIn(text)].sort(),
      ['fa-chevron-up', 'fa-circle-check', 'fa-house', 'fa-regular', 'fa-solid']);
  });

  it('flags a name put together from parts', () => {
    const cases = [
      ["'fa-' + name", ['fa-']],
      ['`fa-${name}`', ['fa-']],
      ["'fa-chevron-' + side", ['fa-chevron-']],
      ["`fa-solid ${name}` 'fa-solid ' + name", []],
    ];
    for (const [text, want] of cases) assert.deepEqual(partialIconNamesIn(text), want, text);
  });

  it('names every icon whole in the pages and scripts', () => {
    const partial = pageSources(frontend).flatMap((file) =>
      partialIconNamesIn(readFileSync(file, 'utf8')).map((name) => `${path.relative(frontend, file)}: ${name}`));
    assert.deepEqual(partial, []);
  });

  it('names only icons the icon sheet has', () => {
    const sheets = ['fontawesome.css', 'solid.css', 'regular.css']
      .map((name) => readFileSync(path.join(frontend, 'node_modules/@fortawesome/fontawesome-free/css', name), 'utf8'));
    const defined = new Set(sheets.join('\n').match(/(?<=\.)fa-[a-z0-9-]+/g));
    const unknown = [...usedIconNames(pageSources(frontend))].filter((name) => !defined.has(name));
    assert.deepEqual(unknown, []);
  });
});
