// script_pieces.js: the build cuts each page's script into a few files, which the page runs one
// after another as deferred classic scripts. The desktop host's web engine takes disproportionately
// long to take in one large script: the main page's 186 KB was ready about 20 ms after the scripts
// before it, two halves of it side by side in 8 ms. Deferred scripts run in document order and
// share the page's top-level scope, so the pieces run as the one script did, provided that no piece
// uses a top-level name that only a later piece declares.
import * as acorn from 'acorn';
import { analyze } from 'eslint-scope';

export const PIECE_BYTES = 48 * 1024;

// A top-level function or var of a classic script is a property of the page's global object: a
// name the object has already would be overwritten, or refused when the script runs.
const WINDOW_NAMES = ['window', 'self', 'document', 'location', 'top', 'parent', 'frames', 'opener',
  'name', 'status', 'closed', 'length', 'origin', 'event', 'history', 'navigator', 'screen',
  'external'];
const GLOBAL_NAMES = new Set([...Object.getOwnPropertyNames(globalThis), ...WINDOW_NAMES]);

// The scope analysis reads each node's range.
const parseModule = (code) => acorn.parse(code, { ecmaVersion: 'latest', sourceType: 'module', ranges: true });

// The script's top-level statements, and the offsets between them where it may be cut: a cut is
// refused wherever a name declared after it is used before it (a function called before its
// declaration, a circular import), even inside a function, which the first piece may call.
export function safeCuts(code) {
  const program = parseModule(code);
  const moving = program.body.find((s) => /^(Import|Export)/.test(s.type));
  if (moving) throw new Error(`the page's script must be one chunk, with no ${moving.type} (at ${moving.start})`);
  const top = analyze(program, { ecmaVersion: 2022, sourceType: 'module' }).scopes.find((s) => s.type === 'module');
  const names = top.variables.map((v) => v.name);
  const usedEarly = top.variables.flatMap((variable) => {
    const declared = Math.min(...variable.defs.map((d) => d.name.start));
    const used = Math.min(...variable.references.map((r) => r.identifier.start));
    return used < declared ? [[used, declared]] : [];
  });
  const cuts = program.body.slice(0, -1).map((s) => s.end)
    .filter((at) => !usedEarly.some(([used, declared]) => used < at && at <= declared));
  return { cuts, names };
}

// The script in pieces of about `pieceBytes` each, cut at the safe offset nearest each share;
// throws when the script is not one chunk or a piece would not run as a classic script.
export function scriptPieces(code, pieceBytes = PIECE_BYTES) {
  const { cuts, names } = safeCuts(code);
  const taken = names.filter((name) => GLOBAL_NAMES.has(name));
  if (taken.length > 0) throw new Error(`the page's script declares global names at its top level: ${taken.join(', ')}`);
  const count = Math.max(1, Math.round(Buffer.byteLength(code) / pieceBytes));
  const chosen = [];
  for (let k = 1; k < count; k++) {
    const share = (code.length * k) / count;
    const after = cuts.filter((at) => at > (chosen.at(-1) ?? 0));
    if (after.length === 0) break;
    chosen.push(after.reduce((best, at) => (Math.abs(at - share) < Math.abs(best - share) ? at : best)));
  }
  const bounds = [0, ...chosen, code.length];
  const pieces = bounds.slice(1).map((end, i) => `"use strict";${code.slice(bounds[i], end)}`);
  // Module code may hold what a classic script may not (a top-level await, import.meta).
  for (const piece of pieces) acorn.parse(piece, { ecmaVersion: 'latest', sourceType: 'script' });
  return pieces;
}
