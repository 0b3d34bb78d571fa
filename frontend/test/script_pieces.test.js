// The build's cutting of a page's script into classic scripts: where it may cut, that the pieces
// run in one page as the whole script did, and what it refuses.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { safeCuts, scriptPieces } from '../script_pieces.js';

// Each piece as its own classic script in one realm, as the page runs them.
function runPieces(pieces) {
  const page = vm.createContext({ log: [] });
  for (const piece of pieces) vm.runInContext(piece, page);
  return page.log;
}

const strip = (piece) => piece.replace(/^"use strict";/, '');

describe('script pieces', () => {
  it('cuts only where no name declared later is used before', () => {
    const cases = [
      // A call before the declaration it relies on being hoisted.
      { code: 'const a=1;b();const c=2;function b(){}', cuts: ['const a=1;'] },
      // A name used inside an earlier function counts too: the first piece may call it.
      { code: 'const a=1;function f(){return g()}const x=2;function g(){}', cuts: ['const a=1;'] },
      { code: 'const a=1;const b=a+1;log.push(b);', cuts: ['const a=1;', 'const a=1;const b=a+1;'] },
    ];
    for (const c of cases) {
      assert.deepEqual(safeCuts(c.code).cuts.map((at) => c.code.slice(0, at)), c.cuts, c.code);
    }
  });

  it('runs the pieces one after another as the whole script', () => {
    const code = [
      'const seen=new Map;',
      'function note(k,v){seen.set(k,v);log.push(k+"="+v)}',
      'let count=0;',
      'class Counter{bump(){count+=1;return count}}',
      'note("a",new Counter().bump());',
      'note("h",hoisted());',
      'var later=()=>note("b",count+helper());',
      'function helper(){return 40}',
      'function hoisted(){return 7}',
      'later();',
      'note("c",seen.size);',
    ].join('');
    const pieces = scriptPieces(code, 24);
    assert.ok(pieces.length > 2, `${pieces.length} pieces`);
    assert.equal(pieces.map(strip).join(''), code);
    assert.deepEqual(runPieces(pieces), runPieces([code]));
    assert.deepEqual(runPieces(pieces), ['a=1', 'h=7', 'b=41', 'c=3']);
  });

  it('keeps a small script whole', () => {
    assert.deepEqual(scriptPieces('log.push(1);log.push(2);', 1024), ['"use strict";log.push(1);log.push(2);']);
  });

  it('refuses what classic scripts cannot run alike', () => {
    const cases = [
      { code: 'import{a}from"./a.js";log.push(a);', error: /one chunk/ },
      { code: 'const a=1;export{a};', error: /one chunk/ },
      { code: 'const a=await Promise.resolve(1);', error: SyntaxError },
      { code: 'const u=import.meta.url;', error: SyntaxError },
      { code: 'function name(){}name();', error: /global names at its top level: name/ },
      { code: 'var top=1;', error: /global names at its top level: top/ },
    ];
    for (const c of cases) assert.throws(() => scriptPieces(c.code), c.error, c.code);
  });
});
